// The kernel event word: the bits that reach every kernel thread (stop,
// collection, status report, interrupt, deadlock, CPU time limit), their
// servicing in its fixed order, the interrupt poster and the resource limits.
#include <signal.h>
#include <time.h>

#include <cmath>
#include <cstdio>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "store/heap.h"
#include "threads/tasks.h"
#include "threads/threads.h"
#include "threads/user_mutexes.h"

// A CPU timer expiring a hair early re-arms this much later.
constexpr long kCpuTimerSlackNanoseconds = 1000000;

std::atomic<Word> KernelEventWord{0};
std::atomic<int> CollectionDisableFlag{1};
std::atomic<int> CollectionRunningFlag{0};
std::atomic<int64_t> CpuLimitSeconds{-1};

static const char kMsgInterrupted[] = "interrupted";
static const char kMsgDeadlock[] = "deadlock detected";
static const char kMsgCpuLimit[] = "Execution stopped: CPU time limit reached.";
static const char kStatusRequestName[] = "INTERFACE_STATUS";
constexpr int kCpuLimitStopCode = 9;
constexpr int kStopCodeOffset = 128;
// The data limit found exceeded on a thread with no kernel state (the
// collector's end of cycle, which holds the CollectorMutex that the stop
// waits under, and where nothing may raise): the next kernel thread that
// services events takes the out-of-memory stop.
constexpr Word kEventDataLimit = 0x4;

void SetEventBits(Word bits) {
  Word old = KernelEventWord.load();
  while (!KernelEventWord.compare_exchange_weak(old, old | bits)) {
  }
}

void ClearEventBits(Word bits) {
  Word old = KernelEventWord.load();
  while (!KernelEventWord.compare_exchange_weak(old, old & ~bits)) {
  }
}

void RequestKernelStop() { SetEventBits(kEventStop); }

// Bits that end the computation: once one is pending, an interrupt adds nothing.
constexpr Word kEndingEvents = kEventStop | kEventDataLimit | kEventInterrupt | kEventDeadlock | kEventCpuLimit;

void PostInterruptFromSignal() {
  Word old = KernelEventWord.load();
  while ((old & kEndingEvents) == 0 && !KernelEventWord.compare_exchange_weak(old, old | kEventInterrupt)) {
  }
}

// ---- The locked region of the handlers ----

// In multithreaded mode the handlers that stop threads hold the CollectorMutex
// (with the suspend depth raised, so no collection starts on this thread);
// in single-threaded mode there is no one to exclude.
class EventRegion {
 public:
  explicit EventRegion(_ThreadLocalData *state) : state_(state), held_(MultithreadedMode != 0) {
    if (!held_) return;
    pthread_mutex_lock(&CollectorMutex);
    state_->suspendDepth++;
    // A collection in progress is joined before any thread is stopped.
    WaitAtSafePoint(0);
  }
  ~EventRegion() { Leave(); }
  void Leave() {
    if (!held_) return;
    held_ = false;
    state_->suspendDepth--;
    pthread_mutex_unlock(&CollectorMutex);
  }
  EventRegion(const EventRegion &) = delete;
  EventRegion &operator=(const EventRegion &) = delete;

 private:
  _ThreadLocalData *state_;
  bool held_;
};

static bool IsInitialKernelThread(_ThreadLocalData *state) { return !MultithreadedMode || IsMainKernelThread(state); }

// Every thread but the initial one ends where it stands, after its error
// procedures have heard why.
[[noreturn]] static void EndOtherThread(_ThreadLocalData *state, const char *why) {
  state->tryNesting = 0;
  RunErrorProcs(why);
  ExitKernelThread(state);
}

// The count includes the initial thread itself.
// Either way every language-level mutex is free and usable afterwards (the
// stop re-arms them; alone, the thread re-arms what a deadlock invalidated).
static void StopOthersFromInitialThread() {
  if (!MultithreadedMode) return;
  if (KernelThreadCount.load() > 1)
    StopOtherKernelThreads();
  else
    RearmAllUserMutexes();
}

// Locked region held. Every other thread blocked on a language-level mutex or
// condition, or waiting for threads, wakes to see the pending event.
static void WakeBlockedThreads() {
  if (!MultithreadedMode || KernelThreadCount.load() <= 1) return;
  WakeAllMutexWaiters();
  BroadcastAllUserConditions();
  WakeKernelThreadWaiters();
}

// ---- The handlers, in servicing order ----

// The initial thread does not end with the stop: its top-level evaluation
// leaves through the stop jump, tells the front end (INTERFACE_STOP) and the
// host ends the session.
[[noreturn]] static void HandleStopEvent(_ThreadLocalData *state) {
  if (MultithreadedMode && IsInitialKernelThread(state)) StopTaskWorkersForEvent();
  EventRegion region(state);
  if (!IsInitialKernelThread(state)) ExitKernelThread(state);
  WakeBlockedThreads();
  StopOthersFromInitialThread();
  region.Leave();
  if (MultithreadedMode) ShutdownTaskScheduler();
  int signal = StopSignalNumber.load();
  state->pendingExitCode = signal != 0 ? kStopCodeOffset + signal : 0;
  throw KernelJump{kJumpStop};
}

// Behind a front end the stop ends the process; in hosted mode it raises, and
// the limit, still exceeded, is found again at the next check.
[[noreturn]] static void HandleDataLimitEvent() {
  ClearEventBits(kEventDataLimit);
  StopOutOfMemory();
}

// A thread other than the initial one ends with `why`; the initial one stops
// all the others and goes on to raise. With `wake`, first every thread blocked
// on a language-level mutex or condition is woken to see the event (the
// monitor has done so already for a deadlock).
static void EndAllButTheInitialThread(_ThreadLocalData *state, const char *why, bool wake) {
  // Parked task workers see no event: the pool is stopped first.
  bool initial = IsInitialKernelThread(state);
  if (initial && MultithreadedMode) StopTaskWorkersForEvent();
  EventRegion region(state);
  if (wake) WakeBlockedThreads();
  if (!initial) EndOtherThread(state, why);
  StopOthersFromInitialThread();
  region.Leave();
  if (MultithreadedMode) ShutdownTaskScheduler();
}

[[noreturn]] static void HandleDeadlockEvent(_ThreadLocalData *state) {
  EndAllButTheInitialThread(state, kMsgDeadlock, false);
  state->ErrorKind = kErrorDeadlock;
  ClearEventBits(kEventDeadlock);
  KernelException(kMsgDeadlock);
}

[[noreturn]] static void HandleCpuLimitEvent(_ThreadLocalData *state) {
  HandleInterruptEvent(state, 0);
  if (HostedMode) {
    // The host's process goes on: the computation ends with an error. The
    // limit stays exceeded, so the next collection or status report sets
    // the bit again.
    ClearEventBits(kEventCpuLimit);
    KernelException(kMsgCpuLimit);
  }
  FatalStop(kCpuLimitStopCode, kMsgCpuLimit);
}

void HandleInterruptEvent(_ThreadLocalData *state, int raise) {
  EndAllButTheInitialThread(state, kMsgInterrupted, true);
  state->ErrorKind = kErrorInterrupted;
  ClearEventBits(kEventInterrupt);
  if (raise) KernelException(kMsgInterrupted);
}

// Only the thread whose swap clears bit 3 sends the report, once per setting.
static void ServiceStatusReport(Word w) {
  while ((w & kEventStatus) != 0 && BusyOutsideCount.load() == 0) {
    if (KernelEventWord.compare_exchange_weak(w, w & ~kEventStatus)) {
      ReportStatus();
      return;
    }
  }
}

void ServicePendingEvents(Word w, _ThreadLocalData *state) {
  // Under a collection-suspend depth nothing may run: the events stay pending
  // for a poll outside it.
  if (state == nullptr || state->suspendDepth > 0) return;
  if (state->heldKernelLocks > 0) {
    // Inside a GMP memory callback: a collection may run (nodes do not move),
    // but nothing may raise or stop through GMP's frames; the rest is
    // serviced once the GMP call has returned.
    if ((w & kEventCollect) && CollectionMayStart(state)) CollectionRequest(state);
    if ((w & ~kEventCollect) != 0) state->gmpState.deferredEvents = 1;
    return;
  }
  if (w & kEventStop) HandleStopEvent(state);
  if (w & kEventDataLimit) HandleDataLimitEvent();
  if (w & kEventDeadlock) HandleDeadlockEvent(state);
  if (w & kEventCpuLimit) HandleCpuLimitEvent(state);
  if (w & kEventInterrupt) HandleInterruptEvent(state, 1);
  if ((w & kEventCollect) && CollectionMayStart(state)) {
    CollectionRequest(state);
    w = KernelEventWord.load();
  }
  ServiceStatusReport(w);
}

void PostInterruptEvent() {
  _ThreadLocalData *state = CurrentThreadState();
  // A thread with no kernel state can neither service nor enter the locked
  // region: it only adds the bit.
  if (state == nullptr) {
    PostInterruptFromSignal();
    return;
  }
  for (;;) {
    Word w = KernelEventWord.load();
    if ((w & kEndingEvents) != 0) return;
    if (w != 0) {
      ServicePendingEvents(w, state);
      // A collection that may not start here, or a report held back while
      // threads work outside the kernel, stays pending: the interrupt is
      // added beside it instead of waiting for it forever.
      if (KernelEventWord.load() == w) KernelEventWord.compare_exchange_strong(w, w | kEventInterrupt);
      continue;
    }
    EventRegion region(state);
    KernelEventWord.compare_exchange_strong(w, kEventInterrupt);
  }
}

// ---- Resource limits ----

void CheckResourceLimits(double cpuSeconds) {
  int64_t dataLimit;
  {
    MutexRegion held(KernelOptionsMutex);
    dataLimit = Memory.datalimitBytes;
  }
  if (dataLimit > 0 && GetHeapSizeWords() > dataLimit / 8) {
    fflush(stdout);
    fflush(stderr);
    if (CurrentKernelStateMirror == nullptr)
      SetEventBits(kEventDataLimit);
    else
      StopOutOfMemory();
  }
  int64_t cpuLimit = CpuLimitSeconds.load();
  if (cpuLimit != -1 && double(cpuLimit) < cpuSeconds) {
    fflush(stdout);
    fflush(stderr);
    SetEventBits(kEventCpuLimit);
  }
}

// The process CPU timer: a computation that never polls a collection still
// polls the event word at its statements and allocations, so the timer's
// bit reaches it. The timer's thread is not a kernel thread: it sets the bit
// and nothing else.
static pthread_mutex_t CpuTimerMutex = PTHREAD_MUTEX_INITIALIZER;
static timer_t CpuTimer;
static bool CpuTimerMade = false;

static void ArmCpuTimer(int64_t seconds, long extraNanoseconds);

static void CpuTimerExpired(union sigval) {
  int64_t limit = CpuLimitSeconds.load();
  if (limit < 0) return;
  if (double(limit) < GetProcessCpuTime()) {
    SetEventBits(kEventCpuLimit);
    return;
  }
  pthread_mutex_lock(&CpuTimerMutex);
  ArmCpuTimer(limit, kCpuTimerSlackNanoseconds);
  pthread_mutex_unlock(&CpuTimerMutex);
}

// Under the CpuTimerMutex. A negative limit disarms the timer.
static void ArmCpuTimer(int64_t seconds, long extraNanoseconds) {
  if (!CpuTimerMade) {
    if (seconds < 0) return;
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = CpuTimerExpired;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &CpuTimer) != 0) return;
    CpuTimerMade = true;
  }
  itimerspec when = {};
  if (seconds >= 0) {
    // Strictly past the limit: a limit of n seconds is reached only after n.
    when.it_value.tv_sec = time_t(seconds);
    when.it_value.tv_nsec = extraNanoseconds;
  }
  timer_settime(CpuTimer, TIMER_ABSTIME, &when, nullptr);
}

void SetCpuLimit(int64_t seconds) {
  if (seconds < 0) seconds = -1;
  CpuLimitSeconds.store(seconds);
  pthread_mutex_lock(&CpuTimerMutex);
  ArmCpuTimer(seconds, kCpuTimerSlackNanoseconds);
  pthread_mutex_unlock(&CpuTimerMutex);
}

// ---- The status report ----

DAG StatusCpuValue(double seconds) {
  if (seconds == 0) return ImmediateInt(0);
  return newFLOAT(NewInteger(int64_t(std::trunc(1000 * seconds))), ImmediateInt(-3));
}

void ReportStatus() {
  _ThreadLocalData *state = CurrentThreadState();
  // The report runs one level deeper in the current trap, as a nested
  // statement would.
  struct DepthRaise {
    CatchFrame *frame;
    ~DepthRaise() {
      if (frame != nullptr) frame->depth--;
    }
  } depth{state != nullptr ? state->currentCatchFrame : nullptr};
  if (depth.frame != nullptr) depth.frame->depth++;
  double x = GetProcessCpuTime();
  DAG cpu = StatusCpuValue(x);
  CheckResourceLimits(x);
  int64_t heapWords = GetHeapSizeWords();
  int64_t freePages = FreePageCount.load();
  // The collector's wrap-up writes these under the RootListMutex; the same
  // counts as kernelopts(gcwordsreturned) and kernelopts(gctimes).
  int64_t returned, collections;
  {
    MutexRegion held(RootListMutex);
    returned = CollectionWordsReturned.load();
    collections = int64_t(CollectionCount.load());
  }
  DAG arguments = newl2(9, DagTypeBits(EXPSEQ));
  DagOp(arguments, 1) = GetWordsAllocated();
  DagOp(arguments, 2) = NewInteger(heapWords);
  DagOp(arguments, 3) = cpu;
  DagOp(arguments, 4) = ImmediateInt(0);
  DagOp(arguments, 5) = ImmediateInt(0);
  DagOp(arguments, 6) = NewInteger(returned);
  DagOp(arguments, 7) = NewInteger(freePages);
  DagOp(arguments, 8) = NewInteger(collections);
  InterfaceCallback(newFUNCTION(naminstall(kStatusRequestName), arguments));
}

// The front end asked for an interrupt: it takes effect at this statement.
void ServicePendingEventsAtStatement(_ThreadLocalData *state) {
  Word events = KernelEventWord.load();
  if (events != 0) ServicePendingEvents(events, state);
  state->ErrorKind = kErrorInterrupted;
  KernelException(kMsgInterrupted);
}
