#include "serial_reader.h"

#include <QSerialPort>
#include <QTimer>

#include "common/constants.h"
#include "device/line_bytes.h"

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
    connect(&partial_timer, &QTimer::timeout, &port, [this] {
        take_line(pending_);
        pending_.clear();
    });
    connect(&port, &QSerialPort::readyRead, &port, [this, &port] { take_bytes(port); });
    connect(&port, &QSerialPort::errorOccurred, &port, [this, &port](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
        // Close at the first error: a vanished device keeps reporting it otherwise.
        const QString text = QStringLiteral("Device disconnected: ") + port.errorString();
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
    {
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        open_port_ = nullptr;
    }
    partial_timer_ = nullptr;
    if (port.isOpen()) port.close();
    pending_.clear();
    say(QStringLiteral("Serial port %1 closed.").arg(port_));
}

void SerialReader::take_bytes(QSerialPort& port)
{
    const bool was_partial = !pending_.isEmpty();
    pending_.append(port.readAll());
    const bool line_completed = split_lines(pending_, [this](const QByteArray& line) { take_line(line); });
    if (pending_.isEmpty())
        partial_timer_->stop();
    else if (!was_partial || line_completed)
        partial_timer_->start();  // the time-out counts from the start of each unfinished line
}

void SerialReader::take_line(const QByteArray& bytes)
{
    QString text;
    if (!decode_utf8_line(bytes, text)) {
        say(QStringLiteral("Could not parse line: '%1'. Error: invalid UTF-8 byte sequence. Skipping.")
                .arg(text.trimmed()));
        return;
    }
    const QString line = text.trimmed();
    if (!line.isEmpty()) process_line(line);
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
    say(QStringLiteral("Sent: ") + command);
}

void SerialReader::stop()
{
    running_ = false;
    quit();
    wait();
}

}  // namespace vorin
