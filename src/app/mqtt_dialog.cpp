/*
 * Turns the broker fields into requests and displays what the owner reports back; it opens no
 * connection itself. Start reads the fields and emits start_requested, Stop emits stop_requested,
 * and neither click alters the buttons. They change when the owner calls show_settings, with the
 * running settings or with null for off, while show_status refreshes the state text and the
 * counters.
 */
#include "app/mqtt_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/live_publisher.h"

namespace vorin {

using namespace publishing;

MqttDialog::MqttDialog(CaFileChooser choose_ca_file, QString environment_password, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Publish to MQTT"));
    setObjectName(QStringLiteral("mqtt_dialog"));
    setMinimumWidth(460);
    fields_ = new BrokerFields(std::move(choose_ca_file), std::move(environment_password), this);
    state_ = named_widget(new QLabel(QStringLiteral("off"), this), "mqtt_state");
    state_->setWordWrap(true);
    sent_ = named_widget(new QLabel(QStringLiteral("0"), this), "mqtt_sent");
    dropped_ = named_widget(new QLabel(QStringLiteral("0"), this), "mqtt_dropped");
    start_ = named_widget(new QPushButton(QStringLiteral("Start Publishing"), this), "mqtt_start");
    stop_ = named_widget(new QPushButton(QStringLiteral("Stop Publishing"), this), "mqtt_stop");

    auto* status = new QFormLayout;
    status->addRow(QStringLiteral("State:"), state_);
    status->addRow(QStringLiteral("Messages sent:"), sent_);
    status->addRow(QStringLiteral("Messages dropped:"), dropped_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(start_, QDialogButtonBox::ActionRole);
    buttons->addButton(stop_, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_);
    layout->addLayout(status);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(start_, &QPushButton::clicked, this, &MqttDialog::start_clicked);
    connect(stop_, &QPushButton::clicked, this, &MqttDialog::stop_requested);
    // Runs last, since it uses the fields, the label and both buttons; null puts the new dialog
    // into its off state.
    show_settings(nullptr);
}

void MqttDialog::start_clicked()
{
    // When the fields yield no settings, nothing is emitted and the dialog stays editable.
    if (const auto s = fields_->settings()) emit start_requested(*s);
}

void MqttDialog::show_settings(const ClientSettings* running)
{
    if (running) fields_->show_settings(*running);
    else state_->setText(QStringLiteral("off"));
    // The pointer serves as the on/off flag. With null the fields unlock but keep their contents,
    // and the two counters keep their last values.
    fields_->set_locked(running);
    start_->setEnabled(!running);
    stop_->setEnabled(running);
}

void MqttDialog::show_status(const LinkStatus& status)
{
    const QLocale locale;
    state_->setText(link_state_text(status));
    // The locale groups the digits, so 12345 reads 12,345 in US English.
    sent_->setText(locale.toString(qulonglong(status.sent)));
    dropped_->setText(locale.toString(qulonglong(status.dropped)));
}

}  // namespace vorin
