// A worker's progress (0..1) shown on a progress bar of the GUI thread: a queued update only
// when the shown value changes, so a long job posts at most a thousand of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>

namespace vorin {

// For the worker: reports to `bar` (range 0..1000) and answers whether to go on.
inline std::function<bool(double)> progress_relay(QPointer<QProgressBar> bar, const std::atomic<bool>& cancelled)
{
    auto shown = std::make_shared<int>(-1);
    return [bar, &cancelled, shown](double fraction) {
        const int value = static_cast<int>(fraction * 1000.0);
        if (value != *shown) {
            *shown = value;
            QMetaObject::invokeMethod(bar, [bar, value] {
                if (bar) bar->setValue(value);
            }, Qt::QueuedConnection);
        }
        return !cancelled;
    };
}

}  // namespace vorin
