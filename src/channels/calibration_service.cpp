/*
 * Hands out calibration records by tag, using a worker thread for a tag not yet in memory.
 * fetch_calibration starts the worker, whose answer returns through queued signals to
 * on_calibration_ready or on_calibration_error, which update the maps and emit the service's own
 * signals. The maps have no lock, so calls must come from the thread the service lives on, and
 * that thread needs a running event loop.
 */
#include "channels/calibration_service.h"

#include <QThread>

#include "channels/calibration_fetcher.h"
#include "common/constants.h"
#include "common/thread_order.h"

namespace vorin {

CalibrationService::CalibrationService(Settings settings, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), clock_(std::move(clock))
{
    qRegisterMetaType<vorin::Calibration>("vorin::Calibration");
}

CalibrationService::~CalibrationService() { shut_down(); }

void CalibrationService::shut_down()
{
    // Threads are stopped, never destroyed running; each worker is deleted on its thread.
    for (auto& [tag, entry] : worker_threads) {
        QThread* thread = entry.first;
        thread->quit();
        join(*thread);
        delete thread;
    }
    // With the map empty, a finished notice still queued finds no entry and leaves the deleted
    // thread alone.
    worker_threads.clear();
}

void CalibrationService::fetch_calibration(int channel_id, const QString& tag_id)
{
    // Memory is asked before the failed set, so a tag that ran out of time but answered late is
    // still served.
    if (const auto cached = calibration_cache.find(tag_id); cached != calibration_cache.end()) {
        emit calibration_ready(channel_id, tag_id, cached->second);
        return;
    }
    if (failed_calibrations.count(tag_id) || worker_threads.count(tag_id)) return;
    pending_calibrations[tag_id] = {channel_id, clock_->now()};
    emit fetch_started(channel_id, tag_id);
    start_worker(channel_id, tag_id);
}

void CalibrationService::start_worker(int channel_id, const QString& tag_id)
{
    auto* thread = new QThread();
    auto* worker = new CalibrationFetcher(channel_id, tag_id, settings_.url, settings_.cache_file);
    worker->set_timeout_ms(settings_.http_timeout_ms);
    worker->moveToThread(thread);
    mark_thread_end(*thread);
    connect(thread, &QThread::started, worker, &CalibrationFetcher::run);
    connect(worker, &CalibrationFetcher::calibration_ready, this, &CalibrationService::on_calibration_ready);
    connect(worker, &CalibrationFetcher::calibration_error, this, &CalibrationService::on_calibration_error);
    // The QThread object lives on the thread that created it, so quit is queued there behind the
    // slot connected above: the answer is handled before the worker's loop is told to end.
    connect(worker, &CalibrationFetcher::calibration_ready, thread, &QThread::quit);
    connect(worker, &CalibrationFetcher::calibration_error, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, tag_id, thread] {
        const auto entry = worker_threads.find(tag_id);
        // After shut_down the same tag can have a newer thread, whose entry must stay.
        if (entry == worker_threads.end() || entry->second.first != thread) return;
        worker_threads.erase(entry);
        thread->deleteLater();
    });
    worker_threads[tag_id] = {thread, worker};
    thread->start();
}

void CalibrationService::on_calibration_ready(int channel_id, const QString& tag_id, const Json& json)
{
    const auto record = Calibration::from_json(json);
    if (!record) return;
    calibration_cache.insert_or_assign(tag_id, *record);
    pending_calibrations.erase(tag_id);
    emit calibration_ready(channel_id, tag_id, *record);
}

// Can follow expire_slow_fetches for the same tag; the sets then stay as they are, but the signal
// still goes out.
void CalibrationService::on_calibration_error(int channel_id, const QString& tag_id, const QString& message)
{
    pending_calibrations.erase(tag_id);
    failed_calibrations.insert(tag_id);
    emit calibration_error(channel_id, tag_id, message);
}

std::vector<CalibrationService::Expired> CalibrationService::expire_slow_fetches()
{
    const double now = clock_->now();
    std::vector<Expired> expired;
    // Collected first and erased afterwards, because erasing inside this loop would invalidate its
    // iterator. The worker keeps running and can still answer.
    for (const auto& [tag, pending] : pending_calibrations)
        if (now - pending.second > CALIBRATION_TIMEOUT) expired.push_back({pending.first, tag});
    for (const Expired& e : expired) {
        pending_calibrations.erase(e.tag_id);
        failed_calibrations.insert(e.tag_id);
    }
    return expired;
}

}  // namespace vorin
