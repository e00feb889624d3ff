// One long-lived thread that shares a loop's iterations with the caller: the caller runs the
// even ones, the helper the odd ones, and the call returns when both halves are done. An
// exception thrown by the helper's half is thrown again by the call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorin {

class HelperThread {
public:
    using Body = std::function<void(std::size_t index)>;
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    void split(std::size_t count, const Body& body);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    const Body* body_ = nullptr;  // the helper's job while set
    std::size_t count_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorin
