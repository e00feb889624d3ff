// What is published, as JSON text: the reader's configuration, a batch of samples, an event.
// Times of samples are seconds since the run's start, as in the CSV export, and the same moment
// as Unix time for databases; temperatures are
// as plotted (after the zero offset); a value that is not a number is written as null.
#pragma once

#include <limits>
#include <map>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

namespace vorin::publishing {

struct PublishedSample {
    int channel = 0;
    QString name;
    double time = 0;         // seconds since the run's start
    double temperature = 0;  // °C
    double unix_time = std::numeric_limits<double>::quiet_NaN();  // the same moment in seconds since 1970 (UTC)
    QString tag;  // the tag the row was read with (left out when empty)
};

struct ReaderDescription {
    QString reader_type;
    QString sensor;  // "photodiode", "mlx_ir"…
    int wells = 0;
    std::map<int, QString> names;  // channel id: current name
    QDateTime run_start;           // invalid before the first sample
    std::map<int, QString> colours;  // channel id: "#rrggbb", as the reader's window draws it
};

// One channel's run so far, coarsely: for a watcher that joins late, before its own samples.
struct ShapeInterval {
    double first = 0, last = 0;  // s since the run's start: the interval's first and last row
    double low = 0, high = 0;    // °C
};
struct RunShape {
    int channel = 0;
    QDateTime run_start;  // whose run: a shape of an earlier run is not drawn
    std::vector<ShapeInterval> intervals;
};
inline constexpr std::size_t MAX_SHAPE_INTERVALS = 1000;

std::string configuration_payload(const ReaderDescription& reader);
std::string samples_payload(const std::vector<PublishedSample>& samples);
// `kind`: "annotation", "device_error", "dropped"…; `channel` < 0 for none.
// Times to the millisecond and temperatures to a thousandth of a degree: small enough for a
// thousand intervals in well under the 128 KB most brokers take.
std::string overview_payload(const RunShape& shape);
std::string event_payload(const QDateTime& when, const QString& kind, int channel, const QString& text);

}  // namespace vorin::publishing
