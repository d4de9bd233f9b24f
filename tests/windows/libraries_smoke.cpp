// Runs the Windows builds of the libraries Corvane links, as Windows runs them (under Wine here):
// libusb starts and lists the bus, libcurl is the HTTPS-only build over OpenSSL and reaches the
// network layer, OpenSSL's library is the one its headers describe, draws randomness and reads its
// configuration from a folder only administrators can write, and libpng (with zlib) writes a PNG
// that reads back the same.
// Prints what it found; exits 1 naming every check that failed.
#include <curl/curl.h>
#include <libusb.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

int failures = 0;

void check(bool ok, std::string_view what) {
    if (!ok) {
        std::printf("FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
        ++failures;
    }
}

void libusb_checks() {
    const libusb_version* version = libusb_get_version();
    std::printf("libusb %u.%u.%u.%u\n", version->major, version->minor, version->micro, version->nano);
    libusb_context* context = nullptr;
    const int init = libusb_init(&context);
    check(init == LIBUSB_SUCCESS, std::string("libusb_init: ") + libusb_error_name(init));
    if (init != LIBUSB_SUCCESS) return;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    check(count >= 0, "libusb_get_device_list: " + std::string(libusb_error_name(static_cast<int>(count))));
    if (count >= 0) {
        std::printf("libusb: %zd USB devices\n", count);
        libusb_free_device_list(devices, 1);
    }
    libusb_exit(context);
}

// What one request ends with, without a body to read.
CURLcode fetch(const char* url) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return CURLE_FAILED_INIT;
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return result;
}

void curl_checks() {
    check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::printf("curl %s, TLS: %s\n", info->version, info->ssl_version ? info->ssl_version : "none");
    std::set<std::string> protocols;
    std::string listed;
    for (const char* const* p = info->protocols; *p != nullptr; ++p) {
        protocols.insert(*p);
        listed += std::string(listed.empty() ? "" : " ") + *p;
    }
    std::printf("curl protocols: %s\n", listed.c_str());
    check(protocols == std::set<std::string>{"http", "https"}, "curl speaks http and https only: " + listed);

    const std::string tls = info->ssl_version ? info->ssl_version : "";
    const std::string openssl = std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING);
    check(tls == openssl, "curl's TLS is the OpenSSL linked in (" + openssl + "): " + tls);
    check((info->features & CURL_VERSION_SSL) != 0, "curl has TLS");
    check((info->features & (CURL_VERSION_LIBZ | CURL_VERSION_IDN | CURL_VERSION_HTTP2 | CURL_VERSION_NTLM |
                             CURL_VERSION_ALTSVC | CURL_VERSION_HSTS)) == 0,
          "curl is built without compression, IDN, HTTP/2, NTLM, alt-svc and HSTS");

    // The protocols left out are refused before anything is sent; HTTPS reaches the sockets (Winsock
    // and the resolver's thread): nothing listens on port 1.
    const CURLcode ftp = fetch("ftp://127.0.0.1/");
    check(ftp == CURLE_UNSUPPORTED_PROTOCOL, std::string("ftp:// is refused: ") + curl_easy_strerror(ftp));
    const CURLcode https = fetch("https://127.0.0.1:1/");
    check(https == CURLE_COULDNT_CONNECT, std::string("https:// to a closed port: ") + curl_easy_strerror(https));
    curl_global_cleanup();
}

void openssl_checks() {
    std::printf("%s\n", OpenSSL_version(OPENSSL_VERSION));
    check(OpenSSL_version_num() == OPENSSL_VERSION_NUMBER, "OpenSSL's library matches its headers");
    std::array<unsigned char, 32> first{}, second{};
    check(RAND_bytes(first.data(), first.size()) == 1 && RAND_bytes(second.data(), second.size()) == 1,
          "RAND_bytes draws from Windows' entropy source");
    check(first != second, "two random draws differ");
    // libssl reads openssl.cnf from the first folder when it starts, and loads providers and engines
    // from the others: each must be one that only an administrator can write, never a path of the
    // build machine, which any Windows user could create.
    constexpr std::array<std::pair<int, std::string_view>, 3> folders{{
        {OPENSSL_DIR, R"(OPENSSLDIR: "C:/Program Files/Common Files/SSL")"},
        {OPENSSL_ENGINES_DIR, R"(ENGINESDIR: "C:/Program Files/OpenSSL/lib/engines-3")"},
        {OPENSSL_MODULES_DIR, R"(MODULESDIR: "C:/Program Files/OpenSSL/lib/ossl-modules")"},
    }};
    for (const auto& [which, expected] : folders) {
        const std::string_view folder = OpenSSL_version(which);
        std::printf("%.*s\n", static_cast<int>(folder.size()), folder.data());
        check(folder == expected, "OpenSSL's folder is " + std::string(expected) + ": " + std::string(folder));
    }
}

void libpng_checks() {
    std::printf("libpng %s\n", png_get_libpng_ver(nullptr));
    constexpr std::array<unsigned char, 6> pixels{0xff, 0x00, 0x00, 0x12, 0x34, 0x56};  // 2 x 1, RGB
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    check(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr) != 0, "libpng sizes a PNG");
    std::string png(size, '\0');
    check(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr) != 0,
          std::string("libpng writes a PNG: ") + image.message);
    png_image_free(&image);

    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    std::array<unsigned char, 6> back{};
    bool ok = png_image_begin_read_from_memory(&read, png.data(), size) != 0;
    if (ok) {
        check(read.width == 2 && read.height == 1, "the PNG is 2 x 1 pixels");
        read.format = PNG_FORMAT_RGB;
        ok = png_image_finish_read(&read, nullptr, back.data(), 0, nullptr) != 0;
    }
    check(ok && back == pixels, std::string("the PNG reads back the same pixels: ") + read.message);
    png_image_free(&read);
}

}  // namespace

int main() {
    libusb_checks();
    curl_checks();
    openssl_checks();
    libpng_checks();
    if (failures == 0) std::printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
