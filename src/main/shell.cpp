#include "main/shell.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "auth/jwks.h"
#include "auth/session_token.h"
#include "main/content_policy.h"

namespace corvane {
namespace {

constexpr std::chrono::seconds kPageFetchTimeLimit{30};
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool is_header_value(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

void open_with_system(std::string_view uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error) && error != nullptr)
        g_error_free(error);  // nothing to open it with: the click does nothing
}

Shell::Shell(const CommandTable& table, usb::UsbBackend& usb, http::TrustSettings trust,
             std::function<void(std::string_view)> open_external)
    : table_(table),
      usb_(usb),
      trust_(std::move(trust)),
      open_external_(open_external ? std::move(open_external) : std::function<void(std::string_view)>(open_with_system)) {}

Shell::~Shell() { attach(nullptr); }

void Shell::attach(WebViewHost* host) {
    std::lock_guard lock(host_mutex_);
    host_ = host;
}

void Shell::emit(std::string_view event, const Json& payload) noexcept {
    std::lock_guard lock(host_mutex_);
    if (host_ != nullptr) host_->emit(event, payload);
}

HostCallbacks Shell::callbacks() {
    HostCallbacks callbacks;
    callbacks.on_command = [this](std::string_view message, HostCallbacks::Reply reply) { call(message, std::move(reply)); };
    callbacks.on_fetch = [this](std::string_view message, HostCallbacks::Reply reply) {
        Json request = Json::parse(message, nullptr, false);
        runtime_.spawn([this, request = std::move(request), reply = std::move(reply)] { reply(fetch(request)); });
    };
    callbacks.open_external = [this](std::string_view uri) { open_external_(uri); };
    return callbacks;
}

void Shell::call(std::string_view message, HostCallbacks::Reply reply) {
    Json request = Json::parse(message, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        reply(fail(std::string("The request must be a JSON object with a string \"cmd\"")));
        return;
    }
    runtime_.spawn([this, request = std::move(request), reply = std::move(reply)] {
        CommandContext context{runtime_, *this, auth_, usb_, trust_, auth::JwksCache::process(),
                               auth::system_unix_now, timings_};
        const Json args = request.contains("args") ? request["args"] : Json::object();
        reply(table_.call(context, request["cmd"].get<std::string>(), args));
    });
}

Result<Json> Shell::fetch(const Json& request) {
    if (!request.is_object() || !request.contains("url") || !request["url"].is_string())
        return fail(std::string("A fetch needs a \"url\""));
    const std::string url = request["url"].get<std::string>();
    if (!page_may_fetch(url)) return fail("Fetching " + url + " is not allowed");

    http::Client::Request outgoing;
    outgoing.url = url;
    if (request.contains("method") && request["method"].is_string()) outgoing.method = request["method"].get<std::string>();
    for (char& c : outgoing.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(kMethods.begin(), kMethods.end(), outgoing.method) == kMethods.end())
        return fail("The method " + outgoing.method + " is not allowed");
    if (request.contains("headers") && request["headers"].is_object()) {
        for (const auto& [name, value] : request["headers"].items()) {
            if (!value.is_string() || !is_token(name) || !is_header_value(value.get<std::string>()))
                return fail("The header " + name + " is not allowed");
            outgoing.headers.push_back(name + ": " + value.get<std::string>());
        }
    }
    if (request.contains("body") && request["body"].is_string()) outgoing.body = request["body"].get<std::string>();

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
    answer["statusText"] = phrase.substr(phrase.find(' ') + 1);
    answer["headers"] = std::move(headers);
    answer["body"] = std::move(response->body);
    return answer;
}

}  // namespace corvane
