// The seam between BLEReader and a Bluetooth LE peripheral offering the Nordic UART Service.
// One BleLink is one connection attempt; it lives on the reader's thread and reports every
// outcome through its signals. The real one is QtBleLink; tests use a fake peripheral.
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>

namespace vorin {

class BleLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleLink() override = default;

    // Connects and discovers the UART service: connected() or connect_failed(text).
    virtual void connect_to_device() = 0;
    // Switches on notifications of the TX characteristic: subscribed() or subscribe_failed(text).
    virtual void subscribe() = 0;
    // Writes one piece to the RX characteristic with response: written() or write_failed(text).
    virtual void write_with_response(const QByteArray& piece) = 0;
    virtual bool is_connected() const = 0;
    // Unsubscribes and disconnects; errors are not reported.
    virtual void disconnect_from_device() = 0;

signals:
    void connected();
    void connect_failed(const QString& error);
    void subscribed();
    void subscribe_failed(const QString& error);
    void notified(const QByteArray& data);
    void written();
    void write_failed(const QString& error);
    void disconnected();
};

// Makes the link for an address, on the calling (reader) thread.
using BleLinkFactory = std::function<std::unique_ptr<BleLink>(const QString& address)>;
BleLinkFactory qt_ble_link_factory();

}  // namespace vorin
