// evalf(sqrt(2), 10^4) in the kernel beside GNU MPFR (mpfr_sqrt at the same
// number of decimal digits, in this process) and mpmath (Python, mp.dps =
// 10^4), in the same run; the kernel's first 10^4 digits are checked against
// MPFR's. Each side is timed over its own repetitions, set-up excluded; the
// kernel's remember table of evalf is emptied before each call. mpmath comes from bench/evalf_bench_setup.sh, which the
// build never runs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <mpfr.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "kernel_runner.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "python_peer.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr int kDigits = 10000;
constexpr int kRounds = 5;

double MpfrSeconds(std::string *digits) {
  mpfr_t x;
  mpfr_init2(x, (mpfr_prec_t)(kDigits * 3.3219280948873623) + 16);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; i++) {
    mpfr_set_ui(x, 2, MPFR_RNDN);
    mpfr_sqrt(x, x, MPFR_RNDN);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
  mpfr_exp_t e;
  char *text = mpfr_get_str(nullptr, &e, 10, kDigits, x, MPFR_RNDN);
  *digits = text;
  mpfr_free_str(text);
  mpfr_clear(x);
  return seconds;
}

const char kPython[] =
    "import time\n"
    "try:\n"
    "  import mpmath\n"
    "except ImportError:\n"
    "  print(-1); raise SystemExit\n"
    "mpmath.mp.dps = 10000\n"
    "t = time.perf_counter()\n"
    "for i in range(5):\n"
    "  mpmath.mp.dps = 10000; r = +mpmath.sqrt(2)\n"
    "print((time.perf_counter() - t) / 5)\n";

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  std::string reference;
  double mpfr = MpfrSeconds(&reference);
  double kernel = 0;
  for (int i = 0; i < kRounds && kernel >= 0; i++) {
    ClearEvalfRememberTable(CurrentThreadState());
    double s = RunKovraStatement("bR := evalf(sqrt(2), 10^4):");
    kernel = s < 0 ? -1 : kernel + s / kRounds;
  }
  DAG mantissa = nullptr;
  const char *answer = "not run";
  if (kernel >= 0 && RunKovraStatement("op(1, bR);", &mantissa) >= 0 && mantissa != nullptr) {
    std::string digits = DagText(IntegerToName(mantissa));
    answer = digits == reference ? "right" : "WRONG";
  }
  double py = RunPython(kPython);
  printf("%-28s %12s %12s %12s %10s %10s  %s\n", "task", "kernel s", "MPFR s", "mpmath s", "k/MPFR", "k/mpmath",
         "kernel answer");
  printf("%-28s %12.5f %12.5f %12.5f %10.2f %10s  %s\n", "evalf(sqrt(2), 10^4)", kernel, mpfr, py,
         kernel > 0 ? kernel / mpfr : 0.0, py > 0 && kernel > 0 ? std::to_string(kernel / py).c_str() : "n/a", answer);
  if (py < 0) printf("(mpmath is missing: run bench/evalf_bench_setup.sh)\n");
  return 0;
}
