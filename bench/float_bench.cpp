// 10^6 software-float additions and 10^6 multiplications at Digits 10 and 100
// in the kernel beside GNU MPFR (the same loops in this process, at the same
// precision in decimal digits converted to bits, rounding to nearest) and
// mpmath (Python, mp.dps = Digits), in the same run. The additions accumulate
// s := s + v[i mod 16], the multiplications p := p * w[i mod 16], where w holds
// eight values and their reciprocals, so that p stays near 1; the operands are
// the kernel's own Digits-digit floats, handed to MPFR and mpmath as decimal
// text. The kernel is timed twice: its float arithmetic called directly
// (AddFloats, MultiplyFloats, as the number arithmetic calls them) and the same
// loop run as a statement of the language. The last column tells how many
// leading digits the kernel's result shares with MPFR's (the roundings differ,
// decimal against binary, so the last digits of a long sum do too). mpmath
// comes from bench/evalf_bench_setup.sh, which the build never runs.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <mpfr.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "kernel_runner.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "python_peer.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr long kOperations = 1000000;
constexpr int kValues = 16;
constexpr int kPrecisions[] = {10, 100};

enum Task { kAdd, kMultiply };

// The decimal text of a finite FLOAT: mantissa "e" exponent.
std::string FloatText(DAG f) {
  return std::string(DagText(IntegerToName(DagOp(f, 1)))) + "e" + std::to_string(IntegerValue(DagOp(f, 2)));
}

// The operands at the current Digits, made by the kernel: sqrt(k + 1) for the
// additions; for the products sqrt(k + 1) and 1/sqrt(k + 1) in turn.
bool MakeOperands(Task task, DAG *values) {
  const char *statement = task == kAdd ? "bV := [seq(evalf(sqrt(k + 1)), k = 1 .. 16)]:"
                                       : "bV := [seq(evalf(sqrt(iquo(k + 1, 2) + 1)^(2 * irem(k, 2) - 1)), k = 1 .. 16)]:";
  DAG list = nullptr;
  if (RunKovraStatement(statement) < 0 || RunKovraStatement("op(bV);", &list) < 0 || list == nullptr) return false;
  for (int i = 0; i < kValues; i++) {
    values[i] = DagOp(list, (Word)i + 1);
    if (!IsType(values[i], FLOAT)) return false;
  }
  return true;
}

// The kernel's arithmetic called directly; the running value and the operands
// live on this stack, where the collector sees them.
double KernelDirectSeconds(Task task, DAG *values, DAG *result) {
  DAG acc = task == kAdd ? FloatPlusZero : FloatOne;
  auto start = std::chrono::steady_clock::now();
  int code = RunTrapped([&] {
    if (task == kAdd) {
      for (long i = 0; i < kOperations; i++) acc = AddFloats(acc, values[i % kValues]);
    } else {
      for (long i = 0; i < kOperations; i++) acc = MultiplyFloats(acc, values[i % kValues]);
    }
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *result = acc;
  return code == 0 ? seconds : -1;
}

double KernelStatementSeconds(Task task) {
  const char *loop = task == kAdd ? "for bI from 0 to 10^6 - 1 do bS := bS + bV[irem(bI, 16) + 1] end do:"
                                  : "for bI from 0 to 10^6 - 1 do bS := bS * bV[irem(bI, 16) + 1] end do:";
  if (RunKovraStatement(task == kAdd ? "bS := 0.:" : "bS := 1.0:") < 0) return -1;
  return RunKovraStatement(loop);
}

double MpfrSeconds(Task task, int digits, DAG *values, std::string *text) {
  mpfr_prec_t bits = (mpfr_prec_t)std::ceil(digits * 3.3219280948873623);
  mpfr_t v[kValues], acc;
  for (int i = 0; i < kValues; i++) {
    mpfr_init2(v[i], bits);
    mpfr_set_str(v[i], FloatText(values[i]).c_str(), 10, MPFR_RNDN);
  }
  mpfr_init2(acc, bits);
  mpfr_set_ui(acc, task == kAdd ? 0 : 1, MPFR_RNDN);
  auto start = std::chrono::steady_clock::now();
  if (task == kAdd) {
    for (long i = 0; i < kOperations; i++) mpfr_add(acc, acc, v[i % kValues], MPFR_RNDN);
  } else {
    for (long i = 0; i < kOperations; i++) mpfr_mul(acc, acc, v[i % kValues], MPFR_RNDN);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  mpfr_exp_t e;
  char *s = mpfr_get_str(nullptr, &e, 10, (size_t)digits, acc, MPFR_RNDN);
  *text = std::string(s) + "e" + std::to_string((long)e - digits);
  mpfr_free_str(s);
  for (int i = 0; i < kValues; i++) mpfr_clear(v[i]);
  mpfr_clear(acc);
  return seconds;
}

double MpmathSeconds(Task task, int digits, DAG *values) {
  std::string program =
      "import time\n"
      "try:\n"
      "  import mpmath\n"
      "except ImportError:\n"
      "  print(-1); raise SystemExit\n"
      "mpmath.mp.dps = " + std::to_string(digits) + "\n"
      "v = [";
  for (int i = 0; i < kValues; i++) program += "mpmath.mpf('" + FloatText(values[i]) + "'),";
  program += std::string("]\n") + (task == kAdd ? "s = mpmath.mpf(0)\n" : "s = mpmath.mpf(1)\n") +
             "t = time.perf_counter()\n"
             "for i in range(" + std::to_string(kOperations) + "):\n" +
             (task == kAdd ? "  s = s + v[i & 15]\n" : "  s = s * v[i & 15]\n") +
             "print(time.perf_counter() - t)\n";
  return RunPython(program.c_str());
}

// Leading digits two results of Digits digits share, by their relative difference.
int AgreeingDigits(DAG kernel, const std::string &mpfr, int digits) {
  if (!IsType(kernel, FLOAT) || !IsInteger(DagOp(kernel, 2))) return 0;
  mpfr_t a, b;
  mpfr_prec_t bits = (mpfr_prec_t)std::ceil(digits * 3.3219280948873623) + 64;
  mpfr_inits2(bits, a, b, (mpfr_ptr)0);
  mpfr_set_str(a, FloatText(kernel).c_str(), 10, MPFR_RNDN);
  mpfr_set_str(b, mpfr.c_str(), 10, MPFR_RNDN);
  mpfr_sub(a, a, b, MPFR_RNDN);
  mpfr_div(a, a, b, MPFR_RNDN);
  mpfr_abs(a, a, MPFR_RNDN);
  int agree = mpfr_zero_p(a) ? digits : (int)std::floor(-std::log10(mpfr_get_d(a, MPFR_RNDN)));
  mpfr_clears(a, b, (mpfr_ptr)0);
  return agree < 0 ? 0 : agree > digits ? digits : agree;
}

std::string Ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "n/a";
  char text[32];
  snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// One line of the table. Its floats live in this frame and below, where the
// collector scans (main's own frame lies above the stack base it recorded).
bool RunRow(Task task, int digits, bool kernelOnly, bool *mpmathMissing) {
  std::string setting = "Digits := " + std::to_string(digits) + ":";
  DAG values[kValues];
  DAG result = nullptr;
  if (RunKovraStatement(setting.c_str()) < 0 || !MakeOperands(task, values)) {
    fprintf(stderr, "the operands could not be made\n");
    return false;
  }
  double kernel = KernelDirectSeconds(task, values, &result);
  double loop = -1, mpfr = -1, py = -1;
  std::string reference = "0";
  if (!kernelOnly) {
    loop = KernelStatementSeconds(task);
    mpfr = MpfrSeconds(task, digits, values, &reference);
    py = MpmathSeconds(task, digits, values);
    if (py < 0) *mpmathMissing = true;
  }
  std::string name = std::string(task == kAdd ? "addition" : "multiplication") + ", Digits " + std::to_string(digits);
  printf("%-24s %10.4f %10.4f %10.4f %10.4f %9s %9s %9s %7d\n", name.c_str(), kernel, loop, mpfr, py,
         Ratio(kernel, mpfr).c_str(), Ratio(kernel, py).c_str(), Ratio(loop, py).c_str(),
         AgreeingDigits(result, reference, digits));
  fflush(stdout);
  return true;
}

}  // namespace

// With --kernel-only, only the kernel's arithmetic called directly runs (for a
// profiler).
int main(int argc, char **argv) {
  bool kernelOnly = argc > 1 && std::string(argv[1]) == "--kernel-only";
  if (!StartBenchKernel()) return 2;
  bool mpmathMissing = false;
  printf("%-24s %10s %10s %10s %10s %9s %9s %9s %7s\n", "task (10^6 operations)", "kernel s", "k. loop s", "MPFR s",
         "mpmath s", "k/MPFR", "k/mpmath", "loop/mpm", "digits");
  for (int digits : kPrecisions)
    for (Task task : {kAdd, kMultiply})
      if (!RunRow(task, digits, kernelOnly, &mpmathMissing)) return 1;
  if (mpmathMissing) printf("(mpmath is missing: run bench/evalf_bench_setup.sh)\n");
  return 0;
}
