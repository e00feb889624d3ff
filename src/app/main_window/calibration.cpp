// Calibration records: memory cache, then a fetch worker per tag (disk cache, web service).
#include <QThread>

#include "app/main_window.h"
#include "channels/calibration_fetcher.h"
#include "widgets/channel_list_item.h"

namespace vorin {

void MainWindow::fetch_calibration(int channel_id, const QString& tag_id)
{
    if (const auto cached = calibration_cache.find(tag_id); cached != calibration_cache.end()) {
        on_calibration_ready(channel_id, tag_id, cached->second.json());
        return;
    }
    if (failed_calibrations.count(tag_id) || worker_threads.count(tag_id)) return;
    emit update_status_bar(QStringLiteral("Ch %1: Fetching calibration for new tag %2...").arg(channel_id).arg(tag_id));
    pending_calibrations[tag_id] = {channel_id, now()};
    if (channel_widgets.count(channel_id)) channel_widgets[channel_id]->set_calibration_status(QStringLiteral("calibrating"));
    auto* thread = new QThread();
    auto* worker = new CalibrationFetcher(channel_id, tag_id, services_.calibration_url, services_.calibration_cache_file);
    worker->timeout_ms = services_.timing.calibration_http_timeout_ms;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &CalibrationFetcher::run);
    connect(worker, &CalibrationFetcher::calibration_ready, this, &MainWindow::on_calibration_ready);
    connect(worker, &CalibrationFetcher::calibration_error, this, &MainWindow::on_calibration_error);
    connect(worker, &CalibrationFetcher::calibration_ready, thread, &QThread::quit);
    connect(worker, &CalibrationFetcher::calibration_error, thread, &QThread::quit);
    // The worker and its network objects are deleted on their own thread as it finishes.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, tag_id, thread] {
        const auto entry = worker_threads.find(tag_id);
        if (entry == worker_threads.end() || entry->second.first != thread) return;
        worker_threads.erase(entry);
        thread->deleteLater();
    });
    worker_threads[tag_id] = {thread, worker};
    thread->start();
}

void MainWindow::on_calibration_ready(int channel_id, const QString& tag_id, const Json& json)
{
    const auto record = Calibration::from_json(json);
    if (!record) return;
    calibration_cache.insert_or_assign(tag_id, *record);
    pending_calibrations.erase(tag_id);
    if (channel_widgets.count(channel_id)) {
        ChannelListItem* item = channel_widgets[channel_id];
        item->set_calibration_values(*record);
        item->set_calibration_status(QStringLiteral("calibrated"));
        _check_channel_activation(channel_id);
    }
    const QString type = record->tag_type().isEmpty() ? QStringLiteral("unknown") : record->tag_type();
    emit update_status_bar(QStringLiteral("Ch %1: Calibration for %2 loaded (%3)").arg(channel_id).arg(tag_id, type));
}

void MainWindow::on_calibration_error(int channel_id, const QString& tag_id, const QString& message)
{
    pending_calibrations.erase(tag_id);
    failed_calibrations.insert(tag_id);
    emit update_status_bar(QStringLiteral("Ch %1: Calibration error for %2: %3").arg(channel_id).arg(tag_id, message));
    if (channel_widgets.count(channel_id)) channel_widgets[channel_id]->set_calibration_status(QStringLiteral("not_calibrated"));
    services_.prompter->message(this, Prompter::Icon::Critical, QStringLiteral("Calibration Error"),
                                QStringLiteral("Failed to fetch calibration for tag %1 on Channel %2.\n\nError: %3\n\n"
                                               "Data will not be recorded for this channel until calibration is available.")
                                    .arg(tag_id, QString::number(channel_id), message));
}

}  // namespace vorin
