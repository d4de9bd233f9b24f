/*
 * Builds the demo's apps in memory: each app is one calculator variable file holding a single
 * AppVar whose contents are a short text. appvar_file checks the name and the size, puts the
 * length in front of the payload, and hands one entry to usb::write_variable_file, turning any
 * error it reports into std::invalid_argument. demo_apps pairs each such file with the app's id.
 */
#include "demo/demo_apps.h"

#include <stdexcept>

#include "usb/variable_file.h"

namespace corvane::demo {
namespace {

constexpr std::uint8_t kAppVarType = 0x15;

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> appvar_file(std::string_view name, std::span<const std::uint8_t> payload) {
    if (name.empty() || name.size() > 8) throw std::invalid_argument("an AppVar name has 1 to 8 characters");
    // An AppVar's contents start with their own length (2 bytes, little-endian).
    if (payload.size() > 0xFFFF - 2) throw std::invalid_argument("an AppVar holds at most 65533 bytes");
    // Low byte first: a 300-byte payload (0x012C) starts with 0x2C, 0x01, and the cap of 65533
    // keeps payload plus these two bytes within 0xFFFF.
    std::vector<std::uint8_t> variable{static_cast<std::uint8_t>(payload.size() & 0xFF),
                                       static_cast<std::uint8_t>(payload.size() >> 8)};
    variable.insert(variable.end(), payload.begin(), payload.end());
    const usb::VariableEntry entry{kAppVarType, {name.begin(), name.end()}, 0, true, variable};
    auto file = usb::write_variable_file(std::span(&entry, 1), "Corvane demo app");
    // A writer error becomes an exception as well, so a caller gets either a complete file or a
    // throw.
    if (!file) throw std::invalid_argument(file.error());
    return std::move(*file);
}

std::vector<DemoApp> demo_apps() {
    auto app = [](std::string id, std::string_view name, std::string_view text) {
        const auto payload = text_bytes(text);
        // Each app carries a single file whose name is the AppVar's name; appvar_file throws on a
        // bad name, so one bad entry fails the whole list.
        return DemoApp{std::move(id), {standin::AppFile{std::string(name), appvar_file(name, payload)}}};
    };
    return {
        app("quillbox", "QUILLBOX", "QuillBox for the Corvane demo: a note for the simulated calculator.\n"),
        app("lumenpad", "LUMENPAD", "LumenPad for the Corvane demo: a sketch pad's settings, made up.\n"),
    };
}

}  // namespace corvane::demo
