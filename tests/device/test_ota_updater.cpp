/*
 * Drives OTAUpdater against two kinds of reader and checks the commands it sends and the dialogs
 * it asks for. One test uploads to a SimulatedReader running on its own thread; the others use
 * ScriptedRig, where the test plays the device by emitting the link's signals and reads the answer
 * at once from link.sent. The exchange is otabegin, a ready line, otadata chunks released one at a
 * time by acknowledgements, then otaend. RecordingUi takes the place of the dialogs and keeps
 * their order in events.
 */
#include <QtTest>

#include "device/ota_updater.h"
#include "device/simulated_reader.h"
#include "support/diagnostics_collector.h"

using namespace vorin;

namespace {

// Dialog calls become one list of texts joined with bars, so a test can check wording and order
// together. Label and value changes go into lists of their own, which leaves events.last() as the
// last dialog call.
struct RecordingUi : OtaUi {
    QStringList events;
    QStringList labels;
    std::vector<qint64> values;
    std::function<void()> cancel;
    void warning(const QString& t, const QString& x) override { events << "warning|" + t + "|" + x; }
    void critical(const QString& t, const QString& x) override { events << "critical|" + t + "|" + x; }
    void information(const QString& t, const QString& x) override { events << "information|" + t + "|" + x; }
    void show_progress(const QString& title, const QString& label, const QString& cancel_text, qint64 maximum,
                       std::function<void()> on_cancel) override
    {
        // The three-text arg() fills %1 to %3 in one pass, so a percent sign in one text is not
        // taken for another's place marker; maximum then fills %4.
        events << QStringLiteral("progress|%1|%2|%3|%4").arg(title, label, cancel_text).arg(maximum);
        // Kept so that a test can press Cancel by calling it. It is empty until show_progress()
        // has run, and calling an empty std::function throws.
        cancel = std::move(on_cancel);
    }
    void set_progress_label(const QString& label) override { labels << label; }
    void set_progress_value(qint64 v) override { values.push_back(v); }
    void close_progress() override { events << "close"; }
};

// A link that only records commands; the test plays the reader's part by emitting its signals.
class ScriptedLink : public ReaderLink {
public:
    QStringList sent;
    void send_command(const QString& c) override { sent << c; }
    void stop() override
    {
        // wait() blocks until the thread is gone, so isRunning() is false on return. A second call
        // finds a finished thread and does nothing.
        quit();
        wait();
    }
    // A QThread must not be destroyed while it runs. Inside a destructor the call resolves to this
    // class's own stop().
    ~ScriptedLink() override { stop(); }
};

// Writes to the same fw.bin each time, so a later image replaces the earlier one in that
// directory. The bytes are flushed when f closes at the end of the scope, before the caller hands
// the path on.
QString image_file(QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath("fw.bin");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray pattern(int size)
{
    QByteArray b(size, '\0');
    // Byte 0 is 7, byte 1 is 38, and byte 9 is 286 & 0xff = 30; the series repeats after 256
    // bytes.
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return b;
}

// The updater is given link, ui and a lambda that writes to statuses, so those three are declared
// before it: they are built first and destroyed after it.
struct ScriptedRig {
    ScriptedLink link;
    RecordingUi ui;
    QStringList statuses;
    OTAUpdater updater{nullptr, &link, ui, [this](const QString& s) { statuses << s; }};
    QTemporaryDir dir;
    ScriptedRig()
    {
        // The link must be running before begin(), because an update over a stopped link is
        // refused with "Not Connected".
        link.start();
        QTRY_VERIFY(link.isRunning());
    }
    void begin(int size) { updater.update_firmware(image_file(dir, pattern(size))); }
};

}  // namespace

class TestOtaUpdater : public QObject {
    Q_OBJECT
private slots:
    void image_reaches_the_simulated_reader_and_passes_its_check();
    void a_one_byte_image_is_one_short_chunk();
    void unreadable_acknowledgements_still_release_chunks();
    void failures_end_the_update_once_data();
    void failures_end_the_update_once();
    void cancel_sends_abort_once();
    void replies_after_the_finish_are_ignored();
    void files_and_links_that_cannot_start();
};

void TestOtaUpdater::image_reaches_the_simulated_reader_and_passes_its_check()
{
    auto instrument = std::make_shared<InstrumentHandle>(SimulatedModel::vorin4_photodiode());
    SimulatedReader reader(instrument);
    DiagnosticsCollector diagnostics;
    reader.set_diagnostic_sink(diagnostics.sink());
    QSignalSpy ready(&reader, &ReaderLink::connection_ready);
    reader.start();
    QVERIFY(ready.wait(20000));  // generous: a busy machine may be slow to start the thread
    RecordingUi ui;
    QStringList statuses;
    OTAUpdater updater(nullptr, &reader, ui, [&](const QString& s) { statuses << s; });
    QTemporaryDir dir;
    const QByteArray image = pattern(5000);
    updater.update_firmware(image_file(dir, image));
    QTRY_VERIFY_WITH_TIMEOUT(updater.done(), 30000);
    // Labels count chunks while values count bytes: 5000 bytes make chunks of 2048, 2048 and 904,
    // so the first label says 33% for one chunk of three, although 2048 bytes are 41% of the
    // image.
    QCOMPARE(ui.labels, (QStringList{"Uploading firmware\u2026 33%", "Uploading firmware\u2026 66%",
                                     "Uploading firmware\u2026 100%", "Verifying and rebooting\u2026"}));
    QCOMPARE(ui.values, (std::vector<qint64>{2048, 4096, 5000}));
    QCOMPARE(ui.events.first(), QStringLiteral("progress|Firmware Update (OTA)|Starting firmware update\u2026|Cancel|5000"));
    QCOMPARE(ui.events.last(), QStringLiteral("information|Firmware Update Complete|Firmware updated successfully.\n\n"
                                              "The device is rebooting and will reconnect automatically."));
    QCOMPARE(statuses, (QStringList{"OTA: starting\u2026", "OTA: verifying\u2026", "Firmware updated. Device is rebooting\u2026"}));
    QCOMPARE(instrument->with([](SimulatedInstrument& i) { return i.installed_image(); }), image);
    const QStringList commands = instrument->with([](SimulatedInstrument& i) { return i.commands_received(); });
    // One otabegin, three otadata and one otaend.
    QCOMPARE(commands.size(), 5);
    QVERIFY(commands[0].startsWith("otabegin 5000 " + QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
    QCOMPARE(commands[4], QStringLiteral("otaend"));
    QTRY_VERIFY(!reader.isRunning());  // the reader reboots
}

void TestOtaUpdater::a_one_byte_image_is_one_short_chunk()
{
    ScriptedRig rig;
    rig.begin(1);
    emit rig.link.console_message("# OTA: ready 1");
    QCOMPARE(rig.link.sent.size(), 2);
    // pattern(1) is the single byte 7, which is Bw== in base64; sent[0] is the otabegin. The label
    // already says 100% here because it changes when a chunk goes out, not when it is
    // acknowledged.
    QCOMPARE(rig.link.sent[1], QStringLiteral("otadata Bw=="));
    QCOMPARE(rig.ui.labels, QStringList{"Uploading firmware\u2026 100%"});
}

void TestOtaUpdater::unreadable_acknowledgements_still_release_chunks()
{
    ScriptedRig rig;
    rig.begin(5000);
    emit rig.link.console_message("## OTA: ready 5000");
    // Neither this line nor the next has a readable byte count, yet each must release a chunk:
    // otabegin plus three chunks gives four commands. Progress then follows the bytes sent, 2048
    // and 4096.
    emit rig.link.console_message("# OTA: ack");
    emit rig.link.console_message("# OTA: ack x/5000");
    QCOMPARE(rig.link.sent.size(), 4);
    QCOMPARE(rig.ui.values, (std::vector<qint64>{2048, 4096}));
    // A count beyond the image is held at 5000 for the progress value. No chunk is left, so this
    // acknowledgement brings otaend.
    emit rig.link.console_message("# OTA: ack 99999/5000");
    QCOMPARE(rig.ui.values.back(), qint64(5000));
    QCOMPARE(rig.link.sent.last(), QStringLiteral("otaend"));
}

// Qt Test finds this by its _data suffix and runs the test of the same name once for each row.
// Losing the link counts as success after otaend, since the device reboots then.
void TestOtaUpdater::failures_end_the_update_once_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("success");
    QTest::newRow("device error") << "error" << "Update failed: OTA: flash write failed" << false;
    QTest::newRow("link lost before otaend") << "lost-early" << "Connection lost during update." << false;
    QTest::newRow("link lost after otaend") << "lost-late" << "Firmware updated. Device is rebooting\u2026" << true;
    QTest::newRow("no reply") << "timeout" << "Update timed out (no response from device)." << false;
}

void TestOtaUpdater::failures_end_the_update_once()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    QFETCH(bool, success);
    ScriptedRig rig;
    // Short, so that the timeout row ends soon. The other rows emit their signals without going
    // back to the event loop, so a timer of this thread cannot fire between them.
    rig.updater.set_ack_timeout_ms(100);
    rig.begin(3000);
    if (how != "timeout") emit rig.link.console_message("# OTA: ready 3000");
    emit rig.link.error_message("Overtemp");  // not an update error: ignored
    if (how == "error") emit rig.link.error_message("OTA: flash write failed");
    if (how == "lost-early") emit rig.link.device_disconnected("Device disconnected: gone");
    if (how == "lost-late") {
        // 3000 bytes make chunks of 2048 and 952, so the second acknowledgement is the one that
        // brings otaend.
        emit rig.link.console_message("# OTA: ack 2048/3000");
        emit rig.link.console_message("# OTA: ack 3000/3000");
        QCOMPARE(rig.link.sent.last(), QStringLiteral("otaend"));
        emit rig.link.device_disconnected("Device disconnected: rebooting");
    }
    QTRY_VERIFY(rig.updater.done());
    // A further end signal after the finish must add neither a second close nor another message.
    emit rig.link.device_disconnected("again");
    QCoreApplication::processEvents();
    QCOMPARE(rig.statuses.last(), message);
    QCOMPARE(rig.ui.events.filter("close").size(), 1);
    // The message has to be the last event, so the progress dialog must be closed before it is
    // shown.
    QCOMPARE(rig.ui.events.last().startsWith(success ? "information|Firmware Update Complete|" : "warning|Firmware Update|" + message),
             true);
    QCOMPARE(rig.link.sent.filter("otaabort").size(), 0);
}

void TestOtaUpdater::cancel_sends_abort_once()
{
    ScriptedRig rig;
    rig.begin(5000);
    emit rig.link.console_message("# OTA: ready 5000");
    // The first call must finish the update, so that the second finds nothing to cancel and adds
    // no abort and no warning.
    rig.ui.cancel();
    rig.ui.cancel();  // the dialog closing afterwards
    QCOMPARE(rig.link.sent.filter("otaabort").size(), 1);
    QCOMPARE(rig.statuses.last(), QStringLiteral("Update cancelled."));
    QCOMPARE(rig.ui.events.filter("warning|").size(), 1);
}

void TestOtaUpdater::replies_after_the_finish_are_ignored()
{
    ScriptedRig rig;
    rig.begin(100);
    rig.ui.cancel();
    // Counted after the cancel, so that whatever the cancel sent is included and just the late
    // replies could raise it.
    const int sent = rig.link.sent.size();
    emit rig.link.console_message("# OTA: ready 100");
    emit rig.link.console_message("# OTA: success, rebooting");
    QCOMPARE(rig.link.sent.size(), sent);
    QCOMPARE(rig.ui.events.filter("information|").size(), 0);
}

void TestOtaUpdater::files_and_links_that_cannot_start()
{
    ScriptedRig rig;
    // The link is still running for the two file cases, which leaves the file as the cause of the
    // refusal.
    rig.updater.update_firmware(rig.dir.filePath("missing.bin"));
    QVERIFY(rig.ui.events.last().startsWith("critical|Update Error|Could not read file:\n"));
    rig.updater.update_firmware(image_file(rig.dir, QByteArray()));
    QCOMPARE(rig.ui.events.last(), QStringLiteral("critical|Update Error|Firmware file is empty."));
    rig.link.stop();
    rig.updater.update_firmware(image_file(rig.dir, "x"));
    QCOMPARE(rig.ui.events.last(), QStringLiteral("warning|Not Connected|Connect to a device before updating firmware."));
    // A refused start must not send even otabegin.
    QVERIFY(rig.link.sent.isEmpty());
}

QTEST_GUILESS_MAIN(TestOtaUpdater)
#include "test_ota_updater.moc"
