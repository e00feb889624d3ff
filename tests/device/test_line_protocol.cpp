/*
 * Feeds single lines to LineProtocol and checks what reaches a recording sink: samples, console
 * lines, device errors, configurations and diagnostics. The remaining tests cover the neighbouring
 * pure functions that format commands, parse JSON from outside and turn a configuration document
 * into settings with defaults. Everything runs synchronously, so results can be checked right
 * after each call. The parser keeps unfinished JSON between lines, which makes the order of feed()
 * calls part of several tests.
 */
#include <QtTest>

#include "device/commands.h"
#include "device/device_configuration.h"
#include "device/line_protocol.h"
#include "common/json.h"

using namespace vorin;

namespace {

struct Recorder : ProtocolSink {
    std::vector<Sample> samples;
    QStringList console, errors, diagnostics;
    std::vector<Json> configs;
    void on_sample(const Sample& s) override { samples.push_back(s); }
    void on_console(const QString& line) override { console << line; }
    void on_device_error(const QString& text) override { errors << text; }
    void on_config(const Json& c) override { configs.push_back(c); }
};

// rec is declared before protocol because the parser is constructed with a reference to it and
// reports into it from then on.
struct Fixture {
    Recorder rec;
    LineProtocol protocol{rec, [this](const QString& d) { rec.diagnostics << d; }};
    // Lines reach the parser trimmed, as the transports hand them over.
    void feed(const QString& line) { protocol._process_line(line.trimmed()); }
};

}  // namespace

class TestLineProtocol : public QObject {
    Q_OBJECT
private slots:
    void telemetry_rows_data();
    void telemetry_rows();
    void console_and_error_lines();
    void json_across_reply_lines_is_one_configuration();
    void json_that_is_not_a_configuration_is_a_console_message();
    void endless_json_is_discarded_past_the_limit();
    void deeply_nested_json_is_unparseable_text();
    void a_new_document_replaces_an_unfinished_one();
    void numbers_beyond_a_double_never_throw();
    void commands_are_formatted_exactly();
    void setconfig_rejects_out_of_range_values();
    void configuration_defaults_and_counts();
    void configuration_values_of_the_wrong_type_take_defaults();
};

// Rows without a sample carry zeros for channel, offset, value and tag; the test returns before
// reading them. The last column separates lines dropped silently from lines that must be reported.
void TestLineProtocol::telemetry_rows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("gives_sample");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("diagnostic");
    // On the wire the order is offset, channel, value, tag.
    QTest::newRow("plain") << "1200,3,812.25,TAG7" << true << 3 << 1200 << 812.25 << "TAG7" << false;
    QTest::newRow("extra fields ignored") << "1200,3,812.25,TAG7,extra" << true << 3 << 1200 << 812.25 << "TAG7" << false;
    // A block reference tag overrides the channel field: 100 plus the tag's number, so BLOCKREF3
    // gives 103 and the 7 is dropped.
    QTest::newRow("blanks and block ref") << "  250 , 7 , 24.75 , BLOCKREF3  " << true << 103 << 250 << 24.75 << "BLOCKREF3" << false;
    QTest::newRow("block ref leading zero") << "0,9,21.5,BLOCKREF01" << true << 101 << 0 << 21.5 << "BLOCKREF01" << false;
    // A missing or non-numeric suffix counts as block 0, hence channel 100 here and in the next
    // two rows.
    QTest::newRow("bare BLOCKREF") << "0,9,21.5,BLOCKREF" << true << 100 << 0 << 21.5 << "BLOCKREF" << false;
    QTest::newRow("BLOCKREFX") << "0,9,21.5,BLOCKREFX" << true << 100 << 0 << 21.5 << "BLOCKREFX" << false;
    QTest::newRow("BLOCKREF2a") << "0,9,21.5,BLOCKREF2a" << true << 100 << 0 << 21.5 << "BLOCKREF2a" << false;
    QTest::newRow("signed numbers") << "-5,+2,-1.5e1,IR_AVG" << true << 2 << -5 << -15.0 << "IR_AVG" << false;
    QTest::newRow("empty tag") << "10,1,500," << true << 1 << 10 << 500.0 << "" << false;
    // ERR in the value field is a regular reading failure, so the row vanishes without a
    // diagnostic, as does a row with fewer than four fields.
    QTest::newRow("ERR value") << "1200,3,ERR,ABC" << false << 0 << 0 << 0.0 << "" << false;
    QTest::newRow("three fields") << "1200,3,12.5" << false << 0 << 0 << 0.0 << "" << false;
    QTest::newRow("bad offset") << "x,3,12.5,ABC" << false << 0 << 0 << 0.0 << "" << true;
    // Offset and channel are checked before the value, so a broken channel is reported even though
    // ERR alone would be silent.
    QTest::newRow("bad channel before ERR") << "1,y,ERR,ABC" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("bad value") << "1,3,12.5.1,ABC" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("empty value") << "1,3,,ABC" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("lower-case err is a bad value") << "1,3,err,ABC" << false << 0 << 0 << 0.0 << "" << true;
    // 2 to the power of 32 would become 0 if it were cut to 32 bits, so it has to be refused
    // instead of wrapped.
    QTest::newRow("offset beyond 32 bits") << "4294967296,3,1.0,ABC" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("channel beyond 32 bits") << "1,-2147483649,1.0,ABC" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("int32 offset limits fit") << "2147483647,199,1,T" << true << 199 << 2147483647 << 1.0 << "T" << false;
    // Written as a subtraction because 2147483648 does not fit an int; the plain negative literal
    // would have a wider type than the int column.
    QTest::newRow("lowest offset fits") << "-2147483648,0,1,T" << true << 0 << -2147483647 - 1 << 1.0 << "T" << false;
    // Values that are no finite decimal number would poison zero offsets and later samples.
    QTest::newRow("nan") << "1,3,nan,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("NaN") << "1,3,NaN,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("inf") << "1,3,inf,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("-Infinity") << "1,3,-Infinity,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("beyond double") << "1,3,1e400,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("block nan") << "1,0,nan,BLOCKREF0" << false << 0 << 0 << 0.0 << "" << true;
    // Unlike overflow, a value too small for a double is accepted and becomes 0.
    QTest::newRow("underflow reads as zero") << "1,3,1e-400,A" << true << 3 << 1 << 0.0 << "A" << false;
    // Channels: wells from 0, block references 100 to 199; others would each cost a channel.
    QTest::newRow("channel 200") << "1,200,1.0,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("negative channel") << "1,-1,1.0,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("lowest channel") << "1,-2147483648,1.0,A" << false << 0 << 0 << 0.0 << "" << true;
    QTest::newRow("BLOCKREF99") << "1,0,21.0,BLOCKREF99" << true << 199 << 1 << 21.0 << "BLOCKREF99" << false;
    // 100 + 100 is 200, one past the last block channel; the row above sits exactly on the limit.
    QTest::newRow("BLOCKREF100") << "1,0,21.0,BLOCKREF100" << false << 0 << 0 << 0.0 << "" << true;
    // The range check applies to the final channel, so the 5000 does no harm once the tag has
    // replaced it with 102.
    QTest::newRow("block tag on a big channel field") << "1,5000,21.0,BLOCKREF2" << true << 102 << 1 << 21.0 << "BLOCKREF2" << false;
    // A numeric suffix that overflows is an error and does not fall back to block 0 as "X" or "2a"
    // do.
    QTest::newRow("block ref number beyond 32 bits") << "1,3,1.0,BLOCKREF99999999999" << false << 0 << 0 << 0.0 << "" << true;
    // Only one sign is allowed; stripping a leading plus and parsing the rest would let this
    // through as -1.
    QTest::newRow("plus-minus") << "+-1,3,1.0,A" << false << 0 << 0 << 0.0 << "" << true;
    // Unicode classes this character as a digit, so a check by character class would accept it;
    // only ASCII digits count.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("١,3,1.0,A") << false << 0 << 0 << 0.0 << "" << true;
}

void TestLineProtocol::telemetry_rows()
{
    QFETCH(QString, line);
    QFETCH(bool, gives_sample);
    QFETCH(bool, diagnostic);
    Fixture f;
    f.feed(line);
    QCOMPARE(f.rec.samples.size(), std::size_t(gives_sample ? 1 : 0));
    QCOMPARE(f.rec.diagnostics.size(), diagnostic ? 1 : 0);
    // The diagnostic quotes the line as the parser received it, already trimmed.
    if (diagnostic)
        QVERIFY(f.rec.diagnostics[0].startsWith(QStringLiteral("Could not parse data line: '%1'. Error: ").arg(line.trimmed())));
    // Has to come before the remaining columns are fetched, since they hold no meaningful values
    // for these rows.
    if (!gives_sample) return;
    QFETCH(int, channel);
    QFETCH(int, offset);
    QFETCH(double, value);
    QFETCH(QString, tag);
    const Sample& s = f.rec.samples[0];
    QCOMPARE(s.channel, channel);
    QCOMPARE(s.ms_offset, offset);
    QCOMPARE(s.period, value);
    QCOMPARE(s.tag_id, tag);
}

void TestLineProtocol::console_and_error_lines()
{
    Fixture f;
    // The blanks after "!" survive the trimming in feed(), so the parser itself has to strip them.
    // Error text loses its marker, whereas console lines keep their "#".
    f.feed("!  Overtemp  ");
    f.feed("#Heating");
    f.feed("# OTA: ready 5000");
    QCOMPARE(f.rec.errors, QStringList{"Overtemp"});
    QCOMPARE(f.rec.console, (QStringList{"#Heating", "# OTA: ready 5000"}));
    QVERIFY(f.rec.samples.empty());
}

void TestLineProtocol::json_across_reply_lines_is_one_configuration()
{
    Fixture f;
    f.feed(">{");
    // A lone brace is incomplete JSON: it is kept without any output until a later line completes
    // it.
    QVERIFY(f.rec.configs.empty());
    f.feed("> \"device_id\": \"VORIN-A1\", \"reader_type\": \"mlx_ir\"}");
    QCOMPARE(f.rec.configs.size(), std::size_t(1));
    QCOMPARE(f.rec.configs[0]["device_id"].get<std::string>(), std::string("VORIN-A1"));
    // A finished document has to leave the buffer empty, or the next reply would be appended to
    // it.
    QVERIFY(f.protocol.json_buffer().isEmpty());

    // A document also counts without the ">" prefix, and "channels" alone is enough to make it a
    // configuration.
    f.feed(R"({"channels": [{"block_sensor": true}]})");
    QCOMPARE(f.rec.configs.size(), std::size_t(2));
    QVERIFY(f.rec.console.isEmpty());
}

void TestLineProtocol::json_that_is_not_a_configuration_is_a_console_message()
{
    Fixture f;
    f.feed(R"({"status": "ok", "n": 3})");
    f.feed(">[1, 2]");
    f.feed(">42");
    QVERIFY(f.rec.configs.empty());
    QCOMPARE(f.rec.console.size(), 3);
    // Printed compactly and in the order received; sorted keys would put "n" first.
    QCOMPARE(f.rec.console[0], QStringLiteral("# JSON: {\"status\":\"ok\",\"n\":3}"));
    QCOMPARE(f.rec.console[1], QStringLiteral("# JSON: [1,2]"));
    QCOMPARE(f.rec.console[2], QStringLiteral("# JSON: 42"));
    // A configuration must be an object with a known key; an array that merely contains the key's
    // name does not qualify.
    QVERIFY(!is_configuration(Json::array({"device_id"})));
}

void TestLineProtocol::endless_json_is_discarded_past_the_limit()
{
    Fixture f;
    // The opening is 7 characters, so the buffer holds 5,007 and then 9,997 after the next line.
    // Ten more make 10,007 and go over the limit.
    f.feed(">{\"a\": \"" + QString(5000, u'x'));
    f.feed(">" + QString(4990, u'y'));
    QVERIFY(f.rec.diagnostics.isEmpty());  // 9,997 characters kept: still waiting
    f.feed(">" + QString(10, u'z'));
    QCOMPARE(f.rec.diagnostics.size(), 1);
    // The report quotes just the first 100 characters, here 7 of opening and 93 x, which keeps an
    // endless reply out of the log.
    QCOMPARE(f.rec.diagnostics[0], QStringLiteral("JSON buffer overflow, discarding: {\"a\": \"") + QString(93, u'x') + "...");
    QVERIFY(f.protocol.json_buffer().isEmpty());
    f.feed(R"(>{"device_id": "after"})");  // the collector works again
    QCOMPARE(f.rec.configs.size(), std::size_t(1));
}

void TestLineProtocol::deeply_nested_json_is_unparseable_text()
{
    Fixture f;
    // A million levels on one line: discarded as overflow, never parsed recursively.
    f.feed(">{\"a\":" + QString(1000000, u'['));
    QCOMPARE(f.rec.diagnostics.size(), 1);
    QVERIFY(f.rec.diagnostics[0].startsWith("JSON buffer overflow, discarding: {\"a\":[[["));
    // 300 complete levels fit in the buffer but are no document: kept, not emitted.
    f.feed(">" + QString(300, u'[') + QString(300, u']'));
    QVERIFY(f.rec.console.isEmpty());
    QCOMPARE(f.protocol.json_buffer().size(), 600);
    // 200 levels are a document.
    f.feed("{\"deep\":" + QString(199, u'[') + QString(199, u']') + "}");
    QCOMPARE(f.rec.console.size(), 1);
    QVERIFY(f.protocol.json_buffer().isEmpty());
    // Two real levels exceed the limit of 1; the brackets inside the quotes do not count.
    const std::string two_levels = R"([["[[["]])";
    QVERIFY(json_nests_deeper_than(two_levels.data(), two_levels.data() + two_levels.size(), 1));
    // The escaped quote does not end the string. If it did, the brackets after it would count as
    // levels and exceed the limit of 1.
    const std::string brackets_in_string = R"({"s":"[[[[[[\"[[["})";
    QVERIFY(!json_nests_deeper_than(brackets_in_string.data(), brackets_in_string.data() + brackets_in_string.size(), 1));
}

void TestLineProtocol::a_new_document_replaces_an_unfinished_one()
{
    Fixture f;
    // The first reply stalled half-way (its rest arrived as a separate, unprefixed line).
    f.feed(R"(>{"device_id": "A", "chan)");
    // Without ">" and without an opening brace this line is no continuation, so it must not
    // complete the stalled document.
    f.feed(R"(nels": []})");
    QVERIFY(f.rec.configs.empty());
    f.feed(R"(>{"device_id": "B"})");
    QCOMPARE(f.rec.configs.size(), std::size_t(1));
    QCOMPARE(f.rec.configs[0]["device_id"].get<std::string>(), std::string("B"));
    // A document split over ">" lines still works, the opening brace alone first.
    f.feed(R"(>{"device_id": "C", "x)");
    // Must start afresh: appended to the stalled "C" text, the brace would land inside its open
    // string and nothing after it could parse.
    f.feed(">{");
    f.feed(R"(>"device_id": "D"})");
    QCOMPARE(f.rec.configs.size(), std::size_t(2));
    QCOMPARE(f.rec.configs[1]["device_id"].get<std::string>(), std::string("D"));
}

void TestLineProtocol::numbers_beyond_a_double_never_throw()
{
    Fixture f;
    // One number outside the range of a double makes the whole document unusable; no configuration
    // with the other fields is emitted.
    f.feed(R"({"device_id": "A", "peltier": {"temp_min": 1e999}})");
    f.feed(">[1e999]");
    QVERIFY(f.rec.configs.empty());
    QVERIFY(f.rec.console.isEmpty());
    std::string why;
    QVERIFY(!parse_outside_json("[-1e999]", &why));
    QVERIFY(QString::fromStdString(why).contains("overflow"));
    // 1e308 still fits, as the largest double is about 1.8e308.
    QVERIFY(parse_outside_json("[1e308]"));
}

void TestLineProtocol::commands_are_formatted_exactly()
{
    using namespace commands;
    QCOMPARE(configjson(), "configjson");
    QCOMPARE(allled(20), "allled 20");
    QCOMPARE(led(5, 100), "led 5 100");
    QCOMPARE(settemp(25), "settemp 25.0");
    // 37.25 is exact in binary, so this is a true tie between 37.2 and 37.3.
    QCOMPARE(settemp(37.25), "settemp 37.2");  // an exact tie rounds to even
    QCOMPARE(settemp(-2.46), "settemp -2.5");
    // Switching off uses a bare -1 without the decimal that set temperatures carry.
    QCOMPARE(settemp_off(), "settemp -1");
    QCOMPARE(settempctrl(-100), "settempctrl -100");
    QCOMPARE(autotune(), "autotune");
    QCOMPARE(irsensortmp(true), "irsensortmp 1");
    // Off is -1, not 0.
    QCOMPARE(irsensortmp(false), "irsensortmp -1");
    // The checksum goes out in lower case whatever case the caller passes.
    QCOMPARE(otabegin(5000, "D41D8CD98F00B204E9800998ECF8427E"), "otabegin 5000 d41d8cd98f00b204e9800998ecf8427e");
    QCOMPARE(otadata(QByteArray("ab")), "otadata YWI=");
    QCOMPARE(otaend(), "otaend");
    QCOMPARE(otaabort(), "otaabort");
    // Temperatures are written with one decimal and PWM limits as whole numbers, so 200 becomes
    // "200.0" for temp_max and "200" for pwm_max.
    QCOMPARE(setconfig(LimitField::TempMin, 12.5).value(), "setconfig temp_min 12.5");
    QCOMPARE(setconfig(LimitField::TempMax, 200).value(), "setconfig temp_max 200.0");
    QCOMPARE(setconfig(LimitField::PwmMax, 200).value(), "setconfig pwm_max 200");
    QCOMPARE(setconfig(LimitField::PwmMin, -255).value(), "setconfig pwm_min -255");
}

void TestLineProtocol::setconfig_rejects_out_of_range_values()
{
    using namespace commands;
    QVERIFY(!setconfig(LimitField::TempMin, 100.1));
    QVERIFY(!setconfig(LimitField::TempMin, -50.5));
    QVERIFY(!setconfig(LimitField::TempMax, 200.5));
    QVERIFY(!setconfig(LimitField::PwmMax, 256));
    // In range but fractional: PWM limits take whole numbers only.
    QVERIFY(!setconfig(LimitField::PwmMin, 1.5));
    // NaN compares false with both bounds, so a check that only looks for values below or above
    // the range would let it pass.
    QVERIFY(!setconfig(LimitField::TempMax, std::nan("")));
}

void TestLineProtocol::configuration_defaults_and_counts()
{
    const auto empty = parse_device_configuration(Json::object());
    QCOMPARE(empty.device_id, "Unknown");
    QCOMPARE(empty.display_name, "Unknown");
    // Absent means present here: a device that says nothing about a peltier is assumed to have
    // one.
    QVERIFY(empty.has_peltier);
    QCOMPARE(empty.peltier.temp_min, 15.0);
    QCOMPARE(empty.peltier.pwm_max, 255);
    QCOMPARE(empty.hw_reader_type, "photodiode");
    QCOMPARE(empty.configured_channel_count, 4);
    // Derived from the number of wells. The "reader_type" key of the document feeds hw_reader_type
    // instead.
    QCOMPARE(empty.reader_type, "VORIN-4");

    // "unflashed" stands for no name once its blanks are trimmed, so the device id is displayed.
    // The peltier object gives only one limit; the others take their defaults one by one.
    Json c = Json::parse(R"({"device_id":"VR-7","sensor_name":"  unflashed ","reader_type":"mlx_ir_smd",
        "peltier":{"temp_max":60}})");
    c["channels"] = Json::array();
    for (int i = 0; i < 24; ++i) c["channels"].push_back(Json::object());
    // Block sensors are counted apart: 26 entries give 24 wells and 2 block sensors.
    c["channels"].push_back({{"block_sensor", true}});
    c["channels"].push_back({{"block_sensor", true}});
    auto cfg = parse_device_configuration(c);
    QCOMPARE(cfg.display_name, "VR-7");
    QCOMPARE(cfg.configured_channel_count, 24);
    QCOMPARE(cfg.block_sensor_count, 2);
    QCOMPARE(cfg.reader_type, "VORIN-24");
    QCOMPARE(cfg.peltier.temp_min, 15.0);
    QCOMPARE(cfg.peltier.temp_max, 60.0);
    QVERIFY(cfg.is_infrared());

    // Five wells are already too many for the 4-well type, so the larger type is chosen.
    c = Json::parse(R"({"sensor_name":" Bench 2 ","channels":[{},{},{},{},{}]})");
    cfg = parse_device_configuration(c);
    QCOMPARE(cfg.display_name, "Bench 2");
    QCOMPARE(cfg.reader_type, "VORIN-24");

    // An existing channels list is counted as it stands, even down to 0 wells; the default of 4
    // applies only when there is no usable list. An unknown reader type falls back to photodiode.
    c = Json::parse(R"({"channels":[{"block_sensor":true}], "reader_type":"other"})");
    cfg = parse_device_configuration(c);
    QCOMPARE(cfg.configured_channel_count, 0);
    QCOMPARE(cfg.reader_type, "VORIN-4");
    QCOMPARE(cfg.hw_reader_type, "photodiode");
}

void TestLineProtocol::configuration_values_of_the_wrong_type_take_defaults()
{
    const Json c = Json::parse(R"({"device_id": 17, "has_peltier": "no", "peltier": [1, 2],
        "reader_type": 3, "channels": {"0": {}}, "sensor_name": null})");
    const auto cfg = parse_device_configuration(c);
    QCOMPARE(cfg.device_id, "Unknown");
    QVERIFY(cfg.has_peltier);
    QCOMPARE(cfg.peltier.temp_max, 45.0);
    QCOMPARE(cfg.hw_reader_type, "photodiode");
    QCOMPARE(cfg.configured_channel_count, 4);
    // sensor_name is null and not listed: null counts as absent, not as a wrong type.
    QCOMPARE(cfg.ignored_keys, (QStringList{"device_id", "has_peltier", "peltier", "reader_type", "channels"}));

    // -100.5 is a number but not a whole one, so pwm_min falls back to -255 while the valid
    // pwm_max beside it is kept.
    const Json limits = Json::parse(R"({"peltier": {"temp_min": "cold", "pwm_min": -100.5, "pwm_max": 100},
        "channels": [1, "x", {"block_sensor": "yes"}, {"block_sensor": true}]})");
    const auto cfg2 = parse_device_configuration(limits);
    QCOMPARE(cfg2.peltier.temp_min, 15.0);
    QCOMPARE(cfg2.peltier.pwm_min, -255);
    QCOMPARE(cfg2.peltier.pwm_max, 100);
    // The number, the string and the object with "yes" each count as a well.
    QCOMPARE(cfg2.configured_channel_count, 3);  // only a true block_sensor marks a block sensor
    QCOMPARE(cfg2.ignored_keys, (QStringList{"peltier.temp_min", "peltier.pwm_min"}));

    Json many = {{"channels", Json::array()}};
    for (int i = 0; i < 150; ++i) many["channels"].push_back(Json::object());
    // 150 entries are capped, so a document cannot demand an arbitrary number of wells.
    QCOMPARE(parse_device_configuration(many).configured_channel_count, MAX_CONFIGURED_WELLS);
}

QTEST_GUILESS_MAIN(TestLineProtocol)
#include "test_line_protocol.moc"
