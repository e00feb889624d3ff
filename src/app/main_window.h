// The program's one window. It wires the components (the live plot, the sidebar, the reader
// connection, the calibration service, the run's journal) and keeps the state that joins them,
// all on the GUI thread. Its behaviour groups are implemented in files under main_window/.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QPointer>

#include "app/event_kind.h"
#include "app/services.h"
#include "channels/channel_controller.h"
#include "channels/channel_log.h"
#include "common/task.h"
#include "device/device_configuration.h"
#include "run/run.h"

class QCPGraph;
class QCPAxisRect;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QVBoxLayout;
class QHBoxLayout;
class QThread;
class QDialog;
class QShortcut;
class QTimer;
class QPen;
class QColor;

namespace vorin {

class BackgroundTask;
class RecoveryDialog;
class HelperThread;
class ReaderConnection;
class LivePlot;
class ChannelSidebar;
class ChannelTable;
class EventLog;
class Preferences;
class EventLogDialog;
class LivePublisher;
class MqttDialog;
class PublishingControl;
class UpdateChecks;
class RunSaving;
class RunFiles;
class ToolWindows;
class ChannelActions;
class RemoteView;
class ReaderTools;
class DeviceMessages;
class RemoteWatch;
class RunViewer;
class WatchDialog;
namespace publishing {
struct ClientSettings;
struct LinkStatus;
struct PublishedSample;
struct ReaderDescription;
struct RemoteEvent;
struct RunShape;
}

class ChannelListItem;
class UpdateChecker;
class CollapsibleSection;
class ReaderMapWidget;
class CalibrationService;
class OTAUpdater;
class OtaUi;
class RunJournal;
class JournalKeeper;
class ChunkStore;
struct RunDescription;
namespace energy {
class EnergyAnalysisWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Services services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- The components, and what the window knows (tests, tools and benchmarks read them) ----
    LivePlot& live_plot() const { return *live_plot_; }
    // The link to the reader: searching, attaching, configuration requests, the watchdog.
    ReaderConnection& connection() const { return *connection_; }
    CalibrationService& calibrations() const { return *calibrations_; }
    // The run this window shows: its reader, channels, start and the one ingest path.
    Run& run() const { return *run_; }
    // The Energy Analysis and the event log's window.
    ToolWindows& tool_windows() const { return *tool_windows_; }
    // Open Run… and the offer to recover runs of earlier sessions (called once shown).
    RunFiles& run_files() const { return *run_files_; }
    // Save All and a channel's CSV.
    RunSaving& saving() const { return *saving_; }
    // The update check (silent after start; Help ▸ Check for Updates…).
    UpdateChecks& updates() const { return *updates_; }
    // Publishing the run to an MQTT broker (--mqtt, or Tools ▸ Publish to MQTT…).
    PublishingControl& publishing() const { return *publishing_; }
    ChannelSidebar& sidebar() const { return *sidebar_; }
    // What the user does to channels and to the reader through them (LEDs, clear, notes, pause,
    // zero-to, the thermostat).
    ChannelActions& actions() const { return *actions_; }
    // Watching a reader another program publishes (--watch, Tools ▸ Watch Remote Reader…):
    // this window shows its run read-only; commands to the reader are not offered.
    RemoteView& remote() const { return *remote_view_; }
    // The thermostat prompt, the temperature debug panel, IR sensor temps, the firmware update.
    ReaderTools& reader_tools() const { return *reader_tools_; }
    // The reader's console and error lines.
    DeviceMessages& device_messages() const { return *device_messages_; }
    RunJournal* journal() const;
    const EventLog& event_log() const { return *event_log_; }
    const Preferences& preferences() const;

    // ---- What the reader, the user and the timers do ----
    // A reader's row into the run (as the link's rows go), `received_at` when its line arrived
    // (wall-clock seconds, from the reader's thread); a row given without one is timed now.
    void process_data(int channel_id, int ms_offset, double period, const QString& tag_id,
                      std::optional<double> received_at = std::nullopt);
    void on_config_received(const Json& config);
    void send_command(const QString& command);
    void check_unresponsive_channels();
    // A well's colour: the one the user chose for its label, else the palette's.
    QColor well_colour(int channel_id) const;
    void choose_well_colour(int channel_id);  // "Colour…" in the well's menu
    void reset_colours();
    // "Distinct Colours": every well a colour far from every other's (the palette stays the default).
    void use_distinct_colours();

signals:
    void update_status_bar(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keeps the status bar's message when a menu entry without a status tip is hovered.
    bool event(QEvent* event) override;

private:
    // The one way the window tells what happened: a report into the event log under `kind`;
    // the log's listeners show it on the status bar unless `reach` keeps it to the log.
    void report(EventKind kind, const QString& text, Reach reach = Reach::StatusBar);
    void listen_to_reports();
    double now() const { return services_.clock->now(); }
    int _get_channel_count() const;
    // Help ▸ Keyboard Shortcuts.
    void show_keyboard_shortcuts();
    // Tools ▸ Remember Layout and Choices.
    void set_remembering(bool on);
    void _setup_navigation_keys();
    void apply_well_colour(int channel_id, const QColor& colour);
    void remember_layout();
    void remember_plot_choices();
    void restore_remembered_layout();
    // ---- UI setup (ui_setup.cpp) ----
    void _setup_ui();
    QHBoxLayout* _create_toolbar_layout();
    void _setup_shortcuts();
    void _setup_menu_bar();

    ChannelSidebar* sidebar_ = nullptr;
    LivePlot* live_plot_ = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* rescan_button = nullptr;
    EventLog* event_log_ = nullptr;
    std::unique_ptr<Preferences> preferences_;
    QSplitter* main_splitter_ = nullptr;
    QAction* remember_action_ = nullptr;
    QList<QAction*> reader_actions_;  // what speaks to a reader or for one: not in a remote view

    // ---- Device (device.cpp) ----
    bool reader_running() const;
    void setup_connection();
    QStringList settings_to_restore() const;
    ReaderConnection* connection_ = nullptr;
    DeviceMessages* device_messages_ = nullptr;
    bool closing_ = false;  // set by closeEvent

    // ---- Channels and ingest (channel.cpp, data.cpp) ----
    std::pair<int, int> _get_grid_config() const;
    void _create_channel(int channel_id, bool is_ir);
    void _reinitialize_channels();
    void _on_reader_type_changed(const QString& type);
    void _update_sidebar_channels();
    void _check_channel_activation(int channel_id);
    ChannelController& add_channel(int channel_id, const QColor& colour, const QString& name);
    ChannelListItem* make_sidebar_item(int channel_id, const QColor& color, const QString& name, bool is_ir);
    void setup_run();
    void setup_actions();  // the channel actions, and what the toolbar and the map ask of them
    void on_channel_added(int channel_id);
    bool is_active(int channel_id) const;
    // The newest values outside the plot: sidebar items, the reader map, activation.
    void show_newest_values(int channel_id, bool block_flag);
    std::unique_ptr<Run> run_;

    // ---- Calibration (calibration.cpp) ----
    void setup_calibrations();
    void on_calibration_fetch_started(int channel_id, const QString& tag_id);
    void on_calibration_ready(int channel_id, const QString& tag_id, const Calibration& record);
    void on_calibration_error(int channel_id, const QString& tag_id, const QString& message);
    CalibrationService* calibrations_ = nullptr;

    // ---- Actions (actions.cpp) ----
    void on_channel_name_changed(int channel_id, const QString& name);
    void _on_reader_map_channel_clicked(int channel_id);

    // ---- Dialogs and updates (dialogs.cpp, updates.cpp) ----
    void _show_about_dialog();
    QString downloads_folder() const;

    // ---- Recording (recording.cpp) ----
    void start_journal();
    void show_unprotected(const QString& reason);  // empty: the run is protected again
    void setup_journal();
    void finish_journal();
    void replace_removed_journal(const QString& why);
    int checks_since_release_ = 0;
    static constexpr int STORED_PAGES_RELEASE_CHECKS = 60;  // once a minute
    // The run's start, reader, channels and device events, for the description beside a save.
    RunDescription describe_run() const;
    QLabel* journal_warning_ = nullptr;
    JournalKeeper* journal_keeper_ = nullptr;

    // ---- Publishing (publishing.cpp) ----
    // Asks for a CA certificate file over the dialog `parent` gives (the broker dialogs' "Browse…").
    std::function<void(std::function<void(const QString&)>)> ca_file_chooser(std::function<QWidget*()> parent);
    PublishingControl* publishing_ = nullptr;
    UpdateChecks* updates_ = nullptr;
    RunSaving* saving_ = nullptr;
    RunFiles* run_files_ = nullptr;
    ToolWindows* tool_windows_ = nullptr;
    ChannelActions* actions_ = nullptr;
    ReaderTools* reader_tools_ = nullptr;
    // ---- Watching a remote reader ----
    void setup_remote_view();
    void open_remote_window(const publishing::ClientSettings& broker, const QString& reader);
    RemoteView* remote_view_ = nullptr;

    // ---- Shared state ----
    void stop_workers();
    Services services_;
};

}  // namespace vorin
