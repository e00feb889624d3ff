/*
 * Derives an axis's label decimals from its tick step: getTickStep works out the count and stores
 * it in decimals_, which getTickLabel then uses for each label, so the step must be computed
 * first.
 */
#include "tick_labels.h"

#include <cmath>

namespace vorin {

int EvenDecimalsTicker::decimals_for_step(double step)
{
    if (!std::isfinite(step) || step <= 0) return 0;
    int decimals = 0;
    double scaled = step;
    // The tolerance is relative to the value, so floating-point noise in a step adds no digits. A
    // step of 0.25 becomes 2.5, then 25, giving 2.
    while (decimals < 6 && std::abs(scaled - std::round(scaled)) > 1e-6 * scaled) {
        scaled *= 10;
        ++decimals;
    }
    return decimals;
}

double EvenDecimalsTicker::step_for(const QCPRange& range, int tick_count)
{
    EvenDecimalsTicker ticker;
    ticker.setTickCount(tick_count);
    return ticker.getTickStep(range);
}

double EvenDecimalsTicker::getTickStep(const QCPRange& range)
{
    const double step = QCPAxisTicker::getTickStep(range);
    decimals_ = decimals_for_step(step);
    return step;
}

QString EvenDecimalsTicker::getTickLabel(double tick, const QLocale& locale, QChar format, int precision)
{
    Q_UNUSED(format)
    Q_UNUSED(precision)
    if (std::abs(tick) < 1e-12) tick = 0;  // no "-0.0" from rounding
    return locale.toString(tick, 'f', decimals_);
}

void use_even_decimals(QCPAxis* axis)
{
    auto ticker = QSharedPointer<EvenDecimalsTicker>::create();
    ticker->setTickCount(axis->ticker()->tickCount());
    axis->setTicker(ticker);
}

}  // namespace vorin
