/*
 * Carries one Bluetooth connection from attempt to close on the reader's thread: run() makes the
 * link, wires its signals and spins the event loop until a failure, a disconnect or stop() ends
 * it. Commands from other threads cross over in send_command(), which posts them to the link under
 * handoff_mutex_; enqueue() and write_next_piece() then need no lock, because the queue is touched
 * on that one thread. running_ decides whether an ending is reported as a lost device.
 */
#include "ble_reader.h"

#include <QTimer>

#include "common/constants.h"
#include "common/thread_order.h"

namespace vorin {

// address_ is declared before name_, so it is already set when an empty name falls back to it.
BLEReader::BLEReader(QString address, QString name, BleLinkFactory factory, QObject* parent)
    : ReaderLink(parent),
      address_(std::move(address)),
      name_(name.isEmpty() ? address_ : std::move(name)),
      factory_(std::move(factory))
{
}

BLEReader::~BLEReader()
{
    if (isRunning()) stop();
}

void BLEReader::run()
{
    std::unique_ptr<BleLink> link = factory_(address_);
    link_ = link.get();
    QTimer connect_timer;
    connect_timer.setSingleShot(true);
    wire(*link, connect_timer);
    {
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        context_ = link.get();
    }
    // False when stop() came before the thread got this far; no connection is attempted then.
    if (running_) {
        connect_timer.start(connect_timeout_ms_);
        link->connect_to_device();
        exec();
    }
    {
        // Waits for a send_command() that is handing over; after this none can post to the link,
        // which is destroyed below.
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        context_ = nullptr;
    }
    running_ = false;  // the disconnect that follows is ours, not the reader's
    if (link->is_connected()) link->disconnect_from_device();
    link_ = nullptr;
    link.reset();
    say(QStringLiteral("BLE connection to %1 closed.").arg(name_));
}

// The link is the context object of each connection, so the handlers run on the thread that made
// it; this object itself belongs to the thread that created the reader. The captured references
// are to locals of run(), which outlive its event loop.
void BLEReader::wire(BleLink& link, QTimer& connect_timer)
{
    connect(&connect_timer, &QTimer::timeout, &link, [this] {
        fail_and_end(QStringLiteral("Could not connect to %1: connection timed out").arg(name_),
                     QStringLiteral("Could not connect over Bluetooth: connection timed out"));
    });
    connect(&link, &BleLink::connect_failed, &link, [this, &connect_timer](const QString& e) {
        connect_timer.stop();
        fail_and_end(QStringLiteral("Could not connect to %1: %2").arg(name_, e),
                     QStringLiteral("Could not connect over Bluetooth: ") + e);
    });
    connect(&link, &BleLink::connected, &link, [this, &link, &connect_timer] {
        connect_timer.stop();
        say(QStringLiteral("Successfully connected to %1 over BLE").arg(name_));
        link.subscribe();
    });
    // Ready is announced only once notifications are on, so the answer to a first command can be
    // received.
    connect(&link, &BleLink::subscribed, &link, [this] { emit connection_ready(); });
    connect(&link, &BleLink::subscribe_failed, &link, [this, &link](const QString& e) {
        link.disconnect_from_device();
        fail_and_end(QStringLiteral("Could not subscribe to notifications: ") + e,
                     QStringLiteral("Bluetooth notify failed: ") + e);
    });
    connect(&link, &BleLink::notified, &link, [this](const QByteArray& data) { on_notify(data); });
    connect(&link, &BleLink::written, &link, [this] {
        write_in_flight_ = false;
        write_next_piece();
    });
    connect(&link, &BleLink::write_failed, &link, [this](const QString& e) {
        say(QStringLiteral("BLE write failed: ") + e);
        write_in_flight_ = false;
        drop_current_command();
        write_next_piece();
    });
    connect(&link, &BleLink::disconnected, &link, [this] {
        if (running_.exchange(false)) emit device_disconnected(QStringLiteral("Bluetooth device disconnected"));
        quit();
    });
}

void BLEReader::fail_and_end(const QString& diagnostic, const QString& signal_text)
{
    say(diagnostic);
    // exchange() returns the old value, so the first ending emits the signal and later ones, or
    // one after stop(), stay silent.
    if (running_.exchange(false)) emit device_disconnected(signal_text);
    quit();
}

void BLEReader::on_notify(const QByteArray& data)
{
    // Lines are cut from the bytes before decoding: a character may be split between two
    // notifications.
    _rx_lines.append(data, [this](const QByteArray& line) { take_line_bytes(line); },
                     [this](qsizetype dropped) { report_line_overflow(dropped); });
}

void BLEReader::send_command(const QString& command)
{
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    if (!running_ || !context_) return;
    const bool handed_over =
        QMetaObject::invokeMethod(context_, [this, command] { enqueue(command); }, Qt::QueuedConnection);
    if (handed_over)
        say(QStringLiteral("Sent (BLE): ") + command);
    else
        say(QStringLiteral("Error sending BLE command: could not reach the connection thread"));
}

void BLEReader::enqueue(const QString& command)
{
    // Encoded before cutting, so a piece may end inside a character. With pieces of 20 bytes, a
    // 50-byte payload would give 20, 20 and 10, all under one command number.
    const QByteArray payload = (command + u'\n').toUtf8();
    const quint64 id = next_command_++;
    for (qsizetype at = 0; at < payload.size(); at += BLE_WRITE_CHUNK) pieces_.push_back({id, payload.mid(at, BLE_WRITE_CHUNK)});
    write_next_piece();
}

void BLEReader::write_next_piece()
{
    if (write_in_flight_ || pieces_.empty() || !link_) return;
    // Flag, number and queue are updated before the write, so a link that answers from inside the
    // call finds them consistent.
    write_in_flight_ = true;
    const QByteArray piece = pieces_.front().bytes;
    in_flight_command_ = pieces_.front().command;
    pieces_.pop_front();
    link_->write_with_response(piece);
}

void BLEReader::drop_current_command()
{
    // The failed piece was already taken; the rest of its command follows it in the queue.
    while (!pieces_.empty() && pieces_.front().command == in_flight_command_) pieces_.pop_front();
}

void BLEReader::stop()
{
    // Cleared before quit(), so that a thread still starting up skips its loop and the closing
    // disconnect is not reported.
    running_ = false;
    quit();
    join(*this);
}

}  // namespace vorin
