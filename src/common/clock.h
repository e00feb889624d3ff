// Every "now" of the program is read through a Clock, so tests can set the time.
#pragma once

#include <atomic>

#include <QDateTime>

namespace vorin {

// Implementations are safe to read from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock seconds since the Unix epoch.
    virtual double now() const = 0;
    // The same moment as a local date and time.
    virtual QDateTime now_local() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    QDateTime now_local() const override;
};

// A clock that stands still until it is moved; for tests, tools and benchmarks. Reader
// threads read it too (they time each sample), so its reading is atomic.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double seconds = 1.7e9) : seconds_(seconds) {}
    double now() const override { return seconds_.load(); }
    QDateTime now_local() const override;
    void set(double seconds) { seconds_.store(seconds); }
    void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }

private:
    std::atomic<double> seconds_;
};

// "%Y-%m-%dT%H-%M-%S", the time stamp of default file names.
QString file_time_stamp(const QDateTime& local);

}  // namespace vorin
