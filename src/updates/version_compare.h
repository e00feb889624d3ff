// Version numbers ("0.6.15") compared as sequences of integers.
#pragma once

#include <QString>
#include <QStringList>

#include "common/version.h"

namespace vorin {

// The parts of a version number as canonical decimal integers ("-0" → "0", "007" → "7");
// {"0", "0", "0"} when any part is not an integer (an empty part included).
QStringList _parse_version(const QString& text);

// True when `remote` is greater, element by element from the left; a sequence that is the
// beginning of the other is the smaller one.
bool is_newer_version(const QString& remote, const QString& local = QString::fromLatin1(APP_VERSION));

}  // namespace vorin
