// Run with stand-in node kernels: node specifications and their errors, the
// equations of `assign`, quoted parts kept quoted, the results stored on the
// master (one value, or an Array with an element per node) and the warnings
// of a failed store, busy nodes; and, in KrfPortGridRun, Run on kserver
// node processes of this machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "link/grid.h"
#include "link/grid_run.h"
#include "link/kovra_client.h"
#include "numbers/numbers.h"
#include "threads/threads.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

// ---------------------------------------------------------------------------
// Stand-in node kernels: what Run asked of each node, and the node's value.
// Job threads write beside the test's thread, hence the lock.
// ---------------------------------------------------------------------------

struct RunLog {
  std::mutex lock;
  std::vector<std::string> jobs;     // "k: job"
  std::vector<std::string> setups;   // "k: count mode generation"
  std::vector<std::string> assigns;  // "k: statement"
  std::map<int, std::string> values; // a node's last result, .k text
};
RunLog *Log = new RunLog;

int NodeNumber(RemoteKernel *rk) { return rk->handleNumber; }

void Record(std::vector<std::string> *into, RemoteKernel *rk, const std::string &text) {
  std::lock_guard<std::mutex> hold(Log->lock);
  into->push_back(std::to_string(NodeNumber(rk)) + ": " + text);
}

void StandInEvaluate(RemoteKernel *rk, DAG value, StreamTable *, void *) { Record(&Log->assigns, rk, Print(value)); }
void StandInSetup(RemoteKernel *rk, int32_t count, int32_t mode, int32_t generation) {
  Record(&Log->setups, rk, std::to_string(count) + " " + std::to_string(mode) + " " + std::to_string(generation));
}
void StandInText(RemoteKernel *rk, const char *text) { Record(&Log->jobs, rk, text); }
void StandInCall(RemoteKernel *rk, DAG value, int, StreamTable *, void *) { Record(&Log->jobs, rk, Print(value)); }
void StandInReplies(RemoteKernel *, StreamTable *, void *) {}
char *StandInLastResult(RemoteKernel *rk) {
  std::lock_guard<std::mutex> hold(Log->lock);
  auto it = Log->values.find(NodeNumber(rk));
  return it == Log->values.end() ? nullptr : strdup(it->second.c_str());
}
void StandInInterrupt(RemoteKernel *) {}
void StandInDisconnect(RemoteKernel *) {}
void StandInRelease(RemoteKernel *rk) { free(rk); }

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class GridRunTest : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(Log->lock);
      Log->jobs.clear();
      Log->setups.clear();
      Log->assigns.clear();
      Log->values.clear();
    }
    saved_ = GridLink;
    GridLink = GridLinkCalls{nullptr,      StandInEvaluate, StandInInterrupt, StandInDisconnect, StandInRelease,
                             StandInSetup, StandInText,     StandInCall,      StandInReplies,    StandInLastResult};
    SetMultithreadedMode(1);
    InitGridLocks();
    GridIsMaster = 1;
    GridOwnNode = -1;
    GridGeneration = 3;
    GridDeadlockDeclared = 0;
  }

  void TearDown() override {
    WaitForGridJobThreads();
    GridIsMaster = 1;
    ShutDownGrid();
    GridLink = saved_;
    GridAllExternal = 1;
  }

  // n idle external nodes with stand-in links, node k's value 10 k.
  void MakeNodes(int64_t n) {
    GridAllExternal = 1;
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
      node->connection->handleNumber = int32_t(k);
      node->connection->socket = -1;
      node->interfaceVariables = InterfaceTemplate;
      node->interfaceVariables.plotoptions = nullptr;
      node->jobThread = -1;
      pthread_mutex_init(&node->lock, nullptr);
      node->state = GRID_NODE_IDLE;
      GridNodeTable[k] = node;
      Log->values[int(k)] = ClientDotKText(NewInteger(10 * k));
    }
    LocalGridNode.state = GRID_NODE_IDLE;
    pthread_mutex_init(&LocalGridNode.lock, nullptr);
  }

  DAG Run(const std::string &arguments) {
    DAG value = eval(Parse("localGridInterfaceRun(" + arguments + ")"), nullptr, CurrentThreadState());
    WaitForGridJobThreads();
    return value;
  }
  std::string RunText(const std::string &arguments) { return Print(Run(arguments)); }
  std::string RunError(const std::string &arguments) {
    return Raised([&] { Run(arguments); });
  }
  std::string Value(const std::string &text) { return Print(eval(Parse(text), nullptr, CurrentThreadState())); }
  std::vector<std::string> Jobs() {
    std::lock_guard<std::mutex> hold(Log->lock);
    return Sorted(Log->jobs);
  }

  GridLinkCalls saved_;
};

// ---------------------------------------------------------------------------
// Node specifications, commands and options
// ---------------------------------------------------------------------------

TEST_F(GridRunTest, NodeSpecificationsAndArgumentErrorsComeBeforeAnyJob) {
  MakeNodes(4);
  struct Case {
    const char *arguments;
    const char *error;
  } cases[] = {
      {"", "invalid input: Run expects 1 or more arguments, but received 0"},
      {"2", "invalid input: Run expects 2 or more arguments, but received 1"},
      {"7, f", "invalid input: 7 is not a valid node number"},
      {"4, f", "invalid input: 4 is not a valid node number"},
      {"2^70, f", "invalid input: 1180591620717411303424 is not a valid node number"},
      {"{1, 4}, f", "invalid input: 4 is not a valid node number"},
      {"{1, -1}, f", "invalid input: -1 is not a valid node number"},
      {"1..9, f", "invalid input: 9 is not a valid node number"},
      {"-1..2, f", "invalid input: -1 is not a valid node number"},
      {"1, f, speed = 2", "invalid input: unrecognized option speed = 2"},
      {"1, f, [1], 3", "invalid input: unrecognized option 3"},
      {"assign, [f(x)]", "invalid left hand side in assignment, f(x)"},
      {"assign, [3]", "invalid left hand side in assignment, 3"},
  };
  for (const Case &c : cases) EXPECT_EQ(RunError(c.arguments), c.error) << c.arguments;
  EXPECT_EQ(Jobs(), std::vector<std::string>{});

  DAG set = Parse("{1}");
  EXPECT_EQ(Raised([&] { GridRun(1, &set); }), "invalid input: command missing in Run command");
  GridIsMaster = 0;
  EXPECT_EQ(Raised([&] { GridRun(1, &set); }), "invalid input: Run cannot be executed by a worker node");
}

TEST_F(GridRunTest, ANegativeFirstArgumentIsTheCommandForAllNodes) {
  MakeNodes(2);
  DAG arguments[] = {ImmediateInt(-1), Parse("[5]")};
  EXPECT_EQ(Raised([&] { GridRun(2, arguments); }), "");
  WaitForGridJobThreads();
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"0: (-1)(5)", "1: (-1)(5)"}));
}

TEST_F(GridRunTest, JobsGoToTheNamedNodesWithTheirArgumentsAndSetUp) {
  MakeNodes(4);
  EXPECT_EQ(RunText("2, f, [x, 1]"), "NULL") << "one node, not waiting";
  EXPECT_EQ(Jobs(), std::vector<std::string>{"2: f(x,1)"});
  EXPECT_EQ(Log->setups, std::vector<std::string>{"2: 4 1 3"});
  EXPECT_EQ(RunText("{3, 1}, \"y := 2;\", wait = false"), "NULL");
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"1: y := 2;", "2: f(x,1)", "3: y := 2;"}));
  Log->jobs.clear();
  EXPECT_EQ(RunText("0..1, g, wait = false"), "NULL");
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"0: g()", "1: g()"}));
  for (int k = 0; k < 4; k++) EXPECT_EQ(GridNodeTable[k]->state.load(), GRID_NODE_IDLE) << k;
  EXPECT_EQ(GridNodeTable[0]->job, nullptr);
  EXPECT_EQ(GridNodeTable[0]->target, nullptr);
}

TEST_F(GridRunTest, ImportsAreAssignedOnTheNodeBeforeItsJob) {
  MakeNodes(2);
  Value("q := 5");
  EXPECT_EQ(RunText("1, f, imports = ['q', r]"), "NULL");
  EXPECT_EQ(Log->assigns, std::vector<std::string>{"1: q := '5'"});
  Value("q := 'q'");
}

// ---------------------------------------------------------------------------
// Results on the master
// ---------------------------------------------------------------------------

TEST_F(GridRunTest, WaitingJobsStoreOneValueOrAnArrayOverTheirNodes) {
  MakeNodes(4);
  struct Case {
    const char *arguments;
    const char *result;
    const char *check;  // what the target holds afterwards
    const char *held;
  } cases[] = {
      {"f", "Array(0..3, [0,10,20,30])", "", ""},
      {"f, firstarrayindex = 1", "Array(1..4, [0,10,20,30])", "", ""},
      {"1..2, f, assignto = A", "Array(1..2, [10,20])", "A[2]", "20"},
      {"{3, 1}, f, firstarrayindex = 1, assignto = B", "Array(2..4, [10,0,30])", "B[4]", "30"},
      {"3, f, wait, assignto = C", "30", "C", "30"},
      {"3, f, assignto = D", "NULL", "D", "30"},
      {"1..2, f, wait = false, assignto = E", "NULL", "E[1]", "10"},
      {"2, f, wait, assignto = F[7]", "F[7]", "F[7]", "20"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RunText(c.arguments), c.result) << c.arguments;
    if (c.check[0] != '\0') {
      EXPECT_EQ(Value(c.check), c.held) << c.arguments;
    }
  }
  for (const char *name : {"A", "B", "C", "D", "E", "F"}) Value(std::string(name) + " := '" + name + "'");
}

TEST_F(GridRunTest, AFailedStoreIsAWarningWithTheErrorsOwnText) {
  MakeNodes(2);
  GridNode *node = GridNodeTable[1];
  ClearRecordedWarnings();
  node->target = naminstall("Pi");
  // Job threads store under a trap of their own, as Raised gives one here.
  EXPECT_EQ(Raised([&] { StoreRunResult(node, NewInteger(4)); }), "");
  node->target = naminstall("Pi");
  node->elementResult = 1;
  node->firstArrayIndex = 5;
  EXPECT_EQ(Raised([&] { StoreRunResult(node, NewInteger(4)); }), "");
  ASSERT_EQ(RecordedWarningCount(), 2);
  EXPECT_EQ(std::string(RecordedWarningAt(0).text),
            "Run: unable to set assignto result due to error:  attempting to assign to `Pi` which is protected.  "
            "Try declaring `local Pi`; see ?protect for details.");
  EXPECT_EQ(RecordedWarningAt(0).level, 2);
  EXPECT_EQ(std::string(RecordedWarningAt(1).text),
            "Run: unable to set assignto result due to error:  attempting to assign to array/table `Pi` which is "
            "protected.  Try declaring `local Pi`; see ?protect for details.")
      << "the element for the node: Pi[5 + 1]";
  // An error with arguments: each goes into its place in the warning.
  Value("`index/refuse` := proc(index, t, value) error \"cannot store %1 at %2 of %3\", value[1], index[1], 7 end proc");
  Value("RT := table(refuse)");
  node->target = naminstall("RT");
  EXPECT_EQ(Raised([&] { StoreRunResult(node, NewInteger(4)); }), "");
  ASSERT_EQ(RecordedWarningCount(), 3);
  EXPECT_EQ(std::string(RecordedWarningAt(2).text), "Run: unable to set assignto result due to error:  cannot store 4 at 6 of 7");
  Value("RT := 'RT'");
  node->target = nullptr;
  node->elementResult = 0;
}

// ---------------------------------------------------------------------------
// assign and quoted parts
// ---------------------------------------------------------------------------

TEST_F(GridRunTest, AssignSendsEquationsOfTheNamesWithValues) {
  MakeNodes(2);
  Value("x := 5");
  Value("T[1] := 7");
  EXPECT_EQ(RunText("1, assign, [x, y = 2, z, 'w' = 3, T[1], ''v'' = 4]"), "NULL");
  EXPECT_EQ(Jobs(), std::vector<std::string>{"1: assign(('x') = 5,('y') = 2,('T[1]') = 7)"});
  DAG arguments = Parse("(x, u)");
  EXPECT_EQ(Print(RunAssignments(arguments, CurrentThreadState())), "('x') = 5");
  Value("x := 'x'");
  Value("T := 'T'");
}

TEST_F(GridRunTest, QuotedPartsGetOneNameEachAndUnquotedNodesStayShared) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG table = newhashtab(256);
  DAG x = Parse("[a, 'b + 1', f('b + 1', 'c'), g(h(2))]");
  DAG out = ProtectQuotedParts(x, table, state);
  EXPECT_EQ(CountHashEntries(table), 2);
  ASSERT_TRUE(IsType(out, LIST));
  DAG elements = DagOp(out, 1), original = DagOp(x, 1);
  DAG name = DagOp(elements, 2);
  ASSERT_TRUE(IsType(name, NAME));
  EXPECT_STREQ(DagText(name), "_Z");
  EXPECT_NE(name, naminstall("_Z")) << "a local name, not installed";
  DAG call = DagOp(elements, 3);
  EXPECT_EQ(DagOp(DagOp(call, 2), 1), name) << "the same quoted node, the same name";
  EXPECT_NE(DagOp(DagOp(call, 2), 2), name);
  EXPECT_EQ(DagOp(elements, 1), DagOp(original, 1));
  EXPECT_EQ(DagOp(elements, 4), DagOp(original, 4)) << "a node without quoted parts is not copied";
  EXPECT_EQ(Print(x), "[a, 'b+1', f('b+1','c'), g(h(2))]") << "the expression itself is unchanged";

  DAG plain = Parse("[a, f(2), \"s\"]");
  EXPECT_EQ(ProtectQuotedParts(plain, newhashtab(256), state), plain);
}

TEST_F(GridRunTest, UnevalDeliversTheQuotedPartsStillQuoted) {
  MakeNodes(2);
  Value("b := 3");
  struct Case {
    const char *arguments;
    const char *job;
  } cases[] = {
      {"1, f, [b, 'b + 1', ['b']], uneval", "1: f(3,'b+1',['b'])"},
      {"1, f, [b, 'b + 1'], uneval = true", "1: f(3,'b+1')"},
      {"1, f, [b, 'b + 1'], uneval = false", "1: f(3,b+1)"},
      {"1, f, [b, 'b + 1']", "1: f(3,b+1)"},
  };
  for (const Case &c : cases) {
    Log->jobs.clear();
    EXPECT_EQ(RunText(c.arguments), "NULL") << c.arguments;
    EXPECT_EQ(Jobs(), std::vector<std::string>{c.job}) << c.arguments;
  }
  Value("b := 'b'");
}

// ---------------------------------------------------------------------------
// Busy nodes and the node count
// ---------------------------------------------------------------------------

TEST_F(GridRunTest, BusyNodesRefuseNewJobsAndCountChanges) {
  MakeNodes(4);
  GridNodeTable[2]->state = GRID_NODE_BUSY;
  struct Case {
    const char *arguments;
    const char *error;
  } cases[] = {
      {"2, f", "node 2 is already running a job"},
      {"f", "cannot start a new job on all nodes when one or more nodes is busy"},
      {"1..3, f", "cannot start a new job on all nodes when one or more nodes is busy"},
      {"{0, 2}, f", "cannot start a new job on all nodes when one or more nodes is busy"},
      {"1, f, numnodes = 3", "cannot change the number of compute nodes when one or more nodes is busy"},
  };
  for (const Case &c : cases) EXPECT_EQ(RunError(c.arguments), c.error) << c.arguments;
  EXPECT_EQ(Jobs(), std::vector<std::string>{});
  EXPECT_EQ(GridNodeCount.load(), 4);
  EXPECT_EQ(RunText("{1, 3}, f, wait = false"), "NULL") << "the idle ones still run";
  GridNodeTable[2]->state = GRID_NODE_IDLE;

  GridAllExternal = 0;
  LocalGridNode.state = GRID_NODE_BUSY;
  EXPECT_EQ(RunError("1, f"), "cannot change to allexternal=true when local node 0 is busy");
  LocalGridNode.state = GRID_NODE_IDLE;
  EXPECT_EQ(GridAllExternal.load(), 0u);
}

TEST_F(GridRunTest, AChangedCountOrALocalNodeZeroSetsUpEveryNodeUsed) {
  MakeNodes(4);
  EXPECT_EQ(RunText("f, numnodes = 2"), "Array(0..1, [0,10])");
  EXPECT_EQ(GridNodeCount.load(), 2);
  EXPECT_EQ(Sorted(Log->setups), (std::vector<std::string>{"0: 2 1 3", "0: 2 1 3", "1: 2 1 3", "1: 2 1 3"}))
      << "the set-up of the count, then each job's own";
  Log->setups.clear();
  EXPECT_EQ(RunError("3, f"), "invalid input: 3 is not a valid node number") << "the count in force";

  GridAllExternal = 0;
  EXPECT_EQ(RunText("1, f, numnodes = 2"), "NULL");
  EXPECT_EQ(GridAllExternal.load(), 1u) << "node 0 becomes external";
  EXPECT_EQ(Sorted(Log->setups), (std::vector<std::string>{"0: 2 1 3", "1: 2 1 3", "1: 2 1 3"}));
}

TEST_F(GridRunTest, ADeclaredDeadlockIsAWarningForSeveralNodesAndAnErrorForOne) {
  MakeNodes(2);
  ClearRecordedWarnings();
  GridDeadlockDeclared = 1;
  EXPECT_EQ(RunText("f"), "Array(0..1, [0,10])");
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "grid deadlock detected");
  EXPECT_EQ(GridDeadlockDeclared.load(), 0u) << "reported once";
  EXPECT_EQ(RunText("f, wait = false"), "NULL");
  EXPECT_EQ(RecordedWarningCount(), 1) << "no wait, no report";
  GridDeadlockDeclared = 1;
  EXPECT_EQ(RunError("1, f, wait"), "grid deadlock detected");
  EXPECT_EQ(GridDeadlockDeclared.load(), 0u);
  EXPECT_EQ(RunText("1, f, wait, assignto = G"), "10");
  EXPECT_EQ(RecordedWarningCount(), 1);
  Value("G := 'G'");
}

// ---------------------------------------------------------------------------
// Node kernels that are kserver processes of this machine
// ---------------------------------------------------------------------------

RemoteKernel *StartBuiltKserver(char *message, int argc, char **argv, const char *key) {
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, key, message, argc, argv, KOVRA_KSERVER, nullptr);
}

class KrfPortGridRun : public GridRunTest {
 protected:
  void SetUp() override {
    GridRunTest::SetUp();
    GridLink = ClientLibraryGridCalls();
    GridLink.start = StartBuiltKserver;
  }
};

TEST_F(KrfPortGridRun, JobsOnNodeKernelsStoreTheirValuesOnTheMaster) {
  int64_t cpus = KernelOptions.numcpus;
  KernelOptions.numcpus = 2;
  GridAllExternal = 1;
  std::string error = Raised([] { SetUpGrid(); });
  KernelOptions.numcpus = cpus;
  ASSERT_EQ(error, "");
  ASSERT_EQ(GridNodeCount.load(), 2);
  EXPECT_EQ(RunText("\"6 * 7;\""), "Array(0..1, [42,42])");
  EXPECT_EQ(RunText("1, igcd, [12, 18], wait, assignto = RA"), "6");
  Value("x := 5");
  EXPECT_EQ(RunText("0..1, assign, [x, y = 2]"), "Array(0..1, ['',''])");
  EXPECT_EQ(RunText("1, \"[x, y];\", wait, assignto = RB"), "[5, 2]");
  EXPECT_EQ(RunText("0, f, [''w''], uneval, wait, assignto = RC"), "f('w')") << "the node got it quoted";
  EXPECT_EQ(RunText("0, f, [''w''], wait, assignto = RC"), "f(w)");
  Value("x := 'x'");
  std::vector<pid_t> pids;
  for (int k = 0; k < 2; k++) pids.push_back(pid_t(GridNodeTable[k]->connection->processInfo.process));
  ShutDownGrid();
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace
