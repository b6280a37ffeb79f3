// Finalisation of registered objects: object instances with an unload action
// and external-object handles with a release action are held weakly; one that
// a collection finds dead is kept one collection longer and finalised after it.
#include <cstdio>
#include <cstdlib>

#include "eval/execution.h"
#include "store/foreign.h"
#include "store/heap.h"

static const char kMsgBadFinalizable[] = "object registered for finalisation is neither a module nor a foreign handle";

// Both lists hold their objects weakly, so neither is a root: the collector
// marks the two list nodes alone (and, at a restart, the lists start empty).
static DAG FinalizableList = nullptr;
static DAG FinalizableMirror = nullptr;
static KernelMutex FinalizerMutex;
static pthread_cond_t FinalizerCondition;
// 1 idle; 2 a collection has ended and its run is unclaimed; 3 claimed. It
// changes under the CollectorMutex (to 2 and 3), where the FinalizerMutex is
// never taken, so it is atomic rather than guarded by that mutex.
enum : int { kRunIdle = 1, kRunPending = 2, kRunClaimed = 3 };
static std::atomic<int> FinalizerRunState{kRunIdle};
static pthread_t FinalizerClaimant;

FinalizerAction RunModuleUnloadAction = nullptr;
FinalizerAction DisposeForeignObjectAction = DisposeForeignObject;

namespace {

inline Word ElementCount(DAG list) { return list == nullptr ? 0 : DagLength(list) - 1; }

void SetMarkAlone(DAG x) {
  if (!IsNode(x)) return;
  if (WeakPhase.setMark != nullptr) {
    WeakPhase.setMark(x);
    return;
  }
  PageDescriptor *d = FindPageDescriptor(x);
  if (d != nullptr && d->markBytes != nullptr) SetMarkByte((Word)x, d);
}

bool IsLiveFinalizable(DAG o) {
  if (o[0] & kProtectedBit) return true;
  if (WeakPhase.isAlive != nullptr) return WeakPhase.isAlive((Word)o) != 0;
  return IsBlockMarked((Word)o) != 0;
}

// Kept alive with everything it references until its finaliser has run.
void KeepForFinalizer(DAG o, ThreadLocalMarkStack *stack) {
  if (!IsNode(o)) return;
  if (WeakPhase.trace != nullptr)
    WeakPhase.trace(o, stack);
  else
    MarkDag(o, stack);
}

void RunFinalizer(DAG o) {
  switch (DagType(o)) {
    case MODULE:
      if (RunModuleUnloadAction != nullptr) RunModuleUnloadAction(o);
      return;
    case FOREIGN:
      if (DisposeForeignObjectAction != nullptr) DisposeForeignObjectAction(o);
      return;
    default:
      fprintf(stderr, "%s\n", kMsgBadFinalizable);
      abort();
  }
}

// Under the FinalizerMutex (when the kernel is multithreaded).
void SetRunIdleLocked() {
  FinalizerRunState.store(kRunIdle, std::memory_order_release);
  pthread_cond_broadcast(&FinalizerCondition);
}

// Takes both lists, leaving them empty.
void TakeLists(DAG *list, DAG *mirror) {
  RunLocked<MutexRegion>(FinalizerMutex, [&] {
    *list = FinalizableList;
    *mirror = FinalizableMirror;
    FinalizableList = FinalizableMirror = nullptr;
  });
}

// The survivors of a finaliser run go back behind whatever was registered
// since the lists were taken; the mirror is rebuilt to match.
void PutBackSurvivors(DAG list, DAG mirror, Word survivors, _ThreadLocalData *state) {
  RunLocked<MutexRegion>(FinalizerMutex, [&] {
    Word n = ElementCount(list);
    if (survivors == n && FinalizableList == nullptr) {
      for (Word i = 1; i <= n; i++) mirror[i] = list[i];
      FinalizableList = list;
      FinalizableMirror = mirror;
    } else if (survivors != 0) {
      DAG merged = FinalizableList;
      Word at = ElementCount(merged);
      merged = merged == nullptr ? newl2(survivors + 1, DagTypeBits(EXPSEQ)) : GrowDag(merged, survivors);
      for (Word i = 1; i <= n; i++)
        if (list[i] != 0) merged[++at] = list[i];
      DAG previousMirror = FinalizableMirror;
      FinalizableList = merged;
      FinalizableMirror = ShallowCopyDag(merged);
      if (previousMirror != nullptr) dispose(previousMirror, DagLength(previousMirror), state);
      dispose(mirror, DagLength(mirror), state);
      dispose(list, DagLength(list), state);
    }
    SetRunIdleLocked();
  });
}

}  // namespace

void InitFinalizers(int restart) {
  if (!restart) InitMonotonicCondition(&FinalizerCondition);
  FinalizableList = FinalizableMirror = nullptr;
  FinalizerRunState.store(kRunIdle, std::memory_order_release);
}

void RegisterFinalizable(DAG object, _ThreadLocalData *state) {
  RunLocked<MutexRegion>(FinalizerMutex, [&] {
    // A run that has taken the lists puts them back before it goes idle.
    while (FinalizerRunState.load(std::memory_order_acquire) != kRunIdle && MultithreadedMode)
      pthread_cond_wait(&FinalizerCondition, &FinalizerMutex.m);
    SuspendCollections held(state);
    if (FinalizableList == nullptr) {
      FinalizableList = new2(DagTypeBits(EXPSEQ), object);
      FinalizableMirror = new2(DagTypeBits(EXPSEQ), object);
    } else {
      FinalizableList = Append2(FinalizableList, object);
      FinalizableMirror = Append2(FinalizableMirror, object);
    }
  });
}

// Both lists hold an object at the same place, whatever phase they are in,
// so it leaves both there together.
void ForgetFinalizable(DAG object, _ThreadLocalData *state) {
  if (!IsNode(object)) return;
  RunLocked<MutexRegion>(FinalizerMutex, [&] {
    while (FinalizerRunState.load(std::memory_order_acquire) != kRunIdle && MultithreadedMode)
      pthread_cond_wait(&FinalizerCondition, &FinalizerMutex.m);
    SuspendCollections held(state);
    for (Word i = ElementCount(FinalizableList); i >= 1; i--) {
      if (DagOp(FinalizableList, i) != object) continue;
      DeleteDagWords(FinalizableList, i, 1);
      DeleteDagWords(FinalizableMirror, i, 1);
    }
  });
}

int64_t CountFinalizables() { return int64_t(ElementCount(FinalizableList)); }

// ---- During marking (every kernel thread stopped; no lock, no allocation) ----

void MarkFinalizerLists(ThreadLocalMarkStack *stack) {
  (void)stack;
  SetMarkAlone(FinalizableList);
  SetMarkAlone(FinalizableMirror);
}

// A zero element of the list is an object found dead by an earlier
// collection whose finaliser has not run yet (its run was not claimed before
// this collection): it stays in the mirror and alive until it has run. Before
// that run the mirror has not been refilled either: an object that lived at
// the earlier collection and dies at this one is put back into it.
void MarkDeadFinalizables(ThreadLocalMarkStack *stack) {
  DAG list = FinalizableList, mirror = FinalizableMirror;
  if (list == nullptr || mirror == nullptr) return;
  for (Word i = ElementCount(list); i >= 1; i--) {
    DAG o = DagOp(list, i);
    if (o == nullptr) {
      KeepForFinalizer(DagOp(mirror, i), stack);
      continue;
    }
    if (IsLiveFinalizable(o)) {
      DagOp(mirror, i) = nullptr;
      continue;
    }
    DagOp(list, i) = nullptr;
    DagOp(mirror, i) = o;
    o[0] |= kFinalizationPendingBit;
    KeepForFinalizer(o, stack);
  }
}

// ---- The run after a collection ----

// Only an idle state becomes pending: a run claimed but not yet started
// takes the lists afterwards and so finalises this collection's dead too.
void SetFinalizerRunPending() {
  int idle = kRunIdle;
  FinalizerRunState.compare_exchange_strong(idle, kRunPending, std::memory_order_acq_rel);
}

int ClaimFinalizerRun() {
  int pending = kRunPending;
  if (!FinalizerRunState.compare_exchange_strong(pending, kRunClaimed, std::memory_order_acq_rel)) return 0;
  FinalizerClaimant = pthread_self();
  return 1;
}

// The thread's timelimit clock stands still while finalisers run, so that no
// "time expired" interrupts them; it comes back on every way out.
class StoppedTimelimitClock {
 public:
  explicit StoppedTimelimitClock(_ThreadLocalData *state) : state_(state), saved_(state->timeLimitDeadline) {
    state->timeLimitDeadline = 0;
  }
  ~StoppedTimelimitClock() { state_->timeLimitDeadline = saved_; }
  StoppedTimelimitClock(const StoppedTimelimitClock &) = delete;
  StoppedTimelimitClock &operator=(const StoppedTimelimitClock &) = delete;

 private:
  _ThreadLocalData *state_;
  Word saved_;
};

// A raise that goes on out of a finaliser (an interrupt, a stop) leaves the
// objects after it unfinalised: they are registered again, so that the next
// collection finds them dead again and their finalisers run after it. A
// thread that ends has given its heap up and can register nothing.
static void RegisterUnfinalized(DAG dead, Word from, int code, _ThreadLocalData *state) {
  if (code == kJumpThreadExit) return;
  for (Word i = from; i <= ElementCount(dead); i++)
    if (dead[i] != 0) RegisterFinalizable((DAG)dead[i], state);
}

void RunFinalizersAfterCollection(_ThreadLocalData *state) {
  StoppedTimelimitClock stopped(state);
  DAG dead = nullptr;
  {
    SuspendCollections held(state);
    DAG list, mirror;
    TakeLists(&list, &mirror);
    Word survivors = 0;
    for (Word i = 1; i <= ElementCount(mirror); i++)
      if (mirror[i] == 0) survivors++;
    if (list != nullptr && survivors < ElementCount(list)) dead = ShallowCopyDag(mirror);
    if (list != nullptr)
      PutBackSurvivors(list, mirror, survivors, state);
    else
      RunLocked<MutexRegion>(FinalizerMutex, [] { SetRunIdleLocked(); });
  }
  for (Word i = 1; i <= ElementCount(dead); i++) {
    if (dead[i] == 0) continue;
    try {
      RunFinalizer((DAG)dead[i]);
    } catch (const KernelJump &jump) {
      RegisterUnfinalized(dead, i + 1, jump.code, state);
      throw;
    }
  }
}

void RunAllFinalizers() {
  _ThreadLocalData *state = CurrentThreadState();
  for (;;) {
    DAG merged = nullptr;
    {
      SuspendCollections held(state);
      DAG list, mirror;
      TakeLists(&list, &mirror);
      if (list != nullptr) {
        // Between collections each object sits in both lists; after marking
        // a dead one sits in the mirror only.
        merged = ShallowCopyDag(mirror);
        for (Word i = 1; i <= ElementCount(list); i++)
          if (list[i] != 0) merged[i] = list[i];
      }
      RunLocked<MutexRegion>(FinalizerMutex, [] { SetRunIdleLocked(); });
    }
    if (merged == nullptr) return;
    for (Word i = 1; i <= ElementCount(merged); i++)
      if (merged[i] != 0) RunFinalizer((DAG)merged[i]);
    // Finalisers may have registered objects of their own: those go too.
  }
}

void RunPendingFinalizers() { RunAllFinalizers(); }
