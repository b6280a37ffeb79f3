// The Grid: one computation on several kernels of this machine. The master
// starts node kernels (kserver processes) through the client library, drives
// them over their links and serves what they ask back as stream calls; the
// kernels also send each other values over TCP connections of their own.
//
// Files: grid_nodes.cpp (records, tables, set-up, shutdown, interrupts,
// roots), grid_streams.cpp (the node stream table, the master's node service,
// the printer thread), grid_barrier.cpp (barriers, waits, deadlock rule),
// grid_messages.cpp (the accept thread, Send and Receive), grid_interface.cpp
// (the builtin), grid_launch.cpp (Launch, job options), grid_run.cpp (Run).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "interface/hostapi.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "store/dag.h"

enum GridNodeState : int32_t {
  GRID_NODE_STARTING = 0,
  GRID_NODE_BUSY = 1,
  GRID_NODE_RECEIVING = 2,
  GRID_NODE_AT_BARRIER = 3,
  GRID_NODE_IDLE = 4,
  GRID_NODE_FINISHING = 5,
};

// One node. Job threads write the state while every Grid operation reads it,
// hence the atomic.
struct GridNode {
  int32_t index;
  RemoteKernel *connection;
  DAG job;
  int64_t stackSize;
  IFVars interfaceVariables;
  std::atomic<int32_t> state;
  DAG result;
  DAG target;
  uint64_t elementResult;
  uint64_t interrupted;
  pthread_mutex_t lock;
  int64_t jobThread;
  int64_t firstArrayIndex;
};

// The shutdown's slot number: it ends an accept thread (with the Grid key).
constexpr int32_t kGridShutdownSlot = 1 << 30;
// A Grid key: the link's own 40 decimal digits.
constexpr int kGridKeySize = 64;

// ---- Process-wide Grid values ----
extern std::atomic<uint64_t> GridAllExternal;
extern std::atomic<int64_t> GridNodeCapacity;
extern std::atomic<int64_t> GridNodeCount;
extern std::atomic<int64_t> GridOwnNode;
extern std::atomic<uint64_t> GridIsMaster;
extern std::atomic<int64_t> GridGeneration;
extern std::atomic<int32_t> Node0RemoteSocket, Node0RemotePort;
extern std::atomic<int32_t> MasterSocket, MasterPort;
extern StreamTable *GridStreamTable;
// 1 (no printer) or the printer procedure.
extern DAG GridPrinter;
extern DAG GridPrinterArgument;
// The printer's kernel-thread id, -1 for none.
extern std::atomic<int64_t> GridPrinterThreadId;
extern std::atomic<int64_t> GridDeadlockIdleCount;
extern std::atomic<uint64_t> GridDeadlockDeclared;
// The key every Grid kernel presents on a node-to-node connection.
extern char GridKey[kGridKeySize];

// The node table (capacity + 1 entries; null before the first set-up).
extern GridNode **GridNodeTable;
extern GridNode LocalGridNode;

extern pthread_mutex_t GridStateMutex, GridPrinterMutex, GridJobMutex;
extern pthread_cond_t GridStateCondition, GridPrinterCondition, GridJobCondition;

// ---- The socket and port tables. Slot 0 is the master, slot k + 1 node k;
// -1 is none. The accept thread writes slots beside the Grid's own threads,
// and growth replaces the arrays: every access goes through these. ----
int32_t GridSlotSocket(int64_t slot);
int32_t GridSlotPort(int64_t slot);
void SetGridSlotSocket(int64_t slot, int32_t socket);
void SetGridSlotPort(int64_t slot, int32_t port);
// Slots in the tables (capacity + 1), 0 without tables.
int64_t GridSlotCount();
bool HasGridSocketTable();
// Grows both tables to count + 1 slots, new slots -1; answers false without memory.
bool GrowGridTables(int64_t count);

// ---- The calls the Grid makes of the client library, one table so that a
// test can stand in for node kernels. ----
struct GridLinkCalls {
  // KovraClientInitialize for a node kernel: no host, port 0, the Grid key.
  RemoteKernel *(*start)(char *message, int argc, char **argv, const char *key);
  // KovraEvaluateDAG waiting for the end, the replies through the table.
  void (*evaluate)(RemoteKernel *rk, DAG value, StreamTable *table, void *data);
  // KovraInterrupt without a handler.
  void (*interrupt)(RemoteKernel *rk);
  // KovraClientDisconnect without a text.
  void (*disconnect)(RemoteKernel *rk);
  // KovraClientQuit: the record and the process go.
  void (*release)(RemoteKernel *rk);
  // SendGridSetup: the node's count, mode and generation.
  void (*setup)(RemoteKernel *rk, int32_t count, int32_t allExternal, int32_t generation);
  // KovraEvaluateText2Dotk without waiting.
  void (*evaluateText)(RemoteKernel *rk, const char *text);
  // KovraEvaluateDAG2Dotk, waiting when `sync` is set.
  void (*evaluateCall)(RemoteKernel *rk, DAG value, int sync, StreamTable *table, void *data);
  // ProcessDAGReplies up to the end of the evaluation under way.
  void (*replies)(RemoteKernel *rk, StreamTable *table, void *data);
  // FetchLastResultDotk: a new malloc'd .k text, or null.
  char *(*lastResult)(RemoteKernel *rk);
};
extern GridLinkCalls GridLink;
// The client library's own calls.
GridLinkCalls ClientLibraryGridCalls();

// ---- Nodes (grid_nodes.cpp) ----
DAG SetUpGrid();
DAG GrowGrid(int64_t count);
void InitGridWorker(int64_t index, int64_t count);
void ConfigureGridNode(int32_t count, int32_t allExternal, int32_t generation);
DAG ShutDownGrid();
DAG ResetGridAtRestart();
void InterruptGridNodes();
void MarkGridRoots(struct ThreadLocalMarkStack *stack);
// Record selection: LocalGridNode for node 0 while node 0 is local, else entry k.
GridNode *SelectGridNode(int64_t k);
// GridOwnNode, except that the master is node 0 while node 0 is local.
int64_t EffectiveGridNode();
// Whether node 0 is the master itself.
inline bool LocalNode0() { return GridAllExternal.load() == 0; }
// Switches slot 1 to the stored pair of the mode (1 external, 0 local).
void SwitchNode0Mode(uint64_t allExternal);
// The command line of node i of n (the entries are new texts; the caller frees them).
int BuildNodeCommandLine(int64_t i, int64_t n, char ***argv);
// Interrupts every node that is not idle and has a connection; answers
// whether any was.
bool InterruptBusyNodes();
// The printer thread's stop (grid_streams.cpp).
void StopGridPrinter();
// Makes the job condition a monotonic one, once per process.
void InitGridLocks();

// ---- The node stream table and the master's service (grid_streams.cpp) ----
void InstallGridStreamHandlers(StreamTable *table);
DAG GridNodeInitService(void *node, DAG arguments);
DAG ForwardNodeStream(void *node, const char *name, DAG arguments);
DAG NodeRedirectStream(void *node, DAG arguments);
DAG NodeSystemStream(void *node, DAG arguments);
DAG NodeGetStream(void *node, DAG arguments);
DAG NodeSetStream(void *node, DAG arguments);
DAG DropNodeStream(void *node, DAG arguments);
void GridPrinterThread(void *stackSize);

// ---- Barrier, waits, deadlock (grid_barrier.cpp) ----
// The barrier rule for arriving node a; GridStateMutex held by the caller.
void GridBarrierArrive(int64_t a);
// The release check after node `ended` became idle.
void GridReleaseCheck(int64_t ended);
DAG GridBarrier();
DAG GridWait(int64_t count, const DAG *nodes);
DAG WaitForAllNodes();
// The job threads of every node that is not idle, awaited without the
// deadlock report (the shutdown's wait).
void WaitForGridJobThreads();
DAG GridWaitAny(int64_t count, const DAG *nodes);
void GridDeadlockStep();
// Declares a deadlock now (step 5 of the rule).
void DeclareGridDeadlock();
// Wakes barrier waiters when any node is at the barrier; GridStateMutex held.
void WakeBarrierWaiters();
// GridStateMutex taken outside the kernel with the suspend depth raised, and
// given back on every way out.
class GridStateLock {
 public:
  GridStateLock();
  ~GridStateLock();
  GridStateLock(const GridStateLock &) = delete;
  GridStateLock &operator=(const GridStateLock &) = delete;
};

// ---- Messages (grid_messages.cpp) ----
// Listens on the kernel's own socket and admits peers into their slots.
void *GridAcceptThread(void *listener);
// Makes the kernel's listening socket into `slot` and starts the accept
// thread; false (with the message filled) when the socket cannot be had.
bool StartGridListener(int64_t slot, char *message);
// Whether the presented text is the Grid key (in constant time).
bool GridKeyMatches(const char *presented);
// Sends the shutdown slot and the key to the kernel's own port.
void StopGridListener();
// GridInterface's Send and Receive: the node and values, or the source.
DAG GridSend(int64_t count, const DAG *arguments);
DAG GridReceive(int64_t count, const DAG *arguments);
// A message as it crosses: generation, length, tagged buffer.
std::string GridMessageFrame(int64_t generation, DAG value);
// The value of a tagged buffer; raises "error during receive" for one that is none.
DAG GridMessageValue(const char *buffer, size_t length);

// ---- Jobs: GridInterface (grid_interface.cpp), Launch and the job options
// (grid_launch.cpp), Run (grid_run.cpp) ----
enum GridJobMode : int32_t { GRID_JOB_LAUNCH = 0, GRID_JOB_RUN = 1 };

// What the options of a Launch or Run asked for, over the caller's defaults.
// Lives on the caller's stack, so its values are seen by the collector.
struct JobOptions {
  int32_t numnodes;       // below 0: every allocated node
  DAG imports;            // expression sequence, or null
  DAG exports;            // expression sequence, or null
  DAG assignto;           // the target, or null
  uint64_t clear;
  uint64_t allexternal;
  DAG printer;            // the printer procedure, or the integer 1 for none
  DAG gridcmdargs;        // expression sequence of a procedure command's arguments
  uint64_t wait;
  int64_t firstarrayindex;
  uint64_t nojob;
};

// The builtin: arguments[0] is the function id.
DAG GridInterface(int64_t count, const DAG *arguments);
DAG GridLaunch(int64_t count, const DAG *arguments);
// Parses arguments[first..count-1] as options into `options` (already holding
// the mode's defaults); may grow the Grid and start the printer thread.
void ParseJobOptions(GridJobMode mode, int64_t first, int64_t count, const DAG *arguments,
                     JobOptions *options);
DAG StartLaunchJobs(DAG command, JobOptions *options);
void LaunchJobThread(void *node);
void LocalJobThread(void *node);
// The node's last value, fetched outside the kernel; null without one.
DAG FetchLastValue(GridNode *node);
// The node's last result into its record, its exports assigned on the master;
// answers the export list.
DAG FetchNodeResult(GridNode *node);
// The imports as an expression sequence of (name, value) pairs, each pair a
// two-element expression sequence; `who` names the operation in messages.
DAG GridImportPairs(DAG imports);
// Assigns each import pair on the node, waiting, through the Grid's stream table.
void AssignImportsOnNode(GridNode *node, DAG pairs);
// A job thread's output goes to the front end's forwarding function for the
// thread's life; the stack depth is given back on every way out.
struct JobThreadStreams {
  explicit JobThreadStreams(_ThreadLocalData *s);
  ~JobThreadStreams();
  JobThreadStreams(const JobThreadStreams &) = delete;
  JobThreadStreams &operator=(const JobThreadStreams &) = delete;
  _ThreadLocalData *state;
  int64_t depth;
};
// Wakes every waiter for a job's end (several may wait).
void SignalJobEnd();
// Run: the special-evaluation builtin and its evaluated form.
DAG localGridInterfaceRun(DAG arguments, _ThreadLocalData *state);
DAG GridRun(int64_t count, const DAG *arguments);

// ---- Messages ----
extern const char kMsgGridCannotStartNode[];
// The stream a node kernel tells the master of itself and its barriers by.
extern const char kGridNodeInitStream[];
extern const char kMsgGridCannotCreateNodes[];
extern const char kMsgGridDeadlock[];
extern const char kMsgGridWaitOnWorker[];
extern const char kMsgGridInvalidNode[];
extern const char kMsgGridLongjmpAfterStream[];
extern const char kMsgGridNodeNotValid[];
