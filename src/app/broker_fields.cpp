/*
 * Builds the form for a broker's address and login, and converts between its fields and a settings
 * record. Reading the form checks it, shows the first problem below the fields and gives nothing
 * while there is one; showing settings leaves the password field alone. Whether the CA fields can
 * be used depends on both the TLS switch and the lock, so a change of either goes through the same
 * handler.
 */
#include "app/broker_fields.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vorin {

using namespace publishing;

BrokerFields::BrokerFields(CaFileChooser choose_ca_file, QString environment_password, QWidget* parent)
    : QWidget(parent), choose_ca_file_(std::move(choose_ca_file)), environment_password_(std::move(environment_password))
{
    host_ = named_widget(new QLineEdit(this), "mqtt_host");
    host_->setPlaceholderText(QStringLiteral("broker.example.org"));
    port_ = named_widget(new QSpinBox(this), "mqtt_port");
    port_->setRange(1, 65535);
    port_->setValue(MQTT_PORT);
    prefix_ = named_widget(new QLineEdit(QStringLiteral("vorin"), this), "mqtt_prefix");
    tls_ = named_widget(new QCheckBox(QStringLiteral("Encrypt (TLS)"), this), "mqtt_tls");
    ca_file_ = named_widget(new QLineEdit(this), "mqtt_ca_file");
    ca_file_->setPlaceholderText(QStringLiteral("the system's certificates"));
    browse_ = named_widget(new QPushButton(QStringLiteral("Browse…"), this), "mqtt_browse");
    user_ = named_widget(new QLineEdit(this), "mqtt_user");
    password_ = named_widget(new QLineEdit(this), "mqtt_password");
    password_->setEchoMode(QLineEdit::Password);
    // Tells the user which password an empty field stands for: the one from the environment, if
    // there is one.
    password_->setPlaceholderText(environment_password_.isEmpty() ? QStringLiteral("for this session only")
                                                                  : QStringLiteral("from VORIN_MQTT_PASSWORD"));
    error_ = named_widget(new QLabel(this), "mqtt_error");
    error_->setStyleSheet(QStringLiteral("color: #B71C1C;"));
    error_->setWordWrap(true);

    auto* ca_row = new QHBoxLayout;
    ca_row->addWidget(ca_file_, 1);
    ca_row->addWidget(browse_);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("Host:"), host_);
    form->addRow(QStringLiteral("Port:"), port_);
    form->addRow(QStringLiteral("Topic prefix:"), prefix_);
    form->addRow(QString(), tls_);
    form->addRow(QStringLiteral("CA certificates:"), ca_row);
    form->addRow(QStringLiteral("User name:"), user_);
    form->addRow(QStringLiteral("Password:"), password_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(error_);

    connect(tls_, &QCheckBox::toggled, this, &BrokerFields::tls_toggled);
    connect(browse_, &QPushButton::clicked, this, [this] {
        // The answer comes through a callback that writes to this widget, so it must not be called
        // once the widget is gone. An empty answer keeps the file named before.
        choose_ca_file_([this](const QString& file) {
            if (!file.isEmpty()) ca_file_->setText(file);
        });
    });
    // The box starts unchecked and has sent no signal yet, so this call is what disables the CA
    // fields at first.
    tls_toggled(false);
}

void BrokerFields::tls_toggled(bool on)
{
    // The usual port of the other kind of link follows the switch; a port the user chose stays.
    if (on && port_->value() == MQTT_PORT) port_->setValue(MQTTS_PORT);
    // Switching on and off again brings MQTT_PORT back, while a port such as 9000 stays through
    // both.
    if (!on && port_->value() == MQTTS_PORT) port_->setValue(MQTT_PORT);
    ca_file_->setEnabled(on && !locked_);
    browse_->setEnabled(on && !locked_);
}

std::optional<ClientSettings> BrokerFields::settings()
{
    ClientSettings s;
    s.address.host = host_->text().trimmed();
    s.address.port = port_->value();
    s.address.prefix = prefix_->text().trimmed();
    s.address.tls = tls_->isChecked();
    s.address.user = user_->text().trimmed();
    // With TLS off, a file name left in the disabled field stays out of the settings but is kept
    // in the form for when TLS is switched on again.
    s.ca_file = s.address.tls ? ca_file_->text().trimmed() : QString();
    // Taken as typed, unlike the trimmed fields, so spaces at either end of a password count.
    s.password = password_->text().isEmpty() ? environment_password_ : password_->text();
    QString problem = check_mqtt_address(s.address);
    if (problem.isEmpty()) problem = check_ca_file(s.address, s.ca_file);
    // Set even when there is no problem, which clears the message of an earlier try.
    error_->setText(problem);
    if (!problem.isEmpty()) return std::nullopt;
    return s;
}

void BrokerFields::show_settings(const ClientSettings& settings)
{
    host_->setText(settings.address.host);
    // Must come before the port, because a change of the switch can replace the port shown. If a
    // TLS broker on MQTT_PORT were shown port first, the switch would then turn it into
    // MQTTS_PORT.
    tls_->setChecked(settings.address.tls);
    port_->setValue(settings.address.port);
    prefix_->setText(settings.address.prefix);
    user_->setText(settings.address.user);
    ca_file_->setText(settings.ca_file);
}

void BrokerFields::set_locked(bool locked)
{
    locked_ = locked;
    // The CA field and its button are missing from this list because unlocking alone must not
    // enable them; the handler below settles them from the switch and `locked_`, which is why
    // `locked_` is set first.
    for (QWidget* field : std::initializer_list<QWidget*>{host_, port_, prefix_, tls_, user_, password_}) field->setEnabled(!locked);
    tls_toggled(tls_->isChecked());
}

}  // namespace vorin
