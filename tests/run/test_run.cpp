// The run without any window: its one ingest path, the channels it makes itself, its state,
// a saved run taken over, derived series, and its journal as a listener.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "common/clock.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "run/derived_series.h"
#include "run/derived_traces.h"
#include "run/journal_keeper.h"
#include "run/run.h"

using namespace vorin;

class TestRun : public QObject {
    Q_OBJECT
private slots:
    void a_readers_rows_start_the_run_and_make_the_channels_it_does_not_announce();
    void samples_the_run_cannot_hold_are_dropped();
    void status_and_led_levels_are_the_runs_and_said_once();
    void a_saved_run_is_taken_over_whole();
    void a_difference_follows_its_inputs_as_a_recomputation_would();
    void references_rates_and_drift_corrections_have_known_answers();
    void a_long_trace_is_worked_out_on_a_worker_and_misses_no_row();
    void the_registry_refuses_what_it_cannot_make();
    void the_journal_follows_the_run_without_a_window();
    void a_run_keeping_only_the_newest_passes_every_row_to_its_journal();
};

namespace {

// A run of a four-well photodiode reader with calibrations for wells 0 and 1.
struct FourWells {
    ManualClock clock{1000.0};
    Run run{clock};
    FourWells()
    {
        run.set_default_colours([](int id) { return id >= BLOCK_REF_CHANNEL_BASE ? QColor(Qt::gray) : QColor(Qt::blue); });
        for (int id = 0; id < 4; ++id) run.add_channel(id, QColor(Qt::red), run.grid_name(id));
    }
};

}  // namespace

void TestRun::a_readers_rows_start_the_run_and_make_the_channels_it_does_not_announce()
{
    FourWells f;
    QSignalSpy started(&f.run, &Run::started_run);
    std::vector<std::pair<int, bool>> taken;
    f.run.listen_to_samples([&taken](int id, bool stored) { taken.emplace_back(id, stored); });
    QSignalSpy added(&f.run.channels(), &ChannelTable::added);
    f.run.ingest(RunSample::reading(100, 0, 30.5, QStringLiteral("BLOCK"), 1002.0));
    QCOMPARE(started.size(), 1);
    QCOMPARE(f.run.global_start_time(), 1002.0);
    QCOMPARE(added.size(), 1);
    const ChannelRecord* block = f.run.channels().find(100);
    QVERIFY(block);
    QCOMPARE(block->kind, ChannelKind::BlockReference);
    QCOMPARE(block->controller->get_display_name(), QStringLiteral("BlockRef00"));
    QCOMPARE(block->colour, QColor(Qt::gray));
    QCOMPARE(block->controller->logged_data().size(), std::size_t(1));
    QCOMPARE(taken, (std::vector<std::pair<int, bool>>{{100, true}}));

    // Board temperatures of infrared wells are channels only while they are kept.
    f.run.reader().hw_reader_type = QStringLiteral("mlx_ir");
    f.run.ingest(RunSample::reading(1, 0, 25.0, QStringLiteral("IR_BDTMP"), 1003.0));
    QVERIFY(!f.run.channels().contains(1 + IR_BOARD_TEMP_CHANNEL_OFFSET));
    f.run.keep_board_temperatures(true);
    f.run.ingest(RunSample::reading(1, 0, 25.0, QStringLiteral("IR_BDTMP"), 1003.0));
    const ChannelRecord* board = f.run.channels().find(1 + IR_BOARD_TEMP_CHANNEL_OFFSET);
    QVERIFY(board);
    QCOMPARE(board->controller->get_display_name(), QStringLiteral("A2 Board"));
    QCOMPARE(board->controller->logged_data().size(), std::size_t(1));
    QCOMPARE(started.size(), 1);  // one start per run
}

void TestRun::samples_the_run_cannot_hold_are_dropped()
{
    FourWells f;
    // A watched reader's samples wait for its start.
    f.run.ingest(RunSample::converted(0, 1.0, 20.0, 1000.0, QStringLiteral("T")));
    QVERIFY(f.run.channel(0)->logged_data().empty());
    QVERIFY(!f.run.started());
    f.run.start_at(999.0);
    struct Case {
        RunSample sample;
        int channel;
        std::size_t rows;
    };
    const Case cases[] = {
        {RunSample::converted(0, 1.0, 20.0, 1000.0, QStringLiteral("T")), 0, 1},
        {RunSample::converted(7, 1.0, 20.0, 1000.0, QStringLiteral("T")), 7, 0},  // a well the reader lacks
        {RunSample::converted(-1, 1.0, 20.0, 1000.0, QString()), -1, 0},
        {RunSample::recorded(1, 2.0, 0.0, 21.0, QString()), 1, 1},          // a saved row goes straight in
        {RunSample::converted(101, 1.0, 30.0, 1000.0, QString()), 101, 1},  // a block reference is made
    };
    for (const Case& c : cases) {
        f.run.ingest(c.sample);
        const ChannelController* channel = f.run.channel(c.channel);
        QCOMPARE(channel ? channel->logged_data().size() : std::size_t(0), c.rows);
    }
    f.run.set_paused(true);
    f.run.ingest(RunSample::converted(0, 2.0, 20.0, 1001.0, QStringLiteral("T")));
    QCOMPARE(f.run.channel(0)->logged_data().size(), std::size_t(1));
}

void TestRun::status_and_led_levels_are_the_runs_and_said_once()
{
    FourWells f;
    QSignalSpy status(&f.run, &Run::status_changed);
    QSignalSpy led(&f.run, &Run::led_level_changed);
    QCOMPARE(f.run.status(2), ChannelStatus::NotCalibrated);
    QCOMPARE(f.run.led_level(2), DEFAULT_LED_LEVEL);
    f.run.set_status(2, ChannelStatus::Calibrating);
    f.run.set_status(2, ChannelStatus::Calibrating);
    f.run.set_led_level(2, 55);
    f.run.set_led_level(2, 55);
    f.run.set_status(9, ChannelStatus::Active);  // no such channel
    QCOMPARE(status.size(), 1);
    QCOMPARE(led.size(), 1);
    QCOMPARE(f.run.status(2), ChannelStatus::Calibrating);
    QCOMPARE(f.run.led_level(2), 55);
    f.run.channels().remove(2);
    f.run.add_channel(2, QColor(Qt::red), QStringLiteral("B1"));
    QCOMPARE(f.run.status(2), ChannelStatus::NotCalibrated);  // a channel made again starts over
    QCOMPARE(f.run.led_level(2), DEFAULT_LED_LEVEL);
}

void TestRun::a_saved_run_is_taken_over_whole()
{
    std::unique_ptr<Run> read = Run::saved();
    read->restore_start(QDateTime(QDate(2026, 5, 1), QTime(9, 30)));
    read->add_channel(0, QColor(Qt::green), QStringLiteral("Sample"));
    read->add_channel(100, QColor(Qt::gray), QStringLiteral("BlockRef00"));
    std::vector<RunSample> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(RunSample::recorded(i % 2 ? 100 : 0, i, 0.0, 20.0 + i, QString()));
    read->ingest(rows.data(), rows.size());

    std::unique_ptr<Run> shown = Run::saved();
    QSignalSpy added(&shown->channels(), &ChannelTable::added);
    shown->adopt(*read);
    QVERIFY(read->channels().empty());
    QCOMPARE(added.size(), 2);
    QCOMPARE(shown->global_start_datetime(), QDateTime(QDate(2026, 5, 1), QTime(9, 30)));
    QCOMPARE(shown->channels().find(0)->colour, QColor(Qt::green));
    QCOMPARE(shown->channel(0)->logged_data().size(), std::size_t(5));
    QCOMPARE(shown->channel(100)->logged_data().temperature(4), 29.0);
    read.reset();  // the channels live on in the run that took them
    QCOMPARE(shown->channel(0)->get_display_name(), QStringLiteral("Sample"));
    // The controller asks the run that holds it now for its start (a new row's time).
    QCOMPARE(shown->channel(0)->_generate_default_filename().contains(QStringLiteral("2026-05-01")), true);
}

void TestRun::a_difference_follows_its_inputs_as_a_recomputation_would()
{
    FourWells f;
    f.run.start_at(1000.0);
    DerivedSeriesSet derived(f.run);
    // Added before the samples: it follows them; added after: it computes over the logs.
    const int live = derived.add({QStringLiteral("difference"), {0, 1}});
    QVERIFY(live >= 0);
    for (int i = 0; i < 50; ++i) {
        const double t = i * 0.5;
        f.run.ingest(RunSample::converted(i % 3 == 0 ? 1 : 0, t, 20.0 + 0.1 * i + (i % 3 == 0 ? -1.0 : 0.0), 1000.0 + t, QString()));
    }
    const int later = derived.add({QStringLiteral("difference"), {0, 1}});
    const DerivedSeries& a = derived.series(live);
    const DerivedSeries& b = derived.series(later);
    QVERIFY(a.time.size() > 40);
    QCOMPARE(a.time, b.time);
    QCOMPARE(a.value, b.value);
    // Row 0 is well 1's (19.0); row 1, well 0's first (20.1), gives the first difference.
    QCOMPARE(a.time.front(), 0.5);
    QCOMPARE(a.value.front(), 20.1 - 19.0);
    // A cleared input starts the series over: nothing until both have rows again.
    f.run.channel(1)->clear_data();
    QVERIFY(derived.series(live).time.empty());
    f.run.ingest(RunSample::converted(0, 30.0, 25.0, 1030.0, QString()));
    QVERIFY(derived.series(live).time.empty());
    f.run.ingest(RunSample::converted(1, 30.5, 24.0, 1030.5, QString()));
    QCOMPARE(derived.series(live).value, std::vector<double>{1.0});
}

namespace {

double block(double t) { return 20.0 + 0.01 * t; }
double warming_well(double t) { return block(t) + 0.5 + (t < 60 ? 0.0 : 0.01 * (t - 60)); }  // 0.6 K/min from 60 s
double blank_above(double t) { return block(t) + 0.2; }
double blank_below(double t) { return block(t) - 0.2; }

}  // namespace

// Each kind over rows that interleave as a reader's do, checked against the values written
// down here; added before the rows (it follows them) and after (it computes over the logs),
// the same series.
void TestRun::references_rates_and_drift_corrections_have_known_answers()
{
    FourWells f;
    f.run.start_at(1000.0);
    DerivedSeriesSet derived(f.run);
    const std::vector<TransformRequest> requests = {
        {QStringLiteral("reference_difference"), {0, 100}},
        {QStringLiteral("reference_difference"), {0, 1, 2}},  // the mean of two blanks
        {QStringLiteral("rate"), {0}, {30}},
        {QStringLiteral("rate"), {0, 100}, {30}},  // of ΔT
        {QStringLiteral("drift_corrected"), {1}, {0, 40}},
    };
    std::vector<int> live;
    for (const TransformRequest& r : requests) live.push_back(derived.add(r));
    QVERIFY(std::find(live.begin(), live.end(), -1) == live.end());
    // The block every 0.5 s; the wells 0.1 s after it (the block is interpolated between two).
    for (int i = 0; i <= 400; ++i) {
        const double t = i * 0.5;
        f.run.ingest(RunSample::converted(100, t, block(t), 1000 + t, QString()));
        for (auto [id, value] : {std::pair{0, &warming_well}, {1, &blank_above}, {2, &blank_below}})
            if (i < 400) f.run.ingest(RunSample::converted(id, t + 0.1, value(t + 0.1), 1000 + t + 0.1, QString()));
    }
    const DerivedSeries& delta = derived.series(live[0]);
    QCOMPARE(delta.time.size(), std::size_t{400});  // every well sample inside the block's time
    for (std::size_t i = 0; i < delta.time.size(); ++i) {
        const double t = delta.time[i];
        QVERIFY(std::abs(delta.value[i] - (warming_well(t) - block(t))) < 1e-9);
        QCOMPARE(derived.series(live[1]).value[i], delta.value[i]);
    }
    const DerivedSeries& rate = derived.series(live[2]);
    QVERIFY(std::abs(rate.time.front() - 30.1) < 1e-9);  // once the samples reach back 30 s
    for (std::size_t i = 0; i < rate.time.size(); ++i) {
        const double t = rate.time[i];
        if (t > 90.2 && t < 199)
            QVERIFY2(std::abs(rate.value[i] - 1.2) < 1e-6, qPrintable(QString::number(rate.value[i])));  // block + climb
        if (t < 60) QVERIFY(std::abs(rate.value[i] - 0.6) < 1e-6);                                       // the block's 0.6 K/min alone
    }
    const DerivedSeries& rate_of_delta = derived.series(live[3]);
    for (std::size_t i = 0; i < rate_of_delta.time.size(); ++i) {
        const double t = rate_of_delta.time[i];
        if (t < 60) QVERIFY(std::abs(rate_of_delta.value[i]) < 1e-6);
        if (t > 90.2) QVERIFY(std::abs(rate_of_delta.value[i] - 0.6) < 1e-6);
    }
    const DerivedSeries& drift = derived.series(live[4]);
    QCOMPARE(drift.time.size(), std::size_t{400});             // the baseline's samples given out once it closed
    for (double v : drift.value) QVERIFY(std::abs(v) < 1e-9);  // the blank is its baseline's line
    // Computed over the logs afterwards: the same.
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const int later = derived.add(requests[k]);
        QCOMPARE(derived.series(later).time, derived.series(live[k]).time);
        for (std::size_t i = 0; i < derived.series(later).value.size(); ++i)
            QVERIFY(std::abs(derived.series(later).value[i] - derived.series(live[k]).value[i]) < 1e-9);
    }
}

// A trace over many rows is gone through on a worker; the rows that arrive meanwhile follow,
// so it ends as the same trace computed over the logs at once.
void TestRun::a_long_trace_is_worked_out_on_a_worker_and_misses_no_row()
{
    FourWells f;
    f.run.start_at(1000.0);
    auto feed = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const double t = i * 0.1;
            f.run.ingest(RunSample::converted(100, t, block(t), 1000 + t, QString()));
            f.run.ingest(RunSample::converted(0, t + 0.05, warming_well(t + 0.05), 1000 + t, QString()));
        }
    };
    feed(0, 50000);
    DerivedTraces& traces = f.run.derived();
    traces.set_background_rows(1000);
    const std::optional<int> id = traces.add({QStringLiteral("rate"), {0, 100}, {20}}, QStringLiteral("d(A1 − BlockRef00)/dt"), Qt::red);
    QVERIFY(id && traces.computing());
    feed(50000, 50100);  // while the worker goes through the first 50,000
    QTRY_VERIFY(!traces.computing());
    feed(50100, 50200);
    DerivedSeriesSet check(f.run);
    const DerivedSeries& expected = check.series(check.add({QStringLiteral("rate"), {0, 100}, {20}}));
    const ChannelLog& log = f.run.channel(*id)->logged_data();
    QCOMPARE(log.size(), expected.time.size());
    for (std::size_t i = 0; i < log.size(); i += 101) {
        QCOMPARE(log.time(i), expected.time[i]);
        QVERIFY(std::abs(log.temperature(i) - expected.value[i]) < 1e-9);
    }
    QCOMPARE(log.temperature(log.size() - 1), expected.value.back());
    // Removed while a worker has it: nothing is left behind.
    const std::optional<int> other =
        traces.add({QStringLiteral("reference_difference"), {0, 100}}, QStringLiteral("A1 − BlockRef00"), Qt::red);
    QVERIFY(other && traces.computing());
    traces.remove(*other);
    QVERIFY(!traces.computing() && !f.run.channels().contains(*other));
}

void TestRun::the_registry_refuses_what_it_cannot_make()
{
    QVERIFY(TransformRegistry::builtin().kinds().contains(QStringLiteral("difference")));
    FourWells f;
    DerivedSeriesSet derived(f.run);
    QCOMPARE(derived.add({QStringLiteral("no such kind"), {0, 1}}), -1);
    QCOMPARE(derived.add({QStringLiteral("difference"), {0}}), -1);
    QCOMPARE(derived.add({QStringLiteral("difference"), {2, 2}}), -1);
    for (const TransformRequest& bad : std::initializer_list<TransformRequest>{{QStringLiteral("reference_difference"), {0}},
                                                                               {QStringLiteral("reference_difference"), {0, 0}},
                                                                               {QStringLiteral("rate"), {}},
                                                                               {QStringLiteral("rate"), {0}, {0}},
                                                                               {QStringLiteral("rate"), {0}, {NAN}},
                                                                               {QStringLiteral("drift_corrected"), {0}, {50, 10}},
                                                                               {QStringLiteral("drift_corrected"), {0, 1}, {0, 10}},
                                                                               {QStringLiteral("drift_corrected"), {0}}})
        QCOMPARE(derived.add(bad), -1);
    QCOMPARE(derived.size(), std::size_t(0));
}

void TestRun::the_journal_follows_the_run_without_a_window()
{
    QTemporaryDir folder;
    FourWells f;
    JournalKeeper keeper(f.run, folder.path());
    QSignalSpy unprotected(&keeper, &JournalKeeper::unprotected);
    QObject::connect(&f.run, &Run::started_run, &keeper, &JournalKeeper::start);
    for (int i = 0; i < 20; ++i) f.run.ingest(RunSample::reading(100, 0, 30.0 + i, QStringLiteral("BLOCK"), 1000.0 + i));
    QVERIFY(keeper.journal());
    QCOMPARE(unprotected.size(), 1);
    QVERIFY(unprotected.first().at(0).toString().isEmpty());  // protected
    keeper.journal()->sync();
    const JournalRead read = read_journal(keeper.journal()->path(), true);
    QVERIFY(read.ok);
    QCOMPARE(read.content.samples, std::size_t(20));
    QCOMPARE(read.content.channels.at(100)->get_display_name(), QStringLiteral("BlockRef00"));
    keeper.finish();
    QVERIFY(!keeper.journal());
}

// The recorder's runs: nobody reads them back, so a channel keeps only its newest row and the
// journal has every row, note and clearing.
void TestRun::a_run_keeping_only_the_newest_passes_every_row_to_its_journal()
{
    QTemporaryDir folder;
    ManualClock clock(1000.0);
    Run run(clock);
    run.set_keeping(ChannelController::Keeping::Newest);
    run.start_at(QDateTime::fromMSecsSinceEpoch(1'000'000));
    QCOMPARE(run.global_start_time(), 1000.0);
    JournalKeeper keeper(run, folder.path());
    QVERIFY(keeper.start());
    ChannelController& well = run.add_channel(0, QColor(), QStringLiteral("A1"));
    QVERIFY(!well.add_annotation(QStringLiteral("before any row")));  // nothing to note it on
    std::vector<RunSample> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back(RunSample::recorded(0, i * 0.1, 0.0, 20.0 + i * 0.001, QStringLiteral("T")));
    run.ingest(rows.data(), rows.size());
    QVERIFY(well.logged_data().empty() && well.time_data().empty() && well.overview().buckets().empty());
    const auto noted = well.add_annotation(QStringLiteral("ligand"));
    QVERIFY(noted);
    QCOMPARE(noted->first, 499.9);
    keeper.journal()->sync();
    const JournalRead before = read_journal(keeper.journal()->path(), true);
    QVERIFY(before.ok);
    const ChannelLog& kept = before.content.channels.at(0)->logged_data();
    QCOMPARE(kept.size(), std::size_t(5000));
    QCOMPARE(kept.temperature(4999), 20.0 + 4999 * 0.001);
    QCOMPARE(kept.annotation(4999), QStringLiteral("ligand"));
    well.clear_data(well.current_tag_id());
    run.ingest(RunSample::recorded(0, 600.0, 0.0, 30.0, QStringLiteral("T")));
    keeper.journal()->sync();
    const JournalRead read = read_journal(keeper.journal()->path(), true);
    QVERIFY(read.ok);
    const ChannelLog& log = read.content.channels.at(0)->logged_data();
    QCOMPARE(log.size(), std::size_t(1));  // cleared, then one more
    QCOMPARE(log.time(0), 600.0);
    QCOMPARE(read.content.channels.at(0)->get_display_name(), QStringLiteral("A1"));
    keeper.finish();
}

QTEST_GUILESS_MAIN(TestRun)
#include "test_run.moc"
