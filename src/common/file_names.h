#pragma once

// Names for files made from text we do not control: the page's names, and the names a calculator gives
// its variables (which a hostile device may fill with anything). One cleaner serves the window and the
// command-line forms.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The longest a name's part before its extension may become (bytes), leaving room for " (N)" and the
// extension within the 255 bytes most file systems allow.
inline constexpr std::size_t kMaxStemBytes = 200;
// How many numbered names ("Str1 (2).8xs" ...) are tried in a folder before giving up.
inline constexpr int kMaxNumberedNames = 1000;

// `name` as valid UTF-8 with every character that has no place in a file name replaced by "_": broken
// UTF-8, control characters (C0, DEL, C1), marks that change the direction text is shown in, line and
// paragraph separators, path separators of any system and what other systems refuse in names.
std::string harmless_name(std::string_view name);

// `name` made safe as one file name inside a folder of the user's: harmless_name; no leading or trailing
// dots or spaces (no hidden file, no "." or ".."); at most kMaxStemBytes before the extension, which is
// kept. A name left empty becomes "file"; one of Windows' device names before its first dot gets a "_"
// after it ("NUL.8xp" becomes "NUL_.8xp"), on every system.
std::string safe_file_name(std::string_view name);

// The name tried the n-th time for a file whose safe name is `name`: n = 1 the name itself, then
// "Str1 (2).8xs", "Str1 (3).8xs", ...
std::string numbered_file_name(std::string_view name, int n);

}  // namespace corvane
