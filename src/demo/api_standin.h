#pragma once

// A stand-in for our API server and for the authentication instance whose tokens it accepts, on one
// HTTPS server on loopback: for tests in-process, for the demo mode (src/demo/demo_world.h), and for
// people through tools/corvane-api-standin.
//
// It serves
//   GET /.well-known/jwks.json          {"keys": [the JWK of its own RSA key, kid "standin"]}
//   GET /api/v1/apps/{appId}/download   the app's files, for a caller with a valid session token
// with a certificate from a certificate authority of its own (ca_pem()), so a client that trusts that
// authority can use base_url() as our API server and publishable_key() as its authentication instance.
//
// The download answer. {appId} is taken from the raw request target: the text between
// "/api/v1/apps/" and "/download", which must be one non-empty path segment (no raw '/'), and is then
// percent-decoded ("%XX" only; '+' stays '+'). A query after the path is ignored. A target under /api/v1/
// that does not have this shape, or whose segment is not valid percent-encoding, answers 404
// {"error": "..."}. Then, in this order:
//   - the Authorization header must occur once and be exactly "Bearer " + token, and the token must pass
//     corvane::auth::verify_session_token with the stand-in's own key-set cache, the system clock and
//     trust of the stand-in's authority; otherwise 401 {"error": "..."};
//   - a fault of kind `status` set for the app id answers as the fault says, whether or not the app exists;
//   - an app nobody added answers 404 {"error": "App not found"};
//   - otherwise 200, application/json:
//       {"data": "<standard Base64, padded>", "sha256": "<64 lower-case hex digits>",
//        "program_name": "<name>", "files": [{"data": ..., "sha256": ..., "program_name": ...}, ...]}
//     For a one-file app the top-level members describe the file and "files" is left out (or is an empty
//     list, see set_one_file_shape). For an app of several files "files" lists every file in install
//     order, and the top-level members repeat the first file.
//   Any other method than GET (or HEAD) on a download target answers 405 {"error": ...}.
//
// The publishable key: the stand-in checks tokens against its own instance, whatever the process's
// CLERK_PUBLISHABLE_KEY says (program code under test in the same process may read that).
//
// The stand-in's key-set cache starts out holding its own key, so checking a token does not fetch the
// key set from the stand-in itself: the /.well-known/jwks.json requests in received() are the client's
// own. (After an hour the cache goes stale and the next check fetches the set from the stand-in.)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "demo/tls_loopback.h"

namespace corvane::standin {

// One file of an app, as the calculator receives it.
struct AppFile {
    std::string program_name;
    std::vector<std::uint8_t> content;
};

// A way for the download answer of one app to go wrong. Only the parameters of its kind are used.
// The per-file kinds change file `file` (0 is the first) wherever it appears: its entry in "files" and,
// for the first file, the top-level members as well. A per-file fault for a file the app does not have
// changes nothing.
struct Fault {
    enum class Kind {
        none,                  // the valid answer (set_fault with it clears the app's fault)
        status,                // `status` with `body` as `content_type`
        truncated_json,        // the valid answer cut off in the middle
        malformed_json,        // the valid answer with a comma before its closing '}': not JSON
        trailing_garbage,      // the valid answer followed by "\ngarbage"
        wrong_digest,          // "sha256" of the file is the digest of other bytes
        uppercase_digest,      // "sha256" of the file is its right digest in upper-case hex
        base64_line_break,     // "data" of the file has a "\n" inserted in its middle
        base64_unpadded,       // "data" of the file without its '=' padding (none to drop when the
                               // file's length is a multiple of three)
        missing_program_name,  // the top-level "program_name" is left out
        wrong_type,            // `member` of the file (or "files" itself) is the number 42
        slow_body,             // the valid answer, `chunk_size` bytes at a time with `pause` between chunks
    };

    Kind kind = Kind::none;
    std::size_t file = 0;                          // the per-file kinds and wrong_type
    int status = 500;                              // status
    std::string body{};                            // status
    std::string content_type = "application/json"; // status
    std::string member = "data";                   // wrong_type: "data", "sha256", "program_name" or "files"
    std::chrono::milliseconds pause{200};          // slow_body
    std::size_t chunk_size = 64;                   // slow_body

    // The kind's name as written on corvane-api-standin's command line ("wrong-digest", ...).
    static std::string_view name(Kind kind);
    // KIND[:ARG], as corvane-api-standin takes it after --fault APPID= (see tools/corvane-api-standin.cpp):
    //   status:CODE[:BODY]  truncated  malformed  trailing-garbage  missing-program-name
    //   wrong-digest[:K]  uppercase-digest[:K]  base64-line-break[:K]  base64-unpadded[:K]
    //   wrong-type:MEMBER[@K]  slow[:PAUSE_MS[@CHUNK_BYTES]]
    // A status body that parses as JSON is sent as application/json, any other as text/plain; without a
    // body the status answers {"error": "Stand-in fault: status CODE"}.
    static Result<Fault> parse(std::string_view text);
};

class ApiStandIn {
public:
    static constexpr std::string_view kKeyId = "standin";
    static constexpr std::string_view kApiPrefix = "/api/v1";
    static constexpr std::string_view kJwksPath = "/.well-known/jwks.json";

    // Starts listening on 127.0.0.1 (a port the system picks) with a new certificate authority and a new
    // 2048-bit RSA key. Throws std::runtime_error if the server cannot start. It keeps the summaries of
    // the last requests only (the demo's, which any local user can reach), or, for tests that look into
    // them, every request whole (RequestLog::Whole).
    explicit ApiStandIn(RequestLog log = RequestLog::Recent);
    // Stops the server (see LoopbackServer's destructor).
    ~ApiStandIn();
    ApiStandIn(const ApiStandIn&) = delete;
    ApiStandIn& operator=(const ApiStandIn&) = delete;

    // The apps. add_app replaces an app of the same id; it throws std::invalid_argument for an app
    // without files. Thread-safe, like everything else here; a request sees the apps of its moment.
    void add_app(std::string app_id, std::vector<AppFile> files);
    // Each subfolder DIR/<appId>/ is an app: its regular files are its files, installed in the order of
    // an optional order.txt there (one file name per line; blank lines ignored; it must name every file
    // once), else sorted by name; a file's program name is its name without the extension ("A.8xp" -> "A").
    // Other entries of DIR are ignored. Returns the ids of the apps it added, sorted. Throws
    // std::runtime_error for a folder it cannot read, an app without files or an order.txt that does not fit.
    std::vector<std::string> load_apps(const std::filesystem::path& dir);

    // Replaces the app's fault; Fault{} (kind none) clears it. The app need not exist.
    void set_fault(std::string app_id, Fault fault);

    enum class OneFileShape { files_absent, files_empty };
    // How a one-file app's answer shows "files": left out (the default) or as [].
    void set_one_file_shape(OneFileShape shape);

    // An RS256 token of the stand-in's key: header {"alg":"RS256","typ":"JWT","kid":"standin"}, claims
    // {"sub", "iss": "https://127.0.0.1:PORT", "iat" and "nbf": now, "exp": now + lifetime} (system
    // clock, seconds), then every member of `extra_claims`, which replaces a claim of the same name.
    std::string mint_token(std::string_view sub, std::chrono::seconds lifetime = std::chrono::minutes(10),
                           const Json& extra_claims = Json::object()) const;

    std::string base_url() const;         // "https://127.0.0.1:PORT/api/v1"
    std::string host_port() const;        // "127.0.0.1:PORT"
    const std::string& ca_pem() const;    // the authority to trust
    std::string publishable_key() const;  // "pk_test_" + unpadded standard Base64 of "127.0.0.1:PORT$"

    // The requests whose target had the download shape for this app id (after decoding), whatever their
    // method, token or outcome, in the order they arrived. RequestLog::Whole only (else std::logic_error).
    std::vector<RequestRecord> downloads(std::string_view app_id) const;
    // Every request the server received, key-set fetches included, in the order they arrived.
    // RequestLog::Whole only (else std::logic_error).
    std::vector<RequestRecord> received() const;
    // The last kRecentRequests requests (method, path, status), oldest first.
    std::vector<RequestSummary> recent() const;

    // The answer the stand-in gives for these files with no fault: what a client should accept.
    static Json valid_answer(const std::vector<AppFile>& files, OneFileShape shape = OneFileShape::files_absent);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::standin
