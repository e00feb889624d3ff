#include <malloc.h>
#include <cstring>
// Hot paths of the main window: one plot refresh tick with every channel full and dirty,
// ingest of well samples with the sidebar update, and the GUI thread's load while a
// simulated 24-well reader streams at the link's full rate.
#include "common/memory.h"
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/channel_actions.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/tool_windows.h"
#include "bench_prompts.h"
#include "bench_reader.h"
#include "device/line_protocol.h"
#include "device/simulated_reader.h"
#include "recording/all_channels_export.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/derived_traces.h"

using namespace vorin;

namespace {

QTemporaryDir& cache_dir()
{
    static QTemporaryDir dir;
    return dir;
}

std::unique_ptr<MainWindow> window_with(std::shared_ptr<Clock> clock, std::shared_ptr<InstrumentHandle> instrument = nullptr)
{
    auto discovery = std::make_shared<OneReader>();
    discovery->instrument = std::move(instrument);
    Services s = local_services(cache_dir().path(), discovery, std::make_shared<NoPrompts>());
    s.clock = std::move(clock);
    return std::make_unique<MainWindow>(s);
}

// 24 infrared wells and 2 block references, each holding a full 100,000-point series at 10 Hz.
std::unique_ptr<MainWindow> full_window(std::shared_ptr<ManualClock> clock)
{
    auto w = window_with(clock);
    Json channels = Json::array();
    for (int i = 0; i < 26; ++i) channels.push_back({{"block_sensor", i >= 24}});
    w->on_config_received(Json{{"device_id", "B"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}, {"channels", channels}});
    for (int i = 0; i < MAX_DATA_POINTS; ++i) {
        clock->advance(0.1);
        for (int well = 0; well < 24; ++well) w->process_data(well, 0, 25.0 + std::sin(i * 1e-3 + well), "IR_AVG");
        w->process_data(100, 0, 24.0, "BLOCKREF0");
        w->process_data(101, 0, 24.5, "BLOCKREF1");
    }
    return w;
}

void BM_FlushFullChannels(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    auto w = full_window(clock);
    w->live_plot()._on_avg_seconds_changed(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        for (int id : w->run().channels().ids()) w->live_plot().mark_dirty(id, true);
        w->live_plot().draw_now();
    }
    state.SetLabel(state.range(0) ? "averaging 60 s" : "averaging off");
}
BENCHMARK(BM_FlushFullChannels)->Arg(0)->Arg(60)->Unit(benchmark::kMillisecond);

// The refresh a user lives with: every 100 ms one new row per channel arrived since the last.
// Arg 2: following the live edge, or zoomed into the newest half and held with the readout on.
void BM_FlushAfterNewRows(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    auto w = full_window(clock);
    w->live_plot()._on_avg_seconds_changed(static_cast<double>(state.range(0)));
    w->live_plot().draw_now();
    if (state.range(1)) {  // zoomed into the newest half and held, the readout showing
        w->resize(1600, 1000);
        w->show();
        w->live_plot().stop_following();
        const QCPRange whole = w->live_plot().single_plot()->xAxis->range();
        w->live_plot().single_plot()->xAxis->setRange(whole.center(), whole.upper);
        const QPoint centre = w->live_plot().single_plot()->axisRect()->rect().center();
        QMouseEvent hover(QEvent::MouseMove, centre, w->live_plot().single_plot()->mapToGlobal(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->live_plot().single_plot(), &hover);
    }
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock->advance(0.1);
        ++i;
        for (int well = 0; well < 24; ++well) w->process_data(well, 0, 25.0 + std::sin(i * 1e-3 + well), "IR_AVG");
        w->process_data(100, 0, 24.0, "BLOCKREF0");
        w->process_data(101, 0, 24.5, "BLOCKREF1");
        state.ResumeTiming();
        w->live_plot().draw_now();
    }
    state.SetLabel(QStringLiteral("%1%2").arg(state.range(0) ? "averaging 60 s" : "averaging off", state.range(1) ? ", zoomed and held, readout on" : "").toStdString());
}
BENCHMARK(BM_FlushAfterNewRows)->ArgsProduct({{0, 60}, {0, 1}})->Unit(benchmark::kMillisecond);

// The refresh of a whole day's run (24 wells and 2 block references at 10 Hz, 864,000 rows
// each): every 100 ms one new row per channel. Arg 0: following with "All" (the hours before the
// display series drawn from the overviews); 1: held on an hour of the morning (its exact rows
// read once on the worker, then kept). Run with QT_SCALE_FACTOR=2 for a high-density screen.
void BM_FlushWholeDay(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    auto w = window_with(clock);
    Json channels = Json::array();
    for (int i = 0; i < 26; ++i) channels.push_back({{"block_sensor", i >= 24}});
    w->on_config_received(Json{{"device_id", "B"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}, {"channels", channels}});
    int i = 0;
    const auto one_row_each = [&] {
        clock->advance(0.1);
        ++i;
        for (int well = 0; well < 24; ++well) w->process_data(well, 0, 25.0 + std::sin(i * 1e-3 + well), "IR_AVG");
        w->process_data(100, 0, 24.0, "BLOCKREF0");
        w->process_data(101, 0, 24.5, "BLOCKREF1");
    };
    while (i < 864000) one_row_each();
    w->resize(1600, 1000);
    w->show();
    LivePlot& plot = w->live_plot();
    plot.stop_refresh_timer();
    plot.draw_now();
    if (state.range(0)) {
        plot.stop_following();
        plot.single_plot()->xAxis->setRange(3 * 3600, 4 * 3600);
        plot.draw_now();
        QElapsedTimer read;
        read.start();
        while (plot.reading_old_rows() && read.elapsed() < 60000) QCoreApplication::processEvents();
        plot.refresh_tick();  // draws what was read
        state.counters["exact_read_ms"] = static_cast<double>(read.elapsed());
    }
    for (auto _ : state) {
        state.PauseTiming();
        one_row_each();
        state.ResumeTiming();
        plot.draw_now();
        w->live_plot().single_plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["points_drawn"] = static_cast<double>(w->live_plot().line(0)->dataCount());
    state.SetLabel(state.range(0) ? "held on an hour of the morning, replotted" : "All, following, replotted");
}
BENCHMARK(BM_FlushWholeDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProcessWellSample(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    auto w = window_with(clock);
    w->on_config_received(Json{{"device_id", "B"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    std::size_t i = 0;
    for (auto _ : state) {
        clock->advance(0.001);
        w->process_data(static_cast<int>(i & 3), 5, 25.0 + (i % 100) * 0.001, QStringLiteral("IR_AVG"));
        if ((++i & 0xfffff) == 0) {
            state.PauseTiming();
            for (int id : w->run().channels().ids()) w->run().channel(id)->clear_data();
            w->live_plot().clear_dirty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProcessWellSample);

// Processor seconds of the calling thread (RUSAGE_THREAD) or of the whole process (RUSAGE_SELF).
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double thread_cpu_seconds() { return cpu_seconds(RUSAGE_THREAD); }

// Not a timing loop: runs the demo set-up for ten seconds and reports the GUI thread's load.
void BM_LiveStreamGuiLoad(benchmark::State& state)
{
    for (auto _ : state) {
        SimulatedModel model = SimulatedModel::vorin24_photodiode();
        model.reader_type = QStringLiteral("mlx_ir");  // no calibration service needed
        model.frames_per_second = 4600.0 / 26.0;        // 26 rows a frame: the link's full rate
        auto instrument = std::make_shared<InstrumentHandle>(model);
        auto w = window_with(std::make_shared<SystemClock>(), instrument);
        w->show();
        QElapsedTimer wait;
        wait.start();
        while (!w->run().reader().configured && wait.elapsed() < 5000) QCoreApplication::processEvents();
        double worst_lateness_ms = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst_lateness_ms = std::max(worst_lateness_ms, tick.nsecsElapsed() * 1e-6 - 20.0);
            tick.restart();
        });
        probe.start(20);
        const std::size_t rows_before = w->run().channel(0)->logged_data().size();
        const double cpu_before = thread_cpu_seconds();
        QElapsedTimer run;
        run.start();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = run.nsecsElapsed() * 1e-9;
        std::size_t rows = 0;
        for (const ChannelController* c : w->run().channels().controllers()) rows += c->logged_data().size();
        state.counters["gui_cpu_percent"] = 100.0 * (thread_cpu_seconds() - cpu_before) / seconds;
        state.counters["rows_per_second"] = static_cast<double>(rows - rows_before * 26) / seconds;
        state.counters["worst_event_delay_ms"] = worst_lateness_ms;
        w->close();
    }
}
BENCHMARK(BM_LiveStreamGuiLoad)->Iterations(1)->Unit(benchmark::kSecond);

double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Resident memory of one kind from /proc/self/status ("RssAnon", "RssFile"), in MB: heap and
// mapped file pages grow for different reasons.
double resident_kind_mb(const char* kind)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(kind)) return line.mid(static_cast<qsizetype>(std::strlen(kind)) + 1).trimmed().split(' ').value(0).toDouble() / 1000.0;
    return 0;
}

struct YesPrompts : NoPrompts {
    void question(QWidget*, const QString&, const QString&, const QString&, const QString&, bool, Default,
                  std::function<void(bool)> answered) override
    {
        answered(true);
    }
};

// Text rows of the simulated instrument go through the real line parser into the window.
struct WindowFeed : ProtocolSink {
    MainWindow& window;
    explicit WindowFeed(MainWindow& w) : window(w) {}
    void on_sample(const Sample& s) override { window.process_data(s.channel, s.ms_offset, s.period, s.tag_id); }
};

// Simulated seconds of the instrument (24 infrared wells, two block references) as fast as the
// machine allows, arrival times spread over each simulated second.
template <typename SettableClock>
std::size_t feed_seconds(SimulatedInstrument& instrument, LineProtocol& protocol, SettableClock& clock, int seconds, double step = 1.0)
{
    std::size_t rows = 0;
    const double start = clock.now();
    for (int second = 0; second < seconds; ++second) {
        instrument.advance(step);
        const QList<QByteArray> lines = instrument.take_output().split('\n');
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (lines[k].isEmpty()) continue;
            clock.set(start + (second + 1 + static_cast<double>(k) / static_cast<double>(lines.size())) * step);
            protocol._process_line(QString::fromLatin1(lines[k]));
            ++rows;
        }
        if (second % 10 == 0) QCoreApplication::processEvents();  // the journal's timer
    }
    return rows;
}

// A clock set back while the series are filled, then running with the system's.
struct FillThenLiveClock : Clock {
    SystemClock system;
    std::optional<double> fixed;
    double now() const override { return fixed ? *fixed : system.now(); }
    void set(double t) { fixed = t; }
    QDateTime now_local() const override { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000)); }
};

// A 1600×1000 window of 24 wells and two block references streaming `rate` frames a second,
// whose series already hold `samples` samples of the same simulated experiment (fed through
// the real line parser, ending now); Arg `array` opens the array view.
std::unique_ptr<MainWindow> streaming_window(double rate, double samples, bool array, std::shared_ptr<InstrumentHandle>& instrument)
{
    SimulatedModel model = SimulatedModel::vorin24_photodiode();
    model.reader_type = QStringLiteral("mlx_ir");
    model.frames_per_second = rate;
    instrument = std::make_shared<InstrumentHandle>(model);
    auto clock = std::make_shared<FillThenLiveClock>();
    auto w = window_with(clock, instrument);
    w->resize(1600, 1000);
    w->show();
    QElapsedTimer wait;
    wait.start();
    while (!w->run().reader().configured && wait.elapsed() < 5000) QCoreApplication::processEvents();
    if (array) w->live_plot()._switch_plot_view(vorin::PlotView::Array);
    const int filled = static_cast<int>(samples / rate);
    clock->set(clock->system.now() - filled);
    SimulatedInstrument earlier(model);
    WindowFeed feed(*w);
    LineProtocol protocol(feed, [](const QString&) {});
    feed_seconds(earlier, protocol, *clock, filled);
    clock->fixed.reset();
    return w;
}

void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What drawing costs where a user lives: 24 wells and two block references streaming at Arg 0
// samples per second each (10: the demo's rate; 100: 2,600 rows/s) into a 1600×1000 window
// whose series already hold Arg 1 samples, so every refresh draws full lines; Arg 2:
// the single view (0) or the array view (1); Arg 3: all of the run (0), the last 10 minutes on
// a clock-time axis (1) or the newest minute (2; with 177 frames a second: the link's full rate). The device pixel ratio is the screen's: run with
// QT_SCALE_FACTOR=2 for a high-density screen (reported as device_pixel_ratio). Reports
// the whole process's and the GUI thread's share of one core over 10 s, after 3 s of warm-up.
void steady_state_drawing(benchmark::State& state, bool rates)
{
    for (auto _ : state) {
        std::shared_ptr<InstrumentHandle> instrument;
        auto w = streaming_window(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)), state.range(2), instrument);
        if (rates)  // every well's 60 s rate, drawn live beside it
            for (int id : w->run().channels().ids_of(vorin::ChannelKind::Well))
                w->run().derived().add({QStringLiteral("rate"), {id}, {60}}, QStringLiteral("d/dt"), Qt::black);
        if (state.range(3) == 1) {  // how a scientist watches hours of a run: the last 10 minutes on a clock
            w->live_plot().set_time_window(600);
            w->live_plot().set_time_axis(vorin::TimeAxis::Clock);
        } else if (state.range(3) == 2) {  // the newest minute: the live edge moves every refresh
            w->live_plot().set_time_window(60);
        }
        auto run_for = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        // The window's own refresh, timed: the same 100 ms timer calling the same tick.
        w->live_plot().stop_refresh_timer();
        QTimer refresh;
        double flush_ms = 0;
        int flushes = 0;
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            const double before = thread_cpu_seconds();
            w->live_plot().refresh_tick();
            flush_ms += (thread_cpu_seconds() - before) * 1e3;
            ++flushes;
        });
        refresh.start(PLOT_UPDATE_INTERVAL);
        run_for(3000);
        flush_ms = 0;
        flushes = 0;
        const double process_before = cpu_seconds(RUSAGE_SELF), gui_before = thread_cpu_seconds();
        QElapsedTimer run;
        run.start();
        run_for(10000);
        const double seconds = run.nsecsElapsed() * 1e-9;
        state.counters["process_cpu_percent"] = 100.0 * (cpu_seconds(RUSAGE_SELF) - process_before) / seconds;
        state.counters["gui_cpu_percent"] = 100.0 * (thread_cpu_seconds() - gui_before) / seconds;
        state.counters["refresh_ms"] = flush_ms / std::max(1, flushes);
        state.counters["points_per_line"] = static_cast<double>(w->live_plot().line(0)->data()->size());
        static const char* const windows[] = {"", ", last 10 min, clock time", ", last minute"};
        state.SetLabel(std::string(state.range(2) ? "array view" : "single view") + windows[state.range(3)]);
        state.counters["device_pixel_ratio"] = w->devicePixelRatioF();
        state.counters["samples_per_channel"] = static_cast<double>(w->run().channel(0)->temp_data().size());
        state.counters["resident_MB"] = resident_mb();
        w->close();
    }
}

void BM_SteadyStateDrawing(benchmark::State& state) { steady_state_drawing(state, false); }

// The same with every well's rate (60 s window) as a derived trace of its own, drawn live on
// the right axis: what 24 rate traces cost beside the plain view.
void BM_SteadyStateDrawingWithRates(benchmark::State& state) { steady_state_drawing(state, true); }
BENCHMARK(BM_SteadyStateDrawingWithRates)->Args({177, MAX_DATA_POINTS, 0, 2})->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_SteadyStateDrawing)
    ->ArgsProduct({{10, 100}, {2 * DISPLAY_POINT_BUDGET, MAX_DATA_POINTS}, {0, 1}, {0, 1}})
    ->Args({177, MAX_DATA_POINTS, 0, 2})  // the link's full rate, the newest minute
    ->Args({177, MAX_DATA_POINTS, 1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Records when a widget paints.
struct PaintTimes : QObject {
    QElapsedTimer clock;
    std::vector<double> ms;
    explicit PaintTimes(QWidget* widget)
    {
        clock.start();
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ms.push_back(clock.nsecsElapsed() * 1e-6);
        return false;
    }
};

// How long a wheel notch takes to its final picture while the reader streams: from the wheel
// event to the last repaint of the plot in the second after it (a picture corrected on later
// refresh ticks counts until its last correction). Arg 0: zooming within the display series
// (the newest 100,000 samples); 1: into the run before them, whose exact rows are read back on
// a worker. Ten notches towards the run's early part, each timed.
void BM_ZoomSettles(benchmark::State& state)
{
    for (auto _ : state) {
        std::shared_ptr<InstrumentHandle> instrument;
        const double samples = state.range(0) ? 3.0 * MAX_DATA_POINTS : 0.9 * MAX_DATA_POINTS;
        auto w = streaming_window(100, samples, false, instrument);
        QCustomPlot* plot = w->live_plot().single_plot();
        run_events_for(3000);
        PaintTimes paints(plot);
        std::vector<double> settle_ms;
        std::size_t repaints = 0;
        for (int notch = 0; notch < 10; ++notch) {
            // Over the first fifth of the plot: the old part when there is one.
            const QRect area = plot->axisRect()->rect();
            const QPointF at(area.left() + area.width() * 0.2, area.center().y());
            QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            paints.ms.clear();
            const double sent = paints.clock.nsecsElapsed() * 1e-6;
            QApplication::sendEvent(plot, &wheel);
            run_events_for(1000);
            repaints += paints.ms.size();
            settle_ms.push_back(paints.ms.empty() ? 0.0 : paints.ms.back() - sent);
        }
        std::sort(settle_ms.begin(), settle_ms.end());
        state.counters["settle_ms_median"] = settle_ms[settle_ms.size() / 2];
        state.counters["settle_ms_max"] = settle_ms.back();
        state.counters["repaints_per_notch"] = static_cast<double>(repaints) / static_cast<double>(settle_ms.size());
        state.SetLabel(state.range(0) ? "into the run before the display series" : "within the display series");
        w->close();
    }
}
BENCHMARK(BM_ZoomSettles)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// A window's outside world for runs fed faster than real time: the given clock and prompts,
// no reader found, the journal in `recovery` of the benchmark's folder.
Services simulated_time_services(std::shared_ptr<Clock> clock, std::shared_ptr<Prompter> prompter, const QString& recovery)
{
    Services s = local_services(cache_dir().filePath(recovery), std::make_shared<OneReader>(), std::move(prompter));
    s.clock = std::move(clock);
    return s;
}

// A 24-hour run at 10 Hz per well (Arg 260 rows/s) or at the link's full rate (Arg 4600), with
// the journal on: rows per second, resident memory at the end, one refresh of every channel
// (without smoothing and with 60 s), the all-channels export, the journal's size per hour; then
// Clear All and a second day, whose end must hold about the memory of the first.
void BM_TwentyFourHourRun(benchmark::State& state)
{
    for (auto _ : state) {
        auto clock = std::make_shared<ManualClock>();
        const Services s = simulated_time_services(clock, std::make_shared<YesPrompts>(), QStringLiteral("recovery-day"));
        MainWindow w(s);
        w.resize(1600, 1000);
        w.live_plot().stop_refresh_timer();  // fed faster than real time: the refresh is measured at the end
        SimulatedModel model = SimulatedModel::vorin24_photodiode();
        model.reader_type = QStringLiteral("mlx_ir");
        model.frames_per_second = static_cast<double>(state.range(0)) / 26.0;
        SimulatedInstrument instrument(model);
        w.on_config_received(instrument.configuration());
        WindowFeed feed(w);
        LineProtocol protocol(feed, [](const QString&) {});
        QElapsedTimer timer;
        timer.start();
        const std::size_t rows = feed_seconds(instrument, protocol, *clock, 86400);
        state.counters["rows_per_s"] = static_cast<double>(rows) / (timer.nsecsElapsed() * 1e-9);
        // The end of a day: steady refresh ticks (each after the 0.1 s of data a refresh sees),
        // the all-channels export; the same on both days, so their memory compares.
        auto end_of_day = [&](bool report) {
            if (report) state.counters["rss_end_MB"] = resident_mb();
            for (double averaging : {0.0, 60.0}) {
                w.live_plot()._on_avg_seconds_changed(averaging);
                w.live_plot().draw_now();
                QElapsedTimer tick;
                double total = 0;
                for (int i = 0; i < 50; ++i) {
                    feed_seconds(instrument, protocol, *clock, 1, 0.1);
                    tick.start();
                    w.live_plot().draw_now();
                    total += tick.nsecsElapsed() * 1e-6;
                }
                if (report) state.counters[averaging > 0 ? "tick_60s_ms" : "tick_ms"] = total / 50;
            }
            w.live_plot()._on_avg_seconds_changed(0.0);
            std::vector<const ChannelController*> all;
            for (const ChannelController* c : w.run().channels().controllers())
                if (!c->logged_data().empty()) all.push_back(c);
            QTemporaryDir out;
            QElapsedTimer export_time;
            export_time.start();
            if (!_write_all_channels_csv(out.filePath("day.csv"), all).ok) state.SkipWithError("export failed");
            for (const ChannelController* c : all) c->logged_data().release_stored();
            if (report) state.counters["export_s"] = export_time.nsecsElapsed() * 1e-9;
            release_free_memory();  // what is held, not what the allocator keeps for reuse
            return resident_mb();
        };
        const double first_day_mb = end_of_day(true);
        state.counters["rss_after_export_MB"] = first_day_mb;
        if (RunJournal* journal = w.journal()) {
            journal->sync();
            state.counters["journal_MB_per_h"] = static_cast<double>(journal->bytes_written()) / 24 / 1e6;
        }
        w.actions().clear_all_data();
        w.live_plot().stop_refresh_timer();
        feed_seconds(instrument, protocol, *clock, 86400);
        const double second_day_mb = end_of_day(false);
        state.counters["rss_second_day_MB"] = second_day_mb;
        state.counters["second_day_vs_first_percent"] = 100.0 * second_day_mb / first_day_mb;
        w.close();
        QDir(s.recovery_folder).removeRecursively();
    }
}
BENCHMARK(BM_TwentyFourHourRun)->Arg(260)->Arg(4600)->Iterations(1)->Unit(benchmark::kSecond);

// The real window (1600×1000, shown) at the link's full rate (4,560 rows/s) for hours of
// simulated time: Arg 0 wells (4 or 24, plus two block references), Arg 1 what is open (0 the
// single view, 1 the array view, 2 a held view of the first ten minutes, 3 the single view with
// a live Energy Analysis window), Arg 2 hours. Rows go through the real parser with the journal
// and chunk file on; every simulated second the window's own refresh tick runs and the event
// loop draws. Reports the resident memory (after handing free memory back) at each hour and
// its growth per hour after the first.
void BM_WindowMemoryOverHours(benchmark::State& state)
{
    const int wells = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const int hours = static_cast<int>(state.range(2));
    for (auto _ : state) {
        auto clock = std::make_shared<ManualClock>();
        const Services s = simulated_time_services(clock, std::make_shared<NoPrompts>(), QStringLiteral("recovery-hours"));
        MainWindow w(s);
        w.resize(1600, 1000);
        w.show();
        w.live_plot().stop_refresh_timer();  // ticked once per simulated second below
        SimulatedModel model = wells == 24 ? SimulatedModel::vorin24_photodiode() : SimulatedModel::vorin4_photodiode();
        model.reader_type = QStringLiteral("mlx_ir");
        model.frames_per_second = 4560.0 / (wells + 2);
        SimulatedInstrument instrument(model);
        w.on_config_received(instrument.configuration());
        WindowFeed feed(w);
        LineProtocol protocol(feed, [](const QString&) {});
        if (mode == 1) w.live_plot()._switch_plot_view(vorin::PlotView::Array);
        feed_seconds(instrument, protocol, *clock, 600);
        if (mode == 2) {
            w.live_plot().stop_following();
            w.live_plot().single_plot()->xAxis->setRange(QCPRange(0, 600));
        }
        if (mode == 3) {
            w.tool_windows()._open_energy_analysis();
            w.tool_windows().energy_window()->_set_live_mode(true);
        }
        std::vector<double> resident;
        std::vector<std::pair<int, double>> every_ten_minutes;  // (second, MB) from minute 12 on
        std::vector<double> each_minute;                        // MB from minute 12 on, as it is
        double anon_at_12 = 0, file_at_12 = 0, heap_at_12 = 0;
        const auto heap_in_use_mb = [] {
            const struct mallinfo2 m = mallinfo2();
            return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
        };
        for (int second = 600; second < hours * 3600; ++second) {
            feed_seconds(instrument, protocol, *clock, 1);
            w.live_plot().refresh_tick();
            w.check_unresponsive_channels();  // the window's once-a-second check, on simulated time
            QCoreApplication::processEvents();
            if ((second + 1) % 60 == 0 && second + 1 >= 720) each_minute.push_back(resident_mb());
            if ((second + 1) % 60 == 0 && qEnvironmentVariableIsSet("VORIN_BENCH_MINUTES"))
                std::fprintf(stderr, "minute %d anon %.1f file %.1f\n", (second + 1) / 60, resident_kind_mb("RssAnon:"),
                             resident_kind_mb("RssFile:"));
            if ((second + 1) % 600 == 120) {
                release_free_memory();
                every_ten_minutes.emplace_back(second + 1, resident_mb());
                if (every_ten_minutes.size() == 1)
                    anon_at_12 = resident_kind_mb("RssAnon:"), file_at_12 = resident_kind_mb("RssFile:"), heap_at_12 = heap_in_use_mb();
                if (every_ten_minutes.size() == 1 && qEnvironmentVariableIsSet("VORIN_BENCH_SMAPS")) malloc_stats();
            }
            if ((second + 1) % 3600 == 0) {
                release_free_memory();
                resident.push_back(resident_mb());
                if (qEnvironmentVariableIsSet("VORIN_BENCH_SMAPS")) {
                    std::fprintf(stderr, "hour %d: anon %.1f MB file %.1f MB\n", (second + 1) / 3600, resident_kind_mb("RssAnon:"),
                                 resident_kind_mb("RssFile:"));
                    malloc_stats();
                }
            }
        }
        for (std::size_t h = 0; h < resident.size(); ++h) state.counters["rss_h" + std::to_string(h + 1) + "_MB"] = resident[h];
        // The steady state: from minute 12 (the display series are full) to the end.
        release_free_memory();
        every_ten_minutes.emplace_back(hours * 3600, resident_mb());
        if (every_ten_minutes.size() > 1) {
            const auto& [first_second, first_mb] = every_ten_minutes.front();
            const auto& [last_second, last_mb] = every_ten_minutes.back();
            state.counters["rss_min12_MB"] = first_mb;
            if (!each_minute.empty()) {  // the level's swing, minute by minute
                const auto [low, high] = std::minmax_element(each_minute.begin(), each_minute.end());
                state.counters["rss_lowest_from_min12_MB"] = *low;
                state.counters["rss_highest_from_min12_MB"] = *high;
            }
            state.counters["growth_KB_per_s_from_min12"] = (last_mb - first_mb) * 1000.0 / double(last_second - first_second);
            state.counters["anon_growth_MB"] = resident_kind_mb("RssAnon:") - anon_at_12;
            state.counters["file_growth_MB"] = resident_kind_mb("RssFile:") - file_at_12;
            state.counters["heap_in_use_growth_MB"] = heap_in_use_mb() - heap_at_12;
            if (qEnvironmentVariableIsSet("VORIN_BENCH_SMAPS")) {
                malloc_stats();
                QFile smaps(QStringLiteral("/proc/self/smaps"));
                if (smaps.open(QIODevice::ReadOnly)) {
                    std::map<QByteArray, double> by_name;
                    QByteArray name;
                    for (const QByteArray& line : smaps.readAll().split('\n')) {
                        if (!line.isEmpty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.contains('-')) {
                            const QList<QByteArray> parts = line.simplified().split(' ');
                            name = parts.size() > 5 ? parts.mid(5).join(' ') : QByteArray("[anon]");
                        } else if (line.startsWith("Rss:")) {
                            const double kb = line.mid(4).trimmed().split(' ').value(0).toDouble();
                            by_name[name] += kb / 1000.0;
                        }
                    }
                    for (const auto& [n, mb] : by_name)
                        if (mb > 2) std::fprintf(stderr, "%8.1f MB  %s\n", mb, n.constData());
                    const double before_release = resident_kind_mb("RssFile:");
                    for (const ChannelController* c : w.run().channels().controllers()) c->logged_data().release_stored();
                    std::fprintf(stderr, "file pages before and after releasing every stored chunk: %.1f, %.1f MB\n", before_release,
                                 resident_kind_mb("RssFile:"));
                }
            }
        }
        // The whole-run overviews beside the logs: fixed once each has its 4,096 buckets.
        std::size_t overview_bytes = 0;
        for (const ChannelController* c : w.run().channels().controllers()) overview_bytes += c->overview().memory_bytes();
        state.counters["overviews_MB"] = static_cast<double>(overview_bytes) / 1e6;
        if (resident.size() > 1)
            state.counters["growth_MB_per_h"] = (resident.back() - resident.front()) / static_cast<double>(resident.size() - 1);
        static const char* const names[] = {"single view", "array view", "held view", "live Energy Analysis"};
        state.SetLabel(std::to_string(wells) + " wells, " + names[mode]);
        if (w.tool_windows().energy_window()) w.tool_windows().energy_window()->close();
        w.close();
        QDir(s.recovery_folder).removeRecursively();
    }
}
BENCHMARK(BM_WindowMemoryOverHours)->ArgsProduct({{24, 4}, {0, 1, 2, 3}, {3}})->Iterations(1)->Unit(benchmark::kSecond);
// The link rate for 40 minutes: memory from minute 12 (when the display series are full) on.
BENCHMARK(BM_WindowMemoryOverHours)->Args({24, 0, 1})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowMemoryOverHours)
    ->Args({24, 0, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);  // six hours, to tell a slope from the heap's swings

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (!qEnvironmentVariableIsSet("VORIN_BENCH_MALLOC_DEFAULTS")) vorin::configure_memory_reuse();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
