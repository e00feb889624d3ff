// Keeps every run of every reader published on a broker: each run goes into a journal while it
// lasts (as the window keeps its own), and becomes DIR/READER_ID/RUN_START.csv in the Save All
// format, with its description beside it, when it ends: a new run or another configuration of
// the reader, the reader offline for longer than a grace period, or the recorder stopping. A
// recorder that was killed finds its journals at the next start and takes each reader's newest
// run up again (before connecting, so the broker keeps what comes meanwhile); it goes on when
// the reader still records it, and is written out otherwise. Nothing here waits for the
// network or a disk: the link has its own thread and every CSV is written on a worker.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>

#include "common/clock.h"
#include "publishing/mqtt_client.h"
#include "publishing/reader_feed.h"
#include "publishing/remote_payloads.h"
#include "recording/run_description.h"

class QTimer;

namespace vorin {

class RunJournal;

struct RecorderOptions {
    publishing::ClientSettings broker;
    QString folder;
    // A reader offline this long has ended its run (a publisher whose network drops for a
    // while comes back with the same run, which then goes on in the same file).
    int offline_grace_ms = 5 * 60 * 1000;
    // Journals left by a killed recorder wait this long for their reader to say it still
    // records the run (its configuration is retained, so it comes at once) before they are
    // written out as they are.
    int resume_wait_ms = 10000;
    std::size_t most_readers = 256;
};

// What the recorder has done so far (the log line, the tests, the benchmark).
struct RecorderCounts {
    std::uint64_t samples = 0;   // kept
    std::uint64_t repeats = 0;   // delivered again and kept once
    std::uint64_t refused = 0;   // messages that were not the program's format, or of readers beyond the limit
    std::uint64_t runs_written = 0;
    std::uint64_t runs_failed = 0;
    std::uint64_t runs_resumed = 0;
};

class RunRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 50;
    explicit RunRecorder(RecorderOptions options, QObject* parent = nullptr);
    // Ends every run still open and waits until its file is written.
    ~RunRecorder() override;

    // Looks for journals a killed recorder left and connects to the broker.
    void start();
    // Ends every open run: its file is written on a worker; `finished` when all are.
    void finish();
    bool idle() const;  // nothing is being written
    const RecorderCounts& counts() const { return counts_; }
    publishing::LinkStatus link() const;
    void take_arrived();  // what the tick does

signals:
    void run_written(const QString& csv_path);
    void run_failed(const QString& reason);
    void message(const QString& text);  // for the log
    void finished();

private:
    struct Reader;
    struct Writing;
    void take(const publishing::InboxMessage& message);
    Reader* reader(const QString& id);
    void free_idle_readers();
    void note_refused_sample(Reader& r, double time);
    void say_losses();
    void say_loss(Reader* r, const QString& kind, const QString& text);
    void take_configuration(Reader& r, const publishing::ReaderDescription& description);
    void take_samples(Reader& r, const std::vector<publishing::PublishedSample>& samples);
    void take_event(Reader& r, const publishing::RemoteEvent& event);
    void open_run(Reader& r);
    void resume_run(const QString& id, const QString& old_journal);
    void end_run(Reader& r, const QString& why);
    void write_out(const QString& journal, const QString& csv, std::optional<RunDescription> description);
    void written(Writing* writing, const QString& error, const QString& loss);
    void write_leftover(const QString& journal);
    void check_readers();
    void say_link_changes();
    QString folder_of(const QString& reader) const;
    QString csv_path_for(const QString& reader, const QDateTime& start) const;
    QString free_csv_path(const QString& base) const;

    RecorderOptions options_;
    std::unique_ptr<publishing::MqttClient> client_;
    SystemClock clock_;  // the runs' (they outlive none of it)
    std::map<QString, std::unique_ptr<Reader>> readers_;
    qint64 resume_deadline_ = 0;  // runs taken up again end if their reader has not said so by then
    std::vector<std::unique_ptr<Writing>> writing_;
    RecorderCounts counts_;
    bool finishing_ = false;
    bool link_up_ = false;
    QString link_reason_;
    QTimer* timer_ = nullptr;
    std::uint64_t missed_said_ = 0;       // inbox drops said so far
    std::uint64_t refused_readers_ = 0;   // messages of readers beyond the limit, not yet said
    QString newest_refused_reader_;
};

// A reader's id as a folder name: ids that would name another folder ("..", a hidden one)
// get a "_" in front.
QString reader_folder_name(const QString& reader);

}  // namespace vorin
