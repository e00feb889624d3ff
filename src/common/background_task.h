// One piece of long work on its own thread, with a flag it checks to stop early. The owner's
// destructor asks it to stop and waits, so the work never outlives what it reports to.
// Results go back to the GUI thread as queued calls on a QObject.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vorin {

class BackgroundTask {
public:
    using Work = std::function<void(const std::atomic<bool>& cancelled)>;
    explicit BackgroundTask(Work work)
        : thread_([this, work = std::move(work)] { work(cancelled_); })
    {
    }
    ~BackgroundTask()
    {
        cancelled_ = true;
        thread_.join();
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void cancel() { cancelled_ = true; }

private:
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

}  // namespace vorin
