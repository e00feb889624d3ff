// The program's one window. It owns all application state as plain members, read and written
// on the GUI thread only; its behaviour groups are sections of this declaration, each
// implemented in its own file under main_window/.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QMainWindow>
#include <QPointer>
#include <QPen>
#include <QShortcut>
#include <QTimer>

#include "app/services.h"
#include "channels/channel_controller.h"
#include "device/device_configuration.h"
#include "updates/update_checker.h"
#include "widgets/channel_list_item.h"

class QCPGraph;
class QCPAxisRect;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;
class QVBoxLayout;
class QHBoxLayout;
class QThread;
class QDialog;

namespace vorin {

class BackgroundTask;
class RecoveryDialog;
class HelperThread;
class ReaderConnection;
class LivePlot;
class ChannelSidebar;
class ChannelTable;
struct ChannelRecord;

class ChannelListItem;
class CollapsibleSection;
class ReaderMapWidget;
class CalibrationService;
class OTAUpdater;
class OtaUi;
class RunJournal;
class ChunkStore;
namespace energy {
class EnergyAnalysisWindow;
}

class MainWindow : public QMainWindow, public ChannelHost {
    Q_OBJECT
public:
    explicit MainWindow(Services services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ChannelHost
    double global_start_time() const override { return global_start_time_; }
    QDateTime global_start_datetime() const override { return global_start_datetime_; }
    double now() const override { return services_.clock->now(); }

signals:
    void update_status_bar(const QString& text);

    // ---- UI setup (ui_setup.cpp) ----
public:
    void _setup_ui();
    QHBoxLayout* _create_toolbar_layout();
    void _setup_shortcuts();
    void _setup_menu_bar();

    ChannelSidebar* sidebar_ = nullptr;
    ReaderMapWidget* reader_map = nullptr;  // the sidebar's
    QPushButton* global_save_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* rescan_button = nullptr;
    QPushButton* analysis_button = nullptr;
    QShortcut* save_shortcut = nullptr;
    QAction* ir_sensor_action = nullptr;
    QAction* update_firmware_action = nullptr;
    QAction* temp_debug_action = nullptr;
    QList<QAction*> about_actions;
    QList<QAction*> check_updates_actions;
    QMenu* analysis_menu = nullptr;

    // ---- Live plot (the component; the window only feeds it) ----
public:
    LivePlot& live_plot() const { return *live_plot_; }

private:
    LivePlot* live_plot_ = nullptr;
    // The newest values outside the plot: sidebar items, the reader map, activation.
    void show_newest_values(int channel_id, bool block_flag);

    // ---- Device (device.cpp) ----
public:
    // The link to the reader: searching, attaching, configuration requests, the watchdog.
    ReaderConnection& connection() const { return *connection_; }
    void on_config_received(const Json& config);
    void on_console_message(const QString& message);
    void on_error_message(const QString& message);
    bool _device_error_box_open = false;  // one "Device Error" box at a time
    int _device_errors_while_open = 0;
    QString _device_error_shown;
    void _on_update_firmware();
    bool reader_running() const;
    void send_command(const QString& command);

    bool closing_ = false;  // set by closeEvent
    bool block_prompt_open_ = false;
    std::optional<QString> display_name;
    OTAUpdater* _ota_updater = nullptr;
    QString reader_type = QStringLiteral("VORIN-4");
    std::optional<Json> device_config;
    std::optional<QString> device_id;
    bool has_peltier = true;
    PeltierLimits peltier_config;
    int configured_channel_count = VORIN_4_CHANNEL_COUNT;
    QString hw_reader_type = QStringLiteral("photodiode");

    // ---- Channels and ingest (channel.cpp, data.cpp) ----
public:
    void process_data(int channel_id, int ms_offset, double period, const QString& tag_id);
    int _get_channel_count() const;
    std::pair<int, int> _get_grid_config() const;
    QString _channel_to_grid_name(int channel_id) const;
    void _create_channel(int channel_id, bool is_ir);
    void _reinitialize_channels();
    void _on_reader_type_changed(const QString& type);
    void _update_sidebar_channels();
    void _check_channel_activation(int channel_id);
    void check_unresponsive_channels();
    bool is_infrared_reader() const;

    // The run's channels, one record each (tests, tools and benchmarks read them here).
    const ChannelTable& channel_table() const { return *channels_; }
    ChannelController* channel(int channel_id) const;
    ChannelListItem* channel_item(int channel_id) const;
    QCPGraph* channel_line(int channel_id) const;
    QCPAxisRect* array_panel(int channel_id) const;  // the well's panel in the array view
    bool paused = false;
    bool ir_sensor_temps_enabled = false;

private:
    std::unique_ptr<ChannelTable> channels_;
    ChannelRecord& add_channel(int channel_id, const QPen& pen, const QString& name);
    ChannelListItem* make_sidebar_item(int channel_id, const QColor& color, const QString& name, bool is_ir);
    void create_block_reference(int channel_id);
    bool is_active(int channel_id) const;

    // ---- Calibration (calibration.cpp) ----
public:
    void fetch_calibration(int channel_id, const QString& tag_id) override;
    CalibrationService& calibrations() const { return *calibrations_; }

private:
    void setup_calibrations();
    void on_calibration_fetch_started(int channel_id, const QString& tag_id);
    void on_calibration_ready(int channel_id, const QString& tag_id, const Calibration& record);
    void on_calibration_error(int channel_id, const QString& tag_id, const QString& message);
    CalibrationService* calibrations_ = nullptr;

    // ---- Actions (actions.cpp) ----
public:
    void on_global_led_changed(int value);
    void on_channel_led_changed(int channel_id, int value);
    void on_channel_blink(int channel_id);
    void _blink_step(int channel_id, int step);
    void clear_channel_data(int channel_id, bool quiet = false);
    void clear_all_data();
    void add_channel_annotation(int channel_id);
    void toggle_pause();
    ZeroTargets _get_zero_targets() const;
    void on_channel_zero_to(int source_channel, int target_channel);
    void on_channel_name_changed(int channel_id, const QString& name);
    void on_target_temp_enable_changed(bool enabled);
    void _on_reader_map_temp_changed(double target);
    void _on_reader_map_channel_clicked(int channel_id);
    bool blinking(int channel_id) const;

    // ---- Dialogs and closing (dialogs.cpp, tools.cpp, updates.cpp) ----
protected:
    void closeEvent(QCloseEvent* event) override;
    // Keeps the status bar's message when a menu entry without a status tip is hovered.
    bool event(QEvent* event) override;

public:
    void save_all_channels_to_folder();
    void save_channel_data_dialog(int channel_id);
    void _show_block_temp_startup_dialog();
    void _show_temp_debug_tools();
    void _toggle_ir_sensor_temps(bool enabled);
    void _create_ir_board_temp_channel(int well_id, int board_id);
    void _remove_ir_board_temp_channels();
    void _check_for_updates();
    void _check_for_updates_manual();
    void _on_update_available(const QString& remote_version);
    void _on_no_update_manual();
    void _on_update_check_failed(const QString& error);
    void _show_about_dialog();

    energy::EnergyAnalysisWindow* analysis_window = nullptr;
    void _open_energy_analysis();
    QPointer<QDialog> _temp_debug_dialog;
    QPointer<UpdateChecker> _update_checker;
    QPointer<UpdateChecker> _manual_update_checker;
    QList<QPointer<UpdateChecker>> update_checkers_;
    UpdateChecker* make_update_checker();
    std::unique_ptr<OtaUi> ota_ui_;

private:
    void send_tool_command(const QString& command);
    QString downloads_folder() const;

    // ---- Recording (the run's journal) ----
public:
    // Offers to recover runs of earlier sessions that were never saved (called once shown).
    // The folder is looked through on a worker; the offer opens, without blocking the window,
    // as soon as it knows of a run to list.
    void offer_recovery();
    RunJournal* journal() const { return journal_.get(); }
    // The offer while it is open (tests, pictures).
    RecoveryDialog* recovery_offer() const;

signals:
    void recovery_scan_done(int offered);  // how many runs the offer lists (0: none shown)

private:
    void show_recovery_offer(const QStringList& journals);
    std::unique_ptr<BackgroundTask> recovery_scan_;
    QPointer<RecoveryDialog> recovery_offer_;
    void start_journal();
    void show_unprotected(const QString& reason);  // empty: the run is protected again
    QLabel* journal_warning_ = nullptr;
    void attach_to_journal(ChannelController& controller);
    void finish_journal();
    std::unique_ptr<RunJournal> journal_;
    std::shared_ptr<ChunkStore> chunk_store_;  // full log chunks of the live run, out of the heap

    // ---- Shared state ----
public:
    double global_start_time_ = -1.0;
    QDateTime global_start_datetime_;
    QTimer* unresponsive_timer = nullptr;
    Services services_;

private:
    void setup_connection();
    QStringList settings_to_restore() const;
    ReaderConnection* connection_ = nullptr;
    void stop_workers();
};

}  // namespace vorin
