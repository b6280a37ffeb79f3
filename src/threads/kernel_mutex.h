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

// The safe point of a participant whose caller holds the kernel mutex and is
// between two steps of its bookkeeping (a thread whose function is over, a
// starter in the middle of a hand-over), where no raise may unwind. The
// collection joined here runs under a trap of its own: a raise from its tail
// (the heap's growth, a finaliser) runs none of the caller's error procedures
// and unwinds none of its frames. Answers the jump code of the last such
// raise, 0 when none came; the kernel mutex is held again on return.
int WaitAtSafePointHoldingRaise(_ThreadLocalData *state);
// The same where the raise has nowhere to go: it is dropped.
void WaitAtSafePointDroppingRaise(_ThreadLocalData *state);
// Raises again what WaitAtSafePointHoldingRaise held: an error as the
// thread's last error, any other jump with its code.
[[noreturn]] void RaiseHeldJump(int code);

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
