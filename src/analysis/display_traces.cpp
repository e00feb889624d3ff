#include "display_traces.h"

#include <algorithm>
#include <cmath>

#include "analysis/results_file.h"

namespace vorin::energy {
namespace {

// Infinite readings would make the plot lose its range and points out of time order would
// leave parts of the line out: keep finite points, stably sorted by time.
vorin::Series finite_in_time_order(const std::vector<double>& x, const std::vector<double>& y)
{
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::size_t> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) kept.push_back(i);
    const auto earlier = [&](std::size_t a, std::size_t b) { return x[a] < x[b]; };
    if (!std::is_sorted(kept.begin(), kept.end(), earlier)) std::stable_sort(kept.begin(), kept.end(), earlier);
    vorin::Series out;
    out.first.reserve(kept.size());
    out.second.reserve(kept.size());
    for (std::size_t i : kept) {
        out.first.push_back(x[i]);
        out.second.push_back(y[i]);
    }
    return out;
}

bool all_finite(const std::vector<double>& v)
{
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

vorin::Series trace_for_display(const std::vector<double>& x, const std::vector<double>& y)
{
    return trace_for_display(x, y, 0);
}

vorin::Series trace_for_display(const std::vector<double>& x, const std::vector<double>& y, int pixels)
{
    const auto decimate = [pixels](const std::vector<double>& t, const std::vector<double>& v) {
        // One min/max pair per two pixel columns: a 2 px line covers both columns anyway.
        return pixels > 0 ? decimate_to_bins(t.data(), v.data(), t.size(), static_cast<std::size_t>(std::max(1, pixels / 2)))
                          : _decimate_for_display(t.data(), v.data(), t.size());
    };
    if (x.size() == y.size() && ascending_and_finite(x) && all_finite(y)) return decimate(x, y);
    const vorin::Series repaired = finite_in_time_order(x, y);
    return decimate(repaired.first, repaired.second);
}

}  // namespace vorin::energy
