// GridInterface, the builtin behind the Grid package: a small function id
// first, then the operation's own arguments. The small operations live here;
// the others belong to the Grid's runtime and to Launch.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "threads/threads.h"

static const char kMsgIdRequired[] = "invalid input: function id required";
static const char kMsgIdNotPositive[] = "invalid input: first argument to GridInterface must be a positive integer";
static const char kMsgInvalidId[] = "invalid input: invalid function id %1";
static const char kMsgInterruptSelf[] = "invalid input: cannot interrupt self";
static const char kMsgInterruptNode0[] = "invalid input: cannot interrupt node 0";
static const char kMsgLastResultOnWorker[] = "invalid input: GetLastResult cannot be executed by a worker node";

static const char kInterruptName[] = "Interrupt";
static const char kLastResultName[] = "GetLastResult";
static const char kNodeParameter[] = "node";
static const char kInterruptOperation[] = "interrupt";
static const char kStatusTotal[] = "total";
static const char kStatusAvailable[] = "available";
static const char kStatusRunning[] = "running";

enum GridFunctionId : int64_t {
  kIdSetUp = 0,
  kIdOwnNode = 1,
  kIdNodeCount = 2,
  kIdSend = 3,
  kIdReceive = 4,
  kIdNone = 5,
  kIdLaunch = 6,
  kIdStatus = 7,
  kIdInterrupt = 8,
  kIdBarrier = 9,
  kIdShutDown = 10,
  kIdLaunchSetUp = 11,
  kIdWait = 12,
  kIdLastResult = 13,
  kIdWaitAny = 14,
};

// ---------------------------------------------------------------------------
// Node status
// ---------------------------------------------------------------------------

static DAG TruthName(bool b) { return naminstall(b ? "true" : "false"); }

static DAG RunningAnswer() {
  int64_t own = GridOwnNode;
  if (own > 0) return TruthName(true);
  if (own < 0) return TruthName(false);
  return TruthName(GridNodeTable != nullptr && LocalGridNode.state == GRID_NODE_BUSY);
}

static DAG StatusAnswer(DAG option) {
  if (IsType(option, NAME) || IsType(option, STRING)) {
    const char *text = DagText(option);
    if (strcmp(text, kStatusTotal) == 0 || strcmp(text, kStatusAvailable) == 0) return NewInteger(GridNodeCount);
    if (strcmp(text, kStatusRunning) == 0) return RunningAnswer();
  }
  KernelException(kMsgReadOption, option);
}

static DAG NodeStatus(int64_t count, const DAG *options) {
  DAG answers = newl2(1, DagTypeBits(EXPSEQ));
  if (count == 0) {
    answers = Append2(answers, NewInteger(GridNodeCount));
    return Append2(answers, NewInteger(GridNodeCount));
  }
  for (int64_t i = 0; i < count; i++) answers = Append2(answers, StatusAnswer(options[i]));
  return answers;
}

// ---------------------------------------------------------------------------
// Interrupt
// ---------------------------------------------------------------------------

static void InterruptRecord(GridNode *node) {
  if (node == nullptr || node->state == GRID_NODE_IDLE || node->connection == nullptr) return;
  GridLink.interrupt(node->connection);
  node->interrupted = 1;
}

static DAG InterruptNodes(int64_t count, const DAG *arguments) {
  if (GridNodeTable != nullptr && !LocalNode0() && count == 0) {
    for (int64_t k = 0; k < GridNodeCount && k <= GridNodeCapacity; k++) InterruptRecord(GridNodeTable[k]);
    return EmptyExpseq;
  }
  if (count != 1) RaiseArgumentCountError(naminstall(kInterruptName), 1, 1, count);
  DAG x = arguments[0];
  if (!IsInteger(x)) RaiseArgumentTypeError(naminstall(kInterruptName), 1, kNodeParameter, naminstall("integer"), x);
  if (!IsImmediate(x) || ImmediateValue(x) < 0 || ImmediateValue(x) >= GridNodeCount)
    KernelException(kMsgGridNodeNotValid, x);
  int64_t target = ImmediateValue(x);
  if (GridNodeTable != nullptr) {
    // A local node 0 is the master's own job: nothing to send it.
    if (!(target == 0 && LocalNode0())) InterruptRecord(SelectGridNode(target));
    return EmptyExpseq;
  }
  int64_t own = EffectiveGridNode();
  if (target == own) KernelException(kMsgInterruptSelf);
  if (target == 0 && LocalNode0()) KernelException(kMsgInterruptNode0);
  DAG call = newl2(1, DagTypeBits(EXPSEQ));
  call = Append2(call, strinstall(kInterruptOperation));
  call = Append2(call, NewInteger(own));
  call = Append2(call, NewInteger(target));
  InterfaceCallback(newFUNCTION(naminstall(kGridNodeInitStream), call));
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// GetLastResult
// ---------------------------------------------------------------------------

static int64_t CallerStackSize() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || state->threadRecord == nullptr) return 0;
  return state->threadRecord->stackSizeKB;
}

static DAG LastResult(int64_t count, const DAG *arguments) {
  if (!GridIsMaster) KernelException(kMsgLastResultOnWorker);
  if (count != 1) RaiseArgumentCountError(naminstall(kLastResultName), 1, 1, count);
  DAG x = arguments[0];
  if (!IsInteger(x) || (IsImmediate(x) && ImmediateValue(x) < 0) || IsType(x, INTNEG))
    RaiseArgumentTypeError(naminstall(kLastResultName), 1, kNodeParameter, naminstall("posint"), x);
  if (!IsImmediate(x) || ImmediateValue(x) >= GridNodeCount) KernelException(kMsgGridInvalidNode, x);
  GridNode *node = SelectGridNode(ImmediateValue(x));
  if (node == nullptr) return EmptyExpseq;
  if (node->state != GRID_NODE_IDLE && node->jobThread >= 0) {
    int64_t id = node->jobThread;
    BusyOutsideCount++;
    struct Lower {
      ~Lower() { BusyOutsideCount--; }
    } lower;
    WaitForKernelThreads(1, &id);
  }
  if (node != &LocalGridNode && node->connection != nullptr) {
    node->stackSize = CallerStackSize();
    node->interrupted = 0;
    node->result = nullptr;
    node->job = nullptr;
    node->target = nullptr;
    FetchNodeResult(node);
  }
  return node->result != nullptr ? node->result : EmptyExpseq;
}

// ---------------------------------------------------------------------------
// The builtin
// ---------------------------------------------------------------------------

static int64_t FunctionId(DAG x) {
  bool nonNegative = (IsImmediate(x) && ImmediateValue(x) >= 0) || IsType(x, INTPOS);
  if (!nonNegative) KernelException(kMsgIdNotPositive);
  if (!IsImmediate(x) || ImmediateValue(x) > kIdWaitAny) KernelException(kMsgInvalidId, x);
  return ImmediateValue(x);
}

// What an id does before the Grid is set up: run, set up first, or answer
// at once (null when it runs).
static DAG BeforeSetUp(int64_t id) {
  switch (id) {
    case kIdNodeCount:
    case kIdSend:
    case kIdReceive:
    case kIdStatus:
    case kIdLaunchSetUp:
      SetUpGrid();
      return nullptr;
    case kIdNone:
    case kIdInterrupt:
    case kIdBarrier:
    case kIdShutDown:
    case kIdWait:
    case kIdLastResult:
      return EmptyExpseq;
    case kIdWaitAny:
      return ImmediateInt(0);
    default:
      return nullptr;
  }
}

DAG GridInterface(int64_t count, const DAG *arguments) {
  if (count < 1) KernelException(kMsgIdRequired);
  int64_t id = FunctionId(arguments[0]);
  if (GridNodeCapacity < 0) {
    DAG answer = BeforeSetUp(id);
    if (answer != nullptr) return answer;
  }
  int64_t n = count - 1;
  const DAG *rest = arguments + 1;
  switch (id) {
    case kIdSetUp:
      return SetUpGrid();
    case kIdOwnNode:
      return NewInteger(EffectiveGridNode());
    case kIdNodeCount:
      return NewInteger(GridNodeCount);
    case kIdSend:
      return GridSend(n, rest);
    case kIdReceive:
      return GridReceive(n, rest);
    case kIdNone:
      return ImmediateInt(0);
    case kIdLaunch:
    case kIdLaunchSetUp:
      return GridLaunch(n, rest);
    case kIdStatus:
      return NodeStatus(n, rest);
    case kIdInterrupt:
      return InterruptNodes(n, rest);
    case kIdBarrier:
      return GridBarrier();
    case kIdShutDown:
      return ShutDownGrid();
    case kIdWait:
      return GridWait(n, rest);
    case kIdLastResult:
      return LastResult(n, rest);
    default:
      return GridWaitAny(n, rest);
  }
}
