/*
 * Does nothing on this platform; callers make the same call everywhere.
 */
#include "demo/broken_pipe.h"

namespace corvane::standin {

void ignore_broken_pipes_on_this_thread() {}

}  // namespace corvane::standin
