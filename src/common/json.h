// JSON values keep their key order and their numbers as received.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QMetaType>

namespace vorin {
using Json = nlohmann::ordered_json;

// Deepest nesting accepted from outside: every real document is a few levels deep, and
// copying or printing a value recurses once per level.
inline constexpr int JSON_MAX_DEPTH = 256;

// True when [first, last) nests arrays and objects deeper than `max_depth` (strings skipped).
bool json_nests_deeper_than(const char* first, const char* last, int max_depth = JSON_MAX_DEPTH);

// Parses text that came from outside the program. Never throws: a document that is not
// valid JSON, nests too deeply or holds a number beyond the range of a double gives nullopt,
// with the reason in `error` when given.
std::optional<Json> parse_outside_json(const char* first, const char* last, std::string* error = nullptr);
inline std::optional<Json> parse_outside_json(const std::string& text, std::string* error = nullptr)
{
    return parse_outside_json(text.data(), text.data() + text.size(), error);
}
}  // namespace vorin

Q_DECLARE_METATYPE(vorin::Json)
