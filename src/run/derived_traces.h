// The run's derived traces as channels of its own: each a transform of the registry over its
// inputs' logs (a well against a block reference or blank wells, a rate, a drift correction),
// computed over what the run holds when added, then row by row as the logs grow, its rows kept
// in a channel of kind Derived (display series, log, overview) that the plot draws like any
// other. Nothing of them is journaled, saved with the run's samples, published or analysed as
// a recorded channel: the data stays as it was recorded.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QObject>

#include "channels/channel_log.h"
#include "common/task.h"
#include "run/transform.h"

namespace vorin {

class Run;

struct DerivedTraceInfo {
    int id = 0;
    TransformRequest request;
    QString name;  // "A1 − BlockRef00", "dA1/dt"
    QString unit;  // "°C" or "K/min"
};

class DerivedTraces final : public QObject, public LogSink {
    Q_OBJECT
public:
    explicit DerivedTraces(Run& run);
    ~DerivedTraces() override;

    // A new trace, computed over the inputs' logs at once; its channel's id, or none when the
    // registry cannot make it (a kind it does not know, inputs that do not suit it).
    std::optional<int> add(const TransformRequest& request, const QString& name, const QColor& colour,
                           const TransformRegistry& registry = TransformRegistry::builtin());
    void remove(int id);
    void remove_all();
    std::vector<DerivedTraceInfo> traces() const;
    // The unit of a kind's values ("K/min" for a rate, else "°C").
    static QString unit_of(const QString& kind);
    static constexpr std::size_t MAX_TRACES = 256;
    // Inputs of more rows than this are gone through on a worker (a day's run takes a tenth of
    // a second a trace); the rows that arrive meanwhile follow once it is done.
    void set_background_rows(std::size_t rows) { background_rows_ = rows; }
    bool computing() const;  // some trace is being worked out on a worker

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int, const QString&) override {}
    void cleared(int channel) override;
    void named(int, const QString&) override {}

signals:
    void rows_added(int id);  // the trace's channel has new rows to draw

private:
    // What a worker hands back: the transform as the rows left it, what it gave, and how many
    // rows of each input it went through.
    struct Computed {
        std::unique_ptr<Transform> transform;
        DerivedSeries series;
        std::vector<std::size_t> rows;
    };
    struct Entry {
        DerivedTraceInfo info;
        std::unique_ptr<Transform> transform;  // none while a worker has it
        std::unique_ptr<Task<Computed>> computing;
        std::optional<Computed> arrived;  // the worker's rows, going into the channel a slice a turn
        std::size_t restored = 0;
    };
    void recompute(Entry& entry, int emptied = -1);
    void compute_on_worker(Entry& entry);
    void take_computed(int id, Computed computed);
    void restore_slice(int id);
    void follow_on(Entry& entry, const std::vector<std::size_t>& from);
    static constexpr std::size_t RESTORE_SLICE = 65536;  // rows a turn of the window's event loop
    void store(Entry& entry);
    Entry* entry_of(int id);
    static bool uses(const Entry& entry, int channel);

    Run& run_;
    std::vector<Entry> entries_;
    DerivedSeries out_;  // what a row gave, before it goes into the trace's channel
    std::size_t background_rows_ = 200000;
};

}  // namespace vorin
