// max of a list of 10^6 integers through the builtin entry beside the
// standard library's std::max_element over the same values as int64_t, in
// the same run. Timing: interleaved runs, the best of 5 of each, wall clock
// on a shared machine. Prints the seconds and the ratio kernel/std.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr long kCount = 1000000;
constexpr int kRounds = 5;
volatile uint64_t gSink;

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  _ThreadLocalData *state = CurrentThreadState();
  std::mt19937_64 generator(12345);
  std::vector<int64_t> values(kCount);
  DAG elements = newl2(kCount + 1, DagTypeBits(EXPSEQ));
  for (long i = 0; i < kCount; i++) {
    values[i] = int64_t(generator() >> 4) - (int64_t(1) << 59);
    DagOp(elements, Word(i + 1)) = Newint(values[i]);
  }
  DAG list = Simplify(new2(DagTypeBits(LIST), elements), 1, state);
  ProtectFromGC(list);
  DAG proc = NewBuiltinProcedure(381);
  DAG head = naminstall("max");
  DAG args = new2(DagTypeBits(EXPSEQ), list);
  ProtectFromGC(args);
  DAG answer = nullptr;
  auto builtin = [&] { answer = EvalBuiltin(nullptr, args, proc, head, 381, state); };
  auto peer = [&] { gSink = uint64_t(*std::max_element(values.begin(), values.end())); };
  double bestBuiltin = 1e300, bestPeer = 1e300;
  for (int round = 0; round < kRounds; round++) {
    bestBuiltin = std::min(bestBuiltin, BenchSeconds(builtin));
    bestPeer = std::min(bestPeer, BenchSeconds(peer));
  }
  if (answer != Newint(*std::max_element(values.begin(), values.end()))) {
    fprintf(stderr, "max answered a different value\n");
    return 1;
  }
  printf("max of a list of 10^6 integers, best of %d interleaved runs (wall clock)\n", kRounds);
  printf("%-28s %10s %10s %10s\n", "program", "kernel s", "std s", "kernel/std");
  printf("%-28s %10.4f %10.4f %10.2f\n", "max(L)", bestBuiltin, bestPeer, bestBuiltin / bestPeer);
  return 0;
}
