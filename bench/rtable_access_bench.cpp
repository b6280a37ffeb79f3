// Element access to rtables from the language, beside CPython 3.11 with numpy
// in the same run: a procedure stores i + j into every element of an n x n
// float[8] Matrix and then sums them, once in a Fortran_order Matrix with the
// first index fastest and once in a C_order Matrix with the second index
// fastest (numpy arrays of the same order, the same loops); then the same
// after a kernel thread has run, when every element access takes the
// multithreaded (locked) path. Then a Vector grown one element at a time,
// V(n + 1) := n, to 10^5 and 10^6 elements, beside CPython's list.append loop.
// Printed: wall-clock seconds of each loop (best of the rounds, the rounds
// interleaved with CPython's), and the ratios the kernel is held to:
// kernel / CPython at most 1.0 for the Matrix loops, locked / unlocked at most
// 1.3, 10^6 / 10^5 growth at most 12 (linear) and kernel / list.append at most
// 2. The rtables are made through the C interface, outside the timing.
// python3 with numpy is the peer (bench/rtable_access_setup.sh installs it).
// Usage: rtable_access_bench [n] [rounds]   (default 1000 3)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

// The four Matrix loops take the Matrix and its dimension; one statement each.
const char *const kDefinitions[] = {
    "fstore := proc(A, n) local B, i, j; B := A; for j to n do for i to n do B[i, j] := i + j end do end do; "
    "NULL end proc:",
    "fsum := proc(A, n) local i, j, s; s := 0.; for j to n do for i to n do s := s + A[i, j] end do end do; "
    "s end proc:",
    "cstore := proc(A, n) local B, i, j; B := A; for i to n do for j to n do B[i, j] := i + j end do end do; "
    "NULL end proc:",
    "csum := proc(A, n) local i, j, s; s := 0.; for i to n do for j to n do s := s + A[i, j] end do end do; "
    "s end proc:",
    "grow := proc(V, m) local W, n; W := V; for n from 0 to m - 1 do W(n + 1) := n end do; NULL end proc:",
    "MT := proc() option builtin = MultiThreadInterface; end proc:",
};

// Prints the seconds of fstore, fsum, cstore, csum (n from argv[1]).
const char kPythonMatrix[] =
    "import sys, time\n"
    "import numpy as np\n"
    "n = %d\n"
    "def fstore(a):\n"
    "  for j in range(1, n + 1):\n"
    "    for i in range(1, n + 1):\n"
    "      a[i - 1, j - 1] = i + j\n"
    "def fsum(a):\n"
    "  s = 0.\n"
    "  for j in range(n):\n"
    "    for i in range(n):\n"
    "      s = s + a[i, j]\n"
    "  return s\n"
    "def cstore(a):\n"
    "  for i in range(1, n + 1):\n"
    "    for j in range(1, n + 1):\n"
    "      a[i - 1, j - 1] = i + j\n"
    "def csum(a):\n"
    "  s = 0.\n"
    "  for i in range(n):\n"
    "    for j in range(n):\n"
    "      s = s + a[i, j]\n"
    "  return s\n"
    "f = np.zeros((n, n), dtype=np.float64, order='F')\n"
    "c = np.zeros((n, n), dtype=np.float64, order='C')\n"
    "for g, a in ((fstore, f), (fsum, f), (cstore, c), (csum, c)):\n"
    "  t = time.perf_counter(); g(a); print(time.perf_counter() - t)\n";

// Prints the seconds of the append loops to 10^5 and 10^6.
const char kPythonAppend[] =
    "import time\n"
    "def grow(m):\n"
    "  l = []\n"
    "  for n in range(m):\n"
    "    l.append(n)\n"
    "  return l\n"
    "for m in (10**5, 10**6):\n"
    "  t = time.perf_counter(); grow(m); print(time.perf_counter() - t)\n";

// Binds the global name to the value, which keeps it reachable.
void Bind(const char *name, DAG value) { AssignFromKernel(Name(name), value, CurrentThreadState()); }

DAG NewMatrix(int n, bool cOrder) {
  int64_t bounds[4] = {1, n, 1, n};
  return NewRectangularRtable(RTABLE_FLOAT64, RTABLE_MATRIX, cOrder, 2, bounds);
}

DAG NewEmptyVector() {
  int64_t bounds[2] = {1, 0};
  return NewRectangularRtable(RTABLE_DAG, RTABLE_COLUMN, false, 1, bounds);
}

double Run(const char *format, int n) {
  char text[256];
  snprintf(text, sizeof text, format, n);
  return RunKovraStatement(text);
}

// Stores i + j as the store loops do, from C: the sums then have their
// elements where the language cannot store them.
void StoreFromC(DAG A, int n) {
  double *data = RtableDoubles(A);
  for (int64_t k = 0; k < (int64_t)n * n; k++) data[k] = (double)(k / n + k % n + 2);
}

// The four Matrix loops of the kernel, best of each kept.
void KernelMatrix(int n, Best *best) {
  DAG F = NewMatrix(n, false), C = NewMatrix(n, true);
  Bind("F", F);
  Bind("C", C);
  double s = Run("fstore(F, %d):", n);
  if (s < 0) StoreFromC(F, n);
  best[0].Keep(s);
  best[1].Keep(Run("fsum(F, %d):", n));
  s = Run("cstore(C, %d):", n);
  if (s < 0) StoreFromC(C, n);
  best[2].Keep(s);
  best[3].Keep(Run("csum(C, %d):", n));
}

void KernelGrowth(Best *best) {
  const int sizes[2] = {100000, 1000000};
  for (int k = 0; k < 2; k++) {
    Bind("V", NewEmptyVector());
    double s = Run("grow(V, %d):", sizes[k]);
    best[k].Keep(s);
    // The Vector grew in place: its name sees every element.
    char text[96];
    snprintf(text, sizeof text, "evalb(numelems(V) = %d and V[%d] = %d);", sizes[k], sizes[k], sizes[k] - 1);
    DAG value = nullptr;
    if (s >= 0 && (RunKovraStatement(text, &value) < 0 || value != Name("true")))
      printf("  V did not grow to %d elements in place\n", sizes[k]);
  }
}

// The interpreter of the peer, chosen at the start.
const char *Python = nullptr;

void PythonMatrix(int n, Best *best) {
  char program[sizeof kPythonMatrix + 32];
  snprintf(program, sizeof program, kPythonMatrix, n);
  double v[4];
  if (Python == nullptr || !RunPythonNumbersWith(Python, program, v, 4)) return;
  for (int k = 0; k < 4; k++) best[k].Keep(v[k]);
}

void PythonGrowth(Best *best) {
  double v[2];
  if (Python == nullptr || !RunPythonNumbersWith(Python, kPythonAppend, v, 2)) return;
  for (int k = 0; k < 2; k++) best[k].Keep(v[k]);
}

double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

void Verdict(double ratio, double limit) {
  if (ratio <= 0)
    printf("   (no figure: a side could not run the loop)\n");
  else
    printf("   %s (target <= %.1f)\n", ratio <= limit ? "meets" : "MISSES", limit);
}

// Checks that the kernel's loops computed what they should: the sum of i + j
// over the Matrix, n^2 (n + 1), exact in doubles.
void CheckSums(int n) {
  double expected = (double)n * n * (n + 1);
  for (const char *which : {"fsum(F, %d)", "csum(C, %d)"}) {
    char call[64], text[160];
    snprintf(call, sizeof call, which, n);
    snprintf(text, sizeof text, "evalb(%s = %.17g);", call, expected);
    DAG value = nullptr;
    if (RunKovraStatement(text, &value) < 0 || value != Name("true"))
      printf("  %s is not %.17g\n", call, expected);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: rtable_access_bench [n] [rounds]\n");
    return 2;
  }
  Python = PythonWithNumpy();
  if (!StartBenchKernel()) return 2;
  for (const char *definition : kDefinitions)
    if (RunKovraStatement(definition) < 0) return 2;
  const char *names[4] = {"store, Fortran_order", "sum,   Fortran_order", "store, C_order", "sum,   C_order"};
  Best kernel[4], locked[4], python[4], growth[2], append[2];
  for (int r = 0; r < rounds; r++) {
    KernelMatrix(n, kernel);
    PythonMatrix(n, python);
    KernelGrowth(growth);
    PythonGrowth(append);
  }
  CheckSums(n);
  // A kernel thread turns the kernel multithreaded for the rest of the run.
  if (RunKovraStatement("MT(2, MT(1, 0, 0)):") < 0) return 2;
  if (!MultithreadedMode) fprintf(stderr, "  the kernel did not turn multithreaded\n");
  for (int r = 0; r < rounds; r++) {
    KernelMatrix(n, locked);
    PythonMatrix(n, python);
  }
  CheckSums(n);
  printf("%d x %d float[8] Matrix, best of %d rounds (wall-clock seconds)\n", n, n, rounds);
  printf("  %-22s %9s %9s %9s %9s %9s\n", "", "kernel", "locked", "CPython", "k/CPy", "lock/k");
  for (int k = 0; k < 4; k++)
    printf("  %-22s %9.3f %9.3f %9.3f %9.2f %9.2f\n", names[k], kernel[k].seconds, locked[k].seconds,
           python[k].seconds, Ratio(kernel[k].seconds, python[k].seconds),
           Ratio(locked[k].seconds, kernel[k].seconds));
  for (int k = 0; k < 4; k++) {
    printf("  %s: kernel / CPython+numpy %.2f", names[k], Ratio(kernel[k].seconds, python[k].seconds));
    Verdict(Ratio(kernel[k].seconds, python[k].seconds), 1.0);
    printf("  %s: locked kernel / CPython+numpy %.2f", names[k], Ratio(locked[k].seconds, python[k].seconds));
    Verdict(Ratio(locked[k].seconds, python[k].seconds), 1.0);
    printf("  %s: locked / unlocked %.2f", names[k], Ratio(locked[k].seconds, kernel[k].seconds));
    Verdict(Ratio(locked[k].seconds, kernel[k].seconds), 1.3);
  }
  printf("V(n + 1) := n, growing a Vector (wall-clock seconds)\n");
  printf("  %-22s %9s %9s %9s\n", "", "kernel", "CPython", "k/CPy");
  const char *sizes[2] = {"10^5 elements", "10^6 elements"};
  for (int k = 0; k < 2; k++)
    printf("  %-22s %9.3f %9.3f %9.2f\n", sizes[k], growth[k].seconds, append[k].seconds,
           Ratio(growth[k].seconds, append[k].seconds));
  for (int k = 0; k < 2; k++) {
    printf("  %s: kernel / list.append %.2f", sizes[k], Ratio(growth[k].seconds, append[k].seconds));
    Verdict(Ratio(growth[k].seconds, append[k].seconds), 2.0);
  }
  printf("  10^6 / 10^5 %.2f", Ratio(growth[1].seconds, growth[0].seconds));
  Verdict(Ratio(growth[1].seconds, growth[0].seconds), 12.0);
  return 0;
}
