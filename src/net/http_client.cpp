#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/wipe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(CORVANE_HAVE_MALLOC_BLOCK_SIZE)
#include "common/malloc_block.h"
#endif

namespace corvane::http {
namespace {

#if defined(CORVANE_HAVE_MALLOC_BLOCK_SIZE)
// The HTTP library builds each request in buffers of its own (an Authorization header carries the
// session token, an answer's body may be an app's files): its memory is wiped before it goes back to
// the allocator, and a buffer that grows moves by a copy of ours, the old one wiped.
void wipe_block(void* block) {
    if (block != nullptr) wipe(std::span(static_cast<std::uint8_t*>(block), malloc_block_size(block)));
}
void library_free(void* block) {
    wipe_block(block);
    std::free(block);
}
void* library_realloc(void* block, std::size_t size) {
    if (block == nullptr) return std::malloc(size);
    const std::size_t old_size = malloc_block_size(block);
    if (size != 0 && size <= old_size) return block;  // it fits where it is
    void* moved = size == 0 ? nullptr : std::malloc(size);
    if (size != 0 && moved == nullptr) return nullptr;  // the old block stays the library's
    if (moved != nullptr) std::memcpy(moved, block, old_size);
    library_free(block);
    return moved;
}
char* library_strdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}
void* library_malloc(std::size_t size) { return std::malloc(size); }
void* library_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
#endif

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(CORVANE_HAVE_MALLOC_BLOCK_SIZE)
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, library_malloc, library_free, library_realloc, library_strdup,
                             library_calloc);
#else
        curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    });
}

// Where an answer's body goes: at most `limit` bytes. The string grows by copies of our own so that
// no part of the body (an app's files, say) is left behind in freed memory; the caller wipes the last.
struct BodySink {
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    std::string& body = *sink.body;
    if (n > sink.limit - body.size()) {
        sink.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (body.size() + n > body.capacity()) {
        std::string grown;
        grown.reserve(std::min(sink.limit, std::max(body.size() + n, 2 * body.capacity())));
        grown.append(body);
        wipe(body);
        body.swap(grown);
    }
    body.append(data, n);
    return n;
}

// One header line of the answer; a status line starts the list again (after a 100 Continue, say).
std::size_t add_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// The library's copies of the request headers (an Authorization header carries the session token)
// are wiped before they are freed.
void wipe_and_free(curl_slist* list) {
    for (curl_slist* node = list; node != nullptr; node = node->next)
        if (node->data != nullptr) wipe(std::span(reinterpret_cast<std::uint8_t*>(node->data), std::strlen(node->data)));
    curl_slist_free_all(list);
}

struct Reason {
    long status;
    const char* phrase;
};

// The reason phrases of RFC 9110 (which renamed 413 "Content Too Large" and 422 "Unprocessable
// Content") and of the registered extensions; 418 is kept as servers still send it.
constexpr std::array<Reason, 63> kReasons{{
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"}, {0, nullptr},
}};

// The certificates of a PEM text, in order; text around and between them is skipped.
std::vector<X509*> read_certificates(std::string_view pem) {
    std::vector<X509*> certificates;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.push_back(certificate);
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
    return certificates;
}

// The built-in roots, parsed once for the process (parsing them is most of the cost of a fresh client).
// They are never changed after this; each client's store takes references of its own, so the
// process's are released at exit whatever stores still live.
struct BuiltInRoots {
    std::vector<X509*> certificates;
    BuiltInRoots() {
        auto pem = builtin_root_certificates();
        certificates = read_certificates(std::string_view(reinterpret_cast<const char*>(pem.data()), pem.size()));
    }
    ~BuiltInRoots() {
        for (X509* certificate : certificates) X509_free(certificate);
    }
    BuiltInRoots(const BuiltInRoots&) = delete;
    BuiltInRoots& operator=(const BuiltInRoots&) = delete;
};

const std::vector<X509*>& builtin_roots() {
    static const BuiltInRoots roots;
    return roots.certificates;
}

}  // namespace

struct Client::State {
    CURL* curl = nullptr;
    // The client's own store (the library sets flags on it while connecting): the built-in roots and
    // the extra authority.
    X509_STORE* authorities = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};

    ~State() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        X509_STORE_free(authorities);
    }
};

namespace {

// Puts the client's store in place of whatever the TLS context would trust.
CURLcode use_authorities(CURL*, void* ssl_context, void* state) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    SSL_CTX_set1_cert_store(context, static_cast<Client::State*>(state)->authorities);
    return CURLE_OK;
}

}  // namespace

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(std::chrono::milliseconds total_time_limit, const TrustSettings& trust) {
    global_init_once();
    auto state = std::make_unique<State>();
    state->curl = curl_easy_init();
    if (state->curl == nullptr) return fail(std::string("the HTTP library could not be initialised"));

    state->authorities = X509_STORE_new();
    if (state->authorities == nullptr) return fail(std::string("the certificate store could not be created"));
    for (X509* root : builtin_roots()) X509_STORE_add_cert(state->authorities, root);  // takes a reference
    if (!trust.extra_authority_pem.empty()) {
        std::vector<X509*> extra = read_certificates(trust.extra_authority_pem);
        for (X509* certificate : extra) {
            X509_STORE_add_cert(state->authorities, certificate);
            X509_free(certificate);
        }
        if (extra.empty()) return fail(std::string("the extra authority holds no PEM certificate"));
    }

    CURL* c = state->curl;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_ERRORBUFFER, state->error.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the roots built in (and a test's extra authority): no CA file or directory of the system.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &use_authorities);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(state.get()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(total_time_limit.count()));
    if (rc != CURLE_OK) return fail(std::string(curl_easy_strerror(rc)));
    return Client(std::move(state));
}

Result<Response> Client::get(const std::string& url, const std::vector<std::string>& headers,
                             std::size_t body_limit) {
    return send(Request{"GET", url, headers, std::nullopt, body_limit});
}

Result<Response> Client::send(const Request& request) {
    CURL* c = state_->curl;
    Response response;
    curl_slist* header_list = nullptr;
    for (const std::string& h : request.headers) {
        curl_slist* grown = curl_slist_append(header_list, h.c_str());
        if (grown == nullptr) {
            wipe_and_free(header_list);
            return fail(std::string("out of memory"));
        }
        header_list = grown;
    }
    state_->error[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    BodySink sink{&response.body, request.body_limit};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // An announced length beyond the limit ends the exchange before the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, add_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    wipe_and_free(header_list);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc != CURLE_OK) {
        std::string detail = state_->error[0] != '\0' ? std::string(state_->error.data()) : curl_easy_strerror(rc);
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            detail = "the answer is larger than the " + size_text(request.body_limit) + " allowed";
        // With a status in hand the answer came; it is its body that failed.
        if (response.status == 0) return fail(std::move(detail));
        response.body_error = std::move(detail);
    }
    return response;
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string status_text(long status) {
    for (const Reason& r : kReasons)
        if (r.phrase != nullptr && r.status == status) return std::to_string(status) + " " + r.phrase;
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace corvane::http
