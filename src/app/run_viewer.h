// A saved run, opened read-only: an all-channels CSV (as "Save All" writes it) or a recovery
// journal, in the live run's plot with its tools (single and array views, time window, zoom and
// pan, clock time, legend, tracker, measure, pictures), its span statistics and its Energy Analysis. Read on a worker
// with progress and Cancel; a live run in the main window goes on meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include "app/opened_run.h"
#include "common/task.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vorin {

class BackgroundTask;
class ChannelTable;
class ChunkStore;
class LivePlot;
class Prompter;
class SpanStatisticsWindow;
class DerivedTracesDialog;
namespace energy {
class EnergyAnalysisWindow;
}

class RunViewer : public QMainWindow {
    Q_OBJECT
public:
    // `scratch_folder`: where the run's full log chunks go while it is open (an unnamed file).
    RunViewer(const QString& path, std::shared_ptr<Prompter> prompter, const QString& scratch_folder, QWidget* parent = nullptr);
    ~RunViewer() override;

    LivePlot& plot() const { return *plot_; }
    const ChannelTable& channel_table() const;
    bool loaded() const { return loaded_; }
    QString error() const { return error_; }
    // What of the run was read only in part (empty when all was).
    QString notice() const { return notice_; }
    void open_energy_analysis();
    energy::EnergyAnalysisWindow* energy_window() const { return analysis_; }
    // The statistics of a span of the run, as its plot shows it.
    SpanStatisticsWindow* open_span_statistics();
    // The run's derived traces (ΔT, rates, drift corrections), drawn with it.
    DerivedTracesDialog* open_derived_traces();
    Run& run() const { return *run_; }

signals:
    // The file was read (an empty error) or could not be (the reason; "cancelled" when cancelled).
    void opened(const QString& error);

private:
    void show_run(OpenedRun run);
    void restore_derived(const std::vector<RunDescription::Derived>& traces);
    int reader_wells() const;

    QString path_;
    std::shared_ptr<Prompter> prompter_;
    std::unique_ptr<Run> run_;  // the saved run, once read
    std::shared_ptr<ChunkStore> store_;
    LivePlot* plot_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* analysis_button_ = nullptr;
    QPushButton* statistics_button_ = nullptr;
    QPushButton* derived_button_ = nullptr;
    energy::EnergyAnalysisWindow* analysis_ = nullptr;
    QPointer<SpanStatisticsWindow> statistics_;
    QPointer<DerivedTracesDialog> derived_;
    std::unique_ptr<Task<OpenedRun>> reading_;
    bool loaded_ = false;
    QString error_;
    QString notice_;
};

}  // namespace vorin
