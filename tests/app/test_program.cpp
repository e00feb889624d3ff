// The real program binary, started with --port against a scripted reader on a pseudo-terminal
// and with its web addresses pointed at local servers: what a user's run would meet.
#include <cstring>
#include <sys/stat.h>
#include <QtTest>
#include <QImage>

#include <csignal>

#include "recording/journal_reader.h"
#include "recording/run_description.h"

#include "support/journal_records.h"
#include "support/local_http_server.h"
#include "support/program_run.h"
#include "support/scripted_pty.h"

using namespace vorin;
using vorin::testing::Program;
using vorin::testing::ScriptedPty;

namespace {

const QByteArray CONFIG = R"(>{"device_id": "PTY-1", "reader_type": "photodiode", "has_peltier": false, )"
                          R"("channels": [{}, {}, {}, {}]})"
                          "\n";

}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void closing_with_work_in_flight_exits_cleanly();
    void a_hostile_reader_never_crashes_the_program();
    void two_programs_on_one_home_keep_their_own_journals();
    void a_port_that_cannot_open_is_retried();
    void help_lists_the_port_option();
    void the_demo_refuses_bad_numbers();
    void a_killed_run_is_recovered();
    void a_saved_run_becomes_a_picture_without_a_window();
};

void TestProgram::closing_with_work_in_flight_exits_cleanly()
{
    ScriptedPty reader;
    QVERIFY(reader.ok());
    LocalHttpServer silent{[](const HttpRequest&) { return HttpResponse{200, {}, "text/plain", -1}; }};  // never answers
    QVERIFY(silent.start());
    Program program({"--port", reader.path()}, silent.url("/getThermometerCalibration"), silent.url("/version.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.received().contains("configjson\n"), 20000);
    QVERIFY(reader.write(CONFIG));
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Device config received: ") == 1, 20000);
    QVERIFY(reader.write("100,0,812.5,TAGPTY\n"));  // a new tag: its calibration fetch hangs
    // The calibration fetch and the update check (3 s after start) are both under way.
    QTRY_VERIFY_WITH_TIMEOUT(silent.requests() >= 2, 20000);
    QVERIFY2(program.close_cleanly(), program.out.right(2000).constData());
    QVERIFY(program.out.contains("Serial port " + reader.path().toUtf8() + " closed."));
}

namespace {
int recover(const QString& journal, const QString& csv, QByteArray* text, QByteArray* errors);
QStringList block_temperatures(const QByteArray& csv);
int export_picture(const QStringList& arguments, QByteArray* errors);
}  // namespace

// Two programs started together with one home folder: neither takes the other's live journal
// for a dead run's, removes it or offers it; both go on protected.
void TestProgram::two_programs_on_one_home_keep_their_own_journals()
{
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    QVERIFY(server.start());
    for (int round = 0; round < 3; ++round) {
        ScriptedPty first_reader, second_reader;
        QVERIFY(first_reader.ok() && second_reader.ok());
        Program first({"--port", first_reader.path()}, server.url("/getThermometerCalibration"), server.url("/version.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(first_reader.received().contains("configjson\n"), 20000);
        QVERIFY(first_reader.write(CONFIG));
        QVERIFY(first_reader.write("100,0,25.0,BLOCKREF0\n"));
        const QString folder = first.home.filePath("data/VorinTelemetry/recovery");
        const auto journals = [&] { return QDir(folder).entryList({"*.vjournal"}, QDir::Files); };
        // The second starts (and looks through the folder) while the first's journal is new.
        QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 1, 20000);
        Program second({"--port", second_reader.path()}, server.url("/getThermometerCalibration"), server.url("/version.txt"), {},
                       first.home.path());
        QTRY_VERIFY_WITH_TIMEOUT(second_reader.received().contains("configjson\n"), 20000);
        QVERIFY(second_reader.write(CONFIG));
        QVERIFY(second_reader.write("100,0,25.0,BLOCKREF0\n"));
        QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 2, 20000);
        for (int i = 1; i <= 30; ++i)
            for (ScriptedPty* reader : {&first_reader, &second_reader})
                QVERIFY(reader->write(QByteArray::number(i * 100) + ",100,25.0,BLOCKREF0\n"));
        QTRY_VERIFY_WITH_TIMEOUT(unsaved_journals(folder).isEmpty() && journals().size() == 2, 20000);  // both live: neither offered
        const QStringList both = journals();
        QTRY_VERIFY_WITH_TIMEOUT(read_journal(QDir(folder).filePath(both[0]), false).content.samples >= 31 &&
                                     read_journal(QDir(folder).filePath(both[1]), false).content.samples >= 31,
                                 20000);
        for (Program* p : {&first, &second}) {
            const QByteArray errors = p->process.readAllStandardError();
            QVERIFY2(!errors.contains("Recovery journal"), errors.constData());
            QVERIFY(p->close_cleanly());
        }
        QCOMPARE(journals(), both);
    }
}

void TestProgram::a_hostile_reader_never_crashes_the_program()
{
    ScriptedPty reader;
    QVERIFY(reader.ok());
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    QVERIFY(server.start());
    Program program({"--port", reader.path()}, server.url("/getThermometerCalibration"), server.url("/version.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.received().contains("configjson\n"), 20000);
    QVERIFY(reader.write(CONFIG));
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Device config received: ") == 1, 20000);
    // A million levels of nesting on one line.
    QVERIFY(reader.write(">{\"a\":" + QByteArray(1000000, '[') + "\n"));
    QTRY_VERIFY_WITH_TIMEOUT(program.count("JSON buffer overflow, discarding: ") >= 1, 30000);
    // Values that are no finite numbers, and a channel number far beyond the block references.
    QVERIFY(reader.write("100,100,nan,BLOCKREF0\n101,100,inf,BLOCKREF0\n102,5000,20.5,X\n"));
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Error: not a finite decimal number: 'nan'") == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Error: channel out of range (0 to 199): 5000") == 1, 20000);
    QVERIFY(program.count("Error: not a finite decimal number: 'inf'") == 1);
    // A flood of error lines among rows: every line on the console, every row recorded, and
    // the program still ends at once when asked.
    QByteArray flood;
    for (int i = 0; i < 12000; ++i) {
        flood += "!Overtemp " + QByteArray::number(i) + "\n";
        if (i % 100 == 99) flood += "100,0," + QByteArray::number(30.0 + i * 1e-4, 'f', 4) + ",BLOCKREF0\n";
    }
    QVERIFY(reader.write(flood, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Device Error: Overtemp ") == 12000, 60000);
    QCOMPARE(program.process.state(), QProcess::Running);
    QVERIFY2(program.close_cleanly(), program.out.right(2000).constData());
    QDirIterator journals(program.home.path(), {"*.vjournal"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(journals.hasNext());
    const QString csv = QDir(program.home.path()).filePath("flood.csv");
    QByteArray text;
    QCOMPARE(recover(journals.next(), csv, &text, nullptr), 0);
    QCOMPARE(block_temperatures(text).filter(QRegularExpression("^3\\d\\.")).size(), 120);
}

void TestProgram::a_port_that_cannot_open_is_retried()
{
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    QVERIFY(server.start());
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-such-port");
    Program program({"--port", missing}, server.url("/getThermometerCalibration"), server.url("/version.txt"));
    // The first attempt at start, then the watchdog's (2 s later, then every 5 s).
    QTRY_VERIFY_WITH_TIMEOUT(program.count("Serial Error: ") >= 2, 30000);
    QVERIFY(!program.out.contains("Scanning"));  // no Bluetooth or USB search with --port
    QVERIFY(program.close_cleanly());
}

void TestProgram::the_demo_refuses_bad_numbers()
{
    for (const QStringList& args : {QStringList{"--after", "1e12"}, {"--after", "nan"}, {"--after", "-5"}, {"--speed", "0"}}) {
        QProcess p;
        p.start(QStringLiteral(VORIN_DEMO_PROGRAM), args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(p.readAllStandardError().contains(args.first().toUtf8() + " takes a number"), qPrintable(args.join(' ')));
    }
}

void TestProgram::help_lists_the_port_option()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--help"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray help = p.readAllStandardOutput();
    QVERIFY(help.contains("--port <PATH>"));
    QVERIFY(help.contains("VORIN_CALIBRATION_URL"));
}

namespace {

// Runs the program's --recover; its exit status, and the file's text when written.
int recover(const QString& journal, const QString& csv, QByteArray* text = nullptr, QByteArray* errors = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--recover", journal, "--output", csv});
    if (!p.waitForFinished(60000)) return -1;
    if (errors) *errors = p.readAllStandardError();
    QFile f(csv);
    if (text && f.open(QIODevice::ReadOnly)) *text = f.readAll();
    return p.exitCode();
}

int export_picture(const QStringList& arguments, QByteArray* errors)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), arguments);
    if (!p.waitForFinished(120000)) return -1;
    *errors = p.readAllStandardError();
    return p.exitCode();
}

// The block reference's temperatures in an all-channels file, in row order.
QStringList block_temperatures(const QByteArray& csv)
{
    QStringList values;
    const QList<QByteArray> lines = csv.split('\n');
    const int column = static_cast<int>(lines.value(0).split(',').indexOf("BlockRef00_Temp (C)"));
    for (qsizetype i = 1; column >= 0 && i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        if (fields.size() > column && !fields[column].isEmpty()) values << QString::fromLatin1(fields[column]);
    }
    return values;
}

}  // namespace

void TestProgram::a_killed_run_is_recovered()
{
    ScriptedPty reader;
    QVERIFY(reader.ok());
    LocalHttpServer server{[](const HttpRequest&) { return HttpResponse{404, "{}"}; }};
    QVERIFY(server.start());
    auto program = std::make_unique<Program>(QStringList{"--port", reader.path()}, server.url("/getThermometerCalibration"),
                                             server.url("/version.txt"));
    const QString home = program->home.path();
    QTRY_VERIFY_WITH_TIMEOUT(reader.received().contains("configjson\n"), 20000);
    QVERIFY(reader.write(CONFIG));
    QTRY_VERIFY_WITH_TIMEOUT(program->count("Device config received: ") == 1, 20000);
    // Block temperatures 20.0001, 20.0002, …: each one recognisable in the recovered file.
    QStringList sent;
    QString journal;
    const auto find_journal = [&] {
        QDirIterator it(home, {"*.vjournal"}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    // Each batch reaches the journal before the next is sent, so the journal holds a record
    // a batch.
    for (int batch = 0; batch < 5; ++batch) {
        const qint64 size = journal.isEmpty() ? 0 : QFileInfo(journal).size();
        QByteArray rows;
        for (int i = 0; i < 400; ++i) {
            sent << QString::number(20.0 + (sent.size() + 1) * 1e-4, 'f', 4);
            rows += "100,0," + sent.last().toLatin1() + ",BLOCKREF0\n";
        }
        QVERIFY(reader.write(rows));
        QTRY_VERIFY_WITH_TIMEOUT(!(journal = find_journal()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(journal).size() > size + 400 * 20, 20000);
    }
    QVERIFY(journal.startsWith(home + "/data/"));
    // Once a second the journal reaches the disk: wait until it holds the last row sent.
    const QString csv = QDir(home).filePath("recovered.csv");
    QByteArray text;
    QTRY_VERIFY_WITH_TIMEOUT(recover(journal, csv, &text) == 0 && block_temperatures(text).size() == sent.size(), 30000);
    ::kill(static_cast<pid_t>(program->process.processId()), SIGKILL);
    QVERIFY(program->process.waitForFinished(10000));
    QCOMPARE(program->process.exitStatus(), QProcess::CrashExit);
    // After the kill: every row, in order, and the run is offered at the next start.
    QFile::remove(csv);
    QCOMPARE(recover(journal, csv, &text), 0);
    QCOMPARE(block_temperatures(text), sent);
    QVERIFY(text.startsWith("BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations\r\n"));
    QCOMPARE(unsaved_journals(QFileInfo(journal).path()), QStringList{journal});
    // One damaged record in the middle: every other record recovered, the loss said, status 3.
    QByteArray damaged = [&] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const std::vector<qint64> starts = vorin::testing::record_starts(damaged);
    QVERIFY(starts.size() >= 4);
    const qint64 flipped = starts[starts.size() / 2] + 20;
    damaged[flipped] = char(damaged[flipped] ^ 0x20);
    const QString damaged_journal = QDir(home).filePath("damaged.vjournal");
    {
        QFile f(damaged_journal);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(damaged) == damaged.size());
    }
    QByteArray errors;
    QCOMPARE(recover(damaged_journal, csv, &text, &errors), 3);
    QVERIFY2(errors.contains("is damaged: 1 damaged stretch(es)"), errors.constData());
    const QStringList kept = block_temperatures(text);
    QVERIFY(kept.size() < sent.size() && kept.size() > sent.size() / 4);
    QCOMPARE(kept.last(), sent.last());  // what came after the damage is there
    for (const QString& value : kept) QVERIFY(sent.contains(value));
    // A named pipe as the output is refused at once, not waited on.
    const QString fifo = QDir(home).filePath("pipe.csv");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(recover(journal, fifo, nullptr, &errors), 1);
    QVERIFY2(errors.contains("it is a pipe or a socket, not a file"), errors.constData());
    // Bad uses of --recover.
    QCOMPARE(recover(QDir(home).filePath("missing.vjournal"), csv, nullptr, &errors), 1);
    QVERIFY2(errors.contains("cannot read ") && errors.contains("missing.vjournal"), errors.constData());
    QProcess p;
    p.start(QStringLiteral(VORIN_TELEMETRY_PROGRAM), {"--recover", journal});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    // The killed run's journal and its recovered file, as pictures from the command line.
    for (const QString& run : {journal, csv}) {
        const QString picture = QDir(home).filePath(QFileInfo(run).fileName() + ".png");
        QCOMPARE(export_picture({"--open", run, "--export-image", picture, "--size", "800x600"}, &errors), 0);
        QCOMPARE(QImage(picture).size(), QSize(800, 600));
    }
}

// A run of more than 100,000 rows (a file as Save All writes it) as PNG, SVG and PDF, the whole
// run or its end, in either view; bad files and options are refused with a reason.
void TestProgram::a_saved_run_becomes_a_picture_without_a_window()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("run.csv");
    {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray text = "A1_Timestamp (s),A1_Temp (C),A1_Annotations,BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations\r\n";
        for (int i = 0; i < 120000; ++i) {
            const QByteArray t = QByteArray::number(i * 0.1, 'f', 6);
            text += t + "," + QByteArray::number(i < 50 ? 60.0 : 25.0, 'f', 4) + ",," + t + ",24.0000,\r\n";
        }
        QVERIFY(f.write(text) == text.size());
    }
    QByteArray errors;
    const QString png = dir.filePath("whole.png");
    QCOMPARE(export_picture({"--open", csv, "--export-image", png, "--size", "1000x700"}, &errors), 0);
    const QImage whole(png);
    QCOMPARE(whole.size(), QSize(1000, 700));
    // The first five seconds' 60 °C, long before the newest 100,000 rows, are in the picture:
    // the plot's range reaches up there, so a label above 50 is drawn on the axis.
    const QString svg = dir.filePath("whole.svg");
    QCOMPARE(export_picture({"--open", csv, "--export-image", svg}, &errors), 0);
    QFile drawing(svg);
    QVERIFY(drawing.open(QIODevice::ReadOnly));
    const QByteArray vector = drawing.readAll();
    QVERIFY2(vector.contains(">60<") || vector.contains(">60.0<") || vector.contains(">55<"), "the early 60 °C is drawn");
    QVERIFY2(vector.contains("width=\"423.333mm\""), "declared at 96 dpi");
    QVERIFY(!vector.contains("K/min"));
    // The derived traces its description lists are drawn with it: the rate on its own axis.
    {
        RunDescription d;
        d.derived = {{QStringLiteral("rate"), {QStringLiteral("A1")}, {30}, QStringLiteral("dA1/dt")},
                     {QStringLiteral("reference_difference"),
                      {QStringLiteral("A1"), QStringLiteral("BlockRef00")},
                      {},
                      QStringLiteral("A1 minus block")}};
        QFile side(run_description_path(csv));
        QVERIFY(side.open(QIODevice::WriteOnly) && side.write(run_description_json(d)) > 0);
    }
    QCOMPARE(export_picture({"--open", csv, "--export-image", svg}, &errors), 0);
    QFile again(svg);
    QVERIFY(again.open(QIODevice::ReadOnly));
    const QByteArray derived = again.readAll();
    QVERIFY2(derived.contains(">dA1/dt<") && derived.contains(">A1 minus block<") && derived.contains(">K/min<"),
             "the traces and their axis are drawn");
    QFile::remove(run_description_path(csv));
    QCOMPARE(export_picture({"--open", csv, "--export-image", dir.filePath("end.pdf"), "--view", "array", "--time-window", "600"}, &errors), 0);
    QVERIFY(QFileInfo(dir.filePath("end.pdf")).size() > 1000);
    // Refusals: a file that is no run, a missing one, options that do not go together.
    const QString text_file = dir.filePath("notes.csv");
    {
        QFile f(text_file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("just,some,words\n") > 0);
    }
    QCOMPARE(export_picture({"--open", text_file, "--export-image", dir.filePath("x.png")}, &errors), 1);
    QVERIFY2(errors.contains("cannot open " + text_file.toUtf8()), errors.constData());
    QVERIFY(!QFile::exists(dir.filePath("x.png")));
    QCOMPARE(export_picture({"--open", dir.filePath("missing.csv"), "--export-image", dir.filePath("x.png")}, &errors), 1);
    QCOMPARE(export_picture({"--export-image", dir.filePath("x.png")}, &errors), 2);
    QVERIFY2(errors.contains("--export-image needs --open FILE"), errors.constData());
    QCOMPARE(export_picture({"--open", csv, "--export-image", png, "--size", "12x5"}, &errors), 2);
    QCOMPARE(export_picture({"--open", csv, "--export-image", png, "--view", "grid"}, &errors), 2);
    QCOMPARE(export_picture({"--open", csv, "--size", "800x600"}, &errors), 2);
    // The run's own files are never written over, under their names or through a link; a
    // format the picture cannot be written in is refused, not replaced by PNG.
    const QByteArray run_bytes = [&] {
        QFile f(csv);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString description = csv + ".run.json", link = dir.filePath("link.png");
    {
        QFile f(description);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("{}") == 2);
    }
    QVERIFY(QFile::link(csv, link));
    for (const QString& target : {csv, description, link}) {
        QCOMPARE(export_picture({"--open", csv, "--export-image", target}, &errors), 1);
        QVERIFY2(errors.contains("a file of the run being opened"), errors.constData());
    }
    for (const char* name : {"out.jpg", "out"}) {
        QCOMPARE(export_picture({"--open", csv, "--export-image", dir.filePath(name)}, &errors), 1);
        QVERIFY2(errors.contains("name it .png, .svg or .pdf"), errors.constData());
        QVERIFY(!QFile::exists(dir.filePath(name)));
    }
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), run_bytes);
    QCOMPARE(QFileInfo(description).size(), qint64(2));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
