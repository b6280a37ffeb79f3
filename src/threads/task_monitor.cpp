// The task monitor: a plain background thread that declares a deadlock when
// for a long run of polls no kernel thread is in the kernel and none is busy
// outside it, and then wakes every thread blocked on a language-level mutex or
// condition; while the kernel is idle it also asks the front end for an
// interrupt. Also the set-up of the kernel's event state at start and restart.
#include <cerrno>
#include <ctime>

#include "eval/errors.h"
#include "link/grid.h"
#include "platform/frontend_interrupt.h"
#include "threads/kernel_mutex.h"
#include "threads/task_monitor.h"
#include "threads/tasks.h"
#include "threads/thread_messages.h"
#include "threads/user_mutexes.h"

// Consecutive idle polls after which every thread is taken to wait for
// another: one 250 ms poll and then 1 ms polls, about 1.25 s of idleness.
constexpr int64_t kDeadlockPolls = 1000;
// The rhythm while the kernel is busy, after a first idle poll, and while
// counting (or while start-up or a restart bars collections).
constexpr int64_t kBusyPollMs = 500;
constexpr int64_t kFirstIdlePollMs = 250;
constexpr int64_t kIdlePollMs = 1;

static pthread_mutex_t MonitorMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t MonitorCondition;
static int64_t MonitorPaused = 0;
// Set by the monitor while it stands at its pause point (the pauser's
// predicate, so that a spurious wake-up does not end the pause early).
static int64_t MonitorAtPausePoint = 0;
static int MonitorRunning = 0;
static pthread_t MonitorThread;

static bool StopRequested() { return (KernelEventWord.load() & kEventStop) != 0; }

// A sleep that a pause or the kernel's stop cuts short, so that neither
// waits out a 500 ms poll. Monitor mutex held.
static void SleepMilliseconds(int64_t ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t nanoseconds = deadline.tv_nsec + ms * 1000000;
  deadline.tv_sec += time_t(nanoseconds / 1000000000);
  deadline.tv_nsec = long(nanoseconds % 1000000000);
  if (!MonitorPaused && !StopRequested()) pthread_cond_timedwait(&MonitorCondition, &MonitorMutex, &deadline);
}

static void WaitAtPausePoint() {
  pthread_mutex_lock(&MonitorMutex);
  while (MonitorPaused) {
    MonitorAtPausePoint = 1;
    pthread_cond_broadcast(&MonitorCondition);
    pthread_cond_wait(&MonitorCondition, &MonitorMutex);
  }
  MonitorAtPausePoint = 0;
  pthread_mutex_unlock(&MonitorMutex);
}

// One poll under the kernel mutex; answers the new idle count.
static int64_t PollKernel(int64_t idle) {
  pthread_mutex_lock(&CollectorMutex);
  if (BusyOutsideCount.load() == 0 && ParticipantCount == 0) {
    if (++idle > kDeadlockPolls) {
      SetEventBits(kEventDeadlock);
      WakeAllMutexWaiters();
      BroadcastAllUserConditions();
      WakeKernelThreadWaiters();
      idle = 0;
    }
  } else {
    idle = 0;
  }
  pthread_mutex_unlock(&CollectorMutex);
  return idle;
}

int64_t PollTaskMonitor(int64_t idle, int64_t *sleepMs) {
  // Start-up and restart: nothing is counted, and the front end is not asked.
  if (CollectionDisableFlag.load() != 0) {
    *sleepMs = kIdlePollMs;
    return idle;
  }
  idle = PollKernel(idle);
  pthread_testcancel();
  if (idle == 0 && CollectionDisableFlag.load() == 0 && FrontEndInterruptAnswer.load() == -1) {
    PollFrontEndInterrupt(0);
    RelayInterruptToRemoteKernels();
    GridDeadlockStep();
  }
  *sleepMs = idle == 0 ? kBusyPollMs : idle == 1 ? kFirstIdlePollMs : kIdlePollMs;
  return idle;
}

void *TaskMonitorMain(void *argument) {
  (void)argument;
  int64_t idle = 0;
  while (!StopRequested()) {
    WaitAtPausePoint();
    int64_t sleepMs = 0;
    idle = PollTaskMonitor(idle, &sleepMs);
    pthread_mutex_lock(&MonitorMutex);
    SleepMilliseconds(sleepMs);
    pthread_mutex_unlock(&MonitorMutex);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pthread_testcancel();
  }
  return nullptr;
}

// The monitor starts before the heap exists, where nothing can be raised:
// the message goes back to the start-up, which fails with it.
const char *StartTaskMonitor() {
  pthread_mutex_init(&MonitorMutex, nullptr);
  InitMonotonicCondition(&MonitorCondition);
  MonitorPaused = 0;
  MonitorAtPausePoint = 0;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kMsgNoThreadAttributes;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  int result = pthread_create(&MonitorThread, &attributes, TaskMonitorMain, nullptr);
  pthread_attr_destroy(&attributes);
  if (result == EAGAIN || result == ENOMEM) return kMsgNoResources;
  if (result == EINVAL) return kMsgInvalidAttributes;
  if (result == EPERM) return kMsgPermissionDenied;
  if (result != 0) return kMsgUnknownCreateError;
  MonitorRunning = 1;
  return nullptr;
}

void PauseTaskMonitor() {
  if (!MonitorRunning) return;
  pthread_mutex_lock(&MonitorMutex);
  MonitorPaused = 1;
  pthread_cond_broadcast(&MonitorCondition);
  while (!MonitorAtPausePoint) pthread_cond_wait(&MonitorCondition, &MonitorMutex);
  pthread_mutex_unlock(&MonitorMutex);
}

void ResumeTaskMonitor() {
  if (!MonitorRunning) return;
  pthread_mutex_lock(&MonitorMutex);
  MonitorPaused = 0;
  pthread_cond_broadcast(&MonitorCondition);
  pthread_mutex_unlock(&MonitorMutex);
}

void StopTaskMonitor() {
  if (!MonitorRunning) return;
  RequestKernelStop();
  pthread_mutex_lock(&MonitorMutex);
  MonitorPaused = 0;
  pthread_cond_broadcast(&MonitorCondition);
  pthread_mutex_unlock(&MonitorMutex);
  pthread_join(MonitorThread, nullptr);
  MonitorRunning = 0;
}

// ---------------------------------------------------------------------------
// The kernel's event state
// ---------------------------------------------------------------------------

const char *InitKernelEventState(int restart) {
  KernelEventWord.store(0);
  // The kernel mutex (the CollectorMutex) is a static mutex that lives as
  // long as the process; at the first start only the monitor is new.
  if (!restart)
    if (const char *failure = StartTaskMonitor()) return failure;
  // The task pool is made afresh on the next first use (and sized by the
  // numcpus then in force); at a restart the idle pool is stopped.
  if (restart) StopIdleTaskWorkers();
  ResetKernelThreads(restart);
  InitUserMutexTable(restart);
  InitUserConditionTable(restart);
  return nullptr;
}
