/*
 * Gets one tag's calibration record, from the disk cache if it is there and otherwise by a POST to
 * the service. After run() has sent the request, the rest happens in reply signals: take_reply
 * sorts out failures and repeats time-outs, take_body checks and stores the record. The thread
 * therefore needs a running event loop.
 */
#include "calibration_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "channels/calibration.h"
#include "common/json.h"

namespace vorin {

// cache_ is declared before diagnostics_, so it copies the sink before the sink is moved; swapping
// the members would hand it an empty one.
CalibrationFetcher::CalibrationFetcher(int channel, QString tag, QUrl api_url, QString cache_file, int retries,
                                       DiagnosticSink diagnostics)
    : channel_id(channel),
      tag_id(std::move(tag)),
      max_retries(retries),
      api_url_(std::move(api_url)),
      cache_(std::move(cache_file), diagnostics),
      diagnostics_(std::move(diagnostics))
{
    // Queued signals need the type registered to carry it between threads.
    qRegisterMetaType<vorin::Json>("vorin::Json");
}

void CalibrationFetcher::run()
{
    if (const auto record = cache_.lookup(tag_id)) {
        diagnostics_(QStringLiteral("Ch %1: Calibration for %2 loaded from local cache").arg(channel_id).arg(tag_id));
        emit calibration_ready(channel_id, tag_id, *record);
        return;
    }
    // Created here rather than in the constructor, so that it belongs to the thread that executes
    // run().
    network_ = new QNetworkAccessManager(this);
    send_request();
}

void CalibrationFetcher::send_request()
{
    // Counts requests sent, not repeats: with max_retries 3, time-outs of requests 1 and 2 send
    // another, and the third reports "Timeout".
    ++attempt;
    QNetworkRequest request(api_url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(timeout_ms_);  // covers connecting and every wait for data
    const Json body = {{"tagId", tag_id.toStdString()}};
    QNetworkReply* reply = network_->post(request, QByteArray::fromStdString(body.dump()));
    answer_too_large_ = false;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // Nothing is read before the end, so this is the whole body so far; exactly 1048576 bytes
        // still pass.
        if (reply->bytesAvailable() <= MAX_ANSWER_BYTES) return;
        answer_too_large_ = true;  // a calibration record is a few hundred bytes
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { take_reply(reply); });
}

void CalibrationFetcher::take_reply(QNetworkReply* reply)
{
    // Deferred, since this runs inside the reply's own signal and its body is still read below.
    reply->deleteLater();
    // Tested first because abort() also ends in OperationCanceledError and would be retried as a
    // time-out.
    if (answer_too_large_) {
        emit calibration_error(channel_id, tag_id,
                               QStringLiteral("Answer too large (over %1 bytes)").arg(MAX_ANSWER_BYTES));
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {  // the transfer time-out
        if (attempt < max_retries) {
            diagnostics_(QStringLiteral("Ch %1: Calibration timeout for %2, retrying (%3/%4)...")
                             .arg(QString::number(channel_id), tag_id, QString::number(attempt),
                                  QString::number(max_retries)));
            send_request();
        } else {
            emit calibration_error(channel_id, tag_id, QStringLiteral("Timeout"));
        }
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit calibration_error(channel_id, tag_id, reply->errorString());
        return;
    }
    take_body(reply->readAll());
}

void CalibrationFetcher::take_body(const QByteArray& body)
{
    std::string parse_error;
    const std::optional<Json> parsed = parse_outside_json(body.constData(), body.constData() + body.size(), &parse_error);
    if (!parsed) {
        emit calibration_error(channel_id, tag_id, QString::fromStdString(parse_error));
        return;
    }
    const auto record = _parse_calibration_response(*parsed);
    if (!record) {
        emit calibration_error(channel_id, tag_id, QStringLiteral("Invalid JSON response"));
        return;
    }
    // A failed save is only reported; the record is still delivered.
    if (!cache_.save_to_disk_cache(tag_id, record->json()))
        diagnostics_(QStringLiteral("[CalibrationCache] Could not persist to disk: %1 was not stored").arg(tag_id));
    emit calibration_ready(channel_id, tag_id, record->json());
}

}  // namespace vorin
