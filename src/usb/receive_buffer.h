#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace corvane::usb {

// Bytes read from the calculator and not yet taken as packets. Consuming from the front only moves a
// read offset; the bytes behind it are moved down at most when the dead front is at least as large as
// the live rest, so taking many packets out of one large reply costs time linear in its size.
class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ReceiveBuffer(ReceiveBuffer&& other) noexcept
        : bytes_(std::move(other.bytes_)), head_(std::exchange(other.head_, 0)) {
        other.bytes_.clear();
    }
    ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        head_ = std::exchange(other.head_, 0);
        other.bytes_.clear();
        return *this;
    }

    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    std::span<const std::uint8_t> view() const { return {bytes_.data() + head_, size()}; }

    void append(std::span<const std::uint8_t> more) {
        if (head_ > 0 && head_ >= size()) compact();
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }

    // Removes the first n bytes (n <= size()).
    void consume(std::size_t n) {
        head_ += n;
        if (head_ == bytes_.size()) {
            bytes_.clear();
            head_ = 0;
        }
    }

    std::size_t capacity() const { return bytes_.capacity(); }

private:
    void compact() {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

}  // namespace corvane::usb
