// Recovery at the size of a long run: a journal of 26 channels × 1,000,000 samples (about
// 10 hours at 10 Hz per well, 806 MB) recovered by the real program's --recover (peak resident
// memory, journal bytes per second, the CSV against the one an in-memory replay writes), and
// the start-up offer with three such journals left by crashes (how soon it shows, how long the
// window ever waits for an event).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/main_window.h"
#include "app/recovery_dialog.h"
#include "app/run_files.h"
#include "bench_prompts.h"
#include "bench_support.h"
#include "recording/all_channels_export.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"

using namespace vorin;

namespace {

QTemporaryDir& work_dir()
{
    static QTemporaryDir dir;
    return dir;
}

// Written once per program run: a crashed run's journal (no end, no summary).
QString large_journal(int samples_per_channel)
{
    static QString path;
    if (!path.isEmpty()) return path;
    QString error;
    auto journal_made = RunJournal::start(work_dir().filePath("made"), 1e9, QDateTime(QDate(2026, 12, 16), QTime(8, 0)));
    error = journal_made.reason();
    auto journal = journal_made.take();
    if (!journal) return {};
    for (int i = 0; i < samples_per_channel; ++i) {
        for (int c = 0; c < 26; ++c) {
            const int id = c < 24 ? c : 100 + c - 24;
            journal->row_appended(id, i * 0.1 + c * 1e-3, 0, 25.0 + std::sin(i * 1e-4 + c), c < 24 ? "IR_AVG" : "BLOCKREF0");
        }
        if (i == 5) journal->annotated(3, QStringLiteral("substrate added"));
        if (i % 20000 == 19999) journal->sync();
    }
    journal->sync();
    path = work_dir().filePath("run.vjournal");
    QFile::copy(journal->path(), path);  // the copy is unlocked and has no summary: as a crash leaves it
    return path;
}

// Runs the event loop until `signal` of `sender` comes (or `ms` pass).
template <typename Sender, typename Signal>
void wait_for(Sender* sender, Signal signal, int ms)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray file_hash(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return {};
    return hash.result().toHex();
}

// What recovery wrote before it streamed: every sample replayed into memory, then the export.
QByteArray in_memory_recovery_hash(const QString& journal)
{
    const QString csv = work_dir().filePath("in-memory.csv");
    const JournalRead read = read_journal(journal, true);
    std::vector<const ChannelController*> channels;
    for (const auto& [id, c] : read.content.channels)
        if (!c->logged_data().empty()) channels.push_back(c.get());
    _write_all_channels_csv(csv, channels);
    const QByteArray hash = file_hash(csv);
    QFile::remove(csv);
    return hash;
}

void BM_RecoverLargeJournal(benchmark::State& state)
{
    const QString journal = large_journal(static_cast<int>(state.range(0)));
    if (journal.isEmpty()) return state.SkipWithError("cannot write the journal");
    const QString csv = work_dir().filePath("recovered.csv");
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--recover", journal, "--output", csv});
        p.waitForFinished(-1);
        const double seconds = clock.nsecsElapsed() * 1e-9;
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        if (p.exitCode() != 0) return state.SkipWithError(p.readAllStandardError().toStdString().c_str());
        const double journal_mb = QFileInfo(journal).size() / 1e6;
        state.counters["journal_MB"] = journal_mb;
        state.counters["seconds"] = seconds;
        state.counters["MB_per_s"] = journal_mb / seconds;
        state.counters["peak_RSS_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
        state.counters["cpu_seconds"] = static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                                        (children.ru_utime.tv_usec + children.ru_stime.tv_usec) * 1e-6;
    }
    state.counters["csv_identical"] = file_hash(csv) == in_memory_recovery_hash(journal) ? 1 : 0;
    QFile::remove(csv);
}
BENCHMARK(BM_RecoverLargeJournal)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

// Runs the real --recover on `journal`; seconds of wall time and the exit status.
std::pair<double, int> timed_recovery(const QString& journal, const QString& csv)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--recover", journal, "--output", csv});
    p.waitForFinished(-1);
    return {clock.nsecsElapsed() * 1e-9, p.exitCode()};
}

// The same journal with 4 MiB of random bytes put in its middle: the damage costs its own
// bytes, so the time stays near the clean journal's (the resynchronisation looks for a record
// mark, not at every plausible length).
void BM_RecoverJournalWithGarbage(benchmark::State& state)
{
    const QString journal = large_journal(static_cast<int>(state.range(0)));
    if (journal.isEmpty()) return state.SkipWithError("cannot write the journal");
    const QString damaged = work_dir().filePath("garbage.vjournal"), csv = work_dir().filePath("recovered.csv");
    {
        QFile in(journal), out(damaged);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot copy the journal");
        const qint64 half = in.size() / 2;
        out.write(in.read(half));
        QByteArray garbage(4 << 20, Qt::Uninitialized);
        std::uint32_t x = 2463534242u;
        for (char& c : garbage) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = char(x);
        }
        out.write(garbage);
        while (!in.atEnd()) out.write(in.read(64 << 20));
    }
    for (auto _ : state) {
        const auto [clean_seconds, clean_status] = timed_recovery(journal, csv);
        const auto [seconds, status] = timed_recovery(damaged, csv);
        if (clean_status != 0 || status != 3) return state.SkipWithError("unexpected exit status");
        state.counters["clean_seconds"] = clean_seconds;
        state.counters["garbage_seconds"] = seconds;
        state.counters["ratio"] = seconds / clean_seconds;
    }
    QFile::remove(csv);
    QFile::remove(damaged);
}
BENCHMARK(BM_RecoverJournalWithGarbage)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

// The real window at start with three unsaved journals of that size in its folder.
void BM_StartupOfferThreeJournals(benchmark::State& state)
{
    const QString journal = large_journal(static_cast<int>(state.range(0)));
    if (journal.isEmpty()) return state.SkipWithError("cannot write the journal");
    for (auto _ : state) {
        QTemporaryDir folder;
        for (int i = 0; i < 3; ++i)
            QFile::link(journal, folder.filePath(QStringLiteral("run-2026121%1-080000-1.vjournal").arg(i)));
        Services s = local_services(folder.path(), std::make_shared<SystemReaderDiscovery>(), std::make_shared<NoPrompts>());
        s.recovery_folder = folder.path();
        MainWindow window(s);
        window.resize(1600, 1000);
        window.show();
        // The longest the event loop ever waits: a 5 ms timer that notes the gaps between its ticks.
        QElapsedTimer gap;
        double longest_gap_ms = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest_gap_ms = std::max(longest_gap_ms, gap.nsecsElapsed() * 1e-6);
            gap.restart();
        });
        ticker.start(5);
        gap.start();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, &window, [&window] { window.run_files().offer_recovery(); });
        wait_for(&window.run_files(), &RunFiles::recovery_scan_done, 60000);
        const double shown_ms = clock.nsecsElapsed() * 1e-6;
        RecoveryDialog* offer = window.run_files().recovery_offer();
        if (!offer) return state.SkipWithError("no offer");
        wait_for(offer, &RecoveryDialog::runs_described, 120000);
        state.counters["offer_shown_ms"] = shown_ms;
        state.counters["rows_filled_s"] = clock.nsecsElapsed() * 1e-9;
        state.counters["longest_event_wait_ms"] = longest_gap_ms - 5.0;
        state.counters["rows"] = offer->run_count();
    }
}
BENCHMARK(BM_StartupOfferThreeJournals)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return run_benchmarks<QApplication>(argc, argv); }
