// The numeric entries of the kernel vector: exact and float arithmetic on
// numbers of each kind, and the random entries checked against the thread's
// generator replayed from the same seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "slot_test_support.h"

namespace {

using slot_test::Raised;
using slot_test::Text;
using slot_test::Value;

class NumericSlots : public slot_test::SlotTest {
 protected:
  void Seed(uint32_t seed = 20261229u) { SeedRandomWord(CurrentThreadState(), seed); }
  uint32_t Next() { return NextRandom32(CurrentThreadState()); }
  // The outputs a fresh stream from the seed gives.
  std::vector<uint32_t> Stream(int n, uint32_t seed = 20261229u) {
    Seed(seed);
    std::vector<uint32_t> out;
    for (int i = 0; i < n; i++) out.push_back(Next());
    Seed(seed);
    return out;
  }
};

DAG Complex(int64_t re, int64_t im) {
  return Simplify(new3(DagTypeBits(COMPLEX), ImmediateInt(re), ImmediateInt(im)), 1, CurrentThreadState());
}

TEST_F(NumericSlots, SumsDifferencesAndProductsAcrossTheNumberKinds) {
  const struct {
    DAG a, b;
    const char *sum, *difference, *product;
  } cases[] = {
      {Value("2"), Value("3"), "5", "-1", "6"},
      {Value("1/2"), Value("1/3"), "5/6", "1/6", "1/6"},
      {Value("2^70"), Value("1"), "1180591620717411303425", "1180591620717411303423", "1180591620717411303424"},
      {Value("-2^62"), Value("-2^62"), "-9223372036854775808", "0", "21267647932558653966460912964485513216"},
      {Value("1.5"), Value("2"), "3.5", "-.5", "3.0"},
      {Value("2/3"), Value("0.5"), "1.166666667", ".1666666667", ".3333333333"},
      {Complex(1, 2), Complex(1, -2), "2", "4*I", "5"},
      {Complex(1, 2), Value("1/2"), "3/2+2*I", "1/2+2*I", "1/2+I"},
  };
  for (const auto &c : cases) {
    std::string label = Text(c.a) + ", " + Text(c.b);
    EXPECT_EQ(Text(kv->KovraNumericAdd(c.a, c.b)), c.sum) << label;
    EXPECT_EQ(Text(kv->KovraNumericSubtract(c.a, c.b)), c.difference) << label;
    EXPECT_EQ(Text(kv->KovraNumericMultiply(c.a, c.b)), c.product) << label;
  }
}

TEST_F(NumericSlots, PowersByAMachineExponent) {
  const struct {
    DAG a;
    K_INT n;
    const char *power;
  } cases[] = {
      {Value("2"), -1, "1/2"},  {Value("2"), 10, "1024"},       {Value("2"), 64, "18446744073709551616"},
      {Value("-2/3"), 3, "-8/27"}, {Value("2.5"), 2, "6.25"},  {Complex(0, 1), 2, "-1"},
      {Value("7"), 0, "1"},     {Complex(1, 1), -1, "1/2-1/2*I"}, {Complex(1, 2), 2, "-3+4*I"},
      {Complex(0, 2), -2, "-1/4"}, {Value("0.5"), -2, "4.000000000"},
  };
  for (const auto &c : cases) EXPECT_EQ(Text(kv->KovraNumericPower(c.a, c.n)), c.power) << Text(c.a) << "^" << c.n;
}

TEST_F(NumericSlots, TruncatedIntegerDivisionAndMagnitudes) {
  const struct {
    DAG a, b;
    const char *quotient, *remainder;
  } cases[] = {
      {Value("7"), Value("-2"), "-3", "1"},
      {Value("-7"), Value("2"), "-3", "-1"},
      {Value("-7"), Value("-2"), "3", "-1"},
      {Value("2^70+1"), Value("2^35"), "34359738368", "1"},
      {Complex(7, 5), Value("2"), "3+2*I", "1+I"},
  };
  for (const auto &c : cases) {
    DAG q = nullptr;
    DAG r = kv->KovraIntegerDivide(c.a, c.b, &q);
    EXPECT_EQ(Text(q), c.quotient) << Text(c.a) << " by " << Text(c.b);
    EXPECT_EQ(Text(r), c.remainder) << Text(c.a) << " by " << Text(c.b);
  }
  EXPECT_EQ(Raised([&] {
              DAG q;
              kv->KovraIntegerDivide(Value("1"), Value("0"), &q);
            }),
            "numeric exception: division by zero");

  const struct {
    const char *a, *b;
    int order;
  } magnitudes[] = {{"3", "-5", -1},      {"-5", "5", 0},       {"2^70", "-3", 1},
                    {"-2^70", "2^70", 0}, {"2^70", "-2^71", -1}, {"0", "0", 0}};
  for (const auto &m : magnitudes)
    EXPECT_EQ(kv->KovraIntegerAbsCompare(Value(m.a), Value(m.b)), m.order) << m.a << " vs " << m.b;
}

TEST_F(NumericSlots, FloatQuotientsAtTheCurrentDigits) {
  const struct {
    const char *a, *b, *quotient;
  } cases[] = {{"1.", "3.", ".3333333333"}, {"2.", "-4.", "-.5000000000"}, {"1.0", "7", ".1428571429"},
               {"1.", "0.", "numeric exception: division by zero"}};
  for (const auto &c : cases) {
    std::string text;
    std::string message = Raised([&] { text = Text(kv->KovraFloatDivide(Value(c.a), Value(c.b))); });
    EXPECT_EQ(message.empty() ? text : message, c.quotient) << c.a << " / " << c.b;
  }
}

TEST_F(NumericSlots, WordsAndDoublesComeFromTheThreadsStream) {
  Seed(5489u);
  EXPECT_EQ(kv->KovraRandom32(), 3499211612u);  // MT19937's first output for its standard seed

  std::vector<uint32_t> s = Stream(6);
  EXPECT_EQ(kv->KovraRandom32(), s[0]);
  EXPECT_EQ(kv->KovraRandom64(), (uint64_t(s[1]) << 32) | s[2]);
  EXPECT_EQ(kv->KovraRandom64_171(), (uint64_t(s[3]) << 32) | s[4]);
  EXPECT_EQ(Next(), s[5]);

  s = Stream(3);
  double d = kv->KovraRandomDouble();
  EXPECT_EQ(d, (double(s[0] >> 5) * 67108864.0 + double(s[1] >> 6)) / 9007199254740992.0);
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
  EXPECT_EQ(Next(), s[2]);
}

TEST_F(NumericSlots, BitLengthsOfBoundsMinusOne) {
  const struct {
    const char *bound;
    K_INT bits;
  } cases[] = {{"0", 0},           {"1", 0},           {"2", 1},          {"8", 3},         {"9", 4},
               {"-5", 0},          {"2^31", 31},       {"2^31+1", 32},    {"2^62", 62},     {"2^64", 64},
               {"2^64+1", 65},     {"2^200", 200},     {"-2^70", 0}};
  for (const auto &c : cases) EXPECT_EQ(kv->KovraRandomBitLength(Value(c.bound)), c.bits) << c.bound;
}

TEST_F(NumericSlots, RandomBitsPutTheFirstOutputOnTop) {
  std::vector<uint32_t> s = Stream(4);
  EXPECT_EQ(kv->KovraRandomBits(0), ImmediateInt(0));
  EXPECT_EQ(kv->KovraRandomBits(-3), ImmediateInt(0));
  EXPECT_EQ(Next(), s[0]);  // nothing drawn

  s = Stream(4);
  DAG v = kv->KovraRandomBits(40);
  int fits = 0;
  EXPECT_EQ(uint64_t(IntegerWordValue(v, &fits)), (uint64_t(s[0] & 0xff) << 32) | s[1]);
  EXPECT_EQ(Next(), s[2]);  // two outputs drawn

  s = Stream(4);
  v = kv->KovraRandomBits(32);
  EXPECT_EQ(uint64_t(IntegerWordValue(v, &fits)), uint64_t(s[0]));
  EXPECT_EQ(Next(), s[1]);

  s = Stream(4);
  v = kv->KovraRandomBits(96);
  EXPECT_EQ(Text(v), Text(Value(std::to_string(s[0]) + "*2^64 + " + std::to_string(s[1]) + "*2^32 + " +
                                std::to_string(s[2]))));
}

TEST_F(NumericSlots, BoundsBelowOneAnswerZeroWithoutDrawing) {
  std::vector<uint32_t> s = Stream(2);
  for (int bound : {0, -1, -1000}) EXPECT_EQ(kv->KovraRandomBelow(bound, 3), 0) << bound;
  for (const char *bound : {"0", "-7", "-2^70"})
    for (K_INT bits : {0, 5, 31, 40}) EXPECT_EQ(kv->KovraRandomUniform(Value(bound), bits), ImmediateInt(0)) << bound;
  EXPECT_EQ(Next(), s[0]);
}

TEST_F(NumericSlots, SmallBoundsRejectMaskedOutputs) {
  const struct {
    int bound, bits;
  } cases[] = {{10, 4}, {1, 0}, {5, 3}, {1000, 10}, {1 << 30, 30}};
  for (const auto &c : cases) {
    std::vector<uint32_t> s = Stream(400);
    std::vector<int> drawn;
    for (int i = 0; i < 20; i++) drawn.push_back(kv->KovraRandomBelow(c.bound, c.bits));
    // The same draws through the other entry, with the bound as an integer.
    std::vector<uint32_t> again = Stream(400);
    size_t at = 0;
    for (int i = 0; i < 20; i++) {
      uint32_t mask = c.bits == 0 ? 0 : (uint32_t(1) << c.bits) - 1;
      while ((s[at] & mask) >= uint32_t(c.bound)) at++;
      EXPECT_EQ(drawn[i], int(s[at++] & mask)) << c.bound << " draw " << i;
      EXPECT_EQ(kv->KovraRandomUniform(ImmediateInt(c.bound), c.bits), ImmediateInt(drawn[i])) << c.bound;
    }
    EXPECT_EQ(Next(), again[at]) << c.bound;
  }
}

TEST_F(NumericSlots, ThirtyOneBitsAndMore) {
  // A bound in a word: masked to 31 bits, values at or above the bound rejected.
  std::vector<uint32_t> s = Stream(200);
  size_t at = 0;
  for (int i = 0; i < 10; i++) {
    DAG v = kv->KovraRandomUniform(Value("1500000000"), 31);
    while ((s[at] & 0x7fffffff) >= 1500000000u) at++;
    EXPECT_EQ(v, ImmediateInt(s[at++] & 0x7fffffff)) << i;
  }
  // A bound beyond a word: one masked output is the answer.
  s = Stream(2);
  EXPECT_EQ(kv->KovraRandomUniform(Value("2^70"), 31), ImmediateInt(s[0] & 0x7fffffff));
  EXPECT_EQ(Next(), s[1]);
  // More than 31 bits: whole random integers compared by magnitude with the bound.
  DAG bound = Value("2^40 + 5");
  s = Stream(400);
  at = 0;
  for (int i = 0; i < 10; i++) {
    DAG v = kv->KovraRandomUniform(bound, 41);
    for (;;) {
      uint64_t candidate = (uint64_t(s[at] & 0x1ff) << 32) | s[at + 1];
      at += 2;
      if (candidate < (uint64_t(1) << 40) + 5) {
        int fits = 0;
        EXPECT_EQ(uint64_t(IntegerWordValue(v, &fits)), candidate) << i;
        break;
      }
    }
  }
  EXPECT_EQ(Next(), s[at]);
  DAG big = Value("3*2^100");
  for (int i = 0; i < 5; i++) {
    DAG v = kv->KovraRandomUniform(big, 102);
    EXPECT_LT(CompareIntegerMagnitudes(v, big), 0);
    EXPECT_FALSE(IsType(v, INTNEG));
  }
}

TEST_F(NumericSlots, RandomFloatsHaveDigitsDigits) {
  int64_t digits = CurrentDigits(CurrentThreadState());
  std::vector<uint32_t> s = Stream(400);
  DAG bound = PowerOfTenInteger(digits, nullptr);
  for (int i = 0; i < 10; i++) {
    DAG f = kv->KovraRandomFloat();
    ASSERT_TRUE(IsType(f, FLOAT));
    EXPECT_FALSE(IsSimplified(f));
    EXPECT_EQ(DagOp(f, 2), ImmediateInt(-digits));
    EXPECT_LT(CompareIntegerMagnitudes(DagOp(f, 1), bound), 0);
    EXPECT_FALSE(IsType(DagOp(f, 1), INTNEG));
  }
  // The same draws as the uniform entry on 10^Digits.
  Seed();
  DAG f = kv->KovraRandomFloat();
  Seed();
  DAG m = kv->KovraRandomUniform(bound, kv->KovraRandomBitLength(bound));
  EXPECT_EQ(Text(DagOp(f, 1)), Text(m));
}

// Allocators outside code may have given GMP: they count their calls.
int OutsideAllocations = 0;
void *OutsideAlloc(size_t n) {
  OutsideAllocations++;
  return malloc(n);
}
void *OutsideRealloc(void *p, size_t, size_t n) {
  OutsideAllocations++;
  return realloc(p, n);
}
void OutsideFree(void *p, size_t) { free(p); }

TEST_F(NumericSlots, TheKernelsGmpAllocatorsServeTheWorkAndTheCallersComeBack) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG big = Value("2^300 + 1"), other = Value("3^200");
  struct Case {
    const char *what;
    std::function<void()> call;
    bool raises;
  };
  char nand[] = "nand";
  const Case cases[] = {
      {"add", [&] { kv->KovraNumericAdd(big, other); }, false},
      {"subtract", [&] { kv->KovraNumericSubtract(big, other); }, false},
      {"multiply", [&] { kv->KovraNumericMultiply(big, other); }, false},
      {"power", [&] { kv->KovraNumericPower(big, 3); }, false},
      {"divide", [&] {
         DAG q;
         kv->KovraIntegerDivide(big, other, &q);
       }, false},
      {"uniform", [&] { kv->KovraRandomUniform(big, kv->KovraRandomBitLength(big)); }, false},
      {"division by zero", [&] {
         DAG q;
         kv->KovraIntegerDivide(big, ImmediateInt(0), &q);
       }, true},
      {"relation", [&] { kv->ToKovraRelation(nand, big, other); }, true},
      {"evalhf", [&] { kv->evalhfKovra(Value("sqrt(-1)")); }, true},
  };
  for (const Case &c : cases) {
    PushGmpAllocatorFunctions(OutsideAlloc, OutsideRealloc, OutsideFree, state);
    OutsideAllocations = 0;
    std::string message = Raised(c.call);
    EXPECT_EQ(message.empty(), !c.raises) << c.what << ": " << message;
    EXPECT_EQ(OutsideAllocations, 0) << c.what;
    EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, OutsideAlloc) << c.what;
    PopGmpAllocators(false, state);
    EXPECT_NE(CurrentGmpAllocatorRecord()->alloc, OutsideAlloc) << c.what;
  }
}

}  // namespace
