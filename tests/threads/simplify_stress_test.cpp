// Eight kernel threads build and simplify the same expressions at once, with
// collections running between them: every value has one shared copy (the
// same address on every thread and across collections), the simplification
// table grows past its first size while they insert, and counters kept in a
// shared table under its address lock lose no increment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int kThreads = 8;
// Distinct values: each has at least three nodes of its own (its sum, its
// argument sequence and its call), so together they need more slots than the
// table's first 32,768.
constexpr int kValues = 12000;
constexpr int kNames = 64;
// A collection asked for by one of the threads every so many expressions.
constexpr int kCollectEvery = 4000;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVRA_STRESS_UNDER_TSAN 1
#endif
#endif

// Expressions per thread: 10^5, fewer where every access is slowed by the
// thread sanitizer or every few allocations collect (KOVRA_GC_STRESS).
int ExpressionsPerThread() {
#ifdef KOVRA_STRESS_UNDER_TSAN
  return 2 * kValues;
#else
  return CollectionStressInterval != 0 ? kValues : 100000;
#endif
}

// The value the k-th expression of thread t builds: every thread goes over
// all values, each from its own starting point and in its own order.
int ValueOf(int t, int k) { return int((int64_t(k) * 7 + int64_t(t) * 1511) % kValues); }

// F(v^2 + (i+1), [i mod 100, v^2]) with v one of kNames names: the power and
// the list are shared by many values, the sum and the call are the value's own.
DAG BuildExpression(int i, _ThreadLocalData *state) {
  char name[16];
  snprintf(name, sizeof name, "stress_v%d", i % kNames);
  DAG v = naminstall(name);
  DAG square = new3(DagTypeBits(POWER), v, ImmediateInt(2));
  DAG sum = new5(DagTypeBits(SUM), square, ImmediateInt(1), ImmediateInt(i + 1), ImmediateInt(1));
  DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(i % 100), square));
  DAG call = new3(DagTypeBits(FUNCTION), naminstall("stress_F"), new3(DagTypeBits(EXPSEQ), sum, list));
  return Simplify(call, 1, state);
}

struct Shared {
  DAG answers[kThreads];  // per thread, EXPSEQ: slot i + 1 holds value i's result
  DAG counts;             // result -> number of times any thread built it
  int perThread = 0;
  std::atomic<int64_t> changedAddress{0}, unsimplified{0}, collections{0};
};

struct Worker {
  Shared *shared;
  int index;
};

void RunWorker(void *argument) {
  Worker *w = static_cast<Worker *>(argument);
  Shared *s = w->shared;
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  DAG mine = s->answers[w->index];
  for (int k = 0; k < s->perThread; k++) {
    int i = ValueOf(w->index, k);
    DAG r = BuildExpression(i, state);
    if (!IsNode(r) || !IsSimplified(r)) s->unsimplified.fetch_add(1, std::memory_order_relaxed);
    DAG &slot = DagOp(mine, Word(i + 1));
    if (slot == nullptr)
      slot = r;
    else if (slot != r)
      s->changedAddress.fetch_add(1, std::memory_order_relaxed);
    {
      AddressLockRegion lock(s->counts, state);
      Word *pair = TableSearch(s->counts, (Word)r);
      if (Found(pair))
        pair[1] = (Word)ImmediateInt(ImmediateValue((DAG)pair[1]) + 1);
      else
        TableInsert(s->counts, (Word)r, (Word)ImmediateInt(1));
    }
    if (w->index == 0 && k % kCollectEvery == kCollectEvery - 1 && CollectionMayStart(state)) {
      CollectionRequest(state);
      s->collections.fetch_add(1, std::memory_order_relaxed);
    }
  }
  LockKernelMutex(state);
}

TEST(SimplifyStress, EightThreadsShareOneCopyOfEachValueAcrossCollections) {
  SetMultithreadedMode(1);
  _ThreadLocalData *self = CurrentThreadState();
  ASSERT_NE(self->threadRecord, nullptr);
  int64_t slotsBefore = UniqueDagTableSlots(&SimplificationTable);
  uint64_t collectionsBefore = CollectionCount.load();

  Shared s;
  s.perThread = ExpressionsPerThread();
  for (DAG &a : s.answers) {
    a = newl2(kValues + 1, DagTypeBits(EXPSEQ));
    ProtectFromGC(a);
  }
  s.counts = newhashtab(1024);
  ProtectFromGC(s.counts);

  Worker workers[kThreads];
  int64_t ids[kThreads];
  for (int t = 0; t < kThreads; t++) {
    workers[t] = {&s, t};
    ids[t] = StartKernelThread(RunWorker, &workers[t], 0, 1);
    ASSERT_GT(ids[t], 0);
  }
  WaitForKernelThreads(kThreads, ids);

  EXPECT_EQ(s.unsimplified.load(), 0);
  EXPECT_EQ(s.changedAddress.load(), 0) << "a value's shared copy changed address on one thread";
  EXPECT_GT(s.collections.load(), 0);
  EXPECT_GE(CollectionCount.load() - collectionsBefore, uint64_t(s.collections.load()));

  // One shared copy: the same address on every thread, found again for a node
  // built afresh now.
  std::vector<int64_t> builds(kValues, 0);
  for (int t = 0; t < kThreads; t++)
    for (int k = 0; k < s.perThread; k++) builds[ValueOf(t, k)]++;
  int64_t differing = 0, missing = 0;
  for (int i = 0; i < kValues; i++) {
    DAG first = DagOp(s.answers[0], Word(i + 1));
    if (builds[i] == 0) continue;
    if (first == nullptr) {
      missing++;
      continue;
    }
    for (int t = 1; t < kThreads; t++)
      if (DagOp(s.answers[t], Word(i + 1)) != first) differing++;
    if (BuildExpression(i, self) != first) differing++;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(differing, 0);

  // No lost update: one counter per value, each counting every build of it.
  int64_t keys = 0, total = 0, wrong = 0;
  TableIterator it;
  if (StartTableIteration(s.counts, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      keys++;
      total += ImmediateValue((DAG)pair[1]);
    }
  for (int i = 0; i < kValues; i++) {
    if (builds[i] == 0) continue;
    Word *pair = TableSearch(s.counts, (Word)DagOp(s.answers[0], Word(i + 1)));
    if (!Found(pair) || ImmediateValue((DAG)pair[1]) != builds[i]) wrong++;
  }
  EXPECT_EQ(keys, kValues);
  EXPECT_EQ(total, int64_t(kThreads) * s.perThread);
  EXPECT_EQ(wrong, 0);

  // The values alone outnumber the first block's slots: the table grew while
  // the threads inserted, and kept every entry through the migration.
  EXPECT_GT(UniqueDagTableSlots(&SimplificationTable), slotsBefore);
  EXPECT_GE(CountUniqueDagEntries(&SimplificationTable), int64_t(3) * kValues);

  for (DAG a : s.answers) AllowGC(a);
  AllowGC(s.counts);
}

}  // namespace
