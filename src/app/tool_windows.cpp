/*
 * Builds each tool window the first time it is asked for, then shows, raises and activates that
 * same window on later requests. The event log, span statistics and derived traces sit behind
 * QPointers, which turn null when a window is destroyed, so the next request builds a new one.
 */
#include "app/tool_windows.h"
#include "app/opened_run.h"

#include <QWidget>

#include "analysis/energy_analysis_window.h"
#include "app/derived_traces_dialog.h"
#include "app/event_log_dialog.h"
#include "app/span_statistics_window.h"
#include "run/run.h"

namespace vorin {

// The base class reads context.window before the move into context_, because bases are initialised
// ahead of members.
ToolWindows::ToolWindows(Context context) : QObject(context.window), context_(std::move(context)) {}

void ToolWindows::_open_energy_analysis()
{
    if (!analysis_window) {
        analysis_window = new energy::EnergyAnalysisWindow(context_.window, context_.prompter, context_.clock);
        analysis_window->set_file_loader(load_run_for_analysis);
        analysis_window->set_folder_memory(context_.folder_memory);
    }
    // Set again at every opening. The lambda keeps a pointer to the run's channel table and asks
    // it for the controllers at each call, so the table must outlive its use.
    analysis_window->set_channels([table = &context_.run.channels()] { return table->controllers(); });
    analysis_window->show_window();
}

void ToolWindows::newest_time(double seconds)
{
    // Times that arrive before the analysis is first opened are dropped, not stored.
    if (analysis_window) analysis_window->set_max_time(seconds);
}

void ToolWindows::show_event_log()
{
    if (!event_log_dialog_) {
        event_log_dialog_ = new EventLogDialog(context_.log, context_.prompter, context_.window);
        // Closing destroys the dialog, which nulls the QPointer. The connection below therefore
        // belongs in this branch: once per dialog built.
        event_log_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(event_log_dialog_, &EventLogDialog::status_message, this, [this](const QString& text) {
            emit said({EventKind::Status, text, Reach::StatusBar});
        });
    }
    event_log_dialog_->show();
    event_log_dialog_->raise();
    event_log_dialog_->activateWindow();
}

EventLogDialog* ToolWindows::event_log_dialog() const { return event_log_dialog_; }

void ToolWindows::show_span_statistics(LivePlot& plot)
{
    // The plot is handed over only at construction; while a window exists, the argument goes
    // unused.
    if (!span_window_)
        span_window_ = new SpanStatisticsWindow({context_.run, plot, context_.prompter, context_.folder_memory}, context_.window);
    span_window_->show();
    span_window_->raise();
    span_window_->activateWindow();
}

SpanStatisticsWindow* ToolWindows::span_statistics() const { return span_window_; }

void ToolWindows::show_derived_traces()
{
    if (!derived_dialog_) derived_dialog_ = new DerivedTracesDialog(context_.run, context_.window);
    derived_dialog_->show();
    derived_dialog_->raise();
    derived_dialog_->activateWindow();
}

DerivedTracesDialog* ToolWindows::derived_traces() const { return derived_dialog_; }

void ToolWindows::close_all()
{
    if (analysis_window) analysis_window->close();
    if (span_window_) span_window_->close();
    if (derived_dialog_) derived_dialog_->close();
}

}  // namespace vorin
