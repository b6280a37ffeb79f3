// One plot operation at a time in the process: the conversion state, the
// error capture and the renderer's state are process-wide. Calls nest on the
// thread that holds the lock; a call from inside a driver's or a host
// device's callback is refused, because it would find the state in use.
#include <pthread.h>

#include "plot/plot.h"
#include "eval/errors.h"
#include "threads/threads.h"

const char *const kMsgPlotReentered = "plot operations cannot be used from inside a plot driver or plot device callback";

static pthread_mutex_t PlotMutex = PTHREAD_MUTEX_INITIALIZER;
static thread_local int PlotDepth = 0;
static thread_local int PlotCallbackDepth = 0;

static void AcquirePlotMutex() { LockMutexOutsideKernel(&PlotMutex); }

PlotLock::PlotLock() : held_(false) {
  if (PlotCallbackDepth > 0) return;
  if (PlotDepth == 0) AcquirePlotMutex();
  PlotDepth++;
  held_ = true;
}

PlotLock::~PlotLock() {
  if (!held_) return;
  if (--PlotDepth == 0) pthread_mutex_unlock(&PlotMutex);
}

void PlotLock::RequireHeld() const {
  if (!held_) userror(kMsgPlotReentered);
}

bool PlotLockHeldByThisThread() { return PlotDepth > 0; }

PlotLockRelease::PlotLockRelease() : released_(PlotDepth) {
  if (released_ == 0) return;
  PlotDepth = 0;
  pthread_mutex_unlock(&PlotMutex);
}

PlotLockRelease::~PlotLockRelease() {
  if (released_ == 0) return;
  AcquirePlotMutex();
  PlotDepth = released_;
}

PlotCallbackScope::PlotCallbackScope() { PlotCallbackDepth++; }
PlotCallbackScope::~PlotCallbackScope() { PlotCallbackDepth--; }
bool InsidePlotCallback() { return PlotCallbackDepth > 0; }
