#pragma once
// The benches' one main (bench/main): every registered benchmark through the rate reporter, then
// the ratios to the peers, then what the bench prints after them. A bench adds to it by defining
// any of these; each has a default that does nothing.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

namespace nbx::bench {

// Before the run, with the program's arguments (a bench takes its own out of them): registers the
// benchmarks made at run time and builds the environment. A status of 0 or more ends the program
// with it at once (the bench answering as its own peer process, say); -1 goes on.
int setUp(int& argc, char** argv);
// After the run, before the ratios: the environment's end.
void tearDown();
// After the ratios: the bench's own figures.
void afterRatios();

}  // namespace nbx::bench
