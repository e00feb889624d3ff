// Calibration outcomes as the user sees them: the sidebar's status, the status bar, the
// error box. The records themselves come from the calibration service.
#include "app/channel_sidebar.h"
#include "app/event_log.h"
#include "app/main_window.h"
#include "channels/calibration_service.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"

namespace vorin {

// Creates the calibration service and turns what it says about a tag into channel status, sidebar
// values and event log lines. A fetch marks its channel Calibrating when it starts; the record
// then moves it on to Calibrated, or an error to NotCalibrated with a message box. A loaded record
// can also move a well into the sidebar's Active section.
void MainWindow::setup_calibrations()
{
    calibrations_ = new CalibrationService(
        {services_.calibration_url, services_.calibration_cache_file, services_.timing.calibration_http_timeout_ms}, services_.clock,
        this);
    connect(calibrations_, &CalibrationService::fetch_started, this, &MainWindow::on_calibration_fetch_started);
    connect(calibrations_, &CalibrationService::calibration_ready, this, &MainWindow::on_calibration_ready);
    connect(calibrations_, &CalibrationService::calibration_error, this, &MainWindow::on_calibration_error);
}

void MainWindow::on_calibration_fetch_started(int channel_id, const QString& tag_id)
{
    report(EventKind::Calibration, QStringLiteral("Ch %1: Fetching calibration for new tag %2...").arg(QString::number(channel_id), tag_id));
    run_->set_status(channel_id, ChannelStatus::Calibrating);
}

void MainWindow::on_calibration_ready(int channel_id, const QString& tag_id, const Calibration& record)
{
    // The controller gets the record before the activation check below, since on a photodiode
    // reader is_active() wants a calibration there.
    if (ChannelController* channel = run_->channels().controller(channel_id)) channel->set_calibration(record);
    // A block reference has no sidebar item, so it receives its record above and skips this part.
    if (ChannelListItem* item = sidebar_->item(channel_id)) {
        item->set_calibration_values(record);
        run_->set_status(channel_id, ChannelStatus::Calibrated);
        _check_channel_activation(channel_id);
    }
    const QString type = record.tag_type().isEmpty() ? QStringLiteral("unknown") : record.tag_type();
    report(EventKind::Calibration, QStringLiteral("Ch %1: Calibration for %2 loaded (%3)").arg(QString::number(channel_id), tag_id, type));
}

void MainWindow::on_calibration_error(int channel_id, const QString& tag_id, const QString& message)
{
    // The multi-argument arg() fills every place in one pass, so a "%1" inside the error text
    // stays as it is.
    report(EventKind::Calibration, QStringLiteral("Ch %1: Calibration error for %2: %3").arg(QString::number(channel_id), tag_id, message));
    run_->set_status(channel_id, ChannelStatus::NotCalibrated);
    // Here %1 is the tag and %2 the channel, the reverse of the log line above.
    services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Error"),
                                QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2.\n\nError: %3\n\n"
                                               "Data will not be recorded for this channel until calibration is available.")
                                    .arg(tag_id, QString::number(channel_id), message));
}

}  // namespace vorin
