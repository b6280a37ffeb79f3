// The interpreter against CPython on the same three programs, in the same
// run: a recursive call (fib(25)), a loop of 10^7 assignments x := x + 1, and
// 10^6 try/catch of an error in a loop. Each program is timed inside its own
// interpreter (parse excluded); the ratio kernel/CPython is printed. Two more
// programs measure the increment shortcut (x += 1) and the overhead of a
// two-argument procedure call. Each side is timed several times, the runs of
// the two sides interleaved, and the best run of each is compared (a single
// run swings with the machine's load).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

struct Program {
  const char *name;
  const char *setup;  // run untimed first (definitions)
  const char *kovra;  // timed
  const char *python;  // timed inside Python; prints the seconds
};

const Program kPrograms[] = {
    {"fib(25) recursive",
     "bfib := proc(n) if n < 2 then n else bfib(n - 1) + bfib(n - 2) end if end proc;",
     "bfib(25);",
     "import time\n"
     "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\n"
     "t=time.perf_counter(); fib(25); print(time.perf_counter()-t)\n"},
    {"10^7 x := x + 1", "bx := 0;", "for bi to 10000000 do bx := bx + 1 end do;",
     "import time\n"
     "def run():\n  x = 0\n  for i in range(1, 10000001):\n    x = x + 1\n  return x\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"10^7 x += 1", "bx := 0;", "for bi to 10000000 do bx += 1 end do;",
     "import time\n"
     "def run():\n  x = 0\n  for i in range(1, 10000001):\n    x += 1\n  return x\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"10^6 two-argument calls", "bg := proc(a, b) a end proc;", "for bi to 1000000 do bg(bi, 2) end do;",
     "import time\n"
     "def g(a, b):\n  return a\n"
     "def run():\n  for i in range(1, 1000001):\n    g(i, 2)\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"10^6 try/catch", "", "for bi to 1000000 do try error \"e\" catch: end try end do;",
     "import time\n"
     "def run():\n  for i in range(1, 1000001):\n    try:\n      raise Exception('e')\n    except Exception:\n      pass\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
};

// -1 when the statement could not run.
double RunKovra(const char *text, bool timed) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG statement = nullptr;
  if (RunTrapped([&] { statement = Simplify(ParseString(text, 1, nullptr, 0), 1, state); }) != 0) return -1;
  StatementResult result;
  auto start = std::chrono::steady_clock::now();
  int code = RunTrapped([&] { ExecuteStatement(&result, statement, 0, state); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) {
    fprintf(stderr, "  kernel error: %s\n", LastErrorMessage(state));
    return -1;
  }
  (void)timed;
  return seconds;
}


}  // namespace

int main(int argc, char **argv) {
  // A first argument picks the programs whose name contains it ("" for all), a
  // second one the number of runs of each side (5 when not given).
  const char *only = argc > 1 && argv[1][0] != '\0' ? argv[1] : nullptr;
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  if (runs < 1) runs = 1;
  if (!StartBenchKernel(false)) return 2;
  // The builtin procedures (`+=` among them) behind their names, as in a session.
  InstallPredefinedNames(0);
  printf("best of %d interleaved runs, seconds\n", runs);
  printf("%-22s %12s %12s %10s\n", "program", "kernel s", "python3 s", "ratio");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    if (p.setup[0] != '\0' && RunKovra(p.setup, false) < 0) {
      printf("%-22s setup failed\n", p.name);
      continue;
    }
    double k = -1, py = -1;
    for (int r = 0; r < runs; r++) {
      double kr = RunKovra(p.kovra, true);
      double pr = RunPython(p.python);
      if (kr >= 0 && (k < 0 || kr < k)) k = kr;
      if (pr > 0 && (py <= 0 || pr < py)) py = pr;
    }
    if (k < 0 || py <= 0)
      printf("%-22s %12.3f %12.3f %10s\n", p.name, k, py, "n/a");
    else
      printf("%-22s %12.3f %12.3f %10.2f\n", p.name, k, py, k / py);
  }
  return 0;
}
