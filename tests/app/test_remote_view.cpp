// Watching a published reader in a window of its own, through a real Mosquitto broker: the
// run as the reader's window has it (samples, names, colours, notes, events, the same Save All
// file), read-only; a late watcher's overview drawn before its own samples; repeats kept once
// and gaps left open; the Watch Remote Reader dialog lists the readers and opens a view.
#include <QtTest>
#include <QtWidgets>

#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/device_messages.h"
#include "app/event_log.h"
#include "app/live_publisher.h"
#include "app/remote_view.h"
#include "app/watch_dialog.h"
#include "publishing/payloads.h"
#include "publishing/remote_payloads.h"
#include "recording/run_description.h"
#include "run/channel_table.h"
#include "run/remote_watch.h"
#include "support/mqtt_broker.h"
#include "support/window_rig.h"
#include "widgets/channel_list_item.h"
#include "widgets/temperature_badge.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

publishing::ClientSettings broker_at(int port)
{
    publishing::ClientSettings s;
    s.address.host = QStringLiteral("127.0.0.1");
    s.address.port = port;
    s.address.prefix = QStringLiteral("lab");
    s.first_retry_ms = 100;
    s.longest_retry_ms = 500;
    return s;
}

// Ten rows a second in each of four wells, each value its own.
void feed(MainWindow& w, ManualClock& clock, double seconds, double base)
{
    for (int i = 0; i < int(seconds * 10); ++i) {
        clock.advance(0.1);
        for (int well = 0; well < 4; ++well) w.process_data(well, 0, base + well + i * 1e-3, "IR_AVG");
    }
}

std::vector<std::pair<double, double>> rows_of(const MainWindow& w, int channel)
{
    std::vector<std::pair<double, double>> rows;
    if (const ChannelController* c = w.run().channel(channel))
        for (std::size_t i = 0; i < c->logged_data().size(); ++i) rows.emplace_back(c->logged_data().time(i), c->logged_data().temperature(i));
    return rows;
}

bool logged(const MainWindow& w, const QString& text)
{
    for (const LoggedEvent& e : w.event_log().entries())
        if (e.text == text) return true;
    return false;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Pair {
    MosquittoBroker broker;
    WindowRig reader_side{1.7e9};
    WindowRig watcher_side{1.7e9 + 5};
    MainWindow* reader = nullptr;
    MainWindow* watcher = nullptr;

    bool start_reader()
    {
        if (!broker.start() || !reader_side.server.start()) return false;
        reader = &reader_side.open();
        reader->on_config_received(infrared_reader_configuration(4));
        reader->publishing().start_publishing(broker_at(broker.port()));
        return QTest::qWaitFor([&] { return reader->publishing().publisher()->status().state == publishing::LinkState::Connected; }, 20000);
    }
    MainWindow& open_watcher()
    {
        Services s = watcher_side.services();
        s.watch = Services::WatchTarget{broker_at(broker.port()), QStringLiteral("R")};
        watcher = &watcher_side.open(s, false);
        return *watcher;
    }
};

}  // namespace

class TestRemoteView : public QObject {
    Q_OBJECT
private slots:
    void the_watched_run_is_the_readers_run_read_only();
    void a_late_watcher_draws_the_run_so_far_from_the_overview();
    void the_overview_fits_the_brokers_packet_limit();
    void repeats_are_kept_once_and_gaps_stay_open();
    void the_dialog_lists_the_readers_and_opens_a_view();
};

void TestRemoteView::the_watched_run_is_the_readers_run_read_only()
{
    Pair p;
    QVERIFY(p.start_reader());
    MainWindow& r = *p.reader;
    part<QLineEdit>(*r.sidebar().item(1), "name_input")->setText("Lysozyme 5 mM");
    emit part<QLineEdit>(*r.sidebar().item(1), "name_input")->editingFinished();
    MainWindow& v = p.open_watcher();
    QVERIFY(v.remote().active());
    QTRY_VERIFY_WITH_TIMEOUT(v.remote().remote_watch()->link().state == publishing::LinkState::Connected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(v.run().reader().configured, 20000);
    feed(r, *p.reader_side.clock, 2.0, 25.0);
    QTRY_COMPARE_WITH_TIMEOUT(rows_of(v, 3).size(), std::size_t(20), 20000);
    for (int well = 0; well < 4; ++well) QCOMPARE(rows_of(v, well), rows_of(r, well));  // the same times and values
    QCOMPARE(v.run().channel(1)->get_display_name(), QStringLiteral("Lysozyme 5 mM"));
    QCOMPARE(v.run().channels().find(2)->colour, r.run().channels().find(2)->colour);
    QCOMPARE(v.run().reader().configured_channel_count, 4);
    QVERIFY(v.windowTitle().endsWith(QStringLiteral("Remote view: R (live)")));
    QCOMPARE(part<QLabel>(v, "remote_state")->text(), QStringLiteral("Remote view of R: live"));
    QTRY_VERIFY_WITH_TIMEOUT(v.live_plot().line(3) && v.live_plot().line(3)->data()->size() > 0, 20000);
    QVERIFY(!v.sidebar().item(3)->shows_stale());
    // A stray status message under the reader's topic does not say it went offline.
    {
        publishing::ClientSettings stray = broker_at(p.broker.port());
        stray.address.prefix.clear();
        stray.device_id = QStringLiteral("lab");
        stray.announces = false;
        publishing::MqttClient raw(stray);
        raw.publish("R/status", "rebooting?");
        QTRY_VERIFY_WITH_TIMEOUT(v.remote().remote_watch()->refused() == 1, 20000);
    }
    feed(r, *p.reader_side.clock, 0.5, 30.0);
    QTRY_VERIFY_WITH_TIMEOUT(part<QLabel>(v, "remote_state")->text().startsWith(QStringLiteral("Remote view of R: live")), 20000);

    // Read-only: nothing that would act on the reader is offered.
    for (const char* button : {"rescan_button", "clear_button", "pause_button"}) QVERIFY2(!part<QPushButton>(v, button)->isEnabled(), button);
    for (const char* action : {"update_firmware_action", "temp_debug_action", "publish_mqtt_action"}) QVERIFY2(!part<QAction>(v, action)->isEnabled(), action);
    std::unique_ptr<QMenu> menu(v.sidebar().item(1)->build_context_menu());
    QStringList entries;
    for (QAction* a : menu->actions()) entries << a->text();
    QVERIFY(!entries.contains("Clear Data") && entries.contains("Export (CSV)..."));
    QVERIFY(part<QLineEdit>(*v.sidebar().item(1), "name_input")->isReadOnly());
    QVERIFY(part<QLineEdit>(*v.sidebar().item(1), "annotation_input")->isHidden());

    // Notes and device events arrive with their place in the run.
    part<QLineEdit>(*r.sidebar().item(1), "annotation_input")->setText("ligand added");
    part<QPushButton>(*r.sidebar().item(1), "annotate_button")->click();
    r.device_messages().on_error_message(QStringLiteral("Overtemp 3"));
    QTRY_COMPARE_WITH_TIMEOUT(v.run().channel(1)->get_annotations().size(), std::size_t(1), 20000);
    QCOMPARE(v.run().channel(1)->get_annotations(), r.run().channel(1)->get_annotations());
    QTRY_VERIFY_WITH_TIMEOUT(logged(v, QStringLiteral("Error: Overtemp 3")), 20000);

    // The live Energy Analysis works on what arrived.
    part<QAction>(v, "energy_analysis_action")->trigger();
    QVERIFY(v.tool_windows().energy_window() && v.tool_windows().energy_window()->isVisible());
    v.tool_windows().energy_window()->close();

    // Save All of what was received is the reader's own file.
    const QString mine = p.reader_side.dir.filePath("reader.csv"), theirs = p.watcher_side.dir.filePath("watcher.csv");
    r.saving().save_all_channels_to(mine);
    v.saving().save_all_channels_to(theirs);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mine) && QFile::exists(theirs), 20000);
    QVERIFY(!contents(mine).isEmpty());
    QCOMPARE(contents(theirs), contents(mine));

    // The reader's program stops publishing: the view says so.
    r.publishing().stop_publishing();
    // (Still counting the stray status refused above.)
    QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(v, "remote_state")->text(),
                              QStringLiteral("Remote view of R: reader offline, 1 refused (times outside the run or unknown status)"),
                              20000);
    QVERIFY(v.windowTitle().contains(QStringLiteral("(reader offline, 1 refused")));
    // Its last values stay, greyed: never read as live ones.
    const auto* badge = part<TemperatureBadge>(*v.sidebar().item(3), "temp_badge");
    QVERIFY(v.sidebar().item(3)->shows_stale() && badge->text() != QStringLiteral("--°C"));
    QCOMPARE(badge->fill(), QColor("#e0e0e0"));
}

void TestRemoteView::a_late_watcher_draws_the_run_so_far_from_the_overview()
{
    Pair p;
    QVERIFY(p.start_reader());
    MainWindow& r = *p.reader;
    MqttSubscriber samples(p.broker.port(), "lab/R/samples");
    QTRY_COMPARE_WITH_TIMEOUT(samples.subscriptions(), 1, 20000);
    feed(r, *p.reader_side.clock, 60.0, 30.0);  // the first minute, before anyone watches
    const auto published = [&samples] {
        std::size_t rows = 0;
        for (const ReceivedMessage& m : samples.on("lab/R/samples")) rows += publishing::read_samples(m.payload.toStdString())->size();
        return rows;
    };
    QTRY_COMPARE_WITH_TIMEOUT(published(), std::size_t(2400), 20000);
    r.publishing().publisher()->send_overview();  // as the publisher does every minute
    MainWindow& v = p.open_watcher();
    QTRY_VERIFY_WITH_TIMEOUT(v.live_plot().line(2) && v.live_plot().line(2)->data()->size() > 100, 20000);
    QVERIFY(v.run().channel(2)->logged_data().empty());  // drawn, not recorded: Save All holds only what arrived
    const QCPGraph* line = v.live_plot().line(2);
    QVERIFY(line->data()->at(0)->key < 1.0);
    QVERIFY(line->data()->at(line->data()->size() - 1)->key > 59.0);
    double low = 1e9, high = -1e9;
    for (auto it = line->data()->constBegin(); it != line->data()->constEnd(); ++it) {
        low = std::min(low, it->value);
        high = std::max(high, it->value);
    }
    QVERIFY2(std::abs(low - 32.001) < 0.002 && std::abs(high - 32.6) < 0.002, qPrintable(QString("%1 %2").arg(low).arg(high)));
    // Its own samples follow, after the overview.
    feed(r, *p.reader_side.clock, 1.0, 40.0);
    QTRY_COMPARE_WITH_TIMEOUT(v.run().channel(2)->logged_data().size(), std::size_t(10), 20000);
    v.live_plot().draw_now();
    const QCPGraph* both = v.live_plot().line(2);
    QVERIFY(both->data()->at(0)->key < 1.0);
    QCOMPARE(both->data()->at(both->data()->size() - 1)->key, v.run().channel(2)->logged_data().time(9));
    // Its Save All holds only what arrived, and says what it shows but does not hold.
    const QString saved = p.watcher_side.dir.filePath("late.csv");
    v.saving().save_all_channels_to(saved);
    QTRY_VERIFY_WITH_TIMEOUT(logged(v, QStringLiteral("late.csv: not received: 0–60 s (drawn from the reader's overview, not in the file)")), 20000);
    QFile described(saved + ".run.json");
    QVERIFY(described.open(QIODevice::ReadOnly));
    const std::optional<RunDescription> d = parse_run_description(described.readAll());
    QVERIFY(d);
    const auto gap = std::find_if(d->gaps.begin(), d->gaps.end(), [](const RunDescription::Gap& g) { return g.from == 0.0 && g.to > 59.0; });
    QVERIFY(gap != d->gaps.end());
}

void TestRemoteView::the_overview_fits_the_brokers_packet_limit()
{
    MosquittoBroker broker(QStringLiteral("max_packet_size 16000\n"));
    QVERIFY(broker.start());
    MqttSubscriber overviews(broker.port(), "lab/R/overview/+");
    QTRY_COMPARE_WITH_TIMEOUT(overviews.subscriptions(), 1, 20000);
    WindowRig rig(1.7e9);
    QVERIFY(rig.server.start());
    MainWindow& r = rig.open();
    r.on_config_received(infrared_reader_configuration(4));
    r.publishing().start_publishing(broker_at(broker.port()));
    QTRY_VERIFY_WITH_TIMEOUT(r.publishing().publisher()->status().state == publishing::LinkState::Connected, 20000);
    feed(r, *rig.clock, 100.0, 30.0);  // 1,000 rows a well: a thousand intervals would not fit
    r.publishing().publisher()->send_overview();
    QTRY_VERIFY_WITH_TIMEOUT(overviews.last_on("lab/R/overview/3").contains("\"intervals\":[["), 20000);
    const QByteArray payload = overviews.last_on("lab/R/overview/3");
    QVERIFY2(payload.size() < 16000, QByteArray::number(payload.size()).constData());
    const auto shape = publishing::read_overview(payload.toStdString());
    QVERIFY(shape && shape->intervals.size() >= 100 && shape->intervals.size() < 1000);
    QCOMPARE(shape->intervals.front().first, r.run().channel(3)->logged_data().time(0));
    QCOMPARE(shape->intervals.back().last, std::round(r.run().channel(3)->logged_data().time(999) * 1000) / 1000);
    QCOMPARE(r.publishing().publisher()->status().refused, std::uint64_t(0));
}

void TestRemoteView::repeats_are_kept_once_and_gaps_stay_open()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // A reader's program, spoken for by hand: the batches a broker might deliver twice.
    publishing::ClientSettings as_reader = broker_at(broker.port());
    as_reader.device_id = QStringLiteral("R");
    publishing::MqttClient reader(as_reader);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'797'500'000'000LL, Qt::UTC);
    reader.publish_retained("configuration", publishing::configuration_payload({"VORIN-4", "mlx_ir", 4, {{0, "A1"}}, start, {}}));
    auto batch = [](double from, int count) {
        std::vector<publishing::PublishedSample> s;
        // Values follow time: a sample delivered again is the same in channel, time and value.
        for (int i = 0; i < count; ++i) s.push_back({0, "A1", from + i * 0.125, 25.0 + (from + i * 0.125) * 8, 0, {}});
        return publishing::samples_payload(s);
    };
    WindowRig rig(1.8e9);
    Services s = rig.services();
    s.watch = Services::WatchTarget{broker_at(broker.port()), QStringLiteral("R")};
    MainWindow& v = rig.open(s, false);
    QTRY_VERIFY_WITH_TIMEOUT(v.run().reader().configured, 20000);
    reader.publish("samples", batch(0.0, 10));
    reader.publish("samples", batch(0.0, 10));  // delivered again after an outage
    reader.publish("samples", batch(0.625, 10));  // half of it again
    reader.publish("samples", batch(5.0, 10));  // after an outage of 3 s
    QTRY_COMPARE_WITH_TIMEOUT(v.remote().remote_watch()->repeats(), std::uint64_t(15), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(v.run().channel(0)->logged_data().size(), std::size_t(25), 20000);
    v.live_plot().draw_now();
    // The line breaks across the outage instead of bridging it.
    const QCPGraph* line = v.live_plot().line(0);
    int breaks = 0;
    for (auto it = line->data()->constBegin(); it != line->data()->constEnd(); ++it)
        if (std::isnan(it->value)) {
            ++breaks;
            QVERIFY(it->key > 1.75 && it->key < 5.0);
        }
    QCOMPARE(breaks, 1);
}

void TestRemoteView::the_dialog_lists_the_readers_and_opens_a_view()
{
    Pair p;
    QVERIFY(p.start_reader());
    feed(*p.reader, *p.reader_side.clock, 0.5, 20.0);
    MainWindow& w = p.watcher_side.open();  // a window of its own reader: the dialog opens views beside it
    part<QAction>(w, "watch_remote_action")->trigger();
    WatchDialog* dialog = w.remote().watch_dialog();
    QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
    part<QLineEdit>(*dialog, "mqtt_host")->setText("127.0.0.1");
    part<QSpinBox>(*dialog, "mqtt_port")->setValue(p.broker.port());
    part<QLineEdit>(*dialog, "mqtt_prefix")->setText("lab/+");
    part<QPushButton>(*dialog, "watch_list")->click();
    QCOMPARE(part<QLabel>(*dialog, "mqtt_error")->text(), QStringLiteral("The topic prefix may not contain +, # or empty levels."));
    part<QLineEdit>(*dialog, "mqtt_prefix")->setText("lab");
    part<QPushButton>(*dialog, "watch_list")->click();
    auto* readers = part<QTreeWidget>(*dialog, "remote_readers");
    QTRY_COMPARE_WITH_TIMEOUT(dialog->listed_readers(), QStringList{"R"}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(readers->topLevelItem(0)->text(3), QStringLiteral("4"), 20000);
    QCOMPARE(readers->topLevelItem(0)->text(1), QStringLiteral("online"));
    QCOMPARE(readers->topLevelItem(0)->text(2), QStringLiteral("VORIN-4"));
    QVERIFY(!readers->topLevelItem(0)->text(4).isEmpty() && readers->topLevelItem(0)->text(4) != "no run");
    QVERIFY(part<QPushButton>(*dialog, "watch_start")->isEnabled());  // the first reader is chosen until another is
    QCOMPARE(readers->currentItem(), readers->topLevelItem(0));
    part<QPushButton>(*dialog, "watch_start")->click();
    QCOMPARE(w.remote().remote_windows().size(), 1);
    auto* view = qobject_cast<MainWindow*>(w.remote().remote_windows().front().data());
    QVERIFY(view && view->remote().active() && !w.remote().active());
    QTRY_VERIFY_WITH_TIMEOUT(view->run().reader().configured, 20000);
    feed(*p.reader, *p.reader_side.clock, 0.5, 20.0);
    QTRY_VERIFY_WITH_TIMEOUT(view->run().channel(0) && !view->run().channel(0)->logged_data().empty(), 20000);
    QPointer<MainWindow> gone(view);
    w.close();  // remote views opened from a window close with it
    QTRY_VERIFY(gone.isNull());

    // --watch without a reader: the window opens the dialog on the broker, and shows the one chosen itself.
    WindowRig chooser_side(1.8e9);
    Services s = chooser_side.services();
    s.watch = Services::WatchTarget{broker_at(p.broker.port()), QString()};
    MainWindow& chooser = chooser_side.open(s, false);
    QVERIFY(chooser.remote().active() && !chooser.remote().remote_watch());
    QCOMPARE(part<QLabel>(chooser, "remote_state")->text(), QStringLiteral("Remote view: choose a reader"));
    QTRY_VERIFY_WITH_TIMEOUT(chooser.remote().watch_dialog() && chooser.remote().watch_dialog()->listed_readers() == QStringList{"R"},
                             20000);
    part<QPushButton>(*chooser.remote().watch_dialog(), "watch_start")->click();
    QVERIFY(chooser.remote().remote_watch() && chooser.remote().remote_windows().isEmpty());
    QCOMPARE(chooser.remote().remote_watch()->reader(), QStringLiteral("R"));
}

QTEST_MAIN(TestRemoteView)
#include "test_remote_view.moc"
