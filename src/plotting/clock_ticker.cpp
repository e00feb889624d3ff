/*
 * Places axis ticks on round clock times and labels them as time of day. QCustomPlot asks for the
 * step, then the tick positions, then a label per tick. Creating the positions reads the run's
 * start once and stores it with the date and tenths choices, which the labels then reuse, so one
 * layout stays consistent.
 */
#include "clock_ticker.h"

#include <array>
#include <cmath>

namespace vorin {
namespace {

// Steps a clock is read in, in seconds: 1 s up to a day.
constexpr std::array<double, 18> CLOCK_STEPS = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                                600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
constexpr int MAX_TICKS = 1000;  // whatever the range (a NaN, a zoom far out), the vector stays small

// Seconds from the local midnight before `start` to `start`.
double seconds_into_day(const QDateTime& start)
{
    return static_cast<double>(start.time().msecsSinceStartOfDay()) / 1000.0;
}

}  // namespace

ClockTimeTicker::ClockTimeTicker(std::function<QDateTime()> run_start) : run_start_(std::move(run_start)) {}

QString ClockTimeTicker::clock_text(const QDateTime& start, double seconds, bool with_date, bool tenths)
{
    // The size bound is tested before the conversion to milliseconds, which keeps the rounded
    // value well inside qint64.
    if (!start.isValid() || !std::isfinite(seconds) || std::abs(seconds) > 1e11) return QString::number(seconds, 'f', 1);
    const QDateTime at = start.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    const QString time = at.toString(tenths ? QStringLiteral("hh:mm:ss.z") : QStringLiteral("hh:mm:ss"));
    return with_date ? at.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time : time;
}

bool ClockTimeTicker::crosses_midnight(const QDateTime& start, double seconds)
{
    if (!start.isValid() || !std::isfinite(seconds) || std::abs(seconds) > 1e11) return false;
    return start.addMSecs(static_cast<qint64>(seconds * 1000.0)).date() != start.date();
}

double ClockTimeTicker::getTickStep(const QCPRange& range)
{
    const double wanted = range.size() / std::max(1, tickCount());
    // Negated so that a NaN also takes this branch.
    if (!(wanted >= 1.0)) return QCPAxisTicker::getTickStep(range);  // under a second: decimal steps
    // A 700 s range with 5 ticks wants 140 s and gets 300 s.
    for (double step : CLOCK_STEPS)
        if (step >= wanted) return step;
    // Beyond a day the step is whole days: 100000 s becomes 172800 s.
    return std::ceil(wanted / CLOCK_STEPS.back()) * CLOCK_STEPS.back();
}

QVector<double> ClockTimeTicker::createTickVector(double tickStep, const QCPRange& range)
{
    start_ = run_start_ ? run_start_() : QDateTime();
    // The upper end decides for the whole axis, so labels before midnight carry the date too.
    with_date_ = crosses_midnight(start_, range.upper);
    tenths_ = tickStep < 1.0;
    QVector<double> ticks;
    if (!(tickStep > 0) || !std::isfinite(range.lower) || !std::isfinite(range.upper)) return ticks;
    // On whole steps of the clock, not of the run: 14:05:00, 14:05:10… whenever the run began.
    const double offset = start_.isValid() && tickStep >= 1.0 ? seconds_into_day(start_) : 0.0;
    // With a start at 14:05:03 the offset is 50703; for step 10 and lower 0 the first tick is
    // 50710 - 50703 = 7, labelled 14:05:10.
    const double first = std::ceil((range.lower + offset) / tickStep) * tickStep - offset;
    for (double tick = first; tick <= range.upper && ticks.size() < MAX_TICKS; tick += tickStep) ticks.append(tick);
    return ticks;
}

QString ClockTimeTicker::getTickLabel(double tick, const QLocale& locale, QChar format, int precision)
{
    if (!start_.isValid()) return QCPAxisTicker::getTickLabel(tick, locale, format, precision);
    return clock_text(start_, tick, with_date_, tenths_);
}

void use_clock_time(QCPAxis* axis, std::function<QDateTime()> run_start)
{
    auto ticker = QSharedPointer<ClockTimeTicker>::create(std::move(run_start));
    // Must precede setTicker, while the axis still holds the old ticker.
    ticker->setTickCount(axis->ticker()->tickCount());
    axis->setTicker(ticker);
}

}  // namespace vorin
