/*
 * Collects the settings for a broker connection and shows how the publishing goes, without opening
 * a connection itself. A click on the start button passes the fields through settings_from_fields,
 * and start_requested is emitted only if the checks find no problem; the stop button just emits
 * stop_requested. State comes back through show_settings, which locks or frees the form, and
 * show_status, which updates the counters. The TLS box also moves the port and enables the
 * certificate fields, so code that fills the form has to mind the order.
 */
#include "app/mqtt_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/live_publisher.h"

namespace vorin {

using namespace publishing;

namespace {

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// statement.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

MqttDialog::MqttDialog(CaFileChooser choose_ca_file, QString environment_password, QWidget* parent)
    : QDialog(parent), choose_ca_file_(std::move(choose_ca_file)), environment_password_(std::move(environment_password))
{
    setWindowTitle(QStringLiteral("Publish to MQTT"));
    setObjectName(QStringLiteral("mqtt_dialog"));
    setMinimumWidth(460);
    host_ = named(new QLineEdit(this), "mqtt_host");
    host_->setPlaceholderText(QStringLiteral("broker.example.org"));
    port_ = named(new QSpinBox(this), "mqtt_port");
    port_->setRange(1, 65535);
    port_->setValue(MQTT_PORT);
    prefix_ = named(new QLineEdit(QStringLiteral("vorin"), this), "mqtt_prefix");
    tls_ = named(new QCheckBox(QStringLiteral("Encrypt (TLS)"), this), "mqtt_tls");
    ca_file_ = named(new QLineEdit(this), "mqtt_ca_file");
    ca_file_->setPlaceholderText(QStringLiteral("the system's certificates"));
    browse_ = named(new QPushButton(QStringLiteral("Browse…"), this), "mqtt_browse");
    user_ = named(new QLineEdit(this), "mqtt_user");
    password_ = named(new QLineEdit(this), "mqtt_password");
    password_->setEchoMode(QLineEdit::Password);
    // Reads the member because the parameter has been moved from. The placeholder tells where a
    // blank field's password will come from and does not show the password.
    password_->setPlaceholderText(environment_password_.isEmpty() ? QStringLiteral("for this session only")
                                                                  : QStringLiteral("from VORIN_MQTT_PASSWORD"));
    error_ = named(new QLabel(this), "mqtt_error");
    error_->setStyleSheet(QStringLiteral("color: #B71C1C;"));
    error_->setWordWrap(true);
    state_ = named(new QLabel(QStringLiteral("off"), this), "mqtt_state");
    state_->setWordWrap(true);
    sent_ = named(new QLabel(QStringLiteral("0"), this), "mqtt_sent");
    dropped_ = named(new QLabel(QStringLiteral("0"), this), "mqtt_dropped");
    start_ = named(new QPushButton(QStringLiteral("Start Publishing"), this), "mqtt_start");
    stop_ = named(new QPushButton(QStringLiteral("Stop Publishing"), this), "mqtt_stop");

    auto* ca_row = new QHBoxLayout;
    ca_row->addWidget(ca_file_, 1);
    ca_row->addWidget(browse_);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host:"), host_);
    form->addRow(QStringLiteral("Port:"), port_);
    form->addRow(QStringLiteral("Topic prefix:"), prefix_);
    form->addRow(QString(), tls_);
    form->addRow(QStringLiteral("CA certificates:"), ca_row);
    form->addRow(QStringLiteral("User name:"), user_);
    form->addRow(QStringLiteral("Password:"), password_);
    auto* status = new QFormLayout;
    status->addRow(QStringLiteral("State:"), state_);
    status->addRow(QStringLiteral("Messages sent:"), sent_);
    status->addRow(QStringLiteral("Messages dropped:"), dropped_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role leaves the dialog open on a click; only Close leads to rejected.
    buttons->addButton(start_, QDialogButtonBox::ActionRole);
    buttons->addButton(stop_, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addLayout(status);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(start_, &QPushButton::clicked, this, &MqttDialog::start_clicked);
    connect(stop_, &QPushButton::clicked, this, &MqttDialog::stop_requested);
    connect(tls_, &QCheckBox::toggled, this, &MqttDialog::tls_toggled);
    connect(browse_, &QPushButton::clicked, this, [this] {
        choose_ca_file_([this](const QString& file) {
            // An empty path leaves the earlier entry in place.
            if (!file.isEmpty()) ca_file_->setText(file);
        });
    });
    // The box starts unchecked and has emitted no toggled signal, so its effect on the certificate
    // fields is applied by hand. Both calls need every widget to exist and therefore come last.
    tls_toggled(false);
    show_settings(nullptr);
}

// Runs for clicks and also when show_settings changes the box. A port such as 9000 matches neither
// default and survives any number of switches.
void MqttDialog::tls_toggled(bool on)
{
    // The usual port of the other kind of link follows the switch; a port the user chose stays.
    if (on && port_->value() == MQTT_PORT) port_->setValue(MQTTS_PORT);
    if (!on && port_->value() == MQTTS_PORT) port_->setValue(MQTT_PORT);
    ca_file_->setEnabled(on);
    browse_->setEnabled(on);
}

// Returns settings only when both checks pass; otherwise the first problem found is shown and
// nothing is returned. The certificate file is not checked until the address is in order.
std::optional<ClientSettings> MqttDialog::settings_from_fields()
{
    ClientSettings s;
    s.address.host = host_->text().trimmed();
    s.address.port = port_->value();
    s.address.prefix = prefix_->text().trimmed();
    s.address.tls = tls_->isChecked();
    s.address.user = user_->text().trimmed();
    // A path typed earlier stays in the disabled field, so it is left out here when TLS is off.
    s.ca_file = s.address.tls ? ca_file_->text().trimmed() : QString();
    // A typed password wins over the one from the environment. Unlike the other texts it is not
    // trimmed, as spaces may belong to it.
    s.password = password_->text().isEmpty() ? environment_password_ : password_->text();
    QString problem = check_mqtt_address(s.address);
    if (problem.isEmpty()) problem = check_ca_file(s.address, s.ca_file);
    // Set before the return, so a successful attempt also clears the message of the last one.
    error_->setText(problem);
    if (!problem.isEmpty()) return std::nullopt;
    return s;
}

void MqttDialog::start_clicked()
{
    if (const auto s = settings_from_fields()) emit start_requested(*s);
}

// Given running settings, fills the form with them and locks it; given null, unlocks it and keeps
// the entries for the next start. The password field is not filled in either case.
void MqttDialog::show_settings(const ClientSettings* running)
{
    if (running) {
        host_->setText(running->address.host);
        // Must come before the port: the change may run tls_toggled, which swaps a default port.
        // With TLS running on MQTT_PORT, setting the port first would end up showing MQTTS_PORT.
        tls_->setChecked(running->address.tls);
        port_->setValue(running->address.port);
        prefix_->setText(running->address.prefix);
        user_->setText(running->address.user);
        ca_file_->setText(running->ca_file);
    } else {
        state_->setText(QStringLiteral("off"));
    }
    for (QWidget* field : std::initializer_list<QWidget*>{host_, port_, prefix_, tls_, user_, password_})
        field->setEnabled(!running);
    // Kept out of the loop above because these two also depend on TLS: with the box off they stay
    // disabled in an unlocked form.
    ca_file_->setEnabled(!running && tls_->isChecked());
    browse_->setEnabled(!running && tls_->isChecked());
    start_->setEnabled(!running);
    stop_->setEnabled(running);
}

// Changes the three labels only; buttons and fields are left to show_settings. Numbers follow the
// user's locale, so 1234567 reads 1,234,567 in US English.
void MqttDialog::show_status(const LinkStatus& status)
{
    const QLocale locale;
    state_->setText(link_state_text(status));
    sent_->setText(locale.toString(qulonglong(status.sent)));
    dropped_->setText(locale.toString(qulonglong(status.dropped)));
}

}  // namespace vorin
