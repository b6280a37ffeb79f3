// The product `.` of two n x n float[8] (and complex[8]) Matrices in the
// kernel, beside cblas_dgemm (cblas_zgemm) called directly and CPython 3.11
// with numpy's `@`, with OpenBLAS on one thread and on every core
// (OPENBLAS_NUM_THREADS). Each side is timed around the product alone, best
// of three; the kernel's product runs in the terminal host, through the
// library's `.`, builtin_dot and the external routine. The kernel's and
// numpy's results on the same Matrices must agree (their traces, relative
// 1e-9). Targets: at most 1.1 x the direct call and 1.1 x numpy.
// bench/rtable_bulk_setup.sh installs the peers (numpy, scipy, OpenBLAS).
// Usage: rtable_bulk_bench [threads]   (default: 1 and every core)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "python_peer.h"

namespace {

struct Size {
  int n;
  bool complex;
};
const Size kSizes[] = {{500, false}, {1000, false}, {2000, false}, {1000, true}};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

// Per size: seconds, trace (real part), trace (imaginary part).
const char kKernelProgram[] =
    "f := (i, j) -> ((7*i + 3*j) mod 11)/10.: g := (i, j) -> f(i, j) + I*(((i + 2*j) mod 5)/10.):\n"
    "for k in [[500, 0], [1000, 0], [2000, 0], [1000, 1]] do\n"
    "  n := k[1]:\n"
    "  if k[2] = 0 then F := rtable(1..n, 1..n, f, datatype = float[8], subtype = Matrix):\n"
    "  else F := rtable(1..n, 1..n, g, datatype = complex[8], subtype = Matrix): end if:\n"
    "  best := infinity:\n"
    "  for r to 3 do st := time[real](): C := F . F: best := min(best, time[real]() - st) end do:\n"
    "  t := add(C[i, i], i = 1..n):\n"
    "  printf(\"%.6f %.12e %.12e\\n\", best, Re(t), Im(t));\n"
    "end do:\n";

const char kPythonProgram[] =
    "import time\n"
    "import numpy as np\n"
    "for n, z in ((500, 0), (1000, 0), (2000, 0), (1000, 1)):\n"
    "  i, j = np.indices((n, n)) + 1\n"
    "  a = ((7 * i + 3 * j) % 11) / 10.0\n"
    "  if z: a = a + 1j * (((i + 2 * j) % 5) / 10.0)\n"
    "  a = np.asfortranarray(a)\n"
    "  best = 1e300\n"
    "  for r in range(3):\n"
    "    t = time.perf_counter(); c = a @ a; best = min(best, time.perf_counter() - t)\n"
    "  tr = np.trace(c)\n"
    "  print('%.6f %.12e %.12e' % (best, tr.real, tr.imag))\n";

double DirectCall(const Size &s) {
  // The command holds only the peer's path and numbers of this program.
  char command[512];
  snprintf(command, sizeof command, "%s %d 3%s", CBLAS_PEER, s.n, s.complex ? " z" : "");
  FILE *p = popen(command, "r");
  double seconds = -1;
  if (p != nullptr) {
    if (fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
  }
  return seconds;
}

double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

void Verdict(const char *what, double ratio, double limit) {
  printf("    %-22s %6.2f", what, ratio);
  if (ratio <= 0) printf("   (no figure: a side did not run)\n");
  else printf("   %s (target <= %.1f)\n", ratio <= limit ? "meets" : "MISSES", limit);
}

void RunWithThreads(int threads, const char *python) {
  setenv("OPENBLAS_NUM_THREADS", std::to_string(threads).c_str(), 1);
  double kernel[3 * kSizeCount], numpy[3 * kSizeCount];
  bool haveKernel = RunPythonNumbersWith(KOVRA_HOST " -q", kKernelProgram, kernel, 3 * kSizeCount);
  bool haveNumpy = python != nullptr && RunPythonNumbersWith(python, kPythonProgram, numpy, 3 * kSizeCount);
  if (!haveKernel) printf("  the kernel's program did not run\n");
  printf("OpenBLAS on %d thread%s (seconds, best of 3)\n", threads, threads == 1 ? "" : "s");
  printf("  %-18s %9s %9s %9s\n", "", "kernel", "direct", "numpy");
  for (int k = 0; k < kSizeCount; k++) {
    const Size &s = kSizes[k];
    double direct = DirectCall(s);
    double kt = haveKernel ? kernel[3 * k] : -1, nt = haveNumpy ? numpy[3 * k] : -1;
    char label[64];
    snprintf(label, sizeof label, "%s %d x %d", s.complex ? "complex[8]" : "float[8]", s.n, s.n);
    printf("  %-18s %9.4f %9.4f %9.4f\n", label, kt, direct, nt);
    Verdict("kernel / direct", Ratio(kt, direct), 1.1);
    Verdict("kernel / numpy", Ratio(kt, nt), 1.1);
    if (haveKernel && haveNumpy) {
      double dr = kernel[3 * k + 1] - numpy[3 * k + 1], di = kernel[3 * k + 2] - numpy[3 * k + 2];
      double size = std::hypot(numpy[3 * k + 1], numpy[3 * k + 2]);
      bool agree = std::hypot(dr, di) <= 1e-9 * (size > 1 ? size : 1);
      printf("    traces %s (kernel %.10g%+.10gi, numpy %.10g%+.10gi)\n", agree ? "agree" : "DIFFER", kernel[3 * k + 1],
             kernel[3 * k + 2], numpy[3 * k + 1], numpy[3 * k + 2]);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *python = PythonWithNumpy();
  if (argc > 1) {
    int threads = atoi(argv[1]);
    if (threads < 1) {
      fprintf(stderr, "usage: rtable_bulk_bench [threads >= 1]\n");
      return 2;
    }
    RunWithThreads(threads, python);
    return 0;
  }
  RunWithThreads(1, python);
  int cores = (int)std::thread::hardware_concurrency();
  if (cores > 1) RunWithThreads(cores, python);
  return 0;
}
