#include "run_journal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include "recording/journal_format.h"

namespace vorin {
namespace {

QString system_error(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool write_all(int fd, const char* data, std::size_t size, QString* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = system_error(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_u32(QByteArray& out, std::uint32_t v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

}  // namespace

std::unique_ptr<RunJournal> RunJournal::start(const QString& folder, double start_epoch, const QDateTime& start, QString* error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return nullptr;
    }
    const QString base = QDir(folder).filePath(QStringLiteral("run-%1-%2").arg(start.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                                   .arg(QCoreApplication::applicationPid()));
    QString path = base + QLatin1String(journal::SUFFIX);
    for (int n = 2; QFile::exists(path); ++n)  // two runs started within a second: never overwrite
        path = base + QStringLiteral("-%1").arg(n) + QLatin1String(journal::SUFFIX);
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);  // held for the whole run: only a dead owner makes it stale
    if (!lock->tryLock(0)) {
        *error = QStringLiteral("cannot lock %1").arg(path);
        return nullptr;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = system_error(errno);
        return nullptr;
    }
    QByteArray header(journal::MAGIC, sizeof journal::MAGIC);
    put_u32(header, journal::VERSION);
    if (!write_all(fd, header.constData(), static_cast<std::size_t>(header.size()), error)) {
        ::close(fd);
        QFile::remove(path);
        return nullptr;
    }
    std::unique_ptr<RunJournal> journal(new RunJournal(path, fd, std::move(lock)));
    journal->put<std::uint8_t>(journal::RUN_START);
    journal->put<double>(start_epoch);
    journal->put_text(start.toString(Qt::ISODateWithMs));
    journal->flush();
    return journal;
}

RunJournal::RunJournal(QString path, int fd, std::unique_ptr<QLockFile> lock)
    : path_(std::move(path)), fd_(fd), lock_(std::move(lock)), writer_([this] { write_loop(); })
{
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        flush();
        report_failure_if_any();
    });
    timer_.start();
}

RunJournal::~RunJournal()
{
    before_flush_ = nullptr;  // its owner may be half gone by now: end with what is noted
    finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    ::close(fd_);
}

template <typename T>
void RunJournal::put(T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // little-endian machines only (x86-64, arm64)
    batch_.append(bytes, sizeof(T));
}

void RunJournal::put_text(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > static_cast<qsizetype>(journal::MAX_TEXT)) utf8.truncate(journal::MAX_TEXT);
    put<std::uint32_t>(static_cast<std::uint32_t>(utf8.size()));
    batch_.append(utf8);
}

void RunJournal::row_appended(int channel, double time, double period, double temperature, const QString& tag)
{
    if (finished_ || failed_) return;
    auto it = tags_.constFind(tag);
    if (it == tags_.constEnd()) {
        it = tags_.insert(tag, static_cast<std::uint32_t>(tags_.size()));
        put<std::uint8_t>(journal::TAG);
        put<std::uint32_t>(*it);
        put_text(tag);
    }
    put<std::uint8_t>(journal::SAMPLE);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put<double>(time);
    put<double>(period);
    put<double>(temperature);
    put<std::uint32_t>(*it);
}

void RunJournal::annotated(int channel, const QString& note)
{
    if (finished_ || failed_) return;
    put<std::uint8_t>(journal::ANNOTATION);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put_text(note);
}

void RunJournal::cleared(int channel)
{
    if (finished_ || failed_) return;
    put<std::uint8_t>(journal::CLEARED);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
}

void RunJournal::named(int channel, const QString& name)
{
    if (finished_ || failed_) return;
    put<std::uint8_t>(journal::NAME);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put_text(name);
}

void RunJournal::note_current_tag(int channel, const std::optional<QString>& tag)
{
    if (finished_ || failed_) return;
    const QString now = tag.value_or(QString());
    const auto it = current_tags_.constFind(channel);
    if (it != current_tags_.constEnd() ? *it == now : now.isEmpty()) return;
    current_tags_.insert(channel, now);
    put<std::uint8_t>(journal::CURRENT_TAG);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put_text(now);
}

void RunJournal::mark_saved()
{
    if (finished_ || failed_) return;
    put<std::uint8_t>(journal::SAVED);
    flush();
}

void RunJournal::finish()
{
    if (finished_) return;
    if (before_flush_ && !failed_) before_flush_();
    before_flush_ = nullptr;
    if (!failed_) put<std::uint8_t>(journal::FINISHED);
    finished_ = true;
    timer_.stop();
    sync();
}

void RunJournal::flush()
{
    if (before_flush_ && !finished_ && !failed_) before_flush_();
    if (batch_.isEmpty()) return;
    if (failed_) {
        batch_.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_bytes_ + static_cast<std::size_t>(batch_.size()) > MAX_QUEUED) {
            failure_ = QStringLiteral("the disk does not keep up");
            failed_ = true;
            batch_.clear();
            return;
        }
        queued_bytes_ += static_cast<std::size_t>(batch_.size());
        queue_.push_back(std::move(batch_));
    }
    batch_ = QByteArray();
    wake_.notify_one();
}

void RunJournal::sync()
{
    flush();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void RunJournal::report_failure_if_any()
{
    if (!failed_ || failure_reported_) return;
    failure_reported_ = true;
    QString message;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        message = failure_;
    }
    if (failure_handler_) failure_handler_(message);
}

bool RunJournal::write_record(const QByteArray& payload, QString* error)
{
    QByteArray head;
    put_u32(head, static_cast<std::uint32_t>(payload.size()));
    put_u32(head, journal::crc32(payload.constData(), static_cast<std::size_t>(payload.size())));
    if (!write_all(fd_, head.constData(), 8, error)) return false;
    return write_all(fd_, payload.constData(), static_cast<std::size_t>(payload.size()), error);
}

void RunJournal::write_loop()
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "run-journal");
#endif
    for (;;) {
        std::deque<QByteArray> batches;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping with nothing left
            batches.swap(queue_);
            writing_ = true;
        }
        QString error;
        bool ok = !failed_;
        std::size_t bytes = 0;
        for (const QByteArray& payload : batches) {
            bytes += static_cast<std::size_t>(payload.size());
            if (ok) ok = write_record(payload, &error);
            if (ok) written_ += static_cast<std::uint64_t>(payload.size()) + 8;
        }
        if (ok && ::fdatasync(fd_) != 0) {
            ok = false;
            error = system_error(errno);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        queued_bytes_ -= bytes;
        writing_ = false;
        if (!ok && !failed_) {
            failure_ = error;
            failed_ = true;
        }
        idle_.notify_all();
    }
}

}  // namespace vorin
