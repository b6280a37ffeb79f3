// The evaluation, typeset and module-details requests, called as the request
// loop calls them: the request's fields written in advance to the peer end of
// a socket pair, the outputs caught by the connection's own stream table and
// callbacks, the module-details answer read from a second pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "link_records.h"
#include "print/print.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

std::string DotK(DAG x) {
  std::string text;
  PrintDotK(
      x, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, nullptr, 0, 0, nullptr, nullptr,
      0, &text);
  return text;
}

std::string Text(DAG x) {
  std::string s;
  PrintKovra(
      x, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); }, [](void *, const char *) {}, 0,
      0, nullptr, &s);
  return s;
}

// What the connection's stream table and callbacks received, in order.
std::vector<std::string> Seen;

// The thread's standing while the last stream call ran: its record's state
// and the count of threads outside the kernel.
int64_t RecordStateSeen = 0, OutsideSeen = 0;
// The front-end kind while the last stream call ran.
int64_t KindSeen = -1;

DAG CatchStream(void *, const char *stream, DAG arguments) {
  // The end of every top-level statement.
  if (strcmp(stream, "DONE") == 0) return EmptyExpseq;
  KernelThreadRecord *record = CurrentThreadState()->threadRecord;
  RecordStateSeen = record != nullptr ? record->state : -1;
  OutsideSeen = BusyOutsideCount.load();
  KindSeen = InterfaceKind;
  Seen.push_back(std::string(stream) + "(" + Text(arguments) + ")");
  return EmptyExpseq;
}
void CatchText(void *, int tag, const char *text) { Seen.push_back("text " + std::to_string(tag) + " " + text); }
void CatchError(void *, int64_t offset, const char *message) {
  Seen.push_back("error " + std::to_string(offset) + " " + message);
}

DAG Kernel(const char *statement) {
  HostCallBackVector cb{};
  cb.textCallBack = [](void *, int, const char *) {};
  cb.errorCallBack = [](void *, int64_t, const char *) {};
  return KovraEvaluate(1, statement, &cb, nullptr);
}

// A frame of fields as the peer writes them.
struct Fields {
  std::string bytes;
  Fields &Byte(int b) {
    bytes.push_back(char(b));
    return *this;
  }
  Fields &Length(int32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((uint32_t)n >> shift));
    return *this;
  }
  Fields &Text(const std::string &t) {
    Length(int32_t(t.size() + 1));
    bytes += t;
    bytes.push_back('\0');
    return *this;
  }
  Fields &Raw(const std::string &t) {
    Length(int32_t(t.size()));
    bytes += t;
    return *this;
  }
};

class EvalRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPredefinedNames(0);
    InstallHostStreamHandlers(1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The wire primitives are another layer's: without them there is nothing
    // here to drive.
    char probe = 42;
    ASSERT_EQ(write(pair[1], &probe, 1), 1);
    if (ReceiveByte(pair[0]) != 42) GTEST_SKIP() << "the wire primitives are stand-ins";
    c = new ClientConnection();
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&c->mutex, &attributes);
    pthread_mutex_init(&c->handleMutex, nullptr);
    pthread_mutexattr_destroy(&attributes);
    c->socket = pair[0];
    c->streamSocket = -1;
    c->kernelId = 1;
    c->handle = 1;
    c->streams = NewStreamTable(16);
    SetGenericStreamHandler(c->streams, CatchStream);
    c->callbacks.textCallBack = CatchText;
    c->callbacks.errorCallBack = CatchError;
    MainConnection = CurrentConnection = c;
    Seen.clear();
    // The loop holds the connection's mutex while it runs a request.
    LockConnection(c);
  }
  void TearDown() override {
    if (c != nullptr) {
      UnlockConnection(c);
      MainConnection = CurrentConnection = nullptr;
      DeleteStreamTable(c->streams);
      delete c;
    }
    close(pair[0]);
    close(pair[1]);
  }
  void Peer(const Fields &f) { ASSERT_EQ(write(pair[1], f.bytes.data(), f.bytes.size()), ssize_t(f.bytes.size())); }
  ActivationRecord *Top() { return ExecutingActivation(CurrentThreadState()); }

  int pair[2] = {-1, -1};
  ClientConnection *c = nullptr;
};

TEST_F(EvalRequests, EvaluatedTextAnswersItsValueOrTheIntegerOneAfterAnError) {
  struct Case {
    const char *text;
    DAG handle;
    const char *seen;
  } cases[] = {
      {"1+1;", ImmediateInt(2), "text 3 2"},
      {"1/0;", ImmediateInt(1), "error -1 Error, numeric exception: division by zero"},
      {"1+;", ImmediateInt(1), nullptr},
  };
  for (const Case &k : cases) {
    Seen.clear();
    Peer(Fields().Text(k.text));
    DAG result = nullptr;
    EXPECT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT, &result), 1) << k.text;
    EXPECT_EQ(result, k.handle) << k.text;
    ASSERT_FALSE(Seen.empty()) << k.text;
    if (k.seen != nullptr) {
      EXPECT_EQ(Seen[0], k.seen) << k.text;
    }
  }
  // The handle of 1+1 is the word 05 00 00 00 00 00 00 00 on the wire.
  EXPECT_EQ((Word)ImmediateInt(2), Word(5));
}

TEST_F(EvalRequests, DittoValuesComeBackAfterASuccessButStayAsTheFailedStatementLeftThem) {
  Top()->percent1 = ImmediateInt(7);
  DAG result;
  Peer(Fields().Text("5;"));
  ASSERT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT_QUIET, &result), 1);
  EXPECT_EQ(result, ImmediateInt(5));
  EXPECT_EQ(Top()->percent1, ImmediateInt(7));
  Peer(Fields().Text("3; 1/0;"));
  ASSERT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT, &result), 1);
  EXPECT_EQ(result, ImmediateInt(1));
  EXPECT_EQ(Top()->percent1, ImmediateInt(3));
  EXPECT_EQ(Top()->percent2, ImmediateInt(7));
}

TEST_F(EvalRequests, PrintlevelIsLoweredToTheDepthsQuarterAndPutBack) {
  struct Case {
    int level, during;
  } cases[] = {{1, 1}, {3, 3}, {4, 3}, {5, 3}, {40, 3}};
  for (const Case &k : cases) {
    Kernel((std::string("printlevel := ") + std::to_string(k.level) + ":").c_str());
    Peer(Fields().Text("printlevel;"));
    DAG result;
    ASSERT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT, &result), 1);
    EXPECT_EQ(result, ImmediateInt(k.during)) << k.level;
    EXPECT_EQ(Top()->printlevel, k.level);
    EXPECT_EQ(Kernel("printlevel;"), ImmediateInt(k.level));
  }
  Kernel("printlevel := 1:");
}

// Fields that break off or are not texts end the connection; the null text
// ends the request alone. A field that is whole but not a text is told on
// standard output as the peer's fault.
TEST_F(EvalRequests, MalformedTextsEndTheConnectionAndTheNullTextTheRequest) {
  struct Case {
    const char *what;
    Fields fields;
    int answer;
  } cases[] = {
      {"null", Fields().Length(0), 1},
      {"no NUL", Fields().Raw("1;"), -1},
      {"NUL inside", Fields().Raw(std::string("1;\0;\0", 5)), -1},
      {"negative length", Fields().Length(-5), -1},
      {"too long", Fields().Length((1 << 30) + 1), -1},
  };
  auto told = [](int answer, int code) {
    return answer < 0 ? "ERROR: malformed KRF_OK_ " + std::to_string(code) + " request\n" : std::string();
  };
  for (const Case &k : cases) {
    Top()->percent1 = ImmediateInt(9);
    Peer(k.fields);
    DAG result = ImmediateInt(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT, &result), k.answer) << k.what;
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), told(k.answer, KRF_OK_EVAL_TEXT)) << k.what;
    EXPECT_EQ(result, nullptr) << k.what;
    EXPECT_EQ(Top()->percent1, ImmediateInt(9)) << k.what;
    Peer(Fields().Byte(1));
    Peer(k.fields);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), k.answer) << k.what;
    Peer(Fields().Byte(1));
    Peer(k.fields);
    EXPECT_EQ(EvalDotKRequest(c), k.answer) << k.what;
    Peer(k.fields);
    EXPECT_EQ(TypesetRequest(c, KRF_OK_TYPESET_A), k.answer) << k.what;
    Peer(Fields().Text("x;"));
    Peer(k.fields);
    EXPECT_EQ(TypesetRequest(c, KRF_OK_TYPESET_D), k.answer) << k.what;
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), told(k.answer, KRF_OK_EVAL_TEXT_TO_DOTK) +
                                                          told(k.answer, KRF_OK_EVAL_DOTK) +
                                                          told(k.answer, KRF_OK_TYPESET_A) +
                                                          told(k.answer, KRF_OK_TYPESET_D))
        << k.what;
    // Request 50's empty option list (the null word) converts with no flag set.
    std::vector<std::string> seen;
    if (k.answer > 0) seen.push_back("RESULT(x)");
    EXPECT_EQ(Seen, seen) << k.what;
    Seen.clear();
  }
  // A connection that breaks before the flags or the text: nothing is told.
  shutdown(pair[1], SHUT_WR);
  DAG result;
  testing::internal::CaptureStdout();
  EXPECT_EQ(EvalTextRequest(c, KRF_OK_EVAL_TEXT, &result), -1);
  EXPECT_EQ(EvalDotKRequest(c), -1);
  EXPECT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TYPESET), -1);
  EXPECT_EQ(TypesetRequest(c, KRF_OK_TYPESET_D), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(EvalRequests, StatementsAreParsedOneByOneWithTheirReportsAsStreamCalls) {
  struct Case {
    int flags;
    const char *text;
    std::vector<std::string> seen;
  } cases[] = {
      {1, "x+1", {"WARN(3, \"inserted missing semicolon at end of statement\")", "RESULT(x+1)"}},
      {1, "a;\nb:c;", {"RESULT(a)", "RESULT(c)"}},
      {0, "2;", {"RESULT(2)"}},
      {1, "x+;", {"EXCEPT(103, \"`;` unexpected\")"}},
      {1, "y;\n\nx+", {"RESULT(y)", "EXCEPT(104, \"unexpected end of statement\")"}},
  };
  for (const Case &k : cases) {
    Seen.clear();
    Peer(Fields().Byte(k.flags).Text(k.text));
    EXPECT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1) << k.text;
    EXPECT_EQ(Seen, k.seen) << k.text;
    EXPECT_EQ(c->statementText, nullptr);
  }
}

// A quit word ends its statement with the terminator after it; an unclosed
// quoted name is an unexpected end.
TEST_F(EvalRequests, AQuitStatementTakesItsTerminatorAndAnUnclosedNameIsReported) {
  int character = CharacterInterface;
  CharacterInterface = 1;  // the kernel tells its front end of the stop
  struct Case {
    const char *text;
    std::vector<std::string> seen;
  } cases[] = {
      {"quit;", {"STOP(0)"}},
      {"done :", {"STOP(0)"}},
      {"stop\n;\n", {"STOP(0)"}},
      {"quit", {"STOP(0)"}},
      {"quit;;", {"STOP(0)", "EXCEPT(106, \"empty expression\")"}},
      {"`abc", {"EXCEPT(104, \"unexpected end of statement\")"}},
      {"1;`ab;c", {"RESULT(1)", "EXCEPT(107, \"unexpected end of statement\")"}},
  };
  for (const Case &k : cases) {
    Seen.clear();
    Peer(Fields().Byte(1).Text(k.text));
    EXPECT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1) << k.text;
    std::vector<std::string> seen;
    for (const std::string &s : Seen)
      if (s.rfind("STATUS(", 0) != 0) seen.push_back(s);
    EXPECT_EQ(seen, k.seen) << k.text;
  }
  CharacterInterface = character;
}

// An embedded kernel runs its .k and statement requests as a standard
// worksheet's, and is what it was after them.
TEST_F(EvalRequests, AnEmbeddedKernelsRequestsRunAsAStandardWorksheets) {
  int embedded = EmbeddedHostMode;
  int64_t kind = InterfaceKind;
  struct Request {
    const char *what;
    Fields fields;
    int (*run)(ClientConnection *);
  } requests[] = {
      {"33", Fields().Byte(1).Text(DotK(ImmediateInt(1))), EvalDotKRequest},
      {"41", Fields().Byte(1).Text("1;"), [](ClientConnection *c) { return ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK); }},
      {"44", Fields().Byte(1).Text("1;"), [](ClientConnection *c) { return ParseEvalRequest(c, KRF_OK_EVAL_TYPESET); }},
      {"41 error", Fields().Byte(1).Text("error \"no\";"),
       [](ClientConnection *c) { return ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK); }},
  };
  for (int mode : {0, 1}) {
    EmbeddedHostMode = mode;
    for (const Request &r : requests) {
      InterfaceKind = 1;
      KindSeen = -1;
      Peer(r.fields);
      EXPECT_EQ(r.run(c), 1) << r.what;
      EXPECT_EQ(KindSeen, mode ? 3 : 1) << r.what << " embedded " << mode;
      EXPECT_EQ(InterfaceKind, 1) << r.what << " embedded " << mode;
    }
  }
  EmbeddedHostMode = embedded;
  InterfaceKind = kind;
}

TEST_F(EvalRequests, TheHeadsSecondBitLowersOnlyAPrintlevelThatShowsTooDeep) {
  DAG name = naminstall("printlevel");
  auto nameValue = [name] { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); };
  for (int level : {1, 5}) {
    Kernel((std::string("printlevel := ") + std::to_string(level) + ":").c_str());
    // The name's copy may differ from the evaluator's; each comes back.
    if (name[0] & kNameThreadLocalBit) {
      SetThreadLocalValue(name, ImmediateInt(11));
    } else {
      DagOp(name, 1) = ImmediateInt(11);
    }
    Seen.clear();
    Peer(Fields().Byte(3).Text("printlevel;"));
    ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
    EXPECT_EQ(Seen, (std::vector<std::string>{level == 1 ? "RESULT(1)" : "RESULT(3)"})) << level;
    EXPECT_EQ(Top()->printlevel, level);
    EXPECT_EQ(nameValue(), ImmediateInt(11)) << level;
    // A null text after the head ends the request; what the head lowered
    // comes back all the same.
    Peer(Fields().Byte(3).Length(0));
    ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
    EXPECT_EQ(Top()->printlevel, level);
    EXPECT_EQ(nameValue(), ImmediateInt(11)) << level;
  }
  Kernel("printlevel := 1:");
}

TEST_F(EvalRequests, TheHeadsSecondBitSavesTheDittoValuesAroundTheRequest) {
  struct Case {
    int flags;
    DAG after;
  } cases[] = {{1, ImmediateInt(8)}, {3, ImmediateInt(6)}, {2, ImmediateInt(6)}};
  for (const Case &k : cases) {
    Top()->percent1 = ImmediateInt(6);
    Peer(Fields().Byte(k.flags).Text("8;"));
    ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
    EXPECT_EQ(Top()->percent1, k.after) << k.flags;
    Top()->percent1 = ImmediateInt(6);
    Peer(Fields().Byte(k.flags).Text(DotK(ImmediateInt(8))));
    ASSERT_EQ(EvalDotKRequest(c), 1);
    EXPECT_EQ(Top()->percent1, k.after) << k.flags;
  }
}

TEST_F(EvalRequests, DotKTextIsEvaluatedExpressionByExpression) {
  std::string text;
  for (const char *s : {"x+2", "[y]"}) text += DotK(Kernel((std::string("'") + s + "';").c_str()));
  Peer(Fields().Byte(1).Text(text));
  ASSERT_EQ(EvalDotKRequest(c), 1);
  EXPECT_EQ(Seen, (std::vector<std::string>{"RESULT(x+2)", "RESULT([y])"}));
  // The evaluation ends at the first expression that cannot be read.
  Seen.clear();
  Peer(Fields().Byte(1).Text(DotK(ImmediateInt(1)) + "zz" + DotK(ImmediateInt(2))));
  ASSERT_EQ(EvalDotKRequest(c), 1);
  EXPECT_EQ(Seen, (std::vector<std::string>{"RESULT(1)"}));
}

// What the thread's stream function outside any evaluation received.
std::vector<std::string> OutsideCalls;
DAG Outside(void *data, DAG call) {
  OutsideCalls.push_back(std::string(data != nullptr ? "with data " : "") + Text(call));
  return EmptyExpseq;
}

// The library does not ship Typesetting: these stand-ins show what each
// entry was called with.
const char kTypesettingStandIn[] =
    "Typesetting := module() export Typeset, mverbatim, mi;"
    " Typeset := module() export Kernel, KernelTo2D, KernelHelpTo2D;"
    "  Kernel := proc() 'K'(args) end proc; KernelTo2D := proc() 'T2'(args) end proc;"
    "  KernelHelpTo2D := proc() 'H2'(args) end proc; end module;"
    " mverbatim := proc(s) 'V'(type(s, string)) end proc; mi := proc(s) 'MI'(s) end proc; end module:";

TEST_F(EvalRequests, ConversionsSendTheStatementOrWhatTheTypesetterMadeOfIt) {
  Kernel(kTypesettingStandIn);
  struct Case {
    int code;
    std::vector<std::string> words;
    const char *text;
    std::vector<std::string> seen;
  } cases[] = {
      {KRF_OK_TYPESET_A, {}, "x+y; z:", {"RESULT(x+y)", "RESULT(z, \"%%COLON_TERMINATOR%%\")"}},
      // The empty statement is reported and still sent, as every other one
      // (the printer shows its empty argument sequence as NULL).
      {KRF_OK_TYPESET_A, {}, "1;;2:",
       {"RESULT(1)", "EXCEPT(103, \"empty expression\")", "RESULT(NULL)", "RESULT(2, \"%%COLON_TERMINATOR%%\")"}},
      {KRF_OK_TYPESET_B, {}, "x+y;", {"RESULT(T2(x+y), [x+y])"}},
      {KRF_OK_TYPESET_B, {}, "x:", {"RESULT(T2(x), [x], \"%%COLON_TERMINATOR%%\")"}},
      {KRF_OK_TYPESET_C, {}, "x;", {"RESULT(T2(x,typeset_argsonly), [x])"}},
      {KRF_OK_TYPESET_D, {"typeset", "junk", ""}, "x;", {"RESULT(K(x), [x])"}},
      {KRF_OK_TYPESET_D, {"ConvertHelpTo2D", "typeset"}, "x;", {"RESULT(H2(x), [x])"}},
      {KRF_OK_TYPESET_D, {"argsonly", "ConvertTo2D"}, "x;", {"RESULT(x)"}},
      {KRF_OK_TYPESET_B, {}, "module() end module;", {"RESULT(V(true), [module () local []; end module])"}},
      {KRF_OK_TYPESET_B, {}, "[module() end module];", {"RESULT(V(true), [[module () local []; end module]])"}},
  };
  for (const Case &k : cases) {
    Seen.clear();
    Fields f;
    f.Text(k.text);
    for (const std::string &w : k.words) f.Text(w);
    // A null word ends the list as an empty one does.
    if (!k.words.empty() && !k.words.back().empty()) f.Length(0);
    Peer(f);
    EXPECT_EQ(TypesetRequest(c, k.code), 1) << k.text;
    EXPECT_EQ(Seen, k.seen) << k.code << " " << k.text;
  }
  Kernel("Typesetting := 'Typesetting':");
}

TEST_F(EvalRequests, TypesetResultsOfRequest44GoThroughTheTypesetter) {
  Kernel(kTypesettingStandIn);
  Peer(Fields().Byte(1).Text("x+1;"));
  ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TYPESET), 1);
  EXPECT_EQ(Seen, (std::vector<std::string>{"RESULT(K(_EXPSEQ(x+1)), [x+1])"}));
  // Without the package the result is the blank text and the statement's error.
  Kernel("Typesetting := 'Typesetting':");
  Seen.clear();
  Peer(Fields().Byte(1).Text("x+1;"));
  ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TYPESET), 1);
  ASSERT_GE(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], "RESULT(mi(\"` `\"))");
}

// The requests' stream functions are bound to their connection, which may
// end before the next statement: none may stay the thread's function for
// sends outside any evaluation (the kernel's own, with null data), whichever
// way its evaluation ended.
TEST_F(EvalRequests, NoRequestLeavesItsStreamFunctionForSendsOutsideAnyEvaluation) {
  Kernel(kTypesettingStandIn);
  struct Case {
    const char *what;
    int code;
    Fields fields;
  } cases[] = {
      {".k", KRF_OK_EVAL_DOTK, Fields().Byte(1).Text(DotK(ImmediateInt(8)))},
      {"parsed", KRF_OK_EVAL_TEXT_TO_DOTK, Fields().Byte(1).Text("8;")},
      {"parsed error", KRF_OK_EVAL_TEXT_TO_DOTK, Fields().Byte(1).Text("1/0;")},
      {"parsed Parse form", KRF_OK_EVAL_TEXT_TO_DOTK,
       Fields().Byte(1).Text("Typesetting:-Parse(\"x\",evaluate=true);")},
      {"typeset", KRF_OK_EVAL_TYPESET, Fields().Byte(1).Text("x+1;")},
      {"conversion", KRF_OK_TYPESET_B, Fields().Text("x;")},
  };
  _ThreadLocalData *state = CurrentThreadState();
  DAG call = Kernel("'INTERFACE_OUTSIDE'(1);");
  for (const Case &k : cases) {
    ASSERT_EQ(state->interfaceStackDepth, 0) << k.what;
    PushInterfaceCallback(Outside, nullptr, state);
    OutsideCalls.clear();
    Peer(k.fields);
    int status = k.code == KRF_OK_EVAL_DOTK ? EvalDotKRequest(c)
                 : k.code == KRF_OK_TYPESET_B ? TypesetRequest(c, k.code)
                                              : ParseEvalRequest(c, k.code);
    EXPECT_EQ(status, 1) << k.what;
    SendToInnermost(call, state);
    EXPECT_EQ(OutsideCalls, (std::vector<std::string>{"INTERFACE_OUTSIDE(1)"})) << k.what;
  }
  Kernel("Typesetting := 'Typesetting':");
}

// A restart in a request's statement sends its notices while no evaluation
// runs, through the request's stream function with null data: they reach the
// connection being served.
TEST_F(EvalRequests, ARestartInARequestSendsItsNoticesToTheServedConnection) {
  c->references = 1;  // the fixture's hold: the senders' holds never free it
  Peer(Fields().Byte(1).Text("restart;"));
  ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), "REDIRECT(NULL)"), Seen.end()) << testing::PrintToString(Seen);
}

class ModuleDetails : public EvalRequests {
 protected:
  void SetUp() override {
    EvalRequests::SetUp();
    if (c == nullptr) return;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
  }
  void TearDown() override {
    close(second[0]);
    close(second[1]);
    EvalRequests::TearDown();
  }
  // The .k text of f(1, ..., 8, name): the name at word 9 of its second word.
  std::string Designating(const std::string &name) {
    std::string call = "'f'(1,2,3,4,5,6,7,8," + name + ");";
    return DotK(Kernel(call.c_str()));
  }
  std::string Answer(const std::string &text, int selector) {
    Fields f;
    f.Byte(0).Text(text);
    EXPECT_EQ(write(second[1], f.bytes.data(), f.bytes.size()), ssize_t(f.bytes.size()));
    EXPECT_EQ(AnswerModuleDetailsOnSocket(c, second[0], selector), 1);
    int32_t n = -1;
    char *reply = ReceiveStringWithLength(second[1], &n);
    EXPECT_GT(n, 0);
    if (reply == nullptr) return "<none>";
    DAG value = link_test::ReadDotKText(reply);
    free(reply);
    return value != nullptr ? Text(value) : "<unreadable>";
  }
  int second[2] = {-1, -1};
};

TEST_F(ModuleDetails, ALiveModuleByAddressOrByNameAnswersItsMembersAndAForgedOneNothing) {
  Kernel("md := module() export a, b; local l; a := 1; b := [2]; l := 3; end module:");
  DAG module = Kernel("eval(md);");
  ASSERT_TRUE(IsType(module, MODULE));
  std::string address = "_m" + std::to_string((Word)module);
  EXPECT_EQ(Answer(Designating(address), 1), "a = 1, b = [2]");
  EXPECT_EQ(Answer(Designating(address), 3), "l = 3");
  EXPECT_EQ(Answer(Designating("md"), 1), "a = 1, b = [2]");
  // Only digits make an address; the name is evaluated otherwise.
  EXPECT_EQ(Answer(Designating(address + "x"), 1), "NULL");
  // An expression of no such shape is the module itself (a call's first word
  // is its name).
  EXPECT_EQ(Answer(DotK(Kernel("'md'(1, 2);")), 1).substr(0, 11), "md = module");
  // Addresses of something else, or of no node at all, are names like others.
  DAG list = Kernel("[1, 2, 3];");
  for (Word forged : {(Word)module + 8, (Word)list, Word(16), Word(~Word(7))}) {
    std::string name = "_m" + std::to_string(forged);
    EXPECT_EQ(Answer(Designating(name), 1), "NULL") << name;
    Kernel((name + " := eval(md):").c_str());
    EXPECT_EQ(Answer(Designating(name), 1), "a = 1, b = [2]") << name;
    Kernel((name + " := '" + name + "':").c_str());
  }
  EXPECT_EQ(Answer(Designating("nomodule"), 1), "NULL");
}

TEST_F(ModuleDetails, FieldsThatBreakOffOrAreNotTextsAnswerNothing) {
  struct Case {
    Fields fields;
    int answer;
  } cases[] = {
      {Fields().Byte(0).Length(0), 0},
      {Fields().Byte(0).Raw("x"), -1},
      {Fields().Byte(0).Raw(std::string("x\0y\0", 4)), -1},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(write(second[1], k.fields.bytes.data(), k.fields.bytes.size()), ssize_t(k.fields.bytes.size()));
    EXPECT_EQ(AnswerModuleDetailsOnSocket(c, second[0], 1), k.answer);
  }
  shutdown(second[1], SHUT_WR);
  EXPECT_EQ(AnswerModuleDetailsOnSocket(c, second[0], 1), -1);
  char byte;
  EXPECT_EQ(recv(second[1], &byte, 1, MSG_DONTWAIT), -1) << "nothing was answered";
}

}  // namespace

namespace {

TEST_F(EvalRequests, EmptyStatementsAreReportedAndTheTypesetFlagFollowsTheTypesettingMode) {
  Kernel(kTypesettingStandIn);
  struct Case {
    int code;
    const char *text;
    std::vector<std::string> seen;
  } cases[] = {
      {KRF_OK_EVAL_TEXT_TO_DOTK, "1;;2;", {"RESULT(1)", "EXCEPT(103, \"empty expression\")", "RESULT(2)"}},
      {KRF_OK_EVAL_TYPESET, "y;", {"RESULT(K(_EXPSEQ(y)), [y])"}},
      // Standard typesetting from the second statement on inverts request
      // 44's typeset flag.
      {KRF_OK_EVAL_TYPESET, "interface(typesetting=standard): x; z;",
       {"SET(typesetting = standard)", "RESULT(x)", "RESULT(z)"}},
  };
  for (const Case &k : cases) {
    Seen.clear();
    Peer(Fields().Byte(1).Text(k.text));
    EXPECT_EQ(ParseEvalRequest(c, k.code), 1) << k.text;
    EXPECT_EQ(Seen, k.seen) << k.text;
  }
  CurrentIFVars()->typesetting = 'e';
  Kernel("Typesetting := 'Typesetting':");
}

TEST_F(EvalRequests, TheParsePathWalksWhatTypesettingParseAnswered) {
  struct Case {
    const char *parse;
    const char *text;
    std::vector<std::string> seen;
  } cases[] = {
      {"'mparsed'(1, 'q'+1, 'r')", "Typesetting:-Parse(\"s\",evaluate=true);", {"RESULT(q+1, r)"}},
      {"'mparsed'(1, 'q'+1)", "Typesetting:-Parse(\"s\",evaluate=\"uneval\");", {"RESULT(q+1)"}},
      {"'mparsed'(1)", "Typesetting:-Parse(\"s\",evaluate=true);", {}},
      {"[s, e]", "Typesetting:-Parse(\"s\",evaluate=true);", {"RESULT([\"s\", evaluate = true])"}},
      // Reports count from the start of the whole text.
      {"[s, e]", "Typesetting:-Parse(\"s\",evaluate=true); 1+;",
       {"RESULT([\"s\", evaluate = true])", "EXCEPT(142, \"`;` unexpected\")"}},
      // Only the Parse call itself is evaluated as one: a statement beside it
      // is an ordinary one, here hidden by its colon.
      {"[s, e]", "x: Typesetting:-Parse(\"s\",evaluate=true);", {"RESULT([\"s\", evaluate = true])"}},
      // Not the evaluating form: the call is an ordinary statement.
      {"'mparsed'(1, 'q'+1)", "Typesetting:-Parse(\"s\",evaluate=false); 2;", {"RESULT(mparsed(1,q+1))", "RESULT(2)"}},
  };
  for (const Case &k : cases) {
    Kernel((std::string("Typesetting := module() export Parse; Parse := proc(s, e) ") + k.parse +
            " end proc; end module:")
               .c_str());
    Seen.clear();
    Peer(Fields().Byte(1).Text(k.text));
    EXPECT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1) << k.parse;
    EXPECT_EQ(Seen, k.seen) << k.parse;
  }
  Kernel("Typesetting := 'Typesetting':");
}

TEST_F(EvalRequests, AConversionTo1DRunsAtThePrintlevelOfItsDepth) {
  Kernel("printlevel := 7:");
  // The two copies may differ; each comes back as it was.
  DAG name = naminstall("printlevel");
  DAG *nameValue = (DAG *)&DagOp(name, 1);
  if (name[0] & kNameThreadLocalBit) {
    SetThreadLocalValue(name, ImmediateInt(9));
  } else {
    *nameValue = ImmediateInt(9);
  }
  Kernel("Typesetting := module() export Parse; Parse := module() export ConvertTo1D;"
         " ConvertTo1D := proc() printlevel end proc; end module; end module:");
  Peer(Fields().Byte(1).Text("Typesetting:-Parse:-ConvertTo1D(1);"));
  int32_t depth = CurrentDepth(CurrentThreadState());
  ASSERT_LT(depth, 7);
  ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
  EXPECT_EQ(Seen, (std::vector<std::string>{"RESULT(" + std::to_string(depth) + ")"}));
  EXPECT_EQ(Top()->printlevel, 7);
  EXPECT_EQ((name[0] & kNameThreadLocalBit) ? GetNameValue(name) : *nameValue, ImmediateInt(9));
  Kernel("printlevel := 1: Typesetting := 'Typesetting':");
}

TEST_F(EvalRequests, ModuleDetailsWithoutASecondPeerEndTheRequestAlone) {
  // No main socket to accept on: the request still ends with its end reply,
  // and the connection's mutex is held as before.
  EXPECT_EQ(ModuleDetailsRequest(c, 1), 1);
  RunModuleDetails(c, 3);
  UnlockConnection(c);
  EXPECT_EQ(pthread_mutex_trylock(&c->mutex), 0) << "held once";
  pthread_mutex_unlock(&c->mutex);
  LockConnection(c);
}

}  // namespace

namespace {

DAG Statements(std::vector<std::pair<DAG, DAG>> pairs) {
  DAG s = newl2(2 * pairs.size() + 1, DagTypeBits(STATSEQ));
  for (size_t i = 0; i < pairs.size(); i++) {
    DagOp(s, 2 * i + 1) = pairs[i].first;
    DagOp(s, 2 * i + 2) = pairs[i].second;
  }
  return s;
}

// Parse's answer as the library gives it: statement sequences of (statement,
// terminator) pairs at the even positions.
TEST_F(EvalRequests, StatementSequencesOfTheParseAnswerAreWalkedPairByPair) {
  DAG one = ImmediateInt(1), colon = ImmediateInt(0);
  struct Case {
    DAG statements;
    const char *evaluate;
    std::vector<std::string> seen;
  } cases[] = {
      {Statements({{naminstall("u"), one}, {naminstall("v"), colon}, {naminstall("w"), colon}}), "true",
       {"RESULT(u)", "RESULT(w)"}},
      {Statements({{naminstall("u"), strinstall("_noterminate")}, {naminstall("v"), colon}}), "true",
       {"RESULT(u)", "RESULT(v)"}},
      {Statements({{naminstall("av"), one}}), "\"uneval\"", {"RESULT(av)"}},
      {Statements({{naminstall("av"), one}}), "true", {"RESULT(5)"}},
      // After a call of _local the text is parsed again and the walk goes on
      // from the pair after it.
      {Statements({{naminstall("u"), one},
                   {newFUNCTION(naminstall("_local"), new2(DagTypeBits(EXPSEQ), naminstall("z"))), colon},
                   {naminstall("v"), colon},
                   {naminstall("w"), colon}}),
       "true", {"RESULT(u)", "RESULT(w)"}},
  };
  Kernel("Typesetting := module() export Parse; Parse := proc(s, e) global Parsed; Parsed := Parsed + 1; eval(PS, 1) end proc; "
         "end module: av := 5:");
  for (const Case &k : cases) {
    Kernel("Parsed := 0:");
    DAG ps = naminstall("PS");
    DagOp(ps, 1) = newFUNCTION(naminstall("mparsed"), new3(DagTypeBits(EXPSEQ), ImmediateInt(1), k.statements));
    Seen.clear();
    Peer(Fields().Byte(1).Text(std::string("Typesetting:-Parse(\"t\",evaluate=") + k.evaluate + ");"));
    ASSERT_EQ(ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK), 1);
    std::vector<std::string> results;
    for (const std::string &line : Seen)
      if (line.rfind("RESULT", 0) == 0) results.push_back(line);
    EXPECT_EQ(results, k.seen) << Text(k.statements);
  }
  DagOp(naminstall("PS"), 1) = nullptr;
  EXPECT_EQ(Kernel("Parsed;"), ImmediateInt(2)) << "parsed once more after _local";
  Kernel("Typesetting := 'Typesetting': Parsed := 'Parsed': av := 'av':");
}

TEST_F(EvalRequests, AnEmbeddedKernelSendsConversionsToTheCurrentConnectionWithoutAMainOne) {
  int embedded = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  ClientConnection closed;
  closed.socket = -1;
  for (ClientConnection *main : {static_cast<ClientConnection *>(nullptr), &closed}) {
    MainConnection = main;
    Seen.clear();
    Peer(Fields().Text("x;"));
    EXPECT_EQ(TypesetRequest(c, KRF_OK_TYPESET_A), 1);
    EXPECT_EQ(Seen, (std::vector<std::string>{"RESULT(x)"}));
  }
  EmbeddedHostMode = embedded;
  MainConnection = c;
}

}  // namespace

namespace {

// As the request loop stands while it waits for a byte: outside the kernel.
void LeaveAsTheLoopDoes(_ThreadLocalData *state) {
  if (!MultithreadedMode) LeaveKernel(state->threadRecord);
  LockKernelMutex(state);
  if (MultithreadedMode) LeaveKernel(state->threadRecord);
  BusyOutsideCount.fetch_add(1);
  UnlockKernelMutex(state);
}
void EnterAsTheLoopDoes(_ThreadLocalData *state) {
  LockKernelMutex(state);
  BusyOutsideCount.fetch_sub(1);
  if (MultithreadedMode) EnterKernel(state->threadRecord);
  UnlockKernelMutex(state);
  if (!MultithreadedMode) EnterKernel(state->threadRecord);
}

TEST_F(EvalRequests, KernelWorkRunsInsideTheKernelAndTheRequestEndsOutsideIt) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->threadRecord == nullptr) GTEST_SKIP() << "no thread record";
  ASSERT_EQ(state->threadRecord->state, 1);
  LeaveAsTheLoopDoes(state);
  int64_t outside = BusyOutsideCount.load();
  struct Request {
    const char *what;
    Fields fields;
    int (*run)(ClientConnection *);
  } requests[] = {
      {"41", Fields().Byte(3).Text("1;"), [](ClientConnection *c) { return ParseEvalRequest(c, KRF_OK_EVAL_TEXT_TO_DOTK); }},
      {"33", Fields().Byte(1).Text(DotK(ImmediateInt(1))), EvalDotKRequest},
      {"42", Fields().Text("1;"), [](ClientConnection *c) { return TypesetRequest(c, KRF_OK_TYPESET_A); }},
  };
  for (const Request &r : requests) {
    RecordStateSeen = OutsideSeen = -5;
    Peer(r.fields);
    EXPECT_EQ(r.run(c), 1) << r.what;
    EXPECT_EQ(RecordStateSeen, 1) << r.what << ": inside for the kernel work";
    EXPECT_EQ(OutsideSeen, outside - 1) << r.what;
    EXPECT_EQ(state->threadRecord->state, 2) << r.what << ": outside again";
    EXPECT_EQ(BusyOutsideCount.load(), outside) << r.what;
    EXPECT_NE(state->registerSnapshot, nullptr) << r.what;
  }
  EnterAsTheLoopDoes(state);
}

}  // namespace


namespace {

// Only the value request 46 answers with goes to the peer as a handle; the
// peer may present that one again, never the value of request 8.
TEST_F(EvalRequests, OnlyTheValueOfRequest46BecomesAHandleThePeerMayPresent) {
  for (int code : {KRF_OK_EVAL_TEXT_QUIET, KRF_OK_EVAL_TEXT}) {
    Peer(Fields().Text("[7, 8, x];"));
    DAG result = nullptr;
    ASSERT_EQ(EvalTextRequest(c, code, &result), 1);
    ASSERT_TRUE(IsNode(result));
    EXPECT_EQ(HandleAdmissible(c, (int64_t)(Word)result), code == KRF_OK_EVAL_TEXT ? 1 : 0) << code;
  }
}

}  // namespace
