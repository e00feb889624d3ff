// Time-axis labels as the time of day: seconds since the run's start, written as the clock
// read then ("14:05:30"), on whole clock steps (every 10 s, 5 min, 1 h…). Once the run has
// crossed midnight the labels carry the date too, so no two places on the axis read the same.
#pragma once

#include <functional>

#include <QDateTime>
#include <qcustomplot.h>

namespace vorin {

class ClockTimeTicker : public QCPAxisTicker {
public:
    // `run_start`: when the run's time 0 was; while it is invalid the labels are plain seconds.
    explicit ClockTimeTicker(std::function<QDateTime()> run_start);

    // The clock time of `seconds` into a run that started at `start` ("hh:mm:ss", with tenths
    // when `tenths`, with the date in front when `with_date`).
    static QString clock_text(const QDateTime& start, double seconds, bool with_date, bool tenths = false);
    // Whether the run has crossed midnight by `seconds` into it.
    static bool crosses_midnight(const QDateTime& start, double seconds);

protected:
    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format, int precision) override;

private:
    std::function<QDateTime()> run_start_;
    QDateTime start_;  // read once per layout of the ticks
    bool with_date_ = false;
    bool tenths_ = false;
};

// Gives the axis a ClockTimeTicker (`run_start` valid) or plain seconds, keeping its tick count.
void use_clock_time(QCPAxis* axis, std::function<QDateTime()> run_start);

}  // namespace vorin
