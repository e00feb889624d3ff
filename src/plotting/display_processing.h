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
// change (a raw value at an absolute index never does), so a refresh scans only the samples of
// bins it has not seen. Each kept point is checked against the series first, so a series
// emptied and filled again is scanned afresh. Results equal decimate_aligned's. For raw values
// only (smoothed ones change near the end).
class AlignedDecimator {
public:
    Series decimate(const double* times, const double* values, std::size_t n, std::uint64_t first_index, std::size_t bins);

private:
    struct Bin {
        std::uint64_t first = 0, second = 0;           // absolute positions of its points (the same: one point)
        double time = 0, value = 0, second_value = 0;  // to tell the series is the one scanned
    };
    std::uint64_t bin_size_ = 0;
    std::uint64_t first_bin_ = 0;  // absolute number of bins_.front()
    std::deque<Bin> bins_;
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
