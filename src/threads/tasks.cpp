// The task scheduler: trees of tasks run on the task pool (one kernel thread
// per processor, each with its own work-stealing deque). A task may end by
// creating a continuation and children; the continuation runs once the task
// and all its children have completed. An error in any task fails its tree:
// the remaining tasks are drained without running and the starter raises the
// first error.
#include <sched.h>

#include <atomic>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"
#include "threads/tasks.h"
#include "threads/user_mutexes.h"

template <class T>
static std::atomic_ref<T> Atomic(T &x) {
  return std::atomic_ref<T>(x);
}

// The victim generator of the stealing loop (a 64-bit LCG seeded from the
// member index).
constexpr uint64_t kVictimMultiplier = 6364136223846793005ull;
constexpr uint64_t kVictimIncrement = 1442695040888963407ull;
// The task pool's thread stacks.
constexpr int64_t kTaskStackKB = 4096;
// The longest single wait of a starter for admission, in 2-microsecond units.
constexpr int64_t kAdmissionMaxWait = 65536;
// Data words of a task record.
constexpr int64_t kTaskRecordWords = 10;
constexpr Word kFreshMarkByte = 255;

static const char kMsgContinuationTwice[] = "continuation task already created for the current task";
static const char kMsgBadArgNumber[] = "invalid argument given, arg_number must be greater than 0";
static const char kMsgNoContinuation[] = "no continuation task found";

// The status of one tree, on the stack of the thread that runs SubmitTask.
struct TaskTreeStatus {
  int64_t state;  // 0 running, 1 failed, 2 stopped with a result; changed by compare-and-swap from 0
  DAG value;      // the error object, or the result
  TaskValueMarkFunction mark;
  Word markByte;
};
enum TaskTreeState : int64_t { kTreeRunning = 0, kTreeFailed = 1, kTreeStopped = 2 };

// A task record is a FOREIGN node with the default descriptor; this is its
// layout, header and descriptor word included.
struct TaskRecord {
  Word header;
  Word descriptor;
  TaskBodyFunction body;  // null for a root continuation
  void *block;            // a root continuation: the address of the starter's result variable
  int64_t pending;        // completions still awaited (continuations); atomic
  TaskRecord *parent;     // whose pending count this task's completion lowers
  int64_t index;          // 0 the root result, i > 0 argument i of the parent's call, -1 none
  TaskRecord *saved;      // while running: the deque's previous current task
  TaskRecord *continuation;
  TaskMarkFunction mark;
  TaskTreeStatus *status;
  Word markByte;
};
static_assert(sizeof(TaskRecord) == (2 + kTaskRecordWords) * sizeof(Word), "a task record is a FOREIGN node");

struct TaskScheduler {
  DAG dequeArray;  // BINARY node whose data are the TaskDeque records
  WorkerPool pool;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  int64_t stopFlag;
  int64_t rootBusy;
  // Beside the record's own fields: how many deques the array holds (the
  // collector marks them while the pool is still growing), whether the
  // mutex and condition exist, and the pool threads still inside their loop.
  int64_t dequeCount;
  int64_t synchronisationMade;
  int64_t liveWorkers;
};

// The mutex take mark (see user_mutexes.h) of the innermost task that this
// thread runs. A non-local exit out of a body leaves it in place, so that the
// trap that catches a failed task finds the mark of that task.
static thread_local uint64_t RunningTaskTakeMark = 0;

static TaskScheduler TheTaskScheduler;
TaskScheduler *KernelTaskScheduler = &TheTaskScheduler;
static std::atomic<int> SchedulerPresent{0};
// A shutdown asked for by a thread that is inside a tree waits until that
// tree has unwound (its frames still use the deques and the mutex).
static std::atomic<int> ShutdownPending{0};
static pthread_mutex_t TaskMutex = PTHREAD_MUTEX_INITIALIZER;

static TaskDeque *Deques(TaskScheduler *scheduler) { return reinterpret_cast<TaskDeque *>(scheduler->dequeArray + 1); }
static TaskDeque *DequeOf(TaskScheduler *scheduler, int64_t index) { return Deques(scheduler) + index; }

static TaskTreeStatus *StatusOf(TaskRecord *task) { return task->status; }
static int64_t TreeState(TaskTreeStatus *status) { return Atomic(status->state).load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

static TaskRecord *NewTaskRecord(TaskBodyFunction body, void *block, int64_t pending, TaskRecord *parent,
                                 int64_t index, TaskMarkFunction mark, TaskTreeStatus *status) {
  TaskRecord *task = reinterpret_cast<TaskRecord *>(NewForeignObject(kTaskRecordWords, nullptr));
  task->body = body;
  task->block = block;
  task->pending = pending;
  task->parent = parent;
  task->index = index;
  task->mark = mark;
  task->status = status;
  task->markByte = kFreshMarkByte;
  return task;
}

static void DisposeTaskRecord(TaskRecord *task, _ThreadLocalData *state) {
  dispose(reinterpret_cast<DAG>(task), kTaskRecordWords + 2, state);
}

void MarkForeignBlock(void *block, ThreadLocalMarkStack *stack) { MarkForeignObject(static_cast<DAG>(block), stack); }

// ---------------------------------------------------------------------------
// Tree status
// ---------------------------------------------------------------------------

static bool SetTreeState(TaskTreeStatus *status, int64_t to, DAG value, TaskValueMarkFunction mark) {
  int64_t expected = kTreeRunning;
  if (!Atomic(status->state).compare_exchange_strong(expected, to, std::memory_order_acq_rel)) return false;
  status->value = value;
  status->mark = mark;
  return true;
}

static void RecordTaskError(TaskRecord *task, DAG error) { SetTreeState(StatusOf(task), kTreeFailed, error, nullptr); }

bool SetTaskTreeResult(DAG value, TaskValueMarkFunction mark, _ThreadLocalData *state) {
  TaskDeque *deque = state->taskDeque;
  if (deque == nullptr || deque->currentTask == nullptr) return false;
  return SetTreeState(StatusOf(deque->currentTask), kTreeStopped, value, mark);
}

// ---------------------------------------------------------------------------
// Completion, continuations and children
// ---------------------------------------------------------------------------

static void CompleteTask(TaskDeque *deque, TaskRecord *task) {
  TaskRecord *parent = task->parent;
  if (Atomic(parent->pending).fetch_sub(1, std::memory_order_acq_rel) == 1) TaskDequePush(deque, parent);
}

static TaskRecord *CurrentTask(_ThreadLocalData *state) {
  TaskDeque *deque = state->taskDeque;
  return deque != nullptr ? deque->currentTask : nullptr;
}

bool RunningTask(_ThreadLocalData *state) { return CurrentTask(state) != nullptr; }

void *CurrentTaskBlock(_ThreadLocalData *state) {
  TaskRecord *task = CurrentTask(state);
  return task != nullptr ? task->block : nullptr;
}

bool CurrentTaskHasContinuation(_ThreadLocalData *state) {
  TaskRecord *task = CurrentTask(state);
  return task != nullptr && task->continuation != nullptr;
}

void CreateContinuationTask(TaskScheduler *scheduler, TaskBodyFunction body, void *block, TaskMarkFunction mark,
                            _ThreadLocalData *state) {
  (void)scheduler;
  TaskRecord *task = CurrentTask(state);
  if (task == nullptr) KernelException(kMsgNoContinuation);
  if (task->continuation != nullptr) KernelException(kMsgContinuationTwice);
  TaskRecord *continuation = NewTaskRecord(body, block, 1, task->parent, task->index, mark, task->status);
  task->continuation = continuation;
  task->parent = continuation;
  task->index = 0;
}

void StartChildTask(TaskScheduler *scheduler, int64_t argumentNumber, TaskBodyFunction body, void *block,
                    TaskMarkFunction mark, _ThreadLocalData *state) {
  (void)scheduler;
  if (argumentNumber <= 0) KernelException(kMsgBadArgNumber);
  TaskRecord *task = CurrentTask(state);
  TaskRecord *continuation = task != nullptr ? task->continuation : nullptr;
  if (continuation == nullptr) KernelException(kMsgNoContinuation);
  TaskRecord *child = NewTaskRecord(body, block, 0, continuation, argumentNumber, mark, continuation->status);
  Atomic(continuation->pending).fetch_add(1, std::memory_order_acq_rel);
  TaskDequePush(state->taskDeque, child);
}

// ---------------------------------------------------------------------------
// Running tasks: the workers' loop and the starter's help
// ---------------------------------------------------------------------------

// Runs a task taken from a deque (its body only while its tree runs),
// completes it and disposes its record.
static void RunTask(TaskDeque *own, TaskRecord *task, _ThreadLocalData *state) {
  if (TreeState(StatusOf(task)) == kTreeRunning) {
    task->saved = own->currentTask;
    own->currentTask = task;
    if (task->body != nullptr) {
      // Read before the body runs: a continuation it creates takes its place.
      void *parentBlock = task->parent->block;
      int64_t index = task->index;
      uint64_t outerMark = RunningTaskTakeMark;
      RunningTaskTakeMark = UserMutexTakeMark();
      task->body(parentBlock, index, task->block);
      RunningTaskTakeMark = outerMark;
    }
    own->currentTask = task->saved;
  }
  CompleteTask(own, task);
  DisposeTaskRecord(task, state);
}

enum HelpRole { kWorkerRole, kDispatcherRole, kJoinerRole };

static bool TreeDone(TaskRecord *root) { return Atomic(root->pending).load(std::memory_order_acquire) != 2; }

// The loop of a pool member (the worker role), of the thread that dispatched
// the round (the dispatcher) and of a thread that starts a tree while the pool
// is busy (a joiner, which leaves when its tree is done and never counts
// itself in or out of the round).
static void HelpWithTasks(TaskScheduler *scheduler, int64_t index, TaskDeque *own, TaskRecord *root, HelpRole role,
                          _ThreadLocalData *state) {
  WorkerPool *pool = &scheduler->pool;
  bool counted = role != kJoinerRole;
  uint64_t x = uint64_t(index) * kVictimMultiplier + kVictimIncrement;
  for (;;) {
    TaskRecord *task = TaskDequePop(own);
    if (task == nullptr && !TaskDequeIsEmpty(own)) task = TaskDequePop(own);
    if (task == nullptr) {
      if (counted) DecrementPoolBusy(pool);
      int64_t size = pool->size;
      while (task == nullptr) {
        if (size > 1) {
          int64_t victim;
          do {
            victim = int64_t(x % uint64_t(size));
            x = x * kVictimMultiplier + kVictimIncrement;
          } while (victim == index);
          TaskDeque *other = DequeOf(scheduler, victim);
          if (!TaskDequeIsEmpty(other)) {
            if (counted) IncrementPoolBusy(pool);
            task = TaskDequeSteal(other);
            if (task == nullptr && counted) DecrementPoolBusy(pool);
          }
        }
        if (task != nullptr) break;
        if (counted ? IsPoolRoundFinished(pool) : TreeDone(root)) return;
        Word events = KernelEventWord.load();
        if (events != 0) ServicePendingEvents(events, state);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        sched_yield();
      }
    }
    RunTask(own, task, state);
    if (role == kJoinerRole && TreeDone(root)) return;
  }
}

static void RunTaskWorker(int64_t index, void *argument) {
  TaskScheduler *scheduler = static_cast<TaskScheduler *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  HelpWithTasks(scheduler, index, DequeOf(scheduler, index), nullptr, kWorkerRole, state);
}

// A task of this loop failed when the deque's current task is not the one it
// had when the loop started (bodies run with their own task current, which a
// non-local exit out of the body leaves in place). Completes the failed task
// with the error recorded, after giving back the mutexes it took (and
// waking their waiters); answers whether there was one.
static bool CompleteFailedTask(TaskDeque *own, TaskRecord *entryTask, DAG error, _ThreadLocalData *state) {
  TaskRecord *failed = own->currentTask;
  if (failed == nullptr || failed == entryTask) return false;
  ReleaseUserMutexesTakenSince(state->threadRecord, RunningTaskTakeMark);
  RecordTaskError(failed, error);
  own->currentTask = failed->saved;
  CompleteTask(own, failed);
  DisposeTaskRecord(failed, state);
  return true;
}

// Spins, outside the kernel when the caller is a kernel thread, until done().
template <class Done>
static void SpinOutsideKernel(Done done) {
  if (done()) return;
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || state->threadRecord == nullptr) {
    while (!done()) sched_yield();
    return;
  }
  CallOutsideKernel(
      [](void *argument) -> void * {
        auto *test = static_cast<Done *>(argument);
        pthread_mutex_unlock(&CollectorMutex);
        while (!(*test)()) sched_yield();
        pthread_mutex_lock(&CollectorMutex);
        return nullptr;
      },
      &done);
}

// Every pool thread still in its loop is parked. Members that an interrupt or
// a stop has ended never park again: they are no longer waited for.
static bool LiveWorkersParked(TaskScheduler *scheduler) {
  WorkerPool *pool = &scheduler->pool;
  pthread_mutex_lock(&pool->mutex);
  bool parked = int64_t(pool->parked[pool->parity]) >= Atomic(scheduler->liveWorkers).load(std::memory_order_acquire);
  pthread_mutex_unlock(&pool->mutex);
  return parked;
}

static void WaitLiveWorkersParked(TaskScheduler *scheduler) {
  SpinOutsideKernel([scheduler] { return LiveWorkersParked(scheduler); });
}

// The exits that the event servicing raises (an interrupt, a deadlock, an
// exhausted time limit) and the jumps that are no errors (a thread exit, a
// stop) come with the other kernel threads being ended: the tree cannot
// drain any more and the exit passes on at once. A `timelimit` expiring is
// this thread's own affair: its tree drains first. Any other error that a task
// of this thread raised fails the tree; the tree then drains (its records and
// result variables live in this thread's frames), and an error of a kind
// other than the ordinary one is raised again here afterwards.
static bool IsEndingExit(int code, int32_t kind) {
  return code != kJumpError || kind == kErrorInterrupted || kind == kErrorDeadlock;
}

struct HeldError {
  int32_t kind = kErrorOrdinary;
  DAG exception = nullptr;
};

static void RunTaskTreeHere(TaskScheduler *scheduler, TaskRecord *root, TaskRecord *task, _ThreadLocalData *state) {
  TaskDeque *own = state->taskDeque;
  int64_t index = own - Deques(scheduler);
  TaskDequePush(own, task);
  CatchFrame *outer = state->currentCatchFrame;
  TaskRecord *entryTask = own->currentTask;
  uint64_t entryMark = RunningTaskTakeMark;
  HelpRole role = kJoinerRole;
  if (IsWorkerPoolIdle(&scheduler->pool)) {
    role = kDispatcherRole;
    ResetWorkerPoolRound(&scheduler->pool);
    RunOnAllWorkers(&scheduler->pool, RunTaskWorker, scheduler);
  }
  HeldError held;
  for (;;) {
    try {
      TrapScope trap(state);
      HelpWithTasks(scheduler, index, own, root, role, state);
      break;
    } catch (const KernelJump &jump) {
      DAG error = LastException(state);
      if (IsEndingExit(jump.code, state->ErrorKind)) {
        SetTreeState(root->status, kTreeFailed, error, nullptr);
        own->currentTask = entryTask;
        state->currentCatchFrame = outer;
        throw;
      }
      if (state->ErrorKind != kErrorOrdinary && held.exception == nullptr) held = HeldError{state->ErrorKind, error};
      state->ErrorKind = kErrorOrdinary;
      state->currentCatchFrame = outer;
      if (!CompleteFailedTask(own, entryTask, error, state)) {
        // Raised between tasks, after a dispatcher had counted itself out of
        // the round: it counts in again for the retry. The tree fails with it.
        SetTreeState(root->status, kTreeFailed, error, nullptr);
        if (role == kDispatcherRole) IncrementPoolBusy(&scheduler->pool);
      }
      own->currentTask = entryTask;
      RunningTaskTakeMark = entryMark;
    }
  }
  if (role == kDispatcherRole) WaitLiveWorkersParked(scheduler);
  RestoreContext(outer, state);
  if (held.exception == nullptr) return;
  WriteErrorName(state->lastexceptionName, held.exception);
  state->ErrorKind = held.kind;
  RethrowLastError();
}

// ---------------------------------------------------------------------------
// Submitting a tree
// ---------------------------------------------------------------------------

static void LockScheduler(TaskScheduler *scheduler, _ThreadLocalData *state) {
  pthread_mutex_lock(&scheduler->mutex);
  if (MultithreadedMode) state->suspendDepth++;
}

static void UnlockScheduler(TaskScheduler *scheduler, _ThreadLocalData *state) {
  if (MultithreadedMode) state->suspendDepth--;
  pthread_mutex_unlock(&scheduler->mutex);
}

static void ServiceEventsIfAny(_ThreadLocalData *state) {
  Word events = KernelEventWord.load();
  if (events != 0) ServicePendingEvents(events, state);
}

// One wait of a starter for admission, outside the kernel: a collection need
// not wait for a thread that only waits for another tree. Entered with the
// kernel mutex held, as functions run outside the kernel are.
struct AdmissionWait {
  TaskScheduler *scheduler;
  int64_t wait;
  bool timedOut;
};

static void *WaitForAdmission(void *argument) {
  AdmissionWait *w = static_cast<AdmissionWait *>(argument);
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&w->scheduler->mutex);
  w->timedOut = false;
  if (w->scheduler->rootBusy) w->timedOut = TimedConditionWait(&w->scheduler->condition, &w->scheduler->mutex, w->wait);
  pthread_mutex_unlock(&w->scheduler->mutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

// A thread that is no pool member runs one root tree at a time, as member 0.
static void AdmitRootTree(TaskScheduler *scheduler, _ThreadLocalData *state) {
  LockScheduler(scheduler, state);
  AdmissionWait w{scheduler, 1, false};
  while (scheduler->rootBusy) {
    UnlockScheduler(scheduler, state);
    ServiceEventsIfAny(state);
    CallOutsideKernel(WaitForAdmission, &w);
    if (!w.timedOut)
      w.wait = 1;
    else if (w.wait < kAdmissionMaxWait)
      w.wait *= 2;
    LockScheduler(scheduler, state);
  }
  scheduler->rootBusy = 1;
  UnlockScheduler(scheduler, state);
}

// Ends an admitted tree on every way out.
struct AdmittedTree {
  TaskScheduler *scheduler;
  _ThreadLocalData *state;
  ~AdmittedTree() {
    state->taskDeque = nullptr;
    LockScheduler(scheduler, state);
    scheduler->rootBusy = 0;
    pthread_cond_signal(&scheduler->condition);
    UnlockScheduler(scheduler, state);
    if (ShutdownPending.exchange(0)) ShutdownTaskScheduler();
  }
};

// Puts the deque's current root continuation back on every way out.
struct NestedTree {
  TaskDeque *deque;
  TaskRecord *root;
  ~NestedTree() { deque->currentRootContinuation = root->saved; }
};

static void RunRootTree(TaskScheduler *scheduler, TaskRecord *root, TaskRecord *task, _ThreadLocalData *state) {
  TaskDeque *deque = state->taskDeque;
  root->saved = static_cast<TaskRecord *>(deque->currentRootContinuation);
  deque->currentRootContinuation = root;
  NestedTree nested{deque, root};
  RunTaskTreeHere(scheduler, root, task, state);
}

int64_t SubmitTask(TaskScheduler *scheduler, DAG *result, DAG *early, TaskBodyFunction body, void *block,
                   TaskMarkFunction mark, _ThreadLocalData *state) {
  EnsureTaskScheduler();
  if (scheduler == nullptr) scheduler = KernelTaskScheduler;
  TaskTreeStatus status{kTreeRunning, nullptr, nullptr, kFreshMarkByte};
  TaskRecord *root = NewTaskRecord(nullptr, result, 2, nullptr, -1, nullptr, &status);
  TaskRecord *task = NewTaskRecord(body, block, 0, root, 0, mark, &status);
  if (early != nullptr) *early = nullptr;
  if (state->taskDeque != nullptr) {
    RunRootTree(scheduler, root, task, state);
  } else {
    AdmitRootTree(scheduler, state);
    {
      AdmittedTree admitted{scheduler, state};
      state->taskDeque = DequeOf(scheduler, 0);
      RunRootTree(scheduler, root, task, state);
    }
    ServiceEventsIfAny(state);
  }
  DisposeTaskRecord(root, state);
  if (status.state == kTreeFailed) {
    WriteErrorName(state->lastexceptionName, status.value);
    RethrowLastError();
  }
  if (status.state == kTreeStopped && early != nullptr) *early = status.value;
  return 1;
}

// ---------------------------------------------------------------------------
// The pool's threads
// ---------------------------------------------------------------------------

static void *ParkTaskWorker(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  ParkWorker(static_cast<WorkerPool *>(argument));
  LockKernelMutex(state);
  return nullptr;
}

static void TaskWorkerLoop(TaskScheduler *scheduler, int64_t index, _ThreadLocalData *state) {
  TaskDeque *own = DequeOf(scheduler, index);
  state->taskDeque = own;
  CatchFrame *outer = state->currentCatchFrame;
  bool park = true;
  for (;;) {
    if (park) CallOutsideKernel(ParkTaskWorker, &scheduler->pool);
    park = true;
    if (KernelEventWord.load() & kEventStop) break;
    if (Atomic(scheduler->stopFlag).load(std::memory_order_acquire)) break;
    try {
      TrapScope trap(state);
      PoolFunction function = scheduler->pool.publishedFunction;
      if (function != nullptr) function(index, scheduler->pool.publishedArgument);
    } catch (const KernelJump &jump) {
      if (jump.code != kJumpError) {
        state->currentCatchFrame = outer;
        state->taskDeque = nullptr;
        throw;
      }
      state->ErrorKind = kErrorOrdinary;
      state->currentCatchFrame = outer;
      // A failed task: the round goes on, and this member still counts in
      // it. An error between tasks (an event serviced while stealing) came
      // after the member had counted itself out: it waits for the next round.
      if (CompleteFailedTask(own, nullptr, LastException(state), state)) park = false;
      own->currentTask = nullptr;
      RunningTaskTakeMark = 0;
    }
    if (park && Atomic(scheduler->stopFlag).load(std::memory_order_acquire)) break;
  }
  RestoreContext(outer, state);
  state->taskDeque = nullptr;
}

// Counts the member out of the pool's live threads on every way out.
struct LiveTaskWorker {
  TaskScheduler *scheduler;
  _ThreadLocalData *state;
  int64_t depth;
  ~LiveTaskWorker() {
    state->interfaceStackDepth = depth;
    Atomic(scheduler->liveWorkers).fetch_sub(1, std::memory_order_acq_rel);
  }
};

// Entered with the kernel mutex held, on a kernel thread whose kernel state
// its thread body has made (before any trap existed, answering failure by a
// code with which the thread ends cleanly).
static void TaskWorkerThreadMain(int64_t index, void *argument) {
  TaskScheduler *scheduler = static_cast<TaskScheduler *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  Atomic(scheduler->liveWorkers).fetch_add(1, std::memory_order_acq_rel);
  UnlockKernelMutex(state);
  {
    LiveTaskWorker live{scheduler, state, state->interfaceStackDepth};
    PushInterfaceCallback(ThreadStreamFunction, nullptr, state);
    state->interfaceStackDepth++;
    TaskWorkerLoop(scheduler, index, state);
  }
  // The thread's kernel state stays: a thread that parks is reused with it,
  // and one that ends gives it back as every kernel thread does.
  LockKernelMutex(state);
}

// ---------------------------------------------------------------------------
// Creating and stopping the scheduler
// ---------------------------------------------------------------------------

// More members than this would only cost threads and memory (a numcpus of
// any machine word is accepted as an option).
constexpr int64_t kLargestTaskPool = 1024;

static int64_t TaskPoolSize() {
  int64_t n = KernelOptions.numcpus > 0 ? KernelOptions.numcpus : ProcessorCount();
  return n < 1 ? 1 : n > kLargestTaskPool ? kLargestTaskPool : n;
}

static void CreateTaskWorkerPool(TaskScheduler *scheduler, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!scheduler->synchronisationMade) {
    pthread_mutex_init(&scheduler->mutex, nullptr);
    InitMonotonicCondition(&scheduler->condition);
    scheduler->synchronisationMade = 1;
  }
  LockScheduler(scheduler, state);
  try {
    Atomic(scheduler->stopFlag).store(0, std::memory_order_release);
    constexpr Word kDequeWords = sizeof(TaskDeque) / sizeof(Word);
    static_assert(sizeof(TaskDeque) % sizeof(Word) == 0, "deque records fill whole words");
    scheduler->dequeArray = newBinary(Word(n) * kDequeWords + 1, 0);
    for (int64_t i = 0; i < n; i++) {
      TaskDeque *deque = DequeOf(scheduler, i);
      deque->ring = nullptr;
      deque->bottom = deque->top = 0;
      deque->currentTask = nullptr;
      deque->currentRootContinuation = nullptr;
      scheduler->dequeCount = i + 1;
      InitTaskDeque(deque);
    }
    Atomic(scheduler->liveWorkers).store(0, std::memory_order_release);
    InitWorkerPool(&scheduler->pool, kKernelThreadPool, n, kTaskStackKB, TaskWorkerThreadMain, scheduler);
    scheduler->rootBusy = 0;
  } catch (...) {
    // A failed allocation or thread creation leaves the scheduler unlocked
    // and absent, to be made again by the next task.
    UnlockScheduler(scheduler, state);
    throw;
  }
  UnlockScheduler(scheduler, state);
}

void EnsureTaskScheduler() {
  if (SchedulerPresent.load(std::memory_order_acquire)) return;
  SetMultithreadedMode(1);
  _ThreadLocalData *state = CurrentThreadState();
  pthread_mutex_lock(&TaskMutex);
  PushErrorProc(UnlockMutexOnError, &TaskMutex, state);
  PushErrorProc(LowerSuspendDepthOnError, state, state);
  state->suspendDepth++;
  if (!SchedulerPresent.load(std::memory_order_relaxed)) {
    CreateTaskWorkerPool(KernelTaskScheduler, TaskPoolSize());
    SchedulerPresent.store(1, std::memory_order_release);
  }
  state->suspendDepth--;
  PopErrorProc(state);
  UnlockMutexOnError(nullptr, &TaskMutex);
}

// Waits until every pool thread has left its loop: after that none touches
// the scheduler.
static void WaitTaskWorkersGone(TaskScheduler *scheduler) {
  SpinOutsideKernel([scheduler] { return Atomic(scheduler->liveWorkers).load(std::memory_order_acquire) == 0; });
}

// The members woken with the stop flag set leave without running the
// published function again (so members that have ended meanwhile leave no
// round unfinished).
static void StopTaskWorkers(TaskScheduler *scheduler) {
  Atomic(scheduler->stopFlag).store(1, std::memory_order_release);
  WaitLiveWorkersParked(scheduler);
  ResetWorkerPoolRound(&scheduler->pool);
  RunOnAllWorkers(&scheduler->pool, nullptr, nullptr);
  WaitTaskWorkersGone(scheduler);
  Atomic(scheduler->pool.busy).store(0, std::memory_order_seq_cst);
}

// No round runs: every member still alive is parked, and a pool of one has
// no tree on its dispatcher.
static bool TaskPoolIdle(TaskScheduler *scheduler) {
  if (scheduler->pool.size == 1) return IsWorkerPoolIdle(&scheduler->pool);
  return LiveWorkersParked(scheduler);
}

// The pool's threads are gone (stopped, or ended by a thread stop).
static void DestroyTaskScheduler(TaskScheduler *scheduler, _ThreadLocalData *state) {
  DestroyWorkerPool(&scheduler->pool);
  if (scheduler->synchronisationMade) {
    pthread_cond_destroy(&scheduler->condition);
    pthread_mutex_destroy(&scheduler->mutex);
    scheduler->synchronisationMade = 0;
  }
  DAG array = scheduler->dequeArray;
  scheduler->dequeArray = nullptr;
  scheduler->dequeCount = 0;
  if (array != nullptr && state != nullptr) dispose(array, DagLength(array), state);
  if (state != nullptr) state->taskDeque = nullptr;
}

static void LockTaskMutex(_ThreadLocalData *state) {
  pthread_mutex_lock(&TaskMutex);
  if (state != nullptr) {
    PushErrorProc(UnlockMutexOnError, &TaskMutex, state);
    PushErrorProc(LowerSuspendDepthOnError, state, state);
    state->suspendDepth++;
  }
}

static void UnlockTaskMutex(_ThreadLocalData *state) {
  if (state == nullptr) {
    pthread_mutex_unlock(&TaskMutex);
    return;
  }
  state->suspendDepth--;
  PopErrorProc(state);
  UnlockMutexOnError(nullptr, &TaskMutex);
}

int64_t TaskSchedulerMembers() {
  return SchedulerPresent.load(std::memory_order_acquire) ? KernelTaskScheduler->pool.size : 0;
}

void ShutdownTaskScheduler() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && state->taskDeque != nullptr) {
    ShutdownPending.store(1);
    return;
  }
  LockTaskMutex(state);
  if (SchedulerPresent.load(std::memory_order_relaxed)) {
    DestroyTaskScheduler(KernelTaskScheduler, state);
    SchedulerPresent.store(0, std::memory_order_release);
  }
  UnlockTaskMutex(state);
}

// The event servicing ends every other kernel thread: the pool's members
// leave whether or not a round runs. Parked ones are woken (again, until all
// have gone: one may park just after a wake-up); busy ones leave when their
// round ends or when they service the event themselves.
void StopTaskWorkersForEvent() {
  _ThreadLocalData *state = CurrentThreadState();
  LockTaskMutex(state);
  TaskScheduler *scheduler = KernelTaskScheduler;
  if (SchedulerPresent.load(std::memory_order_relaxed) && scheduler->pool.size > 1) {
    Atomic(scheduler->stopFlag).store(1, std::memory_order_release);
    SpinOutsideKernel([scheduler] {
      if (Atomic(scheduler->liveWorkers).load(std::memory_order_acquire) == 0) return true;
      RunOnAllWorkers(&scheduler->pool, nullptr, nullptr);
      return false;
    });
  }
  UnlockTaskMutex(state);
}

void StopIdleTaskWorkers() {
  _ThreadLocalData *state = CurrentThreadState();
  LockTaskMutex(state);
  TaskScheduler *scheduler = KernelTaskScheduler;
  if (SchedulerPresent.load(std::memory_order_relaxed) && !ShutdownPending.load() && TaskPoolIdle(scheduler)) {
    StopTaskWorkers(scheduler);
    // The threads have ended or parked; the pool's arrays and the deques are
    // made afresh by the next scheduler. A caller inside a tree still uses
    // them: they go when its tree has unwound.
    if (state != nullptr && state->taskDeque != nullptr) {
      ShutdownPending.store(1);
    } else {
      DestroyTaskScheduler(scheduler, state);
      SchedulerPresent.store(0, std::memory_order_release);
    }
  }
  UnlockTaskMutex(state);
}

// ---------------------------------------------------------------------------
// Marking
// ---------------------------------------------------------------------------

// Several collector workers may reach one record: the mark byte is claimed.
static bool ClaimMarkByte(Word &markByte) {
  return Atomic(markByte).exchange(Word(MarkEpoch), std::memory_order_relaxed) != Word(MarkEpoch);
}

static void MarkTreeStatus(TaskTreeStatus *status, ThreadLocalMarkStack *stack) {
  if (status == nullptr || !ClaimMarkByte(status->markByte)) return;
  int64_t state = TreeState(status);
  if (state == kTreeFailed) MarkDag(status->value, stack);
  if (state == kTreeStopped && status->mark != nullptr) status->mark(status->value, stack);
}

static void MarkTaskRecord(TaskRecord *task, ThreadLocalMarkStack *stack) {
  while (task != nullptr && ClaimMarkByte(task->markByte)) {
    MarkForeignObject(reinterpret_cast<DAG>(task), stack);
    MarkTaskRecord(task->saved, stack);
    if (task->mark != nullptr && task->block != nullptr) task->mark(task->block, stack);
    MarkTreeStatus(task->status, stack);
    task = task->parent;
  }
}

static bool MarkPendingTask(TaskRecord *task, void *data) {
  MarkTaskRecord(task, static_cast<ThreadLocalMarkStack *>(data));
  return true;
}

// Runs on a collector worker while every kernel thread is stopped.
void MarkTaskQueue(ThreadLocalMarkStack *stack) {
  TaskScheduler *scheduler = KernelTaskScheduler;
  if (scheduler->dequeArray == nullptr) return;
  MarkDag(scheduler->dequeArray, stack);
  for (int64_t i = 0; i < scheduler->dequeCount; i++) {
    TaskDeque *deque = DequeOf(scheduler, i);
    MarkTaskRecord(deque->currentTask, stack);
    MarkTaskRecord(static_cast<TaskRecord *>(deque->currentRootContinuation), stack);
    if (deque->ring == nullptr) continue;
    MarkDag(reinterpret_cast<DAG>(deque->ring - 1), stack);
    ForEachPendingTask(deque, MarkPendingTask, stack);
  }
}
