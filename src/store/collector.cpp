// The collector's rendezvous and cycle: the collection request, the meeting of
// the kernel threads under the kernel mutex, the collector thread and its pool
// of marking workers, the start and end of each cycle, start-up and shutdown.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "eval/errors.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "store/heap.h"
#include "threads/threads.h"

pthread_mutex_t CollectorMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t CollectorWakeCondition, CycleDoneCondition, CollectionOverCondition;
int64_t ArrivalCounts[2];
int64_t ParticipantCount;
std::atomic<uint64_t> CollectionCount{0};
std::atomic<int> MarkingStartedFlag{0};

WorkerPool CollectorPool;
ThreadLocalMarkStack **WorkerMarkStacks = nullptr;
PrunePartition *PrunePartitions = nullptr;
MutexQueue *OverflowQueue = nullptr;
MutexQueue *SweepQueue = nullptr;

double TotalCollectionCpuTime = 0, TotalCollectionRealTime = 0;
double LastCollectionCpuTime = 0, LastCollectionRealTime = 0;

static const char kMsgNoCollectorThread[] = "could not start a garbage collection thread";

static pthread_key_t MarkStackKey;
static pthread_once_t MarkStackKeyOnce = PTHREAD_ONCE_INIT;
static int MarkStackKeyMade = 0;

static pthread_t CollectorThread;
// The process that runs the collector thread: a forked child has none.
static pid_t CollectorProcess = 0;
// Under the CollectorMutex: the collector thread is up (also read without
// the mutex, by the checks that find it set); a cycle is due (set by the last
// arrival, taken by the collector thread); shutdown is asked.
static std::atomic<bool> CollectorRunning{false};
static bool CycleRequested = false;
static bool CollectorStopRequested = false;
// Taken by the first arrival of a cycle; under the CollectorMutex.
static double CycleStartRealTime = 0, CycleStartCpuTime = 0;
// For one cycle, a lone participant and the collector thread keep to the
// processor the participant arrived on. The participant only waits while the
// collector works, so the two never compete for it; the collector starts at
// once instead of on a processor that has to wake up first; and the
// participant resumes where the cycle's writes (marks, freed pages, the
// pruned table) are in the caches, instead of wherever the scheduler would
// wake it. Both get their own processor set back when the cycle is over.
// Under the CollectorMutex.
static cpu_set_t CollectorProcessors;
static bool CollectorKeptToProcessor = false;

// On the participant, once it knows it is the last arrival.
class ProcessorKeeping {
 public:
  void Keep() {
    if (pthread_getaffinity_np(pthread_self(), sizeof own_, &own_) != 0 || CPU_COUNT(&own_) < 2) return;
    int processor = sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &own_)) return;
    // The collector's own set, which may differ from this thread's (a host
    // may keep its thread to fewer processors than the process has).
    if (pthread_getaffinity_np(CollectorThread, sizeof CollectorProcessors, &CollectorProcessors) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (pthread_setaffinity_np(CollectorThread, sizeof one, &one) != 0) return;
    CollectorKeptToProcessor = true;
    kept_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  // Right after the cycle; the destructor too, should the thread leave early.
  void Restore() {
    if (kept_) pthread_setaffinity_np(pthread_self(), sizeof own_, &own_);
    kept_ = false;
  }
  ~ProcessorKeeping() { Restore(); }

 private:
  cpu_set_t own_;
  bool kept_ = false;
};

// On the collector thread at the end of a cycle.
static void ReleaseCollectorProcessor() {
  if (!CollectorKeptToProcessor) return;
  CollectorKeptToProcessor = false;
  pthread_setaffinity_np(pthread_self(), sizeof CollectorProcessors, &CollectorProcessors);
}

void InitMonotonicCondition(pthread_cond_t *condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

static double MonotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------
// Mark-stack key
// ---------------------------------------------------------------------------

static void MakeMarkStackKey() { MarkStackKeyMade = pthread_key_create(&MarkStackKey, nullptr) == 0; }

int CreateMarkStackKey() {
  pthread_once(&MarkStackKeyOnce, MakeMarkStackKey);
  return MarkStackKeyMade;
}

ThreadLocalMarkStack *CurrentMarkStack() {
  if (!MarkStackKeyMade) return nullptr;
  return static_cast<ThreadLocalMarkStack *>(pthread_getspecific(MarkStackKey));
}

// A collector thread's mark stack lives in its own frame and is its worker
// index's entry; the thread has no kernel state.
static void AdoptMarkStack(ThreadLocalMarkStack *stack, int64_t index) {
  BindThreadState(nullptr);
  ClearMarkStack(stack);
  WorkerMarkStacks[index] = stack;
  if (MarkStackKeyMade) pthread_setspecific(MarkStackKey, stack);
}

// ---------------------------------------------------------------------------
// The collection request and the rendezvous
// ---------------------------------------------------------------------------

// A kernel state without a thread record in multithreaded mode belongs to no
// participant: the rendezvous could neither count nor stop its thread, so
// that thread neither starts nor joins a collection (its heap grows instead).
static inline bool IsParticipant(_ThreadLocalData *state) {
  return !MultithreadedMode || state->threadRecord != nullptr;
}

__attribute__((noinline)) void CollectionRequest(_ThreadLocalData *state) {
  if (!CollectionMayStart(state) || !IsParticipant(state)) return;
  RegisterSnapshot snapshot;
  RegisterSnapshot *previous = state->registerSnapshot;
  KOVRA_PUBLISH_SNAPSHOT(snapshot, state);
  SetEventBits(kEventCollect);
  CollectGarbage(state);
  state->registerSnapshot = previous;
}

// A registered participant has set its own heap up for the sweep on its way
// to the rendezvous.
static bool IsArrivedParticipant(_ThreadLocalData *state) {
  KernelThreadRecord *record = state->threadRecord;
  return record != nullptr && record->state == 1 && FindKernelThread(record->id) == record;
}

// The heap of a thread that does not arrive at the rendezvous (outside the
// kernel, parked between two functions, or on its way to its next function
// before it has registered: a parked thread taken up again, or a new one that
// took over an ended thread's region) is marked afresh with everyone else's.
// Every heap is swept after the marking, and a page left with the marks of an
// earlier cycle would have its nodes taken as marked already: what only they
// reach would never be marked, and be freed.
static int FlushOutsideThreadHeap(_ThreadLocalData *state, void *data) {
  (void)data;
  if (state->pageLists == nullptr || IsArrivedParticipant(state)) return 1;
  memset(state->sweptFlags, 0, kPageListCount);
  MarkThreadHeapForSweep(state);
  return 1;
}

// An ownerless region's pages are swept by whoever adopts it; until then
// their marks must say what this collection found.
static int ClearOwnerlessRegionMarks(HeapRegion *r, void *data) {
  (void)data;
  if (r->owner != nullptr) return 1;
  for (int64_t i = 0; i < r->committed; i++) {
    PageDescriptor *d = r->descriptors + i;
    if (d->markBytes == nullptr || d->size <= 0) continue;
    if (d->blockAddress)
      d->markBytes[0] = kUnmarked;
    else if (d->size <= kPageWords)
      memset(d->markBytes, 0, size_t(SlotsPerPage(d->size)));
  }
  return 1;
}

static bool StartCollectorThread();

// With the CollectorMutex held: until the collector thread has made its
// first broadcast.
static void WaitCollectorRunning() {
  while (!CollectorRunning.load(std::memory_order_acquire)) pthread_cond_wait(&CycleDoneCondition, &CollectorMutex);
}

void AwaitCollectorStart() {
  if (CollectorRunning.load(std::memory_order_acquire) || CollectorProcess != getpid()) return;
  pthread_mutex_lock(&CollectorMutex);
  WaitCollectorRunning();
  pthread_mutex_unlock(&CollectorMutex);
}

// A forked child inherits the collector's records but none of its threads:
// the first collection there starts a collector thread of its own.
static void AdoptCollectorInChild() {
  pthread_mutex_init(&CollectorMutex, nullptr);
  InitMonotonicCondition(&CollectorWakeCondition);
  InitMonotonicCondition(&CycleDoneCondition);
  InitMonotonicCondition(&CollectionOverCondition);
  ArrivalCounts[0] = ArrivalCounts[1] = 0;
  CollectorRunning = false;
  CycleRequested = CollectorStopRequested = false;
  pthread_mutex_init(&CollectorPool.mutex, nullptr);
  pthread_cond_init(&CollectorPool.condition, nullptr);
  CollectorPool.size = 1;
  CollectorPool.parked[0] = CollectorPool.parked[1] = 0;
  CollectorPool.busy = 0;
  OverflowQueue = NewMutexQueue();
  SweepQueue = NewMutexQueue();
  pthread_mutex_lock(&CollectorMutex);
  bool started = StartCollectorThread();
  pthread_mutex_unlock(&CollectorMutex);
  if (!started) RaiseStoreError(kMsgNoCollectorThread);
}

__attribute__((noinline)) void CollectGarbage(_ThreadLocalData *state) {
  if (CollectorProcess == 0) {
    // No collector yet (the heap is not initialised): nothing can be reclaimed.
    ClearEventBits(kEventCollect);
    return;
  }
  if (!IsParticipant(state)) return;
  if (CollectorProcess != getpid()) AdoptCollectorInChild();
  // A snapshot taken here bounds the scan below every caller's frame, so the
  // thread's stack is covered whatever its caller published.
  RegisterSnapshot snapshot;
  RegisterSnapshot *previous = state->registerSnapshot;
  KOVRA_PUBLISH_SNAPSHOT(snapshot, state);

  uint64_t cycle = CollectionCount.load(std::memory_order_acquire);
  int p = int(cycle & 1);
  bool hasHeap = state->pageLists != nullptr;
  AdoptOwnerlessLargeRegions(state);
  AdoptOrphanLargeBlocks(state);
  if (hasHeap) {
    memset(state->sweptFlags, 0, kPageListCount);
    MarkThreadHeapForSweep(state);
  }

  ProcessorKeeping processorKeeping;
  pthread_mutex_lock(&CollectorMutex);
  WaitCollectorRunning();
  state->suspendDepth++;
  // The caller is inside the kernel; single-threaded, it is the only one.
  int64_t n = MultithreadedMode ? ParticipantCount : 1;
  if (n < 1) n = 1;
  if (++ArrivalCounts[p] == 1) {
    CycleStartRealTime = MonotonicSeconds();
    CycleStartCpuTime = GetProcessCpuTime();
  }
  if (ArrivalCounts[p] == n) {
    if (MultithreadedMode) ForEachLiveKernelState(FlushOutsideThreadHeap, nullptr);
    WalkBlockMap(ClearOwnerlessRegionMarks, nullptr);
    SetFinalizerRunPending();
    CollectionRunningFlag.store(1, std::memory_order_release);
    if (n == 1) processorKeeping.Keep();
    CycleRequested = true;
    pthread_cond_broadcast(&CollectorWakeCondition);
  }
  // Only the end of this cycle releases the thread, not a spurious wake-up.
  while (CollectionCount.load(std::memory_order_acquire) == cycle)
    pthread_cond_wait(&CycleDoneCondition, &CollectorMutex);
  int claim = hasHeap ? ClaimFinalizerRun() : 0;
  // The first thread back: the world may run again.
  if (CollectionRunningFlag.load(std::memory_order_acquire) == 1) {
    CollectionRunningFlag.store(0, std::memory_order_release);
    pthread_cond_broadcast(&CollectionOverCondition);
    AdjustThresholdIndex();
  }
  if (--ArrivalCounts[p] == 0) {
    double real = MonotonicSeconds() - CycleStartRealTime;
    double cpu = GetProcessCpuTime() - CycleStartCpuTime;
    RunLocked<MutexRegion>(KernelOptionsMutex, [&] {
      LastCollectionRealTime = real;
      LastCollectionCpuTime = cpu;
      TotalCollectionRealTime += real;
      TotalCollectionCpuTime += cpu;
    });
  }
  state->suspendDepth--;
  pthread_mutex_unlock(&CollectorMutex);
  processorKeeping.Restore();

  if (hasHeap) SweepLargeBlocks(state);
  state->registerSnapshot = previous;
  if (claim) RunFinalizersAfterCollection(state);
  // A chunk of no pages (a multiplier of 0) grows nothing.
  if (hasHeap && ThreadHeapChunkPages() > 0) {
    int64_t k = GetThreadHeapGrowthChunks(state);
    for (int64_t i = 0; i < k; i++) AddThreadHeapChunk(ThreadHeapChunkPages());
  }
}

// ---------------------------------------------------------------------------
// The cycle, on the collector thread
// ---------------------------------------------------------------------------

static void RunCollectionHooks(CollectionHook *table) {
  for (int i = 0; i < kHookSlots && table[i] != nullptr; i++) table[i]();
}

static void BeginCollectionCycle() {
  MarkEpoch ^= 1;
  if (KernelOptions.enhancedExternals) RunCollectionHooks(PreCollectionHooks);
  MarkingStartedFlag.store(1, std::memory_order_release);
  for (LiveTypeRecord &r : LiveTypeStatistics) {
    r.count.store(0, std::memory_order_relaxed);
    r.words.store(0, std::memory_order_relaxed);
  }
}

static void EndCollectionCycle() {
  CollectionCount.fetch_add(1, std::memory_order_acq_rel);
  // The status report is sent by a kernel thread at its next event service.
  if (KernelOptions.printbytes && !InterfaceTemplate.testMode)
    SetEventBits(kEventStatus);
  else
    CheckResourceLimits(GetProcessCpuTime());
  NormalizeAllocationCounters();
  if (KernelOptions.enhancedExternals) RunCollectionHooks(PostCollectionHooks);
  ClearEventBits(kEventCollect);
}

static void CollectorWorkerMain(int64_t index, void *argument) {
  (void)argument;
  ThreadLocalMarkStack stack;
  AdoptMarkStack(&stack, index);
  for (;;) {
    ParkWorker(&CollectorPool);
    if (CollectorPool.publishedFunction != nullptr)
      CollectorPool.publishedFunction(index, CollectorPool.publishedArgument);
    FlushLiveTypeTally();
  }
}

// One worker per gcthreadmemorysize words of heap, plus one, up to the cap.
static int64_t CollectorPoolSizeFor(int64_t heapWords) {
  int64_t perWorker = RunLocked<MutexRegion>(RootListMutex, [] { return KernelOptions.gcthreadmemorysize; });
  int64_t max = KernelOptions.gcmaxthreads;
  if (max == -1) max = KernelOptions.numcpus > 0 ? KernelOptions.numcpus : ProcessorCount();
  if (max <= 1 || perWorker <= 0) return 1;
  int64_t n = heapWords / perWorker + 1;
  return n < max ? n : max;
}

static void ResizeCollectorPool(PoolFunction workerMain) {
  int64_t n = CollectorPoolSizeFor(GetHeapSizeWords());
  int64_t old = CollectorPool.size;
  if (n == old) return;
  // New pool threads take their creator's processor set: the whole one.
  ReleaseCollectorProcessor();
  auto *stacks = static_cast<ThreadLocalMarkStack **>(calloc(size_t(n), sizeof(ThreadLocalMarkStack *)));
  auto *partitions = static_cast<PrunePartition *>(calloc(size_t(n), sizeof(PrunePartition)));
  // Without memory for the arrays the pool keeps its size.
  if (stacks == nullptr || partitions == nullptr) {
    free(stacks);
    free(partitions);
    return;
  }
  memcpy(stacks, WorkerMarkStacks, size_t(n < old ? n : old) * sizeof *stacks);
  free(WorkerMarkStacks);
  WorkerMarkStacks = stacks;
  free(PrunePartitions);
  PrunePartitions = partitions;
  ResizeWorkerPool(&CollectorPool, n, kCollectorStackKB, workerMain, nullptr);
}

// After a cycle the collector's whole mark stack is zero again. Pushes fill
// the ring from slot 0 on (each cycle starts at 0) and every item's first
// word is nonzero, so the slots one cycle wrote are the leading run of
// nonzero slots: only those are cleared, once a first cycle has zeroed all.
// The first time, only the pages that hold a nonzero word are written: the
// rest of a fresh stack is still the system's zero and stays unwritten.
static void ZeroMarkStackAfterCycle(ThreadLocalMarkStack *stack, bool *zeroedBefore) {
  if (!*zeroedBefore) {
    static_assert(sizeof *stack % sizeof(Word) == 0);
    Word *words = reinterpret_cast<Word *>(stack);
    Word count = sizeof *stack / sizeof(Word);
    for (Word at = 0; at < count;) {
      // Up to the next page boundary.
      Word end = (((Word)(words + at) | Word(kPageBytes - 1)) + 1 - (Word)words) / sizeof(Word);
      if (end > count) end = count;
      Word any = 0;
      for (Word i = at; i < end; i++) any |= words[i];
      if (any != 0) memset(words + at, 0, (end - at) * sizeof(Word));
      at = end;
    }
    *zeroedBefore = true;
    return;
  }
  int64_t used = 0;
  while (used < kMarkStackSlots && stack->slots[used][0] != 0) used++;
  memset(stack->slots, 0, size_t(used) * sizeof stack->slots[0]);
  ClearMarkStack(stack);
}

static void *CollectorThreadMain(void *unused) {
  (void)unused;
  ThreadLocalMarkStack stack;
  bool stackZeroed = false;
  AdoptMarkStack(&stack, 0);
  pthread_mutex_lock(&CollectorMutex);
  for (;;) {
    CollectorRunning.store(true, std::memory_order_release);
    pthread_cond_broadcast(&CycleDoneCondition);
    while (!CycleRequested && !CollectorStopRequested) pthread_cond_wait(&CollectorWakeCondition, &CollectorMutex);
    CycleRequested = false;
    bool stop = CollectorStopRequested;
    BeginCollectionCycle();
    pthread_mutex_unlock(&CollectorMutex);
    if (stop) return nullptr;
    ResizeCollectorPool(CollectorWorkerMain);
    MarkRoots(&stack, 0);
    // The last step of marking, with every kernel thread still stopped: the
    // temporary pairs of all caches go when the heap is past the limit.
    if (CacheClearDue(GetHeapSizeWords())) ClearAllCaches();
    SweepAfterCollection();
    ZeroMarkStackAfterCycle(&stack, &stackZeroed);
    ReleaseCollectorProcessor();
    pthread_mutex_lock(&CollectorMutex);
    EndCollectionCycle();
  }
}

// Called with the CollectorMutex held; answers whether the thread was
// created, without waiting for it to be scheduled: the start-up waits for it
// (AwaitCollectorStart) only where collections may begin, and a request made
// before it runs is not lost, since the thread looks at CycleRequested before
// it first waits. The thread blocks the asynchronous signals: their handlers
// expect a kernel thread.
static bool StartCollectorThread() {
  pthread_attr_t attributes;
  SetCollectorThreadAttributes(&attributes);
  CollectorKeptToProcessor = false;
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  int failed = pthread_create(&CollectorThread, &attributes, CollectorThreadMain, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed) return false;
  CollectorProcess = getpid();
  return true;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------

// Runs while the heap is being made, before anything can be raised: a
// failure is answered, and the start-up fails with its message.
const char *StartCollector() {
  if (CollectorProcess == getpid()) return nullptr;
  CreateMarkStackKey();
  OverflowQueue = NewMutexQueue();
  SweepQueue = NewMutexQueue();
  if (OverflowQueue == nullptr || SweepQueue == nullptr) return kMsgNoCollectorThread;
  InitMonotonicCondition(&CollectorWakeCondition);
  InitMonotonicCondition(&CycleDoneCondition);
  InitMonotonicCondition(&CollectionOverCondition);
  ArrivalCounts[0] = ArrivalCounts[1] = 0;
  pthread_mutex_lock(&CollectorMutex);
  WorkerMarkStacks = static_cast<ThreadLocalMarkStack **>(calloc(1, sizeof *WorkerMarkStacks));
  PrunePartitions = static_cast<PrunePartition *>(calloc(1, sizeof *PrunePartitions));
  if (WorkerMarkStacks == nullptr || PrunePartitions == nullptr) {
    pthread_mutex_unlock(&CollectorMutex);
    return kMsgNoCollectorThread;
  }
  InitWorkerPool(&CollectorPool, kPlainThreadPool, 1, kCollectorStackKB, CollectorWorkerMain, nullptr);
  bool started = StartCollectorThread();
  pthread_mutex_unlock(&CollectorMutex);
  if (!started) return kMsgNoCollectorThread;
  InitFinalizers(0);
  return nullptr;
}

void StopCollector() {
  if (CollectorProcess != getpid()) return;
  pthread_mutex_lock(&CollectorMutex);
  WaitCollectorRunning();
  CollectorStopRequested = true;
  pthread_cond_signal(&CollectorWakeCondition);
  pthread_mutex_unlock(&CollectorMutex);
  pthread_join(CollectorThread, nullptr);
  StopWorkerPool(&CollectorPool);
  DestroyWorkerPool(&CollectorPool);
  FreeMutexQueue(OverflowQueue);
  FreeMutexQueue(SweepQueue);
  OverflowQueue = SweepQueue = nullptr;
  free(WorkerMarkStacks);
  free(PrunePartitions);
  WorkerMarkStacks = nullptr;
  PrunePartitions = nullptr;
  pthread_cond_destroy(&CollectorWakeCondition);
  pthread_cond_destroy(&CycleDoneCondition);
  pthread_cond_destroy(&CollectionOverCondition);
  CollectorRunning = false;
  CollectorStopRequested = false;
  CollectorProcess = 0;
}

static void EmptyRootList(RootList *list) {
  free(list->entries);
  *list = RootList{};
}

void InitCollectorState(int restart) {
  if (!restart) {
    pthread_mutex_init(&RootListMutex.m, nullptr);
    CollectionCount.store(0);
    CollectionRunningFlag.store(0);
    MarkingStartedFlag.store(0);
    MarkEpoch = 0;
    PreCollectionHooks[0] = MarkHooks[0] = PostCollectionHooks[0] = nullptr;
  }
  EmptyRootList(&RegisteredRoots);
  EmptyRootList(&CacheTableRoots);
  EmptyRootList(&ProtectedSet);
}
