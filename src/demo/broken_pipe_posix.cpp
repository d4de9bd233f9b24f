/*
 * Blocks SIGPIPE in the calling thread's signal mask; threads it starts afterwards inherit that
 * mask.
 */
#include "demo/broken_pipe.h"

#include <pthread.h>

#include <csignal>

namespace corvane::standin {

void ignore_broken_pipes_on_this_thread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace corvane::standin
