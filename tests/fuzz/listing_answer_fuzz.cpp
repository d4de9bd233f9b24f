// A listing as a device may answer it: the free-memory answer, then variable headers until the end of
// transmission, delay acknowledgements anywhere between (scripted_answers.h gives the input's form).
#include <cstdint>
#include <cstdlib>

#include "fuzz/scripted_answers.h"
#include "usb/calculator_contents.h"
#include "usb/dusb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto connection = corvane::fuzzing::connection_answering({bytes, size});
    auto contents = corvane::usb::read_contents(connection);
    // Whatever came, no more than a calculator can hold was kept, and never more waiting than allowed.
    if (contents && contents->variables.size() > 65536) std::abort();
    if (connection.waited > corvane::usb::dusb::kMostWaitedPerOperation) std::abort();
    return 0;
}
