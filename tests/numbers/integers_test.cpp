// The integer representation: immediate and node boundaries, conversions to
// machine values and doubles, decimal measures, names, comparison and negation.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "integer_test_support.h"

namespace {

using namespace inttest;

constexpr int64_t k62 = int64_t(1) << 62;

DAG EnvironmentVector() { return CurrentThreadState()->currentCatchFrame->activation->environment; }

TEST(IntegerRepresentation, NewintBoundaries) {
  struct Case {
    int64_t v;
    bool immediate;
    DagTypeId type;
    uint64_t limb;
  } cases[] = {
      {0, true, INTPOS, 0},
      {1, true, INTPOS, 0},
      {-1, true, INTNEG, 0},
      {k62 - 1, true, INTPOS, 0},
      {-(k62 - 1), true, INTNEG, 0},
      {k62, false, INTPOS, uint64_t(k62)},
      {-k62, false, INTNEG, uint64_t(k62)},
      {INT64_MAX, false, INTPOS, uint64_t(INT64_MAX)},
      {INT64_MIN, false, INTNEG, uint64_t(1) << 63},
  };
  for (const Case &c : cases) {
    DAG x = Newint(c.v);
    EXPECT_EQ(IsImmediate(x), c.immediate) << c.v;
    EXPECT_EQ(DagType(x), c.type) << c.v;
    EXPECT_TRUE(IsValidIntegerDag(x)) << c.v;
    EXPECT_EQ(IntegerValue(x), c.v);
    EXPECT_EQ(NewInteger(c.v) == x, c.immediate);
    if (!c.immediate) {
      EXPECT_EQ(DagLength(x), 4u);
      EXPECT_EQ(IntegerNodeAlloc(x), 1);
      EXPECT_EQ(IntegerNodeSize(x), c.v < 0 ? -1 : 1);
      EXPECT_EQ(x[2], (Word)(x + 3));
      EXPECT_EQ(x[3], c.limb);
    }
  }
  EXPECT_EQ((Word)Newint(0), 1u);
  EXPECT_EQ((Word)Newint(1), 3u);
  EXPECT_EQ((Word)Newint(-1), ~Word(0));
  EXPECT_EQ(Text(NewUnsignedInteger(~0ull)), "18446744073709551615");
  EXPECT_TRUE(IsImmediate(NewUnsignedInteger(uint64_t(k62 - 1))));
}

TEST(IntegerRepresentation, NegativeZeroWordReadsAsZero) {
  DAG nz = (DAG)kNegativeZeroWord;
  EXPECT_EQ(IntegerValue(nz), 0);
  EXPECT_TRUE(IntegerEqualsWord(nz, 0));
  EXPECT_EQ(Text(nz), "-0");
  EXPECT_EQ(IntegerToDouble(nz), 0.0);
  EXPECT_FALSE(IsOddInteger(nz));
  EXPECT_EQ(CompareIntegerMagnitudes(I(0), nz), 0);
  EXPECT_EQ(NegateInteger(nz), I(0));
  EXPECT_EQ(NegateIntegerInPlace(nz), nz);
  EXPECT_EQ(CountDecimalDigitsOfWord(nz), 0);
  DAG forced = ForceBigInteger(nz);
  EXPECT_TRUE(IsNodeOf(forced, INTNEG, 0));
  EXPECT_EQ(NormalizeInteger(forced), I(0));
}

// One-limb nodes built directly (values that a normalised constructor never leaves as nodes).
DAG OneLimb(DagTypeId type, uint64_t limb) {
  DAG x = newGMPInteger(1, type);
  x[3] = limb;
  x[1] = 1 | ((Word)(uint32_t)(type == INTNEG ? -1 : 1) << 32);
  return x;
}

TEST(IntegerRepresentation, WordFitAndValues) {
  DAG posMax = OneLimb(INTPOS, uint64_t(INT64_MAX));
  DAG pos63 = OneLimb(INTPOS, uint64_t(1) << 63);
  DAG neg63 = OneLimb(INTNEG, uint64_t(1) << 63);
  EXPECT_TRUE(FitIntoWord(posMax));
  EXPECT_FALSE(FitIntoWord(pos63));
  EXPECT_TRUE(FitIntoWord(neg63));
  EXPECT_TRUE(IntegerFitsWord(I(-5)));
  EXPECT_FALSE(IntegerFitsWord(FromText("18446744073709551616")));
  EXPECT_EQ(IntegerValue(posMax), INT64_MAX);
  EXPECT_EQ(LongLongValue(neg63), INT64_MIN);
  EXPECT_TRUE(IntegerEqualsWord(neg63, INT64_MIN));
  EXPECT_FALSE(IntegerEqualsWord(pos63, INT64_MIN));
  int fits = 1;
  EXPECT_EQ(IntegerWordValue(pos63, &fits), 0);
  EXPECT_EQ(fits, 0);
  DAG five = OneLimb(INTPOS, 5);
  EXPECT_EQ(NormalizeInteger(five), I(5));
  DAG zero = newGMPInteger(1, INTPOS);
  EXPECT_EQ(NormalizeInteger(zero), I(0));
  EXPECT_FALSE(IsValidIntegerDag(five)) << "a node whose value fits the immediate form";
}

// Word 10 of the environment: the default `false` makes a too-large conversion
// an error; a tolerant caller's `true` makes it signal once and become `false`.
TEST(IntegerRepresentation, TooLargeForAWord) {
  DAG pos63 = OneLimb(INTPOS, uint64_t(1) << 63);
  DAG env = EnvironmentVector();
  ASSERT_TRUE(IsNode(env));
  DAG saved = DagOp(env, 10);
  DagOp(env, 10) = naminstall("false");
  EXPECT_EQ(RunTrapped([&] { IntegerValue(pos63); }), kJumpError);
  EXPECT_EQ(LastTemplate(), "integer too large in context");
  DagOp(env, 10) = naminstall("true");
  // The default handler does not return the non-float default `undefined`.
  EXPECT_EQ(RunTrapped([&] { LongLongValue(pos63); }), kJumpError);
  EXPECT_NE(LastTemplate(), "integer too large in context");
  EXPECT_EQ(DagOp(EnvironmentVector(), 10), naminstall("false"));
  DagOp(env, 10) = saved;
}

TEST(IntegerRepresentation, ProcedureActivationGetsItsOwnVector) {
  _ThreadLocalData *state = CurrentThreadState();
  ActivationRecord *base = state->currentCatchFrame->activation;
  DAG env = base->environment;
  DAG saved = DagOp(env, 10);
  DagOp(env, 10) = naminstall("true");
  ActivationRecord inner = *base;
  inner.parent = base;
  CatchFrame frame = *state->currentCatchFrame;
  frame.activation = &inner;
  CatchFrame *outer = state->currentCatchFrame;
  state->currentCatchFrame = &frame;
  RunTrapped([&] { IntegerValue(FromText("-9223372036854775809")); });
  state->currentCatchFrame = outer;
  EXPECT_NE(inner.environment, env) << "the write copied the shared vector";
  EXPECT_EQ(DagOp(inner.environment, 10), naminstall("false"));
  EXPECT_EQ(DagOp(env, 10), naminstall("true")) << "the caller's vector is unchanged";
  DagOp(env, 10) = saved;
}

TEST(IntegerRepresentation, DecimalMeasures) {
  struct Case {
    const char *text;
    int64_t length;
  } cases[] = {
      {"0", 0},
      {"9", 1},
      {"10", 2},
      {"-99", 2},
      {"4611686018427387903", 19},
      {"9999999999999999999", 19},
      {"10000000000000000000", 20},
      {"18446744073709551615", 20},
      {"18446744073709551616", 20},
      {"99999999999999999999", 20},
      {"100000000000000000000", 21},
      {"10000000000000000000000000000000000000000", 41},
      {"9999999999999999999999999999999999999999", 40},
      {"-9999999999999999999999999999999999999999", 40},
  };
  for (const Case &c : cases) EXPECT_EQ(IntegerDecimalLength(FromText(c.text)), c.length) << c.text;
  for (int k = 1; k < 19; k++) {
    EXPECT_EQ(CountDecimalDigitsOfWord(I(kPowersOfTen[k])), k + 1);
    EXPECT_EQ(CountDecimalDigitsOfWord(I(kPowersOfTen[k] - 1)), k);
  }
  EXPECT_EQ(CountDecimalDigitsOfWord(OneLimb(INTPOS, ~0ull)), 20);
  EXPECT_EQ(AdjustDecimalDigitEstimate(I(999), 4), 3);
  EXPECT_EQ(AdjustDecimalDigitEstimate(I(1000), 4), 4);
  DAG big = FromText("99999999999999999999999");
  EXPECT_EQ(AdjustDecimalDigitEstimate(big, 24), 23);
  EXPECT_EQ(AdjustDecimalDigitEstimate(big, 23), 23);
}

TEST(IntegerRepresentation, PowersOfTen) {
  EXPECT_EQ(PowerOfTenInteger(0, nullptr), I(1));
  EXPECT_EQ(PowerOfTenInteger(18, nullptr), I(1000000000000000000LL));
  DAG p19 = PowerOfTenInteger(19, nullptr);
  EXPECT_TRUE(IsValidIntegerDag(p19));
  EXPECT_EQ(Text(p19), "10000000000000000000");
  DAG holder = newGMPInteger(8, INTPOS);
  DAG p50 = PowerOfTenInteger(50, holder);
  EXPECT_EQ(p50, holder);
  EXPECT_EQ(Text(p50), "1" + std::string(50, '0'));
  EXPECT_TRUE(IsValidIntegerDag(p50));
}

TEST(IntegerRepresentation, Names) {
  struct Case {
    const char *text;
  } cases[] = {{"0"},
               {"-5"},
               {"4611686018427387903"},
               {"-4611686018427387904"},
               {"123456789012345678901234567890123456789"},
               {"-18446744073709551616"}};
  for (const Case &c : cases) {
    DAG name = IntegerToName(FromText(c.text));
    EXPECT_TRUE(IsType(name, NAME));
    EXPECT_STREQ(DagText(name), c.text);
    EXPECT_EQ(DagLength(name), strlen(c.text) / 8 + 4);
    EXPECT_EQ(DagOp(name, 2), EmptyExpseq);
    EXPECT_EQ(DagOp(name, 1), nullptr);
  }
  EXPECT_NE(IntegerToName(I(7)), naminstall("7")) << "built directly, not installed";
}

TEST(IntegerRepresentation, FromStringErrors) {
  EXPECT_EQ(RunTrapped([] { FromText("12x4"); }), kJumpError);
  EXPECT_NE(std::string(LastErrorMessage(CurrentThreadState())).find("newintstr1"), std::string::npos);
}

// Correct rounding, checked against strtod of the decimal text (also correctly rounded).
TEST(IntegerRepresentation, DoublesAreCorrectlyRounded) {
  auto check = [](const std::string &text) {
    double expected = strtod(text.c_str(), nullptr);
    EXPECT_EQ(IntegerToDouble(FromText(text)), expected) << text;
  };
  // 2^k + 2^(k-53): exactly halfway between two doubles; +-1 decides.
  for (int k : {54, 63, 64, 65, 100, 128, 500, 1023}) {
    Ref p, q;
    GmpFunctionTable.ui_pow_ui(p.z(), 2, k);
    GmpFunctionTable.ui_pow_ui(q.z(), 2, k - 53);
    GmpFunctionTable.add(p.z(), p.z(), q.z());
    std::string mid = p.str();
    check(mid);
    check("-" + mid);
    GmpFunctionTable.add_ui(p.z(), p.z(), 1);
    check(p.str());
    GmpFunctionTable.sub_ui(p.z(), p.z(), 2);
    check(p.str());
  }
  check("1" + std::string(307, '0'));  // 308 digits: finite
  check("15" + std::string(307, '0'));
  check("-" + std::string(307, '9'));
  check("1" + std::string(400, '0'));  // beyond the range
  EXPECT_EQ(IntegerToDouble(FromText("1" + std::string(400, '0'))), kIEEEPosInfinity);
  EXPECT_EQ(IntegerToDouble(FromText("-1" + std::string(400, '0'))), kIEEENegInfinity);
  // DBL_MAX + half an ulp rounds to infinity (ties to even); one below stays finite.
  Ref top;
  Ref half;
  GmpFunctionTable.ui_pow_ui(top.z(), 2, 1024);
  GmpFunctionTable.ui_pow_ui(half.z(), 2, 970);
  GmpFunctionTable.sub(top.z(), top.z(), half.z());
  EXPECT_EQ(IntegerToDouble(FromText(top.str())), kIEEEPosInfinity);
  GmpFunctionTable.sub_ui(top.z(), top.z(), 1);
  EXPECT_EQ(IntegerToDouble(FromText(top.str())), std::numeric_limits<double>::max());
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; i++) check(RandomIntegerText(rng, 18));
}

TEST(IntegerRepresentation, MagnitudesAndSigns) {
  DAG big = FromText("100000000000000000000");
  EXPECT_EQ(CompareIntegerMagnitudes(I(-7), I(5)), 1);
  EXPECT_EQ(CompareIntegerMagnitudes(I(5), big), -1);
  EXPECT_EQ(CompareIntegerMagnitudes(big, I(-5)), 1);
  EXPECT_EQ(CompareIntegerMagnitudes(FromText("-100000000000000000000"), big), 0);
  EXPECT_EQ(CompareIntegerMagnitudes(big, FromText("100000000000000000001")), -1);
  EXPECT_TRUE(IsOddInteger(I(-3)));
  EXPECT_FALSE(IsOddInteger(I(-4)));
  EXPECT_TRUE(IsOddInteger(FromText("100000000000000000001")));
  EXPECT_FALSE(IsOddInteger(big));
}

TEST(IntegerRepresentation, Negation) {
  DAG p = Newint(k62), n = Newint(-k62);
  DAG np = NegateInteger(p);
  EXPECT_NE(np, p);
  EXPECT_TRUE(IsNodeOf(np, INTNEG, -1));
  EXPECT_TRUE(IsNodeOf(p, INTPOS, 1)) << "the operand is unchanged";
  EXPECT_EQ(np[2], (Word)(np + 3));
  EXPECT_TRUE(IsNodeOf(NegateInteger(n), INTPOS, 1));
  EXPECT_EQ(NegateInteger(I(k62 - 1)), I(-(k62 - 1)));
  DAG big = FromText("-123456789012345678901234567890");
  EXPECT_EQ(Text(NegateInteger(big)), "123456789012345678901234567890");
  EXPECT_EQ(NegateIntegerInPlace(big), big);
  EXPECT_EQ(Text(big), "123456789012345678901234567890");
  EXPECT_TRUE(IsValidIntegerDag(big));
}

TEST(IntegerRepresentation, OneLimbViewsAndCopies) {
  DAG m = MakeOneLimbInteger(I(-9));
  EXPECT_TRUE(IsNodeOf(m, INTNEG, -1));
  EXPECT_EQ(m[3], 9u);
  DAG f = ForceBigInteger(I(12));
  EXPECT_TRUE(IsNodeOf(f, INTPOS, 1));
  EXPECT_EQ(DagLength(f), 4u);
  DAG z = ForceBigInteger(I(0));
  EXPECT_EQ(IntegerNodeSize(z), 0);
  DAG node = newGMPInteger(6, INTPOS);
  node[0] |= HeaderBit(45);
  EXPECT_EQ(OneLimbIntegerInto(I(-4), node), node);
  EXPECT_TRUE(IsNodeOf(node, INTNEG, -1));
  EXPECT_EQ(DagLength(node), 4u);
  EXPECT_TRUE(node[0] & HeaderBit(45)) << "flag bits kept";
  EXPECT_EQ(IntegerNodeSize(OneLimbIntegerInto(I(0), nullptr)), 0);
  DAG big = FromText("-340282366920938463463374607431768211457");
  DAG holder = newGMPInteger(8, INTPOS);
  holder[0] |= HeaderBit(45);
  EXPECT_EQ(CopyIntegerInto(holder, big), holder);
  EXPECT_TRUE(IsValidIntegerDag(holder));
  EXPECT_EQ(Text(holder), Text(big));
  EXPECT_TRUE(holder[0] & HeaderBit(45));
  CopyIntegerInto(holder, I(77));
  EXPECT_TRUE(IsNodeOf(holder, INTPOS, 1));
  EXPECT_EQ(IntegerNodeAlloc(holder), 1);
  EXPECT_EQ(WordIntegerInto(5, holder), I(5));
  EXPECT_EQ(WordIntegerInto(INT64_MIN, holder), holder);
  EXPECT_EQ(IntegerValue(holder), INT64_MIN);
}

TEST(IntegerRepresentation, FromExternAndTemporaries) {
  Ref small("-4611686018427387903");
  EXPECT_EQ(newGMPIntFromExtern(small.z()), I(-(k62 - 1)));
  Ref edge("-4611686018427387904");
  EXPECT_TRUE(IsNodeOf(newGMPIntFromExtern(edge.z()), INTNEG, -1));
  Ref zero("0");
  EXPECT_EQ(newGMPIntFromExtern(zero.z()), I(0));
  DAG node = newGMPInteger(4, INTPOS);
  Ref big("-1208925819614629174706176");  // -2^80
  EXPECT_EQ(CopyMpzIntoInteger(node, big.z()), node);
  EXPECT_TRUE(IsValidIntegerDag(node));
  EXPECT_EQ(Text(node), "-1208925819614629174706176");
}

// A temporary of 16,384 limbs or more gives its own block as the node.
TEST(IntegerRepresentation, LargeTemporaryBecomesTheNode) {
  _ThreadLocalData *state = CurrentThreadState();
  mpz_ptr t = MainGmpTemporary(state);
  GmpFunctionTable.ui_pow_ui(t, 3, 800000);  // about 19,800 limbs
  MpzHeader *h = &state->gmpState.mainTemporary;
  ASSERT_GE(h->alloc, (int32_t)kInPlaceLimbThreshold);
  Word *limbs = h->limbs;
  Ref model;
  GmpFunctionTable.ui_pow_ui(model.z(), 3, 800000);
  DAG x = IntegerFromTempMpz(t);
  EXPECT_EQ(x + 3, limbs) << "no copy";
  EXPECT_TRUE(IsValidIntegerDag(x));
  EXPECT_FALSE(x[0] & kProtectedBit);
  EXPECT_EQ(GmpFunctionTable.cmp(NodeMpz(x), model.z()), 0);
  EXPECT_EQ(h->alloc, 0) << "the temporary starts afresh";
  // A smaller one is copied and the temporary keeps its limbs.
  GmpFunctionTable.ui_pow_ui(t, 3, 1000);
  Word *kept = h->limbs;
  DAG y = IntegerFromTempMpz(t);
  EXPECT_NE(y + 3, kept);
  EXPECT_EQ(h->limbs, kept);
  EXPECT_TRUE(IsValidIntegerDag(y));
}

TEST(IntegerRepresentation, ValidityTest) {
  DAG x = FromText("-340282366920938463463374607431768211457");
  ASSERT_TRUE(IsValidIntegerDag(x));
  Word saved = x[2];
  x[2] = 0;
  EXPECT_FALSE(IsValidIntegerDag(x));
  x[2] = saved;
  x[0] = (x[0] & ~kTypeMask) | DagTypeBits(INTPOS);
  EXPECT_FALSE(IsValidIntegerDag(x)) << "type against the sign of size";
  EXPECT_FALSE(IsValidIntegerDag(naminstall("x")));
  EXPECT_TRUE(IsValidIntegerDag(I(3)));
}

}  // namespace
