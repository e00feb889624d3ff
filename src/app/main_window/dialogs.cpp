// Saving data, and closing the window.
#include <QCloseEvent>
#include <QStatusTipEvent>
#include <QDir>

#include "recording/all_channels_export.h"
#include "app/channel_table.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "app/event_log.h"
#include "updates/update_checker.h"
#include "app/reader_connection.h"
#include "recording/run_journal.h"
#include "analysis/energy_analysis_window.h"

namespace vorin {

QString MainWindow::downloads_folder() const { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

void MainWindow::save_all_channels_to_folder()
{
    const QString proposed = QDir(preferences_->start_folder(FolderUse::Save)).filePath(all_channels_default_filename(global_start_datetime_));
    const QString path = services_.prompter->save_file(this, QStringLiteral("Save All Channels Data"), proposed,
                                                       QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    std::vector<const ChannelController*> with_data;  // collected after the dialog: samples kept arriving
    for (const ChannelController* c : channels_->controllers())
        if (!c->logged_data().empty()) with_data.push_back(c);
    if (with_data.empty()) {
        emit update_status_bar(QStringLiteral("No data to save."));
        return;
    }
    const ExportResult result = _write_all_channels_csv(path, with_data);
    for (const ChannelController* c : with_data) c->logged_data().release_stored();  // a long run's file pages may go
    if (result.ok && journal_) journal_->mark_saved();
    if (result.ok) preferences_->note_folder(FolderUse::Save, path);
    if (result.ok)
        report(EventKind::User, QStringLiteral("Saved data from %1 channel(s) to %2").arg(with_data.size()).arg(path));
    else
        emit update_status_bar(QStringLiteral("Error saving data: ") + result.error);
}

void MainWindow::save_channel_data_dialog(int channel_id)
{
    const ChannelController* channel = channels_->controller(channel_id);
    if (!channel) return;
    if (channel->logged_data().empty()) {
        emit update_status_bar(QStringLiteral("Ch %1: No data to save.").arg(channel_id));
        return;
    }
    const QString proposed = QDir(preferences_->start_folder(FolderUse::Save)).filePath(channel->_generate_default_filename());
    const QString path = services_.prompter->save_file(this, QStringLiteral("Save Channel Data"), proposed,
                                                       QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    channel = channels_->controller(channel_id);  // the channel may have gone while the dialog was open
    if (!channel) return;
    const auto [written, outcome] = channel->_write_data_to_csv(path);
    if (written) preferences_->note_folder(FolderUse::Save, path);
    emit update_status_bar(outcome);
}

void MainWindow::_open_energy_analysis()
{
    if (!analysis_window) {
        analysis_window = new energy::EnergyAnalysisWindow(this, services_.prompter, services_.clock);
        analysis_window->set_folder_memory(preferences_->folder_memory());
    }
    analysis_window->set_channels([table = channels_.get()] { return table->controllers(); });
    analysis_window->show_window();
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
    if (preferences_->remembering()) remember_layout();
    connection_->shut_down();
    finish_journal();
    if (analysis_window) analysis_window->close();
    event->accept();
}

}  // namespace vorin
