// Energy analysis at full size: 24 channels and a block reference of 100,000 samples each —
// the analysis alone, loading the program's own export, and one live tick of the window.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include "app/live_plot.h"
#include "app/run_viewer.h"
#include "app/span_statistics_window.h"
#include "day_files.h"
#include "run/derived_traces.h"
#include "run/run.h"

#include <random>

#include <QApplication>
#include <QElapsedTimer>

#include <ctime>
#include <map>
#include <QFileInfo>
#include <QTemporaryDir>

#include "analysis/energy_analysis_window.h"
#include "recording/all_channels_export.h"
#include "bench_host.h"
#include "bench_support.h"
#include "bench_prompts.h"
#include "common/memory.h"
#include <qcustomplot.h>

using namespace vorin;
using namespace vorin::energy;

namespace {

BenchHost& host()
{
    static BenchHost h;
    return h;
}

// 24 wells and BlockRef00 at 10 Hz, 100,000 samples each.
ChannelMap& full_channels()
{
    static ChannelMap channels;
    if (!channels.empty()) return channels;
    channels[100] = std::make_unique<ChannelController>(100, host());
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    for (int w = 0; w < 24; ++w) {
        channels[w] = std::make_unique<ChannelController>(w, host());
        channels[w]->set_channel_name(QStringLiteral("W%1").arg(w));
    }
    for (int i = 0; i < 100000; ++i) {
        host().clock = i * 0.1;
        for (auto& [id, c] : channels) c->update_data(0, 25.0 + (id < 100 ? 0.01 * id + 0.5 * std::sin(i * 1e-3) : 0.0), "IR_AVG", nullptr);
    }
    return channels;
}

void BM_AnalyzeFullRun(benchmark::State& state)
{
    const DataMap data = prepare_data_dict_from_channels(controllers_of(full_channels()));
    for (auto _ : state) benchmark::DoNotOptimize(analyze(data, 10.0, 0.04, {0.0, 100.0}));
}
BENCHMARK(BM_AnalyzeFullRun)->Unit(benchmark::kMillisecond);

// Real timestamps step backwards now and then (arrival time minus the reader's offset): about
// 2 % of steps go back by up to 18 ms, in every channel and in the block reference.
DataMap jittered_run(std::size_t samples)
{
    std::mt19937 rng(7);
    std::bernoulli_distribution back(0.022);
    std::uniform_real_distribution<double> step_back(0.001, 0.018);
    auto times = [&] {
        std::vector<double> t(samples);
        for (std::size_t i = 0; i < samples; ++i) t[i] = i > 0 && back(rng) ? t[i - 1] - step_back(rng) : i * 0.1;
        return t;
    };
    DataMap data;
    std::vector<double> block_t = times();
    data.set(QStringLiteral("BlockRef00"), {block_t, std::vector<double>(samples, 25.0)});
    for (int w = 0; w < 24; ++w) {
        std::vector<double> t = times(), y(samples);
        for (std::size_t i = 0; i < samples; ++i) y[i] = 25.0 + 0.01 * w + 0.5 * std::sin(static_cast<double>(i) * 1e-3);
        data.set(QStringLiteral("W%1").arg(w), {std::move(t), std::move(y)});
    }
    return data;
}

// The same samples with every series stably sorted by time.
DataMap sorted_copy(const DataMap& data)
{
    DataMap sorted;
    for (const auto& [key, series] : data.items()) {
        std::vector<std::size_t> order(series.time.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return series.time[a] < series.time[b]; });
        energy::Series s;
        for (std::size_t i : order) {
            s.time.push_back(series.time[i]);
            s.temp.push_back(series.temp[i]);
        }
        sorted.set(key, std::move(s));
    }
    return sorted;
}

void BM_AnalyzeJitteredRun(benchmark::State& state)
{
    const DataMap data = jittered_run(static_cast<std::size_t>(state.range(0)));
    AnalysisResult result;
    for (auto _ : state) benchmark::DoNotOptimize(result = analyze(data, 10.0, 0.04, {0.0, 100.0}));
    // Against the same samples in time order: are the results equal, and how far apart are
    // the final energies when not?
    const AnalysisResult on_sorted = analyze(sorted_copy(data), 10.0, 0.04, {0.0, 100.0});
    bool equal = result.text == on_sorted.text && result.plots.size() == on_sorted.plots.size();
    double largest_gap = 0;
    for (std::size_t i = 0; i < std::min(result.plots.size(), on_sorted.plots.size()); ++i) {
        equal = equal && result.plots[i].x() == on_sorted.plots[i].x() && result.plots[i].y == on_sorted.plots[i].y;
        if (!result.plots[i].y.empty() && !on_sorted.plots[i].y.empty())
            largest_gap = std::max(largest_gap, std::abs(result.plots[i].y.back() - on_sorted.plots[i].y.back()));
    }
    state.counters["equal_to_sorted"] = equal ? 1 : 0;
    state.counters["final_energy_gap_J"] = largest_gap;
}
BENCHMARK(BM_AnalyzeJitteredRun)->Arg(100000)->Arg(864000)->Unit(benchmark::kMillisecond);

void BM_LoadExportedFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    std::vector<const ChannelController*> list;
    for (auto& [id, c] : full_channels()) list.push_back(c.get());
    _write_all_channels_csv(path, list);
    for (auto _ : state) {
        const LoadResult r = load_all_channels_csv(path);
        if (!r.ok() || r.data.size() != 25) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * QFileInfo(path).size());
}
BENCHMARK(BM_LoadExportedFile)->Unit(benchmark::kMillisecond);

// A crafted file: 5,000 channels in the header, then 2 million empty lines (about 6 MB).
// Loading must cost in proportion to the file's size, not to channels × lines.
void BM_LoadWideFileOfEmptyLines(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.csv");
    QByteArray text;
    for (int c = 0; c < 5000; ++c) text += "C" + QByteArray::number(c) + "_Timestamp (s),C" + QByteArray::number(c) + "_Temp (C),";
    text += "\r\n0,20\r\n" + QByteArray(2000000, '\n');
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    for (auto _ : state) {
        const LoadResult r = load_all_channels_csv(path);
        if (!r.ok() || r.data.size() != 1) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_LoadWideFileOfEmptyLines)->Unit(benchmark::kMillisecond);

// A day at 10 Hz in the shape Save All writes: 24 wells and BlockRef00, 864,000 rows, about
// 490 MB. Written a row at a time so that making it leaves nothing resident.
QString day_file()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("day.csv"));
    if (QFileInfo::exists(path)) return path;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    QByteArray row = "BlockRef00_Timestamp (s),BlockRef00_Temp (C)";
    for (int w = 0; w < 24; ++w) row += ",W" + QByteArray::number(w) + "_Timestamp (s),W" + QByteArray::number(w) + "_Temp (C)";
    f.write(row + "\r\n");
    char cell[64];
    for (int i = 0; i < 864000; ++i) {
        row.clear();
        for (int c = 0; c < 25; ++c) {
            const double t = i * 0.1 + c * 0.0037;
            std::snprintf(cell, sizeof cell, "%s%.3f,%.6f", c ? "," : "", t, 25.0 + 0.01 * c + 0.5 * std::sin(i * 1e-3));
            row += cell;
        }
        f.write(row + "\r\n");
    }
    return f.error() == QFileDevice::NoError ? path : QString();
}

QString save_all_day_file(int hours = 24)
{
    static QTemporaryDir dir;
    return write_save_all_file(dir.path(), hours);
}

double peak_resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

struct OpensDayFile : NoPrompts {
    void open_file(QWidget*, const QString&, const QString&, const QString&, std::function<void(const QString&)> chosen) override
    {
        chosen(day_file());
    }
};

void reset_peak_resident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));  // the peak counts from here
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The floor of reading such a file: blocks read with read(2), every number parsed with strtod
// and summed, nothing kept. Seconds.
double tight_parse_seconds(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<char> block((4 << 20) + 1);
    std::size_t kept = 0;
    double sum = 0;
    bool header = true;
    for (;;) {
        const ssize_t n = ::read(fd, block.data() + kept, block.size() - 1 - kept);
        if (n < 0) break;
        const std::size_t total = kept + static_cast<std::size_t>(n);
        block[total] = '\0';
        std::size_t end = total;
        if (n > 0)
            while (end > 0 && block[end - 1] != '\n') --end;
        char* p = block.data();
        if (header) {
            p = static_cast<char*>(std::memchr(p, '\n', end)) + 1;
            header = false;
        }
        char* const stop = block.data() + end;
        while (p < stop) {
            if (*p == ',' || *p == '\r' || *p == '\n') {
                ++p;
                continue;
            }
            char* after = nullptr;
            sum += std::strtod(p, &after);
            p = after > p ? after : p + 1;
        }
        kept = total - end;
        std::memmove(block.data(), block.data() + end, kept);
        if (n == 0) break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    return static_cast<double>(clock.nsecsElapsed()) * 1e-9;
}

// The reader alone on a day file: its peak resident memory is the values plus one block; its
// time beside the tight parse of the same file.
void BM_ReadDayFile(benchmark::State& state)
{
    const QString path = day_file();
    if (path.isEmpty()) return state.SkipWithError("could not write the day file");
    for (auto _ : state) {
        reset_peak_resident();
        const double before = peak_resident_mb();
        const LoadResult r = load_all_channels_csv(path);
        if (!r.ok() || r.data.size() != 25) state.SkipWithError("load failed");
        state.counters["peak_resident_MB_over_start"] = peak_resident_mb() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * QFileInfo(path).size());
    state.counters["tight_parse_s"] = tight_parse_seconds(path);
}
BENCHMARK(BM_ReadDayFile)->Unit(benchmark::kSecond)->Iterations(1);

// "Load" of a day file in the Energy Analysis window, until the window shows its analysis:
// the peak resident memory of the whole program while it does, and how long it takes.
void BM_LoadDayFileInWindow(benchmark::State& state)
{
    const QString path = day_file();
    if (path.isEmpty()) return state.SkipWithError("could not write the day file");
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    for (auto _ : state) {
        EnergyAnalysisWindow window(nullptr, std::make_shared<OpensDayFile>(), std::make_shared<SystemClock>());
        window.resize(1400, 820);
        window.show();
        QCoreApplication::processEvents();
        reset_peak_resident();
        state.counters["resident_before_MB"] = peak_resident_mb();
        window._on_load();
        while (window.analyses_shown() < 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        state.counters["peak_resident_MB"] = peak_resident_mb();
    }
}
BENCHMARK(BM_LoadDayFileInWindow)->Unit(benchmark::kSecond)->Iterations(1);

// Open Run on Arg hours of a run as Save All writes it (24: about 480 MB; 72: about 1.4 GB):
// from the window's making until its first whole-run picture is drawn (time, beside the tight
// parse of the same file, and the whole program's peak resident memory), then the redraw of a
// zoom into an hour and of pans across it (each pan's exact rows read on the worker before it
// is timed).
void BM_OpenDayFileInViewer(benchmark::State& state)
{
    const QString path = save_all_day_file(static_cast<int>(state.range(0)));
    if (path.isEmpty()) return state.SkipWithError("could not write the day file");
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    state.counters["tight_parse_s"] = tight_parse_seconds(path);
    static QTemporaryDir scratch;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        reset_peak_resident();
        state.counters["resident_before_MB"] = peak_resident_mb();
        QElapsedTimer clock;
        clock.start();
        RunViewer viewer(path, std::make_shared<NoPrompts>(), scratch.path());
        viewer.resize(1600, 1000);
        viewer.show();
        while (!viewer.loaded() && viewer.error().isEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!viewer.loaded()) return state.SkipWithError("the day file did not open");
        QCustomPlot* plot = viewer.plot().single_plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        state.counters["first_picture_s"] = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        state.counters["first_picture_over_tight_parse"] = state.counters["first_picture_s"] / state.counters["tight_parse_s"];
        state.counters["peak_resident_MB"] = peak_resident_mb();
        LivePlot& live = viewer.plot();
        live.stop_refresh_timer();
        live.stop_following();
        const auto redraw_ms = [&](double from, double to) {
            plot->xAxis->setRange(from, to);
            live.draw_now();
            while (live.reading_old_rows()) QCoreApplication::processEvents();
            live.refresh_tick();  // what was read (untimed: the worker's part)
            plot->xAxis->setRange(from, to);
            QElapsedTimer t;
            t.start();
            live.draw_now();
            plot->replot(QCustomPlot::rpImmediateRefresh);
            return static_cast<double>(t.nsecsElapsed()) * 1e-6;
        };
        state.counters["zoom_redraw_ms"] = redraw_ms(10 * 3600, 11 * 3600);
        std::vector<double> pans;
        for (int step = 1; step <= 9; ++step) pans.push_back(redraw_ms(10 * 3600 + step * 360, 11 * 3600 + step * 360));
        std::sort(pans.begin(), pans.end());
        state.counters["pan_redraw_ms_median"] = pans[pans.size() / 2];
        state.counters["pan_redraw_ms_worst"] = pans.back();
        state.counters["peak_resident_after_zoom_MB"] = peak_resident_mb();
        // Span statistics in the real window, the whole run and an hour, once warm (median of 5).
        SpanStatisticsWindow* statistics = viewer.open_span_statistics();
        const auto statistics_ms = [&](const QString& from, const QString& to) {
            statistics->set_typed_span(from, to);
            std::vector<double> times;
            for (int k = 0; k < 5; ++k) {
                QElapsedTimer t;
                t.start();
                statistics->refresh();
                times.push_back(static_cast<double>(t.nsecsElapsed()) * 1e-6);
            }
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        state.counters["span_statistics_whole_run_ms"] = statistics_ms(QString(), QString());
        state.counters["span_statistics_hour_ms"] = statistics_ms(QStringLiteral("36000.05"), QStringLiteral("39600.05"));
        state.counters["span_statistics_rows"] = static_cast<double>(statistics->rows().size());
        // A derived trace over the whole day: ΔT of a well to the block reference, and a well's
        // 60 s rate. The window's thread shares the rows and later takes the worker's (the
        // longest turn of its event loop meanwhile); the worker goes through them.
        const auto add_trace = [&](const TransformRequest& request, const char* name) {
            QElapsedTimer t;
            t.start();
            DerivedTraces& traces = viewer.run().derived();
            traces.add(request, QStringLiteral("trace"), QColor(Qt::black));
            double longest_turn = static_cast<double>(t.nsecsElapsed()) * 1e-6;
            while (traces.computing()) {
                QElapsedTimer turn;
                turn.start();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                longest_turn = std::max(longest_turn, static_cast<double>(turn.nsecsElapsed()) * 1e-6);
            }
            state.counters[std::string(name) + "_ready_ms"] = static_cast<double>(t.nsecsElapsed()) * 1e-6;
            state.counters[std::string(name) + "_longest_gui_turn_ms"] = longest_turn;
        };
        const std::vector<int> refs = viewer.channel_table().ids_of(ChannelKind::BlockReference);
        if (!refs.empty()) add_trace({QStringLiteral("reference_difference"), {0, refs.front()}}, "derived_difference");
        add_trace({QStringLiteral("rate"), {1}, {60}}, "derived_rate");
    }
}
BENCHMARK(BM_OpenDayFileInViewer)->Arg(24)->Arg(72)->Unit(benchmark::kSecond)->Iterations(1);

// The live channels of a long run: 24 wells and BlockRef00 with their display buffers full
// (100,000 samples each), times jittered as real ones are (2.2 % of steps go back).
ChannelMap& jittered_channels()
{
    static ChannelMap channels;
    if (!channels.empty()) return channels;
    std::mt19937 rng(3);
    std::bernoulli_distribution back(0.022);
    std::uniform_real_distribution<double> step_back(0.001, 0.018);
    channels[100] = std::make_unique<ChannelController>(100, host());
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    for (int w = 0; w < 24; ++w) channels[w] = std::make_unique<ChannelController>(w, host());
    std::map<int, double> last;
    for (int i = 0; i < 100000; ++i) {
        for (auto& [id, c] : channels) {
            host().clock = i > 0 && back(rng) ? last[id] - step_back(rng) : i * 0.1;
            last[id] = host().clock;
            c->update_data(0, 25.0 + (id < 100 ? 0.01 * id + 0.5 * std::sin(i * 1e-3) : 0.0), "IR_AVG", nullptr);
        }
    }
    return channels;
}

// One live tick as the GUI thread lives it: the snapshot, the raw plot, handing the analysis
// over, and later drawing its result, both plots repainted at the window's real size. The
// analysis itself runs on its own thread and is not counted (its time is the label).
void BM_LiveTickGuiThread(benchmark::State& state)
{
    EnergyAnalysisWindow window(nullptr, std::make_shared<NoPrompts>(), std::make_shared<SystemClock>());
    window.set_channels([] { return controllers_of(jittered_channels()); });
    window.resize(1400, 820);
    window.show();
    window._set_live_mode(true);
    window.stop_live_timer();  // the benchmark ticks
    while (window.analyses_shown() < 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double worker_wait = 0, ticking = 0, drawing = 0;
    for (auto _ : state) {
        const int before = window.analyses_shown();
        const double cpu_before = thread_cpu_seconds();
        window._on_live_tick();
        ticking += thread_cpu_seconds() - cpu_before;
        QElapsedTimer waited;
        waited.start();
        while (window.analyses_shown() == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worker_wait += waited.nsecsElapsed() * 1e-9;
        const double drawing_from = thread_cpu_seconds();
        // As the event loop goes on: the plots' queued replots, then one paint of what changed.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        drawing += thread_cpu_seconds() - drawing_from;
        // Waiting sleeps in the event loop, so the thread's processor time is its work alone.
        state.SetIterationTime(thread_cpu_seconds() - cpu_before);
    }
    state.counters["wall_ms_until_result"] = benchmark::Counter(worker_wait * 1e3 / state.iterations());
    state.counters["snapshot_ms"] = benchmark::Counter(ticking * 1e3 / state.iterations());
    state.counters["replot_ms"] = benchmark::Counter(drawing * 1e3 / state.iterations());
    window._set_live_mode(false);
}
BENCHMARK(BM_LiveTickGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return run_benchmarks<QApplication>(argc, argv);
}
