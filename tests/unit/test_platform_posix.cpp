/*
 * Implements the test platform header with POSIX calls: setenv replacing any existing value, and
 * pipe.
 */
#include <unistd.h>

#include <cstdlib>

#include "unit/test_platform.h"

namespace corvane::testing {

void set_environment(const char* name, const char* value) {
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

bool make_pipe(int (&fds)[2]) { return ::pipe(fds) == 0; }

}  // namespace corvane::testing
