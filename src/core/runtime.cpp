#include "core/runtime.h"

#include <exception>
#include <system_error>
#include <typeinfo>

namespace corvane {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    dropped.clear();  // outside the lock: a job's captures may do work when destroyed
    for (std::thread& t : threads_) t.join();
}

bool WorkerPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    // Jobs still in the queue are already promised to idle workers that were woken for them but have
    // not taken them yet: only the idle workers beyond those are free for this job.
    if (idle_workers_locked() == 0 && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No new thread: a busy worker will pick the job up later, if there is one.
            if (threads_.empty()) return false;
        }
    }
    queue_.push_back(std::move(job));
    lock.unlock();
    wake_.notify_one();
    return true;
}

std::size_t WorkerPool::idle_workers_locked() const { return idle_ > queue_.size() ? idle_ - queue_.size() : 0; }

std::size_t WorkerPool::idle_workers() {
    std::lock_guard lock(mutex_);
    return idle_workers_locked();
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

Runtime::Runtime() : blocking_(64), tasks_(64) {}

bool Runtime::spawn(std::move_only_function<void()> task) { return tasks_.submit(std::move(task)); }

namespace detail {

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("the worker stopped with an unexpected error (") + e.what() + ")";
    } catch (...) {
        return "the worker stopped with an unexpected error of unknown type";
    }
}

}  // namespace detail
}  // namespace corvane
