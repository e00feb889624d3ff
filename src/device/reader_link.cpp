/*
 * Decodes received lines, hands them to the protocol and forwards what it reports as signals.
 * Samples instead collect in batches under a mutex: each batch is announced by one `samples_ready`
 * and fetched by one `take_samples`. Any other kind of report closes the open batch first, so
 * later samples get a new event that queues behind it.
 */
#include "reader_link.h"

#include "common/thread_order.h"

#include "device/line_bytes.h"
#include "common/json.h"

namespace vorin {

void register_reader_link_types()
{
    // The initializer of a static runs once, even if links are created on several threads.
    static const int registered = [] {
        qRegisterMetaType<vorin::Json>("vorin::Json");
        return 0;
    }();
    (void)registered;
}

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
    const double received_at = clock_->now();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(batches_mutex_);
        if (!batch_open_) {
            batches_.emplace_back();
            batch_open_ = first = true;
        }
        batches_.back().push_back({s, received_at});
    }
    // Emitted after the lock is released, so a directly connected receiver can call take_samples()
    // without a deadlock.
    if (first) emit samples_ready();  // one queued event a batch, not one a sample
}

// Two samples, a console line and a third sample make batches of 2 and 1, fetched by two calls.
std::vector<TimedSample> ReaderLink::take_samples()
{
    std::lock_guard<std::mutex> lock(batches_mutex_);
    if (batches_.empty()) return {};
    std::vector<TimedSample> taken = std::move(batches_.front());
    batches_.pop_front();
    if (batches_.empty()) batch_open_ = false;  // the batch taken was the open one
    return taken;
}

void ReaderLink::close_batch()
{
    std::lock_guard<std::mutex> lock(batches_mutex_);
    batch_open_ = false;
}

void ReaderLink::on_console(const QString& line)
{
    close_batch();
    emit console_message(line);
}

void ReaderLink::on_device_error(const QString& text)
{
    close_batch();
    emit error_message(text);
}

void ReaderLink::on_config(const Json& config)
{
    close_batch();
    emit config_received(config);
}

}  // namespace vorin
