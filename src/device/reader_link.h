// The common surface of every reader link (USB serial, Bluetooth LE, simulated): a thread that
// owns the link, feeds received lines to its own LineProtocol and reports through six signals,
// which reach GUI-thread receivers queued, in the order the lines arrived. Samples cross in
// batches: the first sample of a batch posts `samples_ready`; the ones that come before the
// receiver takes the batch join it (a line of another kind closes it, so order is kept).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "common/clock.h"
#include "device/line_protocol.h"

namespace vorin {

// A sample and the wall-clock seconds when its line arrived, taken on the reader's thread so
// that a busy receiver changes no recorded time.
struct TimedSample {
    Sample sample;
    double received_at = 0;
};

class ReaderLink : public QThread, protected ProtocolSink {
    Q_OBJECT
    Q_MOC_INCLUDE("common/json.h")  // signals carry JSON values across threads
public:
    explicit ReaderLink(QObject* parent = nullptr);
    ~ReaderLink() override = default;

    // Appends "\n" and sends; a command given while the link is not open is dropped silently.
    // Called on the GUI thread while the reader's thread runs.
    virtual void send_command(const QString& command) = 0;
    // Ends the thread and blocks until it has ended; emits no device_disconnected.
    virtual void stop() = 0;

    // Where the link's diagnostics go (standard output unless replaced before start).
    void set_diagnostic_sink(DiagnosticSink sink) { diagnostics_ = std::move(sink); }
    // The clock that times each sample as its line arrives (the system's unless replaced
    // before start). Read on the reader's thread.
    void set_clock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }
    // The oldest batch of samples waiting (empty when none waits); one per `samples_ready`.
    // Any thread (the receiver's).
    std::vector<TimedSample> take_samples();

signals:
    // A batch of samples waits to be taken (take_samples).
    void samples_ready();
    void device_disconnected(const QString& message);
    void console_message(const QString& line);
    void error_message(const QString& text);
    void config_received(const vorin::Json& config);
    void connection_ready();

protected:
    // For the transport, on the reader's thread: one trimmed, non-empty line.
    void process_line(const QString& line) { protocol_._process_line(line); }
    // One received line as bytes (without its "\n"): decoded as strict UTF-8 (a line that is
    // not is skipped with a diagnostic), trimmed, and processed unless empty. Every transport
    // decodes the same bytes the same way.
    void take_line_bytes(const QByteArray& bytes);
    // An unfinished line grew past the longest line a reader sends and was dropped.
    void report_line_overflow(qsizetype dropped_bytes);
    LineProtocol& protocol() { return protocol_; }
    void say(const QString& text) const { diagnostics_(text); }

    void on_sample(const Sample& sample) override;
    void on_console(const QString& line) override;
    void on_device_error(const QString& text) override;
    void on_config(const Json& config) override;

private:
    void close_batch();  // the next sample starts a batch of its own

    DiagnosticSink diagnostics_ = print_diagnostic;
    std::mutex batches_mutex_;
    std::deque<std::vector<TimedSample>> batches_;  // in line order; the last one may be open
    bool batch_open_ = false;
    std::shared_ptr<const Clock> clock_ = std::make_shared<SystemClock>();
    LineProtocol protocol_;
};

// Registers the types that the signals carry across threads; called by ReaderLink itself.
void register_reader_link_types();

}  // namespace vorin
