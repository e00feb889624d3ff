// Publishing the window's run to an MQTT broker (--mqtt, or Tools ▸ Publish to MQTT…): the
// publisher, its dialog and its state, always in the status bar while it is on. What it has to
// say leaves through `said`, which the window reports.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "app/event_kind.h"
#include "publishing/mqtt_client.h"

class QLabel;
class QWidget;

namespace vorin {

class Clock;
class LivePublisher;
class MqttDialog;
class Run;

class PublishingControl : public QObject {
    Q_OBJECT
public:
    // Asks for a CA certificate file over the dialog the function gives.
    using CaFileChooser = std::function<void(std::function<void(const QString&)>)>;
    using CaFileChooserFor = std::function<CaFileChooser(std::function<QWidget*()>)>;
    // `status_label`: the status bar's label, shown while publishing; `window`: the dialog's parent.
    PublishingControl(Run& run, std::shared_ptr<const Clock> clock, QLabel* status_label, CaFileChooserFor choose_ca_file, QWidget* window);
    ~PublishingControl() override;

    void start_publishing(const publishing::ClientSettings& settings);
    void stop_publishing();
    LivePublisher* publisher() const { return publisher_.get(); }
    void show_publishing_dialog();
    MqttDialog* publishing_dialog() const;
    // The reader's description changed (configuration, run start, a cleared run).
    void reader_changed();
    void device_error(const QString& text);
    // The window closes: the publisher goes without saying "stopped".
    void shut_down();

signals:
    void said(const vorin::Report& report);

private:
    void show_publishing_status(const publishing::LinkStatus& status);
    QString publishing_address() const;

    Run& run_;
    std::shared_ptr<const Clock> clock_;
    QLabel* publishing_label_;
    CaFileChooserFor choose_ca_file_;
    QWidget* window_;
    std::unique_ptr<LivePublisher> publisher_;
    QPointer<MqttDialog> mqtt_dialog_;
    int publishing_state_ = -1;               // the link state last logged
    quint64 publishing_drops_ = 0;            // drops already reported (outages)
    quint64 publishing_refusals_ = 0;         // messages the broker refused, already reported
    quint64 publishing_sent_at_refusal_ = 0;  // shown as a fault until more than this are taken
    quint64 publishing_refusals_said_ = 0;    // refusals said so far (a flood is said every few seconds)
    double publishing_refusals_said_at_ = 0;
    static constexpr double REFUSALS_SAID_EVERY = 10.0;  // s
};

}  // namespace vorin
