#include "transfer/app_install.h"

#include <openssl/evp.h>

#include <exception>
#include <memory>

#include "auth/auth_state.h"
#include "common/base64.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "common/wipe.h"
#include "net/api_endpoint.h"
#include "net/http_client.h"
#include "core/runtime.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"
#include "usb/link_session.h"

namespace corvane::transfer {
namespace {

// Decoding and hashing go together, a slice at a time, while the decoded bytes are still in the cache.
constexpr std::size_t kSlice = 48 * 1024;  // characters of Base64; a multiple of 4

// How much of an error answer's text a message carries.
constexpr std::size_t kErrorBodyCharacters = 500;

// Below 0.35 the installation reports its own stages; the files share the rest by size.
constexpr usb::ProgressWindow kFilesWindow{0.35, 1.0};

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void wipe_all(std::vector<usb::FileToSend>& files) {
    for (auto& f : files) wipe(f.data);
}

// Decodes one entry into `out`, hashing as it goes; the lower-case hex digest, or the decoder's error.
Result<std::string> decode_entry(std::string_view base64, std::vector<std::uint8_t>& out) {
    out.reserve(base64.size() / 4 * 3);
    Base64Decoder decoder(Base64Alphabet::Standard, Base64Padding::Required);
    DigestContext digest;
    if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1)
        return fail(std::string("SHA-256 is not available"));
    std::size_t hashed = 0;
    for (std::size_t at = 0; at < base64.size(); at += kSlice) {
        if (!decoder.feed(base64.substr(at, kSlice), out)) return fail(decoder.error());
        EVP_DigestUpdate(digest.context, out.data() + hashed, out.size() - hashed);
        hashed = out.size();
    }
    if (!decoder.finish(out)) return fail(decoder.error());
    EVP_DigestUpdate(digest.context, out.data() + hashed, out.size() - hashed);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.context, sum, &length);
    return hex_bytes_lower(std::span(sum, length));
}

}  // namespace

std::string app_download_url(std::string_view base, std::string_view app_id) {
    std::string segment;
    const bool dot_segment = app_id == "." || app_id == "..";
    for (char ch : app_id) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) && !(dot_segment && c == '.')) segment += ch;
        else {
            // Two appends rather than `"%" + hex_upper(...)`: at -O3 g++ 12 reports a false -Wrestrict
            // in the inlined operator+ of a literal and a temporary string.
            segment += '%';
            segment += hex_upper(c, 2);
        }
    }
    return std::string(base) + "/apps/" + segment + "/download";
}

Result<> decode_and_verify(DownloadResponse& response, std::vector<usb::FileToSend>& files) {
    std::vector<DownloadEntry*> entries;
    if (!response.files.empty()) {
        response.top.data.wipe_copy();  // not used
        for (auto& entry : response.files) entries.push_back(&entry);
    } else {
        entries.push_back(&response.top);
    }
    for (DownloadEntry* entry : entries) {
        files.push_back({entry->program_name, {}});
        auto computed = decode_entry(entry->data.text(), files.back().data);
        entry->data.wipe_copy();
        if (!computed) {
            wipe_all(files);
            return fail("Failed to decode " + entry->program_name + ": " + computed.error());
        }
        if (*computed != entry->sha256) {
            wipe_all(files);
            return fail("Integrity check failed for " + entry->program_name + ". Expected SHA-256 " + entry->sha256 +
                        ", got " + *computed + ". The download may be corrupted.");
        }
    }
    return {};
}

namespace {

CommandResult install(CommandContext& context, const DeliveryServices& delivery, const std::string& app_id,
                      std::vector<usb::FileToSend>& files, const std::optional<std::string>& device,
                      const std::optional<usb::DeviceSelection>& devices) {
    std::optional<DeviceEvents> tagged;
    if (device && !devices) tagged.emplace(context.events, *device);
    EventSink* events = tagged ? static_cast<EventSink*>(&*tagged) : &context.events;
    std::optional<usb::CalculatorConnection> connection;
    auto failed = [&](std::string message) -> CommandResult {
        if (connection) usb::close_connection(std::move(*connection));
        report_progress(events, "error", 0.0, message);
        return fail(std::move(message));
    };

    std::optional<std::string> token = auth::current_token(delivery.auth);
    if (!token) return failed("Not authenticated. Please log in first.");
    WipeOnExit token_wipe(*token);

    report_progress(events, "connecting", 0.02, "Connecting to calculator...");
    usb::UsbBackend& bus = delivery.usb;
    std::vector<std::string> targets;
    if (devices) {
        // Several calculators: which ones is settled before the download, each is opened when its turn comes.
        auto resolved = context.runtime.run_blocking<std::vector<std::string>>(
            usb::kUsbTaskFailed, [&]() -> Result<std::vector<std::string>> { return usb::resolve_devices(bus, *devices); });
        if (!resolved) return failed(resolved.error());
        targets = std::move(*resolved);
    } else {
        auto opened = context.runtime.run_blocking<usb::CalculatorConnection>(
            usb::kUsbTaskFailed,
            [&bus, &device]() -> Result<usb::CalculatorConnection> { return usb::open_connection(bus, device); });
        if (!opened) return failed(opened.error());
        connection.emplace(std::move(*opened));  // held, claimed, through the download
    }

    report_progress(events, "downloading", 0.1, "Downloading app from server...");
    {
        auto client = http::Client::build(delivery.download_time_limit, delivery.trust);
        if (!client) return failed("Failed to build HTTP client: " + client.error());
        // The header is built in place and wiped after the request: no other copy of the token is made.
        http::Client::Request request;
        request.url = app_download_url(delivery.api_base_url.empty() ? api_base_url() : delivery.api_base_url, app_id);
        request.body_limit = delivery.download_body_limit;
        std::string& authorization = request.headers.emplace_back();
        constexpr std::string_view kBearer = "Authorization: Bearer ";
        authorization.reserve(kBearer.size() + token->size());
        authorization.append(kBearer).append(*token);
        auto response = client->send(request);
        wipe(authorization);
        if (!response) return failed("Failed to download app: " + response.error());
        WipeOnExit body_wipe(response->body);  // the Base64 texts, once decoded or on any failure
        // An error page can be long and in any encoding: the message (and with it the "error" event and
        // the answer) carries its beginning as valid UTF-8.
        if (response->status < 200 || response->status > 299)
            return failed("Download failed (" + http::status_text(response->status) + "): " +
                          (response->body_error ? std::string()
                                                : readable_excerpt(response->body, kErrorBodyCharacters)));
        if (response->body_error) return failed("Failed to parse download response: " + *response->body_error);
        auto parsed = parse_download_response(response->body);
        if (!parsed) return failed("Failed to parse download response: " + parsed.error());

        report_progress(events, "verifying", 0.3, "Verifying file integrity...");
        if (auto verified = decode_and_verify(*parsed, files); !verified) return failed(verified.error());
    }  // the body is wiped and released here; only the decoded files remain

    const usb::RetryTiming& timing = delivery.retry;
    if (devices) {
        // Downloaded and checked once; every calculator gets the same files at once, one failing never
        // stopping the others.
        auto results = context.runtime.run_blocking<Json>(usb::kUsbTaskFailed, [&]() -> Result<Json> {
            return usb::send_to_each(bus, targets, files, context.events, timing, kFilesWindow);
        });
        if (!results) return failed(results.error());
        return std::move(*results);
    }
    report_progress(events, "transferring", 0.35,
                    files.size() == 1 ? std::string("Starting USB transfer to calculator...")
                                      : "Starting USB transfer of " + std::to_string(files.size()) +
                                            " files to calculator...");
    auto sent = context.runtime.run_blocking<bool>(
        usb::kUsbTaskFailed,
        [&, slot = std::move(connection)]() mutable -> Result<bool> {
            auto done = usb::send_files(bus, std::move(slot), files, events, timing, kFilesWindow, device);
            if (!done) return fail("USB transfer failed: " + done.error());
            return true;
        });
    connection.reset();  // moved into the worker, which closed it
    if (!sent) return failed(sent.error());
    report_progress(events, "complete", 1.0, "Transfer complete!");
    return Json(nullptr);
}

}  // namespace

CommandResult transfer_app(CommandContext& context, const DeliveryServices& delivery, std::string app_id,
                           const std::optional<std::string>& device, const std::optional<usb::DeviceSelection>& devices) {
    std::vector<usb::FileToSend> files;
    // The decoded files are wiped however the installation ends, an exception included (the worker may
    // not have run to the end, or a failure may come between decoding and sending).
    struct FilesWipe {
        std::vector<usb::FileToSend>& files;
        ~FilesWipe() { wipe_all(files); }
    } files_wipe{files};
    try {
        return install(context, delivery, app_id, files, device, devices);
    } catch (const std::exception& e) {
        // Out of memory, say: the page still learns that the installation ended, as with any failure.
        std::string message = std::string("The installation stopped with an unexpected error (") + e.what() +
                              "). Try again.";
        report_progress(&context.events, "error", 0.0, message);
        return fail(std::move(message));
    }
}

void register_delivery_commands(CommandTable& table, DeliveryServices delivery) {
    auto services = std::make_shared<const DeliveryServices>(std::move(delivery));
    table.add<std::string, std::optional<std::string>, std::optional<usb::DeviceSelection>>(
        "transfer_app", {"appId", "device", "devices"},
        [services](CommandContext& c, std::string app_id, const std::optional<std::string>& device,
                   const std::optional<usb::DeviceSelection>& devices) {
            return transfer_app(c, *services, std::move(app_id), device, devices);
        });
}

}  // namespace corvane::transfer
