#include <QtTest>

#include "common/constants.h"
#include <thread>
#include <QXmlStreamReader>

#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <qcustomplot.h>

#include "app/channel_actions.h"
#include "app/derived_traces_dialog.h"
#include "app/run_files.h"
#include "app/run_saving.h"
#include "app/run_viewer.h"
#include "app/tool_windows.h"
#include "plotting/plot_readout.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "run/derived_series.h"
#include "run/derived_traces.h"
#include "support/small_disk.h"
#include "support/widget_parts.h"
#include "support/window_rig.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

struct Rig : WindowRig {
    // Null when the rig was made without a model, so commands() and with() may be used only with
    // one.
    std::shared_ptr<InstrumentHandle> instrument;
    std::unique_ptr<PtyInstrumentServer> pty;

    explicit Rig(std::optional<SimulatedModel> model, bool over_usb = false)
    {
        if (model) {
            instrument = std::make_shared<InstrumentHandle>(*model);
            server.set_handler(tag_service(instrument));
            if (over_usb) {
                pty = std::make_unique<PtyInstrumentServer>(instrument);
                pty->start();
                discovery->set_ports({pico_port(pty->slave_path())});
            } else {
                discovery->set_ble(instrument);
            }
        }
        server.start();
    }
    // The system clock unless the test gives one.
    MainWindow& open(std::shared_ptr<Clock> given_clock = nullptr)
    {
        Services s = services();
        s.clock = given_clock ? given_clock : std::make_shared<SystemClock>();
        s.timing.config_request_retry_ms = 30;
        s.timing.calibration_http_timeout_ms = 300;
        s.timing.reconnect_delay_ms = 20;
        return WindowRig::open(s);
    }
    // The window on screen at the given size; false when it never got exposed.
    bool shown(QSize size = QSize(1200, 800))
    {
        window->resize(size);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    ~Rig() override
    {
        window.reset();
        if (pty) pty->stop();
    }
    QStringList commands() { return instrument->with([](SimulatedInstrument& i) { return i.commands_received(); }); }
};

int visible_wells(MainWindow& w)
{
    int n = 0;
    for (int id : w.run().channels().ids()) n += w.sidebar().item(id) && !w.sidebar().item(id)->isHidden();
    return n;
}

std::vector<int> panel_ids(const MainWindow& w)
{
    std::vector<int> ids;
    for (int id : w.run().channels().ids())
        if (w.live_plot().panel(id)) ids.push_back(id);
    return ids;
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void start_up_without_reader_reports_at_once();
    void twenty_four_wells_live_over_bluetooth();
    void four_wells_over_usb_through_the_serial_reader();
    void derived_traces_follow_a_live_run_and_stay_out_of_its_files();
    void a_busy_window_keeps_the_rows_own_times();
    void a_run_past_the_display_series_is_drawn_from_its_start();
    void infrared_reader_without_peltier();
    void silent_reader_gets_eight_requests_then_the_give_up_text();
    void state_resend_uses_one_command_when_levels_agree();
    void unresponsive_wells_are_marked_and_recover();
    void refresh_batch_rules_for_block_references();
    void late_signals_of_a_replaced_reader_are_ignored();
    void array_view_panels_scaling_and_visibility();
    void zoom_holds_the_view_until_follow_live();
    void a_moved_view_is_drawn_once_at_once();
    void legend_keeps_every_entry_off_the_plot_area();
    void array_labels_never_run_together();
    void readout_and_measure();
    void array_panels_zoom_together_and_follow_again();
    void a_long_run_redraws_when_the_change_shows();
    void close_stops_the_reader_without_a_warning();
};

void TestMainWindow::start_up_without_reader_reports_at_once()
{
    QTemporaryDir cache;
    auto discovery = std::make_shared<FakeDiscovery>();  // nothing over LE, no reader port
    discovery->set_ports({{"/dev/ttyS0", false, 0, 0, "built-in serial"}, {"/dev/ttyUSB7", true, 0x0403, 0x6001, "other board"}});
    MainWindow window(local_services(cache.path(), discovery, std::make_shared<RecordingPrompter>()));
    QVERIFY(search_ended(window));
    QCOMPARE(discovery->scans(), 1);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("No reader found (Bluetooth or USB). Check connection and rescan."));
    QCOMPARE(window.windowTitle(), QStringLiteral("VORIN Telemetry"));
    QVERIFY(part<ReaderMapWidget>(window, "reader_map")->isHidden());
    QVERIFY(window.run().channels().empty());
    QVERIFY(!window.live_plot().single_plot()->legend->visible());  // no empty legend box
    QCOMPARE(part<QLabel>(window, "following_label")->text(), QStringLiteral("\u25CB Waiting for data"));  // not "● Live"
    // Hovering menu entries (which have no status tips) leaves the message in place.
    QMenu* first_menu = window.menuBar()->actions().first()->menu();
    QVERIFY(first_menu && !first_menu->actions().isEmpty());
    first_menu->actions().first()->showStatusText(&window);
    QStatusTipEvent empty_tip{QString()};
    QCoreApplication::sendEvent(&window, &empty_tip);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("No reader found (Bluetooth or USB). Check connection and rescan."));
}

void TestMainWindow::twenty_four_wells_live_over_bluetooth()
{
    Rig rig(SimulatedModel::vorin24_photodiode());
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured, 5000);
    QCOMPARE(w.run().reader().reader_type, QStringLiteral("VORIN-24"));
    QCOMPARE(w.run().reader().configured_channel_count, 24);
    QCOMPARE(visible_wells(w), 24);
    QCOMPARE(w.run().channel(6)->get_display_name(), QStringLiteral("B1"));
    QCOMPARE(part<QLineEdit>(*w.sidebar().item(23), "name_input")->text(), QStringLiteral("D6"));
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->cell_ids().size(), std::size_t(24));
    QVERIFY(!part<ReaderMapWidget>(w, "reader_map")->isHidden());
    QCOMPARE(part<QLabel>(*part<ReaderMapWidget>(w, "reader_map"), "title_label")->text(), QStringLiteral("VORIN-SIM"));
    // Calibrations come over HTTP; every well becomes active and shows its temperature.
    QTRY_COMPARE_WITH_TIMEOUT(part<CollapsibleSection>(w, "active_section")->count_text(), QStringLiteral("24"), 10000);
    QCOMPARE(part<CollapsibleSection>(w, "inactive_section")->count_text(), QStringLiteral("0"));
    QTRY_VERIFY(w.run().channel(3)->temp_data().size() > 3);
    const double model_t = rig.instrument->with([](SimulatedInstrument& i) { return i.well_temperature(3); });
    QVERIFY(std::fabs(w.run().channel(3)->temp_data().back() - model_t) < 0.1);
    QVERIFY(part<TemperatureBadge>(*w.sidebar().item(3), "temp_badge")->text().endsWith(QStringLiteral("°C")));
    QVERIFY(part<TemperatureBadge>(*w.sidebar().item(3), "temp_badge")->text() != QStringLiteral("--°C"));
    QTRY_VERIFY(part<ReaderMapWidget>(w, "reader_map")->cell(3)->temperature().has_value());
    QTRY_VERIFY(w.live_plot().line(3)->data()->size() > 0);
    // Block references appear on first sight with their dashed colours.
    QVERIFY(w.run().channels().contains(100) && w.run().channels().contains(101));
    QCOMPARE(w.run().channel(101)->get_display_name(), QStringLiteral("BlockRef01"));
    QCOMPARE(w.live_plot().line(101)->pen().color(), QColor("#9966CC"));
    QCOMPARE(w.live_plot().line(101)->pen().style(), Qt::DashLine);
    QVERIFY(!w.sidebar().item(100));
    QTRY_VERIFY(part<ReaderMapWidget>(w, "reader_map")->block_temperature().has_value());
    QVERIFY(rig.status.texts.contains("Connected to VORIN-SIM (Photodiode)"));
    QTRY_VERIFY(rig.status.texts.contains("Reconnected and restored settings"));
    QVERIFY(rig.commands().contains("allled 20"));
    QVERIFY(rig.commands().contains("settemp -1"));
    QTRY_COMPARE(rig.prompter->messages, QStringList{"Set Experiment Temperature|15..45 at 22"});
}

void TestMainWindow::four_wells_over_usb_through_the_serial_reader()
{
    Rig rig(SimulatedModel::vorin4_photodiode(), true);
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured, 5000);
    QCOMPARE(w.run().reader().reader_type, QStringLiteral("VORIN-4"));
    QCOMPARE(visible_wells(w), 4);
    QCOMPARE(w.run().channel(2)->get_display_name(), QStringLiteral("B1"));
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->cell_ids().size(), std::size_t(4));
    QTRY_COMPARE_WITH_TIMEOUT(part<CollapsibleSection>(w, "active_section")->count_text(), QStringLiteral("4"), 10000);
    QTRY_VERIFY(w.run().channel(0)->logged_data().size() > 2);
    rig.status.texts.clear();
    w.connection().scan_and_connect();  // the same search again, with its status texts
    QTRY_VERIFY_WITH_TIMEOUT(rig.status.texts.contains("Reconnected and restored settings"), 5000);
    const int found = rig.status.texts.indexOf("Found reader on " + rig.pty->slave_path() + ". Connecting...");
    QCOMPARE(rig.status.texts.mid(0, 2), (QStringList{"Scanning for VORIN controllers over Bluetooth...", "Searching for Quamo Reader (USB)..."}));
    QCOMPARE(found, 2);
}

// A reader on a pseudo-terminal, with ΔT to the block reference and rates of every well drawn
// live: each trace's rows are its inputs' computed as they come (against the trace recomputed
// over the logs), rates on the axis at the right; the journal and Save All keep only what the
// reader sent.
void TestMainWindow::derived_traces_follow_a_live_run_and_stay_out_of_its_files()
{
    Rig rig(SimulatedModel::vorin4_photodiode(), true);
    MainWindow& w = rig.open();
    QVERIFY(rig.shown());
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channel(100) && w.run().channel(0) && w.run().channel(0)->logged_data().size() > 5, 10000);
    part<QAction>(w, "derived_traces_action")->trigger();
    DerivedTracesDialog* dialog = w.tool_windows().derived_traces();
    QVERIFY(dialog && dialog->isVisible());
    const std::vector<int> wells{0, 1, 2, 3};
    dialog->choose(DerivedTracesDialog::Kind::Difference, wells, {100});
    dialog->add_traces();
    dialog->choose(DerivedTracesDialog::Kind::Rate, wells, {});
    dialog->set_window(2);
    dialog->add_traces();
    QVERIFY2(dialog->message().startsWith("Added: dA1/dt"), qPrintable(dialog->message()));
    const ChannelTable& table = w.run().channels();
    QCOMPARE(table.derived().size(), std::size_t{8});
    QCOMPARE(table.controller(1000)->get_display_name(), QStringLiteral("A1 − BlockRef00"));
    QTRY_VERIFY_WITH_TIMEOUT(table.controller(1004)->logged_data().size() > 5 && table.controller(1000)->logged_data().size() > 40, 20000);
    // What was computed row by row equals the same trace computed over the logs now.
    DerivedSeriesSet check(w.run());
    const ChannelLog& live = table.controller(1000)->logged_data();
    const DerivedSeries& again = check.series(check.add({QStringLiteral("reference_difference"), {0, 100}}));
    QVERIFY(again.time.size() >= live.size() && live.size() > 0);
    for (std::size_t i = 0; i < live.size(); ++i) {
        QCOMPARE(live.time(i), again.time[i]);
        QCOMPARE(live.temperature(i), again.value[i]);
    }
    w.live_plot().draw_now();
    QCOMPARE(w.live_plot().line(1004)->valueAxis(), w.live_plot().single_plot()->yAxis2);
    QVERIFY(w.live_plot().single_plot()->yAxis2->visible());
    QVERIFY(w.live_plot().legend_names().contains(QStringLiteral("dA1/dt")));
    // Nothing of them in the journal or the saved file.
    w.journal()->sync();
    const JournalRead journal = read_journal(w.journal()->path(), true);
    QVERIFY(journal.ok);
    for (const auto& [id, channel] : journal.content.channels) QVERIFY(id < DERIVED_CHANNEL_BASE);
    for (const ChannelController* c : table.controllers()) QVERIFY(c->channel_id() < DERIVED_CHANNEL_BASE);
    // Save All keeps the reader's channels in the CSV and the traces in the description; the run
    // opened again computes them again.
    const QString path = rig.dir.filePath("derived.csv");
    rig.prompter->save_answers = {path};
    w.saving().save_all_channels_to_folder();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.status.texts.isEmpty() && rig.status.texts.last().startsWith("Saved data from 5 channel(s)"), 10000);
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray header = csv.readLine();
    QVERIFY(!header.contains("dA1/dt") && !header.contains("\xe2\x88\x92"));
    rig.prompter->open_answers = {path};
    part<QAction>(w, "open_run_action")->trigger();
    RunViewer* viewer = w.run_files().run_viewers().last().data();
    QTRY_VERIFY_WITH_TIMEOUT(viewer->loaded(), 20000);
    QCOMPARE(viewer->channel_table().derived().size(), std::size_t{8});
    QCOMPARE(viewer->channel_table().controller(1004)->get_display_name(), QStringLiteral("dA1/dt"));
    viewer->close();
    // Removed: their lines and legend entries go.
    dialog->choose(DerivedTracesDialog::Kind::Rate, {}, {});
    w.run().derived().remove_all();
    QVERIFY(table.derived().empty() && !w.live_plot().line(1004));
}

// Rows are timed where they arrive: a window that is busy for two seconds still records the
// reader's 10 rows a second 0.1 s apart, not a gap and then a burst.
void TestMainWindow::a_busy_window_keeps_the_rows_own_times()
{
    Rig rig(SimulatedModel::vorin4_photodiode(), true);
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channel(0) && w.run().channel(0)->logged_data().size() > 5, 10000);
    const std::size_t before = w.run().channel(0)->logged_data().size();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the window's thread is busy
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channel(0)->logged_data().size() > before + 30, 10000);
    const ChannelLog& log = w.run().channel(0)->logged_data();
    for (std::size_t i = before - 3; i < log.size(); ++i) {
        const double step = log.time(i) - log.time(i - 1);
        QVERIFY2(std::abs(step - 0.1) <= 0.02, qPrintable(QStringLiteral("row %1 came %2 s after the one before").arg(i).arg(step)));
    }
}

// Through the real serial reader on a pseudo-terminal, faster than any reader: once a well has
// more rows than its display series hold, "All" still starts at the run's first sample.
void TestMainWindow::a_run_past_the_display_series_is_drawn_from_its_start()
{
    SimulatedModel model = SimulatedModel::vorin4_infrared();
    model.frames_per_second = 2500;
    Rig rig(model, true);
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channel(0) && w.run().channel(0)->logged_data().size() > std::size_t(MAX_DATA_POINTS) + 5000, 240000);
    w.live_plot().draw_now();
    const ChannelLog& log = w.run().channel(0)->logged_data();
    QVERIFY(w.run().channel(0)->time_data().front() > log.time(0));  // the display series lost the start
    QCOMPARE(w.live_plot().line(0)->data()->constBegin()->key, log.time(0));
    QVERIFY(w.live_plot().single_plot()->xAxis->range().lower <= log.time(0));
}

void TestMainWindow::infrared_reader_without_peltier()
{
    SimulatedModel model = SimulatedModel::vorin4_infrared();
    model.has_peltier = false;
    Rig rig(model);
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured, 5000);
    QVERIFY(w.run().infrared());
    QVERIFY(part<QPushButton>(*part<ReaderMapWidget>(w, "reader_map"), "brightness_btn")->isHidden());
    QVERIFY(part<QPushButton>(*part<ReaderMapWidget>(w, "reader_map"), "thermo_btn")->isHidden());
    QCOMPARE(part<QLabel>(*w.sidebar().item(0), "tag_label")->text(), QStringLiteral("IR Sensor"));
    QTRY_COMPARE_WITH_TIMEOUT(part<CollapsibleSection>(w, "active_section")->count_text(), QStringLiteral("4"), 5000);  // no calibration needed
    QTRY_VERIFY(rig.status.texts.contains("Reconnected and restored settings"));
    for (const QString& c : rig.commands()) QVERIFY2(!c.startsWith("led") && !c.startsWith("allled") && !c.startsWith("settemp"), qPrintable(c));
    QVERIFY(rig.status.texts.contains("Connected to VORIN-SIM-IR (IR (MLX90614))"));
    QCOMPARE(rig.server.requests(), 0);
}

void TestMainWindow::silent_reader_gets_eight_requests_then_the_give_up_text()
{
    Rig rig(SimulatedModel::vorin4_photodiode());
    rig.instrument->with([](SimulatedInstrument& i) { i.set_silent(true); });
    auto timers = std::make_shared<ManualScheduler>();
    rig.scheduler = timers;
    MainWindow& w = rig.open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.commands().filter("configjson").size(), 1, 5000);
    for (int retry = 0; retry < 7; ++retry) timers->advance(30);
    QVERIFY(!rig.status.texts.contains("Connected, but device configuration was not received."));
    timers->advance(30);
    QVERIFY(rig.status.texts.contains("Connected, but device configuration was not received."));
    QCOMPARE(timers->pending(), 0);  // nothing is left that could ask again
    QTRY_COMPARE(rig.commands().filter("configjson").size(), 8);
    QVERIFY(w.run().channels().empty());
    // A late configuration is still applied.
    rig.instrument->with([](SimulatedInstrument& i) { i.set_silent(false); });
    w.send_command("configjson");
    QTRY_VERIFY(w.run().reader().configured);
    QCOMPARE(visible_wells(w), 4);
}

void TestMainWindow::state_resend_uses_one_command_when_levels_agree()
{
    Rig rig(SimulatedModel::vorin4_photodiode());
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(rig.commands().contains("settemp -1"), 5000);
    QCOMPARE(rig.commands().filter(QRegularExpression("^(all)?led")), QStringList{"allled 20"});
    w.run().set_led_level(1, 50);
    part<ReaderMapWidget>(w, "reader_map")->set_temp_state(true, 31.25);
    rig.instrument->with([](SimulatedInstrument& i) { i.request_link_drop(); });  // the reconnection sends them again
    QTRY_VERIFY_WITH_TIMEOUT(rig.commands().contains("settemp 31.2"), 10000);
    QCOMPARE(rig.commands().filter(QRegularExpression("^led")), (QStringList{"led 0 20", "led 1 50", "led 2 20", "led 3 20"}));
}

void TestMainWindow::unresponsive_wells_are_marked_and_recover()
{
    auto clock = std::make_shared<ManualClock>(5000.0);
    Rig rig(SimulatedModel::vorin4_infrared());
    MainWindow& w = rig.open(clock);
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channels().contains(0) && w.run().channel(0)->has_received_data(), 5000);
    rig.instrument->with([](SimulatedInstrument& i) { i.set_silent(true); });
    // Rows already on their way may still land: move the clock on until the silence shows.
    const auto silence_shows = [&] {
        clock->advance(5.5);
        w.check_unresponsive_channels();
        return w.sidebar().item(0)->status() == ChannelStatus::Unresponsive;
    };
    QTRY_VERIFY(silence_shows());
    w.actions().toggle_pause();  // paused: silence is expected
    w.check_unresponsive_channels();
    QCOMPARE(w.sidebar().item(0)->status(), ChannelStatus::Active);
    w.actions().toggle_pause();
    rig.instrument->with([](SimulatedInstrument& i) { i.set_silent(false); });
    QTRY_VERIFY(*w.run().channel(0)->last_update_time() == clock->now());
    w.check_unresponsive_channels();
    QCOMPARE(w.sidebar().item(0)->status(), ChannelStatus::Active);
}

void TestMainWindow::refresh_batch_rules_for_block_references()
{
    Rig rig(std::nullopt);
    MainWindow& w = rig.open();
    w.process_data(100, 0, 21.0, "BLOCKREF0");  // the parser has mapped BLOCKREF{n} to 100 + n
    w.process_data(103, 0, 23.0, "BLOCKREF3");
    w.process_data(108, 0, 25.0, "BLOCKREF8");
    QCOMPARE(w.run().channel(108)->get_display_name(), QStringLiteral("BlockRef08"));
    QCOMPARE(w.live_plot().line(108)->pen().color(), QColor("#AA8855"));
    w.process_data(0, 0, 22.0, "TAG");  // no wells before a configuration: dropped
    QVERIFY(!w.run().channels().contains(0));
    // An empty batch does nothing.
    w.live_plot().clear_dirty();
    w.live_plot().draw_now();
    QVERIFY(!part<ReaderMapWidget>(w, "reader_map")->block_temperature());
    // Dirty without the flag: the line is redrawn, the map's block temperature waits.
    w.live_plot().mark_dirty(103);
    w.live_plot().draw_now();
    QCOMPARE(w.live_plot().line(103)->data()->size(), 1);
    QVERIFY(!part<ReaderMapWidget>(w, "reader_map")->block_temperature());
    // With the flag, only the lowest block reference sets the map's block temperature.
    w.live_plot().mark_dirty(103);
    w.live_plot().mark_dirty(100, true);
    w.live_plot().draw_now();
    QCOMPARE(*part<ReaderMapWidget>(w, "reader_map")->block_temperature(), 21.0);
    QVERIFY(w.live_plot().dirty_channels().empty() && !w.live_plot().block_dirty());
}

void TestMainWindow::late_signals_of_a_replaced_reader_are_ignored()
{
    // A link that reports one block-reference row: as soon as its thread runs, or as it is
    // being stopped (a row read just as the user chose another reader).
    struct OneRowLink : ReaderLink {
        int channel;
        bool at_stop;
        OneRowLink(int c, bool last_words) : channel(c), at_stop(last_words) {}
        void send_command(const QString&) override {}
        void stop() override
        {
            quit();
            wait();
        }
        void run() override
        {
            if (!at_stop) on_sample({channel, 0, 21.5, QStringLiteral("BLOCKREF")});
            exec();
            if (at_stop) on_sample({channel, 0, 21.5, QStringLiteral("BLOCKREF")});
        }
    };
    Rig rig(std::nullopt);
    MainWindow& w = rig.open();
    int opened = 0;  // links are opened on the window's thread
    rig.discovery->set_ble_links([&opened]() -> std::unique_ptr<ReaderLink> {
        const bool first = ++opened == 1;
        return std::make_unique<OneRowLink>(first ? 107 : 109, first);
    });
    part<QPushButton>(w, "rescan_button")->click();
    QTRY_VERIFY(opened == 1 && w.connection().is_running());
    part<QPushButton>(w, "rescan_button")->click();  // the first link's last row arrives after it was let go
    QTRY_VERIFY(w.run().channels().contains(109));
    QCoreApplication::processEvents();
    QVERIFY(!w.run().channels().contains(107));
}

void TestMainWindow::array_view_panels_scaling_and_visibility()
{
    Rig rig(std::nullopt);
    MainWindow& w = rig.open();
    Json channels = Json::array({Json::object(), Json::object(), Json::object(), Json::object(), Json::object(),
                                 Json::object(), Json::object(), Json::object()});
    part<QPushButton>(w, "array_view_btn")->click();  // chosen before the reader's configuration: panels come with it
    w.on_config_received(Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", channels}});
    QCOMPARE(panel_ids(w).size(), std::size_t(8));
    part<QPushButton>(w, "single_view_btn")->click();
    QCOMPARE(w.run().reader().reader_type, QStringLiteral("VORIN-24"));
    QCOMPARE(w.run().channel(7)->get_display_name(), QStringLiteral("B2"));
    for (int id : {0, 1, 6}) w.process_data(id, 0, 25.0, "IR_AVG");
    w.process_data(100, 0, 25.0, "BLOCKREF0");
    w.process_data(9, 0, 30.0, "IR_AVG");  // at or above the count: dropped
    QVERIFY(!w.run().channels().contains(9));
    part<QPushButton>(w, "array_view_btn")->click();
    QVERIFY(w.live_plot().view() == PlotView::Array);
    QVERIFY(part<QPushButton>(w, "single_view_btn")->isChecked() == false && part<QPushButton>(w, "array_view_btn")->isChecked());
    QVERIFY(!part<QPushButton>(w, "array_scale_btn")->isHidden());
    QCOMPARE(panel_ids(w).size(), std::size_t(8));
    // Aligned plot areas and time labels that keep apart.
    QCPMarginGroup* group = w.live_plot().panel(0)->marginGroup(QCP::msLeft);
    QVERIFY(group);
    for (const int id : panel_ids(w)) {
        QCPAxisRect* rect = w.live_plot().panel(id);
        QCOMPARE(rect->marginGroup(QCP::msLeft), group);
        QVERIFY(rect->axis(QCPAxis::atBottom)->ticker()->tickCount() <= std::max(2, rect->width() / 60));
    }
    QCOMPARE(w.live_plot().panel(6)->graphs().size(), 2);  // its own line and the block reference's
    QCPRange range = w.live_plot().panel(0)->axis(QCPAxis::atLeft)->range();
    QCOMPARE(range.lower, 24.5);
    QCOMPARE(range.upper, 25.5);
    w.process_data(1, 0, 20.0, "IR_AVG");
    w.process_data(6, 0, 40.0, "IR_AVG");
    w.live_plot().draw_now();
    range = w.live_plot().panel(7)->axis(QCPAxis::atLeft)->range();
    QCOMPARE(range.lower, 19.0);
    QCOMPARE(range.upper, 41.0);
    QCPAxisRect* panel = w.live_plot().panel(0);
    part<QPushButton>(w, "array_view_btn")->click();  // already shown: no rebuild
    QCOMPARE(w.live_plot().panel(0), panel);
    QVERIFY(part<QPushButton>(w, "array_view_btn")->isChecked());
    part<QPushButton>(w, "array_scale_btn")->click();
    QCOMPARE(part<QPushButton>(w, "array_scale_btn")->text(), QStringLiteral("Individual Scale"));
    part<QPushButton>(*w.sidebar().item(1), "visibility_button")->click();
    QVERIFY(!w.live_plot().panel(1)->visible());
    auto* title_panel = qobject_cast<QCPLayoutGrid*>(w.live_plot().panel(1)->layout());
    QVERIFY(title_panel && qobject_cast<QCPTextElement*>(title_panel->element(0, 0)));
    QVERIFY(!title_panel->element(0, 0)->visible());  // the title goes with its panel
    QVERIFY(!w.live_plot().line(1)->visible());
    part<QPushButton>(w, "single_view_btn")->click();
    QVERIFY(part<QPushButton>(w, "array_scale_btn")->isHidden());
    QVERIFY(w.live_plot().block_dirty() && w.live_plot().dirty_channels().count(100));
    part<QPushButton>(w, "array_view_btn")->click();  // rebuilt: the well the user hid stays hidden
    QVERIFY(!w.live_plot().panel(1)->visible() && w.live_plot().panel(2)->visible());
    w.live_plot().clear_dirty();
    part<QSpinBox>(w, "avg_spinbox")->setValue(3);
    QCOMPARE(w.live_plot().averaging(), 3.0);
    QCOMPARE(w.live_plot().dirty_channels(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 100}));
    QCOMPARE(part<QSpinBox>(w, "avg_spinbox")->text(), QStringLiteral("3 s"));
    part<QSpinBox>(w, "avg_spinbox")->setValue(0);
    QCOMPARE(part<QSpinBox>(w, "avg_spinbox")->text(), QStringLiteral("Off"));
}

void TestMainWindow::close_stops_the_reader_without_a_warning()
{
    Rig rig(SimulatedModel::vorin4_photodiode());
    MainWindow& w = rig.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().reader().configured, 5000);
    w.show();
    QVERIFY(w.close());
    QVERIFY(!w.connection().is_running());
    QCoreApplication::processEvents();  // the reader's thread has ended: all it said is queued
    for (const QString& t : rig.status.texts) QVERIFY(!t.startsWith("Warning:"));
}

// A zoom or pan redraws its lines for the new range as soon as it is handled (no refresh tick
// needed), and a held view that new samples cannot reach is not drawn again at later ticks.
void TestMainWindow::a_moved_view_is_drawn_once_at_once()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(rig.shown());
    w.live_plot().stop_refresh_timer();
    w.on_config_received(Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", Json::array({Json::object(), Json::object()})}});
    for (int i = 0; i < 20000; ++i) {
        clock->advance(0.1);
        w.process_data(0, 0, 25.0 + std::sin(i * 0.01), "IR_AVG");
    }
    w.live_plot().draw_now();
    QCustomPlot* plot = w.live_plot().single_plot();
    int replots = 0;
    connect(plot, &QCustomPlot::afterReplot, this, [&replots] { ++replots; });
    w.live_plot().stop_following();
    plot->xAxis->setRange(1000.0, 1010.0);  // as a drag or the wheel moves it
    const auto samples_inside = [&w] {
        int inside = 0;
        for (auto it = w.live_plot().line(0)->data()->constBegin(); it != w.live_plot().line(0)->data()->constEnd(); ++it)
            inside += it->key >= 1000.0 && it->key <= 1010.0;
        return inside;
    };
    QTRY_COMPARE(samples_inside(), 100);  // every sample of the 10 s, without a tick
    QTRY_VERIFY(replots > 0);
    QTest::qWait(50);  // nothing else is queued
    const int drawn = replots;
    for (int i = 0; i < 30; ++i) {  // three seconds of new samples, far right of the view
        clock->advance(0.1);
        w.process_data(0, 0, 30.0, "IR_AVG");
        w.live_plot().refresh_tick();
        QCoreApplication::processEvents();
    }
    QCOMPARE(replots, drawn);
    QCOMPARE(samples_inside(), 100);
    w.live_plot().follow_live();  // the newest samples show again at once
    QTRY_VERIFY(replots > drawn);
    QCOMPARE(w.live_plot().line(0)->data()->at(w.live_plot().line(0)->data()->size() - 1)->value, 30.0);
}

void TestMainWindow::zoom_holds_the_view_until_follow_live()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(rig.shown());
    w.on_config_received(Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", Json::array({Json::object(), Json::object()})}});
    for (int i = 0; i < 20000; ++i) {  // 2,000 s at 10 Hz: more than the display budget
        clock->advance(0.1);
        w.process_data(0, 0, 25.0 + std::sin(i * 0.01), "IR_AVG");
    }
    w.live_plot().draw_now();
    QCustomPlot* plot = w.live_plot().single_plot();
    QVERIFY(w.live_plot().following() && part<QPushButton>(w, "follow_live_btn")->isHidden());
    QVERIFY(part<QLabel>(w, "following_label")->isVisible());  // says it follows
    const QPoint centre = plot->axisRect()->rect().center();
    // The wheel zooms the time axis around the pointer and stops following.
    const QCPRange before = plot->xAxis->range();
    QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    QVERIFY(!w.live_plot().following());
    QVERIFY(plot->xAxis->range().size() < before.size());
    QVERIFY(part<QPushButton>(w, "follow_live_btn")->isVisible());
    QVERIFY(!part<QLabel>(w, "following_label")->isVisible());
    QCOMPARE(part<QPushButton>(w, "follow_live_btn")->text(), QStringLiteral("▶  Follow live"));
    // New data keeps coming and is drawn, but the held range stays.
    const QCPRange held = plot->xAxis->range();
    clock->advance(0.1);
    w.process_data(0, 0, 30.0, "IR_AVG");
    w.live_plot().draw_now();
    QCOMPARE(plot->xAxis->range(), held);
    // Zoomed into 10 s: every sample of those 10 s is drawn, not a decimated few.
    plot->xAxis->setRange(1000.0, 1010.0);
    w.live_plot().draw_now();
    int inside = 0;
    for (auto it = w.live_plot().line(0)->data()->constBegin(); it != w.live_plot().line(0)->data()->constEnd(); ++it)
        inside += it->key >= 1000.0 && it->key <= 1010.0;
    QCOMPARE(inside, 100);
    // The plot's menu while held: pictures and "Follow live".
    {
        std::unique_ptr<QMenu> menu = w.live_plot().build_plot_menu(plot, "single-view");
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        QCOMPARE(texts.mid(0, 6), (QStringList{"Copy Image", "Save Image…", "Save Image for Print…", "Measure", "Tracker", "Follow live"}));
        QTemporaryDir dir;
        RecordingPrompter* prompter = rig.prompter.get();
        prompter->save_answers = {dir.filePath("plot.png"), dir.filePath("print.png"), dir.filePath("plot.svg"), dir.filePath("plot.pdf")};
        menu->actions()[1]->trigger();
        menu->actions()[2]->trigger();
        menu->actions()[1]->trigger();
        menu->actions()[1]->trigger();
        QCOMPARE(QImage(dir.filePath("plot.png")).size(), plot->size());
        QCOMPARE(QImage(dir.filePath("print.png")).size(), plot->size() * 2);
        QFile svg(dir.filePath("plot.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        bool named = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isCharacters() && xml.text().toString().contains("A1")) named = true;  // the legend's entry
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(named);
        QFile pdf(dir.filePath("plot.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray document = pdf.readAll();
        QVERIFY(document.startsWith("%PDF-") && document.trimmed().endsWith("%%EOF"));
        // The PDF's text as a reader extracts it (pdftotext, from poppler-utils) names the series.
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        QVERIFY2(!pdftotext.isEmpty(), "pdftotext is missing: scripts/install-deps.sh installs poppler-utils");
        QProcess extract;
        extract.start(pdftotext, {dir.filePath("plot.pdf"), QStringLiteral("-")});
        QVERIFY(extract.waitForFinished(30000));
        const QByteArray extracted = extract.readAllStandardOutput();
        QVERIFY2(extracted.contains("A1"), extracted.constData());
        QVERIFY(rig.status.texts.last().startsWith("Image saved to "));
        prompter->save_answers = {"/nonexistent-folder/plot.png"};
        menu->actions()[1]->trigger();
        QVERIFY(rig.status.texts.last().startsWith("Could not save the image: "));
    }
    // Home returns to following with automatic ranges.
    plot->setFocus();
    QTest::keyClick(plot, Qt::Key_Home);
    QVERIFY(w.live_plot().following());
    QVERIFY(part<QPushButton>(w, "follow_live_btn")->isHidden());
    w.live_plot().draw_now();
    QVERIFY2(plot->xAxis->range().upper >= 1999.0, qPrintable(QString::number(plot->xAxis->range().upper)));  // the whole run again
    // A plain click changes nothing; a drag pans and holds; the button brings it back.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(w.live_plot().following());
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, centre);
    QMouseEvent drag(QEvent::MouseMove, centre + QPoint(80, 0), plot->mapToGlobal(centre + QPoint(80, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &drag);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, centre + QPoint(80, 0));
    QVERIFY(!w.live_plot().following());
    QTest::mouseClick(part<QPushButton>(w, "follow_live_btn"), Qt::LeftButton);
    QVERIFY(w.live_plot().following());
    // Shift+drag zooms to a box.
    QTest::mousePress(plot, Qt::LeftButton, Qt::ShiftModifier, centre);
    QCOMPARE(plot->selectionRectMode(), QCP::srmZoom);
}

// The window at its smallest, configured as a 24-well infrared reader.
bool shown_at_minimum_size_with_24_wells(MainWindow& w)
{
    w.resize(w.minimumSize());
    w.show();
    // Reported as a result, not with QVERIFY, because a failing check in a helper would return
    // from the helper alone and the test would carry on.
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    Json wells = Json::array();
    for (int i = 0; i < 24; ++i) wells.push_back(Json::object());
    w.on_config_received(Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", wells}});
    return true;
}

void TestMainWindow::array_labels_never_run_together()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(shown_at_minimum_size_with_24_wells(w));
    w.run().channel(0)->set_channel_name(QStringLiteral("Lysozyme 5 mM, inhibitor batch 7"));
    for (int i = 0; i < 5000; ++i) {
        clock->advance(0.1);
        for (int id = 0; id < 24; ++id) w.process_data(id, 0, 25.0 + 0.001 * (i % 700) + id, "IR_AVG");
    }
    part<QPushButton>(w, "array_view_btn")->click();
    w.live_plot().draw_now();
    struct View {
        QSize size;
        double window;  // s of the newest data shown; 0: everything
    };
    for (const View view : {View{w.minimumSize(), 0}, View{QSize(1600, 1000), 0}, View{QSize(1600, 950), 15}, View{QSize(1600, 950), 40}}) {
        const QSize size = view.size;
        w.live_plot().set_time_window(view.window);
        w.resize(size);
        QCoreApplication::processEvents();
        for (int pass = 0; pass < 2; ++pass) w.live_plot().array_plot()->replot();
        QSet<int> widths;
        for (const int id : panel_ids(w)) {
            QCPAxisRect* rect = w.live_plot().panel(id);
            widths.insert(rect->width());
            // Shown labels never touch: neighbours are further apart than a label is wide (high).
            for (QCPAxis* axis : {rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft)}) {
                if (!axis->tickLabels()) continue;
                const QFontMetrics font(axis->tickLabelFont());
                const QVector<double> ticks = axis->tickVector();
                const QVector<QString> labels = axis->tickVectorLabels();
                for (qsizetype i = 1; i < ticks.size(); ++i) {
                    const double apart = std::abs(axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1]));
                    const int needed = axis->orientation() == Qt::Horizontal
                                           ? (font.horizontalAdvance(labels[i]) + font.horizontalAdvance(labels[i - 1])) / 2
                                           : font.height();
                    QVERIFY2(apart > needed, qPrintable(QStringLiteral("%1x%2, panel %3: %4 and %5").arg(size.width()).arg(size.height()).arg(id).arg(labels[i - 1], labels[i])));
                }
            }
            auto* panel = qobject_cast<QCPLayoutGrid*>(rect->layout());
            auto* title = qobject_cast<QCPTextElement*>(panel->element(0, 0));
            QVERIFY2(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= panel->outerRect().width(), qPrintable(title->text() + " " + QString::number(panel->outerRect().width())));
        }
        QVERIFY2(widths.size() <= 2, "columns keep one width");  // the last column may differ by a rounding pixel
    }
}

void TestMainWindow::legend_keeps_every_entry_off_the_plot_area()
{
    Rig rig(std::nullopt);
    MainWindow& w = rig.open();
    QVERIFY(shown_at_minimum_size_with_24_wells(w));
    for (int id = 0; id < 24; ++id) w.process_data(id, 0, 25.0, "IR_AVG");
    w.process_data(100, 0, 21.0, "BLOCKREF0");
    w.process_data(101, 0, 21.0, "BLOCKREF1");
    QCustomPlot* plot = w.live_plot().single_plot();
    for (const QSize size : {w.minimumSize(), QSize(1600, 1000), w.minimumSize()}) {
        w.resize(size);
        QCoreApplication::processEvents();
        plot->replot();
        int entries = 0;
        for (int i = 0; i < plot->legend->itemCount(); ++i) {
            const QCPAbstractLegendItem* item = plot->legend->item(i);
            if (!item) continue;
            ++entries;
            QVERIFY2(plot->rect().contains(item->outerRect()), qPrintable(QString::number(i)));  // reachable
            QVERIFY(!plot->axisRect()->rect().intersects(item->outerRect()));  // never over the data
        }
        QCOMPARE(entries, 26);
    }
}

namespace {

QPoint pixel_of(QCPAxisRect* rect, double time, double value)
{
    // Uses the present axis ranges and layout, so it has to be called after a replot. Rounding to
    // whole pixels can shift the point by half a pixel, which the tests allow for in their
    // expected times.
    return QPoint(int(std::lround(rect->axis(QCPAxis::atBottom)->coordToPixel(time))),
                  int(std::lround(rect->axis(QCPAxis::atLeft)->coordToPixel(value))));
}

void hover(QWidget* plot, QPoint at)
{
    // No button is held, so the plot takes this for hovering and not for a drag.
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
}

// Two wells, 100 s at 10 Hz: A1 rises from 25 °C by 0.01 °C/s, A2 stays at 30 °C.
void feed_two_wells(MainWindow& w, ManualClock& clock)
{
    w.on_config_received(Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", Json::array({Json::object(), Json::object()})}});
    for (int i = 0; i <= 1000; ++i) {
        clock.advance(0.1);
        w.process_data(0, 0, 25.0 + 0.001 * i, "IR_AVG");
        w.process_data(1, 0, 30.0, "IR_AVG");
    }
    w.live_plot().draw_now();
}

}  // namespace

// Saved and copied pictures show the data, not the pointer's crosshair and box; the type
// chosen in the dialog decides the format; a full disk leaves no file and says so.
void pictures_leave_out_the_pointer(MainWindow& w, Rig& rig)
{
    // The caller has to have the pointer over the plot with a readout showing, otherwise the first
    // comparison finds no crosshair to leave out. The pointer is gone again when this returns.
    QCustomPlot* plot = w.live_plot().single_plot();
    QTemporaryDir dir;
    RecordingPrompter* prompter = rig.prompter.get();
    std::unique_ptr<QMenu> menu = w.live_plot().build_plot_menu(plot, "single-view");
    QAction* save = menu->actions()[1];
    plot->replot();
    const QImage on_screen = plot->toPixmap().toImage();
    prompter->save_answers = {dir.filePath("hover.png")};
    save->trigger();
    const QImage saved(dir.filePath("hover.png"));
    QCOMPARE(saved.size(), plot->size());
    // Images of different pixel formats do not compare as equal, so the saved one is converted
    // first and only the picture itself decides.
    QVERIFY(saved.convertToFormat(on_screen.format()) != on_screen);  // the crosshair is not in it
    QVERIFY(!w.live_plot().readout(PlotView::Single)->readout_text().isEmpty());            // and still on the screen
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot, &leave);
    plot->replot();
    QCOMPARE(saved.convertToFormat(on_screen.format()), plot->toPixmap().toImage());  // the plot without the pointer
    // "SVG drawing" chosen, a name typed without an ending: an SVG drawing named .svg.
    prompter->save_answers = {dir.filePath("drawing")};
    prompter->save_filters = {QStringLiteral("SVG drawing (*.svg)")};
    save->trigger();
    // The ending is added to the name before writing, so no second file without one may be left
    // behind.
    QVERIFY(!QFile::exists(dir.filePath("drawing")));
    QFile svg(dir.filePath("drawing.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QVERIFY(svg.readAll().contains("<svg"));
    QCOMPARE(rig.status.texts.last(), "Image saved to " + dir.filePath("drawing.svg"));
    // A full disk: no file cut short, and the reason.
    testing::SmallDisk disk(16);
    // The part with the full disk runs only where a small disk could be set up; elsewhere the
    // checks above are all there is.
    if (!disk.ok()) return;
    // Filled before the first save, so that each format fails while writing and not when its
    // folder is opened.
    disk.fill();
    for (const QString& name : {QStringLiteral("full.svg"), QStringLiteral("full.pdf"), QStringLiteral("full.png")}) {
        prompter->save_answers = {disk.path(name)};
        save->trigger();
        QCOMPARE(rig.status.texts.last(), QStringLiteral("Could not save the image: No space left on device"));
        QVERIFY(!QFile::exists(disk.path(name)));
    }
}

void TestMainWindow::readout_and_measure()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(rig.shown());
    feed_two_wells(w, *clock);
    QCustomPlot* plot = w.live_plot().single_plot();
    plot->replot();
    QCPAxisRect* rect = plot->axisRect();
    const double t0 = w.run().channel(0)->time_data().front();
    // Hover: the time and the nearest line, A1 low and A2 high.
    hover(plot, pixel_of(rect, t0 + 50, 25.6));
    const QString low = w.live_plot().readout(PlotView::Single)->readout_text();
    QVERIFY2(low.startsWith("t = ") && low.contains("\nA1: 25.5") && low.endsWith(" °C"), qPrintable(low));
    hover(plot, pixel_of(rect, t0 + 50, 29.0));
    QVERIFY2(w.live_plot().readout(PlotView::Single)->readout_text().contains("\nA2: 30.00 °C"), qPrintable(w.live_plot().readout(PlotView::Single)->readout_text()));
    pictures_leave_out_the_pointer(w, rig);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot, &leave);
    QVERIFY(w.live_plot().readout(PlotView::Single)->readout_text().isEmpty());
    // Ctrl+click twice: Δt and ΔT along A1, and the view still follows.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ControlModifier, pixel_of(rect, t0 + 20, 25.2));
    QVERIFY(w.live_plot().readout(PlotView::Single)->measuring() && w.live_plot().readout(PlotView::Single)->measurement_text().isEmpty());
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ControlModifier, pixel_of(rect, t0 + 70, 25.7));
    const QString measured = w.live_plot().readout(PlotView::Single)->measurement_text();
    QVERIFY2(measured.startsWith("A: A1 25.") && measured.contains("\nB: A1 25."), qPrintable(measured));  // both points named
    QVERIFY2(measured.contains("\nΔt = +50.") || measured.contains("\nΔt = +49.9"), qPrintable(measured));
    QVERIFY2(measured.contains("\nΔT = +0.5") || measured.contains("\nΔT = +0.49"), qPrintable(measured));
    QVERIFY(w.live_plot().following());
    // Escape dismisses it; "Measure" in the menu lets plain clicks mark the points.
    plot->setFocus();
    QTest::keyClick(plot, Qt::Key_Escape);
    QVERIFY(w.live_plot().readout(PlotView::Single)->measurement_text().isEmpty() && !w.live_plot().readout(PlotView::Single)->measuring());
    std::unique_ptr<QMenu> menu = w.live_plot().build_plot_menu(plot, "single-view");
    menu->actions()[4]->trigger();  // after the three picture entries and a separator
    QVERIFY(w.live_plot().readout(PlotView::Single)->measuring());
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, pixel_of(rect, t0 + 10, 30.0));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, pixel_of(rect, t0 + 40, 30.0));
    QVERIFY2(w.live_plot().readout(PlotView::Single)->measurement_text().endsWith("ΔT = +0.00 °C"), qPrintable(w.live_plot().readout(PlotView::Single)->measurement_text()));
    QVERIFY(w.live_plot().following());  // the clicks neither panned nor held the view
    QVERIFY(entry(*w.live_plot().build_plot_menu(plot, "single-view"), "Clear Measurement"));
    // In the array view the readout names the panel's well, not the block references over it.
    w.process_data(100, 0, 29.9, "BLOCKREF0");
    part<QPushButton>(w, "array_view_btn")->click();
    w.live_plot().draw_now();
    w.live_plot().array_plot()->replot();
    QCPAxisRect* panel = w.live_plot().panel(1);
    hover(w.live_plot().array_plot(), pixel_of(panel, t0 + 50, 29.9));
    QVERIFY2(w.live_plot().readout(PlotView::Array)->readout_text().contains("\nA2: 30.00 °C"), qPrintable(w.live_plot().readout(PlotView::Array)->readout_text()));
}

void TestMainWindow::array_panels_zoom_together_and_follow_again()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(rig.shown());
    feed_two_wells(w, *clock);
    part<QPushButton>(w, "array_view_btn")->click();
    w.live_plot().array_plot()->replot();
    QCPAxisRect* first = w.live_plot().panel(0);
    QCPAxisRect* second = w.live_plot().panel(1);
    const QCPRange whole = first->axis(QCPAxis::atBottom)->range();
    const QPoint at = first->rect().center();
    QWheelEvent wheel(at, w.live_plot().array_plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.live_plot().array_plot(), &wheel);
    QVERIFY(!w.live_plot().following());
    const QCPRange zoomed = first->axis(QCPAxis::atBottom)->range();
    QVERIFY(zoomed.size() < whole.size());
    QCOMPARE(second->axis(QCPAxis::atBottom)->range(), zoomed);  // the panels move together
    QVERIFY(part<QPushButton>(w, "follow_live_btn")->isVisible());
    // New data does not move the held range.
    clock->advance(0.1);
    w.process_data(0, 0, 26.0, "IR_AVG");
    w.live_plot().draw_now();
    QCOMPARE(first->axis(QCPAxis::atBottom)->range(), zoomed);
    // Switching views keeps the held range; the button brings both back to live.
    part<QPushButton>(w, "single_view_btn")->click();
    w.live_plot().draw_now();
    QCOMPARE(w.live_plot().single_plot()->xAxis->range(), zoomed);
    QVERIFY(part<QPushButton>(w, "follow_live_btn")->isVisible());
    QTest::mouseClick(part<QPushButton>(w, "follow_live_btn"), Qt::LeftButton);
    QVERIFY(w.live_plot().following() && part<QLabel>(w, "following_label")->isVisible());
    part<QPushButton>(w, "array_view_btn")->click();
    QVERIFY(w.live_plot().panel(0)->axis(QCPAxis::atBottom)->range().size() > zoomed.size());
}

void TestMainWindow::a_long_run_redraws_when_the_change_shows()
{
    Rig rig(std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    MainWindow& w = rig.open(clock);
    QVERIFY(rig.shown());
    w.live_plot().stop_refresh_timer();  // ticked by hand below
    feed_two_wells(w, *clock);       // 100 s of data
    w.live_plot().single_plot()->replot();
    QCPGraph* line = w.live_plot().line(0);
    auto newest_drawn = [&] { return (line->data()->constEnd() - 1)->key; };
    auto add_row = [&](double a1) {
        clock->advance(0.1);
        w.process_data(0, 0, a1, "IR_AVG");
        w.process_data(1, 0, 30.0, "IR_AVG");
    };
    // 0.2 s more of a 100 s view moves the live edge by about two pixels: drawn at once.
    add_row(25.5);
    add_row(25.5);
    w.live_plot().refresh_tick();
    QCOMPARE(newest_drawn(), w.run().channel(0)->time_data().back());
    // A long view: 0.1 s is a fraction of a pixel. The line waits, the numbers do not.
    for (int i = 0; i < 9000; ++i) add_row(25.5);
    w.live_plot().refresh_tick();
    add_row(25.6);
    w.live_plot().refresh_tick();
    QVERIFY(newest_drawn() < w.run().channel(0)->time_data().back());
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->cell(0)->temperature_text(), QStringLiteral("25.6°C"));
    QVERIFY(w.live_plot().dirty_channels().count(0));
    // A value beyond the temperature range shows at once.
    add_row(40.0);
    w.live_plot().refresh_tick();
    QCOMPARE(newest_drawn(), w.run().channel(0)->time_data().back());
    // Otherwise the newest sample is drawn within about a second.
    add_row(25.5);
    QTRY_VERIFY_WITH_TIMEOUT((w.live_plot().refresh_tick(), newest_drawn() == w.run().channel(0)->time_data().back()), 5000);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the test class is declared in this source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
