// The program's long-lived thread: a named thread with a mailbox. Anyone posts a message; the
// thread handles what was posted in order (Keep::All) or only the newest still waiting
// (Keep::Newest: a slow handler never has requests queue up behind it). What it has to say
// goes back to the owner's thread through `hand_back` (nothing once the worker is destroyed).
// Destroying the worker waits for the message in hand; messages still waiting are dropped.
// Work that lives in Qt's own event loop (a reader's port, an HTTP fetch) runs on a QThread,
// whose event queue is the mailbox; the journal's writer and the broker link keep mailboxes
// of their own shape on a named thread made here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <QObject>

#include "common/task.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace vorin {

// A thread named `name` (seen in top, perf and the benchmarks) running `body`.
inline std::thread named_thread(std::string name, std::function<void()> body)
{
    return std::thread([name = std::move(name), body = std::move(body)] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
        body();
    });
}

template <typename M>
class Worker {
public:
    enum class Keep { All, Newest };
    using Handle = std::function<void(M message, const HandBack& hand_back)>;

    Worker(QObject* context, std::string name, Keep keep, Handle handle)
        : context_(context), keep_(keep), handle_(std::move(handle)), thread_(named_thread(std::move(name), [this] { loop(); }))
    {
    }
    ~Worker()
    {
        *kept_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            mailbox_.clear();
        }
        wake_.notify_one();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(M message)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (keep_ == Keep::Newest) mailbox_.clear();  // an older waiting message is dropped
            mailbox_.push_back(std::move(message));
        }
        wake_.notify_one();
    }

private:
    void loop()
    {
        const HandBack hand_back = [context = context_, kept = kept_](std::function<void()> what) {
            QMetaObject::invokeMethod(
                context,
                [kept, what = std::move(what)] {
                    if (*kept) what();
                },
                Qt::QueuedConnection);
        };
        for (;;) {
            M message;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !mailbox_.empty(); });
                if (stopping_) return;
                message = std::move(mailbox_.front());
                mailbox_.pop_front();
            }
            handle_(std::move(message), hand_back);
        }
    }

    QObject* context_;
    const Keep keep_;
    const Handle handle_;
    std::shared_ptr<bool> kept_ = std::make_shared<bool>(true);  // read and written on the owner's thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<M> mailbox_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace vorin
