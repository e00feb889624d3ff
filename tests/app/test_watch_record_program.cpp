// The real programs on one real broker: vorin-telemetry publishing what a scripted reader on a
// pseudo-terminal sends, vorin-record keeping every run, and a watching window. The recorder's
// file is the publisher's own (its journal written out as Save All writes it), also across a
// recorder killed and started again; a watcher that joins a minute late draws that minute from
// the overview; a broker restart leaves a gap and nothing twice.
#include <QtTest>
#include <QtWidgets>

#include <csignal>

#include <qcustomplot.h>

#include "app/live_plot.h"
#include "app/main_window.h"
#include "recording/journal_reader.h"
#include "support/local_http_server.h"
#include "support/mqtt_broker.h"
#include "support/program_run.h"
#include "support/scripted_pty.h"
#include "support/window_rig.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

const QByteArray CONFIG = "{\"device_id\": \"PTY-1\", \"reader_type\": \"photodiode\", \"has_peltier\": false, "
                          "\"channels\": [{}, {}, {}, {}]}";

// Rows of two block references, each value its own: 20.0001, 20.0002, …
QByteArray rows(int& next, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i, ++next)
        text += QByteArray::number(100 + next % 2) + ",0," + QByteArray::number(20.0 + next * 1e-4, 'f', 4) + ",BLOCKREF" + QByteArray::number(next % 2) + "\n";
    return text;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each channel's (time, value) cells of an all-channels CSV, in order.
std::map<int, QStringList> cells(const QByteArray& csv)
{
    std::map<int, QStringList> by_column;
    const QList<QByteArray> lines = csv.split('\n');
    for (int l = 1; l < lines.size(); ++l) {
        const QList<QByteArray> f = lines[l].trimmed().split(',');
        for (int c = 0; c + 1 < f.size(); c += 3)
            if (!f[c].isEmpty()) by_column[c / 3] << QString::fromLatin1(f[c] + ' ' + f[c + 1]);
    }
    return by_column;
}

std::size_t journal_samples(const QString& folder)
{
    QDirIterator it(folder, {"*.vjournal"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);  // the recorder keeps them in ".journal"
    std::size_t samples = 0;
    while (it.hasNext()) {
        const JournalRead read = read_journal(it.next(), false);
        if (read.ok) samples += read.content.samples;
    }
    return samples;
}

QString only_file(const QString& folder, const QString& pattern)
{
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext()) found << it.next();
    return found.size() == 1 ? found.front() : QString();
}

struct Recorder {
    QString folder;
    QString address;
    QProcess process;
    QByteArray out;
    bool said(const QByteArray& text)
    {
        out += process.readAll();
        return out.contains(text);
    }
    void start()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VORIN_RECORD_PROGRAM), {address, "--dir", folder, "--client-id", "test-recorder"});
    }
    bool ready() { return process.waitForStarted(10000); }
    bool stop_cleanly()
    {
        process.terminate();
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    ~Recorder()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }
};

struct Lab {
    MosquittoBroker broker;
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    ScriptedPty reader;
    QTemporaryDir records;
    std::unique_ptr<Program> publisher;
    Recorder recorder;
    WindowRig watcher_side;
    int next = 1;

    QString address() const { return QStringLiteral("mqtt://127.0.0.1:%1/lab").arg(broker.port()); }
    bool start(const QStringList& extra = {})
    {
        if (!broker.start() || !server.start() || !reader.ok()) return false;
        recorder.folder = records.path();
        recorder.address = address();
        recorder.start();
        if (!recorder.ready()) return false;
        publisher = std::make_unique<Program>(QStringList{"--port", reader.path(), "--mqtt", address()} + extra,
                                              server.url("/getThermometerCalibration"), server.url("/version.txt"));
        return QTest::qWaitFor([&] { return reader.received().contains("configjson\n"); }, 20000) && reader.write(">" + CONFIG + "\n") &&
               QTest::qWaitFor([&] { return publisher->count("MQTT: connected to") == 1; }, 20000);
    }
    MainWindow& open_watcher()
    {
        Services s = watcher_side.services();
        publishing::ClientSettings broker_settings;
        broker_settings.address.host = QStringLiteral("127.0.0.1");
        broker_settings.address.port = broker.port();
        broker_settings.address.prefix = QStringLiteral("lab");
        broker_settings.first_retry_ms = 200;
        broker_settings.longest_retry_ms = 1000;
        s.watch = Services::WatchTarget{broker_settings, QStringLiteral("PTY-1")};
        return watcher_side.open(s, false);
    }
    // The publisher's own file: its journal written out as Save All writes it.
    QByteArray publishers_file()
    {
        const QString journal = only_file(publisher->home.path(), "*.vjournal");
        const QString csv = publisher->home.filePath("own.csv");
        QProcess p;
        p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--recover", journal, "--output", csv});
        return p.waitForFinished(60000) && p.exitCode() == 0 ? contents(csv) : QByteArray();
    }
};

double first_key(const QCPGraph* line) { return line && !line->data()->isEmpty() ? line->data()->constBegin()->key : 1e9; }

}  // namespace

class TestWatchRecordProgram : public QObject {
    Q_OBJECT
private slots:
    void the_recorders_file_is_the_readers_and_a_late_watcher_sees_the_first_minute();
    void a_broker_restart_leaves_a_gap_and_nothing_twice();
};

void TestWatchRecordProgram::the_recorders_file_is_the_readers_and_a_late_watcher_sees_the_first_minute()
{
    Lab lab;
    QVERIFY(lab.start());
    // A second recorder on the same folder is refused: it would share the broker session and
    // shred the runs between them.
    Recorder second;
    second.folder = lab.records.path();
    second.address = lab.address();
    second.start();
    QVERIFY(second.process.waitForFinished(20000));
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY2(second.said("another recorder (process"), second.out.constData());
    // The reader sends 100 rows a second for over a minute, as a reader would.
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] { lab.reader.write(rows(lab.next, 10)); });
    pace.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(lab.next > 2000, 60000);

    // Killed mid-run once the reader is still for a moment and everything is in the recorder's
    // journal; started again, it takes the same run up again.
    pace.stop();
    const std::size_t sent = static_cast<std::size_t>(lab.next - 1);
    QTRY_COMPARE_WITH_TIMEOUT(journal_samples(lab.records.path()), sent, 30000);
    ::kill(static_cast<pid_t>(lab.recorder.process.processId()), SIGKILL);
    QVERIFY(lab.recorder.process.waitForFinished(10000));
    lab.recorder.start();
    QVERIFY(lab.recorder.ready());
    QTRY_VERIFY_WITH_TIMEOUT(lab.recorder.said("taken up again"), 30000);
    pace.start(100);

    // A minute into the run, the overview is on the broker; a watcher that joins then draws the
    // first minute from it, and its own samples after.
    QTRY_VERIFY_WITH_TIMEOUT(lab.next > 6200, 90000);
    MainWindow& watcher = lab.open_watcher();
    QTRY_VERIFY_WITH_TIMEOUT(first_key(watcher.live_plot().line(100)) < 5.0, 90000);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.run().channel(100) && watcher.run().channel(100)->logged_data().size() > 50, 30000);
    QVERIFY(watcher.run().channel(100)->logged_data().time(0) > 55.0);
    QVERIFY(watcher.windowTitle().endsWith(QStringLiteral("Remote view: PTY-1 (live)")));

    // The run ends: the recorder's file holds every sample with the reader's own times and values.
    pace.stop();
    const std::size_t total = static_cast<std::size_t>(lab.next - 1);
    QTRY_COMPARE_WITH_TIMEOUT(journal_samples(lab.records.path()), total, 30000);
    QVERIFY(lab.publisher->close_cleanly());
    QVERIFY(lab.recorder.stop_cleanly());
    const QString recorded = only_file(lab.records.path(), "*.csv");
    // The kill is said where the run is described.
    QVERIFY(contents(recorded + ".run.json").contains("took the run up again here"));
    QVERIFY2(!recorded.isEmpty(), "one file for the run");
    QVERIFY(recorded.startsWith(lab.records.path() + "/PTY-1/"));
    const QByteArray own = lab.publishers_file();
    QVERIFY(!own.isEmpty());
    QCOMPARE(cells(contents(recorded))[0].size() + cells(contents(recorded))[1].size(), int(total));
    QCOMPARE(contents(recorded), own);
    QVERIFY(QFile::exists(recorded + ".run.json"));
}

void TestWatchRecordProgram::a_broker_restart_leaves_a_gap_and_nothing_twice()
{
    Lab lab;
    QVERIFY(lab.start({"--mqtt-buffer", "1"}));
    MainWindow& watcher = lab.open_watcher();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.run().reader().configured, 20000);
    QVERIFY(lab.reader.write(rows(lab.next, 1000)));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.run().channel(101) && watcher.run().channel(101)->logged_data().size() == 500, 30000);
    lab.broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(lab.publisher->out.contains("MQTT: link lost ("), 20000);
    // Three seconds of a fast reader (about 7 MB) while the broker is away, with an outbox of
    // 1 MB: the oldest go, and the run has a stretch of seconds that nobody received.
    int batches = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        if (batches < 30 && lab.reader.write(rows(lab.next, 2000))) ++batches;
    });
    pace.start(100);
    QTRY_COMPARE_WITH_TIMEOUT(batches, 30, 30000);
    pace.stop();
    QVERIFY(lab.reader.write("!marker\n"));
    QTRY_VERIFY_WITH_TIMEOUT(lab.publisher->out.contains("Device Error: marker"), 30000);
    QVERIFY(lab.broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(lab.publisher->out.contains(" messages dropped while the broker could not be reached"), 60000);
    QVERIFY(lab.reader.write(rows(lab.next, 200)));
    const QString last = QString::number(20.0 + (lab.next - 1) * 1e-4, 'f', 4);
    const int last_channel = 100 + (lab.next - 1) % 2;
    QTRY_VERIFY_WITH_TIMEOUT(QString::number(watcher.run().channel(last_channel)->temp_data().back(), 'f', 4) == last, 60000);

    // The watcher's line breaks where the dropped rows would be, instead of bridging them.
    watcher.live_plot().draw_now();
    int breaks = 0;
    for (auto it = watcher.live_plot().line(100)->data()->constBegin(); it != watcher.live_plot().line(100)->data()->constEnd(); ++it)
        breaks += std::isnan(it->value) ? 1 : 0;
    QVERIFY(breaks >= 1);

    QVERIFY(lab.publisher->close_cleanly());
    QVERIFY(lab.recorder.stop_cleanly());
    const std::map<int, QStringList> recorded = cells(contents(only_file(lab.records.path(), "*.csv")));
    const std::map<int, QStringList> own = cells(lab.publishers_file());
    for (int column : {0, 1}) {
        const QStringList& mine = recorded.at(column);
        QCOMPARE(QSet<QString>(mine.begin(), mine.end()).size(), mine.size());  // nothing twice
        const QSet<QString> readers(own.at(column).begin(), own.at(column).end());
        for (const QString& cell : mine) QVERIFY2(readers.contains(cell), qPrintable(cell));  // each as the reader had it
        QVERIFY(mine.size() < own.at(column).size());  // the rows dropped in the outage are missing
        QCOMPARE(mine.mid(0, 500), own.at(column).mid(0, 500));
        QCOMPARE(mine.last(), own.at(column).last());
    }
}

QTEST_MAIN(TestWatchRecordProgram)
#include "test_watch_record_program.moc"
