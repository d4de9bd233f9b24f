#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/events.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane {

class Runtime;

// What every command call sees besides its own arguments: the runtime that runs its blocking work, and
// the application handle through which "transfer-progress" reaches the page. Whatever else a command
// needs (the USB bus, the signed-in state, ...) its subsystem captured when it registered the command.
struct CommandContext {
    Runtime& runtime;
    EventSink& events;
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
struct ArgumentDecoder<std::uint8_t> {
    static constexpr std::string_view expected = "a whole number from 0 to 255";
    static bool decode(const Json& value, std::uint8_t& out);
};

template <>
struct ArgumentDecoder<std::vector<std::uint8_t>> {
    static constexpr std::string_view expected = "an array of byte values 0 to 255";
    static bool decode(const Json& value, std::vector<std::uint8_t>& out);
};

// An optional argument: a missing key or null is nothing; any other value decodes as T.
template <class T>
struct ArgumentDecoder<std::optional<T>> {
    static constexpr std::string_view expected = ArgumentDecoder<T>::expected;
    static bool decode(const Json& value, std::optional<T>& out) {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        T inner{};
        if (!ArgumentDecoder<T>::decode(value, inner)) return false;
        out = std::move(inner);
        return true;
    }
};

template <class T>
inline constexpr bool kIsOptionalArgument = false;
template <class T>
inline constexpr bool kIsOptionalArgument<std::optional<T>> = true;

std::string missing_argument_error(std::string_view command, std::string_view key);
std::string wrong_argument_type_error(std::string_view command, std::string_view key, std::string_view expected);
std::string arguments_not_object_error(std::string_view command);
std::string unknown_command_error(std::string_view command);

template <class T>
Result<T> decode_argument(std::string_view command, const Json& args, std::string_view key) {
    if (!args.is_object()) {
        // A command whose arguments are all optional may be called without an arguments object.
        if constexpr (kIsOptionalArgument<T>) {
            if (args.is_null()) return T{};
        }
        return fail(arguments_not_object_error(command));
    }
    auto it = args.find(key);
    if (it == args.end()) {
        if constexpr (kIsOptionalArgument<T>) return T{};
        return fail(missing_argument_error(command, key));
    }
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
