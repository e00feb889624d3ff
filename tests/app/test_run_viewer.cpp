// Open Run: a run saved by this program (its CSV and the description beside it) or a recovery
// journal, read-only in a window of its own, while the live run goes on.
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <qcustomplot.h>

#include "analysis/energy_analysis_window.h"
#include "app/live_plot.h"
#include "app/opened_run.h"
#include "app/run_viewer.h"
#include "recording/run_journal.h"
#include "run/channel_table.h"
#include "support/window_rig.h"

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
};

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
