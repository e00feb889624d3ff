// Long runs: what the recovery journal costs at the link's full rate, and a whole 24-hour run
// fed through the real line parser and ingest path with the journal on.
#include <benchmark/benchmark.h>

#include <ctime>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_host.h"
#include "bench_support.h"
#include "channels/channel_controller.h"
#include "common/memory.h"
#include "recording/run_journal.h"

using namespace vorin;

namespace {

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// 60 s of the link's full rate (4,600 rows/s: 24 wells and two block references) logged with
// the journal attached. Counted: the GUI thread's encoding and hand-over, the longest single
// hand-over, and the writer thread's processor time; the disk's own time is not processor time.
void BM_JournalAtLinkRate(benchmark::State& state)
{
    constexpr int SECONDS = 60, ROWS_PER_SECOND = 4600;
    for (auto _ : state) {
        QTemporaryDir dir;
        BenchHost host(1000.0);
        QString error;
        auto journal_made = RunJournal::start(dir.filePath("recovery"), 1000.0, QDateTime::currentDateTime());
        error = journal_made.reason();
        auto journal = journal_made.take();
        if (!journal) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::vector<std::unique_ptr<ChannelController>> channels;
        for (int id = 0; id < 26; ++id) {
            channels.push_back(std::make_unique<ChannelController>(id < 24 ? id : 100 + id - 24, host));
            channels.back()->logged_data().set_sink(journal.get());
        }
        const double process_before = process_cpu_seconds(), gui_before = thread_cpu_seconds();
        double longest_hand_over = 0;
        for (int second = 0; second < SECONDS; ++second) {
            for (int row = 0; row < ROWS_PER_SECOND; ++row) {
                host.clock = 1000.0 + second + row / double(ROWS_PER_SECOND);
                channels[static_cast<std::size_t>(row % 26)]->update_data(0, 25.0 + row * 1e-5, row % 26 < 24 ? "IR_AVG" : "BLOCKREF0", nullptr);
            }
            const double before = thread_cpu_seconds();
            journal->flush();
            longest_hand_over = std::max(longest_hand_over, thread_cpu_seconds() - before);
        }
        journal->sync();
        const double gui = thread_cpu_seconds() - gui_before;
        const double writer = process_cpu_seconds() - process_before - gui;
        // Ingest without the journal, to take its own cost out of the GUI thread's figure.
        for (auto& c : channels) c->logged_data().set_sink(nullptr);
        const double plain_before = thread_cpu_seconds();
        for (int second = 0; second < SECONDS; ++second)
            for (int row = 0; row < ROWS_PER_SECOND; ++row) {
                host.clock = 1000.0 + SECONDS + second + row / double(ROWS_PER_SECOND);
                channels[static_cast<std::size_t>(row % 26)]->update_data(0, 25.0 + row * 1e-5, row % 26 < 24 ? "IR_AVG" : "BLOCKREF0", nullptr);
            }
        const double journal_gui = gui - (thread_cpu_seconds() - plain_before);
        state.counters["gui_ms_per_s"] = journal_gui * 1e3 / SECONDS;
        state.counters["writer_ms_per_s"] = writer * 1e3 / SECONDS;
        state.counters["core_percent"] = 100.0 * (journal_gui + writer) / SECONDS;
        state.counters["longest_hand_over_ms"] = longest_hand_over * 1e3;
        state.counters["MB_per_hour"] = static_cast<double>(journal->bytes_written()) / SECONDS * 3600 / 1e6;
    }
}
BENCHMARK(BM_JournalAtLinkRate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorin::run_benchmarks<QCoreApplication>(argc, argv); }
