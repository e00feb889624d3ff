// The reader's configuration JSON (the answer to "configjson"), read into typed values.
// A key that is missing or holds the wrong JSON type takes its default.
#pragma once

#include <QString>
#include <QStringList>

#include "device/line_protocol.h"

namespace vorin {

struct PeltierLimits {
    double temp_min = 15.0;
    double temp_max = 45.0;
    int pwm_min = -255;
    int pwm_max = 255;
};

struct DeviceConfiguration {
    QString device_id = QStringLiteral("Unknown");
    QString sensor_name;
    QString display_name = QStringLiteral("Unknown");  // sensor name when usable, else device id
    bool has_peltier = true;
    PeltierLimits peltier;
    QString hw_reader_type = QStringLiteral("photodiode");  // photodiode, mlx_ir or mlx_ir_smd
    int configured_channel_count = 4;                        // wells, block sensors not counted
    int block_sensor_count = 0;
    QString reader_type = QStringLiteral("VORIN-4");  // "VORIN-4" up to 4 wells, else "VORIN-24"
    QStringList ignored_keys;  // keys present with a type that could not be used

    bool is_infrared() const;
};

// Wells are channels 0 … count−1 below the block-reference base, so larger lists are capped.
inline constexpr int MAX_CONFIGURED_WELLS = 100;

DeviceConfiguration parse_device_configuration(const Json& config);

}  // namespace vorin
