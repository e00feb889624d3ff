// The derived series of one run, each kept up to date from its inputs' logs: computed over
// what the run holds when added (a saved run, a run under way), then row by row as the run's
// logs grow. A cleared input starts its series over.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "channels/channel_log.h"
#include "run/transform.h"

namespace vorin {

class Run;

// Every row of the inputs' logs as they stand, merged in time order (ties in input order), as
// the rows would have come; `emptied` is an input being cleared (left out); `from`, when given,
// the first row of each input to take (the rows before were taken already).
void replay_inputs(const Run& run, const std::vector<int>& inputs, int emptied,
                   const std::function<void(int channel, double time, double value)>& take, const std::vector<std::size_t>& from = {});

class DerivedSeriesSet final : public LogSink {
public:
    explicit DerivedSeriesSet(Run& run);
    ~DerivedSeriesSet() override;
    DerivedSeriesSet(const DerivedSeriesSet&) = delete;
    DerivedSeriesSet& operator=(const DerivedSeriesSet&) = delete;

    // The series' index; −1 when the registry cannot make it.
    int add(const TransformRequest& request, const TransformRegistry& registry = TransformRegistry::builtin());
    const DerivedSeries& series(int index) const { return entries_.at(static_cast<std::size_t>(index)).series; }
    const TransformRequest& request(int index) const { return entries_.at(static_cast<std::size_t>(index)).request; }
    std::size_t size() const { return entries_.size(); }

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int, const QString&) override {}
    void cleared(int channel) override;
    void named(int, const QString&) override {}

private:
    struct Entry {
        TransformRequest request;
        std::unique_ptr<Transform> transform;
        DerivedSeries series;
    };
    // Over the inputs' logs as they stand, rows of all inputs in time order; `emptied` is an
    // input being cleared (its log still reads its old rows while it is told).
    void compute_from_logs(Entry& entry, int emptied = -1);
    static bool uses(const Entry& entry, int channel);

    Run& run_;
    std::vector<Entry> entries_;
};

}  // namespace vorin
