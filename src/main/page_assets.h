#pragma once

#include <span>

#include "main/embedded_file.h"

namespace corvane::page {

// The user interface's page (the built ui/ folder), compiled in.
std::span<const EmbeddedFile> files();
// The bridge script injected into the page.
std::span<const unsigned char> bridge_script();
// The window's icon (PNG).
std::span<const unsigned char> icon_png();

}  // namespace corvane::page

namespace corvane::page_demo {

// The demo flavour of the page (ui/dist-demo), compiled in; empty when the build had none.
std::span<const EmbeddedFile> files();

}  // namespace corvane::page_demo
