#pragma once

// What the tests need of the system that the C libraries of Linux and Windows spell differently: the
// environment and a pipe. One file per platform (test_platform_posix.cpp, test_platform_windows.cpp).

namespace corvane::testing {

// Sets an environment variable of this process, or removes it when `value` is null.
void set_environment(const char* name, const char* value);

// A pipe as two file descriptors, [0] to read and [1] to write, passing bytes unchanged. False on failure.
bool make_pipe(int (&fds)[2]);

}  // namespace corvane::testing
