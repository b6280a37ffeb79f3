// The collector under load, in one run: the pause and the marking rate of a
// collection over about 1 GiB of live nodes with 1, 2, 4 and 8 workers, then
// the allocation-heavy loop `for i to 10^7 do x := [i, i+1, i^2] end do`
// beside the same loop in CPython (time, and the peak resident memory of a
// separate kernel process, which must stay flat).
// Usage: collector_bench [live MiB (default 1024)] [loop count (default 10^7)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

// Each leaf is an 8-word LIST-typed node holding immediates, so marking does
// real work per word; inner nodes hold 256 children, so the tree is shallow
// and long nodes get split among the workers.
constexpr Word kLeafWords = 8;
constexpr Word kFanOut = 256;

DAG LiveTree;  // the live heap of the pause measurement
KOVRA_STATIC_ROOT(LiveTree);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A tree of about `bytes` bytes of unsimplified nodes (never filed in the
// simplification table, so only marking and sweeping are measured).
DAG BuildTree(int64_t bytes) {
  int64_t leaves = bytes / int64_t((kLeafWords + 1) * 8);
  DAG level = news(Word(leaves + 1));
  level[0] = DagTypeBits(EXPSEQ) | Word(leaves + 1);
  LiveTree = level;
  for (int64_t i = 1; i <= leaves; i++) {
    DAG leaf = news(kLeafWords);
    leaf[0] = DagTypeBits(LIST) | kLeafWords;
    for (Word w = 1; w < kLeafWords; w++) leaf[w] = (Word)ImmediateInt(i + int64_t(w));
    level[i] = (Word)leaf;
  }
  // Regroup the leaves under inner nodes of kFanOut children.
  int64_t count = leaves;
  while (count > int64_t(kFanOut)) {
    int64_t groups = (count + int64_t(kFanOut) - 1) / int64_t(kFanOut);
    DAG next = news(Word(groups + 1));
    next[0] = DagTypeBits(EXPSEQ) | Word(groups + 1);
    for (int64_t g = 0; g < groups; g++) {
      int64_t first = g * int64_t(kFanOut), n = std::min<int64_t>(int64_t(kFanOut), count - first);
      DAG inner = news(Word(n + 1));
      inner[0] = DagTypeBits(EXPSEQ) | Word(n + 1);
      for (int64_t j = 0; j < n; j++) inner[j + 1] = level[first + j + 1];
      next[g + 1] = (Word)inner;
    }
    LiveTree = next;  // the old level's leaves are reachable through the new one
    level = next;
    count = groups;
  }
  return LiveTree;
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool RunKovra(const char *text) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG statement = nullptr;
  if (RunTrapped([&] { statement = Simplify(ParseString(text, 1, nullptr, 0), 1, state); }) != 0) return false;
  StatementResult result;
  return RunTrapped([&] { ExecuteStatement(&result, statement, 0, state); }) == 0;
}


}  // namespace

int main(int argc, char **argv) {
  int64_t liveMiB = argc > 1 ? atoll(argv[1]) : 1024;
  int64_t loopCount = argc > 2 ? atoll(argv[2]) : 10000000;
  // The kernel's option defaults (gcmaxthreads, gcthreadmemorysize, numcpus,
  // ...) as the kernel's own start-up sets them: without them the pool size
  // has no words-per-worker term and the collector thread marks alone.
  InitializeKernelOptionDefaults();
  if (!StartBenchKernel()) return 2;
  _ThreadLocalData *state = CurrentThreadState();

  // The allocation loop first, in a child, before the large heap exists.
  {
    int pipes[2];
    if (pipe(pipes) != 0) return 2;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipes[0]);
      char text[128];
      snprintf(text, sizeof text, "for bi to %lld do bx := [bi, bi+1, bi^2] end do:", (long long)loopCount);
      auto start = std::chrono::steady_clock::now();
      bool ok = RunKovra(text);
      double s = Seconds(start);
      if (write(pipes[1], &s, sizeof s) != sizeof s) _exit(3);
      _exit(ok ? 0 : 1);
    }
    close(pipes[1]);
    double kernelSeconds = -1;
    if (read(pipes[0], &kernelSeconds, sizeof kernelSeconds) != sizeof kernelSeconds) kernelSeconds = -1;
    close(pipes[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    char program[256];
    snprintf(program, sizeof program,
             "import time\n"
             "def run():\n  for i in range(1, %lld):\n    x = [i, i+1, i**2]\n"
             "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n",
             (long long)loopCount + 1);
    double py = RunPython(program);
    printf("%-40s %12s %12s %10s %14s\n", "program", "kernel s", "python3 s", "ratio", "kernel peak MB");
    printf("%-40s %12.3f %12.3f %10.2f %14.1f\n", "x := [i, i+1, i^2] loop", kernelSeconds, py,
           py > 0 && kernelSeconds > 0 ? kernelSeconds / py : 0.0, double(usage.ru_maxrss) / 1024.0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("  (the kernel loop failed)\n");
  }

  // Then the pauses over the large live heap.
  auto buildStart = std::chrono::steady_clock::now();
  BuildTree(liveMiB << 20);
  printf("\nlive tree of %lld MiB built in %.2f s\n", (long long)liveMiB, Seconds(buildStart));
  // The CPU seconds of the pause show how many processors the workers kept
  // busy: on a loaded machine the pause alone understates the parallelism.
  printf("%-10s %12s %16s %12s %10s\n", "workers", "pause s", "marking MB/s", "cpu s", "cores");
  for (int workers : {1, 2, 4, 8}) {
    char text[64];
    snprintf(text, sizeof text, "kernelopts(gcmaxthreads = %d):", workers);
    if (!RunKovra(text)) {
      printf("%-10d gcmaxthreads refused\n", workers);
      continue;
    }
    // One collection to settle the pool size and sweep the loop's garbage,
    // then the measured one.
    CollectionRequest(state);
    double cpuStart = ProcessCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    CollectionRequest(state);
    double pause = Seconds(start);
    double cpu = ProcessCpuSeconds() - cpuStart;
    printf("%-10d %12.3f %16.0f %12.3f %10.1f\n", workers, pause, double(liveMiB) / pause, cpu, cpu / pause);
  }
  return 0;
}
