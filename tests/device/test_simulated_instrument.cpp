/*
 * Tests SimulatedInstrument directly, without threads or a port. Time moves when a test calls
 * advance(), commands go in through handle_command(), and take_output() hands over the bytes
 * written since the last call. parse() runs those bytes through the LineProtocol parser, so the
 * simulator is checked against the code that reads its lines. The last test skips the text and
 * feeds the model's temperatures to the energy analysis.
 */
#include <QtTest>

#include "analysis/energy_analysis.h"
#include "channels/calibration.h"
#include "common/constants.h"
#include "device/device_configuration.h"
#include "device/line_protocol.h"
#include "device/simulated_instrument.h"

using namespace vorin;

namespace {

struct Parsed : ProtocolSink {
    std::vector<Sample> samples;
    QStringList console, errors, diagnostics;
    std::vector<Json> configs;
    void on_sample(const Sample& s) override { samples.push_back(s); }
    void on_console(const QString& l) override { console << l; }
    void on_device_error(const QString& t) override { errors << t; }
    void on_config(const Json& c) override { configs.push_back(c); }
};

// Splits the bytes into lines and skips blank ones. Each call makes a new LineProtocol, so nothing
// half read carries over: a configuration sent over two lines must be whole within one call.
Parsed parse(const QByteArray& bytes)
{
    Parsed p;
    // The protocol and its lambda refer to p, so p is declared first and outlives both.
    LineProtocol protocol(p, [&p](const QString& d) { p.diagnostics << d; });
    for (const QByteArray& line : bytes.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty()) protocol._process_line(text);
    }
    return p;
}

}  // namespace

class TestSimulatedInstrument : public QObject {
    Q_OBJECT
private slots:
    void configuration_matches_each_model();
    void periods_convert_back_to_the_model_temperatures();
    void block_follows_the_thermostat_target();
    void infrared_board_temperatures_follow_the_switch();
    void same_seed_same_stream();
    void faults_and_unknown_commands();
    void scenarios_by_name_and_speed();
    void the_default_scenario_gives_a_meaningful_energy_analysis();
};

void TestSimulatedInstrument::configuration_matches_each_model()
{
    const std::pair<SimulatedModel, QString> cases[] = {
        {SimulatedModel::vorin24_photodiode(), "VORIN-24"}, {SimulatedModel::vorin4_photodiode(), "VORIN-4"},
        {SimulatedModel::vorin4_infrared(true), "VORIN-4"}};
    // The infrared model also reports "VORIN-4", so reader_type does not tell the sensors apart;
    // hw_reader_type does.
    for (const auto& [model, type] : cases) {
        SimulatedInstrument instrument(model);
        instrument.handle_command("configjson");
        const Parsed p = parse(instrument.take_output());
        QCOMPARE(p.configs.size(), std::size_t(1));
        const DeviceConfiguration c = parse_device_configuration(p.configs[0]);
        QCOMPARE(c.configured_channel_count, model.wells);
        QCOMPARE(c.block_sensor_count, model.block_sensors);
        QCOMPARE(c.reader_type, type);
        QCOMPARE(c.hw_reader_type, model.reader_type);
    }
    SimulatedModel two_lines = SimulatedModel::vorin4_photodiode();
    two_lines.config_over_two_lines = true;
    two_lines.has_peltier = false;
    SimulatedInstrument instrument(two_lines);
    instrument.handle_command("configjson");
    const Parsed p = parse(instrument.take_output());
    // The two lines must be joined into one configuration, not reported as two.
    QCOMPARE(p.configs.size(), std::size_t(1));
    QVERIFY(!parse_device_configuration(p.configs[0]).has_peltier);
}

void TestSimulatedInstrument::periods_convert_back_to_the_model_temperatures()
{
    SimulatedInstrument instrument;
    // Frames are 0.1 s apart, so stopping at 0.05 s gives exactly the one at time 0.
    instrument.advance(0.05);  // the first frame, at time 0
    const Parsed p = parse(instrument.take_output());
    QCOMPARE(p.samples.size(), std::size_t(26));  // 24 wells and 2 block references
    for (const Sample& s : p.samples) {
        if (s.channel >= BLOCK_REF_CHANNEL_BASE) {
            QVERIFY(s.tag_id.startsWith("BLOCKREF"));
            // For a block reference the period field holds a temperature in degrees, so it is
            // compared directly and skips the calibration below.
            QVERIFY(std::fabs(s.period - instrument.block_temperature()) < 0.2);
            continue;
        }
        QCOMPARE(s.tag_id, instrument.tag_of_well(s.channel));
        const auto record = Calibration::from_json(instrument.calibration_of_tag(s.tag_id));
        QVERIFY(record && record->is_valid());
        // 1e6 / period turns a period into a frequency: 25.0 gives 40000. The tag's own
        // calibration then has to lead back to the temperature the model started from.
        const double celsius = _calculate_temperature(1e6 / s.period, *record, 0.0);
        QVERIFY2(std::fabs(celsius - instrument.well_temperature(s.channel)) < 0.05, qPrintable(QString::number(celsius)));
    }
    // Well 5 has a tag of another type, so the loop above has converted at least one highRange
    // calibration.
    QCOMPARE(instrument.calibration_of_tag(instrument.tag_of_well(5))["tagType"], Json("highRange"));
}

void TestSimulatedInstrument::block_follows_the_thermostat_target()
{
    SimulatedInstrument instrument;
    instrument.handle_command("settemp 37.0");
    QCOMPARE(*instrument.target(), 37.0);
    // Ten simulated minutes in steps of one second, enough for the block to settle at the target.
    for (int i = 0; i < 600; ++i) instrument.advance(1.0);
    QVERIFY(std::fabs(instrument.block_temperature() - 37.0) < 0.1);
    QVERIFY(std::fabs(instrument.well_temperature(3) - 37.0) < 0.5);
    // -1 is the command for no target, so target() becomes empty instead of holding -1.
    instrument.handle_command("settemp -1");
    QVERIFY(!instrument.target());
    instrument.handle_command("led 2 55");
    QCOMPARE(instrument.led(2), 55);
    instrument.handle_command("allled 0");
    QCOMPARE(instrument.led(2), 0);
}

void TestSimulatedInstrument::infrared_board_temperatures_follow_the_switch()
{
    SimulatedInstrument instrument(SimulatedModel::vorin4_infrared());
    instrument.advance(0.05);
    Parsed p = parse(instrument.take_output());
    // One frame with one average for each of the four wells. The L suffix matches the type
    // count_if returns on 64-bit Linux, as QCOMPARE wants both sides of one type.
    QCOMPARE(std::count_if(p.samples.begin(), p.samples.end(), [](const Sample& s) { return s.tag_id == "IR_AVG"; }), 4L);
    instrument.handle_command("irsensortmp 1");
    // Moves the clock from 0.05 to 0.15 s, past the single frame at 0.1 s, so four board
    // temperatures are due.
    instrument.advance(0.1);
    p = parse(instrument.take_output());
    QCOMPARE(std::count_if(p.samples.begin(), p.samples.end(), [](const Sample& s) { return s.tag_id == "IR_BDTMP"; }), 4L);
    instrument.handle_command("irsensortmp -1");
    instrument.advance(0.1);
    p = parse(instrument.take_output());
    QCOMPARE(std::count_if(p.samples.begin(), p.samples.end(), [](const Sample& s) { return s.tag_id == "IR_BDTMP"; }), 0L);
}

void TestSimulatedInstrument::same_seed_same_stream()
{
    SimulatedInstrument a, b;
    SimulatedModel other;
    other.seed = 2;
    SimulatedInstrument c(other);
    // One long step must produce the frames due on the way, not just the last one.
    for (auto* i : {&a, &b, &c}) i->advance(3.0);
    const QByteArray out = a.take_output();
    QCOMPARE(b.take_output(), out);
    QVERIFY(c.take_output() != out);
    // Both ends count, so three seconds give 31 frames of 26 rows, 806 lines.
    QCOMPARE(out.count('\n'), 31 * 26);  // frames at 0, 0.1, … 3.0 s
}

void TestSimulatedInstrument::faults_and_unknown_commands()
{
    SimulatedInstrument instrument(SimulatedModel::vorin4_photodiode());
    instrument.set_garbage_rows(true);
    instrument.advance(0.05);
    instrument.handle_command("frobnicate 3");
    instrument.emit_error_line("Overtemp");
    Parsed p = parse(instrument.take_output());
    QCOMPARE(p.diagnostics.size(), 1);  // "oops,…" is reported; the short row is dropped
    QCOMPARE(p.errors, (QStringList{"Unknown command: frobnicate 3", "Overtemp"}));
    instrument.emit_invalid_utf8_line();
    // fromUtf8() puts the replacement character where bytes are not valid UTF-8, which shows that
    // the line really was invalid.
    QVERIFY(QString::fromUtf8(instrument.take_output()).contains(QChar::ReplacementCharacter));
    // Silence covers the answers to commands as well as the telemetry.
    instrument.set_silent(true);
    instrument.handle_command("configjson");
    instrument.advance(1.0);
    QVERIFY(instrument.take_output().isEmpty());
    instrument.set_silent(false);
    instrument.handle_command("otadata AAAA");
    QCOMPARE(parse(instrument.take_output()).errors, QStringList{"OTA: no update in progress"});
}

void TestSimulatedInstrument::scenarios_by_name_and_speed()
{
    for (const auto& [name, description] : SimulatedModel::scenario_names()) {
        // Tests that the list and the lookup agree: a name that is offered but not known gives an
        // empty optional.
        QVERIFY2(SimulatedModel::named_scenario(name), qPrintable(name));
        QVERIFY(!description.isEmpty());
    }
    QCOMPARE(SimulatedModel::scenario_names().front().first, QStringLiteral("reactions"));
    QVERIFY(!SimulatedModel::named_scenario("nope"));
    QCOMPARE(SimulatedModel::named_scenario("four-wells")->wells, 4);
    QCOMPARE(SimulatedModel::named_scenario("infrared")->reader_type, QStringLiteral("mlx_ir"));

    // Ten times faster: a second of the caller's clock is ten simulated seconds, in the same
    // number of frames; the pulse's console line comes when its simulated time is reached.
    SimulatedModel fast = *SimulatedModel::named_scenario("reactions");
    fast.speed = 10;
    SimulatedInstrument instrument(fast);
    for (int i = 0; i < 40; ++i) instrument.advance(0.1);  // 40 simulated seconds
    const QByteArray out = instrument.take_output();
    // BLOCKREF0 appears once in a frame, so counting it counts frames: 40 steps of 0.1 s and the
    // one at 0.
    QCOMPARE(out.count("BLOCKREF0"), 41);  // frames at 10 per caller's second, the first at 0
    // Names run along rows of six: well 1 is A2, and well 8 is 6 + 2, the third place of row B.
    QVERIFY(out.contains("# Heat pulse in well A2\n"));  // well 1, named as the plot names it
    QVERIFY(!out.contains("# Heat pulse in well B3"));  // well 8, due at 60 s

    SimulatedModel dropping = *SimulatedModel::named_scenario("dropping-link");
    SimulatedInstrument link(dropping);
    // The drop is due between 59 and 61 s; the request stays false until then.
    link.advance(59.0);
    QVERIFY(!link.link_drop_requested());
    link.advance(2.0);
    QVERIFY(link.link_drop_requested());
}

void TestSimulatedInstrument::the_default_scenario_gives_a_meaningful_energy_analysis()
{
    SimulatedInstrument instrument(*SimulatedModel::named_scenario("reactions"));
    energy::Series block;
    std::vector<energy::Series> wells(24);
    for (int step = 0; step <= 3000; ++step) {  // five minutes at 10 Hz
        // Computed from the step number and not summed up, so rounding errors do not build up over
        // 3000 steps.
        const double t = step * 0.1;
        // Step 0 records the state before any time has passed, which puts 3001 points in each
        // series.
        if (step > 0) instrument.advance(0.1);
        block.time.push_back(t);
        block.temp.push_back(instrument.block_temperature());
        for (int w = 0; w < 24; ++w) {
            wells[static_cast<std::size_t>(w)].time.push_back(t);
            wells[static_cast<std::size_t>(w)].temp.push_back(instrument.well_temperature(w));
        }
    }
    energy::DataMap data;
    // The analysis finds the block and the wells by these names, and its results carry the well
    // names as labels.
    data.set("BlockRef00", block);
    for (int w = 0; w < 24; ++w) data.set(QStringLiteral("Ch%1").arg(w), wells[static_cast<std::size_t>(w)]);
    const energy::AnalysisResult result = energy::analyze(data, 10.0, 0.04, {0.0, 20.0});
    QVERIFY2(!result.is_error(), qPrintable(result.text));
    QCOMPARE(result.plots.size(), std::size_t(24));
    std::vector<std::pair<double, QString>> finals;
    // The last value of each curve stands for the well's total at the end of the five minutes.
    for (const auto& p : result.plots) finals.emplace_back(p.y.back(), p.label);
    // Sorting through reverse iterators puts the largest value first.
    std::sort(finals.rbegin(), finals.rend());
    // The four wells with heat pulses come out on top, the slowly cooling well at the bottom.
    QStringList top;
    for (int i = 0; i < 4; ++i) top << finals[static_cast<std::size_t>(i)].second;
    // Sorted as text, so "Ch13" comes before "Ch8". The order among the four does not matter, just
    // which wells they are.
    top.sort();
    QCOMPARE(top, (QStringList{"Ch1", "Ch13", "Ch19", "Ch8"}));
    QCOMPARE(finals.back().second, QStringLiteral("Ch22"));
    QVERIFY(finals.back().first < 0);
    // The pulses stand clearly apart from the wells without a sample reaction.
    QVERIFY(finals[3].first > 2 * std::fabs(finals[4].first) + 1.0);
}

QTEST_GUILESS_MAIN(TestSimulatedInstrument)
#include "test_simulated_instrument.moc"
