// Keys for what a user does most while watching a run, the list of every key (Help ▸ Keyboard
// Shortcuts), and the event log's window (Tools ▸ Event Log…).
#include <QAction>
#include <QMenuBar>

#include "app/channel_actions.h"
#include "app/event_log.h"
#include "app/event_log_dialog.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "app/tool_windows.h"
#include "common/diagnostics.h"

namespace vorin {
namespace {

// One table row gives a key's object name, its shortcut and its description. NAVIGATION_KEYS feeds
// both the actions built at setup and the help list, so the two cannot drift apart; PLOT_KEYS is
// only listed, which is why its names are empty. The event log window and report(), which logs a
// line and shows it, are here too.
struct Key {
    const char* name;
    const char* keys;
    const char* what;
};

// Ctrl+S is the save key; none of these takes it.
constexpr Key NAVIGATION_KEYS[] = {
    {"single_view_key", "Ctrl+1", "Single view"},
    {"array_view_key", "Ctrl+2", "Array view"},
    {"follow_live_key", "Ctrl+F", "Follow live (also Home on the plot, or a double click)"},
    {"lock_range_key", "Ctrl+L", "Lock or unlock the temperature range"},
    {"zoom_in_key", "Ctrl++", "Zoom in on the time axis"},
    {"zoom_out_key", "Ctrl+-", "Zoom out on the time axis"},
    {"pause_key", "Ctrl+P", "Pause or resume data collection"},
    {"energy_key", "Ctrl+E", "Energy Analysis"},
};

// Keys that work on the plot itself, listed with the others.
constexpr Key PLOT_KEYS[] = {
    {"", "Ctrl+S", "Save all channels' data"},
    {"", "Mouse wheel", "Zoom the time axis (Ctrl: the temperature axis)"},
    {"", "Shift+drag", "Zoom into a box"},
    {"", "Ctrl+click", "Mark a point to measure from; a second one measures"},
    {"", "Escape", "Clear the measurement"},
};

}  // namespace

void MainWindow::_setup_navigation_keys()
{
    const std::function<void()> actions[] = {
        [this] { live_plot_->_switch_plot_view(PlotView::Single); },
        [this] { live_plot_->_switch_plot_view(PlotView::Array); },
        [this] { live_plot_->follow_live(); },
        [this] { live_plot_->set_temperature_locked(!live_plot_->temperature_locked()); },
        [this] { live_plot_->zoom_time(0.5); },
        [this] { live_plot_->zoom_time(2.0); },
        [this] { actions_->toggle_pause(); },
        [this] { tool_windows_->_open_energy_analysis(); },
    };
    for (std::size_t i = 0; i < std::size(NAVIGATION_KEYS); ++i) {
        auto* action = new QAction(QString::fromUtf8(NAVIGATION_KEYS[i].what), this);
        action->setObjectName(QString::fromLatin1(NAVIGATION_KEYS[i].name));
        action->setShortcut(QKeySequence(QString::fromLatin1(NAVIGATION_KEYS[i].keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, actions[i]);
        addAction(action);
    }
}

void MainWindow::show_keyboard_shortcuts()
{
    QString table = QStringLiteral("<table cellspacing='4'>");
    // Texts are escaped because the table is HTML; a plain < or & in a key or description would
    // otherwise be read as markup.
    const auto row = [&table](const Key& key) {
        table += QStringLiteral("<tr><td><b>") + QString::fromUtf8(key.keys).toHtmlEscaped() + QStringLiteral("</b></td><td>") +
                 QString::fromUtf8(key.what).toHtmlEscaped() + QStringLiteral("</td></tr>");
    };
    for (const Key& key : NAVIGATION_KEYS) row(key);
    for (const Key& key : PLOT_KEYS) row(key);
    services_.prompter->message(this, Prompter::Icon::Information, QStringLiteral("Keyboard Shortcuts"), table + QStringLiteral("</table>"), true);
}

void MainWindow::report(EventKind kind, const QString& text, Reach reach) { event_log_->report({kind, text, reach}); }

// The event log's listeners: the status bar (through the window's signal), the console, and
// the run's publisher for a reader's error lines.
void MainWindow::listen_to_reports()
{
    connect(event_log_, &EventLog::reported, this, [this](const Report& report) {
        if (report.reach == Reach::StatusBar) emit update_status_bar(report.text);
        if (!report.console.isEmpty()) print_diagnostic(report.console);
        if (!report.reader_error.isEmpty()) publishing_->device_error(report.reader_error);
    });
}

}  // namespace vorin
