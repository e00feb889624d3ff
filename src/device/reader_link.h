// The common surface of every reader link (USB serial, Bluetooth LE, simulated): a thread that
// owns the link, feeds received lines to its own LineProtocol and reports through six signals,
// which reach GUI-thread receivers queued, in the order the lines arrived.
#pragma once

#include <memory>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "common/clock.h"
#include "device/line_protocol.h"

namespace vorin {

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

signals:
    // `received_at`: wall-clock seconds when the row's line arrived, taken on the reader's
    // thread so that a busy receiver changes no recorded time.
    void data_received(int channel, int ms_offset, double period, const QString& tag_id, double received_at);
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
    DiagnosticSink diagnostics_ = print_diagnostic;
    std::shared_ptr<const Clock> clock_ = std::make_shared<SystemClock>();
    LineProtocol protocol_;
};

// Registers the types that the signals carry across threads; called by ReaderLink itself.
void register_reader_link_types();

}  // namespace vorin
