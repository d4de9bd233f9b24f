#include <gio/gio.h>

#include <string>

#include "main/link_opener.h"

namespace corvane {

void open_with_system(std::string_view uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error) && error != nullptr)
        g_error_free(error);  // nothing to open it with: the click does nothing
}

}  // namespace corvane
