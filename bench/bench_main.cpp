// The main of the Google Benchmark programs: the object store is started once
// on the main thread before the first benchmark runs.
#include <benchmark/benchmark.h>

#include "store/dag.h"

int main(int argc, char **argv) {
  if (!StartObjectStore()) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
