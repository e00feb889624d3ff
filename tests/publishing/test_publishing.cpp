// The pure parts of MQTT publishing: the address, the topics, the bounded outbox, the payloads.
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "publishing/mqtt_address.h"
#include "publishing/outbox.h"
#include "publishing/payloads.h"

using namespace vorin::publishing;
using Json = nlohmann::ordered_json;

class TestPublishing : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void topics_never_carry_wildcards();
    void outbox_drops_the_oldest_and_keeps_the_newest_retained();
    void payloads_as_plotted();
};

void TestPublishing::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("error");
    QTest::newRow("plain") << "mqtt://broker.lab/vorin" << "broker.lab" << 1883 << "vorin" << false << "" << "";
    QTest::newRow("port, levels") << "mqtt://10.0.0.5:1884/lab/bench-2/" << "10.0.0.5" << 1884 << "lab/bench-2" << false << "" << "";
    QTest::newRow("tls default port") << "mqtts://broker.lab/vorin" << "broker.lab" << 8883 << "vorin" << true << "" << "";
    QTest::newRow("user") << "mqtt://ana@broker.lab/v" << "broker.lab" << 1883 << "v" << false << "ana" << "";
    QTest::newRow("no prefix") << "mqtt://broker.lab" << "broker.lab" << 1883 << "" << false << "" << "";
    QTest::newRow("password in the address") << "mqtt://ana:secret@broker.lab/v" << "" << 0 << "" << false << ""
                                             << "Give the password in VORIN_MQTT_PASSWORD or in the dialog, not in the address.";
    QTest::newRow("other scheme") << "http://broker.lab/v" << "" << 0 << "" << false << ""
                                  << "The address must look like mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX.";
    QTest::newRow("no host") << "mqtt:///v" << "" << 0 << "" << false << "" << "The address has no host.";
    QTest::newRow("wildcard") << "mqtt://b/lab/#" << "" << 0 << "" << false << "" << "The topic prefix may not contain +, # or empty levels.";
    QTest::newRow("plus") << "mqtt://b/lab/+/x" << "" << 0 << "" << false << "" << "The topic prefix may not contain +, # or empty levels.";
    QTest::newRow("empty level") << "mqtt://b/lab//x" << "" << 0 << "" << false << "" << "The topic prefix may not contain +, # or empty levels.";
    QTest::newRow("query") << "mqtt://b/v?x=1" << "" << 0 << "" << false << "" << "The address takes no query.";
    QTest::newRow("long prefix") << "mqtt://b/" + QString(201, 'p') << "" << 0 << "" << false << ""
                                 << "The topic prefix is longer than 200 characters.";
    QTest::newRow("garbage") << "::::" << "" << 0 << "" << false << ""
                             << "The address must look like mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX.";
}

void TestPublishing::addresses()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, prefix);
    QFETCH(bool, tls);
    QFETCH(QString, user);
    QFETCH(QString, error);
    const vorin::Result<MqttAddress> address = parse_mqtt_address(text);
    QCOMPARE(address.ok(), !host.isEmpty());
    QCOMPARE(address.reason(), error);
    if (!address) return;
    QCOMPARE(address.value().host, host);
    QCOMPARE(address.value().port, port);
    QCOMPARE(address.value().prefix, prefix);
    QCOMPARE(address.value().tls, tls);
    QCOMPARE(address.value().user, user);
}

void TestPublishing::topics_never_carry_wildcards()
{
    const MqttAddress address{"b", 1883, "lab/bench-2", false, {}};
    QCOMPARE(topic(address, "VORIN-24", "samples"), QStringLiteral("lab/bench-2/VORIN-24/samples"));
    QCOMPARE(topic(address, "a/b+c#", "status"), QStringLiteral("lab/bench-2/a_b_c_/status"));
    QCOMPARE(topic(MqttAddress{"b", 1883, "", false, {}}, "  ", "status"), QStringLiteral("unnamed/status"));
    // A reader's id of any length makes a level of at most 128 characters.
    QCOMPARE(topic_level(QString(100000, 'x')), QString(LONGEST_LEVEL, 'x'));
    // The cut never splits a character nor leaves spaces at the end: a level made again from
    // itself stays the same.
    for (const QString& id : {QString(LONGEST_LEVEL - 1, 'x') + QStringLiteral("🙂y"), QString(LONGEST_LEVEL - 2, 'x') + QStringLiteral("   y")}) {
        const QString level = topic_level(id);
        QCOMPARE(level, QString(LONGEST_LEVEL - (id.contains(' ') ? 2 : 1), 'x'));
        QCOMPARE(topic_level(level), level);
    }
    // Levels the broker would refuse or keep for itself become safe ones.
    const struct {
        QString id;
        QString level;
    } unsafe[] = {
        {QStringLiteral("$SYS"), QStringLiteral("_SYS")},
        {QStringLiteral("a\x01" "b\x7F"), QStringLiteral("a_b_")},
        {QStringLiteral("r") + QChar(0xFFFF) + QChar(0xD800), QStringLiteral("r__")},
        {QStringLiteral("Gerät 🙂 a$b"), QStringLiteral("Gerät 🙂 a$b")},
    };
    for (const auto& c : unsafe) QCOMPARE(topic_level(c.id), c.level);
    // A CA file is for TLS links only, and must hold a certificate.
    QTemporaryDir dir;
    QFile pem(dir.filePath("ca.pem"));
    QVERIFY(pem.open(QIODevice::WriteOnly));
    pem.write("-----BEGIN CERTIFICATE-----\nMII=\n-----END CERTIFICATE-----\n");
    pem.close();
    const MqttAddress tls{"b", 8883, "x", true, {}};
    QCOMPARE(check_ca_file(tls, pem.fileName()), QString());
    QVERIFY(check_ca_file(address, pem.fileName()).contains("used only with mqtts://"));
    QVERIFY(check_ca_file(tls, "/etc/passwd").contains("holds no certificate"));
}

void TestPublishing::outbox_drops_the_oldest_and_keeps_the_newest_retained()
{
    Outbox outbox(1000);
    outbox.push({"t/status", "online", true});
    for (int i = 0; i < 20; ++i) outbox.push({"t/samples", std::string(100, char('a' + i)), false});
    outbox.push({"t/status", "offline", true});  // only the newest of a retained topic waits
    QVERIFY(outbox.bytes() <= 1000);
    QVERIFY(outbox.dropped() > 0);
    const std::size_t dropped = outbox.dropped();
    QCOMPARE(outbox.take_unreported_drops(), dropped);
    QCOMPARE(outbox.take_unreported_drops(), std::size_t(0));
    QCOMPARE(outbox.pop()->payload, std::string("offline"));  // retained first
    // The newest samples are kept, in their order.
    std::vector<char> kept;
    while (const auto m = outbox.pop()) kept.push_back(m->payload.front());
    QCOMPARE(kept.size() + dropped, std::size_t(20));
    QCOMPARE(kept.back(), char('a' + 19));
    QVERIFY(std::is_sorted(kept.begin(), kept.end()));
    QVERIFY(outbox.empty() && outbox.bytes() == 0);
    // A message larger than the whole bound is dropped at once, never kept growing.
    outbox.push({"t/samples", std::string(5000, 'x'), false});
    QVERIFY(outbox.empty());
    QCOMPARE(outbox.dropped(), dropped + 1);
}

void TestPublishing::payloads_as_plotted()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Json samples = Json::parse(samples_payload({{3, "Lysozyme \"5 mM\"", 12.5, 25.125, 1797500012.5, {}},
                                                      {100, "BlockRef00", 12.5, nan, std::numeric_limits<double>::infinity(), {}}}));
    const char* expected = "{\"samples\":[{\"t\":12.5,\"temperature\":25.125,\"channel\":3,\"name\":\"Lysozyme \\\"5 mM\\\"\","
                           "\"unix_time\":1797500012.5},"
                           "{\"t\":12.5,\"temperature\":null,\"channel\":100,\"name\":\"BlockRef00\",\"unix_time\":null}]}";
    QCOMPARE(samples.dump(), std::string(expected));
    const QDateTime start(QDate(2026, 12, 17), QTime(9, 30, 0));
    const Json configuration = Json::parse(configuration_payload({"VORIN-24", "photodiode", 24, {{0, "A1"}, {1, "Sample 7"}}, start, {}}));
    QCOMPARE(configuration["reader_type"], "VORIN-24");
    QCOMPARE(configuration["sensor"], "photodiode");
    QCOMPARE(configuration["wells"], 24);
    QCOMPARE(configuration["names"]["1"], "Sample 7");
    // The local time with its offset: the same instant anywhere.
    const QString run_start = QString::fromStdString(configuration["run_start"].get<std::string>());
    QVERIFY2(run_start.startsWith("2026-12-17T09:30:00.000") && run_start.size() > 23, qPrintable(run_start));
    QCOMPARE(QDateTime::fromString(run_start, Qt::ISODateWithMs), start);
    QVERIFY(Json::parse(configuration_payload({"VORIN-4", "mlx_ir", 4, {}, QDateTime(), {}}))["run_start"].is_null());
    const Json event = Json::parse(event_payload(start, "annotation", 2, QString::fromUtf16(u"heat on \xD800")));
    QCOMPARE(event["kind"], "annotation");
    QCOMPARE(event["channel"], 2);
    QVERIFY(QString::fromStdString(event["text"].get<std::string>()).startsWith("heat on "));  // a broken character is replaced
    QVERIFY(Json::parse(event_payload(start, "dropped", -1, "120 messages"))["channel"].is_null());
}

QTEST_MAIN(TestPublishing)
#include "test_publishing.moc"
