// Parallel seq, add and mul against the sequential builtins: the same values
// for every task size, the halving of ranges and containers between leaves,
// empty and refused ranges, character ranges, the combine steps of partial
// results, the loop variable kept, and the refusal of non-indexable objects.
#include <algorithm>
#include <map>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "numbers/numbers.h"
#include "threads/parallel_ops.h"
#include "threads/parallel_seq.h"

using namespace builtin_test;

namespace {

enum Kind { kSeq = 0, kAdd = 1, kMul = 2 };
const char *const kKindName[] = {"seq", "add", "mul"};

class ParallelSeq : public BuiltinTest {
 protected:
  // The arguments of MultiThreadInterface(13..15, ...) as the dispatcher
  // hands them on: the id, then the expression and loop (v = ...) as
  // written, then step and task size (null: not passed).
  static DAG Arguments(int kind, const std::string &expression, const std::string &spec, DAG step, DAG taskSize) {
    std::vector<DAG> words = {ImmediateInt(13 + kind), Parse(expression), Parse(spec)};
    if (step != nullptr || taskSize != nullptr) words.push_back(step != nullptr ? step : ImmediateInt(1));
    if (taskSize != nullptr) words.push_back(taskSize);
    DAG s = newl2(words.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < words.size(); i++) DagOp(s, i + 1) = words[i];
    return s;
  }

  static DAG Run(int kind, DAG args) { return ThreadedRangeOperation((int64_t)DagLength(args), args, kind); }

  static std::string Parallel(int kind, const std::string &expression, const std::string &spec, DAG step,
                              DAG taskSize) {
    std::string text;
    int code = RunTrapped([&] { text = eval_test::Text(Run(kind, Arguments(kind, expression, spec, step, taskSize))); });
    return code == 0 ? text : "error: " + std::string(LastErrorMessage(CurrentThreadState()));
  }

  static std::string Sequential(int kind, const std::string &expression, const std::string &spec,
                                const std::string &step = "") {
    return eval_test::Eval(std::string(kKindName[kind]) + "(" + expression + ", " + spec +
                           (step.empty() ? "" : ", " + step) + ");");
  }

  static DAG Int(int64_t v) { return ImmediateInt(v); }
};

TEST_F(ParallelSeq, EveryTaskSizeGivesTheSequentialValues) {
  struct Case {
    int kind;
    const char *expression, *spec;
  };
  const Case cases[] = {
      {kSeq, "k^2", "k = 1..10"},         {kSeq, "f(k)", "k = -3..12"},          {kSeq, "k", "k = 1/2..3"},
      {kSeq, "[k, -k][]", "k = 1..5"},   {kSeq, "x[k]", "k in [a, b, c, d]"},   {kSeq, "k + 1", "k = {3, 1, 2}"},
      {kSeq, "g(k)", "k in [a, b, c]"},   {kSeq, "NULL", "k = 1..4"},            {kSeq, "k", "k = 5..1"},
      {kAdd, "k", "k = 1..100"},          {kAdd, "x^k", "k = 0..12"},            {kAdd, "k*x", "k in [1, 2, 3, 4]"},
      {kAdd, "k", "k in [x, y, 7]"},      {kAdd, "k", "k = 1/3..5"},             {kAdd, "1/k", "k = 1..20"},
      {kMul, "k", "k = 1..20"},           {kMul, "x - k", "k = 1..6"},           {kMul, "k", "k in [3, x, y, 2]"},
      {kMul, "k", "k = 5..1"},            {kAdd, "k", "k in a + b + c"},         {kMul, "k", "k in f(2, y, 5)"},
  };
  for (const Case &c : cases) {
    std::string expected = Sequential(c.kind, c.expression, c.spec);
    for (int64_t size : {0, 1, 2, 3, 4, 100})
      EXPECT_EQ(Parallel(c.kind, c.expression, c.spec, nullptr, Int(size)), expected)
          << kKindName[c.kind] << "(" << c.expression << ", " << c.spec << ") task size " << size;
  }
}

// Forms the sequential builtins cannot be given: a sequence as the expression
// (spliced into the answer) and a container of several arguments after `in`.
TEST_F(ParallelSeq, SequenceValuesAndSequenceContainers) {
  for (int64_t size : {0, 1, 3}) {
    EXPECT_EQ(Parallel(kSeq, "(k, -k)", "k = 1..5", nullptr, Int(size)), "1, -1, 2, -2, 3, -3, 4, -4, 5, -5");
    EXPECT_EQ(Parallel(kSeq, "g(k)", "`in`(k, a, b, c)", nullptr, Int(size)), "g(a), g(b), g(c)");
    EXPECT_EQ(Parallel(kAdd, "k", "`in`(k, a, b, c)", nullptr, Int(size)), "a+b+c");
    EXPECT_EQ(Parallel(kSeq, "g(k)", "`in`(k)", nullptr, Int(size)), "NULL");
  }
}

// Computed before any sequential sum of the same terms exists: the terms
// keep the order of their values.
TEST_F(ParallelSeq, SumsAndProductsKeepTheOrderOfTheValues) {
  EXPECT_EQ(Parallel(kAdd, "w[k]", "k = 1..6", nullptr, Int(2)), "w[1]+w[2]+w[3]+w[4]+w[5]+w[6]");
  EXPECT_EQ(Parallel(kMul, "v[k]", "k = 1..5", nullptr, Int(1)), "v[1]*v[2]*v[3]*v[4]*v[5]");
  EXPECT_EQ(Parallel(kAdd, "u[k]", "k in [1, 2, 3, 4, 5]", nullptr, Int(1)), "u[1]+u[2]+u[3]+u[4]+u[5]");
  EXPECT_EQ(Parallel(kMul, "t[k]", "k in [1, 2, 3, 4]", nullptr, Int(1)), "t[1]*t[2]*t[3]*t[4]");
}

TEST_F(ParallelSeq, StepsAreRecomputedFromTheStart) {
  for (int64_t size : {0, 1, 2, 4})
    EXPECT_EQ(Parallel(kSeq, "k", "k = 1/2..3", Parse("1/2"), Int(size)), "1/2, 1, 3/2, 2, 5/2, 3") << size;
  EXPECT_EQ(Parallel(kSeq, "k", "k = 10..1", Int(-3), Int(1)), Sequential(kSeq, "k", "k = 10..1", "-3"));
  EXPECT_EQ(Parallel(kSeq, "k", "k = 1..2", Parse("0.25"), Int(1)), Sequential(kSeq, "k", "k = 1..2", "0.25"));
  EXPECT_EQ(Parallel(kSeq, "k", "k = 1..3", Int(0), Int(1)), "error: increment is zero in seq");
}

// Each leaf substitutes a fresh local name of its own for the loop variable:
// an unevaluated 'k' shows which leaf computed a position.
TEST_F(ParallelSeq, RangeSequenceHalvesWithTheSmallerHalfFirst) {
  DAG r = Run(kSeq, Arguments(kSeq, "['k']", "k = 1..10", Int(1), Int(3)));
  ASSERT_TRUE(IsType(r, EXPSEQ));
  ASSERT_EQ(DagLength(r), 11u);
  std::vector<int> leafOf;
  std::map<DAG, int> leaves;
  for (Word k = 1; k <= 10; k++) {
    DAG name = DagOp(DagOp(DagOp(r, k), 1), 1);
    leafOf.push_back(leaves.emplace(name, (int)leaves.size()).first->second);
  }
  EXPECT_EQ(leafOf, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3}));
}

// add(x['k']*k, k = 1..10) with task size 4 gives one term per leaf, whose
// coefficient is the sum of that leaf's values: 1..3, 4..5, 6..8, 9..10.
TEST_F(ParallelSeq, RangeSumSplitsAtTheLowerHalfOfTheSpan) {
  EXPECT_EQ(Parallel(kAdd, "k", "k = 1..10", nullptr, Int(4)), "55");
  DAG r = Run(kAdd, Arguments(kAdd, "x['k']*k", "k = 1..10", nullptr, Int(4)));
  ASSERT_TRUE(IsType(r, SUM)) << Print(r);
  std::vector<int64_t> coefficients;
  for (Word i = 2; i < DagLength(r); i += 2) coefficients.push_back(ImmediateValue(DagOp(r, i)));
  std::sort(coefficients.begin(), coefficients.end());
  EXPECT_EQ(coefficients, (std::vector<int64_t>{6, 9, 19, 21}));
}

TEST_F(ParallelSeq, EmptyAndRefusedRanges) {
  DAG inf = InfinityName();
  DAG floatInf = newFLOAT(Int(1), inf), floatNegInf = newFLOAT(Int(-1), inf);
  const std::string empty[] = {"NULL", "0", "1"}, refused[] = {"error: unable to execute seq",
                                                               "error: unable to execute add",
                                                               "error: unable to execute mul"};
  for (int kind : {kSeq, kAdd, kMul}) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG k = naminstall("k"), e = Parse("k^2");
    auto run = [&](DAG a, DAG b) {
      std::string text;
      int code = RunTrapped([&] {
        text = eval_test::Text(kind == kSeq ? ThreadedSeqRange(k, a, b, e, Int(1), Int(0), state)
                                            : ThreadedAddMulRange(k, a, b, e, kind == kAdd, Int(0), state));
      });
      return code == 0 ? text : "error: " + std::string(LastErrorMessage(state));
    };
    EXPECT_EQ(run(inf, Int(5)), empty[kind]) << kind;
    EXPECT_EQ(run(Int(5), Parse("-infinity")), empty[kind]) << kind;
    EXPECT_EQ(run(Int(1), floatInf), refused[kind]) << kind;
    EXPECT_EQ(run(floatNegInf, Int(1)), refused[kind]) << kind;
    EXPECT_EQ(run(Int(1), newFLOAT(Int(1), UndefinedName())), refused[kind]) << kind;
    EXPECT_EQ(run(Int(1), naminstall("n")), refused[kind]) << kind;
  }
  EXPECT_EQ(Parallel(kAdd, "k", "k = 1..\"c\"", nullptr, Int(0)), "error: unable to execute add");
}

TEST_F(ParallelSeq, CharacterRangesRunSequentiallyAndKeepTheVariable) {
  eval_test::Eval("ch := 7;");
  EXPECT_EQ(Parallel(kSeq, "ch", "ch = \"a\"..\"e\"", Int(1), Int(2)), Sequential(kSeq, "ch", "ch = \"a\"..\"e\""));
  EXPECT_EQ(Parallel(kSeq, "[ch]", "ch = \"x\"..\"z\"", Int(1), Int(0)), "[\"x\"], [\"y\"], [\"z\"]");
  EXPECT_EQ(eval_test::Eval("ch;"), "7");
  EXPECT_EQ(Parallel(kSeq, "ch", "ch = \"a\"..\"bc\"", Int(1), Int(0)), "error: unable to execute seq");
  EXPECT_EQ(eval_test::Eval("ch;"), "7");
}

TEST_F(ParallelSeq, PartialResultsCombineInOrderWithoutSimplifying) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x"), y = naminstall("y");
  DAG sum = CombinePartialSums(Parse("x + y"), Int(7), state);
  ASSERT_TRUE(IsType(sum, SUM));
  EXPECT_FALSE(IsSimplified(sum));
  EXPECT_EQ(DagLength(sum), 7u);
  EXPECT_EQ(DagOp(sum, 1), x);
  EXPECT_EQ(DagOp(sum, 3), y);
  EXPECT_EQ(DagOp(sum, 5), Int(7));
  EXPECT_EQ(Print(Simplify(CombineSumTerms(sum, state), 1, state)), "x+y+7");
  DAG product = CombinePartialProducts(Int(3), x, state);
  ASSERT_TRUE(IsType(product, SUM));
  EXPECT_EQ(DagLength(product), 3u);
  EXPECT_EQ(DagOp(product, 1), x);
  EXPECT_EQ(DagOp(product, 2), Int(3));
  EXPECT_EQ(Print(Simplify(product, 1, state)), "3*x");
  EXPECT_EQ(CombinePartialSums(Int(2), Int(5), state), Int(7));
  EXPECT_EQ(CombinePartialProducts(Int(2), Int(5), state), Int(10));
  EXPECT_EQ(Print(Simplify(CombinePartialProducts(x, Parse("x*y"), state), 1, state)), Print(Parse("x^2*y")));
  EXPECT_EQ(Print(Simplify(CombinePartialSums(y, Parse("x + 2"), state), 1, state)), Print(Parse("y + x + 2")));
}

TEST_F(ParallelSeq, LoopVariableKeepsItsValueAlsoAfterAnError) {
  eval_test::Eval("k := 5;");
  EXPECT_EQ(Parallel(kSeq, "k^2", "k = 1..6", nullptr, Int(2)), "1, 4, 9, 16, 25, 36");
  EXPECT_EQ(Parallel(kAdd, "k", "k in [1, 2, 3]", nullptr, Int(1)), "6");
  EXPECT_EQ(eval_test::Eval("k;"), "5");
  EXPECT_EQ(Parallel(kSeq, "1/(k - 3)", "k = 1..6", nullptr, Int(1)), Sequential(kSeq, "1/(k - 3)", "k = 1..6"));
  EXPECT_EQ(Parallel(kAdd, "1/(k - 3)", "k in [1, 2, 3]", nullptr, Int(1)),
            "error: numeric exception: division by zero");
  EXPECT_EQ(eval_test::Eval("k;"), "5");
  eval_test::Eval("k := 'k';");
}

// A name with per-thread values keeps both its per-thread and its global value.
TEST_F(ParallelSeq, PerThreadLoopVariableKeepsBothValues) {
  DAG v = naminstall("perthreadk");
  v[0] |= kNameThreadLocalBit;
  SetThreadLocalValue(v, Int(3));
  DagOp(v, 1) = Int(4);
  EXPECT_EQ(Parallel(kSeq, "perthreadk^2", "perthreadk = 1..4", nullptr, Int(1)), "1, 4, 9, 16");
  EXPECT_EQ(Parallel(kMul, "perthreadk", "perthreadk in [2, 3]", nullptr, Int(1)), "6");
  EXPECT_EQ(Parallel(kSeq, "perthreadk", "perthreadk = \"a\"..\"b\"", Int(1), Int(0)), "\"a\", \"b\"");
  EXPECT_EQ(Parallel(kAdd, "1/(perthreadk - 2)", "perthreadk = 1..3", nullptr, Int(1)),
            "error: numeric exception: division by zero");
  EXPECT_EQ(GetNameValue(v), Int(3));
  EXPECT_EQ(DagOp(v, 1), Int(4));
}

// An rtable's positions are its entries in index order, the last index
// fastest, implied and unstored ones included: every share of them, however
// split, gives the sequential loop's values.
TEST_F(ParallelSeq, RtableEntriesAreSplitByPosition) {
  for (const char *made : {"Rm := rtable(1..2, 0..2, [[1, x, 3], [4, 5, y]]):",
                           "Rs := rtable(1..5, {2 = a, 5 = b}, storage = sparse):",
                           "Ri := rtable(identity, 1..3, 1..3):",
                           "Rf := rtable(1..2, 1..2, [[1.5, 2], [3, 4]], datatype = float[8], order = C_order):",
                           "Rz := rtable(1..2, 1..0):"})
    ASSERT_EQ(eval_test::RunStatements(made).code, 0) << made;
  const char *const containers[] = {"Rm", "Rs", "Ri", "Rf", "Rz"};
  for (const char *r : containers) {
    std::string spec = std::string("k in ") + r;
    for (int kind : {kSeq, kAdd, kMul}) {
      std::string expected = Sequential(kind, "g(k)", spec);
      for (int64_t size : {0, 1, 2, 5})
        EXPECT_EQ(Parallel(kind, "g(k)", spec, nullptr, Int(size)), expected)
            << kKindName[kind] << " over " << r << " task size " << size;
    }
  }
  EXPECT_EQ(Sequential(kSeq, "k", "k in Rm"), "1, x, 3, 4, 5, y");
  EXPECT_EQ(Parallel(kSeq, "k", "k in Ri", nullptr, Int(1)), "1, 0, 0, 0, 1, 0, 0, 0, 1");
  EXPECT_EQ(Parallel(kAdd, "k", "k in Rs", nullptr, Int(1)), "a+b");
}

TEST_F(ParallelSeq, ContainersWithoutPositionsAreRefusedBeforeAnyTask) {
  eval_test::Eval("T := table([1 = a, 2 = b]);");
  EXPECT_EQ(Parallel(kSeq, "k", "k in T", nullptr, Int(0)),
            "error: cannot use multithreaded seq with non-indexable objects");
  EXPECT_EQ(Parallel(kAdd, "k", "k in T", nullptr, Int(0)),
            "error: cannot use multithreaded add or mul with non-indexable objects");
  EXPECT_EQ(Parallel(kMul, "k", "k = T", nullptr, Int(0)),
            "error: cannot use multithreaded add or mul with non-indexable objects");
}

TEST_F(ParallelSeq, TaskSizesAndMissingArguments) {
  EXPECT_EQ(Parallel(kSeq, "k", "k = 1..3", nullptr, Int(-1)), "error: positive integer expected for tasksize, -1 received");
  EXPECT_EQ(Parallel(kAdd, "k", "k = 1..3", nullptr, Parse("1/2")),
            "error: positive integer expected for tasksize, 1/2 received");
  EXPECT_EQ(Parallel(kSeq, "k", "k = 1..3", nullptr, Parse("2^64")), "error: tasksize argument too large");
  // Any integer that fits a word splits a container as far as it goes.
  EXPECT_EQ(Parallel(kAdd, "k", "k in [1, 2, 3]", nullptr, Int(-5)), "6");
  // No task size: the default; no step for a range sequence: the count error.
  DAG args = Arguments(kAdd, "k", "k = 1..10", nullptr, nullptr);
  EXPECT_EQ(DagLength(args), 4u);
  EXPECT_EQ(Print(Run(kAdd, args)), "55");
  DAG noStep = Arguments(kSeq, "k", "k = 1..3", nullptr, nullptr);
  EXPECT_EQ(Raised([&] { Run(kSeq, noStep); }),
            "invalid input: MultiThreadInterface expects 4 or 5 arguments, but received 3");
  DAG noSpec = newl2(3, DagTypeBits(EXPSEQ));
  DagOp(noSpec, 1) = Int(13);
  DagOp(noSpec, 2) = Parse("k");
  EXPECT_EQ(Raised([&] { Run(kSeq, noSpec); }),
            "invalid input: MultiThreadInterface expects between 3 and 5 arguments, but received 2");
  // A range and a step alone: the values themselves.
  DAG bare = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(bare, 1) = Int(13);
  DagOp(bare, 2) = Parse("2..8");
  DagOp(bare, 3) = Int(3);
  EXPECT_EQ(Print(Run(kSeq, bare)), "2, 5, 8");
  DagOp(bare, 3) = naminstall("z");
  EXPECT_EQ(Raised([&] { Run(kSeq, bare); }),
            "invalid input: MultiThreadInterface received z, which is not valid for its 2nd argument, i");
}

}  // namespace
