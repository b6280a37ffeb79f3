// The evalhf walk seen from inside: the FLOAT cache word it fills, the leaf
// memo (names stored under their own address, ditto names never, keys cleared
// at every entry), the frame put back after an error, and the conversion of
// hand-made records (absent parts by their bits, signed zeros, flags that are
// no value) by the output rule and as evalhf[hfloat] gives them, and the
// validating wrappers with their exact messages.
#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "hfloat/evalhf.h"
#include "hfloat/hfloat.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"

namespace {

using eval_test::Eval;
using eval_test::Text;
using builtin_test::Raised;

DAG Parsed(const char *text) {
  int64_t consumed = 0;
  return Simplify(ParseString(text, 1, &consumed, 0), 1, CurrentThreadState());
}

constexpr double kNil = kIEEENilZero;
const double kNegNil = std::bit_cast<double>(kIEEENilZeroBits | kIEEENegZeroBits);

DAG H(double x) { return NewHFloat(x); }
DAG Complex1(DAG im) { return new2(DagTypeBits(COMPLEX), im); }
DAG Complex2(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }

// A global name's value, one level.
DAG ValueOf(const char *name) { return EvalName(naminstall(name), false, nullptr, CurrentThreadState()); }

// The shape of a converted value: H (an HFLOAT) or F (a software float) for a
// real, C[...] for a COMPLEX node of its parts, E for the empty sequence; H-0
// for an HFLOAT -0.0.
std::string Shape(DAG x) {
  if (x == EmptyExpseq) return "E";
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0 && std::signbit(HFloatValue(x)) ? "H-0" : "H";
  if (IsType(x, FLOAT)) return "F";
  if (IsType(x, COMPLEX)) {
    std::string s = "C[" + Shape(DagOp(x, 1));
    if (DagLength(x) > 2) s += "," + Shape(DagOp(x, 2));
    return s + "]";
  }
  return "?" + Text(x);
}

struct KernelHfloatOption {
  explicit KernelHfloatOption(int64_t v) : saved(KernelOptions.hfloat) { KernelOptions.hfloat = v; }
  ~KernelHfloatOption() { KernelOptions.hfloat = saved; }
  int64_t saved;
};

EvalhfResult Record(double re, double im, Word flag = kEvalhfNumber) {
  EvalhfResult r;
  r.re = re;
  r.im = im;
  r.flag = flag;
  return r;
}

TEST(EvalhfWalk, FloatCacheHoldsTheSharedHFloat) {
  struct Case {
    const char *text;
    double value;
    DAG *preset;  // the shared HFLOAT the cache must hold, or null for a simplified one
  } cases[] = {
      {"Float(12345, -2)", 123.45, nullptr},
      {"Float(1, infinity)", HUGE_VAL, &HFloatPlusInfinity},
      {"Float(-1, infinity)", -HUGE_VAL, &HFloatMinusInfinity},
      {"Float(3, undefined)", NAN, &HFloatUndefined},
  };
  for (const Case &c : cases) {
    DAG f = Parsed(c.text);
    ASSERT_TRUE(IsType(f, FLOAT)) << c.text;
    EvalhfResult r;
    int code = RunTrapped([&] { EvaluateToHardwareRecord(f, &r); });
    ASSERT_EQ(code, 0) << c.text;
    EXPECT_EQ(r.flag, kEvalhfNumber);
    EXPECT_TRUE(IsNilZeroPattern(r.im));
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r.re) && !IsNilZeroPattern(r.re)) << c.text;
    else EXPECT_EQ(r.re, c.value) << c.text;
    DAG cached = LoadFloatCache(f);
    ASSERT_TRUE(IsType(cached, HFLOAT)) << c.text;
    if (c.preset != nullptr) EXPECT_EQ(cached, *c.preset) << c.text;
    else EXPECT_TRUE(IsSimplified(cached)) << c.text;
  }
}

TEST(EvalhfWalk, LeafMemoKeepsNamesButNotDittoNames) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(Eval("memoname := 2.5:"), "2.5");
  DAG name = naminstall("memoname");
  EvalhfResult r;
  ASSERT_EQ(RunTrapped([&] { EvaluateToHardwareRecord(name, &r); }), 0);
  EvalhfMemo *memo = EvalhfLeafMemo(state);
  int slot = EvalhfMemoSlot(name);
  ASSERT_EQ(memo->keys[slot], (Word)name);
  EXPECT_EQ(memo->records[slot].re, 2.5);

  // The next entry starts with empty keys; the ditto name is read, not kept.
  DAG ditto = naminstall("%");
  ASSERT_EQ(RunTrapped([&] { EvaluateToHardwareRecord(ditto, &r); }), 0);
  EXPECT_NE(memo->keys[slot], (Word)name);
  EXPECT_NE(memo->keys[EvalhfMemoSlot(ditto)], (Word)ditto);
}

TEST(EvalhfWalk, AnErrorPutsTheCallersFrameBack) {
  _ThreadLocalData *state = CurrentThreadState();
  EvalhfFrame outer{};
  EvalhfCurrentFrame(state) = &outer;
  int code = RunTrapped([&] { EvaluateHardwareFloat(naminstall("an_unassigned_name")); });
  EXPECT_NE(code, 0);
  EXPECT_STREQ(LastErrorMessage(state), "cannot handle unevaluated name `an_unassigned_name` in evalhf");
  EXPECT_EQ(EvalhfCurrentFrame(state), &outer);
  EvalhfCurrentFrame(state) = nullptr;
}

TEST(EvalhfWalk, ConvertingRecordsBack) {
  const double pattern = kIEEENilZero, negativePattern = -kIEEENilZero;
  struct Case {
    EvalhfResult record;
    const char *toDag;  // HardwareResultToDag under software output
  } cases[] = {
      {Record(2.5, pattern), "2.50000000000000000"},
      {Record(2.5, negativePattern), "2.50000000000000000"},
      {Record(pattern, pattern), "0."},
      {Record(2.5, 0.0), "2.50000000000000000+0.*I"},
      {Record(2.5, -0.0), "2.50000000000000000-0.*I"},
      {Record(pattern, 1.5), "1.50000000000000000*I"},
      {Record(-0.0, 1.5), "-0.+1.50000000000000000*I"},
      {Record(1.0, 2.0), "1.+2.*I"},
  };
  for (const Case &c : cases) {
    DAG d = nullptr;
    ASSERT_EQ(RunTrapped([&] { d = HardwareResultToDag(&c.record); }), 0);
    EXPECT_EQ(Text(d), c.toDag);
  }
  EvalhfResult noValue = Record(1.0, pattern, 7);
  EXPECT_EQ(HardwareResultToDag(&noValue), EmptyExpseq);
  struct Refusal {
    Word flag;
    const char *message;
  } refusals[] = {
      {kEvalhfArray, "evalhf: a variable not assigned an array is indexed"},
      {kEvalhfDag, "cannot evaluate procedure in evalhf"},
  };
  for (const Refusal &f : refusals) {
    EvalhfResult r = Record(0.0, pattern, f.flag);
    r.word = 0;
    EXPECT_NE(RunTrapped([&] { HardwareResultToDag(&r); }), 0);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), f.message);
  }
}

TEST(EvalhfWalk, ValidatingWrappers) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("hwproc := proc() 1 end proc; hwname1 := hwname2; hwname2 := hwproc;");
  DAG proc = ValueOf("hwproc");
  ClearEvalhfMemos(state);
  // A purely imaginary zero is real; an imaginary part of either zero sign or
  // the pattern is no imaginary part.
  struct RealCase {
    DAG x;
    double want;
  } reals[] = {{Complex1(H(0.0)), 0.0}, {Complex2(H(2.5), H(-0.0)), 2.5}, {H(-1.5), -1.5}, {ImmediateInt(4), 4.0}};
  for (const RealCase &c : reals) {
    double got = 1.0;
    EXPECT_EQ(Raised([&] { got = EvaluateHardwareReal(c.x, state); }), "") << Text(c.x);
    EXPECT_EQ(DoubleBits(got), DoubleBits(c.want)) << Text(c.x);
  }
  struct RefusalCase {
    const char *what;
    std::function<void()> run;
    const char *message;
  } refusals[] = {
      {"real of a complex", [&] { EvaluateHardwareReal(Complex2(H(1), H(2)), state); }, "real value expected"},
      {"real of a procedure", [&] { EvaluateHardwareReal(proc, state); }, "non-numeric expression in evalhf"},
      {"scalar of a procedure",
       [&] {
         EvalhfResult r;
         EvaluateHardwareScalar(proc, &r, state);
       },
       "evalhf: unable to convert proc () 1 end proc to a real or complex hardware float scalar"},
      {"array of a number", [&] { EvaluateHardwareArray(ImmediateInt(3), state); },
       "evalhf: a variable not assigned an array is indexed"},
      {"number or array of a procedure",
       [&] {
         EvalhfResult r;
         EvaluateHardwareNumberOrArray(proc, &r, state);
       },
       "non-numeric expression in evalhf"},
      {"procedure of an unassigned name", [&] { ResolveEvalhfProcedure(naminstall("hwunassigned"), state); },
       "unable to evaluate function `hwunassigned` in evalhf"},
      {"procedure of a number", [&] { ResolveEvalhfProcedure(ImmediateInt(2), state); },
       "unable to evaluate function `2` in evalhf"},
  };
  for (const RefusalCase &c : refusals) EXPECT_EQ(Raised(c.run), c.message) << c.what;
  DAG resolved = nullptr;
  EXPECT_EQ(Raised([&] { resolved = ResolveEvalhfProcedure(naminstall("hwname1"), state); }), "");
  EXPECT_EQ(resolved, proc);
}

// The parts of each result and its shape by the output rule (software and
// hardware output) and as evalhf[hfloat] gives it.
TEST(EvalhfWalk, ResultsLeaveByTheOutputRuleOrAsHardwareFloats) {
  struct Case {
    double re, im;
    const char *software, *hardware, *asHFloat;
  } cases[] = {
      {2.5, kNil, "F", "H", "H"},
      {2.5, kNegNil, "F", "H", "H"},
      {kNil, kNil, "F", "H", "H"},
      {2.5, 0.0, "C[F,F]", "C[H,H]", "H"},
      {2.5, -0.0, "C[F,F]", "C[H,H-0]", "H"},
      {kNil, 3.0, "C[F]", "C[H]", "C[H]"},
      {0.0, 3.0, "C[F,F]", "C[H,H]", "C[H]"},
      {-0.0, 3.0, "C[F,F]", "C[H-0,H]", "C[H]"},
      {1.0, 3.0, "C[F,F]", "C[H,H]", "C[H,H]"},
      {kIEEEPosInfinity, kIEEEQuietNaN, "C[F,F]", "C[H,H]", "C[H,H]"},
  };
  for (const Case &c : cases) {
    EvalhfResult r{};
    r.re = c.re;
    r.im = c.im;
    r.flag = kEvalhfNumber;
    std::string where = std::to_string(c.re) + ", " + std::to_string(c.im);
    {
      KernelHfloatOption off(0);
      EXPECT_EQ(Shape(HardwareResultToDag(&r)), c.software) << where;
      EXPECT_EQ(Shape(HardwareComplexToDag(ComplexFloat64{c.re, c.im})), c.software) << where;
    }
    {
      KernelHfloatOption on(1);
      EXPECT_EQ(Shape(HardwareResultToDag(&r)), c.hardware) << where;
      EXPECT_EQ(Shape(HardwareComplexToDag(ComplexFloat64{c.re, c.im})), c.hardware) << where;
    }
    // evalhf[hfloat] of the same value, reached through a COMPLEX of HFLOATs.
    DAG e = IsNilZeroPattern(c.im) ? H(IsNilZeroPattern(c.re) ? 0.0 : c.re)
            : IsNilZeroPattern(c.re) ? Complex1(H(c.im))
                                     : Complex2(H(c.re), H(c.im));
    KernelHfloatOption off(0);
    EXPECT_EQ(Shape(EvaluateHardwareFloatAsHFloat(e)), c.asHFloat) << where;
  }
  // A pattern real part of a real value is +0.0.
  EvalhfResult both{};
  both.re = kNegNil;
  both.im = kNil;
  KernelHfloatOption on(1);
  DAG zero = HardwareResultToDag(&both);
  ASSERT_TRUE(IsType(zero, HFLOAT));
  EXPECT_EQ(DoubleBits(HFloatValue(zero)), 0u);
}

// An error inside an evalhf procedure call leaves the thread's current frame
// as it was before the evalhf call: the frame of a running evalhf procedure
// when the call came from inside one.
TEST(EvalhfWalk, AnErrorInAProcedureCallPutsTheFrameBack) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("hwerr := proc(x) local v; v := x; error \"bad %1\", v end proc;");
  DAG call = newFUNCTION(naminstall("hwerr"), new2(DagTypeBits(EXPSEQ), ImmediateInt(2)));
  EvalhfFrame outer{};
  EvalhfFrame *saved = EvalhfCurrentFrame(state);
  for (EvalhfFrame *before : {static_cast<EvalhfFrame *>(nullptr), &outer}) {
    EvalhfCurrentFrame(state) = before;
    EXPECT_EQ(Raised([&] { EvaluateHardwareFloat(call); }), "bad 2.");
    EXPECT_EQ(EvalhfCurrentFrame(state), before);
  }
  EvalhfCurrentFrame(state) = saved;
}

// The part equality the booleans and the hardware library share.
TEST(EvalhfWalk, PartEquality) {
  const double nan = kIEEEQuietNaN, inf = kIEEEPosInfinity;
  struct Case {
    double x, y;
    bool equal;
  } cases[] = {
      {nan, nan, false}, {nan, 1.0, false},  {kNil, nan, false},   {0.0, -0.0, true}, {kNil, 0.0, true},
      {kNegNil, -0.0, true}, {kNil, kNegNil, true}, {inf, inf, true}, {inf, -inf, false}, {1.5, 1.5, true},
      {1.5, -1.5, false}, {kNil, 1.0, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HardwareComponentsEqual(c.x, c.y), c.equal) << c.x << " " << c.y;
    EXPECT_EQ(HardwareComponentsEqual(c.y, c.x), c.equal) << c.y << " " << c.x;
  }
}

}  // namespace
