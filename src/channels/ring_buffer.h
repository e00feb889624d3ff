// A fixed-capacity series that drops its oldest value when a new one arrives while full. The
// values stay contiguous (oldest first) so plotting reads them without copying: storage is
// the capacity and a quarter more, and the live window slides along it, moved back to the
// start once per quarter-capacity appends (a full series' memory is 1.25 times its values,
// not twice: a long run touches no more). Every value also has an absolute index (count of values ever appended
// before it), so a reader can tell which values it has already seen, and an identity no other
// series (a copy included) has: the same identity and absolute index always mean the same value.
// `share()` hands another thread the current values without copying them: appends write only
// past the shared range, and anything that would overwrite it (the move back to the start,
// refilling after `clear()`) first gives this buffer fresh storage while a share is alive.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorin {

// Values of a ring buffer at the moment it was shared; never changes, readable on any thread.
template <typename T>
struct SharedRange {
    std::shared_ptr<const std::vector<T>> storage;
    std::size_t begin = 0;
    std::size_t size = 0;
    const T* data() const { return storage ? storage->data() + begin : nullptr; }
    std::vector<T> to_vector() const { return size ? std::vector<T>(data(), data() + size) : std::vector<T>(); }
};

template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity) : capacity_(capacity), slack_(std::max<std::size_t>(1, capacity / 4)) {}
    RingBuffer(const RingBuffer& other) : RingBuffer(other.capacity_) { *this = other; }
    RingBuffer& operator=(const RingBuffer& other)
    {
        if (this == &other) return *this;
        const std::uint64_t own = identity_;  // a copy goes on on its own: same indices, other values
        capacity_ = other.capacity_, slack_ = other.slack_, begin_ = 0, end_ = other.size(), appended_ = other.appended_;
        data_ = other.data_ ? std::make_shared<std::vector<T>>(other.data(), other.data() + other.size()) : nullptr;
        if (data_) data_->reserve(capacity_ + slack_);
        identity_ = own;
        return *this;
    }
    // A buffer moved from starts again under an identity of its own (its indices go on counting).
    RingBuffer(RingBuffer&& other) noexcept
        : capacity_(other.capacity_),
          slack_(other.slack_),
          begin_(other.begin_),
          end_(other.end_),
          appended_(other.appended_),
          data_(std::move(other.data_)),
          identity_(other.identity_)
    {
        other.forget_moved_values();
    }
    RingBuffer& operator=(RingBuffer&& other) noexcept
    {
        if (this == &other) return *this;
        capacity_ = other.capacity_, slack_ = other.slack_, begin_ = other.begin_, end_ = other.end_, appended_ = other.appended_;
        data_ = std::move(other.data_);
        identity_ = other.identity_;
        other.forget_moved_values();
        return *this;
    }

    void push_back(const T& value)
    {
        if (!data_) data_ = fresh_storage(std::min<std::size_t>(FIRST_STORAGE, capacity_ + slack_));
        if (end_ == capacity_ + slack_) move_to_start();
        else if (end_ == data_->capacity()) grow();
        if (end_ == data_->size()) data_->push_back(value);  // never reallocates: capacity reserved
        else (*data_)[end_] = value;
        ++end_;
        ++appended_;
        if (end_ - begin_ > capacity_) ++begin_;
    }

    std::size_t size() const { return end_ - begin_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return end_ == begin_; }
    // Logical index: 0 is the oldest value.
    const T& operator[](std::size_t i) const { return (*data_)[begin_ + i]; }
    const T& front() const { return (*data_)[begin_]; }
    const T& back() const { return (*data_)[end_ - 1]; }
    const T* data() const { return data_ ? data_->data() + begin_ : nullptr; }
    // Absolute index of front(): how many values were appended before it.
    std::uint64_t first_index() const { return appended_ - size(); }
    std::uint64_t identity() const { return identity_; }

    void clear()
    {
        begin_ = end_ = 0;  // absolute indices keep counting: old and new values never share one
        if (data_.use_count() > 1) data_.reset();  // a share keeps the old values
        else std::atomic_thread_fence(std::memory_order_acquire);
    }

    std::vector<T> to_vector() const { return std::vector<T>(data(), data() + size()); }
    SharedRange<T> share() const { return {data_, begin_, size()}; }

private:
    // Storage starts small and doubles up to the whole capacity and slack. It is never
    // reallocated in place: a larger one takes the values, and shares keep the old one.
    static constexpr std::size_t FIRST_STORAGE = 1024;
    std::shared_ptr<std::vector<T>> fresh_storage(std::size_t room) const
    {
        auto storage = std::make_shared<std::vector<T>>();
        storage->reserve(room);
        return storage;
    }
    void grow() { move_to_fresh_storage(std::min(2 * data_->capacity(), capacity_ + slack_)); }
    // The held values to the start of new storage of `room` values; shares keep the old one.
    void move_to_fresh_storage(std::size_t room)
    {
        auto storage = fresh_storage(room);
        storage->assign(data_->begin() + static_cast<std::ptrdiff_t>(begin_), data_->begin() + static_cast<std::ptrdiff_t>(end_));
        data_ = std::move(storage);
        end_ -= begin_;
        begin_ = 0;
    }
    void move_to_start()
    {
        if (data_.use_count() > 1) return move_to_fresh_storage(capacity_ + slack_);
        // The last share was let go on another thread: its reads happen before these writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        std::copy(data_->begin() + static_cast<std::ptrdiff_t>(begin_), data_->begin() + static_cast<std::ptrdiff_t>(end_), data_->begin());
        end_ -= begin_;
        begin_ = 0;
    }

    std::size_t capacity_;
    std::size_t slack_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t appended_ = 0;
    std::shared_ptr<std::vector<T>> data_;
    std::uint64_t identity_ = next_identity();

    void forget_moved_values()
    {
        begin_ = end_ = 0;
        data_.reset();
        identity_ = next_identity();
    }
    static std::uint64_t next_identity()
    {
        static std::atomic<std::uint64_t> made{0};
        return ++made;
    }
};

}  // namespace vorin
