// Entry point: the Qt application and the one main window.
#include "common/memory.h"
#include <QApplication>

#include "app/main_window.h"

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vorin::APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION));
    vorin::MainWindow window;
    window.show();
    return QApplication::exec();
}
