/*
 * Drives the energy analysis window and its two plot widgets the way a user would: it sets boxes,
 * clicks buttons and reads labels, plots and saved files. WindowRig replaces dialogs, clock and
 * the pause after a change with versions the test controls, while loading and analysing still run
 * on their own threads. A change therefore takes two steps: settle lets the pause pass, then the
 * test waits until analyses_shown has grown. Live mode runs in real time, so its tests poll with
 * QTRY macros. The last part tests the plot widgets without a window.
 */
#include <QProgressBar>
#include <QtTest>
#include <QScrollBar>
#include <QTextCursor>

#include <QMenu>
#include <QPlainTextEdit>
#include <qcustomplot.h>

#include "support/recording_prompter.h"
#include "analysis/energy_analysis_window.h"
#include "support/fake_host.h"
#include "support/widget_parts.h"
#include "common/constants.h"

using namespace vorin;
using namespace vorin::energy;
using vorin::testing::RecordingPrompter;
using vorin::testing::part;

namespace {

// Members are constructed in the order written, so prompter, clock and delays must stay above
// window, which receives them in its constructor.
struct WindowRig {
    std::shared_ptr<RecordingPrompter> prompter = std::make_shared<RecordingPrompter>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1.7e9);
    // The pause after a change of a setting passes only when a test says so (settle).
    std::shared_ptr<ManualScheduler> delays = std::make_shared<ManualScheduler>();
    EnergyAnalysisWindow window{nullptr, prompter, clock, delays};
    QTemporaryDir dir;

    // Block at 20 °C and Ch0/A1 traces from 0 to `last` seconds, one sample a second.
    QString file(double last, const QByteArray& extra_header = {})
    {
        QByteArray text = "BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C)" + extra_header + "\r\n";
        // The second half of A1 is 0.25 °C warmer, a step small enough to pass spike removal. The
        // loop includes `last`, so file(100) holds 101 records and its newest time is exactly 100.
        for (int t = 0; t <= last; ++t) text += QByteArray::number(t) + ",20.0," + QByteArray::number(t) + "," + (t > last / 2 ? "20.25" : "20.0") + "\r\n";
        const QString path = dir.filePath(QStringLiteral("run%1.csv").arg(last));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    // The user stops changing settings for as long as the window waits before it analyses.
    void settle() { delays->advance(EnergyAnalysisWindow::_DEBOUNCE_MS); }
    // Loads on the window's worker, waits until it has ended and, when the load asked for an
    // analysis (unless told not to), until that analysis is shown.
    void load(const QString& path, bool analyse = true)
    {
        // The answer must be in place before the click, because the window asks for the file name
        // while handling it.
        prompter->open_answers = {path};
        part<QPushButton>(window, "load_button")->click();
        // A failed QVERIFY returns from this helper only; the test that called it is marked as
        // failed but runs on.
        QVERIFY(QTest::qWaitFor([this] { return part<QPushButton>(window, "load_button")->isEnabled(); }, 60000));
        // The count is read before settle. No analysis can start until the pause has passed, so a
        // result cannot slip in uncounted.
        const int before = window.analyses_shown();
        // A failed or cancelled load asks for no analysis. Waiting for one would then run into the
        // time limit, so the pending pause decides whether to wait.
        const bool analysis_asked = delays->pending() > 0;
        if (!analyse) return;
        settle();
        if (analysis_asked) QVERIFY(QTest::qWaitFor([&] { return window.analyses_shown() > before; }, 60000));
    }
    void edit(QDoubleSpinBox* box, double value)
    {
        // setValue does not emit editingFinished, which Qt sends when a user leaves the box or
        // presses Enter. The window limits the intervals on that signal, so it is sent by hand.
        box->setValue(value);
        emit box->editingFinished();
    }
    // After a change: the pause passes, and the analysis (on its own thread) is shown.
    bool run_and_wait()
    {
        // Reading the count after settle could already include the new result, and the wait would
        // then never end in time.
        const int before = window.analyses_shown();
        settle();
        return QTest::qWaitFor([&] { return window.analyses_shown() > before; }, 10000);
    }
};

QStringList legend_names(QCustomPlot* plot)
{
    QStringList names;
    for (int i = 0; i < plot->legend->itemCount(); ++i)  // entries run down columns; the last may end early
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i))) names << item->plottable()->name();
    return names;
}

// Every entry lies inside the plot area: none is cut off.
void verify_every_legend_entry_inside(QCustomPlot* plot, int expected)
{
    // The legend gets its layout during a replot; without one the rectangles below would be those
    // of the previous contents.
    plot->replot();
    QCOMPARE(legend_names(plot).size(), expected);
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        if (const QCPAbstractLegendItem* item = plot->legend->item(i))
            QVERIFY2(plot->axisRect()->rect().contains(item->outerRect()), qPrintable(QStringLiteral("%1 %2,%3 %4x%5 in %6,%7 %8x%9").arg(i).arg(item->outerRect().x()).arg(item->outerRect().y()).arg(item->outerRect().width()).arg(item->outerRect().height()).arg(plot->axisRect()->rect().x()).arg(plot->axisRect()->rect().y()).arg(plot->axisRect()->rect().width()).arg(plot->axisRect()->rect().height())));
}

}  // namespace

// Each slot builds its own rig or widgets, so the tests can run alone or in any order.
class TestEnergyWindow : public QObject {
    Q_OBJECT
private slots:
    void controls_start_as_described();
    void interval_edits_are_clamped();
    void a_burst_of_changes_runs_once();
    void analyses_never_queue_and_the_newest_is_shown();
    void both_plots_save_pictures();
    void loading_sets_ranges_and_failures_keep_the_state();
    void end_of_data_and_max_time();
    void live_mode_on_an_empty_map_and_with_channels();
    void live_data_past_its_limit_says_what_it_covers();
    void results_file_and_nothing_to_save();
    void plots_colours_legends_and_markers();
    void closing_hides_and_stops_live();
    void raw_traces_keep_every_point_in_time_order();
};

void TestEnergyWindow::controls_start_as_described()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Energy Analysis"));
    QCOMPARE(part<QDoubleSpinBox>(w, "cap_spinbox")->value(), 10.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "cond_spinbox")->value(), 0.04);
    // QDoubleSpinBox rounds to its number of decimals, two by default, so a conductance like
    // 0.0425 could not be entered otherwise.
    QCOMPARE(part<QDoubleSpinBox>(w, "cond_spinbox")->decimals(), 4);
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 200.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 100.0);
    QVERIFY(part<QCheckBox>(w, "end_of_data_checkbox")->isChecked());
    // While the end follows the data, the user cannot set it.
    QVERIFY(!part<QDoubleSpinBox>(w, "an_end_spinbox")->isEnabled());
    QCOMPARE(part<QLabel>(w, "source_label")->text(), QStringLiteral("Source: none"));
    QCOMPARE(part<QPushButton>(w, "live_button")->text(), QStringLiteral("⬤  Live"));
}

void TestEnergyWindow::interval_edits_are_clamped()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    // The box for the end is disabled until this is unchecked, and a user could not make the edits
    // that follow.
    part<QCheckBox>(w, "end_of_data_checkbox")->setChecked(false);
    rig.edit(part<QDoubleSpinBox>(w, "an_end_spinbox"), 100);
    rig.edit(part<QDoubleSpinBox>(w, "an_start_spinbox"), 150);
    // The box being edited gives way, not the other one: a start of 150 stops 0.01 below the end
    // at 100, and an end of 10 stops 0.01 above the start at 20.
    QCOMPARE(part<QDoubleSpinBox>(w, "an_start_spinbox")->value(), 99.99);
    rig.edit(part<QDoubleSpinBox>(w, "an_start_spinbox"), 20);
    rig.edit(part<QDoubleSpinBox>(w, "an_end_spinbox"), 10);
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 20.01);
    rig.edit(part<QDoubleSpinBox>(w, "an_end_spinbox"), 50);
    rig.edit(part<QDoubleSpinBox>(w, "an_start_spinbox"), 10);
    rig.edit(part<QDoubleSpinBox>(w, "eq_start_spinbox"), 5);
    // The zeroing range must also lie within the analysis range, now 10 to 50. A start of 5 rises
    // to 10, a start of 60 falls to 49.99, and an end of 70 falls to 50.
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_start_spinbox")->value(), 10.0);
    rig.edit(part<QDoubleSpinBox>(w, "eq_start_spinbox"), 60);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_start_spinbox")->value(), 49.99);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 50.0);
    rig.edit(part<QDoubleSpinBox>(w, "eq_start_spinbox"), 20);
    rig.edit(part<QDoubleSpinBox>(w, "eq_end_spinbox"), 70);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 50.0);
    rig.edit(part<QDoubleSpinBox>(w, "eq_end_spinbox"), 15);
    // Here the start of the zeroing range at 20 is the nearer limit, so it decides and not the
    // analysis start at 10.
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 20.01);
}

void TestEnergyWindow::a_burst_of_changes_runs_once()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    rig.load(rig.file(100));
    QTRY_COMPARE(w.analyses_shown(), 1);
    // Each change comes just before the pause after the one before it would end.
    for (double v : {1.0, 12.0, 12.5}) {
        part<QDoubleSpinBox>(w, "cap_spinbox")->setValue(v);
        rig.delays->advance(EnergyAnalysisWindow::_DEBOUNCE_MS - 1);
    }
    // Handles events first, so that a result wrongly under way has a chance to arrive before the
    // count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(w.analyses_shown(), 1);
    rig.delays->advance(1);  // the pause counts from the last change
    QTRY_COMPARE(w.analyses_shown(), 2);
    QCOMPARE(rig.delays->pending(), 0);  // nothing more is waiting to run
    QVERIFY(part<QPlainTextEdit>(w, "results_text")->toPlainText().contains("Heat Capacity (C): 12.5 J/K"));
}

void TestEnergyWindow::analyses_never_queue_and_the_newest_is_shown()
{
    // The rig is on the heap so that the test can destroy the window at a chosen moment, while an
    // analysis is running.
    auto rig = std::make_unique<WindowRig>();
    EnergyAnalysisWindow& w = rig->window;
    // 200001 records make an analysis take long enough for new requests to arrive while one is
    // still running.
    rig->load(rig->file(200000));
    QVERIFY(QTest::qWaitFor([&] { return w.analyses_shown() == 1; }, 20000));
    // Twenty runs asked for in a row: the window goes on at once, waiting requests are
    // replaced, and the last one asked for is what is shown.
    for (int i = 1; i <= 20; ++i) {
        part<QDoubleSpinBox>(w, "cap_spinbox")->setValue(i);
        // The loop never returns to the event loop, so requests come faster than results can be
        // shown. That is why fewer than twenty further results must appear.
        rig->settle();
    }
    // The newest result shown, an older one that comes later is dropped: the count is final.
    QTRY_VERIFY_WITH_TIMEOUT(part<QPlainTextEdit>(w, "results_text")->toPlainText().contains("Heat Capacity (C): 20.0 J/K"), 20000);
    QVERIFY2(w.analyses_shown() < 1 + 20, qPrintable(QString::number(w.analyses_shown())));
    QVERIFY(part<QPlainTextEdit>(w, "results_text")->toPlainText().contains("Heat Capacity (C): 20.0 J/K"));
    // Closing for good while an analysis runs waits for it and never delivers to a gone window.
    part<QDoubleSpinBox>(w, "cap_spinbox")->setValue(21);
    rig->settle();
    // From here on w refers to a destroyed window and must not be used.
    rig.reset();
    QCoreApplication::processEvents();  // a delivery still queued would reach the gone window here
}

void TestEnergyWindow::both_plots_save_pictures()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    w.resize(1400, 820);
    rig.load(rig.file(100));
    QTRY_COMPARE(w.analyses_shown(), 1);
    // Both plots write to the same two names, so the second pass replaces the pictures of the
    // first.
    for (QCustomPlot* plot : {part<QCustomPlot>(w, "raw_plot"), part<QCustomPlot>(w, "energy_plot")}) {
        std::unique_ptr<QMenu> menu = w.build_plot_menu(plot, "energy");
        QCOMPARE(menu->actions().size(), 3);
        // The answers are used in order: the first action triggered gets the svg name, the second
        // the png name. They are set again for each plot because the pass before has used them up.
        rig.prompter->save_answers = {rig.dir.filePath("p.svg"), rig.dir.filePath("p.png")};
        menu->actions()[1]->trigger();
        menu->actions()[2]->trigger();  // for print: twice the size
        QCOMPARE(QImage(rig.dir.filePath("p.png")).size(), plot->size() * 2);
        QFile svg(rig.dir.filePath("p.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
        QVERIFY(part<QLabel>(w, "status_label")->text().startsWith("Image saved to "));
    }
}

void TestEnergyWindow::loading_sets_ranges_and_failures_keep_the_state()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    // The analysis is left waiting, since its own message would replace the one about the load
    // before it could be checked.
    rig.load(rig.file(1000), false);
    // The boxes accept up to twice the length of the data, here 2 * 1000 s.
    QCOMPARE(part<QDoubleSpinBox>(w, "an_start_spinbox")->maximum(), 2000.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 1000.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_start_spinbox")->value(), 0.0);
    // The zeroing range gets a fifth of the 1000 s. For the file of 3600 s below a fifth would be
    // 720 s, but the box stops at 300.
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 200.0);
    QCOMPARE(part<QLabel>(w, "source_label")->text(), QStringLiteral("Source: loaded — BlockRef00, A1"));
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("✔  Loaded 2 channel(s): BlockRef00, A1"));
    rig.settle();
    QTRY_COMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("✔  Analysis complete"));
    rig.load(rig.file(3600));
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 300.0);
    const int plots = part<EnergyResultsWidget>(w, "energy_results")->lines().size();
    QFile bad(rig.dir.filePath("bad.csv"));
    bad.open(QIODevice::WriteOnly);
    bad.write("x,y\n1,2\n");
    // bad stays in scope during the load, so it has to be closed here; otherwise its text could
    // still sit in the write buffer.
    bad.close();
    rig.load(bad.fileName());
    QVERIFY(rig.prompter->messages.last().startsWith("Load Error|No recognised channel columns found."));
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("⚠  Could not load file."));
    rig.load(rig.dir.filePath("missing.csv"));
    // A file that cannot be read is reported as an unexpected error, while one with the wrong
    // content shows the loader's own message.
    QVERIFY(rig.prompter->messages.last().startsWith("Load Error|Unexpected error:\n"));
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 3600.0);  // the previous data stays
    QCOMPARE(part<EnergyResultsWidget>(w, "energy_results")->lines().size(), plots);
    QCOMPARE(w.data_keys(), (QStringList{"BlockRef00", "A1"}));
    // A long load shows its progress and can be cancelled; the data shown stays.
    const QString big = rig.file(400000);
    auto* progress = part<QProgressBar>(w, "load_progress");
    // The cancel click comes from inside the progress signal, as soon as a value above zero is
    // shown. The file must be large enough for that to happen before the load ends.
    QObject::connect(progress, &QProgressBar::valueChanged, &w, [&w](int value) {
        if (value > 0) part<QPushButton>(w, "load_cancel")->click();
    });
    // The cancelled load leaves no analysis pending, so load returns once the button is enabled
    // again.
    rig.load(big);
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("Loading run400000.csv cancelled."));
    QVERIFY(progress->isHidden());
    QCOMPARE(w.data_keys(), (QStringList{"BlockRef00", "A1"}));
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 3600.0);
}

void TestEnergyWindow::end_of_data_and_max_time()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    w.set_max_time(42.0);  // nothing loaded: the boxes follow the newest sample time
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->maximum(), 42.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 42.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 42.0);
    // A negative time counts as zero, so the boxes never get an end before their start.
    w.set_max_time(-3.0);
    QCOMPARE(part<QDoubleSpinBox>(w, "eq_end_spinbox")->value(), 0.0);
    rig.load(rig.file(100));
    w.set_max_time(5.0);  // a loaded file keeps its ranges
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->maximum(), 200.0);
    part<QCheckBox>(w, "end_of_data_checkbox")->setChecked(false);
    QVERIFY(part<QDoubleSpinBox>(w, "an_end_spinbox")->isEnabled());
    rig.edit(part<QDoubleSpinBox>(w, "an_end_spinbox"), 60);
    part<QCheckBox>(w, "end_of_data_checkbox")->setChecked(true);
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 100.0);
    rig.edit(part<QDoubleSpinBox>(w, "an_start_spinbox"), 150);  // beyond the data: the block has no samples in the slice
    QCOMPARE(part<QDoubleSpinBox>(w, "an_start_spinbox")->value(), 99.99);
    // Without editingFinished the value is not limited and stays at 150. With the end at 100 the
    // slice is empty, which is how the error about the block is reached.
    part<QDoubleSpinBox>(w, "an_start_spinbox")->setValue(150);
    QVERIFY(rig.run_and_wait());
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("⚠  Error: Block reference has no data."));
}

void TestEnergyWindow::live_mode_on_an_empty_map_and_with_channels()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    ChannelMap channels;
    // The window gets a function and not a copy of the map, so channels added later are seen the
    // next time it asks. The map is destroyed before rig, so live mode must be off when the test
    // ends.
    w.set_channels([&channels] { return controllers_of(channels); });
    part<QPushButton>(w, "live_button")->click();
    QVERIFY(w.is_live());
    QCOMPARE(part<QLabel>(w, "source_label")->text(), QStringLiteral("Source: live (reader)"));
    // An empty map does not keep live mode from starting; the error from the analysis is shown in
    // the status line.
    QTRY_COMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("⚠  Error: Block reference data not found."));
    part<QPushButton>(w, "live_button")->click();
    // Nothing was collected, so the source falls back to none. After the second session below,
    // which had data, it reads paused instead.
    QCOMPARE(part<QLabel>(w, "source_label")->text(), QStringLiteral("Source: none"));
    FakeHost host;
    host.start_run_at(0);
    channels[100] = std::make_unique<ChannelController>(100, host);
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    channels[0] = std::make_unique<ChannelController>(0, host);
    for (int t = 0; t <= 50; ++t) {
        host.clock = t;
        channels[100]->update_data(0, 20.0, "BLOCKREF0", nullptr);
        channels[0]->update_data(0, 20.5, "IR_AVG", nullptr);
    }
    part<QPushButton>(w, "live_button")->click();  // live on
    QVERIFY(w.is_live());
    // The live keys follow the channel ids, 0 before 100; a loaded file lists the block first.
    QCOMPARE(w.data_keys(), (QStringList{"Ch0", "BlockRef00"}));
    QCOMPARE(part<QDoubleSpinBox>(w, "an_end_spinbox")->value(), 50.0);
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("Live — updating every second…"));
    const int runs = w.analyses_shown();
    // Live ticks run on real time and not on rig.delays, so this has to wait over a second. The
    // limit of 3000 ms leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(w.analyses_shown() >= runs + 2, 3000);  // the first run, then a live tick
    part<QPushButton>(w, "live_button")->click();  // live off
    QVERIFY(!w.is_live());
    QCOMPARE(part<QLabel>(w, "source_label")->text(), QStringLiteral("Source: live (paused)"));
}

// Hours into a run the display series hold only the newest samples: the results say which
// span was analysed and where the whole run is, and a zeroing range before the live data is
// explained as that, not as the user's mistake.
void TestEnergyWindow::live_data_past_its_limit_says_what_it_covers()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    ChannelMap channels;
    w.set_channels([&channels] { return controllers_of(channels); });
    FakeHost host;
    host.start_run_at(0);
    channels[100] = std::make_unique<ChannelController>(100, host);
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    channels[0] = std::make_unique<ChannelController>(0, host);
    // The first 5000 samples fall out of the series. The oldest one left is number 5000, taken at
    // 5000 * 0.1 = 500.0 s, which is the time the message names.
    const int rows = MAX_DATA_POINTS + 5000;
    for (int i = 0; i < rows; ++i) {
        host.clock = i * 0.1;
        channels[100]->update_data(0, 20.0, "BLOCKREF0", nullptr);
        channels[0]->update_data(0, i > rows - 100 ? 25.0 : 20.5, "IR_AVG", nullptr);
    }
    const QString covered = "The live data holds the newest 100,000 samples of each channel, from 500.0 s of the run on; "
                            "the run before that is not in this analysis. \"Save All\" and Load analyse the whole run.";
    QPlainTextEdit* text = w.findChild<QPlainTextEdit*>();
    QVERIFY(text);
    part<QPushButton>(w, "live_button")->click();  // live on
    QVERIFY(w.is_live());
    QTRY_VERIFY2(text->toPlainText().endsWith("\n\n" + covered), qPrintable(text->toPlainText().right(400)));
    QVERIFY(text->toPlainText().contains("Time range: 500.00"));
    // A zeroing range wholly before the live data: said as such.
    part<QDoubleSpinBox>(w, "eq_end_spinbox")->setValue(400);
    QTRY_COMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("⚠  Error: The zeroing range [0.0, 400.0] s lies before the live data. ") + covered);
    part<QPushButton>(w, "live_button")->click();  // live off
    QVERIFY(!w.is_live());
    // A run still whole in the live data says nothing of the kind.
    for (auto& [id, c] : channels) c->clear_data();
    for (int i = 0; i < 1000; ++i) {
        host.clock = i * 0.1;
        channels[100]->update_data(0, 20.0, "BLOCKREF0", nullptr);
        channels[0]->update_data(0, 20.5, "IR_AVG", nullptr);
    }
    // The range of 400 s set above would reach past the new data, which ends at 99.9 s.
    part<QDoubleSpinBox>(w, "eq_end_spinbox")->setValue(10);
    part<QPushButton>(w, "live_button")->click();  // live on
    QVERIFY(w.is_live());
    QTRY_VERIFY(text->toPlainText().contains("Time range: 0.00"));
    QVERIFY(!text->toPlainText().contains("live data holds"));
}

void TestEnergyWindow::results_file_and_nothing_to_save()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    // No answer for a file name is prepared, because the message must come before any save dialog.
    part<QPushButton>(w, "save_button")->click();
    QCOMPARE(rig.prompter->messages.last(), QStringLiteral("Nothing to Save|No analysis results to save yet."));
    QByteArray text = "BlockRef00_Timestamp (s),BlockRef00_Temp (C),Ch 0_Timestamp (s),Ch 0_Temp (C),Ch 1_Timestamp (s),Ch 1_Temp (C)\n";
    // 41 records, from 0 to 40 s. Ch1 lies a constant 1 °C above the block, and zeroing takes that
    // away, so its first energy is zero as well.
    for (int t = 0; t <= 40; ++t) text += QByteArray::number(t) + ",20," + QByteArray::number(t) + ",20," + QByteArray::number(t) + ",21\n";
    QFile f(rig.dir.filePath("two.csv"));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    rig.load(f.fileName());
    QTRY_COMPARE(w.analyses_shown(), 1);
    rig.clock->set(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)).toMSecsSinceEpoch() / 1000.0);
    const QString out = rig.dir.filePath("results.csv");
    rig.prompter->save_answers = {out};
    part<QPushButton>(w, "save_button")->click();
    QCOMPARE(part<QLabel>(w, "status_label")->text(), QStringLiteral("✔  Saved results.csv"));
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray content = saved.readAll();
    QVERIFY(content.startsWith("# Energy Analysis Results\n# ====="));
    QVERIFY(content.contains("\n#\nTime (s),Ch0 Energy (J),Ch1 Energy (J)\r\n0.000000,0.000000,0.000000\r\n"));
    // 41 data rows and the row of column names end in \r\n. The comment lines above them end in \n
    // alone and are not counted.
    QCOMPARE(content.count("\r\n"), 42);
    rig.prompter->save_answers = {"/nonexistent-folder/r.csv"};
    part<QPushButton>(w, "save_button")->click();
    QVERIFY(rig.prompter->messages.last().startsWith("Save Error|Failed to save results:\n"));
    // An error result has nothing to save either.
    rig.edit(part<QDoubleSpinBox>(w, "eq_start_spinbox"), 39.99);
    QVERIFY(rig.run_and_wait());
    QVERIFY(part<QLabel>(w, "status_label")->text().startsWith("⚠  Error: No block reference data in zeroing window"));
    part<QPushButton>(w, "save_button")->click();
    // The earlier good result must be gone: after an error, saving has to refuse instead of
    // writing the old numbers.
    QCOMPARE(rig.prompter->messages.last(), QStringLiteral("Nothing to Save|No analysis results to save yet."));
}

void TestEnergyWindow::plots_colours_legends_and_markers()
{
    RawTemperatureWidget raw;
    DataMap single;
    single.set("A1", {{0, 1}, {20, 21}});
    raw.update_data(single, 0, 0, 1, 1);
    QCOMPARE(raw.lines()[0]->pen().color(), QColor("#F57C00"));
    // One trace needs no legend. It appears once there are several.
    QVERIFY(!raw.plot()->legend->visible());
    DataMap data;
    data.set("BlockRef00", {{0, 1}, {20, 20}});
    data.set("A1", {{0, 1}, {20, 21}});
    data.set("Empty", {});
    data.set("A2", {{0, 1}, {20, 22}});
    raw.update_data(data, 0, 0.2, 0.8, 1);
    // "Empty" has no samples and gets no line. The block is grey and takes no colour from the
    // channels, so A1 keeps the one it had when it was alone.
    QCOMPARE(raw.lines().size(), 3);
    QCOMPARE(raw.lines()[0]->pen().color(), QColor("#888888"));
    QCOMPARE(raw.lines()[1]->pen().color(), QColor("#F57C00"));
    QCOMPARE(raw.lines()[2]->pen().color(), QColor("#D32F2F"));
    QCOMPARE(legend_names(raw.plot()), (QStringList{"BlockRef00", "A1", "A2"}));
    QCOMPARE(raw.indicator_lines().size(), 4);
    QCOMPARE(raw.indicator_lines()[1]->pen().style(), Qt::DotLine);
    QCOMPARE(raw.indicator_lines()[3]->pen().color(), QColor("#B71C1C"));
    raw.update_indicators(0.1, 0.3, 0.6, 0.9);
    // Moving the markers replaces or shifts the existing items: the count stays at 5 and the
    // traces are untouched.
    QCOMPARE(raw.lines().size(), 3);
    QCOMPARE(raw.plot()->itemCount(), 5);
    raw.update_data(DataMap(), 0, 0, 1, 1);
    QCOMPARE(raw.plot()->itemCount(), 0);

    EnergyResultsWidget results;
    AnalysisResult r;
    for (int i = 0; i < 9; ++i) r.plots.push_back({{0, 1}, {0, double(i)}, QStringLiteral("Ch%1").arg(i)});
    r.text = "Energy";
    results.display_results(r);
    // The ninth trace has the colour that the first channel got in the raw plot, as the colours
    // start over after eight.
    QCOMPARE(results.lines()[8]->pen().color(), QColor("#F57C00"));
    QCOMPARE(legend_names(results.plot()).size(), 9);
    QVERIFY(results.plot()->legend->visible());
    results.display_results(AnalysisResult::failure("Error: one\ntwo"));
    QCOMPARE(results.lines().size(), 0);
    QVERIFY(!results.plot()->legend->visible());  // no empty legend box
    QCOMPARE(results.text_output()->toPlainText(), QStringLiteral("Error: one\ntwo"));
    QCOMPARE(results.plot()->xAxis->label(), QStringLiteral("Time (s)"));
    // A reader's worth of channels at the smallest sizes: every entry still shows, in columns.
    DataMap full;
    full.set("BlockRef00", {{0, 1}, {20, 20}});
    full.set("BlockRef01", {{0, 1}, {20, 20}});
    for (int i = 0; i < 24; ++i) full.set(QStringLiteral("Ch%1").arg(i), {{0, 1}, {20, 21}});
    raw.resize(700, raw.plot()->minimumHeight() + 40);
    raw.show();
    // A widget that has not been shown may not have its final size, and the legend is laid out for
    // the size the plot has.
    QVERIFY(QTest::qWaitForWindowExposed(&raw));
    raw.update_data(full, 0, 0.2, 0.8, 1);
    verify_every_legend_entry_inside(raw.plot(), 26);
    AnalysisResult many;
    for (int i = 0; i < 24; ++i) many.plots.push_back({{0, 1}, {0, double(i)}, QStringLiteral("Ch%1").arg(i)});
    many.text = "Energy";
    results.resize(700, 300);
    results.show();
    QVERIFY(QTest::qWaitForWindowExposed(&results));
    results.display_results(many);
    verify_every_legend_entry_inside(results.plot(), 24);
    // A live refresh of the same channels keeps the reader's place in the text and their selection.
    auto text_with = [](double value) {
        QString text;
        // Both values have the same number of digits, so every character keeps its position when
        // 1.000 becomes 2.000. The first line is 26 characters long, which puts positions 30 to 40
        // inside the second.
        for (int i = 0; i < 24; ++i) text += QStringLiteral("Ch%1: final energy %2 J\n").arg(i).arg(value, 0, 'f', 3);
        return text;
    };
    many.text = text_with(1.0);
    results.display_results(many);
    QScrollBar* bar = results.text_output()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2);
    QTextCursor selection = results.text_output()->textCursor();
    selection.setPosition(30);
    selection.setPosition(40, QTextCursor::KeepAnchor);
    results.text_output()->setTextCursor(selection);
    const QString selected = results.text_output()->textCursor().selectedText();
    // Read after the selection is set, because placing the cursor can scroll the view.
    const int scrolled = bar->value();
    many.text = text_with(2.0);
    results.display_results(many);
    QCOMPARE(results.text_output()->toPlainText(), text_with(2.0));
    QCOMPARE(bar->value(), scrolled);
    QCOMPARE(results.text_output()->textCursor().selectionStart(), 30);
    QCOMPARE(results.text_output()->textCursor().selectionEnd(), 40);
    QVERIFY(!selected.isEmpty());
}

void TestEnergyWindow::raw_traces_keep_every_point_in_time_order()
{
    RawTemperatureWidget raw;
    DataMap data;
    const double inf = std::numeric_limits<double>::infinity();
    // Times as recorded: two backward steps; one infinite and one NaN reading.
    data.set("A1", {{0.0, 1.0, 0.98, 2.0, 3.0, 2.99, 4.0, 5.0}, {20, 21, 22, inf, 23, 24, std::nan(""), 25}});
    raw.update_data(data, 0, 0, 1, 5);
    QCPGraph* g = raw.lines()[0];
    // Eight samples less the infinite and the NaN reading. The late samples at 0.98 and 2.99 are
    // kept and sorted in, not thrown away.
    QCOMPARE(g->data()->size(), 6);
    double previous = -1;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        QVERIFY(it->key >= previous);
        previous = it->key;
    }
    QCOMPARE(g->data()->at(1)->value, 22.0);  // t = 0.98 sorted before t = 1.0
    const QCPRange y = raw.plot()->yAxis->range();
    QVERIFY(std::isfinite(y.lower) && std::isfinite(y.upper));
    // The axis has to cover the finite readings from 20 to 25. Had the infinite one counted, the
    // range could not stay below 100.
    QVERIFY(y.lower <= 20 && y.upper >= 25 && y.upper < 100);
}

void TestEnergyWindow::closing_hides_and_stops_live()
{
    WindowRig rig;
    EnergyAnalysisWindow& w = rig.window;
    ChannelMap channels;
    w.set_channels([&channels] { return controllers_of(channels); });
    w.show_window();
    part<QPushButton>(w, "live_button")->click();  // live on
    QVERIFY(w.is_live());
    // The spy must be connected before close, as it records only the signals sent after that.
    QSignalSpy closed(&w, &EnergyAnalysisWindow::window_closed);
    w.close();
    QCOMPARE(closed.size(), 1);
    // The window is a member of rig, so closing must hide it and not delete it; it is shown again
    // below.
    QVERIFY(w.isHidden());
    QVERIFY(!w.is_live() && !w.live_ticking());
    w.show_window();
    // Showing the window again does not resume live mode; the user has to switch it on.
    QVERIFY(!w.is_live());
}

// The widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestEnergyWindow)
#include "test_energy_window.moc"
