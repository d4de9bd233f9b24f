#pragma once

// The window's context menu: what the page's right click may offer.

#include <webkit2/webkit2.h>

namespace corvane {

// Keeps the text actions (copy, cut, paste, select all, input methods, spelling, font) and removes the
// rest: reload, back, "open link", "save image", "inspect" and the like. Separators stay only between
// kept items. True when anything is left to show.
bool keep_only_text_actions(WebKitContextMenu* menu);

}  // namespace corvane
