// Tools ▸ Publish to MQTT…: where the live run goes (host, port, topic prefix, TLS, login) and
// how the link is doing (its state with the reason, messages sent and dropped). Not modal: it
// can stay open beside the plot. The password is used for this session only.
#pragma once

#include <QDialog>

#include "app/broker_fields.h"
#include "publishing/mqtt_client.h"

class QLabel;
class QPushButton;

namespace vorin {

class MqttDialog : public QDialog {
    Q_OBJECT
public:
    // `choose_ca_file` asks for a certificate file (empty: none chosen); `environment_password`
    // is used when the password field is left empty.
    using CaFileChooser = BrokerFields::CaFileChooser;
    MqttDialog(CaFileChooser choose_ca_file, QString environment_password, QWidget* parent = nullptr);

    // Shows the settings in use (never their password) and whether publishing is on.
    void show_settings(const publishing::ClientSettings* running);
    void show_status(const publishing::LinkStatus& status);

signals:
    void start_requested(const publishing::ClientSettings& settings);
    void stop_requested();

private:
    void start_clicked();

    BrokerFields* fields_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* sent_ = nullptr;
    QLabel* dropped_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace vorin
