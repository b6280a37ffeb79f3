// Assignment hot paths: the increment shortcut of x += 1 (no node built),
// plain name stores through AssignValue, Append2 building a sequence, and
// numeric equality of values of different kinds.
#include <benchmark/benchmark.h>

#include "eval/eval.h"
#include "numbers/numbers.h"

namespace {

// Deep enough that nothing is shown: the display bound at printlevel 1 is 10.
constexpr int32_t kQuietDepth = 100;

struct QuietDepth {
  explicit QuietDepth(_ThreadLocalData *s) : state(s), saved(s->currentCatchFrame->depth) {
    s->currentCatchFrame->depth = kQuietDepth;
  }
  ~QuietDepth() { state->currentCatchFrame->depth = saved; }
  _ThreadLocalData *state;
  int32_t saved;
};

void BM_IncrementShortcut(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  QuietDepth quiet(state);
  DAG x = naminstall("bench_counter");
  DagOp(x, 1) = ImmediateInt(0);
  DAG call = new3(DagTypeBits(EXPSEQ), x, ImmediateInt(1));
  DAG builtin = naminstall("+=");
  for (auto _ : st) benchmark::DoNotOptimize(AddAssign(builtin, call, 0, state));
  DagOp(x, 1) = nullptr;
}
BENCHMARK(BM_IncrementShortcut);

void BM_AssignName(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  QuietDepth quiet(state);
  DAG x = naminstall("bench_assigned");
  int64_t i = 0;
  for (auto _ : st) {
    DAG target = x, value = ImmediateInt(i++);
    benchmark::DoNotOptimize(AssignValue(&target, &value, 0, kAssignFlagsStatementPair, state));
  }
  DagOp(x, 1) = nullptr;
}
BENCHMARK(BM_AssignName);

void BM_Append2Thousand(benchmark::State &st) {
  for (auto _ : st) {
    DAG s = new1(DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i < 1000; i++) s = Append2(s, ImmediateInt(i));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Append2Thousand);

void BM_EqualIntegerAndFloat(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG a = ImmediateInt(12345), b = newFLOAT(ImmediateInt(123450), ImmediateInt(-1));
  for (auto _ : st) benchmark::DoNotOptimize(IsEqual(a, b, state, 0));
}
BENCHMARK(BM_EqualIntegerAndFloat);

}  // namespace
