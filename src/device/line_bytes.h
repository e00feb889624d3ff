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

// Longest line a reader may send; anything longer is no line of the protocol and is dropped
// so a stream without newlines cannot grow memory without bound.
inline constexpr qsizetype MAX_LINE_BYTES = qsizetype{1} << 20;

// Collects received bytes into lines. Each byte is searched for a newline once, however the
// stream is cut into pieces; an unfinished line longer than MAX_LINE_BYTES is dropped.
class LineAssembler {
public:
    // Hands each complete line to `on_line(bytes)`; `on_overflow(dropped_bytes)` when an
    // unfinished line passed the limit. Returns true when at least one line was complete.
    template <typename OnLine, typename OnOverflow>
    bool append(const QByteArray& bytes, OnLine&& on_line, OnOverflow&& on_overflow)
    {
        pending_.append(bytes);
        bool completed = false;
        qsizetype start = 0;
        const char* data = pending_.constData();
        qsizetype scan = scanned_;
        while (const void* nl = std::memchr(data + scan, '\n', static_cast<std::size_t>(pending_.size() - scan))) {
            const qsizetype end = static_cast<const char*>(nl) - data;
            on_line(QByteArray::fromRawData(data + start, end - start));
            start = scan = end + 1;
            completed = true;
        }
        if (start > 0) pending_.remove(0, start);
        scanned_ = pending_.size();
        if (pending_.size() > MAX_LINE_BYTES) {
            on_overflow(pending_.size());
            clear();
        }
        return completed;
    }
    // The unfinished line, taken out (for a line whose end never came).
    QByteArray take()
    {
        QByteArray rest = std::move(pending_);
        clear();
        return rest;
    }
    bool empty() const { return pending_.isEmpty(); }
    qsizetype pending_size() const { return pending_.size(); }
    void clear()
    {
        pending_.clear();
        scanned_ = 0;
    }

private:
    QByteArray pending_;
    qsizetype scanned_ = 0;  // bytes of pending_ already searched for a newline
};

// The line as text; false (with the text shown with replacement characters) when it is not
// valid UTF-8.
inline bool decode_utf8_line(const QByteArray& bytes, QString& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace vorin
