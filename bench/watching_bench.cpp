// What watching and recording published runs cost, against a real Mosquitto broker on this
// machine, with the readers' programs in a process of their own (this program started again
// with --publish): a watching window at the link's full rate, and the recorder with ten readers
// at that rate (its share of a core per reader, and its memory as the run goes on).
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/main_window.h"
#include "app/remote_view.h"
#include "bench_prompts.h"
#include "bench_support.h"
#include "common/memory.h"
#include "publishing/payloads.h"
#include "run/remote_watch.h"
#include "run_recorder.h"
#include "support/mqtt_broker.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

constexpr int ROWS_PER_TICK = 460;  // 4,600 rows a second over the link, in 100 ms batches

double self_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double resident_mb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

publishing::ClientSettings local_broker(int port)
{
    publishing::ClientSettings s;
    s.address.host = QStringLiteral("127.0.0.1");
    s.address.port = port;
    s.address.prefix = QStringLiteral("bench");
    return s;
}

int channel_of_row(int k) { return k % 26 < 24 ? k % 26 : 100 + k % 26 - 24; }

// The readers' programs: `readers` links, each sending a 24-well reader's configuration and
// 460 samples every 100 ms, as LivePublisher does, for `seconds`.
int publish(int port, int readers, int seconds)
{
    const QDateTime start = QDateTime::currentDateTime();
    std::vector<std::unique_ptr<publishing::MqttClient>> links;
    publishing::ReaderDescription d{QStringLiteral("VORIN-24"), QStringLiteral("mlx_ir"), 24, {}, start, {}};
    for (int k = 0; k < 26; ++k) d.names[channel_of_row(k)] = QStringLiteral("Sample %1").arg(channel_of_row(k));
    for (int i = 0; i < readers; ++i) {
        publishing::ClientSettings s = local_broker(port);
        s.device_id = QStringLiteral("READER-%1").arg(i);
        links.push_back(std::make_unique<publishing::MqttClient>(s));
        links.back()->publish_retained("configuration", publishing::configuration_payload(d));
    }
    QElapsedTimer run;
    run.start();
    for (int tick = 0; tick < seconds * 10; ++tick) {
        const double t = tick * 0.1;
        std::vector<publishing::PublishedSample> batch;
        for (int k = 0; k < ROWS_PER_TICK; ++k) {
            const int channel = channel_of_row(k);
            batch.push_back({channel, d.names[channel], t + (k / 26) * 0.1 / 18 + k * 1e-6, 25.0 + 1e-3 * k + 0.01 * tick, 1.8e9 + t, QStringLiteral("IR_AVG")});
        }
        const std::string payload = publishing::samples_payload(batch);
        for (auto& link : links) link->publish("samples", payload);
        while (run.elapsed() < (tick + 1) * 100) QThread::msleep(2);
    }
    return 0;
}

struct Publishers {
    QProcess process;
    Publishers(int port, int readers, int seconds)
    {
        process.start(QCoreApplication::applicationFilePath(),
                      {"--publish", QString::number(port), QString::number(readers), QString::number(seconds)});
        process.waitForStarted(10000);
    }
    ~Publishers()
    {
        process.kill();
        process.waitForFinished(10000);
    }
};

}  // namespace

// A shown 1600×1000 window watching one reader at the link's full rate: 3 s of warm-up, then
// 10 s measured, this whole process's share of one core (compare BM_PublishingAtFullRate/0,
// the reader's own window at that rate).
void BM_WatchingAtFullRate(benchmark::State& state)
{
    MosquittoBroker broker;
    if (!broker.start()) return state.SkipWithError("mosquitto could not be started");
    for (auto _ : state) {
        Publishers readers(broker.port(), 1, 20);
        QTemporaryDir folder;
        Services services = local_services(folder.path(), std::make_shared<SystemReaderDiscovery>(), std::make_shared<NoPrompts>());
        services.watch = Services::WatchTarget{local_broker(broker.port()), QStringLiteral("READER-0")};
        MainWindow w(services);
        w.resize(1600, 1000);
        w.show();
        run_for(3000);
        const double before = self_cpu_seconds();
        const std::size_t rows_before = w.run().channel(0) ? w.run().channel(0)->logged_data().size() : 0;
        QElapsedTimer run;
        run.start();
        run_for(10000);
        const double seconds = run.nsecsElapsed() * 1e-9;
        state.counters["process_cpu_percent"] = 100.0 * (self_cpu_seconds() - before) / seconds;
        state.counters["rows_per_s"] =
            w.run().channel(0) ? 26.0 * static_cast<double>(w.run().channel(0)->logged_data().size() - rows_before) / seconds : 0;
        state.counters["repeats"] = static_cast<double>(w.remote().remote_watch()->repeats());
        state.counters["missed"] = static_cast<double>(w.remote().remote_watch()->link().missed);
        w.close();
    }
}
BENCHMARK(BM_WatchingAtFullRate)->Iterations(1)->Unit(benchmark::kSecond);

// The recorder with ten readers at the full rate for Arg seconds, after 15 s of warm-up (the
// repeat filters fill in the first seconds): its share of one core per reader, and its
// resident memory at the start and end of the measured stretch and at its highest (sampled
// every second). `--benchmark_filter=RecorderTenReaders/3600` is the hour.
void BM_RecorderTenReaders(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    vorin::return_freed_memory();  // as vorin-record does
    MosquittoBroker broker;
    if (!broker.start()) return state.SkipWithError("mosquitto could not be started");
    for (auto _ : state) {
        QTemporaryDir folder;
        RecorderOptions o;
        o.broker = local_broker(broker.port());
        o.folder = folder.path();
        auto recorder = std::make_unique<RunRecorder>(o);
        recorder->start();
        Publishers readers(broker.port(), 10, seconds + 20);
        run_for(15000);
        const double before = self_cpu_seconds();
        const std::uint64_t samples_before = recorder->counts().samples;
        const double memory_start = resident_mb();
        double memory_peak = memory_start;
        QElapsedTimer run;
        run.start();
        for (int s = 1; s <= seconds; ++s) {
            run_for(1000);
            memory_peak = std::max(memory_peak, resident_mb());
            if (s % 300 == 0) std::fprintf(stderr, "after %d s: %.1f MB resident, %.0f rows/s\n", s, resident_mb(),
                                           static_cast<double>(recorder->counts().samples - samples_before) / s);
        }
        const double elapsed = run.nsecsElapsed() * 1e-9;
        const double cpu = 100.0 * (self_cpu_seconds() - before) / elapsed;
        state.counters["cpu_percent_per_reader"] = cpu / 10.0;
        state.counters["rows_per_s"] = static_cast<double>(recorder->counts().samples - samples_before) / elapsed;
        state.counters["rss_start_MB"] = memory_start;
        state.counters["rss_end_MB"] = resident_mb();
        state.counters["rss_peak_MB"] = memory_peak;
        state.counters["missed"] = static_cast<double>(recorder->link().missed);
        state.counters["repeats"] = static_cast<double>(recorder->counts().repeats);
        recorder.reset();  // writes the ten runs out (not measured)
    }
}
BENCHMARK(BM_RecorderTenReaders)->Arg(60)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--publish") {
        QCoreApplication app(argc, argv);
        return publish(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    return vorin::run_benchmarks<QApplication>(argc, argv);
}
