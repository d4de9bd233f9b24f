#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::http {

// Which servers a client trusts. The shipped program trusts only the public root certificates built
// into it; a test (or the headless runner's --ca-file) may add one more authority, in PEM form.
struct TrustSettings {
    std::string extra_authority_pem;
};

// The largest answer body a request takes unless it says otherwise.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{1} << 20;  // 1 MiB

struct Response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names as sent
    // Set when the answer's head arrived but reading its body failed (the time limit ran out while it
    // was arriving, the connection broke): the library's description of that failure. A body larger
    // than the request's limit is such a failure too: "the answer is larger than the 16 MiB allowed";
    // the body then holds what arrived up to the limit.
    std::optional<std::string> body_error;
};

// One HTTPS client for one request, with the settings every client of the program shares: HTTPS only
// (any other scheme fails before a connection is made), TLS 1.2 or newer, server certificates checked
// against the built-in roots (never the system's store), a total time limit for the whole exchange,
// no headers, user agent or cookies of our own, and the library's own redirect policy.
class Client {
public:
    // Fails only inside the library (for example when TLS cannot be set up); the error is its description.
    static Result<Client> build(std::chrono::milliseconds total_time_limit, const TrustSettings& trust = {});

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // GET with the given extra header lines ("Authorization: Bearer ..."). Any status is a response;
    // the error is the library's description of why no response came (refused, time-out, TLS, scheme).
    // A response whose body could not be read whole carries body_error.
    Result<Response> get(const std::string& url, const std::vector<std::string>& headers = {},
                         std::size_t body_limit = kDefaultBodyLimit);

    // Any method, with an optional body.
    struct Request {
        std::string method = "GET";
        std::string url;
        std::vector<std::string> headers;
        std::optional<std::string> body;
        std::size_t body_limit = kDefaultBodyLimit;  // bytes of the answer's body, at most
    };
    Result<Response> send(const Request& request);

    struct State;

private:
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// "16 MiB", "64 KiB", "1000 bytes": a size limit as messages name it.
std::string size_text(std::size_t bytes);

// "404 Not Found"; "599 <unknown status code>" for a number without a standard reason phrase.
std::string status_text(long status);

// The public root certificates compiled into the program (PEM), generated from the build machine's
// certificate bundle.
std::span<const unsigned char> builtin_root_certificates();

}  // namespace corvane::http
