// A collection joined at a safe point can raise from its tail (the thread's
// heap cannot grow, a finaliser fails). At the safe points where a thread is
// between two steps of its bookkeeping the raise must neither end the process
// nor lose a thread: a thread whose function is over drops it and ends or
// parks as usual; a starter in the middle of a hand-over undoes the start,
// keeps the thread for later work, and raises; the stop of the other threads
// goes on. Objects a failed finaliser run did not reach are finalised later,
// exactly once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "eval/errors.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int kModules = 8;

// The finaliser of the test's modules: the first run raises, later runs count.
struct RaisingFinalizer {
  int code = kJumpError;
  std::atomic<int> runs{0};
  std::atomic<int> armed{1};
  std::atomic<int> raised{0};
};
RaisingFinalizer *Finalizer = nullptr;

void RaiseOnFirstUnload(DAG module) {
  (void)module;
  Finalizer->runs.fetch_add(1);
  if (Finalizer->armed.exchange(0) == 0) return;
  _ThreadLocalData *state = CurrentThreadState();
  if (Finalizer->code == kJumpThreadExit) ExitKernelThread(state);
  // A kind of its own, so that a kind left behind shows.
  state->ErrorKind = kErrorInterrupted;
  Finalizer->raised.store(1);
  KernelException("unload failed");
}

// Registered with collections suspended, so that no collection finds them
// dead before the one the test means; nothing keeps them.
__attribute__((noinline)) void RegisterDeadModules(_ThreadLocalData *state) {
  state->suspendDepth++;
  for (int i = 0; i < kModules; i++) RegisterFinalizable(newl2(3, DagTypeBits(MODULE)), state);
  state->suspendDepth--;
}

// Runs on a started thread: registers the modules and asks for a collection
// once the initial thread waits outside the kernel, so that this thread
// meets the collection alone, at the safe point of its end, and runs the
// finalisers after it.
void FinishWithDeadModules(void *argument) {
  auto *initial = static_cast<KernelThreadRecord *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  RegisterDeadModules(state);
  LockKernelMutex(state);
  while (initial->state != 2) {
    UnlockKernelMutex(state);
    sched_yield();
    LockKernelMutex(state);
  }
  SetEventBits(kEventCollect);
}

struct LateCollection {
  std::atomic<int> outside{0};
  _ThreadLocalData *stopping = nullptr;
};

// Runs outside the kernel until the finaliser has raised on the stopping
// thread and that thread has dropped the raise.
void *WaitForTheFinalizerRun(void *argument) {
  auto *late = static_cast<LateCollection *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  late->outside.store(1);
  while (Finalizer->raised.load() == 0 || late->stopping->ErrorKind != kErrorOrdinary) {
    UnlockKernelMutex(state);
    sched_yield();
    LockKernelMutex(state);
  }
  return nullptr;
}

// Runs on a started thread: stays outside the kernel while another thread's
// collection runs the finalisers, then asks for a collection of its own
// before its function is over.
void CollectAfterTheFinalizerRun(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  CallOutsideKernel(WaitForTheFinalizerRun, argument);
  LockKernelMutex(state);
  SetEventBits(kEventCollect);
  WaitAtSafePointFor(state, 0, true);
}

struct Job {
  std::atomic<int> ran{0};
  int32_t errorKind = -1;
};

void RunJob(void *argument) {
  Job *job = static_cast<Job *>(argument);
  job->errorKind = CurrentThreadState()->ErrorKind;
  job->ran.store(1);
}

// The thread sanitizer cannot start threads in the child of a process that
// already runs several.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVRA_UNDER_TSAN 1
#endif
#endif
#ifdef KOVRA_UNDER_TSAN
constexpr bool kNoThreadsAfterFork = true;
#else
constexpr bool kNoThreadsAfterFork = false;
#endif

// A child ends with _exit(0) when all its checks hold, with the number of the
// first that failed otherwise; its alarm ends it when it hangs.
void ExpectChildExitsCleanly(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class SafePointRaise : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    main_ = CurrentThreadState();
    ASSERT_NE(main_->threadRecord, nullptr);
    EndOtherThreads();
    savedAction_ = RunModuleUnloadAction;
    RunModuleUnloadAction = RaiseOnFirstUnload;
    Finalizer = &finalizer_;
  }
  void TearDown() override {
    finalizer_.armed.store(0);
    RunAllFinalizers();
    RunModuleUnloadAction = savedAction_;
    EndOtherThreads();
    Finalizer = nullptr;
  }
  // No other thread, none parked: a forked child must not find records of
  // threads it does not have.
  void EndOtherThreads() {
    LockKernelMutex(main_);
    StopOtherKernelThreads();
    UnlockKernelMutex(main_);
    ASSERT_EQ(ParkedThreadCount(), 0);
  }
  _ThreadLocalData *main_ = nullptr;
  RaisingFinalizer finalizer_;
  FinalizerAction savedAction_ = nullptr;
};

TEST_F(SafePointRaise, AThreadWhoseFunctionIsOverDropsWhatItsLastCollectionRaises) {
  for (int code : {kJumpError, kJumpThreadExit}) {
    SCOPED_TRACE(code == kJumpError ? "an error" : "the thread's exit");
    finalizer_.code = code;
    finalizer_.runs.store(0);
    finalizer_.armed.store(1);
    int64_t id = StartKernelThread(FinishWithDeadModules, main_->threadRecord, 0, 1);
    ASSERT_GT(id, 0);
    WaitForKernelThreads(1, &id);
    EXPECT_EQ(FindKernelThread(id), nullptr);
    EXPECT_EQ(finalizer_.armed.load(), 0) << "no collection found the modules dead";
    EXPECT_FALSE(HasPendingErrorProcs());

    // The thread that dropped the error parked and runs the next function
    // with nothing of that error left; one that exited is gone.
    Job next;
    int64_t nextId = StartKernelThread(RunJob, &next, 0, 1);
    WaitForKernelThreads(1, &nextId);
    EXPECT_EQ(next.ran.load(), 1);
    EXPECT_EQ(next.errorKind, kErrorOrdinary);

    // The modules the failed run did not reach are still registered (the
    // exiting thread had given up the heap they would be registered from).
    RunAllFinalizers();
    if (code == kJumpError) {
      EXPECT_EQ(finalizer_.runs.load(), kModules) << "each module finalised exactly once";
    }
    EXPECT_LE(finalizer_.runs.load(), kModules);
  }
}

// A raise from the collection a starter joins as it hands a thread over:
// the start raises, the thread waits parked instead of being lost, and the
// next start runs on it. In a child: a lost thread would keep the stop of
// the other threads waiting for ever.
TEST_F(SafePointRaise, AStartWhoseHandOverCollectionRaisesKeepsItsThread) {
  if (kNoThreadsAfterFork) {
    GTEST_SKIP() << "threads after a fork under the thread sanitizer";
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    _ThreadLocalData *self = CurrentThreadState();
    int64_t depth = self->suspendDepth;
    RegisterDeadModules(self);
    SetEventBits(kEventCollect);
    Job lost;
    int code = RunTrapped([&] { StartKernelThread(RunJob, &lost, 0, 1); });
    if (code != kJumpError) _exit(10);
    if (finalizer_.armed.load() != 0) _exit(11);
    self->ErrorKind = kErrorOrdinary;
    if (KernelThreadCount.load() - ParkedThreadCount() != 1) _exit(12);
    if (self->suspendDepth != depth || HasPendingErrorProcs()) _exit(13);
    if (pthread_mutex_trylock(&CollectorMutex) != 0) _exit(14);
    pthread_mutex_unlock(&CollectorMutex);
    Job next;
    int64_t id = StartKernelThread(RunJob, &next, 0, 1);
    WaitForKernelThreads(1, &id);
    if (next.ran.load() != 1 || lost.ran.load() != 0) _exit(15);
    LockKernelMutex(self);
    StopOtherKernelThreads();
    UnlockKernelMutex(self);
    if (KernelThreadCount.load() != 1) _exit(16);
    _exit(0);
  }
  ExpectChildExitsCleanly(child);
}

// The stop of the other threads (an event's handler, in its locked region)
// goes on whatever the collection joined by its wait raises, and returns
// with the kernel mutex held, as the region that releases it expects.
TEST_F(SafePointRaise, TheStopOfTheOtherThreadsGoesOnWhateverItsWaitRaises) {
  Job parked;
  int64_t id = StartKernelThread(RunJob, &parked, 0, 1);
  WaitForKernelThreads(1, &id);
  ASSERT_EQ(ParkedThreadCount(), 1);
  RegisterDeadModules(main_);
  LockKernelMutex(main_);
  SetEventBits(kEventCollect);
  int code = RunTrapped([] { StopOtherKernelThreads(); });
  // Held by this thread either way afterwards, for the release below.
  bool held = pthread_mutex_trylock(&CollectorMutex) != 0;
  UnlockKernelMutex(main_);
  EXPECT_EQ(finalizer_.armed.load(), 0) << "no collection found the modules dead";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(held) << "the stop returned without the kernel mutex";
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(ParkedThreadCount(), 0);
  EXPECT_EQ(main_->ErrorKind, kErrorOrdinary);
}

// A thread the stop waits for may still ask for a collection after the
// stop's own wait has raised: the stop must keep meeting collections while it
// waits, not hold every other thread at the rendezvous. In a child, as a
// stop that never ends would hang the test.
TEST_F(SafePointRaise, TheStopOfTheOtherThreadsMeetsCollectionsAfterItsWaitRaised) {
  if (kNoThreadsAfterFork) {
    GTEST_SKIP() << "threads after a fork under the thread sanitizer";
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    _ThreadLocalData *self = CurrentThreadState();
    LateCollection late;
    late.stopping = self;
    int64_t id = StartKernelThread(CollectAfterTheFinalizerRun, &late, 0, 1);
    if (id <= 0) _exit(10);
    while (late.outside.load() == 0) sched_yield();
    RegisterDeadModules(self);
    LockKernelMutex(self);
    SetEventBits(kEventCollect);
    int code = RunTrapped([] { StopOtherKernelThreads(); });
    UnlockKernelMutex(self);
    if (code != 0) _exit(11);
    if (finalizer_.armed.load() != 0) _exit(12);
    if (KernelThreadCount.load() != 1 || ParkedThreadCount() != 0) _exit(13);
    _exit(0);
  }
  ExpectChildExitsCleanly(child);
}

}  // namespace
