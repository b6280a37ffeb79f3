// The loop services other subsystems call: the positional for-in iteration
// (its external mode, the halving of a share), the walk of containers, the
// unsimplified sums and products over operands, and calls of procedures with
// arguments already evaluated.
#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "builtins/builtin_cases.h"
#include "eval/execution.h"
#include "modules/modules.h"

using namespace builtin_test;

namespace {

class LoopServices : public BuiltinTest {
 protected:
  static DAG Value(const std::string &text) {
    _ThreadLocalData *state = CurrentThreadState();
    return Simplify(eval(Parse(text), nullptr, state), 1, state);
  }
};

TEST_F(LoopServices, ExternalModeAssignsEachElementToTheLoopVariable) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    const char *container, *elements;
  };
  const Case cases[] = {{"[a, b, c]", "a, b, c"}, {"x + 2*y", "x, 2*y"}, {"\"pq\"", "\"p\", \"q\""},
                        {"table([1 = u])", "u"}, {"7", "7"},
                        {"rtable(1..2, 0..1, [[p, q], [r, s]])", "p, q, r, s"},
                        {"rtable(identity, 1..2, 1..2)", "1, 0, 0, 1"},
                        {"rtable(1..3, {2 = w}, storage = sparse)", "0, w, 0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.container);
    DAG container = Value(c.container);
    ForInIteration it{};
    ElementAccessor step = nullptr;
    DAG variable = newLocalName("i", nullptr, EmptyExpseq);
    IterateObjectForInExternal(container, &it, &step, variable, state);
    ASSERT_NE(step, nullptr);
    std::string seen;
    for (int64_t k = it.first; k <= it.last; k++) {
      ASSERT_NE(step(k, container, &it, nullptr), nullptr);
      seen += (seen.empty() ? "" : ", ") + Print(GetNameValue(variable));
    }
    EXPECT_EQ(seen, c.elements);
  }
}

TEST_F(LoopServices, OnlyPositionalContainersSplit) {
  _ThreadLocalData *state = CurrentThreadState();
  ForInIteration it{}, second{};
  ElementAccessor accessor = nullptr;
  IterateObjectForIn(Value("[1, 2, 3, 4, 5]"), &it, &accessor, state);
  ASSERT_NE(accessor, nullptr);
  ASSERT_TRUE(SplitIterationRange(it.container, &it, &second));
  EXPECT_EQ(it.first, 1);
  EXPECT_EQ(it.last, 2);
  EXPECT_EQ(second.first, 3);
  EXPECT_EQ(second.last, 5);
  ForInIteration one{};
  IterateObjectForIn(Value("[1]"), &one, &accessor, state);
  EXPECT_FALSE(SplitIterationRange(one.container, &one, &second));
  IterateObjectForIn(Value("table([1 = 2])"), &one, &accessor, state);
  EXPECT_EQ(accessor, nullptr);
  // An rtable by its entries: the empty one has no position.
  IterateObjectForIn(Value("rtable(1..2, 1..3)"), &one, &accessor, state);
  ASSERT_NE(accessor, nullptr);
  EXPECT_EQ(one.first, 1);
  EXPECT_EQ(one.last, 6);
  IterateObjectForIn(Value("rtable(1..2, 3..2)"), &one, &accessor, state);
  ASSERT_NE(accessor, nullptr);
  EXPECT_EQ(one.last, 0);
}

TEST_F(LoopServices, SumsAndProductsOverOperandsAreLeftUnsimplified) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG v = Name("v");
  DAG sum = AddMulOverOperands(v, Value("[1, 2, 2]"), Parse("v^2"), 1, nullptr, state);
  ASSERT_TRUE(IsType(sum, SUM));
  EXPECT_FALSE(IsSimplified(sum));
  EXPECT_EQ(DagLength(sum), 7u);
  EXPECT_EQ(Print(Simplify(sum, 1, state)), "9");
  DAG product = AddMulOverOperands(v, Value("x + y"), Parse("v"), 0, nullptr, state);
  ASSERT_TRUE(IsType(product, PROD));
  EXPECT_EQ(Print(Simplify(product, 1, state)), "x*y");
  EXPECT_EQ(Raised([&] { AddMulOverOperands(ImmediateInt(2), Value("[1]"), v, 1, nullptr, state); }),
            "control variable in add must be a name");
  EXPECT_EQ(GetNameValue(v), nullptr);
}

TEST_F(LoopServices, CallsApplyTheSimplifiedCallWithoutEvaluatingArgumentsAgain) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("aa := 5: identity := proc(x) x end proc: sq := x -> x^2:");
  EXPECT_EQ(Print(CallProcedure1(Name("sq"), ImmediateInt(3), state)), "9");
  // The argument is the name itself: it is not evaluated a second time.
  EXPECT_EQ(Print(CallProcedure1(Name("identity"), Name("aa"), state)), "aa");
  EXPECT_EQ(Print(CallProcedure2(Name("max"), ImmediateInt(3), ImmediateInt(8), state)), "8");
  EXPECT_EQ(Print(CallProcedure3(Value("(a, b, c) -> a + b*c"), ImmediateInt(1), ImmediateInt(2), ImmediateInt(3),
                                 state)),
            "7");
  EXPECT_EQ(Print(CallProcedure4(Value("(a, b, c, d) -> [a, b, c, d]"), Name("p"), Name("q"), Name("r"), Name("s"),
                                 state)),
            "[p, q, r, s]");
  // A call that simplifies to something other than a call is evaluated.
  EXPECT_EQ(Print(CallProcedureSeq(ImmediateInt(4), new2(DagTypeBits(EXPSEQ), Name("z")), state)), "4");
  EXPECT_EQ(Raised([&] { CallProcedure1(Value("proc(x) error \"no %1\", x end proc"), Name("w"), state); }),
            "no w");
}

// A loop's control variable is assigned as any other name is: a watched one
// stops the debugger at its first value, whichever loop assigns it.
TEST_F(LoopServices, WatchedControlVariablesAreReported) {
  _ThreadLocalData *state = CurrentThreadState();
  // As inside a procedure: top-level statements report nothing.
  struct DeepAndUnwatched {
    _ThreadLocalData *state;
    int32_t depth;
    explicit DeepAndUnwatched(_ThreadLocalData *s) : state(s), depth(s->currentCatchFrame->depth) {
      s->currentCatchFrame->depth = 50;
    }
    ~DeepAndUnwatched() {
      state->currentCatchFrame->depth = depth;
      *WatchedVariablesSlot(state) = nullptr;
      state->stopDepth = 0;
      state->pendingStop = nullptr;
    }
  } scope(state);
  struct Case {
    const char *variable, *loop, *first;
  };
  const Case cases[] = {{"watched_for", "for watched_for from 5 to 7 do end do:", "5"},
                        {"watched_in", "for watched_in in [a, b] do end do:", "a"},
                        {"watched_seq", "seq(watched_seq, watched_seq = 3 .. 4):", "3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.loop);
    state->stopDepth = 0;
    state->pendingStop = nullptr;
    *WatchedVariablesSlot(state) = new2(DagTypeBits(EXPSEQ), Name(c.variable));
    eval_test::Eval(c.loop);
    *WatchedVariablesSlot(state) = nullptr;
    EXPECT_EQ(state->stopDepth, 999999999);
    DAG report = state->pendingStop;
    ASSERT_TRUE(IsType(report, EXPSEQ));
    EXPECT_EQ(Print(report), std::string("[DEBUGWATCH, '") + c.variable + "', " + c.first + "]");
  }
  // A watched global stored a list of words by a counting loop at top level
  // (the loop's own pass, once the name has been looked up) is reported as
  // any store is.
  eval_test::Eval("watched_list := 0:", TopLevel);
  state->stopDepth = 0;
  state->pendingStop = nullptr;
  *WatchedVariablesSlot(state) = new2(DagTypeBits(EXPSEQ), Name("watched_list"));
  eval_test::Eval("for k from 2 to 2 do watched_list := [k, k] end do:", TopLevel);
  *WatchedVariablesSlot(state) = nullptr;
  EXPECT_EQ(state->stopDepth, 999999999);
  ASSERT_TRUE(IsType(state->pendingStop, EXPSEQ));
  EXPECT_EQ(Print(state->pendingStop), "[DEBUGWATCH, 'watched_list', [2, 2]]");
  // The armed stop would run the library debugger at the next statement.
  state->stopDepth = 0;
  state->pendingStop = nullptr;
  EXPECT_EQ(eval_test::Eval("watched_list;"), "[2, 2]");
}

// A term that answers a pending kernel event (here one without a handler, so
// that every term answers it) leaves the statement being run the current one
// of its activation: the debugger's mark and an error's position read it.
TEST_F(LoopServices, EventsAnsweredAtTermsKeepTheCurrentStatement) {
  _ThreadLocalData *state = CurrentThreadState();
  constexpr Word kUnhandledEvent = 0x80;
  struct Pending {
    Pending() { SetEventBits(kUnhandledEvent); }
    ~Pending() { ClearEventBits(kUnhandledEvent); }
  };
  const char *loops[] = {"s := add(k, k = 1..3):", "s := mul(k, k = 1..3):", "s := [seq(k, k = 1..3)]:",
                         "s := add(1/k, k = 1..3):"};
  for (const char *loop : loops) {
    SCOPED_TRACE(loop);
    {
      Pending pending;
      eval_test::Eval(loop);
    }
    DAG statement = ExecutingActivation(state)->statement;
    ASSERT_TRUE(IsType(statement, ASSIGN)) << eval_test::Text(statement);
  }
}

}  // namespace
