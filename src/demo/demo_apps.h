#pragma once

// The demo's two apps, made at run time: small calculator variable files (AppVars, "**TI83F*" with one
// entry) with ids the page's catalogue uses.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo/api_standin.h"

namespace corvane::demo {

struct DemoApp {
    std::string id;                       // "quillbox", "lumenpad"
    std::vector<standin::AppFile> files;  // in install order
};

// A TI-84 Plus CE AppVar file: the file header, one variable entry named `name` (at most 8 characters,
// archived) holding `payload`, and the checksum.
std::vector<std::uint8_t> appvar_file(std::string_view name, std::span<const std::uint8_t> payload);

// The apps the demo's server offers.
std::vector<DemoApp> demo_apps();

}  // namespace corvane::demo
