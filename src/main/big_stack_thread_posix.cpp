/*
 * POSIX form of run_on_big_stack: a pthread created with the requested stack size runs work,
 * passed by address, and is joined before returning.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "main/big_stack_thread.h"

namespace corvane {

Result<> run_on_big_stack(std::size_t stack_bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return fail(std::string("no thread attributes"));
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            (*static_cast<std::function<void()>*>(data))();
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    // The attributes are destroyed before the result is checked, so both paths release them;
    // pthread_create returns its error number instead of setting errno.
    if (rc != 0) return fail(std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace corvane
