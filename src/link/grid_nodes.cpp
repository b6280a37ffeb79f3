// The Grid's nodes and shared state: the node records and table, the socket
// and port tables, the master's set-up and growth, a node kernel's own set-up
// and configuration, the shutdown, the interrupt of all nodes and the roots.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "threads/threads.h"

const char kMsgGridCannotStartNode[] = "unable to initialize remote kernel: %1";
const char kMsgGridCannotCreateNodes[] = "unable to create nodes";

static const char kNodeProgram[] = "kserver";
static const char kNodeOption[] = "--gridnode";
static const char kQuietOption[] = "-q";
static const char kLibraryOption[] = "-b";
const char kGridNodeInitStream[] = "INTERFACE_GRIDNODEINIT";
static const char kSetPortOperation[] = "setport";
// A node table gets this many buckets in its stream table.
constexpr int kGridStreamBuckets = 50;
// No fewer nodes than this are started by default, whatever numcpus says.
constexpr int64_t kLeastDefaultNodes = 2;

std::atomic<uint64_t> GridAllExternal{1};
std::atomic<int64_t> GridNodeCapacity{-1};
std::atomic<int64_t> GridNodeCount{0};
std::atomic<int64_t> GridOwnNode{-1};
std::atomic<uint64_t> GridIsMaster{1};
std::atomic<int64_t> GridGeneration{0};
std::atomic<int32_t> Node0RemoteSocket{-1}, Node0RemotePort{-1};
std::atomic<int32_t> MasterSocket{-1}, MasterPort{-1};
StreamTable *GridStreamTable = nullptr;
DAG GridPrinter = ImmediateInt(1);
DAG GridPrinterArgument = nullptr;
std::atomic<int64_t> GridPrinterThreadId{-1};
char GridKey[kGridKeySize] = "";

GridNode **GridNodeTable = nullptr;
GridNode LocalGridNode;

pthread_mutex_t GridStateMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t GridPrinterMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t GridJobMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t GridStateCondition = PTHREAD_COND_INITIALIZER;
pthread_cond_t GridPrinterCondition = PTHREAD_COND_INITIALIZER;
pthread_cond_t GridJobCondition = PTHREAD_COND_INITIALIZER;

// ---------------------------------------------------------------------------
// The socket and port tables
// ---------------------------------------------------------------------------

// Held only for a slot's read or write and for the arrays' replacement: the
// accept thread must never write into an array that growth has freed.
static pthread_mutex_t GridTableMutex = PTHREAD_MUTEX_INITIALIZER;
static int32_t *SocketTable = nullptr;
static int32_t *PortTable = nullptr;
static int64_t SlotTotal = 0;

namespace {
struct TableLock {
  TableLock() { pthread_mutex_lock(&GridTableMutex); }
  ~TableLock() { pthread_mutex_unlock(&GridTableMutex); }
};
}  // namespace

static int32_t ReadSlot(const int32_t *const &table, int64_t slot) {
  TableLock lock;
  return table != nullptr && slot >= 0 && slot < SlotTotal ? table[slot] : -1;
}

static void WriteSlot(int32_t *const &table, int64_t slot, int32_t value) {
  TableLock lock;
  if (table != nullptr && slot >= 0 && slot < SlotTotal) table[slot] = value;
}

int32_t GridSlotSocket(int64_t slot) { return ReadSlot(SocketTable, slot); }
int32_t GridSlotPort(int64_t slot) { return ReadSlot(PortTable, slot); }
void SetGridSlotSocket(int64_t slot, int32_t socket) { WriteSlot(SocketTable, slot, socket); }
void SetGridSlotPort(int64_t slot, int32_t port) { WriteSlot(PortTable, slot, port); }

int64_t GridSlotCount() {
  TableLock lock;
  return SocketTable != nullptr ? SlotTotal : 0;
}

bool HasGridSocketTable() { return GridSlotCount() > 0; }

bool GrowGridTables(int64_t count) {
  int64_t slots = count + 1;
  TableLock lock;
  if (SocketTable != nullptr && slots <= SlotTotal) return true;
  int64_t from = SocketTable != nullptr ? SlotTotal : 0;
  auto *sockets = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(slots)));
  auto *ports = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(slots)));
  if (sockets == nullptr || ports == nullptr) {
    free(sockets);
    free(ports);
    return false;
  }
  for (int64_t k = 0; k < slots; k++) {
    sockets[k] = k < from ? SocketTable[k] : -1;
    ports[k] = k < from ? PortTable[k] : -1;
  }
  free(SocketTable);
  free(PortTable);
  SocketTable = sockets;
  PortTable = ports;
  SlotTotal = slots;
  return true;
}

static void ReleaseGridTables() {
  TableLock lock;
  free(SocketTable);
  free(PortTable);
  SocketTable = PortTable = nullptr;
  SlotTotal = 0;
}

static void ResetSlotOnePairs() {
  Node0RemoteSocket = -1;
  Node0RemotePort = -1;
  MasterSocket = -1;
  MasterPort = -1;
}

void SwitchNode0Mode(uint64_t allExternal) {
  if (allExternal != 0) {
    SetGridSlotSocket(1, Node0RemoteSocket);
    SetGridSlotPort(1, Node0RemotePort);
  } else {
    SetGridSlotSocket(1, MasterSocket);
    SetGridSlotPort(1, MasterPort);
  }
}

static void SetNodeCount(int64_t count) {
  MutexRegion region(KernelOptionsMutex);
  GridNodeCount = count;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

GridNode *SelectGridNode(int64_t k) {
  if (k == 0 && LocalNode0()) return &LocalGridNode;
  if (GridNodeTable == nullptr || k < 0 || k > GridNodeCapacity) return nullptr;
  return GridNodeTable[k];
}

int64_t EffectiveGridNode() {
  if (GridIsMaster && LocalNode0()) return 0;
  return GridOwnNode;
}

// The record's own copy of the interface variables: the one text field the
// record owns is duplicated, so that a node's SET never reaches another's.
static void PrepareGridNode(GridNode *node, int32_t index, RemoteKernel *connection, int32_t state) {
  node->index = index;
  node->connection = connection;
  node->job = nullptr;
  node->result = nullptr;
  node->target = nullptr;
  node->elementResult = 0;
  node->interrupted = 0;
  node->jobThread = -1;
  node->firstArrayIndex = 0;
  pthread_mutex_init(&node->lock, nullptr);
  node->interfaceVariables = InterfaceTemplate;
  const char *options = InterfaceTemplate.plotoptions;
  node->interfaceVariables.plotoptions = options != nullptr ? strdup(options) : nullptr;
  node->state = state;
}

static void ReleaseGridNodeFields(GridNode *node) {
  free(node->interfaceVariables.plotoptions);
  node->interfaceVariables.plotoptions = nullptr;
  pthread_mutex_destroy(&node->lock);
}

// ---------------------------------------------------------------------------
// The master's set-up and growth
// ---------------------------------------------------------------------------

static int64_t DefaultNodeCount() {
  int64_t n;
  {
    MutexRegion region(KernelOptionsMutex);
    n = KernelOptions.numcpus;
  }
  return n < kLeastDefaultNodes ? kLeastDefaultNodes : n;
}

static void AddArgument(std::vector<char *> *argv, const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) throw std::bad_alloc();
  argv->push_back(copy);
}

// The master's own options a node takes: all but its library path (the node
// gets libname instead), its library log, and its own link's pipe.
static bool NodeTakesArgument(const char *a, bool *skipNext) {
  *skipNext = strcmp(a, "-b") == 0 || strcmp(a, "-L") == 0 || strcmp(a, "-kpipe") == 0;
  if (*skipNext) return false;
  return strcmp(a, "-B") != 0 && strncmp(a, "-b", 2) != 0;
}

int BuildNodeCommandLine(int64_t i, int64_t n, char ***out) {
  std::vector<char *> argv;
  char text[64];
  snprintf(text, sizeof text, "%lld/%lld", static_cast<long long>(i + 1), static_cast<long long>(n));
  AddArgument(&argv, kNodeProgram);
  AddArgument(&argv, kNodeOption);
  AddArgument(&argv, text);
  AddArgument(&argv, kQuietOption);
  // An entry that names nothing on disk adds nothing to a node's library
  // path but a warning from every node (a kernel run from its build tree has
  // no library folder): it is left out.
  auto addLibrary = [&argv](DAG entry) {
    if (!IsType(entry, STRING) && !IsType(entry, NAME)) return;
    if (access(DagText(entry), F_OK) != 0) return;
    AddArgument(&argv, kLibraryOption);
    AddArgument(&argv, DagText(entry));
  };
  DAG libname = GetNameValue(naminstall("libname"));
  if (libname != nullptr && IsType(libname, EXPSEQ)) {
    for (Word k = 1; k < DagLength(libname); k++) addLibrary(DagOp(libname, k));
  } else if (libname != nullptr) {
    addLibrary(libname);
  }
  for (int k = 1; k < ProgramArgc && ProgramArgv != nullptr && ProgramArgv[k] != nullptr; k++) {
    bool skipNext = false;
    if (NodeTakesArgument(ProgramArgv[k], &skipNext))
      AddArgument(&argv, ProgramArgv[k]);
    else if (skipNext)
      k++;
  }
  auto **result = static_cast<char **>(calloc(argv.size() + 1, sizeof(char *)));
  if (result == nullptr) {
    for (char *a : argv) free(a);
    throw std::bad_alloc();
  }
  for (size_t k = 0; k < argv.size(); k++) result[k] = argv[k];
  *out = result;
  return int(argv.size());
}

static void FreeCommandLine(int argc, char **argv) {
  for (int k = 0; k < argc; k++) free(argv[k]);
  free(argv);
}

static pthread_once_t GridLocksOnce = PTHREAD_ONCE_INIT;

// The wait for any idle node wakes every so often to look for an interrupt:
// its timed wait needs the monotonic clock.
void InitGridLocks() {
  pthread_once(&GridLocksOnce, [] { InitMonotonicCondition(&GridJobCondition); });
}

static void FirstGridSetUp(int64_t n) {
  SetMultithreadedMode(1);
  InitGridLocks();
  MakeOwnKey(GridKey);
  GridStreamTable = NewStreamTable(kGridStreamBuckets);
  if (GridStreamTable == nullptr) KernelException(kMsgGridCannotCreateNodes);
  InstallGridStreamHandlers(GridStreamTable);
  SetNodeCount(n);
  ReleaseGridTables();
  if (!GrowGridTables(n)) KernelException(kMsgGridCannotCreateNodes);
  GridNodeCapacity = n;
  ResetSlotOnePairs();
  char message[kKrfMessageSize] = "";
  if (StartGridListener(0, message)) {
    MasterSocket = GridSlotSocket(0);
    MasterPort = GridSlotPort(0);
  }
  // Slot 1 is node 0's in the mode in force: the master's own listener while
  // node 0 is local, as it is after a shutdown.
  SwitchNode0Mode(GridAllExternal);
  PrepareGridNode(&LocalGridNode, -1, nullptr, GRID_NODE_IDLE);
  GridNodeTable = static_cast<GridNode **>(calloc(size_t(n + 1), sizeof(GridNode *)));
  if (GridNodeTable == nullptr) KernelException(kMsgGridCannotCreateNodes);
}

// A start that fails part-way leaves the count and capacity at the nodes made.
static void StartGridNode(int64_t i, int64_t n) {
  char message[kKrfMessageSize] = "";
  char **argv = nullptr;
  int argc = BuildNodeCommandLine(i, n, &argv);
  RemoteKernel *rk = GridLink.start(message, argc, argv, GridKey);
  FreeCommandLine(argc, argv);
  if (rk == nullptr) {
    GridNodeCapacity = i;
    SetNodeCount(i);
    KernelException(kMsgGridCannotStartNode, strinstall(message));
  }
  auto *node = new (std::nothrow) GridNode();
  if (node == nullptr) {
    GridLink.release(rk);
    KernelException(kMsgGridCannotCreateNodes);
  }
  PrepareGridNode(node, int32_t(i), rk, GRID_NODE_STARTING);
  GridNodeTable[i] = node;
  // The node's start-up streams, its "setport" report among them, are served
  // on the way to the end of this first evaluation.
  GridLink.evaluate(rk, EmptyExpseq, GridStreamTable, node);
  node->job = nullptr;
  node->state = GRID_NODE_IDLE;
  GridReleaseCheck(i);
}

static DAG CreateGridNodes(int64_t n) {
  int64_t from = 0;
  if (GridNodeTable == nullptr) {
    FirstGridSetUp(n);
  } else {
    int64_t old = GridNodeCapacity;
    if (old < 0) old = 0;
    auto **table = static_cast<GridNode **>(realloc(GridNodeTable, sizeof(GridNode *) * size_t(n + 1)));
    if (table == nullptr) KernelException(kMsgGridCannotCreateNodes);
    for (int64_t k = old + 1; k <= n; k++) table[k] = nullptr;
    GridNodeTable = table;
    if (n != GridNodeCount || !LocalNode0()) {
      if (!GrowGridTables(n)) KernelException(kMsgGridCannotCreateNodes);
      if (GridNodeCapacity < n) GridNodeCapacity = n;
      if (!LocalNode0()) {
        SwitchNode0Mode(0);
        GridAllExternal = 0;
      }
      SetNodeCount(n);
    }
    from = old;
  }
  for (int64_t i = from; i < n; i++) StartGridNode(i, n);
  GridNodeCapacity = n;
  SetNodeCount(n);
  return EmptyExpseq;
}

DAG SetUpGrid() {
  if (GridNodeCapacity >= 1) return EmptyExpseq;
  return CreateGridNodes(DefaultNodeCount());
}

DAG GrowGrid(int64_t count) {
  if (GridNodeCapacity >= 1 && GridNodeCapacity >= count) return EmptyExpseq;
  return CreateGridNodes(count < 0 ? DefaultNodeCount() : count);
}

// ---------------------------------------------------------------------------
// A node kernel's own set-up and configuration
// ---------------------------------------------------------------------------

// More node kernels than this cannot be: each takes ports of its own from
// 50625 up. A count of more (or fewer than none), from a peer or a command
// line, is no Grid's: its tables alone would take the machine's memory.
constexpr int32_t kMostGridNodes = 4096;

void InitGridWorker(int64_t index, int64_t count) {
  if (count > kMostGridNodes) KernelException(kMsgGridCannotCreateNodes);
  {
    MutexRegion region(KernelOptionsMutex);
    GridNodeCount = count;
    GridOwnNode = index;
  }
  ReleaseGridTables();
  if (!GrowGridTables(count)) KernelException(kMsgGridCannotCreateNodes);
  GridNodeCapacity = count;
  ResetSlotOnePairs();
  // The master handed its key to this kernel as the link's own.
  snprintf(GridKey, sizeof GridKey, "%s", GetConnectionKey());
  char message[kKrfMessageSize] = "";
  bool listening = StartGridListener(index + 1, message);
  GridIsMaster = 0;
  if (!listening) return;
  DAG arguments = newl2(1, DagTypeBits(EXPSEQ));
  arguments = Append2(arguments, strinstall(kSetPortOperation));
  arguments = Append2(arguments, NewInteger(index));
  arguments = Append2(arguments, NewInteger(GridSlotPort(index + 1)));
  InterfaceCallback(newFUNCTION(naminstall(kGridNodeInitStream), arguments));
}

void ConfigureGridNode(int32_t count, int32_t allExternal, int32_t generation) {
  if (count < 0 || count > kMostGridNodes) return;
  GridGeneration = generation;
  uint64_t mode = allExternal != 0 ? 1 : 0;
  if (count == GridNodeCount && mode == GridAllExternal) return;
  if (count > GridNodeCapacity) {
    if (!GrowGridTables(count)) return;
    GridNodeCapacity = count;
  }
  if (mode != GridAllExternal && HasGridSocketTable() && (GridNodeTable != nullptr || GridOwnNode != 0)) {
    SwitchNode0Mode(mode);
    GridAllExternal = mode;
  }
  SetNodeCount(count);
}

// ---------------------------------------------------------------------------
// Shutdown, interrupts, roots
// ---------------------------------------------------------------------------

bool InterruptBusyNodes() {
  if (GridNodeTable == nullptr) return false;
  bool any = false;
  for (int64_t k = 0; k < GridNodeCount; k++) {
    GridNode *node = SelectGridNode(k);
    if (node == nullptr || node->connection == nullptr) continue;
    // Under the node lock, which the job thread holds when it takes its
    // state past the job: a node whose job has ended is left alone.
    pthread_mutex_lock(&node->lock);
    int32_t s = node->state;
    bool running = s != GRID_NODE_IDLE && s != GRID_NODE_FINISHING;
    if (running) {
      GridLink.interrupt(node->connection);
      node->interrupted = 1;
      any = true;
    }
    pthread_mutex_unlock(&node->lock);
  }
  return any;
}

static DAG ShutDownGridNodes() {
  if (!GridIsMaster) return EmptyExpseq;
  if (GridNodeTable != nullptr) {
    bool any = false;
    for (int64_t k = 0; k < GridNodeCount && k <= GridNodeCapacity; k++) {
      GridNode *node = GridNodeTable[k];
      if (node == nullptr || node->state == GRID_NODE_IDLE) continue;
      if (node->connection != nullptr) GridLink.interrupt(node->connection);
      node->interrupted = 1;
      any = true;
    }
    if (any) WaitForGridJobThreads();
    int64_t entries = GridNodeCapacity;
    for (int64_t k = 0; k <= entries; k++) {
      GridNode *node = GridNodeTable[k];
      if (node == nullptr) continue;
      GridNodeTable[k] = nullptr;
      if (node->connection != nullptr) {
        GridLink.disconnect(node->connection);
        // The record and the node's process go too: a disconnected link is
        // never used again.
        GridLink.release(node->connection);
      }
      ReleaseGridNodeFields(node);
      delete node;
    }
    free(GridNodeTable);
    GridNodeTable = nullptr;
    ReleaseGridNodeFields(&LocalGridNode);
    LocalGridNode.state = GRID_NODE_IDLE;
    LocalGridNode.job = LocalGridNode.result = LocalGridNode.target = nullptr;
  }
  GridNodeCapacity = -1;
  SetNodeCount(0);
  StopGridListener();
  ReleaseGridTables();
  if (GridStreamTable != nullptr) DeleteStreamTable(GridStreamTable);
  GridStreamTable = nullptr;
  GridPrinterArgument = nullptr;
  GridAllExternal = 0;
  StopGridPrinter();
  return EmptyExpseq;
}

DAG ShutDownGrid() { return ShutDownGridNodes(); }

DAG ResetGridAtRestart() {
  if (GridNodeTable == nullptr) return ImmediateInt(1);
  return ShutDownGridNodes();
}

void InterruptGridNodes() {
  if (GridNodeTable == nullptr) return;
  if (InterruptBusyNodes()) {
    GridStateLock lock;
    WakeBarrierWaiters();
  }
  StopGridPrinter();
}

static void MarkIfNode(DAG x, ThreadLocalMarkStack *stack) {
  if (IsNode(x)) MarkDag(x, stack);
}

void MarkGridRoots(ThreadLocalMarkStack *stack) {
  if (GridNodeTable != nullptr) {
    for (int64_t k = 0; k < GridNodeCount && k <= GridNodeCapacity; k++) {
      GridNode *node = GridNodeTable[k];
      if (node == nullptr) continue;
      MarkIfNode(node->job, stack);
      MarkIfNode(node->result, stack);
      MarkIfNode(node->target, stack);
    }
  }
  if (LocalGridNode.state != GRID_NODE_IDLE) {
    MarkIfNode(LocalGridNode.job, stack);
    MarkIfNode(LocalGridNode.result, stack);
    MarkIfNode(LocalGridNode.target, stack);
  }
  MarkIfNode(GridPrinterArgument, stack);
  if (IsType(GridPrinter, PROC)) MarkDag(GridPrinter, stack);
}
