// JSON values keep their key order and their numbers as received.
#pragma once

#include <nlohmann/json.hpp>

namespace vorin {
using Json = nlohmann::ordered_json;
}
