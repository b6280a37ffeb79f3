// One kernel thread multiplies float[8] Matrices through the native products
// of LinearAlgebra:-LA_External (dense by dense through BLAS, and dense by
// NAG-sparse in chunks with safe points between them) while another thread
// allocates and collects. The product runs with its thread out of the
// kernel, so collections go on without it: its operands and result, held
// only by its own frames, must stay marked, and every product must come out
// exactly as the plain loop says (the entries are small integers).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "platform/linear_algebra.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int64_t kSize = 96;
// More stored entries than one chunk of the sparse walk, so that a product
// meets safe points while it is under way.
constexpr int64_t kSparseEntries = 6000;
constexpr int kMaxRounds = 400;
constexpr int kWantedOutsideCollections = 6;

struct Shared {
  std::atomic<KernelThreadRecord *> multiplier{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int64_t> wrong{0}, rounds{0}, collections{0}, outsideCollections{0};
};

DAG NewFloatMatrix(bool sparse) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_FLOAT64;
  settings.subtype = RTABLE_MATRIX;
  settings.numDims = 2;
  if (sparse) {
    settings.storage = RTABLE_SPARSE;
    settings.storageParam2 = 0;
  }
  int64_t bounds[4] = {1, kSize, 1, kSize};
  return CreateRtable(&settings, nullptr, bounds, 0);
}

double DenseValue(int round, int64_t i, int64_t j) { return double((i * 3 + j * 5 + round) % 7) - 3.0; }

// The sparse operand's entries: kSparseEntries distinct positions in an
// order that is neither ascending nor descending, values 1 to 4.
void SparseEntry(int round, int64_t e, int64_t *i, int64_t *j, int64_t *value) {
  int64_t p = (e * 7919 + round) % (kSize * kSize);
  *i = p / kSize;
  *j = p % kSize;
  *value = 1 + (e + round) % 4;
}

// Garbage of every size class the operands could be carved from.
void AllocateGarbage(int64_t count) {
  for (int64_t k = 0; k < count; k++) {
    DAG x = NewInteger(k);
    (void)new3(DagTypeBits(LIST), x, x);
  }
}

void RunMultiplier(void *argument) {
  Shared *s = static_cast<Shared *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  s->multiplier.store(state->threadRecord);
  UnlockKernelMutex(state);
  for (int round = 0; round < kMaxRounds && s->outsideCollections.load() < kWantedOutsideCollections; round++) {
    AllocateGarbage(200);
    DAG a = NewFloatMatrix(false), b = NewFloatMatrix(false), sb = NewFloatMatrix(true);
    DAG c = NewFloatMatrix(false), sc = NewFloatMatrix(false);
    double *ad = static_cast<double *>(RtableData(a)), *bd = static_cast<double *>(RtableData(b));
    for (int64_t j = 0; j < kSize; j++)
      for (int64_t i = 0; i < kSize; i++) {
        ad[i + j * kSize] = DenseValue(round, i, j);
        bd[i + j * kSize] = DenseValue(round + 1, j, i);
      }
    std::vector<double> sparse((size_t)(kSize * kSize), 0.0);
    for (int64_t e = 0; e < kSparseEntries; e++) {
      int64_t i, j, v;
      SparseEntry(round, e, &i, &j, &v);
      StoreIJOnNagSparse(sb, i + 1, j + 1, NewHFloat(double(v)));
      sparse[(size_t)(i + j * kSize)] = double(v);
    }
    LaMatrixMatrixMultiply(new4(DagTypeBits(EXPSEQ), a, b, c));
    LaMatrixMatrixMultiply(new4(DagTypeBits(EXPSEQ), a, sb, sc));
    const double *cd = static_cast<const double *>(RtableData(c)), *scd = static_cast<const double *>(RtableData(sc));
    for (int64_t j = 0; j < kSize; j++)
      for (int64_t i = 0; i < kSize; i++) {
        double dense = 0.0, withSparse = 0.0;
        for (int64_t l = 0; l < kSize; l++) {
          dense += DenseValue(round, i, l) * DenseValue(round + 1, j, l);
          withSparse += DenseValue(round, i, l) * sparse[(size_t)(l + j * kSize)];
        }
        if (cd[i + j * kSize] != dense || scd[i + j * kSize] != withSparse) s->wrong.fetch_add(1);
      }
    s->rounds.fetch_add(1);
  }
  s->done.store(true);
  LockKernelMutex(state);
}

void RunCollector(void *argument) {
  Shared *s = static_cast<Shared *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  // Collections back to back would leave the multiplier no time to run: collect
  // when it is seen outside the kernel until enough such collections ran, and
  // otherwise on every 64th pass.
  for (int64_t pass = 1; !s->done.load(); pass++) {
    AllocateGarbage(100);
    KernelThreadRecord *m = s->multiplier.load();
    // The record's state is written under the kernel mutex.
    LockKernelMutex(state);
    bool outside = m != nullptr && m->state == 2 && BusyOutsideCount.load() > 0;
    UnlockKernelMutex(state);
    bool wanted = outside && s->outsideCollections.load() < kWantedOutsideCollections;
    if ((wanted || pass % 64 == 0) && CollectionMayStart(state)) {
      CollectionRequest(state);
      s->collections.fetch_add(1);
      if (outside) s->outsideCollections.fetch_add(1);
    }
    SafePoint(state);
  }
  LockKernelMutex(state);
}

TEST(LinearAlgebraThreads, ProductsOutsideTheKernelSurviveCollectionsElsewhere) {
  SetMultithreadedMode(1);
  Shared s;
  int64_t ids[2];
  ids[0] = StartKernelThread(RunMultiplier, &s, 0, 1);
  ASSERT_GT(ids[0], 0);
  ids[1] = StartKernelThread(RunCollector, &s, 0, 1);
  ASSERT_GT(ids[1], 0);
  WaitForKernelThreads(2, ids);
  EXPECT_EQ(s.wrong.load(), 0);
  EXPECT_GT(s.rounds.load(), 0);
  EXPECT_GT(s.collections.load(), 0);
  // The multiplying thread was seen outside the kernel while a collection
  // ran without it.
  EXPECT_GT(s.outsideCollections.load(), 0);
  SetMultithreadedMode(0);
}

}  // namespace
