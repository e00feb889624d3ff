/*
 * Walks a channel's shared rows once and feeds each usable sample to the moments, the onset finder
 * and the area together, after subtracting the interpolated reference when one is given. That
 * reference is built beforehand from the other channel's rows, in a pass of its own.
 */
#include "analysis/span_answers.h"

#include <cmath>

namespace vorin::analysis {

stats::ReferenceTrace reference_of(const std::vector<SharedColumns>& rows)
{
    stats::ReferenceTrace trace;
    for (const SharedColumns& piece : rows)
        for (std::size_t i = 0; i < piece.rows; ++i)
            if (std::isfinite(piece.time[i]) && std::isfinite(piece.temperature[i])) trace.add(piece.time[i], piece.temperature[i]);
    trace.finish();
    return trace;
}

SpanAnswer answer_over(const std::vector<SharedColumns>& rows, const stats::ReferenceTrace* reference, const OnsetSettings& settings,
                       const std::atomic<bool>& cancelled)
{
    SpanAnswer answer;
    stats::OnsetFinder finder(settings.rate_threshold, settings.window);
    stats::SpanArea area;
    std::size_t hint = 0;
    for (const SharedColumns& piece : rows) {
        // Looked at once per piece, so a cancel takes effect when the piece in hand is done. The
        // answers below then cover just the pieces read so far.
        if (cancelled) break;
        for (std::size_t i = 0; i < piece.rows; ++i) {
            const double t = piece.time[i];
            double x = piece.temperature[i];
            if (!std::isfinite(t) || !std::isfinite(x)) continue;
            if (reference) {
                const std::optional<double> base = reference->at(t, hint);
                if (!base) continue;
                x -= *base;
            }
            answer.moments.add(t, x);
            finder.add(t, x);
            area.add(t, x);
        }
        piece.release();
    }
    answer.onset = finder.onset();
    answer.peak = finder.peak();
    answer.area = area.area();
    return answer;
}

}  // namespace vorin::analysis
