// Grid barriers, the waits for node jobs and the deadlock rule: nodes that
// wait for each other forever are interrupted instead of hanging the master.
#include <cstdlib>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "platform/frontend_interrupt.h"
#include "threads/threads.h"

const char kMsgGridDeadlock[] = "grid deadlock detected";
const char kMsgGridWaitOnWorker[] = "invalid input: Wait cannot be executed by a worker node";
const char kMsgGridInvalidNode[] = "invalid input: %1 is not a valid node number";

static const char kBarrierOperation[] = "barrier";
static const char kWaitName[] = "Wait";
static const char kNodeParameter[] = "node";
static const char kNodeType[] = "posint";
// The 41st consecutive poll that finds no node running declares the deadlock.
constexpr int64_t kDeadlockIdlePolls = 40;
// A waiter for the first idle node looks this often whether it is interrupted
// (in units of 2 microseconds: two seconds).
constexpr int64_t kWaitAnyCheckUnits = 1000000;

std::atomic<int64_t> GridDeadlockIdleCount{0};
std::atomic<uint64_t> GridDeadlockDeclared{0};

// Raised at every release: a woken waiter passes only when it has changed, so
// a spurious wake-up never lets a node through a barrier that holds.
static uint64_t BarrierRelease = 0;

GridStateLock::GridStateLock() {
  LockMutexOutsideKernel(&GridStateMutex);
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth++;
}

GridStateLock::~GridStateLock() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth--;
  pthread_mutex_unlock(&GridStateMutex);
}

namespace {
// GridJobMutex for a scope, taken as GridStateLock takes its mutex.
struct GridJobLock {
  GridJobLock() {
    LockMutexOutsideKernel(&GridJobMutex);
    state = CurrentThreadState();
    if (state != nullptr) state->suspendDepth++;
  }
  ~GridJobLock() {
    if (state != nullptr) state->suspendDepth--;
    pthread_mutex_unlock(&GridJobMutex);
  }
  _ThreadLocalData *state;
};
}  // namespace

// Entered with the kernel mutex held (CallOutsideKernel); the Grid mutex is
// the caller's. The kernel mutex is given up while the thread sleeps, so that
// collections go on.
static void *WaitAtBarrierOutside(void *argument) {
  uint64_t seen = *static_cast<uint64_t *>(argument);
  pthread_mutex_unlock(&CollectorMutex);
  while (BarrierRelease == seen) pthread_cond_wait(&GridStateCondition, &GridStateMutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

static void WaitAtBarrier() {
  uint64_t seen = BarrierRelease;
  CallOutsideKernel(WaitAtBarrierOutside, &seen);
}

static void *WaitForJobEndOutside(void *) {
  pthread_mutex_unlock(&CollectorMutex);
  TimedConditionWait(&GridJobCondition, &GridJobMutex, kWaitAnyCheckUnits);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

static void WaitForJobEnd() { CallOutsideKernel(WaitForJobEndOutside, nullptr); }

static bool AtBarrierOrIdle(const GridNode *node) {
  int32_t s = node->state;
  return s == GRID_NODE_AT_BARRIER || s == GRID_NODE_IDLE;
}

static bool AnyNodeAtBarrier() {
  if (GridNodeTable != nullptr) {
    for (int64_t k = LocalNode0() ? 1 : 0; k < GridNodeCount && k <= GridNodeCapacity; k++) {
      GridNode *node = GridNodeTable[k];
      if (node != nullptr && node->state == GRID_NODE_AT_BARRIER) return true;
    }
  }
  return LocalNode0() && LocalGridNode.state == GRID_NODE_AT_BARRIER;
}

void WakeBarrierWaiters() {
  if (!AnyNodeAtBarrier()) return;
  BarrierRelease++;
  pthread_cond_broadcast(&GridStateCondition);
}

// Whether every node but `except` is at the barrier or idle.
static bool OthersAtBarrierOrIdle(int64_t except) {
  for (int64_t k = 0; k < GridNodeCount; k++) {
    if (k == except) continue;
    GridNode *node = SelectGridNode(k);
    if (node != nullptr && !AtBarrierOrIdle(node)) return false;
  }
  return true;
}

void GridBarrierArrive(int64_t a) {
  GridNode *arriving = SelectGridNode(a);
  if (!OthersAtBarrierOrIdle(a) && arriving != nullptr) {
    arriving->state = GRID_NODE_AT_BARRIER;
    WaitAtBarrier();
    arriving->state = GRID_NODE_BUSY;
    return;
  }
  WakeBarrierWaiters();
}

void GridReleaseCheck(int64_t ended) {
  GridStateLock lock;
  if (OthersAtBarrierOrIdle(ended)) WakeBarrierWaiters();
}

DAG GridBarrier() {
  if (GridNodeTable == nullptr) {
    DAG arguments = newl2(1, DagTypeBits(EXPSEQ));
    arguments = Append2(arguments, strinstall(kBarrierOperation));
    arguments = Append2(arguments, NewInteger(EffectiveGridNode()));
    InterfaceCallback(newFUNCTION(naminstall(kGridNodeInitStream), arguments));
    return EmptyExpseq;
  }
  // With every node external the master is no node: there is no record of
  // its own to wait on, and nothing waits for it.
  if (!LocalNode0()) return EmptyExpseq;
  GridStateLock lock;
  GridBarrierArrive(EffectiveGridNode());
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Waits for jobs
// ---------------------------------------------------------------------------

// The node numbers of a Wait: non-negative integers below the node count.
static void CheckWaitNodes(int64_t count, const DAG *nodes) {
  if (!GridIsMaster) KernelException(kMsgGridWaitOnWorker);
  for (int64_t i = 0; i < count; i++) {
    DAG x = nodes[i];
    bool negative = IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG);
    if (!IsInteger(x) || negative)
      RaiseArgumentTypeError(naminstall(kWaitName), i + 1, kNodeParameter, naminstall(kNodeType), x);
    // A big integer is a node number too, only never a valid one.
    if (!IsImmediate(x) || ImmediateValue(x) >= GridNodeCount) KernelException(kMsgGridInvalidNode, x);
  }
}

static void CollectJobThread(GridNode *node, std::vector<int64_t> *ids) {
  if (node != nullptr && node->state != GRID_NODE_IDLE && node->jobThread >= 0) ids->push_back(node->jobThread);
}

static void WaitForThreads(std::vector<int64_t> &ids) {
  if (ids.empty()) return;
  BusyOutsideCount++;
  struct Lower {
    ~Lower() { BusyOutsideCount--; }
  } lower;
  WaitForKernelThreads(int64_t(ids.size()), ids.data());
}

static void CollectAllJobThreads(std::vector<int64_t> *ids) {
  if (GridNodeTable == nullptr) return;
  CollectJobThread(SelectGridNode(0), ids);
  for (int64_t k = 1; k < GridNodeCount && k <= GridNodeCapacity; k++) CollectJobThread(GridNodeTable[k], ids);
}

void WaitForGridJobThreads() {
  std::vector<int64_t> ids;
  CollectAllJobThreads(&ids);
  WaitForThreads(ids);
}

static void ReportDeadlockAsError() {
  if (GridDeadlockDeclared.exchange(0) == 0) return;
  // The interrupt the declaration left pending was there to end this wait:
  // the deadlock is reported in its place, and the statement after it is
  // not interrupted.
  FrontEndInterruptAnswer = -1;
  KernelException(kMsgGridDeadlock);
}

DAG GridWait(int64_t count, const DAG *nodes) {
  CheckWaitNodes(count, nodes);
  std::vector<int64_t> ids;
  if (count == 0) {
    CollectAllJobThreads(&ids);
  } else {
    for (int64_t i = 0; i < count; i++) CollectJobThread(SelectGridNode(ImmediateValue(nodes[i])), &ids);
  }
  WaitForThreads(ids);
  // A wait that a pending event ended (an interrupt, a stop) reports it here.
  _ThreadLocalData *state = CurrentThreadState();
  Word events = KernelEventWord.load();
  if (events != 0 && state != nullptr) ServicePendingEvents(events, state);
  ReportDeadlockAsError();
  return EmptyExpseq;
}

DAG WaitForAllNodes() { return GridWait(0, nullptr); }

DAG GridWaitAny(int64_t count, const DAG *nodes) {
  CheckWaitNodes(count, nodes);
  InitGridLocks();
  for (;;) {
    {
      GridJobLock lock;
      int64_t n = count == 0 ? int64_t(GridNodeCount) : count;
      for (int64_t i = 0; i < n; i++) {
        int64_t k = count == 0 ? i : ImmediateValue(nodes[i]);
        GridNode *node = SelectGridNode(k);
        if (node != nullptr && node->state == GRID_NODE_IDLE) return NewInteger(k);
      }
      WaitForJobEnd();
    }
    // Between waits, outside the mutex: an interrupt ends the wait here.
    _ThreadLocalData *state = CurrentThreadState();
    Word events = KernelEventWord.load();
    if (events != 0 && state != nullptr) ServicePendingEvents(events, state);
  }
}

// ---------------------------------------------------------------------------
// The deadlock rule
// ---------------------------------------------------------------------------

static bool IsRunningEntry(const GridNode *node) {
  if (node == nullptr) return true;
  int32_t s = node->state;
  return s == GRID_NODE_BUSY || s == GRID_NODE_FINISHING;
}

void DeclareGridDeadlock() {
  GridDeadlockDeclared = 1;
  if (InterruptBusyNodes()) {
    GridStateLock lock;
    WakeBarrierWaiters();
  }
  StopGridPrinter();
  FrontEndInterruptAnswer = 0;
}

void GridDeadlockStep() {
  if (GridNodeTable == nullptr) return;
  GridNode *zero = LocalNode0() ? &LocalGridNode : GridNodeTable[0];
  if (zero == nullptr || zero->state == GRID_NODE_IDLE) return;
  if (CollectionRunningFlag.load() != 0) return;
  bool running = false;
  for (int64_t k = 0; k < GridNodeCount && !running; k++)
    running = IsRunningEntry(k <= GridNodeCapacity ? GridNodeTable[k] : nullptr);
  if (running) {
    GridDeadlockIdleCount = 0;
    return;
  }
  if (GridDeadlockIdleCount < kDeadlockIdlePolls) {
    GridDeadlockIdleCount++;
    return;
  }
  GridDeadlockIdleCount = 0;
  if (GridDeadlockDeclared == 0) DeclareGridDeadlock();
}
