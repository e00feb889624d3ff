// Span statistics, trailing rates, onsets and reference traces against answers computed the
// plain way in the test (two passes, the slope over every window recomputed from scratch).
#include <cmath>
#include <random>
#include <vector>

#include <QtTest>

#include "common/span_statistics.h"

using namespace vorin::stats;

class TestSpanStatistics : public QObject {
    Q_OBJECT
private slots:
    void moments_equal_a_two_pass_computation();
    void merged_parts_equal_the_whole();
    void rate_equals_the_slope_of_each_window();
    void rate_waits_for_a_whole_window_and_restarts_when_time_goes_back();
    void onset_peak_and_area_of_a_known_pulse();
    void reference_is_interpolated_inside_it_only();
};

namespace {

struct Samples {
    std::vector<double> t, x;
};

// Drifting, noisy, far from zero: the case where sums of squares lose digits.
Samples noisy_drift(std::size_t n, double base = 1e4, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.05);
    Samples s;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 3600.0 * 20 + 0.1 * static_cast<double>(i) + noise(random) * 0.01;
        s.t.push_back(t);
        s.x.push_back(base + 0.002 * t + noise(random));
    }
    return s;
}

struct Plain {
    double mean, sd, slope;
};

Plain plain_statistics(const Samples& s, std::size_t from, std::size_t to)
{
    const double n = static_cast<double>(to - from);
    double st = 0, sx = 0;
    for (std::size_t i = from; i < to; ++i) {
        st += s.t[i];
        sx += s.x[i];
    }
    const double mt = st / n, mx = sx / n;
    double stt = 0, sxx = 0, stx = 0;
    for (std::size_t i = from; i < to; ++i) {
        stt += (s.t[i] - mt) * (s.t[i] - mt);
        sxx += (s.x[i] - mx) * (s.x[i] - mx);
        stx += (s.t[i] - mt) * (s.x[i] - mx);
    }
    return {mx, std::sqrt(sxx / (n - 1)), stx / stt};
}

bool close(double a, double b, double relative = 1e-9) { return std::abs(a - b) <= relative * std::max(1.0, std::abs(b)); }

}  // namespace

void TestSpanStatistics::moments_equal_a_two_pass_computation()
{
    const Samples s = noisy_drift(200000);
    SpanMoments m;
    for (std::size_t i = 0; i < s.t.size(); ++i) m.add(s.t[i], s.x[i]);
    const Plain plain = plain_statistics(s, 0, s.t.size());
    QCOMPARE(m.count(), s.t.size());
    QVERIFY(close(m.mean(), plain.mean, 1e-12));
    QVERIFY2(close(*m.sd(), plain.sd, 1e-9), qPrintable(QString::number(*m.sd() - plain.sd)));
    QVERIFY2(close(*m.slope(), plain.slope, 1e-9), qPrintable(QString::number(*m.slope() - plain.slope)));
    QCOMPARE(m.min(), *std::min_element(s.x.begin(), s.x.end()));
    QCOMPARE(m.max(), *std::max_element(s.x.begin(), s.x.end()));

    SpanMoments one, none, same_time;
    one.add(1, 5);
    same_time.add(2, 1);
    same_time.add(2, 3);
    QVERIFY(!one.sd() && !one.slope() && !none.sd());
    QCOMPARE(*same_time.sd(), std::sqrt(2.0));
    QVERIFY(!same_time.slope());  // no spread in time: no drift
}

void TestSpanStatistics::merged_parts_equal_the_whole()
{
    const Samples s = noisy_drift(50000, 25.0, 11);
    // Cut points as a block index would: uneven parts, an empty one, one of a single sample.
    const std::vector<std::size_t> cuts = {0, 1, 1, 4096, 4097, 20000, 49999, 50000};
    SpanMoments merged, whole;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        SpanMoments part;
        for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) part.add(s.t[i], s.x[i]);
        merged.merge(part);
    }
    for (std::size_t i = 0; i < s.t.size(); ++i) whole.add(s.t[i], s.x[i]);
    QCOMPARE(merged.count(), whole.count());
    QVERIFY(close(merged.mean(), whole.mean(), 1e-12));
    QVERIFY(close(*merged.sd(), *whole.sd(), 1e-9));
    QVERIFY(close(*merged.slope(), *whole.slope(), 1e-9));
    QCOMPARE(merged.min(), whole.min());
    QCOMPARE(merged.max(), whole.max());
}

void TestSpanStatistics::rate_equals_the_slope_of_each_window()
{
    // Long enough for the window to turn over many times (the running sums are rebased).
    const Samples s = noisy_drift(20000, 37.0, 3);
    const double window = 60;
    TrailingRate rate(window);
    std::size_t first = 0, checked = 0;
    for (std::size_t i = 0; i < s.t.size(); ++i) {
        const std::optional<double> r = rate.add(s.t[i], s.x[i]);
        while (s.t[first] <= s.t[i] - window) ++first;
        if (s.t[i] - s.t[0] < window) {
            QVERIFY(!r);
            continue;
        }
        QVERIFY(r);
        const double plain = plain_statistics(s, first, i + 1).slope * 60.0;
        QVERIFY2(close(*r, plain, 1e-6), qPrintable(QStringLiteral("%1 %2 at %3").arg(*r).arg(plain).arg(i)));
        ++checked;
    }
    QVERIFY(checked > 19000);
}

void TestSpanStatistics::rate_waits_for_a_whole_window_and_restarts_when_time_goes_back()
{
    TrailingRate rate(10);
    for (int i = 0; i < 10; ++i) QVERIFY(!rate.add(i, 2.0 * i));
    QCOMPARE(*rate.add(10, 20), 120.0);  // 2 K/s in K/min
    QVERIFY(!rate.add(5, 0));            // back in time: a new window
    QCOMPARE(rate.restarts(), std::size_t{1});
    QVERIFY(!rate.add(14, 9));
    QCOMPARE(*rate.add(15, 10), 60.0);
}

void TestSpanStatistics::onset_peak_and_area_of_a_known_pulse()
{
    // Flat at 0 until 300 s, then 0.5 K/min for 120 s, then cooling back: with a 30 s window
    // the rate reaches 0.02 K/min where the window's slope first does, found by brute force.
    auto value = [](double t) { return t < 300 ? 0.0 : t < 420 ? (t - 300) / 120.0 : std::max(0.0, 1.0 - (t - 420) / 240.0); };
    OnsetFinder finder(0.02, 30);
    SpanArea area;
    Samples s;
    for (int i = 0; i <= 7200; ++i) {
        const double t = i * 0.1;
        s.t.push_back(t);
        s.x.push_back(value(t));
        finder.add(t, value(t));
        area.add(t, value(t));
    }
    std::optional<double> expected;
    for (std::size_t i = 0, first = 0; i < s.t.size() && !expected; ++i) {
        while (s.t[first] <= s.t[i] - 30) ++first;
        if (s.t[i] >= 30 && plain_statistics(s, first, i + 1).slope * 60 >= 0.02) expected = s.t[i];
    }
    QVERIFY2(expected && *expected > 300 && *expected < 330, qPrintable(QString::number(expected.value_or(-1))));
    QCOMPARE(*finder.onset(), *expected);
    QCOMPARE(finder.peak()->first, 1.0);
    QVERIFY(std::abs(finder.peak()->second - 420) < 1e-9);
    QVERIFY(std::abs(area.area() - (120 + 240) / 2.0) < 1e-6);  // a triangle of height 1 K

    OnsetFinder never(0.02, 30);
    for (int i = 0; i < 1000; ++i) never.add(i, 20.0);
    QVERIFY(!never.onset());
}

void TestSpanStatistics::reference_is_interpolated_inside_it_only()
{
    ReferenceTrace reference;
    for (double t : {10.0, 0.0, 20.0, 30.0}) reference.add(t, t * 2);  // one out of order
    reference.finish();
    std::size_t hint = 0;
    struct Case {
        double t;
        std::optional<double> value;
    };
    for (const Case& c : {Case{0, 0.0}, {5, 10.0}, {29.5, 59.0}, {30, 60.0}, {2.5, 5.0}, {-1, {}}, {30.5, {}}, {NAN, {}}})
        QCOMPARE(reference.at(c.t, hint), c.value);
}

QTEST_APPLESS_MAIN(TestSpanStatistics)
#include "test_span_statistics.moc"
