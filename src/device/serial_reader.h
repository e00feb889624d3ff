// The reader link over a USB serial port (921600 baud). The port lives on the reader's thread
// only; commands given on the GUI thread are handed to that thread in order.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include <QByteArray>
#include <QPointer>

#include "device/line_bytes.h"
#include "device/reader_link.h"

class QSerialPort;
class QTimer;

namespace vorin {

class SerialReader : public ReaderLink {
    Q_OBJECT
public:
    explicit SerialReader(QString port, QObject* parent = nullptr);
    ~SerialReader() override;

    const QString& port() const { return port_; }
    void send_command(const QString& command) override;
    void stop() override;

    // A line whose end has not arrived this long after it began is handed on as it is.
    static constexpr int READ_TIMEOUT_MS = 1000;
    // Longest wait in stop() for commands still on their way to the port.
    static constexpr int STOP_WRITE_TIMEOUT_MS = 500;

protected:
    void run() override;

private:
    void take_bytes(QSerialPort& port);
    void write_command(QSerialPort& port, const QString& command);
    void report_written(const QSerialPort& port);
    void drain_writes(QSerialPort& port);
    static QString lost_port_text(int error);

    const QString port_;
    std::atomic<bool> running_{true};
    std::mutex handoff_mutex_;
    QPointer<QSerialPort> open_port_;  // set while the port is open; guarded by handoff_mutex_
    LineAssembler lines_;              // bytes after the last complete line (reader thread)
    struct Unsent {
        qint64 bytes;  // of this command, not yet written to the port
        QString command;
    };
    std::deque<Unsent> unsent_;  // reader thread
    QTimer* partial_timer_ = nullptr;
};

}  // namespace vorin
