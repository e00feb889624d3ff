// The windows the Tools menu opens beside the run: the Energy Analysis of the run's channels,
// the span statistics, the derived traces and the event log. What they say leaves through `said`, which the window reports.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "app/event_kind.h"
#include "common/folder_memory.h"

class QWidget;

namespace vorin {

class Clock;
class EventLog;
class DerivedTracesDialog;
class EventLogDialog;
class LivePlot;
class Prompter;
class Run;
class SpanStatisticsWindow;
namespace energy {
class EnergyAnalysisWindow;
}

class ToolWindows : public QObject {
    Q_OBJECT
public:
    struct Context {
        Run& run;
        const EventLog& log;
        std::shared_ptr<Prompter> prompter;
        std::shared_ptr<Clock> clock;
        FolderMemory folder_memory;  // where the analysis's file dialogs start
        QWidget* window;             // their parent
    };
    explicit ToolWindows(Context context);

    // Tools ▸ Energy Analysis: opens (or raises) it over the run's channels.
    void _open_energy_analysis();
    energy::EnergyAnalysisWindow* energy_window() const { return analysis_window; }
    // The newest time of the run: the analysis's end follows it.
    void newest_time(double seconds);
    // Tools ▸ Event Log…: opens (or raises) the log's window.
    void show_event_log();
    EventLogDialog* event_log_dialog() const;
    // Tools ▸ Span Statistics…: opens (or raises) the statistics of the run as `plot` shows it.
    void show_span_statistics(LivePlot& plot);
    SpanStatisticsWindow* span_statistics() const;
    // Tools ▸ Derived Traces…: opens (or raises) the choice of the run's derived traces.
    void show_derived_traces();
    DerivedTracesDialog* derived_traces() const;
    // The window closes: the analysis goes with it.
    void close_all();

signals:
    void said(const vorin::Report& report);

private:
    Context context_;
    energy::EnergyAnalysisWindow* analysis_window = nullptr;
    QPointer<EventLogDialog> event_log_dialog_;
    QPointer<SpanStatisticsWindow> span_window_;
    QPointer<DerivedTracesDialog> derived_dialog_;
};

}  // namespace vorin
