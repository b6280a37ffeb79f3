// The Python bridge from the kernel's side: PythonInterface against the real
// CPython through kpython (value kinds, object identity, releases, errors, a
// server that dies, random nested values against a model of the conversion
// rules), and against a scripted server on a socket pair for the wire cases
// a real server never sends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "link/krf.h"
#include "link/python_wire.h"
#include "numbers/numbers.h"
#include "store/foreign.h"

namespace {

using builtin_test::Args;
using builtin_test::Print;
using builtin_test::Raised;
namespace pw = python_wire;

constexpr int kPythonInterfaceCode = 616;

DAG PyRaw(const std::string &args) { return builtin_test::Call(kPythonInterfaceCode, Args(args)); }
// The result; an error fails the test.
DAG Py(const std::string &args) {
  DAG r = nullptr;
  std::string error = Raised([&] { r = PyRaw(args); });
  if (!error.empty()) ADD_FAILURE() << args << ": " << error;
  return r;
}
// The printed result, or the error's message after "Error, ".
std::string PyText(const std::string &args) {
  std::string text;
  std::string error = Raised([&] { text = Print(PyRaw(args)); });
  return error.empty() ? text : "Error, " + error;
}
std::string PyError(const std::string &args) {
  return Raised([&] { PyRaw(args); });
}

class PythonBridgeTest : public builtin_test::BuiltinTest {
 protected:
  static void SetUpTestSuite() {
    builtin_test::BuiltinTest::SetUpTestSuite();
    SetPythonServerProgram(KOVRA_KPYTHON);
  }
};

// ---------------------------------------------------------------------------
// The real server
// ---------------------------------------------------------------------------

TEST_F(PythonBridgeTest, ValueKindsComeBackAsKernelValues) {
  struct Case {
    const char *python;
    const char *printed;
  } cases[] = {
      {"2**70", "1180591620717411303424"},
      {"-2**70", "-1180591620717411303424"},
      {"2**63 - 1", "9223372036854775807"},
      {"-2**63", "-9223372036854775808"},
      {"2**64", "18446744073709551616"},
      {"2**32", "4294967296"},
      {"-1", "-1"},
      {"0", "0"},
      {"1.5", "1.5"},
      {"float('inf')", "HFloat(infinity)"},
      {"float('-inf')", "HFloat(-infinity)"},
      {"float('nan')", "HFloat(undefined)"},
      {"True", "true"},
      {"False", "false"},
      {"None", "None"},
      {"'café'", "\"café\""},
      {"''", "\"\""},
      {"[]", "[]"},
      {"[1, [2, ['x', [None]]], 2.5]", "[1, [2, [\"x\", [None]]], 2.5]"},
      {"complex(1, -2)", "1.-2.*I"},
  };
  for (const Case &c : cases) EXPECT_EQ(PyText(std::string("1, \"") + c.python + "\""), c.printed) << c.python;
}

TEST_F(PythonBridgeTest, ValuesSentAsTheirItems) {
  struct Case {
    const char *args;
    const char *printed;
  } cases[] = {
      {"6, \"repr\", 1/3", "\"0.3333333333333333\""},
      {"6, \"repr\", -infinity", "\"-inf\""},
      {"6, \"repr\", infinity", "\"inf\""},
      {"6, \"repr\", undefined", "\"nan\""},
      {"6, \"repr\", Float(infinity)", "\"inf\""},
      {"6, \"repr\", Float(-infinity)", "\"-inf\""},
      {"6, \"repr\", Float(undefined)", "\"nan\""},
      {"6, \"repr\", HFloat(infinity)", "\"inf\""},
      {"6, \"repr\", HFloat(-infinity)", "\"-inf\""},
      {"6, \"repr\", [1, ``]", "\"[1, '']\""},
      {"6, \"repr\", [1, `a b`]", "\"[1, 'a b']\""},
      {"6, \"repr\", True", "\"True\""},
      {"6, \"repr\", \"True\"", "\"'True'\""},
      {"6, \"repr\", abc", "\"'abc'\""},
      {"6, \"repr\", [1, \"a\", [true]]", "\"[1, 'a', [True]]\""},
      {"6, \"repr\", []", "\"[]\""},
      {"6, \"repr\", 10^30", "\"1000000000000000000000000000000\""},
      {"6, \"dict\", a = 1, b = [2]", "<Python object: {'a': 1, 'b': [2]}>"},
  };
  for (const Case &c : cases) EXPECT_EQ(PyText(c.args), c.printed) << c.args;
  // An unassigned name in a list of numbers reaches Python as an identifier.
  EXPECT_EQ(PyError("6, \"repr\", [1, 2.5, undefined_here]"), "NameError\nname 'undefined_here' is not defined");
  for (const char *refused : {"4, v, [1, -infinity]", "4, v, [a = 1]", "4, v, a + b", "4, v, x = 3"})
    EXPECT_EQ(PyError(refused).rfind("invalid input: unable to convert ", 0), 0u) << refused;
  // The server is still in step after the refusals.
  EXPECT_EQ(PyText("1, \"6*7\""), "42");
}

TEST_F(PythonBridgeTest, OneNodePerObjectWhileItLives) {
  DAG a = Py("1, \"[1, 2]\", python");
  ASSERT_TRUE(IsType(a, FOREIGN));
  DAG set = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(set, 1) = ImmediateInt(4);
  DagOp(set, 2) = naminstall("kept");
  DagOp(set, 3) = a;
  EXPECT_EQ(Print(builtin_test::Call(kPythonInterfaceCode, set)), "true");
  DAG again = Py("1, \"kept\", python");
  EXPECT_EQ(again, a);
  DAG other = Py("1, \"[1, 2]\", python");
  EXPECT_NE(other, a);
  EXPECT_EQ(Print(a), "<Python object: [1, 2]>");
  // Held references are the table's entries.
  DAG stats = Py("8");
  ASSERT_TRUE(IsType(stats, EXPSEQ)) << Print(stats);
  EXPECT_GE(IntegerValue(DagOp(stats, 1)), 2);
}

// Objects made in a frame of their own, so that no slot of the test's frame
// keeps one alive.
__attribute__((noinline)) void MakeDroppedObjects(int n) {
  for (int i = 0; i < n; i++) Py("1, \"object()\"");
}

TEST_F(PythonBridgeTest, DeathsLeaveTogetherWithTheNextRequest) {
  constexpr int kObjects = 60;
  ASSERT_EQ(PyText("1, \"0\""), "0");
  MakeDroppedObjects(kObjects);
  CollectGarbage(CurrentThreadState());
  DAG stats = Py("8");
  ASSERT_TRUE(IsType(stats, EXPSEQ)) << Print(stats);
  int64_t pending = IntegerValue(DagOp(stats, 2));
  // A few may still look held from stale stack words; most are gone.
  EXPECT_GE(pending, kObjects / 2);
  EXPECT_EQ(PyText("1, \"1\""), "1");
  EXPECT_EQ(Print(DagOp(Py("8"), 2)), "0");
}

TEST_F(PythonBridgeTest, ServerErrorsAndALostServer) {
  EXPECT_EQ(PyError("1, \"1/0\""), "ZeroDivisionError\ndivision by zero");
  EXPECT_EQ(PyError("1, \"raise ValueError('100% wrong')\""), "ValueError\n100% wrong");
  DAG o = Py("1, \"object()\", python");
  uint64_t generation = PythonBridgeGeneration();
  EXPECT_EQ(PyError("1, \"__import__('os').kill(__import__('os').getpid(), 9)\""),
            "unable to communicate with kpython server");
  EXPECT_EQ(PythonBridgeGeneration(), generation + 1);
  EXPECT_EQ(Print(o), "<Python object: invalid stale reference>");
  // The next call starts a new server.
  EXPECT_EQ(PyText("1, \"2+2\""), "4");
}

// Python code that never reaches the server's interrupt query (a loop of
// one line) is interrupted all the same: the server is signalled; the
// signal does not outlive its request.
TEST_F(PythonBridgeTest, AnInterruptStopsALoopThatIsNeverAsked) {
  ASSERT_EQ(PyText("1, \"1\""), "1");
  InterruptPending = 1;
  std::string error = PyError("1, \"while True: pass\"");
  InterruptPending = 0;
  EXPECT_EQ(error, "KeyboardInterrupt");
  EXPECT_EQ(PyText("1, \"sum(range(10**6))\""), "499999500000");
}

TEST_F(PythonBridgeTest, StartSettingsAndFailures) {
  EXPECT_EQ(PyText("3"), "true");
  EXPECT_EQ(PyError("0, 0, \"/nonexistent-python-home\""),
            "invalid input: specified Python home directory, \"/nonexistent-python-home\", does not exist");
  EXPECT_EQ(PyError("0, -5, \"/etc/hostname\""),
            "invalid input: specified Python home, \"/etc/hostname\", is not a directory");
  EXPECT_EQ(PyError("0, 70000"), "could not initialize sockaddr");
  // Port 1 on this machine: nothing listens there.
  EXPECT_EQ(PyError("0, 1"), "could not open Python communication socket");
  SetPythonServerProgram("/nonexistent/kpython");
  std::string failed = PyError("1, \"1\"");
  SetPythonServerProgram(KOVRA_KPYTHON);
  EXPECT_EQ(failed.rfind("unable to start Python: ", 0), 0u) << failed;
  EXPECT_GT(failed.size(), strlen("unable to start Python: ")) << failed;
  EXPECT_EQ(PyText("1, \"1\""), "1");
}

TEST_F(PythonBridgeTest, StopWhileDisconnectedSendsNothing) {
  EXPECT_EQ(PyText("3"), "true");
  uint64_t generation = PythonBridgeGeneration();
  EXPECT_TRUE(StopPythonServer());
  EXPECT_EQ(PythonBridgeGeneration(), generation);
}

// pip runs under the home's interpreter even when the home's path has a
// blank: the path is one word of the command.
TEST_F(PythonBridgeTest, PipRunsUnderAHomeWhosePathHasABlank) {
  char dir[] = "/tmp/kovra-pyhome-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string home = std::string(dir) + "/python home";
  ASSERT_EQ(symlink("/usr", home.c_str()), 0);
  bool pathWasSet = getenv("PYTHONPATH") != nullptr;
  const char *homeBefore = getenv("PYTHONHOME");
  std::string ownHome = homeBefore != nullptr ? homeBefore : "";
  StopPythonServer();
  // A fourth setting that is no STRING is no path: the path follows the home.
  EXPECT_EQ(PyText("0, 0, \"" + home + "\", 5"), "true");
  EXPECT_STREQ(getenv("$PYTHONHOME"), home.c_str());
  if (!pathWasSet) EXPECT_STREQ(getenv("PYTHONPATH"), (home + "/Lib").c_str());
  EXPECT_EQ(getenv("PYTHONHOME") != nullptr ? std::string(getenv("PYTHONHOME")) : "", ownHome);
  DAG shown = Py("13, \"show\", \"pip\"");
  StopPythonServer();
  unsetenv("$PYTHONHOME");
  if (!pathWasSet) unsetenv("PYTHONPATH");
  unlink(home.c_str());
  rmdir(dir);
  ASSERT_TRUE(shown != nullptr && IsType(shown, LIST)) << Print(shown);
  // The interpreter ran (-1: it could not be started), with pip or without.
  std::string code = Print(DagOp(DagOp(shown, 1), 1)), output = DagText(DagOp(DagOp(shown, 1), 2));
  EXPECT_TRUE(code == "0" ? output.find("Name: pip") != std::string::npos
                          : code != "-1" && output.find("No module named pip") != std::string::npos)
      << Print(shown);
}

// Random nested values set and read back, against the conversion rules:
// integers stay integers, decimal floats come back as hardware floats,
// strings and names as strings, truth values as themselves; a list of
// numbers and unassigned names goes as Python text, so its names are
// identifiers Python does not know.
struct Model {
  std::mt19937_64 random{20261230};
  bool nameInParsedList = false;

  std::string Integer() {
    switch (random() % 4) {
      case 0: return std::to_string(int64_t(random() % 2001) - 1000);
      case 1: return std::to_string(int64_t(random()));
      case 2: return "-" + std::to_string(random() % 1000) + std::string(20 + random() % 40, '7');
      default: return std::to_string(random() % 9 + 1) + std::string(random() % 60, '0');
    }
  }
  std::string Float() {
    int64_t k = int64_t(random() % 4001) - 2000;
    char b[64];
    snprintf(b, sizeof b, "%.2f", double(k) / 4);
    return b;
  }
  std::string Text() {
    static const char kChars[] = "abcXYZ019 _'\\\"%é";
    std::string t;
    size_t n = random() % 8;
    for (size_t i = 0; i < n; i++) {
      size_t k = random() % (sizeof kChars - 1);
      t.push_back(kChars[k]);
    }
    std::string quoted = "\"";
    for (char c : t) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return quoted + "\"";
  }
  // The kernel text of a value; *parseable tells whether it keeps a list
  // that holds it Python text.
  std::string Value(int depth, bool *parseable, bool *hasName) {
    switch (random() % (depth < 3 ? 7 : 6)) {
      case 0: return Integer();
      case 1: return Float();
      case 2: *parseable = false; return Text();
      case 3: *parseable = false; return random() % 2 ? "true" : "false";
      case 4: *hasName = true; return "pyname" + std::to_string(random() % 3);
      case 5: return Integer();
      default: {
        *parseable = false;
        size_t n = random() % 4;
        bool inner = true, innerName = false;
        std::string t = "[";
        for (size_t i = 0; i < n; i++) t += (i > 0 ? ", " : "") + Value(depth + 1, &inner, &innerName);
        if (inner && innerName) nameInParsedList = true;
        return t + "]";
      }
    }
  }
};

// The value Python gave back for the kernel value sent.
::testing::AssertionResult SameAfterTrip(DAG sent, DAG got) {
  if (IsType(sent, FLOAT)) {
    if (!IsType(got, HFLOAT)) return ::testing::AssertionFailure() << Print(got) << " for " << Print(sent);
    double d = HFloatValue(got);
    std::string want = Print(sent);
    double w = strtod((want[0] == '-' && want[1] == '.' ? "-0" + want.substr(1)
                       : want[0] == '.'                 ? "0" + want
                                                        : want)
                          .c_str(),
                      nullptr);
    return d == w ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << d << " for " << want;
  }
  if (IsType(sent, NAME) && sent != naminstall("true") && sent != naminstall("false")) {
    if (IsType(got, STRING) && strcmp(DagText(got), DagText(sent)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Print(got) << " for the name " << Print(sent);
  }
  if (IsType(sent, LIST)) {
    if (!IsType(got, LIST) || DagLength(DagOp(got, 1)) != DagLength(DagOp(sent, 1)))
      return ::testing::AssertionFailure() << Print(got) << " for " << Print(sent);
    for (Word i = 1; i < DagLength(DagOp(sent, 1)); i++) {
      auto r = SameAfterTrip(DagOp(DagOp(sent, 1), i), DagOp(DagOp(got, 1), i));
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (Print(sent) == Print(got)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Print(got) << " for " << Print(sent);
}

TEST_F(PythonBridgeTest, RandomNestedValuesRoundTrip) {
  Model model;
  for (int trial = 0; trial < 150; trial++) {
    bool parseable = true, hasName = false;
    model.nameInParsedList = false;
    std::string text = model.Value(0, &parseable, &hasName);
    DAG sent = DagOp(Args(text), 1);
    std::string variable = "randomvalue" + std::to_string(trial);
    ASSERT_EQ(PyError("4, " + variable + ", " + text), "") << text;
    if (model.nameInParsedList) {
      // SET_VARIABLE has no reply: Python's failure leaves the variable unset.
      EXPECT_EQ(PyError("5, " + variable), "NameError\nname '" + variable + "' is not defined") << text;
      continue;
    }
    DAG got = Py("5, " + variable);
    EXPECT_TRUE(SameAfterTrip(sent, got)) << text;
  }
}

// ---------------------------------------------------------------------------
// A scripted server on a socket pair
// ---------------------------------------------------------------------------

std::string Int32(int32_t v) {
  uint32_t u = uint32_t(v);
  return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
std::string Int64(int64_t v) {
  std::string b;
  for (int i = 0; i < 8; i++) b.push_back(char(uint64_t(v) >> (8 * i)));
  return b;
}
std::string Counted(const std::string &t) { return Int32(int32_t(t.size() + 1)) + t + std::string(1, '\0'); }
std::string Halves(uint64_t bits) { return Int32(int32_t(uint32_t(bits))) + Int32(int32_t(uint32_t(bits >> 32))); }

class ScriptedServer : public PythonBridgeTest {
 protected:
  void SetUp() override {
    // The real server of the tests before, if any, goes first.
    StopPythonServer();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    AttachPythonServerSocket(fds_[0]);
  }
  void TearDown() override {
    StopPythonServer();
    close(fds_[1]);
  }
  void Reply(const std::string &bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Everything the kernel has sent so far.
  std::string Sent() {
    std::string got;
    pollfd p{fds_[1], POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char b[4096];
      ssize_t n = read(fds_[1], b, sizeof b);
      if (n <= 0) break;
      got.append(b, size_t(n));
    }
    return got;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ScriptedServer, ReplyKindsAndTheirPayloads) {
  struct Case {
    std::string reply;
    const char *printed;
  } cases[] = {
      {Int32(pw::INTEGER) + Int32(-1) + Int32(-1), "-1"},
      {Int32(pw::INTEGER) + Int32(0) + Int32(1), "4294967296"},
      {Int32(pw::INTEGER) + Int32(int32_t(0x80000000u)) + Int32(0), "2147483648"},
      {Int32(pw::HFLOAT) + Halves(0x3FF8000000000000ull), "1.5"},
      {Int32(pw::BIGINTEGER) + Counted("-123456789012345678901234567890"), "-123456789012345678901234567890"},
      {Int32(pw::LIST) + Int32(0), "[]"},
      {Int32(pw::LIST) + Int32(-5), "[]"},
      // Inside a list only values count.
      {Int32(pw::LIST) + Int32(3) + Int32(101) + Int32(pw::CHECK_INTERRUPT) + Int32(pw::BOOLEAN_TRUE), "[true]"},
      {Int32(pw::INTERMEDIATE_TEXT) + Counted("") + Int32(pw::STRING) + Counted("after text"), "\"after text\""},
      {Int32(0), "NULL"},
      {Int32(101), "NULL"},
  };
  for (const Case &c : cases) {
    Reply(c.reply);
    EXPECT_EQ(PyText("5, v"), c.printed);
    EXPECT_EQ(Sent(), Int32(pw::GET_VARIABLE) + Counted("v"));
  }
  // A list longer than the room its node starts with keeps every element.
  std::string reply = Int32(pw::LIST) + Int32(200), printed;
  for (int i = 1; i <= 200; i++) {
    reply += Int32(pw::INTEGER) + Int32(i) + Int32(0);
    printed += (i > 1 ? ", " : "[") + std::to_string(i);
  }
  Reply(reply);
  EXPECT_EQ(PyText("5, v"), printed + "]");
}

TEST_F(ScriptedServer, InterruptQueriesAreAnswered) {
  Reply(Int32(pw::CHECK_INTERRUPT) + Int32(pw::CHECK_INTERRUPT) + Int32(pw::INTEGER) + Int32(7) + Int32(0));
  EXPECT_EQ(PyText("1, \"x\""), "7");
  EXPECT_EQ(Sent(), Int32(pw::EVAL_STRING_KOVRA) + Counted("x") + Int32(0) + Int32(0));
}

TEST_F(ScriptedServer, AnInterruptPendingIsReported) {
  InterruptPending = 1;
  Reply(Int32(pw::CHECK_INTERRUPT) + Int32(pw::BOOLEAN_TRUE));
  std::string printed = PyText("1, \"x\"");
  InterruptPending = 0;
  EXPECT_EQ(printed, "true");
  EXPECT_EQ(Sent(), Int32(pw::EVAL_STRING_KOVRA) + Counted("x") + Int32(1));
}

TEST_F(ScriptedServer, ErrorsOfTheServer) {
  Reply(Int32(pw::ERROR1) + Counted("plain %1 message"));
  EXPECT_EQ(PyError("5, v"), "plain %1 message");
  Reply(Int32(pw::ERROR2) + Counted("KeyError") + Counted("'k'"));
  EXPECT_EQ(PyError("5, v"), "KeyError\n'k'");
  // Still connected, still in step.
  Reply(Int32(pw::BOOLEAN_FALSE));
  EXPECT_EQ(PyText("5, v"), "false");
}

TEST_F(ScriptedServer, BrokenRepliesAreALostConnection) {
  const std::string cases[] = {
      Int32(pw::INTEGER) + Int32(1),                       // payload cut short
      Int32(pw::STRING) + Int32(0),                        // a counted text without its NUL
      Int32(pw::STRING) + Int32(int32_t(1) << 30 | 1),     // longer than any text
      Int32(pw::STRING) + Int32(3) + "abc",                // no NUL at the end
      Int32(pw::BIGINTEGER) + Counted("12; system(x)"),    // not a decimal integer
      Int32(pw::LIST) + Int32(1000000),                    // elements announced, never sent
      std::string("\0\0", 2),                               // the kind cut short
      Int32(-1),                                           // the kind a broken read gives
  };
  for (const std::string &bytes : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    AttachPythonServerSocket(pair[0]);
    ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    shutdown(pair[1], SHUT_WR);
    uint64_t generation = PythonBridgeGeneration();
    EXPECT_EQ(PyError("5, v"), "unable to communicate with kpython server");
    EXPECT_EQ(PythonBridgeGeneration(), generation + 1);
    close(pair[1]);
  }
}

TEST_F(ScriptedServer, ObjectRepliesAndOneReleaseOfManyDeaths) {
  Reply(Int32(pw::OBJECT) + Int64(5));
  DAG five = Py("5, v");
  Reply(Int32(pw::OBJECT) + Int64(5));
  EXPECT_EQ(Py("5, v"), five);
  Sent();
  // Nodes for ids 100.. made and dropped in a frame of their own.
  auto make = [this](int n) __attribute__((noinline)) {
    for (int i = 0; i < n; i++) {
      Reply(Int32(pw::OBJECT) + Int64(100 + i));
      Py("5, v");
    }
  };
  make(40);
  Sent();
  CollectGarbage(CurrentThreadState());
  DAG stats = Py("8");
  ASSERT_TRUE(IsType(stats, EXPSEQ));
  int64_t pending = IntegerValue(DagOp(stats, 2));
  EXPECT_GE(pending, 20);
  Reply(Int32(pw::PYTHON_NONE));
  Py("5, w");
  std::string sent = Sent();
  // One RELEASE_OBJECTS with every id, then the request.
  ASSERT_GE(sent.size(), 12u + 8u * size_t(pending));
  EXPECT_EQ(sent.substr(0, 4), Int32(pw::RELEASE_OBJECTS));
  EXPECT_EQ(sent.substr(4, 8), Int64(pending));
  for (int64_t i = 0; i < pending; i++) {
    int64_t id;
    memcpy(&id, sent.data() + 12 + 8 * i, 8);
    EXPECT_TRUE(id >= 100 && id < 140) << id;
  }
  EXPECT_EQ(sent.substr(12 + 8 * size_t(pending)), Int32(pw::GET_VARIABLE) + Counted("w"));
  // The held object is no part of it.
  EXPECT_EQ(Print(DagOp(Py("8"), 2)), "0");
  // The printer asks for the name twice: for its precedence and to print it.
  Reply(Int32(pw::STRING) + Counted("obj") + Int32(pw::STRING) + Counted("obj"));
  EXPECT_EQ(Print(five), "<Python object: obj>");
  EXPECT_EQ(Sent(), Int32(pw::OBJECT_TO_STRING) + Int64(5) + Int32(pw::OBJECT_TO_STRING) + Int64(5));
}

// A node the collector found dead still sits in the table until its
// finaliser runs: the id that comes back meanwhile gets a node of its own,
// and the dead node's release leaves that node's object alone.
TEST_F(ScriptedServer, ADeadNodesReleaseLeavesItsSuccessorsObject) {
  Reply(Int32(pw::OBJECT) + Int64(7));
  DAG old = Py("5, v");
  ASSERT_TRUE(IsType(old, FOREIGN));
  old[0] |= kFinalizationPendingBit;
  Reply(Int32(pw::OBJECT) + Int64(7));
  DAG successor = Py("5, v");
  EXPECT_NE(successor, old);
  old[0] &= ~kFinalizationPendingBit;
  const ForeignDescriptor *d = DescriptorOf(old);
  ASSERT_NE(d, nullptr);
  d->dispose(old, const_cast<ForeignDescriptor *>(d));
  EXPECT_EQ(Print(DagOp(Py("8"), 2)), "0");
  Reply(Int32(pw::OBJECT) + Int64(7));
  EXPECT_EQ(Py("5, v"), successor);
  EXPECT_EQ(Sent().find(Int32(pw::RELEASE_OBJECTS)), std::string::npos);
}

TEST_F(ScriptedServer, RequestsByteForByte) {
  struct Case {
    const char *args;
    std::string reply;
    std::string sent;
  } cases[] = {
      {"2, \"x = 1\"", Int32(pw::PYTHON_NONE), Int32(pw::EVAL_STRING_NONE) + Counted("x = 1")},
      {"1, \"x\", python", Int32(pw::PYTHON_NONE), Int32(pw::EVAL_STRING_PYTHON) + Counted("x")},
      {"4, v, [1, \"a\"]", "",
       Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::LIST_ITEM) + Int32(2) + Int32(pw::PARSEABLE_STRING) +
           Counted("1") + Int32(pw::STRING_ITEM) + Counted("a")},
      {"4, v, [1, 2.5, x]", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::PARSEABLE_STRING) + Counted("[1, 2.5, x]")},
      {"4, v, []", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::PARSEABLE_STRING) + Counted("[]")},
      {"4, v, -infinity", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::PARSEABLE_STRING) + Counted("float(\"-inf\")")},
      {"4, v, False", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::BOOLFALSE)},
      {"4, v, None", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::PYTHON_NONE_ITEM)},
      {"6, \"f\", a = (b = 1), output = kovra", Int32(pw::PYTHON_NONE),
       Int32(pw::EVAL_STRING_KOVRA) + Counted("f") + Int32(pw::EVAL_FUNCTION_KOVRA) + Int32(2) + Int32(pw::OBJECT_ITEM) + Int64(9) +
           Int32(pw::KEYWORD) + Counted("a") + Int32(pw::KEYWORD) + Counted("b") + Int32(pw::PARSEABLE_STRING) + Counted("1")},
      {"12, \"a = 1\"", "", Int32(pw::COMMAND_TEXT) + Counted("a = 1")},
      {"3790, \"ignored\"", "", Int32(pw::BARE_COMMAND)},
      // A refused value: tag 200 ends the request, nothing is read.
      {"4, v, x = 3", "", Int32(pw::SET_VARIABLE) + Counted("v") + Int32(pw::CONVERSION_FAILED)},
  };
  for (const Case &c : cases) {
    // The callable of id 6 is evaluated first: object 9.
    if (std::string(c.args).rfind("6,", 0) == 0) Reply(Int32(pw::OBJECT) + Int64(9));
    Reply(c.reply);
    Raised([&] { PyRaw(c.args); });
    EXPECT_EQ(Sent(), c.sent) << c.args;
  }
}

}  // namespace
