// The link to the reader: searching for one (on a worker, so the window never waits for a
// scan), attaching it, asking for its configuration, the reconnect watchdog after a lost link,
// and restoring the reader's settings once it is configured. What the reader says reaches the
// window through signals; only the current link speaks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/services.h"
#include "common/json_fwd.h"
#include "common/task.h"
#include "device/reader_discovery.h"

class QTimer;

namespace vorin {

class ReaderLink;

class ReaderConnection : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("common/json.h")  // signals carry JSON values across threads
public:
    // Picks one of several readers by label (−1: none); the window shows its menu.
    // Offers the labels and answers with the index chosen (-1: none) when the person has chosen.
    using Chooser = std::function<void(const QStringList& labels, std::function<void(int)> chosen)>;
    // The commands that bring a reconnected reader back to the user's settings.
    using SettingsToRestore = std::function<QStringList()>;

    ReaderConnection(const Services& services, Chooser choose, SettingsToRestore settings, QObject* parent = nullptr);
    ~ReaderConnection() override;

    // The start-up search: the --port port, else Bluetooth LE, then USB; the first reader found.
    void scan_and_connect(const std::optional<QString>& port = std::nullopt);
    // The user's search over every transport; a menu when there are several readers.
    void rescan_for_reader();
    // A search is under way; another one does not start until it ends.
    bool searching() const { return search_ != nullptr; }

    bool is_running() const;
    void send_command(const QString& command);
    ReaderLink* link() const { return serial_thread.get(); }

    // Hands `signal` of the current link to `handler`, on `context`'s thread: of the link that
    // is current now and of every later one. Only the current link is heard; what a replaced
    // link sent just before it stopped is dropped. A new kind of line reaches its user through
    // this one call.
    template <typename... Args, typename Handler>
    void hear_link(void (ReaderLink::*signal)(Args...), QObject* context, Handler handler)
    {
        auto hookup = [this, signal, context, handler](ReaderLink* link) {
            QObject::connect(link, signal, context, [this, link, handler](Args... args) {
                if (!is_current(link)) return;
                hand_over_waiting_samples();  // samples read before this line come first
                handler(args...);
            });
        };
        hookups_.push_back(hookup);
        if (serial_thread) hookup(serial_thread.get());
    }
    // The watchdog: from a lost link until data flows again (or the attempts run out).
    void on_device_disconnected(const QString& message);
    void cancel_reconnect();
    bool reconnecting() const { return _reconnect_active; }
    bool _is_receiving_data() const;

    // Makes `reader` the current link and starts it; an earlier link no longer speaks.
    void _attach_reader(std::unique_ptr<ReaderLink> reader);
    // Sends the user's settings (LED levels, block temperature) to the reader; also done once
    // after every configuration.
    void _resend_state_after_connect();

    // The window closes: the link stops, a search's result is dropped, nothing reconnects.
    void shut_down();

    // At most this often the window is handed the samples read since it last took them: a fast
    // link wakes it for a batch of several milliseconds, not for each read.
    static constexpr int SAMPLE_HANDOVER_MS = 16;

signals:
    // The current link has a batch of samples for the window (`link()->take_samples()`);
    // any other line of the link is heard after the samples read before it.
    void samples_waiting();
    void status(const QString& text);
    void config_received(const Json& config);
    void search_finished();

private:
    using Candidates = std::vector<ReaderCandidate>;
    using SearchDone = std::function<void(const Candidates& found)>;
    // Runs `find` on a worker; `done` gets its candidates on this object's thread.
    void run_search(std::function<Candidates(const SearchOptions&)> find, SearchDone done);
    // The readers over `transports`, in their order.
    void search(std::vector<Transport> transports, SearchDone done);
    // The candidates with the labels their readers give (those that can be asked).
    void identify(Candidates candidates, SearchDone done);
    // The start-up search: one transport after the other until one finds a reader.
    void search_from(std::size_t transport_index);
    void connect_first(const Candidates& found, const QString& none_found);
    void choose_among(const Candidates& all);
    void stop_link();
    void samples_arrived();
    void hand_over_samples();
    void hand_over_waiting_samples();  // a batch held back is handed over now
    void connect_candidate(const ReaderCandidate& candidate);
    void _connect_serial(const QString& port);
    void watch_fixed_port_open(ReaderLink* reader);
    void _on_connection_ready();
    void _request_device_config();
    void _reconnect_tick();
    void on_config(const Json& config);
    bool is_current(const ReaderLink* link) const { return serial_thread.get() == link && !closing_; }
    double now() const { return services_.clock->now(); }
    void _call_after(int ms, void (ReaderConnection::*step)())
    {
        services_.scheduler->call_after(ms, this, [this, step] { (this->*step)(); });
    }

    Services services_;
    Chooser choose_;
    bool choosing_ = false;  // the list of readers found is open
    SettingsToRestore settings_to_restore_;
    std::unique_ptr<Task<Candidates>> search_;
    std::unique_ptr<ReaderLink> serial_thread;
    std::vector<std::function<void(ReaderLink*)>> hookups_;  // what hears every link (hear_link)
    QTimer* handover_timer_ = nullptr;                       // a batch is held back until it fires
    QElapsedTimer last_handover_;
    bool closing_ = false;
    bool _reconnect_active = false;
    int _reconnect_attempts = 0;
    double _last_data_time = 0.0;
    bool _awaiting_config = false;
    int _config_request_attempts = 0;
    double _connect_started_time = 0.0;
};

}  // namespace vorin
