#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "unit/test_platform.h"

namespace corvane::testing {

// The C runtime's copy of the environment, which getenv reads (an empty value removes the variable).
void set_environment(const char* name, const char* value) { ::_putenv_s(name, value != nullptr ? value : ""); }

// Binary, so that no line feed becomes CR LF on the way; the buffer holds what the tests write at once.
bool make_pipe(int (&fds)[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY) == 0; }

}  // namespace corvane::testing
