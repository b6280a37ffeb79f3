// The kernel event word and the least servicing of it that the object store
// needs: collection requests and interrupts. Stops, deadlocks, CPU limits and
// status reports are acted on once the thread and interface layers exist.
#include "eval/errors.h"
#include "store/dag.h"

std::atomic<Word> KernelEventWord{0};
std::atomic<int> CollectionDisableFlag{1};
std::atomic<int> CollectionRunningFlag{0};

static const char kMsgInterrupted[] = "interrupted";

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

void CollectionRequest(_ThreadLocalData *state) {
  SetEventBits(kEventCollect);
  CollectGarbage(state);
}

// No collector exists yet: a request is answered at once, reclaiming nothing,
// so that allocation goes on to grow the heap.
void CollectGarbage(_ThreadLocalData *state) {
  (void)state;
  ClearEventBits(kEventCollect);
}

void ServicePendingEvents(Word word, _ThreadLocalData *state) {
  if (word & kEventInterrupt) {
    ClearEventBits(kEventInterrupt);
    state->ErrorKind = kErrorInterrupted;
    KernelException(kMsgInterrupted);
  }
  if ((word & kEventCollect) && CollectionMayStart(state)) CollectGarbage(state);
}
