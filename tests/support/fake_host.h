// A ChannelHost whose clock and run start the test sets.
#pragma once

#include <QStringList>

#include "channels/channel_controller.h"

// Answers time queries from plain fields the test can change, and logs calibration requests as
// text instead of fetching anything.
struct FakeHost : vorin::ChannelHost {
    double start = -1.0;
    QDateTime start_datetime;
    double clock = 1000.0;
    QStringList fetches;  // "channel:tag"

    double global_start_time() const override { return start; }
    QDateTime global_start_datetime() const override { return start_datetime; }
    double now() const override { return clock; }
    void fetch_calibration(int channel_id, const QString& tag_id) override
    {
        fetches << QStringLiteral("%1:%2").arg(channel_id).arg(tag_id);
    }
    // Moves the clock to t as well, so now() minus the start begins at 0; the date is the same for
    // any t.
    void start_run_at(double t)
    {
        start = t;
        clock = t;
        start_datetime = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    }
};
