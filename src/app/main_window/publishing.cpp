// Publishing the live run to an MQTT broker: started from the command line or the dialog, its
// state always in the status bar while it is on.
#include <QLabel>
#include <QStatusBar>

#include "app/event_log.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/mqtt_dialog.h"
#include "common/diagnostics.h"
#include "run/channel_table.h"

namespace vorin {

using namespace publishing;

void MainWindow::start_publishing(const ClientSettings& settings)
{
    stop_publishing();
    publisher_ = std::make_unique<LivePublisher>(settings, LivePublisher::source_of(*run_, services_.clock));
    run_->log_listeners().add(publisher_.get());
    connect(publisher_.get(), &LivePublisher::status_changed, this, &MainWindow::show_publishing_status);
    publishing_state_ = -1;
    publishing_drops_ = 0;
    publishing_refusals_ = 0;
    publishing_sent_at_refusal_ = 0;
    publishing_refusals_said_ = 0;
    publishing_label_->show();
    report(EventKind::Connection, QStringLiteral("Publishing to ") + publishing_address());
    show_publishing_status(publisher_->status());
    if (mqtt_dialog_) mqtt_dialog_->show_settings(&publisher_->settings());
}

void MainWindow::stop_publishing()
{
    if (!publisher_) return;
    run_->log_listeners().remove(publisher_.get());
    publisher_->stop();  // the last samples go out, then "offline", without holding up the window
    publisher_.reset();
    publishing_label_->hide();
    report(EventKind::Connection, QStringLiteral("Publishing to MQTT stopped"));
    if (mqtt_dialog_) mqtt_dialog_->show_settings(nullptr);
}

QString MainWindow::publishing_address() const
{
    const MqttAddress& a = publisher_->settings().address;
    return (a.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + a.host + u':' + QString::number(a.port) + u'/' +
           a.prefix;
}

void MainWindow::show_publishing_status(const LinkStatus& status)
{
    // Connected while the broker throws messages away is no working link: shown as a fault
    // until a later message is taken.
    if (status.refused > publishing_refusals_) {
        publishing_refusals_ = status.refused;
        publishing_sent_at_refusal_ = status.sent;
    }
    // The first refusal is said at once; a flood of them every few seconds, counted.
    if (status.refused > publishing_refusals_said_ &&
        (publishing_refusals_said_ == 0 || now() - publishing_refusals_said_at_ >= REFUSALS_SAID_EVERY)) {
        const QString text = QStringLiteral("MQTT: ") + QString::number(status.refused - publishing_refusals_said_) +
                             QStringLiteral(" message(s) dropped: ") + status.refusal;
        report(EventKind::Connection, text);
        print_diagnostic(text);
        publishing_refusals_said_ = status.refused;
        publishing_refusals_said_at_ = now();
    }
    const bool refusing = publishing_refusals_ > 0 && status.sent <= publishing_sent_at_refusal_;
    const bool up = status.state == LinkState::Connected && !refusing;
    publishing_label_->setText(QStringLiteral("MQTT: ") + link_state_text(status));
    const QString style = up ? QStringLiteral("padding: 0 6px;") : QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;");
    if (publishing_label_->styleSheet() != style) publishing_label_->setStyleSheet(style);  // restyling costs; the count changes each tick
    if (mqtt_dialog_) mqtt_dialog_->show_status(status);
    // Connected but refused is said as what it is, not as a lost link.
    const int shown_state = refusing && status.state == LinkState::Connected ? -2 : static_cast<int>(status.state);
    if (shown_state != publishing_state_ && status.state != LinkState::Connecting) {
        publishing_state_ = shown_state;
        const QString text = up          ? QStringLiteral("MQTT: connected to ") + publishing_address()
                             : refusing && status.state == LinkState::Connected
                                 ? QStringLiteral("MQTT: connected to ") + publishing_address() +
                                       QStringLiteral(", but the broker refuses the messages (") + status.refusal + u')'
                                 : QStringLiteral("MQTT: link lost (") + status.reason + u')';
        report(EventKind::Connection, text, Reach::Log);
        print_diagnostic(text);
    }
    if (up && status.dropped - status.refused > publishing_drops_) {
        const QString text = QStringLiteral("MQTT: ") + QString::number(status.dropped - status.refused - publishing_drops_) +
                             QStringLiteral(" messages dropped while the broker could not be reached");
        report(EventKind::Connection, text);
        print_diagnostic(text);
        publishing_drops_ = status.dropped - status.refused;
    }
}

void MainWindow::show_publishing_dialog()
{
    if (!mqtt_dialog_) {
        mqtt_dialog_ = new MqttDialog(ca_file_chooser([this] { return mqtt_dialog_.data(); }), qEnvironmentVariable("VORIN_MQTT_PASSWORD"), this);
        mqtt_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(mqtt_dialog_, &MqttDialog::start_requested, this, &MainWindow::start_publishing);
        connect(mqtt_dialog_, &MqttDialog::stop_requested, this, &MainWindow::stop_publishing);
        if (publisher_) {
            mqtt_dialog_->show_settings(&publisher_->settings());
            mqtt_dialog_->show_status(publisher_->status());
        }
    }
    mqtt_dialog_->show();
    mqtt_dialog_->raise();
    mqtt_dialog_->activateWindow();
}

MqttDialog* MainWindow::publishing_dialog() const { return mqtt_dialog_; }

std::function<void(std::function<void(const QString&)>)> MainWindow::ca_file_chooser(std::function<QWidget*()> parent)
{
    return [this, parent = std::move(parent)](std::function<void(const QString&)> chosen) {
        services_.prompter->open_file(parent(), QStringLiteral("CA Certificates"), downloads_folder(),
                                      QStringLiteral("Certificates (*.pem *.crt *.cer);;All Files (*)"), std::move(chosen));
    };
}

}  // namespace vorin
