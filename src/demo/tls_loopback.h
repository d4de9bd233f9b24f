#pragma once

// HTTPS on loopback, for the demo mode's API stand-in and for the tests of the code that talks HTTPS: a
// certificate authority made at run time, RSA keys that sign tokens and export themselves as JWKs, and
// real HTTP(S) servers on loopback whose answers a caller programs per path and whose request log it can
// inspect afterwards. (Type names keep the "Test" of their first users, the tests.) Anyone on this
// machine who finds a server's port can send it requests: what a server keeps of them is bounded unless
// a test asks for every request whole, and it reads no request body over 1 MiB.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace corvane::standin {

// ---------------------------------------------------------------------------------------------------
// A certificate authority and one server certificate it signed, all in PEM.
//
// The authority is a fresh self-signed CA (EC P-256; basicConstraints CA:TRUE, keyUsage keyCertSign and
// cRLSign). The server certificate carries one subjectAltName per entry of `names`: an IP entry for an
// IPv4 or IPv6 address, a DNS entry for anything else; extendedKeyUsage serverAuth; valid from an hour
// ago until a day from now. Every call makes a new, unrelated authority, so calling it twice gives a
// second authority that does not trust the first one's servers.
struct TestAuthority {
    std::string ca_pem;           // the authority's certificate: what a client is told to trust
    std::string server_cert_pem;  // the server's certificate, signed by the authority
    std::string server_key_pem;   // the server's private key (PKCS#8)
};

TestAuthority make_test_authority(const std::vector<std::string>& names = {"127.0.0.1", "localhost"});

// ---------------------------------------------------------------------------------------------------
// An RSA key pair that signs RS256 tokens and exports its public half as a JWK.
class RsaTestKey {
public:
    explicit RsaTestKey(int bits = 2048);
    ~RsaTestKey();
    RsaTestKey(RsaTestKey&&) noexcept;
    RsaTestKey& operator=(RsaTestKey&&) noexcept;
    RsaTestKey(const RsaTestKey&) = delete;
    RsaTestKey& operator=(const RsaTestKey&) = delete;

    // One 2048-bit key per index, made on first use and kept for the rest of the process: key generation
    // is slow, and most tests only need "a key" and "another key". Thread-safe.
    static const RsaTestKey& shared(int index = 0);

    // {"kty":"RSA","kid":kid,"use":"sig","alg":"RS256","n":n(),"e":e()}
    Json jwk(std::string_view kid) const;
    std::string n() const;  // the modulus, unpadded Base64url of its big-endian bytes
    std::string e() const;  // the public exponent, likewise ("AQAB" for 65537)
    std::string public_key_pem() const;

    // base64url(header_json) + "." + base64url(claims_json) + "." + base64url(RS256 signature). Header
    // and claims are used byte for byte as given, so a test can hand in any JSON it likes (or none).
    std::string sign(std::string_view header_json, std::string_view claims_json) const;
    // The RS256 (RSASSA-PKCS1-v1_5 with SHA-256) signature of `signing_input`, in Base64url.
    std::string signature(std::string_view signing_input) const;

    // Base64url without padding.
    static std::string base64url(std::string_view bytes);

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// ---------------------------------------------------------------------------------------------------
// Loopback servers.

// What a server keeps of the requests it receives.
enum class RequestLog {
    Recent,  // the method, path and status of the last kRecentRequests requests, and nothing else
    Whole,   // besides, every request whole (headers and body), for tests that look into them
};
inline constexpr std::size_t kRecentRequests = 128;
// The largest request body a server reads; a larger one is answered 413 and not kept.
inline constexpr std::size_t kRequestBodyLimit = std::size_t{1} << 20;

// A request as RequestLog::Recent keeps it.
struct RequestSummary {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the path, percent-decoded, without the query
    int status = 0;      // the status it was answered with
};

// One request as the server received it.
struct RequestRecord {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the path, percent-decoded, without the query
    std::string target;  // the request target exactly as sent, query included
    // Every header the client sent, duplicates kept, ordered by name (not in the order sent).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header names compare without regard to case.
    std::optional<std::string> header(std::string_view name) const;  // the first value, if any
    std::size_t header_count(std::string_view name) const;
};

struct TestResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Location
    // When not 0, the body goes out `chunk_size` bytes at a time (with its Content-Length), with a pause
    // of `per_chunk` before every chunk but the first, as answer_slowly sends it.
    std::size_t chunk_size = 0;
    std::chrono::milliseconds per_chunk{0};
    // The body in chunked transfer coding, without a Content-Length (chunk_size and per_chunk unused).
    bool chunked = false;
};

// Listens on 127.0.0.1 on a port the system picks, from construction until destruction, and answers on
// threads of its own. A request is logged before it is answered, so once a client has its answer the
// request is in recent() (and in received(), when kept whole). Requests the HTTP library itself rejects
// as malformed are not logged. A request whose body is over kRequestBodyLimit is answered 413 without
// reaching its handler; the rest of its body is not read as a body (what follows on the connection is
// taken for a broken request, which ends the connection). Construction throws std::runtime_error if the
// server cannot start.
class LoopbackServer {
public:
    using Request = RequestRecord;
    using Response = TestResponse;
    using Handler = std::function<Response(const Request&)>;

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    // Stops listening, cuts short any slow answer and joins the server's threads. A connection the
    // client keeps open can hold this up for at most the keep-alive time-out, one second.
    ~LoopbackServer();

    // Programming the answers. Paths are matched exactly against the decoded path, without the query.
    // A later call for the same path replaces the earlier one. Paths nobody programmed answer 404 with a
    // short text body.

    // GET (and HEAD) on `path` get this answer; other methods get 405.
    void answer(std::string path, int status, std::string body, std::string content_type = "application/json");
    // GET on `path` gets 200 and `body` (with its Content-Length), sent `chunk_size` bytes at a time with
    // a pause of `per_chunk` before every chunk but the first: for a client's time-outs.
    void answer_slowly(std::string path, std::string body, std::chrono::milliseconds per_chunk,
                       std::size_t chunk_size, std::string content_type = "application/octet-stream");
    // Every request to `path`, whatever its method, is answered by `handler` (on a server thread).
    void answer_with(std::string path, Handler handler);
    // Every request whose raw request target (as sent, before any decoding) starts with `target_prefix`
    // and whose path has no answer of its own, whatever its method, is answered by `handler`. Of several
    // matching prefixes the longest wins.
    void answer_prefix_with(std::string target_prefix, Handler handler);

    // The request log. How many of the recent requests came for `path`:
    std::size_t requests(std::string_view path) const;
    // The last kRecentRequests requests, oldest first.
    std::vector<RequestSummary> recent() const;
    // Every request whole, in the order they arrived; only with RequestLog::Whole (otherwise it throws
    // std::logic_error: nothing was kept).
    std::vector<RequestRecord> received() const;

    int port() const;
    std::string host_port() const;                  // "127.0.0.1:PORT"
    std::string url(std::string_view path) const;  // "https://127.0.0.1:PORT/path" (http:// when plain)

protected:
    LoopbackServer(const TestAuthority* tls, RequestLog log);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// HTTPS with the server certificate and key of `authority`. TLS 1.2 and later.
class HttpsTestServer final : public LoopbackServer {
public:
    explicit HttpsTestServer(const TestAuthority& authority, RequestLog log = RequestLog::Recent)
        : LoopbackServer(&authority, log) {}
};

// Plain HTTP, for showing that a client refuses an http:// URL before connecting (requests() stays 0).
class PlainHttpTestServer final : public LoopbackServer {
public:
    explicit PlainHttpTestServer(RequestLog log = RequestLog::Recent) : LoopbackServer(nullptr, log) {}
};

}  // namespace corvane::standin
