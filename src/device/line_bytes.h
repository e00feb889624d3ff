// Cutting a received byte stream into lines, and decoding one line as strict UTF-8.
#pragma once

#include <cstring>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace vorin {

// Hands each complete line in `pending` (without its "\n") to `on_line` and keeps the rest.
// Returns true when at least one line was complete.
template <typename OnLine>
bool split_lines(QByteArray& pending, OnLine&& on_line)
{
    qsizetype start = 0;
    const char* data = pending.constData();
    while (const void* newline = std::memchr(data + start, '\n', static_cast<std::size_t>(pending.size() - start))) {
        const qsizetype end = static_cast<const char*>(newline) - data;
        on_line(QByteArray::fromRawData(data + start, end - start));
        start = end + 1;
    }
    if (start > 0) pending.remove(0, start);
    return start > 0;
}

// The line as text; false (with the text shown with replacement characters) when it is not
// valid UTF-8.
inline bool decode_utf8_line(const QByteArray& bytes, QString& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace vorin
