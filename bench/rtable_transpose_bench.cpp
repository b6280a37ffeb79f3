// kernel/transpose of an n x n float[8] Matrix beside CPython 3.11 with
// numpy's numpy.ascontiguousarray(M.T) of a C-ordered n x n float64 array (a
// real copy with rows and columns exchanged), in one run and interleaved.
// Both sides hold M(i, j) = i + j/8 and check their transpose by the same
// exact weighted sum of its elements in column-major order (every term and
// partial sum is a multiple of 1/8 well below 2^53), so the figures are of
// equal work with equal answers.
// Printed: wall-clock seconds of one transpose (best of the rounds), the
// ratio kernel / numpy (target at most 2), and whether the sums agree.
// python3 with numpy is the peer (bench/rtable_access_setup.sh installs it).
// Usage: rtable_transpose_bench [n] [rounds]   (default 4000 5)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "eval/eval.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "rtable/rtable_record.h"

namespace {

const char kPython[] =
    "import time\n"
    "import numpy as np\n"
    "n, rounds = %d, %d\n"
    "i = np.arange(1, n + 1, dtype=np.float64)\n"
    "M = i[:, None] + i[None, :] / 8.0\n"
    "best = None\n"
    "for r in range(rounds):\n"
    "  t = time.perf_counter(); T = np.ascontiguousarray(M.T); s = time.perf_counter() - t\n"
    "  best = s if best is None or s < best else best\n"
    "w = (np.arange(n * n) %% 1000 + 1).astype(np.float64)\n"
    "print(best)\n"
    "print(float(np.dot(T.ravel(order='F'), w)))\n";

// The same weighted sum over the element block of a float[8] rtable.
double WeightedSum(DAG r) {
  const double *d = static_cast<const double *>(RtableData(r));
  int64_t count = RtableStorageSize(r);
  double s = 0;
  for (int64_t k = 0; k < count; k++) s += d[k] * (double)(k % 1000 + 1);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 4000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: rtable_transpose_bench [n >= 1] [rounds]\n");
    return 2;
  }
  const char *python = PythonWithNumpy();
  if (!StartBenchKernel()) return 2;
  char text[256];
  snprintf(text, sizeof text, "M := rtable(1..%d, 1..%d, (i, j) -> i + j/8., subtype = Matrix, datatype = float[8]):", n,
           n);
  if (RunKovraStatement(text) < 0) return 2;
  double kernel = -1;
  for (int r = 0; r < rounds; r++) {
    // The previous transpose is dropped first, as numpy's is.
    RunKovraStatement("T := 0: gc():");
    double s = RunKovraStatement("T := `kernel/transpose`(M):");
    if (s >= 0 && (kernel < 0 || s < kernel)) kernel = s;
  }
  DAG T = nullptr;
  double kernelSum = RunKovraStatement("T;", &T) >= 0 && IsType(T, RTABLE) ? WeightedSum(T) : -1;
  double peer[2] = {-1, -1};
  if (python != nullptr) {
    char program[sizeof kPython + 32];
    snprintf(program, sizeof program, kPython, n, rounds);
    if (!RunPythonNumbersWith(python, program, peer, 2)) peer[0] = peer[1] = -1;
  }
  printf("kernel/transpose of a %d x %d float[8] Matrix, best of %d rounds (wall-clock seconds)\n", n, n, rounds);
  printf("  kernel  %9.4f\n  numpy   %9.4f   numpy.ascontiguousarray(M.T)\n", kernel, peer[0]);
  if (kernel > 0 && peer[0] > 0) {
    double ratio = kernel / peer[0];
    printf("  kernel / numpy %5.2f   %s (target <= 2.0)\n", ratio, ratio <= 2.0 ? "meets" : "MISSES");
  } else {
    printf("  kernel / numpy: no figure (a side could not run)\n");
  }
  if (peer[1] >= 0) printf("  results %s (weighted sums %.1f and %.1f)\n", kernelSum == peer[1] ? "agree" : "DIFFER",
                           kernelSum, peer[1]);
  return 0;
}
