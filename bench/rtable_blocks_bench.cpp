// Call-form assignments that move whole blocks, beside the element-by-element
// stores the same values would otherwise take: a dense column copied from a
// Vector, NAG-sparse entries merged into a box and into a flat range, and a
// sparse column Matrix taken into a Vector by ~Vector. Each case also times
// the element-wise route (a layout the block paths do not take) of the same
// size, so that the gap shows.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "builtins/builtins.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_fast_constructors.h"
#include "simplify/simplify.h"

namespace {

constexpr int kRows = 100000;

// A(1..n, 2) := V with V float[8] (block) or integer[4] (element by element).
void DenseColumn(benchmark::State &st, const char *valueType) {
  std::string n = std::to_string(kRows);
  DAG A = BenchValue("rtable(1.." + n + ", 1..2, datatype = float[8])");
  DAG V = BenchValue("rtable(1.." + n + ", i -> i, datatype = " + std::string(valueType) + ")");
  DAG where = DagOp(BenchValue("[1.." + n + ", 2]"), 1);
  for (auto _ : st) benchmark::DoNotOptimize(AssignRtableIndexed(A, where, V));
}
void BM_DenseColumnBlock(benchmark::State &st) { DenseColumn(st, "float[8]"); }
void BM_DenseColumnElementwise(benchmark::State &st) { DenseColumn(st, "integer[4]"); }
BENCHMARK(BM_DenseColumnBlock);
BENCHMARK(BM_DenseColumnElementwise);

// A(1..n, 3) := V over a sparse n x n target holding n entries, V holding a
// thousand; float[8] merges, float[4] goes element by element.
void SparseBox(benchmark::State &st, const char *valueType) {
  std::string n = std::to_string(kRows);
  DAG A = BenchValue("rtable(1.." + n + ", 1.." + n + ", {seq((i, i) = 1.0, i = 1.." + n +
                ")}, storage = sparse, datatype = float[8])");
  DAG V = BenchValue("rtable(1.." + n + ", {seq(100 * i = 2.0, i = 1..1000)}, storage = sparse, datatype = " +
                std::string(valueType) + ")");
  DAG where = DagOp(BenchValue("[1.." + n + ", 3]"), 1);
  for (auto _ : st) benchmark::DoNotOptimize(AssignRtableIndexed(A, where, V));
}
void BM_SparseBoxMerge(benchmark::State &st) { SparseBox(st, "float[8]"); }
void BM_SparseBoxElementwise(benchmark::State &st) { SparseBox(st, "float[4]"); }
BENCHMARK(BM_SparseBoxMerge);
BENCHMARK(BM_SparseBoxElementwise);

// A(1..n) := V over the flat places of a sparse 1-D target.
void SparseFlat(benchmark::State &st, const char *valueType) {
  std::string n = std::to_string(kRows);
  DAG A = BenchValue("rtable(1.." + n + ", {seq(3 * i = 1.0, i = 1..1000)}, storage = sparse, datatype = float[8])");
  DAG V = BenchValue("rtable(1.." + n + ", {seq(7 * i = 2.0, i = 1..1000)}, storage = sparse, datatype = " +
                std::string(valueType) + ")");
  DAG where = DagOp(BenchValue("[1.." + n + "]"), 1);
  for (auto _ : st) benchmark::DoNotOptimize(AssignRtableIndexed(A, where, V));
}
void BM_SparseFlatMerge(benchmark::State &st) { SparseFlat(st, "float[8]"); }
void BM_SparseFlatElementwise(benchmark::State &st) { SparseFlat(st, "float[4]"); }
BENCHMARK(BM_SparseFlatMerge);
BENCHMARK(BM_SparseFlatElementwise);

// ~Vector of an n x 1 sparse Matrix of a thousand entries.
void BM_SparseReshape(benchmark::State &st) {
  std::string n = std::to_string(kRows);
  DAG S = BenchValue("rtable(1.." + n + ", 1..1, {seq((50 * i, 1) = 1.0, i = 1..1000)}, storage = sparse, "
                "datatype = float[8], subtype = Matrix)");
  DAG args = new2(DagTypeBits(EXPSEQ), S);
  DAG name = naminstall("~Vector");
  for (auto _ : st) benchmark::DoNotOptimize(RtableKindFromName(name, args));
}
BENCHMARK(BM_SparseReshape);

}  // namespace
