// The parse entry: results of whole statements, errors reported through the
// callbacks and never propagated, the unwinding on every way out (lock,
// suspend depth, error procedure, stack of parses), the statement-end
// lookahead, nested parses on one thread and parses on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "lexer_test_support.h"
#include "parse/parse.h"

using namespace lexer_test;

namespace {

class ParseEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    errorProcs = state->errorProcTop - state->errorProcBase;
    suspend = state->suspendDepth;
    Driver() = DriverState{};
  }
  void TearDown() override {
    SetMultithreadedMode(0);
    Driver() = DriverState{};
    EXPECT_EQ(state->errorProcTop - state->errorProcBase, errorProcs) << "an error procedure was left behind";
    EXPECT_EQ(state->suspendDepth, suspend);
    EXPECT_EQ(CurrentParseData(), nullptr);
    EXPECT_EQ(ParserLockDepth(), 0);
  }
  void Use(const std::string &text) {
    source = StringSource{};
    source.text = text;
    MakeRecord(&record);
  }
  DAG Parse(const std::string &text, int flags = kParseResetSlots) {
    Use(text);
    terminator = -1;
    return ParseKovra(&record, flags, &terminator, &source);
  }
  _ThreadLocalData *state = nullptr;
  int64_t errorProcs = 0, suspend = 0;
  ParseData record;
  StringSource source;
  int64_t terminator = -1;
};

// ---------------------------------------------------------------------------
// Whole statements through the grammar
// ---------------------------------------------------------------------------

TEST_F(ParseEntry, AnEmptyStatementIsTheEmptySequence) {
  EXPECT_EQ(Parse(";"), EmptyExpseq);
  EXPECT_EQ(terminator, 1);
  EXPECT_EQ(Parse(":"), EmptyExpseq);
  EXPECT_EQ(terminator, 0);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(ParseEntry, AFailedParseAnswersZero) {
  EXPECT_EQ(Parse("1+;"), nullptr);
  ASSERT_EQ(source.errors.size(), 1u);
  EXPECT_EQ(source.errors[0], "`;` unexpected");
  EXPECT_EQ(source.endOfInput, 0);
  // The input ends inside a statement: the end-of-input callback only.
  EXPECT_EQ(Parse("1+"), nullptr);
  EXPECT_EQ(source.endOfInput, 1);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(ParseEntry, NothingButBlanksGivesTheEndOfInputMarker) {
  DAG x = Parse("  (* c *) ");
  ASSERT_TRUE(IsType(x, CONTROL));
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(1));
  EXPECT_EQ(source.endOfInput, 0);
  EXPECT_TRUE(source.errors.empty());
}

TEST_F(ParseEntry, StatementsAfterOneAnotherFromOneRecord) {
  Use("a; b;");
  DAG first = ParseKovra(&record, kParseResetSlots, &terminator, &source);
  EXPECT_EQ(first, naminstall("a"));
  EXPECT_EQ(source.unreads, 1);
  DAG second = ParseKovra(&record, kParseResetSlots, &terminator, &source);
  EXPECT_EQ(second, naminstall("b"));
}

// ---------------------------------------------------------------------------
// Errors during a parse
// ---------------------------------------------------------------------------

TEST_F(ParseEntry, AKernelErrorIsReportedAndDoesNotPropagate) {
  Use("a b");
  DAG result = EmptyExpseq;
  int code = RunTrapped([&] {
    result = ParseKovraWith(&record, 1, &terminator, &source, []() -> int {
      LexToken();
      KernelException("could not allocate memory for tokens in parser");
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(source.errors.size(), 1u);
  EXPECT_EQ(source.errors[0], "could not allocate memory for tokens in parser");
  // The terminator is still written and the lookahead given back.
  EXPECT_EQ(terminator, 1);
  EXPECT_EQ(source.unreads, 1);
  EXPECT_EQ(record.lookahead, ' ');
}

TEST_F(ParseEntry, ReportParseErrorUsesTheLastTokenOrTheEndOfInput) {
  Use("a )");
  ParseKovraWith(&record, 1, nullptr, &source, []() -> int {
    LexToken();
    LexToken();
    ReportParseError("syntax error");
  });
  EXPECT_EQ(source.errors, std::vector<std::string>({"`)` unexpected"}));
  EXPECT_EQ(source.errorPositions, std::vector<int64_t>({2}));
  Use("a");
  ParseKovraWith(&record, 1, nullptr, &source, []() -> int {
    LexToken();
    LexToken();
    ReportParseError("syntax error");
  });
  EXPECT_TRUE(source.errors.empty());
  EXPECT_EQ(source.endOfInput, 1);
}

// The callback raises on its first call: the error procedure reports that
// error through the same callback, which then lets it be.
TEST_F(ParseEntry, ACallbackThatRaisesIsReportedOnce) {
  Use("x");
  static int calls;
  calls = 0;
  record.syntaxErrorCallBack = [](void *h, int64_t p, const char *message) {
    SyntaxError(h, p, message);
    if (calls++ == 0) KernelException("raised by the callback");
  };
  DAG result = ParseKovraWith(&record, 1, nullptr, &source, []() -> int {
    LexToken();
    ReportParseError("syntax error");
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(source.errors, std::vector<std::string>({"missing operator or `;`", "raised by the callback"}));
}

// A callback that raises every time: the second raise finds the error
// procedure running and goes to the caller's trap; everything is unwound.
TEST_F(ParseEntry, AnErrorInsideTheErrorProcedureUnwindsThroughTheEntry) {
  Use("x");
  record.syntaxErrorCallBack = [](void *, int64_t, const char *) { KernelException("again"); };
  SetMultithreadedMode(1);
  int code = RunTrapped([&] { ParseKovraWith(&record, 1, nullptr, &source, []() -> int { ReportParseError("syntax error"); }); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(ParserLockDepth(), 0);
  EXPECT_EQ(CurrentParseData(), nullptr);
}

// ---------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------

// Runs a parse on a kernel thread of its own; answers its result.
DAG ParseOnAnotherThread(const std::string &text) {
  DAG result = nullptr;
  std::thread other([&] {
    Word stackBase = 0;
    _ThreadLocalData *s = NewThreadLocalData();
    InitKernelThreadLocalData(s, &stackBase, 1, 0, 0);
    ParseData r;
    StringSource src;
    src.text = text;
    MakeRecord(&r);
    result = ParseKovraWith(&r, 1, nullptr, &src, [] {
      LexToken();
      CurrentParseData()->result = CurrentTokenValue()->dag;
      return 0;
    });
    ReleaseThreadLocalTables(s, 0);
    FreeThreadLocalData(s);
  });
  other.join();
  return result;
}

TEST_F(ParseEntry, TheLockIsReleasedOnEveryError) {
  SetMultithreadedMode(1);
  Use("a");
  static int64_t depthInside, suspendInside;
  DAG result = ParseKovraWith(&record, 1, nullptr, &source, []() -> int {
    depthInside = ParserLockDepth();
    suspendInside = CurrentThreadState()->suspendDepth;
    KernelException("boom");
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(depthInside, 1);
  EXPECT_EQ(suspendInside, suspend + 1);
  EXPECT_EQ(ParserLockDepth(), 0);
  EXPECT_EQ(state->suspendDepth, suspend);
  // Another thread can take the lock: it is free.
  EXPECT_EQ(ParseOnAnotherThread("y"), naminstall("y"));
  // And after a lexical error too.
  Use("\"abc");
  EXPECT_EQ(ParseKovraWith(&record, 1, nullptr, &source, PullTokens), nullptr);
  EXPECT_EQ(source.endOfInput, 1);
  EXPECT_EQ(ParseOnAnotherThread("z"), naminstall("z"));
}

TEST_F(ParseEntry, SingleThreadedParsesTakeNoLock) {
  Use("a");
  static int64_t depthInside;
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    depthInside = ParserLockDepth();
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(depthInside, 0);
}

TEST_F(ParseEntry, ParsesOnTwoThreadsRunOneAfterTheOther) {
  SetMultithreadedMode(1);
  static std::atomic<int> inside{0}, most{0};
  inside = 0;
  most = 0;
  auto work = [] {
    Word stackBase = 0;
    _ThreadLocalData *s = NewThreadLocalData();
    InitKernelThreadLocalData(s, &stackBase, 1, 0, 0);
    for (int i = 0; i < 50; i++) {
      ParseData r;
      StringSource src;
      src.text = "a b c d e f g h";
      MakeRecord(&r);
      ParseKovraWith(&r, 1, nullptr, &src, [] {
        int now = ++inside;
        if (now > most) most = now;
        while (LexToken() != TOK_END_OF_INPUT) std::this_thread::yield();
        --inside;
        CurrentParseData()->result = EmptyExpseq;
        return 0;
      });
    }
    ReleaseThreadLocalTables(s, 0);
    FreeThreadLocalData(s);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
}

// ---------------------------------------------------------------------------
// Nested parses
// ---------------------------------------------------------------------------

struct Nested {
  ParseData record;
  StringSource source;
  DAG result = nullptr;
  int64_t terminator = -1;
  int64_t lockDepth = -1;
  ParseData *innermost = nullptr;
  bool fail = false;
};
Nested &Inner() {
  static Nested n;
  return n;
}

void RunInnerParse(size_t index) {
  if (index != 1) return;
  Nested &n = Inner();
  n.source = StringSource{};
  n.source.text = n.fail ? "\"open" : "inner:";
  MakeRecord(&n.record);
  n.result = ParseKovraWith(&n.record, 1, &n.terminator, &n.source, [] {
    Inner().lockDepth = ParserLockDepth();
    Inner().innermost = CurrentParseData();
    int32_t code = LexToken();
    ParseValue *v = CurrentTokenValue();
    if (code != TOK_NAME_TOKEN) ReportParseError("syntax error");
    CurrentParseData()->result = v->dag;
    LexToken();
    CurrentParseData()->statementTerminator = 0;
    MarkParserState(nullptr);
    return 0;
  });
}

class NestedParse : public ParseEntry, public ::testing::WithParamInterface<bool> {};

TEST_P(NestedParse, ACallbackMayParseOnTheSameThread) {
  bool multithreaded = GetParam();
  SetMultithreadedMode(multithreaded);
  for (bool fail : {false, true}) {
    Inner() = Nested{};
    Inner().fail = fail;
    Driver() = DriverState{};
    Driver().stopAtTerminator = true;
    Driver().between = RunInnerParse;
    Use("outer 12;");
    DAG result = ParseKovraWith(&record, 1, &terminator, &source, PullTokens);
    EXPECT_EQ(result, EmptyExpseq);
    // The outer parse's tokens and state are its own, before and after.
    std::vector<Token> &t = Driver().tokens;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].dag, naminstall("outer"));
    EXPECT_EQ(t[1].code, TOK_INTEGER);
    EXPECT_EQ(t[1].dag, ImmediateInt(12));
    EXPECT_EQ(t[2].code, TOK_SEMICOLON);
    EXPECT_EQ(terminator, 1);
    EXPECT_EQ(Inner().innermost, &Inner().record);
    EXPECT_EQ(Inner().lockDepth, multithreaded ? 2 : 0);
    if (fail) {
      EXPECT_EQ(Inner().result, nullptr);
      EXPECT_EQ(Inner().source.endOfInput, 1);
    } else {
      EXPECT_EQ(Inner().result, naminstall("inner"));
      EXPECT_EQ(Inner().terminator, 0);
    }
    EXPECT_TRUE(source.errors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NestedParse, ::testing::Values(false, true));

// ---------------------------------------------------------------------------
// The record and the statement-end lookahead
// ---------------------------------------------------------------------------

TEST_F(ParseEntry, TheCharacterBeyondTheStatementIsGivenBack) {
  Driver().stopAtTerminator = true;
  Use("a;b");
  ParseKovraWith(&record, 1, &terminator, &source, PullTokens);
  EXPECT_EQ(source.unreads, 1);
  EXPECT_EQ(record.lookahead, 'b');
  EXPECT_EQ(record.currentPosition.line, 0);
  // Flags 0 keep the slot: a source whose unread does nothing goes on with it.
  source.stepBack = false;
  source.pos = 3;
  Driver().tokens.clear();
  ParseKovraWith(&record, 0, &terminator, &source, PullTokens);
  ASSERT_GE(Driver().tokens.size(), 1u);
  EXPECT_EQ(Driver().tokens[0].dag, naminstall("b"));
  // Flags 1 empty it: the source must give the character again.
  Use("a;b");
  Driver().tokens.clear();
  ParseKovraWith(&record, 1, &terminator, &source, PullTokens);
  Driver().tokens.clear();
  ParseKovraWith(&record, 1, &terminator, &source, PullTokens);
  ASSERT_GE(Driver().tokens.size(), 1u);
  EXPECT_EQ(Driver().tokens[0].dag, naminstall("b"));
}

TEST_F(ParseEntry, ClearingAndDefaults) {
  ClearKParseData(nullptr);
  ParseData r;
  MakeParseKovraData(&r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.pushback, kNoChar);
  EXPECT_EQ(r.current, kNoChar);
  EXPECT_EQ(r.lookahead, kNoChar);
  EXPECT_EQ(r.lastToken, kNoToken);
  EXPECT_EQ(r.exponent, ImmediateInt(0));
  EXPECT_EQ(r.statementTerminator, 1);
  int64_t lineStart = 0;
  const char *file = nullptr;
  EXPECT_EQ(r.positionCallBack(nullptr, &lineStart, &file), -1);
  EXPECT_EQ(lineStart, -1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "");
  EXPECT_EQ(r.labelValueCallBack(nullptr, 1), nullptr);
  r.lookahead = 'x';
  r.lastToken = 365;
  ClearKParseData(&r);
  EXPECT_EQ(r.lookahead, kNoChar);
  EXPECT_EQ(r.lastToken, kNoToken);
  FreeParseKovraData(&r);
}

TEST_F(ParseEntry, LabelsAskTheLabelCallback) {
  Use("x");
  source.onLabel = [](StringSource *, int64_t n) { return n == 3 ? naminstall("three") : nullptr; };
  static DAG answers[3];
  ParseKovraWith(&record, 1, nullptr, &source, [] {
    answers[0] = ValueByLabel(ImmediateInt(3));
    answers[1] = ValueByLabel(ImmediateInt(4));
    answers[2] = ValueByLabel(ImmediateInt(-3));
    CurrentParseData()->result = EmptyExpseq;
    return 0;
  });
  EXPECT_EQ(answers[0], naminstall("three"));
  EXPECT_EQ(answers[1], nullptr);
  EXPECT_EQ(answers[2], nullptr);
}

}  // namespace
