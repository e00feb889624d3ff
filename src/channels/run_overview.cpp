/*
 * Condenses a run into at most 4096 buckets that keep extremes, so a brief spike stays visible
 * however long the run. add opens a bucket or widens the last one, and merge_neighbours makes room
 * by halving their number. For drawing, buckets_between turns a time span into a range of buckets,
 * which points reduces to a bounded number of lows and highs.
 */
#include "run_overview.h"

#include <algorithm>
#include <cmath>

namespace vorin {
namespace {

// Takes `v` as the new extreme when it is a number and the old one is not, or is beyond it.
bool beyond(double v, double extreme, bool lower)
{
    if (std::isnan(v)) return false;
    // Comparisons with NaN are false, so without this a bucket whose first value is NaN would keep
    // it for good.
    if (std::isnan(extreme)) return true;
    return lower ? v < extreme : v > extreme;
}

void take_in(RunOverview::Bucket& into, const RunOverview::Bucket& other)
{
    into.first_time = std::min(into.first_time, other.first_time);
    into.last_time = std::max(into.last_time, other.last_time);
    if (beyond(other.low, into.low, true)) {
        into.low = other.low;
        into.low_time = other.low_time;
    }
    if (beyond(other.high, into.high, false)) {
        into.high = other.high;
        into.high_time = other.high_time;
    }
}

}  // namespace

void RunOverview::add(double time, double value)
{
    if (rows_ % rows_per_bucket_ == 0) {
        if (buckets_.size() == MAX_BUCKETS) merge_neighbours();
        // Merging has doubled rows_per_bucket_, so the test is made again. At row 4096, 4096
        // buckets of one row become 2048 of two, and 4096 % 2 is 0, so a new bucket opens.
        if (rows_ % rows_per_bucket_ == 0) {
            if (buckets_.empty()) buckets_.reserve(MAX_BUCKETS);
            buckets_.push_back({time, time, time, value, time, value});
            ++rows_;
            return;
        }
    }
    // Rows arrive one at a time: only the comparisons a single row needs.
    Bucket& b = buckets_.back();
    b.first_time = std::min(b.first_time, time);
    b.last_time = std::max(b.last_time, time);
    if (beyond(value, b.low, true)) b.low = value, b.low_time = time;
    if (beyond(value, b.high, false)) b.high = value, b.high_time = time;
    ++rows_;
}

void RunOverview::merge_neighbours()
{
    std::size_t out = 0;
    for (std::size_t k = 0; k < buckets_.size(); k += 2) {
        Bucket merged = buckets_[k];
        // With an odd count the last bucket has no partner and is carried over alone. Merging in
        // place works because `out` never passes k.
        if (k + 1 < buckets_.size()) take_in(merged, buckets_[k + 1]);
        buckets_[out++] = merged;
    }
    buckets_.resize(out);
    rows_per_bucket_ *= 2;
}

void RunOverview::clear()
{
    buckets_.clear();
    buckets_.shrink_to_fit();
    rows_ = 0;
    rows_per_bucket_ = 1;
}

std::pair<std::size_t, std::size_t> RunOverview::buckets_between(double from, double to) const
{
    // Buckets' last times only step back by a row's wobble, so a bucket ending before `from`
    // is followed, after the first that does not, by buckets that do not either.
    const auto first = std::partition_point(buckets_.begin(), buckets_.end(), [from](const Bucket& b) { return b.last_time < from; });
    // Searching from `first` onwards means the range can be empty but never reversed.
    const auto last = std::partition_point(first, buckets_.end(), [to](const Bucket& b) { return b.first_time <= to; });
    return {static_cast<std::size_t>(first - buckets_.begin()), static_cast<std::size_t>(last - buckets_.begin())};
}

std::pair<std::vector<double>, std::vector<double>> RunOverview::points(std::size_t first, std::size_t last, double before,
                                                                        std::size_t bins) const
{
    std::pair<std::vector<double>, std::vector<double>> out;
    last = std::min(last, buckets_.size());
    if (first >= last || bins == 0) return out;
    // Rounded up so that there are never more groups than bins: 1000 buckets in 300 bins make 250
    // groups of 4, at most 500 points.
    const std::size_t per_bin = (last - first + bins - 1) / bins;
    out.first.reserve(2 * ((last - first) / per_bin + 1));
    out.second.reserve(out.first.capacity());
    auto put = [&out, before](double t, double v) {
        if (t < before) {
            out.first.push_back(t);
            out.second.push_back(v);
        }
    };
    for (std::size_t k = first; k < last; k += per_bin) {
        Bucket bin = buckets_[k];
        for (std::size_t j = k + 1; j < std::min(last, k + per_bin); ++j) take_in(bin, buckets_[j]);
        if (bin.low_time <= bin.high_time) {
            put(bin.low_time, bin.low);
            // Equal times mean one row holds both extremes, as in a bucket of one row, so a single
            // point is enough.
            if (bin.high_time != bin.low_time) put(bin.high_time, bin.high);
        } else {
            put(bin.high_time, bin.high);
            put(bin.low_time, bin.low);
        }
    }
    return out;
}

}  // namespace vorin
