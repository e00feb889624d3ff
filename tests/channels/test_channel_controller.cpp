/*
 * Feeds readings into a ChannelController and checks what comes out: the returned values, the
 * bounded series, the full log, annotations, the overview and the CSV file. FakeHost stands in for
 * the program around it, supplying the clock and the run's start and noting which calibrations
 * were asked for. A run must be started on the host before update_data stores anything, and the
 * clock is moved by hand between readings. Further tests drive ChannelLog, RingBuffer and
 * RunOverview on their own, mostly where storage grows, wraps or is shared.
 */
#include <QtTest>

#include "common/constants.h"
#include "support/fake_host.h"
#include "channels/channel_log.h"
#include "channels/ring_buffer.h"
#include "channels/run_overview.h"
#include "common/json.h"

#include <unistd.h>

using namespace vorin;

namespace {

// A high-range record turns a period straight into a temperature, slope × period + intercept:
// linear(0.01, 10) gives 0.01 × 1000 + 10 = 20 for a period of 1000.
Calibration linear(double slope, double intercept)
{
    return *Calibration::from_json(Json{{"tagType", "highRange"}, {"slope", slope}, {"intercept", intercept}});
}

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of crashing.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

// QtTest runs the private slots in the order they are declared here, and each builds its own host
// and controllers. Order still matters for a_new_log_costs_little_memory, which measures the whole
// process: memory freed by a test with large logs could be reused and hide the growth, so it
// stands ahead of those.
class TestChannelController : public QObject {
    Q_OBJECT
private slots:
    void a_shared_range_never_changes_while_the_buffer_goes_on();
    void nothing_is_stored_before_the_run_starts();
    void a_new_log_costs_little_memory();
    void a_snapshot_keeps_its_rows_while_the_log_grows();
    void reference_path_stores_value_as_temperature();
    void infrared_range_is_checked_before_the_offset();
    void photodiode_path_requests_calibration_on_new_tags();
    void photodiode_without_valid_record_marks_data_but_stores_nothing();
    void photodiode_range_ends_are_open();
    void standard_record_without_real_root_gives_zero_plus_offset();
    void series_are_bounded_and_the_log_is_not();
    void zero_offset_averages_the_last_ten_seconds();
    void annotations_replace_on_the_same_row();
    void clear_keeps_the_name_and_resets_the_rest();
    void default_file_names();
    void per_channel_csv_is_written_exactly();
    void per_channel_csv_failures_are_reported();
    void the_overview_keeps_every_extreme_at_a_fixed_size();
    void shared_rows_read_the_log_across_chunks();
    void span_moments_of_a_log_equal_those_of_its_rows();
};

void TestChannelController::nothing_is_stored_before_the_run_starts()
{
    FakeHost host;
    ChannelController c(0, host);
    // Without a run there is no zero to count time from, so the reading is dropped whole: no
    // result field is filled and even the tag is not remembered.
    const auto r = c.update_data(0, 25.0, "IR_AVG", nullptr);
    QVERIFY(!r.tag && !r.frequency && !r.temperature);
    QVERIFY(c.time_data().empty());
    QVERIFY(!c.current_tag_id());
}

void TestChannelController::reference_path_stores_value_as_temperature()
{
    FakeHost host;
    host.start_run_at(500.0);
    host.clock = 510.0;
    ChannelController block(103, host);
    block.restore_zero_offset(5.0);  // never applied on this path
    // The first argument is a delay in milliseconds that is taken off the clock: 510 − 500 − 0.250
    // gives the 9.75 s checked below.
    const auto r = block.update_data(250, 250.0, "BLOCKREF3", nullptr);
    QCOMPARE(*r.temperature, 250.0);  // no range check either
    QCOMPARE(*r.tag, QStringLiteral("BLOCKREF3"));
    QVERIFY(!r.frequency);
    // The result names the tag, but a reference block never becomes the channel's current tag;
    // that is kept for the other paths.
    QVERIFY(!block.current_tag_id());
    QCOMPARE(block.time_data().back(), 9.75);
    const LogRow row = block.logged_data().row(0);
    QCOMPARE(row.channel, 103);
    QCOMPARE(row.period, 0.0);
    QCOMPARE(row.frequency, 0.0);
    QCOMPARE(row.tag, QStringLiteral("BLOCKREF3"));
    QVERIFY(block.has_received_data());
    // The time of the last update is the host's clock as it stands, with neither the run's start
    // nor the delay taken off.
    QCOMPARE(*block.last_update_time(), 510.0);
}

void TestChannelController::infrared_range_is_checked_before_the_offset()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(2, host);
    c.restore_zero_offset(1.0);
    // 199.5 passes the check and 1.0 is added afterwards, so 200.5 is stored although it lies
    // above the limit. Checking after the offset would reject it.
    QCOMPARE(*c.update_data(0, 199.5, "IR_AVG", nullptr).temperature, 200.5);
    // Both limits are themselves out: exactly 200 and exactly −100 give no temperature.
    QVERIFY(!c.update_data(0, 200.0, "IR_RAW", nullptr).temperature);
    QVERIFY(!c.update_data(0, -100.0, "IR_SMD_AVG", nullptr).temperature);
    // The last reading was rejected, yet its tag is the current one: the tag is taken over before
    // the range check decides.
    QCOMPARE(*c.current_tag_id(), QStringLiteral("IR_SMD_AVG"));
    QCOMPARE(c.temp_data().size(), std::size_t(1));
    // Infrared tags need no calibration record, so none is ever requested for them.
    QVERIFY(host.fetches.isEmpty());
}

void TestChannelController::photodiode_path_requests_calibration_on_new_tags()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(4, host);
    const Calibration cal = linear(0.01, 10.0);
    c.update_data(0, 1000.0, "AAA", &cal);
    c.update_data(0, 1000.0, "AAA", &cal);
    // Neither "N/A" nor an empty tag asks for a record, but they do end the run of AAA. When AAA
    // comes back it counts as new and is requested again, which is why it stands twice in the list
    // below.
    c.update_data(0, 1000.0, "N/A", &cal);
    c.update_data(0, 1000.0, "", &cal);
    c.update_data(0, 1000.0, "AAA", &cal);
    c.update_data(0, -1.0, "BBB", &cal);  // a dead period still changes the tag
    QCOMPARE(host.fetches, (QStringList{"4:AAA", "4:AAA", "4:BBB"}));
    QCOMPARE(*c.current_tag_id(), QStringLiteral("BBB"));
    const auto r = c.update_data(0, 1000.0, "BBB", &cal);
    // Frequency is 1,000,000 divided by the period in microseconds, so a period of 1000 happens to
    // give 1000 Hz. The temperature is 0.01 × 1000 + 10 = 20.
    QCOMPARE(*r.frequency, 1000.0);
    QCOMPARE(*r.temperature, 20.0);
    QCOMPARE(c.logged_data().row(c.logged_data().size() - 1).frequency, 1000.0);
}

void TestChannelController::photodiode_without_valid_record_marks_data_but_stores_nothing()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    // A period of zero is no sign of a working sensor: the tag is reported, but the channel does
    // not count as having received data.
    auto r = c.update_data(0, 0.0, "T1", nullptr);
    QVERIFY(!c.has_received_data());
    QCOMPARE(*r.tag, QStringLiteral("T1"));
    // from_json accepts a standard record that lacks k1; it is only at the reading that it proves
    // unusable. The period of 500 is a real one, so the channel is marked as receiving while no
    // temperature or row is made.
    const Calibration no_k1 = *Calibration::from_json(Json{{"tagType", "standard"}, {"k0", 1.0}, {"k2", 1.0}});
    r = c.update_data(0, 500.0, "T1", &no_k1);
    QVERIFY(c.has_received_data());
    QVERIFY(c.last_update_time().has_value());
    QCOMPARE(*r.tag, QStringLiteral("T1"));
    QVERIFY(!r.temperature);
    QVERIFY(c.logged_data().empty());
}

void TestChannelController::photodiode_range_ends_are_open()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    // A flat record (slope 0) puts every period at the intercept.
    const std::pair<double, bool> cases[] = {{200.0, false}, {-100.0, false}, {199.99, true}, {-99.99, true}};
    for (const auto& [celsius, kept] : cases) {
        const Calibration cal = linear(0.0, celsius);
        const auto r = c.update_data(0, 100.0, "T", &cal);
        QCOMPARE(r.temperature.has_value(), kept);
        // A reading out of range comes back without its tag as well, unlike one that merely lacks
        // a usable record, which still names it.
        QCOMPARE(r.tag.has_value(), kept);
    }
    QCOMPARE(c.logged_data().size(), std::size_t(2));
    // The check comes after the offset: 190 + 15 is out.
    c.restore_zero_offset(15.0);
    const Calibration cal = linear(0.0, 190.0);
    // 190 alone would be kept; 190 + 15 = 205 is not. This is the opposite order to the infrared
    // path, where the offset is added after the check.
    QVERIFY(!c.update_data(0, 100.0, "T", &cal).temperature);
}

void TestChannelController::standard_record_without_real_root_gives_zero_plus_offset()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    c.restore_zero_offset(0.5);
    const Calibration flat = *Calibration::from_json(Json{{"tagType", "standard"}, {"k0", 1.0}, {"k1", 2.0}, {"k2", 0}});
    // With k2 at zero there is no quadratic to solve, and the record is not solved as a straight
    // line either: the temperature falls back to 0, plus the offset of 0.5.
    QCOMPARE(*c.update_data(0, 1000.0, "T", &flat).temperature, 0.5);
    // f = 1000 Hz, 1·T² + 0·T + 2000: no real root.
    const Calibration none = *Calibration::from_json(Json{{"tagType", "standard"}, {"k0", 2000}, {"k1", 0}, {"k2", 1}});
    // The discriminant is 0² − 4 · 1 · (2000 − 1000) = −4000, so the same fallback applies.
    QCOMPARE(*c.update_data(0, 1000.0, "T", &none).temperature, 0.5);
    // 0.5·T² + 10·T + 500 = 1000 Hz → T = (−10 + √(100 + 1000)) / 1 ≈ 23.166
    const Calibration real = *Calibration::from_json(Json{{"tagType", "standard"}, {"k0", 500}, {"k1", 10}, {"k2", 0.5}});
    QCOMPARE(*c.update_data(0, 1000.0, "T", &real).temperature, -10.0 + std::sqrt(1100.0) + 0.5);
    // The two fallback values are stored like real readings, so all three are in the series.
    QCOMPARE(c.temp_data().size(), std::size_t(3));
}

void TestChannelController::series_are_bounded_and_the_log_is_not()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(100, host);
    // One reading more than the series can hold: 0 to MAX_DATA_POINTS inclusive. The first, value
    // 0 at time 0, must fall out of both series together, leaving 1.0 at 0.1 s in front, while the
    // log still starts with it.
    for (int i = 0; i <= MAX_DATA_POINTS; ++i) {
        host.clock = i * 0.1;
        // The reference path has no range check, so the counter itself can be the temperature
        // however high it goes.
        c.update_data(0, i, "BLOCKREF0", nullptr);
    }
    QCOMPARE(c.time_data().size(), std::size_t(MAX_DATA_POINTS));
    QCOMPARE(c.temp_data().size(), std::size_t(MAX_DATA_POINTS));
    QCOMPARE(c.temp_data().front(), 1.0);
    QCOMPARE(c.temp_data().back(), double(MAX_DATA_POINTS));
    QCOMPARE(c.time_data().front(), 0.1);
    QCOMPARE(c.logged_data().size(), std::size_t(MAX_DATA_POINTS + 1));
    QCOMPARE(c.logged_data().temperature(0), 0.0);
    // The copy must run from oldest to newest even after the buffer has dropped a value.
    const std::vector<double> copy = c.temp_data().to_vector();
    QCOMPARE(copy.front(), 1.0);
    QCOMPARE(copy.back(), double(MAX_DATA_POINTS));
}

void TestChannelController::zero_offset_averages_the_last_ten_seconds()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController a(0, host), b(1, host), empty(2, host), old(3, host);
    // a: 20 at t=0, then 30 at t=5..15; b: 40 at t=0..15; old only before the cut-off.
    for (int t = 0; t <= 15; ++t) {
        host.clock = t;
        a.update_data(0, t < 5 ? 20.0 : 30.0, "IR_AVG", nullptr);
        b.update_data(0, 40.0, "IR_AVG", nullptr);
        if (t < 3) old.update_data(0, 99.0, "IR_AVG", nullptr);
    }
    // Set only after the readings are stored, so the 20s and 30s of a are not shifted by it.
    a.restore_zero_offset(0.25);
    // Returning 0.0 means that no offset could be worked out, not that the offset is now zero;
    // zero_offset() tells which one is in force.
    QCOMPARE(a.calculate_zero_offset(empty), 0.0);
    QCOMPARE(a.calculate_zero_offset(old), 0.0);
    QCOMPARE(a.zero_offset(), 0.25);  // unchanged when the target has nothing recent
    // cut-off at t=5: a averages 30 over t=5..15, b averages 40
    const double expected = 40.0 - 30.0;
    QCOMPARE(a.calculate_zero_offset(b), expected);
    QCOMPARE(a.zero_offset(), expected);  // replaced, not added

    // A target whose recent readings are not finite never gives a non-finite offset.
    ChannelController bad(BLOCK_REF_CHANNEL_BASE + 4, host);
    bad.update_data(0, std::nan(""), "BLOCKREF", nullptr);
    bad.update_data(0, std::numeric_limits<double>::infinity(), "BLOCKREF", nullptr);
    QCOMPARE(a.calculate_zero_offset(bad), 0.0);
    QCOMPARE(a.zero_offset(), expected);
    bad.update_data(0, 35.0, "BLOCKREF", nullptr);
    // The clock still stands at 15, so the new reading is inside the window: 35 − 30 = 5.
    QCOMPARE(a.calculate_zero_offset(bad), 5.0);  // the finite reading alone counts
}

void TestChannelController::annotations_replace_on_the_same_row()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    // An annotation belongs to the newest row; with no row there is nothing to attach it to and
    // the result is empty. Otherwise it returns that row's time and temperature.
    QVERIFY(!c.add_annotation("nothing yet"));
    host.clock = 2.0;
    c.update_data(0, 25.0, "IR_AVG", nullptr);
    const auto first = c.add_annotation("first");
    QCOMPARE(first->first, 2.0);
    QCOMPARE(first->second, 25.0);
    c.add_annotation("second");
    QCOMPARE(c.logged_data().annotation(0), QStringLiteral("second"));
    const auto notes = c.get_annotations();
    // The log has room for one annotation per row, so the later text replaces the earlier there,
    // while the list from get_annotations keeps both in the order they were added.
    QCOMPARE(notes.size(), std::size_t(2));
    QCOMPARE(notes[0].second, QStringLiteral("first"));
}

void TestChannelController::clear_keeps_the_name_and_resets_the_rest()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    c.set_channel_name(QStringLiteral("Sample"));
    c.restore_zero_offset(2.0);
    c.update_data(0, 25.0, "IR_AVG", nullptr);
    c.add_annotation("x");
    // The argument becomes the current tag after clearing. The zero offset goes back to 0 with the
    // data, and only the user's name for the channel survives.
    c.clear_data(QStringLiteral("NEW"));
    QVERIFY(c.time_data().empty() && c.temp_data().empty() && c.logged_data().empty() && c.get_annotations().empty());
    QCOMPARE(*c.current_tag_id(), QStringLiteral("NEW"));
    QVERIFY(!c.last_update_time());
    QVERIFY(!c.has_received_data());
    QCOMPARE(c.zero_offset(), 0.0);
    QCOMPARE(c.get_display_name(), QStringLiteral("Sample"));
    // An empty name is the same as none, so the display falls back to the channel number.
    c.set_channel_name(QString());
    QCOMPARE(c.get_display_name(), QStringLiteral("Ch 0"));
}

void TestChannelController::default_file_names()
{
    FakeHost host;
    ChannelController c(7, host);
    QCOMPARE(c._generate_default_filename(), QStringLiteral("Channel-7-NoData.csv"));
    c.set_channel_name(QStringLiteral("Well 3 left"));
    QCOMPARE(c._generate_default_filename(), QStringLiteral("Well-3-left-NoData.csv"));
    host.start_run_at(0);
    // The stamp depends on the run having started, not on stored rows: this channel has none. The
    // host's start date is fixed, so the whole name can be compared.
    QCOMPARE(c._generate_default_filename(), QStringLiteral("Well-3-left-2024-03-05T14-07-09.csv"));
    c.set_channel_name(std::nullopt);
    c.restore_current_tag(QStringLiteral("N/A"));
    // "N/A" is not used as a name, so the channel number serves again. A user's name would come
    // first, then a real tag, then the number.
    QCOMPARE(c._generate_default_filename(), QStringLiteral("Channel-7-2024-03-05T14-07-09.csv"));
    c.restore_current_tag(QStringLiteral("../../etc/3F2A"));  // a device-supplied tag stays a file name
    // Each slash becomes a hyphen, so the tag can no longer lead into another folder; the dots
    // stay as they are.
    QCOMPARE(c._generate_default_filename(), QStringLiteral("..-..-etc-3F2A-2024-03-05T14-07-09.csv"));
}

void TestChannelController::per_channel_csv_is_written_exactly()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    const Calibration cal = linear(0.0, 25.0);
    host.clock = 12.5;
    c.update_data(0, 1000.0, "OLD", &cal);
    c.add_annotation("start, warm");
    host.clock = 13.0;
    // 13.0 less the delay of 0.250 s gives 12.75 in the file.
    c.update_data(250, 1000.0, "OLD", &cal);
    c.add_annotation("say \"hi\"");
    c.restore_current_tag(QStringLiteral("3F2A9C"));  // written as the tag at saving time
    QTemporaryDir dir;
    const QString path = dir.filePath("one.csv");
    const Outcome written = c._write_data_to_csv(path);
    QVERIFY(written.ok());
    QCOMPARE(written.text(), QStringLiteral("Data for Ch 0 saved"));
    // Only the first row carries the tag, put before its annotation. Fields with a comma or a
    // quote are quoted and inner quotes doubled; time has six decimals, temperature four, and
    // lines end in CR LF.
    QCOMPARE(read_all(path), QByteArray("Timestamp (s),Temperature (C),Annotations\r\n"
                                        "12.500000,25.0000,\"TagID:3F2A9C; start, warm\"\r\n"
                                        "12.750000,25.0000,\"say \"\"hi\"\"\"\r\n"));

    ChannelController block(100, host);
    block.update_data(0, 21.5, "BLOCKREF0", nullptr);
    // Written over the file from before, whose rows must be gone. A reference channel has no
    // current tag, so its first row gets no TagID and the last column stays empty.
    QVERIFY(block._write_data_to_csv(path).ok());
    QCOMPARE(read_all(path), QByteArray("Timestamp (s),Temperature (C),Annotations\r\n13.000000,21.5000,\r\n"));
}

void TestChannelController::per_channel_csv_failures_are_reported()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(1, host);
    c.set_channel_name(QStringLiteral("B2"));
    // About 19 bytes a row makes some 950 KB, far more than a file buffer holds, so the device
    // refuses data while rows are still being written and not just at closing.
    for (int i = 0; i < 50000; ++i) c.update_data(0, 25.0, "IR_AVG", nullptr);
    // On Linux, writing to /dev/full always fails with "no space left on device", which gives a
    // full disk without filling one.
    const Outcome full = c._write_data_to_csv("/dev/full");
    QVERIFY(!full.ok());
    QVERIFY2(full.reason().startsWith("Error saving B2 file: "), qPrintable(full.reason()));
    QVERIFY2(full.reason().contains("space", Qt::CaseInsensitive), qPrintable(full.reason()));
    // Here opening already fails, since the folder does not exist and is not created; the message
    // has the same start as for a failed write.
    const Outcome missing = c._write_data_to_csv("/nonexistent-folder/x.csv");
    QVERIFY(!missing.ok());
    QVERIFY(missing.reason().startsWith("Error saving B2 file: "));
    QCOMPARE(c.logged_data().size(), std::size_t(50000));  // data stays in memory
}

namespace {

// The second field of statm is the number of resident pages; with pages of 4096 bytes, 2500 of
// them are 2500 × 4 = 10,000 KiB. Returns −1 where the file cannot be read, which the caller must
// check before subtracting.
long resident_kib()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace

// The first chunk grows as rows come (1,024 rows, then doubling); rows on either side of each
// growth and snapshots taken between them read back unchanged.
void TestChannelController::a_snapshot_keeps_its_rows_while_the_log_grows()
{
    ChannelLog log(3);
    std::vector<ChannelLog> snapshots;
    const std::size_t rows = 65536 + 2000;
    for (std::size_t i = 0; i < rows; ++i) {
        log.append(0.5 * double(i), 1000.0 + double(i), 20.0 + 1e-3 * double(i), i % 3 ? QStringLiteral("A") : QStringLiteral("B"));
        // Each snapshot is taken at an edge: 1023 and 4095 fill the storage exactly, 1024 is the
        // first row after a growth, 65535 fills the first chunk and 65536 opens the second. A
        // snapshot holds i + 1 rows, hence the sizes listed below.
        if (i == 1023 || i == 1024 || i == 4095 || i == 65535 || i == 65536) snapshots.push_back(log.snapshot());
    }
    // The same expressions that filled the log are computed again, so exact comparison of doubles
    // is right here.
    auto rows_hold = [](const ChannelLog& l) {
        for (std::size_t i = 0; i < l.size(); ++i)
            if (l.time(i) != 0.5 * double(i) || l.period(i) != 1000.0 + double(i) || l.temperature(i) != 20.0 + 1e-3 * double(i) ||
                l.tag(i) != (i % 3 ? QStringLiteral("A") : QStringLiteral("B")))
                return false;
        return true;
    };
    QCOMPARE(log.size(), rows);
    QVERIFY(rows_hold(log));
    const std::vector<std::size_t> sizes{1024, 1025, 4096, 65536, 65537};
    for (std::size_t k = 0; k < snapshots.size(); ++k) {
        QCOMPARE(snapshots[k].size(), sizes[k]);
        QVERIFY(rows_hold(snapshots[k]));
    }
}

void TestChannelController::a_new_log_costs_little_memory()
{
    // Every new channel number from the reader makes a log; its first rows must not cost
    // megabytes at once (a zero-filled chunk of 65,536 rows did: 1.8 MB each).
    const long before = resident_kib();
    if (before < 0) QSKIP("no /proc/self/statm here");
    std::vector<std::unique_ptr<ChannelLog>> logs;
    for (int c = 0; c < 200; ++c) {
        logs.push_back(std::make_unique<ChannelLog>(c));
        logs.back()->append(1.0, 0.0, 25.0, "T");
    }
    const long grown = resident_kib() - before;
    // 60 MiB over 200 logs allows about 307 KiB each. At 1.8 MB each they would take some 360 MB,
    // so the limit leaves ample room for allocator noise and still catches a full first chunk.
    QVERIFY2(grown < 60 * 1024, qPrintable(QStringLiteral("%1 KiB for 200 one-row logs").arg(grown)));
    QCOMPARE(logs[199]->temperature(0), 25.0);
}

void TestChannelController::a_shared_range_never_changes_while_the_buffer_goes_on()
{
    RingBuffer<double> buffer(4);
    for (int i = 0; i < 6; ++i) buffer.push_back(i);  // holds 2 3 4 5
    const SharedRange<double> before_move = buffer.share();
    buffer.push_back(6);
    buffer.push_back(7);
    buffer.push_back(8);  // storage full: the values move back to the start
    // The share was taken before 2, 3 and 4 left the buffer and before the values were moved, and
    // it must still show all four.
    QCOMPARE(before_move.to_vector(), (std::vector<double>{2, 3, 4, 5}));
    QCOMPARE(buffer.to_vector(), (std::vector<double>{5, 6, 7, 8}));
    const SharedRange<double> before_clear = buffer.share();
    buffer.clear();
    buffer.push_back(-1);  // refilling writes where the shared values were
    QCOMPARE(before_clear.to_vector(), (std::vector<double>{5, 6, 7, 8}));
    QCOMPARE(buffer.to_vector(), (std::vector<double>{-1}));
    // Without a share alive the buffer keeps its storage and only appends.
    for (int i = 0; i < 20; ++i) buffer.push_back(i);
    QCOMPARE(buffer.to_vector(), (std::vector<double>{16, 17, 18, 19}));
    // The pushes add up as 6 + 3 + 1 + 20 = 30, and the clear in between does not restart the
    // count, so the oldest value held has index 26.
    QCOMPARE(buffer.first_index(), std::uint64_t{30 - 4});  // 30 appended in all, 4 held
    // An identity and an absolute index name one value for good: clearing keeps the identity
    // (indices go on counting), a copy that goes on on its own gets another.
    const std::uint64_t identity = buffer.identity();
    RingBuffer<double> copy = buffer;
    QVERIFY(copy.identity() != identity);
    QCOMPARE(copy.to_vector(), buffer.to_vector());
    QCOMPARE(copy.first_index(), buffer.first_index());
    copy.push_back(99);
    QCOMPARE(copy.back(), 99.0);
    QCOMPARE(buffer.back(), 19.0);
    buffer.clear();
    QCOMPARE(buffer.identity(), identity);
    RingBuffer<double> moved = std::move(copy);
    QCOMPARE(moved.back(), 99.0);
    // Reading copy after the move is intended: a buffer moved from is defined to be empty, and
    // with a new identity an old identity and index can never name a value in it.
    QVERIFY(copy.identity() != moved.identity() && copy.empty());  // the one moved from goes on as another
    QVERIFY(RingBuffer<double>(3).share().to_vector().empty());
    // A large buffer's storage starts small and grows: shares taken before each growth keep
    // their values, and the buffer holds the newest values through growth and wrapping.
    RingBuffer<double> large(5000);
    std::vector<SharedRange<double>> shares;
    for (int i = 0; i < 20000; ++i) {
        // Taken just before the push that outgrows the storage. All three sizes are below the
        // capacity of 5000, so nothing has been dropped yet and each share runs from 0 to its size
        // less one.
        if (i == 1024 || i == 2048 || i == 4096) shares.push_back(large.share());
        large.push_back(i);
    }
    for (const SharedRange<double>& share : shares) {
        const std::vector<double> values = share.to_vector();
        QCOMPARE(values.front(), 0.0);
        QCOMPARE(values.back(), double(values.size() - 1));
    }
    const std::vector<double> newest = large.to_vector();
    QCOMPARE(newest.size(), std::size_t(5000));
    QCOMPARE(newest.front(), 15000.0);
    QCOMPARE(newest.back(), 19999.0);
}

// Spans cut anywhere (inside a block, across blocks and chunks, at the newest rows, a snapshot's)
// give the moments of their rows taken one by one; NaN rows are left out of both.
void TestChannelController::span_moments_of_a_log_equal_those_of_its_rows()
{
    ChannelLog log(1);
    // One full chunk, then three full blocks and 17 loose rows in the next, so spans meet whole
    // blocks, a chunk edge and an unfinished block.
    const std::size_t rows = ChannelLog::rows_per_chunk() + 3 * ChannelLog::rows_per_moment_block() + 17;
    auto value = [](std::size_t i) { return i % 5000 == 7 ? std::nan("") : 25.0 + 0.3 * std::sin(double(i) * 0.01) + 1e-5 * double(i); };
    for (std::size_t i = 0; i < rows; ++i) log.append(1000.0 + 0.1 * double(i), 0.0, value(i), QStringLiteral("T"));
    const std::size_t block = ChannelLog::rows_per_moment_block();
    // Spans are half-open. {5, 9} includes the NaN row 7 and so counts three values, {300, 300} is
    // empty, and {0, rows + 50} reaches past the end and must be cut to the rows there are.
    const std::pair<std::size_t, std::size_t> spans[] = {
        {0, rows},         {0, 1},     {5, 9},        {block - 3, block + 4}, {block, 3 * block}, {17, rows - 1},
        {rows - 20, rows}, {300, 300}, {0, rows + 50}};
    const ChannelLog copy = log.snapshot();
    for (const ChannelLog* l : std::initializer_list<const ChannelLog*>{&log, &copy})
        for (const auto& [from, to] : spans) {
            stats::SpanMoments expected;
            for (std::size_t i = from; i < std::min(to, rows); ++i)
                if (!std::isnan(value(i))) expected.add(l->time(i), l->temperature(i));
            const stats::SpanMoments m = l->moments(from, to);
            const QString where = QStringLiteral("rows %1..%2").arg(from).arg(to);
            QCOMPARE(m.count(), expected.count());
            if (expected.count() == 0) continue;
            // The log may join sums kept per block while the expected value adds row by row, so
            // rounding differs and a tolerance is needed; the lowest and highest value are picked,
            // not computed, and must match exactly.
            QVERIFY2(std::abs(m.mean() - expected.mean()) < 1e-11, qPrintable(where));
            QCOMPARE(m.min(), expected.min());
            QCOMPARE(m.max(), expected.max());
            // Standard deviation and slope need two values; with fewer they are not there to be
            // dereferenced.
            if (expected.count() < 2) continue;
            QVERIFY2(std::abs(*m.sd() - *expected.sd()) < 1e-9 * *expected.sd() + 1e-13, qPrintable(where));
            QVERIFY2(std::abs(*m.slope() - *expected.slope()) < 1e-8 * std::abs(*expected.slope()) + 1e-12, qPrintable(where));
        }
    struct Bounds {
        double from, to;
        std::size_t first, end;
    };
    // Row i has time 1000 + 0.1 · i. Both times are inclusive but the returned end is one past the
    // last row: 1000.05 to 1000.25 holds rows 1 and 2, giving (1, 3). A range after the last row
    // gives (rows, rows), and a reversed one gives (0, 0).
    for (const Bounds& b :
         {Bounds{1000.0, 1000.0, 0, 1}, {1000.05, 1000.25, 1, 3}, {0, 1e9, 0, rows}, {2e9, 3e9, rows, rows}, {1000.3, 1000.1, 0, 0}})
        QCOMPARE(log.rows_between(b.from, b.to), std::make_pair(b.first, b.end));
    log.clear();
    // Asking a cleared log for its former rows gives an empty result rather than reading old
    // blocks.
    QCOMPARE(log.moments(0, rows).count(), std::size_t{0});
}

// Makes a main without a GUI application, so the tests run where there is no display. The two
// definitions below still run, since QtTest finds slots through the class declaration.
QTEST_GUILESS_MAIN(TestChannelController)
#include "test_channel_controller.moc"

// Hours of samples in a fixed number of buckets; every lowest and highest value of any run of
// buckets is the true one of its rows (with its time), a row that is not a number counts only
// when nothing else is there, and a view's buckets are found by time.
void TestChannelController::the_overview_keeps_every_extreme_at_a_fixed_size()
{
    RunOverview overview;
    const std::size_t rows = 300001;
    std::vector<double> values(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // One high spike in row 123457 and one dip in row 7, both clear of the sine's −1 to 1.
        // Neither row is hit by the NaN rule on the next line, which would wipe it out.
        values[i] = std::sin(double(i) * 1e-3) + (i == 123457 ? 50.0 : 0.0) - (i == 7 ? 40.0 : 0.0);
        if (i % 1000 == 3) values[i] = std::numeric_limits<double>::quiet_NaN();
        // Rows come 0.1 s apart, but every 17th is set back by 0.15 s and so lies 0.05 s before
        // its predecessor: the overview has to cope with times that step backwards.
        overview.add(0.1 * double(i) - (i % 17 == 0 ? 0.15 : 0.0), values[i]);
    }
    QCOMPARE(overview.rows(), rows);
    QVERIFY(overview.buckets().size() <= RunOverview::MAX_BUCKETS);
    QCOMPARE(overview.rows_per_bucket(), std::size_t(128));
    QVERIFY(overview.memory_bytes() <= RunOverview::MAX_BUCKETS * sizeof(RunOverview::Bucket));
    // Bucket 0 holds the dip, bucket 964 the spike (123457 / 128 = 964.5), and the last is only
    // part full: 300001 − 2343 × 128 = 97 rows.
    for (std::size_t k : {std::size_t(0), std::size_t(964), overview.buckets().size() - 1}) {
        const RunOverview::Bucket& b = overview.buckets()[k];
        const std::size_t from = k * 128, to = std::min(rows, from + 128);
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (std::size_t i = from; i < to; ++i)
            if (!std::isnan(values[i])) low = std::min(low, values[i]), high = std::max(high, values[i]);
        QCOMPARE(b.low, low);
        QCOMPARE(b.high, high);
    }
    const auto [first, last] = overview.buckets_between(0.0, 1e9);
    const auto points = overview.points(first, last, 1e9, 100);
    // 100 groups give at most two points each, a lowest and a highest, and these come in order of
    // time, not of value.
    QVERIFY(points.first.size() <= 200);
    QVERIFY(std::is_sorted(points.first.begin(), points.first.end()));
    QCOMPARE(*std::max_element(points.second.begin(), points.second.end()), values[123457]);
    QCOMPARE(*std::min_element(points.second.begin(), points.second.end()), values[7]);
    // The spike's own time comes with it; nothing at or after `before` is given.
    const auto spike = std::find(points.second.begin(), points.second.end(), values[123457]) - points.second.begin();
    // Row 123457 is not a multiple of 17, so its time was not set back.
    QCOMPARE(points.first[std::size_t(spike)], 0.1 * 123457);
    const auto [a, b] = overview.buckets_between(1000.0, 2000.0);
    // The first bucket is the earliest that still reaches into the view, and b is one past the
    // last that starts within it. Bucket b can be read here because the run goes on to about
    // 30,000 s.
    QVERIFY(overview.buckets()[a].last_time >= 1000.0 && (a == 0 || overview.buckets()[a - 1].last_time < 1000.0));
    QVERIFY(overview.buckets()[b - 1].first_time <= 2000.0 && overview.buckets()[b].first_time > 2000.0);
    // The limit of 1500 lies inside the view, so the points must stop there even though the
    // buckets go on to 2000.
    for (double t : overview.points(a, b, 1500.0, 10).first) QVERIFY(t < 1500.0);
    // A bucket of nothing but not-a-number stays so (the line breaks there).
    RunOverview gap;
    gap.add(1.0, std::numeric_limits<double>::quiet_NaN());
    QVERIFY(std::isnan(gap.buckets()[0].low) && std::isnan(gap.buckets()[0].high));
    // The controller keeps one beside its log, and a cleared channel starts it again.
    FakeHost host;
    host.start_run_at(0.0);
    ChannelController c(0, host);
    for (int i = 0; i < 10; ++i) {
        host.clock = i;
        c.update_data(0, 20.0 + i, "IR_AVG", nullptr);
    }
    QCOMPARE(c.overview().rows(), c.logged_data().size());
    QCOMPARE(c.overview().buckets().back().high, 29.0);
    c.clear_data();
    QCOMPARE(c.overview().rows(), std::size_t(0));
}

void TestChannelController::shared_rows_read_the_log_across_chunks()
{
    ChannelLog log(1);
    const std::size_t rows = 2 * ChannelLog::rows_per_chunk() + 500;
    for (std::size_t i = 0; i < rows; ++i) log.append(double(i), 0.0, 1000.0 + double(i), QStringLiteral("T"));
    // The range covers the last 10 rows of the first chunk, the whole second and 497 rows of the
    // third.
    const std::size_t from = ChannelLog::rows_per_chunk() - 10, to = rows - 3;
    const std::vector<SharedColumns> pieces = log.share_rows(from, to);
    log.clear();  // the pieces keep what they share
    // Runs on across the pieces without being reset, so a gap, an overlap or a wrong order shows
    // as a wrong value, and the final comparison shows a missing tail.
    std::size_t i = from;
    for (const SharedColumns& piece : pieces)
        for (std::size_t k = 0; k < piece.rows; ++k, ++i) {
            QCOMPARE(piece.time[k], double(i));
            QCOMPARE(piece.temperature[k], 1000.0 + double(i));
        }
    QCOMPARE(i, to);
}
