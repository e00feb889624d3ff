// BleLink over Qt Bluetooth (BlueZ at run time).
#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>

#include "common/constants.h"
#include "device/ble_link.h"

namespace vorin {
namespace {

// The length is passed along because a string_view need not end in a null character.
QBluetoothUuid uuid(std::string_view text)
{
    return QBluetoothUuid(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// Setup is a chain of asynchronous steps: connect, discover services, open the UART service,
// discover its details, then connected(). ready_ turns true only at the last step, and it
// separates a failed attempt, reported as connect_failed(), from a lost link, reported as
// disconnected().
class QtBleLink final : public BleLink {
public:
    explicit QtBleLink(const QString& address)
    {
        const QBluetoothDeviceInfo info(QBluetoothAddress(address), QString(), 0);
        controller_.reset(QLowEnergyController::createCentral(info, this));
        connect(controller_.get(), &QLowEnergyController::connected, this,
                [this] { controller_->discoverServices(); });
        connect(controller_.get(), &QLowEnergyController::discoveryFinished, this, [this] { open_service(); });
        connect(controller_.get(), &QLowEnergyController::errorOccurred, this, [this](QLowEnergyController::Error) {
            // Once the link is ready, controller errors are not reported here; a loss then shows
            // up through the disconnected handler below.
            if (!ready_) emit connect_failed(controller_->errorString());
        });
        connect(controller_.get(), &QLowEnergyController::disconnected, this, [this] {
            // The old value is saved before the reset, so disconnected() is emitted only for a
            // link that had become ready and was not closed through disconnect_from_device().
            const bool was_ready = ready_;
            ready_ = false;
            if (was_ready) emit disconnected();
        });
    }

    void connect_to_device() override { controller_->connectToDevice(); }

    // Uses the service object made by open_service(), so it belongs after connected(). The result
    // comes later: subscribed() when the descriptor write is confirmed, or subscribe_failed().
    void subscribe() override
    {
        const auto tx = service_->characteristic(uuid(NUS_TX_CHAR_UUID));
        const auto cccd = tx.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        if (!tx.isValid() || !cccd.isValid()) {
            emit subscribe_failed(QStringLiteral("TX characteristic has no notification descriptor"));
            return;
        }
        service_->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
    }

    void write_with_response(const QByteArray& piece) override
    {
        // Before the service exists, an invalid characteristic stands in, so an early write ends
        // in write_failed() instead of touching a null pointer.
        const auto rx = service_ ? service_->characteristic(uuid(NUS_RX_CHAR_UUID)) : QLowEnergyCharacteristic();
        if (!rx.isValid()) {
            emit write_failed(QStringLiteral("RX characteristic not available"));
            return;
        }
        // Returns at once; the reader's confirmation arrives as written(), a refusal as
        // write_failed().
        service_->writeCharacteristic(rx, piece, QLowEnergyService::WriteWithResponse);
    }

    bool is_connected() const override { return ready_; }

    void disconnect_from_device() override
    {
        if (service_) {
            const auto tx = service_->characteristic(uuid(NUS_TX_CHAR_UUID));
            const auto cccd = tx.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
            if (cccd.isValid()) service_->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDDisable);
        }
        // Cleared before the controller disconnects, so its disconnected handler sees a link that
        // is not ready and a requested disconnect emits no disconnected().
        ready_ = false;
        controller_->disconnectFromDevice();
    }

private:
    void open_service()
    {
        // Null when the reader's discovered services do not include this one.
        service_.reset(controller_->createServiceObject(uuid(NUS_SERVICE_UUID), this));
        if (!service_) {
            emit connect_failed(QStringLiteral("the reader offers no UART service"));
            return;
        }
        connect(service_.get(), &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState s) {
            // stateChanged also reports intermediate states. Characteristics and descriptors can
            // be looked up only after the details are discovered, so connected() waits for that.
            if (s == QLowEnergyService::RemoteServiceDiscovered && !ready_) {
                ready_ = true;
                emit connected();
            }
        });
        connect(service_.get(), &QLowEnergyService::characteristicChanged, this,
                [this](const QLowEnergyCharacteristic&, const QByteArray& value) { emit notified(value); });
        connect(service_.get(), &QLowEnergyService::characteristicWritten, this,
                [this](const QLowEnergyCharacteristic&, const QByteArray&) { emit written(); });
        connect(service_.get(), &QLowEnergyService::descriptorWritten, this,
                [this](const QLowEnergyDescriptor&, const QByteArray& value) {
                    // disconnect_from_device() writes the same descriptor to switch notifications
                    // off; comparing the value keeps that write from being announced as a
                    // subscription.
                    if (value == QLowEnergyCharacteristic::CCCDEnableNotification) emit subscribed();
                });
        connect(service_.get(), &QLowEnergyService::errorOccurred, this, [this](QLowEnergyService::ServiceError e) {
            if (e == QLowEnergyService::CharacteristicWriteError)
                emit write_failed(QStringLiteral("characteristic write failed"));
            else if (e == QLowEnergyService::DescriptorWriteError)
                emit subscribe_failed(QStringLiteral("could not enable notifications"));
            else if (!ready_)
                emit connect_failed(QStringLiteral("service discovery failed"));
        });
        // Started last, so that the handlers above are in place before any result arrives.
        service_->discoverDetails();
    }

    std::unique_ptr<QLowEnergyController> controller_;
    // Declared after controller_ and therefore destroyed before it.
    std::unique_ptr<QLowEnergyService> service_;
    bool ready_ = false;
};

}  // namespace

BleLinkFactory qt_ble_link_factory()
{
    return [](const QString& address) -> std::unique_ptr<BleLink> { return std::make_unique<QtBleLink>(address); };
}

}  // namespace vorin
