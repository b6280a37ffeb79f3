// The language core against CPython on the same four tasks, in the same run:
// a type test of a 10^6-element list (type(L, list(integer)) against
// all(isinstance(...))), a simultaneous substitution of 10^4 equations into a
// 10^4-term sum (subs against a dict lookup per term), a map of a procedure
// over a 10^6-element list (map against list(map(...))) and the selection of
// the primes up to 10^6 (select(isprime, ...) against a list comprehension over
// a deterministic Miller-Rabin test written in Python). Each task is timed
// inside its own interpreter, set-up excluded; the ratio kernel/CPython is
// printed with whether the kernel's answer was right, or the kernel's error
// when the task cannot run yet.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

struct Task {
  const char *name;
  const char *setup;   // run untimed first (one statement each)
  const char *setup2;
  const char *kovra;   // timed; assigns its value to bR
  const char *check;   // untimed: true when bR is the right answer
  const char *python;  // timed inside Python; prints the seconds
};

// The Python side's primality test: Miller-Rabin with the bases that decide
// every n below 3.3 * 10^24.
#define PY_ISPRIME                                                                  \
  "def isprime(n):\n"                                                               \
  "  if n < 2: return False\n"                                                      \
  "  for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41):\n"                  \
  "    if n % p == 0: return n == p\n"                                              \
  "  d, s = n - 1, 0\n"                                                             \
  "  while d % 2 == 0: d //= 2; s += 1\n"                                           \
  "  for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41):\n"                  \
  "    x = pow(a, d, n)\n"                                                          \
  "    if x == 1 or x == n - 1: continue\n"                                         \
  "    for _ in range(s - 1):\n"                                                    \
  "      x = x * x % n\n"                                                           \
  "      if x == n - 1: break\n"                                                    \
  "    else: return False\n"                                                        \
  "  return True\n"

const Task kTasks[] = {
    {"type(L, list(integer)), 10^6", "bL := [seq(i, i = 1..10^6)]:", "", "bR := type(bL, list(integer)):", "evalb(bR = true);",
     "import time\n"
     "L = list(range(1, 10**6 + 1))\n"
     "t = time.perf_counter(); r = isinstance(L, list) and all(isinstance(x, int) for x in L)\n"
     "print(time.perf_counter() - t)\n"},
    {"subs 10^4 eqs into 10^4 terms", "bS := add(bx[i], i = 1..10^4):", "bE := [seq(bx[i] = i, i = 1..10^4)]:",
     "bR := subs(bE, bS):", "evalb(bR = 50005000);",
     "import time\n"
     "terms = [('x', i) for i in range(1, 10**4 + 1)]\n"
     "eqs = [(('x', i), i) for i in range(1, 10**4 + 1)]\n"
     "t = time.perf_counter(); d = dict(eqs); r = sum(d.get(u, 0) for u in terms)\n"
     "print(time.perf_counter() - t)\n"},
    {"map(f, L), 10^6", "bL := [seq(i, i = 1..10^6)]:", "bf := proc(t) t + 1 end proc:", "bR := map(bf, bL):",
     "evalb(nops(bR) = 10^6 and bR[1] = 2 and bR[10^6] = 10^6 + 1);",
     "import time\n"
     "def f(t):\n  return t + 1\n"
     "L = list(range(1, 10**6 + 1))\n"
     "t = time.perf_counter(); r = list(map(f, L))\n"
     "print(time.perf_counter() - t)\n"},
    {"select(isprime, 1..10^6)", "", "", "bR := select(isprime, [seq(i, i = 1..10^6)]):",
     "evalb(nops(bR) = 78498 and bR[1] = 2);",
     "import time\n" PY_ISPRIME
     "t = time.perf_counter(); r = [i for i in range(1, 10**6 + 1) if isprime(i)]\n"
     "print(time.perf_counter() - t)\n"},
};

}  // namespace

int main(int argc, char **argv) {
  // An argument picks the tasks whose name contains it.
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (!StartBenchKernel()) return 2;
  printf("%-32s %12s %12s %10s  %s\n", "task", "kernel s", "python3 s", "ratio", "kernel answer");
  for (const Task &t : kTasks) {
    if (only != nullptr && strstr(t.name, only) == nullptr) continue;
    if ((t.setup[0] != '\0' && RunKovraStatement(t.setup) < 0) ||
        (t.setup2[0] != '\0' && RunKovraStatement(t.setup2) < 0)) {
      printf("%-32s setup failed\n", t.name);
      continue;
    }
    double k = RunKovraStatement(t.kovra);
    DAG verdict = nullptr;
    const char *answer = "not run";
    if (k >= 0) answer = RunKovraStatement(t.check, &verdict) >= 0 && verdict == naminstall("true") ? "right" : "WRONG";
    double py = RunPython(t.python);
    if (k < 0 || py <= 0)
      printf("%-32s %12.3f %12.3f %10s  %s\n", t.name, k, py, "n/a", answer);
    else
      printf("%-32s %12.3f %12.3f %10.2f  %s\n", t.name, k, py, k / py, answer);
    fflush(stdout);
  }
  return 0;
}
