// Worker pools: the threads that all run one dispatched function at a time,
// their dispatch and parking, the busy counter with which members detect the
// end of a round, growing and shrinking between rounds, and the processor count.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "eval/errors.h"
#include "threads/thread_messages.h"
#include "threads/threads.h"

template <class T>
static std::atomic_ref<T> Atomic(T &x) {
  return std::atomic_ref<T>(x);
}

// The parameters a new pool thread copies before its creator reuses them for
// the next member.
struct PoolStartRecord {
  WorkerPool *pool;
  PoolFunction workerMain;
  int64_t index;
  void *argument;
};

static void RunPoolThread(void *parameters) {
  PoolStartRecord *start = static_cast<PoolStartRecord *>(parameters);
  WorkerPool *pool = start->pool;
  PoolFunction workerMain = start->workerMain;
  int64_t index = start->index;
  void *argument = start->argument;
  Atomic(pool->startedFlag).store(1, std::memory_order_release);
  workerMain(index, argument);
}

static void *PlainPoolThread(void *parameters) {
  RunPoolThread(parameters);
  return nullptr;
}

void RunOnAllWorkers(WorkerPool *pool, PoolFunction function, void *argument) {
  pthread_mutex_lock(&pool->mutex);
  if (function != nullptr) {
    pool->publishedFunction = function;
    pool->publishedArgument = argument;
  }
  pool->parity ^= 1;
  pool->parked[pool->parity] = 0;
  pthread_cond_broadcast(&pool->condition);
  pthread_mutex_unlock(&pool->mutex);
}

void ParkWorker(WorkerPool *pool) {
  pthread_mutex_lock(&pool->mutex);
  uint64_t parity = pool->parity;
  pool->parked[parity]++;
  // A spurious wake-up must not run the published function twice.
  while (pool->parity == parity) pthread_cond_wait(&pool->condition, &pool->mutex);
  pthread_mutex_unlock(&pool->mutex);
}

// The controller's busy waits. A kernel thread that controls a pool of kernel
// threads waits outside the kernel: its pool threads pass safe points before
// they park (they park outside the kernel), and a collection requested there
// would otherwise wait for the spinning controller while it waits for them.
template <class Done>
static void SpinUntil(WorkerPool *pool, Done done) {
  _ThreadLocalData *state = pool->kind == kKernelThreadPool ? CurrentThreadState() : nullptr;
  if (state == nullptr || state->threadRecord == nullptr) {
    while (!done()) sched_yield();
    return;
  }
  CallOutsideKernel(
      [](void *argument) -> void * {
        pthread_mutex_unlock(&CollectorMutex);
        while (!(*static_cast<Done *>(argument))()) sched_yield();
        pthread_mutex_lock(&CollectorMutex);
        return nullptr;
      },
      &done);
}

static bool AllWorkersParked(WorkerPool *pool) {
  pthread_mutex_lock(&pool->mutex);
  bool parked = pool->parked[pool->parity] == uint64_t(pool->size - 1);
  pthread_mutex_unlock(&pool->mutex);
  return parked;
}

void WaitWorkersParked(WorkerPool *pool) {
  if (AllWorkersParked(pool)) return;
  SpinUntil(pool, [pool] { return AllWorkersParked(pool); });
}

bool IsWorkerPoolIdle(WorkerPool *pool) {
  pthread_mutex_lock(&pool->mutex);
  bool idle = pool->size == 1 ? Atomic(pool->busy).load(std::memory_order_acquire) == 0
                              : pool->parked[pool->parity] == uint64_t(pool->size - 1);
  pthread_mutex_unlock(&pool->mutex);
  return idle;
}

void ResetWorkerPoolRound(WorkerPool *pool) { Atomic(pool->busy).store(pool->size, std::memory_order_seq_cst); }
void IncrementPoolBusy(WorkerPool *pool) { Atomic(pool->busy).fetch_add(1, std::memory_order_seq_cst); }
void DecrementPoolBusy(WorkerPool *pool) { Atomic(pool->busy).fetch_sub(1, std::memory_order_seq_cst); }
bool IsPoolRoundFinished(WorkerPool *pool) { return Atomic(pool->busy).load(std::memory_order_seq_cst) == 0; }

// Reallocates the id or handle array of the pool's kind to `entries`; false
// (array unchanged) when memory runs out.
static bool ResizeThreadArray(WorkerPool *pool, int64_t entries) {
  if (entries <= 0) {
    free(pool->threadIds);
    free(pool->threadHandles);
    pool->threadIds = nullptr;
    pool->threadHandles = nullptr;
    return true;
  }
  if (pool->kind == kKernelThreadPool) {
    void *ids = realloc(pool->threadIds, size_t(entries) * sizeof(int64_t));
    if (ids == nullptr) return false;
    pool->threadIds = static_cast<int64_t *>(ids);
  } else {
    void *handles = realloc(pool->threadHandles, size_t(entries) * sizeof(pthread_t));
    if (handles == nullptr) return false;
    pool->threadHandles = static_cast<pthread_t *>(handles);
  }
  return true;
}

static int64_t GrowWorkerPool(WorkerPool *pool, int64_t count, int64_t stackKB, PoolFunction workerMain,
                              void *argument) {
  int64_t first = pool->size;
  if (!ResizeThreadArray(pool, count - 1)) return first;
  pool->size = count;
  PoolStartRecord start;
  for (int64_t i = first; i < count; i++) {
    Atomic(pool->startedFlag).store(0, std::memory_order_relaxed);
    start = PoolStartRecord{pool, workerMain, i, argument};
    bool started;
    if (pool->kind == kKernelThreadPool) {
      int64_t id = StartKernelThread(RunPoolThread, &start, stackKB, 0);
      pool->threadIds[i - 1] = id;
      started = id != -1;
    } else {
      started = CreateThread(&pool->threadHandles[i - 1], stackKB, PlainPoolThread, &start, 0) != 0;
    }
    if (!started) {
      pool->size = i;
      break;
    }
    SpinUntil(pool, [pool] { return Atomic(pool->startedFlag).load(std::memory_order_acquire) != 0; });
  }
  WaitWorkersParked(pool);
  return pool->size;
}

// Lives on the shrinking thread's stack until every surplus thread has ended.
struct PoolExitRequest {
  WorkerPool *pool;
  int64_t keep;
  int64_t remaining;
};

static void RunPoolExitRequest(int64_t index, void *argument) {
  PoolExitRequest *request = static_cast<PoolExitRequest *>(argument);
  DecrementPoolBusy(request->pool);
  if (index < request->keep) return;
  bool kernelThread = request->pool->kind == kKernelThreadPool;
  // The request may be gone once remaining reaches 0: nothing is read after it.
  Atomic(request->remaining).fetch_sub(1, std::memory_order_acq_rel);
  // A kernel thread ends as kernel threads do, leaving the thread table and
  // giving back its record and kernel state; a plain thread simply exits.
  if (kernelThread) ExitKernelThread(CurrentThreadState());
  pthread_exit(nullptr);
}

static int64_t ShrinkWorkerPool(WorkerPool *pool, int64_t count) {
  PoolExitRequest request{pool, count, pool->size - count};
  // The exit request must not stay published: a later dispatch without a
  // function reruns what was published before the shrink.
  pthread_mutex_lock(&pool->mutex);
  PoolFunction previousFunction = pool->publishedFunction;
  void *previousArgument = pool->publishedArgument;
  pthread_mutex_unlock(&pool->mutex);
  Atomic(pool->busy).store(pool->size, std::memory_order_seq_cst);
  RunOnAllWorkers(pool, RunPoolExitRequest, &request);
  DecrementPoolBusy(pool);
  SpinUntil(pool, [&request] { return Atomic(request.remaining).load(std::memory_order_acquire) <= 0; });
  ResizeThreadArray(pool, count - 1);
  pool->size = count;
  WaitWorkersParked(pool);
  pthread_mutex_lock(&pool->mutex);
  pool->publishedFunction = previousFunction;
  pool->publishedArgument = previousArgument;
  pthread_mutex_unlock(&pool->mutex);
  return count;
}

int64_t ResizeWorkerPool(WorkerPool *pool, int64_t count, int64_t stackKB, PoolFunction workerMain, void *argument) {
  if (count < 1) count = 1;
  if (count > pool->size) return GrowWorkerPool(pool, count, stackKB, workerMain, argument);
  if (count < pool->size) return ShrinkWorkerPool(pool, count);
  return pool->size;
}

void InitWorkerPool(WorkerPool *pool, uint64_t kind, int64_t count, int64_t stackKB, PoolFunction workerMain,
                    void *argument) {
  pool->size = 1;
  pool->parity = 0;
  pool->parked[0] = 0;
  pool->parked[1] = 0;
  pool->busy = 0;
  pool->kind = kind;
  pool->threadIds = nullptr;
  pool->threadHandles = nullptr;
  pthread_mutex_init(&pool->mutex, nullptr);
  pthread_cond_init(&pool->condition, nullptr);
  pool->publishedFunction = nullptr;
  pool->publishedArgument = nullptr;
  pool->startedFlag = 0;
  ResizeWorkerPool(pool, count, stackKB, workerMain, argument);
}

void StopWorkerPool(WorkerPool *pool) { ShrinkWorkerPool(pool, 1); }

void DestroyWorkerPool(WorkerPool *pool) {
  free(pool->threadIds);
  free(pool->threadHandles);
  pool->threadIds = nullptr;
  pool->threadHandles = nullptr;
  pthread_mutex_destroy(&pool->mutex);
  pthread_cond_destroy(&pool->condition);
}

void SetCollectorThreadAttributes(pthread_attr_t *attributes) {
  if (pthread_attr_init(attributes) != 0) KernelException(kMsgNoCollectorAttributes);
  int result = pthread_attr_setstacksize(attributes, kCollectorStackBytes);
  if (result == EINVAL) {
    char text[128];
    snprintf(text, sizeof text, kMsgIllegalCollectorStackSize, int(kCollectorStackBytes));
    KernelException(text);
  }
  if (result == ENOTSUP) KernelException(kMsgNoThreadStackSizes);
  if (result != 0) KernelException(kMsgCannotSetCollectorStackSize);
  result = pthread_attr_setdetachstate(attributes, PTHREAD_CREATE_JOINABLE);
  if (result == EINVAL) KernelException(kMsgIllegalDetachState);
  if (result != 0) KernelException(kMsgCannotSetDetachState);
}

int64_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}
