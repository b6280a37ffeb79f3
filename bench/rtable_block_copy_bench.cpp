// The block operations under the copies between layouts: the transposed copy
// of an n x n float[8] block in tiles beside the plain double loop it
// replaces, and the fill of a dense float[8] rtable with one datum.
#include <benchmark/benchmark.h>

#include <vector>

#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"

namespace {

void BM_TransposedCopyInTiles(benchmark::State &st) {
  int64_t n = st.range(0);
  std::vector<double> source((size_t)(n * n), 1.5), destination(source.size());
  for (auto _ : st) {
    CopyTransposedBlock(source.data(), destination.data(), n, n, RTABLE_FLOAT64, 1);
    benchmark::DoNotOptimize(destination.data());
  }
  st.SetBytesProcessed(st.iterations() * n * n * (int64_t)sizeof(double));
}
BENCHMARK(BM_TransposedCopyInTiles)->Arg(500)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// One pass over the source rows, the inner loop contiguous in the source.
void BM_TransposedCopyPlainLoop(benchmark::State &st) {
  int64_t n = st.range(0);
  std::vector<double> source((size_t)(n * n), 1.5), destination(source.size());
  for (auto _ : st) {
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < n; j++) destination[(size_t)(j * n + i)] = source[(size_t)(i * n + j)];
    benchmark::DoNotOptimize(destination.data());
  }
  st.SetBytesProcessed(st.iterations() * n * n * (int64_t)sizeof(double));
}
BENCHMARK(BM_TransposedCopyPlainLoop)->Arg(500)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_FillFloat64(benchmark::State &st) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.numDims = 1;
  int64_t bounds[2] = {1, st.range(0)};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  double value = 2.5;
  for (auto _ : st) {
    FillRtable(r, &value);
    benchmark::DoNotOptimize(RtableData(r));
  }
  st.SetBytesProcessed(st.iterations() * st.range(0) * (int64_t)sizeof(double));
}
BENCHMARK(BM_FillFloat64)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace
