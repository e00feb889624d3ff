#include "run_description.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorin {
namespace {

// A pause far longer than the log's usual spacing, and at least a second, is a gap (as the plot
// breaks its lines).
double gap_threshold(const ChannelLog& log)
{
    const double span = log.time(log.size() - 1) - log.time(0);
    return std::max(1.0, 8.0 * span / static_cast<double>(log.size() - 1));
}

void describe_log(RunDescription& d, const ChannelController& c)
{
    const ChannelLog& log = c.logged_data();
    const QString name = c.get_display_name();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (!log.annotation(i).isEmpty()) d.notes.push_back({name, log.time(i), log.annotation(i)});
    if (log.size() < 2) return;
    const double threshold = gap_threshold(log);
    if (!std::isfinite(threshold)) return;
    for (std::size_t i = 1; i < log.size() && d.gaps.size() < RunDescription::MAX_GAPS; ++i)
        if (log.time(i) - log.time(i - 1) > threshold) d.gaps.push_back({name, log.time(i - 1), log.time(i)});
}

// JSON has no NaN or infinity: such a time is written as null.
QJsonValue number(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); }

}  // namespace

void describe_logs(RunDescription& description, const std::vector<const ChannelController*>& channels)
{
    for (const ChannelController* c : channels) describe_log(description, *c);
}

QByteArray run_description_json(const RunDescription& d)
{
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("vorin-run-description"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("start"), d.start.isValid() ? QJsonValue(d.start.toOffsetFromUtc(d.start.offsetFromUtc()).toString(Qt::ISODateWithMs))
                                                           : QJsonValue());
    root.insert(QStringLiteral("reader"), QJsonObject{{QStringLiteral("id"), d.reader_id}, {QStringLiteral("type"), d.reader_type}});
    QJsonArray channels;
    for (const auto& c : d.channels)
        channels.append(QJsonObject{{QStringLiteral("id"), c.id}, {QStringLiteral("name"), c.name},
                                    {QStringLiteral("label"), c.label}, {QStringLiteral("colour"), c.colour}});
    root.insert(QStringLiteral("channels"), channels);
    QJsonArray notes;
    for (const auto& n : d.notes)
        notes.append(QJsonObject{{QStringLiteral("channel"), n.channel}, {QStringLiteral("time"), number(n.time)}, {QStringLiteral("text"), n.text}});
    root.insert(QStringLiteral("notes"), notes);
    QJsonArray events;
    for (const auto& e : d.events)
        events.append(QJsonObject{{QStringLiteral("when"), e.when.toOffsetFromUtc(e.when.offsetFromUtc()).toString(Qt::ISODateWithMs)},
                                  {QStringLiteral("kind"), e.kind}, {QStringLiteral("text"), e.text}});
    root.insert(QStringLiteral("events"), events);
    QJsonArray gaps;
    for (const auto& g : d.gaps)
        gaps.append(QJsonObject{{QStringLiteral("channel"), g.channel}, {QStringLiteral("from"), number(g.from)}, {QStringLiteral("to"), number(g.to)}});
    root.insert(QStringLiteral("gaps"), gaps);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString run_description_path(const QString& csv_path) { return csv_path + QStringLiteral(".run.json"); }

}  // namespace vorin
