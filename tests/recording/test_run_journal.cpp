// The run journal against the export: what it keeps is what a save of the run would write.
#include <cstring>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <unistd.h>

#include <QLockFile>
#include <QtTest>

#include "support/fake_host.h"
#include "support/recording_prompter.h"
#include "app/recovery_dialog.h"
#include "recording/all_channels_export.h"
#include "recording/chunk_file.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "support/journal_records.h"
#include "support/small_disk.h"
#include "support/widget_parts.h"

using namespace vorin;
using vorin::testing::part;

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Three channels logging into a journal, with names, a tag change, notes and a cleared channel.
struct Run {
    QTemporaryDir dir;
    FakeHost host;
    std::map<int, std::unique_ptr<ChannelController>> channels;
    std::unique_ptr<RunJournal> journal;

    explicit Run(const QString& folder = {})
    {
        host.start_run_at(1000);
        QString error;
        auto journal_made =
            RunJournal::start(folder.isEmpty() ? dir.filePath("recovery") : folder, 1000, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)));
        error = journal_made.reason();
        journal = journal_made.take();
        for (int id : {0, 1, 100}) {
            channels[id] = std::make_unique<ChannelController>(id, host);
            if (journal) channels[id]->logged_data().set_sink(journal.get());
        }
        channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
        if (journal)  // as the main window does
            journal->before_flush([this] {
                for (const auto& [id, c] : channels) journal->note_current_tag(id, c->current_tag_id());
            });
        channels[1]->set_channel_name(QStringLiteral("Sample, \"B\""));
    }
    void log(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            host.clock = 1000 + i * 0.1 - (i % 17 == 0 ? 0.15 : 0.0);  // times step back now and then
            channels[0]->update_data(0, 20.0 + i * 1e-3, i < rows / 2 ? "IR_AVG" : "IR_OBJ", nullptr);
            channels[100]->update_data(0, 25.0 - i * 1e-3, "BLOCKREF0", nullptr);
            if (i == 7) channels[0]->add_annotation(QStringLiteral("added, \"sample\""));
            if (i % 2) channels[1]->update_data(0, 30.0, "IR_AVG", nullptr);
        }
    }
    std::vector<const ChannelController*> with_data() const
    {
        std::vector<const ChannelController*> list;
        for (const auto& [id, c] : channels)
            if (!c->logged_data().empty()) list.push_back(c.get());
        return list;
    }
};

using vorin::testing::record_starts;

QString write_copy(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return {};
    return path;
}

}  // namespace

class TestRunJournal : public QObject {
    Q_OBJECT
private slots:
    void recovery_writes_what_a_save_writes();
    void a_torn_last_record_keeps_everything_before_it();
    void unreadable_journals_say_why();
    void saved_and_finished_runs();
    void a_folder_that_cannot_hold_a_journal();
    void a_full_disk_stops_the_journal_once();
    void the_recovery_dialog_saves_discards_and_waits();
    void full_chunks_leave_the_heap_and_read_back_the_same();
    void a_long_run_recovers_through_a_chunk_file();
    void recovery_refuses_what_would_lose_data();
    void a_journal_stopped_by_a_full_disk_is_marked_by_a_later_save();
    void a_full_disk_keeps_what_was_written_before_it_filled();
    void a_torn_end_is_cut_before_the_saved_mark();
    void the_proposed_name_is_never_an_existing_file();
    void closing_does_not_wait_for_a_stalled_disk();
    void the_offer_keeps_a_run_it_could_not_discard();
    void a_failed_write_keeps_the_old_file();
    void journals_in_the_old_folder_are_adopted();
    void damage_in_one_record_costs_that_record_only();
    void a_file_reads_as_its_bytes_do_across_reading_windows();
    void whole_records_damaged_on_disk();
    void a_damaged_journal_is_offered_never_deleted();
    void a_save_after_the_journal_gave_up_never_waits_for_the_disk();
    void another_programs_look_never_takes_a_live_journal();
};

void TestRunJournal::recovery_writes_what_a_save_writes()
{
    Run run;
    QVERIFY(run.journal);
    run.log(3000);
    run.channels[1]->clear_data();  // a channel cleared during the run is left out, as in a save
    run.log(40);
    run.journal->sync();
    const QString saved = run.dir.filePath("saved.csv"), recovered = run.dir.filePath("recovered.csv");
    QVERIFY(_write_all_channels_csv(saved, run.with_data()).ok);
    QCOMPARE(recover_to_csv(run.journal->path(), recovered).error, QString());
    QCOMPARE(file_bytes(recovered), file_bytes(saved));
    QVERIFY(file_bytes(saved).contains("Sample, "));
    const JournalRead read = read_journal(run.journal->path(), false);
    QVERIFY(read.ok);
    QCOMPARE(read.content.start, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)));
    QVERIFY(!read.content.saved && !read.content.finished && !read.content.torn);
}

void TestRunJournal::a_torn_last_record_keeps_everything_before_it()
{
    Run run;
    run.log(100);
    run.journal->sync();
    const QString path = run.journal->path();
    const qint64 whole_first = QFileInfo(path).size();
    const std::size_t first_samples = read_journal(path, false).content.samples;
    QVERIFY(first_samples >= 200);
    run.log(100);
    run.journal->sync();
    const JournalRead complete = read_journal(path, false);
    // Cut the last record anywhere inside it, or damage one byte of it.
    for (qint64 cut : {whole_first + 3, whole_first + 9, QFileInfo(path).size() - 1}) {
        QFile copy(run.dir.filePath("torn.vjournal"));
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(file_bytes(path).left(cut));
        copy.close();
        const JournalRead torn = read_journal(copy.fileName(), true);
        QVERIFY(torn.ok);
        QVERIFY(torn.content.torn);
        QCOMPARE(torn.content.samples, first_samples);  // the first batch only
    }
    // A whole last record that fails its check is damage, not a torn end: said, and kept.
    QByteArray damaged = file_bytes(path);
    damaged[damaged.size() - 5] = char(damaged[damaged.size() - 5] ^ 0x40);
    QFile copy(run.dir.filePath("damaged.vjournal"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(damaged);
    copy.close();
    const JournalRead read = read_journal(copy.fileName(), false);
    QVERIFY(read.ok && !read.content.torn && read.content.damaged());
    QCOMPARE(read.content.samples, first_samples);
    QVERIFY(mark_journal_saved(copy.fileName()).ok());
    QCOMPARE(QFileInfo(copy.fileName()).size(), qint64(damaged.size() + journal::RECORD_HEAD + 1));
}

void TestRunJournal::unreadable_journals_say_why()
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    QByteArray other_version("VORINJRN", 8);
    other_version.append("\x03\x00\x00\x00", 4);
    const JournalRead v3 = read_journal(write("v3.vjournal", other_version + QByteArray(40, 'x')), true);
    QVERIFY(!v3.ok);
    QCOMPARE(v3.error, QStringLiteral("journal format version 3 is not supported (this program reads versions 1 and 2)"));
    QCOMPARE(read_journal(write("csv.vjournal", "a,b\n1,2\n"), true).error, QStringLiteral("not a run journal"));
    QByteArray header_only("VORINJRN", 8);
    header_only.append("\x01\x00\x00\x00", 4);
    QCOMPARE(read_journal(write("empty.vjournal", header_only), true).error, QStringLiteral("the journal holds no complete record"));
    QVERIFY(!read_journal(dir.filePath("missing.vjournal"), true).ok);
    QVERIFY(!recover_to_csv(dir.filePath("v3.vjournal"), dir.filePath("out.csv")).error.isEmpty());
    // A named pipe named like a journal is refused at once, not waited on.
    const QString fifo = dir.filePath("pipe.vjournal");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(read_journal(fifo, true).error, QStringLiteral("Not a regular file."));
    QVERIFY(!QFile::exists(dir.filePath("out.csv")));
}

void TestRunJournal::saved_and_finished_runs()
{
    Run run;
    const QString folder = run.dir.filePath("recovery");
    run.log(20);
    run.journal->mark_saved();
    run.journal->sync();
    QVERIFY(read_journal(run.journal->path(), false).content.saved);
    run.log(1);  // a sample after the save: the run is unsaved again
    const QString path = run.journal->path();
    QVERIFY(unsaved_journals(folder).isEmpty());  // its program is alive (the journal is locked)
    for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    run.journal->finish();  // the run ends
    run.journal.reset();
    const JournalRead read = read_journal(path, false);
    QVERIFY(read.content.finished && !read.content.saved);
    QCOMPARE(unsaved_journals(folder), QStringList{path});
    prune_saved_journals(folder, 0);
    QVERIFY(QFile::exists(path));  // never removed unsaved
    QVERIFY(mark_journal_saved(path).ok());
    QVERIFY(unsaved_journals(folder).isEmpty());
    prune_saved_journals(folder, 1);
    QVERIFY(QFile::exists(path));  // saved, but not yet a week old
    QFile::setPermissions(path, QFile::permissions(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime));
    f.close();
    prune_saved_journals(folder, 7);
    QVERIFY(!QFile::exists(path));
}

void TestRunJournal::a_folder_that_cannot_hold_a_journal()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("recovery"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    QString error;
    auto made = RunJournal::start(blocker.fileName(), 0, QDateTime::currentDateTime());
    QVERIFY(!made);
    error = made.reason();
    QVERIFY2(error.startsWith("cannot create the folder"), qPrintable(error));
}

void TestRunJournal::a_full_disk_stops_the_journal_once()
{
    testing::SmallDisk disk(64);
    if (!disk.ok()) QSKIP("needs the right to mount a small file system");
    Run run(disk.path("recovery"));
    QVERIFY(run.journal);
    QStringList failures;
    run.journal->on_failure([&](const QString& message) { failures << message; });
    run.log(5000);  // about 200 KiB: more than the disk holds
    run.journal->sync();
    QTRY_VERIFY(run.journal->failed());
    QTRY_COMPARE(failures.size(), 1);
    QCOMPARE(failures.first(), QStringLiteral("No space left on device"));
    const std::size_t before = run.channels[100]->logged_data().size();
    run.log(100);  // the run goes on; the journal keeps quiet
    run.journal->sync();  // every row handed to the writer and written (or not)
    QCoreApplication::processEvents();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(run.channels[100]->logged_data().size(), before + 100);
    // What reached the disk before it filled up is still recoverable.
    QVERIFY(read_journal(run.journal->path(), false).ok);
}

void TestRunJournal::the_recovery_dialog_saves_discards_and_waits()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("recovery");
    QStringList paths;
    for (int runs = 0; runs < 2; ++runs) {
        Run run(folder);
        run.host.start_run_at(1000);
        run.log(50 + runs);
        run.journal->finish();
        paths << run.journal->path();
        for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    }
    const QStringList unsaved = unsaved_journals(folder);
    QCOMPARE(unsaved.size(), 2);
    auto prompter = std::make_shared<testing::RecordingPrompter>();
    RecoveryDialog dialog(unsaved, prompter, dir.path());
    QSignalSpy described(&dialog, &RecoveryDialog::runs_described);
    QVERIFY(described.wait(10000));
    QCOMPARE(dialog.run_count(), 2);
    QVERIFY2(dialog.run_text(0).startsWith("Run started 2026-12-16 09:30:05, lasted "), qPrintable(dialog.run_text(0)));
    QVERIFY(dialog.run_text(0).contains("3 channel(s)"));
    // Save As… writes the all-channels file of the chosen run and takes it off the list.
    const QString csv = dir.filePath("first.csv");
    prompter->save_answers = {csv};
    part<QListWidget>(dialog, "runs")->setCurrentRow(0);
    QSignalSpy ended(&dialog, &RecoveryDialog::recovery_ended);
    QTest::mouseClick(part<QPushButton>(dialog, "save_button"), Qt::LeftButton);
    QCOMPARE(prompter->messages.last(), QStringLiteral("save|Save Recovered Run"));
    QVERIFY(ended.wait(10000));
    QVERIFY(QFile::exists(csv));
    QCOMPARE(dialog.run_count(), 1);
    QCOMPARE(unsaved_journals(folder).size(), 1);  // the saved one is no longer offered
    // Discard asks first; "Keep" keeps it.
    prompter->question_answers = {false};
    QTest::mouseClick(part<QPushButton>(dialog, "discard_button"), Qt::LeftButton);
    QVERIFY(prompter->messages.last().startsWith("Discard Run|Discard this run for good?"));
    QCOMPARE(dialog.run_count(), 1);
    QTest::mouseClick(part<QPushButton>(dialog, "later_button"), Qt::LeftButton);  // Later: everything stays
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(unsaved_journals(folder).size(), 1);
    prompter->question_answers = {true};
    QTest::mouseClick(part<QPushButton>(dialog, "discard_button"), Qt::LeftButton);
    QVERIFY(unsaved_journals(folder).isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));  // nothing left to decide
}

void TestRunJournal::full_chunks_leave_the_heap_and_read_back_the_same()
{
    QTemporaryDir dir;
    QString error;
    auto store_made = ChunkFile::open(dir.filePath("recovery"));
    error = store_made.reason();
    auto store = store_made.take();
    QVERIFY2(store, qPrintable(error));
    QVERIFY(QDir(dir.filePath("recovery")).entryList(QDir::Files).isEmpty());  // nothing left behind, ever
    FakeHost host;
    host.start_run_at(0);
    ChannelController kept(100, host), stored(100, host);  // a block reference stores every row
    stored.logged_data().set_chunk_store(store);
    const int rows = 3 * 65536 + 100;
    for (int i = 0; i < rows; ++i) {
        host.clock = i * 0.1;
        const QString tag = i < rows / 2 ? QStringLiteral("BLOCKREF0") : QStringLiteral("BLOCKREF1");
        kept.update_data(0, 20.0 + i * 1e-6, tag, nullptr);
        stored.update_data(0, 20.0 + i * 1e-6, tag, nullptr);
        if (i == 70000) {
            kept.add_annotation(QStringLiteral("mid"));
            stored.add_annotation(QStringLiteral("mid"));
        }
        // The chunk being filled lives in the file: its rows written so far may leave memory
        // and the rows after them go on in the same chunk.
        if (i == 2 * 65536 + 30000) stored.logged_data().release_stored();
    }
    QCOMPARE(stored.logged_data().size(), kept.logged_data().size());
    QCOMPARE(stored.logged_data().stored_bytes(), std::size_t{3} * 65536 * 28);
    QVERIFY(stored.logged_data().memory_bytes() < kept.logged_data().memory_bytes() / 3);
    store.reset();  // stored chunks stay readable while a log holds them
    const QString a = dir.filePath("a.csv"), b = dir.filePath("b.csv");
    QVERIFY(_write_all_channels_csv(a, {&kept}).ok);
    QVERIFY(_write_all_channels_csv(b, {&stored}).ok);
    stored.logged_data().release_stored();
    QCOMPARE(file_bytes(b), file_bytes(a));
    QCOMPARE(stored.logged_data().row(rows - 1).temperature, kept.logged_data().row(rows - 1).temperature);  // read again after release
}

void TestRunJournal::a_long_run_recovers_through_a_chunk_file()
{
    Run run;
    run.log(140000);  // more than two full chunks of a channel
    run.journal->sync();
    const QString saved = run.dir.filePath("saved.csv"), recovered = run.dir.filePath("recovered.csv");
    QVERIFY(_write_all_channels_csv(saved, run.with_data()).ok);
    std::vector<double> reported;
    QCOMPARE(recover_to_csv(run.journal->path(), recovered, [&](double f) {
                 reported.push_back(f);
                 return true;
             }).error,
             QString());
    QCOMPARE(file_bytes(recovered), file_bytes(saved));
    QVERIFY(!reported.empty() && std::is_sorted(reported.begin(), reported.end()) && reported.back() <= 1.0);
    // The chunk file is unnamed: nothing is left beside the output.
    QCOMPARE(QDir(run.dir.path()).entryList(QDir::Files), (QStringList{"recovered.csv", "saved.csv"}));
    // Cancelled part-way: no file, the old one stays.
    QCOMPARE(recover_to_csv(run.journal->path(), recovered, [](double f) { return f < 0.7; }).error,
             QStringLiteral("cannot write ") + recovered + QStringLiteral(": cancelled"));
    QCOMPARE(file_bytes(recovered), file_bytes(saved));
}

void TestRunJournal::recovery_refuses_what_would_lose_data()
{
    Run run;
    run.log(30);
    run.journal->sync();
    const QString journal = run.journal->path();
    const QByteArray before = file_bytes(journal);
    // The output is the journal itself, under any name.
    const QString other_name = run.dir.filePath("same.vjournal");
    QVERIFY(QFile::link(journal, other_name));
    for (const QString& output : {journal, other_name}) {
        const QString error = recover_to_csv(journal, output).error;
        QVERIFY2(error.startsWith("cannot write " + output + ": it is the journal itself"), qPrintable(error));
    }
    QCOMPARE(file_bytes(journal), before);
    // A failed write names the output, not the journal.
    const QString full = recover_to_csv(journal, "/dev/full").error;
    QVERIFY2(full.startsWith("cannot write /dev/full: No space left on device"), qPrintable(full));
    // A named pipe nobody reads would wait for ever: refused at once.
    const QString fifo = run.dir.filePath("pipe.csv");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString piped = recover_to_csv(journal, fifo).error;
    QVERIFY2(piped == "cannot write " + fifo + ": it is a pipe or a socket, not a file", qPrintable(piped));
    // A run killed before its first sample: nothing to recover, and not offered.
    const QString folder = run.dir.filePath("empty-runs");
    std::unique_ptr<RunJournal> empty;
    {
        QString error;
        auto empty_made = RunJournal::start(folder, 0, QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
        error = empty_made.reason();
        empty = empty_made.take();
        QVERIFY(empty);
        empty->sync();
    }
    const QString empty_path = empty->path();
    QFile copy(empty_path);
    QVERIFY(copy.copy(folder + "/run-killed.vjournal"));  // as a kill leaves it: no lock, no end
    empty.reset();
    QFile::remove(empty_path);
    QFile::remove(summary_path(empty_path));
    const QString killed = folder + "/run-killed.vjournal";
    QVERIFY(recover_to_csv(killed, run.dir.filePath("none.csv")).error.endsWith(": no samples"));
    QVERIFY(!QFile::exists(run.dir.filePath("none.csv")));
    QVERIFY(unsaved_journals(folder).isEmpty());
    QVERIFY(!QFile::exists(killed));  // removed quietly
}

void TestRunJournal::a_journal_stopped_by_a_full_disk_is_marked_by_a_later_save()
{
    testing::SmallDisk disk(64);
    if (!disk.ok()) QSKIP("needs the right to mount a small file system");
    const QString folder = disk.path("recovery");
    QString path;
    {
        Run run(folder);
        run.log(5000);  // more than the disk holds
        run.journal->sync();
        QTRY_VERIFY(run.journal->failed());
        path = run.journal->path();
        run.log(100);  // the run goes on; a save then covers all of it
        run.journal->mark_saved();
        for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    }
    const JournalRead read = read_journal(path, false);
    QVERIFY(read.ok && read.content.saved && !read.content.torn);
    QVERIFY(unsaved_journals(folder).isEmpty());
    // Unsaved, it is offered as what it is: a run that stopped early.
    QVERIFY2(RecoveryDialog::describe(read).contains(" — incomplete: stopped at 09:3"), qPrintable(RecoveryDialog::describe(read)));
}

// The writer takes everything queued in one go; when the disk fills part way through, the
// records it wrote whole before that stay in the journal (the saved mark goes behind them).
void TestRunJournal::a_full_disk_keeps_what_was_written_before_it_filled()
{
    testing::SmallDisk disk(64);
    if (!disk.ok()) QSKIP("needs the right to mount a small file system");
    auto stalled = std::make_shared<std::atomic<bool>>(true);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    QString error;
    auto journal_made = RunJournal::start(disk.path("recovery"), 1000, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)), [=](int fd) {
        if (stalled->exchange(false)) {
            entered->store(true);
            released.wait();
        }
        return ::fdatasync(fd);
    });
    error = journal_made.reason();
    auto journal = journal_made.take();
    QVERIFY(journal);
    QTRY_VERIFY(entered->load());  // the start record is written; its sync is held up
    journal->row_appended(0, 1000.1, 0, 20.0, "T");
    journal->flush();
    for (int i = 0; i < 5000; ++i) journal->row_appended(0, 1000.2 + i, 0, 20.0, "T");  // more than the disk holds
    journal->flush();
    release->set_value();  // both batches now go out in one round
    QTRY_VERIFY(journal->failed());
    journal->mark_saved();
    journal->sync();
    const QString path = journal->path();
    journal.reset();
    const JournalRead read = read_journal(path, false);
    QVERIFY(read.ok && read.content.saved);
    QCOMPARE(read.content.start, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)));
    QCOMPARE(read.content.samples, std::size_t(1));
}

void TestRunJournal::the_proposed_name_is_never_an_existing_file()
{
    QTemporaryDir dir;
    const QString wanted = "AllChannels-2026-12-16T09-30-05.csv";
    QCOMPARE(RecoveryDialog::unused_file_name(dir.path(), wanted), dir.filePath(wanted));
    for (const QString& taken : {wanted, QStringLiteral("AllChannels-2026-12-16T09-30-05-recovered.csv")}) {
        QFile f(dir.filePath(taken));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(RecoveryDialog::unused_file_name(dir.path(), wanted), dir.filePath("AllChannels-2026-12-16T09-30-05-recovered-2.csv"));
}

void TestRunJournal::a_torn_end_is_cut_before_the_saved_mark()
{
    Run run;
    run.log(100);
    run.journal->finish();
    const QString path = run.journal->path();
    for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    run.journal.reset();
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(journal::record_of(99, QByteArray(64, 'x')).left(30));  // a record a power cut cut short
    f.close();
    QVERIFY(read_journal(path, false).content.torn);
    QVERIFY(mark_journal_saved(path).ok());
    const JournalRead read = read_journal(path, false);
    QVERIFY(read.ok && read.content.saved && !read.content.torn);
    QVERIFY(unsaved_journals(QFileInfo(path).path()).isEmpty());
}

void TestRunJournal::closing_does_not_wait_for_a_stalled_disk()
{
    QTemporaryDir dir;
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    QString error;
    auto journal_made = RunJournal::start(dir.filePath("recovery"), 0, QDateTime::currentDateTime(), [=](int fd) {
        if (stalled->load()) released.wait();
        return ::fdatasync(fd);
    });
    error = journal_made.reason();
    auto journal = journal_made.take();
    QVERIFY(journal);
    journal->sync();
    stalled->store(true);  // from now on the disk takes as long as the test wants
    journal->row_appended(0, 1.0, 0, 20.0, "T");
    journal->flush();
    journal->finish(std::chrono::milliseconds(50));  // returns with the write still stuck
    const QString path = journal->path();
    journal.reset();  // does not wait either
    release->set_value();
    QTRY_VERIFY(read_journal(path, false).content.samples == 1);  // the write ends by itself
    QTRY_VERIFY(!QFile::exists(path + ".lock"));                    // and so does the thread
}

void TestRunJournal::the_offer_keeps_a_run_it_could_not_discard()
{
    testing::SmallDisk disk(1024);
    if (!disk.ok()) QSKIP("needs the right to mount a small file system");
    QString path;
    {
        Run run(disk.path("recovery"));
        run.log(20);
        run.journal->finish();
        path = run.journal->path();
        for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    }
    QVERIFY(!QFile::exists(path + ".lock"));
    QVERIFY(disk.make_read_only());
    auto prompter = std::make_shared<testing::RecordingPrompter>();
    RecoveryDialog dialog({path}, prompter, disk.path(""));
    QSignalSpy described(&dialog, &RecoveryDialog::runs_described);
    QVERIFY(described.wait(10000));
    prompter->question_answers = {true};
    QTest::mouseClick(part<QPushButton>(dialog, "discard_button"), Qt::LeftButton);
    QCOMPARE(prompter->messages.last(), QStringLiteral("Recovery Error|Could not discard the run:\nRead-only file system"));
    QCOMPARE(dialog.run_count(), 1);
    QVERIFY(QFile::exists(path));
    QCOMPARE(mark_journal_saved(path).reason(), QStringLiteral("Read-only file system"));
}

void TestRunJournal::a_failed_write_keeps_the_old_file()
{
    testing::SmallDisk disk(256);
    if (!disk.ok()) QSKIP("needs the right to mount a small file system");
    Run run;
    run.log(20000);  // about 1 MB of CSV: more than the disk holds
    const QString target = disk.path("run.csv");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the earlier save\n");
    old.close();
    const ExportResult result = _write_all_channels_csv(target, run.with_data());
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("No space left on device"));
    QCOMPARE(file_bytes(target), QByteArray("the earlier save\n"));
    QCOMPARE(QDir(disk.path("")).entryList(QDir::Files), QStringList{"run.csv"});  // no half-written file beside it
    // Recovering onto it fails the same way.
    run.journal->sync();
    QVERIFY(recover_to_csv(run.journal->path(), target).error.startsWith("cannot write " + target + ": No space left on device"));
    QCOMPARE(file_bytes(target), QByteArray("the earlier save\n"));
}

void TestRunJournal::journals_in_the_old_folder_are_adopted()
{
    QTemporaryDir dir;
    const QString old_folder = dir.filePath("VORIN Telemetry/recovery"), folder = dir.filePath("VorinTelemetry/recovery");
    QString path;
    {
        Run run(old_folder);
        run.log(10);
        run.journal->finish();
        path = run.journal->path();
        for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    }
    Run live(old_folder);  // another copy's live run stays where it is
    live.log(2);
    live.journal->sync();
    adopt_journals(old_folder, folder);
    const QString moved = QDir(folder).filePath(QFileInfo(path).fileName());
    QCOMPARE(unsaved_journals(folder), QStringList{moved});
    QVERIFY(QFile::exists(summary_path(moved)));
    QVERIFY(QFile::exists(live.journal->path()));
}

QTEST_MAIN(TestRunJournal)
#include "test_run_journal.moc"

// A flipped bit costs the record it is in and nothing else: the records after it are read,
// the loss is said, and only a damaged last record (a torn end) is ever cut off.
void TestRunJournal::damage_in_one_record_costs_that_record_only()
{
    Run run;
    for (int batch = 0; batch < 5; ++batch) {
        run.log(60);
        run.journal->sync();
    }
    const QString path = run.journal->path();
    const QByteArray bytes = file_bytes(path);
    const std::vector<qint64> starts = record_starts(bytes);
    QCOMPARE(starts.size(), std::size_t(6));  // the run's start, then one record a batch
    const JournalRead whole = read_journal(path, false);
    QVERIFY(whole.ok && whole.content.damaged_stretches == 0);
    const auto samples_up_to = [&](std::size_t records) {
        const qint64 end = records < starts.size() ? starts[records] : bytes.size();
        return read_journal(write_copy(run.dir.filePath("prefix.vjournal"), bytes.left(end)), false).content.samples;
    };
    struct Case {
        const char* name;
        std::size_t record;
        qint64 offset_in_record;
    };
    for (const Case& c : {Case{"the run's start", 0, 10}, Case{"the first samples", 1, 30}, Case{"a length", 2, 1},
                          Case{"a checksum", 3, 5}, Case{"the middle", 3, 200}}) {
        QByteArray damaged = bytes;
        const qint64 at = starts[c.record] + c.offset_in_record;
        damaged[at] = char(damaged[at] ^ 0x10);
        const QString copy = write_copy(run.dir.filePath("damaged.vjournal"), damaged);
        const JournalRead read = read_journal(copy, true);
        const std::size_t lost = samples_up_to(c.record + 1) - samples_up_to(c.record);
        QVERIFY2(read.ok, c.name);
        QCOMPARE(read.content.samples, whole.content.samples - lost);
        QCOMPARE(read.content.damaged_stretches, std::size_t(1));
        QVERIFY2(!read.content.torn, c.name);
        QVERIFY2(describe_damage(read.content).startsWith("1 damaged stretch(es)"), qPrintable(describe_damage(read.content)));
        // Recovery writes every readable record and says what it lost.
        const Recovery recovered = recover_to_csv(copy, run.dir.filePath("recovered.csv"));
        QCOMPARE(recovered.error, QString());
        QCOMPARE(recovered.loss, describe_damage(read.content));
        // Marking it saved keeps every byte: nothing after the damage is cut.
        QVERIFY(mark_journal_saved(copy).ok());
        QCOMPARE(QFileInfo(copy).size(), qint64(damaged.size() + journal::RECORD_HEAD + 1));
        const JournalRead marked = read_journal(copy, false);
        QVERIFY(marked.content.saved);
        QCOMPARE(marked.content.samples, read.content.samples);
        QVERIFY(RecoveryDialog::describe(read).contains(" — damaged: 1 damaged stretch(es)"));
    }
    // The last record cut short is a torn end: dropped, and cut before a mark.
    const QString copy = write_copy(run.dir.filePath("torn.vjournal"), bytes.left(bytes.size() - 7));
    const JournalRead read = read_journal(copy, false);
    QVERIFY(read.ok && read.content.torn && !read.content.damaged());
    QCOMPARE(read.content.samples, samples_up_to(starts.size() - 1));
    QVERIFY(mark_journal_saved(copy).ok());
    QCOMPARE(QFileInfo(copy).size(), qint64(starts.back() + journal::RECORD_HEAD + 1));
}

// What the disk does to whole records of a real journal, and what each costs: a zeroed record
// is damage of its true size, a repeated record is read once, swapped records are put back,
// a damaged header costs nothing after it, and what a lost record held is said in its words.
void TestRunJournal::whole_records_damaged_on_disk()
{
    Run run;
    for (int batch = 0; batch < 5; ++batch) {
        run.log(60);
        run.journal->sync();
    }
    const QByteArray bytes = file_bytes(run.journal->path());
    const std::vector<qint64> starts = record_starts(bytes);
    QCOMPARE(starts.size(), std::size_t(6));
    const auto record = [&](std::size_t k) { return bytes.mid(starts[k], (k + 1 < starts.size() ? starts[k + 1] : bytes.size()) - starts[k]); };
    const JournalRead whole = read_journal_bytes(bytes, true);
    QVERIFY(whole.ok && !whole.content.damaged());
    QByteArray zeroed = bytes, repeated = bytes, swapped = bytes, header = bytes, zero_page = bytes, start_gone = bytes;
    zeroed.replace(starts[3], record(3).size(), QByteArray(record(3).size(), '\0'));
    repeated.insert(starts[3], record(2));
    swapped.replace(starts[1], record(1).size() + record(2).size(), record(2) + record(1));
    header[2] = char(header[2] ^ 0x08);
    zero_page.replace(0, 12, QByteArray(12, '\0'));
    QByteArray zero_4k = bytes;
    zero_4k.replace(0, 4096, QByteArray(4096, '\0'));  // a zeroed first page: header, start, part of the names' record
    start_gone.remove(starts[0], record(0).size());
    struct Case {
        const char* name;
        QByteArray bytes;
        bool lost;           // samples are lost, and said
        const char* said;    // in what damage or repairs say
    };
    for (const Case& c : {Case{"zeroed record", zeroed, true, "1 damaged stretch(es) ("},
                          Case{"repeated record", repeated, false, "1 repeated record(s) read once"},
                          Case{"swapped records", swapped, false, "1 record(s) out of order put back in place"},
                          Case{"flipped magic", header, false, "header damaged"}, Case{"zeroed header", zero_page, false, "header damaged"},
                          Case{"zeroed first page", zero_4k, true, "the run's start date was lost"},
                          Case{"the run's start record gone", start_gone, false, "the run's start date was lost"}}) {
        const QString copy = write_copy(run.dir.filePath("damaged.vjournal"), c.bytes);
        const JournalRead read = read_journal(copy, true);
        QVERIFY2(read.ok, c.name);
        const QString said = describe_damage(read.content) + "|" + describe_repairs(read.content);
        QVERIFY2(said.contains(c.said), qPrintable(QString(c.name) + ": " + said));
        QCOMPARE(read.content.samples < whole.content.samples, c.lost);
        QVERIFY2(!said.contains("between 0.0 s and 0.0 s"), qPrintable(said));
        const Recovery recovered = recover_to_csv(copy, run.dir.filePath("out.csv"));
        QCOMPARE(recovered.error, QString());
        QCOMPARE(recovered.loss.isEmpty(), !read.content.damaged());
        if (c.bytes.size() == bytes.size() && !c.lost) {
            QCOMPARE(read.content.last_time, whole.content.last_time);
            for (const auto& [id, channel] : whole.content.channels)
                QCOMPARE(read.content.channels.at(id)->logged_data().size(), channel->logged_data().size());
        }
    }
    // The zeroed stretch is counted at its true size.
    const JournalRead z = read_journal_bytes(zeroed, false);
    QCOMPARE(z.content.damaged_bytes, qint64(record(3).size()));
    // The first record of samples carries the names: losing it says so, and keeps the rest.
    QByteArray names_gone = bytes;
    names_gone[starts[1] + 30] = char(names_gone[starts[1] + 30] ^ 0x01);
    const JournalRead n = read_journal_bytes(names_gone, true);
    QVERIFY2(describe_damage(n.content).contains("the names of channel(s) 0, 1, 100 may have been lost"), qPrintable(describe_damage(n.content)));
    QVERIFY(n.content.samples > 0);
}

// A journal file is read a window at a time; a record larger than the window, and damage
// found and skipped across a window's end, read exactly as the same bytes in memory do.
void TestRunJournal::a_file_reads_as_its_bytes_do_across_reading_windows()
{
    Run run;
    run.log(30000);  // one record of about 1.9 MB
    run.journal->sync();
    for (int batch = 0; batch < 3; ++batch) {
        run.log(50);
        run.journal->sync();
    }
    const QByteArray bytes = file_bytes(run.journal->path());
    const std::vector<qint64> starts = record_starts(bytes);
    QVERIFY(starts[2] - starts[1] > 3 * (1 << 19));  // larger than a reading window
    QByteArray damaged = bytes;
    for (const qint64 at : {qint64(1 << 20) - 3, starts[3] + 12})  // inside the large record, then a small one
        damaged[at] = char(damaged[at] ^ 0x20);
    for (const QByteArray& journal : {bytes, damaged}) {
        const QString path = write_copy(run.dir.filePath("copy.vjournal"), journal);
        const JournalRead from_file = read_journal(path, false), from_memory = read_journal_bytes(journal, false);
        QVERIFY(from_file.ok && from_memory.ok);
        const JournalContent &f = from_file.content, &m = from_memory.content;
        QCOMPARE(f.samples, m.samples);
        QCOMPARE(f.damaged_stretches, m.damaged_stretches);
        QCOMPARE(f.damaged_bytes, m.damaged_bytes);
        QCOMPARE(f.good_end, m.good_end);
        QCOMPARE(f.torn, m.torn);
        QCOMPARE(describe_damage(f), describe_damage(m));
    }
    const JournalRead read = read_journal_bytes(damaged, false), whole = read_journal_bytes(bytes, false);
    QCOMPARE(read.content.damaged_stretches, std::size_t(2));
    QVERIFY(read.content.samples > 0 && read.content.samples < whole.content.samples);
}

// Only a journal that provably holds no sample is removed unasked: not one whose first record
// is damaged, and not on a summary's word.
void TestRunJournal::a_damaged_journal_is_offered_never_deleted()
{
    Run run;
    run.log(100);
    run.journal->sync();
    run.log(100);
    run.journal->finish();
    for (auto& [id, c] : run.channels) c->logged_data().set_sink(nullptr);
    const QString path = run.journal->path(), folder = QFileInfo(path).path();
    run.journal.reset();
    QByteArray bytes = file_bytes(path);
    const std::vector<qint64> starts = record_starts(bytes);
    bytes[starts[1] + 20] = char(bytes[starts[1] + 20] ^ 0x04);  // the first record of samples
    QFile::remove(summary_path(path));
    QVERIFY(!write_copy(path, bytes).isEmpty());
    QCOMPARE(recovery_candidates(folder), QStringList{path});
    QCOMPARE(unsaved_journals(folder), QStringList{path});
    QVERIFY(QFile::exists(path));
    // A summary that claims no sample, with the journal's own size, is not believed.
    QFile summary(summary_path(path));
    QVERIFY(summary.open(QIODevice::WriteOnly));
    summary.write(QStringLiteral("size=%1\nstart_epoch=1000\nstart=2026-12-16T09:30:05.000\nsamples=0\nfirst=0\nlast=0\n"
                                 "saved=0\nfinished=1\ntorn=0\nchannels=\n").arg(bytes.size()).toUtf8());
    summary.close();
    QCOMPARE(recovery_candidates(folder), QStringList{path});
    QCOMPARE(unsaved_journals(folder), QStringList{path});
    prune_saved_journals(folder, 0);
    QVERIFY(QFile::exists(path));
    const JournalRead read = summarise_journal(path);
    QVERIFY(read.ok && read.content.samples > 0 && read.content.damaged_stretches == 1);
    // A journal that is its header alone holds nothing: that one goes quietly.
    const QString header_only = write_copy(QDir(folder).filePath("run-header-only.vjournal"), bytes.left(journal::HEADER_SIZE));
    QVERIFY(is_empty_run(read_journal(header_only, false)));
    QCOMPARE(recovery_candidates(folder), QStringList{path});
    QVERIFY(!QFile::exists(header_only));
}

// After the journal gave up on a disk that does not keep up, a save marks it without waiting
// for that disk: the writer thread appends the mark once the disk lets it.
void TestRunJournal::a_save_after_the_journal_gave_up_never_waits_for_the_disk()
{
    QTemporaryDir dir;
    auto stalled = std::make_shared<std::atomic<bool>>(false), stuck = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    QString error;
    auto journal_made = RunJournal::start(dir.filePath("recovery"), 0, QDateTime::currentDateTime(), [=](int fd) {
        if (stalled->load()) {
            stuck->store(true);
            released.wait();
        }
        return ::fdatasync(fd);
    });
    error = journal_made.reason();
    auto journal = journal_made.take();
    QVERIFY(journal);
    journal->row_appended(0, 1.0, 0, 20.0, "T");
    journal->sync();
    stalled->store(true);
    journal->row_appended(0, 2.0, 0, 20.0, "T");
    journal->flush();
    QTRY_VERIFY(stuck->load());
    const QString note(int(journal::MAX_TEXT) - 1, QLatin1Char('x'));
    for (int i = 0; i < 70 && !journal->failed(); ++i) {  // more than the journal queues
        journal->annotated(0, note);
        journal->flush();
    }
    QCOMPARE(journal->failure(), QStringLiteral("the disk does not keep up"));
    auto marking = std::async(std::launch::async, [&] { journal->mark_saved(); });
    const bool returned = marking.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release->set_value();
    QVERIFY2(returned, "mark_saved waited for the stalled disk");
    journal->finish();
    const QString path = journal->path();
    journal.reset();
    QTRY_VERIFY(!QFile::exists(path + ".lock"));
    const JournalRead read = read_journal(path, false);
    QVERIFY(read.ok && read.content.saved);
    QCOMPARE(read.content.samples, std::size_t(2));
}

// Another program looking through the folder sees a live journal's lock from its first moment
// (the lock is made before the journal): a journal of only its header is never taken for an
// empty run of a dead program and removed. A journal removed all the same stops, and says so.
void TestRunJournal::another_programs_look_never_takes_a_live_journal()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("recovery");
    QString error;
    auto journal_made = RunJournal::start(folder, 0, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)));
    error = journal_made.reason();
    auto journal = journal_made.take();
    QVERIFY(journal);
    const QString path = journal->path();
    set_journal_live(path, false);  // as another program knows it: by its lock alone
    QVERIFY(recovery_candidates(folder).isEmpty());
    QVERIFY(unsaved_journals(folder).isEmpty());
    prune_saved_journals(folder, 0);
    QVERIFY(QFile::exists(path));
    // A second journal started in the same second gets a name of its own.
    auto second_made = RunJournal::start(folder, 0, QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5)));
    error = second_made.reason();
    auto second = second_made.take();
    QVERIFY(second && second->path() != path);
    QVERIFY(QFile::remove(path));
    journal->row_appended(0, 1.0, 0, 20.0, "T");
    journal->sync();
    QVERIFY(journal->failed());
    QVERIFY2(journal->failure().contains("was removed"), qPrintable(journal->failure()));
    // A lock whose program is gone does not hide its journal.
    second->finish();
    const QString second_path = second->path();
    second.reset();
    QFile stale(second_path + ".lock");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("999999999\nvorin-telemetry\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    QFile::remove(summary_path(second_path));
    QCOMPARE(unsaved_journals(folder), QStringList());  // an empty run of a dead program goes
    QVERIFY(!QFile::exists(second_path));
}
