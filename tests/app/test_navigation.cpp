// Finding one's way in hours of data: the rolling time window, the locked temperature range,
// the clock-time axis and the legend as a control, on the real window with mouse and menus.
#include <QtTest>

#include <QLabel>
#include <qcustomplot.h>

#include "plotting/clock_ticker.h"
#include "plotting/plot_readout.h"
#include "support/window_rig.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

struct Rig : WindowRig {
    explicit Rig(double clock_start = 1.7e9) : WindowRig(clock_start) { server.start(); }
    MainWindow& open_shown()
    {
        MainWindow& w = open();
        w.live_plot().stop_refresh_timer();  // the test draws by hand
        w.resize(1200, 800);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) qWarning("the window was never exposed");
        return w;
    }
};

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
    w.live_plot()._flush_dirty_channels();
}

std::unique_ptr<QMenu> plot_menu(MainWindow& w) { return w.live_plot().build_plot_menu(w.live_plot().shown_plot(), "plot"); }

void trigger(MainWindow& w, const QString& text)
{
    std::unique_ptr<QMenu> menu = plot_menu(w);
    QAction* action = entry(*menu, text);
    if (!action) qFatal("no menu entry %s", qPrintable(text));
    action->trigger();
}

double newest(MainWindow& w) { return w.channel(0)->time_data().back(); }

void wheel(QWidget* plot, QPoint at, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &event);
}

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
    void time_window_follows_the_newest_stretch_in_both_views();
    void locked_range_holds_while_following();
    void clock_time_axis_reads_the_time_of_day();
    void legend_entries_hide_and_solo_wells();
};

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
    QCOMPARE(plot->xAxis->range(), QCPRange(newest(w) - 600, newest(w)));
    QVERIFY2(plot->yAxis->range().upper < 30, "the temperatures of the window, not of the whole run");
    // The lines hold the window's samples (and one beyond), not the whole run's.
    QVERIFY(w.channel_line(0)->data()->constBegin()->key >= newest(w) - 601);
    // The array's panels show the same window.
    part<QPushButton>(w, "array_view_btn")->click();
    feed(w, *rig.clock, 2, 1, [](int, double) { return 26.0; });
    QCOMPARE(w.array_panel(1)->axis(QCPAxis::atBottom)->range(), QCPRange(newest(w) - 600, newest(w)));
    QVERIFY(w.array_panel(1)->axis(QCPAxis::atLeft)->range().upper < 30);
    // The wheel still holds the view; following again brings the window back.
    wheel(w.live_plot().array_plot(), w.array_panel(0)->rect().center(), Qt::NoModifier);
    QVERIFY(!w.live_plot().following());
    w.live_plot().follow_live();
    QCOMPARE(w.array_panel(0)->axis(QCPAxis::atBottom)->range(), QCPRange(newest(w) - 600, newest(w)));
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
    QVERIFY(plot->xAxis->range().lower <= w.channel(0)->time_data().front());
    QVERIFY(plot->yAxis->range().upper > 40);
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
    for (int id : {0, 1}) QCOMPARE(w.array_panel(id)->axis(QCPAxis::atLeft)->range(), narrowed);
    // Unlocked: the automatic range again.
    trigger(w, "Lock Temperature Range");
    QVERIFY(!w.live_plot().temperature_locked());
    QVERIFY(w.array_panel(0)->axis(QCPAxis::atLeft)->range().contains(50.0));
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
    const double t0 = w.channel(0)->time_data().front();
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
    QVERIFY(dynamic_cast<ClockTimeTicker*>(w.array_panel(0)->axis(QCPAxis::atBottom)->ticker().data()));
    trigger(w, "Seconds");
    QVERIFY(!dynamic_cast<ClockTimeTicker*>(w.array_panel(0)->axis(QCPAxis::atBottom)->ticker().data()));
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
            if (item && item->plottable() == w.channel_line(id)) return QTest::mouseClick(plot, Qt::LeftButton, modifiers, item->rect().center());
        }
        QFAIL("no legend entry");
    };
    const auto shown = [&] {
        QList<int> ids;
        for (int id = 0; id < 4; ++id) {
            if (w.channel_item(id)->shown() != w.channel_line(id)->visible()) qFatal("disc and line disagree");
            if (w.channel_item(id)->shown()) ids << id;
        }
        return ids;
    };
    click_entry(1, Qt::NoModifier);
    QCOMPARE(shown(), (QList<int>{0, 2, 3}));
    QVERIFY(w.live_plot().following());  // a click on the legend is no pan
    click_entry(2, Qt::ControlModifier);
    QCOMPARE(shown(), (QList<int>{2}));
    QCOMPARE(plot->legend->itemCount(), 1);
    trigger(w, "Show All Wells");
    QCOMPARE(shown(), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(plot->legend->itemCount(), 4);
}

QTEST_MAIN(TestNavigation)
#include "test_navigation.moc"
