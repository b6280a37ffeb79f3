// The thread layer: work-stealing deques (mark stacks, task deques, the locked
// overflow queue), worker pools, kernel threads with their table, and the way
// a kernel thread leaves and enters the kernel around blocking work.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// The locked first-in first-out queue (two-lock queue): producers serialise on
// the tail mutex, consumers on the head mutex. Records and nodes live in the
// process heap. The queue always holds a dummy node at its head.
// ---------------------------------------------------------------------------

struct MutexQueueNode {
  void *value;
  MutexQueueNode *next;
};

struct MutexQueue {
  pthread_mutex_t headMutex;
  MutexQueueNode *head;
  pthread_mutex_t tailMutex;
  MutexQueueNode *tail;
};

// Null when the record or the dummy node cannot be allocated.
MutexQueue *NewMutexQueue();
void FreeMutexQueue(MutexQueue *queue);
// False when no node could be allocated (the value is then not queued).
bool EnqueueOverflow(MutexQueue *queue, void *value);
// Null when the queue is empty.
void *DequeueOverflow(MutexQueue *queue);
bool IsMutexQueueEmpty(MutexQueue *queue);

// ---------------------------------------------------------------------------
// Mark stacks: one per collector thread, living on that thread's own stack. A
// fixed ring of four-word items; the owner pushes and pops at bottom, other
// pool members steal at top. The ring holds at most kMarkStackSlots - 1 items.
// ---------------------------------------------------------------------------

constexpr int64_t kMarkStackSlots = 49152;

// A mark item; the four words mean what marking says. An item whose first
// word is 0 is "no item" (the answer of an empty pop or a failed steal).
struct MarkItem {
  Word w[4];
};

// Plain fields so that the owner may zero the whole record; every concurrent
// access goes through std::atomic_ref.
struct ThreadLocalMarkStack {
  Word slots[kMarkStackSlots][4];
  int64_t bottom;  // owner's end: next slot to push
  int64_t top;     // thieves' end: next slot to steal
};

// Where full mark stacks spill; the collector creates it when it starts.
extern MutexQueue *OverflowQueue;

// Pushes the item on the ring, or, when the ring is full, into the
// OverflowQueue as a malloc'ed MarkItem. Answers 0 only when the ring is full
// and no overflow cell could be had: the item was NOT stored and the caller
// must deal with it at once (mark it synchronously); the item is never lost.
[[nodiscard]] int MarkStackPush(ThreadLocalMarkStack *stack, Word w0, Word w1, Word w2, Word w3);
MarkItem MarkStackPop(ThreadLocalMarkStack *stack);
MarkItem MarkStackSteal(ThreadLocalMarkStack *victim);
// Unsynchronised: good for choosing victims, not for deciding the end of work.
bool MarkStackIsEmpty(const ThreadLocalMarkStack *stack);
// Only while no other thread uses the stack.
void ClearMarkStack(ThreadLocalMarkStack *stack);
// Takes one spilled item back from the OverflowQueue into *item and frees its
// cell; false when the queue is empty.
bool TakeOverflowItem(MarkItem *item);

// ---------------------------------------------------------------------------
// Task deques: one per member of the task scheduler's pool. The ring is the
// data of a BINARY node: word 0 holds k, then 2^k task pointers. It doubles
// when full; replaced rings are left to the collector, so a thief that just
// read the old ring pointer still reads valid memory.
// ---------------------------------------------------------------------------

struct TaskRecord;

struct TaskDeque {
  Word *ring;  // data of the ring's BINARY node (after its header)
  int64_t bottom;
  int64_t top;
  TaskRecord *currentTask;
  void *currentRootContinuation;
};

constexpr int kInitialTaskRingLog = 4;

void InitTaskDeque(TaskDeque *deque);
Word *NewTaskRing(int64_t k);
Word *GrowTaskRing(Word *ring, int64_t bottom, int64_t top);
void TaskDequePush(TaskDeque *deque, TaskRecord *task);
TaskRecord *TaskDequePop(TaskDeque *deque);
TaskRecord *TaskDequeSteal(TaskDeque *victim);
bool TaskDequeIsEmpty(const TaskDeque *deque);
// Visits the pending tasks oldest first; only with every thread stopped.
bool ForEachPendingTask(TaskDeque *deque, bool (*function)(TaskRecord *task, void *data), void *data);

// ---------------------------------------------------------------------------
// Worker pools: a fixed set of threads that all run one dispatched function.
// The dispatcher is member 0; pool threads are members 1 .. size-1.
// ---------------------------------------------------------------------------

typedef void (*PoolFunction)(int64_t index, void *argument);

enum WorkerPoolKind : uint64_t { kPlainThreadPool = 0, kKernelThreadPool = 1 };

struct WorkerPool {
  int64_t size;
  uint64_t parity;
  uint64_t parked[2];
  int64_t busy;  // changed only by atomic read-modify-write
  uint64_t kind;
  int64_t *threadIds;         // kind 1: size-1 kernel thread ids
  pthread_t *threadHandles;   // kind 0: size-1 thread handles
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  PoolFunction publishedFunction;
  void *publishedArgument;
  uint64_t startedFlag;  // set by a new pool thread, polled by its creator
};

// Stack of the collector thread and of the collector's pool threads: room
// for a mark stack (1.5 MB) and the marker's frames.
constexpr int64_t kCollectorStackKB = 3136;
constexpr size_t kCollectorStackBytes = 3211264;

void InitWorkerPool(WorkerPool *pool, uint64_t kind, int64_t count, int64_t stackKB, PoolFunction workerMain,
                    void *argument);
int64_t ResizeWorkerPool(WorkerPool *pool, int64_t count, int64_t stackKB, PoolFunction workerMain, void *argument);
// Surplus pool threads end from inside their worker main: plain threads with
// pthread_exit, kernel threads with ExitKernelThread (run the published
// function inside the kernel, without the kernel mutex). A worker main must
// let either unwind pass (no catch (...) that swallows). A kernel thread that
// controls a pool of kernel threads waits for them outside the kernel (so it
// must not hold the kernel mutex then); their worker main parks outside the
// kernel (CallOutsideKernel around ParkWorker).
void StopWorkerPool(WorkerPool *pool);
void DestroyWorkerPool(WorkerPool *pool);
// A null function reruns the previously published one.
void RunOnAllWorkers(WorkerPool *pool, PoolFunction function, void *argument);
void ParkWorker(WorkerPool *pool);
void WaitWorkersParked(WorkerPool *pool);
bool IsWorkerPoolIdle(WorkerPool *pool);
void ResetWorkerPoolRound(WorkerPool *pool);
void IncrementPoolBusy(WorkerPool *pool);
void DecrementPoolBusy(WorkerPool *pool);
bool IsPoolRoundFinished(WorkerPool *pool);
// Joinable, 3,211,264-byte stack; raises on failure.
void SetCollectorThreadAttributes(pthread_attr_t *attributes);

// The interface stream function of the kernel threads the kernel creates
// (language threads and task workers): passes their output on to the stream
// function that should receive it.
DAG ThreadStreamFunction(void *data, DAG request);

// The processors this process may run on (follows taskset), at least 1.
int64_t ProcessorCount();

// ---------------------------------------------------------------------------
// Kernel threads and the thread table (KernelThreadRecord is in dag.h).
// The bookkeeping is guarded by the kernel mutex (the CollectorMutex).
// ---------------------------------------------------------------------------

constexpr int64_t kThreadTableBuckets = 1031;

// Kernel-thread bodies that have started and not yet released their record
// (the initial thread counts as one).
extern std::atomic<int64_t> KernelThreadCount;
// Threads outside the kernel that are still working (external code, I/O, the
// front end): raise after leaving the kernel for such work, lower before
// entering again.
extern std::atomic<int64_t> BusyOutsideCount;
// Tests only: called by a starter that has left the kernel, before it wakes
// the thread it hands a function over to.
extern void (*HandOverHook)();

// The kernel-state key and its thread_local mirror are set together by
// BindThreadState (dag.h); the collector's threads bind null.

void AllocKernelThreadRecord(_ThreadLocalData *state);
void FreeKernelThreadRecord(_ThreadLocalData *state);
KernelThreadRecord *FindKernelThread(int64_t id);
// Every registered record in state 1 or 2, in bucket and chain order; stops at
// the first false answer and answers false then.
typedef int (*KernelThreadVisitor)(_ThreadLocalData *state, void *data);
int ForEachKernelThread(KernelThreadVisitor function, void *data);
// Every kernel state from its initialisation to its release: registered,
// parked, or on its way to its next function and not registered yet; only
// while every kernel thread is stopped (with the kernel mutex held).
void ForEachLiveKernelState(KernelThreadVisitor function, void *data);
bool IsMainKernelThread(_ThreadLocalData *state);
// The id the next started thread gets (ids issued so far are below it); read
// with the kernel mutex held.
int64_t NextKernelThreadId();
// Called by a kernel thread, without the kernel mutex; answers -1 (or raises)
// when no thread could be had. A stack of 0 KB is the platform's default.
int64_t StartKernelThread(void (*function)(void *), void *argument, int64_t stackKB, int raise);
KernelThreadRecord *NewKernelThread(int64_t stackKB, int raise);
[[noreturn]] void ExitKernelThread(_ThreadLocalData *state);
void StopOtherKernelThreads();
// The events that end a wait for threads: each ends or stops the threads
// waited for, or reports that they wait for each other.
constexpr Word kThreadWaitEvents = kEventStop | kEventInterrupt | kEventDeadlock | kEventCpuLimit;
// Also returns, with ids still registered, once a stop, interrupt, deadlock
// or CPU-limit event is pending: the caller services it.
void WaitForKernelThreads(int64_t count, int64_t *ids);
// Kernel mutex held: wakes every thread waiting in WaitForKernelThreads, so
// that it sees a pending event.
void WakeKernelThreadWaiters();
void ResetKernelThreads(int restart);
// Detached. Stack sizes outside [PTHREAD_STACK_MIN, 1 GiB] raise "illegal stack
// size" whatever `raise` says; without it a failed creation answers 0.
int CreateThread(pthread_t *handle, int64_t stackKB, void *(*start)(void *), void *argument, int raise);
// The parked limit (2 after every initialisation).
void SetParkedThreadLimit(int64_t limit);
int64_t ParkedThreadCount();

// ---------------------------------------------------------------------------
// Leaving and entering the kernel; safe points. Entered with the kernel mutex
// held (in multithreaded mode) unless said otherwise.
// ---------------------------------------------------------------------------

void WaitAtSafePoint(int entering);
void LeaveKernel(KernelThreadRecord *record);
void EnterKernel(KernelThreadRecord *record);
void LeaveKernelSelf();
void EnterKernelSelf();
// Take the kernel mutex themselves, in either mode (the collector thread reads
// the participant count from start-up on); function runs with it held and must
// release it while it blocks (a condition wait on it, or unlock and relock).
// Every such call that waits for something other than kernel threads (I/O,
// sockets, external code) raises BusyOutsideCount around it.
void *CallOutsideKernel(void *(*function)(void *), void *argument);
// Locks a process mutex of a subsystem's own; a wait happens outside the
// kernel, so that a collection never waits for the mutex's holder.
void LockMutexOutsideKernel(pthread_mutex_t *mutex);
void *CallOutsideKernelWithRecord(void *(*function)(void *), void *argument, KernelThreadRecord *record);
// Error procedures; data is the pthread_mutex_t* / pthread_rwlock_t*.
void UnlockMutexOnError(const char *message, void *mutex);
void UnlockRwlockOnError(const char *message, void *rwlock);
// Waits until now + n x 2 microseconds (monotonic conditions only); true when
// the wait timed out.
bool TimedConditionWait(pthread_cond_t *condition, pthread_mutex_t *mutex, int64_t n);

// A lock one kernel thread may take several times.
struct OwnerLock {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  int64_t count;
  _ThreadLocalData *owner;
};
void InitOwnerLock(OwnerLock *lock);
void AcquireOwnerLock(OwnerLock *lock);
void ReleaseOwnerLock(OwnerLock *lock);
void ReleaseOwnerLockOnError(const char *message, void *lock);
