/*
 * Drives calibration fetching end to end through a real main window against a scripted HTTP
 * server, checking what the user sees (channel status, status texts, message boxes) beside what is
 * kept (calibrations, logged samples, the disk cache). Each test builds its own rig, so no window,
 * server or failed tag carries over to the next. A fetch sets the channel to Calibrating at once,
 * while its outcome arrives through the event loop; that is why outcomes are awaited with the QTRY
 * macros and immediate effects use plain compares. Request counts show whether an answer came from
 * the network or from a cache.
 */
#include <QtTest>

#include <QStatusBar>

#include "support/window_rig.h"
#include "channels/calibration_service.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "support/widget_parts.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

// The key order matters: the cache file is compared byte for byte with tagType first, so Json has
// to keep insertion order; sorted keys would put tagType last.
const Json RECORD = {{"tagType", "standard"}, {"k0", 9000.5}, {"k1", 30}, {"k2", 0.04}};

// A window with four photodiode wells and no reader; the calibration service is scripted.
struct FetchRig : WindowRig {
    std::vector<HttpResponse> script;  // answers in order; the last one repeats

    // The script needs at least one answer, since at() throws on an empty one. The handler
    // captures this, so the rig must stay where it was built.
    explicit FetchRig(std::vector<HttpResponse> answers) : script(std::move(answers))
    {
        server.set_handler([this](const HttpRequest&) {
            // Request 1 reads script[0]. With three answers, request 5 reads min(4, 2) = 2, the
            // last one.
            return script.at(std::min<std::size_t>(static_cast<std::size_t>(server.requests() - 1), script.size() - 1));
        });
        server.start();
        Services s = services();
        // Short enough that three time-outs in a row, 750 ms of waiting, fit well inside the 5000
        // ms the tests allow. It has to be set before open(), which receives this copy of the
        // services.
        s.timing.calibration_http_timeout_ms = 250;
        open(s);
        window->on_config_received(Json{{"device_id", "R1"}, {"has_peltier", false}});
    }
    // The id must belong to a configured channel, because the pointer is dereferenced unchecked.
    ChannelListItem& item(int id) { return *window->sidebar().item(id); }
};

}  // namespace

// Qt Test finds the private slots through moc and runs them in order of declaration. A slot ending
// in _data is not a test itself: it supplies the rows for the slot of the same name.
class TestCalibrationFetch : public QObject {
    Q_OBJECT
private slots:
    void answer_is_stored_cached_and_applied();
    void disk_cache_answers_without_a_request();
    void two_time_outs_then_success();
    void failures_are_reported_once_without_retry_data();
    void failures_are_reported_once_without_retry();
    void slow_answer_times_out_and_is_still_applied_late();
    void tags_are_never_read_as_placeholders();
    void closing_with_a_fetch_under_way();
    void samples_are_recorded_once_calibrated();
};

void TestCalibrationFetch::answer_is_stored_cached_and_applied()
{
    FetchRig rig({{200, QByteArray::fromStdString(RECORD.dump())}});
    MainWindow& w = *rig.window;
    w.run().fetch_calibration(0, "3F2A00");
    QCOMPARE(rig.item(0).status(), ChannelStatus::Calibrating);
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 0: Fetching calibration for new tag 3F2A00..."));
    w.run().fetch_calibration(1, "3F2A00");  // the same tag while under way: nothing
    QTRY_COMPARE(rig.item(0).status(), ChannelStatus::Calibrated);
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 0: Calibration for 3F2A00 loaded (standard)"));
    QVERIFY(w.run().channel(0)->calibration());
    // The repeated call was dropped, not queued: channel 1 gets no calibration when the answer for
    // channel 0 arrives.
    QVERIFY(!w.run().channel(1)->calibration());
    QCOMPARE(rig.server.requests(), 1);
    QVERIFY(!w.calibrations().waiting());
    // fetching() may stay true a little after the result is applied, so it is awaited, whereas
    // waiting() must already be false.
    QTRY_VERIFY(!w.calibrations().fetching());
    // Known in memory now: answered at once, no fetching text, no request.
    rig.status.texts.clear();
    w.run().fetch_calibration(2, "3F2A00");
    QCOMPARE(rig.item(2).status(), ChannelStatus::Calibrated);
    QCOMPARE(rig.status.texts, QStringList{"Ch 2: Calibration for 3F2A00 loaded (standard)"});
    QCOMPARE(rig.server.requests(), 1);
    // The record went to the disk cache exactly as received.
    QFile file(rig.dir.filePath("calibration_cache.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // CSV quoting: the JSON field is wrapped in quotes, each quote inside it is doubled, and rows
    // end in CRLF.
    QCOMPARE(file.readAll(), QByteArray("tag_id,json_data\r\n3F2A00,\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":9000.5,"
                                        "\"\"k1\"\":30,\"\"k2\"\":0.04}\"\r\n"));
}

void TestCalibrationFetch::disk_cache_answers_without_a_request()
{
    FetchRig rig({{404, "{}"}});
    // Written after the window has opened, so the fetch must look at the file when it runs;
    // entries read only at start-up would miss TAG9 and end in the scripted 404.
    CalibrationDiskCache(rig.dir.filePath("calibration_cache.csv"), [](const QString&) {})
        .save_to_disk_cache("TAG9", Json{{"tagType", "highRange"}, {"slope", 0.01}, {"intercept", 1}});
    rig.status.texts.clear();
    rig.window->run().fetch_calibration(3, "TAG9");
    QTRY_COMPARE(rig.item(3).status(), ChannelStatus::Calibrated);
    // Unlike a tag known in memory, one found on disk still shows the fetching text first.
    QCOMPARE(rig.status.texts, (QStringList{"Ch 3: Fetching calibration for new tag TAG9...", "Ch 3: Calibration for TAG9 loaded (highRange)"}));
    QCOMPARE(rig.server.requests(), 0);
}

void TestCalibrationFetch::two_time_outs_then_success()
{
    // A delay of -1 means no answer, so the first two attempts time out and the third gets the
    // record.
    FetchRig rig({{200, {}, {}, -1}, {200, {}, {}, -1}, {200, QByteArray::fromStdString(RECORD.dump())}});
    rig.window->run().fetch_calibration(0, "SLOW");
    QTRY_COMPARE_WITH_TIMEOUT(rig.item(0).status(), ChannelStatus::Calibrated, 5000);
    QCOMPARE(rig.server.requests(), 3);
    QVERIFY(rig.prompter->messages.isEmpty());
}

void TestCalibrationFetch::failures_are_reported_once_without_retry_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("error");
    QTest::newRow("404") << 404 << QByteArray("{}") << 0 << "server replied: Not Found";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << 0 << "parse error";
    // Valid JSON, but k1 and k2 are missing for a standard record.
    QTest::newRow("no usable record") << 200 << QByteArray(R"({"tagType":"standard","k0":1})") << 0 << "Invalid JSON response";
    QTest::newRow("array") << 200 << QByteArray("[1,2]") << 0 << "Invalid JSON response";
    QTest::newRow("three time-outs") << 200 << QByteArray() << -1 << "Timeout";
    QTest::newRow("number beyond a double")
        << 200 << QByteArray(R"({"tagType":"highRange","slope":1e999,"intercept":0})") << 0 << "number overflow";
    // A plain array gives "Invalid JSON response"; here the overflow is reported instead, because
    // parsing fails before the shape is looked at.
    QTest::newRow("out-of-range number in an array") << 200 << QByteArray("[1e999]") << 0 << "number overflow";
    QTest::newRow("nested beyond the limit") << 200 << QByteArray(100000, '[') << 0 << "nested deeper than";
    // 3 << 20 is 3145728 spaces. Blank text would also fail to parse, so this error shows that the
    // size is checked first.
    QTest::newRow("answer too large") << 200 << QByteArray(3 << 20, ' ') << 0 << "Answer too large";
}

void TestCalibrationFetch::failures_are_reported_once_without_retry()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delay);
    QFETCH(QString, error);
    FetchRig rig({{status, body, "application/json", delay}});
    rig.window->run().fetch_calibration(1, "BAD");
    QTRY_COMPARE_WITH_TIMEOUT(rig.prompter->messages.size(), 1, 5000);
    // Only time-outs are retried, up to three attempts; a bad status or body is final after one.
    QCOMPARE(rig.server.requests(), delay < 0 ? 3 : 1);
    const QString box = rig.prompter->messages[0];
    QVERIFY2(box.startsWith("Calibration Error|Failed to fetch calibration for tag BAD on Channel 1.\n\nError: "), qPrintable(box));
    QVERIFY2(box.contains(error), qPrintable(box));
    QVERIFY(box.endsWith("\n\nData will not be recorded for this channel until calibration is available."));
    QVERIFY(rig.status.texts.last().startsWith("Ch 1: Calibration error for BAD: "));
    QCOMPARE(rig.item(1).status(), ChannelStatus::NotCalibrated);
    QVERIFY(rig.window->calibrations().has_failed("BAD"));
    rig.window->run().fetch_calibration(1, "BAD");   // failed tags are not fetched again
    // A request would reach the server only later, so the count below could not reveal a new fetch
    // by itself; waiting() does so at once.
    QVERIFY(!rig.window->calibrations().waiting());  // no fetch was started for it
    QCOMPARE(rig.server.requests(), delay < 0 ? 3 : 1);
}

void TestCalibrationFetch::tags_are_never_read_as_placeholders()
{
    FetchRig rig({{404, "{}", "application/json", 0}});
    rig.window->run().fetch_calibration(1, "AB%1");
    // With chained QString::arg() calls, the %1 inside the tag would be taken as a place marker
    // and filled with the next argument, giving "AB1" in the message.
    QTRY_COMPARE_WITH_TIMEOUT(rig.prompter->messages.size(), 1, 5000);
    const QString box = rig.prompter->messages[0];
    QVERIFY2(box.startsWith("Calibration Error|Failed to fetch calibration for tag AB%1 on Channel 1.\n\nError: "), qPrintable(box));
    QVERIFY2(box.contains("server replied: Not Found"), qPrintable(box));
}

void TestCalibrationFetch::closing_with_a_fetch_under_way()
{
    FetchRig rig({{200, {}, "application/json", -1}});  // never answers
    rig.window->run().fetch_calibration(1, "SLOW");
    // Wait until the request has reached the server, so that the window closes in the middle of a
    // fetch and not before it.
    QTRY_COMPARE(rig.server.requests(), 1);
    rig.window->close();
    rig.window.reset();  // the worker thread is ended, its objects deleted on that thread
    QCOMPARE(rig.prompter->messages.size(), 0);
}

void TestCalibrationFetch::slow_answer_times_out_and_is_still_applied_late()
{
    // The 200 ms delay is below the 250 ms HTTP limit, so the request itself succeeds; the
    // time-out comes from the window's own 10 second check.
    FetchRig rig({{200, QByteArray::fromStdString(RECORD.dump()), "application/json", 200}});
    MainWindow& w = *rig.window;
    w.run().fetch_calibration(2, "LATE");
    // The rig's clock is moved by hand past 10 seconds. No events are processed between the fetch
    // and the check, so the answer cannot be applied first.
    rig.clock->advance(10.5);
    w.check_unresponsive_channels();
    QCOMPARE(rig.prompter->messages, QStringList{"Calibration Timeout|Failed to fetch calibration for tag LATE on Channel 2 within "
                                                  "10 seconds.\n\nData will not be recorded for this channel until calibration is available."});
    QCOMPARE(rig.item(2).status(), ChannelStatus::NotCalibrated);
    // The failed mark stops new fetches for the tag, but not the answer already under way.
    QVERIFY(w.calibrations().has_failed("LATE"));
    QTRY_COMPARE(rig.item(2).status(), ChannelStatus::Calibrated);  // the late answer still counts
    QVERIFY(w.run().channel(2)->calibration());
}

void TestCalibrationFetch::samples_are_recorded_once_calibrated()
{
    // A period of 100 µs is 10000 Hz, and 10000 * 0.01 - 75 = 25.0, the temperature expected on
    // the badge below.
    FetchRig rig({{200, R"({"tagType":"highRange","slope":0.01,"intercept":-75})"}});
    MainWindow& w = *rig.window;
    // No explicit fetch here: the first sample with an unknown tag starts it.
    w.process_data(0, 0, 100.0, "T0");  // 10 kHz; no record yet: shown, not stored
    QCOMPARE(part<TemperatureBadge>(rig.item(0), "temp_badge")->text(), QStringLiteral("--°C"));
    QCOMPARE(part<QLabel>(rig.item(0), "tag_label")->text(), QStringLiteral("Tag: T0"));
    QVERIFY(w.run().channel(0)->logged_data().empty());
    QTRY_COMPARE(rig.item(0).status(), ChannelStatus::Calibrated);
    w.process_data(0, 0, 100.0, "T0");
    // One, not two: the sample seen before calibration is not added afterwards.
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(1));
    QCOMPARE(part<TemperatureBadge>(rig.item(0), "temp_badge")->text(), QStringLiteral("25.0°C"));
    w.live_plot().draw_now();
    QCOMPARE(part<CollapsibleSection>(w, "active_section")->count_text(), QStringLiteral("1"));
    // A second configuration (Rescan, reconnect) keeps the tag on show.
    w.on_config_received(Json{{"device_id", "R1"}, {"has_peltier", false}});
    // Checked before another sample arrives, since that sample could set the label again and hide
    // a reset.
    QCOMPARE(part<QLabel>(rig.item(0), "tag_label")->text(), QStringLiteral("Tag: T0"));
    w.process_data(0, 0, 100.0, "T0");
    QCOMPARE(part<QLabel>(rig.item(0), "tag_label")->text(), QStringLiteral("Tag: T0"));
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestCalibrationFetch)
#include "test_calibration_fetch.moc"
