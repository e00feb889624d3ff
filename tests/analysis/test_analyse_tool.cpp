// vorin-analyse run as a program over runs with known answers: a drifting block, a well that
// steps up, a blank well, a pulse of known onset; as a CSV (with and without its description)
// and as a journal; and every way its arguments can be wrong.
#include <cmath>

#include <QtTest>

#include "recording/run_description.h"
#include "recording/run_journal.h"

using namespace vorin;

// Runs the analysis program as a child process over synthetic runs and checks its exit code, its
// error text and its CSV output. Each private slot is one test that Qt Test calls by itself; they
// share no state, since each writes its own run into its own temporary folder. Input comes from
// formulas for the block and two wells, and most expected statistics are worked out again here
// from those same formulas, so the program is not compared with its own arithmetic. Rows are
// parsed into a map by channel before they are compared.
class TestAnalyseTool : public QObject {
    Q_OBJECT
private slots:
    void stats_of_known_runs();
    void clock_times_and_places_from_the_description();
    void a_journal_answers_as_its_csv();
    void onset_of_a_known_pulse();
    void bad_arguments_and_unreadable_input();
};

namespace {

// The two output streams stay apart so that a test can require one to be empty while the other
// carries the message.
struct Exit {
    int code;
    QByteArray out, err;
};

// Blocks until the program ends, for at most 60 s, so files it should read must be closed before
// the call. The arguments go as a list without a shell, so paths with spaces need no quoting.
Exit analyse(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(VORIN_ANALYSE_TOOL), arguments);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// The block drifts 3.6 K/h; A1 follows it and then climbs 0.06 K/min from 600 s; A2 is a blank
// 0.5 K above the block. Wells are read 0.1 s after the block (ΔT needs the block interpolated).
double block(double t) { return 20.0 + 0.001 * t; }
// Continuous at 600 s: the extra term starts from zero there. At 1200 s the block is at 21.2 and
// the well at 21.2 + 0.6 = 21.8.
double a1(double t) { return block(t) + (t < 600 ? 0.0 : (t - 600) * 0.001); }
double a2(double t) { return block(t) + 0.5; }
// Sample 0 is at 0 s and sample 3000 at 1500 s; the wells' last sample is therefore at 1500.1 s.
constexpr int ROWS = 3001;
double row_time(int i) { return i * 0.5; }

// Returns the path of the written file, or an empty string if it can't be opened. The file is
// closed as f goes out of scope, so a caller can hand the path straight to the program.
QString write_run(const QTemporaryDir& dir, const QString& name = QStringLiteral("run.csv"))
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(
        "BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations,Ch1_Timestamp (s),Ch1_Temp (C),Ch1_Annotations,"
        "Ch2_Timestamp (s),Ch2_Temp (C),Ch2_Annotations\r\n");
    for (int i = 0; i < ROWS; ++i) {
        const double t = row_time(i), tw = t + 0.1;
        // %3 stands twice because both wells share one timestamp, and one arg() call fills both
        // places. Nine decimals keep the rounding error far below the 2e-6 that compare() allows.
        f.write(QStringLiteral("%1,%2,,%3,%4,,%3,%5,\r\n")
                    .arg(t)
                    .arg(block(t), 0, 'f', 9)
                    .arg(tw)
                    .arg(a1(tw), 0, 'f', 9)
                    .arg(a2(tw), 0, 'f', 9)
                    .toLatin1());
    }
    return f.fileName();
}

// Output rows by channel, each a list of fields.
std::map<QString, QStringList> rows_of(const QByteArray& csv)
{
    std::map<QString, QStringList> rows;
    const QList<QByteArray> lines = csv.split('\n');
    // Starts at 1 to skip the header; the empty piece after the final line break is dropped by the
    // test below.
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty()) {
            // Trimming removes the carriage return, and split keeps empty fields, so a row without
            // statistics still has all its columns. Quoted commas are not understood.
            const QStringList fields = QString::fromUtf8(lines[i].trimmed()).split(u',');
            rows[fields[0]] = fields;
        }
    return rows;
}

// The order follows the output columns from the third on, which compare() relies on.
struct Expected {
    int samples;
    double mean, sd, min, max, drift;
};

// The plain two-pass computation over the values f gives at the samples' times within [from, to].
Expected plain(double (*f)(double), double shift, double from, double to, double (*minus)(double) = nullptr)
{
    std::vector<double> t, x;
    for (int i = 0; i < ROWS; ++i) {
        const double at = row_time(i) + shift;
        // Both bounds are inclusive. The window must leave at least two samples, since the results
        // below divide by n - 1 and by the spread of the times.
        if (at < from || at > to) continue;
        if (minus && at > row_time(ROWS - 1)) continue;  // past the reference's last sample
        t.push_back(at);
        x.push_back(f(at) - (minus ? minus(at) : 0.0));
    }
    const double n = static_cast<double>(t.size());
    double mt = 0, mx = 0, stt = 0, sxx = 0, stx = 0;
    for (std::size_t i = 0; i < t.size(); ++i) mt += t[i] / n, mx += x[i] / n;
    for (std::size_t i = 0; i < t.size(); ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        sxx += (x[i] - mx) * (x[i] - mx);
        stx += (t[i] - mt) * (x[i] - mx);
    }
    // The standard deviation is the sample one (n - 1). The drift is the least-squares slope in
    // K/s times 3600: 0.001 K/s gives 3.6 K/h.
    return {static_cast<int>(t.size()),
            mx,
            std::sqrt(sxx / (n - 1)),
            *std::min_element(x.begin(), x.end()),
            *std::max_element(x.begin(), x.end()),
            stx / stt * 3600};
}

// A failed check returns from this helper only: the failure is recorded, but the calling test goes
// on to its next line.
void compare(const QStringList& row, const Expected& e)
{
    QCOMPARE(row.size(), 8);
    QCOMPARE(row[2].toInt(), e.samples);
    const double expected[] = {e.mean, e.sd, e.min, e.max, e.drift};
    for (int k = 0; k < 5; ++k)
        QVERIFY2(std::abs(row[3 + k].toDouble() - expected[k]) < 2e-6, qPrintable(row.join(u',') + QStringLiteral(" field %1").arg(3 + k)));
}

}  // namespace

void TestAnalyseTool::stats_of_known_runs()
{
    QTemporaryDir dir;
    const QString run = write_run(dir);
    Exit r = analyse({QStringLiteral("stats"), run});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith("channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h\r\n"));
    auto rows = rows_of(r.out);
    QCOMPARE(rows.size(), std::size_t{3});
    // Looked up in the raw bytes because the map sorts its keys and so loses the order of the
    // rows.
    QVERIFY(r.out.indexOf("BlockRef00,") < r.out.indexOf("Ch1,"));  // the file's order
    compare(rows["BlockRef00"], plain(block, 0, -1, 1e9));
    compare(rows["Ch1"], plain(a1, 0.1, -1, 1e9));
    QVERIFY(std::abs(rows["BlockRef00"][7].toDouble() - 3.6) < 1e-6);  // the block's own drift

    // Against the block: the blank is 0.5 K flat, the well's ΔT the climb alone; bounds inclusive.
    r = analyse({QStringLiteral("stats"), run, QStringLiteral("--reference"), QStringLiteral("BlockRef00"), QStringLiteral("--from"),
                 QStringLiteral("100.1"), QStringLiteral("--to"), QStringLiteral("1200.1")});
    QCOMPARE(r.code, 0);
    rows = rows_of(r.out);
    // From 100.1 to 1200.1 s in steps of 0.5 s is 1100 / 0.5 + 1 = 2201 samples.
    compare(rows["Ch2"], {2201, 0.5, 0.0, 0.5, 0.5, 0.0});
    compare(rows["Ch1"], plain(a1, 0.1, 100.1, 1200.1, block));
    compare(rows["BlockRef00"], {2200, 0, 0, 0, 0, 0});  // its own samples: 100.5 … 1200

    // The run ends at about 1500 s, so this window is empty. That is no error: the count is 0 and
    // the statistics are blank fields.
    r = analyse({QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("5000")});
    QCOMPARE(r.code, 0);
    QCOMPARE(rows_of(r.out)["Ch1"], QStringList({"Ch1", "Ch1", "0", "", "", "", "", ""}));
}

void TestAnalyseTool::clock_times_and_places_from_the_description()
{
    QTemporaryDir dir;
    const QString run = write_run(dir);
    RunDescription d;
    // Five minutes before midnight, so the --to time below falls on the next day. The fixed offset
    // of 7200 s keeps the start independent of the machine's time zone.
    d.start = QDateTime(QDate(2026, 5, 4), QTime(23, 55, 0), QTimeZone(7200));
    d.channels = {{0, QStringLiteral("Ch1"), QStringLiteral("A1"), QStringLiteral("#ff0000")},
                  {1, QStringLiteral("Ch2"), QStringLiteral("A2"), QStringLiteral("#00ff00")}};
    // The description is found through a path derived from the run's own, so it must be written
    // there and closed before the program starts.
    QFile side(run_description_path(run));
    QVERIFY(side.open(QIODevice::WriteOnly));
    side.write(run_description_json(d));
    side.close();
    // 23:56:40 is 100 s in, 00:15 past midnight 1200 s.
    const Exit r = analyse({QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("23:56:40.1"), QStringLiteral("--to"),
                            QStringLiteral("00:15:00.1"), QStringLiteral("--reference"), QStringLiteral("A1")});
    QCOMPARE(r.code, 0);
    auto rows = rows_of(r.out);
    QVERIFY(rows.count("A1") && rows.count("A2") && rows.count("BlockRef00"));
    QCOMPARE(rows["A2"][1], QStringLiteral("Ch2"));
    // The reference is named by its place, A1, and measured against itself, which gives zeros.
    // Rows are now keyed by place, with the channel name in the second field.
    compare(rows["A1"], {2201, 0, 0, 0, 0, 0});
    QCOMPARE(rows["A2"][2], QStringLiteral("2201"));
}

void TestAnalyseTool::a_journal_answers_as_its_csv()
{
    QTemporaryDir dir;
    const QString csv = write_run(dir);
    const QDateTime start(QDate(2026, 5, 4), QTime(9, 0, 0));
    QString journal;
    {
        Result<std::unique_ptr<RunJournal>> made = RunJournal::start(dir.filePath("journals"), start.toSecsSinceEpoch(), start);
        QVERIFY2(made.ok(), qPrintable(made.reason()));
        RunJournal& j = *made.value();
        journal = j.path();
        j.named(0, QStringLiteral("Ch1"));
        j.named(1, QStringLiteral("Ch2"));
        j.named(100, QStringLiteral("BlockRef00"));
        for (int i = 0; i < ROWS; ++i) {
            const double t = row_time(i), tw = t + 0.1;
            // Each value goes through the same nine-decimal text as in write_run(), so the journal
            // holds the numbers a reader of the CSV gets.
            j.row_appended(100, t, 0, QString::number(block(t), 'f', 9).toDouble(), QString());
            j.row_appended(0, tw, 0, QString::number(a1(tw), 'f', 9).toDouble(), QStringLiteral("T1"));
            j.row_appended(1, tw, 0, QString::number(a2(tw), 'f', 9).toDouble(), QStringLiteral("T2"));
        }
        j.finish();
    }
    const QStringList ask = {QStringLiteral("--reference"), QStringLiteral("BlockRef00"), QStringLiteral("--to"), QStringLiteral("09:10")};
    const Exit from_journal = analyse(QStringList{QStringLiteral("stats"), journal} + ask);
    QCOMPARE(from_journal.code, 0);
    const auto rows = rows_of(from_journal.out);
    // 09:10 is 600 s after the start. The last well sample inside is at 599.6 s, which makes 1200
    // samples, all before A1's climb begins.
    compare(rows.at("Ch1"), plain(a1, 0.1, 0, 600, block));
    compare(rows.at("Ch2"), {1200, 0.5, 0, 0.5, 0.5, 0});
    const Exit onset = analyse({QStringLiteral("onset"), journal, QStringLiteral("--reference"), QStringLiteral("BlockRef00")});
    QCOMPARE(onset.code, 0);
    // The same answers; a journal lists wells before block references, the CSV its columns' order.
    QCOMPARE(rows_of(onset.out),
             rows_of(analyse({QStringLiteral("onset"), csv, QStringLiteral("--reference"), QStringLiteral("BlockRef00")}).out));
}

void TestAnalyseTool::onset_of_a_known_pulse()
{
    QTemporaryDir dir;
    const QString run = write_run(dir);
    // Ch1's ΔT is flat, then climbs 0.06 K/min from 600 s: over a 60 s window the slope of a
    // flat part and a climb reaches the threshold somewhat after 600 s: computed here.
    auto slope_over = [](double t_end, double window) {
        std::vector<double> t, x;
        for (int i = 0; i < ROWS; ++i) {
            const double at = row_time(i) + 0.1;
            // Open at the start and closed at the end, so the window reaches back from t_end and
            // uses no later sample.
            if (at > t_end - window && at <= t_end) t.push_back(at), x.push_back(a1(at) - block(at));
        }
        double mt = 0, mx = 0;
        for (std::size_t i = 0; i < t.size(); ++i) mt += t[i] / t.size(), mx += x[i] / t.size();
        double stt = 0, stx = 0;
        for (std::size_t i = 0; i < t.size(); ++i) stt += (t[i] - mt) * (t[i] - mt), stx += (t[i] - mt) * (x[i] - mx);
        return stx / stt * 60;
    };
    double expected = -1;
    // Takes the first sample whose trailing 30 s slope reaches the threshold; expected stays at -1
    // if there is none, which the next check catches.
    for (int i = 0; i < ROWS && expected < 0; ++i)
        if (row_time(i) + 0.1 >= 60.1 && slope_over(row_time(i) + 0.1, 30) >= 0.05) expected = row_time(i) + 0.1;
    // 0.05 is five sixths of the climb's 0.06 K/min, so about three quarters of the window must
    // lie on the climb, which happens near 622 s. By 630 s the whole window does.
    QVERIFY(expected > 600 && expected < 630);
    const Exit r = analyse({QStringLiteral("onset"), run, QStringLiteral("--reference"), QStringLiteral("BlockRef00"),
                            QStringLiteral("--rate"), QStringLiteral("0.05"), QStringLiteral("--window"), QStringLiteral("30")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith("channel,name,onset_s,peak_C,peak_s\r\n"));
    auto rows = rows_of(r.out);
    QVERIFY2(std::abs(rows["Ch1"][2].toDouble() - expected) < 1e-3, qPrintable(rows["Ch1"].join(u',')));
    // The climb's end: its last sample, at 1500.1 s, is past the block's last (1500 s), which is
    // not extrapolated, so the peak is the one before.
    QCOMPARE(rows["Ch1"][4], QStringLiteral("1499.600"));
    QCOMPARE(rows["Ch2"][2], QString());  // a blank has no onset
    QVERIFY(std::abs(rows["Ch2"][3].toDouble() - 0.5) < 1e-6);
}

void TestAnalyseTool::bad_arguments_and_unreadable_input()
{
    QTemporaryDir dir;
    const QString run = write_run(dir);
    // Each entry must be refused for its arguments alone. The last one names the run as its own
    // output; run is used again after the loop, so it has to survive.
    const QStringList bad[] = {
        {},
        {QStringLiteral("stats")},
        {QStringLiteral("median"), run},
        {QStringLiteral("stats"), run, run},
        {QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("soon")},
        {QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("10:00")},  // no start known
        {QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("25:00")},
        {QStringLiteral("stats"), run, QStringLiteral("--from"), QStringLiteral("50"), QStringLiteral("--to"), QStringLiteral("10")},
        {QStringLiteral("stats"), run, QStringLiteral("--window"), QStringLiteral("10")},
        {QStringLiteral("onset"), run, QStringLiteral("--window"), QStringLiteral("0")},
        {QStringLiteral("onset"), run, QStringLiteral("--rate"), QStringLiteral("fast")},
        {QStringLiteral("onset"), run, QStringLiteral("--reference"), QStringLiteral("Z9")},
        {QStringLiteral("stats"), run, QStringLiteral("--unknown")},
        {QStringLiteral("stats"), run, QStringLiteral("--output"), run},
    };
    for (const QStringList& arguments : bad) {
        const Exit r = analyse(arguments);
        // Code 2 marks wrong arguments, code 1 further down a file that can't be read or written.
        // Nothing may reach standard output in this case.
        QVERIFY2(r.code == 2 && r.err.startsWith("vorin-analyse: ") && r.out.isEmpty(), qPrintable(arguments.join(u' ') + " " + r.err));
    }
    QVERIFY(QFile::link(run, dir.filePath("link.csv")));
    // The link leads back to the input, so comparing the two paths as text would not reveal that
    // they are the same file.
    QCOMPARE(analyse({QStringLiteral("stats"), run, QStringLiteral("--output"), dir.filePath("link.csv")}).code, 2);
    QFile garbage(dir.filePath("garbage.csv"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not,a,run\r\n1,2,3\r\n");
    garbage.close();
    for (const QString& unreadable : {dir.filePath("missing.csv"), garbage.fileName(), dir.filePath("missing.vjournal")}) {
        const Exit r = analyse({QStringLiteral("onset"), unreadable});
        QVERIFY2(r.code == 1 && r.err.contains(unreadable.toUtf8()), qPrintable(r.err));
    }
    const QString output = dir.filePath("stats.csv");
    QCOMPARE(analyse({QStringLiteral("stats"), run, QStringLiteral("--output"), output}).code, 0);
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file must hold byte for byte what goes to standard output without --output.
    QCOMPARE(written.readAll(), analyse({QStringLiteral("stats"), run}).out);
    const Exit unwritable = analyse({QStringLiteral("stats"), run, QStringLiteral("--output"), dir.filePath("no/such/folder/x.csv")});
    QVERIFY(unwritable.code == 1 && unwritable.err.contains("could not write"));
}

// No display is needed, as the test creates no windows. The .moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAnalyseTool)
#include "test_analyse_tool.moc"
