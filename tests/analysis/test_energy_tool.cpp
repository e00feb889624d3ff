/*
 * Runs the energy command-line program as a separate process and judges it from outside: by exit
 * code, standard output, error text and the files it leaves. Exit code 0 means success, 1 that
 * something could not be loaded, analysed or written, and 2 that the arguments were refused. Each
 * test writes its own small CSV files to a temporary folder, starts the program through run and
 * compares the outcome, byte for byte where the output format matters.
 */
#include <sys/stat.h>

#include <QtTest>

#include "common/version.h"

class TestEnergyTool : public QObject {
    Q_OBJECT
private slots:
    void results_and_exit_codes();
    void nan_times_and_failed_writes();
    void a_batch_with_a_bad_file();
    void outputs_never_replace_inputs();
};

namespace {

struct Run {
    int code;
    QByteArray out, err;
};

Run run(const QStringList& arguments, const QString& stdout_file = {})
{
    QProcess p;
    // Redirection has to be set before the process starts; the out member then stays empty.
    if (!stdout_file.isEmpty()) p.setStandardOutputFile(stdout_file);
    p.start(QStringLiteral(VORIN_ENERGY_TOOL), arguments);
    // Waits up to 30 seconds, so that exit code and outputs are read after the program has ended.
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

}  // namespace

void TestEnergyTool::results_and_exit_codes()
{
    QTemporaryDir dir;
    const QString input = dir.filePath("run.csv");
    QFile f(input);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("BlockRef00_Timestamp (s),BlockRef00_Temp (C),BlockRef00_Annotations,A1_Timestamp (s),A1_Temp (C),A1_Annotations\r\n"
            "0,20,,0,20,TagID:X\r\n10,20,,10,20,\r\n20,20,,20,20.1,\r\n30,20,,30,20.1,\r\n");
    // Closing writes out the buffer before the other process opens the file.
    f.close();
    // The end is inclusive: the sample at 20 is kept, the one at 30 dropped. Up to 15 A1 equals
    // the block, so the offset is 0 and the rise at 20 gives 10 · 0.1 + 0.04 · 0.1 · 10 = 1.04 J.
    Run r = run({input, "--zeroing", "0", "15", "--end", "20"});
    QCOMPARE(r.code, 0);
    // Blank lines of the text become a hash and a space, while the line before the table is a bare
    // hash. Comment lines end in a line feed alone, table rows in carriage return and line feed.
    QCOMPARE(r.out, QByteArray("# Energy Analysis Results\n# ========================================\n# Heat Capacity (C): 10.0 J/K\n"
                               "# Thermal Conductance (K): 0.04 W/K\n# Zeroing window: [0.00, 15.00] s\n# \n"
                               "# Channels analyzed: A1\n# Time range: 0.00 \xe2\x80\x93 20.00 s\n# Duration: 20.00 s\n# \n"
                               "# Final Energy Values:\n#   A1: 1.0400 J\n#\n"
                               "Time (s),A1 Energy (J)\r\n0.000000,0.000000\r\n10.000000,0.000000\r\n20.000000,1.040000\r\n"));
    const QString output = dir.filePath("out.csv");
    r = run({input, "--heat-capacity", "2", "--conductance", "0.5", "--output", output});
    QCOMPARE(r.code, 0);
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Without --end the record at 30 is part of the result.
    QVERIFY(written.readAll().contains("30.000000,"));
    QCOMPARE(run({input, "--zeroing", "50", "60"}).code, 1);  // no block sample in the zeroing window
    r = run({dir.filePath("missing.csv")});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("could not load"));
    // A value that is no number and a missing input name are refused as bad arguments, unlike a
    // file that fails to load.
    QCOMPARE(run({input, "--heat-capacity", "lots"}).code, 2);
    QCOMPARE(run({}).code, 2);
    r = run({"--help"});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains("--conductance"));
}

void TestEnergyTool::nan_times_and_failed_writes()
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& rows) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C)\r\n" + rows);
        return f.fileName();
    };
    const QByteArray rows = "0,20,0,20\r\n10,20,10,20\r\n20,20,20,20.5\r\n30,20,30,20.5\r\n";
    const QString clean = write("clean.csv", rows);
    // Both times of the added row are NaN; its 25 degrees for A1 could change the energy if the
    // row got in.
    const QString with_nan = write("nan.csv", rows + "nan,20,nan,25\r\n");
    const Run a = run({clean, "--zeroing", "0", "15"});
    const Run b = run({with_nan, "--zeroing", "0", "15"});
    QCOMPARE(a.code, 0);
    QCOMPARE(b.code, 0);
    QCOMPARE(b.out, a.out);  // the NaN row is left out, in the slice and in the time range
    QVERIFY(!b.out.contains("nan"));
    // Results that cannot be written are a failure, on standard output as in a file.
    const Run full = run({clean, "--zeroing", "0", "15"}, "/dev/full");
    QCOMPARE(full.code, 1);
    QVERIFY2(full.err.contains("No space left on device"), full.err.constData());
    const Run full_file = run({clean, "--zeroing", "0", "15", "--output", "/dev/full"});
    QCOMPARE(full_file.code, 1);
    QVERIFY2(full_file.err.contains("No space left on device"), full_file.err.constData());
}

void TestEnergyTool::a_batch_with_a_bad_file()
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& text) {
        // QFile creates no folders, so the day folder must exist before the file is opened.
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return f.fileName();
    };
    const QByteArray header = "BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C),A2_Timestamp (s),A2_Temp (C)\r\n";
    QStringList inputs;
    for (int f = 0; f < 5; ++f) {
        QByteArray rows;
        // The comparison t > 15 counts as 0 or 1, so A1 rises by 0.1 · f from t = 20 on, after the
        // zeroing window, while A2 stays at 20.
        for (int t = 0; t <= 40; t += 10)
            rows += QByteArray::number(t) + ",20," + QByteArray::number(t) + "," + QByteArray::number(20 + 0.1 * f * (t > 15)) + "," +
                    QByteArray::number(t) + ",20\r\n";
        inputs << write(QStringLiteral("day%1/run.csv").arg(f), header + rows);  // all share one name
        // The bad file goes in fourth, between good ones, so its failure must neither stop the
        // batch nor change the order of the lines.
        if (f == 2) inputs << write("broken.csv", "not a CSV of ours\r\n");
    }
    auto batch = [&](const QString& jobs) {
        // Each job count gets its own folder, so the second run finds no files of the first and
        // both lists of names can be equal.
        const QString out = dir.filePath("out" + jobs);
        const QStringList args = QStringList(inputs) << "--zeroing" << "0" << "15" << "--output-dir" << out << "--jobs" << jobs;
        Run r = run(args);
        QStringList files = QDir(out).entryList(QDir::Files);
        return std::make_tuple(r, files);
    };
    const auto [one, files_one] = batch("1");
    const auto [two, files_two] = batch("2");
    QCOMPARE(one.code, 1);  // one file failed, the others were analysed
    QCOMPARE(two.code, 1);
    QCOMPARE(one.out, two.out);  // the same summary whatever the number of jobs
    // Results that would share a name are numbered from the second on; the bad file leaves no
    // results file.
    QCOMPARE(files_one, (QStringList{"run_energy.csv", "run_energy_2.csv", "run_energy_3.csv", "run_energy_4.csv", "run_energy_5.csv"}));
    QCOMPARE(files_two, files_one);
    const QList<QByteArray> lines = one.out.split('\n');
    QCOMPARE(lines[0], QByteArray("file,channel,final_energy_J,time_start_s,time_end_s,error\r"));
    // The last 1 is the empty piece after the final line break. The total also requires the error
    // text to stay on one line.
    QCOMPARE(lines.size(), 1 + 5 * 2 + 1 + 1);  // two channels per good file, one line for the bad one
    QVERIFY(lines[7].startsWith(dir.filePath("broken.csv").toUtf8() + ",,,,,"));
    QVERIFY(lines[7].contains("could not load"));
    QVERIFY(one.err.contains("broken.csv"));
    // In the first file A1 stays at 20 degrees, hence 0.0000 J over the range from 0 to 40 s.
    QVERIFY2(lines[1].startsWith(inputs[0].toUtf8() + ",A1,0.0000,0.00,40.00,"), lines[1].constData());
    // With --summary the table goes to the file; a batch of good files exits 0.
    const QString summary = dir.filePath("summary.csv");
    const Run good = run({inputs[0], inputs[1], "--zeroing", "0", "15", "--output-dir", dir.filePath("good"), "--summary", summary});
    QCOMPARE(good.code, 0);
    QVERIFY(good.out.isEmpty());
    QFile table(summary);
    QVERIFY(table.open(QIODevice::ReadOnly));
    // One header and two channels for each of two files make five lines.
    QCOMPARE(table.readAll().count("\r\n"), 5);
    QCOMPARE(run({inputs[0], inputs[1], "--output", "x.csv"}).code, 2);  // --output is for one file
    QCOMPARE(run({inputs[0], inputs[1], "--jobs", "0"}).code, 2);
    const Run version = run({"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QByteArray("vorin-energy ") + vorin::APP_VERSION_LINE + "\n");
}

void TestEnergyTool::outputs_never_replace_inputs()
{
    QTemporaryDir dir;
    auto write = [&](const QString& name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C)\r\n0,20,0,20\r\n10,20,10,20.5\r\n");
        return f.fileName();
    };
    const QString a = write("a.csv"), b = write("run.csv"), b_results = write("run_energy.csv");
    // The link gives the input a second path, which a comparison of path strings would miss.
    QVERIFY(QFile::link(a, dir.filePath("link.csv")));
    auto contents = [&] {
        QByteArray all;
        // entryList sorts by name unless told otherwise, so the joined bytes can be compared: a
        // file added, removed or altered here changes them.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            all += name.toUtf8() + ":" + f.readAll();
        }
        return all;
    };
    const QByteArray before = contents();
    // Each is refused before anything is written: the inputs and the folder stay as they were.
    const QList<QStringList> clashes = {
        {a, "--output", a},                                          // onto the input
        {a, "--output", dir.filePath("link.csv")},                   // the same file by another name
        {a, b, "--summary", a},                                      // the summary onto an input
        {b, b_results, "--output-dir", dir.path()},                  // one input is another's results file
        {b, a, "--output-dir", dir.path(), "--summary", dir.filePath("run_energy.csv")},
        {a, "--output-dir", dir.filePath("out"), "--summary", dir.filePath("out/a_energy.csv")},  // summary onto a results file
    };
    for (const QStringList& args : clashes) {
        const Run r = run(args);
        QVERIFY2(r.code == 2 && r.err.contains("would replace"), qPrintable(args.join(' ') + ": " + r.err));
        QCOMPARE(contents(), before);
    }
    // Inputs that never end or never answer are refused, not read.
    const QString fifo = dir.filePath("pipe.csv");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& input : {QStringLiteral("/dev/zero"), fifo}) {
        // Opening a pipe for reading normally waits for a writer, and /dev/zero has no end, so the
        // kind of file must be checked before reading. Otherwise run would sit out its 30 seconds.
        const Run r = run({input});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("Not a regular file."), r.err.constData());
    }
}

QTEST_GUILESS_MAIN(TestEnergyTool)
#include "test_energy_tool.moc"
