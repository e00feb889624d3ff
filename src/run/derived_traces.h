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

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int, const QString&) override {}
    void cleared(int channel) override;
    void named(int, const QString&) override {}

signals:
    void rows_added(int id);  // the trace's channel has new rows to draw

private:
    struct Entry {
        DerivedTraceInfo info;
        std::unique_ptr<Transform> transform;
    };
    void recompute(Entry& entry, int emptied = -1);
    void store(Entry& entry);
    static bool uses(const Entry& entry, int channel);

    Run& run_;
    std::vector<Entry> entries_;
    DerivedSeries out_;  // what a row gave, before it goes into the trace's channel
};

}  // namespace vorin
