/*
 * Runs one request on the worker thread, in a local event loop that ends when the reply finishes
 * or abort() is called. The deadline and the size limit end it by aborting the reply, which also
 * finishes it. loop_mutex_ guards the pointer through which abort() reaches the loop from another
 * thread.
 */
#include "update_checker.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "updates/version_compare.h"

namespace vorin {

void UpdateChecker::abort()
{
    requestInterruption();
    std::lock_guard<std::mutex> lock(loop_mutex_);
    // Queued, so a quit posted after run() has checked for interruption but before exec() starts
    // is still delivered once the loop turns.
    if (loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
}

void UpdateChecker::run()
{
    QNetworkAccessManager network;
    QNetworkRequest request(url_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        loop_ = &loop;
    }
    // One deadline for the whole answer: a server trickling bytes must not keep it alive.
    QString failure;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, [&] {
        failure = QStringLiteral("No complete answer within %1 s (timed out)").arg(timeout_ms_ / 1000.0);
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (reply->bytesAvailable() <= MAX_ANSWER_BYTES || !failure.isEmpty()) return;
        failure = QStringLiteral("Answer too large (over %1 bytes)").arg(MAX_ANSWER_BYTES);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeout_ms_);
    // loop_ was published before this check, so an abort() either finds the loop or is seen here.
    if (!isInterruptionRequested()) loop.exec();
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        loop_ = nullptr;
    }
    deadline.stop();
    if (isInterruptionRequested()) {
        reply->abort();
        delete reply;
        return;
    }
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked before reply->error(), since an abort by the deadline or the size limit also leaves
    // a cancellation error that would hide the reason.
    if (!failure.isEmpty()) {
        emit check_failed(failure);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit check_failed(reply->errorString());
        return;
    }
    if (status >= 400) {
        emit check_failed(QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    const QString remote = QString::fromUtf8(reply->readAll()).trimmed();
    if (is_newer_version(remote))
        emit update_available(remote);
    else
        emit no_update();
}

}  // namespace vorin
