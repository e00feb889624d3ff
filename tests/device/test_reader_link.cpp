/*
 * Checks how ReaderLink carries parsed lines from its thread to the receiver's. ReplayLink feeds
 * fixed lines to process_line() on the worker thread; the signals are queued to the test object,
 * whose slots run when the test's event loop turns. Samples do not travel in the signal:
 * samples_ready announces a batch, and the slot fetches it with take_samples().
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
    // No quit() is needed, since run() has no event loop and returns after the last line. A test
    // must call stop() or wait() before the link is destroyed.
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
    void samples_cross_in_batches_closed_by_other_lines();
};

void TestReaderLink::signals_reach_the_gui_thread_in_line_order()
{
    // A row reads time, channel, period, tag, so "10,1,97.5,TAG" is channel 1 at 10 ms. A console
    // line keeps its # mark, while an error loses its exclamation mark.
    ReplayLink link({"10,1,97.5,TAG", "#hello", "!bad", ">{\"device_id\":\"X\"}", "20,2,98.5,TAG"});
    QStringList seen;
    QThread* receiver_thread = nullptr;
    connect(&link, &ReaderLink::samples_ready, this, [&] {
        receiver_thread = QThread::currentThread();
        for (const TimedSample& t : link.take_samples())
            seen << QStringLiteral("data %1 %2 %3 %4")
                        .arg(t.sample.channel)
                        .arg(t.sample.ms_offset)
                        .arg(t.sample.period)
                        .arg(t.sample.tag_id);
    });
    connect(&link, &ReaderLink::console_message, this, [&](const QString& l) { seen << "console " + l; });
    connect(&link, &ReaderLink::error_message, this, [&](const QString& e) { seen << "error " + e; });
    connect(&link, &ReaderLink::config_received, this,
            [&](const Json& c) { seen << "config " + QString::fromStdString(c["device_id"].get<std::string>()); });
    link.start();
    // Three other lines separate the two rows, so they cannot share a batch and five entries are
    // certain however the threads interleave.
    QTRY_COMPARE(seen.size(), 5);
    link.stop();
    QCOMPARE(receiver_thread, QThread::currentThread());
    QCOMPARE(seen, (QStringList{"data 1 10 97.5 TAG", "console #hello", "error bad", "config X", "data 2 20 98.5 TAG"}));
}

// Rows read while the receiver is busy join one batch (one queued event, not one a row); a line
// of another kind between them starts the next batch, so the receiver still hears them in order.
void TestReaderLink::samples_cross_in_batches_closed_by_other_lines()
{
    QStringList lines;
    for (int i = 0; i < 1000; ++i) lines << QStringLiteral("%1,0,25.0,T").arg(i);
    lines << QStringLiteral("#between");
    for (int i = 1000; i < 1500; ++i) lines << QStringLiteral("%1,0,25.0,T").arg(i);
    ReplayLink link(lines);
    std::vector<std::size_t> batches;
    QStringList order;
    connect(&link, &ReaderLink::samples_ready, this, [&] {
        const std::vector<TimedSample> batch = link.take_samples();
        batches.push_back(batch.size());
        // The first row's time names the batch: 0 for rows 0 to 999 and 1000 for the rest. front()
        // needs a batch that is not empty.
        order << QString::number(batch.front().sample.ms_offset);
    });
    connect(&link, &ReaderLink::console_message, this, [&](const QString& l) { order << l; });
    link.start();
    link.wait();  // every line read before this thread takes a single event
    // The queued events are delivered here, while QTRY_COMPARE runs the event loop.
    QTRY_COMPARE(batches.size(), std::size_t(2));
    QCOMPARE(batches, (std::vector<std::size_t>{1000, 500}));
    QCOMPARE(order, (QStringList{"0", "#between", "1000"}));
    // Taking a batch hands its rows over, so nothing may remain after the second one.
    QVERIFY(link.take_samples().empty());
}

QTEST_GUILESS_MAIN(TestReaderLink)
#include "test_reader_link.moc"
