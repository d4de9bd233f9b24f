#pragma once

// A write to a connection its peer has closed must fail, not end the process. One file per platform
// (broken_pipe_posix.cpp, broken_pipe_windows.cpp).

namespace corvane::standin {

// For this thread and the threads it starts afterwards: such a write fails with an error of its own
// (EPIPE) instead of raising SIGPIPE. The HTTP library already ignores SIGPIPE process-wide when it loads;
// blocking it here keeps that so even if a test installs a handler of its own. Windows has no such signal:
// the write fails with an error there anyway, and this does nothing.
void ignore_broken_pipes_on_this_thread();

}  // namespace corvane::standin
