/*
 * Turns an analysis request into a result with its plot traces, on a worker thread. A submitted
 * request gets a serial and is posted as a job; the worker's function copies live channels into a
 * data map, settles the window's end, analyses, thins the traces for display and hands the output
 * back with that serial. Exceptions from the analysis, and running out of memory while copying or
 * drawing, become failure results.
 */
#include "analysis_worker.h"

#include <pthread.h>

#include "analysis/results_file.h"

namespace vorin::energy {
namespace {

// True when no sample lies outside [start, end] and the times are finite (NaN counts as outside).
bool window_holds_all(const DataMap& data, double start, double end)
{
    // Both ends count as inside: with a window of 0 to 10, a sample at 10 passes, while 10.5 or
    // NaN forces a slice. Data without samples passes.
    for (const auto& [key, series] : data.items())
        for (double t : series.time)
            if (!(t >= start && t <= end)) return false;
    return true;
}

}  // namespace

// `request.data` must not be null here; analyse_for_display puts an empty map in its place first.
AnalysisResult run_analysis(const AnalysisRequest& request)
{
    try {
        const DataMap& data = *request.data;
        // The usual live case keeps every sample: the data is analysed as it is, without a copy.
        if (window_holds_all(data, request.start, request.end))
            return analyze(data, request.heat_capacity, request.conductance, request.zeroing);
        return analyze(_slice_to_window(data, request.start, request.end), request.heat_capacity, request.conductance,
                       request.zeroing);
    } catch (const std::exception& e) {
        return AnalysisResult::failure(QStringLiteral("Error: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return AnalysisResult::failure(QStringLiteral("Error: the analysis failed"));
    }
}

AnalysisOutput analyse_for_display(AnalysisRequest request)
{
    AnalysisOutput out;
    try {
        // A live snapshot takes precedence over any `data` already in the request.
        if (request.live) request.data = std::make_shared<const DataMap>(to_data_map(*request.live));
        request.live.reset();  // the channels' storage is let go as soon as it is copied
    } catch (const std::bad_alloc&) {
        out.result = AnalysisResult::failure(QStringLiteral("Error: not enough memory for the analysis"));
        return out;
    }
    if (!request.data) request.data = std::make_shared<const DataMap>();
    out.data = request.data;
    out.latest = latest_time(*request.data);
    // Must precede run_analysis, which reads the end; without a finite time the requested end
    // stands.
    if (request.end_at_latest && out.latest) request.end = *out.latest;
    out.result = run_analysis(request);
    if (request.covered_from) note_partial_coverage(out.result, *request.covered_from, request.zeroing);
    try {
        for (const PlotRecord& p : out.result.plots) out.energy_traces.push_back(trace_for_display(p.x(), p.y, request.energy_plot_pixels));
        if (request.with_raw_traces) {
            out.raw_traces.emplace();
            // Raw traces cover the whole data, not just the analysis window.
            for (const auto& [key, series] : request.data->items())
                if (!series.time.empty()) out.raw_traces->push_back({key, trace_for_display(series.time, series.temp, request.raw_plot_pixels)});
        }
    } catch (const std::bad_alloc&) {
        // Traces finished before memory ran out are dropped, so a failure never carries a partial
        // set.
        out.energy_traces.clear();
        out.raw_traces.reset();
        out.result = AnalysisResult::failure(QStringLiteral("Error: not enough memory to draw the results"));
    }
    return out;
}

AnalysisWorker::AnalysisWorker(Delivery deliver, QObject* parent)
    : QObject(parent),
      deliver_(std::move(deliver)),
      worker_(this, "energy-analysis", Worker<Job>::Keep::Newest, [this](Job job, const HandBack& hand_back) {
          auto result = std::make_shared<const AnalysisOutput>(analyse_for_display(std::move(job.second)));
          hand_back([this, serial = job.first, result] { deliver_(serial, result); });
      })
{
}

// `worker_`, declared last, is destroyed first, while `deliver_` still exists.
AnalysisWorker::~AnalysisWorker() = default;

std::uint64_t AnalysisWorker::submit(AnalysisRequest request)
{
    // Incremented before use, so the first serial is 1.
    const std::uint64_t serial = ++submitted_;
    worker_.post({serial, std::move(request)});
    return serial;
}

}  // namespace vorin::energy
