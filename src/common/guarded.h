#pragma once

#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane {

// Marks a lock whose holder left by an exception: what it guarded may be half-changed.
struct Poisoned {};

// A value behind its own mutex that remembers a failure: when the code holding the lock leaves by an
// exception, the lock is marked poisoned, and every later access is refused with Poisoned. Callers
// decide what a poisoned lock means for them (an error text, a cache miss).
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(value) under the lock and returns what it returns, or Poisoned without running it.
    template <class F>
    auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, Poisoned> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::unexpected(Poisoned{});
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
                std::forward<F>(f)(value_);
                return {};
            } else {
                return std::forward<F>(f)(value_);
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace corvane
