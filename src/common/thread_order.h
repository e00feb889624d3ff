// Orderings between threads that ThreadSanitizer cannot see by itself. Qt's mutexes and wait
// conditions are futex based and Debian's Qt is not instrumented, so for the sanitizer a
// QThread::wait() orders nothing: what the thread did before it ended looks unordered with
// what the waiting thread does after. These marks state that ordering; outside a
// ThreadSanitizer build they are empty.
#pragma once

#include <QThread>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace vorin {

// Everything this thread did so far happens before a later `after(address)`.
inline void happens_before([[maybe_unused]] const void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void happens_after([[maybe_unused]] const void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(address));
#endif
}

// Marks the end of `thread`'s work (its finished signal, sent on that thread) for joined().
inline void mark_thread_end(QThread& thread)
{
    QObject::connect(&thread, &QThread::finished, &thread, [&thread] { happens_before(&thread); }, Qt::DirectConnection);
}

// Waits for `thread` to end; what it did is ordered before what follows.
inline void join(QThread& thread)
{
    thread.wait();
    happens_after(&thread);
}

}  // namespace vorin
