// An X server of its own (Xvfb on the first free display from :60), for a program or a test
// that needs a real window system: started by the constructor, stopped by the destructor.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

class XServer {
public:
    XServer(int width, int height)
    {
        for (int n = 60; n < 160 && number_ < 0; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            server_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), "-screen", "0",
                                                   QStringLiteral("%1x%2x24").arg(width).arg(height), "-nolisten", "tcp"});
            if (!server_.waitForStarted()) return;
            QElapsedTimer wait;
            wait.start();
            while (server_.state() == QProcess::Running && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                   wait.elapsed() < 10000)
                server_.waitForFinished(50);
            if (server_.state() == QProcess::Running && QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) number_ = n;
            else server_.kill(), server_.waitForFinished();
        }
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
