// A variable header on its own (the parser), and a variable request's whole answer: the header, then the
// contents, delay acknowledgements anywhere between (scripted_answers.h gives the input's form).
#include <cstdint>
#include <cstdlib>

#include "fuzz/scripted_answers.h"
#include "usb/calculator_contents.h"
#include "usb/dusb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace corvane::usb;
    if (auto header = parse_variable_header({bytes, size})) {
        std::size_t held = header->name.size();
        for (const auto& [id, value] : header->attributes) held += value.size();
        if (held > size) std::abort();  // nothing read from past the end
    }
    auto connection = corvane::fuzzing::connection_answering({bytes, size});
    const std::uint8_t name[] = {'N', 'O', 'T', 'E', 'S'};
    std::size_t last = 0;
    auto variable = read_variable(connection, name, 0x15, [&](std::size_t got, std::size_t total) {
        if (got > total || got < last) std::abort();  // progress runs forward, never past the size
        last = got;
    });
    if (variable && variable->data.size() > dusb::kMaxVirtualPacket) std::abort();
    return 0;
}
