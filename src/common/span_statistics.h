// What a scientist asks of a stretch of a trace: how many samples, their mean, spread, extremes
// and drift (least-squares slope); the rate over a trailing window, where it first reaches a
// threshold (an onset) and the largest value (the peak). Pure arithmetic, used by the window,
// the command line and the transforms alike.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace vorin::stats {

// The moments of samples (t, x) taken one at a time or merged from parts (Welford's update and
// Chan's merge: no sums of squares of large numbers, so a day of samples keeps its digits).
class SpanMoments {
public:
    void add(double t, double x);
    void merge(const SpanMoments& other);
    // The moments of n samples in two columns, their finite ones only (from sums about the
    // first sample: close neighbours, as a block of a log is, keep every digit).
    static SpanMoments of(const double* t, const double* x, std::size_t n);
    std::size_t count() const { return n_; }
    double mean() const { return mean_x_; }
    double mean_time() const { return mean_t_; }
    std::optional<double> sd() const;  // with n − 1; none below two samples
    double min() const { return min_; }
    double max() const { return max_; }
    // Least-squares slope of x over t, per second; none below two distinct times.
    std::optional<double> slope() const;

private:
    std::size_t n_ = 0;
    double mean_t_ = 0, mean_x_ = 0;
    double m2_t_ = 0, m2_x_ = 0, c_tx_ = 0;
    double min_ = std::numeric_limits<double>::infinity();
    double max_ = -std::numeric_limits<double>::infinity();
};

// ∫x dt over consecutive samples by the trapezoid rule (K·s for a ΔT trace).
class SpanArea {
public:
    void add(double t, double x);
    double area() const { return area_; }

private:
    std::optional<std::pair<double, double>> last_;
    double area_ = 0;
};

// The least-squares slope of the samples in (t − window, t], in units per minute, as samples
// arrive in time order. Defined only once the samples reach back a whole window: a window of
// two samples a few milliseconds apart would make noise a rate.
class TrailingRate {
public:
    explicit TrailingRate(double window_seconds) : window_(window_seconds) {}
    // The rate at this sample, once there is one. A sample earlier than the one before it
    // starts the window over (counted in `restarts`).
    std::optional<double> add(double t, double x);
    std::size_t restarts() const { return restarts_; }
    // The window keeps at most this many samples (the oldest go first, counted in `dropped`):
    // a file of equal times must not hold memory without bound.
    static constexpr std::size_t MAX_SAMPLES = std::size_t{1} << 20;
    std::size_t dropped() const { return dropped_; }
    void reset();

private:
    void pop_front();
    void rebase();
    double window_;
    std::deque<std::pair<double, double>> samples_;
    std::optional<double> first_time_;
    // Sums of (t − t0) and (x − x0) from the anchor (t0, x0), moved to the oldest sample every
    // time the window has turned over once, so rounding never builds up.
    double t0_ = 0, x0_ = 0;
    double st_ = 0, sx_ = 0, stt_ = 0, stx_ = 0;
    std::size_t popped_since_rebase_ = 0;
    std::size_t restarts_ = 0, dropped_ = 0;
};

// The onset (the first sample whose trailing rate reaches the threshold) and the peak (the
// largest value, at its first time) of one trace.
class OnsetFinder {
public:
    OnsetFinder(double threshold_per_minute, double window_seconds) : threshold_(threshold_per_minute), rate_(window_seconds) {}
    void add(double t, double x);
    std::optional<double> onset() const { return onset_; }
    std::optional<std::pair<double, double>> peak() const { return peak_; }  // (value, time)
    const TrailingRate& rate() const { return rate_; }

private:
    double threshold_;
    TrailingRate rate_;
    std::optional<double> onset_;
    std::optional<std::pair<double, double>> peak_;
};

// A trace another is compared with: its value at any time inside it, interpolated linearly
// between the samples either side (none outside it). Times are kept sorted.
class ReferenceTrace {
public:
    void add(double t, double x);  // in any order
    void finish();                 // sorts what came out of order; call before `at`
    // `hint` keeps the last segment found, so a trace read in time order costs O(1) a sample.
    std::optional<double> at(double t, std::size_t& hint) const;
    std::size_t size() const { return time_.size(); }
    bool empty() const { return time_.empty(); }

private:
    std::vector<double> time_, value_;
    bool sorted_ = true;
};

}  // namespace vorin::stats
