// JSON values keep their key order and their numbers as received.
#pragma once

#include <nlohmann/json.hpp>

#include <QMetaType>

namespace vorin {
using Json = nlohmann::ordered_json;
}

Q_DECLARE_METATYPE(vorin::Json)
