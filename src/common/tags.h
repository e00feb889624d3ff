// Tag-identifier sets tested against the Qt text the links deliver.
#pragma once

#include <QString>

namespace vorin {

bool is_ir_direct_tag(QStringView tag);
bool is_ir_board_temp_tag(QStringView tag);

}  // namespace vorin
