// What publishing a live run over MQTT costs, against a real Mosquitto broker on this machine:
// the program's share of a core at the link's full rate with publishing off and on, and what a
// broker sees for ten readers at that rate.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "bench_prompts.h"
#include "bench_reader.h"
#include "bench_support.h"
#include "device/simulated_reader.h"
#include "publishing/payloads.h"
#include "support/mqtt_broker.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

constexpr double FULL_RATE = 4600.0;  // rows per second over the link

double seconds_of_ticks(const QByteArray& stat_line)
{
    // Fields after the command name (which may hold spaces) in parentheses: utime is the 12th, stime the 13th.
    const QList<QByteArray> fields = stat_line.mid(stat_line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double process_cpu_seconds(qint64 pid) { return seconds_of_ticks(read_all(QStringLiteral("/proc/%1/stat").arg(pid))); }

// Processor seconds of this process's threads that carry `name`.
double named_threads_cpu_seconds(const QString& name)
{
    double total = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (read_all(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() == name.toUtf8())
            total += seconds_of_ticks(read_all(QStringLiteral("/proc/self/task/%1/stat").arg(task)));
    return total;
}

double self_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A subscriber that takes everything under `filter` into a file, as a recorder would.
struct Recorder {
    QTemporaryDir dir;
    QProcess process;
    explicit Recorder(int port, const QString& filter)
    {
        process.setStandardOutputFile(dir.filePath("received"));
        process.start(program_path("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-t", filter, "-q", "1"});
        process.waitForStarted(10000);
    }
    ~Recorder()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    qint64 bytes() const { return QFileInfo(dir.filePath("received")).size(); }
};

// A broker for one benchmark; false (and the benchmark marked skipped) without Mosquitto.
bool broker_started(MosquittoBroker& broker, benchmark::State& state)
{
    if (broker.start()) return true;
    state.SkipWithError("mosquitto could not be started");
    return false;
}

publishing::ClientSettings local_broker(int port, const QString& prefix)
{
    publishing::ClientSettings s;
    s.address.host = QStringLiteral("127.0.0.1");
    s.address.port = port;
    s.address.prefix = prefix;
    return s;
}

// Row k of a 26-row frame: 24 wells, then block references 100 and 101.
int channel_of_row(int k) { return k % 26 < 24 ? k % 26 : 100 + k % 26 - 24; }

double network_thread_cpu_seconds() { return named_threads_cpu_seconds(QString::fromLatin1(publishing::NETWORK_THREAD_NAME)); }

}  // namespace

// Arg 0: publishing off (0) or on (1). A shown 1600×1000 window with a simulated 24-well
// infrared reader streaming 4,600 rows/s, 3 s of warm-up, then 10 s measured: the whole
// process's share of one core, the network thread's share, what arrived at a recorder. Run
// each in a process of its own (--benchmark_filter=PublishingAtFullRate/0, then /1): a second
// window in the same process draws measurably cheaper than the first.
void BM_PublishingAtFullRate(benchmark::State& state)
{
    const bool publishing = state.range(0) != 0;
    MosquittoBroker broker;
    if (!broker_started(broker, state)) return;
    Recorder recorder(broker.port(), QStringLiteral("bench/#"));
    for (auto _ : state) {
        SimulatedModel model = SimulatedModel::vorin24_photodiode();
        model.reader_type = QStringLiteral("mlx_ir");  // no calibration service needed
        model.frames_per_second = FULL_RATE / 26.0;     // 26 rows a frame
        auto discovery = std::make_shared<OneReader>();
        discovery->instrument = std::make_shared<InstrumentHandle>(model);
        QTemporaryDir folder;
        Services services = local_services(folder.path(), discovery, std::make_shared<NoPrompts>());
        if (publishing) {
            services.publish_to = local_broker(broker.port(), QStringLiteral("bench"));
        }
        MainWindow w(services);
        w.resize(1600, 1000);
        w.show();
        QElapsedTimer wait;
        wait.start();
        while (!w.run().reader().configured && wait.elapsed() < 5000) QCoreApplication::processEvents();
        run_for(3000);
        const double process_before = self_cpu_seconds();
        const double network_before = network_thread_cpu_seconds();
        const double broker_before = process_cpu_seconds(broker.pid());
        const qint64 received_before = recorder.bytes();
        const std::uint64_t sent_before = publishing ? w.publishing().publisher()->status().sent : 0;
        QElapsedTimer run;
        run.start();
        run_for(10000);
        const double seconds = run.nsecsElapsed() * 1e-9;
        state.counters["process_cpu_percent"] = 100.0 * (self_cpu_seconds() - process_before) / seconds;
        state.counters["network_thread_cpu_percent"] =
            100.0 * (network_thread_cpu_seconds() - network_before) / seconds;
        state.counters["broker_cpu_percent"] = 100.0 * (process_cpu_seconds(broker.pid()) - broker_before) / seconds;
        state.counters["received_kB_per_s"] = static_cast<double>(recorder.bytes() - received_before) / 1000.0 / seconds;
        if (publishing) {
            const publishing::LinkStatus s = w.publishing().publisher()->status();
            state.counters["messages_per_s"] = static_cast<double>(s.sent - sent_before) / seconds;
            state.counters["dropped"] = static_cast<double>(s.dropped);
        }
        state.SetLabel(publishing ? "publishing" : "not publishing");
        w.close();
    }
}
BENCHMARK(BM_PublishingAtFullRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The publishing path alone, at the link's full rate, without a window around it: a
// LivePublisher hears 460 rows every 100 ms (26 channels, named) through the same LogSink calls
// the channels' logs make, and sends to a local broker for 10 s. Reports the share of one core
// of the calling (GUI) thread and of the network thread.
void BM_PublishingPathAtFullRate(benchmark::State& state)
{
    MosquittoBroker broker;
    if (!broker_started(broker, state)) return;
    Recorder recorder(broker.port(), QStringLiteral("bench/#"));
    for (auto _ : state) {
        LivePublisher::Source source;
        source.device_id = [] { return std::optional<QString>(QStringLiteral("BENCH")); };
        source.describe = [] { return publishing::ReaderDescription{QStringLiteral("VORIN-24"), QStringLiteral("mlx_ir"), 24, {}, {}, {}}; };
        source.name_of = [](int channel) { return QStringLiteral("Sample ") + QString::number(channel); };
        source.run_start = [] { return 1.8e9; };
        source.now_local = [] { return QDateTime::currentDateTime(); };
        LivePublisher publisher(local_broker(broker.port(), QStringLiteral("bench")), source);
        QElapsedTimer wait;
        wait.start();
        while (publisher.status().state != publishing::LinkState::Connected && wait.elapsed() < 5000) QCoreApplication::processEvents();
        double t = 0;
        QTimer rows;  // the reader's rows as the log hands them over: 26 channels, 4,600 a second
        QObject::connect(&rows, &QTimer::timeout, [&] {
            for (int k = 0; k < 460; ++k) {
                const int channel = channel_of_row(k);
                publisher.row_appended(channel, t + k * 1e-4, 0.0, 25.0 + 1e-3 * k, QStringLiteral("IR_AVG"));
            }
            t += 0.1;
        });
        rows.start(100);
        run_for(2000);
        const double gui_before = thread_cpu_seconds();
        const double network_before = network_thread_cpu_seconds();
        const std::uint64_t sent_before = publisher.status().sent;
        QElapsedTimer run;
        run.start();
        run_for(10000);
        const double seconds = run.nsecsElapsed() * 1e-9;
        state.counters["gui_thread_cpu_percent"] = 100.0 * (thread_cpu_seconds() - gui_before) / seconds;
        state.counters["network_thread_cpu_percent"] =
            100.0 * (network_thread_cpu_seconds() - network_before) / seconds;
        state.counters["messages_per_s"] = static_cast<double>(publisher.status().sent - sent_before) / seconds;
        state.counters["dropped"] = static_cast<double>(publisher.status().dropped);
    }
}
BENCHMARK(BM_PublishingPathAtFullRate)->Iterations(1)->Unit(benchmark::kSecond);

// What the broker sees for ten readers at the full rate: ten clients, each publishing a
// batch of 460 samples (24 wells and 2 block references, named, as the program sends them)
// every 100 ms for 10 s, and one recorder subscribed to all of them.
void BM_BrokerWithTenReaders(benchmark::State& state)
{
    MosquittoBroker broker;
    if (!broker_started(broker, state)) return;
    Recorder recorder(broker.port(), QStringLiteral("lab/#"));
    for (auto _ : state) {
        std::vector<std::unique_ptr<publishing::MqttClient>> readers;
        for (int i = 0; i < 10; ++i) {
            publishing::ClientSettings s = local_broker(broker.port(), QStringLiteral("lab"));
            s.device_id = QStringLiteral("READER-%1").arg(i);
            readers.push_back(std::make_unique<publishing::MqttClient>(s));
        }
        const double broker_before = process_cpu_seconds(broker.pid());
        const double clients_before = network_thread_cpu_seconds();
        const qint64 received_before = recorder.bytes();
        QElapsedTimer run;
        run.start();
        double t = 0;
        std::size_t bytes = 0;
        for (int tick = 0; tick < 100; ++tick) {
            std::vector<publishing::PublishedSample> batch;
            for (int k = 0; k < 460; ++k) {
                const int channel = channel_of_row(k);
                batch.push_back({channel, QStringLiteral("Sample %1").arg(channel), t + k * 1e-4, 25.0 + 1e-3 * k, 1.8e9 + t, QStringLiteral("IR_AVG")});
            }
            const std::string payload = publishing::samples_payload(batch);
            for (auto& r : readers) r->publish("samples", payload);
            bytes += payload.size() * readers.size();
            t += 0.1;
            while (run.elapsed() < (tick + 1) * 100) QThread::msleep(2);
        }
        while (run.elapsed() < 20000 && std::any_of(readers.begin(), readers.end(), [](auto& r) { return r->status().waiting > 0; }))
            QThread::msleep(10);
        const double seconds = run.nsecsElapsed() * 1e-9;
        state.counters["broker_cpu_percent"] = 100.0 * (process_cpu_seconds(broker.pid()) - broker_before) / seconds;
        state.counters["clients_cpu_percent"] =
            100.0 * (network_thread_cpu_seconds() - clients_before) / seconds;
        state.counters["published_MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
        state.counters["received_MB_per_s"] = static_cast<double>(recorder.bytes() - received_before) / 1e6 / seconds;
        state.counters["messages_per_s"] = 1000.0 / seconds;
        std::uint64_t dropped = 0;
        for (auto& r : readers) dropped += r->status().dropped;
        state.counters["dropped"] = static_cast<double>(dropped);
    }
}
BENCHMARK(BM_BrokerWithTenReaders)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    return vorin::run_benchmarks<QApplication>(argc, argv);
}
