#include "display_processing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <fftw3.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/constants.h"

namespace vorin {
namespace averaging_detail {

long long kernel_width(const std::vector<double>& times, double averaging_seconds)
{
    return kernel_width(times.data(), times.size(), averaging_seconds);
}

long long kernel_width(const double* times, std::size_t n, double averaging_seconds)
{
    if (!(averaging_seconds > 0) || n < 2) return 0;
    const double span = times[n - 1] - times[0];
    if (!(span > 0)) return 0;
    const double rate = static_cast<double>(n - 1) / span;
    const double width = std::floor(rate * averaging_seconds);
    return width < 1 ? 1 : static_cast<long long>(std::min(width, 1e15));
}

std::vector<double> gaussian_weights(long long n)
{
    const long long h = n / 2;
    const double sigma = static_cast<double>(n) / 4.0;
    std::vector<double> w(static_cast<std::size_t>(2 * h + 1));
    double sum = 0;
    for (long long k = -h; k <= h; ++k) {
        const double z = static_cast<double>(k) / sigma;
        w[static_cast<std::size_t>(k + h)] = std::exp(-0.5 * z * z);
        sum += w[static_cast<std::size_t>(k + h)];
    }
    for (double& x : w) x /= sum;
    return w;
}

// Position in the series of extended position i: mirror at both ends, period 2(N−1).
inline std::size_t reflected(long long i, long long n)
{
    const long long period = 2 * (n - 1);
    long long m = i % period;
    if (m < 0) m += period;
    return static_cast<std::size_t>(m <= n - 1 ? m : period - m);
}

std::vector<double> direct_smooth(const std::vector<double>& values, const std::vector<double>& weights)
{
    const auto n = static_cast<long long>(values.size());
    const auto h = static_cast<long long>(weights.size() / 2);
    std::vector<double> out(values.size());
    for (long long i = 0; i < n; ++i) {
        double acc = 0;
        for (long long k = -h; k <= h; ++k)
            acc += weights[static_cast<std::size_t>(k + h)] * values[reflected(i + k, n)];
        out[static_cast<std::size_t>(i)] = acc;
    }
    return out;
}

}  // namespace averaging_detail

namespace {

using namespace averaging_detail;

// FFTW's planner (making and destroying plans) is not thread-safe; executing is. A growing
// series passes through many transform sizes, so only the few most recently used plans are
// kept; a plan still being executed lives on through its shared pointer.
std::mutex& planner_mutex()
{
    static std::mutex mutex;
    return mutex;
}

struct Plans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    Plans() = default;
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;
    ~Plans()
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
    }
};

class PlanCache {
public:
    static constexpr std::size_t KEPT_SIZES = 6;
    ~PlanCache()
    {
        kept_.clear();
        std::lock_guard<std::mutex> lock(planner_mutex());
        fftw_cleanup();
    }
    std::shared_ptr<const Plans> plans_for(int size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first != size) continue;
            kept_.splice(kept_.begin(), kept_, it);  // most recently used first
            return kept_.front().second;
        }
        kept_.emplace_front(size, make(size));
        if (kept_.size() > KEPT_SIZES) kept_.pop_back();
        return kept_.front().second;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_.size();
    }

private:
    static std::shared_ptr<const Plans> make(int size)
    {
        auto plans = std::make_shared<Plans>();
        std::lock_guard<std::mutex> lock(planner_mutex());
        double* real = fftw_alloc_real(static_cast<std::size_t>(size));
        fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
        plans->forward = fftw_plan_dft_r2c_1d(size, real, spectrum, FFTW_ESTIMATE);
        plans->inverse = fftw_plan_dft_c2r_1d(size, spectrum, real, FFTW_ESTIMATE);
        fftw_free(real);
        fftw_free(spectrum);
        return plans;
    }
    std::mutex mutex_;
    std::list<std::pair<int, std::shared_ptr<const Plans>>> kept_;
};

PlanCache& plan_cache()
{
    planner_mutex();  // made first, so it outlives the cache at exit
    static PlanCache cache;
    return cache;
}

std::shared_ptr<const Plans> plans_for(int size) { return plan_cache().plans_for(size); }

// Smallest 2^a·3^b·5^c ≥ n: sizes FFTW transforms fast.
int fft_size(long long n)
{
    long long best = 1;
    while (best < n) best *= 2;
    for (long long p3 = 1; p3 < best; p3 *= 3)
        for (long long p35 = p3; p35 < best; p35 *= 5) {
            long long s = p35;
            while (s < n) s *= 2;
            best = std::min(best, s);
        }
    return static_cast<int>(best);
}

struct FftBuffer {
    explicit FftBuffer(int size)
        : real(fftw_alloc_real(static_cast<std::size_t>(size))),
          spectrum(fftw_alloc_complex(static_cast<std::size_t>(size / 2 + 1)))
    {
        std::fill(real, real + size, 0.0);
    }
    ~FftBuffer()
    {
        fftw_free(real);
        fftw_free(spectrum);
    }
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    double* real;
    fftw_complex* spectrum;
};

// Circular convolution of a and b (both `size` long, zero padded); the result replaces a.
void circular_convolve(FftBuffer& a, FftBuffer& b, int size)
{
    const std::shared_ptr<const Plans> plans = plans_for(size);
    fftw_execute_dft_r2c(plans->forward, a.real, a.spectrum);
    fftw_execute_dft_r2c(plans->forward, b.real, b.spectrum);
    const double scale = 1.0 / size;
    for (int k = 0; k <= size / 2; ++k) {
        const std::complex<double> x(a.spectrum[k][0], a.spectrum[k][1]);
        const std::complex<double> y(b.spectrum[k][0], b.spectrum[k][1]);
        const std::complex<double> z = x * y * scale;
        a.spectrum[k][0] = z.real();
        a.spectrum[k][1] = z.imag();
    }
    fftw_execute_dft_c2r(plans->inverse, a.spectrum, a.real);
}

// Kernel narrower than the reflected period: linear convolution of the extended series.
// Values that are not finite would spread over the whole transform, so they enter it as 0 and
// the outputs whose window holds one are summed directly, as the plain form would.
std::vector<double> smooth_linear(const std::vector<double>& y, const std::vector<double>& w)
{
    const auto n = static_cast<long long>(y.size());
    const auto h = static_cast<long long>(w.size() / 2);
    const int size = fft_size(n + 2 * h);
    FftBuffer signal(size), kernel(size);
    std::vector<long long> bad_before(static_cast<std::size_t>(n + 2 * h + 1), 0);
    for (long long i = -h; i < n + h; ++i) {
        const double v = y[reflected(i, n)];
        const bool finite = std::isfinite(v);
        signal.real[i + h] = finite ? v : 0.0;
        bad_before[static_cast<std::size_t>(i + h + 1)] = bad_before[static_cast<std::size_t>(i + h)] + !finite;
    }
    std::copy(w.begin(), w.end(), kernel.real);
    circular_convolve(signal, kernel, size);
    std::vector<double> out(signal.real + 2 * h, signal.real + 2 * h + n);
    if (bad_before.back() == 0) return out;
    for (long long i = 0; i < n; ++i) {
        if (bad_before[static_cast<std::size_t>(i + 2 * h + 1)] == bad_before[static_cast<std::size_t>(i)]) continue;
        double acc = 0;
        for (long long k = -h; k <= h; ++k) acc += w[static_cast<std::size_t>(k + h)] * y[reflected(i + k, n)];
        out[static_cast<std::size_t>(i)] = acc;
    }
    return out;
}

// Kernel at least as wide as the period 2(N−1): fold it onto one period and convolve the
// periodic series circularly, so memory stays in proportion to the series.
std::vector<double> smooth_folded(const std::vector<double>& y, const std::vector<double>& w)
{
    const auto n = static_cast<long long>(y.size());
    const auto h = static_cast<long long>(w.size() / 2);
    const long long period = 2 * (n - 1);
    const int size = static_cast<int>(period);
    FftBuffer signal(size), kernel(size);
    bool all_finite = true;
    for (long long i = 0; i < period; ++i) {
        signal.real[i] = y[reflected(i, n)];
        all_finite = all_finite && std::isfinite(signal.real[i]);
    }
    // out[i] = Σ_k w_k r[i+k]; the kernel is symmetric, so this is the convolution with w.
    for (long long k = -h; k <= h; ++k) {
        long long m = k % period;
        if (m < 0) m += period;
        kernel.real[m] += w[static_cast<std::size_t>(k + h)];
    }
    if (!all_finite) {  // every window covers the whole period: each output sees every value
        std::vector<double> out(static_cast<std::size_t>(n));
        for (long long i = 0; i < n; ++i) {
            double acc = 0;
            for (long long j = 0; j < period; ++j) acc += kernel.real[j] * signal.real[(i + j) % period];
            out[static_cast<std::size_t>(i)] = acc;
        }
        return out;
    }
    circular_convolve(signal, kernel, size);
    return std::vector<double>(signal.real, signal.real + n);
}

constexpr long long DIRECT_WORK_LIMIT = 1 << 20;  // below this many multiply-adds the plain sum wins

}  // namespace

std::size_t averaging_detail::fft_plans_kept() { return plan_cache().size(); }

Series _apply_averaging(Series series, double averaging_seconds)
{
    const long long n = kernel_width(series.first, averaging_seconds);
    if (n <= 1 || series.first.size() != series.second.size()) return series;
    const std::vector<double> weights = gaussian_weights(n);
    const auto points = static_cast<long long>(series.second.size());
    const auto taps = static_cast<long long>(weights.size());
    if (points * taps <= DIRECT_WORK_LIMIT)
        series.second = direct_smooth(series.second, weights);
    else if (taps / 2 < points)
        series.second = smooth_linear(series.second, weights);
    else
        series.second = smooth_folded(series.second, weights);
    return series;
}

Series _decimate_for_display(Series series)
{
    const std::size_t n = std::min(series.first.size(), series.second.size());
    if (n <= static_cast<std::size_t>(DISPLAY_POINT_BUDGET)) return series;
    return _decimate_for_display(series.first.data(), series.second.data(), n);
}

namespace {

// The smallest and the largest value of y[0..n), by the rule "replace only when strictly
// beyond": a value that is not a number is never taken unless it leads (then it stays).
std::pair<double, double> extreme_values(const double* y, std::size_t n)
{
    std::size_t i = 0;
#ifdef __SSE2__
    // minpd/maxpd keep their second operand unless the first is strictly beyond it, which
    // is exactly the scalar rule, lane by lane; four lanes in flight hide the latency.
    __m128d lo0 = _mm_set1_pd(y[0]), lo1 = lo0, hi0 = lo0, hi1 = lo0;
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_loadu_pd(y + i), b = _mm_loadu_pd(y + i + 2);
        lo0 = _mm_min_pd(a, lo0);
        lo1 = _mm_min_pd(b, lo1);
        hi0 = _mm_max_pd(a, hi0);
        hi1 = _mm_max_pd(b, hi1);
    }
    alignas(16) double lo[4], hi[4];
    _mm_store_pd(lo, lo0);
    _mm_store_pd(lo + 2, lo1);
    _mm_store_pd(hi, hi0);
    _mm_store_pd(hi + 2, hi1);
    double lo_value = y[0], hi_value = y[0];
    for (int k = 0; k < 4; ++k) {
        lo_value = lo[k] < lo_value ? lo[k] : lo_value;
        hi_value = hi[k] > hi_value ? hi[k] : hi_value;
    }
#else
    double lo_value = y[0], hi_value = y[0];
#endif
    for (; i < n; ++i) {
        lo_value = y[i] < lo_value ? y[i] : lo_value;
        hi_value = y[i] > hi_value ? y[i] : hi_value;
    }
    return {lo_value, hi_value};
}

// Position of the first value equal to v; 0 when v is not a number (it led the bin).
std::size_t first_equal(const double* y, std::size_t n, double v)
{
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128d wanted = _mm_set1_pd(v);
    for (; i + 4 <= n; i += 4) {
        const int hits = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(y + i), wanted)) |
                         _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(y + i + 2), wanted)) << 2;
        if (hits) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; i < n; ++i)
        if (y[i] == v) return i;
    return 0;
}

// Positions of the first smallest and the first largest value: the values first (vector
// loop, no index bookkeeping), then their first positions in the bin, now in cache.
std::pair<std::size_t, std::size_t> extremes(const double* y, std::size_t n)
{
    if (n < 32) {  // a short bin (a minute's window): one plain pass beats three vector ones
        std::size_t lo = 0, hi = 0;
        for (std::size_t i = 1; i < n; ++i) {
            lo = y[i] < y[lo] ? i : lo;
            hi = y[i] > y[hi] ? i : hi;
        }
        return {lo, hi};
    }
    const auto [lo_value, hi_value] = extreme_values(y, n);
    return {first_equal(y, n, lo_value), first_equal(y, n, hi_value)};
}

}  // namespace

Series _decimate_for_display(const double* t, const double* y, std::size_t n)
{
    return decimate_to_bins(t, y, n, (static_cast<std::size_t>(DISPLAY_POINT_BUDGET) - 256) / 2);
}

Series decimate_to_bins(const double* t, const double* y, std::size_t n, std::size_t bins)
{
    if (bins == 0 || n <= 2 * bins + 256) return {std::vector<double>(t, t + n), std::vector<double>(y, y + n)};
    const std::size_t bin_size = n / bins;
    Series out;
    const std::size_t out_size = 2 * bins + (n - bins * bin_size);
    out.first.reserve(out_size);
    out.second.reserve(out_size);
    for (std::size_t b = 0; b < bins; ++b) {
        const std::size_t start = b * bin_size;
        const auto [lo, hi] = extremes(y + start, bin_size);
        const std::size_t first = start + std::min(lo, hi), second = start + std::max(lo, hi);
        out.first.push_back(t[first]);
        out.second.push_back(y[first]);
        out.first.push_back(t[second]);
        out.second.push_back(y[second]);
    }
    out.first.insert(out.first.end(), t + bins * bin_size, t + n);
    out.second.insert(out.second.end(), y + bins * bin_size, y + n);
    return out;
}

Series decimate_aligned(const double* t, const double* y, std::size_t n, std::uint64_t first_index, std::size_t bins)
{
    return AlignedDecimator().decimate(t, y, n, first_index, bins, 0);  // nothing kept yet: every bin scanned
}

Series AlignedDecimator::decimate(const double* t, const double* y, std::size_t n, std::uint64_t first_index, std::size_t bins,
                                  std::uint64_t series)
{
    Series out;
    decimate_into(out, t, y, n, first_index, bins, series);
    return out;
}

void AlignedDecimator::forget_bins()
{
    counts_.clear();
    kept_times_.clear();
    kept_values_.clear();
    kept_from_ = 0;
}

void AlignedDecimator::drop_oldest_bin()
{
    kept_from_ += counts_.front();
    counts_.pop_front();
    ++first_bin_;
    if (kept_from_ > 4096 && kept_from_ * 2 > kept_times_.size()) {  // now and then, not at every bin
        kept_times_.erase(kept_times_.begin(), kept_times_.begin() + static_cast<std::ptrdiff_t>(kept_from_));
        kept_values_.erase(kept_values_.begin(), kept_values_.begin() + static_cast<std::ptrdiff_t>(kept_from_));
        kept_from_ = 0;
    }
}

void AlignedDecimator::decimate_into(Series& out, const double* t, const double* y, std::size_t n, std::uint64_t first_index,
                                     std::size_t bins, std::uint64_t series)
{
    if (bins == 0 || n <= 2 * bins + 256) {
        out.first.insert(out.first.end(), t, t + n);
        out.second.insert(out.second.end(), y, y + n);
        return;
    }
    std::uint64_t bin_size = 1;
    while (bin_size * bins < n) bin_size *= 2;
    if (bin_size != bin_size_ || series != series_) forget_bins(), bin_size_ = bin_size, series_ = series;
    // A bin's points: its minimum and maximum in time order (one point when they are the same).
    const auto scan_into = [&](std::vector<double>& times, std::vector<double>& values, std::uint64_t from, std::uint64_t to) {
        const auto at = static_cast<std::size_t>(from - first_index);
        const auto [lo, hi] = extremes(y + at, static_cast<std::size_t>(to - from));
        times.push_back(t[at + std::min(lo, hi)]);
        values.push_back(y[at + std::min(lo, hi)]);
        if (lo == hi) return std::uint8_t{1};
        times.push_back(t[at + std::max(lo, hi)]);
        values.push_back(y[at + std::max(lo, hi)]);
        return std::uint8_t{2};
    };
    const std::uint64_t end = first_index + n, unfinished = end - end % bin_size;
    std::uint64_t start = first_index;
    if (start % bin_size != 0 && start < unfinished) {  // the oldest bin, partly gone: scanned each time
        const std::uint64_t stop = std::min(unfinished, start - start % bin_size + bin_size);
        scan_into(out.first, out.second, start, stop);
        start = stop;
    }
    const std::uint64_t from_bin = start / bin_size, to_bin = unfinished / bin_size;
    while (!counts_.empty() && first_bin_ < from_bin) drop_oldest_bin();
    if (counts_.empty() || first_bin_ > from_bin) forget_bins(), first_bin_ = from_bin;
    // Bins kept beyond the stretch's end (a held view moved back) are let go: scanned again if needed.
    while (first_bin_ + counts_.size() > std::max(to_bin, from_bin)) {
        for (int k = counts_.back(); k > 0; --k) kept_times_.pop_back(), kept_values_.pop_back();
        counts_.pop_back();
    }
    for (std::uint64_t b = first_bin_ + counts_.size(); b < to_bin; ++b)
        counts_.push_back(scan_into(kept_times_, kept_values_, b * bin_size, (b + 1) * bin_size));
    const auto kept_from = static_cast<std::ptrdiff_t>(kept_from_);
    out.first.insert(out.first.end(), kept_times_.begin() + kept_from, kept_times_.end());
    out.second.insert(out.second.end(), kept_values_.begin() + kept_from, kept_values_.end());
    for (std::uint64_t i = std::max(unfinished, first_index); i < end; ++i) {
        out.first.push_back(t[i - first_index]);
        out.second.push_back(y[i - first_index]);
    }
}

namespace {

// Σ w[j]·y[i−h+j] for an output whose window lies inside the series; four partial sums let
// the processor overlap the additions.
double interior_sum(const double* y, std::size_t i, const std::vector<double>& w)
{
    const std::size_t taps = w.size();
    const double* x = y + i - taps / 2;
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::size_t j = 0;
    for (; j + 4 <= taps; j += 4) {
        a0 += w[j] * x[j];
        a1 += w[j + 1] * x[j + 1];
        a2 += w[j + 2] * x[j + 2];
        a3 += w[j + 3] * x[j + 3];
    }
    for (; j < taps; ++j) a0 += w[j] * x[j];
    return (a0 + a1) + (a2 + a3);
}

constexpr double FULL_RECOMPUTE_WORK = 2.5e6;  // above this many multiply-adds one transform is cheaper

}  // namespace

const std::vector<double>& IncrementalSmoother::smooth(const double* times, const double* values, std::size_t n,
                                                       std::uint64_t first_index, double seconds)
{
    const long long width = kernel_width(times, n, seconds);
    if (width <= 1) {
        width_ = 0;
        out_.assign(values, values + n);
        return out_;
    }
    const long long h = width / 2;
    const auto count = static_cast<long long>(n);
    // Outputs that the previous result holds unchanged: same kernel, and a window that sees the
    // same values (inside both versions, or at an end that both versions share).
    long long lo = 0, hi = -1;
    if (width == width_ && count > 2 * h + 1 && static_cast<long long>(out_.size()) > 2 * h + 1) {
        const auto prev_first = static_cast<long long>(first_), first = static_cast<long long>(first_index);
        const long long prev_end = prev_first + static_cast<long long>(out_.size()), end = first + count;
        lo = first == prev_first ? first : std::max(prev_first, first) + h;
        hi = end == prev_end ? end - 1 : std::min(prev_end, end) - 1 - h;
    }
    const long long reused = std::max(0LL, hi - lo + 1);
    const double taps = 2.0 * static_cast<double>(h) + 1.0;
    if (reused == 0 || static_cast<double>(count - reused) * taps > FULL_RECOMPUTE_WORK) {
        Series whole{std::vector<double>(times, times + n), std::vector<double>(values, values + n)};
        out_ = _apply_averaging(std::move(whole), seconds).second;
        weights_ = gaussian_weights(width);
    } else {
        if (weights_.size() != static_cast<std::size_t>(2 * h + 1)) weights_ = gaussian_weights(width);
        next_.resize(n);
        // Each end's reflected values laid out in a row, so outputs near the ends are summed as
        // fast as interior ones (the reflection is worked out once per value, not per tap).
        const auto reflected_run = [&](long long from, long long size) {
            std::vector<double> run(static_cast<std::size_t>(size));
            for (long long k = 0; k < size; ++k) run[static_cast<std::size_t>(k)] = values[reflected(from + k, count)];
            return run;
        };
        const std::vector<double> front = reflected_run(-h, 3 * h + 1), back = reflected_run(count - 1 - 2 * h, 3 * h + 1);
        const auto first = static_cast<long long>(first_index);
        const long long lo_index = std::max(0LL, lo - first), hi_index = std::min(count - 1, hi - first);
        if (lo_index <= hi_index)  // the reused stretch, copied in one go
            std::copy(out_.begin() + (first + lo_index - static_cast<long long>(first_)),
                      out_.begin() + (first + hi_index - static_cast<long long>(first_)) + 1, next_.begin() + lo_index);
        for (long long i = 0; i < count; ++i) {
            if (i == lo_index && lo_index <= hi_index) {
                i = hi_index;
                continue;
            }
            double& o = next_[static_cast<std::size_t>(i)];
            if (i < h) o = interior_sum(front.data(), static_cast<std::size_t>(i + h), weights_);
            else if (i + h >= count) o = interior_sum(back.data(), static_cast<std::size_t>(i - (count - 1 - 2 * h)), weights_);
            else o = interior_sum(values, static_cast<std::size_t>(i), weights_);
        }
        out_.swap(next_);
    }
    width_ = width;
    first_ = first_index;
    return out_;
}

}  // namespace vorin
