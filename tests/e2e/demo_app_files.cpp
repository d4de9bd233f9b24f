// Prints the variables of the demo's apps as the calculator should store them, for the window's
// end-to-end test to compare with what the simulated calculator holds:
//   {"quillbox": [{"name": "QUILLBOX", "type": 21, "archived": true, "data": "<standard Base64>"}], ...}

#include <cstdio>

#include "common/base64.h"
#include "common/json.h"
#include "demo/demo_apps.h"
#include "usb/send_variable.h"

int main() {
    using namespace corvane;
    Json apps = Json::object();
    for (const demo::DemoApp& app : demo::demo_apps()) {
        Json variables = Json::array();
        for (const standin::AppFile& file : app.files) {
            auto parsed = usb::variables_of_file(file.program_name, file.content);
            if (!parsed) {
                std::fprintf(stderr, "%s\n", parsed.error().c_str());
                return 1;
            }
            for (const usb::Variable& v : *parsed)
                variables.push_back({{"name", v.name},
                                     {"type", v.type},
                                     {"archived", v.archived},
                                     {"data", base64_encode(v.data, Base64Alphabet::Standard, Base64Padding::Required)}});
        }
        apps[app.id] = std::move(variables);
    }
    std::puts(apps.dump().c_str());
    return 0;
}
