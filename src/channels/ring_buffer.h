// A fixed-capacity series that drops its oldest value when a new one arrives while full. The
// values stay contiguous (oldest first) so plotting reads them without copying: storage is
// twice the capacity and the live window slides along it, moved back to the start once per
// `capacity` appends. Every value also has an absolute index (count of values ever appended
// before it), so a reader can tell which values it has already seen.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorin {

template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity) : capacity_(capacity) {}

    void push_back(const T& value)
    {
        if (end_ == 2 * capacity_) {
            std::copy(data_.begin() + static_cast<std::ptrdiff_t>(begin_), data_.begin() + static_cast<std::ptrdiff_t>(end_),
                      data_.begin());
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == data_.size()) data_.push_back(value);
        else data_[end_] = value;
        ++end_;
        ++appended_;
        if (end_ - begin_ > capacity_) ++begin_;
    }

    std::size_t size() const { return end_ - begin_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return end_ == begin_; }
    // Logical index: 0 is the oldest value.
    const T& operator[](std::size_t i) const { return data_[begin_ + i]; }
    const T& front() const { return data_[begin_]; }
    const T& back() const { return data_[end_ - 1]; }
    const T* data() const { return data_.data() + begin_; }
    // Absolute index of front(): how many values were appended before it.
    std::uint64_t first_index() const { return appended_ - size(); }

    void clear()
    {
        begin_ = end_ = 0;  // absolute indices keep counting: old and new values never share one
    }

    std::vector<T> to_vector() const { return std::vector<T>(data(), data() + size()); }

private:
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t appended_ = 0;
    std::vector<T> data_;
};

}  // namespace vorin
