// Saving data, and closing the window.
#include <QCloseEvent>
#include <QStatusTipEvent>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <qcustomplot.h>

#include "common/background_task.h"
#include "common/csv.h"

#include "analysis/energy_analysis_window.h"
#include "app/event_log.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "app/reader_connection.h"
#include "app/remote_view.h"
#include "app/run_files.h"
#include "app/run_viewer.h"
#include "app/tool_windows.h"
#include "common/csv_file.h"
#include "recording/all_channels_export.h"
#include "recording/run_description.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/derived_traces.h"
#include "updates/update_checker.h"
#include "widgets/progress_relay.h"

namespace vorin {

// Saves channel data, opens saved runs and the analysis window, and shuts everything down on
// close. Saving all channels freezes a snapshot on the GUI thread, writes it in a BackgroundTask
// and returns to _save_finished through a queued call. While that runs, saving_ is set and refuses
// a second save. A single channel is instead written directly in the dialog's callback. File
// dialogs report back through callbacks, so state checked before a dialog is checked again after
// it.
QString MainWindow::downloads_folder() const { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

RunDescription MainWindow::describe_run() const
{
    RunDescription d;
    d.start = run_->global_start_datetime();
    d.reader_id = run_->reader().device_id.value_or(QString());
    d.reader_type = run_->reader().reader_type;
    for (const auto& [id, record] : run_->channels()) {
        if (record.controller->logged_data().empty()) continue;
        const bool well = record.kind == ChannelKind::Well;
        const QColor colour = well ? well_colour(id) : record.colour;
        d.channels.push_back({id, record.controller->get_display_name(), well ? run_->grid_name(id) : QString(), colour.name()});
    }
    for (const DerivedTraceInfo& trace : run_->derived().traces()) {
        QStringList inputs;
        for (int id : trace.request.inputs) inputs << (run_->channel(id) ? run_->channel(id)->get_display_name() : QString());
        d.derived.push_back({trace.request.kind, inputs, trace.request.parameters, trace.name});
    }
    for (const LoggedEvent& e : event_log_->entries())
        if (e.kind == EventKind::Device && (!d.start.isValid() || e.when >= d.start)) d.events.push_back({e.when, kind_text(e.kind), e.text});
    // A watcher that joined late shows the run's start from the reader's overview, but holds
    // no samples of it: the file says so.
    for (const auto& [name, first] : remote_view_->unreceived_starts()) d.gaps.push_back({name, 0.0, first});
    return d;
}

bool MainWindow::event(QEvent* event)
{
    // Hovering a menu entry sends its status tip; an empty one would wipe the message for good.
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty()) return true;
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    run_files_->close_viewers();  // opened runs go with the program
    remote_view_->close();        // and so do remote views opened from here
    if (preferences_->remembering()) remember_layout();
    connection_->shut_down();
    finish_journal();
    tool_windows_->close_all();
    event->accept();
}

}  // namespace vorin
