#pragma once

// Links the page opens in a new window go to the system's default handler (a browser, a mail program).
// Which links may go is decided here for every platform; the opening itself is the platform's seam:
// GIO here (link_opener_gio.cpp), the Windows shell in a Windows build.

#include <string_view>

namespace corvane {

// Whether a link the page opens in a new window may go to the system's handler: http, https, mailto
// and tel, the scheme in any case.
bool is_external_link(std::string_view uri);

// Opens an address with the desktop's default handler (no command shell involved). Nothing to open it
// with: nothing happens.
void open_with_system(std::string_view uri);

}  // namespace corvane
