// The MQTT client against a real Mosquitto broker: delivery, retained status and last will,
// outages with a full outbox, brokers that refuse, never answer or do not exist, TLS and logins.
#include <QtTest>

#include "publishing/mqtt_client.h"

#include "support/mqtt_broker.h"

using namespace vorin::publishing;
using namespace vorin::testing;

namespace {

ClientSettings settings_for(int port, const QString& host = QStringLiteral("127.0.0.1"))
{
    ClientSettings s;
    s.address.host = host;
    s.address.port = port;
    s.address.prefix = QStringLiteral("lab/bench");
    s.device_id = QStringLiteral("READER-7");
    // Short waits between attempts let the outage tests reconnect well inside their 20 s limits.
    s.first_retry_ms = 100;
    s.longest_retry_ms = 400;
    return s;
}

// These topics repeat the prefix and device id from settings_for(); change one without the other
// and the subscribers' lookups find nothing.
const QString STATUS = QStringLiteral("lab/bench/READER-7/status");
const QString SAMPLES = QStringLiteral("lab/bench/READER-7/samples");
const QString EVENTS = QStringLiteral("lab/bench/READER-7/events");

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made here.
// An authority and three server certificates it signs: "server" (for 127.0.0.1 and localhost),
// "elsewhere" (for another host only) and "expired" (ended yesterday).
bool make_certificates(const QString& folder)
{
    const QString openssl = program_path("openssl");
    const auto in = [&](const QString& name) { return folder + '/' + name; };
    // Without openssl the result is false, so the TLS test fails at its first check on the
    // certificates rather than being skipped.
    if (openssl.isEmpty()) return false;
    // Makes a key and a signing request, then has the authority sign it. It reads ca.crt and
    // ca.key, so the authority has to exist before the first call.
    auto server = [&](const QString& name, const QByteArray& names, const QString& days) {
        // The host names go into a file of their own because "openssl x509 -req" takes the
        // extensions of the certificate from -extfile.
        QFile ext(in(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=" + names + "\n") < 0) return false;
        ext.close();
        return run_tool(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", in(name + ".key"), "-out", in(name + ".csr"),
                                  "-subj", "/CN=" + name}) == 0 &&
               run_tool(openssl, {"x509", "-req", "-in", in(name + ".csr"), "-CA", in("ca.crt"), "-CAkey", in("ca.key"),
                                  "-CAcreateserial", "-out", in(name + ".crt"), "-days", days, "-extfile", in(name + ".ext")}) == 0;
    };
    // The && chain fixes the order: the authority comes first, then the three certificates it
    // signs, and the first failing command ends the work with false.
    return run_tool(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", in("ca.key"), "-out", in("ca.crt"),
                              "-subj", "/CN=Test CA", "-days", "2"}) == 0 &&
           server("server", "IP:127.0.0.1,DNS:localhost", "2") && server("elsewhere", "DNS:broker.example", "2") &&
           server("expired", "IP:127.0.0.1,DNS:localhost", "-1");
}

// Takes a new status on each call, which the QTRY macros need: they evaluate the expression again
// until it matches or time runs out.
LinkState state_of(const MqttClient& c) { return c.status().state; }

}  // namespace

class TestMqttClient : public QObject {
    Q_OBJECT
private slots:
    void every_message_arrives_in_order_with_status_retained();
    void an_outage_drops_the_oldest_and_reports_the_drops();
    void closing_without_waiting_still_says_offline();
    void brokers_that_refuse_never_answer_or_do_not_exist();
    void tls_with_a_certificate_made_here();
    void a_login_with_the_session_password();
    void a_message_over_the_packet_limit_is_dropped_not_resent();
    void a_broker_that_denies_publishing_is_a_refusal_not_sent();
    void a_subscriber_hears_kept_and_live_messages_within_its_bound();
    void a_persistent_session_gets_what_came_while_away();
};

void TestMqttClient::every_message_arrives_in_order_with_status_retained()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#");
    // A broker passes messages that are not retained only to those subscribed at that moment, so
    // the client is created after this wait; otherwise the first samples could be missed.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
    auto client = std::make_unique<MqttClient>(settings_for(broker.port()));
    client->publish_retained("configuration", "{\"wells\":4}");
    for (int i = 0; i < 500; ++i) client->publish("samples", std::to_string(i));
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(subscriber.on(SAMPLES).size()), 500, 20000);
    const auto samples = subscriber.on(SAMPLES);
    for (int i = 0; i < 500; ++i) QCOMPARE(samples[i].payload, QByteArray::number(i));
    // Read without waiting, so "online" must have arrived no later than the last of the 500
    // samples.
    QCOMPARE(subscriber.last_on(STATUS), QByteArray("online"));
    // 502 is the 500 samples, the configuration and the "online" status. The count is polled
    // because it may trail what the subscriber has already received.
    QTRY_COMPARE_WITH_TIMEOUT(client->status().sent, std::uint64_t(502), 20000);
    QCOMPARE(client->status().state, LinkState::Connected);
    QCOMPARE(client->status().dropped, std::uint64_t(0));
    // A clean close says "offline"; a late subscriber finds the status and configuration kept.
    client->publish("samples", "last");
    // Destroying the client is the clean close here. "last" was queued just before, and it must be
    // with the subscriber by the time "offline" is seen.
    client.reset();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on(STATUS), QByteArray("offline"), 20000);
    QCOMPARE(subscriber.last_on(SAMPLES), QByteArray("last"));
    MqttSubscriber late(broker.port(), "lab/#");
    QTRY_COMPARE_WITH_TIMEOUT(late.last_on(STATUS), QByteArray("offline"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(late.last_on("lab/bench/READER-7/configuration"), QByteArray("{\"wells\":4}"), 20000);
    // The first status this subscriber got must carry the retained flag, which shows that it came
    // from the broker's store and not from a live publish.
    QVERIFY(late.on(STATUS).front().retained);
}

void TestMqttClient::an_outage_drops_the_oldest_and_reports_the_drops()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#", "recorder");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
    ClientSettings s = settings_for(broker.port());
    s.outbox_bytes = 20000;
    MqttClient client(s);
    QTRY_COMPARE_WITH_TIMEOUT(state_of(client), LinkState::Connected, 20000);
    broker.stop();
    // Publishing starts only once the client has noticed the loss, so that the messages below pile
    // up in the outbox instead of going to a link that is just breaking.
    QTRY_COMPARE_WITH_TIMEOUT(state_of(client), LinkState::Reconnecting, 20000);
    QVERIFY(!client.status().reason.isEmpty());
    // While the broker is away: 200 messages of 1 kB into an outbox of 20 kB.
    const std::string kilobyte(1000, 'x');
    for (int i = 0; i < 200; ++i) client.publish("samples", std::to_string(i) + ":" + kilobyte);
    // This snapshot is taken before the broker returns. Its dropped count must equal the count in
    // the event checked at the end, so nothing further may be dropped after this point.
    const LinkStatus away = client.status();
    // Each payload is 1002 to 1004 bytes long, so at most 19 fit into 20000 bytes and at least 181
    // of the 200 have to go. The two limits are looser than that.
    QVERIFY(away.dropped > 150);
    QVERIFY(away.waiting < 25);
    QVERIFY(broker.start());
    QTRY_COMPARE_WITH_TIMEOUT(state_of(client), LinkState::Connected, 20000);
    // The first link and the one after the outage make 2; failed attempts in between do not count.
    QCOMPARE(client.status().connections, 2);
    // The subscriber lost its link too. Without this wait, "after" could be published before it
    // has subscribed again and would never reach it.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 2, 20000);
    // Publishing goes on; the drops arrive as an event with their count.
    client.publish("samples", "after");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on(SAMPLES), QByteArray("after"), 20000);
    // The event is read without waiting, so it must reach the subscriber before "after" does.
    const QByteArray event = subscriber.last_on(EVENTS);
    QVERIFY2(event.contains("\"kind\":\"dropped\"") && event.contains("\"count\":" + QByteArray::number(qulonglong(away.dropped))),
             event.constData());
}

void TestMqttClient::closing_without_waiting_still_says_offline()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, 20000);
    auto client = std::make_unique<MqttClient>(settings_for(broker.port()));
    // Connecting first makes sure that close(0) meets a live link with work to do, not one still
    // being set up.
    QTRY_COMPARE_WITH_TIMEOUT(state_of(*client), LinkState::Connected, 20000);
    for (int i = 0; i < 100; ++i) client->publish("samples", std::to_string(i));
    client->close(0);  // returns at once; the thread sends what waits, then "offline"
    client.reset();
    // The client object is gone by now while its link may still be sending, so the wait goes
    // through a free function instead of the object.
    QVERIFY(wait_for_closing_links(10000));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last_on(STATUS), QByteArray("offline"), 20000);
    QCOMPARE(subscriber.on(SAMPLES).size(), std::size_t(100));  // "offline" comes after them
    QVERIFY(wait_for_closing_links(0));  // none left
}

void TestMqttClient::brokers_that_refuse_never_answer_or_do_not_exist()
{
    // The system completes the TCP handshake for a listening socket, so connecting succeeds and
    // only the client's own timeout can end the wait for an MQTT answer.
    QTcpServer silent;  // takes the connection and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    struct Case {
        const char* name;
        ClientSettings settings;
        const char* reason;
    };
    // Nobody listens on a free port, so the connection is refused at once.
    ClientSettings refusing = settings_for(free_local_port());
    ClientSettings mute = settings_for(silent.serverPort());
    // The expected reason below says "within 0.5 s", which is this value in seconds; the two have
    // to change together.
    mute.connect_timeout_ms = 500;
    // The .invalid domain is reserved never to resolve, so the lookup fails on any network.
    ClientSettings nowhere = settings_for(1883, QStringLiteral("no-such-broker.invalid"));
    for (const Case& c : {Case{"refused", refusing, "refused"}, Case{"silent", mute, "no answer from the broker within 0.5 s"},
                          Case{"no such host", nowhere, ""}}) {
        MqttClient client(c.settings);
        for (int i = 0; i < 20000; ++i) client.publish("samples", std::string(1000, 'x'));  // 20 MB offered
        QTRY_VERIFY2_WITH_TIMEOUT(!client.status().reason.isEmpty(), c.name, 30000);
        // One snapshot serves all the checks that follow; separate calls could see different
        // moments while the client keeps retrying.
        const LinkStatus s = client.status();
        QVERIFY2(s.reason.contains(QLatin1String(c.reason), Qt::CaseInsensitive), qPrintable(s.reason));
        QCOMPARE(s.state, LinkState::Reconnecting);
        QCOMPARE(s.connections, 0);
        // Each waiting message is reckoned at its 1000 bytes of payload plus 64 more, and the sum
        // must stay within the default outbox, although 20 MB was offered.
        QVERIFY(s.waiting * 1064 <= DEFAULT_OUTBOX_BYTES);  // memory stays bounded
        QVERIFY(s.dropped > 10000);
        if (c.reason[0] == 0) continue;  // a name lookup may hold the thread past close
        // The state is compared right after this call without polling, so close() with no argument
        // has to end the link before it returns, unlike close(0).
        client.close();  // the link ends: what it held is let go with it
        QCOMPARE(client.status().state, LinkState::Closed);
        QCOMPARE(client.status().waiting, std::size_t(0));
    }
}

void TestMqttClient::tls_with_a_certificate_made_here()
{
    // Declared before the brokers and clients, so it is destroyed after them: the folder with
    // their certificate files lasts as long as they do.
    QTemporaryDir certificates;
    QVERIFY(make_certificates(certificates.path()));
    const QString folder = certificates.path();
    // Starts no process itself: it only builds a broker whose configuration names the authority
    // and the chosen certificate with its key. The caller has to start it.
    auto broker_with = [&](const QString& name) {
        return std::make_unique<MosquittoBroker>(QStringLiteral("cafile %1/ca.crt\ncertfile %1/%2.crt\nkeyfile %1/%2.key\n").arg(folder, name));
    };
    const auto broker = broker_with("server");
    QVERIFY(broker->start());
    // The host is a name the "server" certificate is made out for, since the client compares the
    // two.
    ClientSettings s = settings_for(broker->port(), QStringLiteral("localhost"));
    s.address.tls = true;
    s.ca_file = folder + "/ca.crt";
    {
        MqttClient trusting(s);
        trusting.publish("samples", "over tls");
        // Two messages: the "online" status and the sample.
        QTRY_COMPARE_WITH_TIMEOUT(trusting.status().sent, std::uint64_t(2), 20000);
        QCOMPARE(state_of(trusting), LinkState::Connected);
    }
    // Each refusal says which check failed.
    auto refusal = [&](const ClientSettings& settings) {
        MqttClient doubting(settings);
        // Each outcome gets its own text: "no answer" when no reason appears within 20 s,
        // "connected" when a link came up after all, otherwise the client's reason. A failed
        // comparison then shows which one happened.
        if (!QTest::qWaitFor([&] { return !doubting.status().reason.isEmpty(); }, 20000)) return QStringLiteral("no answer");
        return doubting.status().connections == 0 ? doubting.status().reason : QStringLiteral("connected");
    };
    ClientSettings system_store = s;
    // Everything else stays as in the successful connection, so the missing authority file is the
    // only cause of this refusal.
    system_store.ca_file.clear();
    const QString untrusted = refusal(system_store);
    QVERIFY2(untrusted.contains("authority this computer does not trust"), qPrintable(untrusted));
    ClientSettings by_address = s;
    by_address.address.host = QStringLiteral("127.0.0.1");
    // The same authority signs this certificate, so the chain of trust holds and only the host
    // name check can fail.
    const auto elsewhere = broker_with("elsewhere");
    QVERIFY(elsewhere->start());
    by_address.address.port = elsewhere->port();
    QCOMPARE(refusal(by_address), QStringLiteral("TLS: the broker's certificate is not made out for the host name 127.0.0.1"));
    // Its authority and its host names are both right, which leaves the end date as the only
    // ground for refusal.
    const auto expired = broker_with("expired");
    QVERIFY(expired->start());
    ClientSettings to_expired = s;
    to_expired.address.port = expired->port();
    QCOMPARE(refusal(to_expired), QStringLiteral("TLS: the broker's certificate has expired"));
}

void TestMqttClient::a_login_with_the_session_password()
{
    QTemporaryDir dir;
    const QString passwords = dir.filePath("passwords");
    // The -c option creates the file, and -b takes the password from the command line, so the tool
    // does not stop to ask for it.
    QCOMPARE(run_tool(program_path("mosquitto_passwd"), {"-c", "-b", passwords, "ana", "s3cret pass"}), 0);
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
    MosquittoBroker broker(QStringLiteral("password_file %1\n").arg(passwords));
    QVERIFY(broker.start());
    ClientSettings s = settings_for(broker.port());
    s.address.user = QStringLiteral("ana");
    s.password = QStringLiteral("wrong");
    {
        MqttClient refused(s);
        QTRY_VERIFY_WITH_TIMEOUT(!refused.status().reason.isEmpty(), 20000);
        // The pattern stops before the letter where "authorised" and "authorized" differ, so
        // either spelling passes.
        QVERIFY2(refused.status().reason.contains("not authori", Qt::CaseInsensitive), qPrintable(refused.status().reason));
        // "wrong" is the password itself here, so this checks that a password never shows up in
        // the reason given to the user.
        QVERIFY(!refused.status().reason.contains("wrong"));
    }
    s.password = QStringLiteral("s3cret pass");
    MqttClient admitted(s);
    QTRY_COMPARE_WITH_TIMEOUT(state_of(admitted), LinkState::Connected, 20000);
}

// A broker that takes packets of 600 bytes at most (it says so over MQTT 5): a larger message
// is dropped and counted with the reason, the link stays up, and what follows arrives.
void TestMqttClient::a_message_over_the_packet_limit_is_dropped_not_resent()
{
    MosquittoBroker broker(QStringLiteral("max_packet_size 600\n"));
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "lab/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscriptions() > 0, 20000);
    MqttClient client(settings_for(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(state_of(client), LinkState::Connected, 20000);
    // The broker announces its limit in its answer to the connection, so the value is read only
    // after the wait for Connected.
    QCOMPARE(client.status().max_packet, std::size_t(600));
    // The topic takes 26 of the 600 bytes, which leaves 574. The payload has to be smaller still,
    // because the packet header needs room as well.
    QVERIFY(client.largest_payload("samples") < std::size_t(600 - SAMPLES.size()));
    client.publish("samples", std::string(5000, 'x'));
    for (int i = 0; i < 5; ++i) client.publish("samples", "small " + std::to_string(i));
    // The small messages were queued behind the large one, so once they have arrived its fate is
    // settled and the counters can be read. A size of exactly 5 also shows that the large one did
    // not get through.
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.on(SAMPLES).size() == 5, 20000);
    const LinkStatus status = client.status();
    // The one oversized message counts in both totals, as refused and as dropped.
    QCOMPARE(status.refused, std::uint64_t(1));
    QCOMPARE(status.dropped, std::uint64_t(1));
    QVERIFY2(status.refusal.contains("larger than the broker takes"), qPrintable(status.refusal));
    QCOMPARE(status.state, LinkState::Connected);
    QCOMPARE(status.connections, 1);  // never a reconnect loop
}

// An ACL that lets this client read but not publish: MQTT 5 says so for each message; they are
// dropped with the broker's reason, never counted as sent.
void TestMqttClient::a_broker_that_denies_publishing_is_a_refusal_not_sent()
{
    QTemporaryDir dir;
    MosquittoBroker broker(read_only_acl(dir.path(), "lab/#"));
    QVERIFY(broker.start());
    MqttClient client(settings_for(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(state_of(client), LinkState::Connected, 20000);
    for (int i = 0; i < 5; ++i) client.publish("samples", "denied " + std::to_string(i));
    // The broker answers each message separately, so the count grows step by step. It may pass 5,
    // because the "online" status is published under the same denied topics.
    QTRY_VERIFY_WITH_TIMEOUT(client.status().refused >= 5, 20000);
    const LinkStatus status = client.status();
    // Zero covers the "online" status too, which the other tests count as sent.
    QCOMPARE(status.sent, std::uint64_t(0));
    QVERIFY2(status.refusal.contains("not authori", Qt::CaseInsensitive), qPrintable(status.refusal));
}

// Needs no display: this main creates a QCoreApplication, which is enough for the timers, sockets
// and processes used here.
QTEST_GUILESS_MAIN(TestMqttClient)
#include "test_mqtt_client.moc"

namespace {

ClientSettings watcher_for(int port, std::vector<std::string> filters)
{
    ClientSettings s = settings_for(port);
    s.subscriptions = std::move(filters);
    s.announces = false;
    return s;
}

std::vector<InboxMessage> taken(MqttClient& c)
{
    std::vector<InboxMessage> all;
    c.take_received(all);
    return all;
}

}  // namespace

void TestMqttClient::a_subscriber_hears_kept_and_live_messages_within_its_bound()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient publisher(settings_for(broker.port()));
    publisher.publish_retained("configuration", "{\"wells\":4}");
    QTRY_COMPARE_WITH_TIMEOUT(publisher.status().sent, std::uint64_t(2), 20000);
    // A watcher says nothing of itself: no status of its own appears, no last will.
    MqttSubscriber everything(broker.port(), "#");
    QTRY_COMPARE_WITH_TIMEOUT(everything.subscriptions(), 1, 20000);
    ClientSettings small = watcher_for(broker.port(), {"lab/bench/+/configuration", "lab/bench/+/samples"});
    small.inbox_bytes = 4096;
    MqttClient watcher(small);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.status().subscribed, 1, 20000);
    std::vector<InboxMessage> arrived;
    QTRY_VERIFY_WITH_TIMEOUT((watcher.take_received(arrived), !arrived.empty()), 20000);
    QCOMPARE(arrived.front().topic, std::string("lab/bench/READER-7/configuration"));
    QVERIFY(arrived.front().retained);
    // A flood the owner does not take: the oldest go, counted, and the newest wait.
    for (int i = 0; i < 100; ++i) publisher.publish("samples", std::string(100, 'a') + std::to_string(i));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.status().received, std::uint64_t(101), 20000);
    const std::vector<InboxMessage> kept = taken(watcher);
    QVERIFY(kept.size() < 100 && !kept.empty());
    QCOMPARE(watcher.status().missed, std::uint64_t(100 - kept.size()));
    QCOMPARE(kept.back().payload, std::string(100, 'a') + "99");
    QVERIFY(!kept.back().retained);
    watcher.close();
    QTRY_VERIFY_WITH_TIMEOUT(everything.on("lab/bench/READER-7/status").size() == 1, 20000);
    for (const ReceivedMessage& m : everything.messages()) QVERIFY2(!m.topic.contains("/status") || m.topic == STATUS, qPrintable(m.topic));
}

void TestMqttClient::a_persistent_session_gets_what_came_while_away()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient publisher(settings_for(broker.port()));
    ClientSettings s = watcher_for(broker.port(), {"lab/bench/+/samples"});
    s.client_id = "recorder-under-test";
    s.clean_session = false;
    auto recorder = std::make_unique<MqttClient>(s);
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status().subscribed, 1, 20000);
    publisher.publish("samples", "before");
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status().received, std::uint64_t(1), 20000);
    recorder.reset();
    publisher.publish("samples", "while away");
    QTRY_COMPARE_WITH_TIMEOUT(publisher.status().sent, std::uint64_t(3), 20000);
    recorder = std::make_unique<MqttClient>(s);
    std::vector<InboxMessage> arrived;
    QTRY_VERIFY_WITH_TIMEOUT((recorder->take_received(arrived), !arrived.empty()), 20000);
    QCOMPARE(arrived.front().payload, std::string("while away"));
}
