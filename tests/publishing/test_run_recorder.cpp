// The recorder against a real Mosquitto broker, with readers' programs spoken for by hand: each
// run becomes its own Save All file with its description, a new run or configuration starts a
// new file, repeats are kept once, readers offline past the grace period are written out, ids
// that would name another folder stay inside, and what is not the program's format is counted.
#include <QtTest>

#include "publishing/mqtt_client.h"
#include "publishing/payloads.h"
#include "recording/run_description.h"
#include "recording/run_journal.h"
#include "run_recorder.h"
#include "support/mqtt_broker.h"

using namespace vorin;
using namespace vorin::publishing;
using namespace vorin::testing;

namespace {

ClientSettings broker_at(int port, const QString& device = {})
{
    ClientSettings s;
    s.address.host = QStringLiteral("127.0.0.1");
    s.address.port = port;
    s.address.prefix = QStringLiteral("lab");
    s.device_id = device;
    s.first_retry_ms = 100;
    s.longest_retry_ms = 500;
    return s;
}

const QDateTime RUN_A = QDateTime::fromString("2026-12-17T09:30:00.000+01:00", Qt::ISODateWithMs);
const QDateTime RUN_B = QDateTime::fromString("2026-12-17T11:00:00.000+01:00", Qt::ISODateWithMs);

std::string configuration(const QDateTime& start, int wells = 4)
{
    return configuration_payload({"VORIN-4", "mlx_ir", wells, {{0, "A1"}, {1, "Lysozyme"}}, start, {{0, "#f57c00"}}});
}

std::string batch(int channel, double from, int count, double base)
{
    std::vector<PublishedSample> s;
    for (int i = 0; i < count; ++i) s.push_back({channel, QString(), from + i * 0.125, base + i * 0.5, 0, QStringLiteral("IR_AVG")});
    return samples_payload(s);
}

QStringList lines_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList csv_files(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

struct Rig {
    MosquittoBroker broker;
    QTemporaryDir dir;
    std::unique_ptr<RunRecorder> recorder;
    QStringList written;
    QStringList said;
    std::size_t most_readers = 256;

    // The recorder goes first: ending it says things into `said` and `written`.
    ~Rig() { recorder.reset(); }

    bool start(int offline_grace_ms = 60000, int resume_wait_ms = 10000)
    {
        if (!broker.start()) return false;
        RecorderOptions o;
        o.resume_wait_ms = resume_wait_ms;
        o.broker = broker_at(broker.port());
        o.broker.client_id = "recorder-test";
        o.folder = dir.path();
        o.offline_grace_ms = offline_grace_ms;
        o.most_readers = most_readers;
        recorder = std::make_unique<RunRecorder>(o);
        QObject::connect(recorder.get(), &RunRecorder::run_written, [this](const QString& csv) { written << csv; });
        QObject::connect(recorder.get(), &RunRecorder::message, [this](const QString& text) { said << text; });
        recorder->start();
        return QTest::qWaitFor([&] { return recorder->link().subscribed == 1; }, 20000);
    }
    bool stop()
    {
        QSignalSpy finished(recorder.get(), &RunRecorder::finished);
        recorder->finish();
        return finished.count() == 1 || finished.wait(20000);
    }
};

}  // namespace

class TestRunRecorder : public QObject {
    Q_OBJECT
private slots:
    void each_run_becomes_its_own_file_with_its_description();
    void outside_input_stays_inside_and_bounded();
    void a_run_left_by_a_killed_recorder_is_taken_up_or_written_out();
    void hostile_messages_never_cost_a_real_sample();
};

// Stray ids never use up the readers' slots, one message of odd times never makes real samples
// look like repeats, samples far outside the run are refused, and every refusal is said.
void TestRunRecorder::hostile_messages_never_cost_a_real_sample()
{
    Rig rig;
    rig.most_readers = 3;
    QVERIFY(rig.start());
    ClientSettings raw_settings = broker_at(rig.broker.port(), "lab");
    raw_settings.address.prefix.clear();  // topics "lab/LEVEL/LEAF" as they come
    raw_settings.announces = false;
    MqttClient raw(raw_settings);
    for (int i = 0; i < 20; ++i) raw.publish("stray" + std::to_string(i) + "/status", "offline");
    QTRY_VERIFY_WITH_TIMEOUT(rig.recorder->link().received >= 20, 20000);
    MqttClient reader(broker_at(rig.broker.port(), "R1"));
    reader.publish_retained("configuration", configuration(RUN_A));
    reader.publish("samples", batch(0, 0.0, 8, 20.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(8), 20000);
    // More samples than a channel remembers, at later times, then the real ones go on.
    for (int from = 0; from <= int(RepeatFilter::REMEMBERED); from += 500)
        reader.publish("samples", batch(0, 100.0 + from * 0.125, std::min(500, int(RepeatFilter::REMEMBERED) + 1 - from), 0.0));
    reader.publish("samples", batch(0, 1.0, 8, 21.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(8 + RepeatFilter::REMEMBERED + 1 + 8), 20000);
    QCOMPARE(rig.recorder->counts().repeats, std::uint64_t(0));
    // A sample a lifetime ahead is refused, counted and said.
    std::vector<PublishedSample> far{{0, QString(), 1e15, 20.0, 0, QStringLiteral("IR_AVG")}};
    reader.publish("samples", samples_payload(far));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.said.filter("R1: 1 sample(s) refused: times outside the run (1e+15 s").isEmpty(), 20000);
    // At the limit, a new reader is refused by name; the readers recording keep their slots.
    MqttClient second(broker_at(rig.broker.port(), "R2")), third(broker_at(rig.broker.port(), "R3")), fourth(broker_at(rig.broker.port(), "R4"));
    for (MqttClient* c : {&second, &third, &fourth}) {
        c->publish_retained("configuration", configuration(RUN_A));
        c->publish("samples", batch(1, 0.0, 2, 30.0));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!rig.said.filter("readers beyond the 3 being recorded refused").isEmpty(), qPrintable(rig.said.join("\n") + QString(" samples %1 written %2 refused %3").arg(rig.recorder->counts().samples).arg(rig.written.size()).arg(rig.recorder->counts().refused)), 20000);
    reader.publish("samples", batch(0, 2.0, 1, 22.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(8 + RepeatFilter::REMEMBERED + 1 + 8 + 4 + 1), 20000);
    QVERIFY(rig.stop());
    // The refusal is in the run's description too.
    const QString description = rig.dir.filePath("R1/2026-12-17_09-30-00.csv.run.json");
    QFile f(description);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("sample(s) refused: times outside the run"));
}

void TestRunRecorder::each_run_becomes_its_own_file_with_its_description()
{
    Rig rig;
    QVERIFY(rig.start());
    MqttClient reader(broker_at(rig.broker.port(), "R1"));
    reader.publish_retained("configuration", configuration(RUN_A));
    reader.publish("samples", batch(0, 0.0, 8, 20.0));
    reader.publish("samples", batch(1, 0.0, 8, 30.0));
    reader.publish("samples", batch(0, 0.0, 8, 20.0));  // delivered again
    reader.publish("events", event_payload(RUN_A, "annotation", 0, "ligand added"));
    reader.publish("events", event_payload(RUN_A.addSecs(1), "device_error", -1, "Overtemp"));
    reader.publish("samples", batch(0, 1.0, 4, 24.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(20), 20000);
    QCOMPARE(rig.recorder->counts().repeats, std::uint64_t(8));
    // A new run at the reader: the first run's file appears, complete.
    reader.publish_retained("configuration", configuration(RUN_B));
    reader.publish("samples", batch(0, 0.0, 2, 50.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.written.size(), 1, 20000);
    const QString first = rig.dir.filePath("R1/2026-12-17_09-30-00.csv");
    QCOMPARE(rig.written.front(), first);
    const QStringList rows = lines_of(first);
    QCOMPARE(rows.size(), 13);  // the header and twelve rows of A1
    QCOMPARE(rows[0], QStringLiteral("A1_Timestamp (s),A1_Temp (C),A1_Annotations,Lysozyme_Timestamp (s),Lysozyme_Temp (C),Lysozyme_Annotations"));
    QCOMPARE(rows[1], QStringLiteral("0.000000,20.0000,TagID:IR_AVG,0.000000,30.0000,TagID:IR_AVG"));
    QCOMPARE(rows[8], QStringLiteral("0.875000,23.5000,ligand added,0.875000,33.5000,"));
    QCOMPARE(rows[12], QStringLiteral("1.375000,25.5000,,,,"));
    QFile description_file(run_description_path(first));
    QVERIFY(description_file.open(QIODevice::ReadOnly));
    const auto description = parse_run_description(description_file.readAll());
    QVERIFY(description);
    QCOMPARE(description->start, RUN_A);
    QCOMPARE(description->reader_id, QStringLiteral("R1"));
    QCOMPARE(description->channels.size(), std::size_t(2));
    QCOMPARE(description->channels[0].colour, QStringLiteral("#f57c00"));
    QCOMPARE(description->notes.size(), std::size_t(1));
    QCOMPARE(description->events.size(), std::size_t(1));
    QCOMPARE(description->events[0].text, QStringLiteral("Overtemp"));

    // Another configuration of the same run (a reader with other wells) starts a file of its own.
    reader.publish_retained("configuration", configuration(RUN_B, 24));
    reader.publish("samples", batch(0, 0.25, 2, 60.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.written.size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(24), 20000);
    // The link's state is said once each time it changes (a service's log).
    QCOMPARE(rig.said.filter("MQTT: connected to 127.0.0.1:").size(), 1);
    rig.broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(rig.said.filter("MQTT: link lost (").size(), 1, 20000);
    QVERIFY(rig.broker.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.said.filter("MQTT: connected to 127.0.0.1:").size(), 2, 30000);
    QVERIFY(rig.stop());
    QCOMPARE(csv_files(rig.dir.path()), (QStringList{"R1/2026-12-17_09-30-00.csv", "R1/2026-12-17_11-00-00.csv", "R1/2026-12-17_11-00-00_2.csv"}));
    QCOMPARE(lines_of(rig.dir.filePath("R1/2026-12-17_11-00-00_2.csv")).size(), 3);
    QCOMPARE(rig.recorder->counts().runs_failed, std::uint64_t(0));
}

void TestRunRecorder::outside_input_stays_inside_and_bounded()
{
    Rig rig;
    QVERIFY(rig.start(0));  // a reader offline is written out at once
    MqttClient odd(broker_at(rig.broker.port(), ".."));
    odd.publish_retained("configuration", configuration(RUN_A));
    odd.publish("samples", batch(0, 0.0, 4, 20.0));
    MqttClient garbage(broker_at(rig.broker.port(), "G"));
    garbage.publish_retained("configuration", "{not json");
    garbage.publish("samples", std::string(1000, '['));
    garbage.publish("events", "[]");
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().refused, std::uint64_t(2), 20000);  // the samples wait for a configuration
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(4), 20000);
    odd.close();  // "offline"
    QTRY_COMPARE_WITH_TIMEOUT(rig.written.size(), 1, 20000);
    QCOMPARE(rig.written.front(), rig.dir.filePath("_../2026-12-17_09-30-00.csv"));
    QVERIFY(QFileInfo(rig.written.front()).absolutePath().startsWith(rig.dir.path()));
    QCOMPARE(reader_folder_name(".hidden"), QStringLiteral("_.hidden"));
    QVERIFY(rig.stop());
}

// What a killed recorder leaves: the journals of its runs. At the next start the run whose
// reader still records it goes on in the same file; one whose reader says nothing is written
// out as it is.
void TestRunRecorder::a_run_left_by_a_killed_recorder_is_taken_up_or_written_out()
{
    Rig rig;
    for (const char* reader : {"R1", "R2"}) {
        QString error;
        auto journal_made = RunJournal::start(rig.dir.filePath(QString(reader) + "/.journal"), RUN_A.toMSecsSinceEpoch() / 1000.0, RUN_A);
        error = journal_made.reason();
        auto journal = journal_made.take();
        QVERIFY2(journal, qPrintable(error));
        journal->named(0, "A1");
        for (int i = 0; i < 4; ++i) {
            journal->row_appended(0, i * 0.125, 0.0, 20.0 + i * 0.5, "IR_AVG");
            if (i == 1) journal->annotated(0, "seeded");  // a note stays on its row when the run is taken up
        }
        journal->sync();
        journal->finish();  // as far as a kill leaves it: never marked saved
    }
    QVERIFY(rig.start(60000, 1500));
    MqttClient reader(broker_at(rig.broker.port(), "R1"));
    reader.publish_retained("configuration", configuration(RUN_A));  // R1 still records run A; R2 is gone
    reader.publish("samples", batch(0, 0.25, 4, 21.0));                // two of them already kept
    QTRY_COMPARE_WITH_TIMEOUT(rig.written.size(), 1, 20000);
    QCOMPARE(rig.written.front(), rig.dir.filePath("R2/2026-12-17_09-30-00.csv"));
    QCOMPARE(lines_of(rig.written.front()).size(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder->counts().samples, std::uint64_t(2), 20000);
    QCOMPARE(rig.recorder->counts().repeats, std::uint64_t(2));
    QCOMPARE(rig.recorder->counts().runs_resumed, std::uint64_t(2));
    QVERIFY(rig.stop());
    const QStringList rows = lines_of(rig.dir.filePath("R1/2026-12-17_09-30-00.csv"));
    QCOMPARE(rows.size(), 7);  // the four kept before the kill and the two after
    QCOMPARE(rows[2], QStringLiteral("0.125000,20.5000,seeded"));
    QCOMPARE(rows[6], QStringLiteral("0.625000,22.5000,"));
    QCOMPARE(csv_files(rig.dir.path()).size(), 2);
}

QTEST_GUILESS_MAIN(TestRunRecorder)
#include "test_run_recorder.moc"
