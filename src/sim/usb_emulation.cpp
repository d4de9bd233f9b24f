#include "sim/usb_emulation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "common/bytes.h"

#ifndef CORVANE_UMOCKDEV_PRELOAD
#define CORVANE_UMOCKDEV_PRELOAD "libumockdev-preload.so.0"
#endif

namespace corvane::sim {
namespace {

using usb::UsbErrorKind;

// The calculator's USB face: one configuration, interface 0 of vendor class with a bulk endpoint each way.
constexpr std::uint8_t kEndpointOut = 0x01;
constexpr std::uint8_t kEndpointIn = 0x81;
constexpr std::uint8_t kMaxPacketSize = 64;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint16_t kDeviceRelease = 0x0220;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::size_t kSerialIndexOffset = 16;  // iSerialNumber in the device descriptor
constexpr unsigned kUsbDeviceMajor = 189;

// What the usbdevfs of a current kernel offers, short of scatter-gather: without it libusb cuts
// transfers longer than 16 KiB into several URBs, as it does on many real hosts.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// Control requests: the 8-byte setup block, then the data stage.
constexpr std::size_t kSetupSize = 8;
constexpr std::uint8_t kStandardDeviceToHost = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kConfigDescriptorType = 2;
constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::array<std::uint8_t, 4> kLanguageList = {4, kStringDescriptorType, 0x09, 0x04};  // US English

// How each kind of USB failure reaches libusb: the errno of a refused ioctl, and the status of a URB
// that ends in it. libusb reads -EPIPE as a stall, -ENODEV as a vanished device, -EOVERFLOW as an
// overflow and a low-level bus error (-EPROTO) as LIBUSB_ERROR_IO. A time-out has no status: the URB
// stays pending until libusb gives up on it and discards it.
struct KindErrno {
    UsbErrorKind kind;
    int ioctl_errno;
    int urb_status;
};

constexpr std::array<KindErrno, 14> kKindErrnos{{
    {UsbErrorKind::Io, EIO, -EPROTO},
    {UsbErrorKind::InvalidParam, EINVAL, -EPROTO},
    {UsbErrorKind::Access, EACCES, -EPROTO},
    {UsbErrorKind::NoDevice, ENODEV, -ENODEV},
    {UsbErrorKind::NotFound, ENOENT, -EPROTO},
    {UsbErrorKind::Busy, EBUSY, -EPROTO},
    {UsbErrorKind::Timeout, ETIMEDOUT, 0},
    {UsbErrorKind::Overflow, EOVERFLOW, -EOVERFLOW},
    {UsbErrorKind::Pipe, EPIPE, -EPIPE},
    {UsbErrorKind::Interrupted, EINTR, -EPROTO},
    {UsbErrorKind::NoMem, ENOMEM, -EPROTO},
    {UsbErrorKind::NotSupported, EOPNOTSUPP, -EPROTO},
    {UsbErrorKind::MalformedDescriptor, EPROTO, -EPROTO},
    {UsbErrorKind::Other, EPROTO, -EPROTO},
}};

const KindErrno& errnos_of(UsbErrorKind kind) {
    for (const KindErrno& k : kKindErrnos)
        if (k.kind == kind) return k;
    return kKindErrnos.back();
}

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// A local copy of `length` bytes of client memory that the pointer at `offset` of `data` points to.
Ref<UMockdevIoctlData> resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    if (data == nullptr) return nullptr;
    return Ref<UMockdevIoctlData>(umockdev_ioctl_data_resolve(data, offset, length, nullptr));
}

// The answer to one ioctl: its return value, and errno when it is -1.
struct Answer {
    long result = 0;
    int error = 0;
};
constexpr Answer kDone{};
Answer refused(int error) { return {-1, error}; }

template <class T>
std::optional<T> load(UMockdevIoctlData* arg) {
    auto data = resolve(arg, 0, sizeof(T));
    if (!data) return std::nullopt;
    T value;
    std::memcpy(&value, data->data, sizeof value);
    return value;
}

template <class T>
Answer store(UMockdevIoctlData* arg, const T& value) {
    auto data = resolve(arg, 0, sizeof(T));
    if (!data) return refused(EFAULT);
    std::memcpy(data->data, &value, sizeof value);
    return kDone;
}

// A URB the host submitted: umockdev's copy of it and of its buffer, kept until libusb reaps it.
struct Urb {
    Ref<UMockdevIoctlData> data;
    bool waits_for_data = true;  // a read the calculator has not answered; false: parked until discarded

    usbdevfs_urb& get() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    std::span<std::uint8_t> buffer() const {
        const usbdevfs_urb& u = get();
        if (u.buffer == nullptr || u.buffer_length <= 0) return {};
        return {static_cast<std::uint8_t*>(u.buffer), static_cast<std::size_t>(u.buffer_length)};
    }
    bool is_bulk_in() const { return get().type == USBDEVFS_URB_TYPE_BULK && (get().endpoint & 0x80) != 0; }
    bool continues_transfer() const { return (get().flags & USBDEVFS_URB_BULK_CONTINUATION) != 0; }
};

// One open file of the device node, as the kernel keeps it.
struct Client {
    std::unique_ptr<usb::DeviceHandle> handle;         // the calculator's side of the open file
    UsbErrorKind open_error = UsbErrorKind::NoDevice;  // why there is no handle
    std::deque<Urb> pending;                           // submitted and not finished, oldest first
    std::deque<Ref<UMockdevIoctlData>> reapable;       // finished, oldest first
    // Endpoints where a URB of a transfer libusb cut in several ended short or failed: the kernel
    // cancels the rest of that transfer (its "continuation" URBs), so that a long read ends at the
    // calculator's first short packet instead of taking the next answer too.
    std::set<std::uint8_t> halted;
};

std::string decimal3(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%03u", value);
    return text.data();
}

std::string hex_lower(unsigned value, int digits) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%0*x", digits, value);
    return text.data();
}

std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// The device and configuration descriptors, as a real calculator gives them and as sysfs keeps them.
std::vector<std::uint8_t> descriptors_for(const CalculatorConfig& c) {
    const std::uint8_t serial_index = c.serial ? kSerialIndex : 0;
    return {
        // device: USB 2.0, class given per interface, one configuration
        static_cast<std::uint8_t>(kDeviceDescriptorSize), kDeviceDescriptorType, 0x00, 0x02, 0x00, 0x00, 0x00,
        kMaxPacketSize, low(c.vendor_id), high(c.vendor_id), low(c.product_id), high(c.product_id),
        low(kDeviceRelease), high(kDeviceRelease), 0, 0, serial_index, 1,
        // configuration 1 (32 bytes in all): one interface, bus-powered, 100 mA
        9, kConfigDescriptorType, 32, 0, 1, kConfigurationValue, 0, 0x80, 50,
        // interface 0: vendor-specific class, two endpoints
        9, 4, 0, 0, 2, 0xFF, 0x00, 0x00, 0,
        // bulk OUT and bulk IN
        7, 5, kEndpointOut, 0x02, kMaxPacketSize, 0, 0,
        7, 5, kEndpointIn, 0x02, kMaxPacketSize, 0, 0,
    };
}

// A string descriptor: UTF-16LE after the two-byte header. The serial number is ASCII.
std::vector<std::uint8_t> string_descriptor(std::string_view text) {
    const std::size_t characters = std::min<std::size_t>(text.size(), (255 - 2) / 2);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * characters), kStringDescriptorType};
    for (std::size_t i = 0; i < characters; ++i) {
        out.push_back(static_cast<std::uint8_t>(text[i]));
        out.push_back(0);
    }
    return out;
}

void fill_pipe(int fd) {
    static const std::array<char, 4096> page{};
    while (::write(fd, page.data(), page.size()) > 0) {
    }
}

void drain_pipe(int fd) {
    std::array<char, 16384> sink{};
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::string_view umockdev_preload() { return CORVANE_UMOCKDEV_PRELOAD; }

bool umockdev_preload_loaded() {
    void* library = ::dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    ::dlclose(library);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// One calculator's emulated device, and the bridge from usbdevfs to the calculator. Every ioctl on
// the node arrives on umockdev's single worker thread, which also serves every other device: nothing
// here may block, and a URB the calculator cannot finish yet waits in `pending` instead.

struct EmulatedUsbBus::Device {
    std::shared_ptr<SimulatedCalculator> calculator;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::string syspath;    // /sys/devices/...
    std::string devnode;    // /dev/bus/usb/BBB/DDD
    std::string pipe_path;  // the pipe that the node is another name of
    Ref<UMockdevIoctlBase> handler;
    bool attached = false;
    bool present = false;  // on the bus, as libusb sees it
    std::atomic<std::size_t> reaps{0};

    mutable std::mutex mutex;               // guards `descriptors`: reconnect() writes, the worker reads
    std::vector<std::uint8_t> descriptors;  // as given to sysfs

    // libusb sleeps in poll() until the node is writable, then reaps. umockdev's node is a plain
    // file, always writable, so libusb would spin on REAPURBNDELAY while it waits for a slow answer.
    // The node is a pipe instead, kept full (not writable) while nothing can be reaped and empty
    // while something can.
    int pipe = -1;
    bool pipe_full = false;

    // The worker thread's alone.
    std::map<UMockdevIoctlClient*, Client> clients;

    ~Device() {
        for (const auto& entry : clients)
            g_object_weak_unref(G_OBJECT(entry.first), &Device::on_client_gone, this);
        if (pipe >= 0) ::close(pipe);
    }

    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        static_cast<Device*>(self)->handle_ioctl(client);
        return TRUE;
    }

    static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        try {
            static_cast<Device*>(self)->client_for(client);
        } catch (...) {
            // The first ioctl tries again.
        }
    }

    // The host closed the node: umockdev lets go of the file's client object (its "client-vanished"
    // signal never comes). The kernel would drop the file's URBs and release its interfaces; the
    // calculator sees its handle closed.
    static void on_client_gone(gpointer self, GObject* client) {
        auto* device = static_cast<Device*>(self);
        device->clients.erase(reinterpret_cast<UMockdevIoctlClient*>(client));
        device->sync_pipe();
    }

    void handle_ioctl(UMockdevIoctlClient* c) {
        Answer answer;
        try {
            answer = dispatch(c);
        } catch (...) {
            answer = refused(ENOMEM);
        }
        sync_pipe();
        umockdev_ioctl_client_complete(c, answer.result, answer.error);
    }

    Client& client_for(UMockdevIoctlClient* c) {
        auto [it, added] = clients.try_emplace(c);
        if (added) {
            g_object_weak_ref(G_OBJECT(c), &Device::on_client_gone, this);
            // The host opened the node: the calculator counts an open, as with its in-memory handle.
            auto handle = calculator->open();
            if (handle) {
                it->second.handle = std::move(*handle);
            } else {
                it->second.open_error = handle.error();
            }
        }
        return it->second;
    }

    Answer dispatch(UMockdevIoctlClient* c) {
        Client& client = client_for(c);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
        switch (umockdev_ioctl_client_get_request(c)) {
            case USBDEVFS_GET_CAPABILITIES: return store(arg, kCapabilities);
            case USBDEVFS_SETCONFIGURATION: {
                auto value = load<unsigned int>(arg);
                if (!value) return refused(EFAULT);
                return *value == kConfigurationValue ? kDone : refused(EINVAL);
            }
            case USBDEVFS_SETINTERFACE: {
                auto setting = load<usbdevfs_setinterface>(arg);
                if (!setting) return refused(EFAULT);
                return setting->interface == 0 && setting->altsetting == 0 ? kDone : refused(EINVAL);
            }
            case USBDEVFS_CLAIMINTERFACE: return interface_request(client, arg, true);
            case USBDEVFS_RELEASEINTERFACE: return interface_request(client, arg, false);
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP: {
                auto endpoint = load<unsigned int>(arg);
                if (!endpoint) return refused(EFAULT);
                return *endpoint == kEndpointOut || *endpoint == kEndpointIn ? kDone : refused(ENOENT);
            }
            case USBDEVFS_RESET: return kDone;
            case USBDEVFS_GET_SPEED: return {USB_SPEED_FULL, 0};
            case USBDEVFS_CONNECTINFO: return store(arg, usbdevfs_connectinfo{address, 0});
            case USBDEVFS_GETDRIVER:
            case USBDEVFS_IOCTL: return refused(ENODATA);  // no kernel driver is bound to the calculator
            case USBDEVFS_SUBMITURB: return submit(client, arg);
            case USBDEVFS_DISCARDURB: return discard(client, arg);
            case USBDEVFS_REAPURBNDELAY: ++reaps; return reap(client, arg);
            // The kernel would block until something is reapable; the worker must not, and libusb never asks.
            case USBDEVFS_REAPURB: return reap(client, arg);
            default: return refused(ENOTTY);
        }
    }

    Answer interface_request(Client& client, UMockdevIoctlData* arg, bool claim) {
        auto number = load<unsigned int>(arg);
        if (!number) return refused(EFAULT);
        if (!client.handle) return refused(errnos_of(client.open_error).ioctl_errno);
        if (*number > 0xFF) return refused(ENOENT);
        const auto interface_number = static_cast<std::uint8_t>(*number);
        auto done = claim ? client.handle->claim_interface(interface_number)
                          : client.handle->release_interface(interface_number);
        return done ? kDone : refused(errnos_of(done.error()).ioctl_errno);
    }

    Answer submit(Client& client, UMockdevIoctlData* arg) {
        Urb urb{resolve(arg, 0, sizeof(usbdevfs_urb))};
        if (!urb.data) return refused(EFAULT);
        const int length = urb.get().buffer_length;
        if (length < 0) return refused(EINVAL);
        // From here on the URB's buffer pointer points to a local copy, written back when it is reaped.
        if (length > 0 &&
            !resolve(urb.data.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(length)))
            return refused(EFAULT);
        usbdevfs_urb& u = urb.get();
        u.status = 0;
        u.actual_length = 0;

        if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
            if (u.endpoint != 0) return refused(ENOENT);
            if (urb.buffer().size() < kSetupSize) return refused(EINVAL);
            auto [moved, status] = control(urb.buffer());
            finish(client, std::move(urb), moved, status);
            return kDone;
        }
        if (u.type != USBDEVFS_URB_TYPE_BULK)
            return refused(EINVAL);  // no interrupt or isochronous endpoints
        if (u.endpoint != kEndpointOut && u.endpoint != kEndpointIn) return refused(ENOENT);
        if (!urb.continues_transfer()) client.halted.erase(u.endpoint);

        if (u.endpoint == kEndpointOut) {
            write(client, std::move(urb));
            // The calculator may have an answer now for a read that waits.
            for (auto& entry : clients) serve_reads(entry.second);
        } else {
            client.pending.push_back(std::move(urb));
            serve_reads(client);
        }
        return kDone;
    }

    // OUT data is a byte stream to the calculator, however libusb cut it into URBs.
    void write(Client& client, Urb urb) {
        if (urb.continues_transfer() && client.halted.contains(kEndpointOut))
            return finish(client, std::move(urb), 0, -ECONNRESET);
        auto bytes = urb.buffer();
        const usb::BulkOutcome outcome = calculator->host_out(bytes);
        const std::size_t moved = std::min(outcome.moved, bytes.size());
        if (outcome.error == UsbErrorKind::Timeout) return park(client, std::move(urb), moved);
        finish(client, std::move(urb), moved, outcome.error ? errnos_of(*outcome.error).urb_status : 0);
    }

    // Gives the calculator's answers to the reads that wait for one, oldest first. A read the
    // calculator leaves unanswered holds back the reads behind it, as on the wire.
    void serve_reads(Client& client) {
        for (;;) {
            auto it = std::find_if(client.pending.begin(), client.pending.end(),
                                   [](const Urb& u) { return u.is_bulk_in(); });
            if (it == client.pending.end() || !it->waits_for_data) return;
            if (it->continues_transfer() && client.halted.contains(kEndpointIn)) {
                Urb cancelled = std::move(*it);
                client.pending.erase(it);
                finish(client, std::move(cancelled), 0, -ECONNRESET);
                continue;
            }
            auto buffer = it->buffer();
            InTransfer answer = calculator->host_in(buffer.size());
            if (answer.kind == InTransfer::Kind::Silence) return;
            const std::size_t moved = std::min(answer.bytes.size(), buffer.size());
            std::copy_n(answer.bytes.begin(), moved, buffer.begin());
            int status = 0;
            if (answer.kind == InTransfer::Kind::Error) {
                if (answer.error == UsbErrorKind::Timeout) {
                    it->get().actual_length = static_cast<int>(moved);
                    it->waits_for_data = false;
                    return;
                }
                status = errnos_of(answer.error).urb_status;
            } else if (moved < buffer.size() && (it->get().flags & USBDEVFS_URB_SHORT_NOT_OK) != 0) {
                status = -EREMOTEIO;
            }
            Urb done = std::move(*it);
            client.pending.erase(it);
            finish(client, std::move(done), moved, status);
        }
    }

    // A transfer the calculator stopped answering after `moved` bytes: it finishes when libusb, timed
    // out, discards it, and then with the bytes it moved.
    void park(Client& client, Urb urb, std::size_t moved) {
        urb.get().actual_length = static_cast<int>(moved);
        urb.waits_for_data = false;
        client.pending.push_back(std::move(urb));
    }

    void finish(Client& client, Urb urb, std::size_t moved, int status) {
        usbdevfs_urb& u = urb.get();
        u.actual_length = static_cast<int>(moved);
        u.status = status;
        if (status < 0 && u.type == USBDEVFS_URB_TYPE_BULK) client.halted.insert(u.endpoint);
        client.reapable.push_back(std::move(urb.data));
    }

    // libusb gave up on a URB (a time-out): it is reaped as cancelled, with whatever it moved.
    Answer discard(Client& client, UMockdevIoctlData* arg) {
        if (arg == nullptr || arg->data == nullptr || arg->data_len < static_cast<int>(sizeof(gulong)))
            return refused(EINVAL);
        gulong address_of_urb = 0;
        std::memcpy(&address_of_urb, arg->data, sizeof address_of_urb);
        auto it = std::find_if(client.pending.begin(), client.pending.end(),
                               [&](const Urb& u) { return u.data->client_addr == address_of_urb; });
        // Not pending: it has finished, and libusb reaps it as it is.
        if (it == client.pending.end()) return refused(EINVAL);
        it->get().status = -ENOENT;
        client.reapable.push_back(std::move(it->data));
        client.pending.erase(it);
        return kDone;
    }

    Answer reap(Client& client, UMockdevIoctlData* arg) {
        if (client.reapable.empty()) return refused(EAGAIN);
        auto slot = resolve(arg, 0, sizeof(void*));
        if (!slot || !umockdev_ioctl_data_set_ptr(slot.get(), 0, client.reapable.front().get()))
            return refused(EFAULT);
        client.reapable.pop_front();  // the slot holds the URB now, until the answer reaches libusb
        return kDone;
    }

    // The calculator answers GET_DESCRIPTOR for its device, configuration, language list and serial
    // number, and stalls every other control request.
    std::pair<std::size_t, int> control(std::span<std::uint8_t> transfer) {
        if (!calculator->plugged_in()) return {0, -ENODEV};
        const std::uint8_t request_type = transfer[0];
        const std::uint8_t request = transfer[1];
        const std::uint16_t value = read_le16(transfer, 2);
        const std::uint16_t wanted = read_le16(transfer, 6);
        if (request_type != kStandardDeviceToHost || request != kGetDescriptor) return {0, -EPIPE};

        const std::uint8_t type = high(value);
        const std::uint8_t index = low(value);
        std::vector<std::uint8_t> reply;
        std::uint8_t serial_index = 0;
        {
            std::lock_guard lock(mutex);
            if (descriptors.size() > kDeviceDescriptorSize) {
                serial_index = descriptors[kSerialIndexOffset];
                auto first = descriptors.begin();
                auto config = first + static_cast<std::ptrdiff_t>(kDeviceDescriptorSize);
                if (type == kDeviceDescriptorType && index == 0) reply.assign(first, config);
                if (type == kConfigDescriptorType && index == 0) reply.assign(config, descriptors.end());
            }
        }
        if (type == kStringDescriptorType && index == 0)
            reply.assign(kLanguageList.begin(), kLanguageList.end());
        if (type == kStringDescriptorType && index != 0 && index == serial_index) {
            auto serial = calculator->serial_string();
            if (!serial) {
                const int status = errnos_of(serial.error()).urb_status;
                return {0, status != 0 ? status : -EPROTO};
            }
            reply = string_descriptor(*serial);
        }
        if (reply.empty()) return {0, -EPIPE};

        auto data = transfer.subspan(kSetupSize);
        const std::size_t moved = std::min({reply.size(), std::size_t{wanted}, data.size()});
        std::copy_n(reply.begin(), moved, data.begin());
        return {moved, 0};
    }

    void sync_pipe() {
        const bool reapable = std::any_of(clients.begin(), clients.end(),
                                          [](const auto& entry) { return !entry.second.reapable.empty(); });
        if (reapable && pipe_full) {
            drain_pipe(pipe);
            pipe_full = false;
        } else if (!reapable && !pipe_full) {
            fill_pipe(pipe);
            pipe_full = true;
        }
    }
};

// ---------------------------------------------------------------------------------------------------

struct EmulatedUsbBus::State {
    Ref<UMockdevTestbed> testbed;
    std::string root;
    std::vector<std::unique_ptr<Device>> devices;

    ~State() {
        for (const auto& device : devices) {
            if (device->attached)
                umockdev_testbed_detach_ioctl(testbed.get(), device->devnode.c_str(), nullptr);
            if (device->handler) g_signal_handlers_disconnect_by_data(device->handler.get(), device.get());
        }
        devices.clear();
        testbed.reset();  // removes the directory and clears UMOCKDEV_DIR
    }

    // The sysfs entry and device node, as the kernel makes them for a device plugged in.
    std::string description(const Device& d, const CalculatorConfig& config,
                            const std::vector<std::uint8_t>& descriptors) const {
        std::string hex;
        for (std::uint8_t b : descriptors) hex += hex_lower(b, 2);
        const std::string bus = decimal3(d.bus);
        const std::string address = decimal3(d.address);
        const unsigned minor = (d.bus - 1u) * 128u + (d.address - 1u);
        std::string text = "P: " + d.syspath.substr(4) + "\n";  // without "/sys"
        text += "N: bus/usb/" + bus + "/" + address + "\n";
        text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
        text += "E: DEVNAME=" + d.devnode + "\n";
        text += "E: BUSNUM=" + bus + "\nE: DEVNUM=" + address + "\n";
        text += "E: PRODUCT=" + hex_lower(config.vendor_id, 1) + "/" + hex_lower(config.product_id, 1) + "/" +
                hex_lower(kDeviceRelease, 1) + "\n";
        // The kernel ends its attribute values with a newline, and libusb complains without one.
        auto attribute = [&](std::string_view name, const std::string& value) {
            text += "A: " + std::string(name) + "=" + value + "\\n\n";
        };
        attribute("busnum", std::to_string(d.bus));
        attribute("devnum", std::to_string(d.address));
        attribute("speed", "12");
        attribute("bConfigurationValue", std::to_string(kConfigurationValue));
        attribute("bNumConfigurations", "1");
        attribute("dev", std::to_string(kUsbDeviceMajor) + ":" + std::to_string(minor));
        attribute("idVendor", hex_lower(config.vendor_id, 4));
        attribute("idProduct", hex_lower(config.product_id, 4));
        attribute("bcdDevice", hex_lower(kDeviceRelease, 4));
        text += "H: descriptors=" + hex + "\n";
        return text;
    }

    // Puts the device on the bus with descriptors from the calculator's current config().
    Result<> plug(Device& d) {
        const CalculatorConfig config = d.calculator->config();
        auto descriptors = descriptors_for(config);
        const std::string text = description(d, config, descriptors);
        {
            std::lock_guard lock(d.mutex);
            d.descriptors = std::move(descriptors);
        }
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed.get(), text.c_str(), &error)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail("cannot add the emulated device " + d.devnode + ": " + message);
        }
        // umockdev made the node a plain file; it becomes another name of the device's pipe.
        const std::string node = root + d.devnode;
        const std::string link = node + ".pipe";
        if (::link(d.pipe_path.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), node.c_str()) != 0)
            return fail("cannot make " + node + " a pipe: " + errno_text(errno));
        d.present = true;
        return {};
    }

    void unplug(Device& d) {
        if (!d.present) return;
        umockdev_testbed_uevent(testbed.get(), d.syspath.c_str(),
                                "remove");  // reads the entry: before removing it
        umockdev_testbed_remove_device(testbed.get(), d.syspath.c_str());
        d.present = false;
    }

    Result<> install(Device& d) {
        d.pipe_path = root + "/corvane-usb-" + decimal3(d.bus) + "-" + decimal3(d.address) + ".pipe";
        if (::mkfifo(d.pipe_path.c_str(), 0666) != 0)
            return fail("cannot make the pipe " + d.pipe_path + ": " + errno_text(errno));
        d.pipe = ::open(d.pipe_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (d.pipe < 0) return fail("cannot open the pipe " + d.pipe_path + ": " + errno_text(errno));
        d.sync_pipe();

        if (auto plugged = plug(d); !plugged) return plugged;

        d.handler.reset(umockdev_ioctl_base_new());
        g_signal_connect(d.handler.get(), "handle-ioctl", G_CALLBACK(&Device::on_ioctl), &d);
        g_signal_connect(d.handler.get(), "client-connected", G_CALLBACK(&Device::on_connected), &d);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed.get(), d.devnode.c_str(), d.handler.get(), &error)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail("cannot emulate the ioctls of " + d.devnode + ": " + message);
        }
        d.attached = true;
        return {};
    }
};

bool ensure_umockdev_preload(char** argv) {
    if (umockdev_preload_loaded()) {
        // The preload library pauses briefly after every ioctl; with the default timer slack each pause
        // lasts far longer than asked. Threads started later inherit the setting.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }
    if (std::getenv("CORVANE_UMOCKDEV_RESTARTED") != nullptr) {
        std::fprintf(stderr, "%s: umockdev's preload library did not load (LD_PRELOAD=%s)\n", argv[0],
                     std::string(umockdev_preload()).c_str());
        return false;
    }
    std::string preload(umockdev_preload());
    if (const char* current = std::getenv("LD_PRELOAD"); current != nullptr && *current != '\0')
        preload += std::string(" ") + current;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("CORVANE_UMOCKDEV_RESTARTED", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("cannot start again with umockdev's preload library");
    return false;
}

EmulatedUsbBus::EmulatedUsbBus(std::unique_ptr<State> state) : state_(std::move(state)) {}

EmulatedUsbBus::~EmulatedUsbBus() = default;

Result<std::unique_ptr<EmulatedUsbBus>> EmulatedUsbBus::create(
    std::vector<std::shared_ptr<SimulatedCalculator>> calculators) {
    if (std::getenv("UMOCKDEV_DIR") != nullptr)
        return fail("an emulated USB bus already exists for this process (UMOCKDEV_DIR is set)");
    // umockdev aborts the process when it cannot make its directory: find out first.
    const std::string temporary = g_get_tmp_dir();
    if (::access(temporary.c_str(), W_OK | X_OK) != 0)
        return fail("cannot make the USB testbed in " + temporary + ": " + errno_text(errno));

    std::set<std::pair<unsigned, unsigned>> places;
    for (const auto& calculator : calculators) {
        if (!calculator) return fail("no calculator to put on the emulated bus");
        const CalculatorConfig config = calculator->config();
        const std::string place =
            "bus " + std::to_string(config.bus_number) + " address " + std::to_string(config.device_address);
        if (config.bus_number == 0 || config.device_address == 0 || config.device_address > 127)
            return fail("no USB device can sit at " + place);
        if (!places.insert({config.bus_number, config.device_address}).second)
            return fail("two calculators at " + place);
        if (config.port_path.size() != 1)
            return fail("the emulated bus has no hubs: each calculator sits at one port of its root hub");
    }

    auto state = std::make_unique<State>();
    state->testbed.reset(umockdev_testbed_new());
    gchar* root = umockdev_testbed_get_root_dir(state->testbed.get());  // a copy, ours to free
    state->root = root;
    g_free(root);
    std::set<std::pair<unsigned, unsigned>> ports_used;
    for (auto& calculator : calculators) {
        const CalculatorConfig config = calculator->config();
        auto device = std::make_unique<Device>();
        device->calculator = std::move(calculator);
        device->bus = config.bus_number;
        device->address = config.device_address;
        const std::string bus = std::to_string(config.bus_number);
        const unsigned port = config.port_path.front();
        if (!ports_used.insert({config.bus_number, port}).second)
            return fail("two calculators at port " + std::to_string(port) + " of bus " + bus);
        // The sysfs name ("3-1") is where libusb reads the port from.
        device->syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-" + std::to_string(port);
        device->devnode =
            "/dev/bus/usb/" + decimal3(config.bus_number) + "/" + decimal3(config.device_address);
        state->devices.push_back(std::move(device));
        if (auto installed = state->install(*state->devices.back()); !installed)
            return std::unexpected(installed.error());
    }
    return std::unique_ptr<EmulatedUsbBus>(new EmulatedUsbBus(std::move(state)));
}

const std::string& EmulatedUsbBus::root_dir() const { return state_->root; }

EmulatedUsbBus::Device* EmulatedUsbBus::find(const SimulatedCalculator& calculator) const {
    for (const auto& device : state_->devices)
        if (device->calculator.get() == &calculator) return device.get();
    return nullptr;
}

Result<> EmulatedUsbBus::reconnect(const SimulatedCalculator& calculator) {
    Device* device = find(calculator);
    if (device == nullptr) return fail("the calculator is not on the emulated bus");
    const CalculatorConfig config = calculator.config();
    if (config.bus_number != device->bus || config.device_address != device->address)
        return fail("the emulated bus keeps a calculator at bus " + std::to_string(device->bus) +
                    " address " + std::to_string(device->address));
    state_->unplug(*device);
    if (!calculator.plugged_in()) return {};
    if (auto plugged = state_->plug(*device); !plugged) return plugged;
    umockdev_testbed_uevent(state_->testbed.get(), device->syspath.c_str(), "add");
    return {};
}

std::size_t EmulatedUsbBus::reap_requests(const SimulatedCalculator& calculator) const {
    const Device* device = find(calculator);
    return device != nullptr ? device->reaps.load() : 0;
}

}  // namespace corvane::sim
