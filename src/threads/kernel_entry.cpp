// Leaving and entering the kernel: the safe point at which a thread meets a
// requested collection, the participant count around blocking work, the error
// procedures that release locks, the timed wait and the re-entrant owner lock.
#include <cerrno>
#include <ctime>

#include "eval/errors.h"
#include "threads/kernel_mutex.h"

// The longest single wait of the owner lock's back-off, in 2-microsecond units.
constexpr int64_t kOwnerLockMaxWait = 65536;

static bool CollectionRequested() { return (KernelEventWord.load() & kEventCollect) != 0; }

void WaitAtSafePointFor(_ThreadLocalData *state, int entering, bool locked) {
  while (CollectionRequested()) {
    // The collector scans this thread from the snapshot while it waits here.
    RegisterSnapshot snapshot;
    if (entering) {
      // Not a participant: wait for the end of the collection. The bit is
      // tested and waited on under the same mutex, so its end is not missed.
      if (!locked) LockKernelMutex(state);
      KOVRA_PUBLISH_SNAPSHOT(snapshot, state);
      if (CollectionRequested()) pthread_cond_wait(&CollectionOverCondition, &CollectorMutex);
      if (!locked) UnlockKernelMutex(state);
      continue;
    }
    if (locked) UnlockKernelMutex(state);
    KOVRA_PUBLISH_SNAPSHOT(snapshot, state);
    SetEventBits(kEventCollect);
    CollectGarbage(state);
    if (locked) LockKernelMutex(state);
  }
}

int WaitAtSafePointHoldingRaise(_ThreadLocalData *state) {
  int held = 0;
  for (;;) {
    int code = RunTrapped([state] { WaitAtSafePointFor(state, 0, true); });
    if (code == 0) return held;
    // The raise came while the safe point had let the kernel mutex go to
    // collect; the wait goes on, for a collection requested since.
    LockKernelMutex(state);
    held = code;
  }
}

void WaitAtSafePointDroppingRaise(_ThreadLocalData *state) {
  // A kind left behind would make the thread's next ordinary error look
  // like an interrupt or the like.
  if (WaitAtSafePointHoldingRaise(state) != 0) state->ErrorKind = kErrorOrdinary;
}

void RaiseHeldJump(int code) {
  if (code == kJumpError) RethrowLastError();
  KernelLongJump(code);
}

void WaitAtSafePoint(int entering) { WaitAtSafePointFor(CurrentThreadState(), entering, MultithreadedMode != 0); }

void LeaveKernel(KernelThreadRecord *record) {
  WaitAtSafePointFor(record->kernelState, 0, MultithreadedMode != 0);
  ParticipantCount--;
  record->state = 2;
}

void EnterKernel(KernelThreadRecord *record) {
  WaitAtSafePointFor(record->kernelState, 1, MultithreadedMode != 0);
  record->state = 1;
  ParticipantCount++;
}

void LeaveKernelSelf() { LeaveKernel(CurrentThreadState()->threadRecord); }
void EnterKernelSelf() { EnterKernel(CurrentThreadState()->threadRecord); }

// The kernel mutex is taken in either mode: the participant count it guards
// is read by the collector thread, which exists from start-up on.
void *CallOutsideKernelWithRecord(void *(*function)(void *), void *argument, KernelThreadRecord *record) {
  _ThreadLocalData *state = record->kernelState;
  LockKernelMutex(state);
  WaitAtSafePointFor(state, 0, true);
  ParticipantCount--;
  record->state = 2;
  RegisterSnapshot snapshot;
  KOVRA_PUBLISH_SNAPSHOT(snapshot, state);
  void *result = function(argument);
  WaitAtSafePointFor(state, 1, true);
  record->state = 1;
  ParticipantCount++;
  UnlockKernelMutex(state);
  return result;
}

void *CallOutsideKernel(void *(*function)(void *), void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && state->threadRecord != nullptr)
    return CallOutsideKernelWithRecord(function, argument, state->threadRecord);
  // A thread without a record is no participant: only the mutex contract holds.
  LockKernelMutex(state);
  void *result = function(argument);
  UnlockKernelMutex(state);
  return result;
}

// Entered with the kernel mutex held, as CallOutsideKernel runs it.
static void *LockMutexWhileOutside(void *mutex) {
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(static_cast<pthread_mutex_t *>(mutex));
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

void LockMutexOutsideKernel(pthread_mutex_t *mutex) {
  if (pthread_mutex_trylock(mutex) == 0) return;
  if (MultithreadedMode && CurrentThreadState() != nullptr)
    CallOutsideKernel(LockMutexWhileOutside, mutex);
  else
    pthread_mutex_lock(mutex);
}

void UnlockMutexOnError(const char *message, void *mutex) {
  (void)message;
  pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
  PopErrorProc(CurrentThreadState());
}

void UnlockRwlockOnError(const char *message, void *rwlock) {
  (void)message;
  if (!MultithreadedMode) return;
  pthread_rwlock_unlock(static_cast<pthread_rwlock_t *>(rwlock));
  if (_ThreadLocalData *state = CurrentThreadState()) state->suspendDepth--;
}

bool TimedConditionWait(pthread_cond_t *condition, pthread_mutex_t *mutex, int64_t n) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t nanoseconds = deadline.tv_nsec + n * 2000;
  deadline.tv_sec += time_t(nanoseconds / 1000000000);
  deadline.tv_nsec = long(nanoseconds % 1000000000);
  return pthread_cond_timedwait(condition, mutex, &deadline) == ETIMEDOUT;
}

// ---------------------------------------------------------------------------
// The owner lock
// ---------------------------------------------------------------------------

static void LockOwnerMutex(OwnerLock *lock, _ThreadLocalData *state) {
  pthread_mutex_lock(&lock->mutex);
  if (MultithreadedMode && state != nullptr) state->suspendDepth++;
}

static void UnlockOwnerMutex(OwnerLock *lock, _ThreadLocalData *state) {
  if (MultithreadedMode && state != nullptr) state->suspendDepth--;
  pthread_mutex_unlock(&lock->mutex);
}

void InitOwnerLock(OwnerLock *lock) {
  pthread_mutex_init(&lock->mutex, nullptr);
  InitMonotonicCondition(&lock->condition);
  lock->count = 0;
  lock->owner = nullptr;
}

void AcquireOwnerLock(OwnerLock *lock) {
  _ThreadLocalData *state = CurrentThreadState();
  LockOwnerMutex(lock, state);
  if (lock->owner == state && lock->count > 0) {
    lock->count++;
    UnlockOwnerMutex(lock, state);
    return;
  }
  int64_t wait = 1;
  while (lock->count != 0) {
    // Events are serviced between waits, so an interrupt or a stop reaches a
    // thread that waits here; no lock is held while they are.
    UnlockOwnerMutex(lock, state);
    Word events = KernelEventWord.load();
    if (events != 0) ServicePendingEvents(events, state);
    LockOwnerMutex(lock, state);
    if (lock->count == 0) break;
    if (!TimedConditionWait(&lock->condition, &lock->mutex, wait))
      wait = 1;
    else if (wait < kOwnerLockMaxWait)
      wait *= 2;
  }
  lock->owner = state;
  lock->count = 1;
  UnlockOwnerMutex(lock, state);
}

void ReleaseOwnerLock(OwnerLock *lock) {
  _ThreadLocalData *state = CurrentThreadState();
  LockOwnerMutex(lock, state);
  if (--lock->count == 0) {
    lock->owner = nullptr;
    pthread_cond_broadcast(&lock->condition);
  }
  UnlockOwnerMutex(lock, state);
}

void ReleaseOwnerLockOnError(const char *message, void *lock) {
  (void)message;
  ReleaseOwnerLock(static_cast<OwnerLock *>(lock));
}
