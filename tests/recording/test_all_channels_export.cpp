/*
 * Checks the text a multi-channel export leaves on disk and the JSON that describes a run.
 * Channels built on a fake host take samples at times the test sets, the writer puts them in one
 * CSV, and the file is compared byte for byte. Changing a separator, a decimal place or a line
 * ending therefore fails here. Other tests make the writer fail and expect a reason while the
 * samples stay in memory. The description is also parsed back, to show what survives the round
 * trip and what is left out.
 */
#include <cmath>

#include <QtTest>

#include "recording/all_channels_export.h"
#include "recording/run_description.h"
#include "support/fake_host.h"
#include "support/small_disk.h"

using namespace vorin;

namespace {

// A file that cannot be opened reads as empty, so a missing export shows up as a failed
// comparison. Opening without text mode keeps the \r\n endings visible.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestAllChannelsExport : public QObject {
    Q_OBJECT
private slots:
    void channels_side_by_side_with_uneven_lengths();
    void names_with_commas_and_not_a_number();
    void failures_keep_the_data();
    void default_file_name();
    void run_description_text_is_exact();
};

// Rows pair samples by position, not by time: the only sample of B2, at 14.0, stands beside A1's
// first at 12.5. Once B2 runs out, its three cells stay empty so that later columns keep their
// place.
void TestAllChannelsExport::channels_side_by_side_with_uneven_lengths()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController a1(0, host), b2(3, host), block(100, host);
    a1.set_channel_name(QStringLiteral("A1"));
    b2.set_channel_name(QStringLiteral("B2"));
    block.set_channel_name(QStringLiteral("BlockRef00"));
    host.clock = 12.5;
    a1.update_data(0, 25.0, "IR_AVG", nullptr);
    // An annotation lands on the channel's latest sample, here the one at 12.5.
    a1.add_annotation("start");
    block.update_data(0, 21.0, "BLOCKREF0", nullptr);
    host.clock = 13.0;
    a1.update_data(0, 25.5, "IR_AVG", nullptr);
    a1.add_annotation("later");
    block.update_data(0, 21.25, "BLOCKREF0", nullptr);
    host.clock = 14.0;
    a1.update_data(0, 26.0, "IR_AVG", nullptr);
    b2.update_data(0, 24.0, "IR_AVG", nullptr);
    // The tag is set after the last sample, yet it appears only on the first row, ahead of that
    // row's note: "TagID:3F2A9C; start".
    a1.restore_current_tag(QStringLiteral("3F2A9C"));
    b2.restore_current_tag(QStringLiteral("N/A"));

    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    // Passed in reverse on purpose: the columns must still come out as channels 0, 3, 100.
    const ExportResult r = _write_all_channels_csv(path, {&block, &b2, &a1});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(read_all(path),
             QByteArray("A1_Timestamp (s),A1_Temp (C),A1_Annotations,B2_Timestamp (s),B2_Temp (C),B2_Annotations,"
                        "BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations\r\n"
                        "12.500000,25.0000,TagID:3F2A9C; start,14.000000,24.0000,TagID:N/A,12.500000,21.0000,\r\n"
                        "13.000000,25.5000,later,,,,13.000000,21.2500,\r\n"
                        "14.000000,26.0000,,,,,,,\r\n"));
}

void TestAllChannelsExport::names_with_commas_and_not_a_number()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host), unnamed(5, host);
    // The comma forces quotes around each whole heading, suffix included; the unnamed channel
    // falls back to "Ch 5" and needs none.
    c.set_channel_name(QStringLiteral("Sample 1, warm"));
    // A reading that is not a number keeps its row and is written as "nan".
    c.update_data(0, std::nan(""), "IR_AVG", nullptr);
    c.restore_current_tag(std::nullopt);
    unnamed.update_data(0, 20.0, "IR_AVG", nullptr);
    unnamed.restore_current_tag(std::nullopt);
    QTemporaryDir dir;
    const QString path = dir.filePath("nan.csv");
    QVERIFY(_write_all_channels_csv(path, {&c, &unnamed}).ok);
    // The replacement turns both 1000.000000 cells into 0.000000, so the file must hold zero
    // times.
    QCOMPARE(read_all(path), QByteArray("\"Sample 1, warm_Timestamp (s)\",\"Sample 1, warm_Temp (C)\","
                                        "\"Sample 1, warm_Annotations\",Ch 5_Timestamp (s),Ch 5_Temp (C),Ch 5_Annotations\r\n"
                                        "1000.000000,nan,,1000.000000,20.0000,\r\n")
                                 .replace("1000.000000", "0.000000"));
}

void TestAllChannelsExport::failures_keep_the_data()
{
    FakeHost host;
    host.start_run_at(0);
    ChannelController c(0, host);
    // At about 19 bytes a row this makes some 1.9 MB, which has to exceed what the small disk
    // below can hold.
    for (int i = 0; i < 100000; ++i) c.update_data(0, 25.0, "IR_AVG", nullptr);
    // On Linux /dev/full opens normally but fails every write for lack of space, so the error must
    // come from writing, not opening.
    const ExportResult full = _write_all_channels_csv("/dev/full", {&c});
    QVERIFY(!full.ok);
    QVERIFY2(full.error.contains("space", Qt::CaseInsensitive), qPrintable(full.error));
    QVERIFY(!_write_all_channels_csv("/no/such/folder/all.csv", {&c}).ok);
    QCOMPARE(c.logged_data().size(), std::size_t(100000));

    // A disk that fills up part-way: the system's reason, not "Unknown error".
    testing::SmallDisk disk(512);
    // Skipping ends the test here; the checks above have already run.
    if (!disk.ok()) QSKIP("cannot mount a small file system here (needs root)");
    const ExportResult partly = _write_all_channels_csv(disk.path("all.csv"), {&c});
    QVERIFY(!partly.ok);
    QVERIFY2(partly.error.contains("No space left on device"), qPrintable(partly.error));
    QVERIFY(QFileInfo(disk.path("all.csv")).size() > 0);  // it did fill up part-way
}

void TestAllChannelsExport::default_file_name()
{
    QCOMPARE(all_channels_default_filename(QDateTime()), QStringLiteral("AllChannels-NoData.csv"));
    // Hyphens replace the colons of the time, which Windows does not allow in file names.
    QCOMPARE(all_channels_default_filename(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))),
             QStringLiteral("AllChannels-2024-03-05T14-07-09.csv"));
}

void TestAllChannelsExport::run_description_text_is_exact()
{
    RunDescription d;
    // A fixed offset of 3600 s makes the text end in +01:00 whatever the machine's time zone.
    d.start = QDateTime(QDate(2026, 12, 18), QTime(7, 20, 17, 883), Qt::OffsetFromUTC, 3600);
    d.reader_id = QStringLiteral("R-1");
    d.reader_type = QStringLiteral("VORIN-4");
    d.channels.push_back({0, QString::fromUtf8("Sample \"2\", \\ µ"), QStringLiteral("A1"), QStringLiteral("#1f77b4")});
    d.notes.push_back({QStringLiteral("A1"), 4.25, QStringLiteral("line one\nline\ttwo\x01")});
    d.notes.push_back({QStringLiteral("A1"), std::nan(""), QStringLiteral("no time")});
    d.gaps.push_back({QStringLiteral("A1"), 1e300, -0.5});
    d.derived.push_back(
        {QStringLiteral("rate"), {QStringLiteral("A1"), QStringLiteral("BlockRef00")}, {60.5}, QStringLiteral("d(A1 − BlockRef00)/dt")});
    const QByteArray text = run_description_json(d);
    QCOMPARE(text, QByteArray(
                       "{\n"
                       "    \"format\": \"vorin-run-description\",\n"
                       "    \"version\": 1,\n"
                       "    \"start\": \"2026-12-18T07:20:17.883+01:00\",\n"
                       "    \"reader\": {\"id\": \"R-1\", \"type\": \"VORIN-4\"},\n"
                       "    \"channels\": [\n"
                       "        {\"id\": 0, \"name\": \"Sample \\\"2\\\", \\\\ \xc2\xb5\", \"label\": \"A1\", \"colour\": \"#1f77b4\"}\n"
                       "    ],\n"
                       "    \"notes\": [\n"
                       "        {\"channel\": \"A1\", \"time\": 4.25, \"text\": \"line one\\nline\\ttwo\\u0001\"},\n"
                       "        {\"channel\": \"A1\", \"time\": null, \"text\": \"no time\"}\n"
                       "    ],\n"
                       "    \"events\": [],\n"
                       "    \"derived\": [\n"
                       "        {\"kind\": \"rate\", \"name\": \"d(A1 \xe2\x88\x92 BlockRef00)/dt\", \"inputs\": [\"A1\", \"BlockRef00\"], "
                       "\"parameters\": [60.5]}\n"
                       "    ],\n"
                       "    \"gaps\": [\n"
                       "        {\"channel\": \"A1\", \"from\": 1e+300, \"to\": -0.5}\n"
                       "    ]\n"
                       "}\n"));
    // Read back: everything but the note without a time (JSON has no NaN).
    std::optional<RunDescription> back = parse_run_description(text);
    QVERIFY(back);
    d.notes.pop_back();
    QVERIFY(*back == d);
    // A derived trace with a field of the wrong kind is left out (and counted), never guessed.
    const QByteArray odd = R"({"format": "vorin-run-description", "derived": [
        {"kind": "rate", "name": "ok", "inputs": ["A1"], "parameters": []},
        {"kind": "rate", "name": "a number for a name", "inputs": [7], "parameters": []},
        {"kind": "rate", "name": "no inputs", "inputs": [], "parameters": []},
        {"kind": "", "name": "no kind", "inputs": ["A1"]},
        {"kind": "rate", "name": "text for a number", "inputs": ["A1"], "parameters": ["60"]}]})";
    // Only the format and the derived list are present, and parsing still succeeds: one bad entry
    // costs that entry, not the description.
    back = parse_run_description(odd);
    QVERIFY(back);
    QCOMPARE(back->derived.size(), std::size_t{1});
    QCOMPARE(back->derived[0].name, QStringLiteral("ok"));
    QCOMPARE(back->left_out, std::size_t{4});
}

// The test needs no GUI, and the moc include below is required because the Q_OBJECT class lives in
// a .cpp file.
QTEST_GUILESS_MAIN(TestAllChannelsExport)
#include "test_all_channels_export.moc"
