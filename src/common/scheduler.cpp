/*
 * Delays calls through Qt timers or through a hand-moved clock, whose advance() runs the due calls
 * one at a time on the calling thread.
 */
#include "common/scheduler.h"

#include <algorithm>

#include <QTimer>

namespace vorin {

void QtScheduler::call_after(int ms, QObject* context, std::function<void()> task)
{
    QTimer::singleShot(ms, context, std::move(task));
}

void ManualScheduler::call_after(int ms, QObject* context, std::function<void()> task)
{
    // The running order number breaks ties, so calls due at the same millisecond run as they were
    // scheduled.
    calls_.push_back({now_ms_ + std::max(ms, 0), next_order_++, context, std::move(task)});
}

void ManualScheduler::advance(int ms)
{
    const long long until = now_ms_ + std::max(ms, 0);
    while (_run_next_due(until)) {
    }
    now_ms_ = until;
}

bool ManualScheduler::_run_next_due(long long until_ms)
{
    const auto earlier = [](const Call& a, const Call& b) { return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order; };
    const auto next = std::min_element(calls_.begin(), calls_.end(), earlier);
    if (next == calls_.end() || next->due_ms > until_ms) return false;
    // Taken out of the list before it runs, because the task may schedule more calls and
    // invalidate the iterator.
    Call call = std::move(*next);
    calls_.erase(next);
    now_ms_ = call.due_ms;
    if (call.context) call.task();
    return true;
}

int ManualScheduler::pending() const
{
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [](const Call& c) { return !c.context.isNull(); }));
}

}  // namespace vorin
