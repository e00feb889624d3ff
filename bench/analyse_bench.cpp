// vorin-analyse stats against the program's own opening of the same saved day, side by side:
// `vorin-analyse stats DAY` and `vorin-telemetry --open DAY --export-image OUT` run in turns on
// the page-cached file (wall time and peak memory of each process, medians), and the printed
// statistics checked against a plain two-pass double-precision computation over the file.
//
//   vorin-analyse-bench [--hours H] [--runs N] [--folder DIR]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "day_files.h"

namespace {

// A status other than 0 makes main stop, and -1 also stands for a program that did not end by a
// normal exit.
struct Measured {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

// Runs a program to its end with its output to `stdout_file`; its wall time and peak memory.
Measured run_program(const QString& program, const QStringList& arguments, const QString& stdout_file)
{
    QProcess process;
    process.setStandardOutputFile(stdout_file);
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    // The clock starts before the process does, so launching the program is part of its measured
    // time.
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForStarted();
    const pid_t pid = static_cast<pid_t>(process.processId());
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far, so the smaller program's figure would be hidden behind
    // the bigger one's.
    wait4(pid, &status, 0, &usage);  // reaped here, for its rusage
    Measured m;
    m.seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    // Linux gives ru_maxrss in kilobytes, so 512000 becomes 500 MB.
    m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The time is already taken above, so however long QProcess needs to notice the end, it does
    // not enter the measurement.
    process.waitForFinished(1000);
    return m;
}

// Takes its values by copy, so the caller's run order survives the sort. An even count gives the
// upper of the two middle values: {1, 2, 3, 4} gives 3. It needs at least one value, which main
// ensures by raising --runs to 1 or more.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void read_into_cache(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    while (!f.read(1 << 22).isEmpty()) {}
}

struct Plain {
    std::size_t n = 0;
    double mean = 0, sd = 0, min = 0, max = 0, drift = 0;
};

// Every channel's statistics the plain way: the file parsed with strtod into vectors, then two
// passes in double precision.
std::map<std::string, Plain> plain_statistics(const QString& path)
{
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "rb");
    std::map<std::string, Plain> out;
    if (!f) return out;
    std::vector<std::string> names;
    std::vector<std::vector<double>> t, x;
    std::string line;
    char buffer[1 << 16];
    bool header = true;
    while (std::fgets(buffer, sizeof buffer, f)) {
        line = buffer;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // The index runs one past the last character so that a line without a line ending still
        // yields its last field.
        for (std::size_t i = 0; i <= line.size(); ++i)
            if (i == line.size() || line[i] == ',' || line[i] == '\r' || line[i] == '\n') {
                fields.push_back(line.substr(start, i - start));
                start = i + 1;
                // Stops at the first line-ending character; otherwise the "\n" after "\r" would
                // add an empty field.
                if (i < line.size() && line[i] != ',') break;
            }
        if (header) {
            // Channels take three columns each: time, temperature, annotations. The name is what
            // precedes the first underscore, so "A1_Timestamp (s)" gives "A1". The condition
            // amounts to c + 1 < fields.size(), so a last channel without its annotations column
            // still counts.
            for (std::size_t c = 0; c + 2 < fields.size() + 1; c += 3) names.push_back(fields[c].substr(0, fields[c].find('_')));
            t.resize(names.size());
            x.resize(names.size());
            header = false;
            continue;
        }
        // A row that ends early adds nothing to the channels it does not reach, so channels may
        // differ in length; time and temperature of one channel stay paired.
        for (std::size_t c = 0; c < names.size() && 3 * c + 1 < fields.size(); ++c) {
            t[c].push_back(std::strtod(fields[3 * c].c_str(), nullptr));
            x[c].push_back(std::strtod(fields[3 * c + 1].c_str(), nullptr));
        }
    }
    std::fclose(f);
    for (std::size_t c = 0; c < names.size(); ++c) {
        Plain p;
        p.n = t[c].size();
        const double n = static_cast<double>(p.n);
        double mt = 0, mx = 0;
        for (std::size_t i = 0; i < p.n; ++i) mt += t[c][i], mx += x[c][i];
        mt /= n;
        mx /= n;
        // The second pass sums deviations from the means found in the first, which avoids
        // subtracting two huge, nearly equal sums of squares.
        double stt = 0, sxx = 0, stx = 0;
        for (std::size_t i = 0; i < p.n; ++i) {
            stt += (t[c][i] - mt) * (t[c][i] - mt);
            sxx += (x[c][i] - mx) * (x[c][i] - mx);
            stx += (t[c][i] - mt) * (x[c][i] - mx);
        }
        p.mean = mx;
        p.sd = std::sqrt(sxx / (n - 1));
        p.min = *std::min_element(x[c].begin(), x[c].end());
        p.max = *std::max_element(x[c].begin(), x[c].end());
        // The least-squares slope is per second; times 3600 it is per hour, so 0.0001 a second
        // becomes 0.36.
        p.drift = stx / stt * 3600;
        out[names[c]] = p;
    }
    return out;
}

// Fields printed by vorin-analyse that differ from the plain computation printed the same way.
int differing_fields(const QString& stats_csv, const std::map<std::string, Plain>& plain)
{
    // A negative result means the comparison could not be completed: no file, an unknown channel,
    // or a row count that does not match the channels.
    QFile f(stats_csv);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int differing = 0, rows = 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        // Also passes over the empty piece that split leaves after the final newline.
        if (fields.size() != 8) continue;
        const auto it = plain.find(fields[1].toStdString());
        if (it == plain.end()) return -1;
        ++rows;
        const Plain& p = it->second;
        // The order must follow the printed columns 3 to 7, since the loop pairs them by position.
        const double expected[] = {p.mean, p.sd, p.min, p.max, p.drift};
        if (fields[2].toULongLong() != p.n) ++differing;
        // Values are compared as text with six decimals, so 25.1234561 and 25.1234564 agree, both
        // being "25.123456".
        for (int k = 0; k < 5; ++k)
            if (fields[3 + k] != QByteArray::number(expected[k], 'f', 6)) {
                std::printf("  %s field %d: %s, plainly %.9f\n", fields[1].constData(), 3 + k, fields[3 + k].constData(), expected[k]);
                ++differing;
            }
    }
    return rows == static_cast<int>(plain.size()) ? differing : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int hours = 24, runs = 3;
    QString folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--hours")) hours = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--folder")) folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir scratch;
    // The scratch folder is deleted at exit. A folder given by --folder keeps its day file, and a
    // later call with the same hours reuses it.
    if (folder.isEmpty()) folder = scratch.path();
    const QString day = vorin::write_save_all_file(folder, hours);
    if (day.isEmpty()) {
        std::fprintf(stderr, "cannot write the day file in %s\n", qPrintable(folder));
        return 1;
    }
    // Matters most for a reused file, which may not be in memory yet: the first run would
    // otherwise pay for the disk.
    read_into_cache(day);
    std::printf("%s: %.0f MB, page-cached\n", qPrintable(day), static_cast<double>(QFileInfo(day).size()) / 1e6);
    // Each run overwrites this file, so the check at the end sees the last run's output.
    const QString stats_out = scratch.filePath(QStringLiteral("stats.csv"));
    std::vector<double> stats_s, stats_mb, open_s, open_mb;
    // Alternating the two programs spreads slow changes in the machine's speed over both.
    for (int r = 0; r < runs; ++r) {
        const Measured s = run_program(QStringLiteral(VORIN_ANALYSE_PROGRAM), {QStringLiteral("stats"), day}, stats_out);
        const Measured o =
            run_program(QStringLiteral(VORIN_TELEMETRY_PROGRAM),
                        {QStringLiteral("--open"), day, QStringLiteral("--export-image"), scratch.filePath(QStringLiteral("day.png"))},
                        QProcess::nullDevice());
        if (s.status != 0 || o.status != 0) {
            std::fprintf(stderr, "a program failed: stats %d, open %d\n", s.status, o.status);
            return 1;
        }
        std::printf("run %d: stats %.2f s (%.0f MB), --open --export-image %.2f s (%.0f MB)\n", r + 1, s.seconds, s.peak_mb, o.seconds,
                    o.peak_mb);
        stats_s.push_back(s.seconds);
        stats_mb.push_back(s.peak_mb);
        open_s.push_back(o.seconds);
        open_mb.push_back(o.peak_mb);
    }
    // The ratio is stats over opening, so 2 s against 8 s prints 0.25 x, and below 1 means stats
    // is faster.
    std::printf("median: stats %.2f s (%.0f MB peak), --open --export-image %.2f s (%.0f MB peak): %.2f x\n", median(stats_s),
                median(stats_mb), median(open_s), median(open_mb), median(stats_s) / median(open_s));
    // Done after the timed runs because it holds every time and temperature as doubles, roughly
    // 350 MB for 24 hours.
    const int differing = differing_fields(stats_out, plain_statistics(day));
    std::printf("printed statistics against a plain two-pass computation: %s\n", differing == 0 ? "all equal"
                                                                                 : differing < 0
                                                                                     ? "rows missing"
                                                                                     : qPrintable(QString::number(differing) + " differ"));
    return differing == 0 ? 0 : 1;
}
