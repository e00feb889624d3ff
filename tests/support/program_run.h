// One run of the real program (VORIN_TELEMETRY_PROGRAM) with a home of its own, offscreen, its
// web addresses given; its standard output is collected as it arrives.
#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace vorin::testing {

struct Program {
    QTemporaryDir home;
    QProcess process;
    QByteArray out;

    // `shared_home`: another program's home folder instead of one of its own (two programs of
    // one user).
    Program(const QStringList& arguments, const QUrl& calibration, const QUrl& update,
            const QProcessEnvironment& extra = QProcessEnvironment(), const QString& shared_home = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
        const QDir at(shared_home.isEmpty() ? home.path() : shared_home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", at.path());
        env.insert("XDG_CACHE_HOME", at.filePath("cache"));
        env.insert("XDG_DATA_HOME", at.filePath("data"));
        env.insert("VORIN_CALIBRATION_URL", calibration.toString());
        env.insert("VORIN_UPDATE_URL", update.toString());
        env.insert("VORIN_DOWNLOAD_URL", "http://127.0.0.1:9/download");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { out += process.readAllStandardOutput(); });
        process.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), arguments);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    int count(const QByteArray& text) const { return static_cast<int>(out.count(text)); }
    // Asks the program to close as the window's close button would, and waits for its end.
    bool close_cleanly()
    {
        process.terminate();
        if (!process.waitForFinished(30000)) return false;
        out += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

}  // namespace vorin::testing
