#include "run_journal.h"
#include "common/worker.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>

#include "recording/journal_format.h"
#include "recording/journal_reader.h"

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

// Whether `path` still names the open file `fd` (another program may have removed it).
bool still_named(int fd, const QString& path)
{
    struct stat by_fd {}, by_name {};
    return ::fstat(fd, &by_fd) == 0 && ::stat(QFile::encodeName(path).constData(), &by_name) == 0 &&
           by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Why a journal's lock could not be made, in the words of its cause.
QString lock_failure(const QLockFile& lock, const QString& folder)
{
    if (lock.error() == QLockFile::LockFailedError) return QStringLiteral("another program holds ") + lock.fileName();
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 && disk.f_bavail == 0)
        return QStringLiteral("the disk is full");
    if (lock.error() == QLockFile::PermissionError) return QStringLiteral("no permission to write in ") + folder;
    return QStringLiteral("cannot create ") + lock.fileName();
}

}  // namespace

// Shared by the journal and its thread, so a thread still stuck on a slow disk when the
// journal ends finds everything it uses alive; the last one out closes the file.
struct RunJournal::Writer {
    Writer(int descriptor, const QString& path, std::unique_ptr<QLockFile> held_lock, DiskSync disk_sync)
        : fd(descriptor), journal_path(path), lock(std::move(held_lock)),
          sync(disk_sync ? std::move(disk_sync) : DiskSync(::fdatasync))
    {
    }
    ~Writer() { ::close(fd); }

    void loop();
    // Nothing waits to be written (with mutex held).
    bool idle_now() const { return queue.empty() && !writing && !mark_saved_requested; }
    bool write_batches(const std::deque<QByteArray>& batches, QString* error);
    void fail(const QString& reason);  // with mutex held
    // After a failure: cut a torn end off and append one record (the saved mark).
    bool append_after_failure(const QByteArray& payload);

    const int fd;
    const QString journal_path;
    std::unique_ptr<QLockFile> lock;  // taken before the journal existed, held for the whole run
    std::uint32_t next_sequence = 0;  // of the next record (this thread only)
    std::uint32_t good_sequence = 0;  // of the record after the last whole one on the disk
    const DiskSync sync;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<QByteArray> queue;
    std::size_t queued_bytes = 0;
    bool writing = false;
    bool stopping = false;
    bool mark_saved_requested = false;  // after a failure: append the saved mark (on this thread)
    std::atomic<bool> saved_mark_written{false};
    QString failure;  // guarded by mutex
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> good_end{journal::HEADER_SIZE};  // the end of the last whole record
};

void RunJournal::Writer::fail(const QString& reason)
{
    if (failed) return;
    failure = reason;
    failed = true;
}

bool RunJournal::Writer::write_batches(const std::deque<QByteArray>& batches, QString* error)
{
    for (const QByteArray& payload : batches) {
        const QByteArray record = journal::record_of(next_sequence, payload);
        if (!write_all(fd, record.constData(), static_cast<std::size_t>(record.size()), error)) {
            // The records written whole before this one stay: a saved mark after the failure
            // goes behind them, and its sync takes them to the disk too.
            good_end = journal::HEADER_SIZE + written;
            good_sequence = next_sequence;
            return false;
        }
        written += static_cast<std::uint64_t>(record.size());
        ++next_sequence;
    }
    if (sync(fd) != 0) {
        *error = system_error(errno);
        return false;
    }
    good_end = journal::HEADER_SIZE + written;
    good_sequence = next_sequence;
    // Written into a file nobody can find again: the run is not protected any more.
    if (!still_named(fd, journal_path)) {
        *error = QStringLiteral("the journal %1 was removed").arg(journal_path);
        return false;
    }
    return true;
}

void RunJournal::Writer::loop()
{
    for (;;) {
        std::deque<QByteArray> batches;
        bool mark = false;
        {
            std::unique_lock<std::mutex> guard(mutex);
            wake.wait(guard, [this] { return stopping || !queue.empty() || mark_saved_requested; });
            if (queue.empty() && !mark_saved_requested) break;  // stopping with nothing left
            batches.swap(queue);
            std::swap(mark, mark_saved_requested);
            writing = true;
        }
        QString error;
        const bool ok = batches.empty() || (!failed && write_batches(batches, &error));
        if (mark && failed) {
            const char saved = char(journal::SAVED);
            if (append_after_failure(QByteArray(&saved, 1))) saved_mark_written = true;
        }
        std::lock_guard<std::mutex> guard(mutex);
        for (const QByteArray& b : batches) queued_bytes -= static_cast<std::size_t>(b.size());
        writing = false;
        if (!ok && error.size()) fail(error);
        idle.notify_all();
    }
    lock->unlock();
    set_journal_live(journal_path, false);
}

bool RunJournal::Writer::append_after_failure(const QByteArray& payload)
{
    const QByteArray record = journal::record_of(good_sequence, payload);
    const auto end = static_cast<off_t>(good_end.load());
    QString error;
    if (::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) != end ||
        !write_all(fd, record.constData(), static_cast<std::size_t>(record.size()), &error) || sync(fd) != 0)
        return false;
    good_end = good_end + static_cast<std::uint64_t>(record.size());
    next_sequence = ++good_sequence;
    return true;
}

Result<std::unique_ptr<RunJournal>> RunJournal::start(const QString& folder, double start_epoch, const QDateTime& start, DiskSync disk_sync)
{
    using Made = Result<std::unique_ptr<RunJournal>>;
    if (!QDir().mkpath(folder)) {
        return Made::failed(QStringLiteral("cannot create the folder %1").arg(folder));
    }
    const QString base = QDir(folder).filePath(QStringLiteral("run-%1-%2").arg(start.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                                   .arg(QCoreApplication::applicationPid()));
    QString path = base + QLatin1String(journal::SUFFIX);
    for (int n = 2; QFile::exists(path) || QFile::exists(path + QStringLiteral(".lock")); ++n)  // two runs started within a second: never overwrite
        path = base + QStringLiteral("-%1").arg(n) + QLatin1String(journal::SUFFIX);
    set_journal_live(path, true);
    // The lock exists before the journal does: another program looking through the folder
    // never finds this journal unlocked, so never takes it for a dead run's (a journal of only
    // its header would be removed as empty).
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);  // held for the whole run: only a dead owner makes it stale
    if (!lock->tryLock(0)) {
        set_journal_live(path, false);
        return Made::failed(lock_failure(*lock, folder));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString why = system_error(errno);
        lock->unlock();
        set_journal_live(path, false);
        return Made::failed(why);
    }
    const QByteArray header = journal::file_header();
    if (QString why; !write_all(fd, header.constData(), static_cast<std::size_t>(header.size()), &why)) {
        ::close(fd);
        QFile::remove(path);
        lock->unlock();
        set_journal_live(path, false);
        return Made::failed(why);
    }
    std::unique_ptr<RunJournal> journal(new RunJournal(path, fd, std::move(lock), start_epoch, start, std::move(disk_sync)));
    journal->put<std::uint8_t>(journal::RUN_START);
    journal->put<double>(start_epoch);
    journal->put_text(start.toString(Qt::ISODateWithMs));
    journal->flush();
    return Made::done(std::move(journal));
}

RunJournal::RunJournal(QString path, int fd, std::unique_ptr<QLockFile> lock, double start_epoch, const QDateTime& start,
                       DiskSync disk_sync)
    : path_(std::move(path)), writer_(std::make_shared<Writer>(fd, path_, std::move(lock), std::move(disk_sync)))
{
    summary_.start_epoch = start_epoch;
    summary_.start = start;
    thread_ = named_thread("run-journal", [writer = writer_] { writer->loop(); });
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
    bool idle = false;
    {
        std::lock_guard<std::mutex> guard(writer_->mutex);
        writer_->stopping = true;
        idle = writer_->idle_now();
    }
    writer_->wake.notify_one();
    // A disk that stalls must not hold up closing: the thread ends by itself after its write.
    if (idle) thread_.join();
    else thread_.detach();
}

bool RunJournal::failed() const { return writer_->failed.load(); }
std::uint64_t RunJournal::bytes_written() const { return writer_->written.load(); }

QString RunJournal::failure() const
{
    std::lock_guard<std::mutex> guard(writer_->mutex);
    return writer_->failure;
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

void RunJournal::note_sample(int channel, double time)
{
    if (summary_.samples == 0 || time < summary_.first) summary_.first = time;
    if (summary_.samples == 0 || time > summary_.last) summary_.last = time;
    ++summary_.samples;
    summary_.saved = false;
    summary_.channels[channel] = true;
}

void RunJournal::row_appended(int channel, double time, double period, double temperature, const QString& tag)
{
    if (finished_ || failed()) return;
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
    note_sample(channel, time);
}

void RunJournal::annotated(int channel, const QString& note)
{
    if (finished_ || failed()) return;
    put<std::uint8_t>(journal::ANNOTATION);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put_text(note);
}

void RunJournal::cleared(int channel)
{
    if (finished_ || failed()) return;
    put<std::uint8_t>(journal::CLEARED);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    summary_.channels.erase(channel);
}

void RunJournal::named(int channel, const QString& name)
{
    if (finished_ || failed()) return;
    put<std::uint8_t>(journal::NAME);
    put<std::uint16_t>(static_cast<std::uint16_t>(channel));
    put_text(name);
}

void RunJournal::note_current_tag(int channel, const std::optional<QString>& tag)
{
    if (finished_ || failed()) return;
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
    if (finished_) return;
    if (!failed()) {
        put<std::uint8_t>(journal::SAVED);
        summary_.saved = true;
        flush();
        return;
    }
    // The journal stopped early (a full disk): it holds a beginning of the saved run. Mark it,
    // or the next start would offer that shorter run as unsaved. The writer thread does it
    // once its disk lets it: a stalled disk never holds up the save.
    {
        std::lock_guard<std::mutex> guard(writer_->mutex);
        writer_->mark_saved_requested = true;
    }
    writer_->wake.notify_one();
}

void RunJournal::finish(std::chrono::milliseconds wait)
{
    if (finished_) return;
    if (before_flush_ && !failed()) before_flush_();
    before_flush_ = nullptr;
    if (!failed()) put<std::uint8_t>(journal::FINISHED);
    finished_ = true;
    timer_.stop();
    flush();
    std::unique_lock<std::mutex> guard(writer_->mutex);
    const bool done = writer_->idle.wait_for(guard, wait, [this] { return writer_->idle_now(); });
    guard.unlock();
    if (done) write_summary_if_complete();
}

void RunJournal::write_summary_if_complete()
{
    JournalContent c;
    c.path = path_;
    c.start_epoch = summary_.start_epoch;
    c.start = summary_.start;
    c.samples = summary_.samples;
    c.first_time = summary_.first;
    c.last_time = summary_.last;
    c.saved = failed() ? writer_->saved_mark_written.load() : summary_.saved;
    c.finished = !failed();
    c.channel_ids = summary_.channels;
    c.good_end = static_cast<qint64>(writer_->good_end.load());
    // A stopped journal holds less than these counts: let the offer read it instead.
    if (!failed() || c.saved) write_journal_summary(c);
}

void RunJournal::flush()
{
    if (before_flush_ && !finished_ && !failed()) before_flush_();
    if (batch_.isEmpty()) return;
    if (failed()) {
        batch_.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(writer_->mutex);
        if (writer_->queued_bytes + static_cast<std::size_t>(batch_.size()) > MAX_QUEUED) {
            writer_->fail(QStringLiteral("the disk does not keep up"));
            batch_.clear();
            return;
        }
        writer_->queued_bytes += static_cast<std::size_t>(batch_.size());
        writer_->queue.push_back(std::move(batch_));
    }
    batch_ = QByteArray();
    writer_->wake.notify_one();
}

void RunJournal::sync()
{
    flush();
    std::unique_lock<std::mutex> guard(writer_->mutex);
    writer_->idle.wait(guard, [this] { return writer_->idle_now(); });
}

void RunJournal::report_failure_if_any()
{
    if (!failed() || failure_reported_) return;
    failure_reported_ = true;
    if (failure_handler_) failure_handler_(failure());
}

}  // namespace vorin
