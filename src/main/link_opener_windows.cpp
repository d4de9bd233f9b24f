// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "common/windows/wide_text.h"
#include "main/link_opener.h"

namespace corvane {

// The shell's "open" verb starts whatever program registered the address's scheme, so only https
// addresses go: the user's browser opens them.
void open_with_system(std::string_view uri) {
    if (!is_https_link(uri)) return;
    ::ShellExecuteW(nullptr, L"open", windows::wide_from_utf8(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace corvane
