// The reader link over Bluetooth LE (Nordic UART Service). The connection lives on the
// reader's thread in its own event loop; notifications are reassembled into lines; commands
// are written in pieces of BLE_WRITE_CHUNK bytes, each acknowledged before the next.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include <QPointer>
#include <QTimer>

#include "device/ble_link.h"
#include "device/line_bytes.h"
#include "device/reader_link.h"

namespace vorin {

class BLEReader : public ReaderLink {
    Q_OBJECT
public:
    BLEReader(QString address, QString name, BleLinkFactory factory = qt_ble_link_factory(),
              QObject* parent = nullptr);
    ~BLEReader() override;

    const QString& address() const { return address_; }
    const QString& name() const { return name_; }
    void send_command(const QString& command) override;
    void stop() override;

    // Longest wait for the connection and service discovery.
    void set_connect_timeout_ms(int milliseconds) { connect_timeout_ms_ = milliseconds; }

protected:
    void run() override;

private:
    void wire(BleLink& link, QTimer& connect_timer);
    int connect_timeout_ms_ = 15000;
    void fail_and_end(const QString& diagnostic, const QString& signal_text);
    void on_notify(const QByteArray& data);
    void enqueue(const QString& command);
    void write_next_piece();
    void drop_current_command();

    const QString address_;
    const QString name_;
    BleLinkFactory factory_;
    std::atomic<bool> running_{true};
    std::mutex handoff_mutex_;
    QPointer<QObject> context_;  // lives on the reader's thread while it runs
    // reader thread only
    BleLink* link_ = nullptr;
    LineAssembler _rx_lines;
    struct Piece {
        quint64 command;
        QByteArray bytes;
    };
    std::deque<Piece> pieces_;
    quint64 next_command_ = 0;
    bool write_in_flight_ = false;
    quint64 in_flight_command_ = 0;
};

}  // namespace vorin
