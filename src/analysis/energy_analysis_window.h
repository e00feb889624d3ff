// The Energy Analysis window: thermal constants, an analysis and a zeroing interval, a data
// source (a saved file or the live channels), the raw traces with markers and the energy
// curves with the results text. Every change re-runs the analysis after a 400 ms pause; live
// mode re-runs it every second.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <functional>
#include <map>
#include <memory>

#include <QCheckBox>
#include <QMenu>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "analysis/analysis_worker.h"
#include "analysis/data_sources.h"
#include "analysis/energy_plots.h"
#include "common/clock.h"
#include "common/folder_memory.h"
#include "common/scheduler.h"
#include "common/task.h"
#include "widgets/prompter.h"

class QProgressBar;

namespace vorin::energy {

class EnergyAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int _DEBOUNCE_MS = 400;
    static constexpr double _MIN_SEP = 0.01;

    // The analysis runs `_DEBOUNCE_MS` after the last change of a setting, through `scheduler`.
    EnergyAnalysisWindow(QWidget* parent, std::shared_ptr<Prompter> prompter, std::shared_ptr<Clock> clock,
                         std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>());

    // Where live mode takes the run's channels from (none: live mode has no data).
    void set_channels(std::function<LiveChannels()> channels) { _channels_ref = std::move(channels); }
    // Where its file dialogs start (Downloads unless the user has choices remembered).
    void set_folder_memory(FolderMemory folders) { folders_ = std::move(folders); }
    void set_max_time(double seconds);
    void show_window();

    // Handlers (public so the owner and tests can drive them).
    void _schedule_run();
    void _do_run();
    // The run with raw data already taken (a live tick hands over its own snapshot).
    // The run is handed to the analysis thread; its result is drawn when it comes back.
    void run_on(const std::shared_ptr<const DataMap>& raw, std::optional<double> covered_from = std::nullopt);
    void _on_an_start_changed();
    void _on_an_end_changed();
    void _on_eq_start_changed();
    void _on_eq_end_changed();
    void _clamp_equilibrium_to_analysis();
    void _on_end_of_data_changed();
    void _on_load();
    // Reads this all-channels file (on its own thread, with progress and Cancel) and analyses it.
    void load_file(const QString& path);
    // How Load reads a file (on a worker): by default an all-channels CSV; the program gives
    // the reader of every run format it knows.
    using FileLoader = std::function<LoadResult(const QString& path, const std::function<bool(double)>& progress)>;
    void set_file_loader(FileLoader loader) { file_loader_ = std::move(loader); }
    void _on_save();
    void save_results_to(const QString& path);
    void _on_live_clicked() { _set_live_mode(!_is_live); }
    void _set_live_mode(bool on);
    void _on_live_tick();
    // A plot's context menu: "Copy Image", "Save Image…", "Save Image for Print…".
    std::unique_ptr<QMenu> build_plot_menu(QCustomPlot* plot, const QString& base_name);

    // What the window shows (tests, benchmarks).
    bool is_live() const { return _is_live; }
    bool live_ticking() const { return _live_timer.isActive(); }
    void stop_live_timer() { _live_timer.stop(); }  // benchmarks tick by hand
    int analyses_shown() const { return runs_; }
    // The data being analysed: its series' keys, in their order.
    QStringList data_keys() const;

signals:
    void window_closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<const DataMap> _get_raw_data_dict() const;
    AnalysisRequest request_from_controls() const;
    void show_result(std::uint64_t serial, const std::shared_ptr<const AnalysisOutput>& output);
    void _snap_end_to_data();
    void _sync_indicators();
    void _refresh_temp_graph();
    void _configure_controls_for_data(const DataMap& data);
    void _update_spinbox_ranges(const DataMap& snapshot);
    void set_box(QDoubleSpinBox* box, double value);
    void set_time_ranges(double maximum);
    QWidget* build_controls();
    void name_controls();
    void style_live_button();

    std::shared_ptr<Prompter> prompter_;
    FolderMemory folders_;
    std::shared_ptr<Clock> clock_;
    AnalysisWorker* worker_;  // a child: stopped (after its current analysis) before the widgets go
    std::uint64_t shown_serial_ = 0;

    std::function<LiveChannels()> _channels_ref;
    // Snapshots are shared with the analysis thread, never changed once made.
    std::shared_ptr<const DataMap> _loaded_data;
    std::shared_ptr<const DataMap> _full_data_dict;
    bool _is_live = false;
    bool _syncing = false;
    std::shared_ptr<Scheduler> scheduler_;
    std::uint64_t debounce_serial_ = 0;  // only the newest change's delayed run goes ahead
    QTimer _live_timer;
    int runs_ = 0;  // analysis results shown so far

    QDoubleSpinBox* cap_spinbox;
    QDoubleSpinBox* cond_spinbox;
    QDoubleSpinBox* an_start_spinbox;
    QDoubleSpinBox* an_end_spinbox;
    QCheckBox* end_of_data_checkbox;
    QDoubleSpinBox* eq_start_spinbox;
    QDoubleSpinBox* eq_end_spinbox;
    QPushButton* save_button;
    QPushButton* load_button;
    QPushButton* live_button;
    QLabel* source_label;
    QLabel* status_label;
    // "Load" reads on a thread of its own; the window (and the live run) go on meanwhile.
    std::unique_ptr<Task<std::shared_ptr<LoadResult>>> loading_;
    FileLoader file_loader_ = [](const QString& path, const std::function<bool(double)>& progress) {
        return load_all_channels_csv(path, progress);
    };
    QProgressBar* load_progress_ = nullptr;
    QPushButton* load_cancel_ = nullptr;
    void _loaded(const QString& path, std::shared_ptr<LoadResult> loaded);
    RawTemperatureWidget* temp_widget;
    EnergyResultsWidget* results_widget;
};

}  // namespace vorin::energy
