/*
 * Gathers what accompanies a recorded run and turns it into JSON text and back. describe_logs
 * fills notes and gaps from channel logs, run_description_json writes the struct through
 * JsonWriter, and parse_run_description rebuilds one field by field. Writer and parser share no
 * table of keys, so a key or field changed in one must be changed in the other, and in operator==
 * too. The writer emits what it is given, while the parser applies the limits and tallies in
 * left_out and cut what they cost.
 */
#include "run_description.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorin {
namespace {

// A pause far longer than the log's usual spacing, and at least a second, is a gap (as the plot
// breaks its lines).
double gap_threshold(const ChannelLog& log)
{
    // Eight times the mean spacing, with size() - 1 intervals between size() rows, so the caller
    // must hold at least two rows. 101 rows over 100 s give 8 s; the same rows over 5 s give 0.4
    // s, which the floor raises to 1 s.
    const double span = log.time(log.size() - 1) - log.time(0);
    return std::max(1.0, 8.0 * span / static_cast<double>(log.size() - 1));
}

void describe_log(RunDescription& d, const ChannelController& c)
{
    const ChannelLog& log = c.logged_data();
    const QString name = c.get_display_name();
    // Notes are taken before the early return below, so a log with a single row still yields its
    // note.
    for (std::size_t i = 0; i < log.size(); ++i)
        if (!log.annotation(i).isEmpty()) d.notes.push_back({name, log.time(i), log.annotation(i)});
    // One row has no interval, and gap_threshold would divide by zero; with no rows it would also
    // index before the start of the log.
    if (log.size() < 2) return;
    const double threshold = gap_threshold(log);
    // An infinite time at either end of the log can make the threshold infinite, and no interval
    // exceeds that.
    if (!std::isfinite(threshold)) return;
    // The limit is checked against d.gaps, which collects over all channels: it is one budget for
    // the run, and channels described earlier use it first. An interval exactly equal to the
    // threshold is no gap.
    for (std::size_t i = 1; i < log.size() && d.gaps.size() < RunDescription::MAX_GAPS; ++i)
        if (log.time(i) - log.time(i - 1) > threshold) d.gaps.push_back({name, log.time(i - 1), log.time(i)});
}

// The description's JSON, written directly: one item of a list a line, keys in the order a
// reader looks for them. (Building it through QJsonObject cost most of a save's description.)
class JsonWriter {
public:
    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }
    JsonWriter& raw(std::string_view text)
    {
        out_.append(text);
        return *this;
    }
    // The name goes out unescaped: pass only literals without quotes, backslashes or control
    // characters. Values from outside go through text().
    JsonWriter& key(std::string_view name)
    {
        out_.push_back('"');
        out_.append(name);
        out_.append("\": ");
        return *this;
    }
    JsonWriter& key_line(std::string_view name) { return raw("    ").key(name); }
    JsonWriter& text(const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        out_.push_back('"');
        // Escaping works byte by byte on the UTF-8 form. This is sound because bytes of a
        // multi-byte character are all 0x80 or above and never look like a quote or a backslash.
        for (const char c : utf8) escape(c);
        out_.push_back('"');
        return *this;
    }
    // JSON has no NaN or infinity: such a time is written as null.
    JsonWriter& number(double value)
    {
        if (!std::isfinite(value)) return raw("null");
        char buffer[32];
        // Without a precision, to_chars writes the shortest form that reads back as the same
        // double, and independently of the locale. That takes at most 24 characters, so the buffer
        // suffices and the error code needs no check.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return raw(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }
    JsonWriter& integer(int value) { return raw(std::to_string(value)); }
    JsonWriter& time(const QDateTime& when)
    {
        // Converting to a fixed offset makes the ISO text carry it, such as "+02:00"; a plain
        // local time would be printed without one and lose the run's zone.
        return when.isValid() ? text(when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs)) : raw("null");
    }
    // "name": [ one item a line ], each item's fields written by `fields`.
    template <typename Items, typename Fields>
    JsonWriter& list(std::string_view name, const Items& items, Fields fields, bool last = false)
    {
        key_line(name).raw("[");
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The comma comes before each item but the first, so none trails after the final one.
            // An empty list skips the loop and closes on the same line as "[]".
            raw(i == 0 ? "\n        {" : ",\n        {");
            fields(*this, items[i]);
            raw("}");
        }
        raw(items.empty() ? "]" : "\n    ]");
        return raw(last ? "\n" : ",\n");
    }

private:
    void escape(char c)
    {
        switch (c) {
        case '"': out_.append("\\\""); return;
        case '\\': out_.append("\\\\"); return;
        case '\n': out_.append("\\n"); return;
        case '\r': out_.append("\\r"); return;
        case '\t': out_.append("\\t"); return;
        default: break;
        }
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and fall into the control character branch.
        if (static_cast<unsigned char>(c) >= 0x20) {
            out_.push_back(c);
            return;
        }
        static const char hex[] = "0123456789abcdef";
        out_.append("\\u00");
        out_.push_back(hex[(c >> 4) & 0xF]);
        out_.push_back(hex[c & 0xF]);
    }
    std::string out_;
};

}  // namespace

void describe_logs(RunDescription& description, const std::vector<const ChannelController*>& channels)
{
    // Appends to what the description already holds, in the order of the channels. The pointers
    // are dereferenced unchecked and must not be null.
    for (const ChannelController* c : channels) describe_log(description, *c);
}

QByteArray run_description_json(const RunDescription& d)
{
    JsonWriter json;
    json.raw("{\n");
    json.key_line("format").text(QStringLiteral("vorin-run-description")).raw(",\n");
    json.key_line("version").integer(1).raw(",\n");
    json.key_line("start").time(d.start).raw(",\n");
    json.key_line("reader").raw("{").key("id").text(d.reader_id).raw(", ").key("type").text(d.reader_type).raw("},\n");
    json.list("channels", d.channels, [](JsonWriter& w, const RunDescription::Channel& c) {
        w.key("id").integer(c.id).raw(", ").key("name").text(c.name).raw(", ").key("label").text(c.label).raw(", ").key("colour").text(c.colour);
    });
    json.list("notes", d.notes, [](JsonWriter& w, const RunDescription::Note& n) {
        w.key("channel").text(n.channel).raw(", ").key("time").number(n.time).raw(", ").key("text").text(n.text);
    });
    json.list("events", d.events, [](JsonWriter& w, const RunDescription::Event& e) {
        w.key("when").time(e.when).raw(", ").key("kind").text(e.kind).raw(", ").key("text").text(e.text);
    });
    json.list("derived", d.derived, [](JsonWriter& w, const RunDescription::Derived& t) {
        w.key("kind").text(t.kind).raw(", ").key("name").text(t.name).raw(", ").key("inputs").raw("[");
        // Both branches yield the same writer, so the separator is written before every input
        // except the first.
        for (qsizetype i = 0; i < t.inputs.size(); ++i) (i ? w.raw(", ") : w).text(t.inputs[i]);
        w.raw("], ").key("parameters").raw("[");
        for (std::size_t i = 0; i < t.parameters.size(); ++i) (i ? w.raw(", ") : w).number(t.parameters[i]);
        w.raw("]");
    });
    // The closing true drops the comma after this list. A list added behind it must take over that
    // argument, or the JSON becomes invalid.
    json.list(
        "gaps", d.gaps,
        [](JsonWriter& w, const RunDescription::Gap& g) { w.key("channel").text(g.channel).raw(", ").key("from").number(g.from).raw(", ").key("to").number(g.to); },
        true);
    json.raw("}\n");
    const std::string text = json.take();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// "#rrggbb", as the program writes colours.
bool is_hex_colour(const QString& text)
{
    if (text.size() != 7 || text[0] != QLatin1Char('#')) return false;
    // The test against 128 keeps out Latin-1 letters that a locale might count as hex digits;
    // characters outside Latin-1 become 0 and fail isxdigit. Upper and lower case both pass.
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())) && c.unicode() < 128; });
}

// A missing key or a value that is not a string gives an empty text.
QString text_of(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// A text as read back: cut to the longest a description holds (and counted).
QString bounded_text(RunDescription& d, const QJsonObject& o, const char* key)
{
    QString text = text_of(o, key);
    if (text.size() <= RunDescription::MAX_TEXT) return text;
    ++d.cut;
    // One place is kept for the ellipsis: a text of 5000 UTF-16 units becomes 4095 plus the
    // ellipsis, exactly MAX_TEXT.
    text.truncate(RunDescription::MAX_TEXT - 1);
    return text + QChar(0x2026);
}

// Whether one more entry fits; one that does not is counted.
bool room(RunDescription& d, std::size_t size, std::size_t most)
{
    // Callers ask only once an entry has passed its own checks, since a refusal raises left_out.
    if (size < most) return true;
    ++d.left_out;
    return false;
}

std::optional<double> finite_of(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // The null that the writer puts for NaN or infinity is not a double, so it ends here as no
    // value.
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return v.toDouble();
}

QDateTime time_of(const QJsonValue& v)
{
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    // Pins the offset found in the text, so that a later comparison of offsets does not depend on
    // the zone of the reading machine.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()) : QDateTime();
}

void read_channels(RunDescription& d, const QJsonArray& list)
{
    for (const QJsonValue& v : list) {
        const QJsonObject c = v.toObject();
        const QJsonValue id = c.value(QLatin1String("id"));
        const QString colour = text_of(c, "colour");
        // Checked before toInt, which would turn 2.5 or an oversized number into 0 and so invent a
        // channel 0. A value that is no object has no id and is skipped here as well, uncounted.
        if (!id.isDouble() || id.toDouble() != std::floor(id.toDouble()) || std::abs(id.toDouble()) > 1e6) continue;
        if (!room(d, d.channels.size(), RunDescription::MAX_CHANNELS)) continue;
        // A bad colour costs only the colour: the channel stays, with an empty one.
        d.channels.push_back({id.toInt(), bounded_text(d, c, "name"), bounded_text(d, c, "label"), is_hex_colour(colour) ? colour : QString()});
    }
}

void read_notes_events_gaps(RunDescription& d, const QJsonObject& root)
{
    for (const QJsonValue& v : root.value(QLatin1String("notes")).toArray()) {
        const QJsonObject n = v.toObject();
        // The order of the tests matters: a note without a finite time is dropped before room()
        // can count it, and its texts are cut, and counted as cut, only once it has a place.
        if (const auto t = finite_of(n, "time"); t && room(d, d.notes.size(), RunDescription::MAX_NOTES))
            d.notes.push_back({bounded_text(d, n, "channel"), *t, bounded_text(d, n, "text")});
    }
    for (const QJsonValue& v : root.value(QLatin1String("events")).toArray()) {
        const QJsonObject e = v.toObject();
        const QDateTime when = time_of(e.value(QLatin1String("when")));
        if (when.isValid() && room(d, d.events.size(), RunDescription::MAX_EVENTS))
            d.events.push_back({when, bounded_text(d, e, "kind"), bounded_text(d, e, "text")});
    }
    for (const QJsonValue& v : root.value(QLatin1String("gaps")).toArray()) {
        const QJsonObject g = v.toObject();
        const auto from = finite_of(g, "from"), to = finite_of(g, "to");
        if (from && to && room(d, d.gaps.size(), RunDescription::MAX_GAPS)) d.gaps.push_back({bounded_text(d, g, "channel"), *from, *to});
    }
}

// A derived trace whose fields are all of their kind: its inputs names, its parameters finite
// numbers, each list within its limit; any other is left out (counted), never guessed.
void read_derived(RunDescription& d, const QJsonArray& list)
{
    for (const QJsonValue& v : list) {
        const QJsonObject t = v.toObject();
        // A value that is not an array reads as an empty one. Empty inputs reject the trace below,
        // while empty parameters are allowed.
        const QJsonArray inputs = t.value(QLatin1String("inputs")).toArray();
        const QJsonArray parameters = t.value(QLatin1String("parameters")).toArray();
        RunDescription::Derived derived{bounded_text(d, t, "kind"), {}, {}, bounded_text(d, t, "name")};
        bool whole = !derived.kind.isEmpty() && !inputs.isEmpty() && inputs.size() <= RunDescription::MAX_DERIVED_INPUTS &&
                     parameters.size() <= RunDescription::MAX_DERIVED_PARAMETERS;
        for (const QJsonValue& input : inputs) {
            whole = whole && input.isString();
            derived.inputs << input.toString().left(RunDescription::MAX_TEXT);
        }
        for (const QJsonValue& p : parameters) {
            whole = whole && p.isDouble() && std::isfinite(p.toDouble());
            derived.parameters.push_back(p.toDouble());
        }
        if (!whole) {
            ++d.left_out;
            continue;
        }
        // A trace that is whole but beyond the limit is counted in left_out by room(), the same
        // tally as a malformed one.
        if (room(d, d.derived.size(), RunDescription::MAX_DERIVED)) d.derived.push_back(std::move(derived));
    }
}

}  // namespace

std::optional<RunDescription> parse_run_description(const QByteArray& json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // One test covers several failures: broken JSON, or a root that is no object, gives an empty
    // object whose format is an empty text.
    if (root.value(QLatin1String("format")).toString() != QLatin1String("vorin-run-description")) return std::nullopt;
    RunDescription d;
    d.start = time_of(root.value(QLatin1String("start")));
    const QJsonObject reader = root.value(QLatin1String("reader")).toObject();
    d.reader_id = text_of(reader, "id");
    d.reader_type = text_of(reader, "type");
    read_channels(d, root.value(QLatin1String("channels")).toArray());
    read_notes_events_gaps(d, root);
    read_derived(d, root.value(QLatin1String("derived")).toArray());
    return d;
}

// Compares the described content alone: left_out and cut play no part. Times follow double
// comparison, so a note whose time is NaN makes a description unequal even to itself.
bool operator==(const RunDescription& a, const RunDescription& b)
{
    const auto same_time = [](const QDateTime& x, const QDateTime& y) {
        // QDateTime's own == compares instants, so 14:00 at +02:00 equals 12:00 UTC; the offset is
        // compared separately to tell them apart. Two invalid times count as the same.
        return x.isValid() == y.isValid() && (!x.isValid() || (x == y && x.offsetFromUtc() == y.offsetFromUtc()));
    };
    if (!same_time(a.start, b.start) || a.reader_id != b.reader_id || a.reader_type != b.reader_type) return false;
    // The sizes must match before the loops below, which index b with the bounds of a.
    if (a.channels.size() != b.channels.size() || a.notes.size() != b.notes.size() || a.events.size() != b.events.size() ||
        a.gaps.size() != b.gaps.size() || a.derived.size() != b.derived.size())
        return false;
    for (std::size_t i = 0; i < a.derived.size(); ++i) {
        const auto &x = a.derived[i], &y = b.derived[i];
        if (x.kind != y.kind || x.inputs != y.inputs || x.parameters != y.parameters || x.name != y.name) return false;
    }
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

// The suffix is added behind the whole name instead of replacing its extension, so files that
// differ only in extension keep separate descriptions.
QString run_description_path(const QString& csv_path) { return csv_path + QStringLiteral(".run.json"); }

}  // namespace vorin
