// Kernel-wide lock regions: locks taken only in multithreaded mode, the
// collection-suspend depth raised while one is held, and errors that rise
// inside a region carried out of it before they are raised.
#include <cstdio>

#include "eval/errors.h"
#include "store/dag.h"

// Raising under a lock would build the error object (which installs its
// message text) and run error procedures while the lock is still held: a
// raise inside a STRING-table region would deadlock on the table's own lock.
// Such a raise leaves the region as a DeferredRaise instead.
void RaiseStoreError(const char *text) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && state->heldKernelLocks > 0) {
    DeferredRaise d;
    snprintf(d.message, sizeof d.message, "%s", text);
    throw d;
  }
  KernelException(text);
}

void RaiseDeferred(const DeferredRaise &d) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && state->heldKernelLocks > 0) throw d;  // an outer region releases first
  // The text is the store's own finished message; copy it off the exception.
  char text[sizeof d.message];
  snprintf(text, sizeof text, "%s", d.message);
  KernelException(text);
}
