/*
 * Statistics are built from running sums, so a result needs no second pass over the samples.
 * SpanMoments reaches the same kind of state from single samples, whole columns or merged parts;
 * TrailingRate slides a window over its sums, and OnsetFinder asks it for the rate at each sample.
 * ReferenceTrace stores its samples instead, and finish() must put them in order before at()
 * searches them.
 */
#include "common/span_statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vorin::stats {

void SpanMoments::add(double t, double x)
{
    ++n_;
    const double n = static_cast<double>(n_);
    const double dt = t - mean_t_;
    const double dx = x - mean_x_;
    mean_t_ += dt / n;
    mean_x_ += dx / n;
    // One factor uses the mean before this sample, the other the mean after it; their product is
    // exactly what the sum of squares grows by. For x = 2 then 4, dx is 2 and the new mean 3, so
    // m2_x_ grows by 2 * 1 = 2.
    m2_t_ += dt * (t - mean_t_);
    m2_x_ += dx * (x - mean_x_);
    c_tx_ += dt * (x - mean_x_);
    min_ = std::min(min_, x);
    max_ = std::max(max_, x);
}

SpanMoments SpanMoments::of(const double* t, const double* x, std::size_t n)
{
    SpanMoments m;
    // The anchor must be finite itself, since a NaN in it would spread to every difference below.
    std::size_t first = 0;
    while (first < n && !(std::isfinite(t[first]) && std::isfinite(x[first]))) ++first;
    if (first == n) return m;
    const double t0 = t[first], x0 = x[first];
    double st = 0, sx = 0, stt = 0, sxx = 0, stx = 0;
    std::size_t count = 0;
    for (std::size_t i = first; i < n; ++i) {
        if (!std::isfinite(t[i]) || !std::isfinite(x[i])) continue;
        const double dt = t[i] - t0, dx = x[i] - x0;
        st += dt;
        sx += dx;
        stt += dt * dt;
        sxx += dx * dx;
        stx += dt * dx;
        m.min_ = std::min(m.min_, x[i]);
        m.max_ = std::max(m.max_, x[i]);
        ++count;
    }
    const double k = static_cast<double>(count);
    m.n_ = count;
    m.mean_t_ = t0 + st / k;
    m.mean_x_ = x0 + sx / k;
    // Rounding can take a spread of nearly zero just below it, hence the clamp; c_tx_ may rightly
    // be negative and has none.
    m.m2_t_ = std::max(0.0, stt - st * st / k);
    m.m2_x_ = std::max(0.0, sxx - sx * sx / k);
    m.c_tx_ = stx - st * sx / k;
    return m;
}

void SpanMoments::merge(const SpanMoments& other)
{
    if (other.n_ == 0) return;
    if (n_ == 0) {
        *this = other;
        return;
    }
    const double na = static_cast<double>(n_), nb = static_cast<double>(other.n_);
    const double n = na + nb;
    const double dt = other.mean_t_ - mean_t_;
    const double dx = other.mean_x_ - mean_x_;
    // Accounts for the distance between the two means: merging {2, 4} with {9} gives dx = 6 and
    // weight 2/3, adding 24 to the 2 already there.
    const double weight = na * nb / n;
    m2_t_ += other.m2_t_ + dt * dt * weight;
    m2_x_ += other.m2_x_ + dx * dx * weight;
    c_tx_ += other.c_tx_ + dt * dx * weight;
    mean_t_ += dt * nb / n;
    mean_x_ += dx * nb / n;
    n_ += other.n_;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
}

std::optional<double> SpanMoments::sd() const
{
    if (n_ < 2) return std::nullopt;
    return std::sqrt(std::max(0.0, m2_x_) / static_cast<double>(n_ - 1));
}

std::optional<double> SpanMoments::slope() const
{
    if (n_ < 2 || !(m2_t_ > 0)) return std::nullopt;
    return c_tx_ / m2_t_;
}

void SpanArea::add(double t, double x)
{
    // A sample that goes back in time adds no area but becomes the left edge of the next
    // trapezoid. From (0, 2) to (4, 6) the area is 4 * 8 / 2 = 16.
    if (last_ && t >= last_->first) area_ += (t - last_->first) * (x + last_->second) / 2;
    last_ = {t, x};
}

void TrailingRate::reset()
{
    samples_.clear();
    first_time_.reset();
    t0_ = x0_ = st_ = sx_ = stt_ = stx_ = 0;
    popped_since_rebase_ = 0;
}

void TrailingRate::pop_front()
{
    const auto [t, x] = samples_.front();
    samples_.pop_front();
    // Subtracts what was added only while the anchor is unchanged, so t0_ and x0_ move only when
    // the sums are rebuilt or cleared.
    const double dt = t - t0_, dx = x - x0_;
    st_ -= dt;
    sx_ -= dx;
    stt_ -= dt * dt;
    stx_ -= dt * dx;
    ++popped_since_rebase_;
}

void TrailingRate::rebase()
{
    popped_since_rebase_ = 0;
    st_ = sx_ = stt_ = stx_ = 0;
    if (samples_.empty()) return;
    t0_ = samples_.front().first;
    x0_ = samples_.front().second;
    for (const auto& [t, x] : samples_) {
        const double dt = t - t0_, dx = x - x0_;
        st_ += dt;
        sx_ += dx;
        stt_ += dt * dt;
        stx_ += dt * dx;
    }
}

std::optional<double> TrailingRate::add(double t, double x)
{
    if (!samples_.empty() && t < samples_.back().first) {
        ++restarts_;
        reset();
    }
    if (!first_time_) {
        first_time_ = t;
        t0_ = t;
        x0_ = x;
    }
    samples_.emplace_back(t, x);
    const double dt = t - t0_, dx = x - x0_;
    st_ += dt;
    sx_ += dx;
    stt_ += dt * dt;
    stx_ += dt * dx;
    while (!samples_.empty() && samples_.front().first <= t - window_) pop_front();
    if (samples_.size() > MAX_SAMPLES) {
        pop_front();
        ++dropped_;
    }
    // Rebuilding walks the whole window, but only after at least as many removals as it holds
    // samples, so the average cost per sample stays constant.
    if (popped_since_rebase_ >= samples_.size()) rebase();
    // Measured from first_time_ because the samples kept span less than a window themselves. With
    // a 10 s window and samples every second from 0, t = 10 removes the one at 0, keeps ten and
    // gives the first rate.
    if (t - *first_time_ < window_ || samples_.size() < 2) return std::nullopt;
    const double n = static_cast<double>(samples_.size());
    const double denominator = n * stt_ - st_ * st_;
    if (!(denominator > 0)) return std::nullopt;
    return (n * stx_ - st_ * sx_) / denominator * 60.0;
}

void OnsetFinder::add(double t, double x)
{
    // The strict comparison keeps the earliest time when the largest value recurs.
    if (!peak_ || x > peak_->first) peak_ = {x, t};
    const std::optional<double> rate = rate_.add(t, x);
    if (!onset_ && rate && *rate >= threshold_) onset_ = t;
}

void ReferenceTrace::add(double t, double x)
{
    if (!time_.empty() && t < time_.back()) sorted_ = false;
    time_.push_back(t);
    value_.push_back(x);
}

void ReferenceTrace::finish()
{
    if (sorted_) return;
    std::vector<std::size_t> order(time_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so samples of equal time stay in the order they were added.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return time_[a] < time_[b]; });
    std::vector<double> time(order.size()), value(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        time[i] = time_[order[i]];
        value[i] = value_[order[i]];
    }
    time_.swap(time);
    value_.swap(value);
    sorted_ = true;
}

std::optional<double> ReferenceTrace::at(double t, std::size_t& hint) const
{
    if (time_.empty() || !(t >= time_.front()) || !(t <= time_.back())) return std::nullopt;
    // The segment [i, i + 1] holding t: the hint's, its next, or found by bisection.
    std::size_t i = std::min(hint, time_.size() - 1);
    if (!(time_[i] <= t && (i + 1 == time_.size() || t < time_[i + 1]))) {
        if (i + 1 < time_.size() && time_[i + 1] <= t && (i + 2 == time_.size() || t < time_[i + 2])) ++i;
        else i = static_cast<std::size_t>(std::upper_bound(time_.begin(), time_.end(), t) - time_.begin()) - 1;
    }
    hint = i;
    if (i + 1 == time_.size() || time_[i] == t) return value_[i];
    // Above zero even among repeated times, because the chosen segment has time_[i] <= t < time_[i
    // + 1]. Between (10, 1) and (20, 3), t = 15 gives 1 + 2 * 5 / 10 = 2.
    const double span = time_[i + 1] - time_[i];
    return value_[i] + (value_[i + 1] - value_[i]) * (t - time_[i]) / span;
}

}  // namespace vorin::stats
