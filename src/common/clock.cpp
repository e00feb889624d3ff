/*
 * Supplies the time as epoch seconds and as local date and time, from the system or a hand-set
 * value, and formats file-name stamps.
 */
#include "clock.h"

#include <chrono>
#include <cmath>

namespace vorin {

double SystemClock::now() const
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QDateTime SystemClock::now_local() const { return QDateTime::currentDateTime(); }

QDateTime ManualClock::now_local() const
{
    // Rounds to the nearest millisecond: 1.0006 s becomes 1001.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds_.load() * 1000.0)));
}

QString file_time_stamp(const QDateTime& local)
{
    return local.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
}

}  // namespace vorin
