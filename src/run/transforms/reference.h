// Derived series against a reference that makes no heat, and the rates and drifts of a trace:
//  "reference_difference"  inputs: a channel, then one or more references (their mean, e.g.
//                          blank wells): the channel less the reference, interpolated linearly
//                          at each of the channel's samples (held until every reference has a
//                          sample at or after it; none before a reference's first sample).
//  "rate"                  inputs: a channel (and optionally references: the rate of ΔT);
//                          parameters: the trailing window in s (default 60): the least-squares
//                          slope over (t − W, t] in K/min, once the samples reach back W.
//  "drift_corrected"       inputs: a channel; parameters: a baseline span [from, to] in s: the
//                          channel less the straight line fitted to its samples in the span,
//                          from the first sample past the span on (the earlier ones held till then).
#pragma once

#include <deque>
#include <optional>

#include "common/span_statistics.h"
#include "run/transform.h"

namespace vorin {

class ReferenceDifferenceTransform final : public Transform {
public:
    ReferenceDifferenceTransform(int source, std::vector<int> references);
    static std::unique_ptr<Transform> make(const TransformRequest& request);

    std::vector<int> inputs() const override;
    void take(int channel_id, double time, double value, DerivedSeries& out) override;
    void reset() override;
    // The source's samples held for the references, at most this many (the oldest go first,
    // counted): a reference fallen silent must not hold memory without bound.
    static constexpr std::size_t MAX_PENDING = std::size_t{1} << 16;
    std::size_t dropped() const { return dropped_; }

private:
    struct Reference {
        int channel;
        std::deque<std::pair<double, double>> samples;  // from the last one at or before the oldest pending
    };
    void resolve(DerivedSeries& out);
    // The mean of the references at `t`; none while one has no sample at or after it, and NaN
    // when `t` is before one's first sample.
    std::optional<double> reference_at(double t) const;
    void trim_references();

    const int source_;
    std::vector<Reference> references_;
    std::deque<std::pair<double, double>> pending_;
    std::size_t dropped_ = 0;
};

class RateTransform final : public Transform {
public:
    RateTransform(int source, std::vector<int> references, double window);
    static std::unique_ptr<Transform> make(const TransformRequest& request);

    std::vector<int> inputs() const override;
    void take(int channel_id, double time, double value, DerivedSeries& out) override;
    void reset() override;

private:
    void take_value(double time, double value, DerivedSeries& out);
    const int source_;
    std::optional<ReferenceDifferenceTransform> difference_;  // the rate of ΔT
    DerivedSeries differences_;
    stats::TrailingRate rate_;
};

class DriftCorrectedTransform final : public Transform {
public:
    DriftCorrectedTransform(int source, double from, double to) : source_(source), from_(from), to_(to) {}
    static std::unique_ptr<Transform> make(const TransformRequest& request);

    std::vector<int> inputs() const override { return {source_}; }
    void take(int channel_id, double time, double value, DerivedSeries& out) override;
    void reset() override;
    // Samples held while the baseline is open (the oldest go first, counted).
    static constexpr std::size_t MAX_HELD = std::size_t{1} << 22;
    std::size_t dropped() const { return dropped_; }

private:
    double corrected(double time, double value) const;
    const int source_;
    const double from_, to_;
    stats::SpanMoments baseline_;
    bool closed_ = false;
    std::deque<std::pair<double, double>> held_;
    std::size_t dropped_ = 0;
};

}  // namespace vorin
