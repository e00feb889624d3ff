// Tick labels with the same number of decimals along an axis ("22.0 22.5 23.0", never "22 22.5
// 23"): as many as the tick step needs.
#pragma once

#include <qcustomplot.h>

namespace vorin {

class EvenDecimalsTicker : public QCPAxisTicker {
public:
    // Decimals that write every multiple of `step` exactly (at most 6).
    static int decimals_for_step(double step);
    // The step such a ticker takes over `range` when asked for `tick_count` ticks.
    static double step_for(const QCPRange& range, int tick_count);

protected:
    double getTickStep(const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format, int precision) override;

private:
    int decimals_ = 0;
};

// Gives the axis an EvenDecimalsTicker, keeping its tick count.
void use_even_decimals(QCPAxis* axis);

}  // namespace vorin
