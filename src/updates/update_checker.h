// Asks the update server for the newest published version, on a thread of its own: a GET with
// a 5 s time-out, redirects followed, status 400 or above counting as a failure. Emits exactly
// one of its three signals and ends.
#pragma once

#include <QThread>
#include <QUrl>

namespace vorin {

class UpdateChecker : public QThread {
    Q_OBJECT
public:
    explicit UpdateChecker(QUrl url, QObject* parent = nullptr) : QThread(parent), url_(std::move(url)) {}
    int timeout_ms = 5000;

signals:
    void update_available(const QString& remote_version);
    void no_update();
    void check_failed(const QString& error);

protected:
    void run() override;

private:
    QUrl url_;
};

}  // namespace vorin
