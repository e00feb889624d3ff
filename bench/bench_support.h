// What the benchmark programs share: a thread's processor time, and the usual main body.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

#include "common/memory.h"

namespace vorin {

// Processor seconds the calling thread has used (waiting does not count).
inline double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the registered benchmarks with the program's allocator settings; `App` is the Qt
// application class the benchmarks need (QCoreApplication or QApplication).
template <typename App>
int run_benchmarks(int argc, char** argv)
{
    configure_memory_reuse();
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorin
