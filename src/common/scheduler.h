// Every delayed call of the reader connection goes through a Scheduler, so a test can run the
// delays by hand and prove that nothing else is waiting to happen.
#pragma once

#include <functional>
#include <vector>

#include <QPointer>

class QObject;

namespace vorin {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls `task` once, `ms` milliseconds from now, on `context`'s thread; never once
    // `context` is gone.
    virtual void call_after(int ms, QObject* context, std::function<void()> task) = 0;
};

// Qt's single-shot timers.
class QtScheduler final : public Scheduler {
public:
    void call_after(int ms, QObject* context, std::function<void()> task) override;
};

// Runs the delayed calls only when told to; for tests and tools. Single-threaded.
class ManualScheduler final : public Scheduler {
public:
    void call_after(int ms, QObject* context, std::function<void()> task) override;
    // Moves time on by `ms`, running every call that falls due in order of time, those
    // scheduled meanwhile included.
    void advance(int ms);
    // Calls still waiting (those whose context is gone are not counted).
    int pending() const;

private:
    struct Call {
        long long due_ms;
        long long order;
        QPointer<QObject> context;
        std::function<void()> task;
    };
    bool _run_next_due(long long until_ms);

    long long now_ms_ = 0;
    long long next_order_ = 0;
    std::vector<Call> calls_;
};

}  // namespace vorin
