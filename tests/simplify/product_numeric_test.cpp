// The numeric cores of `*` and `^`: the numeric prefix of a product (exact,
// software and hardware floats, skipped factors), the zero product and what
// blocks it, numeric powers, powers of zero through the library, and the
// given node handed back when nothing applies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "eval/errors.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "../support/rtable_test_node.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Simp(DAG x) { return Simplify(x, 1, S()); }
DAG Q(int64_t n, int64_t d) { return Simp(new3(DagTypeBits(RATIONAL), I(n), I(d))); }
DAG F(int64_t m, int64_t e) { return Simp(newFLOAT(I(m), I(e))); }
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
DAG Power(DAG b, DAG e) { return new3(DagTypeBits(POWER), b, e); }
std::string Raised(const std::function<void()> &body) {
  if (RunTrapped(body) != kJumpError) return "no error";
  return ErrorTemplate(LastException(S()));
}

// UseHardwareFloats set for the test at top level.
struct HardwareFloatsScope {
  DAG saved;
  explicit HardwareFloatsScope(DAG value) {
    saved = DagOp(S()->baseActivation.environment, 2);
    DagOp(S()->baseActivation.environment, 2) = value;
  }
  ~HardwareFloatsScope() { DagOp(S()->baseActivation.environment, 2) = saved; }
};

struct NumericCoreFixture : ::testing::Test {
  DAG x = Name("x");
};

TEST_F(NumericCoreFixture, NumericPrefix) {
  EXPECT_EQ(CombineProductFactors(Prod({}), S()), I(1));
  EXPECT_EQ(Simp(CombineProductFactors(Prod({{I(2), I(1)}, {Q(3, 4), I(1)}}), S())), Q(3, 2));
  // (2.0, 2) contributes 4.0 through the power of a number by a word.
  DAG r = CombineProductFactors(Prod({{F(2, 0), I(2)}, {x, I(1)}}), S());
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_EQ(FloatValue(DagOp(r, 1)), 4.0);
  EXPECT_EQ(DagOp(r, 3), x);
  // A first pair (3, 0) contributes nothing and leaves the product as it is.
  DAG unchanged = Prod({{I(3), I(0)}, {x, I(1)}});
  EXPECT_EQ(CombineProductFactors(unchanged, S()), unchanged);
  EXPECT_EQ(DagOp(unchanged, 1), I(3));
}

TEST_F(NumericCoreFixture, HardwareAndSoftwareFloats) {
  {
    HardwareFloatsScope hardware(NumericNames[kNameTrue]);
    DAG r = CombineProductFactors(Prod({{NewHFloat(3.0), I(1)}, {NewHFloat(0.5), I(1)}}), S());
    ASSERT_TRUE(IsType(r, HFLOAT));
    EXPECT_EQ(HFloatValue(r), 1.5);
    DAG q = CombineProductFactors(Prod({{NewHFloat(3.0), I(1)}, {I(4), I(1)}, {NewHFloat(2.0), I(-1)}}), S());
    ASSERT_TRUE(IsType(q, HFLOAT));
    EXPECT_EQ(HFloatValue(q), 6.0);
  }
  {
    HardwareFloatsScope software(NumericNames[kNameFalse]);
    DAG r = CombineProductFactors(Prod({{I(2), I(1)}, {F(4, 0), I(-1)}}), S());
    ASSERT_TRUE(IsType(r, FLOAT));
    EXPECT_EQ(FloatValue(r), 0.5);
    DAG h = CombineProductFactors(Prod({{NewHFloat(3.0), I(1)}, {I(2), I(1)}}), S());
    ASSERT_TRUE(IsType(h, FLOAT));
    EXPECT_EQ(FloatValue(h), 6.0);
  }
}

TEST_F(NumericCoreFixture, ExactZeroProducts) {
  EXPECT_EQ(CombineProductFactors(Prod({{I(0), I(1)}, {x, I(1)}}), S()), I(0));
  DAG floatBlocks = CombineProductFactors(Prod({{I(0), I(1)}, {x, I(1)}, {F(15, -1), I(1)}}), S());
  EXPECT_TRUE(IsType(floatBlocks, PROD));
  DAG undefinedBlocks = CombineProductFactors(Prod({{x, I(1)}, {I(0), I(1)}, {UndefinedName(), I(1)}}), S());
  EXPECT_TRUE(IsType(undefinedBlocks, PROD));
  DAG zeroInverse = CombineProductFactors(Prod({{x, I(1)}, {I(0), I(-1)}}), S());
  EXPECT_TRUE(IsType(zeroInverse, PROD));
}

TEST_F(NumericCoreFixture, Powers) {
  EXPECT_EQ(CombinePower(Power(I(2), I(10)), S()), I(1024));
  EXPECT_EQ(CombinePower(Power(Q(1, 2), I(-2)), S()), I(4));
  DAG f = CombinePower(Power(F(2, 0), I(3)), S());
  EXPECT_TRUE(IsType(f, FLOAT) || IsType(f, HFLOAT));
  EXPECT_EQ(FloatValue(f), 8.0);
  DAG symbolic = Power(x, I(2));
  EXPECT_EQ(CombinePower(symbolic, S()), symbolic);
  // A negative big integer base takes none of the numeric roads.
  DAG big = NegateNumber(AddIntegers(Newint(INT64_MAX), Newint(INT64_MAX)));
  DAG negativeBig = Power(big, I(2));
  EXPECT_EQ(CombinePower(negativeBig, S()), negativeBig);
  // Powers of zero go to the library routine "eval/" + "power/0".
  EXPECT_EQ(Raised([&] { CombinePower(Power(I(0), I(-1)), S()); }),
            "%1: attempt to call %2%3 failed; function does not exist");
}

// rtable/Power answers (r, y), read as r^y; the double answers what the test puts in data.
DAG AnswerGiven(DAG args, void *data) {
  (void)args;
  return static_cast<DAG>(data);
}

struct RoutineScope {
  const char *prefix, *name;
  RoutineScope(const char *p, const char *n, LibraryRoutine routine, void *data) : prefix(p), name(n) {
    EXPECT_TRUE(RegisterLibraryRoutine(prefix, name, routine, data));
  }
  ~RoutineScope() { UnregisterLibraryRoutine(prefix, name); }
};

TEST_F(NumericCoreFixture, RtablePowersThroughTheLibrary) {
  DAG a = NewTestArray();
  DAG answer = new3(DagTypeBits(EXPSEQ), a, I(2));
  {
    RoutineScope routine("rtable/", "Power", AnswerGiven, answer);
    DAG r = CombinePower(Power(a, I(2)), S());
    ASSERT_TRUE(IsType(r, PROD));
    EXPECT_EQ(DagOp(r, 1), a);
    EXPECT_EQ(DagOp(r, 2), I(2));
  }
  {
    DAG symbolic = new3(DagTypeBits(EXPSEQ), a, x);
    RoutineScope routine("rtable/", "Power", AnswerGiven, symbolic);
    DAG r = CombinePower(Power(I(3), a), S());
    ASSERT_TRUE(IsType(r, POWER));
    EXPECT_EQ(DagOp(r, 1), a);
    EXPECT_EQ(DagOp(r, 2), x);
  }
  {
    RoutineScope routine("rtable/", "Power", AnswerGiven, x);
    EXPECT_EQ(CombinePower(Power(a, I(2)), S()), x);
  }
  {
    DAG three = new4(DagTypeBits(EXPSEQ), a, I(2), I(3));
    RoutineScope routine("rtable/", "Power", AnswerGiven, three);
    EXPECT_EQ(Raised([&] { CombinePower(Power(a, I(2)), S()); }),
              "more than two (%1) operands returned from rtable/Power");
    EXPECT_EQ(DagOp(LastException(S()), 3), I(3));
  }
}

TEST_F(NumericCoreFixture, PowersOfZeroThroughTheLibrary) {
  {
    RoutineScope routine("eval/", "power/0", AnswerGiven, InfinityName());
    EXPECT_EQ(CombinePower(Power(I(0), I(-1)), S()), InfinityName());
  }
  {
    // The empty sequence means: no value; the POWER comes back.
    RoutineScope routine("eval/", "power/0", AnswerGiven, EmptyExpseq);
    DAG p = Power(I(0), x);
    EXPECT_EQ(CombinePower(p, S()), p);
  }
}

}  // namespace
