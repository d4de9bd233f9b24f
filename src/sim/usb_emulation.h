#pragma once

// Simulated calculators on an emulated USB bus. umockdev shows each SimulatedCalculator to the
// system's libusb as a real device (a sysfs entry and a /dev/bus/usb node), and every usbdevfs ioctl
// libusb issues on that node is answered from the calculator. The product's libusb adapter then runs
// exactly as it does on a real bus, down to time-outs, stalls and a cable pulled mid-reply.
//
// Two rules for the process that calls libusb:
// - it must start with umockdev's preload library (umockdev_preload()) in LD_PRELOAD; the bus may
//   live in that process or in its parent, since children inherit UMOCKDEV_DIR;
// - libusb reads the bus when its context is created, which the product does on first use: build
//   the bus before that. Later changes reach libusb as hotplug events (see reconnect()).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sim/simulated_calculator.h"

namespace corvane::sim {

// What LD_PRELOAD must start with for a program that talks to the emulated bus through libusb: the
// umockdev preload library, after the AddressSanitizer runtime in the sanitizer build.
std::string_view umockdev_preload();

// Whether umockdev's preload library is loaded in this process (it only works when loaded from the
// start, through LD_PRELOAD).
bool umockdev_preload_loaded();

// For a program that talks to the emulated bus through libusb and may be started without LD_PRELOAD (by
// hand, not by CTest): when umockdev's preload library is not loaded yet, starts the program again with it
// and does not return; returns true when it is loaded, false (having said why on standard error) when
// starting again did not load it. Once loaded, it also narrows the timer slack for the preload library's
// short pauses.
bool ensure_umockdev_preload(char** argv);

class EmulatedUsbBus {
public:
    // One emulated device per calculator, at the bus number and device address of its config(). Fails
    // when a calculator is missing, two share a bus number and device address, no device can sit at
    // one's place (bus 0, an address outside 1..127), the testbed cannot be made in $TMPDIR, or a bus
    // already exists in this process (umockdev keeps the testbed's location in the environment, so
    // there can be only one).
    static Result<std::unique_ptr<EmulatedUsbBus>> create(
        std::vector<std::shared_ptr<SimulatedCalculator>> calculators);

    // Removes the testbed directory and clears UMOCKDEV_DIR. No libusb transfer may be in flight.
    ~EmulatedUsbBus();
    EmulatedUsbBus(const EmulatedUsbBus&) = delete;
    EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

    // The testbed directory, also in $UMOCKDEV_DIR while the bus exists.
    const std::string& root_dir() const;

    // Pulls the calculator's cable and, if the calculator is plugged in, plugs it back: libusb sees the
    // device leave and, when plugged in, come back with descriptors built from the current config()
    // (a serial string or none, vendor and product ids). The bus number and device address stay those
    // the bus was built with: a config() that moves them is refused. Call it with no transfer in flight.
    Result<> reconnect(const SimulatedCalculator& calculator);

    // How many times libusb asked the calculator's device for finished transfers (REAPURBNDELAY) so far.
    // A libusb that sleeps while it waits asks once or twice per transfer; one that spins asks
    // thousands of times a second.
    std::size_t reap_requests(const SimulatedCalculator& calculator) const;

private:
    struct Device;
    struct State;
    explicit EmulatedUsbBus(std::unique_ptr<State> state);

    Device* find(const SimulatedCalculator& calculator) const;

    std::unique_ptr<State> state_;
};

}  // namespace corvane::sim
