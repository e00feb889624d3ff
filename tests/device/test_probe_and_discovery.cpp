/*
 * Checks how a device id is asked for over a serial port and which ports count as readers. The
 * probe tests put an instrument or a scripted answer behind a pseudo-terminal and call
 * _probe_device_id on its path; the call blocks, so the answering side has to run on another
 * thread. The last test passes a fixed port list to reader_ports and needs no device.
 */
#include <QtTest>

#include <thread>

#include "device/reader_discovery.h"
#include "device/simulated_reader.h"
#include "support/diagnostics_collector.h"
#include "support/scripted_pty.h"

using namespace vorin;

namespace {

// The server is built from instrument, so instrument must stay declared before it. The server runs
// from construction to destruction, which lets a test probe at once.
struct ProbeRig {
    std::shared_ptr<InstrumentHandle> instrument;
    PtyInstrumentServer server;
    explicit ProbeRig(SimulatedModel model)
        : instrument(std::make_shared<InstrumentHandle>(std::move(model))), server(instrument)
    {
        server.start();
    }
    ~ProbeRig() { server.stop(); }
};

}  // namespace

class TestProbeAndDiscovery : public QObject {
    Q_OBJECT
private slots:
    void probe_reads_the_device_id_through_telemetry();
    void probe_joins_reply_lines();
    void probe_of_a_silent_reader_gives_up_after_two_seconds();
    void probe_of_a_missing_port_reports();
    void probe_takes_an_answer_without_a_final_line_end();
    void reader_ports_are_kept_in_order();
};

void TestProbeAndDiscovery::probe_reads_the_device_id_through_telemetry()
{
    SimulatedModel model = SimulatedModel::vorin24_photodiode();
    model.device_id = "VORIN-BENCH-3";
    model.frames_per_second = 50;  // busy line: telemetry before and after the answer
    ProbeRig rig(model);
    QElapsedTimer t;
    t.start();
    QCOMPARE(_probe_device_id(rig.server.slave_path()), std::optional<QString>("VORIN-BENCH-3"));
    // Even a quick answer takes at least 300 ms, because the probe lets the line settle before it
    // asks.
    QVERIFY(t.elapsed() >= 300);
}

void TestProbeAndDiscovery::probe_joins_reply_lines()
{
    SimulatedModel model = SimulatedModel::vorin4_infrared();
    model.device_id = "VORIN-IR-2";
    // The JSON answer arrives in two pieces, and neither can be parsed alone.
    model.config_over_two_lines = true;
    ProbeRig rig(model);
    QCOMPARE(_probe_device_id(rig.server.slave_path()), std::optional<QString>("VORIN-IR-2"));
}

void TestProbeAndDiscovery::probe_of_a_silent_reader_gives_up_after_two_seconds()
{
    ProbeRig rig(SimulatedModel::vorin4_photodiode());
    rig.instrument->with([](SimulatedInstrument& i) { i.set_silent(true); });
    QElapsedTimer t;
    t.start();
    QVERIFY(!_probe_device_id(rig.server.slave_path()));
    // The 300 ms settling time and the two seconds add up to 2300 ms; the bound leaves 100 ms of
    // slack.
    QVERIFY2(t.elapsed() >= 2200, qPrintable(QString::number(t.elapsed())));  // settled, asked, waited two seconds
}

void TestProbeAndDiscovery::probe_takes_an_answer_without_a_final_line_end()
{
    testing::ScriptedPty reader;
    QVERIFY(reader.ok());
    std::thread answer([&reader] {
        if (reader.wait_for("configjson\n")) reader.write(R"(>{"device_id": "NO-NEWLINE"})");
    });
    const auto id = _probe_device_id(reader.path(), [](const QString&) {});
    // Joined before the comparison, because a failing QCOMPARE returns from the test and
    // destroying a thread that is still joinable ends the program.
    answer.join();
    QCOMPARE(id, std::optional<QString>("NO-NEWLINE"));
}

void TestProbeAndDiscovery::probe_of_a_missing_port_reports()
{
    DiagnosticsCollector d;
    QVERIFY(!_probe_device_id("/dev/no-such-reader", d.sink()));
    QCOMPARE(d.count_starting("Could not probe /dev/no-such-reader: "), 1);
}

void TestProbeAndDiscovery::reader_ports_are_kept_in_order()
{
    // The entry without USB ids and the 0x0403 one are dropped. ttyACM1 stands before ttyACM0 on
    // purpose: the result must keep the order of the input and not sort by name.
    const std::vector<SerialPortEntry> all = {
        {"/dev/ttyS0", false, 0, 0, ""},
        {"/dev/ttyACM1", true, 0x303A, 0x1001, "ESP32-S3"},
        {"/dev/ttyUSB0", true, 0x0403, 0x6001, "FTDI"},
        {"/dev/ttyACM0", true, 0x2E8A, 0x000A, "Pico"},
        {"/dev/ttyACM2", true, 0x2E8A, 0x000F, "Pico 2"},
    };
    const auto kept = reader_ports(all);
    QCOMPARE(kept.size(), std::size_t(3));
    QCOMPARE(kept[0].name, "/dev/ttyACM1");
    QCOMPARE(kept[1].name, "/dev/ttyACM0");
    QCOMPARE(kept[2].name, "/dev/ttyACM2");
}

QTEST_GUILESS_MAIN(TestProbeAndDiscovery)
#include "test_probe_and_discovery.moc"
