// The real program against a reader on a pseudo-terminal that sends 10,000 error lines a second
// among its 10 rows a second: how far the window's thread falls behind the reader (each error
// line is printed by that thread, so its delay is the lag every row meets too), how long the
// program takes to end on SIGTERM in the middle of the flood, and how many rows it recorded.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>

#include "recording/journal_reader.h"
#include "support/local_http_server.h"
#include "support/program_run.h"
#include "support/scripted_pty.h"

using namespace vorin;
using vorin::testing::Program;
using vorin::testing::ScriptedPty;

namespace {

// This is the reader's reply to "configjson"; the closing newline is a part of it, as the protocol
// works in lines. It describes four channels with no settings of their own.
const QByteArray CONFIG = R"(>{"device_id": "PTY-1", "reader_type": "photodiode", "has_peltier": false, )"
                          R"("channels": [{}, {}, {}, {}]})"
                          "\n";
constexpr int ERRORS_PER_TICK = 100;  // a tick every 10 ms: 10,000 a second
constexpr int TICKS_PER_ROW = 10;     // a row every 100 ms

// Checks the condition on the calling thread and handles events in between, which lets the child
// process's output and the local server's requests come in. The condition is tested before the
// clock, so one that has just become true wins over the timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Shared by two threads: run() sends on the writer thread while main scans the program's output.
// The clock must be started before either uses it.
struct Flood {
    QElapsedTimer clock;
    std::mutex mutex;
    std::vector<double> sent_at;  // by error line number
    std::atomic<bool> stop{false};
    std::atomic<int> rows{0};

    void run(ScriptedPty& reader)
    {
        for (int tick = 0; !stop; ++tick) {
            QByteArray block;
            {
                // Numbers and times are stored before the block is written, so a line is already
                // in the list when it can first be printed. The lock is released before the write,
                // so a slow reader port does not hold up the scan.
                std::lock_guard lock(mutex);
                for (int i = 0; i < ERRORS_PER_TICK; ++i) {
                    block += "!Overtemp " + QByteArray::number(static_cast<qint64>(sent_at.size())) + "\n";
                    sent_at.push_back(clock.nsecsElapsed() * 1e-9);
                }
            }
            // Tick 0 sends the first row. Tick 30 sends the fourth, "300,100,30.003,BLOCKREF0":
            // its time is in milliseconds, and the temperature rises by 0.001 a row.
            if (tick % TICKS_PER_ROW == 0)
                block += QByteArray::number(tick * 10) + ",100," + QByteArray::number(30.0 + rows++ * 1e-3, 'f', 3) + ",BLOCKREF0\n";
            if (!reader.write(block, 1000)) return;
            // The due time is counted from the start, not from the last tick, so delays do not add
            // up: tick 99 is due at 1.0 s, and a late tick is followed by others without sleep
            // until the schedule is met.
            const double due = (tick + 1) * 0.010;
            while (!stop && clock.nsecsElapsed() * 1e-9 < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// The delay of each printed error line after it was sent; lines are numbered as sent.
struct LagMeter {
    // The offset is kept between scans, so output already handled is not searched again and each
    // line is counted once.
    qsizetype scanned = 0;
    std::vector<double> lags;
    void scan(const QByteArray& out, Flood& flood)
    {
        // Taken once per scan, so a lag also includes the wait until this scan saw the line.
        const double now = flood.clock.nsecsElapsed() * 1e-9;
        static const QByteArray marker = "Device Error: Overtemp ";
        qsizetype at;
        while ((at = out.indexOf(marker, scanned)) >= 0) {
            const qsizetype end = out.indexOf('\n', at);
            // The line is only partly received. The offset stays before it, and the next scan
            // reads it whole.
            if (end < 0) break;
            const qint64 n = out.mid(at + marker.size(), end - at - marker.size()).trimmed().toLongLong();
            std::lock_guard lock(flood.mutex);
            if (n >= 0 && n < static_cast<qint64>(flood.sent_at.size())) lags.push_back(now - flood.sent_at[static_cast<std::size_t>(n)]);
            scanned = end;
        }
    }
    double quantile(double q) const
    {
        // No lags give -1, which no real delay can be mistaken for.
        if (lags.empty()) return -1;
        std::vector<double> sorted = lags;
        std::sort(sorted.begin(), sorted.end());
        // The position is cut down to a whole index, without interpolation: with 10 lags, the
        // median is at 4.5 and so takes index 4.
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    }
};

std::size_t recorded_rows(const QString& home)
{
    // Only the first journal found below the program's home is read; none at all counts as 0 rows.
    QDirIterator journals(home, {"*.vjournal"}, QDir::Files, QDirIterator::Subdirectories);
    return journals.hasNext() ? read_journal(journals.next(), false).content.samples : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 1 second.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    ScriptedPty reader;
    // Calibration and version requests go to this local server, which answers each with 404, so
    // the run needs no network.
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    if (!reader.ok() || !server.start()) return 1;
    Program program({"--port", reader.path()}, server.url("/getThermometerCalibration"), server.url("/version.txt"));
    // The order matters: the configuration is sent only after the program asks for it, and the
    // flood starts only after the program reports having received it.
    if (!wait_until([&] { return reader.received().contains("configjson\n"); }, 30000) || !reader.write(CONFIG) ||
        !wait_until([&] { return program.count("Device config received: ") == 1; }, 30000)) {
        std::fprintf(stderr, "the program did not take the reader\n");
        return 1;
    }
    Flood flood;
    LagMeter lag;
    flood.clock.start();
    // A thread of its own keeps the flood going while main scans and later waits for the program
    // to end.
    std::thread writer([&] { flood.run(reader); });
    wait_until([&] {
        lag.scan(program.out, flood);
        return flood.clock.nsecsElapsed() * 1e-9 >= seconds;
    }, static_cast<int>(seconds * 1000) + 60000);
    const std::size_t errors_sent = flood.sent_at.size();
    // Counted before the signal; rows sent while the program closes are not in this number.
    const int rows_sent = flood.rows;
    QElapsedTimer closing;
    closing.start();
    program.process.terminate();  // SIGTERM while the flood goes on
    const bool ended = program.process.waitForFinished(30000);
    const double exit_seconds = closing.nsecsElapsed() * 1e-9;
    // Set only after the wait, so the flood lasts through the whole shutdown. The join must follow
    // before `flood` and `reader` are destroyed, since the writer uses both.
    flood.stop = true;
    writer.join();
    std::printf("error lines sent: %zu in %.1f s (%.0f a second) among %d rows\n", errors_sent, seconds,
                static_cast<double>(errors_sent) / seconds, rows_sent);
    std::printf("window thread lag behind the reader: median %.3f s, 99th percentile %.3f s, largest %.3f s (%zu lines printed)\n",
                lag.quantile(0.5), lag.quantile(0.99), lag.quantile(1.0), lag.lags.size());
    std::printf("SIGTERM during the flood: %s after %.2f s, exit status %d\n", ended ? "ended" : "STILL RUNNING", exit_seconds,
                program.process.exitCode());
    std::printf("rows recorded in the journal: %zu of %d sent\n", recorded_rows(program.home.path()), rows_sent);
    // Success depends on the shutdown alone: ended, within 1 second, with status 0. The lag and
    // the row counts are printed but do not change the result.
    return ended && exit_seconds <= 1.0 && program.process.exitCode() == 0 ? 0 : 1;
}
