#pragma once
// Bytes an adapter backend has received and the engine has not read yet, in
// arrival order. Owned and used by the receive thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "transport/reg_value.h"

namespace tarvex {

class RxQueue {
public:
    std::size_t size() const { return buf_.size() - start_; }

    void append(const std::uint8_t* data, std::size_t n) { buf_.insert(buf_.end(), data, data + n); }

    // Up to n bytes from the front.
    Bytes take(std::size_t n) {
        n = std::min(n, size());
        const auto first = buf_.begin() + static_cast<std::ptrdiff_t>(start_);
        Bytes out(first, first + static_cast<std::ptrdiff_t>(n));
        start_ += n;
        if (start_ == buf_.size()) {
            buf_.clear();
            start_ = 0;
        }
        return out;
    }

private:
    Bytes buf_;
    std::size_t start_ = 0;
};

}  // namespace tarvex
