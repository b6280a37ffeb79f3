// Product simplification: one node for equal products built in different
// orders, merging of equal bases, numeric folding, the complex factor first,
// cancellations withheld in mode 0, the special values of the factor pass, the
// exponent limit, the integer-overflow switch of the environment vector (a
// caller's value and vector are left alone) and a product of 10^4 factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Q(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); }
DAG Simp(DAG x, Word mode = 1) { return Simplify(x, mode, S()); }
DAG Seq(std::initializer_list<DAG> elements) {
  DAG x = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(x, i++) = e;
  return x;
}
DAG Call(const std::string &f, std::initializer_list<DAG> args) { return newFUNCTION(Name(f), Seq(args)); }
// An unsimplified PROD of (base, exponent) pairs.
DAG Prod(std::initializer_list<std::pair<DAG, DAG>> pairs) {
  DAG p = newl2(1 + 2 * pairs.size(), DagTypeBits(PROD));
  Word i = 1;
  for (const auto &pair : pairs) {
    DagOp(p, i) = pair.first;
    DagOp(p, i + 1) = pair.second;
    i += 2;
  }
  return p;
}
DAG ProdOf(const std::vector<std::pair<DAG, DAG>> &pairs) {
  DAG p = newl2(1 + 2 * pairs.size(), DagTypeBits(PROD));
  for (Word i = 0; i < pairs.size(); i++) {
    DagOp(p, 1 + 2 * i) = pairs[i].first;
    DagOp(p, 2 + 2 * i) = pairs[i].second;
  }
  return p;
}
DAG Sum1(DAG term, DAG coefficient) { return new3(DagTypeBits(SUM), term, coefficient); }
DAG Imaginary(DAG c) { return Simp(new2(DagTypeBits(COMPLEX), c)); }
bool InTable(DAG x) { return IsNode(x) && FindUniqueDag(&SimplificationTable, x, 0) == x; }
std::string Raised(const std::function<void()> &body) {
  if (RunTrapped(body) != kJumpError) return "no error";
  return ErrorTemplate(LastException(S()));
}
// The pairs of a PROD as a sorted multiset of (base, exponent) words.
std::vector<std::pair<Word, Word>> PairsOf(DAG p) {
  std::vector<std::pair<Word, Word>> v;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) v.push_back({p[i], p[i + 1]});
  std::sort(v.begin(), v.end());
  return v;
}
bool IsOnePairSum(DAG x, DAG term, DAG coefficient) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == term && DagOp(x, 2) == coefficient;
}
bool IsPair(DAG p, Word pos, DAG base, DAG exponent) { return DagOp(p, pos) == base && DagOp(p, pos + 1) == exponent; }

struct ProductFixture : ::testing::Test {
  void SetUp() override { ResetSimplifierState(); }
  void TearDown() override {
    ResetSimplifierState();
    S()->ErrorKind = 0;
  }
  DAG x = Name("x"), y = Name("y"), z = Name("z");
};

TEST_F(ProductFixture, EqualProductsBuiltInDifferentOrdersAreOneNode) {
  DAG a = Simp(Prod({{x, I(1)}, {y, I(2)}, {z, I(1)}}));
  DAG b = Simp(Prod({{z, I(1)}, {x, I(1)}, {y, I(2)}}));
  DAG c = Simp(Prod({{y, I(1)}, {x, I(1)}, {z, I(1)}, {y, I(1)}}));
  ASSERT_TRUE(IsType(a, PROD));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_TRUE(IsSimplified(a));
  EXPECT_TRUE(InTable(a));
  // Products long enough to be sorted by address meet the short ones' rule.
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int i = 0; i < 60; i++) pairs.push_back({Name("p" + std::to_string(i)), I(1 + i % 3)});
  DAG first = Simp(ProdOf(pairs));
  std::reverse(pairs.begin(), pairs.end());
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(7));
  EXPECT_EQ(Simp(ProdOf(pairs)), first);
}

TEST_F(ProductFixture, EqualBasesMerge) {
  DAG square = Simp(Prod({{x, I(1)}, {x, I(1)}}));
  ASSERT_TRUE(IsType(square, PROD));
  EXPECT_EQ(DagLength(square), 3u);
  EXPECT_TRUE(IsPair(square, 1, x, I(2)));
  EXPECT_EQ(square, Simp(Prod({{x, I(2)}})));
  EXPECT_EQ(Simp(Prod({{x, I(1)}, {x, I(-1)}})), I(1));
  EXPECT_EQ(Simp(Prod({{x, I(2)}, {x, I(-2)}, {y, I(1)}})), y);
  DAG cube = Simp(Prod({{x, I(2)}, {y, I(1)}, {x, I(1)}}));
  EXPECT_EQ(PairsOf(cube), PairsOf(Prod({{x, I(3)}, {y, I(1)}})));
}

TEST_F(ProductFixture, NumbersFold) {
  EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(2), I(1)}, {I(3), I(1)}, {x, I(1)}})), x, I(6)));
  EXPECT_EQ(Simp(Prod({{I(2), I(3)}})), I(8));
  EXPECT_EQ(Simp(Prod({{I(2), I(3)}, {I(3), I(-1)}})), Simp(Q(8, 3)));
  EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(-1), I(5)}, {x, I(1)}})), x, I(-1)));
  // 3·x·y keeps its coefficient in a one-pair SUM around the product.
  DAG r = Simp(Prod({{I(3), I(1)}, {x, I(1)}, {y, I(1)}}));
  ASSERT_TRUE(IsType(r, SUM));
  EXPECT_EQ(DagOp(r, 1), Simp(Prod({{x, I(1)}, {y, I(1)}})));
  EXPECT_EQ(DagOp(r, 2), I(3));
}

TEST_F(ProductFixture, RationalPowersOfIntegers) {
  DAG third = Simp(Q(1, 3)), twoThirds = Simp(Q(2, 3));
  // 2^(7/3) = 4·2^(1/3); 2^(-1/3) = (1/2)·2^(2/3); 2^(1/2) stays.
  EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(2), Q(7, 3)}})), Simp(Prod({{I(2), third}})), I(4)));
  EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(2), Q(-1, 3)}})), Simp(Prod({{I(2), twoThirds}})), Simp(Q(1, 2))));
  DAG root = Simp(Prod({{I(2), Q(1, 2)}}));
  ASSERT_TRUE(IsType(root, PROD));
  EXPECT_TRUE(IsPair(root, 1, I(2), Simp(Q(1, 2))));
  // (2/3)^x = 2^x·3^(-x); (1/3)^x = 3^(-x).
  DAG minusX = Simp(Sum1(x, I(-1)));
  EXPECT_EQ(PairsOf(Simp(Prod({{Q(2, 3), x}}))), PairsOf(Prod({{I(2), x}, {I(3), minusX}})));
  DAG r = Simp(Prod({{Q(1, 3), x}}));
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_TRUE(IsPair(r, 1, I(3), minusX));
}

TEST_F(ProductFixture, PowersOfMinusOneAndI) {
  EXPECT_EQ(Simp(Prod({{I(-1), Q(1, 2)}})), ImaginaryUnit);
  EXPECT_EQ(Simp(Prod({{I(-1), Q(3, 2)}})), Imaginary(I(-1)));
  DAG r = Simp(Prod({{ImaginaryUnit, Q(1, 3)}}));
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_TRUE(IsPair(r, 1, I(-1), Simp(Q(1, 6))));
  EXPECT_EQ(Simp(Prod({{ImaginaryUnit, I(1)}, {ImaginaryUnit, I(1)}})), I(-1));
}

TEST_F(ProductFixture, ComplexFactorStandsFirstWithExponentOne) {
  DAG twoI = Imaginary(I(2));
  DAG a = Simp(Prod({{I(2), I(1)}, {ImaginaryUnit, I(1)}, {x, I(1)}}));
  ASSERT_TRUE(IsType(a, PROD));
  EXPECT_EQ(DagLength(a), 5u);
  EXPECT_TRUE(IsPair(a, 1, twoI, I(1)));
  EXPECT_TRUE(IsPair(a, 3, x, I(1)));
  EXPECT_EQ(Simp(Prod({{x, I(1)}, {ImaginaryUnit, I(1)}, {I(2), I(1)}})), a);
  // In a product long enough to be sorted, the complex factor still comes first.
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int i = 0; i < 55; i++) pairs.push_back({Name("c" + std::to_string(i)), I(1)});
  pairs.push_back({twoI, I(1)});
  DAG longer = Simp(ProdOf(pairs));
  ASSERT_TRUE(IsType(longer, PROD));
  EXPECT_TRUE(IsPair(longer, 1, twoI, I(1)));
}

TEST_F(ProductFixture, CancellationsAreWithheldInModeZero) {
  DAG valued = Name("kovra_product_valued");
  DagOp(valued, 1) = I(5);
  DAG fx = Simp(Call("f", {x}));
  EXPECT_EQ(Simp(Prod({{valued, I(1)}, {valued, I(-1)}}), 1), I(1));
  EXPECT_EQ(Simp(Prod({{fx, I(1)}, {fx, I(-1)}}), 1), I(1));
  for (DAG base : {valued, fx}) {
    DAG kept = Simp(Prod({{base, I(1)}, {base, I(-1)}}), 0);
    ASSERT_TRUE(IsType(kept, PROD));
    EXPECT_EQ(DagLength(kept), 5u);
    EXPECT_TRUE(kept[0] & kCopyBeforeSimplifyBit);
    EXPECT_FALSE(IsSimplified(kept));
    EXPECT_FALSE(InTable(kept));
  }
  // A name without a value cannot change when evaluated: it cancels in mode 0 too.
  EXPECT_EQ(Simp(Prod({{x, I(1)}, {x, I(-1)}}), 0), I(1));
  DagOp(valued, 1) = nullptr;
  // %·% is kept in mode 0 and merged in mode 1.
  DAG percent = Name("%");
  DAG kept = Simp(Prod({{percent, I(1)}, {percent, I(1)}}), 0);
  EXPECT_TRUE(IsType(kept, PROD) && DagLength(kept) == 5);
  DAG merged = Simp(Prod({{percent, I(1)}, {percent, I(1)}}), 1);
  ASSERT_TRUE(IsType(merged, PROD));
  EXPECT_TRUE(IsPair(merged, 1, percent, I(2)));
}

TEST_F(ProductFixture, IntervalsDoNotCancel) {
  DAG interval = Simp(Call("INTERVAL", {Simp(new3(DagTypeBits(RANGE), I(1), I(2)))}));
  DAG r = Simp(Prod({{interval, I(1)}, {interval, I(-1)}}));
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_EQ(DagLength(r), 5u);
  EXPECT_FALSE(InTable(r));
}

TEST_F(ProductFixture, ZeroExponentsAndZeroFactors) {
  EXPECT_EQ(Simp(Prod({{x, I(0)}, {y, I(1)}})), y);
  EXPECT_EQ(Simp(Prod({{Simp(Call("f", {x})), I(0)}, {y, I(1)}})), y);
  EXPECT_EQ(Simp(Prod({{I(0), I(1)}, {x, I(1)}})), I(0));
  EXPECT_EQ(Simp(Prod({{InfinityName(), I(-2)}, {x, I(1)}})), I(0));
  EXPECT_EQ(Simp(Prod({{SoftFloatZero, I(1)}, {x, I(1)}})), SoftFloatZero);
  EXPECT_EQ(Simp(Prod({{SoftFloatZero, I(1)}, {x, I(1)}, {I(-2), I(1)}})), SoftFloatNegZero);
  EXPECT_EQ(Simp(Prod({{HardFloatZero, I(1)}, {x, I(1)}, {I(-2), I(1)}})), HardFloatNegZero);
  // 0^0 signals invalid_operation, whose default (1) the default handler gives.
  EXPECT_EQ(Simp(Prod({{I(0), I(0)}, {x, I(1)}})), x);
  // 0^(-1): division by zero with an exact default, an error under the default handler.
  EXPECT_EQ(Raised([&] { Simp(Prod({{I(0), I(-1)}, {x, I(1)}})); }), "numeric exception: division by zero");
}

TEST_F(ProductFixture, InfinitiesAndUndefined) {
  DAG inf = InfinityName(), undef = UndefinedName();
  EXPECT_EQ(Simp(Prod({{inf, I(1)}, {inf, I(1)}})), inf);
  DAG r = Simp(Prod({{inf, I(2)}, {x, I(1)}}));
  EXPECT_EQ(PairsOf(r), PairsOf(Prod({{inf, I(1)}, {x, I(1)}})));
  DAG kept = Simp(Prod({{undef, I(1)}, {x, I(1)}}));
  EXPECT_EQ(PairsOf(kept), PairsOf(Prod({{undef, I(1)}, {x, I(1)}})));
  EXPECT_EQ(Simp(Prod({{undef, I(1)}, {inf, I(1)}})), undef);
  // 0·infinity: invalid_operation for `*`, whose default is `undefined`.
  EXPECT_EQ(Simp(Prod({{I(0), I(1)}, {inf, I(1)}})), undef);
  EXPECT_EQ(Simp(Prod({{Simp(Call("FAIL_base_test", {})), I(1)}, {Name("FAIL"), I(1)}})), Name("FAIL"));
  // (2 + 4·I)·infinity points the same way as (1 + 2·I)·infinity.
  DAG direction = Simp(new3(DagTypeBits(COMPLEX), I(2), I(4)));
  DAG d = Simp(Prod({{direction, I(1)}, {inf, I(1)}}));
  ASSERT_TRUE(IsType(d, PROD));
  EXPECT_TRUE(IsPair(d, 1, Simp(new3(DagTypeBits(COMPLEX), I(1), I(2))), I(1)));
  EXPECT_TRUE(IsPair(d, 3, inf, I(1)));
}

// The library's content: the double answers (content, primitive part) of a
// linear polynomial n in x with integer coefficients; anything else FAIL.
DAG ContentDouble(DAG args, void *data) {
  (void)data;
  DAG n = DagOp(args, 1), x = DagOp(args, 2);
  if (!IsType(n, SUM) || DagLength(n) != 5) return Name("FAIL");
  Word xs = DagOp(n, 1) == x ? 1 : 3, cs = 4 - xs;
  DAG cx = DagOp(n, xs + 1), c = DagOp(n, cs);
  if (!IsInteger(cx) || !IsInteger(c) || DagOp(n, cs + 1) != I(1)) return Name("FAIL");
  DAG g = GcdOfIntegers(cx, c);
  DAG primitive = new5(DagTypeBits(SUM), x, DivideIntegersExact(cx, g, nullptr), DivideIntegersExact(c, g, nullptr),
                       I(1));
  return new3(DagTypeBits(EXPSEQ), g, Simp(primitive));
}
DAG AnswerFail(DAG args, void *data) {
  (void)args, (void)data;
  return Name("FAIL");
}

TEST_F(ProductFixture, DirectionOfAComplexInfinityThroughTheLibrary) {
  DAG inf = InfinityName();
  DAG direction = Simp(new3(DagTypeBits(COMPLEX), Q(1, 2), Q(1, 3)));
  ASSERT_TRUE(RegisterLibraryRoutine("content/", "polynom", ContentDouble, nullptr));
  DAG d = Simp(Prod({{direction, I(1)}, {inf, I(1)}}));
  UnregisterLibraryRoutine("content/", "polynom");
  ASSERT_TRUE(IsType(d, PROD));
  EXPECT_TRUE(IsPair(d, 1, Simp(new3(DagTypeBits(COMPLEX), I(3), I(2))), I(1)));
  EXPECT_TRUE(IsPair(d, 3, inf, I(1)));
  // An answer of another shape leaves the direction as it was.
  DAG other = Simp(new3(DagTypeBits(COMPLEX), Q(1, 2), Q(1, 5)));
  ASSERT_TRUE(RegisterLibraryRoutine("content/", "polynom", AnswerFail, nullptr));
  DAG kept = Simp(Prod({{other, I(1)}, {inf, I(1)}}));
  UnregisterLibraryRoutine("content/", "polynom");
  ASSERT_TRUE(IsType(kept, PROD));
  EXPECT_TRUE(IsPair(kept, 1, other, I(1)));
}

TEST_F(ProductFixture, NestedBases) {
  // (x·y)^2 is spliced; (x^(1/2))^(1/3) = x^(1/6); (x^2)^(1/2) stays nested.
  DAG half = Simp(Q(1, 2));
  DAG xy = Simp(Prod({{x, I(1)}, {y, I(1)}}));
  EXPECT_EQ(Simp(Prod({{xy, I(2)}})), Simp(Prod({{x, I(2)}, {y, I(2)}})));
  DAG root = Simp(Prod({{x, Q(1, 2)}}));
  DAG sixth = Simp(Prod({{root, Q(1, 3)}}));
  ASSERT_TRUE(IsType(sixth, PROD));
  EXPECT_TRUE(IsPair(sixth, 1, x, Simp(Q(1, 6))));
  DAG square = Simp(Prod({{x, I(2)}}));
  DAG nested = Simp(Prod({{square, Q(1, 2)}}));
  ASSERT_TRUE(IsType(nested, PROD));
  EXPECT_TRUE(IsPair(nested, 1, square, half));
  // (3·x)^(1/2) = 3^(1/2)·x^(1/2); ((-3)·x)^(1/2) stays.
  DAG split = Simp(Prod({{Simp(Sum1(x, I(3))), Q(1, 2)}}));
  EXPECT_EQ(PairsOf(split), PairsOf(Prod({{I(3), half}, {x, half}})));
  DAG negative = Simp(Sum1(x, I(-3)));
  DAG stays = Simp(Prod({{negative, Q(1, 2)}}));
  ASSERT_TRUE(IsType(stays, PROD));
  EXPECT_TRUE(IsPair(stays, 1, negative, half));
  // A one-element sequence as a base is its element.
  EXPECT_EQ(Simp(Prod({{Seq({x}), I(2)}})), square);
}

TEST_F(ProductFixture, InvalidBases) {
  EXPECT_EQ(Raised([&] { Simp(Prod({{Name("NULL"), I(1)}, {x, I(1)}})); }), "invalid terms in product: %1");
  DAG conjunction = new3(DagTypeBits(AND), x, y);
  EXPECT_EQ(Raised([&] { Simp(Prod({{conjunction, I(1)}, {x, I(1)}})); }), "invalid terms in product: %1");
  DAG attempt = new4(DagTypeBits(TRY), x, EmptyExpseq, EmptyExpseq);
  attempt[0] |= kSimplifiedBit;
  EXPECT_EQ(Raised([&] { Simp(Prod({{attempt, I(1)}, {x, I(1)}})); }), "no error");
}

// Under the scope, `*`, `/` and `^` bound by `use` become calls of their bindings.
TEST_F(ProductFixture, ReboundOperatorsUnderTheScope) {
  DAG times = Name("mytimes"), divide = Name("mydivide"), power = Name("mypower");
  DAG table = newl2(4, DagTypeBits(EXPSEQ));
  // Sorted by text: "*", "/", "^".
  DagOp(table, 1) = new4(DagTypeBits(EXPSEQ), Name("*"), I(0), times);
  DagOp(table, 2) = new4(DagTypeBits(EXPSEQ), Name("/"), I(0), divide);
  DagOp(table, 3) = new4(DagTypeBits(EXPSEQ), Name("^"), I(0), power);
  BindingFrame frame{table, nullptr, 0};
  S()->BindingList = &frame;
  // a·b·c folds from the left: mytimes(mytimes(a, b), c).
  DAG a = Name("a"), b = Name("b"), c = Name("c");
  DAG r = SimplifyInScope(Prod({{a, I(1)}, {b, I(1)}, {c, I(1)}}), 1, 1, S());
  ASSERT_TRUE(IsType(r, FUNCTION));
  EXPECT_EQ(DagOp(r, 1), times);
  DAG inner = DagOp(DagOp(r, 2), 1);
  ASSERT_TRUE(IsType(inner, FUNCTION));
  EXPECT_EQ(DagOp(inner, 2), Simp(Seq({a, b})));
  EXPECT_EQ(DagOp(DagOp(r, 2), 2), c);
  // One pair (a, -1): mydivide(a); one pair (a, 3): mypower(a, 3).
  DAG d = SimplifyInScope(Prod({{a, I(-1)}}), 1, 1, S());
  ASSERT_TRUE(IsType(d, FUNCTION));
  EXPECT_EQ(DagOp(d, 1), divide);
  DAG e = SimplifyInScope(Prod({{a, I(3)}}), 1, 1, S());
  ASSERT_TRUE(IsType(e, FUNCTION));
  EXPECT_EQ(DagOp(e, 1), power);
  EXPECT_EQ(DagOp(e, 2), Simp(Seq({a, I(3)})));
  S()->BindingList = &S()->TopLevelBindings;
}

// Inside a procedure body floats are combined only when the procedure runs.
TEST_F(ProductFixture, FloatsInsideAProcedureBodyAreKept) {
  DefinitionRecord record{EmptyExpseq, nullptr, nullptr, 0};
  S()->ProcedureContext = &record;
  DAG two = Simp(newFLOAT(I(2), I(0)));
  DAG r = Simp(Prod({{two, I(1)}, {x, I(1)}}));
  S()->ProcedureContext = nullptr;
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_EQ(DagLength(r), 5u);
  EXPECT_TRUE(r[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(InTable(r));
  // Outside the body the same product folds into a float multiple of x.
  DAG folded = Simp(r);
  ASSERT_TRUE(IsType(folded, SUM));
  EXPECT_EQ(DagOp(folded, 1), x);
  EXPECT_EQ(FloatValue(DagOp(folded, 2)), 2.0);
}

// Installs a numeric value as the handler of an event at top level for the test.
struct HandlerScope {
  DAG *slot;
  DAG saved;
  HandlerScope(int event, DAG value) {
    DAG environment = S()->baseActivation.environment;
    slot = reinterpret_cast<DAG *>(&environment[9]);
    saved = *slot;
    DAG handlers = ShallowCopyDag(saved);
    DagOp(handlers, event) = value;
    *slot = handlers;
  }
  ~HandlerScope() { *slot = saved; }
};

TEST_F(ProductFixture, ExponentsBeyondTheLimitSignal) {
  DAG limitPlusOne = Newint(INT64_MAX);                      // 2^63 - 1
  DAG beyond = AddIntegers(Newint(INT64_MAX), Newint(INT64_MAX));
  EXPECT_EQ(Raised([&] { Simp(Prod({{I(2), beyond}, {x, I(1)}})); }), "numeric exception: overflow");
  EXPECT_EQ(Raised([&] { Simp(Prod({{I(2), NegateNumber(beyond)}})); }), "numeric exception: underflow");
  {
    HandlerScope overflow(3, I(7));
    EXPECT_EQ(Simp(Prod({{I(2), limitPlusOne}, {x, I(1)}})), I(7));
    EXPECT_EQ(Simp(Prod({{I(3), beyond}})), I(7));
  }
  {
    HandlerScope underflow(4, I(-7));
    EXPECT_EQ(Simp(Prod({{I(2), Newint(-INT64_MAX)}, {x, I(1)}})), I(-7));
  }
}

// The integer-overflow switch (environment word 10) while an integer power is
// computed: the caller's value comes back, and a vector shared with the
// caller is copied before it is written.
struct ActivationScope {
  ActivationRecord child{};
  CatchFrame frame{};
  CatchFrame *saved;
  ActivationScope() {
    _ThreadLocalData *s = S();
    saved = s->currentCatchFrame;
    child.parent = &s->baseActivation;
    child.environment = s->baseActivation.environment;
    child.procname = EmptyExpseq;
    frame = *saved;
    frame.activation = &child;
    s->currentCatchFrame = &frame;
  }
  ~ActivationScope() { S()->currentCatchFrame = saved; }
};

TEST_F(ProductFixture, OverflowSwitchKeepsTheCallersValue) {
  DAG environment = S()->baseActivation.environment;
  DAG saved = DagOp(environment, 10);
  for (DAG value : {Name("true"), Name("false")}) {
    DagOp(environment, 10) = value;
    EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(2), I(5)}, {x, I(1)}})), x, I(32)));
    EXPECT_EQ(DagOp(environment, 10), value);
    // An error inside the computation (underflow of 2^(-2^40)) restores it too.
    EXPECT_EQ(Raised([&] { Simp(Prod({{I(2), Newint(-(int64_t(1) << 40))}, {x, I(1)}})); }),
              "numeric exception: underflow");
    EXPECT_EQ(DagOp(environment, 10), value);
  }
  DagOp(environment, 10) = saved;
}

TEST_F(ProductFixture, OverflowSwitchNeverWritesTheCallersVector) {
  DAG environment = S()->baseActivation.environment;
  DAG before = DagOp(environment, 10);
  {
    ActivationScope scope;
    EXPECT_TRUE(IsOnePairSum(Simp(Prod({{I(3), I(4)}, {y, I(1)}})), y, I(81)));
    EXPECT_EQ(S()->baseActivation.environment, environment);
    EXPECT_EQ(DagOp(environment, 10), before);
    EXPECT_NE(scope.child.environment, environment);
    EXPECT_EQ(DagOp(scope.child.environment, 10), before);
  }
  {
    ActivationScope scope;
    EXPECT_EQ(Raised([&] { Simp(Prod({{I(2), Newint(-(int64_t(1) << 40))}, {y, I(1)}})); }),
              "numeric exception: underflow");
    EXPECT_EQ(DagOp(environment, 10), before);
    EXPECT_EQ(DagOp(scope.child.environment, 10), before);
  }
}

TEST_F(ProductFixture, LongProductsAreSortedShortOnesKeepTheirOrder) {
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int i = 0; i < 49; i++) pairs.push_back({Name("s" + std::to_string(i)), I(1)});
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(11));
  DAG shorter = Simp(ProdOf(pairs));
  ASSERT_TRUE(IsType(shorter, PROD));
  ASSERT_EQ(DagLength(shorter), 99u);
  // Not sorted: the first occurrence of each base keeps its place.
  for (Word i = 0; i < pairs.size(); i++) EXPECT_EQ(DagOp(shorter, 1 + 2 * i), pairs[i].first);
  pairs.push_back({Name("s49"), I(1)});
  DAG longer = Simp(ProdOf(pairs));
  ASSERT_EQ(DagLength(longer), 101u);
  for (Word i = 3; i < DagLength(longer); i += 2) EXPECT_LT(longer[i - 2], longer[i]);
}

TEST_F(ProductFixture, TenThousandFactorsWithRepeats) {
  constexpr int kBases = 1000, kRepeats = 10;
  // The bases are also held in a sequence under a static root: a vector is
  // no root, and a name nothing else holds may be collected.
  static DAG keep = nullptr;
  KOVRA_STATIC_ROOT(keep);
  keep = newl2(kBases + 1, DagTypeBits(EXPSEQ));
  std::vector<DAG> bases;
  for (int i = 0; i < kBases; i++) {
    bases.push_back(Name("r" + std::to_string(i)));
    DagOp(keep, Word(i) + 1) = bases.back();
  }
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int r = 0; r < kRepeats; r++)
    for (DAG b : bases) pairs.push_back({b, I(1)});
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(3));
  DAG product = Simp(ProdOf(pairs));
  ASSERT_TRUE(IsType(product, PROD));
  ASSERT_EQ((DagLength(product) - 1) / 2, (Word)kBases);
  std::vector<std::pair<DAG, DAG>> expected;
  for (DAG b : bases) expected.push_back({b, I(kRepeats)});
  EXPECT_EQ(PairsOf(product), PairsOf(ProdOf(expected)));
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(5));
  EXPECT_EQ(Simp(ProdOf(pairs)), product);
  // Numbers among the factors fold into the coefficient.
  pairs.push_back({I(2), I(1)});
  pairs.push_back({I(3), I(1)});
  DAG scaled = Simp(ProdOf(pairs));
  EXPECT_TRUE(IsOnePairSum(scaled, product, I(6)));
}

}  // namespace
