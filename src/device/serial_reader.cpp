#include "serial_reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTimer>

#include "common/constants.h"
#include "device/line_bytes.h"
#include "common/thread_order.h"

namespace vorin {

SerialReader::SerialReader(QString port, QObject* parent) : ReaderLink(parent), port_(std::move(port)) {}

SerialReader::~SerialReader()
{
    if (isRunning()) stop();
}

void SerialReader::run()
{
    QSerialPort port;
    port.setPortName(port_);
    port.setBaudRate(BAUD_RATE);
    if (!port.open(QIODevice::ReadWrite)) {
        say(QStringLiteral("Serial Error: ") + port.errorString());
        return;
    }
    say(QStringLiteral("Successfully connected to ") + port_);
    QTimer partial_timer;
    partial_timer.setSingleShot(true);
    partial_timer.setInterval(READ_TIMEOUT_MS);
    partial_timer_ = &partial_timer;
    connect(&partial_timer, &QTimer::timeout, &port, [this] { take_line_bytes(lines_.take()); });
    connect(&port, &QSerialPort::readyRead, &port, [this, &port] { take_bytes(port); });
    connect(&port, &QSerialPort::bytesWritten, &port, [this, &port] { report_written(port); });
    connect(&port, &QSerialPort::errorOccurred, &port, [this, &port](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
        // Close at the first error: a vanished device keeps reporting it otherwise. The port's
        // own error text is often left over from an earlier call, so say what happened.
        const QString text = QStringLiteral("Device disconnected: ") + lost_port_text(error);
        {
            std::lock_guard<std::mutex> lock(handoff_mutex_);
            open_port_ = nullptr;
        }
        port.close();
        if (running_.exchange(false)) {
            say(text);
            emit device_disconnected(text);
        }
        quit();
    });
    {
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        open_port_ = &port;
    }
    emit connection_ready();
    if (running_) exec();
    // A stop() that came before the loop started leaves handed-over commands and its drain
    // request posted: carry them out now, so no command given before stop() is lost.
    QCoreApplication::sendPostedEvents();
    {
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        open_port_ = nullptr;
    }
    partial_timer_ = nullptr;
    if (port.isOpen()) port.close();
    lines_.clear();
    unsent_.clear();
    say(QStringLiteral("Serial port %1 closed.").arg(port_));
}

void SerialReader::take_bytes(QSerialPort& port)
{
    const bool was_partial = !lines_.empty();
    const bool line_completed =
        lines_.append(port.readAll(), [this](const QByteArray& line) { take_line_bytes(line); },
                      [this](qsizetype dropped) { report_line_overflow(dropped); });
    if (lines_.empty())
        partial_timer_->stop();
    else if (!was_partial || line_completed)
        partial_timer_->start();  // the time-out counts from the start of each unfinished line
}

QString SerialReader::lost_port_text(int error)
{
    return error == QSerialPort::ResourceError
               ? QStringLiteral("the port is no longer available (reader unplugged, reset or without power)")
               : QStringLiteral("reading from the port failed (reader unplugged, reset or without power)");
}

void SerialReader::send_command(const QString& command)
{
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    if (!open_port_) return;  // not open (yet or any more): dropped without notice
    QSerialPort* port = open_port_;
    QMetaObject::invokeMethod(port, [this, port, command] { write_command(*port, command); }, Qt::QueuedConnection);
}

void SerialReader::write_command(QSerialPort& port, const QString& command)
{
    if (!port.isOpen()) return;
    const QByteArray bytes = (command + u'\n').toUtf8();
    if (port.write(bytes) != bytes.size()) {
        say(QStringLiteral("Error sending command: ") + port.errorString());
        return;
    }
    unsent_.push_back({bytes.size(), command});  // "Sent:" once its bytes have reached the port
}

void SerialReader::report_written(const QSerialPort& port)
{
    // Every byte no longer in the port's buffer has been handed to the system.
    qint64 unsent_bytes = 0;
    for (const Unsent& u : unsent_) unsent_bytes += u.bytes;
    qint64 count = unsent_bytes - port.bytesToWrite();
    while (count > 0 && !unsent_.empty()) {
        Unsent& front = unsent_.front();
        const qint64 taken = std::min(count, front.bytes);
        front.bytes -= taken;
        count -= taken;
        if (front.bytes > 0) break;
        say(QStringLiteral("Sent: ") + front.command);
        unsent_.pop_front();
    }
}

void SerialReader::drain_writes(QSerialPort& port)
{
    QDeadlineTimer deadline(STOP_WRITE_TIMEOUT_MS);
    while (port.isOpen() && port.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!port.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
    report_written(port);
}

void SerialReader::stop()
{
    {
        // Commands handed over before stop() are written first (bounded), then the loop ends.
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        running_ = false;
        if (QSerialPort* port = open_port_)
            QMetaObject::invokeMethod(port, [this, port] { drain_writes(*port); quit(); }, Qt::QueuedConnection);
        else
            quit();
    }
    join(*this);
}

}  // namespace vorin
