// zip(`+`, V, W) of two float[8] Arrays of 10^7 elements beside numpy's V + W
// in the same run (also `*` and `/`, and a procedure through the general
// engine on 10^5 elements for scale). Timing: the best of several wall-clock
// runs, the result allocation included on both sides. Prints the seconds and
// the ratio kernel/numpy; numpy is skipped, with a message, when python3 has
// none.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "bench_support.h"
#include "python_peer.h"
#include "rtable/bulk/zip.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

constexpr int64_t kSize = 10000000;
constexpr int kRounds = 7;

DAG RandomFloatArray(int64_t n, uint64_t seed) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.numDims = 1;
  int64_t bounds[2 * kRtableMaxDims] = {1, n};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(0.5, 2.0);
  double *d = RtableDoubles(r);
  for (int64_t i = 0; i < n; i++) d[i] = value(random);
  return r;
}

DAG ZipArgs(const char *f, DAG a, DAG b) {
  DAG s = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = BenchValue(f);
  DagOp(s, 2) = a;
  DagOp(s, 3) = b;
  return s;
}

const char kPeerProgram[] =
    "import time\n"
    "import numpy as np\n"
    "g = np.random.default_rng(1)\n"
    "v = g.uniform(0.5, 2.0, 10000000); w = g.uniform(0.5, 2.0, 10000000)\n"
    "def best(f):\n"
    "    t = 1e300\n"
    "    for _ in range(7):\n"
    "        s = time.perf_counter(); f(); t = min(t, time.perf_counter() - s)\n"
    "    return t\n"
    "print(best(lambda: v + w))\n"
    "print(best(lambda: v * w))\n"
    "print(best(lambda: v / w))\n";

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  DAG v = RandomFloatArray(kSize, 1), w = RandomFloatArray(kSize, 2);
  ProtectFromGC(v);
  ProtectFromGC(w);
  const char *ops[3] = {"`+`", "`*`", "`/`"};
  double kernel[3];
  _ThreadLocalData *state = CurrentThreadState();
  for (int k = 0; k < 3; k++) {
    DAG args = ZipArgs(ops[k], v, w);
    ProtectFromGC(args);
    kernel[k] = 1e300;
    for (int round = 0; round < kRounds; round++) {
      DAG r = nullptr;
      kernel[k] = std::min(kernel[k], BenchSeconds([&] { r = RtableZip(args, false, false, state); }));
      if (r == nullptr || RtableDatatypeCodeOf(r) != RTABLE_FLOAT64) {
        fprintf(stderr, "zip did not answer a float[8] Array\n");
        return 1;
      }
      DisposeRtable(r);
    }
  }
  // The general engine, for scale: a procedure per element.
  DAG sv = RandomFloatArray(100000, 3), sw = RandomFloatArray(100000, 4);
  ProtectFromGC(sv);
  ProtectFromGC(sw);
  DAG general = ZipArgs("(x, y) -> x + y", sv, sw);
  ProtectFromGC(general);
  double generalSeconds = BenchSeconds([&] { RtableZip(general, false, false, state); });

  double peer[3] = {-1, -1, -1};
  const char *python = PythonWithNumpy();
  if (python == nullptr)
    printf("peer: no python3 with numpy (bench/rtable_bulk_setup.sh installs python3-numpy); numpy skipped\n");
  else if (!RunPythonNumbersWith(python, kPeerProgram, peer, 3))
    printf("peer: the numpy program did not run; numpy skipped\n");

  printf("zip over two float[8] Arrays of 10^7 elements; best of %d runs, wall clock\n", kRounds);
  printf("%-18s %10s %10s %12s %8s\n", "operation", "kernel s", "numpy s", "kernel/numpy", "target");
  const char *names[3] = {"zip(`+`, V, W)", "zip(`*`, V, W)", "zip(`/`, V, W)"};
  for (int k = 0; k < 3; k++) {
    if (peer[k] > 0)
      printf("%-18s %10.4f %10.4f %12.2f %8d\n", names[k], kernel[k], peer[k], kernel[k] / peer[k], 5);
    else
      printf("%-18s %10.4f %10s %12s %8d\n", names[k], kernel[k], "-", "-", 5);
  }
  printf("general engine, (x, y) -> x + y over 10^5 elements: %.4f s\n", generalSeconds);
  return 0;
}
