// The set orders: each structural order on a table of element pairs, the
// address order's properties (never its sequence, which changes between runs),
// the predicates, the reordered-sum rule and the start-up selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// Selects an order for one test and puts the previous one back.
class SetOrderScope {
 public:
  explicit SetOrderScope(int64_t n) : saved_(CurrentSetOrder.order) { SelectSetOrder(n); }
  ~SetOrderScope() { SelectSetOrder(saved_); }

 private:
  int64_t saved_;
};

DAG Int(int64_t v) { return NewInteger(v); }
DAG Name(const char *text) { return naminstall(text); }
DAG Rational(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), Int(n), Int(d)); }
DAG Float(int64_t mantissa, int64_t exponent) { return newFLOAT(Int(mantissa), Int(exponent)); }
DAG FloatWithExponent(int64_t mantissa, const char *exponent) { return newFLOAT(Int(mantissa), Name(exponent)); }
DAG HFloatBits(Word bits) {
  DAG x = newl2(2, DagTypeBits(HFLOAT));
  x[1] = bits;
  return x;
}
DAG HFloat(double v) {
  Word bits;
  memcpy(&bits, &v, sizeof bits);
  return HFloatBits(bits);
}
DAG Call(const char *f, DAG arg) { return newFUNCTION(Name(f), new2(DagTypeBits(EXPSEQ), arg)); }

int Sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// One pair and the expected answer of each structural order 1-8 for (a, b).
struct PairCase {
  const char *what;
  DAG a, b;
  int expected[8];
};

std::vector<PairCase> PairTable() {
  // Integer nodes of one limb: -2^62 and -2^63, 2^62 and 2^63.
  DAG minus62 = Int(-(int64_t(1) << 62)), minus63 = Int(INT64_MIN);
  DAG plus62 = NewUnsignedInteger(uint64_t(1) << 62), plus63 = NewUnsignedInteger(uint64_t(1) << 63);
  return {
      {"x before abcdefgh by length", Name("x"), Name("abcdefgh"), {-1, -1, 1, 1, 1, 1, -1, -1}},
      {"b against ab by text", Name("b"), Name("ab"), {1, -1, 1, -1, 1, -1, 1, -1}},
      {"negative before positive integer", Int(-3), Int(5), {-1, -1, -1, -1, 1, 1, 1, 1}},
      {"negative integer before 0", Int(-1), Int(0), {-1, -1, -1, -1, 1, 1, 1, 1}},
      {"two positive immediates ascend", Int(0), Int(7), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"integer against rational", Int(7), Rational(1, 2), {-1, -1, -1, -1, 1, 1, 1, 1}},
      {"rational against float", Rational(1, 2), Float(15, -1), {-1, -1, -1, -1, 1, 1, 1, 1}},
      {"float against name", Float(15, -1), Name("x"), {-1, -1, -1, -1, 1, 1, 1, 1}},
      {"1/2 before 1/3", Rational(1, 2), Rational(1, 3), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"1/3 before 2/3", Rational(1, 3), Rational(2, 3), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"negative nodes by magnitude", minus62, minus63, {-1, 1, -1, 1, -1, 1, -1, 1}},
      {"positive nodes by magnitude", plus62, plus63, {-1, 1, -1, 1, -1, 1, -1, 1}},
      {"negative immediate after negative node", Int(-5), minus62, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"positive immediate before positive node", Int(5), plus63, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"float undefined first", FloatWithExponent(1, "undefined"), Float(-5, 3),
       {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"minus infinity before finite", FloatWithExponent(-1, "infinity"), Float(-5, 3),
       {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"plus infinity after finite", Float(5, 3), FloatWithExponent(1, "infinity"),
       {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"negative float before positive", Float(-25, -1), Float(1, 0), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"floats ascend", Float(15, -1), Float(25, -1), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"negative floats ascend", Float(-25, -1), Float(-15, -1), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"1.00 before 1.0", Float(100, -2), Float(10, -1), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"NaN before numbers", HFloat(__builtin_nan("")), HFloat(-1e300), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"-0.0 before +0.0", HFloat(-0.0), HFloat(0.0), {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"hardware floats ascend", HFloat(2.0), HFloat(1.0), {1, 1, 1, 1, 1, 1, 1, 1}},
      {"calls by argument", Call("f", Name("a")), Call("f", Name("b")), {-1, 1, -1, 1, -1, 1, -1, 1}},
      {"calls by head", Call("g", Int(1)), Call("f", Int(1)), {1, -1, 1, -1, 1, -1, 1, -1}},
      {"calls by argument type", Call("f", Int(1)), Call("f", Name("b")), {-1, -1, -1, -1, 1, 1, 1, 1}},
  };
}

const SetOrderComparison kStructural[8] = {SetOrderCompare1, SetOrderCompare2, SetOrderCompare3,
                                           SetOrderCompare4, SetOrderCompare5, SetOrderCompare6,
                                           SetOrderCompare7, SetOrderCompare8};
const SetOrderComparison kLessOrEqual[8] = {
    SetOrderLessOrEqual1, SetOrderLessOrEqual2, SetOrderLessOrEqual3, SetOrderLessOrEqual4,
    SetOrderLessOrEqual5, SetOrderLessOrEqual6, SetOrderLessOrEqual7, SetOrderLessOrEqual8};

TEST(SetOrder, DefaultIsOrderOne) {
  EXPECT_EQ(CurrentSetOrder.order, 1);
  EXPECT_EQ(CurrentSetOrder.compare, SetOrderCompare1);
}

TEST(SetOrder, EachStructuralOrderOnThePairTable) {
  for (const PairCase &c : PairTable())
    for (int n = 1; n <= 8; n++) {
      SCOPED_TRACE(testing::Message() << c.what << ", order " << n);
      EXPECT_EQ(Sign(kStructural[n - 1](c.a, c.b)), c.expected[n - 1]);
      EXPECT_EQ(Sign(kStructural[n - 1](c.b, c.a)), -c.expected[n - 1]);
      // The predicates follow their own order whatever order is current.
      EXPECT_EQ(kLessOrEqual[n - 1](c.a, c.b), c.expected[n - 1] < 0 ? 1 : 0);
      SetOrderScope scope(n);
      EXPECT_EQ(Sign(CompareInSetOrder(c.a, c.b)), c.expected[n - 1]);
      EXPECT_EQ(IsLessOrEqualInSetOrder(c.a, c.b), c.expected[n - 1] < 0 ? 1 : 0);
      EXPECT_EQ(Sign(CompareSetElementsForQsort(&c.a, &c.b)), c.expected[n - 1]);
    }
}

TEST(SetOrder, IntegersBeforeEverythingInOrdersOneToFour) {
  std::vector<DAG> integers = {Int(-7), Int(0), Int(9), Int(INT64_MIN)};
  std::vector<DAG> others = {Rational(-1, 2), Float(-5, 0), Name("a"), HFloat(-3.0)};
  for (int n = 1; n <= 8; n++)
    for (DAG i : integers)
      for (DAG o : others) EXPECT_EQ(Sign(kStructural[n - 1](i, o)), n <= 4 ? -1 : 1) << "order " << n;
}

TEST(SetOrder, DifferentNodesEqualInContentAreNeverEqual) {
  DAG f1 = Call("f", Name("x")), f2 = Call("f", Name("x"));
  DAG l1 = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), Name("x")));
  DAG l2 = new2(DagTypeBits(LIST), DagOp(l1, 1));
  for (int n = 1; n <= 8; n++) {
    int c = kStructural[n - 1](f1, f2);
    EXPECT_NE(c, 0);
    EXPECT_EQ(kStructural[n - 1](f2, f1), -c);
    int d = kStructural[n - 1](l1, l2);
    EXPECT_NE(d, 0);
    EXPECT_EQ(kStructural[n - 1](l2, l1), -d);
  }
}

TEST(SetOrder, SameWordIsEqualInEveryOrder) {
  DAG x = Call("f", Name("x"));
  for (int n = 0; n <= 8; n++) {
    SetOrderScope scope(n);
    EXPECT_EQ(CompareInSetOrder(x, x), 0);
    EXPECT_EQ(CompareInSetOrder(Int(3), Int(3)), 0);
    // The address order never calls a word greater than itself.
    EXPECT_TRUE(IsLessOrEqualInSetOrder(x, x)) << "order " << n;
    if (n > 0) {
      EXPECT_TRUE(kLessOrEqual[n - 1](x, x));
    }
  }
  EXPECT_EQ(CompareAddresses(x, x), 0);
}

TEST(SetOrder, AddressOrderIsAntisymmetricAndTotal) {
  std::vector<DAG> words = {Name("x"), Name("y"), Int(3), Int(-3), Call("f", Int(1)), Rational(1, 2)};
  SetOrderScope scope(0);
  for (DAG a : words)
    for (DAG b : words) {
      if (a == b) continue;
      int c = CompareInSetOrder(a, b);
      EXPECT_TRUE(c == -1 || c == 1);
      EXPECT_EQ(CompareInSetOrder(b, a), -c);
      EXPECT_EQ(c, (int64_t)(Word)a < (int64_t)(Word)b ? -1 : 1);
    }
}

// The structural orders do not depend on where nodes live: sorting separately
// built copies of the same elements, handed over in different orders, gives
// the same sequence of contents.
TEST(SetOrder, StructuralOrdersAreDeterministic) {
  auto build = [] {
    return std::vector<DAG>{Call("g", Int(2)), Name("zz"), Int(-4), Rational(3, 7), Float(31, -1),
                            Call("f", Name("x")), Name("a"), Int(12), HFloat(0.5)};
  };
  for (int n = 1; n <= 8; n++) {
    std::vector<DAG> first = build(), second = build();
    std::reverse(second.begin(), second.end());
    auto less = [n](DAG a, DAG b) { return kStructural[n - 1](a, b) < 0; };
    std::sort(first.begin(), first.end(), less);
    std::sort(second.begin(), second.end(), less);
    for (size_t i = 0; i < first.size(); i++) {
      EXPECT_EQ(DagType(first[i]), DagType(second[i])) << "order " << n << " at " << i;
      // Only the same word, or two floats written alike, compare equal.
      if (kStructural[n - 1](first[i], second[i]) == 0) {
        EXPECT_TRUE(first[i] == second[i] || IsType(first[i], FLOAT)) << "order " << n << " at " << i;
      }
      if (i > 0) {
        EXPECT_LT(kStructural[n - 1](first[i - 1], first[i]), 0);
      }
    }
  }
}

TEST(SetOrder, ReorderedSumComparesAsItsCanonicalForm) {
  DAG x = Name("x"), y = Name("y"), z = Name("z");
  DAG canonical = new5(DagTypeBits(SUM), x, Int(1), y, Int(1));
  DAG reordered = new5(DagTypeBits(SUM), y, Int(1), x, Int(1));
  RunLocked<WriteRegion>(SumSideTableLock, [&] {
    TableInsert(SumSideTable, (Word)reordered, (Word)canonical);
  });
  reordered[0] |= kSideTableBit;
  DAG other = new5(DagTypeBits(SUM), x, Int(1), z, Int(1));
  DAG before = new5(DagTypeBits(SUM), x, Int(1), x, Int(1));
  for (int n = 1; n <= 8; n++) {
    EXPECT_EQ(kStructural[n - 1](reordered, other), kStructural[n - 1](canonical, other)) << n;
    EXPECT_EQ(kStructural[n - 1](before, reordered), kStructural[n - 1](before, canonical)) << n;
    EXPECT_EQ(kStructural[n - 1](reordered, canonical), 0);
  }
  RunLocked<WriteRegion>(SumSideTableLock, [&] { TableDelete(SumSideTable, (Word)reordered); });
  reordered[0] &= ~kSideTableBit;
}

TEST(SetOrder, SelectingAnOrderOutsideTheRangeRaises) {
  int64_t before = CurrentSetOrder.order;
  for (int64_t bad : {-1, 9, 100}) {
    EXPECT_EQ(RunTrapped([&] { SelectSetOrder(bad); }), kJumpError);
    EXPECT_NE(strstr(LastErrorMessage(CurrentThreadState()), "setsort"), nullptr);
    EXPECT_EQ(CurrentSetOrder.order, before);
  }
}

}  // namespace
