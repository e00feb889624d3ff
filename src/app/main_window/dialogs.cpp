// Closing the window.
#include <QCloseEvent>

#include "app/main_window.h"

namespace vorin {

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (reader_running()) serial_thread->stop();  // a stopped reader reports no disconnection
    if (analysis_window) analysis_window->close();
    event->accept();
}

}  // namespace vorin
