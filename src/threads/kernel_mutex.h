// The kernel mutex (the CollectorMutex) as the thread layer takes it: the
// holder's collection-suspend depth goes up right after the lock and down
// right before the unlock. A null state (a thread without kernel state) only
// locks.
#pragma once

#include "threads/threads.h"

inline void LockKernelMutex(_ThreadLocalData *state) {
  pthread_mutex_lock(&CollectorMutex);
  if (state != nullptr) state->suspendDepth++;
}

inline void UnlockKernelMutex(_ThreadLocalData *state) {
  if (state != nullptr) state->suspendDepth--;
  pthread_mutex_unlock(&CollectorMutex);
}

// The safe point for a given state; `locked` says whether the caller holds
// the kernel mutex (it is released while the thread joins a collection).
void WaitAtSafePointFor(_ThreadLocalData *state, int entering, bool locked);

// The steps of the start hand-over, in KernelThreadRecord::handshake.
enum ThreadHandshake : int64_t {
  kHandshakeNone = 0,
  kHandshakeReady = 1,       // the new thread has made (or failed to make) its kernel state
  kHandshakeWork = 2,        // a starter has set the function: register
  kHandshakeRegistered = 3,  // the thread is in the table and waits for the go signal
  kHandshakeGo = 4,
};

// The ids StopOtherKernelThreads waits for, gathered by CollectThreadId (a
// KernelThreadVisitor); MarkThreadExiting is the function a parked thread is
// started with so that it ends.
struct ThreadIdList {
  int64_t count;
  int64_t room;
  int64_t *ids;
  _ThreadLocalData *self;
};
int CollectThreadId(_ThreadLocalData *state, void *data);
void MarkThreadExiting(void *argument);
