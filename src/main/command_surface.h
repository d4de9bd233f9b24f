#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane {

class Runtime;
namespace usb {
class UsbBackend;
}
namespace auth {
struct AuthState;
class JwksCache;
}  // namespace auth
namespace http {
struct TrustSettings;
}

// Waits and limits of the commands; tests shorten them, the program uses these.
struct Timings {
    std::chrono::milliseconds download_time_limit{60000};  // the whole app download, body included
    std::chrono::milliseconds retry_delay{1500};           // before a failed file is tried again
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// What the shell hands to a command besides the page's arguments: the application handle, the one
// shared state, and the outside world as the program meets it (tests bring their own).
struct CommandContext {
    Runtime& runtime;
    EventSink& events;                       // "transfer-progress" goes out through it
    auth::AuthState& auth;                   // who is signed in
    usb::UsbBackend& usb;                    // the USB bus (libusb, or a simulated one)
    const http::TrustSettings& trust;        // whom HTTPS clients trust
    auth::JwksCache& jwks;                   // the key-set cache token verification uses
    std::function<std::int64_t()> unix_now;  // "now" for token times, in seconds since the Unix epoch
    const Timings& timings;
};

using CommandResult = Result<Json>;
using CommandHandler = std::function<CommandResult(CommandContext&, const Json& args)>;

// Argument decoding. The shell reads each argument from the camelCase key of the arguments object;
// a missing key or a value of the wrong JSON type fails the call before the handler runs, with a text
// that names the command and the key.
template <class T>
struct ArgumentDecoder;

template <>
struct ArgumentDecoder<std::string> {
    static constexpr std::string_view expected = "a string";
    static bool decode(const Json& value, std::string& out);
};

template <>
struct ArgumentDecoder<std::vector<std::uint8_t>> {
    static constexpr std::string_view expected = "an array of byte values 0 to 255";
    static bool decode(const Json& value, std::vector<std::uint8_t>& out);
};

std::string missing_argument_error(std::string_view command, std::string_view key);
std::string wrong_argument_type_error(std::string_view command, std::string_view key, std::string_view expected);
std::string arguments_not_object_error(std::string_view command);
std::string unknown_command_error(std::string_view command);

template <class T>
Result<T> decode_argument(std::string_view command, const Json& args, std::string_view key) {
    if (!args.is_object()) return fail(arguments_not_object_error(command));
    auto it = args.find(key);
    if (it == args.end()) return fail(missing_argument_error(command, key));
    T value{};
    if (!ArgumentDecoder<T>::decode(*it, value))
        return fail(wrong_argument_type_error(command, key, ArgumentDecoder<T>::expected));
    return value;
}

// The table of named commands. Names are matched exactly; a name outside the table reaches no handler.
class CommandTable {
public:
    // A command with arguments: `keys` names the camelCase key of each parameter of `body`, in order.
    // `body` is called as body(context, decoded arguments...) only when every argument decoded.
    template <class... Args, class Body>
    void add(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body);

    // A command without arguments: body(context).
    template <class Body>
    void add(std::string name, Body body);

    bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
    std::vector<std::string> names() const;

    // Calls the named command on the calling thread. An unknown name or bad arguments give the
    // shell's own error text; a handler's error text comes back unchanged.
    CommandResult call(CommandContext& context, std::string_view name, const Json& args) const;

private:
    std::map<std::string, CommandHandler, std::less<>> handlers_;
};

template <class... Args, class Body>
void CommandTable::add(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body) {
    std::string command = name;
    handlers_[std::move(name)] = [command, keys, body = std::move(body)](CommandContext& context,
                                                                          const Json& args) -> CommandResult {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> CommandResult {
            std::tuple<Result<Args>...> decoded{decode_argument<Args>(command, args, keys[I])...};
            std::string error;
            // The first argument (in declaration order) that failed is the one reported.
            ((error.empty() && !std::get<I>(decoded) ? (void)(error = std::get<I>(decoded).error()) : (void)0), ...);
            if (!error.empty()) return fail(std::move(error));
            return body(context, std::move(*std::get<I>(decoded))...);
        }(std::index_sequence_for<Args...>{});
    };
}

template <class Body>
void CommandTable::add(std::string name, Body body) {
    std::string command = name;
    handlers_[std::move(name)] = [command, body = std::move(body)](CommandContext& context,
                                                                    const Json& args) -> CommandResult {
        // A command without arguments accepts an empty or absent arguments object; extra keys are ignored.
        if (!args.is_null() && !args.is_object()) return fail(arguments_not_object_error(command));
        return body(context);
    };
}

}  // namespace corvane
