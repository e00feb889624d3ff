/*
 * Turns the configuration JSON into a DeviceConfiguration that starts out filled with defaults.
 * Each key goes through read_key() with a small reader that either stores a value or refuses it,
 * so one bad key does not spoil the others. The display name and reader type are derived last,
 * from whatever values then stand.
 */
#include "device_configuration.h"

#include <cmath>
#include <limits>

#include "common/constants.h"
#include "common/json.h"

namespace vorin {
namespace {

QString to_qstring(std::string_view s)
{
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Reads `key` of `object` with `read` when present; a value of the wrong type is recorded.
template <typename Read>
void read_key(const Json& object, const char* key, QStringList& ignored, const QString& prefix,
              Read read)
{
    // A missing key and an explicit null both keep the default silently. A refused value is listed
    // with its prefix, for example "peltier.pwm_min".
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!read(*it)) ignored << prefix + QString::fromLatin1(key);
}

bool read_text(const Json& value, QString& out)
{
    if (!value.is_string()) return false;
    out = QString::fromStdString(value.get<std::string>());
    return true;
}

bool read_number(const Json& value, double& out)
{
    // The type test must come first, since get<double>() throws on a value that is not numeric.
    // `out` is written only on success, which is what preserves the default.
    if (!value.is_number() || !std::isfinite(value.get<double>())) return false;
    out = value.get<double>();
    return true;
}

bool read_duty(const Json& value, int& out)
{
    double number = 0;
    // 12.0 is accepted as 12 and 12.5 is refused. The 1e9 bound keeps the cast within a 32-bit
    // int.
    if (!read_number(value, number) || number != std::trunc(number) || std::fabs(number) > 1e9)
        return false;
    out = static_cast<int>(number);
    return true;
}

void read_peltier(const Json& peltier, DeviceConfiguration& config)
{
    auto& limits = config.peltier;
    auto& ignored = config.ignored_keys;
    const QString prefix = QStringLiteral("peltier.");
    read_key(peltier, "temp_min", ignored, prefix, [&](const Json& v) { return read_number(v, limits.temp_min); });
    read_key(peltier, "temp_max", ignored, prefix, [&](const Json& v) { return read_number(v, limits.temp_max); });
    read_key(peltier, "pwm_min", ignored, prefix, [&](const Json& v) { return read_duty(v, limits.pwm_min); });
    read_key(peltier, "pwm_max", ignored, prefix, [&](const Json& v) { return read_duty(v, limits.pwm_max); });
}

bool read_channels(const Json& channels, DeviceConfiguration& config)
{
    if (!channels.is_array()) return false;
    if (channels.empty()) return true;  // an empty list means the default count
    int wells = 0;
    int blocks = 0;
    for (const Json& entry : channels) {
        // Only an object whose block_sensor is the boolean true counts as a block; the number 1
        // does not. Any other entry is a well, so [1, {}, {"block_sensor": true}] gives two wells
        // and one block.
        const bool block = entry.is_object() && entry.value("block_sensor", Json(false)) == Json(true);
        (block ? blocks : wells) += 1;
    }
    // 120 wells are stored as 100; block sensors are counted apart and not capped.
    config.configured_channel_count = std::min(wells, MAX_CONFIGURED_WELLS);
    config.block_sensor_count = blocks;
    return true;
}

bool is_usable_name(const QString& name)
{
    // A blank name or "unflashed" in any letter case counts as no name, with surrounding spaces
    // ignored.
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && trimmed.compare(QLatin1String("UNFLASHED"), Qt::CaseInsensitive) != 0;
}

}  // namespace

bool DeviceConfiguration::is_infrared() const
{
    return hw_reader_type == to_qstring(READER_HW_MLX_IR) ||
           hw_reader_type == to_qstring(READER_HW_MLX_SMD_IR);
}

DeviceConfiguration parse_device_configuration(const Json& json)
{
    DeviceConfiguration config;
    // Anything but an object yields pure defaults, with nothing listed as ignored.
    if (!json.is_object()) return config;
    auto& ignored = config.ignored_keys;
    read_key(json, "device_id", ignored, {}, [&](const Json& v) { return read_text(v, config.device_id); });
    read_key(json, "sensor_name", ignored, {}, [&](const Json& v) { return read_text(v, config.sensor_name); });
    read_key(json, "has_peltier", ignored, {}, [&](const Json& v) {
        if (!v.is_boolean()) return false;
        config.has_peltier = v.get<bool>();
        return true;
    });
    read_key(json, "peltier", ignored, {}, [&](const Json& v) {
        if (!v.is_object()) return false;
        // Bad limits are listed one by one under their own names, so the object itself still
        // counts as read.
        read_peltier(v, config);
        return true;
    });
    read_key(json, "reader_type", ignored, {}, [&](const Json& v) {
        QString type;
        if (!read_text(v, type)) return false;
        // An unknown type string leaves the default in place and is not listed; only a value that
        // is not a string is.
        if (type == to_qstring(READER_HW_MLX_IR) || type == to_qstring(READER_HW_MLX_SMD_IR))
            config.hw_reader_type = type;
        return true;
    });
    read_key(json, "channels", ignored, {}, [&](const Json& v) { return read_channels(v, config); });
    // Must follow the reads above, since it depends on sensor_name and device_id, and the next
    // step on the channel count.
    config.display_name = is_usable_name(config.sensor_name) ? config.sensor_name.trimmed() : config.device_id;
    config.reader_type = config.configured_channel_count <= VORIN_4_CHANNEL_COUNT ? QStringLiteral("VORIN-4")
                                                                                  : QStringLiteral("VORIN-24");
    return config;
}

}  // namespace vorin
