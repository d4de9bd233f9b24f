#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::usb {

// Every USB failure is one of these kinds; the kind picks the sentence the user reads.
enum class UsbErrorKind : std::uint8_t {
    Io,
    InvalidParam,
    Access,
    NoDevice,
    NotFound,
    Busy,
    Timeout,
    Overflow,
    Pipe,
    Interrupted,
    NoMem,
    NotSupported,
    MalformedDescriptor,
    Other,
};

// The libusb result code of a failure (LIBUSB_ERROR_IO is -1, ...); any negative code not listed is Other.
UsbErrorKind usb_error_from_code(int code);

// The kind's own text, as shown for the errors that have no sentence of their own ("Overflow").
std::string_view usb_error_text(UsbErrorKind kind);

// The message for a USB failure at one stage of the work ("Opening the calculator: ...").
std::string describe_usb_error(std::string_view stage, UsbErrorKind kind);

namespace stage {
inline constexpr std::string_view kEnumerating = "Enumerating USB devices";
inline constexpr std::string_view kOpening = "Opening the calculator";
inline constexpr std::string_view kReadingConfiguration = "Reading the USB configuration";
inline constexpr std::string_view kClaiming = "Claiming the USB interface";
inline constexpr std::string_view kReadingDescriptor = "Reading the device descriptor";
inline constexpr std::string_view kReading = "Reading data from the calculator";
inline constexpr std::string_view kSending = "Sending data to the calculator";
}  // namespace stage

}  // namespace corvane::usb
