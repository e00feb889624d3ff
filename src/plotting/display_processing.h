// What happens to a channel's series before it is drawn: optional Gaussian smoothing over a
// window given in seconds, then min/max decimation to a fixed point budget that keeps peaks and
// passes the newest points through unchanged. Neither touches stored data.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace vorin {

// (times in s, temperatures in °C), always of equal length.
using Series = std::pair<std::vector<double>, std::vector<double>>;

// Gaussian moving average; the window in seconds becomes a tap count through the series' mean
// sample rate. Ends are extended by mirror reflection (periodically when the kernel is wider
// than the series). Times are returned unchanged.
Series _apply_averaging(Series series, double averaging_seconds);

// At most DISPLAY_POINT_BUDGET points in, unchanged; otherwise 1872 bins each giving its
// minimum and maximum in time order, followed by the tail that did not fill a bin.
Series _decimate_for_display(Series series);
// The same over n points read in place.
Series _decimate_for_display(const double* times, const double* values, std::size_t n);
// The same rule with a given number of bins: unchanged up to 2 × bins + 256 points.
Series decimate_to_bins(const double* times, const double* values, std::size_t n, std::size_t bins);
// The same rule for a stretch of a live series whose first point has absolute index
// `first_index`: bins are whole powers of two of samples counted from the series' start, so as
// the stretch moves on, every bin it keeps gives the same two points again (a followed picture
// changes only at its ends). Up to 2 × bins + 256 points pass unchanged; then at most about
// 2 × bins points plus the newest, unfinished bin, passed through.
Series decimate_aligned(const double* times, const double* values, std::size_t n, std::uint64_t first_index, std::size_t bins);

// decimate_aligned for one live channel, kept between refreshes: a full bin's points never
// change (a raw value at an absolute index of one series never does), so a refresh scans only
// the samples of bins it has not seen and emits the kept ones from its own memory, without
// reading the series there. `series` names the series the indices count in (a ring buffer's
// identity): another one is scanned afresh. Results equal decimate_aligned's. For raw values
// only (smoothed ones change near the end).
class AlignedDecimator {
public:
    Series decimate(const double* times, const double* values, std::size_t n, std::uint64_t first_index, std::size_t bins,
                    std::uint64_t series);
    // The same points appended to `out` (a refresh reuses its storage).
    void decimate_into(Series& out, const double* times, const double* values, std::size_t n, std::uint64_t first_index, std::size_t bins,
                       std::uint64_t series);

private:
    void forget_bins();
    void drop_oldest_bin();
    std::uint64_t series_ = 0;
    std::uint64_t bin_size_ = 0;
    std::uint64_t first_bin_ = 0;      // absolute number of the oldest kept bin
    std::deque<std::uint8_t> counts_;  // points of each kept bin, oldest first (1 or 2)
    // The kept bins' points in order, from `kept_from_` on (the front is let go now and then).
    std::vector<double> kept_times_, kept_values_;
    std::size_t kept_from_ = 0;
};

// The smoothing of one live channel, kept between refreshes: a series that only gained new
// points at its end and lost old ones at its start keeps every output whose window lies in
// the part both versions share, so a refresh sums only the outputs near the two ends.
// Results equal _apply_averaging's within rounding.
class IncrementalSmoother {
public:
    // `first_index` is the absolute index of the series' first point (values at an absolute
    // index never change). Returns the smoothed values, as many as the series has.
    const std::vector<double>& smooth(const double* times, const double* values, std::size_t n,
                                      std::uint64_t first_index, double averaging_seconds);
    void reset() { width_ = 0; }

private:
    long long width_ = 0;
    std::uint64_t first_ = 0;
    std::vector<double> weights_;
    std::vector<double> out_;
    std::vector<double> next_;
};

namespace averaging_detail {
// Kernel width n for the window (1 means no smoothing; 0 when smoothing does not apply).
long long kernel_width(const std::vector<double>& times, double averaging_seconds);
long long kernel_width(const double* times, std::size_t n, double averaging_seconds);
// The normalised weights of offsets −h … +h for width n.
std::vector<double> gaussian_weights(long long n);
// The plain weighted sum over the reflected series, for reference.
std::vector<double> direct_smooth(const std::vector<double>& values, const std::vector<double>& weights);
// How many transform sizes have plans kept (the cache is small and freed at exit).
std::size_t fft_plans_kept();
}  // namespace averaging_detail

}  // namespace vorin
