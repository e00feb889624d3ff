// Fetches one tag's calibration on a thread of its own: the disk cache first, then the web
// service (POST {"tagId": …}, 5 s time-out, up to three attempts on time-outs only). Emits
// exactly one of its two signals.
#pragma once

#include <QObject>
#include <QUrl>

#include "channels/calibration_cache.h"
#include "common/diagnostics.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vorin {

class CalibrationFetcher : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("common/json.h")  // signals carry JSON values across threads
public:
    CalibrationFetcher(int channel_id, QString tag_id, QUrl api_url, QString cache_file, int max_retries = 3,
                       DiagnosticSink diagnostics = print_diagnostic);

    void set_timeout_ms(int milliseconds) { timeout_ms_ = milliseconds; }
    // Largest answer read from the service; a larger one is a failed fetch.
    static constexpr qint64 MAX_ANSWER_BYTES = 1 << 20;

public slots:
    void run();

signals:
    void calibration_ready(int channel_id, const QString& tag_id, const vorin::Json& record);
    void calibration_error(int channel_id, const QString& tag_id, const QString& message);

private:
    void send_request();
    const int channel_id;
    const QString tag_id;
    const int max_retries;
    int attempt = 0;
    int timeout_ms_ = 5000;
    void take_reply(QNetworkReply* reply);
    void take_body(const QByteArray& body);

    QUrl api_url_;
    CalibrationDiskCache cache_;
    DiagnosticSink diagnostics_;
    QNetworkAccessManager* network_ = nullptr;
    bool answer_too_large_ = false;
};

}  // namespace vorin
