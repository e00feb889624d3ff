/*
 * Turns a reader's configuration, samples, run shape and events into JSON text for the broker, and
 * reads such text from outside back into the same kinds of data. A payload of the wrong form gives
 * nullopt, while a single bad sample or interval is left out and the rest kept. Samples go through
 * SampleReader, driven event by event by the JSON parser; the other payloads are parsed into a
 * document first. Topics are split and subscriptions built from one table, topics::READER_TOPICS.
 * RepeatFilter and PlausibleTimes judge sample times from state they keep between calls.
 */
#include "publishing/payloads.h"
#include "publishing/remote_payloads.h"
#include "publishing/topics.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/json.h"
#include "publishing/mqtt_address.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace vorin::publishing {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity. They go out as null, and the reading side turns null back into NaN
// where a value may be absent.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string text_of(const QString& s) { return s.toStdString(); }

// With the offset from UTC, so a reader in another time zone means the same instant.
std::string iso(const QDateTime& t)
{
    // An invalid time becomes empty text, which time_at reads back as an invalid QDateTime.
    if (!t.isValid()) return {};
    return text_of(t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

// Outside text may hold invalid UTF-16; dump replaces what it cannot encode.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string configuration_payload(const ReaderDescription& reader)
{
    Json names = Json::object();
    // JSON keys are text, so channel 7 is written as "7"; channel_key turns it back into a number.
    for (const auto& [id, name] : reader.names) names[std::to_string(id)] = text_of(name);
    Json json{{"reader_type", text_of(reader.reader_type)}, {"sensor", text_of(reader.sensor)}, {"wells", reader.wells}, {"names", names}};
    json["run_start"] = reader.run_start.isValid() ? Json(iso(reader.run_start)) : Json(nullptr);
    if (!reader.colours.empty()) {
        Json colours = Json::object();
        for (const auto& [id, colour] : reader.colours) colours[std::to_string(id)] = text_of(colour);
        json["colours"] = colours;
    }
    return dump(json);
}

std::string samples_payload(const std::vector<PublishedSample>& samples)
{
    Json list = Json::array();
    for (const PublishedSample& s : samples) {
        list.push_back(Json{{"t", number_or_null(s.time)}, {"temperature", number_or_null(s.temperature)}, {"channel", s.channel},
                            {"name", text_of(s.name)}, {"unix_time", number_or_null(s.unix_time)}});
        // Left out when empty, which keeps batches small; SampleReader then leaves the tag empty
        // as well.
        if (!s.tag.isEmpty()) list.back()["tag"] = text_of(s.tag);
    }
    return dump(Json{{"samples", list}});
}

std::string overview_payload(const RunShape& shape)
{
    // Three decimals for both times and values keep the message short: 12.34567 * 1000 rounds to
    // 12346, written as 12.346. Each interval is a bare list of first, last, low, high, so
    // read_overview depends on this order.
    const auto rounded = [](double value, double scale) { return number_or_null(std::round(value * scale) / scale); };
    Json intervals = Json::array();
    for (const ShapeInterval& i : shape.intervals)
        intervals.push_back(Json::array({rounded(i.first, 1e3), rounded(i.last, 1e3), rounded(i.low, 1e3), rounded(i.high, 1e3)}));
    Json json{{"channel", shape.channel}};
    json["run_start"] = shape.run_start.isValid() ? Json(iso(shape.run_start)) : Json(nullptr);
    json["intervals"] = intervals;
    return dump(json);
}

std::string event_payload(const QDateTime& when, const QString& kind, int channel, const QString& text)
{
    Json json{{"time", iso(when)}, {"kind", text_of(kind)}};
    // A negative channel means the event belongs to none; read_event turns the null back into -1.
    json["channel"] = channel >= 0 ? Json(channel) : Json(nullptr);
    json["text"] = text_of(text);
    return dump(json);
}

// ---- Reading back what was published (watchers and the recorder) ----
namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

std::optional<Json> parse_object(const std::string& payload)
{
    std::optional<Json> json = parse_outside_json(payload);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// A missing key and a value that is no string both give empty text, so callers test only for
// empty. Longer text is cut, not refused.
QString text_at(const Json& object, const char* key, int longest = LONGEST_NAME)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get_ref<const std::string&>()).left(longest);
}

std::optional<int> channel_of(const Json& value)
{
    if (!value.is_number_integer()) return std::nullopt;
    // An unsigned number too large for 64 signed bits wraps to a negative one here
    // (18446744073709551615 becomes -1) and fails the next check. The range is tested before the
    // cast to int, which would otherwise cut off high bits.
    const auto id = value.get<std::int64_t>();
    if (id < 0 || id > LARGEST_CHANNEL_ID) return std::nullopt;
    return static_cast<int>(id);
}

std::optional<int> channel_key(const std::string& key)
{
    // Three digits at most, so the sum below stays under 1000 and cannot overflow. "42" gives 4,
    // then 4 * 10 + 2 = 42; signs and spaces are refused, leading zeros are not.
    if (key.empty() || key.size() > 3) return std::nullopt;
    int id = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id <= LARGEST_CHANNEL_ID ? std::optional<int>(id) : std::nullopt;
}

double number_at(const Json& value)
{
    if (!value.is_number()) return NO_VALUE;
    return value.get<double>();
}

QDateTime time_at(const Json& object, const char* key)
{
    const QString text = text_at(object, key, 64);
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

std::map<int, QString> channel_texts(const Json& object, const char* key, int longest)
{
    std::map<int, QString> texts;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return texts;
    for (const auto& [name, value] : it->items()) {
        const std::optional<int> id = channel_key(name);
        if (id && value.is_string()) texts[*id] = QString::fromStdString(value.get_ref<const std::string&>()).left(longest);
    }
    return texts;
}

}  // namespace

std::optional<RemoteTopic> split_remote_topic(const std::string& topic, const QString& prefix)
{
    const std::string head = prefix.isEmpty() ? std::string() : prefix.toStdString() + '/';
    // compare stops at the end of a topic shorter than the prefix and reports a difference, so no
    // length check is needed first.
    if (topic.compare(0, head.size(), head) != 0) return std::nullopt;
    const std::string rest = topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    RemoteTopic t;
    t.reader = QString::fromStdString(rest.substr(0, slash));
    t.leaf = rest.substr(slash + 1);
    for (const topics::Topic& topic : topics::READER_TOPICS) {
        const std::size_t length = topic.leaf.size();
        // The length test comes before t.leaf[length] is read. For a per-channel leaf "x", "x/3"
        // becomes leaf "x" with channel 3, "xy/3" does not match, and a plain "x" is kept without
        // a channel.
        if (!topic.per_channel || t.leaf.size() <= length || t.leaf.compare(0, length, topic.leaf) != 0 || t.leaf[length] != '/') continue;
        const std::optional<int> id = channel_key(t.leaf.substr(length + 1));
        if (!id) return std::nullopt;
        t.channel = *id;
        t.leaf = std::string(topic.leaf);
    }
    // A slash still left here means more levels than any known topic has. A leaf that is not in
    // the table but has one level passes, so the caller must check the name.
    if (t.leaf.find('/') != std::string::npos) return std::nullopt;
    return t;
}

// Makes one filter per topic in the table: with prefix "lab" and no reader, "lab/+/LEAF", plus
// "/+" for a per-channel topic. A given reader passes through topic_level, so a "+" or "#" in its
// name cannot widen the filter.
std::vector<std::string> remote_subscriptions(const QString& prefix, const QString& reader)
{
    const std::string base = (prefix.isEmpty() ? QString() : prefix + u'/').toStdString() +
                             (reader.isEmpty() ? std::string("+") : topic_level(reader).toStdString()) + '/';
    std::vector<std::string> subscriptions;
    for (const topics::Topic& topic : topics::READER_TOPICS)
        subscriptions.push_back(base + std::string(topic.leaf) + (topic.per_channel ? "/+" : ""));
    return subscriptions;
}

std::optional<ReaderDescription> read_configuration(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    ReaderDescription d;
    d.reader_type = text_at(*json, "reader_type", 64);
    d.sensor = text_at(*json, "sensor", 64);
    const auto wells = json->find("wells");
    // Only the reader type and the well count are required; the other fields stay empty or invalid
    // when missing.
    if (d.reader_type.isEmpty() || wells == json->end() || !wells->is_number_integer()) return std::nullopt;
    const auto count = wells->get<std::int64_t>();
    if (count < 0 || count > MOST_WELLS) return std::nullopt;
    d.wells = static_cast<int>(count);
    d.names = channel_texts(*json, "names", LONGEST_NAME);
    d.colours = channel_texts(*json, "colours", 16);
    d.run_start = time_at(*json, "run_start");
    return d;
}

namespace {

// A batch of samples read as it is parsed, without building the document: a watcher and the
// recorder read every sample of every reader (tens of thousands a second), and the document's
// allocations were most of that cost. The rules are read_configuration's: what is not an
// object with a "samples" list is refused, a sample without a channel or a time is left out.
class SampleReader {
public:
    using Text = Json::string_t;

    bool null() { return value(Kind::Null, 0, nullptr); }
    bool boolean(bool) { return value(Kind::Other, 0, nullptr); }
    bool number_integer(Json::number_integer_t v) { return value(Kind::Integer, static_cast<double>(v), nullptr, v); }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        // The parser reports non-negative integers here and negative ones above. Capping the value
        // before the cast keeps a huge one from wrapping round to a small or negative channel;
        // `number` still carries its size for times and temperatures.
        return value(Kind::Integer, static_cast<double>(v), nullptr, v > 1000000u ? 1000000 : static_cast<std::int64_t>(v));
    }
    bool number_float(Json::number_float_t v, const Text&) { return value(Kind::Float, v, nullptr); }
    bool string(Text& v) { return value(Kind::String, 0, &v); }
    bool binary(Json::binary_t&) { return value(Kind::Other, 0, nullptr); }
    bool start_object(std::size_t)
    {
        if (depth_ == 0) root_is_object_ = true;
        else if (!container_starts()) return false;
        if (in_list() && depth_ == 2 && !start_sample()) return false;
        ++depth_;
        return true;
    }
    bool end_object()
    {
        --depth_;
        if (in_list() && depth_ == 2) end_sample();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ == 0) return false;  // not an object
        // When "samples" appears twice the later list replaces the earlier one. count_ is not
        // reset, so the limit covers both lists together.
        if (depth_ == 1 && key_ == "samples") {
            list_ = true;
            seen_list_ = true;
            samples_.clear();
        } else if (!container_starts()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array()
    {
        --depth_;
        if (depth_ == 1) list_ = false;
        return true;
    }
    bool key(Text& k)
    {
        // Keys are noted only at the top level and directly in a sample; those of deeper objects
        // are ignored, so a nested "t" cannot pass for the sample's time.
        if (depth_ == 1) key_ = k;
        else if (in_sample()) field_ = field_of(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool read() const { return root_is_object_ && seen_list_ && !refused_; }
    std::vector<PublishedSample> take() { return std::move(samples_); }

private:
    enum class Kind { Null, Integer, Float, String, Other };
    enum class Field { None, Channel, Time, Temperature, Name, UnixTime, Tag };

    static Field field_of(const Text& k)
    {
        if (k == "channel") return Field::Channel;
        if (k == "t") return Field::Time;
        if (k == "temperature") return Field::Temperature;
        if (k == "name") return Field::Name;
        if (k == "unix_time") return Field::UnixTime;
        if (k == "tag") return Field::Tag;
        return Field::None;
    }
    bool in_list() const { return list_; }
    // Depth alone is not enough: a list inside the "samples" list also reaches 3, but no sample is
    // open there.
    bool in_sample() const { return list_ && depth_ == 3 && sample_open_; }

    // A value that is an object or a list: a sample's field of the wrong kind, "samples" that
    // is no list, or anything elsewhere (skipped).
    bool container_starts()
    {
        if (depth_ == 1 && key_ == "samples") return refuse();
        if (in_sample()) forget_field();
        return true;
    }
    bool refuse()
    {
        refused_ = true;
        return false;
    }
    bool start_sample()
    {
        // Counts every object in the list, usable or not, and gives up the whole message beyond
        // the limit.
        if (++count_ > MOST_SAMPLES_IN_A_MESSAGE) return refuse();
        sample_open_ = true;
        current_ = PublishedSample{};
        current_.temperature = current_.unix_time = std::numeric_limits<double>::quiet_NaN();
        has_channel_ = has_time_ = false;
        return true;
    }
    void end_sample()
    {
        sample_open_ = false;
        // Missing temperature, name or tag does not matter here; a channel in range and a finite
        // time do.
        if (has_channel_ && has_time_ && std::isfinite(current_.time) && !refused_) samples_.push_back(std::move(current_));
    }
    // Takes back what an earlier field of the same name set, so with a repeated key the last one
    // decides even when its value is of the wrong kind: a temperature of 20 followed by "x" ends
    // as NaN, not 20.
    void forget_field()
    {
        switch (field_) {
        case Field::Channel: has_channel_ = false; break;
        case Field::Time: has_time_ = false; break;
        case Field::Temperature: current_.temperature = std::numeric_limits<double>::quiet_NaN(); break;
        case Field::UnixTime: current_.unix_time = std::numeric_limits<double>::quiet_NaN(); break;
        case Field::Name: current_.name.clear(); break;
        case Field::Tag: current_.tag.clear(); break;
        case Field::None: break;
        }
    }
    bool value(Kind kind, double number, Text* text, std::int64_t integer = -1)
    {
        if (depth_ == 0) return false;  // not an object
        if (depth_ == 1) {
            if (key_ == "samples") return refuse();  // no list
            return true;
        }
        if (!in_sample()) return true;  // an element that is no sample, or a value elsewhere: left out
        forget_field();
        const bool is_number = kind == Kind::Integer || kind == Kind::Float;
        switch (field_) {
        case Field::Channel:
            has_channel_ = kind == Kind::Integer && integer >= 0 && integer <= LARGEST_CHANNEL_ID;
            // May hold a number out of range, or -1 for a value that is no integer; has_channel_
            // decides whether the sample, and so this number, is used.
            current_.channel = static_cast<int>(integer);
            break;
        case Field::Time:
            has_time_ = is_number;
            current_.time = number;
            break;
        case Field::Temperature:
            if (is_number) current_.temperature = number;
            break;
        case Field::UnixTime:
            if (is_number) current_.unix_time = number;
            break;
        case Field::Name:
            if (text) current_.name = cached(names_, *text, LONGEST_NAME);
            break;
        case Field::Tag:
            if (text) current_.tag = cached(tags_, *text, 64);
            break;
        case Field::None: break;
        }
        return true;
    }
    // Names and tags repeat in every batch: each is decoded once a batch.
    static QString cached(std::map<Text, QString>& seen, const Text& text, int longest)
    {
        const auto it = seen.find(text);
        if (it != seen.end()) return it->second;
        // Bounds the memory of a batch whose names all differ: the map is emptied once it holds
        // 1025 entries, at the price of decoding some again.
        if (seen.size() > 1024) seen.clear();
        return seen.emplace(text, QString::fromStdString(text).left(longest)).first->second;
    }

    // Number of objects and lists now open: 1 inside the root, 2 inside the "samples" list, 3
    // inside a sample. Each start_ method tests it before counting itself, each end_ method after.
    int depth_ = 0;
    bool root_is_object_ = false;
    bool list_ = false;
    bool seen_list_ = false;
    bool sample_open_ = false;
    bool refused_ = false;
    bool has_channel_ = false, has_time_ = false;
    std::size_t count_ = 0;
    Text key_;
    Field field_ = Field::None;
    PublishedSample current_;
    std::vector<PublishedSample> samples_;
    std::map<Text, QString> names_, tags_;
};

}  // namespace

// All or nothing as to form: a syntax error at the very end discards the samples already read. For
// {"samples":[{"t":1.5,"channel":2},{"t":3}]} the result is one sample with a NaN temperature, as
// the second has no channel. An empty list gives an empty vector, not nullopt.
std::optional<std::vector<PublishedSample>> read_samples(const std::string& payload)
{
    const char* first = payload.data();
    const char* last = first + payload.size();
    // Checked before parsing, so a deeply nested payload is turned away without being walked.
    if (json_nests_deeper_than(first, last)) return std::nullopt;
    SampleReader reader;
    try {
        if (!Json::sax_parse(first, last, &reader) || !reader.read()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.take();
}

std::optional<RemoteEvent> read_event(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    RemoteEvent e;
    e.kind = text_at(*json, "kind", 64);
    if (e.kind.isEmpty()) return std::nullopt;
    e.when = time_at(*json, "time");
    if (const auto channel = json->find("channel"); channel != json->end()) e.channel = channel_of(*channel).value_or(-1);
    e.text = text_at(*json, "text", 4096);
    return e;
}

std::optional<RunShape> read_overview(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    const auto channel = json->find("channel"), intervals = json->find("intervals");
    if (channel == json->end() || intervals == json->end() || !intervals->is_array()) return std::nullopt;
    const std::optional<int> id = channel_of(*channel);
    // An oversized list is refused whole, before any interval is copied.
    if (!id || intervals->size() > 4 * MAX_SHAPE_INTERVALS) return std::nullopt;
    RunShape shape;
    shape.channel = *id;
    shape.run_start = time_at(*json, "run_start");
    for (const Json& i : *intervals) {
        if (!i.is_array() || i.size() != 4) continue;
        const ShapeInterval interval{number_at(i[0]), number_at(i[1]), number_at(i[2]), number_at(i[3])};
        if (!std::isfinite(interval.first) || !std::isfinite(interval.last) || interval.last < interval.first) continue;
        // With starts of 0, 10, 5 and 20 the 5 is skipped and the 20 kept; an equal start is
        // allowed.
        if (!shape.intervals.empty() && interval.first < shape.intervals.back().first) continue;  // drawn in time order
        shape.intervals.push_back(interval);
    }
    return shape;
}

RepeatFilter::Seen& RepeatFilter::of(int channel)
{
    // Channels out of range share one record, so a stray id can neither index outside channels_
    // nor make it grow without limit.
    if (channel < 0 || channel > LARGEST_CHANNEL_ID) return elsewhere_;
    if (channels_.size() <= static_cast<std::size_t>(channel)) channels_.resize(static_cast<std::size_t>(channel) + 1);
    return channels_[static_cast<std::size_t>(channel)];
}

// Keeps each channel's samples sorted by time, so the usual newer sample is simply appended. With
// (1, 20), (2, 21), (3, 22) remembered, (2, 21) is a repeat, while (2, 25) is new and is inserted
// among them. Two NaN values at one time count as equal, which == alone would deny.
bool RepeatFilter::is_new(int channel, double time, double value)
{
    Seen& seen = of(channel);
    auto& samples = seen.samples;
    if (time <= seen.watermark) return false;
    const std::pair<double, double> sample{time, value};
    if (samples.empty() || time > samples.back().first) {
        samples.push_back(sample);
    } else {  // a repeat, or a row that stepped back a little
        auto at = std::lower_bound(samples.begin(), samples.end(), time, [](const auto& s, double t) { return s.first < t; });
        for (auto it = at; it != samples.end() && it->first == time; ++it)
            if (it->second == value || (std::isnan(it->second) && std::isnan(value))) return false;
        samples.insert(at, sample);
    }
    // The front is the earliest time, not the first to arrive, because the insert above keeps the
    // order.
    if (samples.size() > REMEMBERED) samples.pop_front();
    return true;
}

bool PlausibleTimes::accept(double time)
{
    if (!std::isfinite(time) || time < -BEFORE_START) return false;
    // The later of the newest accepted time and the elapsed time: 100 and 250 give 250, so times
    // up to 250 + AHEAD pass even after a gap in the samples.
    const double reach = std::max(newest_.value_or(0.0), elapsed_.value_or(0.0));
    // Without a newest sample or a known start, a watcher joining a long run takes its first.
    if ((newest_ || elapsed_) && time > reach + AHEAD) return false;
    // With nothing to compare against, the first time gets a much wider limit. Once accepted it
    // becomes newest_, and the narrower check above applies from then on.
    if (!newest_ && !elapsed_ && time > 400 * AHEAD) return false;
    // Only rises, so a late sample with an earlier time does not pull the limit back, and a
    // refused time never gets here to push it forward.
    newest_ = std::max(newest_.value_or(time), time);
    return true;
}

void RepeatFilter::seen_up_to(int channel, double time)
{
    Seen& seen = of(channel);
    // From now on is_new rejects everything at or before this time, whatever its value. The max
    // keeps an earlier time from lowering the mark and letting old samples in again.
    seen.watermark = std::max(seen.watermark, time);
}

}  // namespace vorin::publishing
