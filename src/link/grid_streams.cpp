// What node kernels send the master as stream calls: the node stream table,
// the forwarding of output to the master's own front end or to a printer
// procedure, and the master's node service (ports, waits, barriers).
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

const char kMsgGridLongjmpAfterStream[] = "longjmp after stream call";

static const char *const kDroppedStreams[] = {"DONE", "STATUS", "KOVRALETPIPE", "LOGO", "START", "RESTART", "INTR"};
static const char *const kPrinterStreams[] = {"RESULT", "CHAR", "PRINT"};
static const char kCurrentDirName[] = "currentdir";
static const char kSystemStream[] = "SYSTEM";
static const char kStreamPrefix[] = "INTERFACE_";
// The operations of a node's INTERFACE_GRIDNODEINIT call.
static const char kOpSetPort[] = "setport";
static const char kOpGetPort[] = "getport";
static const char kOpWaiting[] = "waiting";
static const char kOpRunning[] = "running";
static const char kOpInterrupt[] = "interrupt";
static const char kOpBarrier[] = "barrier";
static const char kOpResult[] = "result";

// Set by a requester, cleared by the printer with its answer in
// GridPrinterArgument; both under GridPrinterMutex.
static bool PrinterRequestPending = false;

static GridNode *NodeOf(void *data) { return static_cast<GridNode *>(data); }

static Word ArgumentCount(DAG arguments) {
  return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
}

static DAG ArgumentAt(DAG arguments, Word i) {
  return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments;
}

DAG DropNodeStream(void *, DAG) { return EmptyExpseq; }

DAG NodeRedirectStream(void *, DAG) { return naminstall("true"); }

DAG NodeSystemStream(void *node, DAG arguments) {
  if (ArgumentCount(arguments) == 1) {
    DAG call = ArgumentAt(arguments, 1);
    if (IsType(call, FUNCTION) && IsType(DagOp(call, 1), NAME) && strcmp(DagText(DagOp(call, 1)), kCurrentDirName) == 0)
      return EmptyExpseq;
  }
  return ForwardNodeStream(node, kSystemStream, arguments);
}

DAG NodeGetStream(void *node, DAG arguments) {
  if (node == nullptr) return EmptyExpseq;
  return getinterface(arguments, &NodeOf(node)->interfaceVariables);
}

DAG NodeSetStream(void *node, DAG arguments) {
  if (node == nullptr) return EmptyExpseq;
  return setinterface(arguments, &NodeOf(node)->interfaceVariables);
}

void InstallGridStreamHandlers(StreamTable *table) {
  for (const char *name : kDroppedStreams) AddStreamHandler(table, name, DropNodeStream);
  AddStreamHandler(table, "REDIRECT", NodeRedirectStream);
  AddStreamHandler(table, "SYSTEM", NodeSystemStream);
  AddStreamHandler(table, "GRIDNODEINIT", GridNodeInitService);
  AddStreamHandler(table, "GET", NodeGetStream);
  AddStreamHandler(table, "SET", NodeSetStream);
  SetGenericStreamHandler(table, ForwardNodeStream);
}

// ---------------------------------------------------------------------------
// Forwarding and the printer
// ---------------------------------------------------------------------------

static void *WaitForPrinterOutside(void *) {
  pthread_mutex_unlock(&CollectorMutex);
  while (PrinterRequestPending) pthread_cond_wait(&GridPrinterCondition, &GridPrinterMutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

namespace {
struct PrinterLock {
  PrinterLock() {
    LockMutexOutsideKernel(&GridPrinterMutex);
    state = CurrentThreadState();
    if (state != nullptr) state->suspendDepth++;
  }
  ~PrinterLock() {
    if (state != nullptr) state->suspendDepth--;
    pthread_mutex_unlock(&GridPrinterMutex);
  }
  _ThreadLocalData *state;
};
}  // namespace

static DAG AskPrinter(DAG arguments) {
  PrinterLock lock;
  GridPrinterArgument = IsType(arguments, EXPSEQ) ? arguments : new2(DagTypeBits(EXPSEQ), arguments);
  PrinterRequestPending = true;
  pthread_cond_broadcast(&GridPrinterCondition);
  CallOutsideKernel(WaitForPrinterOutside, nullptr);
  DAG answer = GridPrinterArgument;
  GridPrinterArgument = nullptr;
  return answer != nullptr ? answer : EmptyExpseq;
}

static bool IsPrinterStream(const char *name) {
  for (const char *s : kPrinterStreams)
    if (strcmp(name, s) == 0) return true;
  return false;
}

// The ERROR value a node gets for an error in the master's own front end:
// lastexception without the procedure that raised it.
static DAG ForwardingError(_ThreadLocalData *state) {
  DAG exception = state != nullptr ? GetNameValue(state->lastexceptionName) : nullptr;
  if (exception == nullptr || (IsType(exception, EXPSEQ) && DagLength(exception) < 2))
    return new2(DagTypeBits(ERROR), strinstall(kMsgGridLongjmpAfterStream));
  DAG rest = newl2(1, DagTypeBits(EXPSEQ));
  if (IsType(exception, EXPSEQ)) {
    for (Word i = 2; i < DagLength(exception); i++) rest = Append2(rest, DagOp(exception, i));
  }
  return new2(DagTypeBits(ERROR), rest);
}

DAG ForwardNodeStream(void *, const char *name, DAG arguments) {
  if (!IsImmediate(GridPrinter) && IsPrinterStream(name)) return AskPrinter(arguments);
  std::string stream = std::string(kStreamPrefix) + name;
  DAG sequence = IsType(arguments, EXPSEQ) ? arguments : new2(DagTypeBits(EXPSEQ), arguments);
  DAG call = newFUNCTION(naminstall(stream.c_str()), sequence);
  DAG answer = nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped([&] { answer = InterfaceCallback(call); });
  if (code == 0) return answer;
  // Only an ordinary error becomes the node's answer: an interrupt, a stop
  // or a thread's end goes on to the master's own trap.
  if (code != kJumpError) KernelLongJump(code);
  if (state != nullptr && IsStoppingError(state)) RethrowLastError();
  return ForwardingError(state);
}

// Entered with the kernel mutex held; sleeps outside the kernel until a
// request or the stop comes.
static void *AwaitPrinterRequestOutside(void *) {
  pthread_mutex_unlock(&CollectorMutex);
  while (!PrinterRequestPending && !IsImmediate(GridPrinter))
    pthread_cond_wait(&GridPrinterCondition, &GridPrinterMutex);
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

// A kernel thread's function: entered with the kernel mutex held, which it
// gives up for its life and takes again to end.
void GridPrinterThread(void *) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  {
    PrinterLock lock;
    for (;;) {
      CallOutsideKernel(AwaitPrinterRequestOutside, nullptr);
      if (IsImmediate(GridPrinter)) break;
      DAG value = nullptr;
      DAG call = newFUNCTION(GridPrinter, GridPrinterArgument != nullptr ? GridPrinterArgument : EmptyExpseq);
      int code = RunTrapped([&] { value = eval(call, nullptr, state); });
      GridPrinterArgument = code == 0 ? value : ForwardingError(state);
      PrinterRequestPending = false;
      pthread_cond_broadcast(&GridPrinterCondition);
    }
    // A requester still waiting gets no answer but is let go.
    PrinterRequestPending = false;
    pthread_cond_broadcast(&GridPrinterCondition);
  }
  LockKernelMutex(state);
}

void StopGridPrinter() {
  int64_t id = GridPrinterThreadId.load();
  if (id < 0) return;
  {
    PrinterLock lock;
    GridPrinter = ImmediateInt(1);
    pthread_cond_broadcast(&GridPrinterCondition);
  }
  WaitForKernelThreads(1, &id);
  GridPrinterThreadId = -1;
}

// ---------------------------------------------------------------------------
// The master's node service
// ---------------------------------------------------------------------------

// A non-negative integer that a port or node number can be.
static bool SmallNonNegative(DAG x, int64_t *value) {
  if (!IsImmediate(x) || ImmediateValue(x) < 0 || ImmediateValue(x) > INT32_MAX) return false;
  *value = ImmediateValue(x);
  return true;
}

static GridNode *TableEntry(int64_t node) {
  if (GridNodeTable == nullptr || node < 0 || node > GridNodeCapacity) return nullptr;
  return GridNodeTable[node];
}

static DAG ServePort(bool set, int64_t node, DAG arguments) {
  if (!set) return NewInteger(GridSlotPort(node + 1));
  int64_t port;
  if (ArgumentCount(arguments) < 3 || !SmallNonNegative(ArgumentAt(arguments, 3), &port)) return EmptyExpseq;
  if (node == 0) {
    // Slot 1 belongs to whichever node 0 is in force: the node-0 kernel's
    // port is kept for the switch to external and used now only if it is.
    Node0RemotePort = int32_t(port);
    if (!LocalNode0()) SetGridSlotPort(1, int32_t(port));
  } else {
    SetGridSlotPort(node + 1, int32_t(port));
  }
  return EmptyExpseq;
}

static void ServeInterrupt(DAG arguments) {
  int64_t target;
  if (ArgumentCount(arguments) < 3 || !SmallNonNegative(ArgumentAt(arguments, 3), &target)) return;
  if (target == 0 || target >= GridNodeCapacity) return;
  GridNode *node = TableEntry(target);
  if (node == nullptr || node->state == GRID_NODE_IDLE) return;
  if (node->connection != nullptr) GridLink.interrupt(node->connection);
  node->interrupted = 1;
}

DAG GridNodeInitService(void *, DAG arguments) {
  if (ArgumentCount(arguments) < 2 || GridOwnNode != -1) return EmptyExpseq;
  DAG operation = ArgumentAt(arguments, 1), number = ArgumentAt(arguments, 2);
  if (!IsType(operation, STRING) || !IsInteger(number) || !IsImmediate(number)) return EmptyExpseq;
  const char *op = DagText(operation);
  int64_t node = ImmediateValue(number);
  bool portCall = strcmp(op, kOpSetPort) == 0 || strcmp(op, kOpGetPort) == 0;
  // Only the port calls have a slot for the master; the others name a node.
  if (node < (portCall ? -1 : 0) || node >= GridNodeCount) return EmptyExpseq;
  if (portCall) return ServePort(strcmp(op, kOpSetPort) == 0, node, arguments);
  GridNode *entry = TableEntry(node);
  if (strcmp(op, kOpWaiting) == 0) {
    if (entry != nullptr) entry->state = GRID_NODE_RECEIVING;
  } else if (strcmp(op, kOpRunning) == 0) {
    GridDeadlockIdleCount = 0;
    if (entry != nullptr) entry->state = GRID_NODE_BUSY;
  } else if (strcmp(op, kOpInterrupt) == 0) {
    ServeInterrupt(arguments);
  } else if (strcmp(op, kOpBarrier) == 0) {
    if (entry == nullptr || entry->state == GRID_NODE_IDLE) return EmptyExpseq;
    GridStateLock lock;
    GridBarrierArrive(node);
  } else if (strcmp(op, kOpResult) == 0) {
    if (entry != nullptr) entry->result = arguments;
  }
  return EmptyExpseq;
}
