// Language-level mutexes and condition variables: ids and buckets, the
// argument and state errors with their exact texts, the hand-over between
// threads, destroying, lost signals, the wholesale wake-up of an interrupt, a
// deadlock reported by the monitor, the release of what an ending thread held,
// the refusals of the unsafe cases, and the procedure lock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "threads/kernel_mutex.h"
#include "threads/user_mutexes.h"

namespace {

typedef DAG (*Operation)(int64_t count, DAG arguments);

// The argument sequence of a MultiThreadInterface call: the function id, then
// the arguments.
DAG Arguments(int64_t functionId, std::initializer_list<DAG> rest) {
  DAG s = newl2(Word(rest.size()) + 2, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = ImmediateInt(functionId);
  Word i = 2;
  for (DAG x : rest) DagOp(s, i++) = x;
  return s;
}

DAG Int(int64_t v) { return NewInteger(v); }

// "" when the operation returned, else its error's text.
std::string Call(Operation operation, int64_t functionId, std::initializer_list<DAG> rest, DAG *answer = nullptr) {
  // Built at once: the list's DAGs are on this stack, where the collector looks.
  DAG a = Arguments(functionId, rest);
  DAG result = nullptr;
  int code = RunTrapped([&] { result = operation(int64_t(DagLength(a)), a); });
  if (answer != nullptr) *answer = result;
  if (code == 0) return "";
  return LastErrorMessage(CurrentThreadState());
}

int64_t NewMutex() {
  DAG id = nullptr;
  EXPECT_EQ(Call(CreateUserMutex, 4, {}, &id), "");
  return IntegerValue(id);
}

int64_t NewCondition() {
  DAG id = nullptr;
  EXPECT_EQ(Call(CreateUserCondition, 8, {}, &id), "");
  return IntegerValue(id);
}

std::string Lock(int64_t m) { return Call(LockUserMutex, 6, {Int(m)}); }
std::string Unlock(int64_t m) { return Call(UnlockUserMutex, 7, {Int(m)}); }
std::string Wait(int64_t c, int64_t m) { return Call(WaitUserCondition, 12, {Int(c), Int(m)}); }
std::string Signal(int64_t c) { return Call(SignalUserCondition, 10, {Int(c)}); }
std::string Broadcast(int64_t c) { return Call(BroadcastUserCondition, 11, {Int(c)}); }

// Runs `wait` outside the kernel, as every blocking wait of a kernel thread
// must (a collection does not wait for it meanwhile).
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

// A count that threads raise and others wait for, outside the kernel.
struct Counter {
  std::mutex m;
  std::condition_variable c;
  int value = 0;
  void Raise() {
    std::lock_guard<std::mutex> lock(m);
    value++;
    c.notify_all();
  }
  void AwaitAtLeast(int n) {
    WaitOutsideKernel([&] {
      std::unique_lock<std::mutex> lock(m);
      c.wait(lock, [&] { return value >= n; });
    });
  }
};

// A kernel thread's work: entered with the kernel mutex held, which it lets
// go while it runs.
struct Job {
  std::function<void()> body;
  int64_t threadId = -1;
};

void RunJob(void *argument) {
  Job *job = static_cast<Job *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  job->threadId = state->threadRecord->id;
  job->body();
  LockKernelMutex(state);
}

// The event a lock or a wait gave up for, serviced where the thread stands:
// a thread other than the initial one ends there.
void ServiceEvents() {
  Word events = KernelEventWord.load();
  if (events != 0) ServicePendingEvents(events, CurrentThreadState());
}

class UserMutexes : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    main_ = CurrentThreadState();
    ASSERT_NE(main_->threadRecord, nullptr);
    EndOtherThreads();
    KernelEventWord.store(0);
    // Fresh tables, as after a restart: the procedure lock is id 1 again.
    InitUserMutexTable(1);
    InitUserConditionTable(1);
    CreateProcedureLockMutex();
  }
  void TearDown() override {
    EndOtherThreads();
    InjectUserRecordAllocationFailure(0);
  }
  void EndOtherThreads() {
    LockKernelMutex(main_);
    StopOtherKernelThreads();
    UnlockKernelMutex(main_);
    ASSERT_EQ(KernelThreadCount.load(), 1);
  }
  int64_t Start(Job *job) {
    int64_t id = StartKernelThread(RunJob, job, 0, 1);
    EXPECT_GT(id, 0);
    return id;
  }
  void Finish(int64_t id) { WaitForKernelThreads(1, &id); }
  _ThreadLocalData *main_ = nullptr;
};

TEST_F(UserMutexes, FirstIdsAreTwoForMutexesAndOneForConditions) {
  ASSERT_NE(ProcedureLockMutex, nullptr);
  EXPECT_EQ(FindUserMutex(Int(1), 0), ProcedureLockMutex);
  UnlockUserMutexRecord(ProcedureLockMutex);  // nobody holds it: nothing changes
  EXPECT_EQ(NewMutex(), 2);
  EXPECT_EQ(NewMutex(), 3);
  EXPECT_EQ(NewCondition(), 1);
  EXPECT_EQ(NewCondition(), 2);
  // After a restart both counters start again.
  InitUserMutexTable(1);
  InitUserConditionTable(1);
  CreateProcedureLockMutex();
  EXPECT_EQ(NewMutex(), 2);
  EXPECT_EQ(NewCondition(), 1);
}

TEST_F(UserMutexes, IdsOfOneBucketAreFoundApart) {
  // Mutexes 131 and 262 share a bucket (id mod 131).
  int64_t id = 0;
  while (id < 262) id = NewMutex();
  EXPECT_EQ(Lock(131), "");
  EXPECT_EQ(Lock(262), "");
  EXPECT_EQ(Unlock(131), "");
  EXPECT_EQ(Call(DestroyUserMutex, 5, {Int(262)}), "cannot destroy mutex 262 while it is locked");
  EXPECT_EQ(Unlock(262), "");
  EXPECT_EQ(Call(DestroyUserMutex, 5, {Int(262)}), "");
  EXPECT_EQ(Lock(262), "invalid identifier given, no mutex with id 262");
  EXPECT_EQ(Lock(131), "");
  EXPECT_EQ(Unlock(131), "");
}

// The argument and state errors of one thread, in a table.
TEST_F(UserMutexes, ErrorsHaveTheirExactTexts) {
  int64_t m = NewMutex(), c = NewCondition();
  DAG big = NewInteger(int64_t(1) << 62);  // an INTPOS node that fits a word
  // On this stack (not in a container) so that the collector sees the DAGs.
  struct Case {
    Operation operation;
    int64_t functionId;
    int n;
    DAG arguments[2];
    const char *message;
  };
  const Case cases[] = {
      {CreateUserMutex, 4, 1, {Int(1)}, "unexpected arguments: 1"},
      {CreateUserMutex, 4, 2, {Int(1), Int(2)}, "unexpected arguments: (1,2)"},
      {CreateUserCondition, 8, 1, {Int(7)}, "unexpected arguments: 7"},
      {DestroyUserMutex, 5, 0, {}, "mutex identifier expected"},
      {DestroyUserMutex, 5, 1, {Int(-1)}, "mutex identifier expected, -1 received"},
      {DestroyUserMutex, 5, 1, {Int(99)}, "invalid identifier given, no mutex with id 99"},
      {LockUserMutex, 6, 1, {naminstall("x")}, "mutex identifier expected, x received"},
      {LockUserMutex, 6, 1, {big}, "invalid identifier given, no mutex with id 4611686018427387904"},
      {UnlockUserMutex, 7, 1, {Int(m)}, "mutex 2 is not locked"},
      {UnlockUserMutex, 7, 1, {Int(40)}, "invalid identifier given, no mutex with id 40"},
      {DestroyUserCondition, 9, 0, {}, "condition variable identifier expected"},
      {DestroyUserCondition, 9, 1, {Int(-3)}, "condition variable identifier expected, -3 received"},
      {DestroyUserCondition, 9, 1, {Int(8)}, "invalid identifier given, no condition variable with id 8"},
      {SignalUserCondition, 10, 0, {}, "incorrect number of arguments given"},
      {SignalUserCondition, 10, 2, {Int(c), Int(c)}, "incorrect number of arguments given"},
      {BroadcastUserCondition, 11, 1, {Int(5)}, "invalid identifier given, no condition variable with id 5"},
      {WaitUserCondition, 12, 1, {Int(c)}, "incorrect number of arguments given"},
      {WaitUserCondition, 12, 2, {Int(9), Int(m)}, "invalid identifier given, no condition variable with id 9"},
      {WaitUserCondition, 12, 2, {Int(c), Int(9)}, "invalid identifier given, no mutex with id 9"},
      {WaitUserCondition, 12, 2, {Int(c), Int(m)}, "cannot wait on 1, mutex 2 is not locked"},
      // The procedure lock is not a program's mutex.
      {LockUserMutex, 6, 1, {Int(1)}, "invalid identifier given, no mutex with id 1"},
      {UnlockUserMutex, 7, 1, {Int(1)}, "invalid identifier given, no mutex with id 1"},
      {DestroyUserMutex, 5, 1, {Int(1)}, "invalid identifier given, no mutex with id 1"},
      {WaitUserCondition, 12, 2, {Int(c), Int(1)}, "invalid identifier given, no mutex with id 1"},
  };
  for (const Case &k : cases) {
    std::string text = k.n == 0   ? Call(k.operation, k.functionId, {})
                       : k.n == 1 ? Call(k.operation, k.functionId, {k.arguments[0]})
                                  : Call(k.operation, k.functionId, {k.arguments[0], k.arguments[1]});
    EXPECT_EQ(text, k.message);
  }
  EXPECT_EQ(Lock(0), "invalid identifier given, no mutex with id 0");
  // A failed record allocation.
  InjectUserRecordAllocationFailure(1);
  EXPECT_EQ(Call(CreateUserMutex, 4, {}), "memory allocation failed when creating mutex");
  InjectUserRecordAllocationFailure(1);
  EXPECT_EQ(Call(CreateUserCondition, 8, {}), "memory allocation failed when creating condition variable");
  // A thread that holds a mutex and locks it again would wait for ever.
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Lock(m), "mutex 2 is already locked by thread 0");
  EXPECT_EQ(Unlock(m), "");
}

TEST_F(UserMutexes, DestroyingFiveAndNineDestroysFiveBeforeReportingNine) {
  while (NewMutex() < 5) {
  }
  EXPECT_EQ(Call(DestroyUserMutex, 5, {Int(5), Int(9), Int(3)}), "invalid identifier given, no mutex with id 9");
  EXPECT_EQ(Lock(5), "invalid identifier given, no mutex with id 5");
  EXPECT_EQ(Lock(3), "");  // after the failing id nothing was destroyed
  EXPECT_EQ(Unlock(3), "");
  EXPECT_EQ(Call(DestroyUserMutex, 5, {Int(3), Int(4)}), "");
  EXPECT_EQ(Lock(4), "invalid identifier given, no mutex with id 4");
}

// Errors that name another thread, and the hand-over from one to the next.
TEST_F(UserMutexes, OnlyTheHolderUnlocksAndTheUnlockHandsOver) {
  int64_t m = NewMutex(), c = NewCondition();
  Counter locked, release, done;
  std::string unlockByMain, waitByMain;
  Job holder;
  holder.body = [&] {
    EXPECT_EQ(Lock(m), "");
    locked.Raise();
    release.AwaitAtLeast(1);
    EXPECT_EQ(Unlock(m), "");
  };
  int64_t t = Start(&holder);
  locked.AwaitAtLeast(1);
  EXPECT_EQ(Unlock(m), "mutex 2 is not locked by thread 0");
  EXPECT_EQ(Wait(c, m), "cannot wait on 1, mutex 2 is not locked by thread 0");
  EXPECT_EQ(Call(DestroyUserMutex, 5, {Int(m)}), "cannot destroy mutex 2 while it is locked");
  // The main thread waits for the holder's unlock, which hands the mutex over.
  release.Raise();
  EXPECT_EQ(Lock(m), "");
  Finish(t);
  Job other;
  other.body = [&] {
    std::string text = Unlock(m);
    EXPECT_EQ(text, "mutex 2 is not locked by thread " + std::to_string(other.threadId));
    done.Raise();
  };
  Finish(Start(&other));
  EXPECT_EQ(done.value, 1);
  EXPECT_EQ(Unlock(m), "");
}

// Many threads increment a plain counter under one mutex: no update is lost.
TEST_F(UserMutexes, LockedIncrementsAreNotLost) {
  int64_t m = NewMutex();
  constexpr int kThreads = 4, kRounds = 200;
  int64_t total = 0;
  Job jobs[kThreads];
  int64_t ids[kThreads];
  for (int i = 0; i < kThreads; i++) {
    jobs[i].body = [&] {
      for (int r = 0; r < kRounds; r++) {
        ASSERT_EQ(Lock(m), "");
        int64_t v = total;
        sched_yield();
        total = v + 1;
        ASSERT_EQ(Unlock(m), "");
      }
    };
    ids[i] = Start(&jobs[i]);
  }
  WaitForKernelThreads(kThreads, ids);
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(total, kThreads * kRounds);
  EXPECT_EQ(Unlock(m), "");
}

// A signal sent while nobody waits is lost; a later signal wakes the waiter,
// which holds the mutex again when its wait ends.
TEST_F(UserMutexes, SignalBeforeAnyWaitIsLost) {
  int64_t m = NewMutex(), c = NewCondition();
  EXPECT_EQ(Signal(c), "");
  EXPECT_EQ(Broadcast(c), "");
  std::atomic<int> ready{0}, woken{0};
  Counter waiting;
  Job waiter;
  waiter.body = [&] {
    EXPECT_EQ(Lock(m), "");
    waiting.Raise();
    // Spurious wake-ups are allowed: wait until the flag is set.
    while (ready.load() == 0) EXPECT_EQ(Wait(c, m), "");
    woken.store(1);
    EXPECT_EQ(Unlock(m), "");
  };
  int64_t t = Start(&waiter);
  waiting.AwaitAtLeast(1);
  // Once the main thread holds the mutex the waiter is inside its wait.
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(woken.load(), 0);
  ready.store(1);
  EXPECT_EQ(Signal(c), "");
  EXPECT_EQ(Unlock(m), "");
  Finish(t);
  EXPECT_EQ(woken.load(), 1);
  // The waiter gave the mutex back.
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Unlock(m), "");
}

// A signal wakes one of the threads waiting on a condition, a broadcast every
// one: with two waiters inside their waits, a signal lets exactly one through,
// and a second signal the other.
TEST_F(UserMutexes, ASignalWakesOneWaiter) {
  int64_t m = NewMutex(), c = NewCondition();
  Counter waiting, woken;
  Job waiters[2];
  for (Job &w : waiters)
    w.body = [&] {
      EXPECT_EQ(Lock(m), "");
      waiting.Raise();
      EXPECT_EQ(Wait(c, m), "");
      woken.Raise();
      EXPECT_EQ(Unlock(m), "");
    };
  int64_t ids[2] = {Start(&waiters[0]), Start(&waiters[1])};
  waiting.AwaitAtLeast(2);
  // Once the main thread holds the mutex both waiters are inside their waits.
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Signal(c), "");
  EXPECT_EQ(Unlock(m), "");
  woken.AwaitAtLeast(1);
  // Time for a second waiter woken by mistake to come through.
  WaitOutsideKernel([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  {
    std::lock_guard<std::mutex> lock(woken.m);
    EXPECT_EQ(woken.value, 1);
  }
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Signal(c), "");
  EXPECT_EQ(Unlock(m), "");
  WaitForKernelThreads(2, ids);
  EXPECT_EQ(woken.value, 2);
}

TEST_F(UserMutexes, ConditionWithWaitersIsNotDestroyed) {
  int64_t m = NewMutex(), c = NewCondition();
  std::atomic<int> ready{0};
  Counter waiting;
  Job waiter;
  waiter.body = [&] {
    EXPECT_EQ(Lock(m), "");
    waiting.Raise();
    while (ready.load() == 0) EXPECT_EQ(Wait(c, m), "");
    EXPECT_EQ(Unlock(m), "");
  };
  int64_t t = Start(&waiter);
  waiting.AwaitAtLeast(1);
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Call(DestroyUserCondition, 9, {Int(c)}), "cannot destroy condition variable 1 while threads wait on it");
  ready.store(1);
  EXPECT_EQ(Broadcast(c), "");
  EXPECT_EQ(Unlock(m), "");
  Finish(t);
  EXPECT_EQ(Call(DestroyUserCondition, 9, {Int(c)}), "");
  EXPECT_EQ(Signal(c), "invalid identifier given, no condition variable with id 1");
}

// A thread whose work ends by an error gives back the mutex it held.
TEST_F(UserMutexes, ThreadEndingByAnErrorReleasesItsMutexes) {
  int64_t m = NewMutex(), n = NewMutex();
  Job failing;
  std::string error;
  failing.body = [&] {
    RunTrapped([&] {
      if (Lock(m) != "" || Lock(n) != "") return;
      KernelException("failing with two mutexes");
    });
    error = LastErrorMessage(CurrentThreadState());
  };
  Finish(Start(&failing));
  EXPECT_EQ(error, "failing with two mutexes");
  EXPECT_EQ(Lock(m), "");
  EXPECT_EQ(Lock(n), "");
  EXPECT_EQ(Unlock(m), "");
  EXPECT_EQ(Unlock(n), "");
}

// An interrupt ends a lock wait and a condition wait quietly; once the other
// threads are stopped every mutex is free and usable again.
TEST_F(UserMutexes, InterruptEndsBothWaitsQuietly) {
  int64_t m = NewMutex(), m2 = NewMutex(), c = NewCondition();
  EXPECT_EQ(Lock(m), "");
  Counter started;
  std::string lockText = "unset", waitText = "unset";
  Job locker, waiter;
  locker.body = [&] {
    started.Raise();
    lockText = Lock(m);
    ServiceEvents();
    lockText = "not ended";
  };
  waiter.body = [&] {
    EXPECT_EQ(Lock(m2), "");
    started.Raise();
    for (;;) {
      waitText = Wait(c, m2);
      if (waitText != "" || KernelEventWord.load() != 0) break;
    }
    ServiceEvents();
    waitText = "not ended";
  };
  Start(&locker);
  Start(&waiter);
  started.AwaitAtLeast(2);
  SetEventBits(kEventInterrupt);
  EXPECT_EQ(RunTrapped([&] { HandleInterruptEvent(main_, 0); }), 0);
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(lockText, "");
  EXPECT_EQ(waitText, "");
  EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u);
  for (int64_t id : {m, m2}) {
    EXPECT_EQ(Lock(id), "");
    EXPECT_EQ(Unlock(id), "");
  }
}

// Two threads that each wait for the other's mutex: the monitor reports the
// deadlock (after about 1.25 s of idleness), both waits end and the threads
// end; the initial thread then raises "deadlock detected".
TEST_F(UserMutexes, CrossedLocksAreReportedAsADeadlock) {
  int64_t a = NewMutex(), b = NewMutex();
  Counter first;
  std::string texts[2] = {"unset", "unset"};
  Job jobs[2];
  int64_t mine[2] = {a, b}, theirs[2] = {b, a};
  for (int i = 0; i < 2; i++) {
    jobs[i].body = [&, i] {
      EXPECT_EQ(Lock(mine[i]), "");
      first.Raise();
      first.AwaitAtLeast(2);
      texts[i] = Lock(theirs[i]);
      ServiceEvents();
      texts[i] = "not ended";
    };
  }
  int64_t ids[2] = {Start(&jobs[0]), Start(&jobs[1])};
  // The wait ends with the event too; its servicing stops both threads.
  WaitForKernelThreads(2, ids);
  EXPECT_NE(KernelEventWord.load() & kEventDeadlock, 0u);
  EXPECT_EQ(RunTrapped(ServiceEvents), kJumpError);
  EXPECT_STREQ(LastErrorMessage(main_), "deadlock detected");
  main_->ErrorKind = 0;
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(texts[1], "");
  EXPECT_EQ(KernelEventWord.load() & kEventDeadlock, 0u);
  for (int64_t id : {a, b}) {
    EXPECT_EQ(Lock(id), "");
    EXPECT_EQ(Unlock(id), "");
  }
}

// The procedure lock: taken and given back by record, one holder at a time.
TEST_F(UserMutexes, ProcedureLockSerialisesItsHolders) {
  std::atomic<int> inside{0}, most{0};
  Job jobs[3];
  int64_t ids[3];
  for (int i = 0; i < 3; i++) {
    jobs[i].body = [&] {
      for (int r = 0; r < 50; r++) {
        LockUserMutexRecord(ProcedureLockMutex);
        int now = inside.fetch_add(1) + 1;
        if (now > most.load()) most.store(now);
        sched_yield();
        inside.fetch_sub(1);
        UnlockUserMutexRecord(ProcedureLockMutex);
      }
    };
    ids[i] = Start(&jobs[i]);
  }
  WaitForKernelThreads(3, ids);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(LockUserMutexRecord(ProcedureLockMutex));
  // A second take by the holder is no hold of its own.
  EXPECT_FALSE(LockUserMutexRecord(ProcedureLockMutex));
  UnlockUserMutexRecord(ProcedureLockMutex);
}

// The front end of the next test: its status report re-arms every mutex, as
// the stop of the other threads does after an event.
int StatusReportsSeen = 0;
DAG RearmOnStatusReport(void *data, DAG request) {
  (void)data;
  if (IsType(request, FUNCTION) && IsType(DagOp(request, 1), NAME) &&
      std::string(DagText(DagOp(request, 1))) == "INTERFACE_STATUS") {
    StatusReportsSeen++;
    RearmAllUserMutexes();
  }
  return EmptyExpseq;
}

// A procedure lock found invalidated, with a pending event that is serviced
// without an error, is taken only once it is usable again: the locked body
// never runs without it.
TEST_F(UserMutexes, ProcedureLockIsHeldWhenItsTakeReturns) {
  PushInterfaceCallback(RearmOnStatusReport, nullptr, main_);
  LockKernelMutex(main_);
  WakeAllMutexWaiters();
  UnlockKernelMutex(main_);
  SetEventBits(kEventStatus);
  EXPECT_TRUE(LockUserMutexRecord(ProcedureLockMutex));
  EXPECT_EQ(StatusReportsSeen, 1);
  EXPECT_FALSE(LockUserMutexRecord(ProcedureLockMutex));
  UnlockUserMutexRecord(ProcedureLockMutex);
  EXPECT_TRUE(LockUserMutexRecord(ProcedureLockMutex));
  UnlockUserMutexRecord(ProcedureLockMutex);
}

// A procedure lock found invalidated by a thread that may not service the
// pending event (collections suspended) is not waited for: the re-arm would
// come from that thread's own servicing. The take answers "not taken" at
// once; a watchdog re-arms the lock if it does not, so that a fault shows as
// a failure rather than a hang.
TEST_F(UserMutexes, InvalidatedProcedureLockIsNotWaitedForWhereEventsWait) {
  LockKernelMutex(main_);
  WakeAllMutexWaiters();
  UnlockKernelMutex(main_);
  SetEventBits(kEventDeadlock);
  std::atomic<bool> returned{false}, rearmed{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !returned.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned.load()) {
      rearmed.store(true);
      RearmAllUserMutexes();
    }
  });
  main_->suspendDepth++;
  bool taken = LockUserMutexRecord(ProcedureLockMutex);
  main_->suspendDepth--;
  returned.store(true);
  watchdog.join();
  ClearEventBits(kEventDeadlock);
  EXPECT_FALSE(rearmed.load()) << "the take waited for a re-arm";
  if (taken) UnlockUserMutexRecord(ProcedureLockMutex);
  RearmAllUserMutexes();
  EXPECT_TRUE(LockUserMutexRecord(ProcedureLockMutex));
  UnlockUserMutexRecord(ProcedureLockMutex);
}

// The stop serviced by the initial thread wakes threads blocked in a lock
// and in a condition wait: both end, and the stop returns. Last in this
// file: the stop also ends the task monitor of this process.
TEST_F(UserMutexes, StopEndsThreadsBlockedInLocksAndWaits) {
  int64_t m = NewMutex(), m2 = NewMutex(), c = NewCondition();
  EXPECT_EQ(Lock(m), "");
  Counter started;
  std::string lockText = "unset", waitText = "unset";
  Job locker, waiter;
  locker.body = [&] {
    started.Raise();
    lockText = Lock(m);
    ServiceEvents();
    lockText = "not ended";
  };
  waiter.body = [&] {
    EXPECT_EQ(Lock(m2), "");
    started.Raise();
    for (;;) {
      waitText = Wait(c, m2);
      if (waitText != "" || KernelEventWord.load() != 0) break;
    }
    ServiceEvents();
    waitText = "not ended";
  };
  Start(&locker);
  Start(&waiter);
  started.AwaitAtLeast(2);
  SetEventBits(kEventStop);
  EXPECT_EQ(RunTrapped(ServiceEvents), kJumpStop);
  EXPECT_EQ(KernelThreadCount.load(), 1);
  EXPECT_EQ(lockText, "");
  EXPECT_EQ(waitText, "");
  KernelEventWord.store(0);
  for (int64_t id : {m, m2}) {
    EXPECT_EQ(Lock(id), "");
    EXPECT_EQ(Unlock(id), "");
  }
}

}  // namespace
