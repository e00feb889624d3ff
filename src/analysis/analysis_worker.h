// Runs the energy analysis on its own thread so the window never waits for it. Only the newest
// request matters: one that arrives while an analysis runs replaces any still waiting, so
// requests never queue up behind a slow analysis. Results come back on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "analysis/data_sources.h"
#include "analysis/display_traces.h"
#include "analysis/energy_analysis.h"
#include "common/worker.h"

namespace vorin::energy {

struct AnalysisRequest {
    std::shared_ptr<const DataMap> data;
    // Live channels shared without copying; made into `data` on the analysis thread.
    std::optional<LiveSnapshot> live;
    bool end_at_latest = false;  // the window ends at the newest sample of the data
    double start = 0;  // the analysis window, s
    double end = 0;
    double heat_capacity = 0;
    double conductance = 0;
    std::pair<double, double> zeroing;
    std::optional<double> covered_from;  // live data that no longer reaches the run's start begins here
    bool with_raw_traces = false;  // also prepare the raw plot's traces of every series
    int raw_plot_pixels = 0;       // widths of the plots' drawing areas (0: not known)
    int energy_plot_pixels = 0;
};

// An analysis and the traces its plots draw, ready on arrival.
struct AnalysisOutput {
    std::shared_ptr<const DataMap> data;  // what was analysed
    std::optional<double> latest;         // its newest finite time
    AnalysisResult result;
    std::vector<vorin::Series> energy_traces;  // one per result plot
    std::optional<std::vector<DisplayTrace>> raw_traces;
};

// The analysis of one request, on whatever thread calls it: the data is sliced to the window
// only when some sample lies outside it. Never throws.
AnalysisResult run_analysis(const AnalysisRequest& request);
// The analysis and the traces to draw. Never throws.
AnalysisOutput analyse_for_display(AnalysisRequest request);

class AnalysisWorker : public QObject {
public:
    using Delivery = std::function<void(std::uint64_t serial, std::shared_ptr<const AnalysisOutput>)>;

    // `deliver` is called on the thread that owns this object (through its event loop).
    explicit AnalysisWorker(Delivery deliver, QObject* parent = nullptr);
    ~AnalysisWorker() override;  // waits for an analysis under way

    // Returns the request's serial number (ascending).
    std::uint64_t submit(AnalysisRequest request);

private:
    using Job = std::pair<std::uint64_t, AnalysisRequest>;
    Delivery deliver_;
    std::atomic<std::uint64_t> submitted_{0};
    Worker<Job> worker_;  // last: its thread starts once the rest is made
};

}  // namespace vorin::energy
