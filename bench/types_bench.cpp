// The type checker against CPython in the same run: type(L, list(integer))
// over a list of 10^6 integers, and over 10^6 names against list(symbol);
// the equivalent isinstance scans in Python. The ratio kernel/CPython is printed.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

struct Program {
  const char *name;
  const char *setup;   // run untimed first
  const char *kovra;   // timed
  const char *python;  // timed inside Python; prints the seconds
};

const Program kPrograms[] = {
    {"list(integer), 10^6", "bL := [seq(bi, bi = 1 .. 1000000)]:", "type(bL, list(integer)):",
     "import time\n"
     "L = list(range(1, 1000001))\n"
     "t=time.perf_counter(); all(isinstance(x, int) for x in L); print(time.perf_counter()-t)\n"},
    {"list(posint), 10^6", "bL := [seq(bi, bi = 1 .. 1000000)]:", "type(bL, list(posint)):",
     "import time\n"
     "L = list(range(1, 1000001))\n"
     "t=time.perf_counter(); all(isinstance(x, int) and x > 0 for x in L); print(time.perf_counter()-t)\n"},
};

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (!StartBenchKernel()) return 2;
  printf("%-22s %12s %12s %10s\n", "program", "kernel s", "python3 s", "ratio");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    if (RunKovraStatement(p.setup) < 0) {
      printf("%-22s setup failed\n", p.name);
      continue;
    }
    double k = RunKovraStatement(p.kovra);
    double py = RunPython(p.python);
    if (k < 0 || py <= 0)
      printf("%-22s %12.6f %12.6f %10s\n", p.name, k, py, "n/a");
    else
      printf("%-22s %12.6f %12.6f %10.3f\n", p.name, k, py, k / py);
  }
  return 0;
}
