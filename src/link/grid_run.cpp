// Run: independent jobs on one node, a set or range of nodes, or all nodes,
// every node external, the master going on unless asked to wait; a job's
// value can be stored on the master, for several nodes as an Array with one
// element per node. Its builtin takes its arguments unevaluated, so that the
// quoted parts of a command's arguments can reach the nodes still quoted.
#include "link/grid_run.h"

#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"
#include "sort/sort.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

static const char kMsgRunOnWorker[] = "invalid input: Run cannot be executed by a worker node";
static const char kMsgCommandMissing[] = "invalid input: command missing in Run command";
static const char kMsgInvalidLeftSide[] = "invalid left hand side in assignment, %1";
static const char kMsgNodesBusyForCount[] = "cannot change the number of compute nodes when one or more nodes is busy";
static const char kMsgLocalNodeBusy[] = "cannot change to allexternal=true when local node 0 is busy";
static const char kMsgAllNodesBusy[] = "cannot start a new job on all nodes when one or more nodes is busy";
static const char kMsgNodeBusy[] = "node %1 is already running a job";
static const char kMsgAssignFailedPrefix[] = "Run: unable to set assignto result due to error:  ";
static const char kMsgAssignFailed[] = "Run was unable to set assignto result due to an error";

static const char kRunName[] = "Run";
static const char kAssignName[] = "assign";
static const char kUnevalName[] = "uneval";
static const char kTrueName[] = "true";
static const char kResultStream[] = "RESULT";
static const char kReturnName[] = "_ret";
static const char kQuotedName[] = "_Z";
// What finishes a node's interrupted evaluation.
static const char kFinishInterrupted[] = "NULL;";
// The quoted parts of one argument list are few: a small table holds them.
constexpr Word kQuotedTableBuckets = 256;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

static DAG NewSequence() { return newl2(1, DagTypeBits(EXPSEQ)); }

static int64_t CallerStackKB() {
  _ThreadLocalData *state = CurrentThreadState();
  return state != nullptr && state->threadRecord != nullptr ? state->threadRecord->stackSizeKB : 0;
}

static void SetNodeCount(int64_t count) {
  MutexRegion region(KernelOptionsMutex);
  GridNodeCount = count;
}

// A name's value where it lives (the thread's own for a thread-local name),
// else the target itself.
static DAG TargetValue(DAG target) {
  if (!IsType(target, NAME)) return target;
  DAG value = GetNameValue(target);
  return value != nullptr ? value : target;
}

// Job threads are awaited outside the kernel's count of idle threads; an
// event that ends such a wait early (an interrupt, a stop) is serviced (an
// interrupt raises here, after it was passed on to the running nodes) and the
// wait goes on. Other events pending meanwhile
// are not this wait's: servicing them here could leave them set and the wait
// would never end.
static void AwaitThreads(std::vector<int64_t> &ids) {
  if (ids.empty()) return;
  BusyOutsideCount++;
  struct Lower {
    ~Lower() { BusyOutsideCount--; }
  } lower;
  _ThreadLocalData *state = CurrentThreadState();
  for (;;) {
    WaitForKernelThreads(int64_t(ids.size()), ids.data());
    Word events = KernelEventWord.load();
    if ((events & kThreadWaitEvents) == 0 || state == nullptr) return;
    // The user's interrupt of a waiting Run is the nodes' too: a host without
    // a front-end link has nobody else to pass it on.
    if ((events & kEventInterrupt) != 0) InterruptGridNodes();
    ServicePendingEvents(events, state);
  }
}

// The interrupt a declared deadlock left pending is raised at a safe point.
static void PassSafePoint() {
  StatementResult ignored = {0, nullptr};
  ExecuteStatementNested(&ignored, EmptyExpseq, 1, CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Protecting quoted parts
// ---------------------------------------------------------------------------

// Nodes whose operands hold no quoted part the nodes should see quoted, or
// that are not rebuilt operand by operand.
static bool KeptAsItIs(DAG x) {
  DagTypeId t = HeaderType(x[0]);
  if (t < TABLEREF || t > SET) return true;
  switch (t) {
    case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LOCAL: case PARAM: case LEXICAL: case PROC:
      return true;
    case LIST:
      return (x[0] & HeaderBit(41)) != 0;
    default:
      return false;
  }
}

static DAG QuotedName(DAG quoted, DAG table) {
  Word *pair = search(Word(quoted), table);
  if (Found(pair)) return DAG(pair[1]);
  DAG name = newLocalName(kQuotedName, nullptr, EmptyExpseq);
  hashinsert(Word(quoted), Word(name), table);
  return name;
}

static DAG ProtectWalk(DAG x, DAG table, MemoCache *memo) {
  if (!IsNode(x)) return x;
  if (IsType(x, UNEVAL)) return QuotedName(x, table);
  if (KeptAsItIs(x)) return x;
  if (Word *seen = LookupMemo(memo, Word(x))) return DAG(*seen);
  DAG result = x;
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i)) {
    DAG operand = DagOp(result, i);
    DAG replaced = ProtectWalk(operand, table, memo);
    if (replaced == operand) continue;
    if (result == x) result = ShallowCopyDag(x);
    DagOp(result, i) = replaced;
  }
  *StoreMemo(memo, Word(x)) = Word(result);
  return result;
}

DAG ProtectQuotedParts(DAG x, DAG table, _ThreadLocalData *state) {
  MemoCache *memo = &state->memo[kMemoGrid];
  InvalidateMemoCache(memo);
  return ProtectWalk(x, table, memo);
}

// The argument list evaluated with its quoted parts delivered still quoted.
static DAG EvaluateKeepingQuotes(DAG list, _ThreadLocalData *state) {
  DAG table = newhashtab(kQuotedTableBuckets);
  DAG protectedList = ProtectQuotedParts(list, table, state);
  DAG value = eval(protectedList, nullptr, state);
  DAG equations = NewSequence();
  Word iterator[3];
  if (HashIterStart(table, iterator))
    for (Word *pair = HashIterCurrent(iterator); pair != nullptr; pair = HashIterNext(iterator))
      equations = Append2(equations, new3(DagTypeBits(EQUATION), DAG(pair[1]), DAG(pair[0])));
  if (DagLength(equations) > 1) value = Substitute(equations, value, 0, 0, 0);
  return Simplify(value, 1, state);
}

// `assign`'s list: its names, selections and the left sides of its equations
// are what the nodes assign, so they stay as written; the rest is evaluated.
static DAG EvaluateAssignList(DAG list, _ThreadLocalData *state) {
  DAG elements = DagOp(list, 1);
  DAG values = NewSequence();
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (IsType(e, NAME) || IsType(e, MEMBER) || IsType(e, TABLEREF)) {
      values = Append2(values, e);
    } else if (IsType(e, EQUATION)) {
      values = Append2(values, new3(DagTypeBits(EQUATION), DagOp(e, 1), eval(DagOp(e, 2), nullptr, state)));
    } else {
      values = Append2(values, eval(e, nullptr, state));
    }
  }
  return new2(DagTypeBits(LIST), values);
}

// ---------------------------------------------------------------------------
// The builtin's argument evaluation
// ---------------------------------------------------------------------------

static bool IsNodeSpecification(DAG x) { return IsInteger(x) || IsType(x, SET) || IsType(x, RANGE); }

static bool AsksToKeepQuotes(DAG x) {
  if (IsNamed(x, kUnevalName)) return true;
  return IsType(x, EQUATION) && IsNamed(DagOp(x, 1), kUnevalName) && IsNamed(DagOp(x, 2), kTrueName);
}

// An evaluated argument joins the sequence as an evaluated call's arguments
// do: a sequence value gives its elements.
static DAG AppendArgument(DAG sequence, DAG value) {
  if (!IsType(value, EXPSEQ)) return Append2(sequence, value);
  for (Word i = 1; i < DagLength(value); i++) sequence = Append2(sequence, DagOp(value, i));
  return sequence;
}

DAG localGridInterfaceRun(DAG arguments, _ThreadLocalData *state) {
  if (GridNodeCapacity < 1) SetUpGrid();
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 0;
  if (n == 0) RaiseArgumentCountError(naminstall(kRunName), 1, -1, 0);
  DAG values = NewSequence();
  DAG first = eval(DagOp(arguments, 1), nullptr, state);
  values = AppendArgument(values, first);
  Word listAt = 2;
  DAG command = first;
  if (IsNodeSpecification(first)) {
    if (n < 2) RaiseArgumentCountError(naminstall(kRunName), 2, -1, int64_t(n));
    command = eval(DagOp(arguments, 2), nullptr, state);
    values = AppendArgument(values, command);
    listAt = 3;
  }
  bool keepQuotes = false;
  DAG options = NewSequence();
  for (Word i = listAt + 1; i <= n; i++) {
    DAG option = eval(DagOp(arguments, i), nullptr, state);
    keepQuotes = keepQuotes || AsksToKeepQuotes(option);
    options = AppendArgument(options, option);
  }
  if (listAt <= n) {
    DAG list = DagOp(arguments, listAt);
    DAG value;
    if (IsNamed(command, kAssignName) && IsType(list, LIST))
      value = EvaluateAssignList(list, state);
    else if (keepQuotes)
      value = EvaluateKeepingQuotes(list, state);
    else
      value = eval(list, nullptr, state);
    values = AppendArgument(values, value);
  }
  for (Word i = 1; i < DagLength(options); i++) values = Append2(values, DagOp(options, i));
  return GridRun(int64_t(DagLength(values) - 1), &DagOp(values, 1));
}

// ---------------------------------------------------------------------------
// assign's equations
// ---------------------------------------------------------------------------

static DAG Quoted(DAG x) { return new2(DagTypeBits(UNEVAL), x); }

DAG RunAssignments(DAG arguments, _ThreadLocalData *state) {
  DAG equations = NewSequence();
  for (Word i = 1; i < DagLength(arguments); i++) {
    DAG a = DagOp(arguments, i);
    if (IsType(a, NAME)) {
      DAG value = GetNameValue(a);
      if (value != nullptr && value != a) equations = Append2(equations, new3(DagTypeBits(EQUATION), Quoted(a), value));
    } else if (IsType(a, EQUATION)) {
      if (!IsType(DagOp(a, 1), UNEVAL))
        equations = Append2(equations, new3(DagTypeBits(EQUATION), Quoted(DagOp(a, 1)), DagOp(a, 2)));
    } else if (IsType(a, MEMBER) || IsType(a, TABLEREF)) {
      equations = Append2(equations, new3(DagTypeBits(EQUATION), Quoted(a), eval(a, nullptr, state)));
    } else {
      KernelException(kMsgInvalidLeftSide, a);
    }
  }
  return equations;
}

// ---------------------------------------------------------------------------
// Storing a node's result
// ---------------------------------------------------------------------------

DAG AssignJobResult(DAG pair) {
  AssignFromKernel(DagOp(pair, 2), DagOp(pair, 1), CurrentThreadState());
  return EmptyExpseq;
}

// The error's own message, with up to three of its arguments, after Run's
// words; an error without a message template gets Run's plain warning.
static void WarnOfFailedAssignment(_ThreadLocalData *state) {
  DAG exception = GetNameValue(state->lastexceptionName);
  if (!IsType(exception, EXPSEQ) || DagLength(exception) < 3 || !IsType(DagOp(exception, 2), STRING)) {
    KernelWarning(2, kMsgAssignFailed);
    return;
  }
  std::string text = std::string(kMsgAssignFailedPrefix) + DagText(DagOp(exception, 2));
  DAG a[3] = {nullptr, nullptr, nullptr};
  for (Word i = 3; i < DagLength(exception) && i < 6; i++) a[i - 3] = DagOp(exception, i);
  KernelWarning(2, text.c_str(), a[0], a[1], a[2], nullptr);
}

void StoreRunResult(GridNode *node, DAG value) {
  DAG destination = node->target;
  if (node->elementResult != 0) {
    DAG index = Append2(NewSequence(), NewInteger(node->firstArrayIndex + node->index));
    destination = new3(DagTypeBits(TABLEREF), node->target, index);
  }
  DAG pair = Append2(Append2(NewSequence(), value), destination);
  int failed = 0;
  CallTrappingErrors(AssignJobResult, pair, &failed);
  if (failed != 0) WarnOfFailedAssignment(CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------

static DAG FetchRunResult(GridNode *node) {
  DAG value = FetchLastValue(node);
  return value != nullptr ? value : EmptyExpseq;
}

static void RunJob(GridNode *node) {
  RemoteKernel *rk = node->connection;
  if (IsType(node->job, STRING))
    GridLink.evaluateText(rk, DagText(node->job));
  else
    GridLink.evaluateCall(rk, node->job, 0, GridStreamTable, node);
  GridLink.replies(rk, GridStreamTable, node);
  node->state = GRID_NODE_FINISHING;
  if (node->target != nullptr) StoreRunResult(node, FetchRunResult(node));
  if (node->interrupted != 0) {
    node->interrupted = 0;
    GridLink.evaluateText(rk, kFinishInterrupted);
    GridLink.replies(rk, GridStreamTable, node);
  }
}

// Entered with the kernel mutex held, which the thread gives up for its life.
void RunJobThread(void *argument) {
  auto *node = static_cast<GridNode *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  {
    JobThreadStreams streams(state);
    // A jump out of the replies (an error in a stream handler, an interrupt)
    // must still leave the record as the next job needs it.
    RunTrapped([&] { RunJob(node); });
    node->job = nullptr;
    node->target = nullptr;
    node->result = nullptr;
    node->state = GRID_NODE_IDLE;
    GridReleaseCheck(node->index);
  }
  SignalJobEnd();
  LockKernelMutex(state);
}

int64_t StartRunJob(DAG command, int64_t k, uint64_t element, uint64_t wait, JobOptions *options) {
  GridNode *node = SelectGridNode(k);
  if (node == nullptr || node->state != GRID_NODE_IDLE) KernelException(kMsgNodeBusy, NewInteger(k));
  ReplaceStreamHandler(GridStreamTable, kResultStream, DropNodeStream);
  GridLink.setup(node->connection, int32_t(GridNodeCount), int32_t(GridAllExternal), int32_t(GridGeneration));
  DAG pairs = GridImportPairs(options->imports);
  node->state = GRID_NODE_BUSY;
  node->job = command;
  node->stackSize = CallerStackKB();
  node->interrupted = 0;
  node->result = nullptr;
  node->target = options->assignto;
  node->elementResult = element;
  node->firstArrayIndex = options->firstarrayindex;
  AssignImportsOnNode(node, pairs);
  int64_t id = StartKernelThread(RunJobThread, node, node->stackSize, 0);
  if (id < 0) {
    node->job = node->target = nullptr;
    node->state = GRID_NODE_IDLE;
    KernelException(kMsgGridCannotCreateNodes);
  }
  node->jobThread = id;
  if (wait == 0) return id;
  std::vector<int64_t> ids{id};
  AwaitThreads(ids);
  if (GridDeadlockDeclared.exchange(0) != 0) KernelException(kMsgGridDeadlock);
  return id;
}

// ---------------------------------------------------------------------------
// GridRun
// ---------------------------------------------------------------------------

namespace {
enum class Spread { kOne, kAll, kRange, kSet };
}  // namespace

static int64_t CheckedNode(DAG x) {
  if (!IsImmediate(x) || ImmediateValue(x) < 0 || ImmediateValue(x) >= GridNodeCount)
    KernelException(kMsgGridInvalidNode, x);
  return ImmediateValue(x);
}

static bool IsIdle(int64_t k) {
  GridNode *node = SelectGridNode(k);
  return node != nullptr && node->state == GRID_NODE_IDLE;
}

static void SetUpNodesForRun(int64_t n) {
  if (!LocalNode0() && n == GridNodeCount) return;
  for (int64_t k = 0; k < n; k++)
    if (GridNodeTable == nullptr || GridNodeTable[k] == nullptr || GridNodeTable[k]->state != GRID_NODE_IDLE)
      KernelException(kMsgNodesBusyForCount);
  if (LocalNode0()) {
    if (LocalGridNode.state != GRID_NODE_IDLE) KernelException(kMsgLocalNodeBusy);
    if (HasGridSocketTable() && (GridNodeTable != nullptr || GridOwnNode != 0)) SwitchNode0Mode(1);
    GridAllExternal = 1;
  }
  SetNodeCount(n);
  for (int64_t k = 0; k < n; k++)
    GridLink.setup(GridNodeTable[k]->connection, int32_t(GridNodeCount), int32_t(GridAllExternal),
                   int32_t(GridGeneration));
}

DAG GridRun(int64_t count, const DAG *arguments) {
  if (!GridIsMaster) KernelException(kMsgRunOnWorker);
  if (count == 0) RaiseArgumentCountError(naminstall(kRunName), 1, -1, 0);
  _ThreadLocalData *state = CurrentThreadState();
  DAG spec = arguments[0];
  Spread spread = Spread::kAll;
  std::vector<int64_t> nodes;
  // A negative integer names no node: it is the command.
  bool negative = IsImmediate(spec) ? ImmediateValue(spec) < 0 : IsType(spec, INTNEG);
  if (IsInteger(spec) && !negative) {
    spread = Spread::kOne;
    nodes.push_back(CheckedNode(spec));
  } else if (IsType(spec, RANGE)) {
    spread = Spread::kRange;
    int64_t lo = CheckedNode(DagOp(spec, 1)), hi = CheckedNode(DagOp(spec, 2));
    for (int64_t k = lo; k <= hi; k++) nodes.push_back(k);
  } else if (IsType(spec, SET)) {
    spread = Spread::kSet;
    DAG elements = DagOp(spec, 1);
    for (Word i = 1; i < DagLength(elements); i++) nodes.push_back(CheckedNode(DagOp(elements, i)));
  }
  int64_t at = spread == Spread::kAll ? 0 : 1;
  if (at >= count) KernelException(kMsgCommandMissing);
  DAG command = arguments[at++];
  DAG commandArguments = NewSequence();
  if (at < count && IsType(arguments[at], LIST)) {
    DAG elements = DagOp(arguments[at], 1);
    for (Word i = 1; i < DagLength(elements); i++) commandArguments = Append2(commandArguments, DagOp(elements, i));
    at++;
  }
  if (IsNamed(command, kAssignName)) commandArguments = RunAssignments(commandArguments, state);
  if (!IsType(command, STRING)) command = newFUNCTION(command, commandArguments);

  JobOptions options{};
  options.numnodes = int32_t(GridNodeCount);
  options.printer = ImmediateInt(1);
  options.allexternal = 1;
  options.wait = spread == Spread::kOne ? 0 : 1;
  ParseJobOptions(GRID_JOB_RUN, at, count, arguments, &options);
  SetUpNodesForRun(options.numnodes);

  if (spread == Spread::kOne) {
    StartRunJob(command, nodes[0], 0, options.wait, &options);
    if (options.wait != 0 && options.assignto != nullptr) return TargetValue(options.assignto);
    return EmptyExpseq;
  }

  int64_t lo, hi;
  if (spread == Spread::kAll) {
    for (int64_t k = 0; k < options.numnodes; k++) nodes.push_back(k);
    lo = 0;
    hi = options.numnodes - 1;
  } else {
    lo = hi = nodes.empty() ? 0 : nodes[0];
    for (int64_t k : nodes) {
      lo = k < lo ? k : lo;
      hi = k > hi ? k : hi;
    }
    if (nodes.empty()) hi = -1;
  }
  for (int64_t k : nodes)
    if (!IsIdle(k)) KernelException(kMsgAllNodesBusy);
  DAG target = options.assignto;
  if (options.wait != 0 && target == nullptr) target = newLocalName(kReturnName, nullptr, EmptyExpseq);
  if (target != nullptr) {
    RtableSettings settings;
    InitRtableSettings(&settings);
    settings.numDims = 1;
    int64_t bounds[2] = {lo + options.firstarrayindex, hi + options.firstarrayindex};
    DAG array = CreateRtable(&settings, nullptr, bounds, 0);
    if (IsNamed(target, kReturnName)) {
      if ((target[0] & kNameThreadLocalBit) != 0)
        SetThreadLocalValue(target, array);
      else
        PublishNameValue(target, array);
    } else {
      AssignFromKernel(target, array, state);
    }
    options.assignto = target;
  }
  std::vector<int64_t> ids;
  for (int64_t k : nodes) ids.push_back(StartRunJob(command, k, 1, 0, &options));
  if (options.wait == 0) return EmptyExpseq;
  AwaitThreads(ids);
  if (GridDeadlockDeclared.load() != 0) {
    KernelWarning(2, kMsgGridDeadlock);
    GridDeadlockDeclared = 0;
    PassSafePoint();
  }
  return target != nullptr ? TargetValue(target) : EmptyExpseq;
}
