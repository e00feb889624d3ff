// Construction, the pen palette, and the start-up order.
#include <QThread>

#include "app/event_log.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "app/publishing_control.h"
#include "app/reader_connection.h"
#include "app/reader_tools.h"
#include "app/remote_view.h"
#include "app/run_files.h"
#include "app/update_checks.h"
#include "channels/calibration_service.h"
#include "common/background_task.h"
#include "common/helper_thread.h"
#include "common/thread_order.h"
#include "device/ota_updater.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "run/journal_keeper.h"
#include "updates/update_checker.h"

namespace vorin {

// Builds the window's parts in the order they depend on each other, then starts either a remote
// view or the search for a reader, and takes the parts down again at the end. Members are
// initialised in the order the class declares them, so run_ must be declared before services_: it
// reads the clock from the argument that services_ then moves from.
MainWindow::MainWindow(Services services, QWidget* parent)
    : QMainWindow(parent), run_(std::make_unique<Run>(*services.clock)), services_(std::move(services))
{
    setWindowTitle(QString::fromLatin1(APP_NAME));
    setMinimumSize(1000, 600);
    resize(1400, 800);
    // listen_to_reports() and setup_connection() connect to this object, so it is made ahead of
    // them.
    event_log_ = new EventLog(services_.clock, EventLog::CAPACITY, this);
    preferences_ = std::make_unique<Preferences>(services_.settings_file);
    setup_journal();
    _setup_ui();
    listen_to_reports();
    setup_remote_view();
    _setup_shortcuts();
    _setup_navigation_keys();
    auto* unresponsive_timer = new QTimer(this);
    connect(unresponsive_timer, &QTimer::timeout, this, &MainWindow::check_unresponsive_channels);
    unresponsive_timer->start(UNRESPONSIVE_CHECK_INTERVAL);
    // Comes before setup_run(), which connects the run's calibration_wanted signal to the service
    // made here.
    setup_calibrations();
    setup_run();
    setup_connection();
    updates_ = new UpdateChecks({services_.update_check_url, services_.download_page_url, services_.timing.update_check_timeout_ms},
                                services_.prompter, this);
    connect(updates_, &UpdateChecks::said, event_log_, &EventLog::report);
    QTimer::singleShot(services_.timing.update_check_delay_ms, updates_, &UpdateChecks::_check_for_updates);
    restore_remembered_layout();
    // A window that watches another reader neither scans for one of its own nor publishes.
    if (services_.watch) {
        remote_view_->start(*services_.watch);
    } else {
        connection_->scan_and_connect();
        if (services_.publish_to) publishing_->start_publishing(*services_.publish_to);
    }
}

// closeEvent() may already have closed the remote view, shut the connection down and finished the
// journal, so those calls must bear being made twice. The connection stops before stop_workers()
// finishes the journal.
MainWindow::~MainWindow()
{
    remote_view_->close();
    reader_tools_->shut_down();
    connection_->shut_down();
    publishing_->shut_down();
    publishing::wait_for_closing_links(3000);  // links stopped earlier still say "offline"
    stop_workers();
}

void MainWindow::stop_workers()
{
    run_files_->shut_down();  // asks the folder scan to stop and waits for it
    finish_journal();
    // Work still under way ends with the window: threads are stopped, never destroyed running.
    calibrations_->shut_down();
    updates_->shut_down();
}

}  // namespace vorin
