// A channel's whole run at a fixed cost: its rows in equal runs ("buckets"), each with its first
// and last time and its lowest and highest value (and their times). When the buckets reach
// MAX_BUCKETS, neighbours merge and each holds twice the rows, so the overview of a day costs
// what that of an hour does. Built as samples arrive; a view of hours reads it, not the log.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vorin {

class RunOverview {
public:
    struct Bucket {
        double first_time, last_time;  // of its first and last row
        double low_time, low;          // its lowest value (not a number only when it has no other)
        double high_time, high;
    };
    static constexpr std::size_t MAX_BUCKETS = 4096;

    void add(double time, double value);
    void clear();
    std::size_t rows() const { return rows_; }
    // Bucket k holds rows [k·rows_per_bucket, (k+1)·rows_per_bucket); the last may hold fewer.
    std::size_t rows_per_bucket() const { return rows_per_bucket_; }
    const std::vector<Bucket>& buckets() const { return buckets_; }
    // The buckets that may hold rows timed within [from, to]: [first, last). Times are nearly in
    // order (a row may step back a little), so the search goes by first and last times.
    std::pair<std::size_t, std::size_t> buckets_between(double from, double to) const;
    // Points of buckets [first, last) with times before `before`, at most 2·bins of them: the
    // lowest and the highest of each group of neighbouring buckets, in time order.
    std::pair<std::vector<double>, std::vector<double>> points(std::size_t first, std::size_t last, double before,
                                                               std::size_t bins) const;
    std::size_t memory_bytes() const { return buckets_.capacity() * sizeof(Bucket); }

private:
    void merge_neighbours();

    std::vector<Bucket> buckets_;
    std::size_t rows_ = 0;
    std::size_t rows_per_bucket_ = 1;
};

}  // namespace vorin
