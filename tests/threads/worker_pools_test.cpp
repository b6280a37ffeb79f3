// Worker pools: dispatch rounds in which every member runs, parking between
// rounds, growing and shrinking, the busy-counter protocol with stealing mark
// stacks; pools of kernel threads that grow through collections and end
// their threads as kernel threads; thread attributes and the processor count.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "eval/errors.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int64_t kMaxMembers = 8;

// Pool threads still inside their worker main (an ending thread's destructors
// run when it exits).
std::atomic<int> LiveWorkers{0};

struct LiveWorker {
  LiveWorker() { LiveWorkers.fetch_add(1); }
  ~LiveWorker() { LiveWorkers.fetch_sub(1); }
};

void TestWorkerMain(int64_t index, void *argument) {
  WorkerPool *pool = static_cast<WorkerPool *>(argument);
  LiveWorker live;
  for (;;) {
    ParkWorker(pool);
    if (pool->publishedFunction != nullptr) pool->publishedFunction(index, pool->publishedArgument);
  }
}

struct RoundLog {
  std::atomic<int> runs[kMaxMembers];
  std::atomic<int> total{0};
};

void CountRun(int64_t index, void *argument) {
  RoundLog *log = static_cast<RoundLog *>(argument);
  log->runs[index].fetch_add(1);
  log->total.fetch_add(1);
}

void CountOtherRun(int64_t index, void *argument) {
  RoundLog *log = static_cast<RoundLog *>(argument);
  log->runs[index].fetch_add(100);
}

class PlainPool : public ::testing::Test {
 protected:
  void Start(int64_t count) { InitWorkerPool(&pool_, kPlainThreadPool, count, kCollectorStackKB, TestWorkerMain, &pool_); }
  // A stop returns once every surplus thread has left its pool; their worker
  // mains finish unwinding a moment later, and the next test counts afresh.
  void TearDown() override {
    StopWorkerPool(&pool_);
    EXPECT_EQ(pool_.size, 1);
    DestroyWorkerPool(&pool_);
    WaitLiveWorkers(0);
  }
  // One dispatch cycle, the test thread taking part as member 0.
  void Round(PoolFunction function, void *argument) {
    WaitWorkersParked(&pool_);
    ResetWorkerPoolRound(&pool_);
    RunOnAllWorkers(&pool_, function, argument);
    if (function != nullptr) function(0, argument);
    WaitWorkersParked(&pool_);
  }
  void WaitLiveWorkers(int count) {
    while (LiveWorkers.load() != count) sched_yield();
  }
  WorkerPool pool_;
};

TEST_F(PlainPool, SizeOneHasNoThreads) {
  Start(1);
  EXPECT_EQ(pool_.size, 1);
  EXPECT_EQ(pool_.threadHandles, nullptr);
  RoundLog log{};
  RunOnAllWorkers(&pool_, CountRun, &log);
  WaitWorkersParked(&pool_);
  EXPECT_EQ(log.total.load(), 0);
  EXPECT_TRUE(IsWorkerPoolIdle(&pool_));
  ResetWorkerPoolRound(&pool_);
  EXPECT_FALSE(IsWorkerPoolIdle(&pool_));
  DecrementPoolBusy(&pool_);
  EXPECT_TRUE(IsWorkerPoolIdle(&pool_));
  EXPECT_TRUE(IsPoolRoundFinished(&pool_));
}

TEST_F(PlainPool, EveryMemberRunsEachDispatchOnce) {
  Start(4);
  ASSERT_EQ(pool_.size, 4);
  WaitLiveWorkers(3);
  EXPECT_TRUE(IsWorkerPoolIdle(&pool_));
  RoundLog log{};
  for (int round = 0; round < 50; round++) Round(CountRun, &log);
  for (int64_t i = 0; i < 4; i++) EXPECT_EQ(log.runs[i].load(), 50) << "member " << i;
}

TEST_F(PlainPool, NullFunctionRerunsThePreviousOne) {
  Start(3);
  RoundLog log{};
  Round(CountRun, &log);
  WaitWorkersParked(&pool_);
  RunOnAllWorkers(&pool_, nullptr, nullptr);
  WaitWorkersParked(&pool_);
  EXPECT_EQ(log.runs[1].load(), 2);
  EXPECT_EQ(log.runs[2].load(), 2);
  EXPECT_EQ(pool_.publishedArgument, &log);
}

TEST_F(PlainPool, ShrinkEndsTheSurplusThreadsAndGrowReusesTheirIndexes) {
  Start(5);
  WaitLiveWorkers(4);
  RoundLog before{};
  Round(CountRun, &before);
  EXPECT_EQ(ResizeWorkerPool(&pool_, 2, kCollectorStackKB, TestWorkerMain, &pool_), 2);
  // The shrink returns once indexes 2-4 have left their worker main for good.
  WaitLiveWorkers(1);
  EXPECT_TRUE(IsWorkerPoolIdle(&pool_));
  RoundLog after{};
  Round(CountRun, &after);
  EXPECT_EQ(after.runs[1].load(), 1);
  for (int64_t i = 2; i < 5; i++) EXPECT_EQ(after.runs[i].load(), 0);
  // The function published before the shrink is still the one a null dispatch reruns.
  EXPECT_EQ(pool_.publishedFunction, CountRun);
  EXPECT_EQ(ResizeWorkerPool(&pool_, 4, kCollectorStackKB, TestWorkerMain, &pool_), 4);
  WaitLiveWorkers(3);
  RoundLog grown{};
  Round(CountOtherRun, &grown);
  for (int64_t i = 1; i < 4; i++) EXPECT_EQ(grown.runs[i].load(), 100) << "member " << i;
  EXPECT_EQ(ResizeWorkerPool(&pool_, 4, kCollectorStackKB, TestWorkerMain, &pool_), 4);
}

// The dispatch-cycle protocol over mark stacks: member 0 is seeded with all
// the work, each item of depth d below 6 makes two children; the others steal.
// The round ends only when every item has been handled.
struct StealRound {
  WorkerPool *pool;
  ThreadLocalMarkStack *stacks[kMaxMembers];
  std::atomic<int64_t> handled{0};
  std::atomic<int64_t> handledBy[kMaxMembers];
};

void HandleItem(StealRound *round, int64_t index, const MarkItem &item) {
  round->handled.fetch_add(1);
  round->handledBy[index].fetch_add(1);
  Word depth = item.w[1];
  if (depth < 6)
    for (int child = 0; child < 2; child++) {
      if (!MarkStackPush(round->stacks[index], 1, depth + 1, 0, 0)) HandleItem(round, index, MarkItem{{1, depth + 1, 0, 0}});
    }
  // Enough work per item that the others find something to steal.
  std::atomic<int> spin{0};
  while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
  }
}

void RunStealRound(int64_t index, void *argument) {
  StealRound *round = static_cast<StealRound *>(argument);
  WorkerPool *pool = round->pool;
  ThreadLocalMarkStack *own = round->stacks[index];
  for (;;) {
    for (MarkItem item = MarkStackPop(own); item.w[0] != 0; item = MarkStackPop(own)) HandleItem(round, index, item);
    DecrementPoolBusy(pool);
    bool found = false;
    while (!found) {
      if (IsPoolRoundFinished(pool)) return;
      for (int64_t victim = 0; victim < pool->size && !found; victim++) {
        if (victim == index || MarkStackIsEmpty(round->stacks[victim])) continue;
        IncrementPoolBusy(pool);
        MarkItem item = MarkStackSteal(round->stacks[victim]);
        if (item.w[0] == 0) {
          DecrementPoolBusy(pool);
          continue;
        }
        found = true;
        HandleItem(round, index, item);
      }
      if (!found) sched_yield();
    }
  }
}

TEST_F(PlainPool, BusyCounterEndsTheRoundOnlyWhenAllWorkIsDone) {
  Start(4);
  StealRound round{};
  round.pool = &pool_;
  std::vector<ThreadLocalMarkStack *> stacks;
  for (int64_t i = 0; i < 4; i++) {
    round.stacks[i] = static_cast<ThreadLocalMarkStack *>(calloc(1, sizeof(ThreadLocalMarkStack)));
    stacks.push_back(round.stacks[i]);
  }
  for (int seed = 0; seed < 64; seed++) ASSERT_EQ(MarkStackPush(round.stacks[0], 1, 0, 0, 0), 1);
  Round(RunStealRound, &round);
  // 64 trees of 2^7 - 1 items each.
  EXPECT_EQ(round.handled.load(), 64 * 127);
  EXPECT_TRUE(IsPoolRoundFinished(&pool_));
  for (int64_t i = 0; i < 4; i++) EXPECT_TRUE(MarkStackIsEmpty(round.stacks[i]));
  for (ThreadLocalMarkStack *s : stacks) free(s);
}

// ---------------------------------------------------------------------------
// Pools of kernel threads (the task scheduler's kind)
// ---------------------------------------------------------------------------

struct KernelPoolSetting {
  WorkerPool *pool;
  // Each new pool thread asks for a collection before it first parks: the
  // controller is still waiting for it to park then.
  bool collectFirst;
};

void *ParkOutside(void *argument) {
  pthread_mutex_unlock(&CollectorMutex);
  ParkWorker(static_cast<WorkerPool *>(argument));
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

// Entered with the kernel mutex held, as kernel-thread functions are; parks
// outside the kernel and runs the published function inside it.
void KernelWorkerMain(int64_t index, void *argument) {
  KernelPoolSetting *setting = static_cast<KernelPoolSetting *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  LiveWorker live;
  if (setting->collectFirst) CollectionRequest(state);
  for (;;) {
    CallOutsideKernel(ParkOutside, setting->pool);
    if (setting->pool->publishedFunction != nullptr)
      setting->pool->publishedFunction(index, setting->pool->publishedArgument);
  }
}

class KernelPool : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    main_ = CurrentThreadState();
    ASSERT_NE(main_->threadRecord, nullptr);
    threadsBefore_ = KernelThreadCount.load();
  }
  _ThreadLocalData *main_ = nullptr;
  int64_t threadsBefore_ = 0;
};

// Growing and shrinking a pool of kernel threads while its new threads ask
// for collections: the controller waits outside the kernel, the collections
// run, and the surplus threads leave the thread table as kernel threads do.
TEST_F(KernelPool, GrowsThroughCollectionsAndShrinkEndsItsKernelThreads) {
  WorkerPool pool;
  KernelPoolSetting setting{&pool, true};
  uint64_t collections = CollectionCount.load();
  InitWorkerPool(&pool, kKernelThreadPool, 4, 0, KernelWorkerMain, &setting);
  ASSERT_EQ(pool.size, 4);
  // Requests made while a collection is under way join it, so three new
  // threads asking at once may be served by fewer than three collections.
  EXPECT_GE(CollectionCount.load(), collections + 1);
  EXPECT_TRUE(IsWorkerPoolIdle(&pool));
  std::vector<int64_t> ids(pool.threadIds, pool.threadIds + 3);
  for (int64_t id : ids) ASSERT_NE(FindKernelThread(id), nullptr) << "thread " << id;

  RoundLog log{};
  ResetWorkerPoolRound(&pool);
  RunOnAllWorkers(&pool, CountRun, &log);
  CountRun(0, &log);
  WaitWorkersParked(&pool);
  for (int64_t i = 0; i < 4; i++) EXPECT_EQ(log.runs[i].load(), 1) << "member " << i;

  EXPECT_EQ(ResizeWorkerPool(&pool, 2, 0, KernelWorkerMain, &setting), 2);
  EXPECT_NE(FindKernelThread(ids[0]), nullptr);
  WaitForKernelThreads(2, &ids[1]);
  for (int64_t id : {ids[1], ids[2]}) EXPECT_EQ(FindKernelThread(id), nullptr) << "thread " << id;
  StopWorkerPool(&pool);
  EXPECT_EQ(pool.size, 1);
  WaitForKernelThreads(1, &ids[0]);
  EXPECT_EQ(FindKernelThread(ids[0]), nullptr);
  DestroyWorkerPool(&pool);
  // Every pool thread's kernel state is gone (an ended thread unwinds its
  // worker main) or parked for reuse; none is left registered.
  int64_t parked = ParkedThreadCount();
  while (KernelThreadCount.load() != threadsBefore_ + parked || LiveWorkers.load() != 0) {
    sched_yield();
    parked = ParkedThreadCount();
  }
  LockKernelMutex(main_);
  StopOtherKernelThreads();
  UnlockKernelMutex(main_);
  EXPECT_EQ(KernelThreadCount.load(), 1);
}

TEST(CollectorThreadAttributes, JoinableWithTheMarkStackSizedStack) {
  pthread_attr_t attributes;
  SetCollectorThreadAttributes(&attributes);
  size_t stackSize = 0;
  int detach = -1;
  pthread_attr_getstacksize(&attributes, &stackSize);
  pthread_attr_getdetachstate(&attributes, &detach);
  EXPECT_EQ(stackSize, size_t(3211264));
  EXPECT_EQ(stackSize, size_t(kCollectorStackKB) * 1024);
  EXPECT_GT(stackSize, sizeof(ThreadLocalMarkStack));
  EXPECT_EQ(detach, PTHREAD_CREATE_JOINABLE);
  pthread_attr_destroy(&attributes);
}

TEST(ProcessorCount, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(ProcessorCount(), CPU_COUNT(&saved));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(ProcessorCount(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// ---------------------------------------------------------------------------
// Thread creation
// ---------------------------------------------------------------------------

std::atomic<int> CreatedRuns{0};
void *CountCreatedRun(void *) {
  CreatedRuns.fetch_add(1);
  return nullptr;
}

TEST(CreateThread, ZeroKilobytesMeansThePlatformDefault) {
  CreatedRuns.store(0);
  pthread_t handle;
  ASSERT_EQ(CreateThread(&handle, 0, CountCreatedRun, nullptr, 1), 1);
  ASSERT_EQ(CreateThread(&handle, kCollectorStackKB, CountCreatedRun, nullptr, 0), 1);
  while (CreatedRuns.load() != 2) sched_yield();
}

TEST(CreateThread, SizesOutsideTheAcceptedRangeAreRefused) {
  struct Case {
    int64_t kilobytes;
    const char *message;
  };
  const Case cases[] = {
      {1, "illegal stack size 1"},
      {-4, "illegal stack size -4"},
      {int64_t(1) << 20 | 1, "illegal stack size 1048577"},
      // 4 TB: a size whose byte count overflows 32 bits is refused, not truncated.
      {int64_t(1) << 32, "illegal stack size 4294967296"},
  };
  CreatedRuns.store(0);
  for (const Case &c : cases) {
    pthread_t handle;
    int code = RunTrapped([&] { CreateThread(&handle, c.kilobytes, CountCreatedRun, nullptr, 0); });
    EXPECT_EQ(code, kJumpError) << c.kilobytes;
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), c.message);
  }
  EXPECT_EQ(CreatedRuns.load(), 0);
}

}  // namespace
