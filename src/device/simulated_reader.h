// Reader links to a SimulatedInstrument: in-process (SimulatedReader), or over a
// pseudo-terminal (PtyInstrumentServer) so that the real SerialReader path runs end to end.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <QPointer>

#include "device/reader_link.h"
#include "device/simulated_instrument.h"

namespace vorin {

// Runs `fn` with the instrument under its lock; the instrument is shared with a serving thread.
class InstrumentHandle {
public:
    explicit InstrumentHandle(SimulatedModel model) : instrument_(std::move(model)) {}
    template <typename Fn>
    auto with(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(instrument_);
    }

private:
    std::mutex mutex_;
    SimulatedInstrument instrument_;
};

class SimulatedReader : public ReaderLink {
    Q_OBJECT
public:
    explicit SimulatedReader(std::shared_ptr<InstrumentHandle> instrument, QObject* parent = nullptr);
    ~SimulatedReader() override;

    void send_command(const QString& command) override;
    void stop() override;
    InstrumentHandle& instrument() { return *instrument_; }

    static constexpr int TICK_MS = 10;

protected:
    void run() override;

private:
    void tick(double seconds);

    std::shared_ptr<InstrumentHandle> instrument_;
    std::atomic<bool> running_{true};
    std::mutex handoff_mutex_;
    QPointer<QObject> context_;
    QByteArray pending_;
};

// Serves an instrument on the master side of a pseudo-terminal; open slave_path() as a serial
// port. Output may be cut into small writes to exercise line reassembly.
class PtyInstrumentServer : public QThread {
    Q_OBJECT
public:
    explicit PtyInstrumentServer(std::shared_ptr<InstrumentHandle> instrument, QObject* parent = nullptr);
    ~PtyInstrumentServer() override;

    bool is_open() const { return master_fd_ >= 0; }
    const QString& slave_path() const { return slave_path_; }
    InstrumentHandle& instrument() { return *instrument_; }
    // Write output in pieces of at most this many bytes (0: as it comes).
    void set_write_piece(int bytes) { write_piece_ = bytes; }
    // Writes raw bytes to the serial side as they are (for split lines and byte faults).
    void write_raw(const QByteArray& bytes);
    // Closes the master side: the serial side sees the device vanish.
    void drop_link() { drop_requested_ = true; }
    void stop();

protected:
    void run() override;

private:
    void serve_tick(double seconds);
    void read_commands();
    void flush_output();
    void close_fds();

    std::shared_ptr<InstrumentHandle> instrument_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    QString slave_path_;
    std::atomic<int> write_piece_{0};
    std::atomic<bool> drop_requested_{false};
    std::atomic<bool> running_{true};
    std::mutex raw_mutex_;
    QByteArray raw_;
    QByteArray unsent_;
    QByteArray command_bytes_;
};

}  // namespace vorin
