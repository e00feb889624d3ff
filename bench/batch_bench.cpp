// vorin-energy's batch: 50 exported 24-well files of 100,000 rows each (one export written
// once and linked 50 times, so every run reads the same cached bytes), analysed with one job
// and with two.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "recording/all_channels_export.h"
#include "batch.h"
#include "bench_host.h"
#include "bench_support.h"
#include "common/memory.h"

using namespace vorin;
using namespace vorin::energy;

namespace {

// The 50 input files, made once.
const QStringList& inputs()
{
    // Both statics last until the program ends, so the directory with its files outlives every
    // benchmark run and is removed at exit.
    static QTemporaryDir dir;
    static QStringList files;
    // A filled list means the files exist, so the run with two jobs reuses what the run with one
    // job made.
    if (!files.isEmpty()) return files;
    BenchHost host;
    std::map<int, std::unique_ptr<ChannelController>> channels;
    channels[100] = std::make_unique<ChannelController>(100, host);
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    for (int w = 0; w < 24; ++w) channels[w] = std::make_unique<ChannelController>(w, host);
    // The clock is set before the inner loop so that all 25 channels get row i at the same time,
    // from 0 to 9999.9 s.
    for (int i = 0; i < 100000; ++i) {
        host.clock = i * 0.1;
        for (auto& [id, c] : channels) c->update_data(0, 25.0 + (id < 100 ? 0.01 * id + 0.5 * std::sin(i * 1e-3) : 0.0), "IR_AVG", nullptr);
    }
    std::vector<const ChannelController*> list;
    for (auto& [id, c] : channels) list.push_back(c.get());
    const QString first = dir.filePath(QStringLiteral("run00.csv"));
    _write_all_channels_csv(first, list);
    files << first;
    for (int f = 1; f < 50; ++f) {
        const QString name = dir.filePath(QStringLiteral("run%1.csv").arg(f, 2, 10, QLatin1Char('0')));
        QFile::link(first, name);
        files << name;
    }
    return files;
}

void BM_BatchOf50Files(benchmark::State& state)
{
    // Called ahead of the timed loop, so making the files is not measured.
    const QStringList& files = inputs();
    QTemporaryDir out;
    const AnalysisSettings settings;
    for (auto _ : state) {
        const auto outcomes = run_batch(files, settings, out.path(), static_cast<int>(state.range(0)));
        for (const FileOutcome& o : outcomes)
            if (!o.ok()) state.SkipWithError(qPrintable(o.error));
    }
    // The 50.0 has to match the number of names inputs() makes; kIsRate divides by the measured
    // time, so one pass of 20 s gives 2.5.
    state.counters["files_per_s"] = benchmark::Counter(50.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is measured because the calling thread's processor time would leave out work done on
// other threads.
BENCHMARK(BM_BatchOf50Files)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return vorin::run_benchmarks<QCoreApplication>(argc, argv); }
