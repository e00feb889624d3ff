// A tag's calibration record and the conversion of a photodiode frequency to a temperature.
//   tagType "standard":  frequency (Hz) = k2·T² + k1·T + k0
//   tagType "highRange" (or any other): T (°C) = slope · frequency + intercept
// The record keeps the JSON as received (key order and numbers) for the disk cache.
#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "common/json_fwd.h"

namespace vorin {

class Calibration {
public:
    // Any JSON object; its coefficients are read once here. A coefficient that is not a JSON
    // number counts as missing.
    static std::optional<Calibration> from_json(const Json& object);

    const Json& json() const;
    // The record's tagType, empty when it has none.
    const QString& tag_type() const { return tag_type_; }
    // A "standard" record needs k0 and k1; any other needs slope or intercept.
    bool is_valid() const { return valid_; }
    // Temperature for a frequency, without any zero offset; missing coefficients count as 0.
    double temperature_for(double frequency_hz) const;

private:
    std::shared_ptr<const Json> json_;  // shared by copies: a record never changes
    QString tag_type_;
    bool standard_ = false;
    bool valid_ = false;
    double k0_ = 0, k1_ = 0, k2_ = 0, slope_ = 0, intercept_ = 0;
};

// Validity of the record a channel holds (none counts as not calibrated).
bool _is_calibrated(const Calibration* record);
// Temperature of a frequency through the record, plus the channel's zero offset.
double _calculate_temperature(double frequency_hz, const Calibration& record, double zero_offset);

// The record in a calibration service answer, built afresh with only its own keys, or nullopt
// when the answer holds no usable record (not an object, unknown type, a coefficient missing or
// not a number).
std::optional<Calibration> _parse_calibration_response(const Json& body);

}  // namespace vorin
