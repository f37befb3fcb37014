#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quarn_zeph/perf.hpp"

// A mark with QUARN_ZEPH_PERF unset, as every run without the switch pays it.
static void BM_MarkWithoutSwitch(benchmark::State& state) {
  ::unsetenv("QUARN_ZEPH_PERF");
  for (auto _ : state) quarn_zeph::perf::mark("App Started");
}
BENCHMARK(BM_MarkWithoutSwitch);

BENCHMARK_MAIN();
