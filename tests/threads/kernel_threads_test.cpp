// Kernel threads and the thread table: starting a function on a thread of
// its own, parking and reuse under the parked limit, stack-size matching,
// ending from inside a function, a start that cannot create its thread,
// waiting for threads, the table walk and the re-initialisation that restarts
// the ids.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "eval/errors.h"
#include "threads/kernel_mutex.h"

namespace {

// What a started thread runs: like every kernel-thread function it is entered
// with the kernel mutex held and lets it go while it works.
struct Job {
  std::function<void()> body;
  pthread_t thread{};
  _ThreadLocalData *state = nullptr;
  int64_t recordId = -2;
  int32_t recordState = -1;  // when the function was entered
  std::atomic<int> finished{0};
};

void RunJob(void *argument) {
  Job *job = static_cast<Job *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  job->recordState = state->threadRecord->state;
  UnlockKernelMutex(state);
  job->thread = pthread_self();
  job->state = state;
  job->recordId = state->threadRecord->id;
  job->finished.store(1);
  if (job->body) job->body();
  LockKernelMutex(state);
}

// Runs `done` to completion outside the kernel: a kernel thread that blocks
// or spins for another thread must not count as a participant meanwhile, or
// a collection requested by any thread waits for it forever.
void WaitOutsideKernel(const std::function<void()> &wait) {
  CallOutsideKernel(
      [](void *argument) -> void * {
        pthread_mutex_unlock(&CollectorMutex);
        (*static_cast<const std::function<void()> *>(argument))();
        pthread_mutex_lock(&CollectorMutex);
        return nullptr;
      },
      const_cast<std::function<void()> *>(&wait));
}

// A gate a job waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable c;
  bool open = false;
  bool reached = false;
  void Wait() {
    WaitOutsideKernel([&] {
      std::unique_lock<std::mutex> lock(m);
      reached = true;
      c.notify_all();
      c.wait(lock, [&] { return open; });
    });
  }
  void AwaitReached() {
    WaitOutsideKernel([&] {
      std::unique_lock<std::mutex> lock(m);
      c.wait(lock, [&] { return reached; });
    });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    c.notify_all();
  }
};

class KernelThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    main_ = CurrentThreadState();
    ASSERT_NE(main_->threadRecord, nullptr);
    EndOtherThreads();
  }
  void TearDown() override { EndOtherThreads(); }
  // Leaves the initial thread alone: no parked thread, count 1.
  void EndOtherThreads() {
    LockKernelMutex(main_);
    StopOtherKernelThreads();
    UnlockKernelMutex(main_);
    ASSERT_EQ(KernelThreadCount.load(), 1);
    ASSERT_EQ(ParkedThreadCount(), 0);
  }
  void Finish(int64_t id) {
    WaitForKernelThreads(1, &id);
    EXPECT_EQ(FindKernelThread(id), nullptr);
  }
  static void AwaitThreadCount(int64_t count) {
    WaitOutsideKernel([&] {
      while (KernelThreadCount.load() != count) sched_yield();
    });
  }
  _ThreadLocalData *main_ = nullptr;
};

int CountVisit(_ThreadLocalData *state, void *data) {
  static_cast<std::vector<_ThreadLocalData *> *>(data)->push_back(state);
  return 1;
}

int StopAtFirst(_ThreadLocalData *state, void *data) {
  (void)state;
  ++*static_cast<int *>(data);
  return 0;
}

TEST_F(KernelThreads, StartRunsTheFunctionOnARegisteredThreadOfItsOwn) {
  Gate gate;
  Job job;
  job.body = [&] { gate.Wait(); };
  int64_t participants = ParticipantCount;
  int64_t id = StartKernelThread(RunJob, &job, 0, 1);
  ASSERT_GT(id, 0);
  gate.AwaitReached();
  EXPECT_EQ(job.recordId, id);
  EXPECT_NE(job.state, main_);
  EXPECT_FALSE(IsMainKernelThread(job.state));
  EXPECT_TRUE(IsMainKernelThread(main_));
  KernelThreadRecord *record = FindKernelThread(id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kernelState, job.state);
  // In the kernel when the function starts; outside while it waits at the gate.
  EXPECT_EQ(job.recordState, 1);
  EXPECT_EQ(record->state, 2);
  EXPECT_EQ(FindKernelThread(0), main_->threadRecord);
  LockKernelMutex(main_);
  EXPECT_EQ(ParticipantCount, participants);
  std::vector<_ThreadLocalData *> visited;
  EXPECT_EQ(ForEachKernelThread(CountVisit, &visited), 1);
  int calls = 0;
  EXPECT_EQ(ForEachKernelThread(StopAtFirst, &calls), 0);
  UnlockKernelMutex(main_);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_NE(std::find(visited.begin(), visited.end(), main_), visited.end());
  EXPECT_NE(std::find(visited.begin(), visited.end(), job.state), visited.end());
  // The job waits outside the kernel: a collection does not wait for it.
  uint64_t collections = CollectionCount.load();
  CollectionRequest(main_);
  EXPECT_EQ(CollectionCount.load(), collections + 1);
  gate.Open();
  Finish(id);
  EXPECT_EQ(ParticipantCount, participants);
}

// With the default limit 2 a thread whose function returns while it and the
// initial thread exist parks, and the next start that fits reuses it.
TEST_F(KernelThreads, FinishedThreadParksAndIsReused) {
  Job first;
  int64_t a = StartKernelThread(RunJob, &first, 0, 1);
  Finish(a);
  EXPECT_EQ(ParkedThreadCount(), 1);
  EXPECT_EQ(KernelThreadCount.load(), 2);
  std::vector<_ThreadLocalData *> visited;
  ForEachKernelThread(CountVisit, &visited);
  EXPECT_EQ(visited, std::vector<_ThreadLocalData *>{main_});
  Job second;
  int64_t b = StartKernelThread(RunJob, &second, 0, 1);
  EXPECT_GT(b, a);
  Finish(b);
  EXPECT_TRUE(pthread_equal(first.thread, second.thread));
  EXPECT_EQ(second.state, first.state);
  EXPECT_EQ(ParkedThreadCount(), 1);
}

TEST_F(KernelThreads, ThreadEndsWhenMoreThanTheLimitExist) {
  Gate gate;
  Job blocker;
  blocker.body = [&] { gate.Wait(); };
  int64_t b = StartKernelThread(RunJob, &blocker, 0, 1);
  gate.AwaitReached();
  Job finisher;
  int64_t f = StartKernelThread(RunJob, &finisher, 0, 1);
  Finish(f);
  AwaitThreadCount(2);
  EXPECT_EQ(ParkedThreadCount(), 0);
  gate.Open();
  Finish(b);
  EXPECT_EQ(ParkedThreadCount(), 1);
}

TEST_F(KernelThreads, LargerStackThanAnyParkedThreadMakesANewThread) {
  Job small;
  Finish(StartKernelThread(RunJob, &small, 0, 1));
  ASSERT_EQ(ParkedThreadCount(), 1);
  Gate gate;
  Job large;
  large.body = [&] { gate.Wait(); };
  int64_t id = StartKernelThread(RunJob, &large, 4096, 1);
  gate.AwaitReached();
  EXPECT_FALSE(pthread_equal(small.thread, large.thread));
  EXPECT_EQ(ParkedThreadCount(), 1);
  EXPECT_EQ(FindKernelThread(id)->stackSizeKB, 4096);
  gate.Open();
  Finish(id);
  // Three threads existed when it finished: it ended, the small one stays parked.
  AwaitThreadCount(2);
  EXPECT_EQ(ParkedThreadCount(), 1);
}

TEST_F(KernelThreads, ExitFromInsideTheFunctionEndsTheThreadDespiteTheLimit) {
  Job job;
  std::atomic<int> after{0};
  job.body = [&] {
    _ThreadLocalData *state = CurrentThreadState();
    ExitKernelThread(state);
    after.store(1);
  };
  int64_t id = StartKernelThread(RunJob, &job, 0, 1);
  Finish(id);
  AwaitThreadCount(1);
  EXPECT_EQ(after.load(), 0);
  EXPECT_EQ(ParkedThreadCount(), 0);
}

TEST_F(KernelThreads, WaitingForUnregisteredIdsReturnsAtOnce) {
  int64_t ids[] = {987654321, -7, 0x7fffffff};
  WaitForKernelThreads(3, ids);
  WaitForKernelThreads(0, nullptr);
  EXPECT_EQ(FindKernelThread(-7), nullptr);
}

TEST_F(KernelThreads, StopOtherKernelThreadsWaitsForRunningAndEndsParkedThreads) {
  Job parked;
  Finish(StartKernelThread(RunJob, &parked, 0, 1));
  std::atomic<int> done{0};
  Job running;
  running.body = [&] {
    for (int i = 0; i < 1000; i++) sched_yield();
    done.store(1);
  };
  StartKernelThread(RunJob, &running, 0, 1);
  LockKernelMutex(main_);
  StopOtherKernelThreads();
  UnlockKernelMutex(main_);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(ParkedThreadCount(), 0);
}

// A start whose thread cannot be created (no address space for its stack),
// without raise: -1, and nothing left behind: no count changed, no lock held,
// no error procedure or suspend depth. In a child, whose address space the
// test may limit.
TEST_F(KernelThreads, FailedStartWithoutRaiseLeavesNothingBehind) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // The thread sanitizer's shadow memory needs address space that the limit
  // below takes away.
  GTEST_SKIP() << "address-space limit under the thread sanitizer";
#endif
#endif
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    // Room for the child as it is, not for a 1 GiB stack.
    FILE *statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1) _exit(10);
    fclose(statm);
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (256ull << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    _ThreadLocalData *self = CurrentThreadState();
    int64_t threads = KernelThreadCount.load();
    int64_t participants = ParticipantCount;
    int64_t depth = self->suspendDepth;
    Job job;
    int64_t id = StartKernelThread(RunJob, &job, int64_t(1) << 20, 0);
    if (id != -1) _exit(12);
    if (KernelThreadCount.load() != threads || ParticipantCount != participants) _exit(13);
    if (self->suspendDepth != depth || HasPendingErrorProcs()) _exit(14);
    if (pthread_mutex_trylock(&CollectorMutex) != 0) _exit(15);
    pthread_mutex_unlock(&CollectorMutex);
    if (job.finished.load() != 0) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The re-initialisation of a restart: parked threads end, ids start at 1
// again and the initial thread is registered as 0 once more.
TEST_F(KernelThreads, ResetEndsParkedThreadsAndRestartsTheIds) {
  Job parked;
  Finish(StartKernelThread(RunJob, &parked, 0, 1));
  ASSERT_EQ(ParkedThreadCount(), 1);
  FreeKernelThreadRecord(main_);
  EXPECT_EQ(main_->threadRecord, nullptr);
  ResetKernelThreads(1);
  EXPECT_EQ(ParkedThreadCount(), 0);
  AllocKernelThreadRecord(main_);
  EXPECT_EQ(main_->threadRecord->id, 0);
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(ParticipantCount, 1);
  Job first, second;
  int64_t a = StartKernelThread(RunJob, &first, 0, 1);
  Finish(a);
  int64_t b = StartKernelThread(RunJob, &second, 0, 1);
  Finish(b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

}  // namespace
