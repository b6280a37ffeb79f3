// Element-wise arithmetic on 10^7 float[8] elements from the language, beside
// CPython 3.11 with numpy in the same run:
//   V + W    two column Vectors (the sum of the simplifier's element path)
//   2.5*V    a Vector scaled
//   A*B      two Arrays multiplied element by element (the fast-path road)
// and the kernel's fast loops called directly on the same data (a private
// copy made, then the loop in place): what the fast roads cost without the
// statement around them. numpy computes each into a new array.
// Printed: wall-clock seconds (best of the rounds, interleaved with
// CPython's), the ratios to numpy and the targets: V + W and 2.5*V at most
// 2 x numpy. Every kernel result is checked against the element loop.
// python3 with numpy is the peer (bench/rtable_access_setup.sh installs it).
// Usage: rtable_bulk_elementwise_bench [n] [rounds]   (default 10000000 5)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "rtable/rtable.h"

namespace {

const char kPython[] =
    "import time\n"
    "import numpy as np\n"
    "n = %ld\n"
    "v = np.arange(n, dtype=np.float64) * 0.25 + 1.0\n"
    "w = np.arange(n, dtype=np.float64) * -0.5 + 3.0\n"
    "for f in (lambda: v + w, lambda: 2.5 * v, lambda: v * w):\n"
    "  t = time.perf_counter(); u = f(); print(time.perf_counter() - t)\n";

enum Case { kSum, kScale, kProduct, kCaseCount };
const char *const kLabels[kCaseCount] = {"V + W", "2.5*V", "A*B"};
// The statements, and the operand each case's loop starts from.
const char *const kStatements[kCaseCount] = {"U := V + W:", "U := 2.5*V:", "U := A*B:"};

double First(int64_t i) { return (double)i * 0.25 + 1.0; }
double Second(int64_t i) { return (double)i * -0.5 + 3.0; }
double Expected(Case c, int64_t i) {
  switch (c) {
    case kSum: return First(i) + Second(i);
    case kScale: return 2.5 * First(i);
    default: return First(i) * Second(i);
  }
}

DAG ValueOf(const char *name) {
  DAG value = nullptr;
  char text[64];
  snprintf(text, sizeof text, "%s;", name);
  RunKovraStatement(text, &value);
  return value;
}

// The named rtable's elements set from the element function.
void Fill(const char *name, double (*element)(int64_t), int64_t n) {
  DAG r = ValueOf(name);
  if (r == nullptr || !IsPlainFloatRtable(r) || RtableStorageSize(r) != n) {
    printf("  %s is no float[8] rtable of %ld elements\n", name, (long)n);
    exit(2);
  }
  for (int64_t i = 0; i < n; i++) RtableDoubles(r)[i] = element(i);
}

bool Check(Case c, DAG u, int64_t n) {
  if (u == nullptr || !IsPlainFloatRtable(u) || RtableStorageSize(u) != n) return false;
  for (int64_t i = 0; i < n; i++)
    if (RtableDoubles(u)[i] != Expected(c, i)) return false;
  return true;
}

void KernelCases(int64_t n, Best *language, Best *loops) {
  for (int c = 0; c < kCaseCount; c++) {
    language[c].Keep(RunKovraStatement(kStatements[c]));
    if (!Check((Case)c, ValueOf("U"), n)) printf("  %s: the statement's result differs from the element loop\n", kLabels[c]);
    RunKovraStatement("U := 0:");
  }
  DAG v = ValueOf("A"), w = ValueOf("B"), scale = ValueOf("2.5");
  DAG u = nullptr;
  loops[kSum].Keep(BenchSeconds([&] {
    u = CloneRtableLayout(v, 1);
    AddRtableElementwise(u, w);
  }));
  if (!Check(kSum, u, n)) printf("  the sum loop differs from the element loop\n");
  loops[kScale].Keep(BenchSeconds([&] {
    u = CloneRtableLayout(v, 1);
    ScaleRtableByScalar(u, scale);
  }));
  if (!Check(kScale, u, n)) printf("  the scaling loop differs from the element loop\n");
  loops[kProduct].Keep(BenchSeconds([&] {
    u = CloneRtableLayout(v, 1);
    MultiplyRtableElementwise(u, w);
  }));
  if (!Check(kProduct, u, n)) printf("  the product loop differs from the element loop\n");
  asm volatile("" : : "r"(v), "r"(w), "r"(u) : "memory");
}

const char *Python = nullptr;

void PythonCases(int64_t n, Best *python) {
  char program[sizeof kPython + 32];
  snprintf(program, sizeof program, kPython, (long)n);
  double v[kCaseCount];
  if (Python == nullptr || !RunPythonNumbersWith(Python, program, v, kCaseCount)) return;
  for (int c = 0; c < kCaseCount; c++) python[c].Keep(v[c]);
}

double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

void Verdict(const char *what, double ratio, double limit) {
  printf("    %-28s %6.2f", what, ratio);
  if (ratio <= 0) printf("   (no figure: a side could not run)\n");
  else if (limit > 0) printf("   %s (target <= %.1f)\n", ratio <= limit ? "meets" : "MISSES", limit);
  else printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 10000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: rtable_bulk_elementwise_bench [n >= 1] [rounds]\n");
    return 2;
  }
  Python = PythonWithNumpy();
  if (!StartBenchKernel()) return 2;
  const char *const kMakes[] = {"V := rtable(1..%ld, datatype = float[8], subtype = Vector[column]):",
                                "W := rtable(1..%ld, datatype = float[8], subtype = Vector[column]):",
                                "A := rtable(1..%ld, datatype = float[8]):", "B := rtable(1..%ld, datatype = float[8]):"};
  for (const char *make : kMakes) {
    char text[128];
    snprintf(text, sizeof text, make, (long)n);
    if (RunKovraStatement(text) < 0) return 2;
  }
  Fill("V", First, n), Fill("W", Second, n), Fill("A", First, n), Fill("B", Second, n);
  Best language[kCaseCount], loops[kCaseCount], python[kCaseCount];
  for (int r = 0; r < rounds; r++) {
    KernelCases(n, language, loops);
    PythonCases(n, python);
  }
  printf("%ld float[8] elements, best of %d rounds (wall-clock seconds)\n", (long)n, rounds);
  printf("  %-10s %10s %10s %10s\n", "", "statement", "fast loop", "numpy");
  for (int c = 0; c < kCaseCount; c++)
    printf("  %-10s %10.4f %10.4f %10.4f\n", kLabels[c], language[c].seconds, loops[c].seconds, python[c].seconds);
  for (int c = 0; c < kCaseCount; c++) {
    printf("  %s\n", kLabels[c]);
    Verdict("statement / numpy", Ratio(language[c].seconds, python[c].seconds), c == kProduct ? 0 : 2.0);
    Verdict("fast loop / numpy", Ratio(loops[c].seconds, python[c].seconds), 2.0);
  }
  return 0;
}
