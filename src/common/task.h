// The one way long work leaves a thread and comes back: `work` runs on a thread of its own
// (with a flag it checks to stop early) and its typed result is handed to `done` on the
// thread of `context`, unless `context` is gone by then. The task's owner waits for the work
// when it lets the task go, so the work never outlives what it reports to. The other kind of
// thread the program makes is a long-lived worker with a mailbox (the journal's writer, the
// broker link, the readers' links).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>

#include "common/background_task.h"

namespace vorin {

template <typename T>
class Task {
public:
    using Work = std::function<T(const std::atomic<bool>& cancelled)>;
    using Done = std::function<void(T result)>;

    Task(QObject* context, Work work, Done done)
        : task_([context, work = std::move(work), done = std::move(done)](const std::atomic<bool>& cancelled) {
              auto result = std::make_shared<T>(work(cancelled));
              QMetaObject::invokeMethod(
                  context, [result, done] { done(std::move(*result)); }, Qt::QueuedConnection);
          })
    {
    }
    void cancel() { task_.cancel(); }

private:
    BackgroundTask task_;
};

}  // namespace vorin
