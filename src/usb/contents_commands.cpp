/*
 * The commands that show what is on the calculator. Each one checks its arguments, then runs its
 * USB exchange through with_connection and turns the result into JSON. with_connection opens the
 * first calculator found (open_connection with no id), hands the connection to a lambda on a
 * blocking worker, and closes it again. Files and screenshots leave as standard padded base64.
 * Names leave both as readable UTF-8 and as uppercase hex, so the caller can pass name_hex back
 * unchanged to receive_variable or delete_variable. register_contents_commands binds all four
 * commands to one shared copy of the link services.
 */
#include "usb/contents_commands.h"

#include <memory>

#include "common/base64.h"
#include "common/hex.h"
#include "common/png.h"
#include "common/utf8.h"
#include "core/runtime.h"
#include "usb/calculator_contents.h"

namespace corvane::usb {
namespace {

// Runs `work` over a connection of its own on a blocking worker, closing it whatever happens.
template <class T, class Work>
Result<T> with_connection(CommandContext& context, UsbBackend& usb, Work work) {
    // Opening happens inside the job as well, so a failed open returns its error before `work`
    // runs, and nothing is closed.
    return context.runtime.run_blocking<T>(kUsbTaskFailed, [&usb, work = std::move(work)]() mutable -> Result<T> {
        auto connection = open_connection(usb);
        if (!connection) return std::unexpected(connection.error());
        // The result is held until close_connection has run, so the connection is closed after
        // both success and failure of `work`.
        auto result = work(*connection);
        close_connection(std::move(*connection));
        return result;
    });
}

// The name must be valid hex for 1 to 255 bytes: "4142" gives {0x41, 0x42}, while an empty string,
// bad digits or 256 bytes give the wrong-argument error naming `command` and name_hex.
Result<std::vector<std::uint8_t>> name_bytes(std::string_view command, const std::string& name_hex) {
    auto name = parse_hex_bytes(name_hex);
    if (!name || name->empty() || name->size() > 255)
        return fail(wrong_argument_type_error(command, "name_hex", "the variable's name in hexadecimal digits"));
    return std::move(*name);
}

}  // namespace

std::string readable_name(std::span<const std::uint8_t> name) {
    // The bytes are viewed as characters without copying, and the excerpt is capped at 255, the
    // longest name name_bytes accepts.
    return readable_excerpt(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), 255);
}

Result<std::vector<std::uint8_t>> screenshot_png(std::span<const std::uint16_t> pixels) {
    return encode_png_rgb(kScreenWidth, kScreenHeight, rgb_of_rgb565(pixels));
}

CommandResult list_variables(CommandContext& context, const LinkServices& link) {
    auto contents = with_connection<CalculatorContents>(context, link.usb, [](CalculatorConnection& c) {
        return list_variables(c);
    });
    if (!contents) return fail(contents.error());
    Json variables = Json::array();
    // Each entry carries both spellings of the name: the readable one for display, and name_hex as
    // the exact bytes the other commands need.
    for (const ListedVariable& v : contents->variables) {
        variables.push_back({{"name", readable_name(v.name)},
                             {"name_hex", hex_bytes_upper(v.name)},
                             {"type", v.type},
                             {"type_name", type_name(v.type)},
                             {"size", v.size},
                             {"archived", v.archived}});
    }
    return Json{{"variables", std::move(variables)},
                {"free_ram", contents->free_ram},
                {"free_archive", contents->free_archive}};
}

CommandResult receive_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                               std::uint8_t type) {
    auto name = name_bytes("receive_variable", name_hex);
    if (!name) return fail(name.error());
    // The type is checked before any connection is opened, so a type that cannot be saved costs no
    // USB exchange.
    if (!can_be_saved(type)) return fail(std::string(kApplicationsCannotBeSaved));
    const std::string shown = readable_name(*name);
    // The progress lambda holds `shown`, `reporter` and `name` by reference; they outlive it
    // because with_connection hands back the finished result.
    EventSink* reporter = &context.events;
    auto received = with_connection<ReceivedVariable>(context, link.usb, [&](CalculatorConnection& c) {
        // A variable of more than one piece reports its progress as it comes.
        auto on_bytes = [&](std::size_t got, std::size_t size) {
            // A variable that fits in one piece (at most kMaxPieceSize, 1018 bytes) reports
            // nothing. For size 3000 and got 2036, the fraction is about 0.68 and the text reads
            // "(1 of 2 KB)", because both values are whole kilobytes rounded down.
            if (size <= dusb::kMaxPieceSize) return;
            report_progress(reporter, "receiving", static_cast<double>(got) / static_cast<double>(size),
                            "Receiving " + shown + " (" + std::to_string(got / 1024) + " of " +
                                std::to_string(size / 1024) + " KB)...");
        };
        return receive_variable(c, *name, type, on_bytes);
    });
    if (!received) return fail(received.error());
    // The received variable is built into a complete calculator file, and that step can fail on
    // its own.
    auto file = calculator_file_of(*received);
    if (!file) return fail(file.error());
    return Json{{"file_name", file_name_for(shown, type)},
                {"data_base64", base64_encode(*file, Base64Alphabet::Standard, Base64Padding::Required)}};
}

CommandResult delete_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                              std::uint8_t type) {
    auto name = name_bytes("delete_variable", name_hex);
    if (!name) return fail(name.error());
    // with_connection needs a value type, so success is carried as true, and the command answers
    // JSON null.
    auto deleted = with_connection<bool>(context, link.usb, [&](CalculatorConnection& c) -> Result<bool> {
        auto done = delete_variable(c, *name, type);
        if (!done) return std::unexpected(done.error());
        return true;
    });
    if (!deleted) return fail(deleted.error());
    return Json(nullptr);
}

CommandResult take_screenshot(CommandContext& context, const LinkServices& link) {
    auto pixels = with_connection<std::vector<std::uint16_t>>(context, link.usb, [](CalculatorConnection& c) {
        return read_screen(c);
    });
    if (!pixels) return fail(pixels.error());
    auto png = screenshot_png(*pixels);
    if (!png) return fail(png.error());
    return Json{{"width", kScreenWidth},
                {"height", kScreenHeight},
                {"png_base64", base64_encode(*png, Base64Alphabet::Standard, Base64Padding::Required)}};
}

void register_contents_commands(CommandTable& table, LinkServices link) {
    // Each registered lambda holds the shared pointer, so the one copy of the link services lives
    // as long as any of the four commands.
    auto services = std::make_shared<const LinkServices>(std::move(link));
    table.add("list_variables", [services](CommandContext& c) { return list_variables(c, *services); });
    table.add<std::string, std::uint8_t>("receive_variable", {"name_hex", "type"},
                                         [services](CommandContext& c, const std::string& name, std::uint8_t type) {
                                             return receive_variable(c, *services, name, type);
                                         });
    table.add<std::string, std::uint8_t>("delete_variable", {"name_hex", "type"},
                                         [services](CommandContext& c, const std::string& name, std::uint8_t type) {
                                             return delete_variable(c, *services, name, type);
                                         });
    table.add("take_screenshot", [services](CommandContext& c) { return take_screenshot(c, *services); });
}

}  // namespace corvane::usb
