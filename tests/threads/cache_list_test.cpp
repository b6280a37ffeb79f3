// The kernel's list of Cache tables made lazily by two first users at once:
// one list is made, and both Caches are on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

std::atomic<int> Arrivals{0};

// The first maker waits a while for a second one to reach the same point: a
// list made outside the lock lets both through, and both make a list.
void WaitForSecondMaker() {
  Arrivals.fetch_add(1);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (Arrivals.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

struct Maker {
  std::atomic<int> *ready;
  DAG cache = nullptr;
};

void MakeCache(void *argument) {
  Maker *m = static_cast<Maker *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  // Both makers start together.
  m->ready->fetch_add(1);
  while (m->ready->load() < 2) std::this_thread::yield();
  m->cache = CacheNew(4, 0);
  LockKernelMutex(state);
}

TEST(CacheList, TwoFirstUsersMakeOneListHoldingBothCaches) {
  SetMultithreadedMode(1);
  DAG kept = CacheList;
  CacheList = nullptr;
  Arrivals.store(0);
  CacheListCreationHook = WaitForSecondMaker;
  std::atomic<int> ready{0};
  Maker makers[2] = {{&ready}, {&ready}};
  int64_t ids[2];
  for (int i = 0; i < 2; i++) {
    ids[i] = StartKernelThread(MakeCache, &makers[i], 0, 1);
    ASSERT_GT(ids[i], 0);
  }
  WaitForKernelThreads(2, ids);
  CacheListCreationHook = nullptr;
  EXPECT_EQ(Arrivals.load(), 1) << "more than one thread made the list";
  ASSERT_NE(CacheList, nullptr);
  for (const Maker &m : makers) {
    ASSERT_NE(m.cache, nullptr);
    EXPECT_NE(TableSearch(CacheList, (Word)m.cache), NotFoundPair()) << "a Cache is missing from the list";
  }
  // The list of the process's earlier Caches comes back.
  CacheList = kept;
}

}  // namespace
