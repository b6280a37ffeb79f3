// The hardware-float special functions through evalhf beside compiled C, in
// the same run: 10^7 calls of BesselJ(0, x) and LambertW(0, x) in an evalhf
// loop, against the same loop in C over glibc's j0 and over a plain C
// LambertW (the textbook estimate and Halley's iteration to convergence).
// Timing: interleaved runs, best of three for each side. Prints the seconds
// and the ratio kernel/C.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "kernel_runner.h"
#include "bench_support.h"

namespace {

volatile long gPasses = 10000000;

double SumBesselJ0InC() {
  double s = 0.0;
  for (long i = 1; i <= gPasses; i++) s = s + j0(i / 100000.0);
  return s;
}

// W_0(x) for x >= 0 in plain C: log estimate or series start, then Halley.
double LambertW0(double x) {
  double w = x < 1 ? x * (1 - x) : std::log(1 + x) * (1 - std::log(1 + std::log(1 + x)) / (2 + std::log(1 + x)));
  for (int i = 0; i < 20; i++) {
    double e = std::exp(w), f = w * e - x, next = w - f / (e * (w + 1) - (w + 2) * f / (2 * w + 2));
    if (next == w) break;
    w = next;
  }
  return w;
}

double SumLambertWInC() {
  double s = 0.0;
  for (long i = 1; i <= gPasses; i++) s = s + LambertW0(i / 100000.0);
  return s;
}

struct Program {
  const char *name;
  const char *setup;
  const char *kovra;
  double (*c)();
};

const Program kPrograms[] = {
    {"BesselJ(0, x)",
     "hfj := proc(n) local s, i; s := 0.0; for i to n do s := s + BesselJ(0, i/100000.0) end do; s end proc;",
     "evalhf(hfj(10000000));", SumBesselJ0InC},
    {"LambertW(0, x)",
     "hfw := proc(n) local s, i; s := 0.0; for i to n do s := s + LambertW(0, i/100000.0) end do; s end proc;",
     "evalhf(hfw(10000000));", SumLambertWInC},
};

// The seconds of the statement, -1 when it could not run; its value shown when asked.
double RunKovra(const char *text, bool show) {
  DAG value = nullptr;
  double seconds = RunKovraStatement(text, &value);
  if (seconds >= 0 && show) PrintKovraValue(value);
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (!StartBenchKernel()) return 2;
  printf("%-16s %10s %10s %10s\n", "program", "kernel s", "C s", "kernel/C");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    if (RunKovra(p.setup, false) < 0) {
      printf("%-16s setup failed\n", p.name);
      continue;
    }
    double bestKernel = 1e300, bestC = 1e300, value = 0.0;
    for (int round = 0; round < 3; round++) {
      double k = RunKovra(p.kovra, round == 0);
      if (k < 0) break;
      bestKernel = std::min(bestKernel, k);
      auto start = std::chrono::steady_clock::now();
      value = p.c();
      bestC = std::min(bestC, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    printf("  C value %.17g\n", value);
    if (bestKernel == 1e300) {
      printf("%-16s %10s %10.3f\n", p.name, "failed", bestC);
      continue;
    }
    printf("%-16s %10.3f %10.3f %10.2f\n", p.name, bestKernel, bestC, bestKernel / bestC);
  }
  return 0;
}
