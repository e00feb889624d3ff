/*
 * Runs SerialReader against a simulated instrument through a real pseudo-terminal, so opening,
 * reading, writing and closing take the same path as with a serial device. PtyRig starts the
 * server and then the reader; most tests wait for connection_ready, then write raw bytes or send
 * commands and watch samples, signals and diagnostics. Results cross threads, so checks that
 * depend on the other side use the QTRY macros. The last two tests cover a port that is not open
 * or cannot be opened.
 */
#include <QtTest>

#include "common/clock.h"

#include "device/serial_reader.h"
#include "device/simulated_reader.h"
#include "support/diagnostics_collector.h"
#include "support/sample_spy.h"

using namespace vorin;

namespace {

// A quiet instrument behind a pseudo-terminal, and a SerialReader on its serial side.
struct PtyRig {
    std::shared_ptr<InstrumentHandle> instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    PtyInstrumentServer server{instrument};
    // Needs the path of the server, and the spies below need the reader, so the order of these
    // members matters.
    SerialReader reader{server.slave_path()};
    DiagnosticsCollector diagnostics;
    vorin::testing::SampleSpy samples{reader};
    QSignalSpy lost{&reader, &ReaderLink::device_disconnected};
    QSignalSpy ready{&reader, &ReaderLink::connection_ready};

    explicit PtyRig(bool quiet = true)
    {
        // Silence is set before the server starts, so that no telemetry mixes with the rows a test
        // writes itself.
        instrument->with([quiet](SimulatedInstrument& i) { i.set_silent(quiet); });
        // Set before start(), so that messages printed while the port opens are collected too.
        reader.set_diagnostic_sink(diagnostics.sink());
        server.start();
        reader.start();
    }
    ~PtyRig()
    {
        // The reader stops first; if the server went first, the reader could take the closed line
        // for a lost device.
        reader.stop();
        server.stop();
    }
};

}  // namespace

class TestSerialReader : public QObject {
    Q_OBJECT
private slots:
    void rows_arrive_in_order_with_either_line_end();
    void invalid_utf8_is_skipped_and_the_next_line_kept();
    void a_line_left_unfinished_for_a_second_becomes_two();
    void telemetry_split_across_writes_is_reassembled();
    void commands_reach_the_instrument_in_order();
    void far_side_closing_gives_one_disconnect();
    void stop_is_prompt_and_silent();
    void a_command_given_just_before_stop_is_written();
    void commands_without_an_open_port_are_dropped_silently();
    void a_port_that_cannot_open_reports_and_emits_nothing();
};

void TestSerialReader::rows_arrive_in_order_with_either_line_end()
{
    PtyRig rig;
    QVERIFY(rig.ready.wait(3000));
    // Two rows with different line ends, a line of blanks that must vanish, and a console line
    // that must not count as a sample.
    rig.server.write_raw("10,1,97.5,AAA\r\n20,2,98.25,BBB\n  \r\n#hello\n");
    QTRY_COMPARE(rig.samples.size(), 2);
    // mid(0, 4) leaves out the fifth value, the arrival time, which cannot be known in advance.
    QCOMPARE(rig.samples[0].mid(0, 4), (QVariantList{1, 10, 97.5, QString("AAA")}));
    QCOMPARE(rig.samples[1].mid(0, 4), (QVariantList{2, 20, 98.25, QString("BBB")}));
    // Each row carries the time its line arrived, taken on the reader's thread.
    const double now = SystemClock().now();
    QVERIFY(std::abs(rig.samples[1][4].toDouble() - now) < 60.0);
    QVERIFY(rig.diagnostics.all().contains("Successfully connected to " + rig.server.slave_path()));
}

void TestSerialReader::invalid_utf8_is_skipped_and_the_next_line_kept()
{
    PtyRig rig;
    QVERIFY(rig.ready.wait(3000));
    // Whatever becomes of the two bad bytes, the third field is not a number, so this row is
    // reported once and dropped; the row after it must be unaffected.
    rig.server.write_raw("5,0,\xff\xfe,TAG\n30,3,1.5,CCC\n");
    QTRY_COMPARE(rig.samples.size(), 1);
    QCOMPARE(rig.samples[0][3].toString(), QStringLiteral("CCC"));
    QCOMPARE(rig.diagnostics.count_starting("Could not parse line: '5,0,"), 1);
}

void TestSerialReader::a_line_left_unfinished_for_a_second_becomes_two()
{
    PtyRig rig;
    QVERIFY(rig.ready.wait(3000));
    rig.server.write_raw("40,4,1.5,DD");
    QTRY_COMPARE_WITH_TIMEOUT(rig.samples.size(), 1, 5000);  // cut when nothing more came for a second
    // The rest of the cut line is now the line "D", which has too few fields for a sample. That is
    // why the count goes to 2 and not 3.
    rig.server.write_raw("D\n41,4,2.5,EE\n");
    QTRY_COMPARE(rig.samples.size(), 2);
    QCOMPARE(rig.samples[0][3].toString(), QStringLiteral("DD"));  // cut at the time-out
    QCOMPARE(rig.samples[1][3].toString(), QStringLiteral("EE"));
}

void TestSerialReader::telemetry_split_across_writes_is_reassembled()
{
    PtyRig rig(false);
    // Seven bytes at a time is shorter than a telemetry row, so the reader has to join several
    // pieces for one line.
    rig.server.set_write_piece(7);
    QVERIFY(rig.ready.wait(3000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.samples.size() >= 10, 10000);
    const QString tag0 = rig.instrument->with([](SimulatedInstrument& i) { return i.tag_of_well(0); });
    for (const auto& s : rig.samples) {
        const int channel = s[0].toInt();
        // Four wells use channels 0 to 3; 100 is the block reference.
        QVERIFY(channel < 4 || channel == 100);
        if (channel == 0) QCOMPARE(s[3].toString(), tag0);
    }
    QVERIFY(rig.diagnostics.count_starting("Could not parse") == 0);
}

void TestSerialReader::commands_reach_the_instrument_in_order()
{
    PtyRig rig;
    QVERIFY(rig.ready.wait(3000));
    for (const char* c : {"allled 20", "led 1 50", "settemp 25.0"}) rig.reader.send_command(c);
    QTRY_COMPARE(rig.instrument->with([](SimulatedInstrument& i) { return i.commands_received(); }),
                 (QStringList{"allled 20", "led 1 50", "settemp 25.0"}));
    QTRY_COMPARE(rig.diagnostics.count_starting("Sent: "), 3);
    // This depends on the order as well: "led 1 50" after "allled 20" leaves 50, the reverse would
    // leave 20.
    QCOMPARE(rig.instrument->with([](SimulatedInstrument& i) { return i.led(1); }), 50);
}

void TestSerialReader::far_side_closing_gives_one_disconnect()
{
    PtyRig rig(false);
    QVERIFY(rig.ready.wait(3000));
    QTRY_VERIFY(rig.samples.size() > 0);
    rig.server.drop_link();
    QTRY_COMPARE_WITH_TIMEOUT(rig.lost.size(), 1, 5000);
    QVERIFY(rig.lost[0][0].toString().startsWith("Device disconnected: "));
    // What happened, not an error text left over from an earlier call on the port.
    QVERIFY2(rig.lost[0][0].toString().contains("unplugged"), qPrintable(rig.lost[0][0].toString()));
    // The thread must end by itself after the loss, without a call to stop().
    QTRY_VERIFY(!rig.reader.isRunning());
    QCoreApplication::processEvents();  // the ended thread's last signals, if any
    QCOMPARE(rig.lost.size(), 1);
    QTRY_VERIFY(rig.diagnostics.all().contains(QStringLiteral("Serial port %1 closed.").arg(rig.server.slave_path())));
}

void TestSerialReader::stop_is_prompt_and_silent()
{
    PtyRig rig(false);
    QVERIFY(rig.ready.wait(3000));
    rig.reader.stop();
    // Checked without waiting, because stop() has to return with the thread already ended.
    QVERIFY(!rig.reader.isRunning());
    // A disconnect signal queued during the stop would be delivered here and show up in the count.
    QCoreApplication::processEvents();
    QCOMPARE(rig.lost.size(), 0);
}

void TestSerialReader::a_command_given_just_before_stop_is_written()
{
    PtyRig rig;
    QVERIFY(rig.ready.wait(3000));
    rig.reader.send_command("settemp -1");
    // Called with no pause after send_command(), so the command may still be waiting; stop() has
    // to let it be written before the port closes.
    rig.reader.stop();
    // "Sent:" is printed once the bytes are on their way, and by the time stop() returns.
    QCOMPARE(rig.diagnostics.count_starting("Sent: settemp -1"), 1);
    // The bytes still have to cross the pseudo-terminal to the server's thread, so this check may
    // need to wait.
    QTRY_COMPARE(rig.instrument->with([](SimulatedInstrument& i) { return i.commands_received(); }),
                 QStringList{"settemp -1"});
}

void TestSerialReader::commands_without_an_open_port_are_dropped_silently()
{
    auto instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    PtyInstrumentServer server(instrument);
    server.start();
    SerialReader reader(server.slave_path());
    DiagnosticsCollector diagnostics;
    reader.set_diagnostic_sink(diagnostics.sink());
    // Must be dropped and not kept for later: the port opens below, and the instrument must still
    // have received nothing at the end.
    reader.send_command("led 0 10");  // before start
    QSignalSpy ready(&reader, &ReaderLink::connection_ready);
    reader.start();
    QVERIFY(ready.wait(3000));
    reader.stop();
    reader.send_command("led 0 20");  // after the end: the port is closed, its thread gone
    QCoreApplication::processEvents();
    QCOMPARE(diagnostics.count_starting("Sent"), 0);
    QCOMPARE(diagnostics.count_starting("Error"), 0);
    QVERIFY(instrument->with([](SimulatedInstrument& i) { return i.commands_received(); }).isEmpty());
    server.stop();
}

void TestSerialReader::a_port_that_cannot_open_reports_and_emits_nothing()
{
    SerialReader reader("/dev/does-not-exist-vorin");
    DiagnosticsCollector diagnostics;
    reader.set_diagnostic_sink(diagnostics.sink());
    QSignalSpy ready(&reader, &ReaderLink::connection_ready);
    QSignalSpy lost(&reader, &ReaderLink::device_disconnected);
    reader.start();
    // A failed open ends the thread by itself, with one diagnostic and neither a ready nor a
    // disconnect signal.
    QTRY_VERIFY(!reader.isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 0);
    QCOMPARE(lost.size(), 0);
    QCOMPARE(diagnostics.count_starting("Serial Error: "), 1);
}

QTEST_GUILESS_MAIN(TestSerialReader)
#include "test_serial_reader.moc"
