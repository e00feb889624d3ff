/*
 * Builds command texts as plain strings, with no state and no sending. Most builders format their
 * arguments as given; setconfig() is the one that checks its value and can refuse it, so its
 * callers must handle an empty result.
 */
#include "commands.h"

#include <cmath>

#include "common/csv.h"

namespace vorin::commands {
namespace {

// Fixed-point with one decimal, rounded as printf rounds (exact ties to even).
QString one_decimal(double value) { return csv::format_fixed(value, 1); }

}  // namespace

QString configjson() { return QStringLiteral("configjson"); }
QString allled(int percent) { return QStringLiteral("allled %1").arg(percent); }
QString led(int channel, int percent) { return QStringLiteral("led %1 %2").arg(channel).arg(percent); }
QString settemp(double target_celsius) { return QStringLiteral("settemp ") + one_decimal(target_celsius); }
QString settemp_off() { return QStringLiteral("settemp -1"); }
QString settempctrl(int duty) { return QStringLiteral("settempctrl %1").arg(duty); }
QString autotune() { return QStringLiteral("autotune"); }
QString irsensortmp(bool on) { return on ? QStringLiteral("irsensortmp 1") : QStringLiteral("irsensortmp -1"); }

QString otabegin(qint64 size, const QString& md5_hex)
{
    return QStringLiteral("otabegin %1 %2").arg(size).arg(md5_hex.toLower());
}

QString otadata(const QByteArray& chunk)
{
    // Base64 output is plain ASCII on a single line, so the Latin-1 conversion loses nothing and
    // no newline can cut the command short.
    return QStringLiteral("otadata ") + QString::fromLatin1(chunk.toBase64());
}

QString otaend() { return QStringLiteral("otaend"); }
QString otaabort() { return QStringLiteral("otaabort"); }

QString limit_field_name(LimitField field)
{
    switch (field) {
    case LimitField::TempMin: return QStringLiteral("temp_min");
    case LimitField::TempMax: return QStringLiteral("temp_max");
    case LimitField::PwmMin: return QStringLiteral("pwm_min");
    case LimitField::PwmMax: return QStringLiteral("pwm_max");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new field is not handled.
    return {};
}

std::optional<QString> setconfig(LimitField field, double value)
{
    const QString prefix = QStringLiteral("setconfig ") + limit_field_name(field) + u' ';
    if (field == LimitField::TempMin || field == LimitField::TempMax) {
        const double high = field == LimitField::TempMin ? 100.0 : 200.0;
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too. The check precedes rounding: 100.04 is refused for TempMin although it would print
        // as 100.0.
        if (!(value >= -50.0 && value <= high)) return std::nullopt;
        return prefix + one_decimal(value);
    }
    // 128.0 is sent as "128", while 12.5 is refused rather than rounded.
    if (!(value >= -255.0 && value <= 255.0) || value != std::trunc(value)) return std::nullopt;
    return prefix + QString::number(static_cast<int>(value));
}

}  // namespace vorin::commands
