/*
 * Turns topics and JSON payloads from a broker into the program's own structures, and tracks which
 * samples have been seen. The payload readers share one pattern: the text must be a JSON object, a
 * missing essential rejects the whole message with nullopt, and an optional field falls back to an
 * empty text, an invalid time or NaN. Inside a list a bad element is skipped and the rest kept.
 * RepeatFilter stands apart: it remembers recent channel and time pairs exactly, and older ones
 * only as one limit per channel.
 */
#include "publishing/remote_payloads.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/json.h"
#include "publishing/mqtt_address.h"

namespace vorin::publishing {
namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

std::optional<Json> parse_object(const std::string& payload)
{
    std::optional<Json> json = parse_outside_json(payload);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// A longer text is cut to `longest` UTF-16 units, not refused. A missing key and a value that is
// not a string both give an empty text, so callers can't tell them from "".
QString text_at(const Json& object, const char* key, int longest = LONGEST_NAME)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get_ref<const std::string&>()).left(longest);
}

std::optional<int> channel_of(const Json& value)
{
    // A number written 5.0 counts as floating point and is refused. The range is checked in 64
    // bits before narrowing, so 4294967297 can't pass as channel 1.
    if (!value.is_number_integer()) return std::nullopt;
    const auto id = value.get<std::int64_t>();
    if (id < 0 || id > LARGEST_CHANNEL_ID) return std::nullopt;
    return static_cast<int>(id);
}

std::optional<int> channel_key(const std::string& key)
{
    // At most three digits keep the sum at 999 or below, so it can't overflow; "12" goes 1, then 1
    // * 10 + 2 = 12.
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
    // Text that is not an ISO date gives an invalid time, the same result as a missing key.
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

std::map<int, QString> channel_texts(const Json& object, const char* key, int longest)
{
    std::map<int, QString> texts;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return texts;
    for (const auto& [name, value] : it->items()) {
        const std::optional<int> id = channel_key(name);
        // Leading zeros are accepted, so "7" and "07" name the same channel and the one visited
        // later wins.
        if (id && value.is_string()) texts[*id] = QString::fromStdString(value.get_ref<const std::string&>()).left(longest);
    }
    return texts;
}

}  // namespace

std::optional<RemoteTopic> split_remote_topic(const std::string& topic, const QString& prefix)
{
    // The slash is part of what must match: prefix "lab" takes "lab/r1/status" but not
    // "lab2/r1/status".
    const std::string head = prefix.isEmpty() ? std::string() : prefix.toStdString() + '/';
    if (topic.compare(0, head.size(), head) != 0) return std::nullopt;
    const std::string rest = topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    RemoteTopic t;
    t.reader = QString::fromStdString(rest.substr(0, slash));
    t.leaf = rest.substr(slash + 1);
    // "overview/12" becomes leaf "overview" with channel 12, so callers compare one fixed leaf
    // whatever the channel.
    if (t.leaf.compare(0, 9, "overview/") == 0) {
        const std::optional<int> id = channel_key(t.leaf.substr(9));
        if (!id) return std::nullopt;
        t.channel = *id;
        t.leaf = "overview";
    }
    if (t.leaf.find('/') != std::string::npos) return std::nullopt;
    return t;
}

std::vector<std::string> remote_subscriptions(const QString& prefix, const QString& reader)
{
    // In MQTT "+" stands for exactly one level, so an empty `reader` subscribes to every reader
    // under the prefix.
    const std::string base = (prefix.isEmpty() ? QString() : prefix + u'/').toStdString() +
                             (reader.isEmpty() ? std::string("+") : topic_level(reader).toStdString()) + '/';
    return {base + "status", base + "configuration", base + "samples", base + "events", base + "overview/+"};
}

std::optional<ReaderDescription> read_configuration(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    ReaderDescription d;
    d.reader_type = text_at(*json, "reader_type", 64);
    d.sensor = text_at(*json, "sensor", 64);
    const auto wells = json->find("wells");
    // Only the reader type and the well count are required. A missing run start still gives a
    // description, with an invalid time, and the feed then keeps samples waiting.
    if (d.reader_type.isEmpty() || wells == json->end() || !wells->is_number_integer()) return std::nullopt;
    const auto count = wells->get<std::int64_t>();
    if (count < 0 || count > MOST_WELLS) return std::nullopt;
    d.wells = static_cast<int>(count);
    d.names = channel_texts(*json, "names", LONGEST_NAME);
    d.colours = channel_texts(*json, "colours", 16);
    d.run_start = time_at(*json, "run_start");
    return d;
}

std::optional<std::vector<PublishedSample>> read_samples(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    const auto list = json->find("samples");
    // A list over the limit rejects the whole message; it is not cut short.
    if (list == json->end() || !list->is_array() || list->size() > MOST_SAMPLES_IN_A_MESSAGE) return std::nullopt;
    std::vector<PublishedSample> samples;
    samples.reserve(list->size());
    for (const Json& s : *list) {
        if (!s.is_object()) continue;
        const auto channel = s.find("channel"), time = s.find("t");
        if (channel == s.end() || time == s.end()) continue;
        const std::optional<int> id = channel_of(*channel);
        const double t = number_at(*time);
        // A sample without a finite time is skipped, because the time orders it and identifies
        // repeats. A temperature of null is kept as NaN.
        if (!id || !std::isfinite(t)) continue;
        PublishedSample sample;
        sample.channel = *id;
        sample.time = t;
        const auto temperature = s.find("temperature");
        sample.temperature = temperature == s.end() ? NO_VALUE : number_at(*temperature);
        sample.name = text_at(s, "name");
        sample.tag = text_at(s, "tag", 64);
        const auto unix_time = s.find("unix_time");
        sample.unix_time = unix_time == s.end() ? NO_VALUE : number_at(*unix_time);
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::optional<RemoteEvent> read_event(const std::string& payload)
{
    const std::optional<Json> json = parse_object(payload);
    if (!json) return std::nullopt;
    RemoteEvent e;
    e.kind = text_at(*json, "kind", 64);
    if (e.kind.isEmpty()) return std::nullopt;
    e.when = time_at(*json, "time");
    // A channel that is malformed or out of range becomes -1, which means none, and the event
    // itself is kept.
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
    // Up to 4 * 1000 = 4000 intervals are accepted.
    if (!id || intervals->size() > 4 * MAX_SHAPE_INTERVALS) return std::nullopt;
    RunShape shape;
    shape.channel = *id;
    shape.run_start = time_at(*json, "run_start");
    for (const Json& i : *intervals) {
        if (!i.is_array() || i.size() != 4) continue;
        const ShapeInterval interval{number_at(i[0]), number_at(i[1]), number_at(i[2]), number_at(i[3])};
        if (!std::isfinite(interval.first) || !std::isfinite(interval.last) || interval.last < interval.first) continue;
        // Compared with the last interval kept: starts 0, 10, 5, 12 leave 0, 10, 12. Equal starts
        // and overlaps pass.
        if (!shape.intervals.empty() && interval.first < shape.intervals.back().first) continue;  // drawn in time order
        shape.intervals.push_back(interval);
    }
    return shape;
}

// A time at or before the channel's limit counts as seen even if it never came: with the limit at
// 40.0, a late 39.5 is called a repeat. Later times are looked up exactly, and a new one is
// remembered as a side effect, so asking twice gives true, then false.
bool RepeatFilter::is_new(int channel, double time)
{
    if (const auto oldest = oldest_.find(channel); oldest != oldest_.end() && time <= oldest->second) return false;
    const double key = time == 0.0 ? 0.0 : time;  // -0 and 0 are one time
    Key k{channel, 0};
    std::memcpy(&k.bits, &key, sizeof k.bits);
    if (!seen_.insert(k).second) return false;
    order_.push_back(k);
    // The queue is in order of arrival and shared by all channels, so a busy channel can push out
    // another's times. The time pushed out becomes its channel's limit, which keeps memory bounded
    // while that sample is still recognised.
    if (order_.size() > REMEMBERED) {
        // Copied, since pop_front destroys the element and its key is still needed to erase it and
        // raise the limit.
        const Key forgotten = order_.front();
        order_.pop_front();
        seen_.erase(forgotten);
        double t = 0;
        std::memcpy(&t, &forgotten.bits, sizeof t);
        seen_up_to(forgotten.channel, t);
    }
    return true;
}

void RepeatFilter::seen_up_to(int channel, double time)
{
    const auto [it, made] = oldest_.emplace(channel, time);
    // The limit only rises: 38 after 40 leaves 40, so times pushed out in mixed order never reopen
    // what was closed.
    if (!made) it->second = std::max(it->second, time);
}

// All three go together. A limit left from the last run would make a new run's samples, counted
// from 0 again, look like repeats.
void RepeatFilter::clear()
{
    order_.clear();
    seen_.clear();
    oldest_.clear();
}

}  // namespace vorin::publishing
