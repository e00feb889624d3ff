/*
 * Checks the energy calculation and the reading and writing of channel files, without any widget.
 * The first tests call single steps (spike removal, resampling, the energy sums) with numbers
 * small enough to follow by hand; the next ones run analyze over whole DataMaps and compare its
 * text and plots. The loading tests write bytes to a temporary file, or export channel controllers
 * fed by a fake host, and read the result back. Slots whose names end in _data fill the table of
 * rows for the test of the same name. Each test builds its own data, so none relies on another
 * having run first.
 */
#include <QtTest>

#include <cmath>
#include <cstring>
#include <numeric>

#include "analysis/data_sources.h"
#include "analysis/results_file.h"
#include "recording/all_channels_export.h"
#include "support/fake_host.h"

using namespace vorin;
using namespace vorin::energy;

namespace {

// Times are computed as start + i * step instead of being added up, so a fractional step gathers
// no rounding error along the series. With n = 0 the series is empty.
Series constant(double value, int n, double step = 1.0, double start = 0.0)
{
    Series s;
    for (int i = 0; i < n; ++i) {
        s.time.push_back(start + i * step);
        s.temp.push_back(value);
    }
    return s;
}

// Equal keys and bit-equal values (NaN equals NaN).
bool same_data(const DataMap& a, const DataMap& b)
{
    // The key lists are compared in order, so the same keys in another order count as different
    // maps.
    if (a.keys() != b.keys()) return false;
    // Comparing bytes differs from == on doubles in two ways: -0.0 is not equal to 0.0, and a NaN
    // equals a NaN with the same bits. The sizes are tested first so that memcmp stays within both
    // arrays, and the empty case is split off because data() may then be null, which memcmp must
    // not be given.
    auto bits_equal = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
    };
    for (const auto& [key, series] : a.items()) {
        const Series* other = b.find(key);
        if (!other || !bits_equal(series.time, other->time) || !bits_equal(series.temp, other->temp)) return false;
    }
    return true;
}

QString write(QTemporaryDir& dir, const QByteArray& bytes)
{
    // The counter lives across calls, so the names run f1.csv, f2.csv and so on, and two calls
    // with one directory do not overwrite each other.
    static int n = 0;
    const QString path = dir.filePath(QStringLiteral("f%1.csv").arg(++n));
    // Leaving the function destroys f, which flushes and closes it, so the bytes are in the file
    // before the caller opens the path.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

}  // namespace

class TestEnergyAnalysis : public QObject {
    Q_OBJECT
private slots:
    void spikes_and_their_neighbours_go();
    void resampling_extends_constantly();
    void energy_uses_right_end_rectangles();
    void error_records();
    void block_reference_choice_and_lower_case_key();
    void zeroing_removes_a_constant_offset();
    void results_text_is_exact();
    void non_finite_times_never_enter();
    void late_samples_give_the_result_of_samples_in_order_data();
    void late_samples_give_the_result_of_samples_in_order();
    void display_names_become_keys_data();
    void display_names_become_keys();
    void loading_failures_data();
    void loading_failures();
    void loading_columns_records_and_cells();
    void exported_file_loads_back();
    void any_block_size_reads_the_same_data();
    void any_block_size_reads_the_same();
    void live_snapshot_keys();
};

void TestEnergyAnalysis::spikes_and_their_neighbours_go()
{
    // The steps between the readings are 0.1, 4.9, -4.8 and 0.1. The reading 25.0 goes together
    // with 20.1 and 20.2 on either side of it, which leaves t = 0 and t = 4. Time and value go as
    // a pair, so both arrays stay the same length.
    const auto [t, y] = remove_spikes_with_time({0, 1, 2, 3, 4}, {20.0, 20.1, 25.0, 20.2, 20.3});
    QCOMPARE(t, (std::vector<double>{0, 4}));
    QCOMPARE(y, (std::vector<double>{20.0, 20.3}));
    const auto [t2, y2] = remove_spikes_with_time({0, 1, 2, 3}, {NAN, 21.0, NAN, 21.1});
    QCOMPARE(t2, (std::vector<double>{1, 3}));  // NaN removed first; two left are kept
    const auto [t3, y3] = remove_spikes_with_time({0, 1, 2}, {0.0, 0.3, 0.6});
    QCOMPARE(y3.size(), std::size_t(3));  // 0.3 exactly is not a spike
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, remove_spikes_with_time({0, 1}, {1.0}));
}

void TestEnergyAnalysis::resampling_extends_constantly()
{
    // The arguments are values, their times, then the reference times. Between samples the value
    // is interpolated: at 2.5 it is 10 + 10 * (2.5 - 1) / (3 - 1) = 17.5. Before t = 1 the first
    // value holds, and after t = 3 the last one.
    const auto r = resample_to_reference({10.0, 20.0}, {1.0, 3.0}, {0.0, 1.0, 2.0, 2.5, 3.0, 9.0});
    QCOMPARE(r, (std::vector<double>{10.0, 10.0, 15.0, 17.5, 20.0, 20.0}));
    // Both samples lie before the first reference time, so the last value, 7.0, is used
    // throughout.
    QCOMPARE(resample_to_reference({5.0, 7.0}, {-10.0, -5.0}, {0.0, 1.0}), (std::vector<double>{7.0, 7.0}));
    // Reference times that step backwards give each point its own value, as in time order.
    const auto back = resample_to_reference({10.0, 20.0}, {1.0, 3.0}, {2.5, 2.0, 9.0, 0.0, 2.75, 1.0});
    QCOMPARE(back, (std::vector<double>{17.5, 15.0, 20.0, 10.0, 18.75, 10.0}));
}

void TestEnergyAnalysis::energy_uses_right_end_rectangles()
{
    // Each interval counts with the temperature difference at its right end: 2 * 1 = 2, then 2 + 4
    // * 2 = 10. Left ends would give 1 and 5 instead. The two part sums are kept without their
    // factors; energy combines them as 10 * capacity + 0.5 * conduction, so the last value is 10 *
    // 4 + 0.5 * 10 = 45.
    const EnergyTerms e = calculate_energy({21.0, 22.0, 24.0}, {0.0, 1.0, 3.0}, {20.0, 20.0, 20.0}, 10.0, 0.5, 20.0);
    QCOMPARE(e.conduction, (std::vector<double>{0.0, 2.0, 10.0}));
    QCOMPARE(e.capacity, (std::vector<double>{1.0, 2.0, 4.0}));
    QCOMPARE(e.energy, (std::vector<double>{10.0, 21.0, 45.0}));
}

void TestEnergyAnalysis::error_records()
{
    DataMap none;
    none.set("Ch0", constant(25, 10));
    AnalysisResult r = analyze(none, 10, 0.04, {0, 100});
    QCOMPARE(r.text, QStringLiteral("Error: Block reference data not found.\nPlease ensure the block reference is connected and collecting data."));
    QVERIFY(r.plots.empty() && r.is_error());
    DataMap empty_block;
    empty_block.set("BlockRef00", {});
    QCOMPARE(analyze(empty_block, 10, 0.04, {0, 100}).text, QStringLiteral("Error: Block reference has no data."));
    DataMap edges;
    // The two block samples lie exactly on the ends of the zeroing window, and the window does not
    // include its ends, so nothing is left to zero with.
    edges.set("BlockRef00", {{0.0, 100.0}, {25.0, 25.0}});
    edges.set("Ch0", constant(25, 3));
    QCOMPARE(analyze(edges, 10, 0.04, {0, 100}).text,
             QStringLiteral("Error: No block reference data in zeroing window [0.0, 100.0] s.\nAdjust the zeroing time range."));
    DataMap short_channel;
    short_channel.set("BlockRef00", constant(25, 10));
    // One sample is too few to analyse. The channel is passed over, and having no usable channel
    // gives a plain message rather than an error, unlike the block reference cases above.
    short_channel.set("Ch0", constant(25, 1));
    r = analyze(short_channel, 10, 0.04, {0, 5});
    QCOMPARE(r.text, QStringLiteral("No channels with sufficient data to analyze."));
    QVERIFY(!r.is_error());
    // Arrays of different length come back as an error record, never as an exception.
    DataMap uneven;
    uneven.set("BlockRef00", constant(25, 10));
    // Three times stand against two temperatures here. remove_spikes_with_time throws for such
    // input when called directly, while callers of analyze get a text to show.
    uneven.set("Ch0", {{0, 1, 2}, {25, 25}});
    r = analyze(uneven, 10, 0.04, {0, 5});
    QVERIFY(r.is_error() && r.plots.empty());
    QVERIFY(r.text.startsWith("Error: Time and data arrays must have the same length"));
}

void TestEnergyAnalysis::block_reference_choice_and_lower_case_key()
{
    DataMap data;
    // Of these three keys just the lower-case one comes out as a channel. Names starting with
    // BlockRef in this exact case are kept out of the plots, also the one that is not used as the
    // reference.
    data.set("BlockRef01", constant(30, 10));
    data.set("blockref00", constant(25, 10));
    data.set("BlockRef00", constant(25, 10));
    const AnalysisResult r = analyze(data, 10, 0.04, {0, 5});
    QCOMPARE(r.plots.size(), std::size_t(1));
    QCOMPARE(r.plots[0].label, QStringLiteral("blockref00"));
    QVERIFY(!r.text.contains("BlockRef01"));
    // QCOMPARE allows doubles a relative difference, which shrinks to nothing beside zero, so this
    // demands exact zeros.
    for (double u : r.plots[0].y) QCOMPARE(u, 0.0);  // equal to the block: no heat
}

void TestEnergyAnalysis::zeroing_removes_a_constant_offset()
{
    DataMap data;
    data.set("BlockRef00", constant(20, 50));
    data.set("Ch0", constant(21, 50));
    Series ramp = constant(20, 50);
    // The step of 0.25 stays below the 0.3 at which spike removal begins to drop samples; a larger
    // one would lose the samples around t = 25 and change the sum checked below.
    for (std::size_t i = 0; i < ramp.temp.size(); ++i) ramp.temp[i] = 20.0 + (i >= 25 ? 0.25 : 0.0);
    data.set("Ch1", ramp);
    // These five samples run from t = -100 to -96. Resampling extends the last one over the whole
    // block time, so the channel still gets a plot.
    Series early = constant(22, 5, 1.0, -100.0);  // all before the block's first time
    data.set("Ch2", early);
    const AnalysisResult r = analyze(data, 10, 0.04, {0, 10});
    QCOMPARE(r.plots.size(), std::size_t(3));
    // Ch0 sits 1 °C above the block throughout. The zeroing window measures that offset and takes
    // it away, leaving rounding error at most, hence a tolerance instead of an exact comparison.
    for (double u : r.plots[0].y) QVERIFY(std::fabs(u) < 1e-12);
    // Ch1: 0.25 °C above the block from t = 25 on; U(49) = 10·0.25 + 0.04·0.25·25 intervals.
    QVERIFY(std::fabs(r.plots[1].y.back() - (2.5 + 0.04 * 0.25 * 25)) < 1e-9);
    QCOMPARE(r.plots[1].y.front(), 0.0);
    QCOMPARE(r.plots[1].x(), data.find("BlockRef00")->time);
    // This compares the shared pointers themselves, not the times: the plots must refer to one
    // array and not to equal copies.
    QCOMPARE(r.plots[0].shared_x, r.plots[1].shared_x);  // one time base for all
}

void TestEnergyAnalysis::results_text_is_exact()
{
    DataMap data;
    data.set("BlockRef00", constant(20, 11, 10.0));
    Series ch = constant(20, 11, 10.0);
    // The last sample lies at t = 100, the end of the zeroing window, and so does not enter the
    // offset. The final energy is 10 * 0.1 + 0.04 * 0.1 * 10 = 1.04 J. The channels are listed in
    // the order they were set, Ch0 before A1, not by name.
    ch.temp.back() = 20.1;
    data.set("Ch0", ch);
    data.set("A1", constant(20, 11, 10.0));
    const AnalysisResult r = analyze(data, 10.0, 0.04, {0.0, 100.0});
    QCOMPARE(r.text, QString::fromUtf8("Energy Analysis Results\n========================================\n"
                                       "Heat Capacity (C): 10.0 J/K\nThermal Conductance (K): 0.04 W/K\n"
                                       "Zeroing window: [0.00, 100.00] s\n\nChannels analyzed: Ch0, A1\n"
                                       "Time range: 0.00 – 100.00 s\nDuration: 100.00 s\n\nFinal Energy Values:\n"
                                       "  Ch0: 1.0400 J\n  A1: 0.0000 J\n"));
    // A small conductance must be written in plain digits and not as a power of ten.
    QCOMPARE(shortest_decimal(0.0001), QStringLiteral("0.0001"));
    QCOMPARE(shortest_decimal(12.5), QStringLiteral("12.5"));
}

void TestEnergyAnalysis::non_finite_times_never_enter()
{
    const double nan = std::nan("");
    DataMap clean, dirty;
    clean.set("BlockRef00", {{0, 1, 2, 3, 4}, {20, 20, 20, 20, 20}});
    clean.set("A1", {{0, 1, 2, 3, 4}, {20, 20.1, 20.2, 20.3, 20.4}});
    dirty.set("BlockRef00", {{0, 1, 2, 3, 4, nan}, {20, 20, 20, 20, 20, 20}});
    // The reading 30 at a NaN time sits between 20.1 and 20.2. If it reached spike removal it
    // would take those two with it and change the energy, so it has to be dropped before that
    // step.
    dirty.set("A1", {{0, 1, nan, 2, 3, 4, std::numeric_limits<double>::infinity()}, {20, 20.1, 30, 20.2, 20.3, 20.4, 20.5}});
    const AnalysisResult a = analyze(clean, 10, 0.04, {0, 2.5});
    const AnalysisResult b = analyze(dirty, 10, 0.04, {0, 2.5});
    QCOMPARE(b.text, a.text);  // "Time range: 0.00 – 4.00 s", the same final energy
    QVERIFY(!b.text.contains("nan"));
    // The analysis interval: a NaN time is never inside it, sorted series or not.
    const DataMap sliced = _slice_to_window(dirty, 0, 10);
    QCOMPARE(sliced.find("A1")->time.size(), std::size_t(5));
    QCOMPARE(sliced.find("BlockRef00")->time.size(), std::size_t(5));
    // The infinite time in A1 does not count as the latest one; the result is the largest finite
    // time.
    QCOMPARE(dirty.latest_time(), std::optional<double>(4.0));
}

// Late samples: the same samples, recorded in another order.
static Series permuted(const Series& s, const std::vector<std::size_t>& order)
{
    Series out;
    // order[k] names the sample of s that is recorded k-th. Time and temperature move together, so
    // only the order of recording changes.
    for (std::size_t i : order) {
        out.time.push_back(s.time[i]);
        out.temp.push_back(s.temp[i]);
    }
    return out;
}

static std::vector<std::size_t> every_fifth_pair_swapped(std::size_t n)
{
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Swaps the pairs (3, 4), (8, 9), (13, 14) and so on. The condition i + 1 < n keeps the second
    // index of a pair inside the array.
    for (std::size_t i = 3; i + 1 < n; i += 5) std::swap(order[i], order[i + 1]);
    return order;
}

void TestEnergyAnalysis::late_samples_give_the_result_of_samples_in_order_data()
{
    QTest::addColumn<bool>("reversed");  // far out of order: the n log n path
    QTest::newRow("a few late samples") << false;
    QTest::newRow("recorded backwards") << true;
}

void TestEnergyAnalysis::late_samples_give_the_result_of_samples_in_order()
{
    QFETCH(bool, reversed);
    Series block, well;
    for (int i = 0; i < 400; ++i) {
        // The spacing is uneven but stays positive: the smallest gap is 0.1 - 0.018 = 0.082 s,
        // where i % 7 falls from 6 to 0. The times of well fall between these, so its values
        // really have to be interpolated.
        block.time.push_back(0.1 * i + 0.003 * (i % 7));
        block.temp.push_back(25 + 0.01 * i);
        well.time.push_back(0.1 * i + 0.05);
        // A slow rise, a spike (judged by its neighbours in time) and a step.
        well.temp.push_back(25.5 + 0.02 * i + (i == 150 ? 3.0 : 0.0) + (i >= 300 ? 1.0 : 0.0));
    }
    // The pair (148, 149) is among those swapped, so in recorded order the spike at 150 follows
    // sample 148. Judging neighbours by recorded order would remove 148 in place of 149, and the
    // results would differ.
    std::vector<std::size_t> order = every_fifth_pair_swapped(block.time.size());
    if (reversed) std::reverse(order.begin(), order.end());
    DataMap in_order, late;
    in_order.set("BlockRef00", block);
    in_order.set("A1", well);
    late.set("BlockRef00", permuted(block, order));
    late.set("A1", permuted(well, order));
    const AnalysisResult expected = analyze(in_order, 10, 0.04, {0, 5});
    const AnalysisResult got = analyze(late, 10, 0.04, {0, 5});
    QCOMPARE(got.text, expected.text);
    QCOMPARE(got.plots.size(), std::size_t(1));
    QVERIFY(got.plots[0].x() == expected.plots[0].x());  // bit for bit
    QVERIFY(got.plots[0].y == expected.plots[0].y);
}

void TestEnergyAnalysis::display_names_become_keys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    // The rows fix the rules: outer spaces go, BlockRef gets its usual case while the rest of the
    // name stays, channel 99 stands for the block, and "Ch" with a number loses the space but
    // keeps leading zeros. Anything else, such as "ch x" without a number, stays as typed.
    QTest::newRow("blockref00") << "blockref00" << "BlockRef00";
    QTest::newRow("BLOCKREF 2") << "BLOCKREF 2" << "BlockRef 2";
    QTest::newRow("Ch 99") << " ch 99 " << "BlockRef";
    QTest::newRow("Ch 5") << "Ch 5" << "Ch5";
    QTest::newRow("CH 012") << "CH 012" << "Ch012";
    QTest::newRow("Ch5") << "Ch5" << "Ch5";
    QTest::newRow("ch x") << "ch x" << "ch x";
    QTest::newRow("A1 Board") << " A1 Board" << "A1 Board";
}

void TestEnergyAnalysis::display_names_become_keys()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    QCOMPARE(_display_name_to_key(name), key);
}

void TestEnergyAnalysis::loading_failures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << "File is empty.";
    QTest::newRow("no time column") << QByteArray("a,b\r\n1,2\r\n")
                                    << "No recognised channel columns found.\n\nExpected columns like 'Ch 0_Timestamp (s)', "
                                       "'Ch 0_Temp (C)'.\nPlease use the main app's Save button to export data.";
    // Both kinds of column exist, but they belong to different channels, so this needs another
    // message than a header without any known column.
    QTest::newRow("unmatched") << QByteArray("A1_Timestamp (s),B1_Temp (C)\n1,2\n") << "Could not match timestamp and temperature columns.";
    QTest::newRow("header only") << QByteArray("A1_Timestamp (s),A1_Temp (C),A1_Annotations\r\n") << "File contained no numeric data.";
    QTest::newRow("not UTF-8") << QByteArray("A1_Timestamp (s),A1_Temp (C)\n1,\xff\n") << "The file is not valid UTF-8 text.";
}

void TestEnergyAnalysis::loading_failures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const LoadResult r = load_all_channels_csv(write(dir, content));
    QCOMPARE(r.failure, LoadResult::Failure::Format);
    QCOMPARE(r.message, message);
    // A file that cannot be opened is reported as Io and not as Format, so a caller can tell it
    // from a file with the wrong content. Its message is not fixed here, just required to be
    // there.
    const LoadResult missing = load_all_channels_csv(dir.filePath("missing.csv"));
    QCOMPARE(missing.failure, LoadResult::Failure::Io);
    QVERIFY(!missing.message.isEmpty());
}

void TestEnergyAnalysis::loading_columns_records_and_cells()
{
    QTemporaryDir dir;
    // The records differ on purpose. An empty cell or n/a drops that sample for its channel alone,
    // while nan and INF are numbers and stay. The third record stops after Sample 2, so the
    // channels to its right get nothing from it. Line ends are mixed, and the names carry stray
    // spaces.
    const QByteArray content =
        "Ch 0_Timestamp (s),Ch 0_Temp (C), Sample 2_Timestamp (s) , Sample 2_Temp (C) ,Sample 10_Timestamp (s),Sample 10_Temp (C),"
        "Ch 99_Timestamp (s),Ch 99_Temp (C),X_Timestamp (s),X_Temp (C),X_Timestamp (s),X_Temp (C)\n"
        "0,20.0,0,21,0,22,0,19,0,1,5,50\n"
        "1,,1,n/a,1,nan,1,19.5,1,2,6,60\r\n"
        "2,20.5,\"2\",\"21.5\"\n"
        "3,INF,3,21.7,3,-1e1,3,20,3,3,7,70\n";
    const LoadResult r = load_all_channels_csv(write(dir, content));
    QVERIFY2(r.ok(), qPrintable(r.message));
    // The keys come sorted as text, with "Sample 10" before "Sample 2", and not in the order of
    // the columns.
    QCOMPARE(r.data.keys(), (QStringList{"BlockRef", "Ch0", "Sample 10", "Sample 2", "X"}));
    QCOMPARE(r.data.find("Ch0")->time, (std::vector<double>{0, 2, 3}));
    QVERIFY(std::isinf(r.data.find("Ch0")->temp[2]));
    QCOMPARE(r.data.find("Sample 2")->time, (std::vector<double>{0, 2, 3}));
    QCOMPARE(r.data.find("Sample 10")->time, (std::vector<double>{0, 1, 3}));  // the short record gives it nothing
    QVERIFY(std::isnan(r.data.find("Sample 10")->temp[1]));
    QCOMPARE(r.data.find("X")->temp, (std::vector<double>{50, 60, 70}));  // the rightmost columns win
    QCOMPARE(r.data.find("BlockRef")->temp.size(), std::size_t(3));
}

void TestEnergyAnalysis::exported_file_loads_back()
{
    FakeHost host;
    host.start_run_at(0);
    std::vector<std::unique_ptr<ChannelController>> channels;
    const char* names[] = {"A1", "A2", "B1", "B2"};
    for (int i = 0; i < 4; ++i) {
        channels.push_back(std::make_unique<ChannelController>(i, host));
        channels.back()->set_channel_name(QString::fromLatin1(names[i]));
    }
    channels.push_back(std::make_unique<ChannelController>(100, host));
    channels.back()->set_channel_name(QStringLiteral("BlockRef00"));
    channels.push_back(std::make_unique<ChannelController>(200, host));
    channels.back()->set_channel_name(QStringLiteral("A1 Board"));
    for (int k = 0; k < 5; ++k) {
        host.clock = k * 0.5;
        // Each channel has its own offset of a thousandth of a degree per id, so columns mixed up
        // in the file would show in the values. B2 has id 3 and ends at 20 + 0.125 * 4 + 0.003 =
        // 20.503.
        for (auto& c : channels) c->update_data(0, 20.0 + 0.125 * k + c->channel_id() * 0.001, "IR_AVG", nullptr);
    }
    // The comma, quotes and line break would each shift the columns or split the record if the
    // export did not quote the cell.
    channels[1]->add_annotation("a, \"quoted\"\nnote");
    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    std::vector<const ChannelController*> list;
    for (auto& c : channels) list.push_back(c.get());
    QVERIFY(_write_all_channels_csv(path, list).ok);
    const LoadResult r = load_all_channels_csv(path);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.data.keys(), (QStringList{"BlockRef00", "A1", "A1 Board", "A2", "B1", "B2"}));
    QCOMPARE(r.data.find("A2")->time, (std::vector<double>{0, 0.5, 1.0, 1.5, 2.0}));
    QCOMPARE(r.data.find("B2")->temp[4], 20.503);
}

// The file is read in blocks that end anywhere: inside a quoted name with a line break in it,
// between \r and \n, inside a character of two bytes, inside a number.
void TestEnergyAnalysis::any_block_size_reads_the_same_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("values");
    // Ch0 gets the records 0, 2, 3 and 4, and the other channel 0, 2 and 3, which makes 7 values.
    // Record 1 gives none: one cell is empty and the other reads 2"2. A lone carriage return ends
    // a record too, and the last record has no line end.
    QTest::newRow("records") << QByteArray("\"Ch 0_Timestamp (s)\",\"Ch 0_Temp (C)\",\"W\r\n\u00e9_Timestamp (s)\",\"W\r\n\u00e9_Temp (C)\"\r\n"
                                           "0,20.0,0,21\r\n1,,\"1\",\"2\"\"2\"\n2,-1e300,2,nan\r3,INF,3,-0\r\n4,5")
                             << QString() << 7;
    QTest::newRow("not UTF-8 late") << QByteArray("A_Timestamp (s),A_Temp (C)\n0,1\n1,2\n2,\xc3\n3,4\n") << "The file is not valid UTF-8 text." << 0;
    QTest::newRow("character cut at the end") << QByteArray("A_Timestamp (s),A_Temp (C)\n0,1\n\xc3") << "The file is not valid UTF-8 text." << 0;
    // The two bytes form one character only when they stand side by side. With the comma between
    // them both are invalid, and a check that joined the cells would overlook it.
    QTest::newRow("character split by a comma") << QByteArray("A_Timestamp (s),A_Temp (C),\xc3,\xa9\n0,1\n") << "The file is not valid UTF-8 text." << 0;
    QTest::newRow("overlong and surrogate") << QByteArray("A_Timestamp (s),A_Temp (C),\xc0\xaf\xed\xa0\x80\n0,1\n") << "The file is not valid UTF-8 text." << 0;
    QTest::newRow("characters of every length") << QByteArray("\"\xc3\xa9,\xe2\x82\xac\xf0\x9f\x98\x80_Timestamp (s)\",\"\xc3\xa9,\xe2\x82\xac\xf0\x9f\x98\x80_Temp (C)\"\n0,1\r\n2,3\r4,5")
                                                 << QString() << 3;
    // The header alone would already be refused, yet the bad bytes after it decide the message.
    // The rest of the file therefore has to be read even once the header has failed.
    QTest::newRow("header refused, then not text") << QByteArray("X_Timestamp (s),Y_Temp (C)\r\n0,1\n\xe2\x82\n") << "The file is not valid UTF-8 text." << 0;
    QTest::newRow("header refused") << QByteArray("X_Timestamp (s),Y_Temp (C)\r\n0,\xe2\x82\xac\n") << "Could not match timestamp and temperature columns." << 0;
    QTest::newRow("no records") << QByteArray("A_Timestamp (s),A_Temp (C)\r\n") << "File contained no numeric data." << 0;
}

void TestEnergyAnalysis::any_block_size_reads_the_same()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = write(dir, content);
    QFETCH(QString, failure);
    QFETCH(int, values);
    // Reading the whole text at once gives the result that every block size below is held against.
    const LoadResult whole = load_all_channels_text(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    QCOMPARE(whole.message, failure);
    std::size_t count = 0;
    for (const auto& [key, series] : whole.data.items()) count += series.time.size();
    QCOMPARE(int(count), values);
    QCOMPARE(load_all_channels_csv(path).message, whole.message);
    // Sizes from one byte to the whole file put a block's end at every position in the content at
    // least once.
    for (qint64 block = 1; block <= content.size(); ++block) {
        const LoadResult r = load_all_channels_csv(path, {}, block);
        QCOMPARE(r.failure, whole.failure);
        QCOMPARE(r.message, whole.message);
        QVERIFY2(same_data(r.data, whole.data), qPrintable(QStringLiteral("block of %1 bytes").arg(block)));
        // Handed over block by block instead: the same rows, in the file's column order, and none kept.
        DataMap taken;
        std::vector<QString> order;
        const LoadResult streamed = stream_all_channels_csv(
            path,
            [&](const std::vector<ChannelRows>& handed) {
                for (const ChannelRows& channel : handed) {
                    const QString& key = *channel.key;
                    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
                    // find gives a pointer to a const series, so the rows gathered so far are
                    // copied, extended and set again.
                    Series so_far = taken.find(key) ? *taken.find(key) : Series{};
                    so_far.time.insert(so_far.time.end(), channel.rows->time.begin(), channel.rows->time.end());
                    so_far.temp.insert(so_far.temp.end(), channel.rows->temp.begin(), channel.rows->temp.end());
                    taken.set(key, std::move(so_far));
                }
                return true;
            },
            {}, block);
        QCOMPARE(streamed.message, whole.message);
        QVERIFY(streamed.data.items().empty());
        // Rows before a fault may already have been handed over when the fault is found, so taken
        // is compared only after a good load.
        if (!whole.ok()) continue;
        QVERIFY2(same_data(taken, whole.data), qPrintable(QStringLiteral("streamed in blocks of %1 bytes").arg(block)));
        std::vector<QString> expected_order;
        for (const QString& key : whole.column_order)
            if (taken.find(key)) expected_order.push_back(key);
        QCOMPARE(order, expected_order);
    }
}

void TestEnergyAnalysis::live_snapshot_keys()
{
    FakeHost host;
    host.start_run_at(0);
    std::map<int, std::unique_ptr<ChannelController>> channels;
    // Channel 100 never gets a sample and is therefore absent from the snapshot. Channel 0 is
    // named "Sample" but appears as Ch0: its key comes from the id.
    for (int id : {0, 1, 2, 100}) channels[id] = std::make_unique<ChannelController>(id, host);
    channels[100]->set_channel_name(QStringLiteral("BlockRef00"));
    channels[0]->set_channel_name(QStringLiteral("Sample"));
    for (int id : {0, 1, 2}) channels[id]->update_data(0, 25.0, "IR_AVG", nullptr);
    DataMap snapshot = prepare_data_dict_from_channels(controllers_of(channels));
    QCOMPARE(snapshot.keys(), (QStringList{"Ch0", "Ch1", "Ch2"}));
    channels[0]->update_data(0, 26.0, "IR_AVG", nullptr);
    QCOMPARE(snapshot.find("Ch0")->temp.size(), std::size_t(1));  // independent of later samples
}

// The guiless main creates an application without a screen connection, so these tests must not use
// widgets.
QTEST_GUILESS_MAIN(TestEnergyAnalysis)
#include "test_energy_analysis.moc"
