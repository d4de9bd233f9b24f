/*
 * Adapts libusb 1.0 to the Device, DeviceHandle and UsbBackend interfaces. devices() gets the one
 * process-wide context from process_context(), lists the bus, wraps each entry in a LibusbDevice
 * that takes its own reference, and then frees the list. LibusbDevice::open wraps the opened
 * libusb handle in a LibusbHandle, which holds a shared_ptr to its device so the device reference
 * lasts at least as long as the handle. Negative libusb result codes become UsbErrorKind values
 * through usb_error_from_code.
 */
#include "usb/libusb_backend.h"

#include <libusb.h>

#include <climits>
#include <cstring>
#include <memory>

namespace corvane::usb {
namespace {

// The result of libusb_init, cached for the whole process: a null context means init failed, and
// status keeps the libusb code that devices() reports on every later call, since init is never
// retried.
struct ProcessContext {
    libusb_context* context = nullptr;
    int status = LIBUSB_SUCCESS;
};

// Created thread-safely on first use (a function-local static), never torn down: handles opened by
// commands still running at exit must not outlive their context.
const ProcessContext& process_context() {
    static const ProcessContext instance = [] {
        ProcessContext c;
        c.status = libusb_init(&c.context);
        // Clearing the pointer makes a null context the single sign of failure that devices()
        // tests.
        if (c.status != LIBUSB_SUCCESS) c.context = nullptr;
        return c;
    }();
    return instance;
}

// Maps a negative libusb code to its UsbErrorKind; codes missing from the table become Other.
std::unexpected<UsbErrorKind> usb_failure(int code) { return std::unexpected(usb_error_from_code(code)); }

class LibusbDevice;

// Owns one open libusb_device_handle and closes it in the destructor; copying is deleted so the
// handle is closed exactly once.
class LibusbHandle final : public DeviceHandle {
public:
    LibusbHandle(std::shared_ptr<Device> device, libusb_device_handle* handle)
        : device_(std::move(device)), handle_(handle) {}
    ~LibusbHandle() override { libusb_close(handle_); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    Device& device() override { return *device_; }

    UsbResult<> claim_interface(std::uint8_t interface_number) override {
        int rc = libusb_claim_interface(handle_, interface_number);
        if (rc < 0) return usb_failure(rc);
        return {};
    }

    UsbResult<> release_interface(std::uint8_t interface_number) override {
        int rc = libusb_release_interface(handle_, interface_number);
        if (rc < 0) return usb_failure(rc);
        return {};
    }

    BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned timeout_ms) override {
        BulkOutcome outcome;
        // libusb takes an int length, so a span larger than INT_MAX is cut to INT_MAX bytes for
        // this call, and moved reports the smaller count.
        int length = buffer.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(buffer.size());
        int transferred = 0;
        int rc = libusb_bulk_transfer(handle_, endpoint, buffer.data(), length, &transferred, timeout_ms);
        // transferred is kept even when rc is an error, so a time-out part-way through still
        // reports its bytes; bulk_result decides whether that counts as success.
        outcome.moved = transferred > 0 ? static_cast<std::size_t>(transferred) : 0;
        if (rc < 0) outcome.error = usb_error_from_code(rc);
        return outcome;
    }

    UsbResult<std::string> string_descriptor_ascii(std::uint8_t index, std::size_t max_length) override {
        // libusb writes into this zero-filled buffer and returns the count written; the resize
        // below trims to it, e.g. max_length 64 and rc 12 give a 12-character string.
        std::string text(max_length, '\0');
        int length = max_length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(max_length);
        int rc = libusb_get_string_descriptor_ascii(handle_, index, reinterpret_cast<unsigned char*>(text.data()),
                                                    length);
        if (rc < 0) return usb_failure(rc);
        text.resize(static_cast<std::size_t>(rc));
        return text;
    }

private:
    std::shared_ptr<Device> device_;  // keeps the device referenced while it is open
    libusb_device_handle* handle_;
};

// open() hands each handle shared_from_this(), so a LibusbDevice must already be owned by a
// shared_ptr (devices() uses make_shared) before open is called.
class LibusbDevice final : public Device, public std::enable_shared_from_this<LibusbDevice> {
public:
    // Taking a reference here keeps the device alive after devices() frees the list with unref;
    // the destructor drops it.
    explicit LibusbDevice(libusb_device* device) : device_(libusb_ref_device(device)) {}
    ~LibusbDevice() override { libusb_unref_device(device_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    UsbResult<DeviceDescriptor> device_descriptor() override {
        libusb_device_descriptor d{};
        int rc = libusb_get_device_descriptor(device_, &d);
        if (rc < 0) return usb_failure(rc);
        // Only vendor, product and the serial-number string index are kept from the descriptor.
        return DeviceDescriptor{d.idVendor, d.idProduct, d.iSerialNumber};
    }

    UsbResult<ConfigDescriptor> active_config_descriptor() override {
        libusb_config_descriptor* raw = nullptr;
        int rc = libusb_get_active_config_descriptor(device_, &raw);
        if (rc < 0) return usb_failure(rc);
        if (raw == nullptr) return std::unexpected(UsbErrorKind::MalformedDescriptor);
        // Owned, so that a push_back that throws does not leak it.
        std::unique_ptr<libusb_config_descriptor, decltype(&libusb_free_config_descriptor)> config(
            raw, &libusb_free_config_descriptor);
        ConfigDescriptor out;
        // One inner vector per interface, holding the interface number of each alternate setting
        // in order; an interface with no alternate settings gives an empty vector.
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            std::vector<std::uint8_t> settings;
            for (int a = 0; a < iface.num_altsetting; ++a)
                settings.push_back(iface.altsetting[a].bInterfaceNumber);
            out.interfaces.push_back(std::move(settings));
        }
        return out;
    }

    UsbResult<std::unique_ptr<DeviceHandle>> open() override {
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(device_, &handle);
        if (rc < 0) return usb_failure(rc);
        // Success without a handle would leave nothing to talk to: treat it as a vanished device.
        if (handle == nullptr) return std::unexpected(UsbErrorKind::NoDevice);
        return std::make_unique<LibusbHandle>(shared_from_this(), handle);
    }

    std::uint8_t bus_number() override { return libusb_get_bus_number(device_); }
    std::uint8_t device_address() override { return libusb_get_device_address(device_); }
    std::vector<std::uint8_t> port_numbers() override {
        std::uint8_t ports[8];  // USB 3 allows 7 tiers of hubs
        const int count = libusb_get_port_numbers(device_, ports, static_cast<int>(sizeof ports));
        // A negative count (a libusb error) or zero both give an empty vector, the same as the
        // Device default.
        return count > 0 ? std::vector<std::uint8_t>(ports, ports + count) : std::vector<std::uint8_t>{};
    }

private:
    libusb_device* device_;
};

}  // namespace

UsbResult<std::vector<std::shared_ptr<Device>>> LibusbBackend::devices() {
    const ProcessContext& context = process_context();
    // A failed init is reported here on every call, with libusb_init's own status.
    if (context.context == nullptr) return usb_failure(context.status);
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context.context, &list);
    // A negative count is a libusb error code and fits in an int.
    if (count < 0) return usb_failure(static_cast<int>(count));
    std::vector<std::shared_ptr<Device>> out;
    try {
        out.reserve(static_cast<std::size_t>(count));
        // If an allocation throws, the handler frees the list and rethrows; the LibusbDevice
        // objects already in out drop their own references as out unwinds.
        for (ssize_t i = 0; i < count; ++i) out.push_back(std::make_shared<LibusbDevice>(list[i]));
    } catch (...) {
        libusb_free_device_list(list, 1);
        throw;
    }
    // Each device keeps its own reference; the list itself goes now.
    libusb_free_device_list(list, 1);
    return out;
}

}  // namespace corvane::usb
