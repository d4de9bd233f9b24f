/*
 * Connects the window's page to the back end. callbacks gives the host its handlers. Command
 * messages are opened by the bridge protocol, read as a back-end request and passed to
 * Backend::call with their reply. Fetch messages are opened the same way and run fetch as a
 * back-end task. External links go to the configured opener. attach routes the back end's events
 * to a host's page, and the destructor detaches so no event goes out after the shell is gone.
 * fetch checks the URL, method and headers against the fixed lists here before it connects.
 */
#include "main/shell.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "common/wipe.h"
#include "core/request_json.h"
#include "main/content_policy.h"
#include "main/link_opener.h"

namespace corvane {
namespace {

constexpr std::chrono::seconds kPageFetchTimeLimit{30};
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

// A header name must be an HTTP token: printable ASCII with no blanks or separator characters, so
// a name cannot end its line early or add another.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A CR, LF or NUL in a value could start a new header line.
bool is_header_value(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Headers that frame the message, pick its target or carry credentials are the HTTP library's to
// write: a page that sets them could split one request into two, reach another host behind the same
// address or send a cookie of its choosing.
bool is_reserved_header(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kReserved = {"Host", "Content-Length", "Transfer-Encoding",
                                                                  "Connection", "Expect", "Cookie"};
    for (std::string_view reserved : kReserved)
        if (equals_ignoring_case(name, reserved)) return true;
    // Any name that begins with "Proxy-", in any case, is reserved too, for example
    // Proxy-Authorization.
    return name.size() >= 6 && equals_ignoring_case(name.substr(0, 6), "Proxy-");
}

}  // namespace

Shell::Shell(Backend& backend, http::TrustSettings trust, std::function<void(std::string_view)> open_external,
             std::function<bool(std::string_view)> may_fetch)
    : backend_(backend),
      trust_(std::move(trust)),
      open_external_(open_external ? std::move(open_external) : std::function<void(std::string_view)>(open_with_system)),
      may_fetch_(may_fetch ? std::move(may_fetch)
                           : std::function<bool(std::string_view)>([](std::string_view url) { return page_may_fetch(url); })) {}

Shell::~Shell() { attach(nullptr); }

void Shell::attach(WebViewHost* host) {
    if (host == nullptr) {
        backend_.set_event_output(nullptr);
        return;
    }
    backend_.set_event_output([host](std::string_view event, const Json& payload) { host->emit(event, payload); });
}

HostCallbacks Shell::callbacks() {
    HostCallbacks callbacks;
    callbacks.on_command = [this](std::string_view message, HostCallbacks::Reply reply) {
        auto opened = bridge_.open(message);
        if (!opened) return reply(std::unexpected(opened.error()));
        auto request = Backend::read_request(std::move(*opened));
        if (!request) return reply(std::unexpected(request.error()));
        backend_.call(std::move(*request), std::move(reply));
    };
    callbacks.on_fetch = [this](std::string_view message, HostCallbacks::Reply reply) {
        auto opened = bridge_.open(message);
        if (!opened) return reply(std::unexpected(opened.error()));
        // The reply and the request are shared so that the task and the failure branch below use
        // the same objects; the request is wiped on both paths.
        auto shared_reply = std::make_shared<HostCallbacks::Reply>(std::move(reply));
        // The request may carry credentials of the sign-in service: wiped once fetched (or dropped).
        auto request = std::make_shared<Json>(std::move(*opened));
        // When spawn returns false the task never runs, so this branch wipes the request and
        // answers itself.
        if (!backend_.spawn([this, request, shared_reply] {
                auto answer = fetch(*request);
                wipe_json(*request);
                (*shared_reply)(std::move(answer));
            })) {
            wipe_json(*request);
            (*shared_reply)(std::unexpected(std::string(kNoWorkerText)));
        }
    };
    callbacks.open_external = [this](std::string_view uri) { open_external_(uri); };
    // The address is left out: it may carry what its page put in its query.
    callbacks.download_refused = [](std::string_view) {
        std::fputs("corvane: the page started a download; it was cancelled (nothing is saved)\n", stderr);
    };
    return callbacks;
}

Result<Json> Shell::fetch(const Json& request) {
    if (!request.is_object() || !request.contains("url") || !request["url"].is_string())
        return fail(std::string("A fetch needs a \"url\""));
    const std::string url = request["url"].get<std::string>();
    if (!may_fetch_(url)) return fail("Fetching " + url + " is not allowed");

    http::Client::Request outgoing;
    outgoing.url = url;
    if (request.contains("method") && request["method"].is_string()) outgoing.method = request["method"].get<std::string>();
    // The method is upper-cased before the check, so "post" is sent as POST. Without a "method"
    // field, the check applies to the value the request type holds by default.
    for (char& c : outgoing.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(kMethods.begin(), kMethods.end(), outgoing.method) == kMethods.end())
        return fail("The method " + outgoing.method + " is not allowed");
    // Header lines are built in place and wiped after the request, like the body's copy.
    struct WipeRequest {
        http::Client::Request& request;
        ~WipeRequest() {
            for (std::string& header : request.headers) wipe(header);
            if (request.body) wipe(*request.body);
        }
    } wipe_request{outgoing};
    if (request.contains("headers") && request["headers"].is_object()) {
        for (const auto& [name, value] : request["headers"].items()) {
            // One bad header refuses the whole fetch; wipe_request wipes the header lines added
            // before it.
            if (!value.is_string() || !is_token(name) || is_reserved_header(name) ||
                !is_header_value(value.get_ref<const std::string&>()))
                return fail("The header " + name + " is not allowed");
            const std::string& text = value.get_ref<const std::string&>();
            std::string& line = outgoing.headers.emplace_back();
            line.reserve(name.size() + 2 + text.size());
            line.append(name).append(": ").append(text);
        }
    }
    if (request.contains("body") && request["body"].is_string()) outgoing.body = request["body"].get<std::string>();
    // The HTTP library would turn a GET with a body into a POST.
    if (outgoing.body && (outgoing.method == "GET" || outgoing.method == "HEAD"))
        return fail("A " + outgoing.method + " request cannot have a body");

    outgoing.body_limit = kPageFetchBodyLimit;
    // A new client is built for each fetch, with the fixed time limit and the shell's trust
    // settings.
    auto client = http::Client::build(kPageFetchTimeLimit, trust_);
    if (!client) return fail("Failed to build HTTP client: " + client.error());
    auto response = client->send(outgoing);
    if (!response) return fail("Fetching " + url + " failed: " + response.error());
    if (response->body_error) return fail("Fetching " + url + " failed: " + *response->body_error);

    Json headers = Json::object();
    for (const auto& [name, value] : response->headers) headers[name] = value;
    std::string phrase = http::status_text(response->status);
    Json answer = Json::object();
    answer["status"] = response->status;
    // The phrase after the first blank of the status text becomes statusText, so a text like "404
    // Not Found" gives "Not Found". With no blank, find gives npos, npos + 1 wraps to 0, and the
    // whole text is kept.
    answer["statusText"] = phrase.substr(phrase.find(' ') + 1);
    answer["headers"] = std::move(headers);
    answer["body"] = std::move(response->body);
    return answer;
}

}  // namespace corvane
