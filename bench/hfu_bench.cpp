// The hardware functions sin and exp beside C's libm in the same run:
// 10^7 calls through evalhf (a procedure summing f(i/10^7) for i to 10^7),
// 10^7 direct calls of the exported hfu_sin and hfu_exp on real and complex
// arguments, and the same loops over libm's sin, exp and libm's csin
// and cexp (glibc's, called as the compiler's builtins). Timing: interleaved runs, the best of 5 of each, wall clock on
// a shared machine. Prints the seconds and the ratios kernel/libm.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfu_functions.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "kernel_runner.h"
#include "bench_support.h"

namespace {

constexpr long kCalls = 10000000;
constexpr int kRounds = 5;
volatile long gCalls = kCalls;
volatile double gSink;


template <ComplexFloat64 (*F)(ComplexFloat64)>
void KernelReal() {
  double s = 0.0;
  for (long i = 1; i <= gCalls; i++) s += F({i * 1e-7, kIEEENilZero}).re;
  gSink = s;
}
template <double (*F)(double)>
void LibmReal() {
  double s = 0.0;
  for (long i = 1; i <= gCalls; i++) s += F(i * 1e-7);
  gSink = s;
}
template <ComplexFloat64 (*F)(ComplexFloat64)>
void KernelComplex() {
  double s = 0.0;
  for (long i = 1; i <= gCalls; i++) {
    ComplexFloat64 w = F({i * 1e-7, 0.5});
    s += w.re + w.im;
  }
  gSink = s;
}
template <double _Complex (*F)(double _Complex)>
void LibmComplex() {
  double s = 0.0;
  for (long i = 1; i <= gCalls; i++) {
    double _Complex z;
    __real__ z = i * 1e-7;
    __imag__ z = 0.5;
    double _Complex w = F(z);
    s += __real__ w + __imag__ w;
  }
  gSink = s;
}

double Sin(double x) { return std::sin(x); }
double Exp(double x) { return std::exp(x); }
double _Complex CSin(double _Complex z) { return __builtin_csin(z); }
double _Complex CExp(double _Complex z) { return __builtin_cexp(z); }

struct Row {
  const char *name;
  const char *kovra;  // null: the direct call below
  void (*kernel)();
  void (*libm)();
};

const Row kRows[] = {
    {"evalhf sin (real)", "evalhf(hfbs(10000000));", nullptr, LibmReal<Sin>},
    {"evalhf exp (real)", "evalhf(hfbe(10000000));", nullptr, LibmReal<Exp>},
    {"hfu_sin (real)", nullptr, KernelReal<hfu_sin>, LibmReal<Sin>},
    {"hfu_exp (real)", nullptr, KernelReal<hfu_exp>, LibmReal<Exp>},
    {"hfu_sin (complex)", nullptr, KernelComplex<hfu_sin>, LibmComplex<CSin>},
    {"hfu_exp (complex)", nullptr, KernelComplex<hfu_exp>, LibmComplex<CExp>},
};

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  if (RunKovraStatement("hfbs := proc(n) local s, i; s := 0.0; for i to n do s := s + sin(i/1e7) end do; s end proc;") < 0 ||
      RunKovraStatement("hfbe := proc(n) local s, i; s := 0.0; for i to n do s := s + exp(i/1e7) end do; s end proc;") < 0)
    return 1;
  printf("10^7 calls each, best of %d interleaved runs (wall clock)\n", kRounds);
  printf("%-20s %10s %10s %10s\n", "calls", "kernel s", "libm s", "kernel/libm");
  for (const Row &r : kRows) {
    double best = 1e300, bestLibm = 1e300;
    for (int round = 0; round < kRounds; round++) {
      double k = r.kovra != nullptr ? RunKovraStatement(r.kovra) : BenchSeconds(r.kernel);
      if (k < 0) return 1;
      best = std::min(best, k);
      bestLibm = std::min(bestLibm, BenchSeconds(r.libm));
    }
    printf("%-20s %10.3f %10.3f %10.2f\n", r.name, best, bestLibm, best / bestLibm);
  }
  return 0;
}
