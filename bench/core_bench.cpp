// Hot paths of the core: ingest, display smoothing and decimation, log memory, export.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "recording/all_channels_export.h"
#include "bench_host.h"
#include "common/memory.h"
#include "channels/channel_controller.h"
#include "device/line_protocol.h"
#include "plotting/display_processing.h"
#include "common/json.h"

using namespace vorin;

namespace {


// Routes parsed rows straight into their controllers, as the GUI thread does.
struct IngestSink : ProtocolSink {
    // Declared before the wells because their controllers are built on it; members are destroyed
    // in reverse order, so the host goes last.
    BenchHost host{1000.0};
    std::vector<std::unique_ptr<ChannelController>> wells;
    // The parse result is dereferenced unchecked, so this JSON must stay one that from_json
    // accepts.
    Calibration calibration = *Calibration::from_json(
        Json{{"tagType", "standard"}, {"k0", 9000.0}, {"k1", 35.0}, {"k2", 0.05}});
    IngestSink()
    {
        for (int i = 0; i < 24; ++i) wells.push_back(std::make_unique<ChannelController>(i, host));
    }
    void on_sample(const Sample& s) override
    {
        // The channel number is used as an index without a check, so it must lie in 0 to 23, the
        // wells the constructor makes.
        wells[static_cast<std::size_t>(s.channel)]->update_data(s.ms_offset, s.period, s.tag_id, &calibration);
    }
};

void BM_IngestTelemetryRow(benchmark::State& state)
{
    IngestSink sink;
    LineProtocol protocol(sink, [](const QString&) {});
    std::vector<QString> lines;
    // The rows are formatted before timing starts, so the loop measures parsing and storing alone.
    // For i = 3 the line is "12,3,97.155,3F2A3".
    for (int i = 0; i < 24; ++i) lines.push_back(QStringLiteral("12,%1,%2,3F2A%3").arg(i).arg(97.125 + i * 0.01).arg(i));
    std::size_t i = 0;
    for (auto _ : state) {
        protocol._process_line(lines[i % 24]);
        ++i;
        // The mask is 262,143, so this holds once every 262,144 rows, when each well has taken
        // about 10,900 samples since the last clearing. Clearing happens with the timer paused and
        // does not count.
        if ((i & 0x3ffff) == 0) {  // keep logs from growing without end across iterations
            state.PauseTiming();
            for (auto& w : sink.wells) w->clear_data(QStringLiteral("3F2A"));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_IngestTelemetryRow);

// The fixed seed gives the same noise on every call, so the benchmarks that use this series work
// on identical input and their times can be compared.
Series full_series()
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    Series s;
    for (int i = 0; i < 100000; ++i) {
        s.first.push_back(i * 0.1);
        s.second.push_back(25.0 + std::sin(i * 1e-3) + noise(rng));
    }
    return s;
}

// Hands over the whole series object, where the in-place benchmark below passes pointers and a
// length for the same samples.
void BM_DecimateFullSeries(benchmark::State& state)
{
    const Series s = full_series();
    for (auto _ : state) benchmark::DoNotOptimize(_decimate_for_display(s));
}
BENCHMARK(BM_DecimateFullSeries)->Unit(benchmark::kMicrosecond);

// What the refresh does: decimate a stored series in place (no copy of the input).
void BM_DecimateInPlace(benchmark::State& state)
{
    const Series s = full_series();
    for (auto _ : state)
        benchmark::DoNotOptimize(_decimate_for_display(s.first.data(), s.second.data(), s.first.size()));
}
BENCHMARK(BM_DecimateInPlace)->Unit(benchmark::kMicrosecond);

// Reading the series once, the floor any decimation stands on.
void BM_ReadFullSeries(benchmark::State& state)
{
    const Series s = full_series();
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i < s.second.size(); ++i) sum += s.second[i];
        // Using the sum keeps the compiler from dropping the loop as work without a result.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadFullSeries)->Unit(benchmark::kMicrosecond);

void BM_AverageFullSeries(benchmark::State& state)
{
    const Series s = full_series();
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(_apply_averaging(s, seconds));
    state.SetLabel(std::to_string(state.range(0)) + " s at 10 Hz");
}
// The argument is the averaging time in seconds. At 10 samples a second, 1 s spans about 10
// samples and 600 s about 6,000, so the row of times shows how the cost grows with the window.
BENCHMARK(BM_AverageFullSeries)->Arg(1)->Arg(3)->Arg(10)->Arg(30)->Arg(60)->Arg(120)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_LogMemoryPerSample(benchmark::State& state)
{
    // With this many samples the log's fixed overhead hardly shows in the average: a total of
    // 240,000,000 bytes would be reported as 24 a sample.
    const std::size_t samples = 10'000'000;
    for (auto _ : state) {
        ChannelLog log(0);
        // One string is made outside the append loop and passed for every sample, so the figure is
        // for a log whose tag never changes.
        const QString tag = QStringLiteral("3F2A9C");
        for (std::size_t i = 0; i < samples; ++i) log.append(i * 0.1, 97.0, 25.0, tag);
        state.counters["bytes_per_sample"] = static_cast<double>(log.memory_bytes()) / samples;
    }
}
BENCHMARK(BM_LogMemoryPerSample)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportAllChannels(benchmark::State& state)
{
    BenchHost host{1000.0};
    std::vector<std::unique_ptr<ChannelController>> channels;
    // Channels are filled one after another, and the clock goes back to 1000.0 for each, so they
    // all cover the same times, up to 10,999.9.
    for (int c = 0; c < 24; ++c) {
        channels.push_back(std::make_unique<ChannelController>(c, host));
        for (int i = 0; i < 100000; ++i) {
            host.clock = 1000.0 + i * 0.1;
            channels.back()->update_data(0, 25.0 + 0.001 * i, "IR_AVG", nullptr);
        }
    }
    std::vector<const ChannelController*> list;
    for (auto& c : channels) list.push_back(c.get());
    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    for (auto _ : state) {
        if (!_write_all_channels_csv(path, list).ok) state.SkipWithError("export failed");
    }
    // The size is read after the loop, once the file exists. Every pass writes the same channels
    // to the same path, so the last file's size stands for each pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * QFileInfo(path).size());
}
BENCHMARK(BM_ExportAllChannels)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    // Comes first so that the allocator settings are in place before the benchmarks allocate their
    // data.
    vorin::configure_memory_reuse();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
