// Entry point of the desktop program. The window grows with the program; today it shows the
// application's identity while the device, channel and plotting cores are built underneath.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "common/version.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vorin::APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION));
    QMainWindow window;
    window.setWindowTitle(QString::fromLatin1(vorin::APP_NAME));
    window.resize(1200, 800);
    auto* label = new QLabel(QStringLiteral("%1 %2").arg(vorin::APP_NAME, vorin::APP_VERSION));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.statusBar()->showMessage(QStringLiteral("No reader connected."));
    window.show();
    return QApplication::exec();
}
