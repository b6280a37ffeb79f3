// Language-level mutexes and condition variables: the two tables from id to
// record, the operations programs reach through MultiThreadInterface, the
// blocking bodies that run outside the kernel, the hand-over of a mutex from
// its unlocker to one waiter, the wholesale wake-up of an interrupt, a CPU
// limit or a deadlock, and the procedure lock of procedures with option lock.
#include <sched.h>

#include <cstdlib>
#include <new>

#include "eval/errors.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "threads/kernel_mutex.h"
#include "threads/user_mutexes.h"

// Bucket = id mod this; a prime, so that ids in steps of a power of two spread.
constexpr uint64_t kUserTableBuckets = 131;
// The events on which a lock or a wait gives up quietly; the event's own
// error (or the thread's end, for a stop) follows at the next safe point.
constexpr Word kQuietEvents = kEventStop | kEventInterrupt | kEventDeadlock | kEventCpuLimit;

static const char kMsgUnexpectedArguments[] = "unexpected arguments: %1";
static const char kMsgMutexAllocation[] = "memory allocation failed when creating mutex";
static const char kMsgMutexIdRequired[] = "mutex identifier expected";
static const char kMsgMutexIdExpected[] = "mutex identifier expected, %1 received";
static const char kMsgNoSuchMutex[] = "invalid identifier given, no mutex with id %1";
static const char kMsgDestroyedWhileLocking[] = "mutex %1 was destroyed while thread %2 was trying to obtain the lock";
static const char kMsgMutexDestroyed[] = "mutex %1 has been destroyed";
static const char kMsgMutexNotLocked[] = "mutex %1 is not locked";
static const char kMsgMutexNotLockedByThread[] = "mutex %1 is not locked by thread %2";
static const char kMsgMutexAlreadyLocked[] = "mutex %1 is already locked by thread %2";
static const char kMsgDestroyLockedMutex[] = "cannot destroy mutex %1 while it is locked";
static const char kMsgConditionAllocation[] = "memory allocation failed when creating condition variable";
static const char kMsgConditionIdRequired[] = "condition variable identifier expected";
static const char kMsgConditionIdExpected[] = "condition variable identifier expected, %1 received";
static const char kMsgNoSuchCondition[] = "invalid identifier given, no condition variable with id %1";
static const char kMsgDestroyWaitedCondition[] = "cannot destroy condition variable %1 while threads wait on it";
static const char kMsgIncorrectArgumentCount[] = "incorrect number of arguments given";
static const char kMsgWaitNotLocked[] = "cannot wait on %1, mutex %2 is not locked";
static const char kMsgWaitNotLockedByThread[] = "cannot wait on %1, mutex %2 is not locked by thread %3";
static const char kMsgWaitInvalid[] = "cannot wait on %1, mutex %2 is invalid";
static const char kInterfaceName[] = "MultiThreadInterface";

// Process heap, not the collected one: records outlive no heap but must not
// move or be scanned. Every word after `next` is ours.
struct UserMutexRecord {
  pthread_mutex_t lock;
  pthread_cond_t handover;
  uint64_t id;
  uint64_t count;  // holder and waiters counted in; 0 = free
  uint64_t alive;
  KernelThreadRecord *owner;
  UserMutexRecord *next;
  // Hand-overs an unlock has given and no waiter has taken yet: a waiter
  // leaves its wait only by taking one, so a spurious wake-up never passes.
  uint64_t grants;
  // The holder's count of takes when it took the mutex (its take mark).
  uint64_t takeMark;
  // One for the table's link, one per look-up handed out (and one for the
  // ProcedureLockMutex pointer); the record is freed on the last release.
  std::atomic<int64_t> references;
};

struct UserConditionRecord {
  pthread_cond_t cond;
  uint64_t id;
  UserConditionRecord *next;
  std::atomic<int64_t> references;
  // Threads between the look-up of a wait and its end; counted in under the
  // table mutex, so that a destroy sees every thread about to wait.
  std::atomic<int64_t> waiters;
};

template <class Record>
struct UserTable {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  Record *buckets[kUserTableBuckets] = {};
  uint64_t nextId = 1;
};

static UserTable<UserMutexRecord> MutexTable;
static UserTable<UserConditionRecord> ConditionTable;
UserMutexRecord *ProcedureLockMutex = nullptr;

static std::atomic<int> FailingRecordAllocation{0};
// How many mutexes this thread has taken: a task that fails gives back the
// mutexes it took, those the thread had before it stay held.
static thread_local uint64_t TakesByThisThread = 0;

uint64_t UserMutexTakeMark() { return TakesByThisThread; }

void InjectUserRecordAllocationFailure(int n) { FailingRecordAllocation.store(n); }

static void *AllocateRecord(size_t bytes) {
  int n = FailingRecordAllocation.load();
  if (n > 0 && FailingRecordAllocation.fetch_sub(1) == 1) return nullptr;
  return calloc(1, bytes);
}

// ---------------------------------------------------------------------------
// Holding the table mutexes and the record locks inside the kernel
// ---------------------------------------------------------------------------

// A POSIX mutex held for a scope by a thread in the kernel, with its
// collection-suspend depth raised; Release() gives it back before a raise.
class HeldMutex {
 public:
  HeldMutex(pthread_mutex_t *mutex, _ThreadLocalData *state) : mutex_(mutex), state_(state) {
    pthread_mutex_lock(mutex_);
    if (state_ != nullptr) state_->suspendDepth++;
  }
  ~HeldMutex() { Release(); }
  void Release() {
    if (mutex_ == nullptr) return;
    if (state_ != nullptr) state_->suspendDepth--;
    pthread_mutex_unlock(mutex_);
    mutex_ = nullptr;
  }
  HeldMutex(const HeldMutex &) = delete;
  HeldMutex &operator=(const HeldMutex &) = delete;

 private:
  pthread_mutex_t *mutex_;
  _ThreadLocalData *state_;
};

static void ReleaseMutexReference(UserMutexRecord *record) {
  if (record->references.fetch_sub(1) != 1) return;
  pthread_mutex_destroy(&record->lock);
  pthread_cond_destroy(&record->handover);
  free(record);
}

static void ReleaseConditionReference(UserConditionRecord *record) {
  if (record->references.fetch_sub(1) != 1) return;
  pthread_cond_destroy(&record->cond);
  free(record);
}

// A look-up's reference, given back on every way out.
template <class Record, void (*Release)(Record *)>
class RecordReference {
 public:
  explicit RecordReference(Record *record = nullptr) : record_(record) {}
  ~RecordReference() {
    if (record_ != nullptr) Release(record_);
  }
  Record *get() const { return record_; }
  RecordReference(const RecordReference &) = delete;
  RecordReference &operator=(const RecordReference &) = delete;

 private:
  Record *record_;
};
typedef RecordReference<UserMutexRecord, ReleaseMutexReference> MutexReference;
typedef RecordReference<UserConditionRecord, ReleaseConditionReference> ConditionReference;

// ---------------------------------------------------------------------------
// Ids and look-ups
// ---------------------------------------------------------------------------

static KernelThreadRecord *CallerThreadRecord(_ThreadLocalData *state) {
  return state != nullptr ? state->threadRecord : nullptr;
}

static DAG CallerThreadId(_ThreadLocalData *state) {
  KernelThreadRecord *record = CallerThreadRecord(state);
  return NewInteger(record != nullptr ? record->id : 0);
}

// A non-negative integer that fits a signed word.
static bool ReadId(DAG x, uint64_t *id) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    *id = uint64_t(v);
    return v >= 0;
  }
  if (!IsType(x, INTPOS) || !IntegerFitsWord(x)) return false;
  int fits = 0;
  *id = uint64_t(IntegerWordValue(x, &fits));
  return fits != 0;
}

static uint64_t MutexIdOf(DAG x) {
  uint64_t id;
  if (!ReadId(x, &id)) KernelException(kMsgMutexIdExpected, x);
  return id;
}

static uint64_t ConditionIdOf(DAG x) {
  uint64_t id;
  if (!ReadId(x, &id)) KernelException(kMsgConditionIdExpected, x);
  return id;
}

template <class Record>
static Record **FindLink(UserTable<Record> &table, uint64_t id) {
  Record **link = &table.buckets[id % kUserTableBuckets];
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  return link;
}

// The record of a program's mutex with a reference added, or null. The
// procedure lock is the kernel's own: programs cannot name it.
static UserMutexRecord *LookupProgramMutex(uint64_t id, _ThreadLocalData *state) {
  HeldMutex held(&MutexTable.mutex, state);
  UserMutexRecord *record = *FindLink(MutexTable, id);
  if (record == nullptr || record == ProcedureLockMutex) return nullptr;
  record->references.fetch_add(1);
  return record;
}

static UserMutexRecord *FindProgramMutex(DAG x, _ThreadLocalData *state) {
  UserMutexRecord *record = LookupProgramMutex(MutexIdOf(x), state);
  if (record == nullptr) KernelException(kMsgNoSuchMutex, x);
  return record;
}

// The look-up the kernel itself uses (the ProcedureLockMutex included). With
// unlink the table's reference passes to the caller, else one is added.
UserMutexRecord *FindUserMutex(DAG id, int unlink) {
  _ThreadLocalData *state = CurrentThreadState();
  uint64_t value = MutexIdOf(id);
  UserMutexRecord *record;
  {
    HeldMutex held(&MutexTable.mutex, state);
    UserMutexRecord **link = FindLink(MutexTable, value);
    record = *link;
    if (record != nullptr) {
      if (unlink) {
        *link = record->next;
        record->next = nullptr;
      } else {
        record->references.fetch_add(1);
      }
    }
  }
  if (record == nullptr) KernelException(kMsgNoSuchMutex, id);
  return record;
}

// With `waiting`, the caller is counted as a waiter before the table mutex goes.
static UserConditionRecord *FindCondition(DAG x, bool waiting, _ThreadLocalData *state) {
  uint64_t id = ConditionIdOf(x);
  UserConditionRecord *record;
  {
    HeldMutex held(&ConditionTable.mutex, state);
    record = *FindLink(ConditionTable, id);
    if (record != nullptr) {
      record->references.fetch_add(1);
      if (waiting) record->waiters.fetch_add(1);
    }
  }
  if (record == nullptr) KernelException(kMsgNoSuchCondition, x);
  return record;
}

// ---------------------------------------------------------------------------
// Creating
// ---------------------------------------------------------------------------

static void RefuseArguments(int64_t count, DAG arguments) {
  if (count > 2) KernelException(kMsgUnexpectedArguments, CopyDagWithoutWords(arguments, 1, 1));
}

template <class Record>
static uint64_t LinkNewRecord(UserTable<Record> &table, Record *record, _ThreadLocalData *state) {
  HeldMutex held(&table.mutex, state);
  record->id = table.nextId++;
  Record **bucket = &table.buckets[record->id % kUserTableBuckets];
  record->next = *bucket;
  *bucket = record;
  return record->id;
}

static UserMutexRecord *NewMutexRecord() {
  UserMutexRecord *record = static_cast<UserMutexRecord *>(AllocateRecord(sizeof(UserMutexRecord)));
  if (record == nullptr) return nullptr;
  new (&record->references) std::atomic<int64_t>(1);
  pthread_mutex_init(&record->lock, nullptr);
  pthread_cond_init(&record->handover, nullptr);
  record->count = 0;
  record->alive = 1;
  record->owner = nullptr;
  record->grants = 0;
  return record;
}

DAG CreateUserMutex(int64_t count, DAG arguments) {
  RefuseArguments(count, arguments);
  UserMutexRecord *record = NewMutexRecord();
  if (record == nullptr) KernelException(kMsgMutexAllocation);
  return NewInteger(int64_t(LinkNewRecord(MutexTable, record, CurrentThreadState())));
}

DAG CreateUserCondition(int64_t count, DAG arguments) {
  RefuseArguments(count, arguments);
  UserConditionRecord *record =
      static_cast<UserConditionRecord *>(AllocateRecord(sizeof(UserConditionRecord)));
  if (record == nullptr) KernelException(kMsgConditionAllocation);
  new (&record->references) std::atomic<int64_t>(1);
  new (&record->waiters) std::atomic<int64_t>(0);
  pthread_cond_init(&record->cond, nullptr);
  return NewInteger(int64_t(LinkNewRecord(ConditionTable, record, CurrentThreadState())));
}

void CreateProcedureLockMutex() {
  UserMutexRecord *record = NewMutexRecord();
  if (record == nullptr) KernelException(kMsgMutexAllocation);
  LinkNewRecord(MutexTable, record, CurrentThreadState());
  // The global pointer holds a reference of its own.
  record->references.fetch_add(1);
  ProcedureLockMutex = record;
}

// ---------------------------------------------------------------------------
// Taking and releasing (record lock held)
// ---------------------------------------------------------------------------

enum LockAnswer { kLockTaken = 0, kLockNotAlive = 1, kLockHeldByCaller = 2 };

// Counts the caller in and waits for a hand-over when the mutex is held.
static int AcquireUnderLock(UserMutexRecord *record, KernelThreadRecord *self) {
  bool counted = false;
  if (record->alive) {
    counted = true;
    if (++record->count > 1) {
      while (record->alive && record->grants == 0) pthread_cond_wait(&record->handover, &record->lock);
      if (record->alive) record->grants--;
    }
  }
  if (record->alive) {
    record->owner = self;
    record->takeMark = ++TakesByThisThread;
    return kLockTaken;
  }
  record->owner = nullptr;
  if (counted) {
    record->count--;
    // Passed on at once: to the next waiter leaving the same way, or to the
    // thread that waits for the waiters to count themselves out.
    pthread_cond_broadcast(&record->handover);
  }
  return kLockNotAlive;
}

static void ReleaseUnderLock(UserMutexRecord *record) {
  if (record->count > 1) {
    record->grants++;
    pthread_cond_signal(&record->handover);
  }
  record->owner = nullptr;
  record->count--;
}

struct LockBodyArguments {
  UserMutexRecord *record;
  KernelThreadRecord *self;
  int answer;
};

// Entered with the kernel mutex held, as CallOutsideKernel runs it.
static void *UserMutexLockBody(void *data) {
  LockBodyArguments *a = static_cast<LockBodyArguments *>(data);
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&a->record->lock);
  // The count cannot tell a re-entry from another thread: refused, or the
  // caller would wait for a hand-over only its own unlock could give.
  if (a->record->alive && a->self != nullptr && a->record->owner == a->self)
    a->answer = kLockHeldByCaller;
  else
    a->answer = AcquireUnderLock(a->record, a->self);
  pthread_mutex_unlock(&a->record->lock);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

static int RunLockBody(UserMutexRecord *record, _ThreadLocalData *state) {
  LockBodyArguments a{record, CallerThreadRecord(state), kLockTaken};
  CallOutsideKernel(UserMutexLockBody, &a);
  return a.answer;
}

static bool QuietEventPending() { return (KernelEventWord.load() & kQuietEvents) != 0; }

static DAG MutexArgument(int64_t count, DAG arguments) {
  if (count < 3) RaiseArgumentCountError(naminstall(kInterfaceName), 2, -1, count - 1);
  return DagOp(arguments, 2);
}

DAG LockUserMutex(int64_t count, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG id = MutexArgument(count, arguments);
  MutexReference record(FindProgramMutex(id, state));
  int answer = RunLockBody(record.get(), state);
  if (answer == kLockHeldByCaller) KernelException(kMsgMutexAlreadyLocked, id, CallerThreadId(state));
  if (answer == kLockNotAlive && !QuietEventPending())
    KernelException(kMsgDestroyedWhileLocking, id, CallerThreadId(state));
  return EmptyExpseq;
}

DAG UnlockUserMutex(int64_t count, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG id = MutexArgument(count, arguments);
  MutexReference record(FindProgramMutex(id, state));
  UserMutexRecord *r = record.get();
  const char *refusal = nullptr;
  {
    HeldMutex held(&r->lock, state);
    if (!r->alive)
      refusal = kMsgMutexDestroyed;
    else if (r->count == 0)
      refusal = kMsgMutexNotLocked;
    else if (r->owner != CallerThreadRecord(state))
      refusal = kMsgMutexNotLockedByThread;
    else
      ReleaseUnderLock(r);
  }
  if (refusal == kMsgMutexNotLockedByThread) KernelException(refusal, id, CallerThreadId(state));
  if (refusal != nullptr) KernelException(refusal, id);
  return EmptyExpseq;
}

bool LockUserMutexRecord(UserMutexRecord *record) {
  _ThreadLocalData *state = CurrentThreadState();
  for (;;) {
    int answer = RunLockBody(record, state);
    if (answer != kLockNotAlive) return answer == kLockTaken;
    // Invalidated by a pending interrupt or deadlock: its error is raised
    // here, so that no locked body runs without the lock. Where it cannot be
    // raised yet the lock is tried again; the stop of the other threads
    // re-arms it. A thread that may not service events at all (collections
    // suspended, or inside a GMP callback) would wait for ever: the re-arm
    // comes from the initial thread's servicing of the event, and the
    // initial thread may be this one, or may wait for this one to end. It
    // goes on without the lock; the pending event ends the other threads
    // once it is serviced.
    if (state->suspendDepth > 0 || state->heldKernelLocks > 0) return false;
    Word events = KernelEventWord.load();
    if (events != 0) ServicePendingEvents(events, state);
    sched_yield();
  }
}

void UnlockUserMutexRecord(UserMutexRecord *record) {
  _ThreadLocalData *state = CurrentThreadState();
  HeldMutex held(&record->lock, state);
  // A stop of the other threads may have re-armed the mutex meanwhile: only
  // a hold the caller still has is given back.
  if (record->count > 0 && record->owner == CallerThreadRecord(state)) ReleaseUnderLock(record);
}

// ---------------------------------------------------------------------------
// Destroying
// ---------------------------------------------------------------------------

DAG DestroyUserMutex(int64_t count, DAG arguments) {
  if (count < 3) KernelException(kMsgMutexIdRequired);
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t i = 2; i < count; i++) {
    DAG x = DagOp(arguments, i);
    uint64_t id = MutexIdOf(x);
    UserMutexRecord *record = nullptr;
    const char *refusal = nullptr;
    {
      HeldMutex table(&MutexTable.mutex, state);
      UserMutexRecord **link = FindLink(MutexTable, id);
      record = *link;
      if (record == nullptr || record == ProcedureLockMutex) {
        refusal = kMsgNoSuchMutex;
      } else {
        // Tested and unlinked under both locks: no thread can count itself
        // in between, since every lock goes through a look-up or holds a
        // reference and finds the record dead.
        HeldMutex lock(&record->lock, nullptr);
        if (record->count != 0) {
          // Its holder could never release it once the id is gone.
          refusal = kMsgDestroyLockedMutex;
        } else {
          *link = record->next;
          record->next = nullptr;
          record->alive = 0;
        }
      }
    }
    if (refusal != nullptr) KernelException(refusal, x);
    // The table's reference; threads that looked the id up keep theirs and
    // find the record dead.
    ReleaseMutexReference(record);
  }
  return EmptyExpseq;
}

DAG DestroyUserCondition(int64_t count, DAG arguments) {
  if (count < 3) KernelException(kMsgConditionIdRequired);
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t i = 2; i < count; i++) {
    DAG x = DagOp(arguments, i);
    uint64_t id = ConditionIdOf(x);
    UserConditionRecord *record = nullptr;
    const char *refusal = nullptr;
    {
      HeldMutex table(&ConditionTable.mutex, state);
      UserConditionRecord **link = FindLink(ConditionTable, id);
      record = *link;
      if (record == nullptr) {
        refusal = kMsgNoSuchCondition;
      } else if (record->waiters.load() != 0) {
        // Nothing could wake them once it is gone.
        refusal = kMsgDestroyWaitedCondition;
      } else {
        *link = record->next;
        record->next = nullptr;
      }
    }
    if (refusal != nullptr) KernelException(refusal, x);
    ReleaseConditionReference(record);
  }
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Condition variables
// ---------------------------------------------------------------------------

static DAG SignalOrBroadcast(int64_t count, DAG arguments, bool all) {
  if (count != 3) KernelException(kMsgIncorrectArgumentCount);
  ConditionReference record(FindCondition(DagOp(arguments, 2), false, CurrentThreadState()));
  if (all)
    pthread_cond_broadcast(&record.get()->cond);
  else
    pthread_cond_signal(&record.get()->cond);
  return EmptyExpseq;
}

DAG SignalUserCondition(int64_t count, DAG arguments) { return SignalOrBroadcast(count, arguments, false); }
DAG BroadcastUserCondition(int64_t count, DAG arguments) { return SignalOrBroadcast(count, arguments, true); }

enum WaitAnswer { kWaitDone = 0, kWaitInvalid = 1, kWaitNotLocked = 2, kWaitNotOwner = 3 };

struct WaitBodyArguments {
  UserConditionRecord *condition;
  UserMutexRecord *mutex;
  KernelThreadRecord *self;
  int answer;
};

static void *UserConditionWaitBody(void *data) {
  WaitBodyArguments *a = static_cast<WaitBodyArguments *>(data);
  UserMutexRecord *m = a->mutex;
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&m->lock);
  // Invalidated (an event is pending) or destroyed: no wait, whoever holds it.
  if (!m->alive) {
    a->answer = kWaitInvalid;
  } else if (m->count == 0) {
    a->answer = kWaitNotLocked;
  } else if (m->owner != a->self) {
    a->answer = kWaitNotOwner;
  } else {
    // Taken again after the wait, the mutex keeps the mark of its first take.
    uint64_t mark = m->takeMark;
    ReleaseUnderLock(m);
    pthread_cond_wait(&a->condition->cond, &m->lock);
    a->answer = AcquireUnderLock(m, a->self);
    if (a->answer == kLockTaken) m->takeMark = mark;
  }
  pthread_mutex_unlock(&m->lock);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

// The wait's count on its condition, given back on every way out.
struct ConditionWaiter {
  UserConditionRecord *record;
  ~ConditionWaiter() { record->waiters.fetch_sub(1); }
};

DAG WaitUserCondition(int64_t count, DAG arguments) {
  if (count != 4) KernelException(kMsgIncorrectArgumentCount);
  _ThreadLocalData *state = CurrentThreadState();
  DAG conditionId = DagOp(arguments, 2), mutexId = DagOp(arguments, 3);
  ConditionReference condition(FindCondition(conditionId, true, state));
  ConditionWaiter waiter{condition.get()};
  MutexReference mutex(FindProgramMutex(mutexId, state));
  WaitBodyArguments a{condition.get(), mutex.get(), CallerThreadRecord(state), kWaitDone};
  CallOutsideKernel(UserConditionWaitBody, &a);
  if (a.answer == kWaitNotLocked) KernelException(kMsgWaitNotLocked, conditionId, mutexId);
  if (a.answer == kWaitNotOwner) KernelException(kMsgWaitNotLockedByThread, conditionId, mutexId, CallerThreadId(state));
  if (a.answer == kWaitInvalid && !QuietEventPending()) KernelException(kMsgWaitInvalid, conditionId, mutexId);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// The wholesale wake-up, the re-arming and the release at a thread's end
// ---------------------------------------------------------------------------

template <class Record, class F>
static void ForEachRecord(UserTable<Record> &table, F &&function) {
  for (Record *bucket : table.buckets)
    for (Record *record = bucket; record != nullptr; record = record->next) function(record);
}

// Mutex table's mutex held.
static void InvalidateUserMutex(UserMutexRecord *record) {
  pthread_mutex_lock(&record->lock);
  if (record->alive) {
    record->alive = 0;
    record->owner = nullptr;
    pthread_cond_broadcast(&record->handover);
    while (record->count > 1) pthread_cond_wait(&record->handover, &record->lock);
  }
  pthread_mutex_unlock(&record->lock);
}

// Kernel mutex held by the caller (whose collection-suspend depth is already
// raised, or who has no kernel state); the waiters need it to leave.
void WakeAllMutexWaiters() {
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&MutexTable.mutex);
  ForEachRecord(MutexTable, InvalidateUserMutex);
  pthread_mutex_unlock(&MutexTable.mutex);
  pthread_mutex_lock(&CollectorMutex);
}

void BroadcastAllUserConditions() {
  pthread_mutex_lock(&ConditionTable.mutex);
  ForEachRecord(ConditionTable, [](UserConditionRecord *record) { pthread_cond_broadcast(&record->cond); });
  pthread_mutex_unlock(&ConditionTable.mutex);
}

// Every other thread has stopped: what they held is free again.
void RearmAllUserMutexes() {
  pthread_mutex_lock(&MutexTable.mutex);
  ForEachRecord(MutexTable, [](UserMutexRecord *record) {
    pthread_mutex_lock(&record->lock);
    record->alive = 1;
    record->owner = nullptr;
    record->count = 0;
    record->grants = 0;
    pthread_mutex_unlock(&record->lock);
  });
  pthread_mutex_unlock(&MutexTable.mutex);
}

void ReleaseUserMutexesTakenSince(KernelThreadRecord *thread, uint64_t mark) {
  if (thread == nullptr) return;
  pthread_mutex_lock(&MutexTable.mutex);
  ForEachRecord(MutexTable, [thread, mark](UserMutexRecord *record) {
    pthread_mutex_lock(&record->lock);
    if (record->alive && record->count > 0 && record->owner == thread && record->takeMark > mark)
      ReleaseUnderLock(record);
    pthread_mutex_unlock(&record->lock);
  });
  pthread_mutex_unlock(&MutexTable.mutex);
}

void ReleaseUserMutexesHeldBy(KernelThreadRecord *thread) { ReleaseUserMutexesTakenSince(thread, 0); }

// ---------------------------------------------------------------------------
// Start-up and restart
// ---------------------------------------------------------------------------

// At a restart no other thread is left: every record goes, whatever its
// references, and the ids start again at 1.
template <class Record, class F>
static void ResetTable(UserTable<Record> &table, int restart, F &&destroy) {
  if (!restart) pthread_mutex_init(&table.mutex, nullptr);
  pthread_mutex_lock(&table.mutex);
  if (restart)
    for (Record *&bucket : table.buckets)
      while (bucket != nullptr) {
        Record *record = bucket;
        bucket = record->next;
        destroy(record);
      }
  for (Record *&bucket : table.buckets) bucket = nullptr;
  table.nextId = 1;
  pthread_mutex_unlock(&table.mutex);
}

void InitUserMutexTable(int restart) {
  ProcedureLockMutex = nullptr;
  ResetTable(MutexTable, restart, [](UserMutexRecord *record) {
    record->references.store(1);
    ReleaseMutexReference(record);
  });
}

void InitUserConditionTable(int restart) {
  ResetTable(ConditionTable, restart, [](UserConditionRecord *record) {
    record->references.store(1);
    ReleaseConditionReference(record);
  });
}

// ---------------------------------------------------------------------------
// Helpers of the stop of the other kernel threads
// ---------------------------------------------------------------------------

int CollectThreadId(_ThreadLocalData *state, void *data) {
  ThreadIdList *list = static_cast<ThreadIdList *>(data);
  KernelThreadRecord *record = state->threadRecord;
  // The caller never waits for itself, whichever thread it is.
  if (record == nullptr || record->id == 0 || state == list->self) return 1;
  if (list->count < list->room) list->ids[list->count++] = record->id;
  return 1;
}

void MarkThreadExiting(void *argument) {
  (void)argument;
  CurrentThreadState()->threadRecord->exitFlag = 1;
}
