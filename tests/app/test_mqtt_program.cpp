// The real program publishing to a real Mosquitto broker (--mqtt), fed by a scripted reader on
// a pseudo-terminal: every sample arrives with its value, device errors arrive as events, a
// killed program goes "offline" through its last will, and a broker outage costs only the
// counted drops.
#include <QtTest>

#include <csignal>

#include <nlohmann/json.hpp>

#include "support/local_http_server.h"
#include "support/mqtt_broker.h"
#include "support/program_run.h"
#include "support/scripted_pty.h"

using namespace vorin;
using namespace vorin::testing;
using Json = nlohmann::json;

namespace {

const QByteArray CONFIG = "{\"device_id\": \"PTY-1\", \"reader_type\": \"photodiode\", \"has_peltier\": false, "
                          "\"channels\": [{}, {}, {}, {}]}";
const QString SAMPLES = QStringLiteral("lab/PTY-1/samples");
const QString EVENTS = QStringLiteral("lab/PTY-1/events");
const QString STATUS = QStringLiteral("lab/PTY-1/status");

// Block temperatures 20.0001, 20.0002, …, each one recognisable.
QByteArray block_rows(int first, int count, QStringList* sent)
{
    QByteArray rows;
    for (int i = first; i < first + count; ++i) {
        sent->append(QString::number(20.0 + i * 1e-4, 'f', 4));
        rows += "100,0," + sent->last().toLatin1() + ",BLOCKREF0\n";
    }
    return rows;
}

// The block temperatures published so far, in order, as the rows wrote them.
QStringList published_block_temperatures(const MqttSubscriber& subscriber)
{
    QStringList values;
    for (const ReceivedMessage& m : subscriber.on(SAMPLES)) {
        const Json batch = Json::parse(m.payload.toStdString(), nullptr, false);
        if (!batch.contains("samples")) continue;
        for (const Json& s : batch["samples"])
            if (s["channel"] == 100) values << QString::number(s["temperature"].get<double>(), 'f', 4);
    }
    return values;
}

struct Rig {
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    ScriptedPty reader;
    std::unique_ptr<Program> program;

    bool start(const QStringList& mqtt_arguments, const QProcessEnvironment& env = {})
    {
        if (!server.start() || !reader.ok()) return false;
        program = std::make_unique<Program>(QStringList{"--port", reader.path()} + mqtt_arguments,
                                            server.url("/getThermometerCalibration"), server.url("/version.txt"), env);
        return true;
    }
    bool configure()
    {
        return QTest::qWaitFor([&] { return reader.received().contains("configjson\n"); }, 20000) && reader.write(">" + CONFIG + "\n") &&
               QTest::qWaitFor([&] { return program->count("Device config received: ") == 1; }, 20000);
    }
};

}  // namespace

class TestMqttProgram : public QObject {
    Q_OBJECT
private slots:
    void every_sample_arrives_and_a_killed_program_goes_offline();
    void publishing_survives_a_broker_outage();
    void unusable_options_are_refused();
};

void TestMqttProgram::every_sample_arrives_and_a_killed_program_goes_offline()
{
    QTemporaryDir dir;
    const QString passwords = dir.filePath("passwords");
    QCOMPARE(run_tool(program_path("mosquitto_passwd"), {"-c", "-b", passwords, "lab", "s3cret"}), 0);
    MosquittoBroker broker(QStringLiteral("password_file %1\n").arg(passwords));
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#", {}, "lab", "s3cret");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
    Rig rig;
    QProcessEnvironment env;
    env.insert("VORIN_MQTT_PASSWORD", "s3cret");
    QVERIFY(rig.start({"--mqtt", QStringLiteral("mqtt://lab@127.0.0.1:%1/lab").arg(broker.port())}, env));
    QVERIFY(rig.configure());
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on(STATUS), QByteArray("online"), 20000);
    const Json configuration = Json::parse(subscriber.last_on("lab/PTY-1/configuration").toStdString());
    QCOMPARE(configuration["wells"], 4);
    QCOMPARE(configuration["names"]["0"], "A1");

    QStringList sent;
    for (int batch = 0; batch < 5; ++batch) QVERIFY(rig.reader.write(block_rows(sent.size() + 1, 400, &sent)));
    QTRY_COMPARE_WITH_TIMEOUT(published_block_temperatures(subscriber).size(), sent.size(), 20000);
    QCOMPARE(published_block_temperatures(subscriber), sent);
    const Json first = Json::parse(subscriber.on(SAMPLES).front().payload.toStdString())["samples"][0];
    QVERIFY2(std::isfinite(first["t"].get<double>()) && first["unix_time"].get<double>() > 1.7e9 && !first["name"].get<std::string>().empty(), first.dump().c_str());
    QVERIFY(rig.reader.write("!Overtemp 3\n"));
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.last_on(EVENTS).contains("\"kind\":\"device_error\""), 20000);
    QVERIFY(subscriber.last_on(EVENTS).contains("Overtemp 3"));
    QVERIFY(rig.program->out.contains("MQTT: connected to mqtt://127.0.0.1:"));

    // Killed: the broker says "offline" for it. The password was never printed or written.
    ::kill(static_cast<pid_t>(rig.program->process.processId()), SIGKILL);
    QVERIFY(rig.program->process.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on(STATUS), QByteArray("offline"), 20000);
    QVERIFY(!rig.program->out.contains("s3cret") && !rig.program->process.readAllStandardError().contains("s3cret"));
    QDirIterator files(rig.program->home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("s3cret"), qPrintable(f.fileName()));
    }
}

void TestMqttProgram::publishing_survives_a_broker_outage()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // A recorder whose session the broker keeps: what is published while it is away waits for it.
    auto subscriber = std::make_unique<MqttSubscriber>(broker.port(), "lab/#", "recorder");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber->subscriptions(), 1, 20000);
    Rig rig;
    QVERIFY(rig.start({"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1/lab").arg(broker.port()), "--mqtt-buffer", "1"}));
    QVERIFY(rig.configure());
    QStringList sent;
    QVERIFY(rig.reader.write(block_rows(1, 100, &sent)));
    QTRY_COMPARE_WITH_TIMEOUT(published_block_temperatures(*subscriber).size(), 100, 20000);

    subscriber.reset();  // away during the outage, so only the program knocks at the broker's port
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(rig.program->out.contains("MQTT: link lost ("), 20000);
    // In the broker's place, something that hangs up at once: the outage lasts until the
    // program has tried three times (1 + 2 + 4 s of pauses).
    QTcpServer stand_in;
    QVERIFY(stand_in.listen(QHostAddress::LocalHost, static_cast<quint16>(broker.port())));
    int attempts = 0;
    connect(&stand_in, &QTcpServer::newConnection, &stand_in, [&] {
        while (QTcpSocket* s = stand_in.nextPendingConnection()) {
            ++attempts;
            s->abort();
            s->deleteLater();
        }
    });
    // About 2 MB of samples while the broker is away, with an outbox of 1 MB; the run goes on.
    for (int batch = 0; batch < 15; ++batch) QVERIFY(rig.reader.write(block_rows(sent.size() + 1, 2000, &sent)));
    QVERIFY(rig.reader.write("!marker\n"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.program->out.contains("Device Error: marker"), 30000);  // every row before it was taken in
    QTRY_VERIFY_WITH_TIMEOUT(attempts >= 3, 30000);
    stand_in.close();
    QVERIFY(broker.start());
    subscriber = std::make_unique<MqttSubscriber>(broker.port(), "lab/#", "recorder");
    QTRY_VERIFY_WITH_TIMEOUT(rig.program->out.contains(" messages dropped while the broker could not be reached"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(subscriber->last_on(EVENTS).contains("\"kind\":\"dropped\""), 20000);
    // Publishing goes on after the outage; the newest rows from it arrived, the oldest were dropped.
    QVERIFY(rig.reader.write(block_rows(sent.size() + 1, 10, &sent)));
    QTRY_VERIFY_WITH_TIMEOUT(published_block_temperatures(*subscriber).mid(0).endsWith(sent.last()), 30000);
    QVERIFY(published_block_temperatures(*subscriber).join(",").endsWith(sent.mid(sent.size() - 10).join(",")));
    const QStringList arrived = published_block_temperatures(*subscriber);
    QVERIFY(arrived.size() < sent.size());
    QVERIFY2(arrived.contains(sent[sent.size() - 20]), qPrintable(arrived.mid(arrived.size() - 30).join(",") + " | " + sent.mid(sent.size() - 30).join(",") + " " + QString::number(arrived.size())));  // from the outage's end
    QVERIFY(rig.program->close_cleanly());
    QTRY_COMPARE_WITH_TIMEOUT(subscriber->last_on(STATUS), QByteArray("offline"), 20000);
}

void TestMqttProgram::unusable_options_are_refused()
{
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--mqtt", "mqtt://ana:pw@host/x"}, "not in the address"},
        {{"--mqtt", "mqtt://host/lab/#"}, "may not contain +, #"},
        {{"--mqtt", "mqtt://host/x", "--mqtt-buffer", "0"}, "--mqtt-buffer takes a whole number"},
        {{"--mqtt", "mqtts://host/x", "--mqtt-ca", "/no/such/ca.pem"}, "--mqtt-ca: Cannot read the CA file"},
        {{"--mqtt", "mqtt://host/x", "--mqtt-ca", "/etc/hostname"}, "used only with mqtts://"},
        {{"--mqtt", "mqtts://host/x", "--mqtt-ca", "/etc/passwd"}, "holds no certificate"},
        {{"--mqtt", "mqtt://host/lab%01x"}, "may not contain control characters"},
        {{"--mqtt", "mqtt://host/lab%7F"}, "may not contain control characters"},
        {{"--mqtt", "mqtt://host/lab%EF%BF%BF"}, "may not contain control characters"},
        {{"--mqtt", "mqtt://host/$SYS/x"}, "may not start with $"},
        {{"--mqtt-ca", "/etc/hostname"}, "need --mqtt"},
    };
    for (const auto& c : cases) {
        QProcess p;
        p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), c.arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(p.readAllStandardError().contains(c.message), c.message);
    }
}

QTEST_GUILESS_MAIN(TestMqttProgram)
#include "test_mqtt_program.moc"
