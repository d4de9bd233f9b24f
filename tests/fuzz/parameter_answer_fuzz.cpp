// A parameter answer on its own (the parser), and as the calculator's identity: what a device says of
// itself becomes the id shown to the user (scripted_answers.h gives the input's form).
#include <cstdint>
#include <cstdlib>

#include "fuzz/scripted_answers.h"
#include "usb/connection.h"
#include "usb/dusb_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace corvane::usb;
    if (auto values = parse_parameter_data({bytes, size})) {
        // Every value inside the answer: the count, then per value its id and error byte, and for a
        // value its length field and bytes.
        std::size_t used = 2;
        for (const ParameterValue& v : *values) used += 3 + (v.ok ? 2 + v.value.size() : 0);
        if (used > size) std::abort();
    }
    auto connection = corvane::fuzzing::connection_answering({bytes, size});
    auto identity = read_calculator_id(connection);
    if (identity)
        for (char c : *identity)
            if (c < 0x20 || c > 0x7E) std::abort();  // the id is shown as hexadecimal or a plain ASCII serial
    return 0;
}
