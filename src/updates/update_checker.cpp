#include "update_checker.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "updates/version_compare.h"

namespace vorin {

void UpdateChecker::run()
{
    QNetworkAccessManager network;
    QNetworkRequest request(url_);
    request.setTransferTimeout(timeout_ms);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
