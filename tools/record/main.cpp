// vorin-record mqtt://HOST[:PORT]/PREFIX --dir DIR: keeps every run of every reader published
// under PREFIX, each as DIR/READER_ID/RUN_START.csv (the Save All format) with its description.
// SIGTERM and SIGINT end it cleanly: every open run is written out first.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include "common/memory.h"
#include "common/stop_signals.h"
#include "common/version.h"
#include "publishing/mqtt_address.h"
#include "run_recorder.h"

namespace {

// Status 2 is for bad arguments; a folder that cannot be used or is already taken gives 1 further
// down.
int refuse(const QString& why)
{
    std::fprintf(stderr, "vorin-record: %s\n", why.toLocal8Bit().constData());
    return 2;
}

// One persistent session a folder and machine, so the broker keeps what comes while this
// recorder restarts, and two recorders never take each other's messages.
std::string default_client_id(const QString& folder)
{
    // The newline keeps host and path apart, so two different pairs cannot join into the same
    // text. Moving the folder or renaming the machine gives another id, and with it another broker
    // session.
    const QByteArray where = QSysInfo::machineHostName().toUtf8() + '\n' + QFileInfo(folder).absoluteFilePath().toUtf8();
    // SHA-1 gives 40 hex digits, of which the first 12 are kept.
    return "vorin-record-" + QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex().left(12).toStdString();
}

// Flushed at each line, because standard output is held back in blocks when it goes to a pipe or a
// file.
void say(const QString& text) { std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData()), std::fflush(stdout); }

}  // namespace

int main(int argc, char** argv)
{
    vorin::return_freed_memory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorin-record"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Records every run of every VORIN reader published on an MQTT broker into DIR/READER_ID/RUN_START.csv\n"
        "(the Save All format, with the run's description beside it). The password, if any, comes from\n"
        "VORIN_MQTT_PASSWORD. SIGTERM ends it after writing out the runs under way."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS"));
    parser.addOption({QStringLiteral("dir"), QStringLiteral("The folder the runs go into (made if missing)."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("mqtt-ca"), QStringLiteral("With mqtts://: trust the certificates in this file instead of the system's."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("client-id"),
                      QStringLiteral("The broker session's name (default: one made from this machine and DIR)."), QStringLiteral("ID")});
    parser.addOption({QStringLiteral("offline-grace"),
                      QStringLiteral("Seconds a reader may be offline before its run is written out (default 300)."), QStringLiteral("S")});
    // process() exits by itself on --help, --version or an unknown option, so the code below sees
    // only a command line that parsed.
    parser.process(app);

    using namespace vorin::publishing;
    const QStringList urls = parser.positionalArguments();
    if (urls.size() != 1) return refuse(QStringLiteral("give one broker address: mqtt://HOST[:PORT]/PREFIX"));
    if (!parser.isSet(QStringLiteral("dir"))) return refuse(QStringLiteral("--dir DIR names the folder the runs go into"));
    vorin::RecorderOptions options;
    const vorin::Result<MqttAddress> address = parse_mqtt_address(urls.front());
    if (!address) return refuse(address.reason());
    options.broker.address = address.value();
    options.broker.password = qEnvironmentVariable("VORIN_MQTT_PASSWORD");
    options.broker.ca_file = parser.value(QStringLiteral("mqtt-ca"));
    if (const QString why = check_ca_file(options.broker.address, options.broker.ca_file); !why.isEmpty()) return refuse(QStringLiteral("--mqtt-ca: ") + why);
    // Made absolute before the client id is derived and the lock is placed, so both stay the same
    // when the folder is typed as a relative path.
    options.folder = QDir(parser.value(QStringLiteral("dir"))).absolutePath();
    const QString id = parser.value(QStringLiteral("client-id"));
    options.broker.client_id = id.isEmpty() ? default_client_id(options.folder) : id.toStdString();
    if (parser.isSet(QStringLiteral("offline-grace"))) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("offline-grace")).toDouble(&ok);
        // Written as !(seconds >= 0) because comparisons with NaN are false, which refuses "nan"
        // too. The upper limit of 604800 s is 604800000 ms, which still fits the int below.
        if (!ok || !(seconds >= 0) || seconds > 7 * 86400) return refuse(QStringLiteral("--offline-grace takes seconds from 0 to a week"));
        options.offline_grace_ms = static_cast<int>(seconds * 1000);
    }
    // mkpath succeeds on a folder that already exists, even a read-only one, so writability is
    // asked separately.
    if (!QDir().mkpath(options.folder) || !QFileInfo(options.folder).isWritable()) {
        std::fprintf(stderr, "vorin-record: cannot write into %s\n", qPrintable(options.folder));
        return 1;
    }

    // One recorder a folder: a second one would share its broker session and shred its runs.
    QLockFile lock(QDir(options.folder).filePath(QStringLiteral(".vorin-record.lock")));
    lock.setStaleLockTime(0);  // held while it runs: only a dead recorder's lock is stale
    // A timeout of 0 tries once and does not wait for the other recorder to end.
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, application;
        lock.getLockInfo(&pid, &host, &application);
        std::fprintf(stderr, "vorin-record: another recorder (process %lld on %s) is recording into %s\n", static_cast<long long>(pid),
                     qPrintable(host), qPrintable(options.folder));
        return 1;
    }

    // Declared after the lock and so destroyed before it: the destructor waits for the files being
    // written while the folder is still held.
    vorin::RunRecorder recorder(options);
    // finish() only begins the end: it closes the link, ends the runs and hands them to writing
    // tasks. The event loop goes on until finished is emitted, after the last file. A second
    // signal changes nothing, as finish() returns when already under way.
    vorin::on_stop_signals(&recorder, [&recorder] {
        std::fprintf(stderr, "vorin-record: stopping: writing out the runs under way\n");
        recorder.finish();
    });
    // Connected before start(), which already emits messages while it takes up runs left by an
    // earlier recorder.
    QObject::connect(&recorder, &vorin::RunRecorder::message, [](const QString& text) { say(text); });
    QObject::connect(&recorder, &vorin::RunRecorder::run_written, [](const QString& csv) { say(QStringLiteral("written: ") + csv); });
    QObject::connect(&recorder, &vorin::RunRecorder::run_failed,
                     [](const QString& why) { std::fprintf(stderr, "vorin-record: %s\n", why.toLocal8Bit().constData()); });
    QObject::connect(&recorder, &vorin::RunRecorder::finished, &app, &QCoreApplication::quit);
    say(QStringLiteral("vorin-record: recording ") + urls.front() + QStringLiteral(" into ") + options.folder);
    recorder.start();
    const int status = QCoreApplication::exec();
    // runs_failed counts the runs whose files could not be written, so a single one in the whole
    // session makes the exit status 1.
    return status == 0 && recorder.counts().runs_failed == 0 ? 0 : 1;
}
