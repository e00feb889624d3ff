// Finding one's way in hours of data: the rolling time window, the locked temperature range,
// the clock-time axis and the legend as a control, on the real window with mouse and menus.
#include <QtTest>

#include <QLabel>
#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/channel_actions.h"
#include "app/device_messages.h"
#include "app/event_log.h"
#include "app/event_log_dialog.h"
#include "app/preferences.h"
#include "plotting/clock_ticker.h"
#include "plotting/plot_readout.h"
#include "plotting/readable_colour.h"
#include "support/window_rig.h"
#include "widgets/reader_map_widget.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

// Drives a real main window on a hand-advanced clock and checks what its plots, menus, keys and
// event log then show. A typical test opens the window through the rig, sends a reader
// configuration, feeds samples, acts by menu entry, key, wheel or click, and compares axis ranges,
// drawn points and texts. The configuration has to come before the samples. The refresh timer is
// stopped on opening, so new data is drawn when a test calls _flush_dirty_channels, as feed does
// at its end, or runs the refresh by hand. Dialog answers are put into the rig's prompter before
// the action that asks.
struct Rig : WindowRig {
    // The clock starts at clock_start, in seconds since the epoch, which decides the time of day
    // shown on a clock-time axis. The server is started here, before open_shown can create a
    // window.
    explicit Rig(double clock_start = 1.7e9) : WindowRig(clock_start) { server.start(); }
    // At 1200 × 800, or at the size the window chose itself.
    MainWindow& open_shown(bool resized = true)
    {
        MainWindow& w = open();
        // A tick during one of the event-loop waits would redraw between feeding and checking, so
        // results would depend on timing.
        w.live_plot().stop_refresh_timer();  // the test draws by hand
        if (resized) w.resize(1200, 800);
        w.show();
        // A timeout here only warns and the test goes on, leaving the verdict to its own checks.
        if (!QTest::qWaitForWindowExposed(&w)) qWarning("the window was never exposed");
        return w;
    }
};

// The channel objects are empty because only their number matters: they become wells 0 to wells -
// 1, the ids feed uses. The number also decides the labels the tests expect: four wells are A1,
// A2, B1, B2, and the last of 24 is D6.
Json infrared_reader(int wells)
{
    Json channels = Json::array();
    for (int i = 0; i < wells; ++i) channels.push_back(Json::object());
    return Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", channels}};
}

// `seconds` of data at 10 Hz into every well; each well's value from `value(well, t)`.
void feed(MainWindow& w, ManualClock& clock, int wells, double seconds, const std::function<double(int, double)>& value)
{
    for (int i = 0; i < int(seconds * 10); ++i) {
        clock.advance(0.1);
        for (int well = 0; well < wells; ++well) w.process_data(well, 0, value(well, i * 0.1), "IR_AVG");
    }
    w.live_plot().draw_now();
}

// Builds a new menu for whichever plot is shown, so check marks and entry texts reflect the state
// at the moment of the call. The caller owns it: an action found in a temporary menu is gone at
// the end of that statement.
std::unique_ptr<QMenu> plot_menu(MainWindow& w) { return w.live_plot().build_plot_menu(w.live_plot().shown_plot(), "plot"); }

// The menu is held in a local because the action belongs to it and must live through trigger(). A
// missing entry ends the whole run, since a failed QVERIFY in a helper would only return to the
// calling test and let it continue.
void trigger(MainWindow& w, const QString& text)
{
    std::unique_ptr<QMenu> menu = plot_menu(w);
    QAction* action = entry(*menu, text);
    if (!action) qFatal("no menu entry %s", qPrintable(text));
    action->trigger();
}

double newest(MainWindow& w) { return w.run().channel(0)->time_data().back(); }

// One wheel notch: Qt counts in eighths of a degree, so 120 is 15 degrees, positive meaning away
// from the user. The event is sent, not posted, so the plot's handlers have run when this returns.
void wheel(QWidget* plot, QPoint at, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &event);
}

// Asks the axis's own ticker for labels over the current range instead of reading painted text.
// The C locale and fixed number format keep the result independent of the machine's settings; the
// null pointer says that no sub-ticks are wanted.
QStringList tick_labels(QCPAxis* axis)
{
    QVector<double> ticks;
    QVector<QString> labels;
    axis->ticker()->generate(axis->range(), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
    return QStringList(labels.begin(), labels.end());
}

}  // namespace

class TestNavigation : public QObject {
    Q_OBJECT
private slots:
    void only_opaque_colours_are_taken_from_the_settings();
    void time_window_follows_the_newest_stretch_in_both_views();
    void temperature_range_holds_while_the_values_fit();
    void all_is_the_whole_run_beyond_the_display_series();
    void locked_range_holds_while_following();
    void clock_time_axis_reads_the_time_of_day();
    void legend_entries_hide_and_solo_wells();
    void keys_switch_follow_lock_zoom_pause_and_analyse();
    void event_log_keeps_what_happened();
    void event_log_is_bounded();
    void well_colours_reach_every_view();
    void choices_are_remembered_only_when_asked();
    void tracker_lists_every_well_at_the_pointer();
};

// A noisy trace does not move the temperature axis at every refresh (each move draws the whole
// picture again): the range stays while the values keep a margin inside it, grows at once when
// one leaves it, and narrows when the values shown do.
void TestNavigation::temperature_range_holds_while_the_values_fit()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(2));
    w.live_plot().set_time_window(2);  // the newest two seconds: their extremes change with every second fed
    double phase = 0;                  // each stretch a little different, its extremes too
    const auto noisy = [&phase](int well, double t) { return 25.0 + well * 0.5 + 0.3 * std::sin(t * 7.3 + well + phase); };
    feed(w, *rig.clock, 2, 20, noisy);
    QCustomPlot* plot = w.live_plot().single_plot();
    const QCPRange settled = plot->yAxis->range();
    QVERIFY2(settled.lower < 24.7 && settled.upper > 25.8, "every value inside");
    for (int i = 0; i < 5; ++i) {
        phase += 0.37;
        feed(w, *rig.clock, 2, 1, noisy);
        QCOMPARE(plot->yAxis->range(), settled);
    }
    feed(w, *rig.clock, 2, 1, [](int, double) { return 31.0; });
    QVERIFY(plot->yAxis->range().upper > 31.0);
    feed(w, *rig.clock, 2, 3, [](int, double) { return 25.0; });  // the hot second leaves the window
    QVERIFY2(plot->yAxis->range().size() < 1.0 && plot->yAxis->range().contains(25.0), "narrowed to the values shown");
}

void TestNavigation::time_window_follows_the_newest_stretch_in_both_views()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(2));
    // 2,000 s; A2 is hot only in the first minute.
    feed(w, *rig.clock, 2, 2000, [](int well, double t) { return well == 1 && t < 60 ? 40.0 : 25.0 + t / 1000.0; });
    QCustomPlot* plot = w.live_plot().single_plot();
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("● Live"));
    trigger(w, "Last 10 min");
    QCOMPARE(w.live_plot().time_window(), 600.0);
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("● Live · last 10 min"));
    feed(w, *rig.clock, 2, 1, [](int, double) { return 26.0; });
    // The window ends at the newest sample, on the (logical) pixel that holds it (so the
    // picture moves by whole pixels).
    const QCPRange shown = plot->xAxis->range();
    QVERIFY(qFuzzyCompare(shown.size(), 600.0));
    const double pixel = 600.0 / plot->axisRect()->width();
    QVERIFY2(shown.upper >= newest(w) && shown.upper < newest(w) + pixel, qPrintable(QString::number(shown.upper - newest(w))));
    QVERIFY2(plot->yAxis->range().upper < 30, "the temperatures of the window, not of the whole run");
    // The lines hold the window's samples (and one beyond), not the whole run's.
    QVERIFY(w.live_plot().line(0)->data()->constBegin()->key >= newest(w) - 601);
    // The array's panels show the same window.
    part<QPushButton>(w, "array_view_btn")->click();
    feed(w, *rig.clock, 2, 1, [](int, double) { return 26.0; });
    QCOMPARE(w.live_plot().panel(1)->axis(QCPAxis::atBottom)->range(), QCPRange(newest(w) - 600, newest(w)));
    QVERIFY(w.live_plot().panel(1)->axis(QCPAxis::atLeft)->range().upper < 30);
    // The wheel still holds the view; following again brings the window back.
    wheel(w.live_plot().array_plot(), w.live_plot().panel(0)->rect().center(), Qt::NoModifier);
    QVERIFY(!w.live_plot().following());
    w.live_plot().follow_live();
    QCOMPARE(w.live_plot().panel(0)->axis(QCPAxis::atBottom)->range(), QCPRange(newest(w) - 600, newest(w)));
    // A typed length, in minutes; a cancelled question changes nothing.
    part<QPushButton>(w, "single_view_btn")->click();
    rig.prompter->number_answer = 2.5;
    trigger(w, "Other…");
    QCOMPARE(w.live_plot().time_window(), 150.0);
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("● Live · last 150 s"));
    QVERIFY(entry(*plot_menu(w), "Last 150 s…")->isChecked());
    rig.prompter->number_answer.reset();
    trigger(w, "Last 150 s…");
    QCOMPARE(w.live_plot().time_window(), 150.0);
    // All: the whole run again.
    trigger(w, "All");
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("● Live"));
    QVERIFY(plot->xAxis->range().lower <= w.run().channel(0)->time_data().front());
    QVERIFY(plot->yAxis->range().upper > 40);
}

// Past the display series' 100,000 samples "All" still reaches the run's first seconds (from the
// overview), a zoom into them shows every sample, and a zoom into a longer old stretch gets its
// exact samples from the log on a worker.
void TestNavigation::all_is_the_whole_run_beyond_the_display_series()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(1));
    const auto value = [](int i) { return i < 100 ? 50.0 : i == 12345 ? 80.0 : 20.0 + (i % 100) * 0.01; };
    const int rows = 130000;
    for (int i = 0; i < rows; ++i) {
        rig.clock->advance(0.1);
        w.process_data(0, 0, value(i), "IR_AVG");
    }
    LivePlot& plot = w.live_plot();
    plot.draw_now();
    const ChannelLog& log = w.run().channel(0)->logged_data();
    QCOMPARE(log.size(), std::size_t(rows));
    QVERIFY(w.run().channel(0)->time_data().size() < std::size_t(rows));
    QCPGraph* line = w.live_plot().line(0);
    QCOMPARE(line->data()->constBegin()->key, log.time(0));
    QVERIFY(plot.single_plot()->xAxis->range().lower <= log.time(0));
    double highest = 0;
    for (const QCPGraphData& p : *line->data()) highest = std::max(highest, p.value);
    QCOMPARE(highest, 80.0);  // one sample in 130,000, hours before the display series
    QVERIFY(line->dataCount() < 10000);
    // The view's points as (time → value), to hold against the log's.
    std::map<double, double> logged;
    for (std::size_t i = 0; i < log.size(); ++i) logged[log.time(i)] = log.temperature(i);
    const auto points_in = [line](double from, double to) {
        std::vector<QCPGraphData> in;
        for (const QCPGraphData& p : *line->data())
            if (p.key >= from && p.key <= to) in.push_back(p);
        return in;
    };
    const auto all_logged = [&logged](const std::vector<QCPGraphData>& points) {
        return std::all_of(points.begin(), points.end(), [&logged](const QCPGraphData& p) {
            const auto it = logged.find(p.key);
            return it != logged.end() && it->second == p.value;
        });
    };
    // The first seconds, every sample.
    plot.stop_following();
    plot.single_plot()->xAxis->setRange(0, 5);
    plot.draw_now();
    const std::vector<QCPGraphData> first = points_in(0, 5);
    QCOMPARE(first.size(), std::size_t(std::count_if(logged.begin(), logged.end(), [](const auto& r) { return r.first <= 5; })));
    QVERIFY(all_logged(first));
    // 50 minutes of the old part: the overview at once, then the exact samples once read.
    plot.single_plot()->xAxis->setRange(1000, 4000);
    plot.draw_now();
    QTRY_VERIFY_WITH_TIMEOUT((plot.refresh_tick(), points_in(1000, 4000).size() > 3000), 20000);
    const std::vector<QCPGraphData> stretch = points_in(1000, 4000);
    QVERIFY(all_logged(stretch));
    QVERIFY(std::any_of(stretch.begin(), stretch.end(), [](const QCPGraphData& p) { return p.value == 80.0; }));
    // Cleared, nothing of the old run is drawn again.
    rig.prompter->question_answers = {true};
    w.actions().clear_all_data();
    rig.clock->advance(0.1);
    w.process_data(0, 0, 21.0, "IR_AVG");
    plot.follow_live();
    plot.draw_now();
    QCOMPARE(line->dataCount(), 1);
}

void TestNavigation::locked_range_holds_while_following()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(2));
    feed(w, *rig.clock, 2, 100, [](int well, double) { return 25.0 + well; });
    QCustomPlot* plot = w.live_plot().single_plot();
    const QCPRange before = plot->yAxis->range();
    trigger(w, "Lock Temperature Range");
    QVERIFY(w.live_plot().temperature_locked() && entry(*plot_menu(w), "Lock Temperature Range")->isChecked());
    feed(w, *rig.clock, 2, 10, [](int, double) { return 50.0; });  // far outside
    QCOMPARE(plot->yAxis->range(), before);
    QVERIFY(w.live_plot().following());
    QCOMPARE(plot->xAxis->range().upper, newest(w));  // time still follows
    // Ctrl+wheel narrows the locked range and the view keeps following.
    wheel(plot, plot->axisRect()->rect().center(), Qt::ControlModifier);
    QVERIFY(w.live_plot().following());
    QTRY_VERIFY(w.live_plot().locked_temperatures()->second - w.live_plot().locked_temperatures()->first < before.size());
    const QCPRange narrowed = plot->yAxis->range();
    feed(w, *rig.clock, 2, 1, [](int, double) { return 50.0; });
    QCOMPARE(plot->yAxis->range(), narrowed);
    // Every panel of the array takes the locked range.
    part<QPushButton>(w, "array_view_btn")->click();
    feed(w, *rig.clock, 2, 1, [](int, double) { return 50.0; });
    for (int id : {0, 1}) QCOMPARE(w.live_plot().panel(id)->axis(QCPAxis::atLeft)->range(), narrowed);
    // Unlocked: the automatic range again.
    trigger(w, "Lock Temperature Range");
    QVERIFY(!w.live_plot().temperature_locked());
    QVERIFY(w.live_plot().panel(0)->axis(QCPAxis::atLeft)->range().contains(50.0));
}

void TestNavigation::clock_time_axis_reads_the_time_of_day()
{
    // The run starts at 23:58:00.05 local time and crosses midnight.
    const QDateTime start(QDate(2026, 12, 17), QTime(23, 57, 59, 950));
    Rig rig(double(start.toMSecsSinceEpoch()) / 1000.0);
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(1));
    feed(w, *rig.clock, 1, 100, [](int, double t) { return 25.0 + t / 100.0; });
    QCustomPlot* plot = w.live_plot().single_plot();
    trigger(w, "Clock Time");
    QCOMPARE(w.live_plot().time_axis(), TimeAxis::Clock);
    QVERIFY(entry(*plot_menu(w), "Clock Time")->isChecked());
    plot->replot();
    QStringList labels = tick_labels(plot->xAxis);
    QVERIFY2(labels.size() >= 3 && labels.first().startsWith("23:58:") && labels.first().endsWith("0"), qPrintable(labels.join(' ')));
    QCOMPARE(plot->xAxis->label(), QStringLiteral("Time of day"));
    // The readout and the measurement speak the same clock.
    QCPAxisRect* rect = plot->axisRect();
    const double t0 = w.run().channel(0)->time_data().front();
    const QPoint at(int(rect->axis(QCPAxis::atBottom)->coordToPixel(t0 + 30)), int(rect->axis(QCPAxis::atLeft)->coordToPixel(25.3)));
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    const QString readout = w.live_plot().readout(PlotView::Single)->readout_text();
    QVERIFY2(readout.startsWith("t = 23:58:3"), qPrintable(readout));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ControlModifier, at);
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ControlModifier, at + QPoint(40, 0));
    const QString measured = w.live_plot().readout(PlotView::Single)->measurement_text();
    QVERIFY2(measured.startsWith("A: A1 25.") && measured.contains(" °C at 23:58:3"), qPrintable(measured));
    // Past midnight the labels carry the date.
    feed(w, *rig.clock, 1, 100, [](int, double) { return 26.0; });
    plot->replot();
    labels = tick_labels(plot->xAxis);
    QVERIFY2(labels.last().startsWith("2026-12-18 00:0"), qPrintable(labels.join(' ')));
    // The array's panels too; Seconds brings the specified axis back.
    part<QPushButton>(w, "array_view_btn")->click();
    QVERIFY(dynamic_cast<ClockTimeTicker*>(w.live_plot().panel(0)->axis(QCPAxis::atBottom)->ticker().data()));
    trigger(w, "Seconds");
    QVERIFY(!dynamic_cast<ClockTimeTicker*>(w.live_plot().panel(0)->axis(QCPAxis::atBottom)->ticker().data()));
    QCOMPARE(plot->xAxis->label(), QStringLiteral("Time (s)"));
}

void TestNavigation::legend_entries_hide_and_solo_wells()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(4));
    feed(w, *rig.clock, 4, 10, [](int well, double) { return 25.0 + well; });
    QCustomPlot* plot = w.live_plot().single_plot();
    const auto click_entry = [&](int id, Qt::KeyboardModifiers modifiers) {
        plot->replot();
        for (int i = 0; i < plot->legend->itemCount(); ++i) {
            auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i));
            if (item && item->plottable() == w.live_plot().line(id))
                return QTest::mouseClick(plot, Qt::LeftButton, modifiers, item->rect().center());
        }
        QFAIL("no legend entry");
    };
    const auto shown = [&] {
        QList<int> ids;
        for (int id = 0; id < 4; ++id) {
            if (w.sidebar().item(id)->shown() != w.live_plot().line(id)->visible()) qFatal("disc and line disagree");
            if (w.sidebar().item(id)->shown()) ids << id;
        }
        return ids;
    };
    click_entry(1, Qt::NoModifier);
    QCOMPARE(shown(), (QList<int>{0, 2, 3}));
    QVERIFY(w.live_plot().following());  // a click on the legend is no pan
    click_entry(2, Qt::ControlModifier);
    QCOMPARE(shown(), (QList<int>{2}));
    // Hidden wells keep their entries, in place, so the next click hits the well meant.
    QCOMPARE(plot->legend->itemCount(), 4);
    for (int i = 0; i < 4; ++i) QCOMPARE(qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i))->plottable(), w.live_plot().line(i));
    click_entry(0, Qt::NoModifier);
    QCOMPARE(shown(), (QList<int>{0, 2}));
    // Faded, not gone: the hidden entry's pixels are lighter than a shown one's.
    plot->replot();
    const QImage picture = plot->toPixmap().toImage();
    const auto darkest = [&picture](const QRect& r) {
        int lowest = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) lowest = std::min(lowest, qGray(picture.pixel(x, y)));
        return lowest;
    };
    QVERIFY(darkest(plot->legend->item(1)->rect()) > darkest(plot->legend->item(0)->rect()) + 60);
    trigger(w, "Show All Wells");
    QCOMPARE(shown(), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(plot->legend->itemCount(), 4);
}

void TestNavigation::keys_switch_follow_lock_zoom_pause_and_analyse()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.on_config_received(infrared_reader(2));
    feed(w, *rig.clock, 2, 100, [](int well, double) { return 25.0 + well; });
    // No two keys alike, and none takes the save key.
    QSet<QKeySequence> taken{QKeySequence(QStringLiteral("Ctrl+S"))};
    for (QAction* action : w.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        QVERIFY2(!taken.contains(action->shortcut()), qPrintable(action->shortcut().toString()));
        taken.insert(action->shortcut());
    }
    QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(w.live_plot().view(), PlotView::Array);
    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(w.live_plot().view(), PlotView::Single);
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(w.live_plot().temperature_locked());
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!w.live_plot().temperature_locked());
    const double whole = w.live_plot().single_plot()->xAxis->range().size();
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(!w.live_plot().following());
    QCOMPARE(w.live_plot().single_plot()->xAxis->range().size(), whole / 2);
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w.live_plot().single_plot()->xAxis->range().size(), whole);
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w.live_plot().following());
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(w.run().paused());
    QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(w.tool_windows().energy_window());
    // Every key is listed under Help.
    part<QAction>(w, "keyboard_shortcuts_action")->trigger();
    const QStringList listed = rig.prompter->titled("Keyboard Shortcuts");
    QCOMPARE(listed.size(), 1);
    for (const char* key : {"Ctrl+1", "Ctrl+2", "Ctrl+F", "Ctrl+L", "Ctrl++", "Ctrl+-", "Ctrl+P", "Ctrl+E", "Ctrl+S"})
        QVERIFY2(listed[0].contains(QString::fromLatin1(key)), key);
}

void TestNavigation::event_log_keeps_what_happened()
{
    Rig rig;
    auto instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    rig.server.set_handler(tag_service(instrument));
    rig.discovery->set_ble(instrument);
    MainWindow& w = rig.open_shown();
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channels().contains(0) && w.run().channel(0)->has_received_data(), 10000);
    const auto logged = [&w](EventKind kind) {
        QStringList texts;
        for (const LoggedEvent& e : w.event_log().entries())
            if (e.kind == kind) texts << e.text;
        return texts;
    };
    QTRY_VERIFY(!logged(EventKind::Calibration).filter("Calibration for").isEmpty());
    QVERIFY(!logged(EventKind::Connection).filter("Connected to VORIN-SIM").isEmpty());
    QTRY_VERIFY(logged(EventKind::Device).contains("# LED all 20%"));
    emit w.sidebar().item(1)->name_changed(1, "Sample 7");
    w.actions().toggle_pause();
    w.device_messages().on_error_message("sensor 3 open");
    QCOMPARE(logged(EventKind::User), (QStringList{"Ch 1 renamed to \"Sample 7\"", "Data collection paused"}));
    QCOMPARE(logged(EventKind::Error), QStringList{"Error: sensor 3 open"});
    QVERIFY(!logged(EventKind::Status).contains("Data collection paused"));  // logged once, as what it was
    // One way in: whatever the status bar showed is in the log, and a connection change or
    // device line is not logged a second time as a status.
    QStringList every_text;
    for (const LoggedEvent& e : w.event_log().entries()) every_text << e.text;
    for (const QString& shown : rig.status.texts) QVERIFY2(every_text.contains(shown), qPrintable(shown));
    for (const QString& connection : logged(EventKind::Connection)) QVERIFY(!logged(EventKind::Status).contains(connection));
    for (const QString& line : logged(EventKind::Device)) QVERIFY(!logged(EventKind::Status).contains(line));
    // The window: every entry with its time, filtered by kind, saved as text.
    part<QAction>(w, "event_log_action")->trigger();
    EventLogDialog* dialog = w.tool_windows().event_log_dialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->shown_text().contains(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  User action  Data collection paused")));
    dialog->set_filter(EventKind::Error);
    QCOMPARE(dialog->shown_text().count('\n'), 0);
    QVERIFY(dialog->shown_text().endsWith("Error: sensor 3 open"));
    w.actions().toggle_pause();  // arrives while the window is open
    dialog->set_filter(std::nullopt);
    QVERIFY(dialog->shown_text().endsWith("Data collection resumed"));
    rig.prompter->save_answers = {rig.dir.filePath("log.txt")};
    QString every_entry;
    for (const LoggedEvent& e : w.event_log().entries()) every_entry += EventLog::line(e) + '\n';
    part<QPushButton>(*dialog, "save_log_button")->click();
    QFile saved(rig.dir.filePath("log.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), every_entry);
    QCOMPARE(rig.status.texts.last(), "Event log saved to " + rig.dir.filePath("log.txt"));
    rig.prompter->save_answers = {rig.dir.filePath("no/such/folder/log.txt")};
    part<QPushButton>(*dialog, "save_log_button")->click();
    QVERIFY(rig.status.texts.last().startsWith("Could not save the event log: "));
}

void TestNavigation::event_log_is_bounded()
{
    auto clock = std::make_shared<ManualClock>();
    EventLog log(clock, 3);
    for (int i = 0; i < 5; ++i) log.add(EventKind::Device, QString::number(i) + QString(5000, 'x'));
    QCOMPARE(log.entries().size(), std::size_t(3));
    QCOMPARE(log.dropped(), std::size_t(2));
    QVERIFY(log.entries().front().text.startsWith("2"));
    QCOMPARE(log.entries().back().text.size(), EventLog::LONGEST_TEXT);
    QTemporaryDir dir;
    QVERIFY(log.save(dir.filePath("log.txt")).ok());
    QFile saved(dir.filePath("log.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readLine().startsWith("2 older entries were dropped"));
}

// The edge colour of every annotation note on the single view.
QList<QColor> annotation_edges(const MainWindow& w)
{
    QList<QColor> edges;
    QCustomPlot* plot = w.live_plot().single_plot();
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto* note = qobject_cast<QCPItemText*>(plot->item(i))) edges << note->pen().color();
    return edges;
}

void TestNavigation::well_colours_reach_every_view()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(4));
    feed(w, *rig.clock, 4, 10, [](int well, double) { return 25.0 + well; });
    part<QLineEdit>(*w.sidebar().item(1), "annotation_input")->setText("mark");
    part<QPushButton>(*w.sidebar().item(1), "annotate_button")->click();
    const QColor chosen("#123456");
    rig.prompter->colour_answer = chosen;
    std::unique_ptr<QMenu> menu(w.sidebar().item(1)->build_context_menu());
    entry(*menu, "Colour…")->trigger();
    QCOMPARE(rig.prompter->messages.last(), QStringLiteral("colour|Colour of A2"));
    QCOMPARE(w.live_plot().line(1)->pen().color(), chosen);
    QCOMPARE(w.live_plot().line(1)->pen().width(), well_pen(1).width());
    QCOMPARE(w.sidebar().item(1)->line_color(), chosen);
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->cell(1)->background_color(), chosen);
    QCOMPARE(annotation_edges(w), QList<QColor>{chosen});
    part<QPushButton>(w, "array_view_btn")->click();
    QCOMPARE(w.live_plot().panel(1)->graphs().first()->pen().color(), chosen);
    QCOMPARE(w.live_plot().line(0)->pen().color(), well_pen(0).color());  // the others keep theirs
    // A cancelled dialog changes nothing; Reset Colours brings the palette back.
    rig.prompter->colour_answer.reset();
    entry(*menu, "Colour…")->trigger();
    QCOMPARE(w.live_plot().line(1)->pen().color(), chosen);
    entry(*menu, "Reset Colours")->trigger();
    QCOMPARE(w.live_plot().line(1)->pen().color(), well_pen(1).color());
    QCOMPARE(w.live_plot().panel(1)->graphs().first()->pen().color(), well_pen(1).color());
    // Distinct Colours: every well's own, in every view; Reset Colours undoes it.
    entry(*menu, "Distinct Colours")->trigger();
    for (int id = 0; id < 4; ++id) {
        QCOMPARE(w.live_plot().line(id)->pen().color(), distinct_well_colour(id));
        QCOMPARE(w.live_plot().panel(id)->graphs().first()->pen().color(), distinct_well_colour(id));
        QCOMPARE(w.sidebar().item(id)->line_color(), distinct_well_colour(id));
        QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->cell(id)->background_color(), distinct_well_colour(id));
    }
    QCOMPARE(annotation_edges(w), QList<QColor>{distinct_well_colour(1)});
    entry(*menu, "Reset Colours")->trigger();
    QCOMPARE(w.live_plot().line(2)->pen().color(), well_pen(2).color());
}

void TestNavigation::choices_are_remembered_only_when_asked()
{
    Rig rig;
    const auto open_and_configure = [&rig]() -> MainWindow& {
        rig.window.reset();
        MainWindow& w = rig.open_shown(false);
        w.on_config_received(infrared_reader(4));
        return w;
    };
    MainWindow* w = &open_and_configure();
    QVERIFY(!part<QAction>(*w, "remember_action")->isChecked());
    rig.prompter->colour_answer = QColor("#123456");
    w->choose_well_colour(2);
    w->live_plot().set_time_window(600);
    w->close();
    // Not asked to remember: the next start looks as every start does, and nothing was written.
    w = &open_and_configure();
    QCOMPARE(w->live_plot().line(2)->pen().color(), well_pen(2).color());
    QCOMPARE(w->live_plot().time_window(), 0.0);
    QVERIFY(!QFile::exists(rig.dir.filePath("settings.ini")));
    // Asked: colours by well label, the time window and axis, the window's size, the folders.
    part<QAction>(*w, "remember_action")->trigger();
    w->choose_well_colour(2);
    w->live_plot().set_time_window(600);
    w->live_plot().set_time_axis(TimeAxis::Clock);
    w->resize(1234, 777);
    feed(*w, *rig.clock, 4, 1, [](int, double) { return 25.0; });
    QDir(rig.dir.path()).mkpath("runs");
    rig.prompter->save_answers = {rig.dir.filePath("runs/all.csv")};
    w->saving().save_all_channels_to_folder();
    w->close();
    w = &open_and_configure();
    QVERIFY(part<QAction>(*w, "remember_action")->isChecked());
    QCOMPARE(w->live_plot().line(2)->pen().color(), QColor("#123456"));
    QCOMPARE(w->sidebar().item(2)->line_color(), QColor("#123456"));
    QCOMPARE(w->live_plot().time_window(), 600.0);
    QCOMPARE(w->live_plot().time_axis(), TimeAxis::Clock);
    QCOMPARE(w->size(), QSize(1234, 777));
    w->saving().save_all_channels_to_folder();  // starts where the last save went
    QVERIFY2(rig.prompter->proposed_paths.last().startsWith(rig.dir.filePath("runs/")), qPrintable(rig.prompter->proposed_paths.last()));
    part<QAction>(*w, "energy_analysis_action")->trigger();  // its Load opens where the last run was saved
    part<QPushButton>(*w->tool_windows().energy_window(), "load_button")->click();
    QCOMPARE(rig.prompter->proposed_paths.last(), rig.dir.filePath("runs"));
    w->tool_windows().energy_window()->close();
    // Turned off: everything stored is forgotten.
    part<QAction>(*w, "remember_action")->trigger();
    w = &open_and_configure();
    QCOMPARE(w->live_plot().line(2)->pen().color(), well_pen(2).color());
    QCOMPARE(w->live_plot().time_window(), 0.0);
    QCOMPARE(w->live_plot().time_axis(), TimeAxis::Seconds);
}

void TestNavigation::tracker_lists_every_well_at_the_pointer()
{
    Rig rig;
    MainWindow& w = rig.open_shown();
    w.on_config_received(infrared_reader(4));
    feed(w, *rig.clock, 4, 20, [](int well, double) { return 25.0 + (well == 2 ? 4 : well); });
    QCustomPlot* plot = w.live_plot().single_plot();
    plot->replot();
    trigger(w, "Tracker");
    QVERIFY(w.live_plot().readout(PlotView::Single)->tracker());
    const auto hover_at = [&](double time) {
        const QPoint at(int(plot->xAxis->coordToPixel(time)), plot->axisRect()->rect().center().y());
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        return w.live_plot().readout(PlotView::Single)->readout_text();
    };
    const double middle = w.run().channel(0)->time_data()[100];
    QString text = hover_at(middle);
    QVERIFY2(text.endsWith("—\nB1  29.00 °C\nB2  28.00 °C\nA2  26.00 °C\nA1  25.00 °C"), qPrintable(text));  // highest first
    // A hidden well leaves the list.
    w.sidebar().item(0)->set_visible_state(false);
    plot->replot();
    text = hover_at(middle);
    QVERIFY2(!text.contains("A1  "), qPrintable(text));
    // 24 wells in the smallest window: every row inside the plot area, or a "+N more" at the end.
    Rig many;
    MainWindow& big = many.open_shown();
    big.resize(big.minimumSize());
    QVERIFY(QTest::qWaitFor([&] { return big.size() == big.minimumSize(); }));
    big.on_config_received(infrared_reader(24));
    feed(big, *many.clock, 24, 5, [](int well, double) { return 20.0 + well; });
    QCustomPlot* small = big.live_plot().single_plot();
    small->replot();
    trigger(big, "Tracker");
    const QPoint at = small->axisRect()->rect().center();
    QMouseEvent move(QEvent::MouseMove, at, small->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(small, &move);
    const QStringList rows = big.live_plot().readout(PlotView::Single)->readout_text().section("—\n", 1).split('\n');
    QVERIFY2(rows.size() == 24 || rows.last().endsWith(" more"), qPrintable(rows.join(" | ")));
    QVERIFY2(rows.first().startsWith("D6  43.00"), qPrintable(rows.first()));  // highest first
    small->replot();
    const QRect area = small->axisRect()->rect();
    for (int i = 0; i < small->itemCount(); ++i) {
        auto* row = qobject_cast<QCPItemText*>(small->item(i));
        if (!row || !row->visible() || !row->property(PlotReadout::HOVER_ONLY).toBool() || row->text().startsWith("t = ")) continue;
        QVERIFY2(area.contains(row->position->pixelPosition().toPoint()), qPrintable(row->text()));
        QVERIFY2(row->position->pixelPosition().y() + row->font().pixelSize() <= area.bottom(), qPrintable(row->text()));
    }
}

// A colour in the settings file that is not opaque would make a well invisible: not taken.
void TestNavigation::only_opaque_colours_are_taken_from_the_settings()
{
    // Needs no window: the settings are written and read back directly in a folder of their own.
    QTemporaryDir dir;
    Preferences preferences(dir.filePath("settings.ini"));
    // The first three fail for different reasons: "transparent" is a valid name with alpha 0,
    // #80FF0000 is read as alpha, red, green, blue and has alpha 128 of 255, and "no colour" is no
    // colour name at all. The last has no alpha part and is therefore opaque.
    const struct {
        const char* stored;
        std::optional<QColor> taken;
    } cases[] = {{"transparent", std::nullopt}, {"#80FF0000", std::nullopt}, {"no colour", std::nullopt}, {"#123456", QColor("#123456")}};
    for (const auto& c : cases) {
        // Each round overwrites the same key, so the last case also shows that a good value is
        // taken after rejected ones.
        preferences.set_value("colours/A1", QString::fromLatin1(c.stored));
        QCOMPARE(preferences.colour("A1"), c.taken);
    }
}

// Supplies main() with the application object that widgets need. The moc output is included
// afterwards because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestNavigation)
#include "test_navigation.moc"
