// Where live runs are published: "mqtt://HOST[:PORT]/PREFIX" (or "mqtts://" for TLS), with an
// optional user name ("mqtt://USER@HOST/PREFIX"). A password is never part of the address: it
// comes from the environment or the dialog, so it is not left in a shell's history or a
// process list.
#pragma once

#include <optional>

#include <QString>

#include "common/result.h"

namespace vorin::publishing {

struct MqttAddress {
    QString host;
    int port = 1883;
    QString prefix;  // topic levels before the reader's id, without a leading or trailing "/"
    bool tls = false;
    QString user;  // empty: no login
};

inline constexpr int MQTT_PORT = 1883;
inline constexpr int MQTTS_PORT = 8883;
inline constexpr int LONGEST_PREFIX = 200;
inline constexpr int LONGEST_LEVEL = 128;  // a level made from a reader's id or a name

// The address, or the reason it is unusable.
Result<MqttAddress> parse_mqtt_address(const QString& text);

// What is wrong with an address given field by field (the dialog); empty when it is usable.
QString check_mqtt_address(const MqttAddress& address);

// A topic level made safe from a name the reader or the user chose: the MQTT wildcards, the
// level separator, control characters, non-characters and a leading "$" (the broker's own
// topics) become "_", and an empty name "unnamed".
QString topic_level(const QString& name);

// What is wrong with a CA file for a link (empty when usable): one given for mqtt:// (the
// link would not use it, and a password would travel in the clear), or a file that holds no
// PEM certificate.
QString check_ca_file(const MqttAddress& address, const QString& ca_file);

// "PREFIX/DEVICE_ID/LEAF" (without the prefix when it is empty).
QString topic(const MqttAddress& address, const QString& device_id, const QString& leaf);

}  // namespace vorin::publishing
