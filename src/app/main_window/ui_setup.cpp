// The widget tree, toolbar, graph toolbar, menus and the save shortcut.
#include <QProgressBar>

#include "common/background_task.h"
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/channel_actions.h"
#include "app/channel_sidebar.h"
#include "app/event_log.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "app/publishing_control.h"
#include "app/reader_connection.h"
#include "app/reader_tools.h"
#include "app/remote_view.h"
#include "app/run_files.h"
#include "app/run_saving.h"
#include "app/tool_windows.h"
#include "app/update_checks.h"
#include "plotting/legend_columns.h"
#include "plotting/tick_labels.h"
#include "recording/run_description.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

const QString TOOLBAR_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 6px; font-size: 13px; padding: 0 12px; "
    "min-height: 40px; }"
    "QPushButton:hover { background: #e8e8e8; border-color: #999; } QPushButton:pressed { background: #d8d8d8; }");
const QString MENU_STYLE = QStringLiteral(
    "QMenu { border: 1px solid #ccc; border-radius: 4px; background: #f8f8f8; padding: 4px 0; }"
    "QMenu::item { padding: 8px 20px; font-size: 13px; } QMenu::item:selected { background: #e0e8f8; color: #1565C0; }");

}  // namespace

// MENU_STYLE is private to this file; this lends it to code elsewhere, so that such a menu matches
// the Analysis menu.
QString rescan_menu_style() { return MENU_STYLE; }

// Builds the window in an order that matters, because a direct connect needs both objects to
// exist: tool windows, toolbar, sidebar and plot, then the actions, the status bar with its
// helpers, and the menus last. run_, event_log_ and preferences_ are dereferenced here and must be
// set beforehand. Where a helper is needed before it is built, a lambda reads the member later, at
// the time of the call.
void MainWindow::_setup_ui()
{
    // Made before the toolbar, whose Analysis menu connects directly to this object.
    tool_windows_ = new ToolWindows({*run_, *event_log_, services_.prompter, services_.clock, preferences_->folder_memory(), this});
    connect(tool_windows_, &ToolWindows::said, event_log_, &EventLog::report);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addLayout(_create_toolbar_layout());
    auto* splitter = main_splitter_ = new QSplitter(Qt::Horizontal, central);
    // The stretch of 1 gives spare height to the splitter; the toolbar row keeps its own height.
    layout->addWidget(splitter, 1);
    sidebar_ = new ChannelSidebar(*run_, splitter);
    splitter->addWidget(sidebar_);

    // The plot receives a function and not a fixed layout, so each time it asks it gets the well
    // count and grid of that moment, for example after another reader was connected.
    live_plot_ = new LivePlot(
        run_->channels(),
        [this] {
            return ReaderLayout{run_->well_count(), _get_grid_config().first, _get_grid_config().second};
        },
        services_.prompter, splitter);
    // A function again, so that the plot does not hold on to a start time that the run may
    // replace.
    live_plot_->set_run_start_source([this] { return run_->global_start_datetime(); });
    live_plot_->set_folder_memory(preferences_->folder_memory());
    connect(live_plot_, &LivePlot::navigation_changed, this, &MainWindow::remember_plot_choices);
    connect(live_plot_, &LivePlot::status_message, this, [this](const QString& text) { report(EventKind::Status, text); });
    connect(live_plot_, &LivePlot::values_refreshed, this, &MainWindow::show_newest_values);
    connect(live_plot_, &LivePlot::newest_time, tool_windows_, &ToolWindows::newest_time);

    // Must follow the toolbar, the sidebar and the plot: it wires pause_button and clear_button
    // and passes references to *sidebar_ and *live_plot_. It must also precede the menus, which
    // connect to reader_tools_.
    setup_actions();
    connect(&sidebar_->reader_map(), &ReaderMapWidget::channel_clicked, this, &MainWindow::_on_reader_map_channel_clicked);

    splitter->addWidget(live_plot_);
    // The starting widths are in the ratio 280 to 1000. Index 1 is the plot, and its stretch
    // factor sends extra width there when the window grows, while the sidebar keeps its size.
    splitter->setSizes({280, 1000});
    splitter->setStretchFactor(1, 1);
    setCentralWidget(central);
    // Installed before statusBar() is used below. That call would otherwise create a bar by
    // itself, and setStatusBar would then delete it along with the connections and widgets
    // attached to it.
    setStatusBar(new QStatusBar(this));
    connect(this, &MainWindow::update_status_bar, statusBar(), [this](const QString& text) { statusBar()->showMessage(text); });
    // Permanent widgets sit at the right of the bar, where showMessage does not cover them, in the
    // order they are added: this warning, publishing, remote view, save progress, cancel. Each
    // starts hidden and so takes no room until there is something to show.
    journal_warning_ = new QLabel(QStringLiteral("⚠ Run not protected"), this);
    journal_warning_->setObjectName(QStringLiteral("journal_warning"));
    journal_warning_->setStyleSheet(QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;"));
    journal_warning_->hide();
    statusBar()->addPermanentWidget(journal_warning_);
    auto* publishing_label = new QLabel(this);
    publishing_label->setObjectName(QStringLiteral("publishing_state"));
    publishing_label->hide();
    statusBar()->addPermanentWidget(publishing_label);
    // Takes over the label made above to show its state. The certificate chooser is handed a
    // function that returns a parent, so the parent widget is looked up when the file dialog is
    // wanted.
    publishing_ = new PublishingControl(
        *run_, services_.clock, publishing_label, [this](std::function<QWidget*()> parent) { return ca_file_chooser(std::move(parent)); },
        this);
    connect(publishing_, &PublishingControl::said, event_log_, &EventLog::report);
    auto* remote_label = new QLabel(this);  // the remote view's state (remote_view.h)
    remote_label->setObjectName(QStringLiteral("remote_state"));
    remote_label->hide();
    statusBar()->addPermanentWidget(remote_label);
    auto* save_progress = new QProgressBar(this);
    save_progress->setObjectName(QStringLiteral("save_progress"));
    // A thousand steps let the bar move by tenths of a percent, while %p still prints whole
    // percents: a value of 455 reads "Saving 45%".
    save_progress->setRange(0, 1000);
    save_progress->setMaximumWidth(160);
    save_progress->setFormat(QStringLiteral("Saving %p%"));
    save_progress->hide();
    statusBar()->addPermanentWidget(save_progress);
    auto* save_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    save_cancel->setObjectName(QStringLiteral("save_cancel"));
    save_cancel->hide();
    statusBar()->addPermanentWidget(save_cancel);
    // The journal, the run description and the remote view are reached through lambdas, evaluated
    // while saving. remote_view_ is not created in this method, so it has to exist by the time
    // unreceived_text() is asked for.
    saving_ = new RunSaving({*run_, *preferences_, services_.prompter, this, save_progress, save_cancel, [this] { return journal(); },
                             [this] { return describe_run(); }, [this] { return remote_view_->unreceived_text(); }});
    connect(saving_, &RunSaving::said, event_log_, &EventLog::report);
    // closing_ is passed as a function because its value changes during the window's life; a copy
    // taken here would stay at its value from setup.
    run_files_ = new RunFiles({services_.prompter, *preferences_, services_.recovery_folder, downloads_folder(), this,
                               [this] { return journal(); }, [this] { return closing_; }});
    connect(run_files_, &RunFiles::said, event_log_, &EventLog::report);
    // Last, because the menu entries connect directly to tool_windows_, publishing_, run_files_
    // and reader_tools_. A null pointer there would leave an entry that does nothing.
    _setup_menu_bar();
}

// Creates the reader tools and the channel actions and joins them to the buttons and the reader
// map. Both get the reader as a pair of functions, one asking whether it runs and one sending a
// command, so they need no knowledge of the connection and see its present state at each call.
void MainWindow::setup_actions()
{
    const ReaderCommands reader{[this] { return reader_running(); }, [this](const QString& command) { send_command(command); }};
    // run_files_ does not exist yet when this runs, as _setup_ui builds it later. The lambdas make
    // that harmless: they read connection_ and run_files_ when called, so neither may be called
    // before those are set.
    reader_tools_ = new ReaderTools({{*run_, *sidebar_, *live_plot_, services_.prompter, this, reader},
                                     [this] { return connection_->link(); },
                                     [this] { return run_files_->recovery_offer(); },
                                     downloads_folder()});
    connect(reader_tools_, &ReaderTools::said, event_log_, &EventLog::report);
    actions_ = new ChannelActions({*run_,
                                   *sidebar_,
                                   *live_plot_,
                                   services_.prompter,
                                   this,
                                   {[this] { return reader_running(); }, [this](const QString& command) { send_command(command); }}});
    connect(actions_, &ChannelActions::said, event_log_, &EventLog::report);
    // Clearing is split over two signals. The journal is finished on clearing_all; the publisher
    // and the sidebar are brought up to date on cleared_all.
    connect(actions_, &ChannelActions::clearing_all, this, &MainWindow::finish_journal);
    connect(actions_, &ChannelActions::cleared_all, this, [this] {
        publishing_->reader_changed();
        _update_sidebar_channels();
    });
    // The button follows this signal and not its own click, so it stays right when the pause state
    // changes by another route. Its text names what the next click does: while paused it reads
    // Resume.
    connect(actions_, &ChannelActions::pause_changed, this, [this](bool paused) {
        pause_button->setText(paused ? QStringLiteral("▶  Resume") : QStringLiteral("⏸  Pause"));
        pause_button->setToolTip(paused ? QStringLiteral("Resume data collection") : QStringLiteral("Pause data collection"));
    });
    connect(pause_button, &QPushButton::clicked, actions_, &ChannelActions::toggle_pause);
    connect(clear_button, &QPushButton::clicked, actions_, &ChannelActions::clear_all_data);
    // The map's controls report to the channel actions, which hold the reader functions; the map
    // itself sends no command through this window.
    connect(&sidebar_->reader_map(), &ReaderMapWidget::brightness_changed, actions_, &ChannelActions::on_global_led_changed);
    connect(&sidebar_->reader_map(), &ReaderMapWidget::temp_enable_changed, actions_, &ChannelActions::on_target_temp_enable_changed);
    connect(&sidebar_->reader_map(), &ReaderMapWidget::temp_target_changed, actions_, &ChannelActions::_on_reader_map_temp_changed);
}

// Returns a row that has no parent yet, holding buttons that have none either. The caller's
// addLayout makes the central widget their owner, so a caller that dropped the row would leak
// them.
QHBoxLayout* MainWindow::_create_toolbar_layout()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto button = [&](const QString& label, const QString& tip, const char* name) {
        auto* b = new QPushButton(label);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        b->setMinimumHeight(40);
        b->setStyleSheet(TOOLBAR_BUTTON_STYLE);
        row->addWidget(b);
        return b;
    };
    QPushButton* global_save_button = button(QStringLiteral("💾  Save"), QStringLiteral("Save data to CSV file (Ctrl+S)"), "save_button");
    // Pause and Clear are members because setup_actions wires them later, once actions_ exists.
    // Save and Analysis are wired here and can stay local.
    pause_button = button(QStringLiteral("⏸  Pause"), QStringLiteral("Pause data collection"), "pause_button");
    clear_button = button(QStringLiteral("🗑  Clear"), QStringLiteral("Clear all collected data"), "clear_button");
    rescan_button = button(QStringLiteral("🔌  Rescan"), QStringLiteral("Rescan for connected reader"), "rescan_button");
    QPushButton* analysis_button = button(QStringLiteral("📊  Analysis  ▾"), QStringLiteral("Open an analysis window"), "analysis_button");
    // saving_ is still null while the toolbar is built. The lambda reads the member at the click;
    // connecting to the object directly would bind the null pointer for good.
    connect(global_save_button, &QPushButton::clicked, this, [this] { saving_->save_all_channels_to_folder(); });
    connect(rescan_button, &QPushButton::clicked, this, [this] { connection_->rescan_for_reader(); });
    auto* analysis_menu = new QMenu(this);
    analysis_menu->setStyleSheet(MENU_STYLE);
    QAction* energy_analysis = analysis_menu->addAction(QStringLiteral("🔋  Energy Analysis"));
    energy_analysis->setObjectName(QStringLiteral("energy_analysis_action"));
    // A direct connection works here because tool_windows_ was created before the toolbar.
    connect(energy_analysis, &QAction::triggered, tool_windows_, &ToolWindows::_open_energy_analysis);
    // Opens the menu at the button's lower left corner: for a button 40 pixels high, the point (0,
    // 40) turned into screen coordinates. popup() returns at once, so no nested event loop runs
    // inside the click.
    connect(analysis_button, &QPushButton::clicked, this,
            [analysis_menu, analysis_button] { analysis_menu->popup(analysis_button->mapToGlobal(QPoint(0, analysis_button->height()))); });
    // Takes up the remaining width, which keeps the buttons together on the left.
    row->addStretch();
    return row;
}

// Gives Ctrl+S the same action as the Save button. The window context means it works while this
// window is the active one, and not from a separate window in front. A menu entry with the same
// key would make the shortcut ambiguous, and Qt would then not emit activated.
void MainWindow::_setup_shortcuts()
{
    auto* save_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    save_shortcut->setContext(Qt::WindowShortcut);
    connect(save_shortcut, &QShortcut::activated, this, [this] { saving_->save_all_channels_to_folder(); });
}

// Fills the menus and connects them to helpers that must already exist. About and the update check
// appear twice, in the application menu and in Help, and both copies share a handler.
void MainWindow::_setup_menu_bar()
{
    const QString app = QString::fromLatin1(APP_NAME);
    QMenu* app_menu = menuBar()->addMenu(QStringLiteral("&") + app);
    QAction* about = app_menu->addAction(QStringLiteral("About ") + app);
    // On macOS the role moves the entry into the system's application menu. Elsewhere it has no
    // effect, and the entry stays in the menu built here. The same holds for the update check
    // below.
    about->setMenuRole(QAction::AboutRole);
    app_menu->addSeparator();
    QAction* check = app_menu->addAction(QStringLiteral("Check for Updates…"));
    check->setMenuRole(QAction::ApplicationSpecificRole);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* help_about = help->addAction(QStringLiteral("About ") + app);
    help->addSeparator();
    QAction* help_check = help->addAction(QStringLiteral("Check for Updates…"));
    help->addSeparator();
    QAction* keys = help->addAction(QStringLiteral("Keyboard Shortcuts"));
    keys->setObjectName(QStringLiteral("keyboard_shortcuts_action"));
    connect(keys, &QAction::triggered, this, &MainWindow::show_keyboard_shortcuts);
    about->setObjectName(QStringLiteral("app_about_action"));
    help_about->setObjectName(QStringLiteral("help_about_action"));
    check->setObjectName(QStringLiteral("app_check_updates_action"));
    help_check->setObjectName(QStringLiteral("help_check_updates_action"));
    for (QAction* a : {about, help_about}) connect(a, &QAction::triggered, this, &MainWindow::_show_about_dialog);
    // updates_ is read when the entry is chosen, so it need not exist while the menus are built.
    for (QAction* a : {check, help_check}) connect(a, &QAction::triggered, this, [this] { updates_->_check_for_updates_manual(); });
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    QAction* update_firmware = tools->addAction(QStringLiteral("⬆  Update Firmware…"));
    tools->addSeparator();
    QAction* temp_debug = tools->addAction(QStringLiteral("Temperature Debug Tools…"));
    QAction* ir_sensor = tools->addAction(QStringLiteral("IR Sensor Temps"));
    // Being checkable, the entry passes its new state with triggered(bool), and that state arrives
    // as the slot's argument: the first click sends true, the next false.
    ir_sensor->setCheckable(true);
    tools->addSeparator();
    remember_action_ = tools->addAction(QStringLiteral("Remember Layout and Choices"));
    remember_action_->setObjectName(QStringLiteral("remember_action"));
    remember_action_->setCheckable(true);
    remember_action_->setToolTip(QStringLiteral("Keep window layout, colours, folders, time window and time axis for the next start"));
    // triggered fires for a user's choice and not for setChecked(), so code can set the tick to
    // match a stored preference without running set_remembering. Connecting to toggled would lose
    // that.
    connect(remember_action_, &QAction::triggered, this, &MainWindow::set_remembering);
    QAction* publish = tools->addAction(QStringLiteral("Publish to MQTT…"));
    publish->setObjectName(QStringLiteral("publish_mqtt_action"));
    connect(publish, &QAction::triggered, publishing_, &PublishingControl::show_publishing_dialog);
    QAction* watch = tools->addAction(QStringLiteral("Watch Remote Reader…"));
    watch->setObjectName(QStringLiteral("watch_remote_action"));
    // remote_view_ is not built by _setup_ui either, hence the lambda in place of a direct
    // connection.
    connect(watch, &QAction::triggered, this, [this] { remote_view_->show_watch_dialog(); });
    QAction* event_log = tools->addAction(QStringLiteral("Event Log…"));
    event_log->setObjectName(QStringLiteral("event_log_action"));
    connect(event_log, &QAction::triggered, tool_windows_, &ToolWindows::show_event_log);
    QAction* span_statistics = tools->addAction(QStringLiteral("Span Statistics…"));
    span_statistics->setObjectName(QStringLiteral("span_statistics_action"));
    span_statistics->setToolTip(QStringLiteral("Samples, mean, SD, min, max and drift of every shown channel over a span"));
    // A lambda, because the call needs the plot as an argument, which the signal does not carry.
    connect(span_statistics, &QAction::triggered, this, [this] { tool_windows_->show_span_statistics(*live_plot_); });
    QAction* derived = tools->addAction(QStringLiteral("Derived Traces…"));
    derived->setObjectName(QStringLiteral("derived_traces_action"));
    derived->setToolTip(QStringLiteral("ΔT to a reference or blank wells, rates and drift corrections as lines of their own"));
    connect(derived, &QAction::triggered, tool_windows_, &ToolWindows::show_derived_traces);
    QAction* open_run = tools->addAction(QStringLiteral("Open Run…"));
    open_run->setObjectName(QStringLiteral("open_run_action"));
    open_run->setToolTip(QStringLiteral("Open a saved run (all-channels CSV or recovery journal) read-only, beside the live run"));
    connect(open_run, &QAction::triggered, run_files_, &RunFiles::choose_run_to_open);
    update_firmware->setObjectName(QStringLiteral("update_firmware_action"));
    temp_debug->setObjectName(QStringLiteral("temp_debug_action"));
    ir_sensor->setObjectName(QStringLiteral("ir_sensor_action"));
    connect(update_firmware, &QAction::triggered, reader_tools_, &ReaderTools::_on_update_firmware);
    connect(temp_debug, &QAction::triggered, reader_tools_, &ReaderTools::_show_temp_debug_tools);
    connect(ir_sensor, &QAction::triggered, reader_tools_, &ReaderTools::_toggle_ir_sensor_temps);
    // These four actions are kept as one group for use after setup. Entries such as Event Log and
    // Open Run are not in it, and a new entry joins the group by being listed here.
    reader_actions_ = {update_firmware, temp_debug, ir_sensor, publish};
}

}  // namespace vorin
