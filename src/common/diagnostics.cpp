/*
 * Writes a line as UTF-8 and flushes, so it appears without waiting for the buffer to fill.
 */
#include "diagnostics.h"

#include <cstdio>

namespace vorin {

void print_diagnostic(const QString& text)
{
    const QByteArray utf8 = text.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
    std::fflush(stdout);
}

}  // namespace vorin
