// The thread's generator beside the standard library's std::mt19937 in the
// same run: 10^7 calls of RandNumberInterface(2) through the builtin entry
// (each answering an integer DAG), 10^7 raw 32-bit draws, and 10^7 draws of
// std::mt19937. Timing: interleaved runs, the best of 5 of each, wall clock
// on a shared machine. Prints the seconds and the ratios kernel/std.
#include <chrono>
#include <cstdio>
#include <random>

#include "builtins/builtins.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr long kCalls = 10000000;
constexpr int kRounds = 5;
volatile long gCalls = kCalls;
volatile uint64_t gSink;

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  _ThreadLocalData *state = CurrentThreadState();
  DAG proc = NewBuiltinProcedure(618);
  DAG head = naminstall("RandNumberInterface");
  DAG args = new2(DagTypeBits(EXPSEQ), ImmediateInt(2));
  std::mt19937 reference(5489);
  auto builtin = [&] {
    uint64_t s = 0;
    for (long i = 0; i < gCalls; i++) s += (uint64_t)EvalBuiltin(nullptr, args, proc, head, 618, state);
    gSink = s;
  };
  auto raw = [&] {
    uint64_t s = 0;
    for (long i = 0; i < gCalls; i++) s += NextRandom32(state);
    gSink = s;
  };
  auto peer = [&] {
    uint64_t s = 0;
    for (long i = 0; i < gCalls; i++) s += reference();
    gSink = s;
  };
  double bestBuiltin = 1e300, bestRaw = 1e300, bestPeer = 1e300;
  for (int round = 0; round < kRounds; round++) {
    bestBuiltin = std::min(bestBuiltin, BenchSeconds(builtin));
    bestRaw = std::min(bestRaw, BenchSeconds(raw));
    bestPeer = std::min(bestPeer, BenchSeconds(peer));
  }
  printf("10^7 draws each, best of %d interleaved runs (wall clock)\n", kRounds);
  printf("%-28s %10s %10s %10s\n", "draws", "kernel s", "std s", "kernel/std");
  printf("%-28s %10.3f %10.3f %10.2f\n", "RandNumberInterface(2)", bestBuiltin, bestPeer, bestBuiltin / bestPeer);
  printf("%-28s %10.3f %10.3f %10.2f\n", "NextRandom32", bestRaw, bestPeer, bestRaw / bestPeer);
  return 0;
}
