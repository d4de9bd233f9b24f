#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace corvane {

// A pool that starts a thread whenever a job arrives and no worker is free, up to a cap; further jobs
// wait in order. Destroying the pool drops the jobs that have not started and waits for those that have.
class WorkerPool {
public:
    using Job = std::move_only_function<void()>;

    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the pool is shutting down or no worker thread could be started; the job is then
    // dropped without running.
    bool submit(Job job);

    // Workers waiting for a job that have not been handed one yet.
    std::size_t idle_workers();

private:
    void work();
    std::size_t idle_workers_locked() const;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

// The shell's task runtime: every command call runs as its own task, and blocking work (USB I/O,
// waits) runs on a separate pool of blocking workers that the task awaits.
class Runtime {
public:
    Runtime();

    // Starts one command call on a task thread of its own. False when no thread could take it (the
    // runtime is stopping, or the system would not start one): the task is then dropped without
    // running, and the caller answers for it.
    [[nodiscard]] bool spawn(std::move_only_function<void()> task);

    // Runs `work` on a blocking worker and waits for it. The work's own result passes through
    // unchanged; a worker that ends by an exception, or that never runs, becomes
    // "{failure_prefix}: {reason}" (for example "USB task failed: ...").
    template <class T>
    Result<T> run_blocking(std::string_view failure_prefix, std::move_only_function<Result<T>()> work);

private:
    // Declared first so that it is destroyed last: tasks that are still running wait on it.
    WorkerPool blocking_;
    WorkerPool tasks_;
};

namespace detail {
std::string describe_current_exception();
}

template <class T>
Result<T> Runtime::run_blocking(std::string_view failure_prefix, std::move_only_function<Result<T>()> work) {
    std::promise<Result<T>> promise;
    std::future<Result<T>> answer = promise.get_future();
    bool started = blocking_.submit([promise = std::move(promise), work = std::move(work)]() mutable {
        try {
            promise.set_value(work());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    auto worker_failed = [&](std::string_view reason) {
        return fail(std::string(failure_prefix) + ": " + std::string(reason));
    };
    if (!started) return worker_failed("no worker thread could be started");
    try {
        return answer.get();
    } catch (const std::future_error& e) {
        if (e.code() == std::future_errc::broken_promise)
            return worker_failed("the worker was cancelled before it finished");
        return worker_failed(detail::describe_current_exception());
    } catch (...) {
        return worker_failed(detail::describe_current_exception());
    }
}

}  // namespace corvane
