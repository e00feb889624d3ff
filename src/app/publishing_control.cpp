/*
 * Ties one publisher to the run and to what the user sees of it. Starting builds the publisher and
 * adds it to the run's log listeners; from then on its status changes drive the label, the dialog
 * if one is open, and the reports sent through `said`. The status carries running totals, so the
 * control keeps the figures it last reported and speaks of the difference. Both ways of ending
 * take the publisher off the listeners before destroying it.
 */
#include "app/publishing_control.h"

#include <QLabel>

#include "app/live_publisher.h"
#include "app/mqtt_dialog.h"
#include "common/clock.h"
#include "common/diagnostics.h"
#include "run/run.h"

namespace vorin {

using namespace publishing;

// Nothing is published until start_publishing. The run is held by reference and must outlive this
// object, because the destructor may still have to take the publisher off its listeners.
PublishingControl::PublishingControl(Run& run, std::shared_ptr<const Clock> clock, QLabel* status_label, CaFileChooserFor choose_ca_file,
                                     QWidget* window)
    : QObject(window),
      run_(run),
      clock_(std::move(clock)),
      publishing_label_(status_label),
      choose_ca_file_(std::move(choose_ca_file)),
      window_(window)
{
}

PublishingControl::~PublishingControl() { shut_down(); }

void PublishingControl::shut_down()
{
    if (!publisher_) return;
    // The run was given a bare pointer, so it has to let go of it before the publisher is
    // destroyed.
    run_.log_listeners().remove(publisher_.get());
    publisher_.reset();
}

void PublishingControl::reader_changed()
{
    if (publisher_) publisher_->reader_changed();
}

void PublishingControl::device_error(const QString& text)
{
    if (publisher_) publisher_->device_error(text);
}

void PublishingControl::start_publishing(const ClientSettings& settings)
{
    // Ends a publisher already running, with its own "stopped" report, so that two are never
    // registered at once.
    stop_publishing();
    publisher_ = std::make_unique<LivePublisher>(settings, LivePublisher::source_of(run_, clock_));
    run_.log_listeners().add(publisher_.get());
    connect(publisher_.get(), &LivePublisher::status_changed, this, &PublishingControl::show_publishing_status);
    // These figures belong to the publisher just replaced. Kept at 40, say, the refusal count
    // would silence the new one until its own total passed 40.
    publishing_state_ = -1;
    publishing_drops_ = 0;
    publishing_refusals_ = 0;
    publishing_sent_at_refusal_ = 0;
    publishing_refusals_said_ = 0;
    publishing_label_->show();
    emit said({EventKind::Connection, QStringLiteral("Publishing to ") + publishing_address(), Reach::StatusBar});
    // The signal tells of later changes; the state the publisher already has is shown by hand.
    show_publishing_status(publisher_->status());
    if (mqtt_dialog_) mqtt_dialog_->show_settings(&publisher_->settings());
}

void PublishingControl::stop_publishing()
{
    if (!publisher_) return;
    run_.log_listeners().remove(publisher_.get());
    publisher_->stop();  // the last samples go out, then "offline", without holding up the window
    publisher_.reset();
    publishing_label_->hide();
    emit said({EventKind::Connection, QStringLiteral("Publishing to MQTT stopped"), Reach::StatusBar});
    if (mqtt_dialog_) mqtt_dialog_->show_settings(nullptr);
}

QString PublishingControl::publishing_address() const
{
    const MqttAddress& a = publisher_->settings().address;
    return (a.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + a.host + u':' + QString::number(a.port) + u'/' + a.prefix;
}

void PublishingControl::show_publishing_status(const LinkStatus& status)
{
    // Connected while the broker throws messages away is no working link: shown as a fault
    // until a later message is taken.
    if (status.refused > publishing_refusals_) {
        publishing_refusals_ = status.refused;
        publishing_sent_at_refusal_ = status.sent;
    }
    // The first refusal is said at once; a flood of them every few seconds, counted.
    if (status.refused > publishing_refusals_said_ &&
        (publishing_refusals_said_ == 0 || clock_->now() - publishing_refusals_said_at_ >= REFUSALS_SAID_EVERY)) {
        // Counts what came since the last report: one refusal is said at once, and if the total is
        // 8 when a status arrives ten seconds later, this says 7.
        const QString text = QStringLiteral("MQTT: ") + QString::number(status.refused - publishing_refusals_said_) +
                             QStringLiteral(" message(s) dropped: ") + status.refusal;
        emit said({EventKind::Connection, text, Reach::StatusBar, text});
        publishing_refusals_said_ = status.refused;
        publishing_refusals_said_at_ = clock_->now();
    }
    // If the last refusal came with 10 messages sent, the fault stays while `sent` is 10 and
    // clears at 11. A further refusal moves the mark up again.
    const bool refusing = publishing_refusals_ > 0 && status.sent <= publishing_sent_at_refusal_;
    const bool up = status.state == LinkState::Connected && !refusing;
    publishing_label_->setText(QStringLiteral("MQTT: ") + link_state_text(status));
    const QString style = up ? QStringLiteral("padding: 0 6px;") : QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;");
    if (publishing_label_->styleSheet() != style) publishing_label_->setStyleSheet(style);  // restyling costs; the count changes each tick
    if (mqtt_dialog_) mqtt_dialog_->show_status(status);
    // Connected but refused is said as what it is, not as a lost link.
    const int shown_state = refusing && status.state == LinkState::Connected ? -2 : static_cast<int>(status.state);
    // Connecting is neither logged nor remembered, so a link that falls back to the same state
    // after each retry is logged once, not on every round.
    if (shown_state != publishing_state_ && status.state != LinkState::Connecting) {
        publishing_state_ = shown_state;
        const QString text = up ? QStringLiteral("MQTT: connected to ") + publishing_address()
                             : refusing && status.state == LinkState::Connected
                                 ? QStringLiteral("MQTT: connected to ") + publishing_address() +
                                       QStringLiteral(", but the broker refuses the messages (") + status.refusal + u')'
                                 : QStringLiteral("MQTT: link lost (") + status.reason + u')';
        emit said({EventKind::Connection, text, Reach::Log, text});
    }
    // Refused messages have had their own report and are taken out here. Waiting until the link is
    // up gives one total per outage: 12 dropped, 5 of them refused and 4 already reported, leaves
    // 3 to say.
    if (up && status.dropped - status.refused > publishing_drops_) {
        const QString text = QStringLiteral("MQTT: ") + QString::number(status.dropped - status.refused - publishing_drops_) +
                             QStringLiteral(" messages dropped while the broker could not be reached");
        emit said({EventKind::Connection, text, Reach::StatusBar, text});
        publishing_drops_ = status.dropped - status.refused;
    }
}

void PublishingControl::show_publishing_dialog()
{
    if (!mqtt_dialog_) {
        // The dialog does not exist yet while its constructor's arguments are built, so the
        // chooser gets a function that looks the dialog up when it is needed.
        mqtt_dialog_ =
            new MqttDialog(choose_ca_file_([this] { return mqtt_dialog_.data(); }), qEnvironmentVariable("VORIN_MQTT_PASSWORD"), window_);
        // Closing deletes the dialog and the QPointer turns null by itself, so the next call
        // builds a new one.
        mqtt_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(mqtt_dialog_, &MqttDialog::start_requested, this, &PublishingControl::start_publishing);
        connect(mqtt_dialog_, &MqttDialog::stop_requested, this, &PublishingControl::stop_publishing);
        // Publishing may have started before this dialog was opened; without this it would not
        // show the running publisher until the next status or restart.
        if (publisher_) {
            mqtt_dialog_->show_settings(&publisher_->settings());
            mqtt_dialog_->show_status(publisher_->status());
        }
    }
    mqtt_dialog_->show();
    mqtt_dialog_->raise();
    mqtt_dialog_->activateWindow();
}

MqttDialog* PublishingControl::publishing_dialog() const { return mqtt_dialog_; }

}  // namespace vorin
