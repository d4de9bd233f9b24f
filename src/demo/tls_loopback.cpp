#include "demo/tls_loopback.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "demo/broken_pipe.h"

namespace corvane::standin {

namespace {

// --- OpenSSL plumbing -------------------------------------------------------------------------------

template <auto Free>
struct Freer {
    // Lets a unique_ptr call the given OpenSSL free function, so each object below is released on
    // every path, thrown errors included.
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<&EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<&X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<&BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<&BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<&X509_EXTENSION_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<&EVP_MD_CTX_free>>;

// Throws with OpenSSL's own account of the failure when `ok` is false; the error queue is left empty.
void check(bool ok, std::string_view what) {
    if (ok) return;
    std::string message = "tls test support: " + std::string(what) + " failed";
    // Drains every queued error into the message, so none is left over to confuse a later,
    // unrelated call.
    while (unsigned long code = ERR_get_error()) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        message += "; ";
        message += text.data();
    }
    throw std::runtime_error(message);
}

template <class T>
T* checked(T* p, std::string_view what) {
    // Passes the pointer through, so an allocation and its check fit in one expression.
    check(p != nullptr, what);
    return p;
}

std::string bio_contents(BIO* bio) {
    char* data = nullptr;
    // Points at the BIO's own buffer without copying; the returned string makes the copy before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

BioPtr memory_bio() { return BioPtr(checked(BIO_new(BIO_s_mem()), "BIO_new")); }

std::string certificate_pem(X509* cert) {
    auto bio = memory_bio();
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return bio_contents(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
    auto bio = memory_bio();
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bio_contents(bio.get());
}

// EVP_EC_gen returns null on failure, which checked turns into an exception.
PkeyPtr make_ec_key() { return PkeyPtr(checked(EVP_EC_gen("P-256"), "EC P-256 key generation")); }

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    check(RAND_bytes(raw.data(), static_cast<int>(raw.size())) == 1, "RAND_bytes");
    // Two lowercase hex digits per byte: random_hex(6) gives 12 characters.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// A version 3 certificate for `key`, signed by `issuer_key` (self-signed when `issuer` is null), valid
// from an hour ago until a day from now, with the given extensions in OpenSSL's configuration syntax.
X509Ptr make_certificate(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                         const std::vector<std::pair<int, std::string>>& extensions) {
    X509Ptr cert(checked(X509_new(), "X509_new"));
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");

    std::array<unsigned char, 16> serial{};
    check(RAND_bytes(serial.data(), static_cast<int>(serial.size())) == 1, "RAND_bytes");
    // Clearing the top bit keeps the DER integer positive, and setting the low bit keeps the first
    // byte nonzero, so the serial always takes all 16 bytes: a first byte of 0x80 becomes 0x01.
    serial[0] &= 0x7F;  // positive
    serial[0] |= 0x01;  // and no shorter than the rest
    BignumPtr serial_number(checked(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr), "BN_bin2bn"));
    check(BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial number");

    // Offsets are seconds from now: minus 3600 for notBefore, plus 86400 for notAfter.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 60 * 60) != nullptr, "notAfter");

    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto add_name = [&](const char* field, const std::string& value) {
        check(X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              "X509_NAME_add_entry_by_txt");
    };
    add_name("O", "Corvane tests");
    add_name("CN", common_name);
    // A self-signed certificate names its own subject as issuer; otherwise the issuer's subject is
    // copied, so the chain links by name.
    check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1,
          "X509_set_issuer_name");
    // The public key is set before the extensions are built, because a "hash" subject key
    // identifier is computed from it.
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With no issuer the certificate is its own issuer in the context, from which authority key
    // identifiers are drawn.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        // Each value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE"; one it
        // cannot parse throws.
        ExtensionPtr ext(checked(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()), "X509V3_EXT_conf_nid"));
        check(X509_add_ext(cert.get(), ext.get(), -1) == 1, "X509_add_ext");
    }

    // Signed last, so the signature covers the validity, the names and every extension above.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// An IPv4 or IPv6 address, read as OpenSSL reads the names of a certificate's IP entries.
bool is_ip_address(const std::string& name) {
    // Parsed and freed at once; only whether parsing succeeded is used.
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// --- TestAuthority ----------------------------------------------------------------------------------

TestAuthority make_test_authority(const std::vector<std::string>& names) {
    // The CA key lives only inside this function, so once it returns nothing more can be signed by
    // this authority; the random suffix sets each authority's name apart.
    const PkeyPtr ca_key = make_ec_key();
    const X509Ptr ca = make_certificate("Corvane test authority " + random_hex(6), ca_key.get(), nullptr, ca_key.get(),
                                        {
                                            {NID_basic_constraints, "critical,CA:TRUE"},
                                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                            {NID_subject_key_identifier, "hash"},
                                        });

    std::vector<std::pair<int, std::string>> server_extensions = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    std::string alt_names;
    for (const std::string& name : names) {
        if (!alt_names.empty()) alt_names += ',';
        alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    // With no names there is no subject alternative name extension at all, and the common name is
    // a fixed text.
    if (!alt_names.empty()) server_extensions.emplace_back(NID_subject_alt_name, alt_names);

    const PkeyPtr server_key = make_ec_key();
    const X509Ptr server = make_certificate(names.empty() ? std::string("corvane test server") : names.front(),
                                            server_key.get(), ca.get(), ca_key.get(), server_extensions);

    // Returns PEM text for the CA certificate, the server certificate and the server's private
    // key.
    return TestAuthority{certificate_pem(ca.get()), certificate_pem(server.get()), private_key_pem(server_key.get())};
}

// --- RsaTestKey -------------------------------------------------------------------------------------

struct RsaTestKey::Key {
    PkeyPtr pkey;

    // Reads a big-number parameter as unsigned big-endian bytes with no leading zeros and
    // Base64url-encodes them as a JWK expects: an exponent of 65537 is the bytes 01 00 01 and
    // gives "AQAB".
    std::string parameter(const char* name) const {
        BIGNUM* raw = nullptr;
        check(EVP_PKEY_get_bn_param(pkey.get(), name, &raw) == 1, "EVP_PKEY_get_bn_param");
        // Owned from here on, so it is freed even if encoding throws.
        const BignumPtr value(raw);
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(value.get())), '\0');
        BN_bn2bin(value.get(), reinterpret_cast<unsigned char*>(bytes.data()));
        return base64url(bytes);
    }
};

RsaTestKey::RsaTestKey(int bits) : key_(std::make_unique<Key>()) {
    key_->pkey.reset(checked(EVP_RSA_gen(static_cast<unsigned int>(bits)), "RSA key generation"));
}

RsaTestKey::~RsaTestKey() = default;
RsaTestKey::RsaTestKey(RsaTestKey&&) noexcept = default;
RsaTestKey& RsaTestKey::operator=(RsaTestKey&&) noexcept = default;

// One 2048-bit key per index, made on first use under the mutex and kept for the life of the
// process, so calls with the same index always get the same key and generation happens only once.
const RsaTestKey& RsaTestKey::shared(int index) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<RsaTestKey>> keys;
    const std::lock_guard lock(mutex);
    auto& key = keys[index];
    if (!key) key = std::make_unique<RsaTestKey>(2048);
    return *key;
}

Json RsaTestKey::jwk(std::string_view kid) const {
    // RS256 matches signature, which signs with SHA-256 under the RSA key's default PKCS#1 v1.5
    // padding.
    return Json{{"kty", "RSA"}, {"kid", std::string(kid)}, {"use", "sig"}, {"alg", "RS256"}, {"n", n()}, {"e", e()}};
}

std::string RsaTestKey::n() const { return key_->parameter(OSSL_PKEY_PARAM_RSA_N); }
std::string RsaTestKey::e() const { return key_->parameter(OSSL_PKEY_PARAM_RSA_E); }

std::string RsaTestKey::public_key_pem() const {
    auto bio = memory_bio();
    check(PEM_write_bio_PUBKEY(bio.get(), key_->pkey.get()) == 1, "PEM_write_bio_PUBKEY");
    return bio_contents(bio.get());
}

std::string RsaTestKey::sign(std::string_view header_json, std::string_view claims_json) const {
    // Both parts are encoded exactly as given, so the caller's JSON text is what gets signed; the
    // signing input is header.claims, and the result appends .signature.
    std::string token = base64url(header_json) + "." + base64url(claims_json);
    return token + "." + signature(token);
}

std::string RsaTestKey::signature(std::string_view signing_input) const {
    const MdCtxPtr ctx(checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    check(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) == 1, "EVP_DigestSignInit");
    const auto* data = reinterpret_cast<const unsigned char*>(signing_input.data());
    std::size_t length = 0;
    // The first call, with a null buffer, only reports the largest signature size; the second
    // writes the signature and may shorten length, hence the resize.
    check(EVP_DigestSign(ctx.get(), nullptr, &length, data, signing_input.size()) == 1, "EVP_DigestSign");
    std::string sig(length, '\0');
    check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length, data, signing_input.size()) == 1,
          "EVP_DigestSign");
    sig.resize(length);
    return base64url(sig);
}

std::string RsaTestKey::base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Unpadded output is four characters per three bytes, rounded up: 4 bytes give 4 + 2 = 6
    // characters, and (4 * 4 + 2) / 3 = 6.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Each whole three-byte group becomes 24 bits, read as four 6-bit indexes into the alphabet.
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += alphabet[(v >> 6) & 0x3F];
        out += alphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and two give three; no '=' padding is ever added.
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        if (rest == 2) out += alphabet[(v >> 6) & 0x3F];
    }
    return out;
}

// --- RequestRecord ----------------------------------------------------------------------------------

std::optional<std::string> RequestRecord::header(std::string_view name) const {
    // Names compare without regard to case, as HTTP header names do; when a header repeats, the
    // first match wins.
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// Counts every occurrence, so a header sent twice gives 2.
std::size_t RequestRecord::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(headers, [&](const auto& header) { return equal_ignoring_case(header.first, name); }));
}

// --- LoopbackServer ---------------------------------------------------------------------------------

namespace {

struct SlowBody {
    // The body is shared, so every copy of the route and each provider call refer to one string.
    std::shared_ptr<const std::string> body;
    std::chrono::milliseconds per_chunk;
    std::size_t chunk_size;
    std::string content_type;
};

struct Route {
    LoopbackServer::Handler respond;  // unset for a slow answer
    std::optional<SlowBody> slow;
    // Fixed and slow answers allow only GET and HEAD; handler routes take any method.
    bool get_only = true;
};

// Headers the HTTP library adds to every request for its own handlers; the client never sent them.
bool added_by_library(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RequestRecord record_of(const httplib::Request& req, std::string body) {
    // The record keeps both the path and the raw target (query included) and drops the library's
    // own address headers.
    RequestRecord record{req.method, req.path, req.target, {}, std::move(body)};
    for (const auto& [name, value] : req.headers) {
        if (!added_by_library(name)) record.headers.emplace_back(name, value);
    }
    return record;
}

void apply(const TestResponse& response, httplib::Response& res) {
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    // With no content type only the body is set, so a Content-Type header is present only if the
    // response's own headers give one.
    if (response.content_type.empty()) {
        res.body = response.body;
    } else {
        res.set_content(response.body, response.content_type);
    }
}

}  // namespace

struct LoopbackServer::State {
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    // Fixed at construction; received() checks it without taking the lock.
    RequestLog kept = RequestLog::Recent;
    int port = 0;
    std::thread thread;
    // Set by the listening thread once listen_after_bind returns, so the constructor can tell a
    // failed start from a slow one.
    std::atomic<bool> listen_returned{false};

    // Guards routes, both logs and stopping; handlers run on the library's worker threads.
    mutable std::mutex mutex;
    std::condition_variable stop_requested;  // wakes slow answers when the server goes away
    bool stopping = false;
    std::map<std::string, Route, std::less<>> routes;
    std::map<std::string, Route, std::less<>> prefix_routes;  // by raw target prefix
    std::deque<RequestSummary> recent;  // at most kRecentRequests
    std::vector<RequestRecord> log;     // RequestLog::Whole only

    void handle(const httplib::Request& req, httplib::Response& res, std::string body);
    void answer(const httplib::Request& req, httplib::Response& res, const RequestRecord& record);
    void handle_with_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read);
    void remember(RequestRecord&& record, int status);
    void respond(const TestResponse& response, httplib::Response& res);
    void send_slowly(const SlowBody& slow, httplib::Response& res);
};

// Drops the oldest summary once the deque passes kRecentRequests, so requests() and recent() only
// see that window.
void LoopbackServer::State::remember(RequestRecord&& record, int status) {
    const std::lock_guard lock(mutex);
    recent.push_back(RequestSummary{record.method, record.path, status});
    if (recent.size() > kRecentRequests) recent.pop_front();
    if (kept == RequestLog::Whole) log.push_back(std::move(record));
}

void LoopbackServer::State::handle(const httplib::Request& req, httplib::Response& res, std::string body) {
    RequestRecord record = record_of(req, std::move(body));
    // Logged with the status it is answered with, before the answer goes out.
    try {
        answer(req, res, record);
    } catch (...) {
        // A handler that throws is logged as 500, and the exception is passed on to the library.
        remember(std::move(record), 500);
        throw;
    }
    remember(std::move(record), res.status);
}

// The body as it comes, up to kRequestBodyLimit: beyond that the request is refused and no more of the
// body is read (the client is told the connection closes; the library takes what is left of the body
// for a broken request, and ends the connection there).
void LoopbackServer::State::handle_with_body(const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    const auto keep = [&body, &too_large](const char* data, std::size_t size) {
        // Written as a subtraction so it cannot overflow: body.size() never exceeds the limit,
        // because a chunk that would pass it is refused whole.
        if (size > kRequestBodyLimit - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    // A multipart body comes as its parts' contents, one after the other.
    const bool whole = req.is_multipart_form_data()
                           ? read([](const httplib::MultipartFormData&) { return true; }, keep)
                           : read(keep);
    if (whole) return handle(req, res, std::move(body));
    // The library answers 413 itself for an announced length over the limit (set_payload_max_length)
    // and 400 for a body that broke off.
    res.status = too_large || res.status == 413 ? 413 : 400;
    res.set_header("Connection", "close");
    res.set_content(res.status == 413 ? "request body over 1 MiB\n" : "request body unreadable\n", "text/plain");
    // Refused requests are still logged, with an empty body.
    remember(record_of(req, {}), res.status);
}

void LoopbackServer::State::answer(const httplib::Request& req, httplib::Response& res, const RequestRecord& record) {
    // The route is copied out under the lock and run after it is released, so a slow or blocking
    // handler holds up neither other requests nor route changes.
    std::optional<Route> route;
    {
        const std::lock_guard lock(mutex);
        // An exact match on the path, without the query, beats any prefix; otherwise the longest
        // raw-target prefix wins: with "/a" and "/a/b" registered, "/a/b?x=1" goes to "/a/b".
        if (const auto it = routes.find(req.path); it != routes.end()) {
            route = it->second;
        } else {
            std::size_t longest = 0;
            for (const auto& [prefix, candidate] : prefix_routes) {
                if (req.target.starts_with(prefix) && (!route || prefix.size() > longest)) {
                    route = candidate;
                    longest = prefix.size();
                }
            }
        }
    }

    if (!route) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    // GET-only routes still accept HEAD; any other method gets 405 with an Allow header.
    if (route->get_only && req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("method not allowed\n", "text/plain");
        return;
    }
    if (route->slow) {
        // Slow routes always answer 200.
        res.status = 200;
        send_slowly(*route->slow, res);
        return;
    }
    respond(route->respond(record), res);
}

void LoopbackServer::State::respond(const TestResponse& response, httplib::Response& res) {
    // A chunked answer sends the whole body as one chunk, then the closing chunk; an empty body
    // sends only the close.
    if (response.chunked) {
        res.status = response.status;
        for (const auto& [name, value] : response.headers) res.set_header(name, value);
        auto body = std::make_shared<const std::string>(response.body);
        res.set_chunked_content_provider(response.content_type, [body](std::size_t, httplib::DataSink& sink) {
            if (!body->empty() && !sink.write(body->data(), body->size())) return false;
            sink.done();
            return true;
        });
        return;
    }
    // A chunk size of 0 sends the body at once, with a known length.
    if (response.chunk_size == 0) {
        apply(response, res);
        return;
    }
    // Otherwise the status and headers are set here and the body is paced like a slow route's.
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    send_slowly(SlowBody{std::make_shared<const std::string>(response.body), response.per_chunk, response.chunk_size,
                         response.content_type},
                res);
}

// Sends the body with the status already set.
void LoopbackServer::State::send_slowly(const SlowBody& slow, httplib::Response& res) {
    // An empty body is set directly, since there is nothing to pace.
    if (slow.body->empty()) {
        res.set_content("", slow.content_type);
        return;
    }
    // The flag sits behind a shared pointer because the provider is copied and called repeatedly;
    // it lets the first chunk go out without waiting.
    auto first = std::make_shared<bool>(true);
    res.set_content_provider(
        slow.body->size(), slow.content_type,
        [this, slow, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!*first) {
                std::unique_lock lock(mutex);
                // Waits per_chunk between chunks, but aborts the answer as soon as the server is
                // stopping, so the destructor is not held up.
                if (stop_requested.wait_for(lock, slow.per_chunk, [this] { return stopping; })) return false;
            }
            *first = false;
            // A chunk size of 0 is taken as 1, and length is what remains: a 10-byte body in
            // chunks of 4 goes out as 4, 4 and 2, with a pause before each later chunk.
            const std::size_t n = std::min(length, std::max<std::size_t>(slow.chunk_size, 1));
            return sink.write(slow.body->data() + offset, n);
        });
}

LoopbackServer::LoopbackServer(const TestAuthority* tls, RequestLog log) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // A null tls gives a plain HTTP server, and url() then uses http.
    s.tls = tls != nullptr;
    s.kept = log;
    if (tls != nullptr) {
        // Called from inside the library's constructor: no exceptions out of here.
        s.server = std::make_unique<httplib::SSLServer>([tls](SSL_CTX& ctx) noexcept {
            const auto read_bio = [](const std::string& pem) {
                return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
            };
            const BioPtr cert_bio = read_bio(tls->server_cert_pem);
            const BioPtr key_bio = read_bio(tls->server_key_pem);
            const X509Ptr cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
            const PkeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
            // Any failure, from unreadable PEM to a key that does not match the certificate, makes
            // the callback return false; TLS below 1.2 is refused.
            const bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert.get()) == 1 &&
                            SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1 && SSL_CTX_check_private_key(&ctx) == 1 &&
                            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
            // Clears the queue so the failure stays out of later OpenSSL calls; the constructor
            // then sees an invalid server and throws.
            if (!ok) ERR_clear_error();
            return ok;
        });
    } else {
        s.server = std::make_unique<httplib::Server>();
    }
    if (!s.server->is_valid()) throw std::runtime_error("tls test support: the server's certificate or key was refused");

    // Idle keep-alive connections close after one second.
    s.server->set_keep_alive_timeout(1);
    // A body announced above the limit is refused by the library itself, with 413.
    s.server->set_payload_max_length(kRequestBodyLimit);
    // The library reads no body for these.
    const auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res, {}); };
    // Every path matches ".*", so all routing happens in State::answer, not in the library.
    s.server->Get(".*", handler);
    s.server->Options(".*", handler);
    // These read their body themselves, so that its size is known before it is kept.
    const auto with_body = [&s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        s.handle_with_body(req, res, read);
    };
    s.server->Post(".*", with_body);
    s.server->Put(".*", with_body);
    s.server->Patch(".*", with_body);
    s.server->Delete(".*", with_body);

    // Bound to loopback only, on a port the system picks; port() and url() report it.
    s.port = s.server->bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("tls test support: cannot listen on 127.0.0.1");

    s.thread = std::thread([&s] {
        // The server's threads start from this one: a client that hangs up mid-answer fails their writes
        // alone, whatever handlers the process has.
        ignore_broken_pipes_on_this_thread();
        s.server->listen_after_bind();
        s.listen_returned = true;
    });
    // stop() only works once the server runs; the socket already accepts connections since the bind.
    while (!s.server->is_running() && !s.listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // listen_returned without is_running means listening failed; the thread is joined before
    // throwing, so no thread outlives the half-built object.
    if (!s.server->is_running()) {
        s.thread.join();
        throw std::runtime_error("tls test support: the server did not start");
    }
}

LoopbackServer::~LoopbackServer() {
    {
        const std::lock_guard lock(state_->mutex);
        // Set under the lock, so a slow answer cannot miss it between checking it and starting to
        // wait.
        state_->stopping = true;
    }
    state_->stop_requested.notify_all();
    // Stopped only after the slow answers are woken, and the listening thread is joined before the
    // state it uses is destroyed.
    state_->server->stop();
    state_->thread.join();
}

void LoopbackServer::answer(std::string path, int status, std::string body, std::string content_type) {
    // Each call replaces any route at the same exact path; every request gets a copy of the same
    // response.
    TestResponse response{status, std::move(body), std::move(content_type), {}};
    Route route{[response = std::move(response)](const RequestRecord&) { return response; }, std::nullopt, true};
    const std::lock_guard lock(state_->mutex);
    state_->routes.insert_or_assign(std::move(path), std::move(route));
}

void LoopbackServer::answer_slowly(std::string path, std::string body, std::chrono::milliseconds per_chunk,
                                   std::size_t chunk_size, std::string content_type) {
    SlowBody slow{std::make_shared<const std::string>(std::move(body)), per_chunk, chunk_size, std::move(content_type)};
    // Registered as GET-only with no handler; State::answer sends such routes to send_slowly.
    Route route{nullptr, std::move(slow), true};
    const std::lock_guard lock(state_->mutex);
    state_->routes.insert_or_assign(std::move(path), std::move(route));
}

void LoopbackServer::answer_with(std::string path, Handler handler) {
    // Handler routes accept any method and receive the full record, body included.
    Route route{std::move(handler), std::nullopt, false};
    const std::lock_guard lock(state_->mutex);
    state_->routes.insert_or_assign(std::move(path), std::move(route));
}

void LoopbackServer::answer_prefix_with(std::string target_prefix, Handler handler) {
    Route route{std::move(handler), std::nullopt, false};
    const std::lock_guard lock(state_->mutex);
    // Prefixes are matched against the raw target, query included, and replace any handler at the
    // same prefix.
    state_->prefix_routes.insert_or_assign(std::move(target_prefix), std::move(route));
}

std::size_t LoopbackServer::requests(std::string_view path) const {
    const std::lock_guard lock(state_->mutex);
    // Counts only within the last kRecentRequests requests, matching the path without its query.
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->recent, [&](const RequestSummary& request) { return request.path == path; }));
}

std::vector<RequestSummary> LoopbackServer::recent() const {
    const std::lock_guard lock(state_->mutex);
    return {state_->recent.begin(), state_->recent.end()};
}

std::vector<RequestRecord> LoopbackServer::received() const {
    // Checked before locking because kept never changes after construction; the whole log is
    // returned as a copy.
    if (state_->kept != RequestLog::Whole)
        throw std::logic_error("loopback server: whole requests are kept only with RequestLog::Whole");
    const std::lock_guard lock(state_->mutex);
    return state_->log;
}

int LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::host_port() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::string LoopbackServer::url(std::string_view path) const {
    std::string out = (state_->tls ? "https://" : "http://") + host_port();
    if (!path.starts_with('/')) out += '/';
    out += path;
    return out;
}

}  // namespace corvane::standin
