/*
 * The mutex guards a single job slot: split() fills it and works on its own half, while loop()
 * takes the job, runs the other half unlocked, stores its failure and empties the slot. A null
 * body_ means the helper is idle, and both sides wait on the same condition variable, so the class
 * relies on one split() at a time.
 */
#include "common/helper_thread.h"

#include "common/worker.h"

namespace vorin {
namespace {

// Runs every other index from `first`; what it threw, if anything.
std::exception_ptr run_half(std::size_t first, std::size_t count, const HelperThread::Body& body)
{
    try {
        for (std::size_t i = first; i < count; i += 2) body(i);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

HelperThread::HelperThread() : thread_(named_thread("refresh-helper", [this] { loop(); })) {}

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
    const std::exception_ptr mine = run_half(0, count, body);
    std::unique_lock lock(mutex_);
    // This wait comes before either rethrow because the helper still reads the caller's body
    // through a pointer, which must outlive its half.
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
        const std::exception_ptr failure = run_half(1, count, body);
        lock.lock();
        failure_ = failure;
        body_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace vorin
