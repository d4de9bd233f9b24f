// Prints the demo's apps as the stand-in serves them, for the window's end-to-end test to compare
// with what the simulated calculator received:
//   {"quillbox": [{"program_name": "QUILLBOX", "data": "<standard Base64>"}], "lumenpad": [...]}

#include <cstdio>

#include "common/base64.h"
#include "common/json.h"
#include "demo/demo_apps.h"

int main() {
    using namespace corvane;
    Json apps = Json::object();
    for (const demo::DemoApp& app : demo::demo_apps()) {
        Json files = Json::array();
        for (const standin::AppFile& file : app.files)
            files.push_back({{"program_name", file.program_name},
                             {"data", base64_encode(file.content, Base64Alphabet::Standard, Base64Padding::Required)}});
        apps[app.id] = std::move(files);
    }
    std::puts(apps.dump().c_str());
    return 0;
}
