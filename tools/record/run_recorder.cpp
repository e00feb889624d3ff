#include "run_recorder.h"

#include <chrono>

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "common/constants.h"
#include "common/csv_file.h"
#include "common/task.h"
#include "recording/chunk_file.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/journal_keeper.h"
#include "run/run.h"

namespace vorin {

using namespace publishing;

namespace {

constexpr std::size_t MESSAGES_PER_TICK = 20000;
constexpr std::size_t MAX_EVENTS = 10000;        // a reader repeating errors all day stays a small file
constexpr int CHECK_MS = 1000;
constexpr std::size_t RESUME_BATCH =
    4096;  // rows of a run taken up again handed to it at once  // nobody draws a recorded run: its rows are in the log and the journal

qint64 steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString journal_folder(const QString& reader_folder) { return reader_folder + QStringLiteral("/.journal"); }

QString stamp(const QDateTime& start) { return start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")); }

bool same_layout(const ReaderDescription& a, const ReaderDescription& b)
{
    return a.reader_type == b.reader_type && a.sensor == b.sensor && a.wells == b.wells;
}

}  // namespace

QString reader_folder_name(const QString& reader)
{
    return reader.startsWith(u'.') ? QStringLiteral("_") + reader : reader;
}

// One reader's topics, read as every subscriber reads them; what they mean to the recorder.
// Its run under way is a Run of its own, fed as the reader's program recorded it, with the
// journal as the run's listener.
struct RunRecorder::Reader final : ReaderFeed::Listener {
    Reader(RunRecorder& recorder, QString id) : recorder(recorder), id(std::move(id)) {}
    void on_configuration(const ReaderDescription& d, bool) override { recorder.take_configuration(*this, d); }
    void on_samples(const std::vector<PublishedSample>& fresh) override { recorder.take_samples(*this, fresh); }
    void on_event(const RemoteEvent& e) override { recorder.take_event(*this, e); }
    void on_status(std::optional<bool> said) override
    {
        online = said.value_or(false);
        offline_since = online ? 0 : steady_ms();
    }
    void on_refused_sample(double time) override { recorder.note_refused_sample(*this, time); }
    void on_repeat() override { ++recorder.counts_.repeats; }
    void on_unreadable() override
    {
        ++recorder.counts_.refused;
        ++refused_messages;
    }

    RunRecorder& recorder;
    QString id;
    ReaderFeed feed{*this};
    RunJournal* journal() const { return keeper ? keeper->journal() : nullptr; }

    std::optional<ReaderDescription> configuration;  // the newest the recorder acted on
    std::unique_ptr<Run> run;                        // the run under way
    std::unique_ptr<JournalKeeper> keeper;           // its journal
    std::vector<RunSample> batch;                    // made once: a message's samples go in together
    QDateTime run_start;
    RunDescription description;       // the run's notes and device events
    bool online = false;
    bool awaiting_configuration = false;  // a run taken up again, until its reader says it still records it
    qint64 offline_since = 0;  // steady ms; 0 while online or never seen
    QString last_failure;      // said once until it changes
    // Losses not yet said (count, and the run times they span), said once a second.
    std::uint64_t refused_samples = 0, refused_messages = 0;
    double refused_from = 0, refused_to = 0;
};

struct RunRecorder::Writing {
    struct Outcome {
        QString error, loss;
    };
    QString journal, csv;
    std::unique_ptr<Task<Outcome>> task;
};

RunRecorder::RunRecorder(RecorderOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

RunRecorder::~RunRecorder()
{
    if (!finishing_) finish();
    writing_.clear();  // waits for every file to be written
}

LinkStatus RunRecorder::link() const { return client_ ? client_->status() : LinkStatus{}; }

bool RunRecorder::idle() const { return writing_.empty(); }

void RunRecorder::start()
{
    QDir().mkpath(options_.folder);
    const QDir top(options_.folder);
    // Before the link: what the broker keeps for this recorder's session waits there meanwhile.
    for (const QString& name : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString journals = journal_folder(top.filePath(name));
        prune_saved_journals(journals);
        QStringList left = unsaved_journals(journals);  // oldest first
        if (left.isEmpty()) continue;
        const QString newest = left.takeLast();
        for (const QString& journal : left) write_leftover(journal);  // runs that ended with the crash
        resume_run(name.startsWith(QStringLiteral("_.")) ? name.mid(1) : name, newest);
    }
    resume_deadline_ = steady_ms() + options_.resume_wait_ms;
    client_ = std::make_unique<MqttClient>(subscriber_settings(options_.broker, remote_subscriptions(options_.broker.address.prefix), true));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &RunRecorder::take_arrived);
    timer_->start(TICK_MS);
    auto* check = new QTimer(this);
    connect(check, &QTimer::timeout, this, &RunRecorder::check_readers);
    check->start(CHECK_MS);
}

void RunRecorder::take_arrived()
{
    if (!client_) return;
    std::vector<InboxMessage> arrived;
    client_->take_received(arrived, MESSAGES_PER_TICK);
    for (const InboxMessage& m : arrived) take(m);
    say_link_changes();
}

// A link that goes away is said once, with the reason, and again when it is back.
void RunRecorder::say_link_changes()
{
    const LinkStatus now = client_->status();
    const bool up = now.state == LinkState::Connected;
    if (now.state == LinkState::Connecting || (up == link_up_ && now.reason == link_reason_)) return;
    link_up_ = up;
    link_reason_ = now.reason;
    const MqttAddress& a = options_.broker.address;
    emit message(up ? QStringLiteral("MQTT: connected to ") + a.host + u':' + QString::number(a.port)
                    : QStringLiteral("MQTT: link lost (") + now.reason + u')');
}

void RunRecorder::take(const InboxMessage& message)
{
    const std::optional<RemoteTopic> topic = split_remote_topic(message.topic, options_.broker.address.prefix);
    Reader* r = topic ? reader(topic->reader) : nullptr;
    if (!r) {
        ++counts_.refused;
        return;
    }
    r->feed.take(*topic, message.payload);
}

RunRecorder::Reader* RunRecorder::reader(const QString& id)
{
    if (const auto it = readers_.find(id); it != readers_.end()) return it->second.get();
    if (id.isEmpty()) return nullptr;
    if (readers_.size() >= options_.most_readers) free_idle_readers();
    if (readers_.size() >= options_.most_readers) {
        ++refused_readers_;
        newest_refused_reader_ = id;
        return nullptr;
    }
    auto made = std::make_unique<Reader>(*this, id);
    return readers_.emplace(id, std::move(made)).first->second.get();
}

// Readers with no run under way hold a slot for nothing when they never said what they are (a
// stray id under the prefix) or are offline: their slots are freed (a reader that comes back
// sends its configuration with its next run).
void RunRecorder::free_idle_readers()
{
    for (auto it = readers_.begin(); it != readers_.end();) {
        const Reader& r = *it->second;
        const bool said_offline = !r.online && r.offline_since > 0;
        const bool idle = !r.journal() && !r.awaiting_configuration && (!r.configuration || said_offline);
        if (!idle) {
            ++it;
            continue;
        }
        // Samples waiting for a configuration that never came go with the slot: counted, said.
        counts_.refused += r.feed.early();
        refused_readers_ += r.feed.early();
        if (r.feed.early() > 0) newest_refused_reader_ = r.id;
        it = readers_.erase(it);
    }
}

void RunRecorder::take_configuration(Reader& r, const ReaderDescription& d)
{
    if (r.journal() && d.run_start != r.run_start) end_run(r, QStringLiteral("a new run began"));
    if (r.journal() && !r.awaiting_configuration && r.configuration && !same_layout(*r.configuration, d))
        end_run(r, QStringLiteral("the reader's configuration changed"));
    if (r.journal() && r.awaiting_configuration) {  // a run taken up again: its reader still records it
        r.awaiting_configuration = false;
        r.description.reader_type = d.reader_type;
    }
    r.configuration = d;
    if (!r.journal()) return;
    for (const auto& [id, name] : r.configuration->names) {
        const ChannelController* channel = r.run->channel(id);
        if (!channel || channel->channel_name().value_or(QString()) == name) continue;
        r.run->channels().rename(id, name);  // samples after a rename go under the new name, as in the reader's own file
    }
}

void RunRecorder::take_samples(Reader& r, const std::vector<PublishedSample>& samples)
{
    if (r.journal() && r.journal()->failed()) end_run(r, QStringLiteral("its journal stopped: ") + r.journal()->failure());
    if (!r.journal()) open_run(r);  // a journal that stopped is followed by a new one (the run's next file)
    if (!r.journal()) return;
    r.batch.clear();
    for (const PublishedSample& s : samples) {
        ChannelController* channel = r.run->channel(s.channel);
        if (!channel) {
            const auto configured = r.configuration->names.find(s.channel);
            channel = &r.run->add_channel(s.channel, QColor(), configured != r.configuration->names.end() ? configured->second : s.name);
        }
        if (!s.tag.isEmpty() && is_well(s.channel) && channel->current_tag_id() != s.tag) channel->restore_current_tag(s.tag);
        r.batch.push_back(RunSample::recorded(s.channel, s.time, 0.0, s.temperature, s.tag));
        ++counts_.samples;
    }
    r.run->ingest(r.batch.data(), r.batch.size());
}

void RunRecorder::note_refused_sample(Reader& r, double time)
{
    ++counts_.refused;
    if (r.refused_samples == 0 || time < r.refused_from) r.refused_from = time;
    if (r.refused_samples == 0 || time > r.refused_to) r.refused_to = time;
    ++r.refused_samples;
}

void RunRecorder::take_event(Reader& r, const RemoteEvent& event)
{
    const RemoteEvent* e = &event;
    if (!r.journal()) return;  // nothing of a run to note it on
    ChannelController* channel = e->channel >= 0 ? r.run->channel(e->channel) : nullptr;
    if (e->kind == u"annotation" && channel) {
        if (const auto noted = channel->add_annotation(e->text))
            r.description.notes.push_back({channel->get_display_name(), noted->first, e->text});
    } else if (e->kind == u"cleared" && e->channel >= 0) {
        if (channel) channel->clear_data(channel->current_tag_id());
    } else if (r.description.events.size() < MAX_EVENTS) {
        r.description.events.push_back({e->when, e->kind, e->text});
    }
}

void RunRecorder::open_run(Reader& r)
{
    const QDateTime start = r.configuration->run_start;
    r.run = std::make_unique<Run>(clock_);
    r.run->set_source_kind(SourceKind::Broker);
    r.run->set_keeping(ChannelController::Keeping::Newest);  // nobody reads a recorded run back: the journal keeps its rows
    r.run->start_at(start);
    r.keeper = std::make_unique<JournalKeeper>(*r.run, journal_folder(folder_of(r.id)));
    connect(r.keeper.get(), &JournalKeeper::stopped, this,
            [this, id = r.id](const QString& why) { emit run_failed(id + QStringLiteral(": the run's journal stopped: ") + why); });
    if (const Outcome made = r.keeper->start(); !made) {
        r.keeper.reset();
        r.run.reset();
        if (made.reason() != r.last_failure) emit run_failed(r.id + QStringLiteral(": the run cannot be kept: ") + made.reason());
        r.last_failure = made.reason();
        return;
    }
    r.last_failure.clear();
    r.run_start = start;
    r.description = RunDescription{};
    r.description.start = start;
    r.description.reader_id = r.id;
    r.description.reader_type = r.configuration->reader_type;
}

// The newest journal a killed recorder left for a reader: its rows go into a new journal of
// the same run, so the run ends in one file if the reader still records it (its retained
// configuration says so as soon as the link is up); the old journal goes once the new one
// holds them on the disk.
void RunRecorder::resume_run(const QString& id, const QString& old)
{
    const JournalRead read = read_journal(old, true, ChunkFile::open(journal_folder(folder_of(id))).take());
    Reader* found = reader(id);
    if (!read.ok || !found) return write_leftover(old);
    Reader& r = *found;
    r.configuration = ReaderDescription{};
    r.configuration->run_start = read.content.start;
    r.feed.assume_configuration(*r.configuration);
    open_run(r);
    if (!r.journal()) return write_leftover(old);
    r.awaiting_configuration = true;
    for (const auto& [channel_id, channel] : read.content.channels) {
        ChannelController& into = r.run->add_channel(channel_id, QColor(), channel->get_display_name());
        const ChannelLog& log = channel->logged_data();
        r.batch.clear();
        for (std::size_t i = 0; i < log.size(); ++i) {
            r.batch.push_back(RunSample::recorded(channel_id, log.time(i), log.period(i), log.temperature(i), log.tag(i)));
            if (log.annotation(i).isEmpty() && i + 1 < log.size() && r.batch.size() < RESUME_BATCH) continue;
            r.run->ingest(r.batch.data(), r.batch.size());  // a note goes on the row it was made on
            r.batch.clear();
            if (!log.annotation(i).isEmpty()) (void)into.add_annotation(log.annotation(i));
        }
        if (const auto& tag = channel->current_tag_id(); tag && !tag->isEmpty()) into.restore_current_tag(tag);
        if (!log.empty()) r.feed.repeat_filter().seen_up_to(channel_id, log.time(log.size() - 1));
    }
    r.journal()->sync();
    // What came while no recorder ran is only what the broker kept for this session: said in
    // the run's description.
    r.description.events.push_back({QDateTime::currentDateTime(), QStringLiteral("lost"),
                                    QStringLiteral("the recorder stopped after %1 s of the run (the end of its journal) and took the run up "
                                                   "again here: samples the broker did not keep meanwhile are missing")
                                        .arg(read.content.last_time, 0, 'f', 1)});
    if (read.content.damaged() || read.content.torn)
        r.description.events.push_back({QDateTime::currentDateTime(), QStringLiteral("lost"),
                                        QStringLiteral("the journal taken up again was damaged: ") +
                                            (read.content.damaged() ? describe_damage(read.content) : QStringLiteral("its last record was cut short"))});
    if (const QString why = discard_journal(old); !why.isEmpty()) emit message(old + QStringLiteral(": ") + why);
    ++counts_.runs_resumed;
    emit message(r.id + QStringLiteral(": the run of ") + r.run_start.toString(Qt::ISODate) +
                 QStringLiteral(" taken up again (written out unless its reader still records it)"));
}

void RunRecorder::end_run(Reader& r, const QString& why)
{
    if (!r.journal()) return;
    const QString journal = r.journal()->path();
    r.keeper->finish();
    r.awaiting_configuration = false;
    RunDescription description = r.description;
    for (const auto& [id, record] : r.run->channels()) {
        QString colour;
        if (r.configuration)
            if (const auto c = r.configuration->colours.find(id); c != r.configuration->colours.end()) colour = c->second;
        description.channels.push_back({id, record.controller->get_display_name(), QString(), colour});
    }
    r.keeper.reset();
    r.run.reset();
    emit message(r.id + QStringLiteral(": run of ") + r.run_start.toString(Qt::ISODate) + QStringLiteral(" ended (") + why + u')');
    write_out(journal, csv_path_for(r.id, r.run_start), std::move(description));
}

void RunRecorder::write_out(const QString& journal, const QString& csv, std::optional<RunDescription> description)
{
    auto writing = std::make_unique<Writing>();
    Writing* w = writing.get();
    w->journal = journal;
    w->csv = csv;
    w->task = std::make_unique<Task<Writing::Outcome>>(
        this,
        [journal = w->journal, csv = w->csv, description = std::move(description)](const std::atomic<bool>&) {
            const Recovery outcome = recover_to_csv(journal, csv);
            QString error = outcome.error;
            if (error.isEmpty() && description)
                error = csv::write_file_atomically(run_description_path(csv), run_description_json(*description)).reason();
            // A saved journal is removed after days, as the window's are; one that cannot be marked
            // goes now (its file is written), so a restart never writes the run a second time.
            if (error.isEmpty() && !mark_journal_saved(journal)) discard_journal(journal);
            return Writing::Outcome{error, outcome.loss};
        },
        [this, w](const Writing::Outcome& done) { written(w, done.error, done.loss); });
    writing_.push_back(std::move(writing));
}

void RunRecorder::written(Writing* w, const QString& error, const QString& loss)
{
    if (error.isEmpty()) {
        ++counts_.runs_written;
        if (!loss.isEmpty()) emit message(w->csv + QStringLiteral(": ") + loss);
        emit run_written(w->csv);
    } else {
        ++counts_.runs_failed;
        emit run_failed(w->csv + QStringLiteral(": ") + error + QStringLiteral(" (the run stays in ") + w->journal + u')');
    }
    for (auto it = writing_.begin(); it != writing_.end(); ++it) {
        if (it->get() != w) continue;
        writing_.erase(it);  // its work has returned: this joins at once
        break;
    }
    if (finishing_ && writing_.empty()) emit finished();
}

void RunRecorder::write_leftover(const QString& journal)
{
    const JournalRead read = summarise_journal(journal);
    const QString reader_folder = QFileInfo(QFileInfo(journal).absolutePath()).absolutePath();
    const QDateTime start = read.ok ? read.content.start : QDateTime::currentDateTime();
    write_out(journal, free_csv_path(reader_folder + u'/' + stamp(start)), std::nullopt);
}

// A loss said on the console (under the reader's id, when it has one) and noted in the
// description of the reader's run under way.
void RunRecorder::say_loss(Reader* r, const QString& kind, const QString& text)
{
    emit message(r ? r->id + QStringLiteral(": ") + text : QStringLiteral("MQTT: ") + text);
    const auto note = [&](Reader& reader) {
        if (reader.journal() && reader.description.events.size() < MAX_EVENTS)
            reader.description.events.push_back({QDateTime::currentDateTime(), kind, text});
    };
    if (r) return note(*r);
    for (auto& [id, reader] : readers_) note(*reader);  // a link's loss touches every run
}

// Every loss is said on the console once a second at most, counted, and noted in the
// description of each run it touched.
void RunRecorder::say_losses()
{
    const std::uint64_t missed = client_ ? client_->status().missed : 0;
    if (missed > missed_said_) {
        say_loss(nullptr, QStringLiteral("lost"),
                 QString::number(missed - missed_said_) +
                     QStringLiteral(" message(s) dropped unread: they came faster than the recorder wrote them"));
        missed_said_ = missed;
    }
    if (refused_readers_ > 0) {
        emit message(QStringLiteral("%1 message(s) of readers beyond the %2 being recorded refused (the newest: %3)")
                         .arg(refused_readers_)
                         .arg(options_.most_readers)
                         .arg(newest_refused_reader_));
        refused_readers_ = 0;
    }
    for (auto& [id, r] : readers_) {
        if (r->refused_messages > 0) {
            say_loss(r.get(), QStringLiteral("refused"),
                     QStringLiteral("%1 message(s) refused: not in the program's format").arg(r->refused_messages));
            r->refused_messages = 0;
        }
        if (r->refused_samples > 0) {
            say_loss(r.get(), QStringLiteral("refused"),
                     QStringLiteral("%1 sample(s) refused: times outside the run (%2 s to %3 s)")
                         .arg(r->refused_samples)
                         .arg(r->refused_from, 0, 'g', 6)
                         .arg(r->refused_to, 0, 'g', 6));
            r->refused_samples = 0;
        }
    }
}

void RunRecorder::check_readers()
{
    say_losses();
    const qint64 now = steady_ms();
    for (auto& [id, r] : readers_)
        if (r->journal() && r->offline_since > 0 && now - r->offline_since >= options_.offline_grace_ms)
            end_run(*r, QStringLiteral("the reader went offline"));
    if (now < resume_deadline_) return;
    for (auto& [id, r] : readers_)
        if (r->journal() && r->awaiting_configuration) end_run(*r, QStringLiteral("its reader did not say it still records the run"));
}

void RunRecorder::finish()
{
    if (finishing_) return;
    finishing_ = true;
    if (client_) {
        client_->close(3000);
        take_arrived();  // what came before the link closed
    }
    for (auto& [id, r] : readers_) end_run(*r, QStringLiteral("the recorder stopped"));
    if (writing_.empty()) QMetaObject::invokeMethod(this, &RunRecorder::finished, Qt::QueuedConnection);
}

QString RunRecorder::folder_of(const QString& reader) const { return options_.folder + u'/' + reader_folder_name(reader); }

// A name no file has and no file being written will take: a run that ends twice (another
// configuration, a run taken up again) gets "_2", "_3"….
QString RunRecorder::csv_path_for(const QString& reader, const QDateTime& start) const
{
    return free_csv_path(folder_of(reader) + u'/' + stamp(start));
}

QString RunRecorder::free_csv_path(const QString& base) const
{
    const auto taken = [this](const QString& path) {
        if (QFileInfo::exists(path)) return true;
        for (const auto& w : writing_)
            if (w->csv == path) return true;
        return false;
    };
    QString csv = base + QStringLiteral(".csv");
    for (int part = 2; taken(csv); ++part) csv = base + u'_' + QString::number(part) + QStringLiteral(".csv");
    return csv;
}

}  // namespace vorin
