// Publishing from the window to a real Mosquitto broker: started in Tools ▸ Publish to MQTT…,
// its state in the dialog and the status bar, renames and annotations reaching subscribers.
#include <QtTest>
#include <QtWidgets>

#include <nlohmann/json.hpp>

#include "app/event_log.h"
#include "app/live_publisher.h"
#include "app/mqtt_dialog.h"
#include "support/mqtt_broker.h"
#include "support/window_rig.h"
#include "widgets/channel_list_item.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

void feed(MainWindow& w, ManualClock& clock, double seconds, double value)
{
    for (int i = 0; i < int(seconds * 10); ++i) {
        clock.advance(0.1);
        for (int well = 0; well < 4; ++well) w.process_data(well, 0, value + well, "IR_AVG");
    }
}

// Every published sample of `channel`: (name, temperature).
QList<QPair<QString, double>> published(const MqttSubscriber& subscriber, int channel)
{
    QList<QPair<QString, double>> found;
    for (const ReceivedMessage& m : subscriber.on("lab/R/samples")) {
        const Json batch = Json::parse(m.payload.toStdString());
        for (const Json& s : batch["samples"])
            if (s["channel"] == channel)
                found.append({QString::fromStdString(s["name"].get<std::string>()), s["temperature"].get<double>()});
    }
    return found;
}

QString text_of(QWidget& w, const char* name) { return part<QLabel>(w, name)->text(); }

}  // namespace

class TestPublishingWindow : public QObject {
    Q_OBJECT
private slots:
    void the_dialog_publishes_names_and_notes();
    void brokers_with_a_packet_limit_or_a_denying_acl();
};

void TestPublishingWindow::the_dialog_publishes_names_and_notes()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
    WindowRig rig(1.7e9);
    QVERIFY(rig.server.start());
    MainWindow& w = rig.open();
    part<QAction>(w, "publish_mqtt_action")->trigger();
    MqttDialog* dialog = w.publishing().publishing_dialog();
    QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
    // A prefix with a wildcard is refused in the dialog itself.
    part<QLineEdit>(*dialog, "mqtt_host")->setText("127.0.0.1");
    part<QSpinBox>(*dialog, "mqtt_port")->setValue(broker.port());
    part<QLineEdit>(*dialog, "mqtt_prefix")->setText("lab/#");
    part<QPushButton>(*dialog, "mqtt_start")->click();
    QCOMPARE(text_of(*dialog, "mqtt_error"), QStringLiteral("The topic prefix may not contain +, # or empty levels."));
    QVERIFY(!w.publishing().publisher());
    part<QLineEdit>(*dialog, "mqtt_prefix")->setText("lab");
    part<QPushButton>(*dialog, "mqtt_start")->click();
    QVERIFY(w.publishing().publisher());
    QVERIFY(text_of(*dialog, "mqtt_error").isEmpty());
    QVERIFY(!part<QLineEdit>(*dialog, "mqtt_host")->isEnabled());
    QCOMPARE(text_of(*dialog, "mqtt_state"), QStringLiteral("connecting (waiting for the reader)"));
    QVERIFY(!part<QLabel>(w, "publishing_state")->isHidden());

    w.on_config_received(infrared_reader_configuration(4));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*dialog, "mqtt_state"), QStringLiteral("connected"), 20000);
    QCOMPARE(text_of(w, "publishing_state"), QStringLiteral("MQTT: connected"));
    feed(w, *rig.clock, 1.0, 25.0);
    QTRY_COMPARE_WITH_TIMEOUT(published(subscriber, 1).size(), 10, 20000);
    QCOMPARE(published(subscriber, 1).first(), qMakePair(QStringLiteral("A2"), 26.0));

    // A rename: the configuration says it, and the samples after it carry the new name.
    emit w.sidebar().item(1)->name_changed(1, "Lysozyme");
    feed(w, *rig.clock, 0.5, 30.0);
    QTRY_COMPARE_WITH_TIMEOUT(published(subscriber, 1).size(), 15, 20000);
    QCOMPARE(published(subscriber, 1).last(), qMakePair(QStringLiteral("Lysozyme"), 31.0));
    QCOMPARE(published(subscriber, 1)[9].first, QStringLiteral("A2"));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Json::parse(subscriber.last_on("lab/R/configuration").toStdString())["names"]["1"]),
                              QStringLiteral("Lysozyme"), 20000);
    // A note on the newest sample.
    part<QLineEdit>(*w.sidebar().item(1), "annotation_input")->setText("ligand added");
    part<QPushButton>(*w.sidebar().item(1), "annotate_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.on("lab/R/events").empty(), 20000);
    const Json note = Json::parse(subscriber.last_on("lab/R/events").toStdString());
    QCOMPARE(note["kind"], "annotation");
    QCOMPARE(note["channel"], 1);
    QCOMPARE(note["text"], "ligand added");
    QTRY_VERIFY_WITH_TIMEOUT(text_of(*dialog, "mqtt_sent").toInt() >= 6, 20000);
    QCOMPARE(text_of(*dialog, "mqtt_dropped"), QStringLiteral("0"));

    // Stopped: "offline" for subscribers, the fields free again, the status bar quiet.
    part<QPushButton>(*dialog, "mqtt_stop")->click();
    QVERIFY(!w.publishing().publisher());
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on("lab/R/status"), QByteArray("offline"), 20000);
    QVERIFY(part<QLineEdit>(*dialog, "mqtt_host")->isEnabled());
    QVERIFY(part<QLabel>(w, "publishing_state")->isHidden());
    QCOMPARE(text_of(*dialog, "mqtt_state"), QStringLiteral("off"));
}

namespace {

// The window publishing to `broker` through the dialog, once the reader is known.
void start_publishing(MainWindow& w, int port)
{
    part<QAction>(w, "publish_mqtt_action")->trigger();
    MqttDialog* dialog = w.publishing().publishing_dialog();
    part<QLineEdit>(*dialog, "mqtt_host")->setText("127.0.0.1");
    part<QSpinBox>(*dialog, "mqtt_port")->setValue(port);
    part<QLineEdit>(*dialog, "mqtt_prefix")->setText("lab");
    part<QPushButton>(*dialog, "mqtt_start")->click();
    w.on_config_received(infrared_reader_configuration(4));
}

}  // namespace

// A broker that takes 1,500-byte packets: batches are split to fit and every sample arrives.
// A broker whose ACL denies publishing: the link is shown as failing with the broker's reason,
// not as connected.
void TestPublishingWindow::brokers_with_a_packet_limit_or_a_denying_acl()
{
    {
        MosquittoBroker broker(QStringLiteral("max_packet_size 1500\n"));
        QVERIFY(broker.start());
        MqttSubscriber subscriber(broker.port(), "lab/#");
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
        WindowRig rig(1.7e9);
        QVERIFY(rig.server.start());
        MainWindow& w = rig.open();
        start_publishing(w, broker.port());
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w.publishing().publishing_dialog(), "mqtt_state"), QStringLiteral("connected"), 20000);
        feed(w, *rig.clock, 20.0, 25.0);  // 800 rows in one tick: far more than one packet holds
        QTRY_COMPARE_WITH_TIMEOUT(published(subscriber, 3).size(), 200, 20000);
        for (const ReceivedMessage& m : subscriber.on("lab/R/samples")) QVERIFY(m.payload.size() < 1500);
        QCOMPARE(text_of(*w.publishing().publishing_dialog(), "mqtt_dropped"), QStringLiteral("0"));
    }
    QTemporaryDir dir;
    MosquittoBroker broker(read_only_acl(dir.path(), "lab/#"));
    QVERIFY(broker.start());
    WindowRig rig(1.7e9);
    QVERIFY(rig.server.start());
    MainWindow& w = rig.open();
    start_publishing(w, broker.port());
    feed(w, *rig.clock, 1.0, 25.0);
    QTRY_VERIFY_WITH_TIMEOUT(text_of(w, "publishing_state").contains("the broker refused a message: Not authorized"), 20000);
    QVERIFY(part<QLabel>(w, "publishing_state")->styleSheet().contains("#B71C1C"));  // a fault, not "connected"
    QCOMPARE(text_of(*w.publishing().publishing_dialog(), "mqtt_sent"), QStringLiteral("0"));
    // Said as a refusal while connected (never "link lost ()"); refusals are said with their
    // count, at most every few seconds, not once a message.
    int refusal_lines = 0;
    bool said_connected_but_refused = false;
    for (const LoggedEvent& e : w.event_log().entries()) {
        refusal_lines += e.text.contains("dropped: the broker refused a message") ? 1 : 0;
        said_connected_but_refused = said_connected_but_refused || e.text.contains(", but the broker refuses the messages (");
        QVERIFY2(!e.text.contains("link lost ()"), qPrintable(e.text));
    }
    QCOMPARE(refusal_lines, 1);
    QVERIFY(said_connected_but_refused);
}

QTEST_MAIN(TestPublishingWindow)
#include "test_publishing_window.moc"
