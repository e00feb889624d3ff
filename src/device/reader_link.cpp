/*
 * Turns received bytes into Qt signals: take_line_bytes() decodes and trims a line and hands it to
 * the protocol parser, which calls back into the on_ handlers here, and each emits its signal.
 */
#include "reader_link.h"

#include "common/thread_order.h"

#include "device/line_bytes.h"
#include "common/json.h"

namespace vorin {

void register_reader_link_types()
{
    // A static local runs its initializer once, even when links are created on several threads.
    static const int registered = [] {
        qRegisterMetaType<vorin::Json>("vorin::Json");
        return 0;
    }();
    (void)registered;
}

// The lambda looks up the sink at each call, so one set after construction also receives the
// parser's diagnostics.
ReaderLink::ReaderLink(QObject* parent)
    : QThread(parent), protocol_(*this, [this](const QString& text) { say(text); })
{
    register_reader_link_types();
    mark_thread_end(*this);
}

void ReaderLink::take_line_bytes(const QByteArray& bytes)
{
    QString text;
    if (!decode_utf8_line(bytes, text)) {
        say(QStringLiteral("Could not parse line: '") + text.trimmed() +
            QStringLiteral("'. Error: invalid UTF-8 byte sequence. Skipping."));
        return;
    }
    const QString line = text.trimmed();
    if (!line.isEmpty()) process_line(line);
}

void ReaderLink::report_line_overflow(qsizetype dropped_bytes)
{
    say(QStringLiteral("Line too long (%1 bytes without a line end), discarding it").arg(dropped_bytes));
}

void ReaderLink::on_sample(const Sample& s)
{
    emit data_received(s.channel, s.ms_offset, s.period, s.tag_id, clock_->now());
}
void ReaderLink::on_console(const QString& line) { emit console_message(line); }
void ReaderLink::on_device_error(const QString& text) { emit error_message(text); }
void ReaderLink::on_config(const Json& config) { emit config_received(config); }

}  // namespace vorin
