// The screen as a device may answer the request for it: a parameter answer whose last value may run past
// what its 16-bit length says, delay acknowledgements before it (scripted_answers.h gives the form).
#include <cstdint>
#include <cstdlib>

#include "fuzz/scripted_answers.h"
#include "usb/calculator_contents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace corvane::usb;
    auto connection = corvane::fuzzing::connection_answering({bytes, size});
    auto pixels = read_screen(connection);
    if (pixels && pixels->size() != kScreenWidth * kScreenHeight) std::abort();
    return 0;
}
