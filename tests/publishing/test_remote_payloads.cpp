// Reading what a published reader's topics say: what the publisher writes reads back the same,
// what is not the program's format is refused or left out, and repeats are known by channel
// and time.
#include <QtTest>

#include <cmath>

#include "publishing/payloads.h"
#include "publishing/reader_feed.h"
#include "publishing/remote_payloads.h"

using namespace vorin::publishing;

class TestRemotePayloads : public QObject {
    Q_OBJECT
private slots:
    void what_the_publisher_writes_reads_back();
    void payloads_that_are_not_ours_are_refused_or_left_out();
    void topics_name_reader_leaf_and_channel();
    void repeats_are_kept_once_within_a_bounded_memory();
    void implausible_times_are_refused();
    void a_readers_feed_holds_samples_until_its_run_is_known();
};

void TestRemotePayloads::what_the_publisher_writes_reads_back()
{
    const QDateTime start = QDateTime::fromString("2026-12-17T09:30:00.000+01:00", Qt::ISODateWithMs);
    const ReaderDescription d{"VORIN-24", "photodiode", 24, {{0, "A1"}, {1, "Lysozyme 5 mM"}, {100, "BlockRef00"}}, start,
                              {{0, "#f57c00"}, {1, "#d32f2f"}}};
    const auto back = read_configuration(configuration_payload(d));
    QVERIFY(back);
    QCOMPARE(back->reader_type, d.reader_type);
    QCOMPARE(back->wells, 24);
    QCOMPARE(back->names, d.names);
    QCOMPARE(back->colours, d.colours);
    QCOMPARE(back->run_start, start);
    QCOMPARE(back->run_start.offsetFromUtc(), 3600);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<PublishedSample> sent{{3, "A4", 12.5, 25.125, 1.7975e9, "IR_AVG"}, {100, "BlockRef00", 12.625, nan, 1.7975e9 + 0.125, {}}};
    const auto samples = read_samples(samples_payload(sent));
    QVERIFY(samples && samples->size() == 2);
    QCOMPARE((*samples)[0].channel, 3);
    QCOMPARE((*samples)[0].time, 12.5);
    QCOMPARE((*samples)[0].temperature, 25.125);
    QCOMPARE((*samples)[0].name, QStringLiteral("A4"));
    QCOMPARE((*samples)[0].tag, QStringLiteral("IR_AVG"));
    QVERIFY(std::isnan((*samples)[1].temperature));  // published as null
    QVERIFY((*samples)[1].tag.isEmpty());

    const auto event = read_event(event_payload(start, "annotation", 1, "ligand added"));
    QVERIFY(event);
    QCOMPARE(event->kind, QStringLiteral("annotation"));
    QCOMPARE(event->channel, 1);
    QCOMPARE(event->text, QStringLiteral("ligand added"));
    QCOMPARE(event->when, start);
    QCOMPARE(read_event(event_payload(start, "device_error", -1, "Overtemp"))->channel, -1);

    // Overviews: to the millisecond and the thousandth of a degree.
    const RunShape shape{2, start, {{0.0, 59.9994, 21.0004, 22.5}, {60.0, 119.9, 22.1236, 23.0}}};
    const auto read = read_overview(overview_payload(shape));
    QVERIFY(read && read->intervals.size() == 2);
    QCOMPARE(read->channel, 2);
    QCOMPARE(read->run_start, start);
    QCOMPARE(read->intervals[0].last, 59.999);
    QCOMPARE(read->intervals[0].low, 21.0);
    QCOMPARE(read->intervals[1].low, 22.124);
    // A thousand intervals fit in well under 128 KB.
    RunShape day{5, start, {}};
    for (int i = 0; i < int(MAX_SHAPE_INTERVALS); ++i) day.intervals.push_back({i * 86.4123456, i * 86.4123456 + 86.4, 21.123456 + i * 1e-3, 35.987654});
    QVERIFY2(overview_payload(day).size() < 64 * 1024, std::to_string(overview_payload(day).size()).c_str());
}

void TestRemotePayloads::payloads_that_are_not_ours_are_refused_or_left_out()
{
    const char* refused_configurations[] = {
        "", "null", "[]", "{\"reader_type\":\"VORIN-4\"}", "{\"wells\":4}", "{\"reader_type\":\"VORIN-4\",\"wells\":\"4\"}",
        "{\"reader_type\":\"VORIN-4\",\"wells\":-1}", "{\"reader_type\":\"VORIN-4\",\"wells\":100000}", "{\"reader_type\":1,\"wells\":4}",
    };
    for (const char* c : refused_configurations) QVERIFY2(!read_configuration(c), c);
    // Names of channels the program cannot number are left out; a run start that is no time is none.
    const auto d = read_configuration("{\"reader_type\":\"VORIN-4\",\"wells\":4,\"names\":{\"0\":\"A1\",\"-1\":\"x\",\"9999\":\"x\","
                                      "\"a\":\"x\",\"1\":7},\"run_start\":\"yesterday\"}");
    QVERIFY(d);
    QCOMPARE(d->names, (std::map<int, QString>{{0, "A1"}}));
    QVERIFY(!d->run_start.isValid());

    for (const char* s : {"", "{}", "{\"samples\":{}}", "[1,2]", "{\"samples\":[1,2,3]"}) QVERIFY2(!read_samples(s), s);
    const auto samples = read_samples("{\"samples\":[1,{\"channel\":1},{\"t\":1},{\"channel\":1.5,\"t\":1},{\"channel\":400,\"t\":1},"
                                      "{\"channel\":1,\"t\":null},{\"channel\":1,\"t\":\"1\"},{\"channel\":2,\"t\":3,\"temperature\":\"hot\"}]}");
    QVERIFY(samples && samples->size() == 1);
    QCOMPARE(samples->front().channel, 2);
    QVERIFY(std::isnan(samples->front().temperature));
    // Deeply nested input is refused without recursion.
    const std::string deep = "{\"samples\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    QVERIFY(!read_samples(deep));

    QVERIFY(!read_event("{\"text\":\"no kind\"}"));
    QVERIFY(!read_overview("{\"channel\":1}"));
    // Intervals that are no numbers, run backwards or out of order are left out.
    const auto shape = read_overview("{\"channel\":1,\"intervals\":[[0,1,2,3],[5,4,2,3],[\"a\",1,2,3],[2,3,2],[3,4,null,null],[1,2,2,3]]}");
    QVERIFY(shape);
    QCOMPARE(shape->intervals.size(), std::size_t(2));
    QVERIFY(std::isnan(shape->intervals[1].low));
}

void TestRemotePayloads::topics_name_reader_leaf_and_channel()
{
    const struct {
        const char* topic;
        const char* prefix;
        bool ok;
        const char* reader;
        const char* leaf;
        int channel;
    } cases[] = {
        {"lab/R1/samples", "lab", true, "R1", "samples", -1},
        {"lab/a/b/R1/status", "lab/a/b", true, "R1", "status", -1},
        {"R1/configuration", "", true, "R1", "configuration", -1},
        {"lab/R1/overview/12", "lab", true, "R1", "overview", 12},
        {"lab/R1/overview/x", "lab", false, "", "", -1},
        {"lab/R1/overview/1000", "lab", false, "", "", -1},
        {"lab/R1/samples/extra", "lab", false, "", "", -1},
        {"other/R1/samples", "lab", false, "", "", -1},
        {"lab//samples", "lab", false, "", "", -1},
        {"lab/R1", "lab", false, "", "", -1},
    };
    for (const auto& c : cases) {
        const auto t = split_remote_topic(c.topic, c.prefix);
        QCOMPARE(bool(t), c.ok);
        if (!t) continue;
        QCOMPARE(t->reader, QString(c.reader));
        QCOMPARE(t->leaf, std::string(c.leaf));
        QCOMPARE(t->channel, c.channel);
    }
    QCOMPARE(remote_subscriptions("lab").front(), std::string("lab/+/status"));
    QCOMPARE(remote_subscriptions("lab", "R/1").back(), std::string("lab/R_1/overview/+"));  // a reader's id made a level
}

void TestRemotePayloads::repeats_are_kept_once_within_a_bounded_memory()
{
    RepeatFilter filter;
    for (int i = 0; i < 100; ++i) QVERIFY(filter.is_new(1, i * 0.1, 20.0 + i));
    // A batch delivered again, and the same times of another channel.
    for (int i = 50; i < 100; ++i) QVERIFY(!filter.is_new(1, i * 0.1, 20.0 + i));
    QVERIFY(filter.is_new(2, 5.0, 70.0));
    QVERIFY(filter.is_new(1, 9.95, 20.0));  // a row that steps back a little is no repeat
    QVERIFY(filter.is_new(1, 5.0, 99.0));   // nor one of another value at a time seen
    QVERIFY(!filter.is_new(1, -0.0, 20.0) && !filter.is_new(1, 0.0, 20.0));
    // One message of more samples than a channel remembers, at later times, forgets the real
    // ones, but never makes them repeats: only a true repeat is dropped.
    for (std::size_t i = 0; i < RepeatFilter::REMEMBERED + 1; ++i) QVERIFY(filter.is_new(1, 1000.0 + double(i), 0.0));
    QVERIFY(filter.is_new(1, 10.1, 30.0) && filter.is_new(1, 10.2, 30.0));
    // (A repeat of a sample older than all a channel remembers is kept again: never the reverse.)
    QVERIFY(filter.is_new(1, 1999.0, 5.0) && !filter.is_new(1, 1999.0, 5.0));
    QVERIFY(!filter.is_new(2, 5.0, 70.0) && filter.is_new(2, 4.0, 70.0));
    filter.seen_up_to(4, 50.0);
    QVERIFY(!filter.is_new(4, 50.0, 1.0) && filter.is_new(4, 50.5, 1.0));
    filter.clear();
    QVERIFY(filter.is_new(1, 1.0, 20.0 + 10));  // a new run
}

// Times a run cannot hold are refused: no number, long before its start, or more than a day
// ahead of its newest sample or of how long it has been going.
void TestRemotePayloads::implausible_times_are_refused()
{
    PlausibleTimes times;
    QVERIFY(times.accept(5000.0));  // a watcher joining late takes its first sample
    QVERIFY(times.accept(-0.15));   // rows step back a little at the start
    for (double t : {qQNaN(), qInf(), -1e9, 1e15, 5000.0 + 86401.0}) QVERIFY2(!times.accept(t), qPrintable(QString::number(t)));
    QVERIFY(times.accept(5000.0 + 86399.0));
    PlausibleTimes started;
    started.set_elapsed(100.0);
    QVERIFY(!started.accept(1e15) && started.accept(100.0 + 3600.0));
}

namespace {

// What a subscriber hears from a reader's feed, in order.
struct Heard final : ReaderFeed::Listener {
    QStringList said;
    std::vector<PublishedSample> samples;
    void on_configuration(const ReaderDescription& d, bool new_run) override
    {
        said << QStringLiteral("configuration %1%2").arg(d.wells).arg(new_run ? " new run" : "");
    }
    void on_samples(const std::vector<PublishedSample>& fresh) override
    {
        said << QStringLiteral("%1 samples").arg(fresh.size());
        samples.insert(samples.end(), fresh.begin(), fresh.end());
    }
    void on_event(const RemoteEvent& e) override { said << QStringLiteral("event ") + e.kind; }
    void on_shape(const RunShape& s) override { said << QStringLiteral("shape %1").arg(s.channel); }
    void on_status(std::optional<bool> online) override { said << (!online ? "status ?" : *online ? "online" : "offline"); }
    void on_refused_sample(double time) override { said << QStringLiteral("refused %1").arg(time); }
    void on_repeat() override { said << QStringLiteral("repeat"); }
    void on_unreadable() override { said << QStringLiteral("unreadable"); }
    void on_topic(const RemoteTopic& t, const std::string& payload) override
    {
        said << QString::fromStdString("topic " + t.leaf + " " + payload);
    }
};

RemoteTopic topic(const char* leaf, int channel = -1) { return RemoteTopic{QStringLiteral("R"), leaf, channel}; }

}  // namespace

void TestRemotePayloads::a_readers_feed_holds_samples_until_its_run_is_known()
{
    Heard heard;
    ReaderFeed feed(heard);
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    const std::string two = samples_payload({{0, "A1", 1.0, 20.0, 0, "T"}, {1, "A2", 1.0, 21.0, 0, "T"}});
    feed.take(topic("samples"), two);  // before any configuration: held
    feed.take(topic("configuration"), configuration_payload({"VORIN-4", "photodiode", 4, {}, QDateTime(), {}}));
    QCOMPARE(feed.early(), std::size_t(1));  // a configuration without a run start holds them still
    feed.take(topic("configuration"), configuration_payload({"VORIN-4", "photodiode", 4, {}, start, {}}));
    QCOMPARE(feed.early(), std::size_t(0));
    feed.take(topic("samples"), two);                                              // delivered again
    feed.take(topic("samples"), samples_payload({{0, "A1", 1e9, 20.0, 0, "T"}}));  // a time the run cannot hold
    feed.take(topic("samples"), "not json");
    feed.take(topic("status"), "online");
    feed.take(topic("status"), "maybe");
    feed.take(topic("events"), event_payload(start, QStringLiteral("annotation"), 0, QStringLiteral("ligand")));
    feed.take(topic("overview", 0), overview_payload({0, start, {}}));
    feed.take(topic("overview", 1), overview_payload({0, start, {}}));  // another channel's topic: left out
    feed.take(topic("alarms"), "{}");                                   // a topic the feed does not read: for the listener
    QCOMPARE(heard.said,
             (QStringList{"configuration 4 new run", "configuration 4 new run", "2 samples", "repeat", "repeat", "refused 1e+09",
                          "unreadable", "online", "status ?", "event annotation", "shape 0", "topic alarms {}"}));
    QCOMPARE(heard.samples.size(), std::size_t(2));
    QCOMPARE(feed.repeats(), std::uint64_t(2));
    // A new run starts the repeat filter over: the same times are new samples of it.
    feed.take(topic("configuration"), configuration_payload({"VORIN-4", "photodiode", 4, {}, start.addSecs(30), {}}));
    feed.take(topic("samples"), two);
    QCOMPARE(heard.samples.size(), std::size_t(4));
}

QTEST_GUILESS_MAIN(TestRemotePayloads)
#include "test_remote_payloads.moc"
