// One parsed telemetry row.
#pragma once

#include <QString>

namespace vorin {

struct Sample {
    int channel = 0;    // well index, or 100 + n for block reference n
    int ms_offset = 0;  // age of the reading when the row was sent
    double period = 0;  // µs for photodiode wells; °C for infrared tags and block references
    QString tag_id;
};

}  // namespace vorin
