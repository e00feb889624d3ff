#include "common/helper_thread.h"

namespace vorin {

HelperThread::HelperThread() : thread_([this] { loop(); }) {}

HelperThread::~HelperThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HelperThread::split(std::size_t count, const Body& body)
{
    {
        std::lock_guard lock(mutex_);
        body_ = &body;
        count_ = count;
        failure_ = nullptr;
    }
    changed_.notify_all();
    std::exception_ptr mine;
    try {
        for (std::size_t i = 0; i < count; i += 2) body(i);
    } catch (...) {
        mine = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return body_ == nullptr; });
    if (mine) std::rethrow_exception(mine);
    if (failure_) std::rethrow_exception(failure_);
}

void HelperThread::loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || body_ != nullptr; });
        if (stopping_) return;
        const Body& body = *body_;
        const std::size_t count = count_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            for (std::size_t i = 1; i < count; i += 2) body(i);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        failure_ = failure;
        body_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace vorin
