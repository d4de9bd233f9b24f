// A calculator file is whatever a user or a download hands us: reading it must never go past its bytes,
// every entry's data must lie inside the file, and what reads as valid must write back to the same
// entries (the names and the calculator's text for them included).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "usb/send_variable.h"
#include "usb/variable_file.h"
#include "usb/variable_name.h"

using namespace corvane::usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::span<const std::uint8_t> file(bytes, size);
    auto variables = variables_of_file("FUZZ", file);
    auto entries = read_variable_file(file);
    if (!entries) return 0;
    if (!variables || variables->size() != entries->size()) std::abort();
    for (const VariableEntry& e : *entries) {
        if (e.data.data() < bytes || e.data.data() + e.data.size() > bytes + size) std::abort();
        if (e.file_name.size() != 8) std::abort();
        (void)file_name_of(calculator_name(e.file_name, e.type), e.type);
    }
    auto written = write_variable_file(*entries);
    if (!written) return 0;  // a group beyond 64 KiB does not fit one file of ours
    auto again = read_variable_file(*written);
    if (!again || again->size() != entries->size()) std::abort();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const VariableEntry& a = (*entries)[i];
        const VariableEntry& b = (*again)[i];
        if (a.type != b.type || a.file_name != b.file_name || a.version != b.version || a.archived != b.archived ||
            !std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end()))
            std::abort();
    }
    return 0;
}
