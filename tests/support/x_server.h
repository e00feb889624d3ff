// An X server of its own (Xvfb on a free display), for a program or a test
// that needs a real window system: started by the constructor, stopped by the destructor.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

class XServer {
public:
    // Xvfb picks a free display itself and says which (-displayfd): no race with another server
    // starting at the same time.
    XServer(int width, int height)
    {
        server_.start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(width).arg(height), "-nolisten", "tcp"});
        if (!server_.waitForStarted()) return;
        QByteArray said;
        QElapsedTimer wait;
        wait.start();
        while (!said.contains('\n') && server_.state() == QProcess::Running && wait.elapsed() < 10000) {
            server_.waitForReadyRead(100);
            said += server_.readAllStandardOutput();
        }
        bool ok = false;
        const int number = said.trimmed().toInt(&ok);
        if (ok && server_.state() == QProcess::Running) number_ = number;
    }
    ~XServer()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    bool ok() const { return number_ >= 0; }
    QString name() const { return QStringLiteral(":%1").arg(number_); }

private:
    QProcess server_;
    int number_ = -1;
};
