// SearchText and searchtext beside the C library's memmem in the same run: a
// 20-byte pattern that occurs only at the end of a 100 MB string of
// pseudo-random lower-case letters. Timing: interleaved runs, the best of 5
// of each, wall clock on a shared machine. Prints the seconds and the ratios
// kernel/memmem.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "builtins/builtin_cases.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr size_t kTextBytes = 100u << 20;
constexpr size_t kPatternBytes = 20;
constexpr int kRounds = 5;
volatile uintptr_t gSink;

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  std::string text(kTextBytes, 'a');
  std::mt19937 g(1);
  for (char &c : text) c = char('a' + g() % 26);
  std::string pattern = text.substr(kTextBytes - kPatternBytes);
  DAG args = new3(DagTypeBits(EXPSEQ), strinstall(pattern.c_str()), strinstall(text.c_str()));
  const char *haystack = DagText(DagOp(args, 2));
  int64_t expected = int64_t(kTextBytes - kPatternBytes + 1);
  auto exact = [&] {
    DAG r = TextSearch(289, args);
    if (ImmediateValue(r) != expected) fprintf(stderr, "SearchText answered %lld\n", (long long)ImmediateValue(r));
    gSink = uintptr_t(r);
  };
  auto folded = [&] {
    DAG r = TextSearch(432, args);
    if (ImmediateValue(r) != expected) fprintf(stderr, "searchtext answered %lld\n", (long long)ImmediateValue(r));
    gSink = uintptr_t(r);
  };
  auto peer = [&] { gSink = uintptr_t(memmem(haystack, kTextBytes, pattern.data(), kPatternBytes)); };
  double bestExact = 1e300, bestFolded = 1e300, bestPeer = 1e300;
  for (int round = 0; round < kRounds; round++) {
    bestExact = std::min(bestExact, BenchSeconds(exact));
    bestFolded = std::min(bestFolded, BenchSeconds(folded));
    bestPeer = std::min(bestPeer, BenchSeconds(peer));
  }
  printf("20-byte pattern at the end of 100 MB, best of %d interleaved runs (wall clock)\n", kRounds);
  printf("%-12s %10s %10s %14s\n", "search", "kernel s", "memmem s", "kernel/memmem");
  printf("%-12s %10.3f %10.3f %14.2f\n", "SearchText", bestExact, bestPeer, bestExact / bestPeer);
  printf("%-12s %10.3f %10.3f %14.2f\n", "searchtext", bestFolded, bestPeer, bestFolded / bestPeer);
  return 0;
}
