#pragma once
// The benches' main: every registered benchmark through the rate reporter, then the ratios to the
// peers and what the bench prints after them.
#include <benchmark/benchmark.h>

#include <functional>

#include "bench_ratio.h"

namespace nbx::bench {

inline int runBenchmarks(int argc, char** argv, const std::function<void()>& afterRatios = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios();
  if (afterRatios) afterRatios();
  return 0;
}

}  // namespace nbx::bench
