// Throughput of the real SerialReader over a pseudo-terminal: how many telemetry lines per
// second reach the GUI thread as samples (none may be lost), and how much of a core the
// reader thread uses at the link's real rate of about 4,600 lines per second.
#include "common/memory.h"
#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "device/serial_reader.h"

using namespace vorin;

namespace {

// Raw mode turns off echo and line editing, so the reader gets the bytes exactly as written and
// nothing comes back to a master that no one reads. Both ends stay open until destruction.
struct Pty {
    int master = -1, slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        openpty(&master, &slave, name, &raw, nullptr);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

// Writes `count` rows, paced to `per_second` (0: as fast as the pty takes them).
void write_rows(int fd, int count, double per_second)
{
    std::string block;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        block += std::to_string(i) + "," + std::to_string(i % 24) + ",97.125,3F2A9C\n";
        // At 4,600 rows a second, 46 rows make one write every 10 ms; unpaced, blocks of about 8
        // KiB keep the system calls few.
        const bool flush = per_second > 0 ? (i % 46 == 45) : block.size() > 8192;
        if (flush || i == count - 1) {
            // A write may take only part of the block, so the rest is sent from where it stopped.
            for (std::size_t off = 0; off < block.size();) {
                const ssize_t n = ::write(fd, block.data() + off, block.size() - off);
                if (n > 0) off += static_cast<std::size_t>(n);
            }
            block.clear();
            if (per_second > 0) {
                // Due times count from the start, not from the last block, so oversleeping does
                // not add up: row 45 is due at 46 / 4600 s = 10 ms.
                const double due_ms = (i + 1) / per_second * 1000.0;
                while (clock.elapsed() < due_ms) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
    }
}

// User plus system time of one thread of this process, in steps of one clock tick. The thread must
// still be running, as its /proc entry goes with it.
double thread_cpu_seconds(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    // The thread's name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')': the next one is field 3.
    const auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Run {
    int received = 0;
    bool in_order = true;
    double seconds = 0;
    double reader_cpu = 0;
};

Run run(int count, double per_second)
{
    Pty pty;
    SerialReader reader(pty.path);
    reader.set_diagnostic_sink([](const QString&) {});
    Run result;
    std::atomic<long> tid{0};
    // A direct connection runs the lambda in the emitting thread, whose id it stores. A queued one
    // would never arrive, because the wait below runs no event loop.
    QObject::connect(&reader, &ReaderLink::connection_ready, &reader, [&] { tid = syscall(SYS_gettid); }, Qt::DirectConnection);
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&reader, &ReaderLink::samples_ready, &loop, [&] {
        for (const TimedSample& t : reader.take_samples()) {
            // ms_offset carries the row number from write_rows. If row 7 is lost, row 8 arrives
            // with received at 7 and clears in_order; the count then stays short and the 60 s
            // timer ends the loop.
            if (t.sample.ms_offset != result.received) result.in_order = false;
            if (++result.received == count) loop.quit();
        }
    });
    reader.start();
    while (tid == 0) QThread::msleep(1);
    const double cpu_before = thread_cpu_seconds(tid);
    clock.start();
    std::thread writer(write_rows, pty.master, count, per_second);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = clock.nsecsElapsed() * 1e-9;
    result.reader_cpu = thread_cpu_seconds(tid) - cpu_before;
    // Joined while the reader still drains the pty: after a timeout the writer may be blocked on a
    // full buffer.
    writer.join();
    reader.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCoreApplication app(argc, argv);
    const Run fast = run(500000, 0);
    std::printf("flood: %d of 500000 lines reached the GUI thread in %.2f s = %.0f lines/s, in order: %s\n",
                fast.received, fast.seconds, fast.received / fast.seconds, fast.in_order ? "yes" : "NO");
    const Run paced = run(4600 * 10, 4600);
    std::printf("link rate: %d lines in %.2f s (%.0f lines/s); reader thread CPU %.1f%% of one core\n", paced.received,
                paced.seconds, paced.received / paced.seconds, 100.0 * paced.reader_cpu / paced.seconds);
    // Only lost or reordered lines fail the program; speed and CPU share are just printed.
    return fast.received == 500000 && paced.received == 46000 && fast.in_order ? 0 : 1;
}
