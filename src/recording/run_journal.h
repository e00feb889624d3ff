// The journal of one live run: every logged sample, annotation, name change and clear, kept
// on disk so a crash, a power cut or a forgotten save loses at most the last second. The GUI
// thread only encodes entries into memory; once a second the batch goes to a writer thread
// that appends it as one checksummed record and syncs it to the disk. Every write and sync
// happens on that thread; the lock and the file are made when the journal starts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QLockFile>
#include <QString>
#include <QTimer>

#include "channels/channel_log.h"
#include "common/result.h"

namespace vorin {

class RunJournal : public LogSink {
public:
    using FailureHandler = std::function<void(const QString& message)>;

    // Creates the journal file of a run that started at `start` in `folder` (made if missing).
    // Fails, with the reason, when the folder or file cannot be written. The lock
    // that keeps other copies of the program from offering the live run is taken first.
    // `disk_sync` puts written bytes on the disk (fdatasync by default; a test can stall it).
    using DiskSync = std::function<int(int fd)>;
    static Result<std::unique_ptr<RunJournal>> start(const QString& folder, double start_epoch, const QDateTime& start,
                                                     DiskSync disk_sync = {});
    ~RunJournal() override;  // finishes the journal (waiting at most `CLOSE_WAIT` for the disk)

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int channel, const QString& note) override;
    void cleared(int channel) override;
    void named(int channel, const QString& name) override;

    // The tag a channel shows now (its newest samples may carry another); written when changed.
    void note_current_tag(int channel, const std::optional<QString>& tag);
    // Called before each batch is handed over, to note what changed besides the logs.
    void before_flush(std::function<void()> hook) { before_flush_ = std::move(hook); }

    // Every sample so far is in a saved all-channels file. A journal that stopped early is
    // marked too (what it holds is in the file), after a torn end is cut off.
    void mark_saved();
    // Hands what is waiting to the writer thread (the journal's timer does this every second).
    void flush();
    // Writes what is waiting and waits until it is on the disk (tests, the end of a run).
    void sync();
    // Ends the run: nothing more is written. Waits at most `wait` for the disk; what is not
    // written by then is left to the writer thread, and the journal stays valid up to its
    // last whole record.
    void finish(std::chrono::milliseconds wait = CLOSE_WAIT);

    // Called once, on the owner's thread, when writing fails; the journal then stops.
    void on_failure(FailureHandler handler) { failure_handler_ = std::move(handler); }
    bool failed() const;
    QString path() const { return path_; }
    // Why the journal stopped (empty while it works).
    QString failure() const;
    // Bytes handed to the disk so far (for the benchmark).
    std::uint64_t bytes_written() const;
    // Samples journaled so far (a save that began at this count covers the run when it ends
    // at the same count).
    std::size_t samples_noted() const { return summary_.samples; }

    // Queued bytes beyond which the journal gives up rather than grow memory.
    static constexpr std::size_t MAX_QUEUED = 64u << 20;
    static constexpr std::chrono::milliseconds CLOSE_WAIT{3000};

private:
    struct Writer;  // the writer thread's state; it outlives the journal if the disk stalls
    RunJournal(QString path, int fd, std::unique_ptr<QLockFile> lock, double start_epoch, const QDateTime& start,
               DiskSync disk_sync);
    void report_failure_if_any();
    void put_text(const QString& text);
    template <typename T>
    void put(T value);
    void note_sample(int channel, double time);
    void write_summary_if_complete();

    QString path_;
    QByteArray batch_;
    QHash<QString, std::uint32_t> tags_;
    QTimer timer_;
    FailureHandler failure_handler_;
    std::function<void()> before_flush_;
    QHash<int, QString> current_tags_;
    bool finished_ = false;
    bool failure_reported_ = false;

    // What the summary beside the journal tells (the recovery offer reads it, not the journal).
    struct Summary {
        double start_epoch = 0;
        QDateTime start;
        std::size_t samples = 0;
        double first = 0, last = 0;
        bool saved = false;
        std::map<int, bool> channels;
    } summary_;

    std::shared_ptr<Writer> writer_;
    std::thread thread_;
};

}  // namespace vorin
