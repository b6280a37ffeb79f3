// The evalhf walk seen from inside: the FLOAT cache word it fills, the leaf
// memo (names stored under their own address, ditto names never, keys cleared
// at every entry), the frame put back after an error, and the conversion of
// hand-made records (absent parts by their bits, signed zeros, flags that are
// no value).
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "hfloat/evalhf.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"

namespace {

using eval_test::Eval;
using eval_test::Text;

DAG Parsed(const char *text) {
  int64_t consumed = 0;
  return Simplify(ParseString(text, 1, &consumed, 0), 1, CurrentThreadState());
}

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

}  // namespace
