#include <qcustomplot.h>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include "plotting/clock_ticker.h"
#include "plotting/image_buffered_plot.h"
#include "plotting/tick_labels.h"
#include "plotting/wide_line_graph.h"
#include "support/x_server.h"

using namespace vorin;

class TestPlotGraphs : public QObject {
    Q_OBJECT
private slots:
    void clock_labels_show_the_date_where_the_day_changes();
    void decimals_follow_the_step_data();
    void decimals_follow_the_step();
    void one_axis_writes_one_precision_data();
    void one_axis_writes_one_precision();
    void solid_lines_become_one_run_per_column();
    void lines_stay_solid_at_every_pixel_ratio_data();
    void lines_stay_solid_at_every_pixel_ratio();
    void lines_written_into_the_image_match_drawn_ones_data();
    void lines_written_into_the_image_match_drawn_ones();
    void a_followed_picture_equals_a_whole_drawing_data();
    void the_window_shows_the_moved_picture();
    void the_window_shows_the_moved_picture_data();
    void a_followed_picture_equals_a_whole_drawing();
};

void TestPlotGraphs::decimals_follow_the_step_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::newRow("whole") << 5.0 << 0;
    QTest::newRow("half") << 0.5 << 1;
    QTest::newRow("quarter") << 0.25 << 2;
    QTest::newRow("binary-inexact tenth") << 0.1 << 1;
    QTest::newRow("thousandth") << 0.002 << 3;
    QTest::newRow("large") << 2000.0 << 0;
    QTest::newRow("nan") << std::nan("") << 0;
    QTest::newRow("tiny") << 1e-12 << 6;
}

void TestPlotGraphs::decimals_follow_the_step()
{
    QFETCH(double, step);
    QFETCH(int, decimals);
    QCOMPARE(EvenDecimalsTicker::decimals_for_step(step), decimals);
}

void TestPlotGraphs::one_axis_writes_one_precision_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("temperatures") << 21.8 << 25.1;
    QTest::newRow("a narrow band") << 24.96 << 25.04;
    QTest::newRow("time") << 0.0 << 3600.0;
    QTest::newRow("around zero") << -0.3 << 0.3;
}

void TestPlotGraphs::one_axis_writes_one_precision()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QCustomPlot plot;
    plot.resize(400, 600);
    use_even_decimals(plot.yAxis);
    plot.yAxis->setRange(lower, upper);
    plot.replot();
    const QVector<double> ticks = plot.yAxis->tickVector();
    const QVector<QString> labels = plot.yAxis->tickVectorLabels();
    QVERIFY(labels.size() >= 3);
    auto decimals = [](const QString& label) { return label.contains('.') ? int(label.size() - label.indexOf('.') - 1) : 0; };
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(decimals(labels[i]), decimals(labels[0]));
        QVERIFY2(std::abs(labels[i].toDouble() - ticks[i]) < 1e-9, qPrintable(labels[i]));
        QVERIFY(!labels[i].startsWith("-0") || labels[i].toDouble() != 0);
    }
}

// Pixels a run list sets, as (column, row) pairs.
static QSet<QPair<int, int>> pixels(const QVector<QLine>& runs)
{
    QSet<QPair<int, int>> set;
    for (const QLine& r : runs)
        for (int y = std::min(r.y1(), r.y2()); y <= std::max(r.y1(), r.y2()); ++y) set.insert({r.x1(), y});
    return set;
}

void TestPlotGraphs::solid_lines_become_one_run_per_column()
{
    const double nan = std::nan("");
    // A flat 2 px line: rows 10 and 11 in every column it crosses, one run each.
    QVector<QLine> flat = WideLineGraph::column_runs({{0.0, 10.2}, {5.5, 10.4}}, 0, 20, 2);
    QCOMPARE(flat.size(), 7);  // columns 0 to 5, and 6 from the pen's reach to the right
    QVERIFY(pixels(flat).contains({3, 10}) && pixels(flat).contains({3, 11}));
    // A 1 px line covers its own rows only.
    QCOMPARE(pixels(WideLineGraph::column_runs({{0.0, 10.0}, {3.0, 10.0}}, 0, 20, 1)).size(), 4);
    // A jump inside one column (a min/max pair) is one run from top to bottom, two columns wide.
    const QSet<QPair<int, int>> jump = pixels(WideLineGraph::column_runs({{2.0, 5.0}, {2.5, 40.0}, {3.2, 6.0}}, 0, 20, 2));
    for (int y = 5; y <= 40; ++y) QVERIFY2(jump.contains({2, y}) && jump.contains({3, y}), qPrintable(QString::number(y)));
    // A point that is not a number breaks the line; a lone point between gaps still shows.
    const QSet<QPair<int, int>> broken =
        pixels(WideLineGraph::column_runs({{0.0, 1.0}, {1.0, 1.0}, {2.0, nan}, {3.0, 50.0}, {4.0, nan}, {5.0, 9.0}, {6.0, 9.0}}, 0, 20, 1));
    QVERIFY(broken.contains({3, 50}));
    QVERIFY(!broken.contains({2, 25}) && !broken.contains({4, 30}));
    // Far outside the range (a deep zoom): the work and the runs stay inside it.
    const QVector<QLine> clipped = WideLineGraph::column_runs({{-1e9, 0.0}, {1e9, 100.0}}, 10, 30, 2);
    QCOMPARE(clipped.size(), 21);
    for (const QLine& r : clipped) QVERIFY(r.x1() >= 10 && r.x1() <= 30);
}

void TestPlotGraphs::lines_stay_solid_at_every_pixel_ratio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("screen");  // a high-density screen's buffer, or a scaled picture
    QTest::newRow("screen 1x") << 1.0 << true;
    QTest::newRow("screen 1.5x") << 1.5 << true;
    QTest::newRow("screen 2x") << 2.0 << true;
    QTest::newRow("picture 2x (for print)") << 2.0 << false;
}

// A 2 px line drawn at a device pixel ratio covers every device column it crosses with a
// run as thick as the pen there: no comb of one-pixel bars with gaps between them.
void TestPlotGraphs::lines_stay_solid_at_every_pixel_ratio()
{
    QFETCH(double, ratio);
    QFETCH(bool, screen);
    QCustomPlot plot;
    plot.resize(400, 300);
    plot.xAxis->setRange(0, 100);
    plot.yAxis->setRange(0, 100);
    QCPGraph* line = WideLineGraph::add(&plot);
    line->setPen(QPen(QColor(200, 0, 0), 2));
    line->setAntialiased(false);
    QVector<double> keys, values;
    for (int i = 0; i <= 1000; ++i) {
        keys << i * 0.1;
        values << 20 + i * 0.05 + ((i % 2) ? 0.3 : 0.0);  // a slowly rising, slightly noisy trace
    }
    line->setData(keys, values, true);
    QImage picture;
    if (screen) {
        plot.replot();
        QPixmap buffer(QSize(400, 300) * ratio);
        buffer.setDevicePixelRatio(ratio);
        buffer.fill(Qt::white);
        QCPPainter painter(&buffer);  // as the screen's paint buffer is drawn
        plot.toPainter(&painter, 400, 300);
        painter.end();
        picture = buffer.toImage();
    } else {
        picture = plot.toPixmap(400, 300, ratio).toImage();
    }
    const QRect area = plot.axisRect()->rect();
    const int from = static_cast<int>((area.left() + 20) * ratio), to = static_cast<int>((area.right() - 20) * ratio);
    const int thickness = static_cast<int>(std::lround(2 * ratio));
    for (int x = from; x <= to; ++x) {
        int lit = 0;
        for (int y = 0; y < picture.height(); ++y) lit += QColor(picture.pixel(x, y)) == QColor(200, 0, 0);
        QVERIFY2(lit >= thickness, qPrintable(QStringLiteral("device column %1: %2 line pixels").arg(x).arg(lit)));
    }
}

void TestPlotGraphs::lines_written_into_the_image_match_drawn_ones_data()
{
    QTest::addColumn<double>("ratio");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("1.5x") << 1.5;
    QTest::newRow("2x") << 2.0;
}

// A solid line's runs go straight into an image's pixels; into a pixmap they are drawn through
// the painter. Both pictures are the same, clipped to the axis rect, whatever the ratio.
void TestPlotGraphs::lines_written_into_the_image_match_drawn_ones()
{
    QFETCH(double, ratio);
    ImageBufferedPlot plot;
    plot.resize(400, 300);
    plot.xAxis->setRange(0, 100);
    plot.yAxis->setRange(20, 60);
    QVector<double> keys, values;
    for (int i = 0; i <= 5000; ++i) {
        keys << -10 + i * 0.025;                                    // from before the left edge
        values << 18 + i * 0.01 + ((i % 7) ? 0.0 : 3.0 * (i % 3));  // past the bottom, with spikes
    }
    for (const QColor& colour : {QColor(200, 0, 0), QColor(0, 90, 200)}) {
        QCPGraph* line = WideLineGraph::add(&plot);
        line->setPen(QPen(colour, 2));
        line->setAntialiased(false);
        line->setData(keys, values, true);
        for (double& v : values) v += 7;
    }
    const QSize size(400, 300);
    QPixmap drawn(size * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::white);
    QImage written(size * ratio, QImage::Format_ARGB32_Premultiplied);
    written.setDevicePixelRatio(ratio);
    written.fill(Qt::white);
    for (QPaintDevice* device : {static_cast<QPaintDevice*>(&drawn), static_cast<QPaintDevice*>(&written)}) {
        QCPPainter painter(device);
        plot.toPainter(&painter, size.width(), size.height());
    }
    const QImage reference = drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differing = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) differing += reference.pixel(x, y) != written.pixel(x, y);
    QCOMPARE(differing, 0);
    // The widget's own buffer is such an image: it shows the same lines.
    if (ratio == 1.0) {
        plot.setViewport(QRect(QPoint(0, 0), size));  // as its first resize would
        plot.replot();
        const QRect data = plot.axisRect()->rect();  // tick text may be smoothed differently on screen
        QCOMPARE(plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(data), reference.copy(data));
    }
}

void TestPlotGraphs::a_followed_picture_equals_a_whole_drawing_data()
{
    QTest::addColumn<double>("ratio");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("1.5x") << 1.5;
    QTest::newRow("2x") << 2.0;
}

namespace {

// Two plots fed the same: one reuses its last picture where it can, one draws every picture whole.
struct FollowedPlots {
    ImageBufferedPlot reusing, whole;
    std::vector<std::vector<std::pair<double, double>>> samples;
    double newest = 0;
    std::uint32_t noise = 12345;

    FollowedPlots(double ratio, int lines)
    {
        whole.set_reusing_pictures(false);
        for (ImageBufferedPlot* plot : {&reusing, &whole}) {
            plot->setBackground(Qt::white);
            plot->setBufferDevicePixelRatio(ratio);
            plot->resize(900, 500);
            plot->xAxis->grid()->setVisible(true);
            plot->yAxis->setRange(20, 40);
            for (int i = 0; i < lines; ++i) {
                QCPGraph* line = WideLineGraph::add(plot);
                line->setPen(QPen(QColor::fromHsv(i * 300 / lines, 255, 200), 2, i == lines - 1 ? Qt::DashLine : Qt::SolidLine));
                line->setAntialiased(false);
            }
        }
        samples.resize(static_cast<std::size_t>(lines));
    }
    double jitter() { return ((noise = noise * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5; }
    // 100 ms of samples at 190 Hz per line, then both plots follow the newest minute, the
    // time range moved by whole logical pixels (as the live plot moves it), or by whole device
    // pixels.
    void stream(int ticks, bool device_pixels = false)
    {
        for (int tick = 0; tick < ticks; ++tick) {
            for (int k = 0; k < 19; ++k) {
                newest += 1.0 / 190 + 1e-5 * jitter();
                // Now and then a sample's time steps back a little (it arrived late), as real ones do.
                const double late = (noise >> 4) % 23 == 0 ? 0.008 : 0.0;
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i].emplace_back(newest - late, 22 + 2.0 * i + std::sin(newest / 7 + i) + 0.4 * jitter());
            }
        }
        for (ImageBufferedPlot* plot : {&reusing, &whole}) {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                QVector<QCPGraphData> points;
                for (const auto& [t, v] : samples[i])
                    if (t >= newest - 61) points.append({t, v});
                plot->graph(static_cast<int>(i))->data()->set(points, true);
            }
            const double columns = plot->axisRect()->width() * (device_pixels ? plot->bufferDevicePixelRatio() : 1.0);
            const double step = 60.0 / columns, upper = std::ceil(newest / step) * step;
            plot->xAxis->setRange(upper - 60.0, upper);
            plot->replot();
        }
    }
    int differing() const
    {
        const QImage a = reusing.picture().convertToFormat(QImage::Format_RGB32), b = whole.picture().convertToFormat(QImage::Format_RGB32);
        if (a.size() != b.size()) return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
        if (count && qEnvironmentVariableIsSet("VORIN_SAVE_DIFF")) {
            a.save("/tmp/reusing.png");
            b.save("/tmp/whole.png");
            QImage d = a;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) d.setPixel(x, y, a.pixel(x, y) != b.pixel(x, y) ? 0xffff0000 : 0xffffffff);
            d.save("/tmp/diff.png");
        }
        return count;
    }
};

}  // namespace

// A plot following its newest samples moves its last picture and draws only what changed; the
// picture is the one a whole drawing makes, step after step, whatever changed in between.
void TestPlotGraphs::a_followed_picture_equals_a_whole_drawing()
{
    QFETCH(double, ratio);
    FollowedPlots plots(ratio, 6);
    if (ratio != std::floor(ratio)) {
        // Dotted grid lines that start between device pixels: drawn whole, the same picture.
        plots.stream(45);
        QCOMPARE(plots.differing(), 0);
        QCOMPARE(plots.reusing.drawings().moved, 0u);
        return;
    }
    plots.stream(1);
    plots.stream(1);  // the layout has settled: the time range is snapped to its pixels
    const auto steps = [&](int count, const char* what) {
        for (int i = 0; i < count; ++i) {
            plots.stream(1);
            QVERIFY2(plots.differing() == 0,
                     qPrintable(QStringLiteral("%1, step %2: %3 pixels differ").arg(what).arg(i).arg(plots.differing())));
        }
    };
    const auto moved_before = plots.reusing.drawings().moved;
    // Long enough for the picture to move past the room its buffer keeps to the right (the
    // pixels are then moved back to the start).
    steps(400, "streaming");
    QVERIFY2(plots.reusing.drawings().moved - moved_before >= 390, "nearly every streaming step reuses the picture");
    for (ImageBufferedPlot* plot : {&plots.reusing, &plots.whole}) {
        // The newest stretch smoothed again (its values change), an old stretch changed, a line hidden.
        plot->graph(0)->data()->set(QVector<QCPGraphData>{}, true);
    }
    for (auto& [t, v] : plots.samples[1])
        if (t > plots.newest - 2) v += 0.5;
    steps(2, "newest values changed");
    for (auto& [t, v] : plots.samples[2])
        if (t > plots.newest - 40 && t < plots.newest - 30) v -= 3;
    steps(2, "old values changed");
    plots.reusing.graph(3)->setVisible(false);
    plots.whole.graph(3)->setVisible(false);
    steps(2, "a line hidden");
    plots.reusing.yAxis->setRange(21, 39);
    plots.whole.yAxis->setRange(21, 39);
    steps(3, "temperature range changed");
    // Moved by whole device pixels: at 2x an odd number of them is drawn whole, still equal.
    for (int i = 0; i < 60; ++i) {
        plots.stream(1, true);
        QVERIFY2(plots.differing() == 0,
                 qPrintable(QStringLiteral("device pixels, step %1: %2 pixels differ").arg(i).arg(plots.differing())));
    }
    QVERIFY(plots.whole.drawings().moved == 0);
}

// On screen a moved picture is shown by scrolling the window's copy (on the X server) and
// painting only the rest: the window shows what a whole paint of the picture shows, step after
// step. Checked on a real X server (Xvfb), at the screen's scale: the window's pixels are read
// back from the server.
void TestPlotGraphs::the_window_shows_the_moved_picture()
{
    QFETCH(double, ratio);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        XServer display(2000, 1200);  // the window at 2x fits
        if (!display.ok()) QSKIP("no Xvfb to show a real window on");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display.name());
        env.insert("QT_SCALE_FACTOR", QString::number(ratio));
        // libxkbcommon-x11 hands strndup a buffer without a terminating NUL (the length bounds
        // it), which AddressSanitizer's strict string checks report as an overflow.
        if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("the_window_shows_the_moved_picture:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitCode() == 0 && output.contains(QLatin1String("PASS   : TestPlotGraphs::the_window_shows_the_moved_picture")),
                 qPrintable(output));
        return;
    }
    FollowedPlots plots(ratio, 6);
    ImageBufferedPlot& plot = plots.reusing;
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    // The update each drawing asks for, painted and flushed (the server reads requests in order).
    const auto on_screen = [&](std::uint64_t paints_before) {
        if (!QTest::qWaitFor([&] { return plot.paints() > paints_before; }, 10000)) return QImage();  // never painted
        QCoreApplication::processEvents();
        return plot.screen()->grabWindow(plot.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    plots.stream(2);
    on_screen(0);
    int partial = 0;
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t paints_before = plot.paints();
        plots.stream(1);
        const QImage shown = on_screen(paints_before);
        QVERIFY2(!shown.isNull(), "the drawing reached the window");
        partial += plot.last_painted() != QRegion(plot.rect());
        const QImage painted_whole = plot.grab().toImage().convertToFormat(QImage::Format_RGB32);  // a paint of it all
        QCOMPARE(shown.size(), painted_whole.size());
        QVERIFY2(shown == painted_whole, qPrintable(QStringLiteral("step %1").arg(i)));
    }
    if (ratio == std::floor(ratio)) {
        QVERIFY(plot.drawings().scrolled >= 28);
        QVERIFY2(partial >= 28, "the rest, not the whole widget, is painted");
    }
}

void TestPlotGraphs::the_window_shows_the_moved_picture_data() { a_followed_picture_equals_a_whole_drawing_data(); }

QTEST_MAIN(TestPlotGraphs)
// Over days, each label says its time, and its date where the day changes: never a row of
// "00:00:00" that cannot be told apart.
void TestPlotGraphs::clock_labels_show_the_date_where_the_day_changes()
{
    const QDateTime start(QDate(2026, 12, 16), QTime(9, 30, 5));
    for (const double days : {0.5, 1.5, 3.0, 12.0}) {
        QCustomPlot plot;
        plot.resize(800, 400);
        use_clock_time(plot.xAxis, [start] { return start; });
        plot.xAxis->setRange(0, days * 86400);
        plot.replot();
        const QVector<QString> labels = plot.xAxis->tickVectorLabels();
        QVERIFY(labels.size() >= 2);
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        if (days > 1) QVERIFY2(labels.first().contains("2026-12-1") || labels.last().contains("2026-12"), qPrintable(QStringList(labels.begin(), labels.end()).join(" | ")));
    }
}

#include "test_plot_graphs.moc"
