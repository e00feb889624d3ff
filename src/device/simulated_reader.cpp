/*
 * Puts a simulated instrument behind two kinds of link. SimulatedReader passes its lines straight
 * to process_line(), while PtyInstrumentServer offers them on a pseudo-terminal that a serial
 * client can open. Both run a timer on their own thread, advance the instrument by the real time
 * passed and collect its output, with access to the shared instrument going through
 * instrument_->with(). Stopping clears running_, ends the event loop and then joins the thread.
 */
#include "simulated_reader.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include "device/line_bytes.h"
#include "common/thread_order.h"

namespace vorin {
namespace {

// Seconds since the previous call (since construction the first time).
class StepClock {
public:
    StepClock() { clock_.start(); }
    double step()
    {
        // Measured time is used, not the timer's interval, so late ticks do not slow the
        // simulation.
        const qint64 now = clock_.nsecsElapsed();
        const double seconds = static_cast<double>(now - last_) * 1e-9;
        last_ = now;
        return seconds;
    }

private:
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

}  // namespace

// ---- SimulatedReader ----

SimulatedReader::SimulatedReader(std::shared_ptr<InstrumentHandle> instrument, QObject* parent)
    : ReaderLink(parent), instrument_(std::move(instrument))
{
}

SimulatedReader::~SimulatedReader()
{
    if (isRunning()) stop();
}

void SimulatedReader::run()
{
    QObject context;
    QTimer timer;
    StepClock clock;
    connect(&timer, &QTimer::timeout, &context, [&] { tick(clock.step()); });
    {
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        // Published before connection_ready is emitted, so a command sent in answer to that signal
        // finds its receiver.
        context_ = &context;
    }
    emit connection_ready();
    timer.start(TICK_MS);
    // Catches a stop() that came before the event loop began.
    if (running_) exec();
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    // Cleared under the lock before context is destroyed, so send_command() cannot post to a dead
    // object.
    context_ = nullptr;
}

void SimulatedReader::tick(double seconds)
{
    bool dropped = false;
    // Output and drop request are taken in one access, so lines made before the drop are handled
    // before the disconnect is reported.
    pending_.append(instrument_->with([&](SimulatedInstrument& i) {
        i.advance(seconds);
        dropped = i.link_drop_requested();
        i.clear_link_drop();
        return i.take_output();
    }));
    split_lines(pending_, [this](const QByteArray& bytes) {
        QString text;
        if (!decode_utf8_line(bytes, text)) {
            say(QStringLiteral("Could not parse line: '%1'. Error: invalid UTF-8 byte sequence. Skipping.").arg(text.trimmed()));
            return;
        }
        const QString line = text.trimmed();
        if (!line.isEmpty()) process_line(line);
    });
    // The exchange lets the disconnect be reported once, and not at all if stop() cleared the flag
    // first.
    if (dropped && running_.exchange(false)) {
        emit device_disconnected(QStringLiteral("Device disconnected: simulated link lost"));
        quit();
    }
}

void SimulatedReader::send_command(const QString& command)
{
    // Held until the call is posted, so context_ stays valid in between. Commands without a
    // running link are dropped.
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    if (!context_ || !running_) return;
    QMetaObject::invokeMethod(
        context_,
        [this, command] {
            instrument_->with([&](SimulatedInstrument& i) { i.handle_command(command); });
            say(QStringLiteral("Sent: ") + command);
        },
        Qt::QueuedConnection);
}

void SimulatedReader::stop()
{
    running_ = false;
    quit();
    join(*this);
}

// ---- PtyInstrumentServer ----

PtyInstrumentServer::PtyInstrumentServer(std::shared_ptr<InstrumentHandle> instrument, QObject* parent)
    : QThread(parent), instrument_(std::move(instrument))
{
    mark_thread_end(*this);
    char name[256] = {};
    termios raw{};
    // Raw mode turns off echo and newline translation, so bytes pass unchanged.
    cfmakeraw(&raw);
    if (openpty(&master_fd_, &slave_fd_, name, &raw, nullptr) != 0) {
        master_fd_ = slave_fd_ = -1;
        return;
    }
    slave_path_ = QString::fromLocal8Bit(name);
    // A full terminal buffer must not block the thread, which also has to read commands.
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

PtyInstrumentServer::~PtyInstrumentServer()
{
    // The thread uses the descriptors, so it must end before they are closed.
    stop();
    close_fds();
}

void PtyInstrumentServer::close_fds()
{
    if (master_fd_ >= 0) ::close(master_fd_);
    if (slave_fd_ >= 0) ::close(slave_fd_);
    // -1 marks them closed, so the destructor can call this again after a dropped link.
    master_fd_ = slave_fd_ = -1;
}

void PtyInstrumentServer::stop()
{
    running_ = false;
    quit();
    join(*this);
}

void PtyInstrumentServer::write_raw(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(raw_mutex_);
    raw_.append(bytes);
}

void PtyInstrumentServer::run()
{
    if (master_fd_ < 0) return;
    QObject context;
    QSocketNotifier readable(master_fd_, QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, &context, [this] { read_commands(); });
    QTimer timer;
    StepClock clock;
    connect(&timer, &QTimer::timeout, &context, [&] {
        serve_tick(clock.step());
        if (drop_requested_) {
            // The notifier must stop watching the descriptor before it is closed.
            readable.setEnabled(false);
            close_fds();
            quit();
        }
    });
    timer.start(5);
    if (running_) exec();
}

void PtyInstrumentServer::read_commands()
{
    char buffer[4096];
    const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    // A command may arrive over several reads, so its bytes are collected here.
    command_bytes_.append(buffer, static_cast<qsizetype>(n));
    split_lines(command_bytes_, [this](const QByteArray& line) {
        const QString command = QString::fromUtf8(line).trimmed();
        instrument_->with([&](SimulatedInstrument& i) { i.handle_command(command); });
    });
}

void PtyInstrumentServer::serve_tick(double seconds)
{
    // Appended behind what earlier ticks could not send, which keeps the order.
    unsent_.append(instrument_->with([&](SimulatedInstrument& i) {
        i.advance(seconds);
        if (i.link_drop_requested()) {
            i.clear_link_drop();
            drop_requested_ = true;
        }
        return i.take_output();
    }));
    {
        std::lock_guard<std::mutex> lock(raw_mutex_);
        unsent_.append(raw_);
        raw_.clear();
    }
    flush_output();
}

void PtyInstrumentServer::flush_output()
{
    const int piece = write_piece_;
    while (!unsent_.isEmpty()) {
        // With pieces of 5, 12 waiting bytes leave as 5, 5 and 2 over three ticks if the terminal
        // takes them whole.
        const qsizetype size = piece > 0 ? std::min<qsizetype>(piece, unsent_.size()) : unsent_.size();
        const ssize_t n = ::write(master_fd_, unsent_.constData(), static_cast<std::size_t>(size));
        if (n <= 0) return;  // the serial side is full or gone: keep the rest for the next tick
        // A write may take fewer bytes than offered; just those are removed.
        unsent_.remove(0, n);
        if (piece > 0) break;  // one piece per tick, so pieces arrive apart
    }
}

}  // namespace vorin
