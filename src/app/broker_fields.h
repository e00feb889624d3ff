// The fields that name a broker and how to log in: host, port, topic prefix, TLS with an
// optional CA file, user name and password (for this session only). Publishing and watching
// ask for the same things.
#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "publishing/mqtt_client.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vorin {

// The widget, named for tests and style sheets.
template <typename W>
W* named_widget(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

class BrokerFields : public QWidget {
    Q_OBJECT
public:
    // `choose_ca_file` asks for a certificate file (empty: none chosen); `environment_password`
    // is used when the password field is left empty.
    using CaFileChooser = std::function<void(std::function<void(const QString&)> chosen)>;
    BrokerFields(CaFileChooser choose_ca_file, QString environment_password, QWidget* parent = nullptr);

    // The settings the fields name, or nothing with the reason shown below them.
    std::optional<publishing::ClientSettings> settings();
    // Shows these settings (never their password); `locked`: they cannot be changed now.
    void show_settings(const publishing::ClientSettings& settings);
    void set_locked(bool locked);

private:
    void tls_toggled(bool on);

    CaFileChooser choose_ca_file_;
    QString environment_password_;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QLineEdit* ca_file_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    bool locked_ = false;
};

}  // namespace vorin
