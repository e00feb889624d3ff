// The calibration records of the run's tags: kept in memory once known, otherwise fetched by a
// worker thread per tag (the disk cache, then the web service). A tag that failed is not
// fetched again during the run; a fetch that takes longer than CALIBRATION_TIMEOUT counts as
// failed, but its late answer is still taken.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QObject>
#include <QUrl>

#include "channels/calibration.h"
#include "common/clock.h"

class QThread;

namespace vorin {

class CalibrationFetcher;

class CalibrationService : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QUrl url;
        QString cache_file;
        int http_timeout_ms = 5000;
    };
    // A tag whose fetch ran past its time.
    struct Expired {
        int channel_id;
        QString tag_id;
    };

    CalibrationService(Settings settings, std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~CalibrationService() override;  // fetches under way end with it

    // Answers at once (calibration_ready) for a known tag; otherwise starts a fetch
    // (fetch_started) unless the tag is being fetched or has failed.
    void fetch_calibration(int channel_id, const QString& tag_id);
    // Marks the fetches that ran past CALIBRATION_TIMEOUT as failed and returns them.
    std::vector<Expired> expire_slow_fetches();
    bool has_failed(const QString& tag_id) const { return failed_calibrations.count(tag_id) > 0; }
    bool fetching() const { return !worker_threads.empty(); }
    bool waiting() const { return !pending_calibrations.empty(); }
    void shut_down();

signals:
    void fetch_started(int channel_id, const QString& tag_id);
    void calibration_ready(int channel_id, const QString& tag_id, const vorin::Calibration& record);
    void calibration_error(int channel_id, const QString& tag_id, const QString& message);

private:
    void on_calibration_ready(int channel_id, const QString& tag_id, const Json& json);
    void on_calibration_error(int channel_id, const QString& tag_id, const QString& message);
    void start_worker(int channel_id, const QString& tag_id);

    Settings settings_;
    std::shared_ptr<Clock> clock_;
    std::map<QString, Calibration> calibration_cache;
    std::map<QString, std::pair<int, double>> pending_calibrations;  // tag: (channel, started at)
    std::set<QString> failed_calibrations;
    std::map<QString, std::pair<QThread*, CalibrationFetcher*>> worker_threads;
};

}  // namespace vorin
