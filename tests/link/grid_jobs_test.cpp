// The Grid's job operations with stand-in node kernels: GridInterface's
// shared checks and small operations, the job options, the import pairs,
// Launch's order of requests on the nodes, its local node 0 and the
// interrupt of the nodes still running when node 0's job ends.
#include <algorithm>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "link/grid.h"
#include "link/krf.h"
#include "threads/threads.h"

namespace {

using builtin_test::CallError;
using builtin_test::CallText;
using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

constexpr int kGridInterfaceCode = 552;

// ---------------------------------------------------------------------------
// Stand-in node kernels: a log of what each link was asked, a table of the
// names assigned on it, and a job that can be held until it is interrupted.
// ---------------------------------------------------------------------------

struct FakeKernel {
  std::vector<std::string> log;
  std::map<std::string, std::string> globals;
  std::string jobValue = "1";
  std::string lastValue;
  bool holdJob = false;
  bool holding = false;  // a held job waits for its interrupt
  int interrupts = 0;
  std::mutex m;
  std::condition_variable cv;
};

std::map<RemoteKernel *, FakeKernel *> Fakes;
std::vector<std::string> FrontEndCalls;

FakeKernel &Fake(RemoteKernel *rk) { return *Fakes.at(rk); }

void Record(RemoteKernel *rk, const std::string &entry) {
  FakeKernel &f = Fake(rk);
  std::lock_guard<std::mutex> hold(f.m);
  f.log.push_back(entry);
}

RemoteKernel *FakeStart(char *message, int, char **, const char *) {
  snprintf(message, kKrfMessageSize, "no node kernels in this test");
  return nullptr;
}

void FakeEvaluate(RemoteKernel *rk, DAG value, StreamTable *, void *) {
  Record(rk, "eval " + Print(value));
  if (IsType(value, ASSIGN)) {
    DAG right = DagOp(value, 2);
    if (IsType(right, UNEVAL)) right = DagOp(right, 1);
    std::lock_guard<std::mutex> hold(Fake(rk).m);
    Fake(rk).globals[Print(DagOp(value, 1))] = Print(right);
  }
}

void FakeInterrupt(RemoteKernel *rk) {
  FakeKernel &f = Fake(rk);
  std::lock_guard<std::mutex> hold(f.m);
  f.interrupts++;
  f.cv.notify_all();
}

void FakeDisconnect(RemoteKernel *) {}
void FakeRelease(RemoteKernel *) {}

void FakeSetup(RemoteKernel *rk, int32_t count, int32_t allExternal, int32_t generation) {
  Record(rk, "setup " + std::to_string(count) + " " + std::to_string(allExternal) + " " + std::to_string(generation));
}

void FakeText(RemoteKernel *rk, const char *text) { Record(rk, std::string("text ") + text); }

void FakeCall(RemoteKernel *rk, DAG value, int sync, StreamTable *, void *) {
  Record(rk, std::string(sync ? "call-wait " : "call ") + Print(value));
  FakeKernel &f = Fake(rk);
  if (IsType(value, FUNCTION) && Print(DagOp(value, 0 + 1)) == "eval") {
    std::string name = Print(DagOp(DagOp(value, 2), 1));
    std::lock_guard<std::mutex> hold(f.m);
    auto found = f.globals.find(name);
    f.lastValue = found != f.globals.end() ? found->second : name;
  }
}

void FakeReplies(RemoteKernel *rk, StreamTable *table, void *data) {
  FakeKernel &f = Fake(rk);
  std::unique_lock<std::mutex> hold(f.m);
  if (f.holdJob) {
    // The wait is outside the kernel as the link's own is.
    hold.unlock();
    BusyOutsideCount++;
    hold.lock();
    f.holding = true;
    f.cv.wait(hold, [&] { return f.interrupts > 0; });
    f.holding = false;
    BusyOutsideCount--;
  }
  f.log.push_back("replies");
  f.lastValue = f.jobValue;
}

char *FakeLastResult(RemoteKernel *rk) {
  FakeKernel &f = Fake(rk);
  std::lock_guard<std::mutex> hold(f.m);
  if (f.lastValue.empty()) return nullptr;
  return strdup(ClientDotKText(Parse(f.lastValue)).c_str());
}

DAG RecordFrontEndCall(void *, DAG request) {
  FrontEndCalls.push_back(Print(request));
  return EmptyExpseq;
}

class GridJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) {
      InstallPredefinedNames(0);
      initQuorlVariables();
    }
    installed = true;
  }

  void SetUp() override {
    saved_ = GridLink;
    GridLink = GridLinkCalls{FakeStart, FakeEvaluate, FakeInterrupt, FakeDisconnect, FakeRelease,
                             FakeSetup, FakeText,     FakeCall,      FakeReplies,    FakeLastResult};
    SetMultithreadedMode(1);
    InitGridLocks();
    GridDeadlockIdleCount = 0;
    GridDeadlockDeclared = 0;
    GridGeneration = 0;
    GridIsMaster = 1;
    GridOwnNode = -1;
    FrontEndCalls.clear();
    savedStream_ = BaseStreamFunction();
    SetBaseStreamFunction(RecordFrontEndCall);
  }

  void TearDown() override {
    for (int64_t k = 0; GridNodeTable != nullptr && k <= GridNodeCapacity; k++) {
      GridNode *node = GridNodeTable[k];
      if (node == nullptr) continue;
      pthread_mutex_destroy(&node->lock);
      delete node;
    }
    free(GridNodeTable);
    GridNodeTable = nullptr;
    if (GridStreamTable != nullptr) DeleteStreamTable(GridStreamTable);
    GridStreamTable = nullptr;
    for (auto &entry : Fakes) {
      free(entry.first);
      delete entry.second;
    }
    Fakes.clear();
    GridNodeCapacity = -1;
    GridNodeCount = 0;
    GridAllExternal = 1;
    GridIsMaster = 1;
    GridOwnNode = -1;
    LocalGridNode.state = GRID_NODE_IDLE;
    LocalGridNode.job = LocalGridNode.result = LocalGridNode.target = nullptr;
    GridLink = saved_;
    SetBaseStreamFunction(savedStream_);
  }

  // n nodes with stand-in links, all idle; node 0 external unless `local`.
  void MakeNodes(int64_t n, bool local = false) {
    GridAllExternal = local ? 0 : 1;
    ASSERT_TRUE(GrowGridTables(n));
    GridNodeCapacity = n;
    GridNodeCount = n;
    GridStreamTable = NewStreamTable(50);
    InstallGridStreamHandlers(GridStreamTable);
    GridNodeTable = static_cast<GridNode **>(calloc(size_t(n + 1), sizeof(GridNode *)));
    for (int64_t k = 0; k < n; k++) {
      auto *node = new GridNode();
      node->index = int32_t(k);
      node->connection = static_cast<RemoteKernel *>(calloc(1, sizeof(RemoteKernel)));
      Fakes[node->connection] = new FakeKernel();
      node->interfaceVariables = InterfaceTemplate;
      node->interfaceVariables.plotoptions = nullptr;
      node->jobThread = -1;
      pthread_mutex_init(&node->lock, nullptr);
      node->state = GRID_NODE_IDLE;
      GridNodeTable[k] = node;
    }
    LocalGridNode.index = -1;
    LocalGridNode.connection = nullptr;
    LocalGridNode.state = GRID_NODE_IDLE;
    pthread_mutex_init(&LocalGridNode.lock, nullptr);
  }

  FakeKernel &NodeFake(int64_t k) { return Fake(GridNodeTable[k]->connection); }

  // What node k was asked, without the empty statement that takes an
  // interrupt: whether a node is still running when node 0's job ends (and
  // so is interrupted) is a matter of the threads' timing.
  std::string Log(int64_t k) {
    std::string out;
    const std::vector<std::string> &log = NodeFake(k).log;
    for (size_t i = 0; i < log.size(); i++) {
      if (log[i] == "text NULL;" && i + 1 < log.size() && log[i + 1] == "replies") {
        i++;
        continue;
      }
      out += log[i] + "; ";
    }
    return out;
  }

  static std::string Grid(const std::string &arguments) { return CallText(kGridInterfaceCode, arguments); }
  static std::string GridError(const std::string &arguments) { return CallError(kGridInterfaceCode, arguments); }

  GridLinkCalls saved_;
  TopLevelStreamFunction savedStream_ = nullptr;
};

// ---------------------------------------------------------------------------
// GridInterface: the shared checks and the ids before the Grid is set up
// ---------------------------------------------------------------------------

TEST_F(GridJobs, FunctionIdIsChecked) {
  struct Case {
    const char *arguments, *error;
  };
  const Case cases[] = {
      {"", "invalid input: function id required"},
      {"-1", "invalid input: first argument to GridInterface must be a positive integer"},
      {"x", "invalid input: first argument to GridInterface must be a positive integer"},
      {"1/2", "invalid input: first argument to GridInterface must be a positive integer"},
      {"-2^70", "invalid input: first argument to GridInterface must be a positive integer"},
      {"15", "invalid input: invalid function id 15"},
      {"2^70", "invalid input: invalid function id 1180591620717411303424"},
  };
  for (const Case &c : cases) EXPECT_EQ(GridError(c.arguments), c.error) << c.arguments;
}

TEST_F(GridJobs, IdsBeforeSetUpAnswerWithoutStartingNodes) {
  ASSERT_LT(GridNodeCapacity.load(), 0);
  struct Case {
    const char *arguments, *answer;
  };
  const Case cases[] = {
      {"14", "0"},      {"14, 0, 1", "0"}, {"12", "NULL"},    {"12, 3", "NULL"}, {"5", "NULL"},
      {"8", "NULL"},    {"9", "NULL"},     {"10", "NULL"},    {"13, 0", "NULL"}, {"1", "-1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Grid(c.arguments), c.answer) << c.arguments;
  EXPECT_LT(GridNodeCapacity.load(), 0);
  EXPECT_EQ(GridNodeTable, nullptr);
}

TEST_F(GridJobs, IdsThatSetUpFirstReportAFailedStart) {
  // The stand-in start fails: 2, 3, 4, 7 and 11 all try the set-up first.
  for (const char *id : {"2", "7", "11, 2, \"x:=1\""}) {
    std::string error = GridError(id);
    EXPECT_NE(error.find("unable to initialize remote kernel: "), std::string::npos) << id << ": " << error;
    GridIsMaster = 1;
    ShutDownGrid();
  }
}

// ---------------------------------------------------------------------------
// GridInterface: the small operations
// ---------------------------------------------------------------------------

TEST_F(GridJobs, OwnNodeCountAndStatusOnTheMaster) {
  MakeNodes(4);
  EXPECT_EQ(Grid("1"), "-1");
  EXPECT_EQ(Grid("2"), "4");
  EXPECT_EQ(Grid("5, a, b"), "0");
  EXPECT_EQ(Grid("7"), "4, 4");
  EXPECT_EQ(Grid("7, total, \"available\", running"), "4, 4, false");
  GridAllExternal = 0;
  EXPECT_EQ(Grid("1"), "0");
  EXPECT_EQ(GridError("7, 7"), "invalid input: unrecognized option 7");
  EXPECT_EQ(GridError("7, total, speed"), "invalid input: unrecognized option speed");
}

TEST_F(GridJobs, StatusRunningOnNodeKernels) {
  GridIsMaster = 0;
  GridNodeCapacity = 4;
  GridNodeCount = 4;
  GridAllExternal = 1;
  GridOwnNode = 3;
  EXPECT_EQ(Grid("1"), "3");
  EXPECT_EQ(Grid("7, running"), "true");
  GridOwnNode = 1;
  EXPECT_EQ(Grid("7, running"), "true");
  GridOwnNode = 0;
  // Node kernel 0 has no node table: it runs no local job.
  LocalGridNode.state = GRID_NODE_BUSY;
  EXPECT_EQ(Grid("7, running"), "false");
  LocalGridNode.state = GRID_NODE_IDLE;
}

TEST_F(GridJobs, StatusRunningOfALocalNode0) {
  MakeNodes(2, true);
  GridOwnNode = 0;
  EXPECT_EQ(Grid("7, running"), "false");
  LocalGridNode.state = GRID_NODE_BUSY;
  EXPECT_EQ(Grid("7, running"), "true");
  LocalGridNode.state = GRID_NODE_IDLE;
}

TEST_F(GridJobs, InterruptOnTheMaster) {
  MakeNodes(3);
  GridNodeTable[1]->state = GRID_NODE_BUSY;
  GridNodeTable[2]->state = GRID_NODE_RECEIVING;
  EXPECT_EQ(Grid("8"), "NULL");
  EXPECT_EQ(NodeFake(0).interrupts, 0);
  EXPECT_EQ(NodeFake(1).interrupts, 1);
  EXPECT_EQ(NodeFake(2).interrupts, 1);
  EXPECT_EQ(GridNodeTable[1]->interrupted, 1u);
  EXPECT_EQ(Grid("8, 2"), "NULL");
  EXPECT_EQ(NodeFake(2).interrupts, 2);
  EXPECT_EQ(Grid("8, 0"), "NULL");
  EXPECT_EQ(NodeFake(0).interrupts, 0);
  struct Case {
    const char *arguments, *error;
  };
  const Case cases[] = {
      {"8, 3", "invalid input: node number, 3 is not valid"},
      {"8, -1", "invalid input: node number, -1 is not valid"},
      {"8, x", "invalid input: Interrupt expects its 1st argument, node, to be of type integer, but received x"},
      {"8, 1, 2", "invalid input: Interrupt expects 1 argument, but received 2"},
  };
  for (const Case &c : cases) EXPECT_EQ(GridError(c.arguments), c.error) << c.arguments;
  // With node 0 local the all-nodes form is not there: a node is needed.
  GridAllExternal = 0;
  EXPECT_EQ(GridError("8"), "invalid input: Interrupt expects 1 argument, but received 0");
}

TEST_F(GridJobs, InterruptOnANodeKernelAsksTheMaster) {
  GridIsMaster = 0;
  GridNodeCapacity = 4;
  GridNodeCount = 4;
  GridOwnNode = 2;
  GridAllExternal = 0;
  EXPECT_EQ(GridError("8, 2"), "invalid input: cannot interrupt self");
  EXPECT_EQ(GridError("8, 0"), "invalid input: cannot interrupt node 0");
  EXPECT_EQ(Grid("8, 3"), "NULL");
  GridAllExternal = 1;
  EXPECT_EQ(Grid("8, 0"), "NULL");
  ASSERT_EQ(FrontEndCalls.size(), 2u);
  EXPECT_EQ(FrontEndCalls[0], "INTERFACE_GRIDNODEINIT(\"interrupt\",2,3)");
  EXPECT_EQ(FrontEndCalls[1], "INTERFACE_GRIDNODEINIT(\"interrupt\",2,0)");
}

TEST_F(GridJobs, GetLastResult) {
  MakeNodes(2);
  NodeFake(1).lastValue = "[a, 2]";
  EXPECT_EQ(Grid("13, 1"), "[a, 2]");
  NodeFake(1).lastValue.clear();
  EXPECT_EQ(Grid("13, 1"), "NULL");
  struct Case {
    const char *arguments, *error;
  };
  const Case cases[] = {
      {"13, 2", "invalid input: 2 is not a valid node number"},
      {"13, -1", "invalid input: GetLastResult expects its 1st argument, node, to be of type posint, but received -1"},
      {"13", "invalid input: GetLastResult expects 1 argument, but received 0"},
  };
  for (const Case &c : cases) EXPECT_EQ(GridError(c.arguments), c.error) << c.arguments;
  GridIsMaster = 0;
  EXPECT_EQ(GridError("13, 0"), "invalid input: GetLastResult cannot be executed by a worker node");
}

// ---------------------------------------------------------------------------
// Job options
// ---------------------------------------------------------------------------

JobOptions LaunchDefaults(int32_t numnodes) {
  JobOptions o{};
  o.numnodes = numnodes;
  o.clear = 1;
  o.allexternal = 1;
  o.printer = ImmediateInt(1);
  o.gridcmdargs = EmptyExpseq;
  o.wait = 1;
  return o;
}

TEST_F(GridJobs, OptionsFillTheRecord) {
  MakeNodes(4);
  DAG arguments = builtin_test::Args(
      "2, \"x\", clear = false, allexternal = false, imports = [a, b], exports = {\"y\"}, numnodes = 3, "
      "gridcmdargs = 7, assignto = t, firstarrayindex = -2, wait = false, nojob, checkabort = 1, uneval = true, "
      "printer = NULL, imports = NULL");
  JobOptions o = LaunchDefaults(2);
  std::string error = Raised([&] {
    ParseJobOptions(GRID_JOB_LAUNCH, 2, int64_t(DagLength(arguments)) - 1, &DagOp(arguments, 1), &o);
  });
  ASSERT_EQ(error, "");
  EXPECT_EQ(o.numnodes, 3);
  EXPECT_EQ(o.clear, 0u);
  EXPECT_EQ(o.allexternal, 0u);
  EXPECT_EQ(Print(o.imports), "a, b");
  EXPECT_EQ(Print(o.exports), "\"y\"");
  EXPECT_EQ(Print(o.gridcmdargs), "7");
  EXPECT_EQ(Print(o.assignto), "t");
  EXPECT_EQ(o.firstarrayindex, -2);
  EXPECT_EQ(o.wait, 0u);
  EXPECT_EQ(o.nojob, 1u);
  EXPECT_TRUE(IsImmediate(o.printer));
  EXPECT_EQ(GridPrinterThreadId.load(), -1);
}

TEST_F(GridJobs, OptionAliasesSetAndGet) {
  MakeNodes(2);
  DAG arguments = builtin_test::Args("set = {a}, get = [b, \"c\"]");
  JobOptions o = LaunchDefaults(1);
  ParseJobOptions(GRID_JOB_RUN, 0, 2, &DagOp(arguments, 1), &o);
  EXPECT_EQ(Print(o.imports), "a");
  EXPECT_EQ(Print(o.exports), "b, \"c\"");
}

TEST_F(GridJobs, NojobWithAPrinterStartsThePrinterOnly) {
  MakeNodes(2);
  eval(Parse("gjPrinter := proc() NULL end proc"), nullptr, CurrentThreadState());
  EXPECT_EQ(Grid("6, 2, \"1\", printer = gjPrinter, nojob"), "\"1\"");
  EXPECT_GE(GridPrinterThreadId.load(), 0);
  EXPECT_TRUE(IsType(GridPrinter, PROC));
  EXPECT_EQ(Log(0), "");
  // A later job without a printer stops the thread: a thread left waiting
  // with no printer would end at its next wake-up with its id still set.
  EXPECT_EQ(Grid("6, 2, \"1\", clear = false"), "1");
  EXPECT_EQ(GridPrinterThreadId.load(), -1);
  EXPECT_TRUE(IsImmediate(GridPrinter));
}

TEST_F(GridJobs, OptionNumnodesAllNodesAndBelowZero) {
  MakeNodes(4);
  for (const char *text : {"numnodes = ALL_NODES", "numnodes = \"ALL_NODES\""}) {
    DAG arguments = builtin_test::Args(text);
    JobOptions o = LaunchDefaults(1);
    ParseJobOptions(GRID_JOB_RUN, 0, 1, &DagOp(arguments, 1), &o);
    EXPECT_EQ(o.numnodes, 4) << text;
  }
  JobOptions o = LaunchDefaults(-1);
  ParseJobOptions(GRID_JOB_RUN, 0, 0, nullptr, &o);
  EXPECT_EQ(o.numnodes, 4);
}

TEST_F(GridJobs, OptionErrors) {
  MakeNodes(2);
  struct Case {
    const char *options, *error;
  };
  const Case cases[] = {
      {"speed = 2", "invalid input: unrecognized option speed = 2"},
      {"3", "invalid input: unrecognized option 3"},
      {"\"clear\"", "invalid input: unrecognized option clear"},
      {"f(x) = 2", "invalid input: unrecognized option f(x) = 2"},
      {"printer = 3", "invalid input: Launch expects its 3rd argument, printer, to be of type procedure, but received 3"},
      {"imports = x", "invalid input: Launch expects its 3rd argument, imports, to be of type list, but received x"},
      {"exports = [1]",
       "invalid input: Launch expects its 3rd argument, exports, to be of type {list, set}({name, string}), but "
       "received [1]"},
      {"numnodes = 0", "invalid input: Launch expects its 3rd argument, numnodes, to be of type posint, but received 0"},
      {"clear = 1", "invalid input: Launch expects its 3rd argument, clear, to be of type truefalse, but received 1"},
      {"wait", ""},
      {"uneval = 2", "invalid input: Launch expects its 3rd argument, uneval, to be of type truefalse, but received 2"},
      {"firstarrayindex = 1/2",
       "invalid input: Launch expects its 3rd argument, firstarrayindex, to be of type integer, but received 1/2"},
  };
  for (const Case &c : cases) {
    DAG arguments = builtin_test::Args(std::string("1, \"x\", ") + c.options);
    JobOptions o = LaunchDefaults(1);
    std::string error = Raised([&] { ParseJobOptions(GRID_JOB_LAUNCH, 2, 3, &DagOp(arguments, 1), &o); });
    EXPECT_EQ(error, c.error) << c.options;
  }
  DAG arguments = builtin_test::Args("clear = 2");
  JobOptions o = LaunchDefaults(1);
  EXPECT_EQ(Raised([&] { ParseJobOptions(GRID_JOB_RUN, 0, 1, &DagOp(arguments, 1), &o); }),
            "invalid input: Run expects its 1st argument, clear, to be of type truefalse, but received 2");
}

// ---------------------------------------------------------------------------
// Import pairs
// ---------------------------------------------------------------------------

TEST_F(GridJobs, ImportPairsTakeValuesAndDropUnassignedNames) {
  MakeNodes(2);
  eval(Parse("gjA := 5"), nullptr, CurrentThreadState());
  eval(Parse("gjB := [1, 2]"), nullptr, CurrentThreadState());
  DAG imports = builtin_test::Args("'gjA', \"gjB\", 'gjUnassigned', gjC = 3");
  DAG pairs = GridImportPairs(imports);
  ASSERT_EQ(DagLength(pairs), 4u);
  std::vector<std::string> printed;
  for (Word k = 1; k < DagLength(pairs); k++) {
    DAG pair = DagOp(pairs, k);
    printed.push_back(Print(DagOp(pair, 1)) + " -> " + Print(DagOp(pair, 2)));
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"gjA -> 5", "gjB -> [1, 2]", "gjC -> 3"}));
  // Node 0 external: an equation is not assigned on the master.
  EXPECT_EQ(Print(eval(Parse("gjC"), nullptr, CurrentThreadState())), "gjC");
  GridAllExternal = 0;
  GridImportPairs(builtin_test::Args("gjD = 4"));
  EXPECT_EQ(Print(eval(Parse("gjD"), nullptr, CurrentThreadState())), "4");
  EXPECT_EQ(Raised([&] { GridImportPairs(builtin_test::Args("'gjA', 3")); }),
            "Launch imports must be a list of names, the 2nd item in the list is 3");
  EXPECT_EQ(DagLength(GridImportPairs(nullptr)), 1u);
}

TEST_F(GridJobs, ImportsAreAssignedQuotedOnTheNode) {
  MakeNodes(1);
  eval(Parse("gjE := x + 1"), nullptr, CurrentThreadState());
  AssignImportsOnNode(GridNodeTable[0], GridImportPairs(builtin_test::Args("'gjE'")));
  EXPECT_EQ(Log(0), "eval gjE := 'x+1'; ");
  EXPECT_EQ(NodeFake(0).globals["gjE"], "x+1");
}

// ---------------------------------------------------------------------------
// Launch
// ---------------------------------------------------------------------------

TEST_F(GridJobs, LaunchArgumentErrors) {
  MakeNodes(2);
  struct Case {
    const char *arguments, *error;
  };
  const Case cases[] = {
      {"6, 2", "invalid input: Launch expects 2 or more arguments, but received 1"},
      {"6, -1, \"x\"", "invalid input: Launch expects its 1st argument, numnodes, to be of type posint, but received -1"},
      {"6, 2, 3", "invalid input: Launch expects its 2nd argument, command, to be of type {string, procedure}, but "
                  "received 3"},
      {"6, 2, gjUnassignedCommand",
       "invalid input: Launch expects its 2nd argument, command, to be of type {string, procedure}, but received "
       "gjUnassignedCommand"},
      {"6, 2, \"x\", speed = 2", "invalid input: unrecognized option speed = 2"},
  };
  for (const Case &c : cases) EXPECT_EQ(GridError(c.arguments), c.error) << c.arguments;
  EXPECT_EQ(Log(0), "");
  GridIsMaster = 0;
  EXPECT_EQ(GridError("6, 2, \"x\""), "invalid input: Launch cannot be executed by a worker node");
}

TEST_F(GridJobs, LaunchOfZeroNodesTouchesNothing) {
  EXPECT_EQ(Grid("6, 0, \"x := 1\""), "NULL");
  EXPECT_LT(GridNodeCapacity.load(), 0);
}

TEST_F(GridJobs, LaunchOfTextRunsOnEveryNodeInOrder) {
  MakeNodes(2);
  eval(Parse("gjF := 5"), nullptr, CurrentThreadState());
  NodeFake(0).jobValue = "42";
  NodeFake(0).globals["gjY"] = "[7]";
  std::string result =
      Grid("6, 2, \"gjY := [7]; 42\", imports = ['gjF', 'gjUnassigned2'], exports = [\"gjY\", 'gjZ'], clear = false");
  EXPECT_EQ(result, "42");
  EXPECT_EQ(Log(0),
            "setup 2 1 1; eval gjF := '5'; text gjY := [7]; 42; replies; call-wait eval(gjY); call-wait eval(gjZ); ");
  EXPECT_EQ(Log(1), "setup 2 1 1; eval gjF := '5'; text gjY := [7]; 42; replies; ");
  EXPECT_EQ(Print(eval(Parse("gjY"), nullptr, CurrentThreadState())), "[7]");
  // An export the node left unassigned is not assigned on the master.
  EXPECT_EQ(Print(eval(Parse("gjZ"), nullptr, CurrentThreadState())), "gjZ");
  EXPECT_EQ(GridGeneration.load(), 2);
  EXPECT_EQ(GridNodeTable[0]->state.load(), GRID_NODE_IDLE);
  EXPECT_EQ(GridNodeTable[1]->state.load(), GRID_NODE_IDLE);
}

TEST_F(GridJobs, LaunchClearRestartsEveryExternalNode) {
  MakeNodes(2);
  EXPECT_EQ(Grid("6, 2, \"1\""), "1");
  EXPECT_EQ(Log(0), "setup 2 1 1; text 1; replies; text restart:; replies; ");
  EXPECT_EQ(Log(1), "setup 2 1 1; text 1; replies; text restart:; replies; ");
}

TEST_F(GridJobs, LaunchOnFewerNodesLeavesTheOthersAlone) {
  MakeNodes(3);
  // A node beyond those launched may be busy with a job of its own.
  GridNodeTable[2]->state = GRID_NODE_BUSY;
  EXPECT_EQ(Grid("6, 2, \"1\", clear = false"), "1");
  GridNodeTable[2]->state = GRID_NODE_IDLE;
  EXPECT_EQ(Log(2), "");
  EXPECT_EQ(GridNodeCount.load(), 2);
}

TEST_F(GridJobs, ProcedureCommandDropsResultsTextForwardsThem) {
  MakeNodes(2);
  eval(Parse("gjP := proc(a, b) a + b end proc"), nullptr, CurrentThreadState());
  NodeFake(1).jobValue = "11";
  EXPECT_EQ(Grid("6, 2, gjP, gridcmdargs = (3, 4), clear = false"), "1");
  EXPECT_EQ(Log(1), "setup 2 1 1; call proc (a, b) a+b end proc(3,4); replies; ");
  EXPECT_EQ(LookUpStreamHandler(GridStreamTable, "RESULT"), &DropNodeStream);
  EXPECT_EQ(Grid("6, 2, \"1\", clear = false"), "1");
  EXPECT_EQ(LookUpStreamHandler(GridStreamTable, "RESULT"), nullptr);
}

TEST_F(GridJobs, NojobReturnsTheCommand) {
  MakeNodes(2);
  eval(Parse("gjQ := proc() 1 end proc"), nullptr, CurrentThreadState());
  EXPECT_EQ(Grid("6, 2, gjQ, nojob"), "proc () 1 end proc");
  EXPECT_EQ(Grid("6, 2, \"x\", nojob = true"), "\"x\"");
  EXPECT_EQ(Log(0), "");
}

TEST_F(GridJobs, BusyNodesRefuseALaunch) {
  MakeNodes(2);
  GridNodeTable[1]->state = GRID_NODE_BUSY;
  EXPECT_EQ(GridError("6, 2, \"1\""), "node 1 is already running a job");
  EXPECT_EQ(Log(0), "");
  GridNodeTable[1]->state = GRID_NODE_IDLE;
  GridAllExternal = 0;
  LocalGridNode.state = GRID_NODE_BUSY;
  EXPECT_EQ(GridError("6, 2, \"1\", allexternal = false"), "node 0 is already running a job");
  LocalGridNode.state = GRID_NODE_IDLE;
}

TEST_F(GridJobs, LocalNode0RunsOnTheMaster) {
  MakeNodes(2, true);
  EXPECT_EQ(Grid("6, 2, \"gjL := 6; gjL + 1;  # the last value\", allexternal = false, clear = false"), "7");
  EXPECT_EQ(Print(eval(Parse("gjL"), nullptr, CurrentThreadState())), "6");
  EXPECT_EQ(Log(0), "");
  EXPECT_EQ(Log(1), "setup 2 0 1; text gjL := 6; gjL + 1;  # the last value; replies; ");
  eval(Parse("gjR := proc(a) a * 2 end proc"), nullptr, CurrentThreadState());
  EXPECT_EQ(Grid("6, 2, gjR, gridcmdargs = 21, allexternal = false, clear = false"), "42");
  EXPECT_EQ(LocalGridNode.state.load(), GRID_NODE_IDLE);
}

TEST_F(GridJobs, SwitchingToNode0ExternalTakesTheStoredPair) {
  MakeNodes(2, true);
  Node0RemotePort = 7100;
  MasterPort = 7200;
  SetGridSlotPort(1, 7200);
  EXPECT_EQ(Grid("6, 2, \"1\", clear = false"), "1");
  EXPECT_EQ(GridAllExternal.load(), 1u);
  EXPECT_EQ(GridSlotPort(1), 7100);
  EXPECT_EQ(Log(0), "setup 2 1 1; text 1; replies; ");
}

TEST_F(GridJobs, AStatusLineDueDoesNotHoldLaunchWaiting) {
  MakeNodes(2);
  // An event that no wait for threads ends on: Launch must not take it for one.
  KernelEventWord.fetch_or(kEventStatus);
  EXPECT_EQ(Grid("6, 2, \"1\", clear = false"), "1");
  KernelEventWord.fetch_and(~kEventStatus);
}

// An interrupt of the master while it waits for a Launch's jobs goes on to
// every node still running (a terminal host has no front-end link to pass it
// on), so the jobs end, the nodes stay usable, and the interrupt is the
// Launch's answer.
TEST_F(GridJobs, AnInterruptWhileLaunchWaitsReachesTheRunningNodes) {
  MakeNodes(3);
  for (int64_t k = 0; k < 3; k++) NodeFake(k).holdJob = true;
  std::vector<FakeKernel *> fakes = {&NodeFake(0), &NodeFake(1), &NodeFake(2)};
  // The user's interrupt comes once every job is running.
  std::thread user([&fakes] {
    for (FakeKernel *f : fakes) {
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(f->m);
          if (f->holding) break;
        }
        std::this_thread::yield();
      }
    }
    SetEventBits(kEventInterrupt);
  });
  std::string error = Raised([] { Grid("6, 3, \"1\", clear = false"); });
  user.join();
  EXPECT_EQ(error, "interrupted");
  for (int64_t k = 0; k < 3; k++) {
    // Node 0's end may interrupt a node once more before its job thread saw
    // the first interrupt end the job.
    EXPECT_GE(NodeFake(k).interrupts, 1) << k;
    EXPECT_EQ(GridNodeTable[k]->state.load(), GRID_NODE_IDLE) << k;
    NodeFake(k).holdJob = false;
  }
  EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u);
  EXPECT_EQ(Grid("6, 3, \"1\", clear = false"), "1");
}

// Likewise for a Run that waits for all nodes: the interrupt is its answer,
// and the nodes it reached end their jobs.
TEST_F(GridJobs, AnInterruptWhileRunWaitsReachesTheRunningNodes) {
  MakeNodes(2);
  std::vector<FakeKernel *> fakes = {&NodeFake(0), &NodeFake(1)};
  for (FakeKernel *f : fakes) f->holdJob = true;
  std::thread user([&fakes] {
    for (FakeKernel *f : fakes) {
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(f->m);
          if (f->holding) break;
        }
        std::this_thread::yield();
      }
    }
    SetEventBits(kEventInterrupt);
  });
  std::string error = Raised([] {
    DAG arguments[] = {Parse("\"1\""), naminstall("wait")};
    GridRun(2, arguments);
  });
  user.join();
  EXPECT_EQ(error, "interrupted");
  for (int64_t k = 0; k < 2; k++) {
    EXPECT_EQ(NodeFake(k).interrupts, 1) << k;
    while (GridNodeTable[k]->state.load() != GRID_NODE_IDLE) std::this_thread::yield();
    NodeFake(k).holdJob = false;
  }
}

TEST_F(GridJobs, NodesStillRunningWhenNode0EndsAreInterrupted) {
  MakeNodes(3);
  NodeFake(1).holdJob = true;
  NodeFake(2).holdJob = true;
  EXPECT_EQ(Grid("6, 3, \"1\", clear = false"), "1");
  EXPECT_EQ(NodeFake(0).interrupts, 0);
  EXPECT_EQ(NodeFake(1).interrupts, 1);
  EXPECT_EQ(NodeFake(2).interrupts, 1);
  // Each interrupted node's job thread sent an empty statement, which takes
  // an interrupt that came after the job had ended: it must not end the next.
  for (int64_t k = 1; k <= 2; k++) {
    EXPECT_EQ(GridNodeTable[k]->interrupted, 0u);
    EXPECT_EQ(GridNodeTable[k]->state.load(), GRID_NODE_IDLE);
    std::vector<std::string> &log = NodeFake(k).log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "text NULL;");
    EXPECT_EQ(log.back(), "replies");
  }
  EXPECT_EQ(std::count(NodeFake(0).log.begin(), NodeFake(0).log.end(), "text NULL;"), 0);
}


// ---------------------------------------------------------------------------
// Node kernels that are kserver processes of this machine
// ---------------------------------------------------------------------------

RemoteKernel *StartBuiltKserver(char *message, int argc, char **argv, const char *key) {
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, key, message, argc, argv, KOVRA_KSERVER, nullptr);
}

bool ProcessEnded(pid_t pid) {
  for (int i = 0; i < 2000000; i++) {
    errno = 0;
    if (waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) != 0) return true;
    sched_yield();
  }
  return false;
}

// The first statement of a node's text: the node kernel is a fresh one.
const std::string kDefine = "GridInterface := proc() option builtin = GridInterface; end proc: ";

class KrfPortGridJobs : public GridJobs {
 protected:
  void SetUp() override {
    GridJobs::SetUp();
    GridLink = ClientLibraryGridCalls();
    GridLink.start = StartBuiltKserver;
  }
  void TearDown() override {
    std::vector<pid_t> pids;
    for (int64_t k = 0; GridNodeTable != nullptr && k < GridNodeCapacity; k++)
      if (GridNodeTable[k] != nullptr && GridNodeTable[k]->connection != nullptr)
        pids.push_back(pid_t(GridNodeTable[k]->connection->processInfo.process));
    GridIsMaster = 1;
    ShutDownGrid();
    for (pid_t pid : pids) EXPECT_TRUE(ProcessEnded(pid)) << pid;
    GridJobs::TearDown();
  }

  // The Grid set up with n kserver nodes, node 0 external; GridInterface is
  // reached, as the Grid package reaches it, by a procedure of the builtin.
  void StartNodes(int64_t n) {
    ASSERT_EQ(Eval("GridInterface := proc() option builtin = GridInterface; end proc"),
              "proc () option builtin = GridInterface; end proc");
    GridAllExternal = 1;
    std::string error = Raised([&] { GrowGrid(n); });
    ASSERT_EQ(error, "");
    ASSERT_EQ(GridNodeCount.load(), n);
  }

  static std::string Eval(const std::string &text) {
    std::string out;
    std::string error = Raised([&] { out = Print(eval(Parse(text), nullptr, CurrentThreadState())); });
    return error.empty() ? out : "Error, " + error;
  }
};

TEST_F(KrfPortGridJobs, LaunchOnTwoNodesWithImportsExportsAndMessages) {
  StartNodes(2);
  EXPECT_EQ(Eval("GridInterface(2)"), "2");
  EXPECT_EQ(Eval("GridInterface(7)"), "2, 2");
  // Text on every node; node 0's value is the result, its export comes back.
  EXPECT_EQ(Eval("GridInterface(6, 2, \"" + kDefine + "gjN := 10 + GridInterface(1); gjN\", exports = [\"gjN\"])"),
            "10");
  EXPECT_EQ(Eval("gjN"), "10");
  // The restart of clear took the nodes' names away.
  EXPECT_EQ(Eval("GridInterface(6, 2, \"" + kDefine + "[gjN, GridInterface(2)]\")"), "[gjN, 2]");
  EXPECT_EQ(Eval("gjI := 5"), "5");
  EXPECT_EQ(Eval("GridInterface(6, 2, \"gjI * 2\", imports = ['gjI'])"), "10");
  EXPECT_EQ(Eval("gjPr := proc(a) a + 100 * GridInterface(1) end proc"), "proc (a) a+100*GridInterface(1) end proc");
  EXPECT_EQ(Eval("GridInterface(6, 2, gjPr, gridcmdargs = 3, imports = ['GridInterface'])"), "3");
  // Node to node: node 1 answers node 0 twice over one connection.
  std::string exchange =
      "GridInterface(6, 2, \"" + std::string(kDefine) + "if GridInterface(1) = 0 then GridInterface(3, 1, 42); a := GridInterface(4, 1); "
      "GridInterface(3, 1, a); [a, GridInterface(4, 1)] else v := GridInterface(4, 0); GridInterface(3, 0, v + 1); "
      "w := GridInterface(4, 0); GridInterface(3, 0, w + 1) end if\")";
  EXPECT_EQ(Eval(exchange), "[43, 44]");
  // A message of the last generation is left unread; the next Launch never
  // sees it. (The barrier keeps node 1 from being interrupted in its send.)
  EXPECT_EQ(Eval("GridInterface(6, 2, \"" + kDefine + "if GridInterface(1) = 1 then GridInterface(3, 0, old) end if; GridInterface(9); 0\")"),
            "0");
  EXPECT_EQ(Eval("GridInterface(6, 2, \"" + kDefine + "if GridInterface(1) = 1 then GridInterface(3, 0, new); 7 else "
                 "GridInterface(4, 1) end if\", clear = false)"),
            "new");
  EXPECT_EQ(Eval("GridInterface(12)"), "NULL");
  EXPECT_EQ(Eval("GridInterface(14)"), "0");
  // Without clear the nodes keep their values (node 1 may have been
  // interrupted before its last statement: node 0's is the one asked for).
  EXPECT_EQ(Eval("GridInterface(13, 0)"), "new");
}

// Two nodes that wait for each other: no poll finds a node running, and the
// 41st such poll declares the deadlock, whose interrupt ends both jobs.
TEST_F(KrfPortGridJobs, NodesWaitingForEachOtherAreADeadlock) {
  StartNodes(2);
  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  std::thread monitor([&] {
    while (!done) {
      bool waiting = GridNodeTable[0]->state == GRID_NODE_RECEIVING && GridNodeTable[1]->state == GRID_NODE_RECEIVING;
      if (!waiting || GridDeadlockDeclared != 0) {
        sched_yield();
        continue;
      }
      polls++;
      GridDeadlockStep();
    }
  });
  std::string answer =
      Eval("GridInterface(6, 2, \"" + kDefine + "GridInterface(4, 1 - GridInterface(1));\", clear = false)");
  done = true;
  monitor.join();
  EXPECT_GE(polls.load(), 41) << answer;
  EXPECT_EQ(GridDeadlockDeclared.load(), 0u);
  EXPECT_TRUE(answer == "NULL" || answer == "Error, interrupted") << answer;
  EXPECT_EQ(GridNodeTable[0]->state.load(), GRID_NODE_IDLE);
  EXPECT_EQ(GridNodeTable[1]->state.load(), GRID_NODE_IDLE);
  // The nodes are usable afterwards.
  EXPECT_EQ(Eval("GridInterface(6, 2, \"5;\")"), "5");
}

TEST_F(KrfPortGridJobs, AnySourceTakesTheLowestNodeAfterABarrier) {
  StartNodes(4);
  EXPECT_EQ(Eval("GridInterface(7, total, running)"), "4, false");
  EXPECT_EQ(Eval("GridInterface(6, 4, \"" + kDefine + "if GridInterface(1) > 0 then GridInterface(3, 0, GridInterface(1)); "
                 "GridInterface(9); 0 else GridInterface(9); [GridInterface(4, ANY_SOURCE), "
                 "GridInterface(4, ANY_SOURCE), GridInterface(4)] end if\")"),
            "[1, 2, 3]");
}

}  // namespace
