/*
 * Checks that lines parsed on a link's own thread come out as signals in the receiver's thread and
 * in line order. ReplayLink feeds five fixed lines to the shared parser, one for each kind of
 * outcome plus a second data row, and four lambdas append what they get to one list.
 */
#include <QtTest>

#include "device/reader_link.h"
#include "common/json.h"

using namespace vorin;

namespace {

// A link whose thread replays fixed lines through the shared parser.
class ReplayLink : public ReaderLink {
public:
    explicit ReplayLink(QStringList lines) : lines_(std::move(lines)) {}
    void send_command(const QString&) override {}
    // Waiting is enough, with no stop flag, because run() ends by itself after the last line.
    void stop() override { wait(); }

protected:
    void run() override
    {
        for (const QString& line : lines_) process_line(line);
    }

private:
    QStringList lines_;
};

}  // namespace

class TestReaderLink : public QObject {
    Q_OBJECT
private slots:
    void signals_reach_the_gui_thread_in_line_order();
};

void TestReaderLink::signals_reach_the_gui_thread_in_line_order()
{
    ReplayLink link({"10,1,97.5,TAG", "#hello", "!bad", ">{\"device_id\":\"X\"}", "20,2,98.5,TAG"});
    QStringList seen;
    QThread* receiver_thread = nullptr;
    // Passing this as context makes the connection queued when the link's thread emits, so the
    // lambdas run in the test's thread and seen needs no lock.
    connect(&link, &ReaderLink::data_received, this, [&](int ch, int off, double v, const QString& tag) {
        receiver_thread = QThread::currentThread();
        seen << QStringLiteral("data %1 %2 %3 %4").arg(ch).arg(off).arg(v).arg(tag);
    });
    connect(&link, &ReaderLink::console_message, this, [&](const QString& l) { seen << "console " + l; });
    connect(&link, &ReaderLink::error_message, this, [&](const QString& e) { seen << "error " + e; });
    connect(&link, &ReaderLink::config_received, this,
            [&](const Json& c) { seen << "config " + QString::fromStdString(c["device_id"].get<std::string>()); });
    link.start();
    // Spins the event loop while it waits; without that the queued calls would not be delivered.
    QTRY_COMPARE(seen.size(), 5);
    link.stop();
    QCOMPARE(receiver_thread, QThread::currentThread());
    QCOMPARE(seen, (QStringList{"data 1 10 97.5 TAG", "console #hello", "error bad", "config X", "data 2 20 98.5 TAG"}));
}

QTEST_GUILESS_MAIN(TestReaderLink)
#include "test_reader_link.moc"
