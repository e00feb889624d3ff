/*
 * Exercises the calibration records and the CSV cache that keeps them on disk. Two table-driven
 * groups check which coefficient sets count as calibrated and how a JSON response becomes a
 * normalised record. The cache tests then write files by hand or through the cache, load them
 * back, and compare entries, raw bytes and the messages passed to the report callback. The rule
 * behind them is that a save merges one entry into what is already on disk, so it must lose
 * nothing to another thread or process, and must leave the file alone when the old content cannot
 * be read or the new content cannot be written.
 */
#include <QtTest>

#include <thread>

#include "channels/calibration.h"
#include "channels/calibration_cache.h"
#include "support/small_disk.h"
#include "common/json.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace vorin;

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so a comparison with
// expected content fails instead of stopping here.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes go out unchanged, because the file is not opened in text mode: \r\n, lone \n and invalid
// UTF-8 reach the cache reader exactly as the test spells them. The parent folder must already
// exist, hence the mkpath calls before it.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A cache in its own temporary folder that records every message it reports. Member order matters:
// cache is built last because its path comes from dir and its callback writes to said, and it is
// destroyed first. The folder "sub" does not exist at the start, so a test that saves without
// mkpath also proves that the cache creates it.
struct Cache {
    QTemporaryDir dir;
    QStringList said;
    CalibrationDiskCache cache{dir.filePath("sub/calibration_cache.csv"), [this](const QString& s) { said << s; }};
};

}  // namespace

// QtTest runs these slots in order of declaration. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestCalibration : public QObject {
    Q_OBJECT
private slots:
    void validity_rules_data();
    void validity_rules();
    void response_parsing_data();
    void response_parsing();
    void cache_file_format_is_exact();
    void upsert_keeps_line_places_and_drops_damaged_lines();
    void later_lines_replace_earlier_ones();
    void a_damaged_quote_costs_its_own_line_only();
    void concurrent_upserts_lose_no_entry();
    void unreadable_file_is_not_overwritten();
    void unwritable_location_is_reported();
    void full_disk_keeps_the_old_file();
    void two_processes_lose_no_entry();
    void header_rules_data();
    void header_rules();
    void default_location_follows_xdg();
};

// A standard record needs numeric k0 and k1, while k2 may be missing. A highRange or untyped
// record passes with slope or intercept alone. An unknown type with only k values does not pass.
void TestCalibration::validity_rules_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray("{}") << false;
    QTest::newRow("standard k0 k1") << QByteArray(R"({"tagType":"standard","k0":1,"k1":2})") << true;
    QTest::newRow("standard without k1") << QByteArray(R"({"tagType":"standard","k0":1,"k2":2})") << false;
    QTest::newRow("standard k1 text") << QByteArray(R"({"tagType":"standard","k0":1,"k1":"2"})") << false;
    QTest::newRow("highRange slope only") << QByteArray(R"({"tagType":"highRange","slope":1})") << true;
    QTest::newRow("no type intercept only") << QByteArray(R"({"intercept":1})") << true;
    QTest::newRow("other type, k only") << QByteArray(R"({"tagType":"x","k0":1,"k1":1})") << false;
}

void TestCalibration::validity_rules()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, valid);
    const auto c = Calibration::from_json(Json::parse(record.toStdString()));
    // &*c turns the parsed result into the raw pointer the function takes; a null pointer, checked
    // next, counts as not calibrated.
    QCOMPARE(_is_calibrated(&*c), valid);
    QVERIFY(!_is_calibrated(nullptr));
}

// Parsing is stricter than the validity check above: a standard record without k2, or an untyped
// one with slope alone, is calibrated there but yields no record here.
void TestCalibration::response_parsing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("record");  // empty: no record
    QTest::newRow("standard") << QByteArray(R"({"k2":-0.5,"k1":12,"k0":4000.25,"tagType":"standard","id":"x"})")
                              << QByteArray(R"({"tagType":"standard","k0":4000.25,"k1":12,"k2":-0.5})");
    QTest::newRow("highRange") << QByteArray(R"({"tagType":"highRange","intercept":-3,"slope":0.02})")
                               << QByteArray(R"({"tagType":"highRange","slope":0.02,"intercept":-3})");
    // With no type given, slope and intercept together are enough for the record to be labelled
    // highRange.
    QTest::newRow("untyped slope and intercept") << QByteArray(R"({"slope":1.5,"intercept":2})")
                                                 << QByteArray(R"({"tagType":"highRange","slope":1.5,"intercept":2})");
    QTest::newRow("standard without k2") << QByteArray(R"({"tagType":"standard","k0":1,"k1":2})") << QByteArray();
    QTest::newRow("other type with slope") << QByteArray(R"({"tagType":"x","slope":1,"intercept":2})") << QByteArray();
    QTest::newRow("untyped slope only") << QByteArray(R"({"slope":1})") << QByteArray();
    QTest::newRow("text coefficient") << QByteArray(R"({"slope":"1","intercept":2})") << QByteArray();
    // Valid JSON that is not an object must give no record rather than throw.
    QTest::newRow("array") << QByteArray("[1,2]") << QByteArray();
    QTest::newRow("string") << QByteArray("\"standard\"") << QByteArray();
    QTest::newRow("number") << QByteArray("3") << QByteArray();
    QTest::newRow("null") << QByteArray("null") << QByteArray();
}

void TestCalibration::response_parsing()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, record);
    const auto parsed = _parse_calibration_response(Json::parse(body.toStdString()));
    QCOMPARE(parsed.has_value(), !record.isEmpty());
    // Compared as text, so key order and number form count too. In the first row the input starts
    // with k2 and carries an id; the record comes out as tagType, k0, k1, k2, without the id, and
    // 12 stays an integer.
    if (parsed) QCOMPARE(QByteArray::fromStdString(parsed->json().dump()), record);
}

void TestCalibration::cache_file_format_is_exact()
{
    Cache c;
    CacheEntries entries;
    entries.set("A1B2", Json::parse(R"({"tagType":"standard","k0":4000,"k1":12.5,"k2":1.0})"));
    entries.set("Tüg,\"7\"", Json::parse(R"({"tagType":"highRange","slope":0.1,"intercept":-3,"note":"µ"})"));
    QVERIFY(c.cache._write_full_cache(entries));
    QCOMPARE(read_all(c.cache.file_path()),
             QByteArray("tag_id,json_data\r\n"
                        "A1B2,\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":4000,\"\"k1\"\":12.5,\"\"k2\"\":1.0}\"\r\n"
                        "\"T\xc3\xbcg,\"\"7\"\"\",\"{\"\"tagType\"\":\"\"highRange\"\",\"\"slope\"\":0.1,"
                        "\"\"intercept\"\":-3,\"\"note\"\":\"\"\\u00b5\"\"}\"\r\n"));
    const CacheEntries back = c.cache.load_disk_cache();
    QCOMPARE(back.size(), std::size_t(2));
    QCOMPARE(back.find(QString::fromUtf8("Tüg,\"7\""))->dump(), entries.find(QString::fromUtf8("Tüg,\"7\""))->dump());
    QCOMPARE(back.items()[0].first, QStringLiteral("A1B2"));
    QVERIFY(c.said.isEmpty());
}

// Of the six data lines only AAA and CCC are usable; the others have text that is not JSON, an
// array instead of an object, a blank tag and a tag that is not UTF-8. Saving AAA again changes
// its value in place, and DDD goes to the end, giving AAA, CCC, DDD. The damaged lines vanish with
// the rewrite, without a message.
void TestCalibration::upsert_keeps_line_places_and_drops_damaged_lines()
{
    Cache c;
    QDir().mkpath(c.dir.filePath("sub"));
    write_all(c.cache.file_path(), "tag_id,json_data\r\n"
                                   "AAA,\"{\"\"slope\"\":1,\"\"intercept\"\":0}\"\r\n"
                                   "BAD,not json\r\n"
                                   "LIST,\"[1,2]\"\r\n"
                                   " ,\"{}\"\r\n"
                                   "\xff\xfe,\"{}\"\r\n"
                                   "  CCC  ,\"  {\"\"slope\"\":3,\"\"intercept\"\":0}  \"\r\n");
    QVERIFY(!c.cache.lookup("BAD"));
    // Spaces around both the tag and the JSON text are trimmed, so the padded line is found under
    // plain CCC.
    const auto ccc = c.cache.lookup("CCC");
    QVERIFY(ccc.has_value());
    QCOMPARE(ccc->at("slope").get<int>(), 3);
    QVERIFY(c.cache.save_to_disk_cache("AAA", Json{{"tagType", "highRange"}, {"slope", 2}, {"intercept", 0}}));
    QVERIFY(c.cache.save_to_disk_cache("DDD", Json{{"tagType", "highRange"}, {"slope", 4}, {"intercept", 0}}));
    const CacheEntries back = c.cache.load_disk_cache();
    QCOMPARE(back.size(), std::size_t(3));
    QCOMPARE(back.items()[0].first, QStringLiteral("AAA"));
    QCOMPARE(back.items()[0].second.at("slope").get<int>(), 2);
    QCOMPARE(back.items()[1].first, QStringLiteral("CCC"));
    QCOMPARE(back.items()[2].first, QStringLiteral("DDD"));
    QVERIFY(!read_all(c.cache.file_path()).contains("BAD"));
    QVERIFY(c.said.isEmpty());
}

// The repeated X keeps its first place but takes the last value, 2. The file uses bare \n, which
// is read as well, and Y shows that an empty object is still an entry.
void TestCalibration::later_lines_replace_earlier_ones()
{
    Cache c;
    QDir().mkpath(c.dir.filePath("sub"));
    write_all(c.cache.file_path(), "tag_id,json_data\nX,\"{\"\"slope\"\":1}\"\nY,\"{}\"\nX,\"{\"\"slope\"\":2}\"\n");
    const CacheEntries e = c.cache.load_disk_cache();
    QCOMPARE(e.items()[0].first, QStringLiteral("X"));
    QCOMPARE(e.items()[0].second.at("slope").get<int>(), 2);
    QVERIFY(c.cache.load_disk_cache().find("Y") != nullptr);
}

void TestCalibration::a_damaged_quote_costs_its_own_line_only()
{
    // A lost closing quote (one flipped byte) used to carry the field on into the next line,
    // so the entry after it was lost too.
    const std::string text = "tag_id,json_data\r\n"
                             "AAA,\"{\"\"slope\"\":1,\"\"intercept\"\":0\r\n"
                             "BBB,\"{\"\"slope\"\":2}\"\r\n"
                             "CCC,\"{\"\"slope\"\":3}\"\"\"x\r\n"
                             "DDD,\"{\"\"slope\"\":4}\"\r\n";
    const CacheText read = read_cache_text(text);
    // Damaged lines do not make the read incomplete. AAA lacks its closing quote and CCC has a
    // stray x after its own, so two of the four entries remain.
    QVERIFY(read.complete);
    QCOMPARE(read.entries.size(), std::size_t(2));
    QCOMPARE(read.entries.find("BBB")->at("slope").get<int>(), 2);
    QCOMPARE(read.entries.find("DDD")->at("slope").get<int>(), 4);
}

// Eight threads save ten distinct tags each through one cache object. A save that read the file
// before another finished writing would drop that entry, and the count would fall below 80.
void TestCalibration::concurrent_upserts_lose_no_entry()
{
    Cache c;
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&c, w] {
            for (int i = 0; i < 10; ++i)
                c.cache.save_to_disk_cache(QStringLiteral("T%1-%2").arg(w).arg(i), Json{{"slope", i}, {"intercept", w}});
        });
    for (auto& t : workers) t.join();
    QCOMPARE(c.cache.load_disk_cache().size(), std::size_t(80));
}

void TestCalibration::unreadable_file_is_not_overwritten()
{
    Cache c;
    // A folder where the file should be cannot be read as a file: the upsert must not replace it.
    QDir().mkpath(c.cache.file_path());
    QVERIFY(c.cache.load_disk_cache().empty());
    QVERIFY(!c.cache.save_to_disk_cache("T", Json{{"slope", 1}}));
    QVERIFY(QFileInfo(c.cache.file_path()).isDir());
    // The load and the save have both failed by now, so at least two messages are expected, the
    // first about reading.
    QVERIFY(c.said.size() >= 2);
    QVERIFY(c.said[0].startsWith(QString::fromUtf8("[CalibrationCache] Warning \u2013 could not read cache file: ")));
}

// The parent of the cache path is a regular file, so no folder can be made there. The single
// message is about writing: a cache file that is merely absent is no read failure.
void TestCalibration::unwritable_location_is_reported()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QStringList said;
    CalibrationDiskCache cache(dir.filePath("file/calibration_cache.csv"), [&](const QString& s) { said << s; });
    QVERIFY(!cache.save_to_disk_cache("T", Json{{"slope", 1}}));
    QCOMPARE(said.size(), 1);
    QVERIFY(said[0].startsWith(QString::fromUtf8("[CalibrationCache] Warning \u2013 could not write cache file: ")));
}

// Needs a real file system that can run out of space, so it is skipped where none can be mounted.
// The bytes are compared before and after the failed save, so a truncated or half-written file
// would show.
void TestCalibration::full_disk_keeps_the_old_file()
{
    testing::SmallDisk disk;
    if (!disk.ok()) QSKIP("cannot mount a small file system here (needs root)");
    QStringList said;
    CalibrationDiskCache cache(disk.path("calibration_cache.csv"), [&](const QString& s) { said << s; });
    QVERIFY(cache.save_to_disk_cache("OLD", Json{{"slope", 1}, {"intercept", 2}}));
    const QByteArray before = read_all(cache.file_path());
    disk.fill(1);  // room for the lock file, none for the new cache
    QVERIFY(!cache.save_to_disk_cache("NEW", Json{{"slope", 3}, {"intercept", 4}}));
    QCOMPARE(read_all(cache.file_path()), before);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith(QString::fromUtf8("[CalibrationCache] Warning \u2013 could not write cache file: ")),
             qPrintable(said[0]));
    QVERIFY(cache.lookup("OLD"));
}

// Same check as with threads, but each process has its own cache object, so nothing in memory is
// shared and only coordination through the file system can keep all 2 × 50 = 100 entries.
void TestCalibration::two_processes_lose_no_entry()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("calibration_cache.csv");
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {  // a second copy of the program, as far as the file is concerned
            CalibrationDiskCache cache(path, [](const QString&) {});
            bool all = true;
            // The loop carries on after a failed save and remembers it; the exit status is how the
            // child tells the parent.
            for (int i = 0; i < 50; ++i)
                all &= cache.save_to_disk_cache(QStringLiteral("P%1-%2").arg(p).arg(i), Json{{"slope", i}, {"intercept", p}});
            // The child must end here. If it went on, it would fork again in this loop and run the
            // remaining tests a second time; _exit also skips the exit handlers inherited from the
            // parent.
            _exit(all ? 0 : 1);
        }
        QVERIFY(pid > 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first because the exit status means nothing if a signal ended the child.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QCOMPARE(CalibrationDiskCache(path).load_disk_cache().size(), std::size_t(100));
}

// A byte-order mark before the known header is accepted. Any other first line, even a well-formed
// entry, makes the whole file unreadable.
void TestCalibration::header_rules_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("readable");
    QTest::newRow("plain") << QByteArray("tag_id,json_data\r\n") << true;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFtag_id,json_data\r\n") << true;
    QTest::newRow("other header") << QByteArray("tag,record\r\n") << false;
    QTest::newRow("no header") << QByteArray("A,\"{\"\"slope\"\":1}\"\r\n") << false;
}

void TestCalibration::header_rules()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, readable);
    Cache c;
    QDir().mkpath(QFileInfo(c.cache.file_path()).absolutePath());
    const QByteArray content = header + "T1,\"{\"\"tagType\"\":\"\"highRange\"\",\"\"slope\"\":1,\"\"intercept\"\":0}\"\r\n";
    write_all(c.cache.file_path(), content);
    QCOMPARE(bool(c.cache.lookup("T1")), readable);
    const bool saved = c.cache.save_to_disk_cache("T2", Json{{"slope", 2}, {"intercept", 0}});
    // Saving follows the same rule as reading: under an unknown header it must fail, otherwise the
    // rewrite would throw away T1 and whatever else the file holds.
    QCOMPARE(saved, readable);
    if (readable) {
        QVERIFY(c.cache.lookup("T1") && c.cache.lookup("T2"));
    } else {  // what cannot be read is never rewritten
        QCOMPARE(read_all(c.cache.file_path()), content);
        QVERIFY(c.said.join("\n").contains(QString::fromUtf8("Warning \u2013 could not read cache file: unknown header line")));
    }
}

// With XDG_CACHE_HOME set the path lies under it, and without it under ~/.cache. The variable
// belongs to the whole process, so its earlier value is put back at the end, if it had one.
void TestCalibration::default_location_follows_xdg()
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/tmp/xdg-test-cache");
    QCOMPARE(_get_cache_file_path(), QStringLiteral("/tmp/xdg-test-cache/VorinTelemetry/calibration_cache.csv"));
    qunsetenv("XDG_CACHE_HOME");
    QCOMPARE(_get_cache_dir(), QDir::homePath() + "/.cache/VorinTelemetry");
    if (!saved.isNull()) qputenv("XDG_CACHE_HOME", saved);
}

// Runs under a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCalibration)
#include "test_calibration.moc"
