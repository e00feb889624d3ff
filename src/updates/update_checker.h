// Asks the update server for the newest published version, on a thread of its own: a GET that
// must be answered completely within 5 s, redirects followed, status 400 or above counting as
// a failure. Emits exactly one of its three signals and ends, unless abort() ends it first.
#pragma once

#include <mutex>

#include <QPointer>
#include <QThread>

#include "common/thread_order.h"
#include <QUrl>

class QEventLoop;

namespace vorin {

class UpdateChecker : public QThread {
    Q_OBJECT
public:
    explicit UpdateChecker(QUrl url, QObject* parent = nullptr) : QThread(parent), url_(std::move(url)) { mark_thread_end(*this); }
    void set_timeout_ms(int milliseconds) { timeout_ms_ = milliseconds; }
    // The published version is one short line; a longer answer is no version file.
    static constexpr qint64 MAX_ANSWER_BYTES = 64 * 1024;

    // Ends a check under way at once, without a signal (the program is closing). Any thread.
    void abort();

signals:
    void update_available(const QString& remote_version);
    void no_update();
    void check_failed(const QString& error);

protected:
    void run() override;

private:
    int timeout_ms_ = 5000;
    QUrl url_;
    std::mutex loop_mutex_;
    QPointer<QEventLoop> loop_;  // the running check's event loop; guarded by loop_mutex_
};

}  // namespace vorin
