/*
 * Matches a tag against the constant identifier lists, exactly and with regard to case.
 */
#include "tags.h"

#include "constants.h"

namespace vorin {
namespace {

template <std::size_t N>
bool in_set(const std::array<std::string_view, N>& set, QStringView tag)
{
    // The Latin-1 view compares without building a QString; the identifiers are plain ASCII.
    for (std::string_view s : set)
        if (tag == QLatin1String(s.data(), static_cast<qsizetype>(s.size()))) return true;
    return false;
}

}  // namespace

bool is_ir_direct_tag(QStringView tag) { return in_set(IR_DIRECT_TAG_IDS, tag); }
bool is_ir_board_temp_tag(QStringView tag) { return in_set(IR_BOARD_TEMP_TAG_IDS, tag); }

}  // namespace vorin
