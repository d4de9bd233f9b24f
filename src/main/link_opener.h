#pragma once

// Links the page opens in a new window go to the system's default handler (a browser, a mail program).
// Which links may go is decided here for every platform; the opening itself is the platform's seam:
// GIO here (link_opener_gio.cpp), the Windows shell in a Windows build (link_opener_windows.cpp, https
// links alone).

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Whether a link the page opens in a new window may go to the system's handler: http, https, mailto
// and tel, the scheme in any case.
bool is_external_link(std::string_view uri);

// A mailto: link rebuilt from its address and its subject, body, cc and bcc fields alone: mail programs
// honour other fields (attach= adds a file from this machine to the message), so those are dropped, and
// so is a fragment. Field names count in any case and percent-encoded; values go on as written.
// Not a mailto: link: nullopt.
std::optional<std::string> safe_mail_link(std::string_view uri);

// What goes to the system's handler for a link the page opens in a new window: the link itself, a
// mailto: link rebuilt by safe_mail_link, or nullopt when it may not go.
std::optional<std::string> link_to_open(std::string_view uri);

// Whether a link is an https address with a host and nothing a command line could split or stretch
// (no blank, control character or double quote): the only links the Windows shell is handed, since
// ShellExecuteW hands any other scheme to whatever program registered it.
bool is_https_link(std::string_view uri);

// Opens an address with the desktop's default handler (no command shell involved). Nothing to open it
// with: nothing happens.
void open_with_system(std::string_view uri);

}  // namespace corvane
