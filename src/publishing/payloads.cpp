#include "publishing/payloads.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace vorin::publishing {
namespace {

using Json = nlohmann::ordered_json;

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string text_of(const QString& s) { return s.toStdString(); }

// With the offset from UTC, so a reader in another time zone means the same instant.
std::string iso(const QDateTime& t)
{
    if (!t.isValid()) return {};
    return text_of(t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

// Outside text may hold invalid UTF-16; dump replaces what it cannot encode.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string configuration_payload(const ReaderDescription& reader)
{
    Json names = Json::object();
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
        if (!s.tag.isEmpty()) list.back()["tag"] = text_of(s.tag);
    }
    return dump(Json{{"samples", list}});
}

std::string overview_payload(const RunShape& shape)
{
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
    json["channel"] = channel >= 0 ? Json(channel) : Json(nullptr);
    json["text"] = text_of(text);
    return dump(json);
}

}  // namespace vorin::publishing
