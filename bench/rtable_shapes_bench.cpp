// Element access to shaped rtables from the language, beside the same loops
// over a plain rectangular Matrix and beside CPython 3.11 with numpy, all in
// one run. For each shape a procedure stores i + j into the positions the
// shape lets it set (of an n x n float[8] Matrix) and then sums every
// position, stored or implicit:
//   triangular[upper]           store j >= i, over its default storage
//   symmetric                   store every position, over triangular[upper]
//   band[2, 2]                  store |i - j| <= 2, over band[2, 2] storage
//   identity                    no store; the sum reads every position
// The plain loop runs the same index sets over a rectangular Matrix, and
// CPython the same loops over a numpy array.
// Printed: wall-clock seconds of each loop (best of the rounds, interleaved
// with CPython's) and the ratios the kernel is held to: shaped / plain at most
// 1.1, shaped / CPython at most 1.0.
// python3 with numpy is the peer (bench/rtable_access_setup.sh installs it).
// Usage: rtable_shapes_bench [n] [rounds]   (default 1000 3)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "kernel_runner.h"
#include "python_peer.h"

namespace {

// The loops: each takes the Matrix and n. The index sets are those of the
// header; `lo`/`hi` bound the band rows of a column.
const char *const kDefinitions[] = {
    "tstore := proc(A, n) local B, i, j; B := A; for j to n do for i to j do B[i, j] := i + j end do end do; "
    "NULL end proc:",
    "fullstore := proc(A, n) local B, i, j; B := A; for j to n do for i to n do B[i, j] := i + j end do end do; "
    "NULL end proc:",
    "bstore := proc(A, n) local B, i, j; B := A; for j to n do for i from max(1, j - 2) to min(n, j + 2) do "
    "B[i, j] := i + j end do end do; NULL end proc:",
    "allsum := proc(A, n) local i, j, s; s := 0.; for j to n do for i to n do s := s + A[i, j] end do end do; "
    "s end proc:",
};

struct ShapeCase {
  const char *label;
  const char *make;   // the shaped Matrix, made outside the timing (%d is n)
  const char *store;  // the store procedure, or null for none
  const char *pystore;
};

const ShapeCase kCases[] = {
    {"triangular[upper]", "rtable(triangular[upper], 1..%d, 1..%d, datatype = float[8], subtype = Matrix)", "tstore", "tstore"},
    {"symmetric", "rtable(symmetric, 1..%d, 1..%d, datatype = float[8], subtype = Matrix)", "fullstore", "fullstore"},
    {"band[2, 2]", "rtable(band[2, 2], 1..%d, 1..%d, storage = band[2, 2], datatype = float[8], subtype = Matrix)", "bstore",
     "bstore"},
    {"identity", "rtable(identity, 1..%d, 1..%d, datatype = float[8], subtype = Matrix)", nullptr, nullptr},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

// Prints, per case, the seconds of the store (0 when none) and of the sum.
const char kPython[] =
    "import time\n"
    "import numpy as np\n"
    "n = %d\n"
    "def tstore(a):\n"
    "  for j in range(1, n + 1):\n"
    "    for i in range(1, j + 1):\n"
    "      a[i - 1, j - 1] = i + j\n"
    "def fullstore(a):\n"
    "  for j in range(1, n + 1):\n"
    "    for i in range(1, n + 1):\n"
    "      a[i - 1, j - 1] = i + j\n"
    "def bstore(a):\n"
    "  for j in range(1, n + 1):\n"
    "    for i in range(max(1, j - 2), min(n, j + 2) + 1):\n"
    "      a[i - 1, j - 1] = i + j\n"
    "def allsum(a):\n"
    "  s = 0.\n"
    "  for j in range(n):\n"
    "    for i in range(n):\n"
    "      s = s + a[i, j]\n"
    "  return s\n"
    "for store in (tstore, fullstore, bstore, None):\n"
    "  a = np.zeros((n, n), dtype=np.float64, order='F')\n"
    "  if store is None:\n"
    "    np.fill_diagonal(a, 1.); print(0)\n"
    "  else:\n"
    "    t = time.perf_counter(); store(a); print(time.perf_counter() - t)\n"
    "  t = time.perf_counter(); allsum(a); print(time.perf_counter() - t)\n";

double Run(const char *format, int n) {
  char text[256];
  snprintf(text, sizeof text, format, n, n);
  return RunKovraStatement(text);
}

// [case][0] store, [case][1] sum; for the shaped Matrix and the plain one.
void KernelCases(int n, Best (*shaped)[2], Best (*plain)[2]) {
  char text[320];
  for (int c = 0; c < kCaseCount; c++) {
    snprintf(text, sizeof text, "S := %s:", kCases[c].make);
    if (Run(text, n) < 0 || Run("P := rtable(1..%d, 1..%d, datatype = float[8], subtype = Matrix):", n) < 0) continue;
    if (kCases[c].store == nullptr) {
      // The plain Matrix holds the identity the shape answers.
      Run("for k to %d do P[k, k] := 1. end do:", n);
    } else {
      snprintf(text, sizeof text, "%s(S, %%d):", kCases[c].store);
      shaped[c][0].Keep(Run(text, n));
      snprintf(text, sizeof text, "%s(P, %%d):", kCases[c].store);
      plain[c][0].Keep(Run(text, n));
    }
    shaped[c][1].Keep(Run("allsum(S, %d):", n));
    plain[c][1].Keep(Run("allsum(P, %d):", n));
    // Both Matrices must hold the same values.
    DAG value = nullptr;
    snprintf(text, sizeof text, "evalb(allsum(S, %d) = allsum(P, %d));", n, n);
    if (RunKovraStatement(text, &value) < 0 || value != Name("true"))
      printf("  %s: the shaped and the plain Matrix differ\n", kCases[c].label);
  }
}

const char *Python = nullptr;

void PythonCases(int n, Best (*python)[2]) {
  char program[sizeof kPython + 32];
  snprintf(program, sizeof program, kPython, n);
  double v[2 * kCaseCount];
  if (Python == nullptr || !RunPythonNumbersWith(Python, program, v, 2 * kCaseCount)) return;
  for (int c = 0; c < kCaseCount; c++) {
    if (kCases[c].store != nullptr) python[c][0].Keep(v[2 * c]);
    python[c][1].Keep(v[2 * c + 1]);
  }
}

double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

void Verdict(const char *what, double ratio, double limit) {
  printf("    %-26s %5.2f", what, ratio);
  if (ratio <= 0)
    printf("   (no figure: a side could not run the loop)\n");
  else
    printf("   %s (target <= %.1f)\n", ratio <= limit ? "meets" : "MISSES", limit);
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 3 || rounds < 1) {
    fprintf(stderr, "usage: rtable_shapes_bench [n >= 3] [rounds]\n");
    return 2;
  }
  Python = PythonWithNumpy();
  if (!StartBenchKernel()) return 2;
  for (const char *definition : kDefinitions)
    if (RunKovraStatement(definition) < 0) return 2;
  Best shaped[kCaseCount][2], plain[kCaseCount][2], python[kCaseCount][2];
  for (int r = 0; r < rounds; r++) {
    KernelCases(n, shaped, plain);
    PythonCases(n, python);
  }
  printf("%d x %d float[8] Matrix, best of %d rounds (wall-clock seconds)\n", n, n, rounds);
  printf("  %-26s %9s %9s %9s\n", "", "shaped", "plain", "CPython");
  const char *loops[2] = {"store", "sum"};
  for (int c = 0; c < kCaseCount; c++)
    for (int l = 0; l < 2; l++) {
      if (l == 0 && kCases[c].store == nullptr) continue;
      char label[64];
      snprintf(label, sizeof label, "%s %s", kCases[c].label, loops[l]);
      printf("  %-26s %9.3f %9.3f %9.3f\n", label, shaped[c][l].seconds, plain[c][l].seconds,
             python[c][l].seconds);
    }
  for (int c = 0; c < kCaseCount; c++)
    for (int l = 0; l < 2; l++) {
      if (l == 0 && kCases[c].store == nullptr) continue;
      printf("  %s %s\n", kCases[c].label, loops[l]);
      Verdict("shaped / plain", Ratio(shaped[c][l].seconds, plain[c][l].seconds), 1.1);
      Verdict("shaped / CPython+numpy", Ratio(shaped[c][l].seconds, python[c][l].seconds), 1.0);
    }
  return 0;
}
