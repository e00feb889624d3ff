/*
 * Runs a BLEReader against a fake Bluetooth link and checks what comes out: samples, console
 * lines, signals, diagnostics and the pieces written to the device. BleRig passes the reader a
 * factory for FakeBleLink, and a Peripheral shared with that link says which steps fail and
 * records the writes. The link works on the reader's thread, answering through timers, while the
 * tests feed it notifications as queued calls. Failure settings are read there without a lock, so
 * a test makes them before start().
 */
#include <QtTest>

#include <mutex>

#include "device/ble_reader.h"
#include "device/ble_scanner.h"
#include "device/commands.h"
#include "support/diagnostics_collector.h"
#include "support/sample_spy.h"

using namespace vorin;

namespace {

// What the fake peripheral does and saw; shared between the test and the reader's thread.
struct Peripheral {
    // Never sends neither success nor failure, so only the reader's own timeout can end the
    // attempt.
    enum class Connect { Ok, Fail, Never };
    Connect connect = Connect::Ok;
    bool subscribe_ok = true;
    int fail_write_number = -1;  // 0-based index of the write that fails
    // Guards writes, which the link's thread appends to while the test polls it.
    std::mutex mutex;
    std::vector<QByteArray> writes;
    bool overlapping_write = false;
    // Filled in by the factory in BleRig; it does not own the link and turns null once the link is
    // destroyed.
    QPointer<BleLink> link;

    // Returns a copy, so the caller can look through it without holding the lock.
    std::vector<QByteArray> written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    // Runs on the link's thread.
    void notify(const QByteArray& data) { invoke([this, data] { emit link->notified(data); }); }
    // The device dropping the link by itself, unlike disconnect_from_device(), which is the
    // reader's own closing.
    void vanish() { invoke([this] { emit link->disconnected(); }); }
    template <typename Fn>
    void invoke(Fn fn)
    {
        // The link does not exist until the reader has asked the factory for one, so wait for it
        // first.
        QTRY_VERIFY(link);
        // Queued calls run in the order posted, which keeps notifications in sequence, and the
        // signals are emitted on the thread where the link lives.
        QMetaObject::invokeMethod(link, fn, Qt::QueuedConnection);
    }
};

// Each answer comes from a timer after the call has returned, as with a real radio, and never from
// inside the call. The link is the context object of these timers, so answers still pending vanish
// with it.
class FakeBleLink final : public BleLink {
public:
    explicit FakeBleLink(Peripheral& p) : p_(p) {}
    void connect_to_device() override
    {
        if (p_.connect == Peripheral::Connect::Ok) QTimer::singleShot(5, this, [this] { up_ = true; emit connected(); });
        if (p_.connect == Peripheral::Connect::Fail) QTimer::singleShot(5, this, [this] { emit connect_failed("Device not found"); });
    }
    void subscribe() override
    {
        QTimer::singleShot(5, this, [this] {
            if (p_.subscribe_ok)
                emit subscribed();
            else
                emit subscribe_failed("CCCD write refused");
        });
    }
    void write_with_response(const QByteArray& piece) override
    {
        int number;
        {
            std::lock_guard<std::mutex> lock(p_.mutex);
            if (in_flight_) p_.overlapping_write = true;
            // Counts writes across all commands, starting at 0, and is taken under the same lock
            // as the append so that it is this piece's index in writes.
            number = static_cast<int>(p_.writes.size());
            p_.writes.push_back(piece);
        }
        in_flight_ = true;
        QTimer::singleShot(2, this, [this, number] {
            // Cleared before the signal, because a handler may send the next piece straight from
            // it and that would otherwise count as overlapping.
            in_flight_ = false;
            if (number == p_.fail_write_number)
                emit write_failed("GATT error 0x0e");
            else
                emit written();
        });
    }
    bool is_connected() const override { return up_; }
    void disconnect_from_device() override { up_ = false; }

private:
    Peripheral& p_;
    bool up_ = false;
    bool in_flight_ = false;
};

// The order of the members matters: peripheral comes before the reader because the link keeps a
// reference to it, and the spies come after the reader they attach to.
struct BleRig {
    Peripheral peripheral;
    // Notes the raw pointer before ownership moves to the reader. The lambda captures this, so a
    // rig must stay where it was built.
    BLEReader reader{"AA:BB:CC:DD:EE:FF", "VORIN-7", [this](const QString&) {
                         auto link = std::make_unique<FakeBleLink>(peripheral);
                         peripheral.link = link.get();
                         return std::unique_ptr<BleLink>(std::move(link));
                     }};
    DiagnosticsCollector diagnostics;
    vorin::testing::SampleSpy samples{reader};
    QSignalSpy console{&reader, &ReaderLink::console_message};
    QSignalSpy lost{&reader, &ReaderLink::device_disconnected};
    QSignalSpy ready{&reader, &ReaderLink::connection_ready};
    BleRig() { reader.set_diagnostic_sink(diagnostics.sink()); }
    // Runs before any member is destroyed, so the reader is stopped while the sink, the spies and
    // the peripheral still exist, even when a failed check leaves the test early.
    ~BleRig() { reader.stop(); }
};

}  // namespace

class TestBleReader : public QObject {
    Q_OBJECT
private slots:
    void notifications_are_reassembled_into_lines();
    void characters_split_between_notifications_decode_as_over_serial();
    void a_line_without_end_is_dropped_past_the_limit();
    void long_commands_go_out_in_acknowledged_pieces();
    void a_failed_piece_drops_the_rest_of_its_command();
    void reader_vanishing_gives_one_disconnect();
    void connection_failures_are_reported_data();
    void connection_failures_are_reported();
    void stop_is_silent();
    void scan_filter_names_and_deduplicates();
};

void TestBleReader::notifications_are_reassembled_into_lines()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    // The last row is cut inside its number: 20,2,9 and 8.5,BBB must join to 98.5.
    rig.peripheral.notify("10,1,97.5,AAA\r\n#one\n20,2,9");
    rig.peripheral.notify("8.5,BBB\n");
    QTRY_COMPARE(rig.samples.size(), 2);
    // The sample carries the first two fields in swapped order: the line starts 10,1 and the
    // sample 1,10.
    QCOMPARE(rig.samples[0].mid(0, 4), (QVariantList{1, 10, 97.5, QString("AAA")}));
    QCOMPARE(rig.samples[1].mid(0, 4), (QVariantList{2, 20, 98.5, QString("BBB")}));
    QCOMPARE(rig.console.size(), 1);
    QVERIFY(rig.diagnostics.all().contains("Successfully connected to VORIN-7 over BLE"));
}

void TestBleReader::characters_split_between_notifications_decode_as_over_serial()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    // The first byte alone is not valid UTF-8, so bytes have to be collected up to the line end
    // before decoding.
    rig.peripheral.notify("#T\xC3");  // é split between two notifications
    // The bytes ff and fe never occur in UTF-8, which makes the middle row invalid without harming
    // the rows around it.
    rig.peripheral.notify("\xA9X\n5,0,\xff\xfe,TAG\n30,3,1.5,CCC\n");
    QTRY_COMPARE(rig.samples.size(), 1);
    QCOMPARE(rig.console.size(), 1);
    QCOMPARE(rig.console[0][0].toString(), QString::fromUtf8("#T\xC3\xA9X"));
    QCOMPARE(rig.samples[0][3].toString(), QStringLiteral("CCC"));  // the invalid row is skipped
    QCOMPARE(rig.diagnostics.count_starting("Could not parse line: '5,0,"), 1);
}

void TestBleReader::a_line_without_end_is_dropped_past_the_limit()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    const QByteArray piece(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i) rig.peripheral.notify(piece);  // 1.25 MiB without a line end
    // The yyy still belongs to the overlong line and goes with it; reading resumes after the line
    // feed.
    rig.peripheral.notify("yyy\n10,1,2.5,AAA\n");
    QTRY_COMPARE(rig.samples.size(), 1);
    QCOMPARE(rig.samples[0].mid(0, 4), (QVariantList{1, 10, 2.5, QString("AAA")}));
    // One report for the whole line, not one for each notification past the limit.
    QCOMPARE(rig.diagnostics.count_starting("Line too long ("), 1);
}

void TestBleReader::long_commands_go_out_in_acknowledged_pieces()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    const QString ota = commands::otadata(QByteArray(2048, '\x5a'));
    rig.reader.send_command(ota);
    rig.reader.send_command("allled 20");
    // With its line feed the long command is 2741 bytes: 15 pieces of 180 and one of 41, plus one
    // write for the short command.
    QTRY_COMPARE(rig.peripheral.written().size(), std::size_t(17));
    const auto writes = rig.peripheral.written();
    QByteArray joined;
    for (int i = 0; i < 15; ++i) QCOMPARE(writes[static_cast<std::size_t>(i)].size(), 180);
    QCOMPARE(writes[15].size(), 41);
    for (int i = 0; i < 16; ++i) joined += writes[static_cast<std::size_t>(i)];
    QCOMPARE(joined, (ota + "\n").toUtf8());
    // The next command starts a write of its own and does not fill up the 41-byte piece before it.
    QCOMPARE(writes[16], QByteArray("allled 20\n"));
    QVERIFY(!rig.peripheral.overlapping_write);
    QCOMPARE(rig.diagnostics.count_starting("Sent (BLE): "), 2);
}

void TestBleReader::a_failed_piece_drops_the_rest_of_its_command()
{
    BleRig rig;
    rig.peripheral.fail_write_number = 1;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    // 401 bytes with the line feed, so pieces of 180, 180 and 41.
    rig.reader.send_command(QString(400, u'x'));  // three pieces; the second fails
    rig.reader.send_command("led 1 5");
    rig.reader.send_command("led 2 6");  // written after anything the failed message could still send
    // The refused piece is recorded too, so the four are two pieces of the long command and the
    // two led commands; the 41-byte piece is never sent.
    QTRY_COMPARE(rig.peripheral.written().size(), std::size_t(4));
    const auto writes = rig.peripheral.written();
    QCOMPARE(writes[2], QByteArray("led 1 5\n"));
    QCOMPARE(writes[3], QByteArray("led 2 6\n"));
    QCOMPARE(rig.diagnostics.count_starting("BLE write failed: GATT error 0x0e"), 1);
}

void TestBleReader::reader_vanishing_gives_one_disconnect()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    rig.peripheral.vanish();
    QTRY_COMPARE(rig.lost.size(), 1);
    QCOMPARE(rig.lost[0][0].toString(), QStringLiteral("Bluetooth device disconnected"));
    QTRY_VERIFY(!rig.reader.isRunning());
    // Checked again once the thread has ended, since closing down could have raised a second
    // signal.
    QCOMPARE(rig.lost.size(), 1);
    QVERIFY(rig.diagnostics.all().contains("BLE connection to VORIN-7 closed."));
}

void TestBleReader::connection_failures_are_reported_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("signal_text");
    QTest::addColumn<QString>("diagnostic");
    QTest::newRow("refused") << int(Peripheral::Connect::Fail) << "Could not connect over Bluetooth: Device not found"
                             << "Could not connect to VORIN-7: Device not found";
    QTest::newRow("no answer") << int(Peripheral::Connect::Never) << "Could not connect over Bluetooth: connection timed out"
                               << "Could not connect to VORIN-7: connection timed out";
    // -1 stands for a connection that succeeds and a subscription that is refused; the other rows
    // carry a Connect value as an int.
    QTest::newRow("notify refused") << -1 << "Bluetooth notify failed: CCCD write refused"
                                    << "Could not subscribe to notifications: CCCD write refused";
}

void TestBleReader::connection_failures_are_reported()
{
    QFETCH(int, mode);
    QFETCH(QString, signal_text);
    QFETCH(QString, diagnostic);
    BleRig rig;
    if (mode >= 0)
        rig.peripheral.connect = static_cast<Peripheral::Connect>(mode);
    else
        rig.peripheral.subscribe_ok = false;
    // Long enough for the fake's 5 ms answers, and short enough for the row without an answer to
    // finish within QTRY_COMPARE's default wait.
    rig.reader.set_connect_timeout_ms(300);
    rig.reader.start();
    QTRY_COMPARE(rig.lost.size(), 1);
    QCOMPARE(rig.lost[0][0].toString(), signal_text);
    QTRY_VERIFY(!rig.reader.isRunning());
    // Also holds for the refused subscription, so being connected is not enough: ready is
    // announced only after subscribing.
    QCOMPARE(rig.ready.size(), 0);
    QVERIFY(rig.diagnostics.all().contains(diagnostic));
}

void TestBleReader::stop_is_silent()
{
    BleRig rig;
    rig.reader.start();
    QVERIFY(rig.ready.wait(2000));
    rig.reader.stop();
    // Delivers anything the reader's thread left queued, so that a late disconnect signal would be
    // counted.
    QCoreApplication::processEvents();
    QCOMPARE(rig.lost.size(), 0);
    rig.reader.send_command("allled 1");  // after the end: nothing
    QCOMPARE(rig.diagnostics.count_starting("Sent (BLE)"), 0);
}

void TestBleReader::scan_filter_names_and_deduplicates()
{
    const QString nus = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
    // The second entry matches despite its upper-case identifier and gets a default name for its
    // empty one. The third lacks the service, and the fourth repeats an address, where the first
    // name seen is kept.
    const ScanResult r = filter_vorin_peripherals({{"11:11", "VORIN-A", {nus}},
                                                   {"22:22", "", {nus.toUpper()}},
                                                   {"33:33", "Headphones", {"0000180f-0000-1000-8000-00805f9b34fb"}},
                                                   {"11:11", "VORIN-A (again)", {nus}}});
    QCOMPARE(r.size(), std::size_t(2));
    QCOMPARE(r[0], (std::pair<QString, QString>{"11:11", "VORIN-A"}));
    QCOMPARE(r[1], (std::pair<QString, QString>{"22:22", "VORIN"}));
}

QTEST_GUILESS_MAIN(TestBleReader)
#include "test_ble_reader.moc"
