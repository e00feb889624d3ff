// Open Run: a run saved by this program (its CSV and the description beside it) or a recovery
// journal, read-only in a window of its own, while the live run goes on.
#include <QtTest>

#include <qcustomplot.h>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "analysis/energy_analysis_window.h"
#include "app/live_plot.h"
#include "app/opened_run.h"
#include "app/run_viewer.h"
#include "app/span_statistics_window.h"
#include "app/tool_windows.h"
#include "recording/run_description.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "support/window_rig.h"
#include "widgets/plate_view.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

struct Rig : WindowRig {
    Rig() : WindowRig(1.7e9) { server.start(); }
};

Json infrared_reader(int wells)
{
    Json channels = Json::array();
    for (int i = 0; i < wells; ++i) channels.push_back(Json::object());
    return Json{{"device_id", "R"}, {"reader_type", "mlx_ir"}, {"channels", channels}};
}

RunViewer* opened(MainWindow& w, RecordingPrompter& prompter, const QString& path)
{
    prompter.open_answers = {path};
    part<QAction>(w, "open_run_action")->trigger();
    RunViewer* viewer = w.run_files().run_viewers().isEmpty() ? nullptr : w.run_files().run_viewers().last().data();
    if (viewer && !QTest::qWaitFor([viewer] { return viewer->loaded() || !viewer->error().isEmpty(); }, 60000))
        qWarning("the run was never read");
    return viewer;
}

}  // namespace

class TestRunViewer : public QObject {
    Q_OBJECT
private slots:
    void a_saved_run_opens_beside_the_live_one();
    void a_journal_opens_and_bad_files_are_refused();
    void opening_can_be_cancelled();
    void a_saved_run_keeps_the_plate_order();
    void a_side_file_never_costs_more_than_its_run();
    void span_statistics_of_an_opened_run();
    void span_statistics_follow_the_live_edge();
    void derived_traces_come_back_with_an_opened_run();
};

namespace {

// Statistics the plain way (two passes) over values f at times t0, t0 + dt, … within [from, to].
stats::SpanMoments plain_moments(double (*f)(double), int rows, double dt, double from, double to)
{
    stats::SpanMoments m;
    for (int i = 0; i < rows; ++i)
        if (const double t = i * dt; t >= from && t <= to) m.add(t, f(t));
    return m;
}

void compare_moments(const stats::SpanMoments& got, const stats::SpanMoments& expected)
{
    QCOMPARE(got.count(), expected.count());
    QVERIFY(std::abs(got.mean() - expected.mean()) < 1e-9);
    QVERIFY(std::abs(*got.sd() - *expected.sd()) < 1e-9);
    QCOMPARE(got.min(), expected.min());
    QCOMPARE(got.max(), expected.max());
    QVERIFY(std::abs(*got.slope() - *expected.slope()) < 1e-9);
}

double drifting(double t) { return 25.0 + 0.002 * t; }  // 7.2 °C/h
double stepping(double t) { return t < 300 ? 20.0 : 21.0; }

}  // namespace

// A saved run's statistics over a typed span, the visible range and two measured points, each
// against the plain computation; a hidden channel leaves the table; Copy and Save Results give
// the same CSV; a typed span that is no time says why.
void TestRunViewer::span_statistics_of_an_opened_run()
{
    Rig rig;
    MainWindow& w = rig.open();
    const QString path = rig.dir.filePath("span.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("A1_Timestamp (s),A1_Temp (C),A1_Annotations,A2_Timestamp (s),A2_Temp (C),A2_Annotations\r\n");
    constexpr int ROWS = 6000;  // several of the log's blocks
    for (int i = 0; i < ROWS; ++i) {
        const double t = i * 0.1;
        f.write(QStringLiteral("%1,%2,,%1,%3,\r\n").arg(t, 0, 'f', 1).arg(drifting(t), 0, 'f', 6).arg(stepping(t), 0, 'f', 6).toLatin1());
    }
    f.close();
    RunViewer* viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer && viewer->loaded());
    SpanStatisticsWindow* stats = viewer->open_span_statistics();
    QVERIFY(stats && stats->isVisible());
    stats->set_typed_span(QStringLiteral("100"), QStringLiteral("450.05"));
    QCOMPARE(stats->rows().size(), std::size_t{2});
    compare_moments(stats->rows()[0].moments, plain_moments(drifting, ROWS, 0.1, 100, 450.05));
    compare_moments(stats->rows()[1].moments, plain_moments(stepping, ROWS, 0.1, 100, 450.05));
    QVERIFY(std::abs(*stats->rows()[0].moments.slope() * 3600 - 7.2) < 1e-6);
    auto* table = stats->findChild<QTableWidget*>(QStringLiteral("span_table"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("A1"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("3501"));
    QCOMPARE(table->item(0, 7)->text(), QStringLiteral("7.2000"));

    // What needs every sample, worked out on a worker: the drifting well's rate (0.12 K/min)
    // reaches 0.02 K/min once the samples reach back the whole 60 s window, the step's at the
    // step; against A1, A2's statistics are those of the difference.
    QTRY_VERIFY(!stats->answering() && stats->rows()[1].answer);
    QCOMPARE(*stats->rows()[0].answer->onset, 160.0);
    // The step's: the first sample whose window's least-squares slope reaches the threshold.
    std::optional<double> step_onset;
    for (int i = 1600; i <= 4500 && !step_onset; ++i) {
        double mt = 0, mx = 0, stt = 0, stx = 0;
        for (int k = i - 599; k <= i; ++k) mt += k * 0.1 / 600, mx += stepping(k * 0.1) / 600;
        for (int k = i - 599; k <= i; ++k) stt += (k * 0.1 - mt) * (k * 0.1 - mt), stx += (k * 0.1 - mt) * (stepping(k * 0.1) - mx);
        if (stx / stt * 60 >= 0.02) step_onset = i * 0.1;
    }
    QVERIFY(step_onset && *step_onset > 300);
    QVERIFY(std::abs(*stats->rows()[1].answer->onset - *step_onset) < 1e-9);
    QCOMPARE(stats->rows()[1].answer->peak->first, 21.0);
    QCOMPARE(viewer->plot().onset_mark_count(), 2);
    double area = 0;
    for (int i = 1001; i <= 4500; ++i) area += 0.1 * (stepping(i * 0.1) + stepping((i - 1) * 0.1)) / 2;
    QVERIFY(std::abs(stats->rows()[1].answer->area - area) < 1e-6);
    stats->set_reference(0);
    QTRY_VERIFY(!stats->answering() && stats->rows()[1].moments.count() > 0 && stats->rows()[1].answer &&
                stats->rows()[1].moments.mean() < 1);
    auto difference = [](double t) { return stepping(t) - drifting(t); };
    stats::SpanMoments expected;
    for (int i = 1000; i <= 4500; ++i) expected.add(i * 0.1, difference(i * 0.1));
    compare_moments(stats->rows()[1].moments, expected);
    QCOMPARE(stats->rows()[0].moments.max(), 0.0);  // A1 against itself
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("3501"));
    stats->set_reference(std::nullopt);
    QTRY_VERIFY(!stats->answering() && stats->rows()[1].moments.mean() > 19);

    // The plate: wells coloured by a column over the span (the highest red, the lowest blue), or
    // by their temperatures at a time of the run, replayed.
    stats->colour_plate_by(SpanStatisticsWindow::PlateResult::Mean);
    PlateView* plate = stats->plate();
    QCOMPARE(*plate->value(0), stats->rows()[0].moments.mean());
    QCOMPARE(*plate->value(1), stats->rows()[1].moments.mean());
    QVERIFY(!plate->value(2));
    const bool first_higher = *plate->value(0) > *plate->value(1);
    QCOMPARE(plate->colour(first_higher ? 0 : 1), QColor(255, 0, 0));
    QCOMPARE(plate->colour(first_higher ? 1 : 0), QColor(0, 0, 255));
    stats->colour_plate_by(SpanStatisticsWindow::PlateResult::Onset);
    QCOMPARE(*plate->value(1), *step_onset);
    QCOMPARE(plate->cell_text(0), viewer->plot().time_text(160.0));
    stats->replay_at(200);
    QCOMPARE(*plate->value(1), 20.0);
    QCOMPARE(*plate->value(0), drifting(200));
    stats->replay_at(400);
    QCOMPARE(*plate->value(1), 21.0);
    stats->replay_at(0);
    stats->play_replay(true);
    QTRY_VERIFY(*plate->value(0) > drifting(30));  // moving through the run
    stats->play_replay(false);
    QVERIFY(!stats->findChild<QPushButton*>(QStringLiteral("plate_play"))->isChecked());

    viewer->plot().zoom_time(0.25);  // a held view about the middle
    stats->set_span_source(SpanStatisticsWindow::SpanSource::Visible);
    const auto [lower, upper] = viewer->plot().visible_time_range();
    QVERIFY(lower > 1 && upper < 599);
    compare_moments(stats->rows()[0].moments, plain_moments(drifting, ROWS, 0.1, lower, upper));

    stats->set_span_source(SpanStatisticsWindow::SpanSource::Measured);
    QVERIFY(stats->rows().empty() && stats->problem().startsWith("No measured points"));

    const_cast<ChannelTable&>(viewer->channel_table()).set_visible(1, false);
    stats->set_typed_span(QString(), QStringLiteral("00:00:59.95"));  // no start known: not a time here
    QVERIFY2(stats->problem().contains("start is not known"), qPrintable(stats->problem()));
    stats->set_typed_span(QString(), QStringLiteral("59.95"));
    QCOMPARE(stats->rows().size(), std::size_t{1});  // A2 is hidden
    QCOMPARE(stats->rows()[0].moments.count(), std::size_t{600});
    QPushButton* copy = stats->findChild<QPushButton*>(QStringLiteral("span_copy"));
    copy->click();
    const QString csv = QString::fromStdString(span_rows_csv(stats->rows()));
    QCOMPARE(QApplication::clipboard()->text(), csv);
    QVERIFY(csv.startsWith("channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h,onset_s,peak_C,peak_s,area_K_s\r\nA1,A1,600,"));
    const QString saved = rig.dir.filePath("stats.csv");
    rig.prompter->save_answers = {saved};
    stats->findChild<QPushButton*>(QStringLiteral("span_save"))->click();
    QFile written(saved);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), csv);
    viewer->close();
}

// The traces a run was saved with are computed again over its channels when it is opened; one
// of a kind the program does not know, or over a channel the file lacks, is said, not guessed.
void TestRunViewer::derived_traces_come_back_with_an_opened_run()
{
    Rig rig;
    MainWindow& w = rig.open();
    const QString path = rig.dir.filePath("derived.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("A1_Timestamp (s),A1_Temp (C),A1_Annotations,BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations\r\n");
    for (int i = 0; i < 1200; ++i) {
        const double t = i * 0.1;
        f.write(QStringLiteral("%1,%2,,%1,%3,\r\n").arg(t, 0, 'f', 1).arg(drifting(t), 0, 'f', 6).arg(stepping(t), 0, 'f', 6).toLatin1());
    }
    f.close();
    RunDescription d;
    d.derived = {{QStringLiteral("reference_difference"),
                  {QStringLiteral("A1"), QStringLiteral("BlockRef00")},
                  {},
                  QStringLiteral("A1 − BlockRef00")},
                 {QStringLiteral("rate"), {QStringLiteral("A1")}, {30}, QStringLiteral("dA1/dt")},
                 {QStringLiteral("smoothed"), {QStringLiteral("A1")}, {}, QStringLiteral("A1 smoothed")},
                 {QStringLiteral("reference_difference"), {QStringLiteral("A1"), QStringLiteral("Z9")}, {}, QStringLiteral("A1 − Z9")}};
    QFile side(run_description_path(path));
    QVERIFY(side.open(QIODevice::WriteOnly));
    side.write(run_description_json(d));
    side.close();
    RunViewer* viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer && viewer->loaded());
    const ChannelTable& table = viewer->channel_table();
    QCOMPARE(table.derived().size(), std::size_t{2});
    QCOMPARE(table.controller(1000)->get_display_name(), QStringLiteral("A1 − BlockRef00"));
    const ChannelLog& delta = table.controller(1000)->logged_data();
    QCOMPARE(delta.size(), std::size_t{1200});
    for (std::size_t i = 0; i < delta.size(); i += 97)
        QVERIFY(std::abs(delta.temperature(i) - (drifting(delta.time(i)) - stepping(delta.time(i)))) < 1e-6);
    const ChannelLog& rate = table.controller(1001)->logged_data();
    QVERIFY(rate.size() > 800);
    QVERIFY(std::abs(rate.temperature(rate.size() - 1) - 0.12) < 1e-6);  // 0.002 K/s
    QVERIFY2(viewer->notice().contains("A1 smoothed, A1 − Z9"), qPrintable(viewer->notice()));
    viewer->plot().draw_now();
    QVERIFY(viewer->plot().legend_names().contains(QStringLiteral("dA1/dt")));
    QCOMPARE(viewer->plot().line(1001)->valueAxis(), viewer->plot().single_plot()->yAxis2);
    // The plot's picture has them; the analysis of the run does not take them for channels.
    for (const ChannelController* c : table.controllers()) QVERIFY(c->channel_id() < DERIVED_CHANNEL_BASE);
    viewer->close();
}

// Tools ▸ Span Statistics… over the live run: a span open at its end takes in the samples that
// arrive while the window is open.
void TestRunViewer::span_statistics_follow_the_live_edge()
{
    Rig rig;
    MainWindow& w = rig.open();
    w.on_config_received(infrared_reader(4));
    auto feed = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            w.process_data(0, 0, 30.0 + 0.01 * i, "IR_AVG");
            rig.clock->advance(0.5);
        }
    };
    feed(0, 100);
    part<QAction>(w, "span_statistics_action")->trigger();
    SpanStatisticsWindow* stats = w.tool_windows().span_statistics();
    QVERIFY(stats && stats->isVisible());
    stats->set_typed_span(QStringLiteral("10"), QString());
    QCOMPARE(stats->rows().at(0).moments.count(), std::size_t{80});  // 10 s … 49.5 s
    feed(100, 150);
    QTRY_COMPARE(stats->rows().at(0).moments.count(), std::size_t{130});
    QVERIFY(std::abs(stats->rows().at(0).moments.max() - 31.49) < 1e-9);
}

// A description beside a small run that is larger than any description of it is not read; one
// with more notes than can be drawn, or a note longer than a mark shows, is read in part, and
// the viewer says so.
void TestRunViewer::a_side_file_never_costs_more_than_its_run()
{
    Rig rig;
    MainWindow& w = rig.open();
    const QString path = rig.dir.filePath("small.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("A1_Timestamp (s),A1_Temp (C),A1_Annotations\r\n");
    for (int row = 0; row < 20; ++row) f.write(QByteArray::number(row * 0.1, 'f', 1) + ",25.0,\r\n");
    f.close();
    const auto describe = [&](int notes, int long_text) {
        QByteArray json = R"({"format":"vorin-run-description","notes":[)";
        for (int i = 0; i < notes; ++i)
            json += (i ? "," : "") + QByteArray(R"({"channel":"A1","time":0.5,"text":")") + (i == 0 ? QByteArray(long_text, 'x') : "n") + "\"}";
        json += "]}";
        QFile d(path + ".run.json");
        return d.open(QIODevice::WriteOnly) && d.write(json) == json.size();
    };
    QVERIFY(describe(200000, 0));  // about 8 MB beside a file of 300 bytes
    RunViewer* viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer && viewer->loaded());
    QVERIFY2(viewer->notice().contains("larger than a description of this run can be"), qPrintable(viewer->notice()));
    QCOMPARE(viewer->plot().single_plot()->itemCount(), 0);
    viewer->close();
    QVERIFY(describe(6000, 100000));
    viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer && viewer->loaded());
    QVERIFY2(viewer->notice().contains("6000 notes, the first 5000 drawn") && viewer->notice().contains("1 texts cut"), qPrintable(viewer->notice()));
    viewer->close();
}

// Channels keep the file's column order (the wells' order on the plate), whatever their names:
// a renamed A1 stays first, a renamed A2 second, A6 ends the first row of the array.
void TestRunViewer::a_saved_run_keeps_the_plate_order()
{
    Rig rig;
    MainWindow& w = rig.open();
    QStringList names{"Buffer blank", "zz sample"};
    for (int well = 2; well < 24; ++well) names << QChar(u'A' + well / 6) + QString::number(well % 6 + 1);
    names << "BlockRef00";
    QByteArray text;
    for (const QString& name : names) text += (name + "_Timestamp (s)," + name + "_Temp (C)," + name + "_Annotations,").toUtf8();
    text.chop(1);
    text += "\r\n";
    for (int row = 0; row < 20; ++row) {
        QByteArray line;
        for (int c = 0; c < names.size(); ++c) line += QByteArray::number(row * 0.1, 'f', 1) + "," + QByteArray::number(20 + c) + ",,";
        line.chop(1);
        text += line + "\r\n";
    }
    const QString path = rig.dir.filePath("plate.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
    f.close();
    RunViewer* viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer && viewer->loaded());
    const ChannelTable& table = viewer->channel_table();
    QCOMPARE(table.controller(0)->get_display_name(), QStringLiteral("Buffer blank"));
    QCOMPARE(table.controller(1)->get_display_name(), QStringLiteral("zz sample"));
    QCOMPARE(table.controller(5)->get_display_name(), QStringLiteral("A6"));
    QCOMPARE(table.controller(6)->get_display_name(), QStringLiteral("B1"));
    QCOMPARE(table.controller(100)->get_display_name(), QStringLiteral("BlockRef00"));
    QCOMPARE(viewer->plot().legend_names().mid(0, 3), (QStringList{"Buffer blank", "zz sample", "A3"}));
    viewer->close();
}

void TestRunViewer::a_saved_run_opens_beside_the_live_one()
{
    Rig rig;
    MainWindow& w = rig.open();
    w.on_config_received(infrared_reader(2));
    // 120,000 rows a well: more than the display series hold; A2 hot in its first seconds.
    for (int i = 0; i < 120000; ++i) {
        rig.clock->advance(0.1);
        w.process_data(0, 0, 25.0, "IR_AVG");
        w.process_data(1, 0, i < 30 ? 60.0 : 26.0, "IR_AVG");
        if (i == 10) {
            part<QLineEdit>(*w.sidebar().item(1), "annotation_input")->setText("pulse");
            part<QPushButton>(*w.sidebar().item(1), "annotate_button")->click();
        }
    }
    rig.prompter->colour_answer = QColor("#123456");
    w.choose_well_colour(1);
    const QString path = rig.dir.filePath("day.csv");
    rig.prompter->save_answers = {path};
    w.saving().save_all_channels_to_folder();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".run.json"), 60000);
    RunViewer* viewer = opened(w, *rig.prompter, path);
    QVERIFY(viewer);
    QVERIFY2(viewer->loaded(), qPrintable(viewer->error()));
    QVERIFY(viewer->windowTitle().startsWith("day.csv (read-only)"));
    QCOMPARE(part<QLabel>(*viewer, "following_label")->text(), QStringLiteral("▣ Saved run"));
    const ChannelTable& table = viewer->channel_table();
    QCOMPARE(table.size(), std::size_t(2));
    QCOMPARE(table.controller(1)->get_display_name(), QStringLiteral("A2"));
    QCOMPARE(table.controller(1)->logged_data().size(), std::size_t(120000));
    // The whole run is drawn, its first seconds too; the colour and the note come from the
    // description beside the file, and so does the clock time.
    const QCPGraph* line = viewer->plot().line(1);
    QCOMPARE(line->pen().color(), QColor("#123456"));
    double highest = 0;
    for (const QCPGraphData& p : *line->data()) highest = std::max(highest, p.value);
    QCOMPARE(highest, 60.0);
    QCOMPARE(viewer->plot().single_plot()->itemCount(), 2);  // its dashed line and its note
    viewer->plot().set_time_axis(TimeAxis::Clock);
    w.live_plot().set_time_axis(TimeAxis::Clock);
    QVERIFY(viewer->plot().time_text(0.0).contains(w.run().global_start_datetime().toString("hh:mm:ss")));
    QCOMPARE(viewer->plot().time_text(3600.0), w.live_plot().time_text(3600.0));
    // The legend hides and brings back a well here too (there is no sidebar).
    QCustomPlot* plot = viewer->plot().single_plot();
    viewer->plot().legend_entry_clicked(1, false);
    QVERIFY(!line->visible());
    QCOMPARE(plot->legend->itemCount(), 2);  // its entry stays, faded
    viewer->plot().legend_entry_clicked(1, false);
    QVERIFY(line->visible());
    viewer->plot().legend_entry_clicked(0, true);
    QVERIFY(!line->visible());
    viewer->plot().show_all_wells();
    QVERIFY(line->visible());
    // The live run goes on beside it.
    const std::size_t before = w.run().channel(0)->logged_data().size();
    rig.clock->advance(0.1);
    w.process_data(0, 0, 25.0, "IR_AVG");
    QCOMPARE(w.run().channel(0)->logged_data().size(), before + 1);
    // Its Energy Analysis reads the whole file.
    part<QPushButton>(*viewer, "viewer_analysis_button")->click();
    QVERIFY(viewer->energy_window());
    QTRY_VERIFY_WITH_TIMEOUT(viewer->energy_window()->data_keys().contains("A2"), 60000);
    viewer->close();
}

void TestRunViewer::a_journal_opens_and_bad_files_are_refused()
{
    Rig rig;
    MainWindow& w = rig.open();
    w.on_config_received(infrared_reader(2));
    for (int i = 0; i < 50; ++i) {
        rig.clock->advance(0.1);
        w.process_data(0, 0, 25.0 + i, "IR_AVG");
    }
    w.journal()->sync();
    RunViewer* viewer = opened(w, *rig.prompter, w.journal()->path());
    QVERIFY(viewer);
    QVERIFY2(viewer->loaded(), qPrintable(viewer->error()));
    QCOMPARE(viewer->channel_table().controller(0)->logged_data().size(), std::size_t(50));
    QCOMPARE(viewer->plot().line(0)->dataCount(), 50);
    // Every format Open Run knows is offered, and the Energy Analysis's Load reads it too.
    QCOMPARE(run_files_filter(), QStringLiteral("Runs (*.csv *.vjournal);;All Files (*)"));
    const energy::LoadResult analysed = load_run_for_analysis(w.journal()->path(), {});
    QVERIFY2(analysed.ok(), qPrintable(analysed.message));
    QCOMPARE(analysed.data.keys(), QStringList{"Ch0"});
    QCOMPARE(analysed.data.items().front().second.time.size(), std::size_t(50));
    QCOMPARE(analysed.data.items().front().second.temp.back(), 25.0 + 49);
    // Not a run: said in the window, nothing drawn, nothing else touched.
    const QString junk = rig.dir.filePath("junk.csv");
    {
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("no,run,here\n") > 0);
    }
    RunViewer* refused = opened(w, *rig.prompter, junk);
    QVERIFY(refused && !refused->loaded());
    QVERIFY2(part<QLabel>(*refused, "viewer_status")->text().startsWith("Could not open the run: "),
             qPrintable(part<QLabel>(*refused, "viewer_status")->text()));
    QCOMPARE(refused->channel_table().size(), std::size_t(0));
    // More wells than a reader numbers: refused, not mixed up with the block references.
    const QString wide = rig.dir.filePath("wide.csv");
    {
        QFile f(wide);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray header, row;
        for (int c = 0; c < 101; ++c) {
            header += (c ? "," : "") + QByteArray("W") + QByteArray::number(c) + "_Timestamp (s),W" + QByteArray::number(c) + "_Temp (C)";
            row += (c ? "," : "") + QByteArray("0.1,25.0");
        }
        QVERIFY(f.write(header + "\n" + row + "\n") > 0);
    }
    RunViewer* too_wide = opened(w, *rig.prompter, wide);
    QVERIFY(too_wide && !too_wide->loaded());
    QCOMPARE(too_wide->error(), QStringLiteral("the file holds more than 100 wells or 100 block references"));
    // A cancelled dialog opens nothing.
    const int count = static_cast<int>(w.run_files().run_viewers().size());
    rig.prompter->open_answers.clear();
    part<QAction>(w, "open_run_action")->trigger();
    QCOMPARE(static_cast<int>(w.run_files().run_viewers().size()), count);
    // Closing the program closes its viewers.
    QPointer<RunViewer> kept(viewer);
    w.close();
    QTRY_VERIFY(kept.isNull());
}

// Cancel, pressed while the file is read: nothing is shown, the window says so.
void TestRunViewer::opening_can_be_cancelled()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.csv");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray text = "A1_Timestamp (s),A1_Temp (C),A1_Annotations\r\n";
        for (int i = 0; i < 600000; ++i) text += QByteArray::number(i * 0.1, 'f', 6) + ",25.0000,\r\n";
        QVERIFY(f.write(text) == text.size());  // about 12 MB: several blocks to read
    }
    RunViewer viewer(path, std::make_shared<RecordingPrompter>(), dir.path());
    QSignalSpy opened(&viewer, &RunViewer::opened);
    part<QPushButton>(viewer, "viewer_cancel")->click();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("cancelled"));
    QCOMPARE(part<QLabel>(viewer, "viewer_status")->text(), QStringLiteral("Opening cancelled."));
    QVERIFY(!viewer.loaded());
    QCOMPARE(viewer.channel_table().size(), std::size_t(0));
}

QTEST_MAIN(TestRunViewer)
#include "test_run_viewer.moc"
