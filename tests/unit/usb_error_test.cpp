/*
 * Checks how a libusb result code becomes a UsbErrorKind, what short text each kind has, and what
 * sentence describe_usb_error builds by putting a context before it. usb_error_from_code picks the
 * kind, and usb_error_text and describe_usb_error read only that kind, so two codes that map to
 * one kind get the same text. A second test checks bulk_result, which turns a bulk transfer's
 * outcome into a byte count or an error kind.
 */
#include <gtest/gtest.h>

#include "usb/usb_device.h"
#include "usb/usb_error.h"

namespace corvane::usb {
namespace {

TEST(UsbError, EveryLibusbResultHasItsKindAndSentence) {
    const std::string disconnected =
        "Opening the calculator: the calculator was disconnected or stopped responding. Check the USB cable and try "
        "again.";
    struct Case {
        int code;
        const char* text;
        std::string message;
    };
    // Codes -1, -4, -5 and -9 all get the one sentence about disconnection, and -3, -6 and -7 each
    // get their own advice. Every other code reads "USB error: " followed by the kind's text, and
    // the unknown -42 comes out like -99, as "Other error".
    const Case cases[] = {
        {-1, "Input/Output Error", disconnected},
        {-2, "Invalid parameter", "Opening the calculator: USB error: Invalid parameter"},
        {-3, "Access denied (insufficient permissions)",
         "Opening the calculator: USB access was denied. The calculator driver may be missing or broken \u2014 use "
         "\"Fix Driver\" in the app to install the correct driver, then reconnect the calculator."},
        {-4, "No such device (it may have been disconnected)", disconnected},
        {-5, "Entity not found", disconnected},
        {-6, "Resource busy",
         "Opening the calculator: the calculator is in use by another application (for example TI Connect CE). Close "
         "it and try again."},
        {-7, "Operation timed out",
         "Opening the calculator: the calculator did not respond in time. Make sure it is turned on and idle on the "
         "home screen (press [2nd] [quit]), then try again."},
        {-8, "Overflow", "Opening the calculator: USB error: Overflow"},
        {-9, "Pipe error", disconnected},
        {-10, "System call interrupted (perhaps due to signal)",
         "Opening the calculator: USB error: System call interrupted (perhaps due to signal)"},
        {-11, "Insufficient memory", "Opening the calculator: USB error: Insufficient memory"},
        {-12, "Operation not supported or unimplemented on this platform",
         "Opening the calculator: USB error: Operation not supported or unimplemented on this platform"},
        {-99, "Other error", "Opening the calculator: USB error: Other error"},
        {-42, "Other error", "Opening the calculator: USB error: Other error"},
    };
    // Each case goes through both steps, code to kind and kind to text, so a wrong mapping shows
    // in either check.
    for (const Case& c : cases) {
        UsbErrorKind kind = usb_error_from_code(c.code);
        EXPECT_EQ(usb_error_text(kind), c.text) << c.code;
        EXPECT_EQ(describe_usb_error("Opening the calculator", kind), c.message) << c.code;
    }
    // MalformedDescriptor has no code in the table above, so it is built directly to check its
    // sentence.
    EXPECT_EQ(describe_usb_error("Reading the USB configuration", UsbErrorKind::MalformedDescriptor),
              "Reading the USB configuration: USB error: Malformed descriptor");
}

// bulk_result reports the byte count when bytes moved, even if a timeout or interruption ended the
// transfer.
TEST(UsbError, ATimeOutOrInterruptionAfterMovingBytesIsASuccess) {
    struct Case {
        BulkOutcome outcome;
        UsbResult<std::size_t> expected;
    };
    // A timeout or interruption with 0 bytes stays an error, while 0 bytes with no error is a
    // success of 0. NoDevice and Pipe stay errors even after 5 bytes.
    const Case cases[] = {
        {{12, std::nullopt}, 12},
        {{0, std::nullopt}, 0},
        {{7, UsbErrorKind::Timeout}, 7},
        {{3, UsbErrorKind::Interrupted}, 3},
        {{0, UsbErrorKind::Timeout}, std::unexpected(UsbErrorKind::Timeout)},
        {{0, UsbErrorKind::Interrupted}, std::unexpected(UsbErrorKind::Interrupted)},
        {{5, UsbErrorKind::NoDevice}, std::unexpected(UsbErrorKind::NoDevice)},
        {{5, UsbErrorKind::Pipe}, std::unexpected(UsbErrorKind::Pipe)},
    };
    for (const Case& c : cases) EXPECT_EQ(bulk_result(c.outcome), c.expected);
}

}  // namespace
}  // namespace corvane::usb
