// Launch: one command on every node at once, node 0's value the result; the
// job options Launch and Run share, the import pairs both send ahead of a
// job, the job threads that serve the nodes' replies, and the fetch of a
// node's last result and exported names.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

static const char kMsgLaunchOnWorker[] = "invalid input: Launch cannot be executed by a worker node";
static const char kMsgCannotInitGrid[] = "unable to initialize the grid";
static const char kMsgNodeRunning[] = "node %1 is already running a job";
static const char kMsgNode0Running[] = "node 0 is already running a job";
static const char kMsgImportNotName[] = "Launch imports must be a list of names, the %-1 item in the list is %2";

static const char kLaunchName[] = "Launch";
static const char kRunName[] = "Run";
static const char kAllNodes[] = "ALL_NODES";
static const char kResultStream[] = "RESULT";
static const char kRestartText[] = "restart:";
static const char kRestartName[] = "restart";
static const char kGridModuleName[] = "Grid";
static const char kBarrierMember[] = "Barrier";
static const char kEvalName[] = "eval";
// Parsed once per use: the types the option errors name.
static const char kTypeExports[] = "{list,set}({name,string})";
static const char kTypeCommand[] = "{string,procedure}";
// ExecuteStatementNested's nesting for a job's statements: a procedure body's.
constexpr int kJobStatementFlags = kProcedureBodyFlags;
// The events that end a wait for kernel threads early.
constexpr Word kEndingEvents = kEventStop | kEventInterrupt | kEventDeadlock | kEventCpuLimit;
// While an interrupt is pending, the wait for the jobs looks this often
// whether they have ended (in units of 2 microseconds: 50 milliseconds).
constexpr int64_t kInterruptedWaitUnits = 25000;
// The deadlock report is a warning of this level.
constexpr int kDeadlockWarningLevel = 2;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static DAG TypeFromText(const char *text) { return ParseString(text, 1, nullptr, 1); }

static bool IsTrueName(DAG x) { return x == naminstall("true"); }
static bool IsFalseName(DAG x) { return x == naminstall("false"); }

static bool IsNameOrString(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

static bool IsTextOf(DAG x, const char *text) { return IsNameOrString(x) && strcmp(DagText(x), text) == 0; }

// The calling thread's stack size for the threads it starts (0: the
// platform's default, as the initial thread has no record of its own).
static int64_t CallerStackKB() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || state->threadRecord == nullptr) return 0;
  return state->threadRecord->stackSizeKB;
}

static void SetNodeCountLocked(int64_t n) {
  MutexRegion region(KernelOptionsMutex);
  GridNodeCount = n;
}

// The elements of a list or set as an expression sequence.
static DAG Elements(DAG x) { return DagOp(x, 1); }

static Word SequenceCount(DAG s) { return s == nullptr ? 0 : DagLength(s) - 1; }

namespace {
struct ThreadIds {
  std::vector<int64_t> *ids;
  bool live;
};
}  // namespace

// Entered with the kernel mutex held (CallOutsideKernel): whether any of the
// threads is still registered, and if so a short sleep until a job ends.
static void *SleepWhileJobsRun(void *argument) {
  auto *t = static_cast<ThreadIds *>(argument);
  t->live = false;
  for (int64_t id : *t->ids) t->live = t->live || FindKernelThread(id) != nullptr;
  if (!t->live) return nullptr;
  pthread_mutex_unlock(&CollectorMutex);
  pthread_mutex_lock(&GridJobMutex);
  TimedConditionWait(&GridJobCondition, &GridJobMutex, kInterruptedWaitUnits);
  pthread_mutex_unlock(&GridJobMutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

// Waits for the job threads. An interrupt does not end the wait: it is passed
// on to the nodes still running (a host without a front-end link has nobody
// else to do so), their jobs end, and the interrupt stays pending for the
// safe point after the report. Any other event that ends a wait for threads
// is serviced here.
static void WaitForJobThreads(std::vector<int64_t> &ids, bool outside) {
  std::vector<int64_t> live;
  for (int64_t id : ids)
    if (id >= 0) live.push_back(id);
  if (live.empty()) return;
  if (outside) BusyOutsideCount++;
  struct Lower {
    bool on;
    ~Lower() {
      if (on) BusyOutsideCount--;
    }
  } lower{outside};
  _ThreadLocalData *state = CurrentThreadState();
  bool passedOn = false;
  for (;;) {
    WaitForKernelThreads(int64_t(live.size()), live.data());
    // Any other event (a status line due) is no reason to look again.
    Word events = KernelEventWord.load();
    if ((events & kEndingEvents) == 0 || state == nullptr) return;
    if ((events & kEndingEvents & ~kEventInterrupt) != 0) {
      ServicePendingEvents(events, state);
      continue;
    }
    if (!passedOn) {
      passedOn = true;
      InterruptGridNodes();
    }
    ThreadIds t{&live, true};
    CallOutsideKernel(SleepWhileJobsRun, &t);
    if (!t.live) return;
  }
}

// ---------------------------------------------------------------------------
// Job options
// ---------------------------------------------------------------------------

[[noreturn]] static void OptionTypeError(const char *who, int64_t position, DAG name, DAG type, DAG value) {
  RaiseArgumentTypeError(naminstall(who), position, DagText(name), type, value);
}

static uint64_t TrueFalseOption(const char *who, int64_t position, DAG name, DAG value) {
  if (IsTrueName(value)) return 1;
  if (IsFalseName(value)) return 0;
  OptionTypeError(who, position, name, naminstall("truefalse"), value);
}

static DAG ProcedureOf(DAG value) {
  if (IsType(value, PROC)) return value;
  if (IsType(value, NAME)) {
    DAG named = EvalName(value, true, nullptr, CurrentThreadState());
    if (IsType(named, PROC)) return named;
  }
  return nullptr;
}

static bool NamesAndStrings(DAG elements) {
  for (Word k = 1; k < DagLength(elements); k++)
    if (!IsNameOrString(DagOp(elements, k))) return false;
  return true;
}

// A numnodes value: ALL_NODES, or a positive integer that a 32-bit count holds.
static int32_t NodeCountOption(const char *who, int64_t position, DAG name, DAG value) {
  if (IsTextOf(value, kAllNodes)) return int32_t(GridNodeCapacity.load());
  if (!IsImmediate(value) || ImmediateValue(value) < 1 || ImmediateValue(value) > INT32_MAX)
    OptionTypeError(who, position, name, naminstall("posint"), value);
  return int32_t(ImmediateValue(value));
}

static void ParseOneOption(const char *who, int64_t position, DAG argument, JobOptions *o) {
  DAG name, value;
  if (IsType(argument, NAME)) {
    name = argument;
    value = naminstall("true");
  } else if (IsType(argument, EQUATION) && IsType(DagOp(argument, 1), NAME)) {
    name = DagOp(argument, 1);
    value = DagOp(argument, 2);
  } else {
    KernelException(kMsgReadOption, argument);
  }
  const char *n = DagText(name);
  bool isNull = value == EmptyExpseq;
  if (strcmp(n, "printer") == 0) {
    if (isNull) return;
    DAG procedure = ProcedureOf(value);
    if (procedure == nullptr) OptionTypeError(who, position, name, naminstall("procedure"), value);
    o->printer = procedure;
  } else if (strcmp(n, "checkabort") == 0) {
  } else if (strcmp(n, "imports") == 0 || strcmp(n, "set") == 0) {
    if (isNull) return;
    if (!IsType(value, LIST) && !IsType(value, SET)) OptionTypeError(who, position, name, naminstall("list"), value);
    o->imports = Elements(value);
  } else if (strcmp(n, "exports") == 0 || strcmp(n, "get") == 0) {
    if (isNull) return;
    if ((!IsType(value, LIST) && !IsType(value, SET)) || !NamesAndStrings(Elements(value)))
      OptionTypeError(who, position, name, TypeFromText(kTypeExports), value);
    o->exports = Elements(value);
  } else if (strcmp(n, "numnodes") == 0) {
    o->numnodes = NodeCountOption(who, position, name, value);
  } else if (strcmp(n, "clear") == 0) {
    o->clear = TrueFalseOption(who, position, name, value);
  } else if (strcmp(n, "allexternal") == 0) {
    o->allexternal = TrueFalseOption(who, position, name, value);
  } else if (strcmp(n, "gridcmdargs") == 0) {
    o->gridcmdargs = IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value);
  } else if (strcmp(n, "assignto") == 0) {
    o->assignto = value;
  } else if (strcmp(n, "uneval") == 0) {
    TrueFalseOption(who, position, name, value);
  } else if (strcmp(n, "firstarrayindex") == 0) {
    if (!IsImmediate(value)) OptionTypeError(who, position, name, naminstall("integer"), value);
    o->firstarrayindex = ImmediateValue(value);
  } else if (strcmp(n, "wait") == 0) {
    o->wait = TrueFalseOption(who, position, name, value);
  } else if (strcmp(n, "nojob") == 0) {
    o->nojob = IsTrueName(value) ? 1 : 0;
  } else {
    KernelException(kMsgReadOption, argument);
  }
}

static void StartPrinter(DAG printer) {
  if (!IsType(printer, PROC)) {
    // No printer asked for: one left running from an earlier job stops, so
    // that a later printer gets a thread again.
    StopGridPrinter();
    GridPrinter = ImmediateInt(1);
    return;
  }
  {
    LockMutexOutsideKernel(&GridPrinterMutex);
    GridPrinter = printer;
    pthread_mutex_unlock(&GridPrinterMutex);
  }
  if (GridPrinterThreadId.load() >= 0) return;
  GridPrinterThreadId = StartKernelThread(GridPrinterThread, nullptr, CallerStackKB(), 1);
}

void ParseJobOptions(GridJobMode mode, int64_t first, int64_t count, const DAG *arguments, JobOptions *options) {
  const char *who = mode == GRID_JOB_LAUNCH ? kLaunchName : kRunName;
  for (int64_t i = first; i < count; i++) ParseOneOption(who, i + 1, arguments[i], options);
  if (options->numnodes < 0) options->numnodes = int32_t(GridNodeCapacity.load());
  if (GridNodeCapacity < 0 || options->numnodes > GridNodeCapacity) {
    GrowGrid(options->numnodes);
    options->numnodes = int32_t(GridNodeCapacity.load());
  }
  if (options->numnodes <= 0) KernelException(kMsgCannotInitGrid);
  StartPrinter(options->printer);
}

// ---------------------------------------------------------------------------
// Imports
// ---------------------------------------------------------------------------

static DAG Pair(DAG name, DAG value) {
  DAG pair = newl2(1, DagTypeBits(EXPSEQ));
  pair = Append2(pair, name);
  return Append2(pair, value);
}

DAG GridImportPairs(DAG imports) {
  DAG pairs = newl2(1, DagTypeBits(EXPSEQ));
  _ThreadLocalData *state = CurrentThreadState();
  for (Word j = 1; j <= SequenceCount(imports); j++) {
    DAG x = DagOp(imports, j);
    DAG name, value;
    if (IsType(x, STRING)) {
      name = ParseString(DagText(x), 1, nullptr, 0);
      value = EvalName(name, true, nullptr, state);
    } else if (IsType(x, EQUATION)) {
      name = DagOp(x, 1);
      value = DagOp(x, 2);
      if (LocalNode0()) AssignFromKernel(name, value, state);
    } else if (IsType(x, NAME)) {
      name = x;
      value = EvalName(x, true, nullptr, state);
    } else {
      KernelException(kMsgImportNotName, NewInteger(int64_t(j)), x);
    }
    // An unassigned name is not sent: the node would only get the name.
    if (value == name) continue;
    pairs = Append2(pairs, Pair(name, value));
  }
  return pairs;
}

void AssignImportsOnNode(GridNode *node, DAG pairs) {
  for (Word k = 1; k <= SequenceCount(pairs); k++) {
    DAG pair = DagOp(pairs, k);
    DAG statement = new3(DagTypeBits(ASSIGN), DagOp(pair, 1), new2(DagTypeBits(UNEVAL), DagOp(pair, 2)));
    GridLink.evaluate(node->connection, statement, GridStreamTable, node);
  }
}

// ---------------------------------------------------------------------------
// Node results
// ---------------------------------------------------------------------------

DAG FetchLastValue(GridNode *node) {
  char *text;
  {
    BusyOutsideCount++;
    struct Lower {
      ~Lower() { BusyOutsideCount--; }
    } lower;
    text = GridLink.lastResult(node->connection);
  }
  // NULL has no .k text: an empty answer is no value.
  if (text == nullptr || text[0] == '\0') {
    free(text);
    return nullptr;
  }
  DAG value = ClientParseDotK(node->connection, text);
  free(text);
  return value;
}

DAG FetchNodeResult(GridNode *node) {
  node->result = FetchLastValue(node);
  _ThreadLocalData *state = CurrentThreadState();
  DAG exports = node->target;
  for (Word k = 1; k <= SequenceCount(exports); k++) {
    DAG x = DagOp(exports, k);
    DAG name = IsType(x, STRING) ? naminstall(DagText(x)) : x;
    DAG call = newFUNCTION(naminstall(kEvalName), new2(DagTypeBits(EXPSEQ), name));
    DAG value;
    {
      BusyOutsideCount++;
      struct Lower {
        ~Lower() { BusyOutsideCount--; }
      } lower;
      GridLink.evaluateCall(node->connection, call, 1, GridStreamTable, node);
    }
    value = FetchLastValue(node);
    if (value != nullptr && value != name) AssignFromKernel(name, value, state);
  }
  return exports;
}

// ---------------------------------------------------------------------------
// Job threads
// ---------------------------------------------------------------------------

JobThreadStreams::JobThreadStreams(_ThreadLocalData *s) : state(s), depth(s->interfaceStackDepth) {
  PushInterfaceCallback(ThreadStreamFunction, nullptr, state);
  state->interfaceStackDepth++;
}

JobThreadStreams::~JobThreadStreams() { state->interfaceStackDepth = depth; }

void SignalJobEnd() {
  pthread_mutex_lock(&GridJobMutex);
  pthread_cond_broadcast(&GridJobCondition);
  pthread_mutex_unlock(&GridJobMutex);
}

// Entered with the kernel mutex held, which the thread gives up for its life.
// What takes an interrupt left pending on a node whose job had ended.
static const char kFinishInterruptedJob[] = "NULL;";

void LaunchJobThread(void *argument) {
  auto *node = static_cast<GridNode *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  {
    JobThreadStreams streams(state);
    // An error in a stream handler must not leave the node busy for good.
    RunTrapped([&] { GridLink.replies(node->connection, GridStreamTable, node); });
    // The interrupt of a node whose job ended as it was sent is still pending
    // there and would end the node's next job at once: an empty statement
    // takes it. The state moves on under the node lock, which the
    // interrupting side holds while it looks at the state.
    for (;;) {
      pthread_mutex_lock(&node->lock);
      bool interrupted = node->interrupted != 0;
      node->interrupted = 0;
      if (!interrupted) node->state = GRID_NODE_FINISHING;
      pthread_mutex_unlock(&node->lock);
      if (!interrupted) break;
      RunTrapped([&] {
        GridLink.evaluateText(node->connection, kFinishInterruptedJob);
        GridLink.replies(node->connection, GridStreamTable, node);
      });
    }
    node->state = GRID_NODE_IDLE;
    node->job = nullptr;
    GridReleaseCheck(node->index);
    GridDeadlockStep();
  }
  SignalJobEnd();
  LockKernelMutex(state);
}

static DAG RunJobStatement(DAG statement, _ThreadLocalData *state) {
  StatementResult result = {0, nullptr};
  ExecuteStatementNested(&result, statement, kJobStatementFlags, state);
  if (result.code == kResultReturn) KernelException(kMsgReturnOutOfContext);
  if (result.code == kResultLoopControl) CheckLoopControl(statement, 1);
  if (result.code != kResultValue || result.value == nullptr) return EmptyExpseq;
  return Simplify(result.value, 1, state);
}

// The barrier after a restart: the Grid package's member when the package is
// there, else the builtin's own barrier.
static DAG RestartBarrier(_ThreadLocalData *state) {
  DAG module = EvalName(naminstall(kGridModuleName), true, nullptr, state);
  if (IsType(module, MODULE)) {
    DAG member = new3(DagTypeBits(MEMBER), naminstall(kGridModuleName), naminstall(kBarrierMember));
    return RunJobStatement(newFUNCTION(member, EmptyExpseq), state);
  }
  return GridBarrier();
}

static void RunLocalJob(GridNode *node, _ThreadLocalData *state) {
  DAG job = node->job;
  if (!IsType(job, STRING)) {
    node->result = RunJobStatement(job, state);
    return;
  }
  const char *text = DagText(job);
  size_t length = strlen(text);
  for (size_t at = 0; at < length;) {
    int64_t consumed = 0;
    DAG statement = ParseString(text + at, 1, &consumed, 0);
    if (statement == nullptr || statement == EmptyExpseq || consumed <= 0) break;
    at += size_t(consumed);
    node->result = RunJobStatement(statement, state);
    if (IsType(statement, NAME) && strcmp(DagText(statement), kRestartName) == 0)
      node->result = RestartBarrier(state);
  }
}

void LocalJobThread(void *argument) {
  auto *node = static_cast<GridNode *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  {
    JobThreadStreams streams(state);
    int code = RunTrapped([&] { RunLocalJob(node, state); });
    if (code == kJumpError) ReportErrorThrough(ThreadStreamFunction, nullptr, state);
    node->state = GRID_NODE_IDLE;
    node->job = nullptr;
    GridReleaseCheck(0);
  }
  SignalJobEnd();
  LockKernelMutex(state);
}

// ---------------------------------------------------------------------------
// Launch
// ---------------------------------------------------------------------------

static int64_t FirstExternalNode() { return LocalNode0() ? 1 : 0; }

static void CheckNodesIdle(int64_t n) {
  for (int64_t k = FirstExternalNode(); k < n; k++) {
    GridNode *node = k <= GridNodeCapacity ? GridNodeTable[k] : nullptr;
    if (node != nullptr && node->state != GRID_NODE_IDLE) KernelException(kMsgNodeRunning, NewInteger(k));
  }
  if (LocalNode0() && LocalGridNode.state != GRID_NODE_IDLE) KernelException(kMsgNode0Running);
}

static void SendCommand(GridNode *node, DAG command) {
  if (IsType(command, STRING))
    GridLink.evaluateText(node->connection, DagText(command));
  else
    GridLink.evaluateCall(node->connection, command, 0, GridStreamTable, node);
}

static int64_t StartNodeThread(GridNode *node, void (*body)(void *)) {
  int64_t id = StartKernelThread(body, node, node->stackSize, 1);
  node->jobThread = id;
  return id;
}

// Every external node runs "restart:", so that no import or job value of
// this Launch stays on it.
static void RestartExternalNodes(int64_t n) {
  std::vector<int64_t> ids;
  for (int64_t k = FirstExternalNode(); k < n; k++) {
    GridNode *node = GridNodeTable[k];
    if (node == nullptr) continue;
    node->stackSize = CallerStackKB();
    node->state = GRID_NODE_BUSY;
    GridLink.evaluateText(node->connection, kRestartText);
    ids.push_back(StartNodeThread(node, LaunchJobThread));
  }
  WaitForJobThreads(ids, true);
}

DAG StartLaunchJobs(DAG command, JobOptions *options) {
  int64_t n = options->numnodes;
  if (n > GridNodeCapacity) n = GridNodeCapacity;
  CheckNodesIdle(n);
  if (options->allexternal != GridAllExternal && HasGridSocketTable() &&
      (GridNodeTable != nullptr || GridOwnNode != 0)) {
    SwitchNode0Mode(options->allexternal);
    GridAllExternal = options->allexternal;
  }
  DAG pairs = GridImportPairs(options->imports);
  if (IsType(command, STRING))
    ReplaceStreamHandler(GridStreamTable, kResultStream, nullptr);
  else
    AddStreamHandler(GridStreamTable, kResultStream, DropNodeStream);
  GridGeneration++;
  SetNodeCountLocked(n);
  int64_t from = FirstExternalNode();
  bool external0 = from == 0;
  for (int64_t i = from; i < n; i++) {
    GridNode *node = GridNodeTable[i];
    GridLink.setup(node->connection, int32_t(n), int32_t(options->allexternal), int32_t(GridGeneration.load()));
    node->state = GRID_NODE_BUSY;
    AssignImportsOnNode(node, pairs);
    SendCommand(node, command);
  }
  std::vector<int64_t> ids(size_t(n), -1);
  for (int64_t i = from; i < n; i++) {
    GridNode *node = GridNodeTable[i];
    node->stackSize = CallerStackKB();
    node->interrupted = 0;
    node->result = nullptr;
    node->job = command;
    node->target = i == 0 ? options->exports : nullptr;
    ids[size_t(i)] = StartNodeThread(node, LaunchJobThread);
  }
  if (!external0) {
    LocalGridNode.state = GRID_NODE_BUSY;
    LocalGridNode.result = nullptr;
    LocalGridNode.job = command;
    LocalGridNode.stackSize = CallerStackKB();
    LocalGridNode.interrupted = 0;
    ids[0] = StartNodeThread(&LocalGridNode, LocalJobThread);
  }
  std::vector<int64_t> zero{ids[0]};
  WaitForJobThreads(zero, external0);
  // Read before the record goes idle: an idle local record is no root.
  DAG localResult = LocalGridNode.result;
  LocalGridNode.state = GRID_NODE_IDLE;
  LocalGridNode.job = nullptr;
  GridReleaseCheck(external0 ? -1 : 0);
  for (int64_t k = from; k < n; k++) {
    GridNode *node = GridNodeTable[k];
    pthread_mutex_lock(&node->lock);
    int32_t s = node->state;
    if (s != GRID_NODE_IDLE && s != GRID_NODE_FINISHING) {
      node->interrupted = 1;
      GridLink.interrupt(node->connection);
    }
    pthread_mutex_unlock(&node->lock);
  }
  WaitForJobThreads(ids, external0);
  DAG result = EmptyExpseq;
  if (GridDeadlockDeclared.load() != 0) {
    // Cleared first: the warning's own output may meet the pending interrupt.
    GridDeadlockDeclared = 0;
    KernelWarning(kDeadlockWarningLevel, kMsgGridDeadlock);
    StatementResult ignored = {0, nullptr};
    ExecuteStatementNested(&ignored, EmptyExpseq, 1, CurrentThreadState());
  } else if (external0) {
    FetchNodeResult(GridNodeTable[0]);
    if (GridNodeTable[0]->result != nullptr) result = GridNodeTable[0]->result;
  } else if (localResult != nullptr) {
    result = localResult;
  }
  if (options->clear != 0) RestartExternalNodes(n);
  return result;
}

static DAG NumNodesArgument(DAG x) {
  if (IsTextOf(x, kAllNodes)) return NewInteger(GridNodeCapacity.load());
  if (!IsImmediate(x) || ImmediateValue(x) < 0 || ImmediateValue(x) > INT32_MAX)
    RaiseArgumentTypeError(naminstall(kLaunchName), 1, "numnodes", naminstall("posint"), x);
  return x;
}

DAG GridLaunch(int64_t count, const DAG *arguments) {
  if (!GridIsMaster) KernelException(kMsgLaunchOnWorker);
  if (count < 2) RaiseArgumentCountError(naminstall(kLaunchName), 2, -1, count);
  int64_t numnodes = ImmediateValue(NumNodesArgument(arguments[0]));
  if (numnodes == 0) return EmptyExpseq;
  DAG given = arguments[1];
  DAG procedure = nullptr;
  if (!IsType(given, STRING)) {
    procedure = ProcedureOf(given);
    if (procedure == nullptr)
      RaiseArgumentTypeError(naminstall(kLaunchName), 2, "command", TypeFromText(kTypeCommand), given);
  }
  JobOptions options{};
  options.numnodes = int32_t(numnodes);
  options.imports = nullptr;
  options.exports = nullptr;
  options.assignto = nullptr;
  options.clear = 1;
  options.allexternal = 1;
  options.printer = ImmediateInt(1);
  options.gridcmdargs = EmptyExpseq;
  options.wait = 1;
  options.firstarrayindex = 0;
  options.nojob = 0;
  ParseJobOptions(GRID_JOB_LAUNCH, 2, count, arguments, &options);
  if (options.nojob != 0) return procedure != nullptr ? procedure : given;
  DAG command = procedure != nullptr ? newFUNCTION(procedure, options.gridcmdargs) : given;
  DAG result = StartLaunchJobs(command, &options);
  GridGeneration++;
  return result;
}
