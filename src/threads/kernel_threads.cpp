// Kernel threads: their records, the thread table the collector walks, the
// start of a thread for a function (reusing a parked thread), parking, the end
// of threads, the stop of all other threads and the POSIX thread creation.
#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "platform/frontend_interrupt.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"
#include "threads/thread_messages.h"
#include "threads/user_mutexes.h"

// A thread whose function returns parks while no more than this many kernel
// threads exist; more would only hold memory.
constexpr int64_t kInitialParkedLimit = 2;
// Records kept for reuse; each holds a mutex and two conditions.
constexpr int64_t kFreeRecordLimit = 10;
// Larger stack requests are refused: they only come from a miscomputed size.
constexpr size_t kMaxThreadStackBytes = size_t(1) << 30;
// How long WaitForKernelThreads waits before asking the front end about an
// interrupt again.
constexpr time_t kThreadWaitSeconds = 2;

std::atomic<int64_t> KernelThreadCount{0};
std::atomic<int64_t> BusyOutsideCount{0};

// All of these are guarded by the kernel mutex.
static KernelThreadRecord *ThreadTable[kThreadTableBuckets];
static KernelThreadRecord *ParkedHead, *ParkedTail;
static int64_t ParkedLimit = kInitialParkedLimit;
static int64_t NextThreadId = 1;
static KernelThreadRecord *FreeRecordHead, *FreeRecordTail;
static int64_t FreeRecordCount;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

static KernelThreadRecord *NewRecord() {
  KernelThreadRecord *record = static_cast<KernelThreadRecord *>(calloc(1, sizeof(KernelThreadRecord)));
  if (record == nullptr) return nullptr;
  pthread_mutex_init(&record->mutex, nullptr);
  // Monotonic: WaitForKernelThreads waits on the done condition with a timeout.
  InitMonotonicCondition(&record->workCondition);
  InitMonotonicCondition(&record->doneCondition);
  return record;
}

static void DestroyRecord(KernelThreadRecord *record) {
  pthread_mutex_destroy(&record->mutex);
  pthread_cond_destroy(&record->workCondition);
  pthread_cond_destroy(&record->doneCondition);
  free(record);
}

static KernelThreadRecord *TakeRecord() {
  KernelThreadRecord *record = FreeRecordHead;
  if (record == nullptr) return NewRecord();
  FreeRecordHead = record->next;
  if (FreeRecordHead == nullptr) FreeRecordTail = nullptr;
  FreeRecordCount--;
  record->next = nullptr;
  return record;
}

static void PrepareRecord(KernelThreadRecord *record, int64_t id) {
  record->baseFrame = nullptr;
  record->exitFlag = 0;
  record->state = 1;
  record->id = id;
  record->kernelState = nullptr;
  record->function = nullptr;
  record->argument = nullptr;
  record->next = nullptr;
  record->handshake = kHandshakeNone;
}

static int64_t BucketOf(int64_t id) { return id % kThreadTableBuckets; }

static void LinkIntoTable(KernelThreadRecord *record) {
  int64_t bucket = BucketOf(record->id);
  record->next = ThreadTable[bucket];
  ThreadTable[bucket] = record;
}

static void UnlinkFromTable(KernelThreadRecord *record) {
  if (record->id < 0) return;
  for (KernelThreadRecord **link = &ThreadTable[BucketOf(record->id)]; *link != nullptr; link = &(*link)->next)
    if (*link == record) {
      *link = record->next;
      record->next = nullptr;
      return;
    }
}

static void AppendParked(KernelThreadRecord *record) {
  record->next = nullptr;
  if (ParkedTail != nullptr)
    ParkedTail->next = record;
  else
    ParkedHead = record;
  ParkedTail = record;
}

static void UnlinkParked(KernelThreadRecord *record) {
  KernelThreadRecord *previous = nullptr;
  for (KernelThreadRecord *r = ParkedHead; r != nullptr; previous = r, r = r->next) {
    if (r != record) continue;
    if (previous != nullptr)
      previous->next = r->next;
    else
      ParkedHead = r->next;
    if (ParkedTail == r) ParkedTail = previous;
    r->next = nullptr;
    return;
  }
}

// Kernel mutex held. `counted`: the record's thread had started and counted
// itself in KernelThreadCount.
static void ReleaseKernelThreadRecord(KernelThreadRecord *record, bool counted) {
  record->kernelState = nullptr;
  if (record->state == 3) UnlinkParked(record);
  if (counted) KernelThreadCount.fetch_sub(1);
  if (FreeRecordCount >= kFreeRecordLimit) {
    DestroyRecord(record);
    return;
  }
  record->state = 0;
  record->next = nullptr;
  if (FreeRecordTail != nullptr)
    FreeRecordTail->next = record;
  else
    FreeRecordHead = record;
  FreeRecordTail = record;
  FreeRecordCount++;
}

// The error procedure of a half-made record: an error raised by its thread's
// creation (the record's mutex is held then) gives the record back. The
// thread was never created, so it never counted itself.
static void ReleaseRecordOnError(const char *message, void *data) {
  (void)message;
  KernelThreadRecord *record = static_cast<KernelThreadRecord *>(data);
  _ThreadLocalData *state = CurrentThreadState();
  if (MultithreadedMode && state != nullptr) state->suspendDepth--;
  pthread_mutex_unlock(&record->mutex);
  ReleaseKernelThreadRecord(record, false);
}

// ---------------------------------------------------------------------------
// The initial thread's record and the table
// ---------------------------------------------------------------------------

void AllocKernelThreadRecord(_ThreadLocalData *state) {
  pthread_mutex_lock(&CollectorMutex);
  KernelThreadRecord *record = TakeRecord();
  if (record == nullptr) {
    pthread_mutex_unlock(&CollectorMutex);
    KernelException(kMsgNoThreadMemory);
  }
  PrepareRecord(record, 0);
  record->handle = pthread_self();
  record->kernelState = state;
  state->threadRecord = record;
  LinkIntoTable(record);
  KernelThreadCount.fetch_add(1);
  ParticipantCount++;
  pthread_mutex_unlock(&CollectorMutex);
}

void FreeKernelThreadRecord(_ThreadLocalData *state) {
  KernelThreadRecord *record = state->threadRecord;
  if (record == nullptr) return;
  pthread_mutex_lock(&CollectorMutex);
  // Out of the table at once, so that no walk meets a freed record before the
  // bookkeeping is reset.
  UnlinkFromTable(record);
  if (record->state == 1) ParticipantCount--;
  state->threadRecord = nullptr;
  record->kernelState = nullptr;
  KernelThreadCount.fetch_sub(1);
  pthread_mutex_unlock(&CollectorMutex);
  DestroyRecord(record);
}

KernelThreadRecord *FindKernelThread(int64_t id) {
  if (id < 0) return nullptr;
  for (KernelThreadRecord *record = ThreadTable[BucketOf(id)]; record != nullptr; record = record->next)
    if (record->id == id) return record;
  return nullptr;
}

int ForEachKernelThread(KernelThreadVisitor function, void *data) {
  for (int64_t bucket = 0; bucket < kThreadTableBuckets; bucket++)
    for (KernelThreadRecord *record = ThreadTable[bucket]; record != nullptr; record = record->next)
      if ((record->state == 1 || record->state == 2) && !function(record->kernelState, data)) return 0;
  return 1;
}

int64_t NextKernelThreadId() { return NextThreadId; }

bool IsMainKernelThread(_ThreadLocalData *state) {
  return state->threadRecord == nullptr || state->threadRecord->id == 0;
}

void SetParkedThreadLimit(int64_t limit) {
  pthread_mutex_lock(&CollectorMutex);
  ParkedLimit = limit;
  pthread_mutex_unlock(&CollectorMutex);
}

int64_t ParkedThreadCount() {
  pthread_mutex_lock(&CollectorMutex);
  int64_t count = 0;
  for (KernelThreadRecord *record = ParkedHead; record != nullptr; record = record->next) count++;
  pthread_mutex_unlock(&CollectorMutex);
  return count;
}

// ---------------------------------------------------------------------------
// The body of every kernel thread
// ---------------------------------------------------------------------------

// Kernel mutex held. Answers whether the thread ends (rather than parks).
static bool UnregisterKernelThread(KernelThreadRecord *record, _ThreadLocalData *state) {
  // Nothing of the finished function's frames is a root any more.
  SetStackBase(state, static_cast<Word *>(__builtin_frame_address(0)));
  // The function is over: a raise from a collection joined here (the heap
  // could not grow, a finaliser failed) has no statement left to go to, and
  // is dropped as the base frame drops the jump that ends a function.
  WaitAtSafePointDroppingRaise(state);
  UnlinkFromTable(record);
  ParticipantCount--;
  record->id = -1;
  if (record->exitFlag == 0 && (ParkedLimit <= 0 || ParkedLimit < KernelThreadCount.load())) record->exitFlag = 1;
  if (record->exitFlag == 0) {
    record->state = 3;
    AppendParked(record);
  }
  pthread_cond_broadcast(&record->doneCondition);
  return record->exitFlag != 0;
}

// The jump buffer of a running function only has to be non-null: the base
// frame is the C++ handler around the call below.
static char BaseFrameMarker;

static void RunThreadFunction(KernelThreadRecord *record, _ThreadLocalData *state) {
  record->baseFrame = &BaseFrameMarker;
  // Each thread draws from a sequence of its own, fixed by its id (a parked
  // thread taken up again runs as a new thread with a new id).
  SeedRandomState(state);
  try {
    // Entered with the kernel mutex held; the function releases it first and
    // takes it again before it returns.
    record->function(record->argument);
  } catch (const KernelJump &) {
    // A jump here comes from code that had let the kernel mutex go (code that
    // holds it releases it through its error procedures first).
    LockKernelMutex(state);
  }
  // A thread that ends, by an error too, leaves no mutex locked behind it.
  ReleaseUserMutexesHeldBy(record);
  record->baseFrame = nullptr;
  record->function = nullptr;
  record->argument = nullptr;
}

static void *KernelThreadBody(void *parameter) {
  KernelThreadRecord *record = static_cast<KernelThreadRecord *>(parameter);
  KernelThreadCount.fetch_add(1);
  Word stackMark = 0;
  _ThreadLocalData *state = NewThreadLocalData();
  // The heap is set up with collections suspended: the thread is nobody's
  // participant yet, and its creator holds the kernel mutex meanwhile.
  if (state != nullptr && !InitKernelThreadLocalData(state, &stackMark, 1, 1, 0)) {
    FreeThreadLocalData(state);
    state = nullptr;
  }
  if (state != nullptr) {
    state->suspendDepth = 0;
    state->threadRecord = record;
    record->kernelState = state;
  }
  pthread_mutex_lock(&record->mutex);
  record->handshake = kHandshakeReady;
  pthread_cond_broadcast(&record->workCondition);
  if (state == nullptr) {
    // The creator releases the record; nothing of it is touched after this.
    pthread_mutex_unlock(&record->mutex);
    return nullptr;
  }
  for (;;) {
    while (record->handshake != kHandshakeWork) pthread_cond_wait(&record->workCondition, &record->mutex);
    LockKernelMutex(state);
    WaitAtSafePointFor(state, 1, true);
    LinkIntoTable(record);
    ParticipantCount++;
    record->state = 1;
    record->handshake = kHandshakeRegistered;
    pthread_cond_broadcast(&record->workCondition);
    while (record->handshake != kHandshakeGo) pthread_cond_wait(&record->workCondition, &record->mutex);
    record->handshake = kHandshakeNone;
    SetStackBase(state, &stackMark);
    if (record->function != nullptr) RunThreadFunction(record, state);
    if (!UnregisterKernelThread(record, state)) {
      UnlockKernelMutex(state);
      continue;
    }
    // An ending thread gives its heap up (a thread that ended through
    // ExitKernelThread has done so already): its regions become ownerless, so
    // that every later collection clears and sets their marks afresh and some
    // other thread can adopt them. Regions left with the freed state as their
    // owner would keep their marks of the last collection this thread joined,
    // and a node there taken as marked already would never mark what it refers to.
    ReleaseThreadLocalTables(state, 0);
    pthread_mutex_unlock(&record->mutex);
    FreeThreadLocalData(state);
    record->kernelState = nullptr;
    ReleaseKernelThreadRecord(record, true);
    UnlockKernelMutex(nullptr);
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Creating and starting threads
// ---------------------------------------------------------------------------

// Destroys the attributes on every way out, a raise included.
struct ThreadAttributes {
  pthread_attr_t attributes;
  bool made = false;
  ~ThreadAttributes() {
    if (made) pthread_attr_destroy(&attributes);
  }
};

static bool IsAcceptedStackSize(int64_t stackKB) {
  if (stackKB <= 0 || size_t(stackKB) > kMaxThreadStackBytes / 1024) return false;
  return size_t(stackKB) * 1024 >= size_t(PTHREAD_STACK_MIN);
}

int CreateThread(pthread_t *handle, int64_t stackKB, void *(*start)(void *), void *argument, int raise) {
  ThreadAttributes holder;
  if (pthread_attr_init(&holder.attributes) != 0) KernelException(kMsgNoThreadAttributes);
  holder.made = true;
  // Stack size 0 asks for the platform's default.
  if (stackKB != 0) {
    int result = IsAcceptedStackSize(stackKB) ? pthread_attr_setstacksize(&holder.attributes, size_t(stackKB) * 1024)
                                              : EINVAL;
    if (result == EINVAL) KernelException(kMsgIllegalStackSize, NewInteger(stackKB));
    if (result == ENOTSUP) KernelException(kMsgNoThreadStackSizes);
    if (result != 0) KernelException(kMsgCannotSetStackSize);
  }
  int result = pthread_attr_setdetachstate(&holder.attributes, PTHREAD_CREATE_DETACHED);
  if (result == EINVAL) KernelException(kMsgIllegalDetachState);
  if (result != 0) KernelException(kMsgCannotSetDetachState);
  result = pthread_create(handle, &holder.attributes, start, argument);
  if (result == 0) return 1;
  if (!raise) return 0;
  if (result == EAGAIN || result == ENOMEM) KernelException(kMsgNoResources);
  if (result == EINVAL) KernelException(kMsgInvalidAttributes);
  if (result == EPERM) KernelException(kMsgPermissionDenied);
  KernelException(kMsgUnknownCreateError);
}

// Kernel mutex held (as the caller of StartKernelThread holds it).
KernelThreadRecord *NewKernelThread(int64_t stackKB, int raise) {
  _ThreadLocalData *self = CurrentThreadState();
  KernelThreadRecord *record = TakeRecord();
  if (record == nullptr) {
    if (raise) KernelException(kMsgNoThreadMemory);
    return nullptr;
  }
  PrepareRecord(record, -1);
  PushErrorProc(ReleaseRecordOnError, record, self);
  pthread_mutex_lock(&record->mutex);
  if (MultithreadedMode && self != nullptr) self->suspendDepth++;
  int created = CreateThread(&record->handle, stackKB, KernelThreadBody, record, raise);
  if (created) {
    record->stackSizeKB = stackKB;
    while (record->handshake != kHandshakeReady) pthread_cond_wait(&record->workCondition, &record->mutex);
  }
  if (MultithreadedMode && self != nullptr) self->suspendDepth--;
  pthread_mutex_unlock(&record->mutex);
  PopErrorProc(self);
  if (created && record->kernelState != nullptr) return record;
  ReleaseKernelThreadRecord(record, created != 0);
  return nullptr;
}

// The kernel mutex is taken here in either mode: the records and the
// participant count are shared with the bodies of running threads and with
// the collector thread even before the kernel turns multithreaded.
static void TakeKernelMutexForStart(_ThreadLocalData *self) {
  pthread_mutex_lock(&CollectorMutex);
  PushErrorProc(UnlockMutexOnError, &CollectorMutex, self);
  PushErrorProc(LowerSuspendDepthOnError, self, self);
  self->suspendDepth++;
}

static void ReleaseKernelMutexForStart(_ThreadLocalData *self) {
  self->suspendDepth--;
  PopErrorProc(self);
  UnlockMutexOnError(nullptr, &CollectorMutex);
}

// Wakes a parked thread for the work its record now holds, waits until it
// has registered, and lets it go. The go signal is given with the mutex held:
// once the thread runs, its record may be recycled at any time.
static void WakeParkedThread(KernelThreadRecord *record) {
  pthread_mutex_lock(&record->mutex);
  record->handshake = kHandshakeWork;
  pthread_cond_broadcast(&record->workCondition);
  while (record->handshake != kHandshakeRegistered) pthread_cond_wait(&record->workCondition, &record->mutex);
  record->handshake = kHandshakeGo;
  pthread_cond_broadcast(&record->workCondition);
  pthread_mutex_unlock(&record->mutex);
}

// Kernel mutex held: a record given a function that its thread never got.
static void ParkUnstartedThread(KernelThreadRecord *record) {
  record->function = nullptr;
  record->argument = nullptr;
  record->id = -1;
  record->state = 3;
  AppendParked(record);
}

void (*HandOverHook)() = nullptr;

// The starter leaves the kernel while it hands the record over, so that a
// collection requested meanwhile does not wait for it; the snapshot in this
// frame stays valid until it has entered again. Until the thread has
// registered, the starter counts as busy outside: otherwise neither of the
// two would count for the task monitor, and a hand-over slowed by a loaded
// machine, while every other thread waits, would pass for a deadlock.
static void HandOverToThread(_ThreadLocalData *self, KernelThreadRecord *record) {
  KernelThreadRecord *own = self->threadRecord;
  RegisterSnapshot snapshot;
  LockKernelMutex(self);
  if (own != nullptr) {
    if (int raised = WaitAtSafePointHoldingRaise(self)) {
      // The collection the starter joined on its way out raised: the start
      // is undone, the thread waits on the parked list for other work, and
      // the raise goes on from here.
      ParkUnstartedThread(record);
      UnlockKernelMutex(self);
      RaiseHeldJump(raised);
    }
    ParticipantCount--;
    own->state = 2;
    KOVRA_PUBLISH_SNAPSHOT(snapshot, self);
    BusyOutsideCount.fetch_add(1);
  }
  UnlockKernelMutex(self);
  if (HandOverHook != nullptr) HandOverHook();
  WakeParkedThread(record);
  if (own != nullptr) BusyOutsideCount.fetch_sub(1);
  LockKernelMutex(self);
  if (own != nullptr) {
    WaitAtSafePointFor(self, 1, true);
    own->state = 1;
    ParticipantCount++;
  }
  UnlockKernelMutex(self);
}

int64_t StartKernelThread(void (*function)(void *), void *argument, int64_t stackKB, int raise) {
  _ThreadLocalData *self = CurrentThreadState();
  TakeKernelMutexForStart(self);
  KernelThreadRecord *record = ParkedHead;
  while (record != nullptr && record->stackSizeKB < stackKB) record = record->next;
  if (record != nullptr)
    UnlinkParked(record);
  else
    record = NewKernelThread(stackKB, raise);
  if (record == nullptr) {
    if (raise) KernelException(kMsgNoResources);
    ReleaseKernelMutexForStart(self);
    return -1;
  }
  int64_t id = NextThreadId++;
  record->id = id;
  record->state = 1;
  record->function = function;
  record->argument = argument;
  ReleaseKernelMutexForStart(self);
  HandOverToThread(self, record);
  return id;
}

// ---------------------------------------------------------------------------
// Ending threads
// ---------------------------------------------------------------------------

void ExitKernelThread(_ThreadLocalData *state) {
  state->threadRecord->exitFlag = 1;
  ReleaseThreadLocalTables(state, 0);
  KernelLongJump(kJumpThreadExit);
}

// A step of the stop of the other threads, which goes on whatever a
// collection joined on the way raises (the heap could not grow, a finaliser
// failed): the caller, an event's handler, raises its own error afterwards.
// The raise would otherwise leave the caller's locked region without the
// kernel mutex. Answers whether the step was cut short by a raise.
template <class Step>
static bool RunStopStep(_ThreadLocalData *self, Step step) {
  if (self == nullptr) {
    step();
    return false;
  }
  if (RunTrapped(step) == 0) return false;
  self->ErrorKind = kErrorOrdinary;
  return true;
}

// Kernel mutex held; released while each parked thread is started. A start
// that raised left its thread parked: it is started again.
static void ExitParkedThreads(_ThreadLocalData *self) {
  while (ParkedHead != nullptr) {
    UnlockKernelMutex(self);
    RunStopStep(self, [] { StartKernelThread(MarkThreadExiting, nullptr, 0, 1); });
    LockKernelMutex(self);
  }
}

// A wait for threads; the stop of the other threads waits through the event
// that it services.
struct ThreadWait {
  ThreadIdList *list;
  bool endOnEvents;
};

static void WaitForThreadsFrom(_ThreadLocalData *self, ThreadWait *wait);

void StopOtherKernelThreads() {
  _ThreadLocalData *self = CurrentThreadState();
  ThreadIdList list{0, KernelThreadCount.load() + 1, nullptr, self};
  list.ids = static_cast<int64_t *>(calloc(size_t(list.room), sizeof(int64_t)));
  if (list.ids == nullptr) list.room = 0;
  ForEachKernelThread(CollectThreadId, &list);
  UnlockKernelMutex(self);
  ThreadWait wait{&list, false};
  // A wait cut short (by the collection joined as it left the kernel) is
  // taken up again: the threads still running may ask for collections, which
  // only a thread outside the kernel, or at a safe point, lets proceed.
  while (RunStopStep(self, [&] { WaitForThreadsFrom(self, &wait); })) {
  }
  LockKernelMutex(self);
  ExitParkedThreads(self);
  while (KernelThreadCount.load() > 1) {
    UnlockKernelMutex(self);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    sched_yield();
    LockKernelMutex(self);
  }
  free(list.ids);
  // What the stopped threads held, or were invalidated in, is free again.
  RearmAllUserMutexes();
}

static void DropUnregisteredIds(ThreadIdList *list) {
  for (int64_t i = 0; i < list->count;)
    if (FindKernelThread(list->ids[i]) == nullptr)
      list->ids[i] = list->ids[--list->count];
    else
      i++;
}

// Runs outside the kernel, with the kernel mutex held. The event bits are
// set, and the waiters woken, under the kernel mutex: none is missed between
// the test and the wait.
static void *WaitForKernelThreadsOutside(void *data) {
  ThreadWait *wait = static_cast<ThreadWait *>(data);
  ThreadIdList *list = wait->list;
  DropUnregisteredIds(list);
  while (list->count > 0) {
    if (wait->endOnEvents && (KernelEventWord.load() & kThreadWaitEvents) != 0) break;
    KernelThreadRecord *record = FindKernelThread(list->ids[0]);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kThreadWaitSeconds;
    if (pthread_cond_timedwait(&record->doneCondition, &CollectorMutex, &deadline) == ETIMEDOUT) {
      // The front end's interrupt reaches a kernel that waits for its
      // threads only through this question (it records the answer). Asked
      // without the kernel mutex: the poll takes the link's locks.
      pthread_mutex_unlock(&CollectorMutex);
      PollFrontEndInterrupt(0);
      pthread_mutex_lock(&CollectorMutex);
    }
    DropUnregisteredIds(list);
  }
  return nullptr;
}

static void WaitForThreadsFrom(_ThreadLocalData *self, ThreadWait *wait) {
  if (self != nullptr && self->threadRecord != nullptr) {
    CallOutsideKernelWithRecord(WaitForKernelThreadsOutside, wait, self->threadRecord);
    return;
  }
  LockKernelMutex(self);
  WaitForKernelThreadsOutside(wait);
  UnlockKernelMutex(self);
}

void WaitForKernelThreads(int64_t count, int64_t *ids) {
  ThreadIdList list{count, count, ids, nullptr};
  ThreadWait wait{&list, true};
  WaitForThreadsFrom(CurrentThreadState(), &wait);
}

void WakeKernelThreadWaiters() {
  for (KernelThreadRecord *bucket : ThreadTable)
    for (KernelThreadRecord *record = bucket; record != nullptr; record = record->next)
      pthread_cond_broadcast(&record->doneCondition);
}

void ResetKernelThreads(int restart) {
  pthread_mutex_lock(&CollectorMutex);
  if (restart) {
    // Parked threads count themselves until they end; the target is taken
    // before the first is woken.
    int64_t target = KernelThreadCount.load();
    for (KernelThreadRecord *record = ParkedHead; record != nullptr; record = record->next) target--;
    // Each parked thread registers, finds no function, unregisters and ends.
    KernelThreadRecord *record = ParkedHead;
    while (record != nullptr) {
      KernelThreadRecord *next = record->next;
      UnlinkParked(record);
      record->exitFlag = 1;
      record->function = nullptr;
      record->id = NextThreadId++;
      record->state = 1;
      pthread_mutex_unlock(&CollectorMutex);
      WakeParkedThread(record);
      pthread_mutex_lock(&CollectorMutex);
      record = next;
    }
    // A thread that ends puts its record on the free list (or frees it) under
    // the kernel mutex after it has lowered the count, so once the count has
    // dropped and the mutex is ours again no ending thread touches a record.
    while (KernelThreadCount.load() > target) {
      pthread_mutex_unlock(&CollectorMutex);
      sched_yield();
      pthread_mutex_lock(&CollectorMutex);
    }
  }
  while (FreeRecordHead != nullptr) {
    KernelThreadRecord *next = FreeRecordHead->next;
    DestroyRecord(FreeRecordHead);
    FreeRecordHead = next;
  }
  FreeRecordTail = nullptr;
  FreeRecordCount = 0;
  KernelThreadCount.store(0);
  ParticipantCount = 0;
  NextThreadId = 1;
  for (KernelThreadRecord *&bucket : ThreadTable) bucket = nullptr;
  ParkedHead = ParkedTail = nullptr;
  ParkedLimit = kInitialParkedLimit;
  pthread_mutex_unlock(&CollectorMutex);
}
