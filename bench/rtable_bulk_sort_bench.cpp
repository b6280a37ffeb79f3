// sort of 10^7 float[8] elements from the language, beside CPython 3.11 with
// numpy's numpy.sort in the same run, on the same data (exact in both: the
// multiplicative hash of the position scaled to [0, 1), made by integer
// arithmetic each side). Printed: wall-clock seconds (best of the rounds,
// interleaved with CPython's), the ratio to numpy and the target: at most
// 1.5 x numpy.sort. The kernel's result is checked against std::sort of the
// same data, and four sampled elements against numpy's sorted array (they
// must be equal exactly).
// bench/rtable_bulk_setup.sh installs the peers (numpy).
// Usage: rtable_bulk_sort_bench [n] [rounds]   (default 10000000 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "rtable/rtable.h"

namespace {

// Prints the seconds of each round, then the four samples.
const char kPython[] =
    "import time\n"
    "import numpy as np\n"
    "n = %ld\n"
    "v = ((np.arange(n, dtype=np.uint64) * np.uint64(2654435761)) %% np.uint64(2**32)).astype(np.float64) / 2.0**32\n"
    "best = None\n"
    "for r in range(%d):\n"
    "  t = time.perf_counter(); s = np.sort(v); e = time.perf_counter() - t\n"
    "  best = e if best is None or e < best else best\n"
    "print(best)\n"
    "for k in (0, n // 3, n // 2, n - 1): print(repr(float(s[k])))\n";

double Element(int64_t i) { return (double)(((uint64_t)i * 2654435761u) % 4294967296u) / 4294967296.0; }

DAG ValueOf(const char *name) {
  DAG value = nullptr;
  char text[64];
  snprintf(text, sizeof text, "%s;", name);
  RunKovraStatement(text, &value);
  return value;
}

int64_t Sample(int s, int64_t n) {
  const int64_t k[4] = {0, n / 3, n / 2, n - 1};
  return k[s];
}

}  // namespace

int main(int argc, char **argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 10000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: rtable_bulk_sort_bench [n >= 1] [rounds]\n");
    return 2;
  }
  const char *python = PythonWithNumpy();
  if (!StartBenchKernel()) return 2;
  char text[128];
  snprintf(text, sizeof text, "V := rtable(1..%ld, datatype = float[8], subtype = Vector[column]):", (long)n);
  if (RunKovraStatement(text) < 0) return 2;
  DAG v = ValueOf("V");
  if (v == nullptr || !IsPlainFloatRtable(v) || RtableStorageSize(v) != n) {
    printf("  V is no float[8] rtable of %ld elements\n", (long)n);
    return 2;
  }
  for (int64_t i = 0; i < n; i++) RtableDoubles(v)[i] = Element(i);
  std::vector<double> expected(RtableDoubles(v), RtableDoubles(v) + n);
  std::sort(expected.begin(), expected.end());
  double kernel = -1;
  for (int r = 0; r < rounds; r++) {
    double s = RunKovraStatement("U := sort(V):");
    if (s >= 0 && (kernel < 0 || s < kernel)) kernel = s;
  }
  DAG u = ValueOf("U");
  bool same = u != nullptr && IsPlainFloatRtable(u) && RtableStorageSize(u) == n &&
              std::equal(expected.begin(), expected.end(), RtableDoubles(u));
  double peer[5] = {-1, 0, 0, 0, 0};
  bool havePython = false;
  if (python != nullptr) {
    char program[sizeof kPython + 64];
    snprintf(program, sizeof program, kPython, (long)n, rounds);
    havePython = RunPythonNumbersWith(python, program, peer, 5);
  }
  printf("sort of %ld float[8] elements, best of %d rounds (wall-clock seconds)\n", (long)n, rounds);
  printf("  kernel %10.4f   numpy.sort %10.4f\n", kernel, havePython ? peer[0] : -1.0);
  printf("  kernel result %s std::sort\n", same ? "equals" : "DIFFERS FROM");
  if (havePython) {
    bool agree = same;
    for (int s = 0; s < 4; s++) agree = agree && RtableDoubles(u)[Sample(s, n)] == peer[s + 1];
    printf("  samples %s numpy's\n", agree ? "agree with" : "DIFFER FROM");
    double ratio = kernel > 0 && peer[0] > 0 ? kernel / peer[0] : 0;
    printf("    %-28s %6.2f   %s (target <= 1.5)\n", "kernel / numpy", ratio, ratio > 0 && ratio <= 1.5 ? "meets" : "MISSES");
  } else {
    printf("    kernel / numpy: no figure (python3 with numpy is not installed)\n");
  }
  return 0;
}
