/*
 * Implements an in-memory calculator that stands on the simulated bus as a usb::Device.
 * SimulatedCalculator answers descriptor and address queries from its CalculatorConfig and hands
 * out SimulatedHandle objects from open. Bulk transfers go through the handle to host_out and
 * host_in, and from there into the Engine, which feeds the DUSB session and drains its queued
 * replies. Every public method takes mutex_ before touching the Engine. Handles hold a shared_ptr
 * to their device and report claim, release and close back to it, and the device tracks both by
 * handle address. OtherDevice, SimulatedBus and received_report complete the bus and its
 * reporting.
 */
#include "sim/simulated_calculator.h"

#include "sim/dusb_session.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <thread>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/utf8.h"

namespace corvane::sim {
namespace {

using usb::UsbErrorKind;

// Bulk OUT endpoint. The IN endpoint below is the same number with the direction bit 0x80 set.
constexpr std::uint8_t kEndpointOut = 0x01;
constexpr std::uint8_t kEndpointIn = 0x81;
// The string index the device descriptor advertises for the serial; string_descriptor_ascii
// answers no other index.
constexpr std::uint8_t kSerialIndex = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The device: its cable, handles and claim, and the two bulk endpoints in front of the DUSB session.
// Every member is guarded by SimulatedCalculator::mutex_.

struct SimulatedCalculator::Engine {
    CalculatorConfig config;
    Recording recording;
    VariableStore store;
    FaultPlan faults;
    // Holds references to config, recording, store and faults. It must stay declared after them so
    // that they are constructed before it.
    DusbSession session;
    bool plugged = true;
    // Counts bytes in both directions against disconnect_after_bytes. It is reset by set_config
    // and replug.
    std::size_t bytes_moved = 0;

    // Address of the handle holding interface 0, or null when no handle does. It is compared only
    // by identity.
    const void* claimed_by = nullptr;
    std::set<const void*> open_handles;

    explicit Engine(CalculatorConfig c)
        : config(std::move(c)),
          store(config.ram_capacity, config.archive_capacity),
          session(config, recording, store, faults, [this] { unplug(); }) {
        // Loads the configured variables after the store exists, in the configured order.
        for (const StoredVariable& v : config.variables) store.put(v);
    }

    // Drops the claim and resets the session, but leaves open_handles alone. Handles stay counted
    // until they are destroyed.
    void unplug() {
        plugged = false;
        claimed_by = nullptr;
        session.reset();
    }

    // How many of `wanted` bytes may still move before the configured disconnect.
    std::size_t allowance(std::size_t wanted) const {
        // With no disconnect configured, every byte may move. Example: a limit of 100 with 90
        // already moved and 30 wanted allows 10; once 100 have moved, it allows 0.
        if (!config.disconnect_after_bytes) return wanted;
        std::size_t limit = *config.disconnect_after_bytes;
        return bytes_moved >= limit ? 0 : std::min(wanted, limit - bytes_moved);
    }

    usb::BulkOutcome host_out(std::span<const std::uint8_t> bytes) {
        // Counted before any check, so failed writes are recorded too.
        ++recording.bulk_out_calls;
        if (!plugged) return {0, config.disconnect_error};
        std::size_t n = allowance(bytes.size());
        // An empty write with no allowance left does not unplug; only a non-empty write that
        // cannot move a byte does.
        if (n == 0 && !bytes.empty()) {
            unplug();
            return {0, config.disconnect_error};
        }
        auto taken = bytes.first(n);
        bytes_moved += n;
        if (config.record_traffic) recording.wire_out.insert(recording.wire_out.end(), taken.begin(), taken.end());
        // The session receives the bytes that did move even when the write is cut short. It sees
        // them before the unplug resets it.
        session.host_wrote(taken);
        if (n < bytes.size()) {
            unplug();
            return {n, config.disconnect_error};
        }
        return {n, std::nullopt};
    }

    // Returns Error when unplugged, and Silence when nothing is queued. A pending message's
    // zero-length-read count yields empty Data. Otherwise it returns up to limit bytes taken from
    // the queued messages.
    InTransfer host_in(std::size_t max_length) {
        ++recording.bulk_in_calls;
        InTransfer result;
        if (!plugged) {
            result.kind = InTransfer::Kind::Error;
            result.error = config.disconnect_error;
            return result;
        }
        auto& to_host = session.to_host();
        if (to_host.empty()) {
            result.kind = InTransfer::Kind::Silence;
            return result;
        }
        if (to_host.front().zero_reads_before > 0) {
            --to_host.front().zero_reads_before;
            return result;  // a zero-length packet
        }
        std::size_t limit = max_length;
        // Example: with in_chunk_limit 64 and a 512-byte read, a 100-byte message arrives as 64
        // bytes and then 36. The message keeps its offset between reads.
        if (config.in_chunk_limit > 0) limit = std::min(limit, config.in_chunk_limit);
        bool unplug_after = false;
        // Stops at a message that still owes zero-length reads, so that packet is served on a
        // later read.
        while (limit > 0 && !to_host.empty() && to_host.front().zero_reads_before == 0) {
            DusbSession::Message& m = to_host.front();
            std::size_t n = std::min(limit, m.bytes.size() - m.offset);
            result.bytes.insert(result.bytes.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.offset),
                                m.bytes.begin() + static_cast<std::ptrdiff_t>(m.offset + n));
            m.offset += n;
            limit -= n;
            if (m.offset == m.bytes.size()) {
                unplug_after = unplug_after || m.disconnect_after;
                to_host.pop_front();
                // A message marked disconnect_after ends the read, so no later message is merged
                // into it.
                if (unplug_after) break;
            }
            // Without merge_replies each read carries at most part of one message, even when limit
            // has room left.
            if (!config.merge_replies) break;
        }
        // The byte allowance is applied after the reply is assembled. A truncated reply becomes an
        // Error that still carries the bytes that fit.
        std::size_t n = allowance(result.bytes.size());
        bytes_moved += n;
        if (n < result.bytes.size()) {
            result.bytes.resize(n);
            result.kind = InTransfer::Kind::Error;
            result.error = config.disconnect_error;
            unplug();
            return result;
        }
        // The disconnect comes after this read delivers the message's last bytes, so the read
        // itself succeeds.
        if (unplug_after) unplug();
        return result;
    }
};

// ---------------------------------------------------------------------------------------------------
// The in-memory handle.

namespace {

class SimulatedHandle final : public usb::DeviceHandle {
public:
    SimulatedHandle(std::shared_ptr<SimulatedCalculator> device) : device_(std::move(device)) {}
    // Reports the close, which removes the handle from open_handles and frees the interface if
    // this handle held it.
    ~SimulatedHandle() override { device_->handle_closed(this); }
    SimulatedHandle(const SimulatedHandle&) = delete;
    SimulatedHandle& operator=(const SimulatedHandle&) = delete;

    usb::Device& device() override { return *device_; }
    usb::UsbResult<> claim_interface(std::uint8_t n) override { return device_->claim(this, n); }
    usb::UsbResult<> release_interface(std::uint8_t n) override { return device_->release(this, n); }

    // The latency is read under the device lock, but the sleep happens without it. The timeout
    // argument is ignored.
    usb::BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned) override {
        if (const std::uint32_t latency = device_->transfer_latency_us(); latency > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(latency));
        if (endpoint == kEndpointOut) return device_->host_out(buffer);
        // Any endpoint other than the two bulk ones is refused without reaching the device.
        if (endpoint != kEndpointIn) return {0, UsbErrorKind::InvalidParam};
        InTransfer in = device_->host_in(buffer.size());
        // Copies no more than the caller's buffer holds. host_in was already asked for at most
        // buffer.size() bytes.
        std::size_t n = std::min(in.bytes.size(), buffer.size());
        std::copy_n(in.bytes.begin(), n, buffer.begin());
        switch (in.kind) {
            case InTransfer::Kind::Data: return {n, std::nullopt};
            case InTransfer::Kind::Silence: return {0, UsbErrorKind::Timeout};  // the 5 s pass at once here
            case InTransfer::Kind::Error: return {n, in.error};
        }
        // Reached only if kind holds a value outside the three enumerators.
        return {0, UsbErrorKind::Other};
    }

    usb::UsbResult<std::string> string_descriptor_ascii(std::uint8_t index, std::size_t max_length) override {
        if (index != kSerialIndex) return std::unexpected(UsbErrorKind::Pipe);
        auto serial = device_->serial_string();
        // max_length counts a terminating byte, so at most max_length − 1 characters come back.
        // Example: a 10-character serial with max_length 8 returns 7 characters. max_length 0
        // means no trimming.
        if (serial && max_length > 0 && serial->size() > max_length - 1) serial->resize(max_length - 1);
        return serial;
    }

private:
    std::shared_ptr<SimulatedCalculator> device_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

SimulatedCalculator::SimulatedCalculator(CalculatorConfig config, Now now)
    : engine_(std::make_unique<Engine>(std::move(config))),
      now_(now ? std::move(now) : Now(std::chrono::steady_clock::now)),
      made_at_(now_()) {}
// Defined here, where Engine is a complete type, as destroying the unique_ptr<Engine> requires.
SimulatedCalculator::~SimulatedCalculator() = default;

usb::UsbResult<usb::DeviceDescriptor> SimulatedCalculator::device_descriptor() {
    std::lock_guard lock(mutex_);
    const CalculatorConfig& c = engine_->config;
    // With descriptor_fails_when_open, reading succeeds only while no handle is open.
    if (c.descriptor_unreadable || (c.descriptor_fails_when_open && !engine_->open_handles.empty()))
        return std::unexpected(UsbErrorKind::Io);
    // A serial index of 0 tells the host that there is no serial string.
    return usb::DeviceDescriptor{c.vendor_id, c.product_id, c.serial ? kSerialIndex : std::uint8_t{0}};
}

usb::UsbResult<usb::ConfigDescriptor> SimulatedCalculator::active_config_descriptor() {
    std::lock_guard lock(mutex_);
    // config_error takes precedence even over being unplugged.
    if (engine_->config.config_error) return std::unexpected(*engine_->config.config_error);
    if (!engine_->plugged) return std::unexpected(UsbErrorKind::NoDevice);
    usb::ConfigDescriptor config;
    // Reports a single interface entry unless no_interfaces is set, in which case the list stays
    // empty.
    if (!engine_->config.no_interfaces) config.interfaces = {{0}};
    return config;
}

// Caller must hold mutex_. Example: with appear_after_ms 500, the device counts as absent for the
// first 500 ms after construction, measured by now_.
bool SimulatedCalculator::present_locked() const {
    return engine_->plugged && now_() - made_at_ >= std::chrono::milliseconds(engine_->config.appear_after_ms);
}

usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> SimulatedCalculator::open() {
    std::lock_guard lock(mutex_);
    // Checks run in this order: presence, then open_error, then access_denied. Only a successful
    // open is counted.
    if (!present_locked()) return std::unexpected(UsbErrorKind::NoDevice);
    if (engine_->config.open_error) return std::unexpected(*engine_->config.open_error);
    if (engine_->config.access_denied) return std::unexpected(UsbErrorKind::Access);
    ++engine_->recording.opens;
    auto handle = std::make_unique<SimulatedHandle>(shared_from_this());
    // Registered by address. handle_closed erases the same address when the handle is destroyed.
    engine_->open_handles.insert(handle.get());
    return handle;
}

std::uint8_t SimulatedCalculator::bus_number() {
    std::lock_guard lock(mutex_);
    return engine_->config.bus_number;
}

std::uint8_t SimulatedCalculator::device_address() {
    std::lock_guard lock(mutex_);
    return engine_->config.device_address;
}

std::vector<std::uint8_t> SimulatedCalculator::port_numbers() {
    std::lock_guard lock(mutex_);
    return engine_->config.port_path;
}

usb::BulkOutcome SimulatedCalculator::host_out(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    return engine_->host_out(bytes);
}

InTransfer SimulatedCalculator::host_in(std::size_t max_length) {
    std::lock_guard lock(mutex_);
    return engine_->host_in(max_length);
}

usb::UsbResult<std::string> SimulatedCalculator::serial_string() {
    std::lock_guard lock(mutex_);
    // Checks run in this order: unplugged gives NoDevice, then the configured serial_error, then a
    // missing serial gives Pipe.
    if (!engine_->plugged) return std::unexpected(UsbErrorKind::NoDevice);
    if (engine_->config.serial_error) return std::unexpected(*engine_->config.serial_error);
    if (!engine_->config.serial) return std::unexpected(UsbErrorKind::Pipe);
    return *engine_->config.serial;
}

Recording SimulatedCalculator::recording() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so later traffic does not change what the caller holds.
    return engine_->recording;
}

void SimulatedCalculator::clear_recording() {
    std::lock_guard lock(mutex_);
    engine_->recording = Recording{};
}

std::vector<std::string> SimulatedCalculator::violations() const {
    std::lock_guard lock(mutex_);
    return engine_->recording.violations;
}

CalculatorConfig SimulatedCalculator::config() const {
    std::lock_guard lock(mutex_);
    return engine_->config;
}

std::uint32_t SimulatedCalculator::transfer_latency_us() const {
    std::lock_guard lock(mutex_);
    return engine_->config.transfer_latency_us;
}

// Stored variables stay; only the capacities change, and config.variables are not reloaded. Open
// handles and the claim are left as they are.
void SimulatedCalculator::set_config(CalculatorConfig config) {
    std::lock_guard lock(mutex_);
    engine_->config = std::move(config);
    engine_->store.set_capacities(engine_->config.ram_capacity, engine_->config.archive_capacity);
    engine_->faults.reset();
    engine_->bytes_moved = 0;
    engine_->session.reset();
}

std::vector<StoredVariable> SimulatedCalculator::variables() const {
    std::lock_guard lock(mutex_);
    return engine_->store.variables();
}

std::size_t SimulatedCalculator::free_ram() const {
    std::lock_guard lock(mutex_);
    return engine_->store.free_ram();
}

std::size_t SimulatedCalculator::free_archive() const {
    std::lock_guard lock(mutex_);
    return engine_->store.free_archive();
}

void SimulatedCalculator::unplug() {
    std::lock_guard lock(mutex_);
    engine_->unplug();
}

void SimulatedCalculator::replug() {
    std::lock_guard lock(mutex_);
    // A no-op while plugged, so the byte count and session survive a redundant replug.
    if (engine_->plugged) return;
    engine_->plugged = true;
    engine_->bytes_moved = 0;
    engine_->config.disconnect_after_bytes.reset();  // a fresh cable
    engine_->session.reset();
}

bool SimulatedCalculator::plugged_in() const {
    std::lock_guard lock(mutex_);
    return present_locked();
}

void SimulatedCalculator::grant_access() {
    std::lock_guard lock(mutex_);
    engine_->config.access_denied = false;
}

std::size_t SimulatedCalculator::open_handles() const {
    std::lock_guard lock(mutex_);
    return engine_->open_handles.size();
}

bool SimulatedCalculator::claimed() const {
    std::lock_guard lock(mutex_);
    return engine_->claimed_by != nullptr;
}

// Checks run in this order: unplugged, claim_error, interface number, then owner. The same owner
// may claim again, and each successful claim resets the session.
usb::UsbResult<> SimulatedCalculator::claim(const void* owner, std::uint8_t interface_number) {
    std::lock_guard lock(mutex_);
    Engine& e = *engine_;
    if (!e.plugged) return std::unexpected(e.config.disconnect_error);
    if (e.config.claim_error) return std::unexpected(*e.config.claim_error);
    if (interface_number != 0) return std::unexpected(UsbErrorKind::NotFound);
    if (e.claimed_by != nullptr && e.claimed_by != owner) return std::unexpected(UsbErrorKind::Busy);
    e.claimed_by = owner;
    ++e.recording.claims;
    e.session.reset();  // a new session starts from a clean link
    return {};
}

usb::UsbResult<> SimulatedCalculator::release(const void* owner, std::uint8_t) {
    std::lock_guard lock(mutex_);
    Engine& e = *engine_;
    // Counted before any check, so failed releases are recorded too.
    ++e.recording.releases;
    if (!e.plugged) return std::unexpected(e.config.disconnect_error);
    // Releasing an interface this owner does not hold, whether free or held by another handle,
    // gives NotFound.
    if (e.claimed_by != owner) return std::unexpected(UsbErrorKind::NotFound);
    e.claimed_by = nullptr;
    return {};
}

void SimulatedCalculator::handle_closed(const void* owner) {
    std::lock_guard lock(mutex_);
    ++engine_->recording.closes;
    engine_->open_handles.erase(owner);
    if (engine_->claimed_by == owner) engine_->claimed_by = nullptr;
}

// ---------------------------------------------------------------------------------------------------

usb::UsbResult<usb::DeviceDescriptor> OtherDevice::device_descriptor() {
    // Advertises serial index 0, that is, no serial string.
    if (unreadable_) return std::unexpected(UsbErrorKind::Io);
    return usb::DeviceDescriptor{vendor_id_, product_id_, 0};
}

usb::UsbResult<usb::ConfigDescriptor> OtherDevice::active_config_descriptor() {
    // Always fails, as does open below, so these devices can be listed but never used.
    return std::unexpected(UsbErrorKind::NotSupported);
}

usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> OtherDevice::open() {
    return std::unexpected(UsbErrorKind::Access);
}

Json received_report(const SimulatedCalculator& calculator) {
    Json out{{"variables", Json::array()}, {"violations", Json::array()}};
    for (const StoredVariable& v : calculator.variables()) {
        // The name in the form the configuration reads: its text, or its bytes when they are no text.
        const std::string text(v.name.begin(), v.name.end());
        // Non-UTF-8 names go out as uppercase hex under "name_hex". This is the key
        // stored_variable reads back, so a report round-trips as configuration.
        Json entry = is_valid_utf8(text) ? Json{{"name", text}} : Json{{"name_hex", hex_bytes_upper(v.name)}};
        entry.update(Json{{"type", v.type},
                          {"archived", v.archived},
                          {"version", v.version},
                          {"size", v.data.size()},
                          {"data", hex_bytes_upper(v.data)}});
        out["variables"].push_back(std::move(entry));
    }
    for (const std::string& violation : calculator.violations()) out["violations"].push_back(violation);
    return out;
}

void SimulatedBus::add(std::shared_ptr<usb::Device> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void SimulatedBus::fail_enumeration(std::optional<usb::UsbErrorKind> error) {
    std::lock_guard lock(mutex_);
    enumeration_error_ = error;
}

usb::UsbResult<std::vector<std::shared_ptr<usb::Device>>> SimulatedBus::devices() {
    std::lock_guard lock(mutex_);
    // A set enumeration error replaces the whole listing.
    if (enumeration_error_) return std::unexpected(*enumeration_error_);
    std::vector<std::shared_ptr<usb::Device>> out;
    for (const auto& d : devices_) {
        // Only SimulatedCalculator entries are filtered. Any other device is always listed. The
        // bus lock is held while each calculator's own lock is taken.
        auto* calculator = dynamic_cast<SimulatedCalculator*>(d.get());
        if (calculator != nullptr && !calculator->plugged_in()) continue;
        out.push_back(d);
    }
    return out;
}

}  // namespace corvane::sim
