// The kpython server driven over its socket as the kernel drives it: the port
// record on the inherited pipe, the hand-shake and its refusals, requests
// written byte for byte, and every reply read and decoded from the wire
// alone: value kinds, objects and their ids, variables, printed text, errors,
// interrupt queries, abandoned requests, releases and reference counts, and
// the ways the process ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/kpython_requests.h"
#include "link/python_wire.h"

extern char **environ;

namespace {

using namespace python_wire;

// A guard against a server that never answers: a failed test, not a hang.
constexpr int kGuardMilliseconds = 60000;
constexpr const char *kKey = "kpython-test-key-2718281828459";

std::string Int32(int32_t v) {
  uint32_t u = uint32_t(v);
  return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
std::string Int64(int64_t v) {
  std::string b;
  for (int i = 0; i < 8; i++) b.push_back(char(uint64_t(v) >> (8 * i)));
  return b;
}
std::string Counted(const std::string &text) { return Int32(int32_t(text.size() + 1)) + text + std::string(1, '\0'); }
std::string Parseable(const std::string &text) { return Int32(PARSEABLE_STRING) + Counted(text); }
std::string Str(const std::string &text) { return Int32(STRING_ITEM) + Counted(text); }
std::string Object(int64_t id) { return Int32(OBJECT_ITEM) + Int64(id); }
std::string Keyword(const std::string &name, const std::string &value) { return Int32(KEYWORD) + Counted(name) + value; }
std::string Eval(const std::string &source, int32_t code = EVAL_STRING_KOVRA) { return Int32(code) + Counted(source); }
std::string Call(int32_t code, const std::vector<std::string> &items) {
  std::string r = Int32(code) + Int32(int32_t(items.size()));
  for (const std::string &i : items) r += i;
  return r;
}

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, kGuardMilliseconds);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

// n bytes, or fewer when the peer closed first (or kept them back past the guard).
std::string ReadBytes(int fd, size_t n) {
  std::string got;
  while (got.size() < n) {
    if (!WaitReadable(fd)) break;
    char b[4096];
    ssize_t r = read(fd, b, std::min(sizeof b, n - got.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got.append(b, size_t(r));
  }
  return got;
}

// The peer closed the connection: it reads as the end, with nothing before.
bool ClosedByPeer(int fd) { return ReadBytes(fd, 1).empty(); }

class Server {
 public:
  // extra: environment entries added; withKey false: KOVRA_LINK_KEY left out;
  // pipeAt: the descriptor number the pipe's write end gets in the server;
  // pipeWord: the words after -kpipe (none: that number).
  explicit Server(const std::vector<std::string> &extra = {}, bool withKey = true, int pipeAt = -1,
                  const std::vector<std::string> *pipeWords = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeAt >= 0)
      posix_spawn_file_actions_adddup2(&actions, fds[1], pipeAt);
    else
      fcntl(fds[1], F_SETFD, 0);
    std::vector<std::string> args = {"kpython", "-kpipe"};
    if (pipeWords != nullptr)
      args.insert(args.end(), pipeWords->begin(), pipeWords->end());
    else
      args.push_back(std::to_string(pipeAt >= 0 ? pipeAt : fds[1]));
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
      if (strncmp(*e, "KOVRA_LINK_KEY=", 15) != 0) env.push_back(*e);
    if (withKey) env.push_back(std::string("KOVRA_LINK_KEY=") + kKey);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, KOVRA_KPYTHON, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) pid_ = -1;
    std::string record = ReadBytes(fds[0], 24);
    close(fds[0]);
    if (record.size() == 24) port_ = atoi(record.c_str());
    recordBytes_ = record.size();
  }
  ~Server() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  size_t recordBytes() const { return recordBytes_; }
  // The exit status once the process has ended by itself.
  int Status() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // A connection that has sent the given opening bytes (the hand-shake, or not).
  int Connect(const std::string &opening) const {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port_));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    Send(s, opening);
    return s;
  }
  static void Send(int s, const std::string &bytes) { (void)send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  size_t recordBytes_ = 0;
  bool reaped_ = false;
};

std::string HandShake(const std::string &key = kKey) { return Int32(kPythonHandShakeWord) + Counted(key); }

double DoubleOf(uint32_t low, uint32_t high) {
  uint64_t bits = uint64_t(high) << 32 | low;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// One kind and its payload as text; false when the stream ended first.
class ReplyReader {
 public:
  explicit ReplyReader(int s) : s_(s) {}
  bool Int32(int32_t *v) {
    std::string b = ReadBytes(s_, 4);
    if (b.size() != 4) return false;
    *v = int32_t(uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
                 uint32_t(uint8_t(b[3])));
    return true;
  }
  bool Int64(int64_t *v) {
    std::string b = ReadBytes(s_, 8);
    if (b.size() != 8) return false;
    uint64_t u = 0;
    for (int i = 7; i >= 0; i--) u = u << 8 | uint8_t(b[i]);
    *v = int64_t(u);
    return true;
  }
  bool Text(std::string *t) {
    int32_t n;
    if (!Int32(&n) || n < 1) return false;
    *t = ReadBytes(s_, size_t(n));
    if (t->size() != size_t(n) || t->back() != '\0') return false;
    t->pop_back();
    return true;
  }
  std::string Halves() {
    int32_t low, high;
    if (!Int32(&low) || !Int32(&high)) return "?";
    char b[64];
    snprintf(b, sizeof b, "%.17g", DoubleOf(uint32_t(low), uint32_t(high)));
    return b;
  }
  // The kinds as text: "int:5", "list:[int:1,str:a]", "check" for CHECK_INTERRUPT.
  std::string Kind(int32_t kind) {
    std::string t, u;
    int32_t a, b;
    int64_t id;
    switch (kind) {
      case INTERMEDIATE_TEXT:
        return Text(&t) ? "text:" + t : "?";
      case ERROR1:
        return Text(&t) ? "error1:" + t : "?";
      case ERROR2:
        return Text(&t) && Text(&u) ? "error2:" + t + "|" + u : "?";
      case INTEGER:
        if (!Int32(&a) || !Int32(&b)) return "?";
        return "int:" + std::to_string(int64_t(uint64_t(uint32_t(b)) << 32 | uint32_t(a)));
      case STRING:
        return Text(&t) ? "str:" + t : "?";
      case OBJECT:
        if (!Int64(&id)) return "?";
        lastObject = id;
        return "object";
      case PYTHON_NONE:
        return "none";
      case HFLOAT:
        return "float:" + Halves();
      case CHECK_INTERRUPT:
        return "check";
      case BIGINTEGER:
        return Text(&t) ? "bigint:" + t : "?";
      case LIST: {
        if (!Int32(&a)) return "?";
        std::string out = "list:[";
        for (int32_t i = 0; i < a; i++) {
          int32_t k;
          if (!Int32(&k)) return "?";
          out += (i > 0 ? "," : "") + Kind(k);
        }
        return out + "]";
      }
      case BOOLEAN_FALSE:
        return "false";
      case BOOLEAN_TRUE:
        return "true";
      case COMPLEX:
        t = Halves();
        return "complex:" + t + "," + Halves();
      default:
        return "kind " + std::to_string(kind);
    }
  }
  // A whole reply up to its value, or up to an interrupt query.
  std::string Reply() {
    std::string out;
    for (;;) {
      int32_t kind;
      if (!Int32(&kind)) return out + "<end>";
      std::string k = Kind(kind);
      out += k;
      if (kind != INTERMEDIATE_TEXT) return out;
      out += " ";
    }
  }
  int64_t lastObject = 0;

 private:
  int s_;
};

// One server and one admitted connection for the tests that talk.
class KpythonServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    s = server.Connect(HandShake());
    ASSERT_GE(s, 0);
    reader = ReplyReader(s);
  }
  void TearDown() override {
    if (s >= 0) close(s);
  }
  std::string Ask(const std::string &request) {
    Server::Send(s, request);
    return reader.Reply();
  }
  // The id of the object that the text evaluates to.
  int64_t ObjectOf(const std::string &source) {
    EXPECT_EQ(Ask(Eval(source)), "object") << source;
    return reader.lastObject;
  }
  int64_t RefCount(const std::string &item) {
    Server::Send(s, Int32(QUERY_REF_COUNT) + item);
    int64_t n = -1;
    EXPECT_TRUE(reader.Int64(&n));
    return n;
  }
  Server server;
  int s = -1;
  ReplyReader reader{-1};
};

TEST_F(KpythonServer, ValueKindsOfEvaluatedText) {
  struct Case {
    const char *source, *reply;
  } cases[] = {
      {"2**70", "bigint:1180591620717411303424"},
      {"-2**63", "int:-9223372036854775808"},
      {"2**63 - 1", "int:9223372036854775807"},
      {"2**63", "bigint:9223372036854775808"},
      {"-1", "int:-1"},
      {"1.5", "float:1.5"},
      {"float('-inf')", "float:-inf"},
      {"[1, 'a', True]", "list:[int:1,str:a,true]"},
      {"[]", "list:[]"},
      {"[[None], [False, 2.5]]", "list:[list:[none],list:[false,float:2.5]]"},
      {"None", "none"},
      {"'caf\\u00e9'", "str:caf\xc3\xa9"},
      {"complex(1.5, -2)", "complex:1.5,-2"},
      {"True", "true"},
      {"False", "false"},
      {"x = 3", "none"},
      {"x", "int:3"},
      {"(1, 2)", "object"},
      // Leading blanks and tabs are no indentation to an expression, as to eval().
      {" \t2 + 3", "int:5"},
      // An int's digits are its value's, whatever its class prints.
      {"class I(int):\n    __str__ = __repr__ = lambda self: 'no digits'", "none"},
      {"I(2**70)", "bigint:1180591620717411303424"},
      {"I(-5)", "int:-5"},
  };
  for (const Case &c : cases) EXPECT_EQ(Ask(Eval(c.source)), c.reply) << c.source;
}

TEST_F(KpythonServer, IntegersAndFloatsCrossLowHalfFirst) {
  Server::Send(s, Eval("2**32 + 5"));
  EXPECT_EQ(ReadBytes(s, 12), Int32(INTEGER) + Int32(5) + Int32(1));
  Server::Send(s, Eval("-2"));
  EXPECT_EQ(ReadBytes(s, 12), Int32(INTEGER) + Int32(-2) + Int32(-1));
  // 1.5 is 0x3FF8000000000000.
  Server::Send(s, Eval("1.5"));
  EXPECT_EQ(ReadBytes(s, 12), Int32(HFLOAT) + Int32(0) + Int32(0x3FF80000));
  Server::Send(s, Eval("2**70"));
  EXPECT_EQ(ReadBytes(s, 4 + 4 + 23), Int32(BIGINTEGER) + Counted("1180591620717411303424"));
  Server::Send(s, Eval("complex(0, 1.5)"));
  EXPECT_EQ(ReadBytes(s, 20), Int32(COMPLEX) + Int32(0) + Int32(0) + Int32(0) + Int32(0x3FF80000));
  // A long integer keeps every digit, beyond CPython's default text limit.
  std::string reply = Ask(Eval("10**5000"));
  EXPECT_EQ(reply, "bigint:1" + std::string(5000, '0'));
}

TEST_F(KpythonServer, OutputWordsChooseTheResult) {
  EXPECT_EQ(Ask(Eval("1 + 1", EVAL_STRING_NONE)), "none");
  EXPECT_EQ(Ask(Eval("1 + 1", EVAL_STRING_PYTHON)), "object");
  int64_t two = reader.lastObject;
  EXPECT_NE(two, 0);
  EXPECT_EQ(Ask(Int32(OBJECT_TO_STRING) + Int64(two)), "str:2");
}

TEST_F(KpythonServer, ObjectsKeepOneIdWhileHeld) {
  EXPECT_EQ(Ask(Eval("o = object()")), "none");
  int64_t o = ObjectOf("o");
  EXPECT_NE(o, 0);
  EXPECT_EQ(ObjectOf("o"), o);
  EXPECT_EQ(Ask(Eval("[o, len]")), "list:[object,object]");
  EXPECT_NE(reader.lastObject, o);
  int64_t r = ObjectOf("range(3)");
  EXPECT_NE(r, o);
  EXPECT_EQ(Ask(Int32(OBJECT_TO_STRING) + Int64(r)), "str:range(0, 3)");
  // A list that holds itself is sent once, then as the object it is.
  EXPECT_EQ(Ask(Eval("a = [1]; a.append(a)")), "none");
  EXPECT_EQ(Ask(Eval("a")), "list:[int:1,object]");
}

TEST_F(KpythonServer, VariablesSetAndRead) {
  int64_t o = ObjectOf("object()");
  struct Case {
    std::string name, item, reply;
  } cases[] = {
      {"v", Parseable("41 + 1"), "int:42"},
      {"w", Str("text"), "str:text"},
      {"t", Int32(BOOLTRUE), "true"},
      {"f", Int32(BOOLFALSE), "false"},
      {"n", Int32(PYTHON_NONE_ITEM), "none"},
      {"l", Int32(LIST_ITEM) + Int32(3) + Str("a") + Parseable("[1, 2]") + Object(o), "list:[str:a,list:[int:1,int:2],object]"},
      {"e", Int32(LIST_ITEM) + Int32(0), "list:[]"},
  };
  for (const Case &c : cases) {
    Server::Send(s, Int32(SET_VARIABLE) + Counted(c.name) + c.item);
    EXPECT_EQ(Ask(Int32(GET_VARIABLE) + Counted(c.name)), c.reply) << c.name;
  }
  EXPECT_EQ(reader.lastObject, o);
  EXPECT_EQ(Ask(Eval("v * 2")), "int:84");
  EXPECT_EQ(Ask(Int32(GET_VARIABLE) + Counted("undefined_name")), "error2:NameError|name 'undefined_name' is not defined");
  // A builtin is found as a global name is.
  EXPECT_EQ(Ask(Int32(GET_VARIABLE) + Counted("len")), "object");
}

TEST_F(KpythonServer, PrintedTextPrecedesTheResult) {
  EXPECT_EQ(Ask(Eval("print('hi')")), "text:hi\n none");
  EXPECT_EQ(Ask(Eval("print(1, end=''); 5")), "text:1 none");
  EXPECT_EQ(Ask(Eval("for i in range(2): print(i)", EVAL_STRING_NONE)), "text:0\n1\n none");
  // Printed text of a request nobody answers is dropped, not sent later.
  Server::Send(s, Int32(COMMAND_TEXT) + Counted("print('lost')"));
  EXPECT_EQ(Ask(Eval("7")), "int:7");
}

TEST_F(KpythonServer, ExceptionsAsErrors) {
  struct Case {
    const char *source, *reply;
  } cases[] = {
      {"1/0", "error2:ZeroDivisionError|division by zero"},
      {"raise KeyboardInterrupt", "error1:KeyboardInterrupt"},
      {"print('before'); undefined_name", "text:before\n error2:NameError|name 'undefined_name' is not defined"},
      {"raise SystemExit(3)", "error2:SystemExit|3"},
      {"[1, undefined_name]", "error2:NameError|name 'undefined_name' is not defined"},
  };
  for (const Case &c : cases) EXPECT_EQ(Ask(Eval(c.source)), c.reply) << c.source;
  EXPECT_EQ(Ask(Eval("1 +")).rfind("error2:SyntaxError|", 0), 0u);
  // Text with a NUL is refused whole, as Python's own compile refuses it.
  for (const std::string &item : {Eval(std::string("1\0+", 3)), Call(EVAL_FUNCTION_KOVRA, {Parseable(std::string("len\0", 4))})})
    EXPECT_EQ(Ask(item), "error2:ValueError|source code string cannot contain null bytes");
  // A source longer than any one read of the server's is read whole.
  EXPECT_EQ(Ask(Eval("len('" + std::string(200000, 'x') + "')")), "int:200000");
  // The server goes on after each.
  EXPECT_EQ(Ask(Eval("6 * 7")), "int:42");
}

TEST_F(KpythonServer, InterruptQueriesWhilePythonRuns) {
  Server::Send(s, Eval("n = 0\nwhile True:\n    n += 1\n    if n == 1000: print('running')"));
  EXPECT_EQ(reader.Reply(), "text:running\n check");
  Server::Send(s, Int32(0));
  EXPECT_EQ(reader.Reply(), "check");
  Server::Send(s, Int32(1));
  EXPECT_EQ(reader.Reply(), "error1:KeyboardInterrupt");
  EXPECT_EQ(Ask(Eval("n > 1000")), "true");
  // A loop that sleeps runs few lines, and is asked all the same: a second
  // of it sees the query well before its end.
  Server::Send(s, Eval("import time\nfor i in range(10): time.sleep(0.1)"));
  EXPECT_EQ(reader.Reply(), "check");
  Server::Send(s, Int32(1));
  EXPECT_EQ(reader.Reply(), "error1:KeyboardInterrupt");
}

// A loop of one line never reaches the interrupt query; a peer that goes
// away ends the server all the same.
TEST(KpythonHangUp, APeerThatGoesEndsALoopThatIsNeverAsked) {
  Server server;
  ASSERT_GT(server.port(), 0);
  int s = server.Connect(HandShake());
  ASSERT_GE(s, 0);
  Server::Send(s, Eval("while True: pass"));
  close(s);
  EXPECT_EQ(server.Status(), 1);
}

TEST_F(KpythonServer, CallsWithKeywordsAndOutputWords) {
  EXPECT_EQ(Ask(Eval("def f(a, b=0, *, c=1):\n    print('called')\n    return [a, b, c]")), "none");
  int64_t f = ObjectOf("f");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(f), Parseable("1"), Keyword("c", Str("z"))})),
            "text:called\n list:[int:1,int:0,str:z]");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(f), Parseable("1"), Parseable("2")})), "text:called\n list:[int:1,int:2,int:1]");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_NONE, {Object(f), Parseable("1")})), "text:called\n none");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_PYTHON, {Object(f), Parseable("1")})), "text:called\n object");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(f)})).rfind("error2:TypeError|", 0), 0u);
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(f), Parseable("1"), Keyword("c", Parseable("2")),
                                           Keyword("c", Parseable("3"))})),
            "error2:TypeError|keyword argument repeated: c");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(f), Keyword("a", Keyword("b", Parseable("1")))})),
            "error2:TypeError|keyword b given where a value is expected");
  EXPECT_EQ(Ask(Call(EVAL_FUNCTION_KOVRA, {Object(999999)})), "error2:LookupError|no Python object with id 999999");
}

TEST_F(KpythonServer, MembersAndIndices) {
  int64_t math = ObjectOf("__import__('math')");
  EXPECT_EQ(Ask(Int32(EVAL_MEMBER) + Object(math) + Counted("pi")), "float:3.1415926535897931");
  EXPECT_EQ(Ask(Int32(EVAL_MEMBER) + Object(math) + Counted("nothing")).rfind("error2:AttributeError|", 0), 0u);
  int64_t d = ObjectOf("{'k': 5, 2: 'two'}");
  EXPECT_EQ(Ask(Int32(EVAL_INDEXED) + Object(d) + Str("k")), "int:5");
  EXPECT_EQ(Ask(Int32(EVAL_INDEXED) + Object(d) + Parseable("2")), "str:two");
  EXPECT_EQ(Ask(Int32(EVAL_INDEXED) + Object(d) + Str("none")), "error2:KeyError|'none'");
}

// Tag 200 ends a request wherever it stands: nothing runs, nothing answers,
// and the next request's reply is the next thing on the wire.
TEST_F(KpythonServer, AbandonedRequestsRunNothing) {
  EXPECT_EQ(Ask(Eval("seen = []")), "none");
  int64_t f = ObjectOf("seen.append");
  std::string abandoned[] = {
      Call(EVAL_FUNCTION_KOVRA, {Object(f), Int32(CONVERSION_FAILED)}),
      Call(EVAL_FUNCTION_KOVRA, {Object(f), Int32(LIST_ITEM) + Int32(2) + Parseable("1") + Int32(CONVERSION_FAILED)}),
      Call(EVAL_FUNCTION_KOVRA, {Object(f), Keyword("k", Int32(CONVERSION_FAILED))}),
      Int32(EVAL_FUNCTION_KOVRA) + Int32(1) + Int32(CONVERSION_FAILED),
      Int32(SET_VARIABLE) + Counted("seen") + Int32(CONVERSION_FAILED),
      Int32(QUERY_REF_COUNT) + Int32(CONVERSION_FAILED),
      Int32(EVAL_MEMBER) + Int32(CONVERSION_FAILED),
      Int32(EVAL_INDEXED) + Object(f) + Int32(CONVERSION_FAILED),
  };
  for (const std::string &r : abandoned) Server::Send(s, r);
  EXPECT_EQ(Ask(Eval("seen")), "list:[]");
}

TEST_F(KpythonServer, ReleasesAndReferenceCounts) {
  EXPECT_EQ(Ask(Eval("o = object()")), "none");
  int64_t o = ObjectOf("o");
  // The globals hold it once; the table's own reference is not counted.
  EXPECT_EQ(RefCount(Object(o)), 1);
  EXPECT_EQ(Ask(Eval("l = [o, o]")), "none");
  EXPECT_EQ(RefCount(Object(o)), 3);
  int64_t other = ObjectOf("object()");
  EXPECT_EQ(RefCount(Object(other)), 0);
  EXPECT_EQ(RefCount(Object(424242)), 0);
  Server::Send(s, Int32(RELEASE_OBJECTS) + Int64(3) + Int64(o) + Int64(other) + Int64(424242));
  EXPECT_EQ(Ask(Int32(OBJECT_TO_STRING) + Int64(o)), "error2:LookupError|no Python object with id " + std::to_string(o));
  // The object lives on in Python; the kernel gets a new id for it, never an old one.
  int64_t again = ObjectOf("o");
  EXPECT_NE(again, o);
  EXPECT_GT(again, other);
  EXPECT_EQ(RefCount(Object(again)), 3);
  Server::Send(s, Int32(RELEASE_OBJECTS) + Int64(0));
  EXPECT_EQ(RefCount(Object(again)), 3);
}

TEST_F(KpythonServer, CommandRequestsAnswerNothing) {
  Server::Send(s, Int32(COMMAND_TEXT) + Counted("z = 9\ndef g(): return z"));
  Server::Send(s, Int32(BARE_COMMAND));
  Server::Send(s, Int32(COMMAND_TEXT) + Counted("this is not python"));
  EXPECT_EQ(Ask(Eval("g()")), "int:9");
}

TEST(KpythonHandShake, OnlyThePeerWithTheKeyIsServed) {
  Server server;
  ASSERT_GT(server.port(), 0);
  std::string wrongKey = kKey;
  wrongKey[3] ^= 1;
  std::string refused[] = {
      Int32(2) + Counted(kKey),
      Int32(EVAL_STRING_KOVRA) + Counted("1"),
      Int32(kPythonHandShakeWord) + Counted(wrongKey),
      Int32(kPythonHandShakeWord) + Counted(std::string(kKey) + "x"),
      Int32(kPythonHandShakeWord) + Int32(int32_t(strlen(kKey) + 1)) + kKey + "x",
  };
  for (const std::string &opening : refused) {
    int s = server.Connect(opening + Eval("1"));
    ASSERT_GE(s, 0);
    EXPECT_TRUE(ClosedByPeer(s)) << opening;
    close(s);
  }
  int s = server.Connect(HandShake());
  ASSERT_GE(s, 0);
  ReplyReader reader(s);
  Server::Send(s, Eval("40 + 2"));
  EXPECT_EQ(reader.Reply(), "int:42");
  // One peer only: the server listens no more.
  EXPECT_LT(server.Connect(HandShake()), 0);
  Server::Send(s, Int32(PYTHON_QUIT));
  EXPECT_TRUE(ClosedByPeer(s));
  EXPECT_EQ(server.Status(), 0);
  close(s);
}

// A server that could admit nobody, or could not run Python, announces no
// port and ends.
TEST(KpythonStart, NoPortWithoutKeyOrPython) {
  struct Case {
    std::vector<std::string> env;
    bool withKey;
  } cases[] = {
      {{}, false},
      {{"KOVRA_LINK_KEY=short"}, false},
      {{"KOVRA_LINK_KEY=a key with blanks in it"}, false},
      {{"$PYTHONHOME=/nonexistent/kpython-home"}, true},
  };
  for (const Case &c : cases) {
    Server server(c.env, c.withKey);
    EXPECT_EQ(server.recordBytes(), 0u) << (c.env.empty() ? "" : c.env[0]);
    EXPECT_EQ(server.Status(), 1);
  }
}

// -kpipe takes the descriptor that follows it, 0 as well as any other; without
// one there is nowhere to announce the port (not even descriptor 0, which
// holds the pipe here).
TEST(KpythonStart, TheDescriptorAfterKpipe) {
  for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{{}, {"x"}, {"-1"}, {""}}) {
    Server server({}, true, 0, &words);
    EXPECT_EQ(server.recordBytes(), 0u) << words.size();
    EXPECT_EQ(server.Status(), 1);
  }
  Server atZero({}, true, 0);
  EXPECT_EQ(atZero.recordBytes(), 24u);
  EXPECT_GT(atZero.port(), 0);
}

// The starter's explicit path reaches Python; the link's key does not.
TEST(KpythonStart, PathSettingReachesPythonAndKeyStaysOut) {
  char dir[] = "/tmp/kpython_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string module = std::string(dir) + "/kpython_test_module.py";
  FILE *f = fopen(module.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("value = 'found'\n", f);
  fclose(f);
  {
    Server server({std::string("$PYTHONPATH=") + dir});
    ASSERT_GT(server.port(), 0);
    int s = server.Connect(HandShake());
    ASSERT_GE(s, 0);
    ReplyReader reader(s);
    Server::Send(s, Eval("__import__('kpython_test_module').value"));
    EXPECT_EQ(reader.Reply(), "str:found");
    Server::Send(s, Eval("__import__('os').environ.get('KOVRA_LINK_KEY')"));
    EXPECT_EQ(reader.Reply(), "none");
    Server::Send(s, Eval("__import__('sys').executable"));
    EXPECT_EQ(reader.Reply(), std::string("str:") + KPYTHON_INTERPRETER);
    close(s);
  }
  unlink(module.c_str());
  std::string cache = std::string(dir) + "/__pycache__";
  rmdir(cache.c_str());
  rmdir(dir);
}

// Whatever cannot be read to its end loses the connection: the server
// answers nothing and ends.
TEST(KpythonBrokenStream, ShortOrMalformedRequestsEndTheServer) {
  std::string cases[] = {
      Int32(EVAL_STRING_KOVRA) + Int32(10) + "abc",
      Int32(EVAL_STRING_KOVRA) + Int32(0),
      Int32(EVAL_STRING_KOVRA) + Int32((1 << 30) + 1),
      Int32(EVAL_STRING_KOVRA) + Int32(-5),
      Int32(EVAL_STRING_KOVRA) + Int32(3) + "abc",
      Int32(GET_VARIABLE) + Int32(2) + "x",
      Int32(EVAL_FUNCTION_KOVRA) + Int32(0),
      Int32(EVAL_FUNCTION_KOVRA) + Int32(2) + Parseable("len"),
      Int32(SET_VARIABLE) + Counted("x") + Int32(202),
      Int32(SET_VARIABLE) + Counted("x") + Int32(LIST_ITEM) + Int32(-1),
      Int32(SET_VARIABLE) + Counted("x") + Int32(LIST_ITEM) + Int32(1000000),
      Int32(OBJECT_TO_STRING) + std::string(5, '\0'),
      Int32(RELEASE_OBJECTS) + Int64(-1),
      Int32(RELEASE_OBJECTS) + Int64(2) + Int64(1),
      Int32(EVAL_MEMBER) + Object(1),
      Int32(17),
      Int32(0),
      std::string(2, '\0'),
  };
  for (const std::string &bytes : cases) {
    Server server;
    ASSERT_GT(server.port(), 0);
    int s = server.Connect(HandShake());
    ASSERT_GE(s, 0);
    Server::Send(s, bytes);
    shutdown(s, SHUT_WR);
    EXPECT_TRUE(ClosedByPeer(s));
    EXPECT_EQ(server.Status(), 1);
    close(s);
  }
}

// The reader alone, on buffers: what a request decodes to, item by item.
TEST(KpythonRequestReader, DecodesItemsAndStopsAtConversionFailed) {
  std::string bytes = Call(EVAL_FUNCTION_KOVRA, {Object(7), Int32(LIST_ITEM) + Int32(2) + Str("a") + Int32(BOOLTRUE),
                                                 Keyword("k", Int32(PYTHON_NONE_ITEM))});
  kpython::BufferSource in(bytes.data(), bytes.size());
  kpython::Request r;
  ASSERT_EQ(kpython::ReadRequest(in, &r), kpython::ReadOutcome::kRequest);
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].id, 7);
  ASSERT_EQ(r.items[1].elements.size(), 2u);
  EXPECT_EQ(r.items[1].elements[0].text, "a");
  EXPECT_EQ(r.items[1].elements[1].tag, BOOLTRUE);
  EXPECT_EQ(r.items[2].text, "k");
  EXPECT_EQ(r.items[2].elements.at(0).tag, PYTHON_NONE_ITEM);
  EXPECT_EQ(in.Left(), 0u);
  // The bytes after tag 200 belong to the next request.
  std::string abandoned = Int32(EVAL_INDEXED) + Object(1) + Int32(CONVERSION_FAILED) + Int32(BARE_COMMAND);
  kpython::BufferSource rest(abandoned.data(), abandoned.size());
  EXPECT_EQ(kpython::ReadRequest(rest, &r), kpython::ReadOutcome::kAbandoned);
  EXPECT_EQ(kpython::ReadRequest(rest, &r), kpython::ReadOutcome::kRequest);
  EXPECT_EQ(r.code, BARE_COMMAND);
  // Lists and keywords nested past any kernel value are refused, not followed
  // down, though the request is complete; the deepest allowed is read.
  for (const std::string &level : {Int32(LIST_ITEM) + Int32(1), Int32(KEYWORD) + Counted("k")}) {
    for (int levels : {kpython::kDeepestItem, kpython::kDeepestItem + 1}) {
      std::string deep = Int32(SET_VARIABLE) + Counted("x");
      for (int i = 0; i < levels; i++) deep += level;
      deep += Int32(BOOLTRUE);
      kpython::BufferSource down(deep.data(), deep.size());
      EXPECT_EQ(kpython::ReadRequest(down, &r),
                levels > kpython::kDeepestItem ? kpython::ReadOutcome::kBroken : kpython::ReadOutcome::kRequest)
          << levels;
    }
  }
  // A text longer than one piece of the reader's arrives whole.
  std::string text(200001, 'x');
  std::string bytes2 = Eval(text) + Eval("y");
  kpython::BufferSource two(bytes2.data(), bytes2.size());
  ASSERT_EQ(kpython::ReadRequest(two, &r), kpython::ReadOutcome::kRequest);
  EXPECT_EQ(r.text, text);
  ASSERT_EQ(kpython::ReadRequest(two, &r), kpython::ReadOutcome::kRequest);
  EXPECT_EQ(r.text, "y");
}

// The wire's numbers and texts, whole and one byte short.
TEST(KpythonRequestReader, NumbersAndTextsReadWholeOrNotAtAll) {
  const std::string int32 = Int32(-2), int64 = Int64(int64_t(0x0102030405060708)), text = Counted("abc");
  int32_t i32 = 0;
  int64_t i64 = 0;
  std::string t;
  kpython::BufferSource whole32(int32.data(), int32.size()), whole64(int64.data(), int64.size()),
      wholeText(text.data(), text.size());
  ASSERT_TRUE(kpython::ReadInt32(whole32, &i32));
  EXPECT_EQ(i32, -2);
  ASSERT_TRUE(kpython::ReadInt64(whole64, &i64));
  EXPECT_EQ(i64, int64_t(0x0102030405060708));
  ASSERT_TRUE(kpython::ReadCountedText(wholeText, &t));
  EXPECT_EQ(t, "abc");
  kpython::BufferSource short32(int32.data(), 3), short64(int64.data(), 7), shortText(text.data(), text.size() - 1);
  EXPECT_FALSE(kpython::ReadInt32(short32, &i32));
  EXPECT_FALSE(kpython::ReadInt64(short64, &i64));
  EXPECT_FALSE(kpython::ReadCountedText(shortText, &t));
}

TEST(KpythonRequestReader, BytesThatRunOutAreBroken) {
  std::string cases[] = {
      Int32(EVAL_STRING_KOVRA) + Int32(10) + "abc",
      Int32(EVAL_STRING_KOVRA) + std::string(2, '\0'),
      Int32(OBJECT_TO_STRING) + std::string(7, '\0'),
      Int32(EVAL_FUNCTION_KOVRA) + Int32(1) + Int32(LIST_ITEM) + Int32(2) + Int32(BOOLTRUE),
      std::string(3, '\0'),
  };
  for (const std::string &bytes : cases) {
    kpython::BufferSource in(bytes.data(), bytes.size());
    kpython::Request r;
    EXPECT_EQ(kpython::ReadRequest(in, &r), kpython::ReadOutcome::kBroken) << bytes.size();
  }
}

}  // namespace
