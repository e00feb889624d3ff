/*
 * Turns calibration JSON into a record with its coefficients read out once, and uses that record
 * to convert frequencies. A service answer is first checked and reduced to its known keys by
 * _parse_calibration_response(), then goes through from_json(), which is more lenient and leaves
 * it to is_valid() to tell whether the record can be used.
 */
#include "calibration.h"

#include <cmath>

#include "common/json.h"

namespace vorin {
namespace {

bool has_number(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number();
}

double number_or_zero(const Json& object, const char* key)
{
    return has_number(object, key) ? object.at(key).get<double>() : 0.0;
}

}  // namespace

std::optional<Calibration> Calibration::from_json(const Json& object)
{
    if (!object.is_object()) return std::nullopt;
    Calibration c;
    c.json_ = std::make_shared<const Json>(object);
    const auto type = object.find("tagType");
    if (type != object.end() && type->is_string()) c.tag_type_ = QString::fromStdString(type->get<std::string>());
    // Compared exactly, case included: "Standard" would take the linear formula.
    c.standard_ = c.tag_type_ == u"standard";
    c.k0_ = number_or_zero(object, "k0");
    c.k1_ = number_or_zero(object, "k1");
    c.k2_ = number_or_zero(object, "k2");
    c.slope_ = number_or_zero(object, "slope");
    c.intercept_ = number_or_zero(object, "intercept");
    c.valid_ = !object.empty() && (c.standard_ ? has_number(object, "k0") && has_number(object, "k1")
                                               : has_number(object, "slope") || has_number(object, "intercept"));
    return c;
}

const Json& Calibration::json() const
{
    // Stands in for a record built without JSON, so the returned reference stays valid.
    static const Json none;
    return json_ ? *json_ : none;
}

double Calibration::temperature_for(double f) const
{
    if (!standard_) return slope_ * f + intercept_;
    const double a = k2_, b = k1_, c = k0_ - f;
    // Solves k2·T² + k1·T + (k0 − f) = 0 for the root with the plus sign. With k2 = 1, k1 = 2, k0
    // = 3 and f = 11, c is −8, the discriminant 36 and T = (−2 + 6) / 2 = 2. Without a real root,
    // or with k2 = 0, the result is 0.0.
    const double discriminant = b * b - 4 * a * c;
    if (discriminant >= 0 && a != 0) return (-b + std::sqrt(discriminant)) / (2 * a);
    return 0.0;
}

bool _is_calibrated(const Calibration* record) { return record && record->is_valid(); }

double _calculate_temperature(double frequency_hz, const Calibration& record, double zero_offset)
{
    return record.temperature_for(frequency_hz) + zero_offset;
}

std::optional<Calibration> _parse_calibration_response(const Json& body)
{
    if (!body.is_object()) return std::nullopt;
    auto all_numbers = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (!has_number(body, k)) return false;
        return true;
    };
    Json record = Json::object();
    const auto type = body.find("tagType");
    if (type != body.end()) {
        if (*type == "standard" && all_numbers({"k0", "k1", "k2"})) {
            record["tagType"] = "standard";
            for (const char* k : {"k0", "k1", "k2"}) record[k] = body.at(k);
        } else if (*type == "highRange" && all_numbers({"slope", "intercept"})) {
            record["tagType"] = "highRange";
            for (const char* k : {"slope", "intercept"}) record[k] = body.at(k);
        } else {
            return std::nullopt;
        }
    } else if (all_numbers({"slope", "intercept"})) {
        // An answer without tagType is taken as highRange if it has both linear coefficients; a
        // tagType that is present but unknown is refused above.
        record["tagType"] = "highRange";
        for (const char* k : {"slope", "intercept"}) record[k] = body.at(k);
    } else {
        return std::nullopt;
    }
    return Calibration::from_json(record);
}

}  // namespace vorin
