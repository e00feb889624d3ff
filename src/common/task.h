// The one way long work leaves a thread and comes back: `work` runs on a thread of its own
// (with a flag it checks to stop early) and its typed result is handed to `done` on the
// thread of `context`. A task that is let go (destroyed) delivers nothing more: its owner
// waits for the work, and a result already on its way is dropped, so a newer task's owner never
// hears an older one. Work that has something to show before it ends (rows described one by
// one) hands it back through `hand_back`, on the same terms. The other kind of thread the
// program makes is a long-lived worker with a mailbox (the journal's writer, the broker link,
// the readers' links).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>

#include "common/background_task.h"

namespace vorin {

// Runs `what` on the task's owner's thread, unless the task was let go meanwhile.
using HandBack = std::function<void(std::function<void()> what)>;

template <typename T>
class Task {
public:
    using Work = std::function<T(const std::atomic<bool>& cancelled)>;
    using WorkHandingBack = std::function<T(const std::atomic<bool>& cancelled, const HandBack& hand_back)>;
    using Done = std::function<void(T result)>;

    Task(QObject* context, Work work, Done done)
        : Task(context,
               WorkHandingBack([work = std::move(work)](const std::atomic<bool>& cancelled, const HandBack&) { return work(cancelled); }),
               std::move(done))
    {
    }
    Task(QObject* context, WorkHandingBack work, Done done)
        : task_([context, kept = kept_, work = std::move(work), done = std::move(done)](const std::atomic<bool>& cancelled) {
              const HandBack hand_back = [context, kept](std::function<void()> what) {
                  QMetaObject::invokeMethod(
                      context,
                      [kept, what = std::move(what)] {
                          if (*kept) what();
                      },
                      Qt::QueuedConnection);
              };
              auto result = std::make_shared<T>(work(cancelled, hand_back));
              hand_back([result, done] { done(std::move(*result)); });
          })
    {
    }
    ~Task() { *kept_ = false; }  // read and written on the owner's thread only
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void cancel() { task_.cancel(); }

private:
    std::shared_ptr<bool> kept_ = std::make_shared<bool>(true);  // before task_: the work captures it
    BackgroundTask task_;
};

}  // namespace vorin
