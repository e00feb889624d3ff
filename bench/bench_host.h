// The channel host the benchmarks give their controllers: a run started at `start`, a clock
// the benchmark sets, no calibration fetches.
#pragma once

#include "channels/channel_controller.h"

namespace vorin {

struct BenchHost : ChannelHost {
    explicit BenchHost(double start = 0.0) : start_time(start), clock(start) {}
    double start_time;
    double clock;
    double global_start_time() const override { return start_time; }
    QDateTime global_start_datetime() const override { return QDateTime::currentDateTime(); }
    double now() const override { return clock; }
    void fetch_calibration(int, const QString&) override {}
};

}  // namespace vorin
