/*
 * Drives a real main window against simulated readers, a replaceable discovery, a recording
 * prompter and a local HTTP server, and judges it by its status texts, message boxes and logged
 * rows. A test fills in the rig's fields, calls open(), which turns them into the window's
 * services, and then acts through buttons, menu actions or the connection itself. What concerns
 * real threads and sockets is polled with a timeout, while the retry counts are stepped by hand
 * through a manual scheduler and clock. Anything the window is to start with must be set before
 * open(). The rig owns the window, so the tests about closing reset it themselves to see its
 * destruction through.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <QProgressDialog>
#include <QTcpServer>
#include <QTcpSocket>

#include <thread>

#include "app/reader_tools.h"
#include "common/version.h"
#include "device/ota_updater.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "support/window_rig.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

// The fields are copied into a local Services when open() runs, so changing one afterwards no
// longer reaches the window.
struct Rig : WindowRig {
    // Assigned even when unset, so it replaces whatever services() put there; the next two fields
    // override only when they are filled.
    std::optional<QString> fixed_port;
    QString recovery_folder;
    std::optional<QUrl> update_check_url;
    // Short, because the checks that are never answered run to this deadline. It must stay above
    // the 150 ms answer delay used by the test of two manual checks.
    int update_check_timeout_ms = 300;
    int update_check_delay_ms = 100000;  // a test that wants the start-up check sets 0

    Rig() : WindowRig(3000.0) { server.start(); }
    // Opens without waiting for the start-up search.
    MainWindow& open(int retry_ms = 60)
    {
        Services s = services();
        if (!recovery_folder.isEmpty()) s.recovery_folder = recovery_folder;
        s.fixed_port = fixed_port;
        // Milliseconds here keep sixty attempts affordable. The delay is fixed at 20, so a test
        // that passes 20 for the interval can step the whole chain evenly.
        s.timing.reconnect_delay_ms = 20;
        s.timing.reconnect_retry_interval_ms = retry_ms;
        if (update_check_url) s.update_check_url = *update_check_url;
        s.timing.update_check_timeout_ms = update_check_timeout_ms;
        s.timing.update_check_delay_ms = update_check_delay_ms;
        return WindowRig::open(s, false);
    }
    // Counts status lines and not links made, and goes on adding up for as long as the test does
    // not clear the texts.
    int attempts_shown() const { return status.texts.filter("Reconnecting… (attempt").size(); }
};

}  // namespace

class TestReconnectUpdates : public QObject {
    Q_OBJECT
private slots:
    void lost_link_comes_back_and_data_continues();
    void samples_reach_the_window_in_batches();
    void watchdog_gives_up_after_sixty_attempts_and_never_doubles();
    void fresh_link_gets_its_grace_period();
    void rescan_with_zero_one_and_several_readers();
    // Qt Test pairs this with the slot of the same name without _data: it fills the table first,
    // then runs the test once for each row.
    void update_check_outcomes_data();
    void update_check_outcomes();
    void two_manual_checks_both_report();
    void a_trickling_answer_times_out_as_a_whole();
    void closing_with_checks_under_way();
    void a_search_never_holds_the_window();
    void about_box();
    void firmware_update_from_the_tools_menu();
    void a_given_port_is_tried_not_announced_as_found();
    void a_run_without_its_journal_stays_marked();
    void a_removed_journal_is_said_and_replaced();
};

// A link streaming many rows a second wakes the window for batches of several reads: at most
// one hand-over every SAMPLE_HANDOVER_MS, and every row arrives.
void TestReconnectUpdates::samples_reach_the_window_in_batches()
{
    Rig rig;
    SimulatedModel fast = SimulatedModel::vorin4_infrared();
    fast.frames_per_second = 1000;  // a frame (a row per well and block sensor) each millisecond
    auto instrument = std::make_shared<InstrumentHandle>(fast);
    rig.discovery->set_ble(instrument);
    MainWindow& w = rig.open();
    // The && matters: channel 0 is looked up only after the reader is configured. Waiting for a
    // first row keeps the connection phase out of the measurement.
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured && !w.run().channel(0)->logged_data().empty(), 5000);
    // Sums all channels, since one frame adds a row to several of them; a single channel would
    // grow far more slowly than the link delivers.
    const auto rows = [&w] {
        std::size_t n = 0;
        for (const auto& [id, record] : w.run().channels()) n += record.controller->logged_data().size();
        return n;
    };
    // Attached after the first rows have arrived, so hand-overs from the start-up do not count
    // against the limit.
    QSignalSpy handovers(&w.connection(), &ReaderConnection::samples_waiting);
    QElapsedTimer elapsed;
    elapsed.start();
    const std::size_t before = rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= before + 3000, 10000);
    const qint64 ms = elapsed.elapsed();
    // The integer division rounds down, and the 2 spare ones allow for that and for a hand-over at
    // either edge of the span. With an interval of 50 ms, for example, 1020 ms would give 20 + 2 =
    // 22 allowed.
    QVERIFY2(handovers.count() <= ms / ReaderConnection::SAMPLE_HANDOVER_MS + 2,
             qPrintable(QStringLiteral("%1 hand-overs in %2 ms").arg(handovers.count()).arg(ms)));
    // Must come before the next check: dividing a double by a count of zero gives infinity, which
    // would pass as more than 20.
    QVERIFY(handovers.count() >= 1);
    // For exactly 3000 rows this means fewer than 150 hand-overs, so a signal for every frame or
    // row fails here even if the machine was slow.
    QVERIFY2(double(rows() - before) / handovers.count() > 20.0, "the rows of several frames a hand-over");
}

// Proves the sequence by positions in the status list: loss, first attempt, new connection. The
// final row count shows that the same run goes on.
void TestReconnectUpdates::lost_link_comes_back_and_data_continues()
{
    Rig rig;
    auto instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared());
    rig.discovery->set_ble(instrument);
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured && !w.run().channel(0)->logged_data().empty(), 5000);
    // indexOf() returns the first match, so the "Connecting to" line of the start-up has to go or
    // it would be found before the loss.
    rig.status.texts.clear();
    instrument->with([](SimulatedInstrument& i) { i.request_link_drop(); });
    QTRY_VERIFY_WITH_TIMEOUT(rig.status.texts.contains("Reconnected."), 5000);
    // The reader's late replies to the state resend may still arrive before the loss: look
    // for the loss itself, not at the first entry.
    const int lost = rig.status.texts.indexOf("Warning: Device disconnected: simulated link lost - reconnecting...");
    // A missing text gives -1, and any attempt found would then count as later than the loss; this
    // check rules that out.
    QVERIFY(lost >= 0);
    const int attempt = rig.status.texts.indexOf("Reconnecting… (attempt 1/60)");
    QVERIFY(attempt > lost);
    QVERIFY(rig.status.texts.indexOf("Connecting to VORIN-SIM over Bluetooth...") > attempt);
    QVERIFY(!w.connection().reconnecting());
    // Taken after the reconnection, so only rows from the new link can satisfy the wait below.
    const std::size_t rows = w.run().channel(0)->logged_data().size();
    QTRY_VERIFY(w.run().channel(0)->logged_data().size() > rows + 3);
}

// With a manual scheduler no timer fires by itself, which makes the number of attempts exact: one
// for each advance of 20 ms, as the delay and the interval are both 20.
void TestReconnectUpdates::watchdog_gives_up_after_sixty_attempts_and_never_doubles()
{
    Rig rig;
    auto timers = std::make_shared<ManualScheduler>();
    rig.scheduler = timers;
    MainWindow& w = rig.open(20);
    // The start-up search has to be over first; it is the one scan added to the sixty in the final
    // count.
    QVERIFY(search_ended(w));
    // The loss is reported by direct call. No reader is set in the discovery, so every attempt
    // fails and the watchdog runs its full length.
    w.connection().on_device_disconnected("Bluetooth device disconnected");
    w.connection().on_device_disconnected("Bluetooth device disconnected");  // the running watchdog goes on alone
    QCOMPARE(rig.status.texts.filter("Warning: Bluetooth device disconnected - reconnecting...").size(), 2);
    QCOMPARE(timers->pending(), 1);  // one chain of attempts, not two
    for (int tick = 1; tick <= 60; ++tick) {
        timers->advance(20);
        QCOMPARE(rig.attempts_shown(), tick);
        // Lets the attempt's search finish before the next tick, so that attempts and scans stay
        // one to one.
        QVERIFY(search_ended(w));
    }
    QVERIFY(rig.status.texts.contains("Reconnecting… (attempt 60/60)"));
    // The step after the sixtieth attempt makes no further one; it only reports the end and leaves
    // the scheduler empty.
    timers->advance(20);
    QVERIFY(rig.status.texts.contains("Could not reconnect automatically. Use Rescan to try again."));
    QCOMPARE(timers->pending(), 0);  // nothing is left that could try again
    QCOMPARE(rig.attempts_shown(), 60);
    QCOMPARE(rig.discovery->scans(), 61);  // the start-up search and sixty attempts
}

// Two kinds of time are kept apart here: the scheduler fires the ticks, while the rig's clock
// tells how old the link is. Moving only the first makes ticks pass over a link that stays new.
void TestReconnectUpdates::fresh_link_gets_its_grace_period()
{
    Rig rig;
    auto silent = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared());
    // A silent reader still lets the link open but sends nothing, so no data can end the watchdog
    // by proving the link alive.
    silent->with([](SimulatedInstrument& i) { i.set_silent(true); });
    rig.discovery->set_ble(silent);
    auto timers = std::make_shared<ManualScheduler>();
    rig.scheduler = timers;
    MainWindow& w = rig.open(30);
    QTRY_VERIFY(w.connection().is_running());
    w.connection().on_device_disconnected("gone");
    timers->advance(20 + 5 * 30);  // five ticks, the link attached just now (the clock stands still)
    QCOMPARE(rig.attempts_shown(), 0);
    // Ages the link by 12.5 s without firing a timer; the single tick that follows then finds the
    // grace period over and makes the first attempt.
    rig.clock->advance(12.5);
    timers->advance(30);
    QCOMPARE(rig.attempts_shown(), 1);
    // The reader stays silent, so the chain would otherwise go on trying while the test ends.
    w.connection().cancel_reconnect();
}

// Clicks Rescan and waits for its search to end.
bool rescanned(MainWindow& w)
{
    part<QPushButton>(w, "rescan_button")->click();
    return search_ended(w);
}

// One window goes through all cases in turn, so each step changes the discovery's readers and
// builds on the connection left by the step before.
void TestReconnectUpdates::rescan_with_zero_one_and_several_readers()
{
    Rig rig;
    MainWindow& w = rig.open();
    QVERIFY(search_ended(w));
    QVERIFY(rescanned(w));
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Reader not found. Check connection and rescan."));
    QVERIFY(!w.connection().is_running());

    // One Bluetooth LE reader and no USB port: connected at once, no menu, no probe.
    rig.discovery->set_ble(std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared()));
    QVERIFY(rescanned(w));
    QVERIFY(rig.status.texts.contains("Connecting to VORIN-SIM over Bluetooth..."));
    QTRY_VERIFY(w.run().reader().configured);
    QVERIFY(rig.prompter->chosen_from.isEmpty());
    // Takes the Bluetooth reader away so that the USB port added next is again the only candidate
    // and no menu appears.
    rig.discovery->set_ble(nullptr);
    // The configured flag was already seen true for the Bluetooth reader, so only a new signal can
    // show that the USB reader has sent its configuration.
    QSignalSpy configurations(&w.connection(), &ReaderConnection::config_received);

    auto usb = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    PtyInstrumentServer pty(usb);
    pty.start();
    rig.discovery->set_ports({pico_port(pty.slave_path())});
    QVERIFY(rescanned(w));
    QVERIFY(rig.status.texts.contains("Found reader on " + pty.slave_path() + ". Connecting..."));
    QTRY_VERIFY(!configurations.isEmpty());
    QVERIFY(rig.prompter->chosen_from.isEmpty());

    // One of each: a menu, Bluetooth first, the USB reader named by its probed device id.
    rig.discovery->set_ble(std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared()));
    // The prompter returns this as the index picked from the menu: -1 cancels, 0 would be the
    // Bluetooth entry and 1 the USB entry.
    rig.prompter->choice = -1;
    QVERIFY(rescanned(w));
    QCOMPARE(rig.prompter->chosen_from, (QStringList{"VORIN-SIM  (Bluetooth)", "VORIN-SIM4  (USB)"}));
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Rescan cancelled."));
    // Cancelling does not fall back to the USB link that ran before: the rescan has already given
    // it up.
    QVERIFY(!w.connection().is_running());
    // A reader that does not answer the probe is named by its port and description.
    usb->with([](SimulatedInstrument& i) { i.set_silent(true); });
    rig.prompter->choice = 1;
    QVERIFY(rescanned(w));
    QCOMPARE(rig.prompter->chosen_from[1], pty.slave_path() + "  (Pico)  (USB)");
    QVERIFY(rig.status.texts.contains("Multiple readers found. Identifying..."));
    QTRY_VERIFY(w.connection().is_running());
    // Both readers were on offer, so a running link alone proves little; its type shows that index
    // 1 really led to the serial port.
    QVERIFY(dynamic_cast<SerialReader*>(w.connection().link()));
    // The link is shut down before the server behind its port stops, so the end of the port is not
    // taken for a lost device.
    w.connection().shut_down();
    pty.stop();
}

void TestReconnectUpdates::update_check_outcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("manual_box");  // what the manual check shows
    // Whether the start-up check may show a box by itself: only a newer version does, while
    // failures and equal versions stay quiet.
    QTest::addColumn<bool>("silent_shows");
    // The added component makes any version newer than itself, whatever the current one is. The
    // newline must be trimmed, since the expected box text has ".1" directly followed by the
    // markup.
    QTest::newRow("newer") << 200 << QByteArray(APP_VERSION) + ".1\n" << 0 << "Update Available" << true;
    QTest::newRow("equal") << 200 << QByteArray(APP_VERSION) << 0 << "No Updates Available" << false;
    // A text that cannot be read as a version counts as not newer, and not as a failed check.
    QTest::newRow("unparsable") << 200 << QByteArray("rel-0.7.0") << 0 << "No Updates Available" << false;
    QTest::newRow("404") << 404 << QByteArray("nope") << 0 << "Update Check Failed" << false;
    // A delay of -1 makes the server hold the request without answering, so the check ends by its
    // 300 ms deadline.
    QTest::newRow("no answer") << 200 << QByteArray() << -1 << "Update Check Failed" << false;
    // The 200000 bytes are over the accepted size, so the answer is refused as a failure although
    // all of it is digits.
    QTest::newRow("too large") << 200 << QByteArray(200000, '9') << 0 << "Update Check Failed" << false;
}

// Each row is checked twice in one window: first the silent check at start-up, then the manual one
// from the Help menu, which reports every outcome.
void TestReconnectUpdates::update_check_outcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delay);
    QFETCH(QString, manual_box);
    QFETCH(bool, silent_shows);
    Rig rig;
    rig.server.set_handler([=](const HttpRequest&) { return HttpResponse{status, body, "text/plain", delay}; });
    // Answers yes to the offer to download, which is what makes the downloads page appear among
    // the opened addresses.
    rig.prompter->question_answers = {true};
    rig.update_check_delay_ms = 0;
    MainWindow& w = rig.open();
    // Both halves are needed: before the check starts it is not running either, and only the
    // request count tells that apart from having ended.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.requests() == 1 && !w.updates().update_check_running(), 20000);  // the silent check has ended
    QCOMPARE(rig.prompter->messages.size(), silent_shows ? 1 : 0);
    if (silent_shows) {
        const QString version = QString::fromLatin1(APP_VERSION);
        QCOMPARE(rig.prompter->messages[0], "Update Available|<b>A new version of VORIN Telemetry is available!</b><br><br>Current version: " +
                                                version + "<br>New version: " + version +
                                                ".1<br><br>Click <b>Download</b> to open the downloads page.");
        QCOMPARE(rig.prompter->opened, QStringList{"https://downloads.example.invalid/vorin-software-download"});
    }
    // Drops the silent check's box, so that index 0 below is the manual check's.
    rig.prompter->messages.clear();
    part<QAction>(w, "help_check_updates_action")->trigger();
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Checking for updates…"));
    QTRY_COMPARE(rig.prompter->messages.size(), 1);
    // The prompter records a box as title, bar, text; including the bar compares the whole title
    // and not just its beginning.
    QVERIFY2(rig.prompter->messages[0].startsWith(manual_box + "|"), qPrintable(rig.prompter->messages[0]));
    if (manual_box == "No Updates Available") {
        const QString version = QString::fromLatin1(APP_VERSION);
        QCOMPARE(rig.status.texts.last(), QStringLiteral("You're up to date — version ") + version);
        QCOMPARE(rig.prompter->messages[0], "No Updates Available|You are already running the latest version (" + version + ").");
    }
    if (manual_box == "Update Check Failed") {
        QVERIFY(rig.status.texts.last().startsWith("Update check failed: "));
        QVERIFY(rig.prompter->messages[0].startsWith("Update Check Failed|Could not reach the update server.\n\n"));
    }
}

void TestReconnectUpdates::two_manual_checks_both_report()
{
    Rig rig;
    // The 150 ms delay keeps the first check open while the second is triggered, so the two really
    // overlap. The start-up check is 100 s away and does not add to the two requests.
    rig.server.set_handler([](const HttpRequest&) { return HttpResponse{200, APP_VERSION, "text/plain", 150}; });
    MainWindow& w = rig.open();
    part<QAction>(w, "help_check_updates_action")->trigger();
    part<QAction>(w, "app_check_updates_action")->trigger();
    QTRY_COMPARE(rig.prompter->titled("No Updates Available").size(), 2);
    QCOMPARE(rig.server.requests(), 2);
}

void TestReconnectUpdates::a_trickling_answer_times_out_as_a_whole()
{
    // Headers at once, then one byte of the body every 100 ms: never silent for long.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTimer drip;
    // A QPointer turns null when its socket is deleted, so the drip skips connections that have
    // gone.
    QList<QPointer<QTcpSocket>> clients;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* c = server.nextPendingConnection();
        // The announced length of 1000 bytes keeps the reply incomplete for as long as the drip
        // lasts.
        c->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
        clients << c;
    });
    connect(&drip, &QTimer::timeout, &server, [&] {
        for (const auto& c : clients)
            if (c) c->write("0");
    });
    // One byte each 100 ms comes well within the 300 ms, so a timeout that restarted with each
    // byte received would not end this.
    drip.start(100);
    Rig rig;
    rig.update_check_url = QUrl(QStringLiteral("http://127.0.0.1:%1/version.txt").arg(server.serverPort()));
    MainWindow& w = rig.open();
    part<QAction>(w, "help_check_updates_action")->trigger();
    // 1000 bytes at 10 a second would take 100 s; the 300 ms deadline ends it long before.
    QTRY_COMPARE_WITH_TIMEOUT(rig.prompter->messages.size(), 1, 10000);
    QVERIFY2(rig.prompter->messages[0].contains("timed out"), qPrintable(rig.prompter->messages[0]));
    // Ending a request at the deadline may surface as a cancelled operation; the user has to read
    // about the timeout instead.
    QVERIFY(!rig.prompter->messages[0].contains("canceled"));
}

void TestReconnectUpdates::closing_with_checks_under_way()
{
    Rig rig;
    rig.server.set_handler([](const HttpRequest&) { return HttpResponse{200, "0.9.0", "text/plain", -1}; });
    // A full minute, so that the deadline cannot end the checks before the window is closed.
    rig.update_check_timeout_ms = 60000;
    rig.update_check_delay_ms = 0;
    MainWindow& w = rig.open();
    part<QAction>(w, "help_check_updates_action")->trigger();
    QTRY_COMPARE(rig.server.requests(), 2);  // the start-up check and the user's
    w.close();
    rig.window.reset();  // running checks are ended, never destroyed while running
    // Neither the silent nor the manual check may report its ending as a failure once the window
    // is closing.
    QCOMPARE(rig.prompter->messages.size(), 0);
}

// A Bluetooth scan that lasts until the test releases it or the search is cancelled.
struct SlowScan : FakeDiscovery {
    // Atomic, as the scan polls it away from the window's thread while the test sets it.
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    // Counts every scan ever begun, whereas running counts those inside the loop now; the
    // difference shows whether a second search was started.
    std::atomic<int> entered{0};
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) override
    {
        if (transport == Transport::Bluetooth) {
            ++entered;
            ++running;
            while (!release && !options.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Reached after a release and after a cancellation alike, so a count of zero means
            // that the scan has really left the loop.
            --running;
        }
        return FakeDiscovery::find(transport, options);
    }
};

void TestReconnectUpdates::a_search_never_holds_the_window()
{
    Rig rig;
    auto discovery = std::make_shared<SlowScan>();
    discovery->set_ble(std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode()));
    rig.discovery = discovery;
    MainWindow& w = rig.open();  // its start-up search is under way
    // The clicks below test something only if the scan has already been entered.
    QTRY_COMPARE(discovery->running.load(), 1);
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);  // the window's events flow during the scan
    part<QPushButton>(w, "rescan_button")->click();  // a second search does not start inside the first
    part<QPushButton>(w, "rescan_button")->click();
    discovery->release = true;
    QVERIFY(search_ended(w));  // a second search would have kept it searching, and entered the scan
    QCOMPARE(discovery->entered.load(), 1);
    QTRY_VERIFY(w.run().reader().configured);

    // Closing during a search: the search is dropped, and the window's end does not wait for
    // the scan's full length.
    discovery->release = false;
    part<QPushButton>(w, "rescan_button")->click();  // a search that does not end by itself
    QTRY_COMPARE(discovery->running.load(), 1);
    QVERIFY(!w.connection().is_running());
    w.close();
    rig.window.reset();  // returns although the scan never ends by itself: it was cancelled
    // Still readable because the test holds the discovery itself. Zero right after the reset means
    // the window did not leave a scan running behind it.
    QCOMPARE(discovery->running.load(), 0);
}

void TestReconnectUpdates::about_box()
{
    Rig rig;
    MainWindow& w = rig.open();
    part<QAction>(w, "app_about_action")->trigger();
    // Compares the whole list, so a second box would fail the test as well as a wrong text.
    QCOMPARE(rig.prompter->messages, QStringList{"About VORIN Telemetry|<h2>VORIN Telemetry</h2><p><b>Version:</b> " + QString::fromLatin1(APP_VERSION) +
                                                 "<br><b>Release date:</b> " + QString::fromLatin1(APP_VERSION_DATE) + "</p><p>Real-time reaction telemetry software suite for "
                                                 "the Quamo VORIN platform.</p>"});
}

void TestReconnectUpdates::firmware_update_from_the_tools_menu()
{
    Rig rig;
    MainWindow& w = rig.open();
    part<QAction>(w, "update_firmware_action")->trigger();
    QCOMPARE(rig.prompter->messages.last(),
             QStringLiteral("No Device Connected|Please connect a device (Bluetooth or USB) before updating firmware."));
    auto instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    rig.discovery->set_ble(instrument);
    // The start-up search may have begun before the reader was added, and a search does not start
    // inside another, so it has to end before the explicit one.
    QVERIFY(search_ended(w));
    w.connection().scan_and_connect();
    QTRY_VERIFY(w.run().reader().configured);
    QFile image(rig.dir.filePath("fw.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(5000, 'v'));
    image.close();
    // The prompter hands this path to the file dialog that the firmware action opens.
    rig.prompter->open_answers = {image.fileName()};
    part<QAction>(w, "update_firmware_action")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(rig.prompter->titled("Firmware Update Complete").size() == 1, 5000);
    QCOMPARE(instrument->with([](SimulatedInstrument& i) { return i.installed_image(); }), QByteArray(5000, 'v'));
    QVERIFY(rig.status.texts.contains("OTA: verifying…"));
    // The reader reboots; the watchdog brings it back.
    QTRY_VERIFY_WITH_TIMEOUT(rig.status.texts.contains("Reconnected."), 5000);

    // Closing in the middle of an upload: the link stops, the updater goes with the window.
    QVERIFY(image.open(QIODevice::WriteOnly));
    // Eighty times the first image, to leave time to close the window while chunks are still being
    // sent. Opening with WriteOnly has emptied the file before.
    image.write(QByteArray(400000, 'w'));
    image.close();
    rig.prompter->open_answers = {image.fileName()};
    auto chunks_sent = [&] { return instrument->with([](SimulatedInstrument& i) { return i.commands_received().filter("otadata").size(); }); };
    // The simulated reader still lists the commands of the first update, so progress is measured
    // from this number.
    const auto before = chunks_sent();
    part<QAction>(w, "update_firmware_action")->trigger();
    QTRY_VERIFY(chunks_sent() > before + 2);
    // Makes sure that the upload is in fact under way; closing after its end would test nothing
    // here.
    QVERIFY(w.reader_tools().firmware_update() && w.reader_tools().firmware_update()->active());
    w.close();
    rig.window.reset();
    QVERIFY(!rig.prompter->titled("Firmware Update Complete").isEmpty());
}

void TestReconnectUpdates::a_given_port_is_tried_not_announced_as_found()
{
    Rig rig;
    // Nothing exists at this path, so opening the port fails and the watchdog takes over.
    rig.fixed_port = rig.dir.filePath("missing-port");
    rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(rig.attempts_shown() >= 1, 5000);  // the watchdog retries it
    QVERIFY(rig.status.texts.contains("Connecting to " + *rig.fixed_port + "..."));
    QVERIFY2(rig.status.texts.filter("Found reader on").isEmpty(), qPrintable(rig.status.texts.join('\n')));
}

void TestReconnectUpdates::a_run_without_its_journal_stays_marked()
{
    Rig rig;
    QFile blocker(rig.dir.filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the recovery folder should be
    blocker.close();
    // No folder can be created below a plain file, so the journal fails from the start while the
    // readings go on.
    rig.recovery_folder = blocker.fileName() + "/recovery";
    rig.discovery->set_ble(std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared()));
    MainWindow& w = rig.open();
    auto* warning = w.findChild<QLabel*>("journal_warning");
    // isHidden() tells whether the label itself was hidden, independently of whether its window is
    // on screen.
    QVERIFY(warning && warning->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channels().contains(0) && !w.run().channel(0)->logged_data().empty(), 5000);
    QVERIFY(!warning->isHidden());
    QVERIFY2(warning->toolTip().startsWith("Recovery journal not written (cannot create the folder"), qPrintable(warning->toolTip()));
    const std::size_t rows = w.run().channel(0)->logged_data().size();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channel(0)->logged_data().size() > rows + 10, 5000);
    QVERIFY(!warning->isHidden());  // the run goes on, still marked
}

// Another program (or a user) removes the live journal: the run is marked unprotected, and a
// new journal keeps it from then on.
void TestReconnectUpdates::a_removed_journal_is_said_and_replaced()
{
    Rig rig;
    rig.recovery_folder = rig.dir.filePath("recovery");
    rig.discovery->set_ble(std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_infrared()));
    MainWindow& w = rig.open();
    auto* warning = w.findChild<QLabel*>("journal_warning");
    // Waits until the journal has content, so that removing it loses something.
    QTRY_VERIFY_WITH_TIMEOUT(w.journal() && w.journal()->bytes_written() > 100, 5000);
    // Kept as a copy, because journal() later refers to the replacement with a path that has to be
    // asked for again.
    const QString first = w.journal()->path();
    QVERIFY(warning->isHidden());
    QVERIFY(QFile::remove(first));
    QTRY_VERIFY_WITH_TIMEOUT(!warning->isHidden(), 5000);
    QVERIFY2(warning->toolTip().contains("was removed") && warning->toolTip().contains("a new journal keeps the run from"),
             qPrintable(warning->toolTip()));
    QVERIFY(w.journal() && !w.journal()->failed());
    // Reads the new file back from disk: only samples found there show that the run is being kept
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(read_journal(w.journal()->path(), false).content.samples > 0, 5000);
    QVERIFY(!warning->isHidden());  // what the first journal held is gone: still marked
}

// Supplies main() with a QApplication, which the widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestReconnectUpdates)
#include "test_reconnect_updates.moc"
