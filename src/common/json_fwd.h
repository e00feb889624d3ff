// The name of the program's JSON value, for headers that pass one along without looking inside:
// the JSON library itself stays in the files that read or write JSON (common/json.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vorin {
using Json = nlohmann::ordered_json;
}  // namespace vorin
