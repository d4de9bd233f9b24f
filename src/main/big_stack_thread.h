#pragma once

// Running one piece of work on a thread of its own with a stack of a given size, and waiting for it.
// The platform's seam: POSIX threads here (big_stack_thread_posix.cpp); a Windows build brings its own.

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace corvane {

// Runs `work` on a new thread with `stack_bytes` of stack and joins it. Fails (without running the
// work) only when no such thread can be started.
Result<> run_on_big_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace corvane
