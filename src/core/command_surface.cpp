/*
 * Decodes command arguments from JSON into strings, single bytes or byte vectors, and builds the
 * error texts that name the command and key. CommandTable::call looks a name up in the table, runs
 * its handler on the calling thread, and turns a std::exception from the handler into a failure
 * text.
 */
#include "core/command_surface.h"

namespace corvane {

bool ArgumentDecoder<std::string>::decode(const Json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

bool ArgumentDecoder<std::uint8_t>::decode(const Json& value, std::uint8_t& out) {
    // The range check runs on the signed value: 7 decodes as 7, while 300 and -1 both return
    // false.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 0xFF) return false;
    out = static_cast<std::uint8_t>(value.get<std::int64_t>());
    return true;
}

bool ArgumentDecoder<std::vector<std::uint8_t>>::decode(const Json& value, std::vector<std::uint8_t>& out) {
    // This form comes from parse_request_json, which stores an all-byte array under "args" as a
    // binary value; its bytes are copied into `out`.
    if (value.is_binary()) {  // as a request's byte arrays are read
        const std::vector<std::uint8_t>& bytes = value.get_binary();
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (!value.is_array()) return false;
    // On a false return, `out` may already hold the bytes read so far; decode_argument then
    // discards it.
    out.clear();
    out.reserve(value.size());
    for (const Json& item : value) {
        // Unsigned is tested first because is_number_integer also holds for unsigned values. For
        // example, 256 fails here, and -1 reaches the signed branch and fails there.
        if (item.is_number_unsigned()) {
            auto v = item.get<std::uint64_t>();
            if (v > 255) return false;
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (item.is_number_integer()) {
            auto v = item.get<std::int64_t>();
            if (v < 0 || v > 255) return false;
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            return false;
        }
    }
    return true;
}

std::string missing_argument_error(std::string_view command, std::string_view key) {
    return "Command " + std::string(command) + ": missing argument \"" + std::string(key) + "\"";
}

std::string wrong_argument_type_error(std::string_view command, std::string_view key, std::string_view expected) {
    return "Command " + std::string(command) + ": argument \"" + std::string(key) + "\" must be " +
           std::string(expected);
}

std::string arguments_not_object_error(std::string_view command) {
    return "Command " + std::string(command) + ": the arguments must be a JSON object";
}

std::string unknown_command_error(std::string_view command) {
    return "Unknown command \"" + std::string(command) + "\"";
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    // The map is ordered, so names come out sorted.
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

CommandResult CommandTable::call(CommandContext& context, std::string_view name, const Json& args) const {
    // The transparent std::less<> lets a string_view be looked up without building a std::string.
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return fail(unknown_command_error(name));
    try {
        // Exceptions not derived from std::exception pass on to the caller.
        return it->second(context, args);
    } catch (const std::exception& e) {
        // Handlers report failures as texts; an exception here is a defect, still answered as a text.
        return fail("Command " + std::string(name) + " failed unexpectedly: " + e.what());
    }
}

}  // namespace corvane
