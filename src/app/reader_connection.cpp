/*
 * Keeps at most one current link to a reader and brings it from search to restored settings. A
 * search runs on a worker and its candidates come back to this object's thread, where one is
 * opened and attached; once the link is ready its configuration is requested, and the
 * configuration's arrival leads to the settings being sent. A lost link starts a chain of timed
 * ticks that repeats the search until samples flow or the attempts run out. Callbacks compare
 * their link with `serial_thread` and look at `closing_`, so late signals of a replaced link go
 * unheard. Samples held back are handed over before other news of the link is passed on.
 */
#include "app/reader_connection.h"

#include <QPointer>
#include <QTimer>

#include "common/background_task.h"
#include "device/commands.h"
#include "device/reader_link.h"

namespace vorin {

ReaderConnection::ReaderConnection(const Services& services, Chooser choose, SettingsToRestore settings, QObject* parent)
    : QObject(parent), services_(services), choose_(std::move(choose)), settings_to_restore_(std::move(settings))
{
    handover_timer_ = new QTimer(this);
    handover_timer_->setSingleShot(true);
    // The wait is 16 ms at most, so the timer is asked for millisecond accuracy; a coarse one may
    // drift.
    handover_timer_->setTimerType(Qt::PreciseTimer);
    connect(handover_timer_, &QTimer::timeout, this, [this] {
        if (!closing_) hand_over_samples();
    });
}

ReaderConnection::~ReaderConnection()
{
    shut_down();
    search_.reset();  // asks the search to stop and waits for it
}

void ReaderConnection::shut_down()
{
    hand_over_waiting_samples();  // a batch held back is the run's: it goes in before the window closes
    // From here is_current() is false for every link and a search's result is dropped, so signals
    // still queued do nothing. The samples had to be handed over before this.
    closing_ = true;
    _reconnect_active = false;
    // This only asks the search to end; the task object stays until its result arrives or the
    // destructor resets it.
    if (search_) search_->cancel();
    stop_link();
}

bool ReaderConnection::is_running() const { return serial_thread && serial_thread->isRunning(); }

void ReaderConnection::send_command(const QString& command)
{
    if (is_running()) serial_thread->send_command(command);
}

// The stopped link stays in `serial_thread`, so link() still returns it until another is attached
// or a rescan resets it.
void ReaderConnection::stop_link()
{
    if (is_running()) serial_thread->stop();  // a stopped reader reports no disconnection
}

// Runs a search on a worker; `done` gets the candidates on this object's thread, unless the
// window closed meanwhile.
void ReaderConnection::run_search(std::function<Candidates(const SearchOptions&)> find, SearchDone done)
{
    // Copied here so that the worker reads nothing from this object while its own thread goes on
    // using it.
    const double timeout = services_.timing.ble_scan_seconds;
    search_ = std::make_unique<Task<Candidates>>(
        this,
        [timeout, find = std::move(find)](const std::atomic<bool>& cancelled) {
            // A failed search yields an empty list, which the callers handle just like a search
            // that found no reader.
            try {
                return find(SearchOptions{timeout, &cancelled});
            } catch (const std::exception& e) {
                print_diagnostic(QStringLiteral("Reader search failed: ") + QString::fromLocal8Bit(e.what()));
                return Candidates{};
            }
        },
        [this, done = std::move(done)](Candidates found) {
            // Cleared before `done` runs, because `done` may start the next search (the next
            // transport, or identifying) and store it in `search_`; clearing afterwards would
            // destroy that one.
            search_.reset();
            if (!closing_) done(found);
            // Sent after every stage, so searching() may already be true again when a listener
            // hears it.
            emit search_finished();
        });
}

void ReaderConnection::search(std::vector<Transport> transports, SearchDone done)
{
    // The worker holds its own share of the discovery object, which therefore lives as long as the
    // search does.
    const std::shared_ptr<ReaderDiscovery> discovery = services_.discovery;
    run_search([discovery, transports = std::move(transports)](const SearchOptions& options) {
        Candidates found;
        for (Transport transport : transports) {
            // Cancelling is noticed between transports here; within one it is up to find(), which
            // gets the same options.
            if (options.is_cancelled()) break;
            for (ReaderCandidate& candidate : discovery->find(transport, options)) found.push_back(std::move(candidate));
        }
        return found;
    }, std::move(done));
}

// Changes labels only. A candidate that cannot be asked, or gives no answer, keeps the label it
// had, and order and number stay the same. Cancelling halfway leaves the remaining ones as they
// were.
void ReaderConnection::identify(Candidates candidates, SearchDone done)
{
    run_search([candidates = std::move(candidates)](const SearchOptions& options) mutable {
        for (ReaderCandidate& candidate : candidates) {
            if (options.is_cancelled()) break;
            if (!candidate.identify) continue;
            if (const std::optional<QString> label = candidate.identify()) candidate.label = *label;
        }
        return candidates;
    }, std::move(done));
}

void ReaderConnection::scan_and_connect(const std::optional<QString>& chosen_port)
{
    // The watchdog calls this too, so a search under way is left to finish instead of being
    // replaced.
    if (searching() || closing_) return;
    stop_link();
    // A port passed in goes before the fixed one, and either of them skips the search altogether.
    if (const std::optional<QString> port = chosen_port ? chosen_port : services_.fixed_port) {
        _connect_serial(*port);
        return;
    }
    search_from(0);
}

// Each step starts from the result of the one before. With two transports that both find nothing
// it runs with index 0, 1 and then 2, which equals the size and ends the search with the message.
void ReaderConnection::search_from(std::size_t transport_index)
{
    const std::vector<Transport> transports = services_.discovery->transports();
    if (transport_index >= transports.size()) {
        emit status(QStringLiteral("No reader found (Bluetooth or USB). Check connection and rescan."));
        return;
    }
    emit status(searching_text(transports[transport_index]));
    search({transports[transport_index]}, [this, transport_index](const Candidates& found) {
        if (found.empty()) search_from(transport_index + 1);
        else connect_candidate(found.front());
    });
}

void ReaderConnection::connect_first(const Candidates& found, const QString& none_found)
{
    if (found.empty()) emit status(none_found);
    else connect_candidate(found.front());
}

void ReaderConnection::rescan_for_reader()
{
    if (searching() || choosing_ || closing_) return;  // the search (or the choice) under way answers this click too
    // Without this the watchdog's next tick could start an attempt of its own while the user is
    // still choosing a reader.
    cancel_reconnect();
    stop_link();
    // The window takes samples through link(), so they must be handed over before the reset
    // destroys it.
    hand_over_waiting_samples();
    serial_thread.reset();
    emit status(QStringLiteral("Scanning Bluetooth and USB for readers..."));
    search(services_.discovery->transports(), [this](const Candidates& found) {
        // With a single reader there is nothing to choose, so the time for identifying is saved.
        if (found.size() <= 1) {
            connect_first(found, QStringLiteral("Reader not found. Check connection and rescan."));
            return;
        }
        emit status(QStringLiteral("Multiple readers found. Identifying..."));
        identify(found, [this](const Candidates& named) { choose_among(named); });
    });
}

void ReaderConnection::choose_among(const Candidates& all)
{
    QStringList labels;
    for (const ReaderCandidate& c : all) labels << c.label;
    // Two or more candidates went into identifying, so an empty list here means that it ended in
    // an exception.
    if (labels.isEmpty()) {
        emit status(QStringLiteral("Rescan cancelled."));
        return;
    }
    choosing_ = true;
    // The answer may come long after this call, when this object is already gone. The list is
    // copied into the callback for the same reason.
    const QPointer<ReaderConnection> self(this);
    choose_(labels, [self, all](int chosen) {
        if (!self) return;
        self->choosing_ = false;
        if (self->closing_) return;
        // Covers -1 for no choice as well as any index outside the list. The old link was dropped
        // when the rescan began, so none is current afterwards.
        if (chosen < 0 || chosen >= static_cast<int>(all.size())) {
            emit self->status(QStringLiteral("Rescan cancelled."));
            return;
        }
        self->connect_candidate(all[static_cast<std::size_t>(chosen)]);
    });
}

void ReaderConnection::connect_candidate(const ReaderCandidate& candidate)
{
    stop_link();
    emit status(candidate.connecting);
    _attach_reader(candidate.open());
}

void ReaderConnection::_connect_serial(const QString& port)
{
    // A port given with --port was not found by a search: say only that it is being tried.
    if (services_.fixed_port && *services_.fixed_port == port)
        emit status(QStringLiteral("Connecting to ") + port + QStringLiteral("..."));
    else
        emit status(QStringLiteral("Found reader on ") + port + QStringLiteral(". Connecting..."));
    _attach_reader(services_.discovery->open_port(port));
}

// The link keeps adding to the batch it has open until the batch is taken, so holding the
// hand-over back gathers the samples of several reads into one.
void ReaderConnection::samples_arrived()
{
    if (handover_timer_->isActive()) return;
    // The first batch ever counts as 16 ms old and goes out at once. Later, a batch arriving 5 ms
    // after the last hand-over waits 11 ms, and one arriving after 20 ms does not wait.
    const qint64 since = last_handover_.isValid() ? last_handover_.elapsed() : SAMPLE_HANDOVER_MS;
    if (since >= SAMPLE_HANDOVER_MS) hand_over_samples();
    else handover_timer_->start(static_cast<int>(SAMPLE_HANDOVER_MS - since));
}

void ReaderConnection::hand_over_samples()
{
    // Another line of the link can force the hand-over early; the pending timeout would then
    // announce the same batch twice.
    handover_timer_->stop();
    last_handover_.restart();
    emit samples_waiting();
}

void ReaderConnection::hand_over_waiting_samples()
{
    if (handover_timer_->isActive()) hand_over_samples();
}

void ReaderConnection::_attach_reader(std::unique_ptr<ReaderLink> reader)
{
    hand_over_waiting_samples();  // the link being replaced's last samples
    // Destroys the link being replaced. A null reader leaves no current link, and nothing below
    // runs.
    serial_thread = std::move(reader);
    if (!serial_thread) return;
    // The watchdog measures its grace period from here, so it does not give up on a link that is
    // still opening.
    _connect_started_time = now();
    ReaderLink* r = serial_thread.get();
    // Signals a replaced reader emitted just before it stopped are ignored: only the current
    // reader speaks.
    // The connection's own listening first (the watchdog notes the data before the window
    // takes it), then everyone's who asked to hear the links.
    connect(r, &ReaderLink::samples_ready, this, [this, r] {
        if (!is_current(r)) return;
        // Samples alone move this time; a configuration or other line does not count as data for
        // the watchdog.
        _last_data_time = now();
        samples_arrived();
    });
    connect(r, &ReaderLink::device_disconnected, this, [this, r](const QString& m) {
        if (!is_current(r)) return;
        hand_over_waiting_samples();
        on_device_disconnected(m);
    });
    connect(r, &ReaderLink::config_received, this, [this, r](const Json& c) {
        if (!is_current(r)) return;
        hand_over_waiting_samples();
        on_config(c);
    });
    for (const auto& hookup : hookups_) hookup(r);
    watch_fixed_port_open(r);
    r->set_clock(services_.clock);
    // Started last, when every listener is connected and the clock is set, so that nothing the
    // link says early is missed.
    r->start();
}

// The one port given on the command line is retried by the watchdog also when it could not
// be opened at all (missing, busy, not a serial port).
void ReaderConnection::watch_fixed_port_open(ReaderLink* r)
{
    // Shared by the two callbacks below, which outlive this function: one sets it, the other reads
    // it when the thread ends.
    auto opened = std::make_shared<bool>(false);
    connect(r, &ReaderLink::connection_ready, this, [this, r, opened] {
        *opened = true;
        if (serial_thread.get() == r && !closing_) _on_connection_ready();
    });
    if (!services_.fixed_port) return;
    connect(r, &QThread::finished, this, [this, r, opened] {
        // A link that did open reports its loss through device_disconnected instead. While the
        // watchdog is already running, its failed attempts do not repeat the warning.
        if (serial_thread.get() == r && !*opened && !closing_ && !_reconnect_active)
            on_device_disconnected(QStringLiteral("Could not open ") + *services_.fixed_port);
    });
}

void ReaderConnection::_on_connection_ready()
{
    _awaiting_config = true;
    _config_request_attempts = 0;
    _request_device_config();
}

void ReaderConnection::_request_device_config()
{
    // Runs again from its own timer, and ends here once the configuration has come or the link has
    // stopped.
    if (!_awaiting_config || !is_running()) return;
    // Counted before comparing, so exactly MAX_CONFIG_REQUESTS requests are sent and the call
    // after the last one gives up. The link itself stays open.
    if (++_config_request_attempts > MAX_CONFIG_REQUESTS) {
        emit status(QStringLiteral("Connected, but device configuration was not received."));
        return;
    }
    send_command(commands::configjson());
    _call_after(services_.timing.config_request_retry_ms, &ReaderConnection::_request_device_config);
}

void ReaderConnection::on_config(const Json& config)
{
    _awaiting_config = false;
    emit config_received(config);
    // Happens after every configuration, not only after a reconnect. The link may stop during the
    // delay, which the callee checks for.
    _call_after(services_.timing.state_resend_delay_ms, &ReaderConnection::_resend_state_after_connect);
}

void ReaderConnection::_resend_state_after_connect()
{
    if (!is_running()) return;
    // The settings are asked for at the moment of sending, so changes made while the link was down
    // are included.
    for (const QString& command : settings_to_restore_()) send_command(command);
    emit status(QStringLiteral("Reconnected and restored settings"));
}

void ReaderConnection::on_device_disconnected(const QString& message)
{
    emit status(QStringLiteral("Warning: ") + message + QStringLiteral(" - reconnecting..."));
    // The warning is said each time, but a second loss during a running watchdog must not start a
    // second chain of ticks or reset the attempt count.
    if (_reconnect_active || closing_) return;
    _reconnect_active = true;
    _reconnect_attempts = 0;
    _call_after(services_.timing.reconnect_delay_ms, &ReaderConnection::_reconnect_tick);
}

// An open link is not enough: a reader that is connected but silent still counts as lost.
bool ReaderConnection::_is_receiving_data() const { return is_running() && now() - _last_data_time < RECONNECT_DATA_TIMEOUT; }

// Clears the flag only; a tick already scheduled still fires, sees it and ends the chain.
void ReaderConnection::cancel_reconnect() { _reconnect_active = false; }

void ReaderConnection::_reconnect_tick()
{
    if (!_reconnect_active) return;
    if (_is_receiving_data()) {
        _reconnect_active = false;
        _reconnect_attempts = 0;
        emit status(QStringLiteral("Reconnected."));
        return;
    }
    // A link just opened, or a search still under way, gets its time before the next attempt.
    if (searching() || (is_running() && now() - _connect_started_time < CONNECT_GRACE_PERIOD)) {
        // Waiting rounds like this one are not counted as attempts, so a slow search does not use
        // up the limit.
        _call_after(services_.timing.reconnect_retry_interval_ms, &ReaderConnection::_reconnect_tick);
        return;
    }
    if (++_reconnect_attempts > MAX_RECONNECT_ATTEMPTS) {
        _reconnect_active = false;
        emit status(QStringLiteral("Could not reconnect automatically. Use Rescan to try again."));
        return;
    }
    emit status(QStringLiteral("Reconnecting… (attempt %1/%2)").arg(_reconnect_attempts).arg(MAX_RECONNECT_ATTEMPTS));
    // Returns before the outcome is known when it has to search; the tick scheduled next finds out
    // whether samples are flowing.
    scan_and_connect();
    _call_after(services_.timing.reconnect_retry_interval_ms, &ReaderConnection::_reconnect_tick);
}

}  // namespace vorin
