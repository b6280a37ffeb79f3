// The kernel's sparse products beside SciPy's CSR products in the same run: a
// 10^5 x 10^5 float[8] NAG-sparse Matrix with 10^6 entries (ten distinct
// random columns in each row) times a Vector holding all 10^5 entries, and
// times another such Matrix. Timing: interleaved runs, the best of each, wall
// clock on a shared machine, operands already in row-major order (the first
// call, which sorts them, is printed apart). Prints the seconds and the ratio
// kernel/SciPy; the peer is skipped, with a message, when python3 has no scipy.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "python_peer.h"
#include "rtable/bulk/sparse_products.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

constexpr int64_t kSize = 100000;
constexpr int64_t kPerRow = 10;
constexpr int kRoundsVector = 15;
constexpr int kRoundsMatrix = 3;

// The entries written straight into the block, rows in random order so that
// the first product sorts them, as a store-built Matrix would need.
DAG RandomSparseMatrix(uint64_t seed) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.storage = RTABLE_SPARSE;
  s.subtype = RTABLE_MATRIX;
  s.storageParam1 = kSize * kPerRow;
  s.storageParam2 = 0;
  s.numDims = 2;
  int64_t bounds[2 * kRtableMaxDims] = {1, kSize, 1, kSize};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  NagSparseBlock b = ReadNagSparseBlock(r);
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> column(1, kSize);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<int64_t> rows((size_t)kSize);
  for (int64_t i = 0; i < kSize; i++) rows[(size_t)i] = i + 1;
  std::shuffle(rows.begin(), rows.end(), random);
  auto *values = reinterpret_cast<double *>(b.values);
  int64_t e = 0;
  for (int64_t row : rows) {
    int64_t chosen[kPerRow];
    for (int64_t k = 0; k < kPerRow; k++) {
      int64_t c;
      do c = column(random);
      while (std::find(chosen, chosen + k, c) != chosen + k);
      chosen[k] = c;
      b.Index(0, e) = row;
      b.Index(1, e) = c;
      values[e++] = value(random);
    }
  }
  SetRtableRingWord(r, DagLength(r) - 2, (Word)e);
  SetRtableRingWord(r, DagLength(r) - 3, 0);
  return r;
}

DAG FullSparseVector() {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.storage = RTABLE_SPARSE;
  s.subtype = RTABLE_COLUMN;
  s.storageParam1 = kSize;
  s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2 * kRtableMaxDims] = {1, kSize};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  NagSparseBlock b = ReadNagSparseBlock(r);
  auto *values = reinterpret_cast<double *>(b.values);
  for (int64_t i = 0; i < kSize; i++) b.Index(0, i) = i + 1, values[i] = 1.0 + (double)(i % 7);
  SetRtableRingWord(r, DagLength(r) - 2, (Word)kSize);
  SetRtableRingWord(r, DagLength(r) - 3, (Word)kSize);
  return r;
}

// The same structure in SciPy, with numpy's generator: CSR built outside the
// timing; prints the best seconds of A @ x and of A @ B.
const char kPeerProgram[] =
    "import time\n"
    "import numpy as np\n"
    "import scipy.sparse as sp\n"
    "n, k = 100000, 10\n"
    "g = np.random.default_rng(12345)\n"
    "def matrix():\n"
    "    rows = np.repeat(np.arange(n), k)\n"
    "    cols = np.concatenate([g.choice(n, k, replace=False) for _ in range(n)])\n"
    "    return sp.csr_matrix((g.uniform(-1, 1, n * k), (rows, cols)), shape=(n, n))\n"
    "a = matrix(); b = matrix()\n"
    "x = 1.0 + (np.arange(n) % 7)\n"
    "def best(f, rounds):\n"
    "    t = 1e300\n"
    "    for _ in range(rounds):\n"
    "        s = time.perf_counter(); f(); t = min(t, time.perf_counter() - s)\n"
    "    return t\n"
    "print(best(lambda: a @ x, 15))\n"
    "print(best(lambda: a @ b, 3))\n";

const char *PythonWithScipy() {
  static const char *kCandidates[] = {"python3", "/usr/bin/python3"};
  static const char kProbe[] = "import sys\ntry:\n  import scipy.sparse\nexcept ImportError:\n  sys.exit()\nprint(1)\n";
  for (const char *python : kCandidates) {
    double ok;
    if (RunPythonNumbersWith(python, kProbe, &ok, 1)) return python;
  }
  return nullptr;
}

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  DAG A = RandomSparseMatrix(1);
  DAG B = RandomSparseMatrix(2);
  DAG x = FullSparseVector();
  ProtectFromGC(A);
  ProtectFromGC(B);
  ProtectFromGC(x);

  DAG result = nullptr;
  double firstVector = BenchSeconds([&] { result = MultiplySparseMatrixVector(A, x); });
  if (result == nullptr) {
    fprintf(stderr, "the Matrix-Vector product declined\n");
    return 1;
  }
  int64_t vectorEntries = RtableSparseInUse(result);
  double firstMatrix = BenchSeconds([&] { result = MultiplySparseMatrixMatrix(A, B); });
  if (result == nullptr) {
    fprintf(stderr, "the Matrix-Matrix product declined\n");
    return 1;
  }
  int64_t matrixEntries = RtableSparseInUse(result);
  result = nullptr;

  double bestVector = 1e300, bestMatrix = 1e300;
  for (int round = 0; round < kRoundsVector; round++)
    bestVector = std::min(bestVector, BenchSeconds([&] { result = MultiplySparseMatrixVector(A, x); }));
  for (int round = 0; round < kRoundsMatrix; round++) {
    result = nullptr;
    bestMatrix = std::min(bestMatrix, BenchSeconds([&] { result = MultiplySparseMatrixMatrix(A, B); }));
  }

  double peer[2] = {-1, -1};
  const char *python = PythonWithScipy();
  if (python == nullptr)
    printf("peer: no python3 with scipy (bench/rtable_bulk_setup.sh installs python3-scipy); SciPy skipped\n");
  else if (!RunPythonNumbersWith(python, kPeerProgram, peer, 2))
    printf("peer: the SciPy program did not run; SciPy skipped\n");

  printf("10^5 x 10^5 float[8], 10^6 entries; best of %d (vector) and %d (matrix) runs, wall clock\n", kRoundsVector,
         kRoundsMatrix);
  printf("first calls, sorting the operands: Matrix-Vector %.4f s, Matrix-Matrix %.4f s\n", firstVector, firstMatrix);
  printf("result entries: Matrix-Vector %lld, Matrix-Matrix %lld\n", (long long)vectorEntries,
         (long long)matrixEntries);
  printf("%-22s %10s %10s %12s %8s\n", "product", "kernel s", "scipy s", "kernel/scipy", "target");
  const char *names[2] = {"Matrix . Vector", "Matrix . Matrix"};
  double kernel[2] = {bestVector, bestMatrix}, target[2] = {3, 5};
  for (int k = 0; k < 2; k++) {
    if (peer[k] > 0)
      printf("%-22s %10.4f %10.4f %12.2f %8.0f\n", names[k], kernel[k], peer[k], kernel[k] / peer[k], target[k]);
    else
      printf("%-22s %10.4f %10s %12s %8.0f\n", names[k], kernel[k], "-", "-", target[k]);
  }
  return 0;
}
