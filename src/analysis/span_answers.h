// The answers of a span that need every sample, not only a log's block moments: the statistics
// of ΔT to a reference trace, the onset (where the trailing rate first reaches a threshold), the
// peak and the area ∫x dt. Over rows shared out of the logs, so a worker reads them while the
// run goes on.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "channels/channel_log.h"
#include "common/span_statistics.h"

namespace vorin::analysis {

struct OnsetSettings {
    double rate_threshold = 0.02;  // K/min
    double window = 60;            // s
};

struct SpanAnswer {
    stats::SpanMoments moments;
    std::optional<double> onset;                    // s since the run's start
    std::optional<std::pair<double, double>> peak;  // (value, time)
    double area = 0;                                // ∫x dt, in the value's unit × s
};

// The reference's rows as a trace to interpolate (its finite samples).
stats::ReferenceTrace reference_of(const std::vector<SharedColumns>& rows);

// The answers over `rows` (one channel's, in time order), its values or ΔT to `reference`
// (samples outside the reference's time are left out). Stops early, with what it has, when
// `cancelled` turns true.
SpanAnswer answer_over(const std::vector<SharedColumns>& rows, const stats::ReferenceTrace* reference, const OnsetSettings& settings,
                       const std::atomic<bool>& cancelled);

}  // namespace vorin::analysis
