// A fixed-capacity series that drops its oldest value when a new one arrives while full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorin {

template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity) : capacity_(capacity) {}

    void push_back(const T& value)
    {
        if (data_.size() < capacity_) {
            data_.push_back(value);
            return;
        }
        data_[head_] = value;
        head_ = (head_ + 1) % capacity_;
    }

    std::size_t size() const { return data_.size(); }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return data_.empty(); }
    // Logical index: 0 is the oldest value.
    const T& operator[](std::size_t i) const { return data_[(head_ + i) % data_.size()]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[data_.size() - 1]; }

    void clear()
    {
        data_.clear();
        head_ = 0;
    }

    // The values oldest first, written to `out` (resized to fit).
    void copy_to(std::vector<T>& out) const
    {
        out.resize(data_.size());
        auto tail = std::copy(data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end(), out.begin());
        std::copy(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_), tail);
    }
    std::vector<T> to_vector() const
    {
        std::vector<T> out;
        copy_to(out);
        return out;
    }

private:
    std::size_t capacity_;
    std::size_t head_ = 0;  // position of the oldest value once full
    std::vector<T> data_;
};

}  // namespace vorin
