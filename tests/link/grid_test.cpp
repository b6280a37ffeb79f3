// The Grid's runtime with stand-in node kernels: the node table and the
// master's node service, barriers, waits and the deadlock rule, the node
// configuration, and, in the suites that bind the kernel's ports (KrfPortGrid),
// the set-up and shutdown, the accept thread's admission and the messages.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <deque>
#include <random>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../store/collection_fixture.h"
#include "link/grid.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

constexpr char kTestKey[] = "8230917461093847561029384756102938475610";

// ---------------------------------------------------------------------------
// Stand-in node kernels: what the Grid asked of each link.
// ---------------------------------------------------------------------------

struct LinkLog {
  std::map<RemoteKernel *, int> interrupts, disconnects, releases;
  std::vector<std::vector<std::string>> commandLines;
  std::vector<std::string> keys;
  // The start that fails (its index among the starts), -1 for none.
  int failAt = -1;
  int started = 0;
};
LinkLog Log;

RemoteKernel *StandInStart(char *message, int argc, char **argv, const char *key) {
  if (Log.started == Log.failAt) {
    snprintf(message, kKrfMessageSize, "no kserver here");
    return nullptr;
  }
  Log.started++;
  Log.commandLines.emplace_back(argv, argv + argc);
  Log.keys.push_back(key != nullptr ? key : "<null>");
  return static_cast<RemoteKernel *>(calloc(1, sizeof(RemoteKernel)));
}

// The node kernel's start-up reports its port as a node kernel does.
void StandInEvaluate(RemoteKernel *, DAG, StreamTable *table, void *data) {
  auto *node = static_cast<GridNode *>(data);
  DAG call = Parse("INTERFACE_GRIDNODEINIT(\"setport\", " + std::to_string(node->index) + ", " +
                   std::to_string(7000 + node->index) + ")");
  StreamDAG(table, call, data);
}

void StandInInterrupt(RemoteKernel *rk) { Log.interrupts[rk]++; }
void StandInDisconnect(RemoteKernel *rk) { Log.disconnects[rk]++; }
void StandInRelease(RemoteKernel *rk) {
  Log.releases[rk]++;
  free(rk);
}

// Stream calls the kernel sends its front end, as the test's base stream function sees them.
std::vector<std::string> FrontEndCalls;
DAG RecordFrontEndCall(void *, DAG request) {
  FrontEndCalls.push_back(Print(request));
  return EmptyExpseq;
}

// A front end that refuses every stream call with an error.
DAG RefuseFrontEndCall(void *, DAG) { KernelException("front end refused %1", ImmediateInt(5)); }

template <class F>
bool Eventually(F &&condition) {
  for (int i = 0; i < 2000000; i++) {
    if (condition()) return true;
    sched_yield();
  }
  return condition();
}

class GridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) {
      InstallPredefinedNames(0);
      // Nodes copy the template as the kernel has filled it.
      initQuorlVariables();
    }
    installed = true;
  }

  void SetUp() override {
    Log = LinkLog{};
    saved_ = GridLink;
    GridLink = GridLinkCalls{StandInStart, StandInEvaluate, StandInInterrupt, StandInDisconnect, StandInRelease};
    // The barrier's helpers are plain threads: without a kernel state of
    // their own they wait as outside threads do.
    SetMultithreadedMode(1);
    FrontEndInterruptAnswer = -1;
    GridDeadlockIdleCount = 0;
    GridDeadlockDeclared = 0;
    GridGeneration = 0;
    GridIsMaster = 1;
    GridOwnNode = -1;
    snprintf(GridKey, sizeof GridKey, "%s", kTestKey);
  }

  void TearDown() override {
    GridIsMaster = 1;
    ShutDownGrid();
    GridLink = saved_;
    GridAllExternal = 1;
    GridOwnNode = -1;
    FrontEndInterruptAnswer = -1;
    SetBaseStreamFunction(savedStream_);
  }

  // n external nodes in the given state, each with a stand-in link.
  void MakeNodes(int64_t n, int32_t state) {
    GridAllExternal = 1;
    ASSERT_TRUE(GrowGridTables(n));
    GridNodeCapacity = n;
    GridNodeCount = n;
    GridNodeTable = static_cast<GridNode **>(calloc(size_t(n + 1), sizeof(GridNode *)));
    for (int64_t k = 0; k < n; k++) {
      auto *node = new GridNode();
      node->index = int32_t(k);
      node->connection = static_cast<RemoteKernel *>(calloc(1, sizeof(RemoteKernel)));
      node->interfaceVariables = InterfaceTemplate;
      node->interfaceVariables.plotoptions = nullptr;
      node->jobThread = -1;
      pthread_mutex_init(&node->lock, nullptr);
      node->state = state;
      GridNodeTable[k] = node;
    }
    LocalGridNode.state = GRID_NODE_IDLE;
    pthread_mutex_init(&LocalGridNode.lock, nullptr);
  }

  GridNode *Node(int64_t k) { return GridNodeTable[k]; }

  DAG Service(const std::string &arguments) {
    DAG call = Parse("INTERFACE_GRIDNODEINIT(" + arguments + ")");
    return GridNodeInitService(nullptr, DagOp(call, 2));
  }

  void CaptureFrontEnd() {
    FrontEndCalls.clear();
    savedStream_ = BaseStreamFunction();
    SetBaseStreamFunction(RecordFrontEndCall);
  }

  GridLinkCalls saved_;
  TopLevelStreamFunction savedStream_ = BaseStreamFunction();
};

// ---------------------------------------------------------------------------
// The master's node service
// ---------------------------------------------------------------------------

TEST_F(GridTest, NodeServiceAnswersAndRecordsAsEachOperationSays) {
  MakeNodes(4, GRID_NODE_BUSY);
  struct Case {
    const char *call;
    const char *answer;
  };
  // In order: each case sees what the ones before it left.
  const Case cases[] = {
      {"\"getport\", 2", "-1"},
      {"\"setport\", 2, 4002", "NULL"},
      {"\"getport\", 2", "4002"},
      {"\"setport\", -1, 4100", "NULL"},
      {"\"getport\", -1", "4100"},
      {"\"setport\", 3, -5", "NULL"},
      {"\"getport\", 3", "-1"},
      {"\"setport\", 3, x", "NULL"},
      {"\"getport\", 3", "-1"},
      {"\"setport\", 4, 4004", "NULL"},
      {"\"getport\", 4", "NULL"},
      {"\"setport\", 3", "NULL"},
      {"\"getport\", 3", "-1"},
      {"setport, 3, 4003", "NULL"},
      {"\"getport\", 3", "-1"},
      {"\"getport\", 2.0", "NULL"},
      {"\"getport\"", "NULL"},
      {"\"launch\", 1", "NULL"},
  };
  for (const Case &c : cases) EXPECT_EQ(Print(Service(c.call)), c.answer) << c.call;
  EXPECT_EQ(GridSlotPort(3), 4002);
  EXPECT_EQ(GridSlotPort(0), 4100);
  EXPECT_EQ(GridSlotPort(5), -1);

  // Node 0's kernel port goes to slot 1 only while node 0 is external.
  Service("\"setport\", 0, 4000");
  EXPECT_EQ(GridSlotPort(1), 4000);
  EXPECT_EQ(Node0RemotePort.load(), 4000);
  GridAllExternal = 0;
  SetGridSlotPort(1, 4200);
  Service("\"setport\", 0, 4001");
  EXPECT_EQ(GridSlotPort(1), 4200);
  EXPECT_EQ(Node0RemotePort.load(), 4001);
  GridAllExternal = 1;
}

TEST_F(GridTest, NodeServiceStatesInterruptsAndResults) {
  MakeNodes(4, GRID_NODE_BUSY);
  GridDeadlockIdleCount = 7;
  Service("\"waiting\", 1");
  EXPECT_EQ(Node(1)->state.load(), GRID_NODE_RECEIVING);
  EXPECT_EQ(GridDeadlockIdleCount.load(), 7);
  Service("\"running\", 1");
  EXPECT_EQ(Node(1)->state.load(), GRID_NODE_BUSY);
  EXPECT_EQ(GridDeadlockIdleCount.load(), 0);
  // Only the port calls have a slot for the master.
  Service("\"waiting\", -1");
  for (int k = 0; k < 4; k++) EXPECT_EQ(Node(k)->state.load(), GRID_NODE_BUSY) << k;

  Node(2)->state = GRID_NODE_IDLE;
  const struct {
    const char *call;
    int interruptedNode;  // -1: none
  } interrupts[] = {
      {"\"interrupt\", 1, 3", 3}, {"\"interrupt\", 1, 0", -1}, {"\"interrupt\", 1, 4", -1},
      {"\"interrupt\", 1, 2", -1}, {"\"interrupt\", 1", -1},   {"\"interrupt\", 1, -3", -1},
  };
  for (const auto &c : interrupts) {
    Log.interrupts.clear();
    for (int k = 0; k < 4; k++) Node(k)->interrupted = 0;
    Service(c.call);
    for (int k = 0; k < 4; k++) {
      bool expected = k == c.interruptedNode;
      EXPECT_EQ(Log.interrupts[Node(k)->connection], expected ? 1 : 0) << c.call << " node " << k;
      EXPECT_EQ(Node(k)->interrupted, expected ? 1u : 0u) << c.call << " node " << k;
    }
  }

  Service("\"result\", 1, [a, b], 7");
  EXPECT_EQ(Print(Node(1)->result), "\"result\", 1, [a, b], 7");

  // A node kernel serves none of it.
  GridOwnNode = 2;
  Service("\"setport\", 1, 4444");
  Service("\"waiting\", 3");
  GridOwnNode = -1;
  EXPECT_EQ(GridSlotPort(2), -1);
  EXPECT_EQ(Node(3)->state.load(), GRID_NODE_BUSY);
}

TEST_F(GridTest, NodeStreamTableDropsAnswersAndKeepsEachNodesVariables) {
  MakeNodes(2, GRID_NODE_BUSY);
  GridStreamTable = NewStreamTable(50);
  InstallGridStreamHandlers(GridStreamTable);
  CaptureFrontEnd();
  for (const char *dropped : {"DONE", "STATUS", "KOVRALETPIPE", "LOGO", "START", "RESTART", "INTR"}) {
    DAG answer = StreamCall(GridStreamTable, dropped, Parse("1"), Node(0));
    EXPECT_EQ(Print(answer), "NULL") << dropped;
  }
  EXPECT_EQ(Print(StreamCall(GridStreamTable, "REDIRECT", Parse("\"f\""), Node(0))), "true");
  EXPECT_EQ(Print(StreamDAG(GridStreamTable, Parse("INTERFACE_SYSTEM(currentdir(\"/tmp\"))"), Node(0))), "NULL");
  EXPECT_TRUE(FrontEndCalls.empty());
  const char *forwarded[] = {"INTERFACE_SYSTEM(\"ls\")", "INTERFACE_SYSTEM(currentdir(\"/tmp\"), 2)",
                             "INTERFACE_SYSTEM(pwd(\"/tmp\"))", "INTERFACE_WARN(2)"};
  std::vector<std::string> expected;
  for (const char *call : forwarded) {
    StreamDAG(GridStreamTable, Parse(call), Node(0));
    expected.push_back(Print(Parse(call)));
  }
  EXPECT_EQ(FrontEndCalls, expected);

  // A SET on one node reaches that node's copy only.
  int64_t before = InterfaceTemplate.screenwidth;
  StreamDAG(GridStreamTable, Parse("INTERFACE_SET(screenwidth = 33)"), Node(1));
  EXPECT_EQ(Node(1)->interfaceVariables.screenwidth, 33);
  EXPECT_EQ(Node(0)->interfaceVariables.screenwidth, before);
  EXPECT_EQ(InterfaceTemplate.screenwidth, before);
  EXPECT_EQ(Print(StreamDAG(GridStreamTable, Parse("INTERFACE_GET(screenwidth)"), Node(1))), "33");
}

// The node's answer is the error, not the master's own trap: its job goes on.
TEST_F(GridTest, AnErrorInTheMastersFrontEndAnswersTheNodeWithThatError) {
  MakeNodes(1, GRID_NODE_BUSY);
  GridStreamTable = NewStreamTable(50);
  InstallGridStreamHandlers(GridStreamTable);
  savedStream_ = BaseStreamFunction();
  SetBaseStreamFunction(RefuseFrontEndCall);
  DAG answer = nullptr;
  for (const char *call : {"INTERFACE_WARN(2)", "INTERFACE_SYSTEM(\"ls\")"}) {
    EXPECT_EQ(Raised([&] { answer = StreamDAG(GridStreamTable, Parse(call), Node(0)); }), "") << call;
    ASSERT_TRUE(IsType(answer, ERROR)) << call;
    EXPECT_EQ(Print(DagOp(answer, 1)), "\"front end refused %1\", 5") << call;
  }
}

TEST_F(GridTest, APrinterProcedureAnswersNodeOutputWhileOtherStreamsGoOn) {
  MakeNodes(1, GRID_NODE_BUSY);
  GridStreamTable = NewStreamTable(50);
  InstallGridStreamHandlers(GridStreamTable);
  CaptureFrontEnd();
  GridPrinter = Parse("proc(x) [x, 1] end proc");
  ASSERT_TRUE(IsType(GridPrinter, PROC));
  int64_t id = StartKernelThread(GridPrinterThread, nullptr, 0, 1);
  ASSERT_GE(id, 0);
  GridPrinterThreadId = id;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth;
  for (const char *stream : {"INTERFACE_PRINT(7)", "INTERFACE_CHAR(7)", "INTERFACE_RESULT(7)"})
    EXPECT_EQ(Print(StreamDAG(GridStreamTable, Parse(stream), Node(0))), "[7, 1]") << stream;
  // The requester's collection-suspend depth is back where it was.
  EXPECT_EQ(state->suspendDepth, depth);
  StreamDAG(GridStreamTable, Parse("INTERFACE_WARN(2)"), Node(0));
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{Print(Parse("INTERFACE_WARN(2)"))});
  StopGridPrinter();
  EXPECT_EQ(GridPrinterThreadId.load(), -1);
  // The stop returns once the thread has ended.
  LockKernelMutex(state);
  bool registered = FindKernelThread(id) != nullptr;
  UnlockKernelMutex(state);
  EXPECT_FALSE(registered);
  EXPECT_TRUE(IsImmediate(GridPrinter));
  // Without a printer the output is forwarded.
  StreamDAG(GridStreamTable, Parse("INTERFACE_PRINT(8)"), Node(0));
  EXPECT_EQ(FrontEndCalls.size(), 2u);
}

__attribute__((noinline)) void HoldInRecords(GridNode *first, GridNode *second, const std::vector<Word> &leaves) {
  first->job = collection_fixture::Reveal(leaves[0]);
  second->result = collection_fixture::Reveal(leaves[1]);
  second->target = collection_fixture::Reveal(leaves[2]);
  LocalGridNode.result = collection_fixture::Reveal(leaves[3]);
  GridPrinterArgument = collection_fixture::Reveal(leaves[4]);
}

TEST_F(GridTest, TheCollectorKeepsWhatTheGridHolds) {
  using namespace collection_fixture;
  MakeNodes(2, GRID_NODE_BUSY);
  std::vector<Word> leaves;
  for (int k = 0; k < 5; k++) leaves.push_back(NewTaggedLeaf(100 + k));
  LocalGridNode.state = GRID_NODE_BUSY;
  HoldInRecords(Node(0), Node(1), leaves);
  CollectAndSweep();
  for (int k = 0; k < 5; k++) EXPECT_TRUE(LeafAlive(leaves[size_t(k)], 100 + k)) << k;
  Node(0)->job = Node(1)->result = Node(1)->target = LocalGridNode.result = GridPrinterArgument = nullptr;
  LocalGridNode.state = GRID_NODE_IDLE;
}

// ---------------------------------------------------------------------------
// Record selection, configuration, interrupts
// ---------------------------------------------------------------------------

TEST_F(GridTest, RecordSelectionAndTheEffectiveOwnNodeFollowNodeZerosMode) {
  MakeNodes(3, GRID_NODE_IDLE);
  EXPECT_EQ(SelectGridNode(0), Node(0));
  EXPECT_EQ(EffectiveGridNode(), -1);
  GridAllExternal = 0;
  EXPECT_EQ(SelectGridNode(0), &LocalGridNode);
  EXPECT_EQ(SelectGridNode(2), Node(2));
  EXPECT_EQ(EffectiveGridNode(), 0);
  EXPECT_EQ(SelectGridNode(4), nullptr);
  GridIsMaster = 0;
  GridOwnNode = 2;
  EXPECT_EQ(EffectiveGridNode(), 2);
}

TEST_F(GridTest, ConfigurationRecordsTheGenerationAndGrowsOrSwitchesAsAsked) {
  GridIsMaster = 0;
  GridOwnNode = 1;
  GridAllExternal = 1;
  ASSERT_TRUE(GrowGridTables(2));
  GridNodeCapacity = 2;
  GridNodeCount = 2;
  Node0RemoteSocket = 11;
  Node0RemotePort = 1011;
  MasterSocket = 12;
  MasterPort = 1012;
  SetGridSlotPort(1, 1011);

  ConfigureGridNode(2, 1, 9);
  EXPECT_EQ(GridGeneration.load(), 9);
  EXPECT_EQ(GridSlotCount(), 3);

  ConfigureGridNode(4, 0, 10);
  EXPECT_EQ(GridNodeCount.load(), 4);
  EXPECT_EQ(GridNodeCapacity.load(), 4);
  EXPECT_EQ(GridSlotCount(), 5);
  EXPECT_EQ(GridSlotPort(1), 1012);
  EXPECT_EQ(GridSlotSocket(1), 12);
  EXPECT_EQ(GridAllExternal.load(), 0u);

  ConfigureGridNode(3, 1, 11);
  EXPECT_EQ(GridNodeCount.load(), 3);
  EXPECT_EQ(GridNodeCapacity.load(), 4) << "the tables never shrink";
  EXPECT_EQ(GridSlotPort(1), 1011);
  // A count no machine's ports could serve is no configuration: nothing
  // grows (a peer's request once asked for tables of gigabytes).
  ConfigureGridNode(1 << 30, 1, 13);
  ConfigureGridNode(-2, 1, 13);
  EXPECT_EQ(GridNodeCount.load(), 3);
  EXPECT_EQ(GridNodeCapacity.load(), 4);
  // A new count in the mode in force.
  ConfigureGridNode(2, 1, 14);
  EXPECT_EQ(GridNodeCount.load(), 2);
  EXPECT_EQ(GridGeneration.load(), 14);

  // Node 0 itself keeps its slot whatever the mode.
  GridOwnNode = 0;
  ConfigureGridNode(3, 0, 12);
  EXPECT_EQ(GridAllExternal.load(), 1u);
  EXPECT_EQ(GridSlotPort(1), 1011);
  Node0RemoteSocket = Node0RemotePort = MasterSocket = MasterPort = -1;
}

TEST_F(GridTest, InterruptingAllNodesReachesTheBusyOnesWithLinks) {
  MakeNodes(4, GRID_NODE_BUSY);
  Node(1)->state = GRID_NODE_IDLE;
  RemoteKernel *third = Node(3)->connection;
  Node(3)->connection = nullptr;
  InterruptGridNodes();
  EXPECT_EQ(Log.interrupts[Node(0)->connection], 1);
  EXPECT_EQ(Log.interrupts[Node(1)->connection], 0);
  EXPECT_EQ(Log.interrupts[Node(2)->connection], 1);
  EXPECT_EQ(Node(0)->interrupted + Node(1)->interrupted + Node(2)->interrupted + Node(3)->interrupted, 2u);
  Node(3)->connection = third;
}

TEST_F(GridTest, NodeCommandLineCarriesTheLibraryAndTheMastersOwnOptions) {
  const char *own[] = {"kserver", "-b", "/lib/a", "-L", "log", "-B", "-bx", "-kpipe", "5", "-q", "--setsort=3", "-t"};
  int savedArgc = ProgramArgc;
  char **savedArgv = ProgramArgv;
  ProgramArgc = int(sizeof own / sizeof own[0]);
  ProgramArgv = const_cast<char **>(own);
  const struct {
    const char *libname;
    std::vector<std::string> expected;
  } cases[] = {
      {"\"/usr\"", {"kserver", "--gridnode", "4/8", "-q", "-b", "/usr", "-q", "--setsort=3", "-t"}},
      {"\"/usr\", \"/etc\"",
       {"kserver", "--gridnode", "4/8", "-q", "-b", "/usr", "-b", "/etc", "-q", "--setsort=3", "-t"}},
      // what names nothing on disk is left out: every node would warn of it
      {"\"/no/such/kovra/lib\", \"/etc\"", {"kserver", "--gridnode", "4/8", "-q", "-b", "/etc", "-q", "--setsort=3", "-t"}},
      {"\"/no/such/kovra/lib\"", {"kserver", "--gridnode", "4/8", "-q", "-q", "--setsort=3", "-t"}},
  };
  DAG libname = naminstall("libname");
  DAG savedLib = GetNameValue(libname);
  for (const auto &c : cases) {
    ASSERT_EQ(Raised([&] { assign(libname, Parse(c.libname), CurrentThreadState()); }), "") << c.libname;
    char **argv = nullptr;
    int argc = BuildNodeCommandLine(3, 8, &argv);
    std::vector<std::string> got(argv, argv + argc);
    EXPECT_EQ(got, c.expected) << c.libname;
    EXPECT_EQ(argv[argc], nullptr);
    for (int k = 0; k < argc; k++) free(argv[k]);
    free(argv);
  }
  if (savedLib != nullptr) Raised([&] { assign(libname, savedLib, CurrentThreadState()); });
  ProgramArgc = savedArgc;
  ProgramArgv = savedArgv;
}

// ---------------------------------------------------------------------------
// Barriers
// ---------------------------------------------------------------------------

class GridBarriers : public GridTest {
 protected:
  // Node k arrives at the barrier through the master's service, as a node
  // kernel's "barrier" request does, on a thread of its own.
  void Arrive(int64_t k) {
    DAG call = Parse("INTERFACE_GRIDNODEINIT(\"barrier\", " + std::to_string(k) + ")");
    DAG arguments = DagOp(call, 2);
    ProtectFromGC(arguments);
    protected_.push_back(arguments);
    threads_.emplace_back([arguments] { GridNodeInitService(nullptr, arguments); });
    ASSERT_TRUE(Eventually([&] { return Node(k)->state == GRID_NODE_AT_BARRIER; })) << "node " << k;
  }
  void JoinAll() {
    for (std::thread &t : threads_) t.join();
    threads_.clear();
    for (DAG a : protected_) AllowGC(a);
    protected_.clear();
  }
  void TearDown() override {
    InterruptGridNodes();
    JoinAll();
    GridTest::TearDown();
  }
  std::vector<std::thread> threads_;
  std::vector<DAG> protected_;
};

TEST_F(GridBarriers, TheLastOfFourBusyNodesReleasesTheOtherThree) {
  MakeNodes(4, GRID_NODE_BUSY);
  for (int k = 0; k < 3; k++) Arrive(k);
  EXPECT_EQ(Print(Service("\"barrier\", 3")), "NULL") << "the fourth passes at once";
  JoinAll();
  for (int k = 0; k < 4; k++) EXPECT_EQ(Node(k)->state.load(), GRID_NODE_BUSY) << k;
  EXPECT_TRUE(Log.interrupts.empty());
}

TEST_F(GridBarriers, AJobsEndReleasesTheNodesWaitingForIt) {
  MakeNodes(4, GRID_NODE_BUSY);
  for (int k = 0; k < 3; k++) Arrive(k);
  Node(3)->state = GRID_NODE_IDLE;
  GridReleaseCheck(3);
  JoinAll();
  for (int k = 0; k < 3; k++) EXPECT_EQ(Node(k)->state.load(), GRID_NODE_BUSY) << k;
}

TEST_F(GridBarriers, AnInterruptOfAllNodesWakesTheWaiters) {
  MakeNodes(3, GRID_NODE_BUSY);
  Arrive(0);
  Arrive(1);
  InterruptGridNodes();
  JoinAll();
  EXPECT_EQ(Node(0)->state.load(), GRID_NODE_BUSY);
  EXPECT_EQ(Log.interrupts[Node(2)->connection], 1);
}

TEST_F(GridBarriers, AnIdleSenderIsIgnoredAndTheMasterWithoutANodeNeverWaits) {
  MakeNodes(3, GRID_NODE_BUSY);
  Node(2)->state = GRID_NODE_IDLE;
  EXPECT_EQ(Print(Service("\"barrier\", 2")), "NULL");
  EXPECT_EQ(Node(2)->state.load(), GRID_NODE_IDLE);
  // All external: the master is no node, and busy nodes do not hold it.
  EXPECT_EQ(Print(GridBarrier()), "NULL");
  // Local node 0 with every other node idle or waiting passes at once.
  GridAllExternal = 0;
  LocalGridNode.state = GRID_NODE_BUSY;
  Node(1)->state = GRID_NODE_IDLE;
  EXPECT_EQ(Print(GridBarrier()), "NULL");
  EXPECT_EQ(LocalGridNode.state.load(), GRID_NODE_BUSY);
  LocalGridNode.state = GRID_NODE_IDLE;
}

// ---------------------------------------------------------------------------
// Waits and the deadlock rule
// ---------------------------------------------------------------------------

TEST_F(GridTest, WaitChecksItsNodesAndReportsADeclaredDeadlockOnce) {
  MakeNodes(4, GRID_NODE_IDLE);
  auto wait = [](std::vector<DAG> nodes) { return Raised([&] { GridWait(int64_t(nodes.size()), nodes.data()); }); };
  EXPECT_EQ(wait({}), "");
  EXPECT_EQ(wait({ImmediateInt(0), ImmediateInt(3)}), "");
  EXPECT_EQ(wait({ImmediateInt(7)}), "invalid input: 7 is not a valid node number");
  EXPECT_EQ(wait({ImmediateInt(4)}), "invalid input: 4 is not a valid node number");
  EXPECT_NE(wait({ImmediateInt(-1)}).find("Wait"), std::string::npos);
  EXPECT_NE(wait({Parse("x")}).find("node"), std::string::npos);
  EXPECT_EQ(wait({ImmediateInt(1), Parse("x")}),
            "invalid input: Wait expects its 2nd argument, node, to be of type posint, but received x");
  // A big integer is a node number, only out of range; a negative one is not.
  EXPECT_EQ(wait({Parse("100000000000000000000000")}),
            "invalid input: 100000000000000000000000 is not a valid node number");
  EXPECT_NE(wait({Parse("-100000000000000000000000")}).find("Wait"), std::string::npos);
  EXPECT_NE(wait({Parse("-100000000000000000000000")}).find("posint"), std::string::npos);
  GridDeadlockDeclared = 1;
  EXPECT_EQ(wait({ImmediateInt(1)}), "grid deadlock detected");
  EXPECT_EQ(wait({ImmediateInt(1)}), "");
  // The wait for every node is Wait without node numbers.
  EXPECT_EQ(Raised([] { WaitForAllNodes(); }), "");
  GridDeadlockDeclared = 1;
  EXPECT_EQ(Raised([] { WaitForAllNodes(); }), "grid deadlock detected");
  GridIsMaster = 0;
  EXPECT_EQ(wait({}), "invalid input: Wait cannot be executed by a worker node");
  EXPECT_EQ(Raised([] { GridWaitAny(0, nullptr); }), "invalid input: Wait cannot be executed by a worker node");
}

TEST_F(GridTest, WaitForAnyAnswersTheFirstIdleNodeInTheGivenOrder) {
  MakeNodes(4, GRID_NODE_BUSY);
  Node(1)->state = GRID_NODE_IDLE;
  Node(2)->state = GRID_NODE_IDLE;
  DAG nodes[] = {ImmediateInt(2), ImmediateInt(1)};
  EXPECT_EQ(Print(GridWaitAny(2, nodes)), "2");
  EXPECT_EQ(Print(GridWaitAny(0, nullptr)), "1");
  // Node 0 while local is the master's own record.
  GridAllExternal = 0;
  EXPECT_EQ(Print(GridWaitAny(0, nullptr)), "0");
  GridAllExternal = 1;
  Node(1)->state = GRID_NODE_BUSY;
  Node(2)->state = GRID_NODE_BUSY;
  // None idle: the wait ends when a job's end is signalled.
  std::thread ender([this] {
    pthread_mutex_lock(&GridJobMutex);
    Node(3)->state = GRID_NODE_IDLE;
    pthread_cond_broadcast(&GridJobCondition);
    pthread_mutex_unlock(&GridJobMutex);
  });
  EXPECT_EQ(Print(GridWaitAny(0, nullptr)), "3");
  ender.join();
}

TEST_F(GridTest, TheFortyFirstPollWithoutARunningNodeDeclaresTheDeadlock) {
  MakeNodes(4, GRID_NODE_RECEIVING);
  // The master's node 0 (here the external entry 0) must be busy at all.
  Node(0)->state = GRID_NODE_IDLE;
  for (int i = 0; i < 50; i++) GridDeadlockStep();
  EXPECT_EQ(GridDeadlockIdleCount.load(), 0);
  Node(0)->state = GRID_NODE_RECEIVING;
  for (int i = 0; i < 40; i++) GridDeadlockStep();
  EXPECT_EQ(GridDeadlockIdleCount.load(), 40);
  EXPECT_EQ(GridDeadlockDeclared.load(), 0u);
  EXPECT_TRUE(Log.interrupts.empty());
  GridDeadlockStep();
  EXPECT_EQ(GridDeadlockDeclared.load(), 1u);
  EXPECT_EQ(GridDeadlockIdleCount.load(), 0);
  for (int k = 0; k < 4; k++) EXPECT_EQ(Log.interrupts[Node(k)->connection], 1) << k;
  EXPECT_EQ(FrontEndInterruptAnswer.load(), 0);
  // A declared deadlock is not declared again until it is reported.
  for (int i = 0; i < 41; i++) GridDeadlockStep();
  EXPECT_EQ(Log.interrupts[Node(0)->connection], 1);
  FrontEndInterruptAnswer = -1;
  EXPECT_EQ(Raised([] { GridWait(0, nullptr); }), "grid deadlock detected");
  EXPECT_EQ(Raised([] { GridWait(0, nullptr); }), "");
}

// The declaration leaves the master an interrupt to end its waits; once Wait
// has reported the deadlock, the next statement runs.
TEST_F(GridTest, AReportedDeadlockLeavesTheNextStatementUninterrupted) {
  MakeNodes(2, GRID_NODE_RECEIVING);
  for (int i = 0; i < 41; i++) GridDeadlockStep();
  ASSERT_EQ(GridDeadlockDeclared.load(), 1u);
  ASSERT_EQ(FrontEndInterruptAnswer.load(), 0);
  EXPECT_EQ(Raised([] { GridWait(0, nullptr); }), "grid deadlock detected");
  _ThreadLocalData *state = CurrentThreadState();
  StatementResult r{};
  EXPECT_EQ(Raised([&] { ExecuteStatement(&r, Parse("gridAfterDeadlock := 1"), 0, state); }), "");
  EXPECT_EQ(Print(GetNameValue(naminstall("gridAfterDeadlock"))), "1");
}

TEST_F(GridTest, ARunningOrMissingNodeResetsTheIdleCount) {
  MakeNodes(3, GRID_NODE_RECEIVING);
  const struct {
    int32_t state;
    bool missing;
    int64_t count;
  } cases[] = {
      {GRID_NODE_BUSY, false, 0},        {GRID_NODE_FINISHING, false, 0}, {GRID_NODE_AT_BARRIER, false, 5},
      {GRID_NODE_RECEIVING, false, 5},   {GRID_NODE_IDLE, false, 5},      {GRID_NODE_IDLE, true, 0},
  };
  for (const auto &c : cases) {
    GridDeadlockIdleCount = 4;
    GridNode *second = Node(2);
    second->state = c.state;
    if (c.missing) GridNodeTable[2] = nullptr;
    GridDeadlockStep();
    GridNodeTable[2] = second;
    EXPECT_EQ(GridDeadlockIdleCount.load(), c.count) << c.state << (c.missing ? " missing" : "");
  }
}

TEST_F(GridBarriers, TwoExternalNodesMeetAndTheMastersOwnBarrierWaitsForItsNodes) {
  MakeNodes(2, GRID_NODE_BUSY);
  Arrive(0);
  EXPECT_EQ(Print(Service("\"barrier\", 1")), "NULL");
  JoinAll();
  EXPECT_EQ(Node(0)->state.load(), GRID_NODE_BUSY);

  // Node 0 local: the master waits in its own record until node 1 arrives.
  GridAllExternal = 0;
  LocalGridNode.state = GRID_NODE_BUSY;
  std::thread master([] { GridBarrier(); });
  ASSERT_TRUE(Eventually([] { return LocalGridNode.state == GRID_NODE_AT_BARRIER; }));
  EXPECT_EQ(Print(Service("\"barrier\", 1")), "NULL");
  master.join();
  EXPECT_EQ(LocalGridNode.state.load(), GRID_NODE_BUSY);
  LocalGridNode.state = GRID_NODE_IDLE;
  GridAllExternal = 1;
}

TEST_F(GridTest, ANodeKernelsBarrierAsksTheMaster) {
  CaptureFrontEnd();
  GridIsMaster = 0;
  GridOwnNode = 2;
  EXPECT_EQ(Print(GridBarrier()), "NULL");
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{Print(Parse("INTERFACE_GRIDNODEINIT(\"barrier\", 2)"))});
}

struct GatedJob {
  std::atomic<bool> release{false}, ended{false};
};

void RunGatedJob(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  auto *job = static_cast<GatedJob *>(argument);
  while (!job->release) sched_yield();
  job->ended = true;
  LockKernelMutex(state);
}

TEST_F(GridTest, WaitAwaitsTheJobThreadsOfTheNodesItNamesOrOfAllBusyNodes) {
  MakeNodes(3, GRID_NODE_IDLE);
  DAG named[] = {ImmediateInt(0), ImmediateInt(2)};
  for (int64_t count : {int64_t(2), int64_t(0)}) {
    GatedJob job;
    Node(2)->state = GRID_NODE_BUSY;
    int64_t id = StartKernelThread(RunGatedJob, &job, 0, 1);
    Node(2)->jobThread = id;
    // The job ends only once its waiter counts as busy outside the kernel.
    int64_t before = BusyOutsideCount.load();
    std::thread opener([&] {
      Eventually([&] { return BusyOutsideCount.load() > before; });
      job.release = true;
    });
    EXPECT_EQ(Print(GridWait(count, named)), "NULL");
    EXPECT_TRUE(job.ended.load()) << count << " nodes named";
    opener.join();
    WaitForKernelThreads(1, &id);
    EXPECT_EQ(BusyOutsideCount.load(), before);
  }
}

// ---------------------------------------------------------------------------
// Set-up, growth and shutdown with stand-in node kernels (the master's port)
// ---------------------------------------------------------------------------

class KrfPortGrid : public GridTest {};

int64_t SetNumCpus(int64_t n) {
  int64_t old = KernelOptions.numcpus;
  KernelOptions.numcpus = n;
  return old;
}

bool PortRefuses(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
  close(s);
  return refused;
}

TEST_F(KrfPortGrid, SetUpStartsNodeKernelsWithTheKeyAndRecordsTheirPorts) {
  int64_t cpus = SetNumCpus(1);
  GridAllExternal = 1;
  SetUpGrid();
  SetNumCpus(cpus);
  ASSERT_EQ(GridNodeCapacity.load(), 2) << "at least two nodes";
  EXPECT_EQ(GridNodeCount.load(), 2);
  ASSERT_EQ(Log.commandLines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Log.commandLines[1].begin(), Log.commandLines[1].begin() + 4),
            (std::vector<std::string>{"kserver", "--gridnode", "2/2", "-q"}));
  EXPECT_EQ(Log.keys[0], std::string(GridKey));
  EXPECT_EQ(strlen(GridKey), 40u);
  EXPECT_NE(std::string(GridKey), kTestKey) << "the Grid makes its own key";
  for (int k = 0; k < 2; k++) {
    ASSERT_NE(GridNodeTable[k], nullptr);
    EXPECT_EQ(GridNodeTable[k]->index, k);
    EXPECT_EQ(GridNodeTable[k]->state.load(), GRID_NODE_IDLE);
    EXPECT_EQ(GridSlotPort(k + 1), 7000 + k) << "the node's own setport report";
  }
  EXPECT_EQ(Node0RemotePort.load(), 7000);
  int masterPort = GridSlotPort(0);
  EXPECT_GT(masterPort, 0);
  EXPECT_EQ(MasterPort.load(), masterPort);
  EXPECT_FALSE(PortRefuses(masterPort));

  // Growth only ever adds nodes.
  GrowGrid(3);
  EXPECT_EQ(Log.commandLines.size(), 3u);
  EXPECT_EQ(Log.commandLines[2][2], "3/3");
  GrowGrid(2);
  SetUpGrid();
  EXPECT_EQ(Log.commandLines.size(), 3u);
  EXPECT_EQ(GridNodeCount.load(), 3);
  EXPECT_EQ(GridAllExternal.load(), 0u) << "growth makes node 0 the master's own";
  EXPECT_EQ(GridSlotPort(1), masterPort);

  std::vector<RemoteKernel *> links;
  for (int k = 0; k < 3; k++) links.push_back(GridNodeTable[k]->connection);
  ShutDownGrid();
  for (RemoteKernel *rk : links) {
    EXPECT_EQ(Log.disconnects[rk], 1);
    EXPECT_EQ(Log.releases[rk], 1);
  }
  EXPECT_EQ(GridNodeTable, nullptr);
  EXPECT_EQ(GridNodeCapacity.load(), -1);
  EXPECT_EQ(GridNodeCount.load(), 0);
  EXPECT_EQ(GridSlotCount(), 0);
  EXPECT_TRUE(Eventually([&] { return PortRefuses(masterPort); })) << "the accept thread closed the listener";
  EXPECT_EQ(Print(ResetGridAtRestart()), "1");

  // The next set-up starts afresh, with node 0 the master's own.
  cpus = SetNumCpus(2);
  SetUpGrid();
  SetNumCpus(cpus);
  EXPECT_EQ(Log.commandLines.size(), 5u);
  EXPECT_EQ(GridAllExternal.load(), 0u);
  EXPECT_EQ(GridSlotPort(1), GridSlotPort(0));
  EXPECT_EQ(Node0RemotePort.load(), 7000) << "kept for a switch to external";
  EXPECT_EQ(SelectGridNode(0), &LocalGridNode);
  EXPECT_EQ(EffectiveGridNode(), 0);
}

TEST_F(KrfPortGrid, ANodeThatFailsToStartLeavesTheNodesMade) {
  int64_t cpus = SetNumCpus(3);
  Log.failAt = 1;
  std::string error = Raised([] { SetUpGrid(); });
  SetNumCpus(cpus);
  EXPECT_EQ(error, "unable to initialize remote kernel: no kserver here");
  EXPECT_EQ(GridNodeCount.load(), 1);
  EXPECT_EQ(GridNodeCapacity.load(), 1);
  ASSERT_NE(GridNodeTable, nullptr);
  EXPECT_NE(GridNodeTable[0], nullptr);
}

TEST_F(KrfPortGrid, ShutdownInterruptsTheBusyNodesFirst) {
  int64_t cpus = SetNumCpus(2);
  SetUpGrid();
  SetNumCpus(cpus);
  GridNodeTable[1]->state = GRID_NODE_BUSY;
  RemoteKernel *busy = GridNodeTable[1]->connection, *idle = GridNodeTable[0]->connection;
  ShutDownGrid();
  EXPECT_EQ(Log.interrupts[busy], 1);
  EXPECT_EQ(Log.interrupts[idle], 0);
  // A node kernel shuts nothing down.
  Log = LinkLog{};
  MakeNodes(1, GRID_NODE_IDLE);
  GridIsMaster = 0;
  RemoteKernel *kept = GridNodeTable[0]->connection;
  ShutDownGrid();
  EXPECT_EQ(Log.disconnects[kept], 0);
  EXPECT_NE(GridNodeTable, nullptr);
}

TEST_F(KrfPortGrid, ANodeKernelSetsItselfUpAndReportsItsPort) {
  CaptureFrontEnd();
  snprintf(ConnectionKey, sizeof ConnectionKey, "%s", kTestKey);
  InitGridWorker(3, 8);
  EXPECT_EQ(GridOwnNode.load(), 3);
  EXPECT_EQ(GridNodeCount.load(), 8);
  EXPECT_EQ(GridNodeCapacity.load(), 8);
  EXPECT_EQ(GridSlotCount(), 9);
  EXPECT_EQ(GridIsMaster.load(), 0u);
  EXPECT_STREQ(GridKey, kTestKey);
  int port = GridSlotPort(4);
  EXPECT_GT(port, 0);
  EXPECT_GE(GridSlotSocket(4), 0);
  ASSERT_EQ(FrontEndCalls.size(), 1u);
  EXPECT_EQ(FrontEndCalls[0], Print(Parse("INTERFACE_GRIDNODEINIT(\"setport\", 3, " + std::to_string(port) + ")")));
  // The node's listener ends as the master's does.
  GridIsMaster = 1;
  GridNodeCount = 8;
  StopGridListener();
  EXPECT_TRUE(Eventually([&] { return PortRefuses(port); }));
  GridIsMaster = 0;
  ConnectionKey[0] = '\0';
}

// A --gridnode count beyond what the ports serve would have the node kernel
// fill tables of that many slots (gigabytes for 1/400000000); it is refused
// before anything is set up or reported.
TEST_F(GridTest, ANodeKernelRefusesACountNoGridCanHave) {
  CaptureFrontEnd();
  for (int64_t count : {int64_t(4097), int64_t(400000000), INT64_MAX}) {
    EXPECT_EQ(Raised([&] { InitGridWorker(0, count); }), "unable to create nodes") << count;
    EXPECT_EQ(GridSlotCount(), 0) << count;
    EXPECT_EQ(GridNodeCount.load(), 0) << count;
    EXPECT_EQ(GridIsMaster.load(), 1u) << count;
  }
  EXPECT_TRUE(FrontEndCalls.empty());
}

// ---------------------------------------------------------------------------
// The accept thread and the messages (the kernel's own port)
// ---------------------------------------------------------------------------

// The .k text the Grid sends for a value written as text.
std::string DotKOf(const std::string &text) {
  std::string out;
  PrintDotK(
      Parse(text), [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, nullptr, 0, 0,
      nullptr, nullptr, 0, &out);
  return out;
}

std::string Int32Bytes(int32_t v) {
  std::string s(4, '\0');
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&s[0]), v);
  return s;
}

std::string Counted(const std::string &text) { return Int32Bytes(int32_t(text.size() + 1)) + text + '\0'; }

int ConnectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void SendAll(int s, const std::string &bytes) {
  ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// Whether the kernel closed its end: a read answers 0 once it has.
// (A reset when it closed with bytes of ours unread.)
bool ClosedByPeer(int s) {
  char b;
  ssize_t r = recv(s, &b, 1, 0);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

std::string ReadBytes(int s, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(s, &out[got], n - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

class KrfPortGridMessages : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    GridAllExternal = 1;
    ASSERT_TRUE(GrowGridTables(4));
    GridNodeCapacity = 4;
    GridNodeCount = 4;
    char message[kKrfMessageSize] = "";
    ASSERT_TRUE(StartGridListener(0, message)) << message;
    port_ = GridSlotPort(0);
  }
  void TearDown() override {
    for (int s : peers_) close(s);
    GridTest::TearDown();
  }
  // A peer that presents slot and key; answers its socket.
  int Peer(int32_t slot, const std::string &key = kTestKey) {
    int s = ConnectTo(port_);
    EXPECT_GE(s, 0);
    SendAll(s, Int32Bytes(slot) + Counted(key));
    peers_.push_back(s);
    return s;
  }
  int Admitted(int32_t slot) {
    int s = Peer(slot);
    EXPECT_TRUE(Eventually([&] { return GridSlotSocket(slot) >= 0; })) << "slot " << slot;
    return s;
  }
  std::string Frame(int32_t generation, const std::string &buffer) { return Int32Bytes(generation) + Int32Bytes(int32_t(buffer.size())) + buffer; }
  int port_ = -1;
  std::vector<int> peers_;
};

TEST_F(KrfPortGridMessages, TheAcceptThreadAdmitsOnlyKeyedPeersInRange) {
  const struct {
    std::string bytes;
    const char *what;
  } refused[] = {
      {Int32Bytes(2) + Counted("not the key at all, not at all, no"), "wrong key"},
      {Int32Bytes(2) + Counted(std::string(kTestKey) + "0"), "longer key"},
      {Int32Bytes(2) + Int32Bytes(41) + std::string(kTestKey) + "x", "key without its NUL"},
      {Int32Bytes(5) + Counted(kTestKey), "slot past the capacity"},
      {Int32Bytes(-1) + Counted(kTestKey), "negative slot"},
      {Int32Bytes(0) + Counted(kTestKey), "the kernel's own slot"},
      {Int32Bytes(kGridShutdownSlot) + Counted("not the key at all, not at all, no"), "shutdown without the key"},
      {Int32Bytes(3).substr(0, 2), "broken read"},
  };
  for (const auto &c : refused) {
    int s = ConnectTo(port_);
    ASSERT_GE(s, 0) << c.what;
    SendAll(s, c.bytes);
    if (c.bytes.size() < 4) shutdown(s, SHUT_WR);
    EXPECT_TRUE(ClosedByPeer(s)) << c.what;
    close(s);
  }
  for (int slot = 1; slot <= 4; slot++) EXPECT_EQ(GridSlotSocket(slot), -1) << slot;
  EXPECT_EQ(GridSlotSocket(0) >= 0, true);

  // Accepting went on through all of them.
  Admitted(3);
  Admitted(1);
  EXPECT_EQ(Node0RemoteSocket.load(), GridSlotSocket(1)) << "node 0's socket while node 0 is external";

  // Only the shutdown slot with the key ends the thread.
  int s = ConnectTo(port_);
  SendAll(s, Int32Bytes(kGridShutdownSlot) + Counted(kTestKey));
  EXPECT_TRUE(ClosedByPeer(s));
  close(s);
  EXPECT_TRUE(PortRefuses(port_));
  Node0RemoteSocket = -1;
}

TEST_F(KrfPortGridMessages, ReceiveReadsEachKindOfValueFromAGivenSource) {
  int peer = Admitted(3);  // node 2
  const struct {
    std::string buffer;
    const char *value;
  } cases[] = {
      {std::string("\1abc", 4) + '\0', "\"abc\""},
      {std::string("\1", 1) + '\0', "\"\""},
      // A peer's string without its NUL ends where the buffer does.
      {std::string("\1", 1), "\"\""},
      {std::string("\1ab", 3), "\"ab\""},
      {std::string("\0", 1) + DotKOf("[1, 2, x]") + '\0', "[1, 2, x]"},
      {std::string("\0", 1) + DotKOf("a, b") + '\0', "a, b"},
  };
  for (const auto &c : cases) {
    SendAll(peer, Frame(0, c.buffer));
    DAG from = ImmediateInt(2);
    EXPECT_EQ(Print(GridReceive(1, &from)), c.value);
  }
  // Another generation's message is dropped and the next one taken.
  SendAll(peer, Frame(5, std::string("\1old", 4) + '\0') + Frame(0, std::string("\1new", 4) + '\0'));
  DAG from = ImmediateInt(2);
  EXPECT_EQ(Print(GridReceive(1, &from)), "\"new\"");
  EXPECT_EQ(GridDeadlockIdleCount.load(), 0);
}

TEST_F(KrfPortGridMessages, ACutOrMalformedMessageEndsTheReceive) {
  const struct {
    std::string bytes;
    const char *what;
  } cases[] = {
      {Int32Bytes(0).substr(0, 3), "cut generation"},
      {Int32Bytes(0) + Int32Bytes(9) + std::string("\1abc", 4), "cut buffer"},
      {Int32Bytes(0) + Int32Bytes(1 << 30) + std::string("\1abc", 4), "a length the bytes never fill"},
      {Int32Bytes(0) + Int32Bytes(0), "empty buffer"},
      {Int32Bytes(0) + Int32Bytes(-4), "negative length"},
      {Int32Bytes(0) + Int32Bytes(3) + std::string("\7ab", 3), "unknown tag"},
      {Int32Bytes(0) + Int32Bytes(2) + std::string("\0\0", 2), "no .k text"},
      {Int32Bytes(4) + Int32Bytes(2) + std::string("\1\0", 2), "only another generation's message"},
  };
  for (const auto &c : cases) {
    int peer = Admitted(3);
    SendAll(peer, c.bytes);
    shutdown(peer, SHUT_WR);
    DAG from = ImmediateInt(2);
    EXPECT_EQ(Raised([&] { GridReceive(1, &from); }), "error during receive") << c.what;
    close(GridSlotSocket(3));
    SetGridSlotSocket(3, -1);
  }
}

TEST_F(KrfPortGridMessages, AnySourceTakesTheLowestNodeWithAMessage) {
  int third = Admitted(4), first = Admitted(2);
  SendAll(third, Frame(0, std::string("\1three", 6) + '\0'));
  SendAll(first, Frame(0, std::string("\1one", 4) + '\0'));
  // Both are there before the first look.
  ASSERT_TRUE(Eventually([&] {
    pollfd f[2] = {{GridSlotSocket(2), POLLIN, 0}, {GridSlotSocket(4), POLLIN, 0}};
    return poll(f, 2, 0) == 2;
  }));
  DAG any = strinstall("ANY_SOURCE");
  EXPECT_EQ(Print(GridReceive(1, &any)), "\"one\"");
  EXPECT_EQ(Print(GridReceive(0, nullptr)), "\"three\"");
}

// Random schedules of messages from three peers, received by source and by
// ANY_SOURCE, against a model: one first-in first-out queue per peer, a
// message of another generation than the receiver's dropped where it is read,
// ANY_SOURCE reading from the lowest node that has anything pending.
TEST_F(KrfPortGridMessages, RandomSchedulesAgreeWithAFifoModelWithGenerations) {
  struct Message {
    int32_t generation;
    std::string value;  // as Print shows it
    std::string buffer;
  };
  const int64_t peerNodes[] = {0, 1, 3};
  std::map<int64_t, int> sockets;
  std::map<int64_t, std::deque<Message>> queues;
  for (int64_t node : peerNodes) sockets[node] = Admitted(int32_t(node + 1));
  std::mt19937 random(54);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  int serial = 0;
  auto makeMessage = [&](int32_t generation) {
    Message m{generation, "", ""};
    int n = serial++;
    switch (pick(3)) {
      case 0:
        m.value = "\"s" + std::to_string(n) + "\"";
        m.buffer = std::string("\1", 1) + "s" + std::to_string(n) + '\0';
        break;
      case 1:
        m.value = std::to_string(n);
        m.buffer = std::string("\0", 1) + DotKOf(std::to_string(n)) + '\0';
        break;
      default:
        m.value = Print(Parse("[" + std::to_string(n) + ", \"x\"]"));
        m.buffer = std::string("\0", 1) + DotKOf("[" + std::to_string(n) + ", \"x\"]") + '\0';
        break;
    }
    return m;
  };
  auto current = [&](const Message &m) { return m.generation == GridGeneration; };
  auto hasCurrent = [&](int64_t node) {
    for (const Message &m : queues[node])
      if (current(m)) return true;
    return false;
  };
  // What the receive from a node answers: its queue's first current message,
  // the stale ones before it dropped.
  auto take = [&](int64_t node) {
    std::deque<Message> &q = queues[node];
    while (!current(q.front())) q.pop_front();
    std::string value = q.front().value;
    q.pop_front();
    return value;
  };
  for (int round = 0; round < 30; round++) {
    if (pick(3) == 0) GridGeneration = pick(3);
    for (int64_t node : peerNodes) {
      std::string bytes;
      for (int k = pick(5); k > 0; k--) {
        Message m = makeMessage(pick(4) == 0 ? int32_t(GridGeneration + 1 + pick(2)) : int32_t(GridGeneration));
        bytes += Frame(m.generation, m.buffer);
        queues[node].push_back(m);
      }
      SendAll(sockets[node], bytes);
    }
    // Everything sent has reached the kernel's sockets before the first read.
    for (int64_t node : peerNodes) {
      size_t pending = 0;
      for (const Message &m : queues[node]) pending += 8 + m.buffer.size();
      int s = GridSlotSocket(node + 1);
      ASSERT_TRUE(Eventually([&] {
        int n = 0;
        return ioctl(s, FIONREAD, &n) == 0 && size_t(n) == pending;
      }));
    }
    for (;;) {
      std::vector<int64_t> ready;
      for (int64_t node : peerNodes)
        if (hasCurrent(node)) ready.push_back(node);
      if (ready.empty()) break;
      int64_t lowest = -1;
      for (int64_t node : peerNodes)
        if (!queues[node].empty()) {
          lowest = node;
          break;
        }
      // ANY_SOURCE only where it cannot wait for ever: its node holds a current message.
      if (pick(2) == 0 && hasCurrent(lowest)) {
        DAG any = strinstall("ANY_SOURCE");
        ASSERT_EQ(Print(GridReceive(1, &any)), take(lowest)) << "round " << round;
      } else {
        int64_t node = ready[size_t(pick(int(ready.size())))];
        DAG from = ImmediateInt(node);
        ASSERT_EQ(Print(GridReceive(1, &from)), take(node)) << "round " << round << " node " << node;
      }
    }
  }
  GridGeneration = 0;
}

TEST_F(KrfPortGridMessages, SendOpensOneConnectionWithSlotAndKeyFirst) {
  // The test stands in for node 2's kernel on a port of its own.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n), 0);
  SetGridSlotPort(3, ntohs(a.sin_port));
  GridGeneration = 3;
  DAG first[] = {ImmediateInt(2), strinstall("hi")};
  GridSend(2, first);
  DAG second[] = {ImmediateInt(2), Parse("[1, 2]"), Parse("x")};
  GridSend(3, second);
  int c = accept(listener, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string opening = Int32Bytes(0) + Counted(kTestKey) + Frame(3, std::string("\1hi", 3) + '\0');
  EXPECT_EQ(ReadBytes(c, opening.size()), opening);
  std::string head = ReadBytes(c, 8);
  ASSERT_EQ(head.substr(0, 4), Int32Bytes(3));
  int32_t length = int32_t(uint8_t(head[4]) << 24 | uint8_t(head[5]) << 16 | uint8_t(head[6]) << 8 | uint8_t(head[7]));
  std::string body = ReadBytes(c, size_t(length));
  EXPECT_EQ(body, std::string("\0", 1) + DotKOf("[1, 2], x") + '\0');
  EXPECT_EQ(Print(GridMessageValue(body.data(), body.size())), "[1, 2], x");
  EXPECT_GE(GridSlotSocket(3), 0);
  pollfd f{listener, POLLIN, 0};
  EXPECT_EQ(poll(&f, 1, 0), 0) << "the second Send reused the connection";
  close(c);
  close(listener);
}

// The master's service as a node kernel's reports reach it: the first report
// of a waiting Receive has node 3's message arrive.
int WaitingPeer[2] = {-1, -1};
DAG DeliverOnWaiting(void *, DAG request) {
  FrontEndCalls.push_back(Print(request));
  if (FrontEndCalls.size() == 1 && socketpair(AF_UNIX, SOCK_STREAM, 0, WaitingPeer) == 0) {
    std::string frame = Int32Bytes(0) + Int32Bytes(4) + std::string("\1hi\0", 4);
    send(WaitingPeer[1], frame.data(), frame.size(), MSG_NOSIGNAL);
    SetGridSlotSocket(4, WaitingPeer[0]);
  }
  return EmptyExpseq;
}

TEST_F(KrfPortGridMessages, ANodeKernelReportsItsWaitOnceAndItsMessage) {
  GridIsMaster = 0;
  GridOwnNode = 1;
  FrontEndCalls.clear();
  savedStream_ = BaseStreamFunction();
  SetBaseStreamFunction(DeliverOnWaiting);
  DAG any = strinstall("ANY_SOURCE");
  EXPECT_EQ(Print(GridReceive(1, &any)), "\"hi\"");
  const std::vector<std::string> reports = {Print(Parse("INTERFACE_GRIDNODEINIT(\"waiting\", 1)")),
                                            Print(Parse("INTERFACE_GRIDNODEINIT(\"running\", 1)"))};
  EXPECT_EQ(FrontEndCalls, reports);
  SetGridSlotSocket(4, -1);
  close(WaitingPeer[0]);
  close(WaitingPeer[1]);
}

// The master's answers to a node kernel's "getport": nothing, -1 and a name first,
// then the port of the test's stand-in for node 0.
std::vector<DAG> PortAnswers;
DAG AnswerPortCall(void *, DAG request) {
  FrontEndCalls.push_back(Print(request));
  DAG answer = PortAnswers.front();
  PortAnswers.erase(PortAnswers.begin());
  return answer;
}

TEST_F(KrfPortGridMessages, ANodeKernelAsksTheMasterForAPortItDoesNotKnow) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n), 0);
  int port = ntohs(a.sin_port);
  // This kernel is node 1 of 4; node 0 is an external node kernel.
  GridIsMaster = 0;
  GridOwnNode = 1;
  FrontEndCalls.clear();
  PortAnswers = {EmptyExpseq, ImmediateInt(-1), naminstall("port"), ImmediateInt(port)};
  savedStream_ = BaseStreamFunction();
  SetBaseStreamFunction(AnswerPortCall);
  DAG arguments[] = {ImmediateInt(0), ImmediateInt(5)};
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(Raised([&] { GridSend(2, arguments); }), "unable to determine communication port") << k;
  EXPECT_EQ(GridSlotPort(1), -1);
  EXPECT_EQ(GridSlotSocket(1), -1);
  EXPECT_EQ(Raised([&] { GridSend(2, arguments); }), "");
  std::string asked = Print(Parse("INTERFACE_GRIDNODEINIT(\"getport\", 0)"));
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>(4, asked));
  EXPECT_EQ(GridSlotPort(1), port);
  EXPECT_EQ(Node0RemotePort.load(), port);
  EXPECT_GE(GridSlotSocket(1), 0);
  EXPECT_EQ(Node0RemoteSocket.load(), GridSlotSocket(1));
  int c = accept(listener, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string opening = Int32Bytes(2) + Counted(kTestKey) + Frame(0, std::string("\0", 1) + DotKOf("5") + '\0');
  EXPECT_EQ(ReadBytes(c, opening.size()), opening);
  close(c);
  close(listener);
  close(GridSlotSocket(1));
  SetGridSlotSocket(1, -1);
  Node0RemoteSocket = -1;
  Node0RemotePort = -1;
}

TEST_F(KrfPortGridMessages, SendAndReceiveRefuseWhatNamesNoPeer) {
  DAG big = Parse("100000000000000000000000");
  const struct {
    std::vector<DAG> arguments;
    bool send;
    const char *error;
  } cases[] = {
      {{ImmediateInt(1)}, true, "invalid input: Send expects 2 or more arguments, but received 1"},
      {{ImmediateInt(9), ImmediateInt(1)}, true, "invalid input: node number, 9 is not valid"},
      {{ImmediateInt(-2), ImmediateInt(1)}, true, "invalid input: node number, -2 is not valid"},
      {{ImmediateInt(-1), ImmediateInt(1)}, true, "invalid input: cannot send to myself"},
      {{ImmediateInt(-1)}, false, "cannot receive from self"},
      {{ImmediateInt(4)}, false, "invalid input: node number, 4 is not valid"},
      {{ImmediateInt(-2)}, false, "invalid input: node number, -2 is not valid"},
      {{big}, false, "invalid input: node number, 100000000000000000000000 is not valid"},
      {{big, ImmediateInt(1)}, true, "invalid input: node number, 100000000000000000000000 is not valid"},
  };
  for (const auto &c : cases) {
    std::vector<DAG> a = c.arguments;
    std::string error = Raised([&] {
      if (c.send)
        GridSend(int64_t(a.size()), a.data());
      else
        GridReceive(int64_t(a.size()), a.data());
    });
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------------------
// Node kernels that are kserver processes of this machine
// ---------------------------------------------------------------------------

// The client library's own start, with the kserver of this build.
RemoteKernel *StartBuiltKserver(char *message, int argc, char **argv, const char *key) {
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, key, message, argc, argv, KOVRA_KSERVER, nullptr);
}

bool ProcessEnded(pid_t pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) != 0;
}

class KrfPortGridKservers : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    GridLink = ClientLibraryGridCalls();
    GridLink.start = StartBuiltKserver;
  }
};

TEST_F(KrfPortGridKservers, NodeKernelsStartReportTheirPortsGrowAndShutDown) {
  int64_t cpus = SetNumCpus(2);
  GridAllExternal = 1;
  std::string error = Raised([] { SetUpGrid(); });
  SetNumCpus(cpus);
  ASSERT_EQ(error, "");
  ASSERT_EQ(GridNodeCount.load(), 2);
  std::vector<pid_t> pids;
  for (int k = 0; k < 2; k++) {
    GridNode *node = GridNodeTable[k];
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->connection, nullptr);
    EXPECT_TRUE(IsKernelAlive(node->connection)) << k;
    EXPECT_EQ(node->state.load(), GRID_NODE_IDLE);
    // The node kernel's own start step reported the port it listens on.
    EXPECT_GT(GridSlotPort(k + 1), 0) << k;
    EXPECT_FALSE(PortRefuses(GridSlotPort(k + 1))) << k;
    pids.push_back(pid_t(node->connection->processInfo.process));
  }
  EXPECT_NE(GridSlotPort(1), GridSlotPort(2));

  GrowGrid(4);
  ASSERT_EQ(GridNodeCount.load(), 4);
  for (int k = 2; k < 4; k++) {
    ASSERT_NE(GridNodeTable[k], nullptr);
    EXPECT_GT(GridSlotPort(k + 1), 0) << k;
    pids.push_back(pid_t(GridNodeTable[k]->connection->processInfo.process));
  }
  ShutDownGrid();
  for (pid_t pid : pids) EXPECT_TRUE(Eventually([&] { return ProcessEnded(pid); })) << pid;
  EXPECT_EQ(GridNodeTable, nullptr);
}

}  // namespace
