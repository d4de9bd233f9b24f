#pragma once

// Installing a store app: download its files from our API server, decode them, check every file's
// SHA-256, and send them to the calculator, reporting each stage as "transfer-progress".

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "auth/auth_state.h"
#include "core/command_surface.h"
#include "net/http_client.h"
#include "transfer/download_response.h"
#include "usb/file_transfer.h"
#include "usb/link_session.h"

namespace corvane::transfer {

// "{base}/apps/{appId}/download" with the app's identifier as one path segment: every byte but the
// unreserved characters (letters, digits, "-", ".", "_", "~") percent-encoded, and the dots of "." and
// "..", so that no identifier can reach another resource. Plain identifiers come out unchanged.
std::string app_download_url(std::string_view base, std::string_view app_id);

// Decodes (strict Base64 with padding) and checks, in order, the files the answer stands for: its
// `files` when it lists any, else its top-level file. Every Base64 copy is wiped once decoded. Each file
// goes into `files` as it is decoded; on failure every content in `files`, the failing one included, is
// overwritten with zeros, and the caller only releases them.
Result<> decode_and_verify(DownloadResponse& response, std::vector<usb::FileToSend>& files);

// The largest download answer taken: a calculator's archive holds about 3 MiB, which Base64 makes 4 MiB;
// the rest is room for the answer's JSON and for bigger models.
inline constexpr std::size_t kDownloadBodyLimit = std::size_t{16} << 20;

// What installing an app works with, given when the command is registered.
struct DeliveryServices {
    usb::UsbBackend& usb;       // the USB bus (libusb, or a simulated one)
    auth::AuthState& auth;      // whose token the download carries
    http::TrustSettings trust;  // whom the download's HTTPS client trusts
    std::chrono::milliseconds download_time_limit{60000};  // the whole download, body included
    usb::RetryTiming retry;
    std::size_t download_body_limit = kDownloadBodyLimit;  // bytes of the download's answer
    std::string api_base_url = {};  // our API server's; empty: api_base_url() (the process's setting)
};

// Command transfer_app: installs the app on the calculator `device` (or the first); answers null, or fails
// with one sentence that is also sent as a final "error" event. With `devices` ("all" or a list of ids) the
// app is downloaded and checked once, then sent to each of them at once: the answer is {"results": [{"device",
// "ok", "error"}]}, each calculator's events carry its "device", and the command fails only for what comes
// before the sending (no sign-in, the download, no calculator at all).
CommandResult transfer_app(CommandContext& context, const DeliveryServices& delivery, std::string app_id,
                           const std::optional<std::string>& device = std::nullopt,
                           const std::optional<usb::DeviceSelection>& devices = std::nullopt);

// Adds transfer_app to the table.
void register_delivery_commands(CommandTable& table, DeliveryServices delivery);

}  // namespace corvane::transfer
