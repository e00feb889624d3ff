// Every command the program sends to a reader, formatted in one place (without the "\n",
// which the link appends).
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace vorin::commands {

QString configjson();
QString allled(int percent);
QString led(int channel, int percent);
QString settemp(double target_celsius);  // one decimal: "settemp 25.0"
QString settemp_off();                   // "settemp -1"
QString settempctrl(int duty);
QString autotune();
QString irsensortmp(bool on);  // "irsensortmp 1" / "irsensortmp -1"
QString otabegin(qint64 size, const QString& md5_hex);
QString otadata(const QByteArray& chunk);  // standard Base64 with padding
QString otaend();
QString otaabort();

// Thermostat limits stored in the reader.
enum class LimitField { TempMin, TempMax, PwmMin, PwmMax };
QString limit_field_name(LimitField field);
// "setconfig {field} {value}": temperatures with one decimal (temp_min −50.0…100.0,
// temp_max −50.0…200.0), duty limits as integers −255…255. nullopt outside those ranges.
std::optional<QString> setconfig(LimitField field, double value);

}  // namespace vorin::commands
