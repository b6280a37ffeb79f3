// evalhf against compiled code and CPython on the same loops, in the same
// run: a procedure summing i/1000.0 (and sin(i/1000.0)) for i to 10^7, run by
// evalhf, beside the same loop in C (this file, built -O2) and in CPython.
// Prints the seconds and the ratios kernel/C and kernel/CPython; the aim is
// at most 3 x C. Usage: evalhf_bench [name part] [runs]: with runs > 1 the
// three are run in turn that many times and the best time of each is shown
// (the machine is shared).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

constexpr long kPasses = 10000000;

// The loops in C; the volatile bound keeps the compiler from folding them.
volatile long gPasses = kPasses;
double SumQuotientsInC() {
  double s = 0.0;
  for (long i = 1; i <= gPasses; i++) s = s + i / 1000.0;
  return s;
}
double SumSinesInC() {
  double s = 0.0;
  for (long i = 1; i <= gPasses; i++) s = s + std::sin(i / 1000.0);
  return s;
}

struct Program {
  const char *name;
  const char *setup;   // run untimed first (the definition)
  const char *kovra;   // timed
  double (*c)();       // timed here
  const char *python;  // timed inside Python; prints the seconds
};

const Program kPrograms[] = {
    {"sum i/1000.0", "hfq := proc(n) local s, i; s := 0.0; for i to n do s := s + i/1000.0 end do; s end proc;",
     "evalhf(hfq(10000000));", SumQuotientsInC,
     "import time\n"
     "def run(n):\n  s = 0.0\n  for i in range(1, n + 1):\n    s = s + i/1000.0\n  return s\n"
     "t=time.perf_counter(); run(10000000); print(time.perf_counter()-t)\n"},
    {"sum sin(i/1000.0)",
     "hfs := proc(n) local s, i; s := 0.0; for i to n do s := s + sin(i/1000.0) end do; s end proc;",
     "evalhf(hfs(10000000));", SumSinesInC,
     "import time, math\n"
     "def run(n):\n  s = 0.0\n  for i in range(1, n + 1):\n    s = s + math.sin(i/1000.0)\n  return s\n"
     "t=time.perf_counter(); run(10000000); print(time.perf_counter()-t)\n"},
};

// The seconds of the statement, -1 when it could not run; its value is shown.
double RunKovra(const char *text) {
  DAG value = nullptr;
  double seconds = RunKovraStatement(text, &value);
  if (seconds >= 0) PrintKovraValue(value);
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  // An argument picks the programs whose name contains it; a second the runs.
  const char *only = argc > 1 && argv[1][0] != '\0' ? argv[1] : nullptr;
  int runs = argc > 2 ? atoi(argv[2]) : 1;
  if (runs < 1) runs = 1;
  if (!StartBenchKernel()) return 2;
  printf("%-20s %10s %10s %10s %10s %10s\n", "program", "kernel s", "C s", "python3 s", "kernel/C", "kernel/py");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    if (RunKovra(p.setup) < 0) {
      printf("%-20s setup failed\n", p.name);
      continue;
    }
    double k = -1, c = -1, py = -1;
    auto best = [](double best, double t) { return t >= 0 && (best < 0 || t < best) ? t : best; };
    for (int run = 0; run < runs; run++) {
      k = best(k, RunKovra(p.kovra));
      auto start = std::chrono::steady_clock::now();
      double value = p.c();
      c = best(c, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (run == 0) printf("  C value %.17g\n", value);
      py = best(py, RunPython(p.python));
    }
    if (k < 0) {
      printf("%-20s %10s %10.3f %10.3f %10s %10s\n", p.name, "failed", c, py, "n/a", "n/a");
      continue;
    }
    printf("%-20s %10.3f %10.3f %10.3f %10.2f %10.2f\n", p.name, k, c, py, c > 0 ? k / c : 0.0,
           py > 0 ? k / py : 0.0);
  }
  return 0;
}
