/*
 * Fakes the app download API and its token authority on one loopback HTTPS server. The constructor
 * builds a State holding a test certificate authority, an RSA key, a key-set cache already loaded
 * with that key, and the server, then routes everything under /api/v1/ to State::answer. answer
 * takes the app id from the raw target, logs the request if asked, checks the method and the
 * bearer token, copies the app's files, fault and one-file shape under the mutex, and builds the
 * JSON through build_answer. Faults that change one file are applied to its entry before the
 * top-level members are copied from the first entry; faults that break the JSON text are applied
 * after serializing. add_app, load_apps, set_fault and set_one_file_shape write the shared maps
 * under the same mutex that request threads read them with.
 */
#include "demo/api_standin.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <utility>

#include "auth/jwks.h"
#include "auth/publishable_key.h"
#include "auth/session_token.h"
#include "common/base64.h"
#include "common/file_paths.h"
#include "common/hex.h"
#include "net/http_client.h"

namespace corvane::standin {

namespace {

constexpr std::string_view kAppsPrefix = "/api/v1/apps/";
constexpr std::string_view kDownloadSuffix = "/download";

// Views the characters as bytes without copying, so the span is only valid while the text's
// storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One-shot EVP digest; EVP sets `length` to the digest size (32 bytes for SHA-256), so the result
// is 64 lower-case hex characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("api stand-in: SHA-256 failed");
    return hex_bytes_lower(std::span(digest.data(), length));
}

// Compact output (indent -1), with invalid UTF-8 replaced rather than throwing, so a strange
// program name cannot make an answer fail.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TestResponse json_answer(int status, const Json& body) { return TestResponse{status, dump(body), "application/json", {}}; }
TestResponse error_answer(int status, std::string message) { return json_answer(status, Json{{"error", std::move(message)}}); }

// "%XX" decoded; anything else taken as it is. Fails on a '%' without two hexadecimal digits after it.
std::optional<std::string> percent_decode(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" (size 2, i 0) fails because 0 + 2 >= 2, while
        // "%41" gives 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example "%2F" gives 2 * 16 + 15 = 47, a '/'.
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own ++i then moves past the last of them.
        i += 2;
    }
    return out;
}

// The decoded app id of a download target, or nothing when the target does not have the shape.
std::optional<std::string> download_app_id(std::string_view target) {
    // The query is dropped first, so ".../download?x=1" still matches.
    target = target.substr(0, target.find('?'));
    // The size test requires a non-empty segment and keeps prefix and suffix from overlapping:
    // "/api/v1/apps/download" (21 characters) and "/api/v1/apps//download" (22) are both refused,
    // because 13 + 9 = 22.
    if (!target.starts_with(kAppsPrefix) || !target.ends_with(kDownloadSuffix) ||
        target.size() <= kAppsPrefix.size() + kDownloadSuffix.size())
        return std::nullopt;
    const std::string_view segment =
        target.substr(kAppsPrefix.size(), target.size() - kAppsPrefix.size() - kDownloadSuffix.size());
    // Only a raw '/' is refused: the check runs before decoding, so "%2F" still becomes a '/'
    // inside the id.
    if (segment.find('/') != std::string_view::npos) return std::nullopt;
    return percent_decode(segment);
}

Json file_entry(const AppFile& file) {
    return Json{{"data", base64_encode(file.content, Base64Alphabet::Standard, Base64Padding::Required)},
                {"sha256", sha256_hex(file.content)},
                {"program_name", file.program_name}};
}

// Exactly the kinds that break_file handles; the other kinds act on the whole answer.
bool changes_a_file(Fault::Kind kind) {
    using enum Fault::Kind;
    return kind == wrong_digest || kind == uppercase_digest || kind == base64_line_break || kind == base64_unpadded ||
           kind == wrong_type;
}

void break_file(Json& entry, const AppFile& file, const Fault& fault) {
    using enum Fault::Kind;
    switch (fault.kind) {
    case wrong_digest: {
        // The digest of the content plus one zero byte: well-formed hex, but for other bytes.
        std::vector<std::uint8_t> other = file.content;
        other.push_back(0);
        entry["sha256"] = sha256_hex(other);
        break;
    }
    case uppercase_digest: {
        std::string digest = entry["sha256"].get<std::string>();
        // Only a-f change; digits stay, so "ab12" becomes "AB12".
        std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; });
        entry["sha256"] = digest;
        break;
    }
    case base64_line_break: {
        std::string data = entry["data"].get<std::string>();
        // The break goes at the middle index: "QUJD" (4 characters) becomes "QU\nJD".
        data.insert(data.size() / 2, "\n");
        entry["data"] = data;
        break;
    }
    case base64_unpadded: {
        std::string data = entry["data"].get<std::string>();
        while (!data.empty() && data.back() == '=') data.pop_back();
        entry["data"] = data;
        break;
    }
    case wrong_type:
        // "files" never reaches here (build_answer filters it), so this only replaces data, sha256
        // or program_name of the entry.
        entry[fault.member] = 42;
        break;
    default:
        break;
    }
}

// Precondition: files is non-empty, since the top level is copied from entries.front(); add_app
// and valid_answer enforce this, and answer checks for an empty list before calling.
Json build_answer(const std::vector<AppFile>& files, ApiStandIn::OneFileShape shape, const Fault& fault) {
    std::vector<Json> entries;
    for (const AppFile& file : files) entries.push_back(file_entry(file));
    // A file index past the end changes nothing. wrong_type on "files" is kept out so it does not
    // add a "files" member to an entry.
    if (changes_a_file(fault.kind) && !(fault.kind == Fault::Kind::wrong_type && fault.member == "files") &&
        fault.file < files.size())
        break_file(entries[fault.file], files[fault.file], fault);

    Json answer = Json::object();
    // Copied after break_file, so a fault on file 0 appears both at the top level and in "files".
    for (const auto& [name, value] : entries.front().items()) answer[name] = value;
    // Several files always get the list; a one-file app gets [] only in the files_empty shape,
    // else no "files" at all.
    if (files.size() > 1) {
        answer["files"] = Json(entries);
    } else if (shape == ApiStandIn::OneFileShape::files_empty) {
        answer["files"] = Json::array();
    }
    // Only the top-level member is removed; the entries in "files" keep theirs.
    if (fault.kind == Fault::Kind::missing_program_name) answer.erase("program_name");
    // Applied last, so it overrides the list or adds "files": 42 even for a one-file app.
    if (fault.kind == Fault::Kind::wrong_type && fault.member == "files") answer["files"] = 42;
    return answer;
}

// The whole text must be the number: "", "12x", " 12", "+3" and out-of-range values all give
// nothing, and an unsigned type also refuses "-1".
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// One table serves name() and parse(), so the command-line spelling of each kind is defined in
// only one place; it has one entry for each of the twelve kinds.
constexpr std::array<std::pair<Fault::Kind, std::string_view>, 12> kKindNames{{
    {Fault::Kind::none, "none"},
    {Fault::Kind::status, "status"},
    {Fault::Kind::truncated_json, "truncated"},
    {Fault::Kind::malformed_json, "malformed"},
    {Fault::Kind::trailing_garbage, "trailing-garbage"},
    {Fault::Kind::wrong_digest, "wrong-digest"},
    {Fault::Kind::uppercase_digest, "uppercase-digest"},
    {Fault::Kind::base64_line_break, "base64-line-break"},
    {Fault::Kind::base64_unpadded, "base64-unpadded"},
    {Fault::Kind::missing_program_name, "missing-program-name"},
    {Fault::Kind::wrong_type, "wrong-type"},
    {Fault::Kind::slow_body, "slow"},
}};

}  // namespace

// --- Fault ------------------------------------------------------------------------------------------

std::string_view Fault::name(Kind kind) {
    // Linear search over twelve entries; "?" only for a value missing from the table.
    for (const auto& [k, text] : kKindNames) {
        if (k == kind) return text;
    }
    return "?";
}

// The kind is the text before the first colon; the argument is everything after it, possibly
// empty, so "truncated:" is refused with "takes no argument" and "wrong-digest:" fails as a
// non-number.
Result<Fault> Fault::parse(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view kind_name = text.substr(0, colon);
    const std::optional<std::string_view> argument =
        colon == std::string_view::npos ? std::nullopt : std::optional(text.substr(colon + 1));
    const auto* entry = std::ranges::find(kKindNames, kind_name, &std::pair<Kind, std::string_view>::second);
    if (entry == kKindNames.end()) return fail("unknown fault kind \"" + std::string(kind_name) + "\"");

    Fault fault;
    fault.kind = entry->first;
    const std::string what = "fault " + std::string(kind_name) + ": ";
    switch (fault.kind) {
    case Kind::status: {
        if (!argument) return fail(what + "needs a status code (status:CODE[:BODY])");
        // Only the first colon after the code splits, so the body may hold colons:
        // "status:503:{\"a\":1}" gives 503 with the body {"a":1} as application/json.
        const std::size_t body_colon = argument->find(':');
        const auto code = parse_number<int>(argument->substr(0, body_colon));
        if (!code || *code < 100 || *code > 599) return fail(what + "the status code must be a number from 100 to 599");
        fault.status = *code;
        if (body_colon == std::string_view::npos) {
            fault.body = dump(Json{{"error", "Stand-in fault: status " + std::to_string(*code)}});
        } else {
            fault.body = std::string(argument->substr(body_colon + 1));
            // "status:418:teapot" does not parse as JSON and is sent as text/plain; so is an empty
            // body from "status:500:".
            fault.content_type = Json::accept(fault.body) ? "application/json" : "text/plain";
        }
        return fault;
    }
    case Kind::wrong_digest:
    case Kind::uppercase_digest:
    case Kind::base64_line_break:
    case Kind::base64_unpadded:
        // Without ":K" the index stays 0, the first file.
        if (argument) {
            const auto file = parse_number<std::size_t>(*argument);
            if (!file) return fail(what + "the file index must be a number (0 is the first file)");
            fault.file = *file;
        }
        return fault;
    case Kind::wrong_type: {
        if (!argument) return fail(what + "needs a member (wrong-type:MEMBER[@K])");
        const std::size_t at = argument->find('@');
        fault.member = std::string(argument->substr(0, at));
        if (fault.member != "data" && fault.member != "sha256" && fault.member != "program_name" &&
            fault.member != "files")
            return fail(what + "the member must be data, sha256, program_name or files");
        if (at != std::string_view::npos) {
            const auto file = parse_number<std::size_t>(argument->substr(at + 1));
            if (!file) return fail(what + "the file index must be a number (0 is the first file)");
            fault.file = *file;
        }
        return fault;
    }
    case Kind::slow_body:
        // With no argument the defaults of 200 ms and 64 bytes stay; a pause of 0 is allowed, a
        // chunk of 0 is not.
        if (argument) {
            const std::size_t at = argument->find('@');
            const auto pause = parse_number<unsigned>(argument->substr(0, at));
            if (!pause) return fail(what + "the pause must be a number of milliseconds (slow:PAUSE_MS[@CHUNK_BYTES])");
            fault.pause = std::chrono::milliseconds(*pause);
            if (at != std::string_view::npos) {
                const auto chunk = parse_number<std::size_t>(argument->substr(at + 1));
                if (!chunk || *chunk == 0) return fail(what + "the chunk size must be a number of bytes above 0");
                fault.chunk_size = *chunk;
            }
        }
        return fault;
    default:
        if (argument) return fail(what + "takes no argument");
        return fault;
    }
}

// --- ApiStandIn -------------------------------------------------------------------------------------

struct ApiStandIn::State {
    // Members are built in declaration order, so `authority` must come before `trust`, which reads
    // its ca_pem.
    TestAuthority authority = make_test_authority();
    RsaTestKey key{2048};
    auth::JwksCache cache;
    http::TrustSettings trust{authority.ca_pem};
    std::string publishable;
    std::string issuer;

    // Guards apps, faults, one_file_shape and download_log against request threads; `kept` is set
    // before the server starts and is only read afterwards, so it is read without the lock.
    mutable std::mutex mutex;
    std::map<std::string, std::vector<AppFile>, std::less<>> apps;
    std::map<std::string, Fault, std::less<>> faults;
    OneFileShape one_file_shape = OneFileShape::files_absent;
    RequestLog kept = RequestLog::Recent;
    std::vector<std::pair<std::string, RequestRecord>> download_log;  // RequestLog::Whole only

    // Last: it goes first, so no handler runs once the rest is gone.
    std::unique_ptr<HttpsTestServer> server;

    TestResponse answer(const RequestRecord& request);
    std::optional<std::string> refuse_token(const RequestRecord& request);
};

// Gives the reason for a 401, or nothing when the token is accepted. The prefix check is
// case-sensitive and needs exactly one space, and "Bearer " with no token is refused.
std::optional<std::string> ApiStandIn::State::refuse_token(const RequestRecord& request) {
    const std::size_t count = request.header_count("Authorization");
    if (count == 0) return "Missing Authorization header";
    if (count > 1) return "More than one Authorization header";
    // Dereferencing is fine here because the count is exactly one.
    const std::string value = *request.header("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!value.starts_with(kBearer) || value.size() == kBearer.size())
        return "Authorization header is not \"Bearer <token>\"";
    auth::VerificationEnvironment environment{cache, auth::system_unix_now, trust, publishable};
    auto user = auth::verify_session_token(std::string_view(value).substr(kBearer.size()), environment);
    if (!user) return "Invalid session token: " + user.error();
    return std::nullopt;
}

TestResponse ApiStandIn::State::answer(const RequestRecord& request) {
    const std::optional<std::string> app_id = download_app_id(request.target);
    if (!app_id) return error_answer(404, "Not found");
    // Logged before the method and token checks, so downloads() shows refused requests too;
    // targets without the download shape returned 404 above and are not logged.
    if (kept == RequestLog::Whole) {
        const std::lock_guard lock(mutex);
        download_log.emplace_back(*app_id, request);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        TestResponse refused = error_answer(405, "Method not allowed");
        refused.headers = {{"Allow", "GET, HEAD"}};
        return refused;
    }
    // The token is checked before the app is looked up, so a bad token on an unknown app gets 401,
    // not 404.
    if (auto refusal = refuse_token(request)) return error_answer(401, std::move(*refusal));

    Fault fault;
    std::vector<AppFile> files;
    OneFileShape shape{};
    {
        const std::lock_guard lock(mutex);
        if (const auto it = faults.find(*app_id); it != faults.end()) fault = it->second;
        if (const auto it = apps.find(*app_id); it != apps.end()) files = it->second;
        shape = one_file_shape;
    }
    if (fault.kind == Fault::Kind::status) return TestResponse{fault.status, fault.body, fault.content_type, {}};
    // Empty only when the app is absent, since add_app refuses empty file lists.
    if (files.empty()) return error_answer(404, "App not found");

    TestResponse response = json_answer(200, build_answer(files, shape, fault));
    std::string& body = response.body;
    switch (fault.kind) {
    case Fault::Kind::truncated_json:
        // Keeps the first half of the bytes: a 100-byte body becomes its first 50.
        body.resize(body.size() / 2);
        break;
    case Fault::Kind::malformed_json:
        // The compact dump of an object ends with '}', so `{"a":1}` becomes `{"a":1,}`.
        body.insert(body.size() - 1, ",");
        break;
    case Fault::Kind::trailing_garbage:
        body += "\ngarbage";
        break;
    case Fault::Kind::slow_body:
        // parse refuses a chunk of 0, but a Fault built in code may still carry one, so this keeps
        // at least one byte per chunk.
        response.chunk_size = std::max<std::size_t>(fault.chunk_size, 1);
        response.per_chunk = fault.pause;
        break;
    default:
        break;
    }
    return response;
}

ApiStandIn::ApiStandIn(RequestLog log) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.kept = log;
    s.server = std::make_unique<HttpsTestServer>(s.authority, log);
    const std::string domain = s.server->host_port() + "$";
    s.publishable = std::string(auth::kTestKeyPrefix) +
                    base64_encode(bytes_of(domain), Base64Alphabet::Standard, Base64Padding::Forbidden);
    s.issuer = "https://" + s.server->host_port();

    const std::string key_set = dump(Json{{"keys", Json::array({s.key.jwk(kKeyId)})}});
    // The key set goes through the same parser and preparation the verifier uses before it loads
    // the cache, so a token check does not fetch it from the server.
    auto keys = auth::parse_jwk_set(key_set);
    if (!keys) throw std::runtime_error("api stand-in: its own key set does not parse: " + keys.error());
    auth::prepare_keys(*keys);
    s.cache.replace(std::move(*keys));

    s.server->answer(std::string(kJwksPath), 200, key_set);
    // The handler holds `s` by reference; this stays valid because the destructor stops the server
    // before State is freed.
    s.server->answer_prefix_with(std::string(kApiPrefix) + "/", [&s](const RequestRecord& request) { return s.answer(request); });
}

// Explicitly stops the server first so no request thread is still using State while its other
// members are destroyed.
ApiStandIn::~ApiStandIn() { state_->server.reset(); }

void ApiStandIn::add_app(std::string app_id, std::vector<AppFile> files) {
    if (files.empty()) throw std::invalid_argument("api stand-in: app \"" + app_id + "\" has no files");
    const std::lock_guard lock(state_->mutex);
    state_->apps.insert_or_assign(std::move(app_id), std::move(files));
}

// Everything is read into `loaded` first and added only after the whole folder succeeded, so a
// failure leaves the apps unchanged.
std::vector<std::string> ApiStandIn::load_apps(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const auto problem = [](const fs::path& where, const std::string& what) {
        return std::runtime_error("api stand-in: " + utf8_of(where) + ": " + what);
    };
    std::map<std::string, std::vector<AppFile>> loaded;
    try {
        for (const fs::directory_entry& app_dir : fs::directory_iterator(dir)) {
            if (!app_dir.is_directory()) continue;
            // Sorted by byte order of the name, which also gives the default install order.
            std::map<std::string, fs::path> files;  // by file name, so sorted by name
            for (const fs::directory_entry& entry : fs::directory_iterator(app_dir.path())) {
                const std::string name = utf8_of(entry.path().filename());
                if (entry.is_regular_file() && name != "order.txt") files.emplace(name, entry.path());
            }
            if (files.empty()) throw problem(app_dir.path(), "the app has no files");

            std::vector<std::string> order;
            if (const fs::path order_file = app_dir.path() / "order.txt"; fs::is_regular_file(order_file)) {
                std::ifstream in(order_file);
                std::set<std::string> seen;
                for (std::string line; std::getline(in, line);) {
                    // Allows CRLF lines in order.txt.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (line.empty()) continue;
                    if (!files.contains(line)) throw problem(order_file, "names \"" + line + "\", which is not a file of the app");
                    if (!seen.insert(line).second) throw problem(order_file, "names \"" + line + "\" twice");
                    order.push_back(line);
                }
                // Unknown and repeated names were refused above, so equal counts mean every file
                // is named exactly once.
                if (order.size() != files.size()) throw problem(order_file, "does not name every file of the app");
            } else {
                for (const auto& [name, path] : files) order.push_back(name);
            }

            std::vector<AppFile> app;
            for (const std::string& name : order) {
                const fs::path& path = files.at(name);
                std::ifstream in(path, std::ios::binary);
                if (!in) throw problem(path, "cannot be read");
                // The program name is the stem: "A.8xp" gives "A", "B" gives "B"; the whole file
                // is read as bytes.
                app.push_back(AppFile{utf8_of(path.stem()), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
            }
            loaded.emplace(utf8_of(app_dir.path().filename()), std::move(app));
        }
    } catch (const fs::filesystem_error& error) {
        throw std::runtime_error(std::string("api stand-in: ") + error.what());
    }

    // `loaded` is a map, so the returned ids are sorted.
    std::vector<std::string> ids;
    for (auto& [id, files] : loaded) {
        ids.push_back(id);
        add_app(id, std::move(files));
    }
    return ids;
}

void ApiStandIn::set_fault(std::string app_id, Fault fault) {
    const std::lock_guard lock(state_->mutex);
    // Kind none erases instead of storing, so `faults` never holds a none entry.
    if (fault.kind == Fault::Kind::none) {
        state_->faults.erase(app_id);
    } else {
        state_->faults.insert_or_assign(std::move(app_id), std::move(fault));
    }
}

void ApiStandIn::set_one_file_shape(OneFileShape shape) {
    const std::lock_guard lock(state_->mutex);
    state_->one_file_shape = shape;
}

// A negative lifetime gives an expired token: now 1000 with -60 s gives exp 940.
std::string ApiStandIn::mint_token(std::string_view sub, std::chrono::seconds lifetime, const Json& extra_claims) const {
    const std::int64_t now = auth::system_unix_now();
    Json claims{{"sub", std::string(sub)},
                {"iss", state_->issuer},
                {"iat", now},
                {"nbf", now},
                {"exp", now + static_cast<std::int64_t>(lifetime.count())}};
    // Extra claims are applied last, so they can replace sub, iss, iat, nbf or exp.
    for (const auto& [name, value] : extra_claims.items()) claims[name] = value;
    const Json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kKeyId}};
    return state_->key.sign(dump(header), dump(claims));
}

std::string ApiStandIn::base_url() const { return state_->server->url(kApiPrefix); }
std::string ApiStandIn::host_port() const { return state_->server->host_port(); }
const std::string& ApiStandIn::ca_pem() const { return state_->authority.ca_pem; }
std::string ApiStandIn::publishable_key() const { return state_->publishable; }

std::vector<RequestRecord> ApiStandIn::downloads(std::string_view app_id) const {
    // Checked before locking; the log only exists with RequestLog::Whole.
    if (state_->kept != RequestLog::Whole)
        throw std::logic_error("api stand-in: downloads are kept only with RequestLog::Whole");
    const std::lock_guard lock(state_->mutex);
    std::vector<RequestRecord> out;
    // Matches the decoded id, so a request for "a%62" is listed under "ab".
    for (const auto& [id, request] : state_->download_log) {
        if (id == app_id) out.push_back(request);
    }
    return out;
}

std::vector<RequestRecord> ApiStandIn::received() const { return state_->server->received(); }
std::vector<RequestSummary> ApiStandIn::recent() const { return state_->server->recent(); }

Json ApiStandIn::valid_answer(const std::vector<AppFile>& files, OneFileShape shape) {
    // Refused here because build_answer reads the first entry.
    if (files.empty()) throw std::invalid_argument("api stand-in: an answer needs at least one file");
    return build_answer(files, shape, Fault{});
}

}  // namespace corvane::standin
