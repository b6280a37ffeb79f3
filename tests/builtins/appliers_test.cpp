// The fast appliers: known operators and builtins answered without building a
// call, small arrow procedures inlined through the thread's scratch words,
// the general road for everything else, and the inline cache's guarantees
// (values read at each application, the cached procedure kept alive).
#include "../eval/statement_test_support.h"
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "builtins/map/appliers.h"
#include "modules/modules.h"

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

namespace {

class Appliers : public builtin_test::BuiltinTest {
 protected:
  _ThreadLocalData *state = CurrentThreadState();

  // The value of a statement's text, evaluated.
  DAG Value(const std::string &text) {
    DAG v = nullptr;
    int code = RunTrapped([&] { v = Simplify(eval(Parse(text), nullptr, state), 1, state); });
    EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(state);
    return v;
  }
  std::string Unary(const std::string &f, const std::string &x) {
    std::string out;
    std::string error = Raised([&] { out = Print(ApplyUnary(Value(f), Parse(x), state)); });
    return error.empty() ? out : "error: " + error;
  }
  std::string Binary(const std::string &f, const std::string &x, const std::string &y) {
    std::string out;
    std::string error = Raised([&] { out = Print(ApplyBinary(Value(f), Parse(x), Parse(y), state)); });
    return error.empty() ? out : "error: " + error;
  }
};

struct BinaryCase {
  const char *function, *x, *y, *expected;
};

TEST_F(Appliers, OperatorsAndBuiltinsOfTwoArguments) {
  const BinaryCase cases[] = {
      {"`+`", "1", "2/3", "5/3"},
      {"`+`", "x", "2*y", "x+2*y"},
      {"`-`", "5", "7", "-2"},
      {"`-`", "a", "b", "a-b"},
      {"`*`", "2", "x", "2*x"},
      {"`*`", "x", "y", "x*y"},
      {"`/`", "3", "6", "1/2"},
      {"`/`", "x", "y", "x/y"},
      {"`^`", "2", "10", "1024"},
      {"`^`", "x", "3", "x^3"},
      {"`^`", "0", "-1", "error: numeric exception: division by zero"},
      {"`/`", "1", "0", "error: numeric exception: division by zero"},
      {"`and`", "true", "false", "false"},
      {"`or`", "false", "a", "a"},
      {"`xor`", "true", "true", "false"},
      {"min", "1", "1.0", "1.0"},
      {"max", "2", "2.0", "2.0"},
      {"max", "\"abc\"", "\"abd\"", "\"abd\""},
      {"min", "\"abc\"", "\"abd\"", "\"abc\""},
      {"`union`", "{1}", "{2}", "{1, 2}"},
      {"`intersect`", "{1, 2}", "{2, 3}", "{2}"},
      {"member", "a", "[a, b]", "true"},
      {"member", "c", "{a, b}", "false"},
      {"has", "f(x, y)", "y", "true"},
      {"has", "f(x, y)", "[z, x]", "true"},
      {"has", "f(x, y)", "{z}", "false"},
      {"op", "2", "f(a, b, c)", "b"},
      {"`?[]`", "[a, b, c]", "[2]", "b"},
      {"`?[]`", "\"abc\"", "[3]", "\"c\""},
      {"`?[]`", "[a, b]", "x", "error: invalid input: ?[] expects its 2nd argument, index, to be of type list, but received x"},
      {"f", "1", "2", "f(1,2)"},
  };
  for (const BinaryCase &c : cases) EXPECT_EQ(Binary(c.function, c.x, c.y), c.expected) << c.function << " " << c.x;
}

TEST_F(Appliers, OperatorsAndBuiltinsOfOneArgument) {
  const struct {
    const char *function, *x, *expected;
  } cases[] = {
      {"`-`", "3", "-3"},
      {"`-`", "x + 1", "-x-1"},
      {"`not`", "true", "false"},
      {"`not`", "FAIL", "FAIL"},
      {"`not`", "1 < 2", "false"},
      {"nops", "f(a, b)", "2"},
      {"op", "[a, b]", "a, b"},
      {"lhs", "a = b", "a"},
      {"rhs", "a .. b", "b"},
      {"abs", "-3", "3"},
      {"max", "x", "x"},
      {"has", "x", "error: extra argument required to apply `has` predicate"},
      {"type", "x", "error: extra argument required to apply `type` predicate"},
      {"f", "x", "f(x)"},
  };
  for (const auto &c : cases) EXPECT_EQ(Unary(c.function, c.x), c.expected) << c.function << " " << c.x;
}

TEST_F(Appliers, KnownFunctionsHaveFastAppliersOthersTheGeneralOne) {
  for (const char *f : {"`+`", "`*`", "`^`", "min", "`union`", "member", "type", "(x, y) -> x*y"}) {
    DAG function = Value(f);
    EXPECT_NE(SelectBinaryApplier(function), ApplyBinaryGeneral) << f;
  }
  for (const char *f : {"f", "x -> x + 1", "(x::integer, y) -> x", "proc(x, y) option remember; x end proc",
                        "proc(x, y) local z; x + y end proc", "(x, y) -> `if`(x < y, x, y)"}) {
    DAG function = Value(f);
    EXPECT_EQ(SelectBinaryApplier(function), ApplyBinaryGeneral) << f;
    EXPECT_EQ(SelectFastBinaryApplier(function), nullptr) << f;
  }
  for (const char *f : {"g", "(x::integer) -> x", "proc(x) option remember; x end proc", "x -> `if`(x, 1, 2)",
                        "proc(x) option trace; x end proc"})
    EXPECT_EQ(SelectUnaryApplier(Value(f)), ApplyUnaryGeneral) << f;
  EXPECT_NE(SelectFastUnaryApplier(Value("x -> x^2")), nullptr);
}

TEST_F(Appliers, ArrowsAreAppliedThroughTheScratchWords) {
  DAG square = Value("x -> x^2");
  EXPECT_EQ(Print(ApplyUnary(square, ImmediateInt(3), state)), "9");
  // The body rewritten for this procedure is the thread's cached one.
  EXPECT_EQ(DAG(state->applierScratch[kScratchProcedure]), square);
  EXPECT_EQ(state->applierScratch[kScratchBusy], Word(0));
  EXPECT_EQ(Unary("x -> nargs", "a"), "1");
  EXPECT_EQ(Binary("(x, y) -> nargs", "a", "b"), "2");
  EXPECT_EQ(Binary("(x, y) -> x*y", "2", "3"), "6");
  EXPECT_EQ(Binary("(x, y) -> y - x", "2", "3"), "1");
  EXPECT_EQ(ApplyUnary(Value("x -> NULL"), ImmediateInt(1), state), EmptyExpseq);
  EXPECT_EQ(ApplyBinary(Value("proc(x, y) return NULL end proc"), ImmediateInt(1), ImmediateInt(2), state), EmptyExpseq);
  // A sequence is no single argument: the general road spreads it.
  EXPECT_EQ(Print(ApplyUnary(Value("x -> x^2"), Parse("2, 3"), state)), "4");
}

// A type test applied by the `type` applier binds no pattern variables, and
// the count of an enclosing typematch is back afterwards.
TEST_F(Appliers, TypeTestsCollectNoPatterns) {
  int64_t saved = state->typeStackDepth;
  state->typeStackDepth = 4;
  EXPECT_EQ(Print(ApplyBinary(Value("type"), ImmediateInt(1), Value("integer"), state)), "true");
  EXPECT_EQ(Print(ApplyType(Value("type"), Parse("x"), Value("integer"), state)), "false");
  EXPECT_EQ(state->typeStackDepth, 4);
  state->typeStackDepth = saved;
}

TEST_F(Appliers, AnErrorInAnInlinedBodyLeavesTheScratchFree) {
  EXPECT_EQ(Unary("x -> 1/x", "0"), "error: numeric exception: division by zero");
  EXPECT_EQ(state->applierScratch[kScratchBusy], Word(0));
  EXPECT_EQ(Unary("x -> x + 1", "1"), "2");
}

// A cached body reads a captured local at each application: it never keeps
// the value the local had when the body was rewritten.
TEST_F(Appliers, CapturedLocalsAreReadAtEachApplication) {
  eval_test::Outcome made =
      eval_test::RunStatements("proc() local a; a := 1; [x -> x + a, proc(v) a := v end proc] end proc();");
  ASSERT_EQ(made.code, 0) << made.text;
  DAG pair = made.result.value;
  ASSERT_TRUE(IsType(pair, LIST)) << Print(pair);
  DAG add = DagOp(DagOp(pair, 1), 1), set = DagOp(DagOp(pair, 1), 2);
  EXPECT_NE(SelectUnaryApplier(add), ApplyUnaryGeneral);
  EXPECT_EQ(Print(ApplyUnary(add, ImmediateInt(1), state)), "2");
  RunTrapped([&] { CallProcedure1(set, ImmediateInt(10), state); });
  EXPECT_EQ(Print(ApplyUnary(add, ImmediateInt(1), state)), "11");
}

// The cached procedure is kept alive with its body, so its address cannot be
// taken by a new procedure that would then find the old body.
TEST_F(Appliers, TheCachedProcedureSurvivesCollections) {
  ApplyUnary(Value("x -> x + 41"), ImmediateInt(1), state);
  // Only the scratch word refers to the procedure now (the hidden copy is
  // no reference the stack scan could take for one).
  Word hidden = ~state->applierScratch[kScratchProcedure];
  for (int i = 0; i < 3; i++) CollectGarbage(state);
  DAG cached = DAG(~hidden);
  ASSERT_EQ(cached, DAG(state->applierScratch[kScratchProcedure]));
  ASSERT_TRUE(IsType(cached, PROC));
  EXPECT_EQ(Print(ApplyUnary(cached, ImmediateInt(1), state)), "42");
}

TEST_F(Appliers, SelectionVectorsAnswerTheirEntriesInTurn) {
  using eval_test::Eval;
  Eval("c := 1:");
  DAG marker = SelectionVectorMarker();
  DAG extra = Parse("[c, [true, 1, 0, false]]");
  std::string answers;
  for (int i = 0; i < 6; i++) answers += Print(ApplyBinary(marker, ImmediateInt(i), extra, state)) + " ";
  EXPECT_EQ(answers, "true 1 0 false false false ");
}

// andmap, ormap and xormap apply a predicate of one or two arguments through
// the appliers: an arrow is inlined (its rewritten body is the one the
// thread caches), a known builtin answers directly, and a predicate of more
// arguments is called.
TEST_F(Appliers, BooleanMapsApplyTheirPredicatesThroughTheAppliers) {
  constexpr int kAndmap = 312, kOrmap = 402, kXormap = 464;
  DAG positive = Value("x -> x > 0");
  EXPECT_EQ(Print(BooleanMapEntry(positive, Parse("[1, 2, 3]"), nullptr, kAndmap, state)), "true");
  EXPECT_EQ(DAG(state->applierScratch[kScratchProcedure]), positive);
  DAG below = Value("(x, y) -> x < y");
  DAG extras = builtin_test::Args("2");
  EXPECT_EQ(Print(BooleanMapEntry(below, Parse("[3, 1]"), extras, kOrmap, state)), "true");
  EXPECT_EQ(DAG(state->applierScratch[kScratchProcedure]), below);
  EXPECT_EQ(Print(BooleanMapEntry(below, Parse("[3, 1, 0]"), extras, kXormap, state)), "false");
  const struct {
    const char *predicate, *e, *extras;
    int code;
    const char *expected;
  } cases[] = {
      {"type", "[1, x]", "integer", kAndmap, "false"},
      {"has", "[f(x), g(y)]", "y", kOrmap, "true"},
      {"`not`", "[true, false]", nullptr, kXormap, "true"},
      {"(x, a, b) -> evalb(a <= x and x <= b)", "[1, 2, 3]", "1, 3", kAndmap, "true"},
      {"(x, a, b) -> evalb(a <= x and x <= b)", "[1, 4]", "1, 3", kAndmap, "false"},
      {"type", "[1]", nullptr, kAndmap, "error: extra argument required to apply `type` predicate"},
  };
  for (const auto &c : cases) {
    std::string out;
    DAG f = Value(c.predicate), e = Parse(c.e);
    DAG x = c.extras != nullptr ? builtin_test::Args(c.extras) : nullptr;
    std::string error = Raised([&] { out = Print(BooleanMapEntry(f, e, x, c.code, state)); });
    EXPECT_EQ(error.empty() ? out : "error: " + error, c.expected) << c.predicate << " " << c.e;
  }
}

}  // namespace
