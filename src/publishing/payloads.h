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
};

struct ReaderDescription {
    QString reader_type;
    QString sensor;  // "photodiode", "mlx_ir"…
    int wells = 0;
    std::map<int, QString> names;  // channel id: current name
    QDateTime run_start;           // invalid before the first sample
};

std::string configuration_payload(const ReaderDescription& reader);
std::string samples_payload(const std::vector<PublishedSample>& samples);
// `kind`: "annotation", "device_error", "dropped"…; `channel` < 0 for none.
std::string event_payload(const QDateTime& when, const QString& kind, int channel, const QString& text);

}  // namespace vorin::publishing
