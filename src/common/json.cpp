#include "json.h"

namespace vorin {

bool json_nests_deeper_than(const char* first, const char* last, int max_depth)
{
    int depth = 0;
    bool in_string = false;
    for (const char* p = first; p < last; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\')
                ++p;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parse_outside_json(const char* first, const char* last, std::string* error)
{
    auto fail = [error](std::string reason) -> std::optional<Json> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (json_nests_deeper_than(first, last))
        return fail("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    try {
        // Most text that fails is refused without an exception (they are slow to throw); only
        // when the caller wants the reason is the text parsed again for it.
        Json parsed = Json::parse(first, last, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) return parsed;
        if (!error) return std::nullopt;
        const Json again = Json::parse(first, last);  // throws with the reason
        return again.is_discarded() ? fail("not valid JSON") : std::optional<Json>(again);
    } catch (const Json::exception& e) {
        return fail(e.what());  // parse errors and numbers out of range alike
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vorin
