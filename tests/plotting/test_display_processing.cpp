/*
 * Holds the smoothing and the thinning of time series against plain versions of the same rules.
 * Smoothed values are compared with direct_smooth, given the same kernel width and weights, and
 * thinned ones with a loop written out here. The inputs come from fixed seeds, so a failure
 * repeats on the next run. The two objects that live across calls, IncrementalSmoother and
 * AlignedDecimator, are each driven as one instance over many windows, and every answer must match
 * one computed afresh for that window.
 */
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "plotting/display_processing.h"

using namespace vorin;
using namespace vorin::averaging_detail;

namespace {

// Times are i * step, but the slow sine runs on the index, so the values do not depend on step.
// The same seed gives the same noise.
Series ramp(std::size_t n, double step, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    Series s;
    for (std::size_t i = 0; i < n; ++i) {
        s.first.push_back(static_cast<double>(i) * step);
        s.second.push_back(25.0 + 3.0 * std::sin(static_cast<double>(i) * 0.001) + noise(rng));
    }
    return s;
}

// b must be at least as long as a. A NaN difference leaves worst as it was, so series with missing
// values need their own element-by-element comparison.
double max_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

}  // namespace

// Qt Test runs the private slots as tests; one ending in _data fills the table for its namesake,
// which then runs once per row.
class TestDisplayProcessing : public QObject {
    Q_OBJECT
private slots:
    void averaging_matches_the_direct_sum_data();
    void averaging_matches_the_direct_sum();
    void averaging_cases_that_return_the_input();
    void kernel_for_the_documented_example();
    void two_points_three_seconds_is_a_weighted_mean();
    void reflection_runs_back_and_forth_for_wide_kernels();
    void a_missing_value_stays_local();
    void a_growing_series_keeps_few_transform_plans();
    void incremental_smoothing_matches_the_direct_sum();
    void decimation_sizes_data();
    void decimation_sizes();
    void decimation_keeps_spikes_in_time_order();
    void decimation_follows_the_first_extreme_rule_on_awkward_values();
    void aligned_decimation_keeps_bins_as_the_window_moves();
};

void TestDisplayProcessing::averaging_matches_the_direct_sum_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("seconds");
    for (double s : {1.0, 3.0, 10.0, 60.0, 600.0}) QTest::newRow(qPrintable(QStringLiteral("100k at %1 s").arg(s))) << 100000 << s;
    QTest::newRow("4001 points, 50 s") << 4001 << 50.0;
    QTest::newRow("kernel wider than series") << 301 << 100.0;
    // 40 points have 39 gaps, so reflection repeats every 78 samples, while 60 s at 0.1 s is about
    // 600 samples, between seven and eight repeats.
    QTest::newRow("kernel many periods wide") << 40 << 60.0;
}

void TestDisplayProcessing::averaging_matches_the_direct_sum()
{
    QFETCH(int, points);
    QFETCH(double, seconds);
    const Series input = ramp(static_cast<std::size_t>(points), 0.1);
    const Series fast = _apply_averaging(input, seconds);
    // The reference takes its width and weights from the library too, so this test covers only the
    // summing; the width and weights are pinned in kernel_for_the_documented_example.
    const std::vector<double> reference = direct_smooth(input.second, gaussian_weights(kernel_width(input.first, seconds)));
    QCOMPARE(fast.first, input.first);
    QCOMPARE(fast.second.size(), input.second.size());
    QVERIFY2(max_difference(fast.second, reference) <= 1e-9, qPrintable(QString::number(max_difference(fast.second, reference))));
}

void TestDisplayProcessing::averaging_cases_that_return_the_input()
{
    const Series two{{0.0, 1.0}, {20.0, 30.0}};
    QCOMPARE(_apply_averaging(two, 1.0), two);      // n = 1
    QCOMPARE(_apply_averaging(two, 0.0), two);      // off
    QCOMPARE(_apply_averaging(two, -5.0), two);
    // A single point has no gap from which a sample spacing could be taken.
    const Series one{{0.0}, {20.0}};
    QCOMPARE(_apply_averaging(one, 10.0), one);
    // Equal times span nothing, so the spacing is zero and no kernel width follows from it.
    const Series same_time{{5.0, 5.0, 5.0}, {1.0, 2.0, 3.0}};
    QCOMPARE(_apply_averaging(same_time, 10.0), same_time);
}

void TestDisplayProcessing::kernel_for_the_documented_example()
{
    const Series s = ramp(101, 1.0);
    QCOMPARE(kernel_width(s.first, 10.0), 10LL);
    const std::vector<double> w = gaussian_weights(10);
    QCOMPARE(w.size(), std::size_t(11));  // h = 5, σ = 2.5
    // The edge lies 5 samples from the centre, which is 2σ, so the ratio of the two weights is
    // exp(2), about 7.39. It holds whatever the normalisation, which the sum below checks.
    QVERIFY(std::fabs(w[5] / w[0] - std::exp(0.5 * 4.0)) < 1e-12);
    double sum = 0;
    for (double x : w) sum += x;
    QVERIFY(std::fabs(sum - 1.0) < 1e-15);
}

void TestDisplayProcessing::two_points_three_seconds_is_a_weighted_mean()
{
    // n = 3, h = 1, σ = 0.75: the reflected neighbour of each end is the other point.
    const Series out = _apply_averaging(Series{{0.0, 1.0}, {20.0, 30.0}}, 3.0);
    // side is about 0.411 and centre about 0.549, so the other point weighs 0.451 in total. The
    // ends become about 24.51 and 25.49.
    const double side = std::exp(-0.5 / (0.75 * 0.75));
    const double centre = 1.0 / (1.0 + 2.0 * side);
    QVERIFY(std::fabs(out.second[0] - (centre * 20.0 + 2.0 * side * centre * 30.0)) < 1e-12);
    QVERIFY(std::fabs(out.second[1] - (centre * 30.0 + 2.0 * side * centre * 20.0)) < 1e-12);
}

void TestDisplayProcessing::reflection_runs_back_and_forth_for_wide_kernels()
{
    Series s = ramp(101, 1.0);
    QCOMPARE(kernel_width(s.first, 600.0), 600LL);  // h = 300: three passes over 100 gaps
    const Series out = _apply_averaging(s, 600.0);
    const std::vector<double> reference = direct_smooth(s.second, gaussian_weights(600));
    QVERIFY(max_difference(out.second, reference) <= 1e-9);
}

// The loop smooths 39 lengths, from 2000 to 59000 points.
void TestDisplayProcessing::a_growing_series_keeps_few_transform_plans()
{
    // A live series passes through many transform sizes as it grows; plans for all of them
    // would hold tens of megabytes.
    for (std::size_t n = 2000; n <= 60000; n += 1500) _apply_averaging(ramp(n, 0.1), 30.0);
    // Without this, the upper bound would also pass if no transform had been used at all.
    QVERIFY(fft_plans_kept() > 0);
    QVERIFY2(fft_plans_kept() <= 6, qPrintable(QString::number(fft_plans_kept())));
}

void TestDisplayProcessing::a_missing_value_stays_local()
{
    // In the long series the kernel of about 300 samples touches only the middle. In the short one
    // about 200 samples cover all 50 points, so the missing value reaches every output.
    for (int points : {100000, 50}) {
        Series s = ramp(static_cast<std::size_t>(points), 0.1);
        s.second[static_cast<std::size_t>(points / 2)] = std::nan("");
        const double seconds = points > 1000 ? 30.0 : 20.0;
        const Series out = _apply_averaging(s, seconds);
        const std::vector<double> reference = direct_smooth(s.second, gaussian_weights(kernel_width(s.first, seconds)));
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // The NaN positions must agree exactly. A Fourier transform spreads one NaN over its
            // whole output, which this would catch.
            QCOMPARE(std::isnan(out.second[i]), std::isnan(reference[i]));
            if (!std::isnan(reference[i])) QVERIFY(std::fabs(out.second[i] - reference[i]) <= 1e-9);
        }
        if (points > 1000) QVERIFY(!std::isnan(out.second.front()) && !std::isnan(out.second.back()));
    }
}

void TestDisplayProcessing::incremental_smoothing_matches_the_direct_sum()
{
    // A live channel: points arrive at 10 Hz into a window of 3000; the smoother is asked after
    // every few arrivals, with the window changed now and then.
    const Series source = ramp(12000, 0.1, 3);
    IncrementalSmoother smoother;
    const std::size_t capacity = 3000;
    std::size_t end = 0;
    int checks = 0;
    const std::pair<std::size_t, double> steps[] = {{1, 10.0}, {5, 10.0}, {0, 10.0}, {40, 10.0}, {700, 10.0},
                                                    {3, 30.0}, {3, 30.0}, {2500, 30.0}, {1, 2.0}, {9, 2.0}};
    for (int round = 0; round < 30; ++round) {
        for (const auto& [added, seconds] : steps) {
            // The extra 1 means that even a step of 0 brings one point. The first round ends at 2,
            // 8, 9, 50, 751, 755, 759, 3260, 3262 and 3272. In the fourth round end reaches 12000
            // and stays there, so later steps change only the smoothing time.
            end = std::min(source.first.size(), end + added + 1);
            // The window grows from 0 until 3000 points have arrived, then slides; it first slides
            // at end 3260, with begin 260.
            const std::size_t begin = end > capacity ? end - capacity : 0;
            std::vector<double> t(source.first.begin() + begin, source.first.begin() + end);
            std::vector<double> y(source.second.begin() + begin, source.second.begin() + end);
            if (round == 7) y.back() = std::nan("");  // a value that is not a number stays local
            // From round 7 the position of the first sample jumps by 100000 while the window stays
            // at the end of the source, so the answer must stay right across a break in the
            // numbering.
            const std::vector<double>& fast = smoother.smooth(t.data(), y.data(), y.size(), begin + (round >= 7 ? 100000 : 0), seconds);
            const long long width = kernel_width(t, seconds);
            const std::vector<double> reference = width > 1 ? direct_smooth(y, gaussian_weights(width)) : y;
            QCOMPARE(fast.size(), reference.size());
            for (std::size_t i = 0; i < y.size(); ++i) {
                QCOMPARE(std::isnan(fast[i]), std::isnan(reference[i]));
                if (!std::isnan(reference[i])) QVERIFY2(std::fabs(fast[i] - reference[i]) <= 1e-9, qPrintable(QString::number(i)));
            }
            ++checks;
        }
    }
    QVERIFY(checks > 100);
}

// There are (4000 - 256) / 2 = 1872 bins of points / 1872 samples, each giving two points, and the
// remainder passes through. For 100000 points, 53 * 1872 = 99216 are binned, so 3744 + 784 = 4528
// come out.
void TestDisplayProcessing::decimation_sizes_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("expected");
    QTest::newRow("4000 unchanged") << 4000 << 4000;
    QTest::newRow("4001: bins of 2, tail 257") << 4001 << 4001;
    QTest::newRow("5616: bins of 3, no tail") << 5616 << 3744;
    QTest::newRow("100000: bins of 53, tail 784") << 100000 << 4528;
}

void TestDisplayProcessing::decimation_sizes()
{
    QFETCH(int, points);
    QFETCH(int, expected);
    const Series s = ramp(static_cast<std::size_t>(points), 0.1);
    const Series out = _decimate_for_display(s);
    QCOMPARE(int(out.first.size()), expected);
    QCOMPARE(_decimate_for_display(s.first.data(), s.second.data(), s.first.size()), out);
    QCOMPARE(out.second.size(), out.first.size());
    // The newest points pass through unchanged and times stay increasing.
    QCOMPARE(out.first.back(), s.first.back());
    QCOMPARE(out.second.back(), s.second.back());
    // is_sorted accepts equal neighbours, which a bin needs when one point is both its smallest
    // and its largest.
    QVERIFY(std::is_sorted(out.first.begin(), out.first.end()));
}

void TestDisplayProcessing::decimation_keeps_spikes_in_time_order()
{
    Series s;
    for (int i = 0; i < 5616; ++i) {
        s.first.push_back(i);
        s.second.push_back(20.0);
    }
    s.second[301] = 99.0;  // bin 100 (size 3): max at 301, min (first equal) at 300
    s.second[605] = -5.0;  // bin 201: min at 605, max at 603
    const Series out = _decimate_for_display(s);
    // Bin b fills outputs 2b and 2b + 1, so bin 100 is at 200 and 201, and bin 201 at 402 and 403.
    QCOMPARE(out.first[200], 300.0);
    QCOMPARE(out.first[201], 301.0);
    QCOMPARE(out.second[201], 99.0);
    QCOMPARE(out.first[402], 603.0);
    QCOMPARE(out.first[403], 605.0);
    QCOMPARE(out.second[403], -5.0);
    QCOMPARE(out.first[0], 0.0);  // a flat bin gives its first point twice
    QCOMPARE(out.first[1], 0.0);
}

namespace {
// The rule spelled out: in each bin the first strictly smallest and first strictly largest
// value (a leading NaN is kept, a later one never taken), in time order.
Series plain_decimation(const Series& s)
{
    // Needs at least 1872 points; with fewer, size would be 0 and each bin would repeat the first
    // point.
    const std::size_t n = s.first.size(), bins = (4000 - 256) / 2, size = n / bins;
    Series out;
    for (std::size_t b = 0; b < bins; ++b) {
        std::size_t lo = b * size, hi = lo;
        for (std::size_t i = b * size + 1; i < (b + 1) * size; ++i) {
            // A comparison with NaN is false, so a NaN that starts the bin is never replaced and a
            // later one never chosen. Equal values, 0.0 and -0.0 included, leave the earlier index
            // in place.
            if (s.second[i] < s.second[lo]) lo = i;
            if (s.second[i] > s.second[hi]) hi = i;
        }
        // Ordering the indices, not the values, gives time order; when lo equals hi the point is
        // written twice.
        for (std::size_t i : {std::min(lo, hi), std::max(lo, hi)}) {
            out.first.push_back(s.first[i]);
            out.second.push_back(s.second[i]);
        }
    }
    for (std::size_t i = bins * size; i < n; ++i) {
        out.first.push_back(s.first[i]);
        out.second.push_back(s.second[i]);
    }
    return out;
}
}  // namespace

void TestDisplayProcessing::decimation_follows_the_first_extreme_rule_on_awkward_values()
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::vector<double> awkward{nan, 0.0, -0.0, inf, -inf, 1.0, 1.0, -1.0, -1.0, 2.0};
    std::mt19937 rng(11);
    // The sizes give bins of 3 with no tail, bins of 10 with a tail of 1291, and bins of 53 with a
    // tail of 784.
    for (std::size_t n : {std::size_t{5616}, std::size_t{20011}, std::size_t{100000}}) {
        Series s;
        for (std::size_t i = 0; i < n; ++i) {
            s.first.push_back(static_cast<double>(i));
            s.second.push_back(awkward[rng() % awkward.size()]);
        }
        const Series fast = _decimate_for_display(s.first.data(), s.second.data(), n);
        const Series plain = plain_decimation(s);
        QCOMPARE(fast.first, plain.first);  // times say which point was taken
        // Bytes are compared because NaN never equals itself, while 0.0 and -0.0 compare equal
        // though they are different points.
        for (std::size_t i = 0; i < fast.second.size(); ++i)
            QVERIFY(std::memcmp(&fast.second[i], &plain.second[i], sizeof(double)) == 0);
    }
}

// A followed window decimated in bins counted from the series' start: the kept bins' points
// come back unchanged as the window moves, and the decimator that keeps them between
// refreshes gives what a fresh decimation gives, also for another series (another identity)
// with other values at the same positions, or grows into a larger bin.
void TestDisplayProcessing::aligned_decimation_keeps_bins_as_the_window_moves()
{
    std::uint32_t noise = 7;
    // Unsigned arithmetic wraps by definition, and the upper 24 bits divided by 2^24 give a value
    // from 0 up to but not including 1.
    const auto next = [&noise] { return ((noise = noise * 1664525u + 1013904223u) >> 8) / double(1 << 24); };
    std::vector<double> t, y;
    for (int i = 0; i < 60000; ++i) {
        // Every 31st time is 4 ms early. Samples are about 5.3 ms apart, so the times are uneven
        // but still increase, as lower_bound below requires.
        t.push_back(i / 190.0 + (i % 31 == 0 ? -0.004 : 0.0));
        y.push_back(25 + std::sin(i / 500.0) + 0.3 * next() + (i % 4099 == 0 ? 5.0 : 0.0));
    }
    AlignedDecimator kept;
    Series previous;
    int compared = 0;
    // The window's end advances by 19 to 25 samples, so its start falls at varying places within a
    // bin.
    for (std::size_t end = 5000; end <= t.size(); end += 19 + end % 7) {
        const std::size_t length = end < 20000 ? end : 11400;  // grows, then a moving window
        const std::size_t first = end - length;
        const Series fresh = decimate_aligned(t.data() + first, y.data() + first, length, first, 1872);
        const Series again = kept.decimate(t.data() + first, y.data() + first, length, first, 1872, 1);
        QCOMPARE(again.first, fresh.first);
        QCOMPARE(again.second, fresh.second);
        // Holds for each length tried: at most 3762 points come back, whether the window is
        // growing or moving.
        QVERIFY(fresh.first.size() <= 2 * 1872 + 2 + 16);
        // Where both windows have whole bins, they hold the same points.
        if (length == 11400 && previous.first.size() > 100 && end > 21000) {
            // Past 21000 the previous window was also 11400 long and began earlier, so it contains
            // this time too. The search finds the same place in both outputs, and 1996 points are
            // compared from four points further on.
            const double from = t[first + 64];
            const auto a =
                static_cast<std::size_t>(std::lower_bound(previous.first.begin(), previous.first.end(), from) - previous.first.begin());
            const auto b = static_cast<std::size_t>(std::lower_bound(fresh.first.begin(), fresh.first.end(), from) - fresh.first.begin());
            const std::vector<double> before(previous.first.begin() + a + 4, previous.first.begin() + a + 2000);
            const std::vector<double> now(fresh.first.begin() + b + 4, fresh.first.begin() + b + 2000);
            QCOMPARE(now, before);
            ++compared;
        }
        previous = fresh;
    }
    // Guards against the condition above quietly skipping the comparison.
    QVERIFY(compared > 100);
    // A held view panned back over what was kept, then forward again.
    for (std::size_t end = t.size() - 400; end > 30000; end -= 997) {
        // Each pass goes to end, then 300 samples forward; the next goes back 1297. The highest
        // position is 59900, within the series.
        for (std::size_t moved : {end, end + 300}) {
            const std::size_t first = moved - 11400;
            const Series fresh = decimate_aligned(t.data() + first, y.data() + first, 11400, first, 1872);
            const Series again = kept.decimate(t.data() + first, y.data() + first, 11400, first, 1872, 1);
            QCOMPARE(again.first, fresh.first);
            QCOMPARE(again.second, fresh.second);
        }
    }
    // Another series (a new channel's, counted from 0 again) with other values: scanned afresh.
    for (double& v : y) v = 40 - v;
    const Series fresh = decimate_aligned(t.data(), y.data(), 8000, 0, 1872);
    // Positions start at 0 as in the first windows, so only the last argument, 2 instead of 1,
    // says that this is another series.
    const Series again = kept.decimate(t.data(), y.data(), 8000, 0, 1872, 2);
    QCOMPARE(again.second, fresh.second);
    // Flipping turns the spikes downwards. Ordinary values stay above 13, so a minimum below 11
    // can only be a spike that was kept.
    QVERIFY2(*std::min_element(fresh.second.begin(), fresh.second.end()) < 40 - 29.0, "a spike survives");
}

// Runs on a QCoreApplication, so no display is needed. The moc include stands in this source
// because the Q_OBJECT class is declared here and not in a header.
QTEST_GUILESS_MAIN(TestDisplayProcessing)
#include "test_display_processing.moc"
