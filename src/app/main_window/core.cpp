// Construction, the pen palette, and the start-up order.
#include <QThread>

#include "app/main_window.h"
#include "app/channel_table.h"
#include "app/background_task.h"
#include "common/helper_thread.h"
#include "common/thread_order.h"
#include "device/ota_updater.h"
#include "recording/run_journal.h"
#include "app/reader_connection.h"
#include "channels/calibration_service.h"

namespace vorin {

MainWindow::MainWindow(Services services, QWidget* parent)
    : QMainWindow(parent), channels_(std::make_unique<ChannelTable>()), services_(std::move(services))
{
    qRegisterMetaType<vorin::Json>("vorin::Json");
    setWindowTitle(QString::fromLatin1(APP_NAME));
    setMinimumSize(1000, 600);
    resize(1400, 800);
    build_pen_palette();
    _setup_ui();
    _setup_shortcuts();
    unresponsive_timer = new QTimer(this);
    connect(unresponsive_timer, &QTimer::timeout, this, &MainWindow::check_unresponsive_channels);
    unresponsive_timer->start(UNRESPONSIVE_CHECK_INTERVAL);
    _plot_refresh_timer = new QTimer(this);
    connect(_plot_refresh_timer, &QTimer::timeout, this, &MainWindow::_on_refresh_timer);
    _plot_refresh_timer->start(PLOT_UPDATE_INTERVAL);
    setup_calibrations();
    setup_connection();
    connection_->scan_and_connect();
    QTimer::singleShot(services_.timing.update_check_delay_ms, this, &MainWindow::_check_for_updates);
}

MainWindow::~MainWindow()
{
    connection_->shut_down();
    stop_workers();
}

void MainWindow::build_pen_palette()
{
    static const char* const colours[24] = {"#F57C00", "#D32F2F", "#7CB342", "#1A237E", "#9C27B0", "#00BCD4",
                                            "#795548", "#E91E63", "#4CAF50", "#FF5722", "#3F51B5", "#CDDC39",
                                            "#009688", "#FFC107", "#607D8B", "#8BC34A", "#673AB7", "#03A9F4",
                                            "#FF9800", "#2196F3", "#FFEB3B", "#9E9E9E", "#00E676", "#F44336"};
    plot_pens.clear();
    for (const char* c : colours) plot_pens.emplace_back(QColor(QString::fromLatin1(c)), 2);
}

void MainWindow::stop_workers()
{
    recovery_scan_.reset();  // asks the folder scan to stop and waits for it
    finish_journal();
    // Work still under way ends with the window: threads are stopped, never destroyed running.
    calibrations_->shut_down();
    for (const QPointer<UpdateChecker>& checker : std::as_const(update_checkers_)) {
        if (!checker) continue;
        checker->abort();
        join(*checker);
        delete checker.data();
    }
    update_checkers_.clear();
}

}  // namespace vorin
