// Streams a firmware image to the reader over the active link: "otabegin {size} {md5}", then
// one "otadata {base64}" per 2048-byte chunk, each released by the reader's "OTA: ready" or
// "OTA: ack", then "otaend". One command is outstanding at a time; 8 s without a reply fails.
// Dialogs go through OtaUi so the protocol runs without widgets in tests.
#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "common/constants.h"
#include "device/reader_link.h"

namespace vorin {

class OtaUi {
public:
    virtual ~OtaUi() = default;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void critical(const QString& title, const QString& text) = 0;
    virtual void information(const QString& title, const QString& text) = 0;
    // Shows the progress dialog at once; `on_cancel` runs when the user cancels or closes it.
    virtual void show_progress(const QString& title, const QString& label, const QString& cancel_text,
                               qint64 maximum, std::function<void()> on_cancel) = 0;
    virtual void set_progress_label(const QString& label) = 0;
    virtual void set_progress_value(qint64 value) = 0;
    virtual void close_progress() = 0;
};

class OTAUpdater : public QObject {
    Q_OBJECT
public:
    using StatusCallback = std::function<void(const QString&)>;
    OTAUpdater(QObject* parent, ReaderLink* reader, OtaUi& ui, StatusCallback update_status = {});

    void update_firmware(const QString& path);

    bool active() const { return _active; }
    bool done() const { return _done; }
    // Longest wait for any reply; a test may shorten it.
    void set_ack_timeout_ms(int milliseconds) { ack_timeout_ms_ = milliseconds; }

    // Reader replies and dialog events (public so the owner and tests can drive them).
    void _on_line(const QString& line);
    void _on_error(const QString& text);
    void _on_disconnect(const QString& message);
    void _on_cancel();
    void _on_timeout();

private:
    int ack_timeout_ms_ = OTA_ACK_TIMEOUT_MS;
    void _send_next_chunk();
    void _finish(bool success, const QString& message);
    void send(const QString& command);
    void status(const QString& text);

    QPointer<ReaderLink> reader_;
    OtaUi& ui_;
    StatusCallback update_status_;
    QList<QByteArray> _chunks;
    int _index = 0;
    qint64 _total = 0;
    QString _md5;
    bool _active = false;
    bool _finalizing = false;
    bool _done = false;
    QTimer _timer;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace vorin
