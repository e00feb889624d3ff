/*
 * Sends a firmware image to the reader one chunk at a time, paced by the reader's answers.
 * update_firmware() loads, hashes and cuts the file, listens to the reader's signals and sends the
 * begin command; from then on each "ready" or "ack" seen by _on_line() calls _send_next_chunk(),
 * which sends the end command once the chunks are used up. A timer restarted with each of these
 * sends bounds the wait for an answer. Success, error, cancel, timeout and disconnect all end in
 * _finish().
 */
#include "ota_updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include "device/commands.h"

namespace vorin {
namespace {

const QString SUCCESS_TEXT = QStringLiteral("Firmware updated. Device is rebooting\u2026");

// "# OTA: ack 4096/5000" → 4096; nullopt when the word is missing or not a number.
std::optional<qint64> acknowledged_bytes(const QString& text)
{
    // The caller has cut the leading "#", so the words are "OTA:", "ack" and "4096/5000", and the
    // count is the part before the slash.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 3) return std::nullopt;
    bool ok = false;
    const qint64 n = words[2].section(u'/', 0, 0).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

OTAUpdater::OTAUpdater(QObject* parent, ReaderLink* reader, OtaUi& ui, StatusCallback update_status)
    : QObject(parent), reader_(reader), ui_(ui), update_status_(std::move(update_status))
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &OTAUpdater::_on_timeout);
}

void OTAUpdater::status(const QString& text)
{
    if (update_status_) update_status_(text);
}

void OTAUpdater::send(const QString& command)
{
    // Without a running reader the command is dropped silently; for a chunk, the answer timer
    // still bounds the wait.
    if (reader_ && reader_->isRunning()) reader_->send_command(command);
}

void OTAUpdater::update_firmware(const QString& path)
{
    if (!reader_ || !reader_->isRunning()) {
        ui_.warning(QStringLiteral("Not Connected"), QStringLiteral("Connect to a device before updating firmware."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ui_.critical(QStringLiteral("Update Error"), QStringLiteral("Could not read file:\n") + file.errorString());
        return;
    }
    const QByteArray image = file.readAll();
    // readAll() returns what it got even after a read error; without this check a shortened image
    // would be hashed and sent as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        ui_.critical(QStringLiteral("Update Error"), QStringLiteral("Could not read file:\n") + file.errorString());
        return;
    }
    // With no chunks, the first "ready" would lead straight to the end command.
    if (image.isEmpty()) {
        ui_.critical(QStringLiteral("Update Error"), QStringLiteral("Firmware file is empty."));
        return;
    }
    _total = image.size();
    _md5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
    _chunks.clear();
    for (qint64 at = 0; at < _total; at += OTA_CHUNK_BYTES) _chunks << image.mid(at, OTA_CHUNK_BYTES);
    _index = 0;
    _active = true;
    _finalizing = _done = false;
    // Connected before the begin command goes out, so its answer is not missed; the handles are
    // kept for _finish() to undo.
    connections_ << connect(reader_, &ReaderLink::console_message, this, &OTAUpdater::_on_line)
                 << connect(reader_, &ReaderLink::error_message, this, &OTAUpdater::_on_error)
                 << connect(reader_, &ReaderLink::device_disconnected, this, &OTAUpdater::_on_disconnect);
    ui_.show_progress(QStringLiteral("Firmware Update (OTA)"), QStringLiteral("Starting firmware update\u2026"),
                      QStringLiteral("Cancel"), _total, [this] { _on_cancel(); });
    status(QStringLiteral("OTA: starting\u2026"));
    send(commands::otabegin(_total, _md5));
    _timer.start(ack_timeout_ms_);
}

void OTAUpdater::_on_line(const QString& line)
{
    if (!_active) return;
    qsizetype i = 0;
    while (i < line.size() && line[i] == u'#') ++i;
    const QString text = line.mid(i).trimmed();
    if (text.startsWith(QLatin1String("OTA: ready"))) {
        _send_next_chunk();
    } else if (text.startsWith(QLatin1String("OTA: ack"))) {
        // Without a readable count, the chunks sent so far stand in. Three chunks of 4 bytes would
        // make 12 for a 10-byte image, hence the cap at the total.
        const qint64 written = acknowledged_bytes(text).value_or(qint64(_index) * OTA_CHUNK_BYTES);
        ui_.set_progress_value(std::min(written, _total));
        _send_next_chunk();
    } else if (text.startsWith(QLatin1String("OTA: success"))) {
        _finish(true, SUCCESS_TEXT);
    }
}

void OTAUpdater::_on_error(const QString& text)
{
    // Device errors that do not mention "OTA:" leave the update running.
    if (_active && text.contains(QLatin1String("OTA:"))) _finish(false, QStringLiteral("Update failed: ") + text);
}

void OTAUpdater::_on_disconnect(const QString&)
{
    if (!_active) return;
    if (_finalizing)
        _finish(true, SUCCESS_TEXT);  // the reboot after "otaend"
    else
        _finish(false, QStringLiteral("Connection lost during update."));
}

void OTAUpdater::_on_cancel()
{
    if (!_active) return;
    send(commands::otaabort());
    _finish(false, QStringLiteral("Update cancelled."));
}

void OTAUpdater::_on_timeout()
{
    // Covers the verifying stage too: silence after the end command is a failure, while a
    // disconnect there counts as success.
    if (_active) _finish(false, QStringLiteral("Update timed out (no response from device)."));
}

void OTAUpdater::_send_next_chunk()
{
    if (!_active) return;
    _timer.stop();
    if (_index >= _chunks.size()) {
        _finalizing = true;
        status(QStringLiteral("OTA: verifying\u2026"));
        ui_.set_progress_label(QStringLiteral("Verifying and rebooting\u2026"));
        send(commands::otaend());
        _timer.start(ack_timeout_ms_);
        return;
    }
    send(commands::otadata(_chunks[_index]));
    // Counted when sent, so the label runs ahead of the bar, which shows acknowledged bytes: the
    // first of three chunks already reads 33%.
    ++_index;
    const int percent = static_cast<int>(100LL * _index / _chunks.size());
    ui_.set_progress_label(QStringLiteral("Uploading firmware\u2026 %1%").arg(percent));
    _timer.start(ack_timeout_ms_);
}

void OTAUpdater::_finish(bool success, const QString& message)
{
    // The first ending wins. State and connections are settled before the UI is called, so a
    // cancel or a reader line arriving during those calls changes nothing.
    if (_done) return;
    _done = true;
    _active = false;
    _timer.stop();
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    ui_.close_progress();
    status(message);
    if (success)
        ui_.information(QStringLiteral("Firmware Update Complete"),
                        QStringLiteral("Firmware updated successfully.\n\nThe device is rebooting and will reconnect automatically."));
    else
        ui_.warning(QStringLiteral("Firmware Update"), message);
}

}  // namespace vorin
