#include "run_description.h"

#include <algorithm>
#include <cctype>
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

namespace {

// "#rrggbb", as the program writes colours.
bool is_hex_colour(const QString& text)
{
    if (text.size() != 7 || text[0] != QLatin1Char('#')) return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())) && c.unicode() < 128; });
}

QString text_of(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

std::optional<double> finite_of(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return v.toDouble();
}

QDateTime time_of(const QJsonValue& v)
{
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()) : QDateTime();
}

void read_channels(RunDescription& d, const QJsonArray& list)
{
    for (const QJsonValue& v : list) {
        const QJsonObject c = v.toObject();
        const QJsonValue id = c.value(QLatin1String("id"));
        const QString colour = text_of(c, "colour");
        if (!id.isDouble() || id.toDouble() != std::floor(id.toDouble()) || std::abs(id.toDouble()) > 1e6) continue;
        d.channels.push_back({id.toInt(), text_of(c, "name"), text_of(c, "label"), is_hex_colour(colour) ? colour : QString()});
    }
}

void read_notes_events_gaps(RunDescription& d, const QJsonObject& root)
{
    for (const QJsonValue& v : root.value(QLatin1String("notes")).toArray()) {
        const QJsonObject n = v.toObject();
        if (const auto t = finite_of(n, "time")) d.notes.push_back({text_of(n, "channel"), *t, text_of(n, "text")});
    }
    for (const QJsonValue& v : root.value(QLatin1String("events")).toArray()) {
        const QJsonObject e = v.toObject();
        const QDateTime when = time_of(e.value(QLatin1String("when")));
        if (when.isValid()) d.events.push_back({when, text_of(e, "kind"), text_of(e, "text")});
    }
    for (const QJsonValue& v : root.value(QLatin1String("gaps")).toArray()) {
        const QJsonObject g = v.toObject();
        const auto from = finite_of(g, "from"), to = finite_of(g, "to");
        if (from && to && d.gaps.size() < RunDescription::MAX_GAPS) d.gaps.push_back({text_of(g, "channel"), *from, *to});
    }
}

}  // namespace

std::optional<RunDescription> parse_run_description(const QByteArray& json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (root.value(QLatin1String("format")).toString() != QLatin1String("vorin-run-description")) return std::nullopt;
    RunDescription d;
    d.start = time_of(root.value(QLatin1String("start")));
    const QJsonObject reader = root.value(QLatin1String("reader")).toObject();
    d.reader_id = text_of(reader, "id");
    d.reader_type = text_of(reader, "type");
    read_channels(d, root.value(QLatin1String("channels")).toArray());
    read_notes_events_gaps(d, root);
    return d;
}

bool operator==(const RunDescription& a, const RunDescription& b)
{
    const auto same_time = [](const QDateTime& x, const QDateTime& y) {
        return x.isValid() == y.isValid() && (!x.isValid() || (x == y && x.offsetFromUtc() == y.offsetFromUtc()));
    };
    if (!same_time(a.start, b.start) || a.reader_id != b.reader_id || a.reader_type != b.reader_type) return false;
    if (a.channels.size() != b.channels.size() || a.notes.size() != b.notes.size() || a.events.size() != b.events.size() ||
        a.gaps.size() != b.gaps.size())
        return false;
    for (std::size_t i = 0; i < a.channels.size(); ++i) {
        const auto &x = a.channels[i], &y = b.channels[i];
        if (x.id != y.id || x.name != y.name || x.label != y.label || x.colour != y.colour) return false;
    }
    for (std::size_t i = 0; i < a.notes.size(); ++i)
        if (a.notes[i].channel != b.notes[i].channel || a.notes[i].time != b.notes[i].time || a.notes[i].text != b.notes[i].text) return false;
    for (std::size_t i = 0; i < a.events.size(); ++i)
        if (!same_time(a.events[i].when, b.events[i].when) || a.events[i].kind != b.events[i].kind || a.events[i].text != b.events[i].text)
            return false;
    for (std::size_t i = 0; i < a.gaps.size(); ++i)
        if (a.gaps[i].channel != b.gaps[i].channel || a.gaps[i].from != b.gaps[i].from || a.gaps[i].to != b.gaps[i].to) return false;
    return true;
}

QString run_description_path(const QString& csv_path) { return csv_path + QStringLiteral(".run.json"); }

}  // namespace vorin
