// The real program against a reader on a pseudo-terminal at the link's full rate (24 infrared
// wells and two block references, 4,600 rows a second), measured from outside as a user's
// machine sees it: the whole process's share of a core over a minute after warm-up, its
// busiest threads, and its resident memory, beside the same stream in peers on the same machine
// at the same time:
//   - the floor: a process that only reads the stream, parses it and keeps 100,000-sample
//     rings per channel (what any program must spend);
//   - Kst (when installed, `--kst`), following a CSV of the same frames as it grows.
// Each program gets an X server of its own (Xvfb) a little larger than its window at the chosen
// scale, e.g.   vorin-live-program-bench --window 60 --scale 2 --kst
// Options: --warmup S (default 600: the display series fill in about 9.5 minutes), --seconds S
// (default 60), --window S (the time window; 0 or absent: the whole run), --scale F
// (QT_SCALE_FACTOR), --kst, --memory-minutes M (resident memory each minute up to M, then the
// growth from minute 12 on), --program PATH (another build of the program, to compare).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "device/simulated_reader.h"
#include "support/x_server.h"

using namespace vorin;

namespace {

constexpr double LINK_FRAMES_PER_SECOND = 4600.0 / 26.0;  // 26 rows a frame

struct Options {
    double warmup = 600, seconds = 60, window = 0, scale = 1;
    bool kst = false;
    int memory_minutes = 0;
    QString program = QStringLiteral(VORIN_TELEMETRY_PROGRAM);
};

Options parse(const QStringList& args)
{
    Options o;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        const QString& a = args[i];
        const double v = args[i + 1].toDouble();
        if (a == "--warmup") o.warmup = v;
        else if (a == "--seconds") o.seconds = v;
        else if (a == "--window") o.window = v;
        else if (a == "--scale") o.scale = v;
        else if (a == "--memory-minutes") o.memory_minutes = static_cast<int>(v);
        else if (a == "--program") o.program = args[i + 1];
        else continue;
        ++i;
    }
    o.kst = args.contains("--kst");
    return o;
}

// utime + stime of a process or one of its threads, in seconds.
double cpu_seconds(const std::string& stat_path)
{
    std::ifstream stat(stat_path);
    const std::string s((std::istreambuf_iterator<char>(stat)), {});
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double process_cpu(qint64 pid) { return cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// Each thread's name and CPU seconds so far (threads of one name summed).
std::map<std::string, double> thread_cpu(qint64 pid)
{
    std::map<std::string, double> by_name;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm");
        if (!comm.open(QIODevice::ReadOnly)) continue;
        const std::string name = comm.readAll().trimmed().toStdString() + (tid.toLongLong() == pid ? " (main)" : "");
        by_name[name] += cpu_seconds((tasks + "/" + tid + "/stat").toStdString());
    }
    return by_name;
}

double resident_mb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void run_for(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

SimulatedModel link_rate_model()
{
    SimulatedModel model = SimulatedModel::vorin24_photodiode();
    model.reader_type = QStringLiteral("mlx_ir");  // temperatures directly: no calibration service
    model.frames_per_second = LINK_FRAMES_PER_SECOND;
    model.has_peltier = false;  // no thermostat prompt over the plot
    return model;
}

// The floor: read, split, parse each row's numbers and keep them in a ring per channel.
[[noreturn]] void floor_program(const QByteArray& port)
{
    const int fd = ::open(port.constData(), O_RDONLY | O_NOCTTY);
    constexpr std::size_t RING = 100000;
    std::map<long, std::vector<double>> rings;
    std::map<long, std::size_t> next;
    std::string partial;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) _exit(0);
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0, end;
        while ((end = partial.find('\n', start)) != std::string::npos) {
            const char* p = partial.c_str() + start;
            char* after = nullptr;
            const double ms = std::strtod(p, &after);
            if (*after == ',') {
                const long channel = std::strtol(after + 1, &after, 10);
                const double value = *after == ',' ? std::strtod(after + 1, &after) : 0.0;
                std::vector<double>& ring = rings[channel];
                if (ring.empty()) ring.resize(2 * RING);
                std::size_t& at = next[channel];
                ring[2 * at] = ms;
                ring[2 * at + 1] = value;
                at = (at + 1) % RING;
            }
            start = end + 1;
        }
        partial.erase(0, start);
    }
}

// The same kind of stream as rows of a text file Kst reads (time, then one column a channel,
// separated by spaces), appended as the frames fall due.
class FrameFile {
public:
    explicit FrameFile(const QString& path) : file_(path.toStdString(), std::ios::out | std::ios::trunc), source_(link_rate_model())
    {
        clock_.start();
    }
    void catch_up()
    {
        const double now = clock_.nsecsElapsed() * 1e-9;
        source_.advance(now - advanced_);
        advanced_ = now;
        for (const QByteArray& line : source_.take_output().split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() < 3 || line.startsWith('>')) continue;
            const int channel = fields[1].toInt();
            if (frame_.count(channel)) write_frame();
            frame_[channel] = fields[2].toDouble();
        }
        file_ << std::flush;
    }

private:
    void write_frame()
    {
        file_ << static_cast<double>(frames_++) / LINK_FRAMES_PER_SECOND;
        for (const auto& [channel, value] : frame_) file_ << ' ' << value;
        file_ << '\n';
        frame_.clear();
    }
    std::ofstream file_;
    SimulatedInstrument source_;
    QElapsedTimer clock_;
    double advanced_ = 0;
    long frames_ = 0;
    std::map<int, double> frame_;
};

QProcessEnvironment program_environment(const QTemporaryDir& home, double scale, const XServer& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display.name());
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("VORIN_CALIBRATION_URL", "http://127.0.0.1:9/getThermometerCalibration");
    env.insert("VORIN_UPDATE_URL", "http://127.0.0.1:9/version.txt");
    env.insert("VORIN_DOWNLOAD_URL", "http://127.0.0.1:9/download");
    if (scale != 1) env.insert("QT_SCALE_FACTOR", QString::number(scale));
    return env;
}

// A window's remembered place and size as Qt's widgets keep it (QWidget::saveGeometry, format 3.0).
QByteArray window_geometry(QRect rect, int screen_width)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << rect << rect << qint32(0) << quint8(0) << quint8(0) << qint32(screen_width)
        << rect;
    return blob;
}

// The program's remembered choices: a 1600×1000 window, and the time window when one is asked for.
void write_choices(const QTemporaryDir& home, double window, int screen_width)
{
    const QByteArray sized = window_geometry(QRect(0, 0, 1600, 1000), screen_width);
    QSettings conf(home.filePath("config/VorinTelemetry/VORIN Telemetry.conf"), QSettings::IniFormat);
    conf.setValue("remember", true);
    conf.setValue("window/geometry", sized);
    conf.setValue("plot/time_window", window);
    // Kst's main window keeps its size the same way.
    for (const char* name : {"application", "mainwindow", "kst"}) {
        QSettings kst(home.filePath(QStringLiteral("config/kst/%1.conf").arg(QLatin1String(name))), QSettings::IniFormat);
        kst.setValue("geometry", sized);
    }
}

struct Measured {
    QString name;
    qint64 pid = 0;
    double cpu_before = 0;
    std::map<std::string, double> threads_before;
};

void start_measuring(Measured& m)
{
    m.cpu_before = process_cpu(m.pid);
    m.threads_before = thread_cpu(m.pid);
}

void report(const Measured& m, double seconds)
{
    std::printf("%-14s  whole process %6.2f %% of a core   resident %6.1f MB\n", qPrintable(m.name),
                100.0 * (process_cpu(m.pid) - m.cpu_before) / seconds, resident_mb(m.pid));
    for (const auto& [name, cpu] : thread_cpu(m.pid)) {
        const auto before = m.threads_before.find(name);
        const double share = 100.0 * (cpu - (before == m.threads_before.end() ? 0 : before->second)) / seconds;
        if (share >= 0.05) std::printf("%-14s    thread %-22s %6.2f %%\n", "", name.c_str(), share);
    }
}

// From minute 12 on: the lowest and highest resident size and the trend (least-squares slope).
void report_level(const std::vector<double>& memory)
{
    if (memory.size() < 14) return;
    const std::vector<double> level(memory.begin() + 11, memory.end());
    double mean_x = 0, mean_y = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
        mean_x += static_cast<double>(i);
        mean_y += level[i];
    }
    mean_x /= static_cast<double>(level.size());
    mean_y /= static_cast<double>(level.size());
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
        sxy += (static_cast<double>(i) - mean_x) * (level[i] - mean_y);
        sxx += (static_cast<double>(i) - mean_x) * (static_cast<double>(i) - mean_x);
    }
    const auto [low, high] = std::minmax_element(level.begin(), level.end());
    std::printf("minutes 12 to %zu: %.1f to %.1f MB, trend %.2f KB/s\n", memory.size(), *low, *high, sxy / sxx * 1024.0 / 60.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    auto instrument = std::make_shared<InstrumentHandle>(link_rate_model());
    PtyInstrumentServer reader(instrument);
    auto floor_source = std::make_shared<InstrumentHandle>(link_rate_model());
    PtyInstrumentServer floor_reader(floor_source);
    if (!reader.is_open() || !floor_reader.is_open()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    reader.start();
    floor_reader.start();

    QTemporaryDir home;
    write_choices(home, options.window, 1700);
    QProcess program;
    const int width = static_cast<int>(1700 * options.scale), height = static_cast<int>(1100 * options.scale);
    XServer program_display(width, height), kst_display(width, height);
    if (!program_display.ok() || !kst_display.ok()) {
        std::fprintf(stderr, "no X server (Xvfb) could start\n");
        return 1;
    }
    program.setProcessEnvironment(program_environment(home, options.scale, program_display));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(options.program, {"--port", reader.slave_path()});
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const pid_t floor_pid = fork();
    if (floor_pid == 0) floor_program(floor_reader.slave_path().toLocal8Bit());

    std::unique_ptr<FrameFile> frames;
    QProcess kst;
    QTimer frame_writer;
    if (options.kst) {
        frames = std::make_unique<FrameFile>(home.filePath("stream.txt"));
        frames->catch_up();
        QStringList args{home.filePath("stream.txt"), "-P", "all"};
        if (options.window > 0) args << "-n" << QString::number(static_cast<long>(options.window * LINK_FRAMES_PER_SECOND));
        args << "-x"
             << "1";
        for (int c = 2; c <= 27; ++c) args << "-y" << QString::number(c);
        kst.setProcessEnvironment(program_environment(home, options.scale, kst_display));
        kst.setStandardOutputFile(QProcess::nullDevice());
        kst.setStandardErrorFile(QProcess::nullDevice());
        kst.start(QStringLiteral("kst2"), args);
        QObject::connect(&frame_writer, &QTimer::timeout, [&] { frames->catch_up(); });
        frame_writer.start(20);
    }

    std::printf("link rate %.0f rows/s, window %s, scale %.1f; warming up %.0f s\n", LINK_FRAMES_PER_SECOND * 26,
                options.window > 0 ? qPrintable(QString::number(options.window) + " s") : "the whole run", options.scale, options.warmup);
    std::fflush(stdout);
    std::vector<double> memory;  // the program's resident MB at each whole minute
    QElapsedTimer since_start;
    since_start.start();
    QTimer memory_probe;
    QObject::connect(&memory_probe, &QTimer::timeout, [&] { memory.push_back(resident_mb(program.processId())); });
    memory_probe.start(60000);
    run_for(options.warmup);

    std::vector<Measured> measured{{"vorin", program.processId(), 0, {}}, {"floor", floor_pid, 0, {}}};
    if (options.kst && kst.state() == QProcess::Running) measured.push_back({"kst", kst.processId(), 0, {}});
    for (Measured& m : measured) start_measuring(m);
    run_for(options.seconds);
    for (const Measured& m : measured) report(m, options.seconds);

    if (options.memory_minutes > 0) {
        const double left = options.memory_minutes * 60.0 - since_start.nsecsElapsed() * 1e-9 + 1;
        if (left > 0) run_for(left);
        for (std::size_t i = 0; i < memory.size(); ++i) std::printf("minute %2zu  resident %6.1f MB\n", i + 1, memory[i]);
        report_level(memory);
    }
    std::fflush(stdout);
    kill(floor_pid, SIGTERM);
    waitpid(floor_pid, nullptr, 0);
    program.terminate();
    program.waitForFinished(10000);
    if (kst.state() == QProcess::Running) {
        kst.kill();
        kst.waitForFinished(5000);
    }
    reader.stop();
    floor_reader.stop();
    return 0;
}
