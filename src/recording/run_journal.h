// The journal of one live run: every logged sample, annotation, name change and clear, kept
// on disk so a crash, a power cut or a forgotten save loses at most the last second. The GUI
// thread only encodes entries into memory; once a second the batch goes to a writer thread
// that appends it as one checksummed record and syncs it to the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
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

namespace vorin {

class RunJournal : public LogSink {
public:
    using FailureHandler = std::function<void(const QString& message)>;

    // Creates the journal file of a run that started at `start` in `folder` (made if missing).
    // Returns nothing and sets `error` when the folder or file cannot be written.
    static std::unique_ptr<RunJournal> start(const QString& folder, double start_epoch, const QDateTime& start,
                                             QString* error);
    ~RunJournal() override;  // finishes the journal

    void row_appended(int channel, double time, double period, double temperature, const QString& tag) override;
    void annotated(int channel, const QString& note) override;
    void cleared(int channel) override;
    void named(int channel, const QString& name) override;

    // The tag a channel shows now (its newest samples may carry another); written when changed.
    void note_current_tag(int channel, const std::optional<QString>& tag);
    // Called before each batch is handed over, to note what changed besides the logs.
    void before_flush(std::function<void()> hook) { before_flush_ = std::move(hook); }

    // Every sample so far is in a saved all-channels file.
    void mark_saved();
    // Hands what is waiting to the writer thread (the journal's timer does this every second).
    void flush();
    // Writes what is waiting and waits until it is on the disk (tests, the end of a run).
    void sync();
    // Ends the run: nothing more is written.
    void finish();

    // Called once, on the owner's thread, when writing fails; the journal then stops.
    void on_failure(FailureHandler handler) { failure_handler_ = std::move(handler); }
    bool failed() const { return failed_.load(); }
    QString path() const { return path_; }
    // Bytes handed to the disk so far (for the benchmark).
    std::uint64_t bytes_written() const { return written_.load(); }

    // Queued bytes beyond which the journal gives up rather than grow memory.
    static constexpr std::size_t MAX_QUEUED = 64u << 20;

private:
    RunJournal(QString path, int fd, std::unique_ptr<QLockFile> lock);
    void write_loop();
    bool write_record(const QByteArray& payload, QString* error);
    void report_failure_if_any();
    void put_text(const QString& text);
    template <typename T>
    void put(T value);

    QString path_;
    int fd_;
    std::unique_ptr<QLockFile> lock_;
    QByteArray batch_;
    QHash<QString, std::uint32_t> tags_;
    QTimer timer_;
    FailureHandler failure_handler_;
    std::function<void()> before_flush_;
    QHash<int, QString> current_tags_;
    bool finished_ = false;
    bool failure_reported_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<QByteArray> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    QString failure_;  // guarded by mutex_
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> written_{0};
    std::thread writer_;
};

}  // namespace vorin
