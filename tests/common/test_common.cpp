/*
 * Qt Test cases that pin the exact behaviour of small shared helpers: temperature colours, CSV
 * reading and writing, background threads and scheduled calls. The plain functions are compared
 * with tables of expected values or with a second computation of the same answer. The threaded
 * tests hand work to another thread and poll with the QTRY macros, which keep the event loop
 * turning so that results can come back to the owner. Each test builds its own objects, so no
 * state passes from one to the next.
 */
#include <charconv>
#include <random>

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/csv.h"
#include "common/csv_file.h"
#include "common/helper_thread.h"
#include "common/scheduler.h"
#include "common/task.h"
#include "common/thermal_color.h"
#include "common/version.h"
#include "common/worker.h"

using namespace vorin;

// Qt Test finds the private slots by itself and runs them in the order declared; a slot ending in
// _data fills the table for the slot it is named after, which then runs once for each row.
class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void thermal_color_data();
    void thermal_color();
    void text_colour_turns_black_only_between_24_12_and_26_45();
    void thermal_color_of_nan_and_empty_scale_is_grey();
    void field_quoting_data();
    void field_quoting();
    void fixed_notation();
    void reader_handles_quotes_and_line_ends();
    void file_writer_reports_full_disk_and_bad_path();
    void file_time_stamp_format();
    void web_addresses_keep_their_paths();
    void helper_thread_shares_every_index_once();
    void a_task_let_go_delivers_nothing();
    void a_worker_keeps_all_or_only_the_newest();
    void manual_scheduler_runs_due_calls_in_time_order();
};

void TestCommon::thermal_color_data()
{
    // Names and types here must match the QFETCH lines of the test exactly, or the fetch fails at
    // run time.
    QTest::addColumn<double>("celsius");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<bool>("white_text");
    QTest::newRow("15") << 15.0 << 0 << 0 << 255 << true;
    QTest::newRow("20") << 20.0 << 0 << 0 << 255 << true;
    QTest::newRow("21") << 21.0 << 0 << 51 << 204 << true;
    // Halfway between 20 and 25 both channels come to 127.5 and are cut to 127, so they do not add
    // up to 255.
    QTest::newRow("22.5") << 22.5 << 0 << 127 << 127 << true;
    QTest::newRow("24") << 24.0 << 0 << 204 << 51 << true;
    QTest::newRow("25") << 25.0 << 0 << 255 << 0 << false;
    // 26 is a fifth of the way from 25 to 30, which would give red 51 in exact arithmetic.
    // Floating point lands just below that and truncation makes it 50, so rounding instead of
    // truncating would break this row.
    QTest::newRow("26 truncates to 50") << 26.0 << 50 << 204 << 0 << false;
    QTest::newRow("27.5") << 27.5 << 127 << 127 << 0 << true;
    QTest::newRow("28 truncates to 101") << 28.0 << 153 << 101 << 0 << true;
    QTest::newRow("30") << 30.0 << 255 << 0 << 0 << true;
    QTest::newRow("35") << 35.0 << 255 << 0 << 0 << true;
}

void TestCommon::thermal_color()
{
    QFETCH(double, celsius);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(bool, white_text);
    const Rgb c = get_thermal_color(celsius);
    QCOMPARE(c.red, red);
    QCOMPARE(c.green, green);
    QCOMPARE(c.blue, blue);
    QCOMPARE(use_white_text(c), white_text);
}

void TestCommon::text_colour_turns_black_only_between_24_12_and_26_45()
{
    // Counting in whole hundredths keeps the bounds exact; adding 0.01 repeatedly would drift and
    // could miss the edges at 24.12 and 26.45.
    for (int centi = 1500; centi <= 3500; ++centi) {
        const double t = centi / 100.0;
        const bool black = !use_white_text(get_thermal_color(t));
        QVERIFY2(black == (centi >= 2412 && centi <= 2645), qPrintable(QString::number(t)));
    }
}

void TestCommon::thermal_color_of_nan_and_empty_scale_is_grey()
{
    const Rgb grey{128, 128, 128};
    QVERIFY(get_thermal_color(std::nullopt) == grey);
    QVERIFY(get_thermal_color(std::nan("")) == grey);
    // Both ends of the scale are 22, which leaves no width to divide by.
    QVERIFY(get_thermal_color(25.0, 22.0, 22.0) == grey);
    QVERIFY(!use_white_text(grey));
}

void TestCommon::field_quoting_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << "start" << QByteArray("start");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    // Each inner quote is doubled and the whole field is wrapped in quotes, so two quotes in the
    // text become six in the output.
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line break") << "two\nlines" << QByteArray("\"two\nlines\"");
    // A lone carriage return needs quotes too, because the reader takes it as a line end.
    QTest::newRow("carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("Bloc µ°") << QByteArray("Bloc \xc2\xb5\xc2\xb0");
}

void TestCommon::field_quoting()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, written);
    std::string out;
    csv::append_field(out, field);
    QCOMPARE(QByteArray::fromStdString(out), written);
}

void TestCommon::fixed_notation()
{
    // -0.0000004 rounds to zero at six decimals but keeps its sign, and values that are not finite
    // are written as words.
    const std::pair<double, const char*> six[] = {
        {12.5, "12.500000"}, {-0.0000004, "-0.000000"}, {1e20, "100000000000000000000.000000"},
        {std::nan(""), "nan"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}, {0.1234567, "0.123457"}, {0.125, "0.125000"}};
    for (const auto& [value, text] : six) {
        std::string out;
        csv::append_fixed(out, value, 6);
        QCOMPARE(QString::fromStdString(out), QString::fromLatin1(text));
    }
    std::string out;
    csv::append_fixed(out, 25.0, 4);
    QCOMPARE(out, std::string("25.0000"));
    // Whatever path writes a number, the text is the exactly rounded one: half-way cases,
    // negative zero, values near the fast path's bounds and random ones, at 0 to 9 decimals.
    std::mt19937_64 random(7);
    // Most decimal fractions have no exact double, so 0.00005 at four decimals goes up or down
    // depending on which side of the half the stored value lies. 2.5 is stored exactly and is a
    // true tie at 0 decimals.
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.00005, 0.00015, 1.00005, 25.12345, 1099511.6277760,
                                  109951162.7776, 1e12, -1e-12, 4503599627370496.5, 8.64e4 + 0.0000005};
    for (int i = 0; i < 200000; ++i) {
        // Drawing the exponent evenly gives each power of ten from 1e-8 to 1e14 the same share;
        // drawing the value itself would leave hardly any small numbers.
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-8, 14)(random));
        values.push_back((i % 2 ? -1 : 1) * magnitude * std::uniform_real_distribution<double>(0, 1)(random));
        values.push_back(std::round(values.back() * 1e4) / 1e4 + 0.00005);  // near a half-way point
    }
    for (const double v : values)
        for (int decimals : {0, 2, 4, 6, 9}) {
            // The longest finite double has 309 digits before the point, so sign, point and 9
            // decimals still fit. to_chars adds no terminating zero, which is why the end pointer
            // is kept.
            char exact[400];
            const auto end = std::to_chars(exact, exact + sizeof exact, v, std::chars_format::fixed, decimals).ptr;
            std::string written;
            csv::append_fixed(written, v, decimals);
            if (written != std::string(exact, end)) QFAIL(qPrintable(QString::fromStdString(written + " != " + std::string(exact, end))));
        }
}

void TestCommon::reader_handles_quotes_and_line_ends()
{
    // The first record holds a comma, doubled quotes and a line feed inside quotes. In the third,
    // text after a closing quote is joined on and a quote in mid-field is taken literally. A lone
    // carriage return ends that record, and the last one needs no line end.
    csv::Reader reader("a,\"b,\"\"c\"\"\nd\",e\r\n\r\nlast,\"x\"y,q\"r\rend");
    std::vector<std::string> f;
    QVERIFY(reader.next(f));
    QCOMPARE(f, (std::vector<std::string>{"a", "b,\"c\"\nd", "e"}));
    QVERIFY(reader.next(f));
    // A blank line is a record without fields, so only the return value of next() tells the end of
    // the input.
    QVERIFY(f.empty());
    QVERIFY(reader.next(f));
    QCOMPARE(f, (std::vector<std::string>{"last", "xy", "q\"r"}));
    QVERIFY(reader.next(f));
    QCOMPARE(f, (std::vector<std::string>{"end"}));
    QVERIFY(!reader.next(f));
    QVERIFY(!reader.ended_in_quotes());

    // An unclosed quote swallows everything up to the end, line breaks included; the record is
    // still handed out and the flag tells that it was cut short.
    csv::Reader open_quote("a,\"never closed\r\nb");
    QVERIFY(open_quote.next(f));
    QCOMPARE(f, (std::vector<std::string>{"a", "never closed\r\nb"}));
    QVERIFY(open_quote.ended_in_quotes());
}

void TestCommon::file_writer_reports_full_disk_and_bad_path()
{
    // On Linux this device can be opened, but writing to it fails with the error for a full disk.
    csv::FileWriter full("/dev/full");
    full.buffer().append("some text");
    QVERIFY(!full.finish());
    QVERIFY2(full.error().contains("space", Qt::CaseInsensitive), qPrintable(full.error()));

    QTemporaryDir dir;
    QFile blocker(dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file stands where a directory is needed, so opening fails whatever rights the test
    // runs with.
    csv::FileWriter inside_a_file(dir.filePath("plain-file/out.csv"));
    QVERIFY(!inside_a_file.ok());
    QVERIFY(!inside_a_file.finish());
    QVERIFY(!inside_a_file.error().isEmpty());
}

void TestCommon::file_time_stamp_format()
{
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    // Hyphens replace the colons of the time because Windows does not allow colons in file names.
    QCOMPARE(file_time_stamp(t), QStringLiteral("2024-03-05T14-07-09"));
}

void TestCommon::web_addresses_keep_their_paths()
{
    QVERIFY(QString(CALIBRATION_API_URL).startsWith("https://"));
    QVERIFY(QString(CALIBRATION_API_URL).endsWith("/getThermometerCalibration"));
    QVERIFY(QString(UPDATE_CHECK_URL).endsWith("/vorin/telemetry/latest/version.txt"));
    QVERIFY(QString(DOWNLOAD_PAGE_URL).endsWith("/vorin-software-download"));
    // This literal has to change together with APP_VERSION.
    QCOMPARE(QString(APP_VERSION), QStringLiteral("0.6.15"));
}

// A result, and what work hands back before it, arrive on the owner's thread in order; a task
// destroyed before its result arrives (a newer one took its place) delivers nothing.
void TestCommon::a_task_let_go_delivers_nothing()
{
    QObject owner;
    QStringList heard;
    const auto main_thread = std::this_thread::get_id();
    auto kept = std::make_unique<Task<int>>(
        &owner,
        [](const std::atomic<bool>&, const HandBack& hand_back) {
            hand_back([] {});
            return 7;
        },
        [&](int result) {
            // A failed QCOMPARE leaves only this lambda, so heard stays empty and the wait below
            // fails as well.
            QCOMPARE(std::this_thread::get_id(), main_thread);
            heard << QString::number(result);
        });
    // Declared before the task whose work refers to it, so it is destroyed after that task.
    std::atomic<bool> started{false};
    auto dropped = std::make_unique<Task<int>>(
        &owner,
        [&](const std::atomic<bool>& cancelled) {
            started = true;
            while (!cancelled) std::this_thread::yield();  // returns, and hands its result over, only once let go
            return 1;
        },
        [&](int) { heard << QStringLiteral("dropped"); });
    // Dropping the task before its work has begun would not test letting go of a running one.
    QTRY_VERIFY(started.load());
    dropped.reset();
    QTRY_COMPARE(heard, QStringList{"7"});
    // Gives a result still queued from the dropped task its chance to arrive; without this it
    // would go unnoticed.
    QCoreApplication::processEvents();
    QCOMPARE(heard, QStringList{"7"});
}

void TestCommon::a_worker_keeps_all_or_only_the_newest()
{
    QObject owner;
    for (const auto keep : {Worker<int>::Keep::All, Worker<int>::Keep::Newest}) {
        std::mutex gate;
        std::vector<int> heard;
        gate.lock();  // the first message holds the thread until every other one is posted
        {
            // The worker lives in an inner block so that it is gone before gate and heard, which
            // its handler uses by reference.
            Worker<int> worker(&owner, "test-worker", keep, [&gate, &heard](int message, const HandBack& hand_back) {
                // The guard lasts only for this if statement: it waits for the gate and lets go at
                // once.
                if (message == 0) std::lock_guard<std::mutex> wait(gate);
                hand_back([&heard, message] { heard.push_back(message); });
            });
            for (int i = 0; i <= 5; ++i) worker.post(i);
            gate.unlock();
            // 5 comes last under either rule, so its arrival means nothing more is due. The -1
            // avoids calling back() on an empty vector.
            QTRY_COMPARE(heard.empty() ? -1 : heard.back(), 5);
        }
        // 0 may have been taken before the others came; of those only the newest waited.
        if (keep == Worker<int>::Keep::All) QCOMPARE(heard, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        else QVERIFY2(heard == std::vector<int>{5} || heard == (std::vector<int>{0, 5}), qPrintable(QString::number(heard.size())));
    }
}

void TestCommon::helper_thread_shares_every_index_once()
{
    HelperThread helper;
    for (std::size_t count : {0, 1, 2, 7, 1000}) {  // the same thread serves call after call
        std::vector<std::atomic<int>> visits(count);
        std::atomic<int> off_caller{0};
        const auto caller = std::this_thread::get_id();
        helper.split(count, [&](std::size_t i) {
            ++visits[i];
            if (std::this_thread::get_id() != caller) ++off_caller;
        });
        // Reading the counts here relies on split() returning only after both threads are done.
        for (std::size_t i = 0; i < count; ++i) QCOMPARE(visits[i].load(), 1);
        // The helper's share is rounded down: of 7 indices it runs 3 and the caller 4, and a
        // single index stays with the caller.
        QCOMPARE(off_caller.load(), static_cast<int>(count / 2));
    }
    // A failure in the helper's half reaches the caller, and the helper goes on serving.
    bool thrown = false;
    try {
        // An exception leaving a thread's own function would end the program, so it has to be
        // carried over and thrown again in the caller.
        helper.split(4, [](std::size_t i) {
            if (i == 3) throw std::runtime_error("odd");
        });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QVERIFY(thrown);
    std::atomic<int> runs{0};
    helper.split(4, [&](std::size_t) { ++runs; });
    QCOMPARE(runs.load(), 4);
}

// Supplies main() with a QCoreApplication and no GUI; the threaded tests need its event loop.
QTEST_GUILESS_MAIN(TestCommon)
void TestCommon::manual_scheduler_runs_due_calls_in_time_order()
{
    ManualScheduler timers;
    QStringList ran;
    QObject owner;
    auto gone = std::make_unique<QObject>();
    timers.call_after(30, &owner, [&] { ran << "b30"; });
    timers.call_after(10, &owner, [&] {
        ran << "a10";
        timers.call_after(5, &owner, [&] { ran << "chained15"; });  // falls due within the same advance
    });
    timers.call_after(30, &owner, [&] { ran << "c30"; });  // same time: in the order scheduled
    timers.call_after(20, gone.get(), [&] { ran << "never"; });
    timers.call_after(40, &owner, [&] { ran << "d40"; });
    gone.reset();
    // Five calls were scheduled, but the one tied to the destroyed object no longer counts.
    QCOMPARE(timers.pending(), 4);
    // The call at 10 schedules another 5 later, counted from 10 and not from 29, so it is due at
    // 15 and still runs in this advance. Counted from 29 it would wait until 34.
    timers.advance(29);
    QCOMPARE(ran, (QStringList{"a10", "chained15"}));
    // Reaching 30 exactly is enough for the calls due at 30.
    timers.advance(1);
    QCOMPARE(ran, (QStringList{"a10", "chained15", "b30", "c30"}));
    QCOMPARE(timers.pending(), 1);
    timers.call_after(5, &owner, [&] { ran << "e35"; });  // counted from the time reached
    timers.advance(5);
    QCOMPARE(ran.last(), QStringLiteral("e35"));
    // The time is now 35, so the call due at 40 is still waiting.
    QCOMPARE(timers.pending(), 1);
}

#include "test_common.moc"
