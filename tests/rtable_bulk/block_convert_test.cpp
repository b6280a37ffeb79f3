// Block datatype conversion: every pair of source block type and destination
// datatype on random values against the single-element store of an rtable of
// the destination datatype (same element or same error), the two pairs where
// the block deliberately differs from one element's conversion, the raise
// after a partial block, and the edge values with their exact messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

constexpr int kBlockTypes = kRtableMaxBlockTypeCode + 1;
constexpr int kDatatypes = kRtableMaxDatatypeCode + 1;
constexpr int kBlockSizes[kBlockTypes] = {8, 16, 1, 2, 4, 8, 8, 16, 4, 1, 2, 4, 8};
// A fixed seed, printed on failure; BLOCK_CONVERT_SEED picks another.
uint64_t Seed() {
  const char *text = getenv("BLOCK_CONVERT_SEED");
  return text != nullptr ? strtoull(text, nullptr, 10) : 20261229;
}

DAG Anything() { return naminstall("anything"); }
DAG Sfloat() { return naminstall("sfloat"); }

DAG Vector(int code, int64_t n) {
  int64_t bounds[2] = {1, n};
  return NewRectangularRtable(code, 0, false, 1, bounds);
}
char *Data(DAG r) { return static_cast<char *>(RtableData(r)); }
// An rtable reached only through a pointer into its element block, which the
// collector does not follow, stays live on the stack until here.
void KeepReachable(DAG r) { asm volatile("" : : "r"(r) : "memory"); }

double DoubleOfBits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
const double kNoImaginary = DoubleOfBits(~(uint64_t(1) << 63));
const double kNoImaginaryNegative = DoubleOfBits(~uint64_t(0));

bool IsNoImaginaryBits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return (b & ~(uint64_t(1) << 63)) == ~(uint64_t(1) << 63);
}

// A DAG word described with the types of its nodes, so that an HFLOAT and a
// software float of the same printed value differ.
std::string Describe(DAG x) {
  if (x == nullptr) return "<null>";
  std::string out = Print(x);
  if (IsNode(x)) {
    out += " [" + std::to_string((int)DagType(x));
    if (IsType(x, COMPLEX))
      for (Word k = 1; k < DagLength(x); k++) out += " " + std::to_string(IsNode(DagOp(x, k)) ? (int)DagType(DagOp(x, k)) : -1);
    out += "]";
  }
  return out;
}

// The element at position i of a block of datatype code, as text.
std::string ElementText(const char *data, int code, int64_t i) {
  const char *p = data + i * GetRtableElementSize(code);
  if (code == 0) return Describe(*(DAG const *)p);
  if (code == 1) return Describe(((DAG const *)p)[0]) + " , " + Describe(((DAG const *)p)[1]);
  std::string bytes;
  for (int64_t k = 0; k < GetRtableElementSize(code); k++) bytes += std::to_string((unsigned char)p[k]) + ".";
  return bytes;
}

// Element i as the rtable's fetch reads it (a null DAG word as the zero),
// with the raw bytes of a machine element.
std::string Fetched(DAG r, int64_t i) {
  int code = RtableDatatypeCodeOf(r);
  if (code <= 1) return Describe(FetchRtablePos(r, i));
  return ElementText(Data(r), code, i);
}

// ---- Random source elements ----

// Values of datatype anything drawn from: every kind the coercions meet.
const char *const kDagTexts[] = {
    "0", "1", "-7", "127", "128", "-129", "32767", "-32769", "2^31", "-2^31", "2^62-1", "2^62", "2^63-1", "2^63",
    "-2^63", "-2^63-1", "2^70", "1/3", "-5/2", "2.5", "-0.", "3.", "1.0e300", "x", "x+1", "\"str\"", "3+4*I",
    "2.5+0.*I", "1.5-2.*I", "Float(infinity)", "Pi", "sin(1)", "true", "[1, 2]", "I", "Float(undefined)"};
constexpr int kDagTextCount = sizeof(kDagTexts) / sizeof(kDagTexts[0]);

// Software floats for the parts of complex(sfloat) elements.
const char *const kSfloatTexts[] = {"0.", "-0.", "2.", "2.5", "-3.75", "1.0e20", "127.", "1.", "0.1e-3"};
constexpr int kSfloatTextCount = sizeof(kSfloatTexts) / sizeof(kSfloatTexts[0]);

DAG Evaluated(const char *text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(Parse(text), nullptr, state), 1, state);
}

double RandomDouble(std::mt19937_64 &g) {
  static const double kSpecial[] = {0.0, -0.0, 3.0, 127.0, 128.0, -128.0, -129.0, 3.5, -2.5, 0.5, 32767.0,
                                    32768.0, -32768.0, 2147483647.0, 2147483648.0, -2147483648.0,
                                    9223372036854775808.0, -9223372036854775808.0, 9007199254740993.0, 1.0e300,
                                    -1.0e300, 1.0e-300, 3.4028235e38, 3.4028236e38,
                                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(), kNoImaginary, kNoImaginaryNegative};
  switch (g() % 4) {
    case 0: return kSpecial[g() % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
    case 1: return (double)((int64_t)(g() % 70001) - 35000);
    case 2: return std::ldexp((double)(int64_t)g(), -(int)(g() % 80));
    default: return DoubleOfBits(g());
  }
}

uint64_t RandomInteger(std::mt19937_64 &g) {
  static const uint64_t kSpecial[] = {0, 1, ~uint64_t(0), 127, 128, 255, 256, 32767, 32768, 65535, 70000, 2147483647,
                                      2147483648u, 3000000000u, 4294967295u, 9007199254740993u,
                                      uint64_t(1) << 62, (uint64_t(1) << 62) - 1, uint64_t(1) << 63,
                                      (uint64_t(1) << 63) - 1, 18446744073709551615u};
  uint64_t v = g();
  switch (v % 4) {
    case 0: return kSpecial[g() % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
    case 1: return (uint64_t)((int64_t)(g() % 601) - 300);
    case 2: return g() >> (g() % 64);
    default: return g();
  }
}

// Raw source elements of a machine block type, written into bytes.
void FillMachineBlock(std::vector<char> &bytes, int type, int64_t n, std::mt19937_64 &g) {
  bytes.assign((size_t)(n * kBlockSizes[type]), 0);
  for (int64_t i = 0; i < n; i++) {
    char *p = bytes.data() + i * kBlockSizes[type];
    if (type == 6) {
      double d = RandomDouble(g);
      memcpy(p, &d, 8);
    } else if (type == 8) {
      float f = (float)RandomDouble(g);
      memcpy(p, &f, 4);
    } else if (type == 7) {
      double z[2] = {RandomDouble(g), g() % 2 ? RandomDouble(g) : (g() % 2 ? 0.0 : -0.0)};
      memcpy(p, z, 16);
    } else {
      uint64_t v = RandomInteger(g);
      memcpy(p, &v, (size_t)kBlockSizes[type]);
    }
  }
}

// ---- The single-element reference ----

// The value that the single-element rules hand to the destination's store for
// a source element: its DAG, with the rules that read the raw element first
// (a whole float is an integer, an absent imaginary part leaves the real
// part, integers into complex(sfloat) pass through a double, an unsigned
// value wraps into an integer datatype no wider than itself).
DAG SingleElementValue(const char *p, int type, int destination) {
  _ThreadLocalData *state = CurrentThreadState();
  bool integerDestination = destination >= 2 && destination <= 5;
  int width = integerDestination ? (int)GetRtableElementSize(destination) : 0;
  auto floatValue = [&](double x) -> DAG {
    if (integerDestination) {
      double low = -std::ldexp(1.0, 8 * width - 1);
      if (x >= low && x < -low && std::trunc(x) == x) return NewInteger((int64_t)x);
      return Simplify(HardwareToSoftwareFloat(x), 1, state);
    }
    return NewHFloat(x);
  };
  switch (type) {
    case 0: {
      DAG w = *(DAG const *)p;
      return w == nullptr ? ImmediateInt(0) : w;
    }
    case 1: {
      DAG re = ((DAG const *)p)[0], im = ((DAG const *)p)[1];
      bool real = IsType(im, FLOAT) && IsZeroWord(DagOp(im, 1));
      if (destination >= 2 && destination != 7 && real) return re;
      return destination <= 1 || destination == 7 ? new3(DagTypeBits(COMPLEX), re, im)
                                                  : Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
    }
    case 6: case 8: {
      double x = 0;
      if (type == 6) memcpy(&x, p, 8);
      else {
        float f;
        memcpy(&f, p, 4);
        x = f;
      }
      return floatValue(x);
    }
    case 7: {
      double z[2];
      memcpy(z, p, 16);
      bool real = z[1] == 0.0 || IsNoImaginaryBits(z[1]);
      if (destination >= 2 && destination != 7) {
        // A failure shows the complex value, also when only the real part fails.
        if (real && (!integerDestination || IsType(floatValue(z[0]), INTPOS) || IsType(floatValue(z[0]), INTNEG) ||
                     IsImmediate(floatValue(z[0]))))
          return floatValue(z[0]);
        DAG re = Simplify(HardwareToSoftwareFloat(z[0]), 1, state);
        // The no-imaginary-part pattern is shown as the zero it stands for.
        DAG im = IsNoImaginaryBits(z[1]) ? SoftFloatZero : Simplify(HardwareToSoftwareFloat(z[1]), 1, state);
        return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
      }
      // The no-imaginary-part pattern's software float is the shared zero.
      DAG re = NewHFloat(z[0]);
      DAG im = NewHFloat(destination == 1 && IsNoImaginaryBits(z[1]) ? 0.0 : z[1]);
      return new3(DagTypeBits(COMPLEX), re, im);
    }
    default: {
      bool isUnsigned = type >= 9;
      int size = kBlockSizes[type];
      uint64_t raw = 0;
      memcpy(&raw, p, (size_t)size);
      int64_t v;
      if (isUnsigned) {
        if (integerDestination && width <= size) {
          // The low bytes of the value as two's complement.
          int64_t wrapped = (int64_t)(raw << (64 - 8 * width)) >> (64 - 8 * width);
          return NewInteger(wrapped);
        }
        if (destination == 1) return NewHFloat((double)raw);
        return NewUnsignedInteger(raw);
      }
      v = (int64_t)(raw << (64 - 8 * size)) >> (64 - 8 * size);
      if (destination == 1) return NewHFloat((double)v);
      return NewInteger(v);
    }
  }
}

class BlockConvert : public builtin_test::BuiltinTest {};

// Source rtables of the two DAG datatypes hold the random values, so that the
// collector sees them.
DAG DagSource(int type, int64_t n, std::mt19937_64 &g) {
  DAG r = Vector(type, n);
  for (int64_t i = 0; i < n; i++) {
    if (type == 0) {
      ((DAG *)Data(r))[i] = g() % 17 == 0 ? nullptr : Evaluated(kDagTexts[g() % kDagTextCount]);
    } else {
      ((DAG *)Data(r))[2 * i] = Evaluated(kSfloatTexts[g() % kSfloatTextCount]);
      ((DAG *)Data(r))[2 * i + 1] = Evaluated(kSfloatTexts[g() % kSfloatTextCount]);
    }
  }
  return r;
}

TEST_F(BlockConvert, EveryPairMatchesTheSingleElementStore) {
  constexpr int64_t n = 60;
  const uint64_t seed = Seed();
  std::mt19937_64 g(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int destination = 0; destination < kDatatypes; destination++) {
    for (int type = 0; type < kBlockTypes; type++) {
      SCOPED_TRACE("destination " + std::to_string(destination) + " source " + std::to_string(type));
      DAG dagSource = type <= 1 ? DagSource(type, n, g) : nullptr;
      std::vector<char> machine;
      if (type > 1) FillMachineBlock(machine, type, n, g);
      const char *source = type <= 1 ? Data(dagSource) : machine.data();
      DAG block = Vector(destination, n), single = Vector(destination, n), whole = Vector(destination, n);
      int64_t firstFailure = -1;
      std::string firstMessage;
      for (int64_t i = 0; i < n; i++) {
        const char *element = source + i * kBlockSizes[type];
        std::string blockError = Raised([&] {
          ConvertRtableBlock(element, Data(block) + i * GetRtableElementSize(destination), 1, type, destination,
                             Anything());
        });
        std::string singleError = Raised([&] { StoreRtablePos(single, i, SingleElementValue(element, type, destination)); });
        ASSERT_EQ(blockError, singleError) << "element " << i;
        if (blockError.empty())
          ASSERT_EQ(Fetched(block, i), Fetched(single, i)) << "element " << i;
        else if (firstFailure < 0) {
          firstFailure = i;
          firstMessage = blockError;
        }
      }
      // The whole block in one call: converted up to the first failure, which
      // raises, and untouched from there on.
      std::vector<char> before(Data(whole), Data(whole) + n * GetRtableElementSize(destination));
      std::string wholeError = Raised([&] { ConvertRtableBlock(source, Data(whole), n, type, destination, Anything()); });
      EXPECT_EQ(wholeError, firstMessage);
      int64_t converted = firstFailure < 0 ? n : firstFailure;
      for (int64_t i = 0; i < n; i++) {
        if (i < converted)
          ASSERT_EQ(ElementText(Data(whole), destination, i), ElementText(Data(block), destination, i)) << "element " << i;
        else
          ASSERT_EQ(ElementText(Data(whole), destination, i), ElementText(before.data(), destination, i)) << "element " << i;
      }
      KeepReachable(dagSource);
    }
  }
}

// The block conversion and the 81 single-element converters give the same
// element and the same error for every pair of datatype codes, but for the
// two deliberate differences (float[8] into an sfloat anything, anything into
// anything), which the block is asked here with anything as the type and
// with values already simplified.
TEST_F(BlockConvert, EveryDatatypePairMatchesTheElementConverter) {
  constexpr int64_t n = 60;
  const uint64_t seed = Seed() + 1;
  std::mt19937_64 g(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int destination = 0; destination < kDatatypes; destination++) {
    for (int type = 0; type < kDatatypes; type++) {
      SCOPED_TRACE("destination " + std::to_string(destination) + " source " + std::to_string(type));
      DAG dagSource = type <= 1 ? DagSource(type, n, g) : nullptr;
      std::vector<char> machine;
      if (type > 1) FillMachineBlock(machine, type, n, g);
      const char *source = type <= 1 ? Data(dagSource) : machine.data();
      DAG block = Vector(destination, n), single = Vector(destination, n);
      RtableElementConverter convert = GetElementConverter(destination, type);
      ASSERT_NE(convert, nullptr);
      for (int64_t i = 0; i < n; i++) {
        std::string blockError = Raised([&] {
          ConvertRtableBlock(source + i * kBlockSizes[type], Data(block) + i * GetRtableElementSize(destination), 1,
                             type, destination, Anything());
        });
        std::string singleError = Raised([&] { convert(Data(single), i, source, i); });
        ASSERT_EQ(blockError, singleError) << "element " << i;
        if (blockError.empty())
          ASSERT_EQ(Fetched(block, i), Fetched(single, i)) << "element " << i;
      }
      KeepReachable(dagSource);
      KeepReachable(block);
      KeepReachable(single);
    }
  }
}

// ---- The two deliberate differences ----

// x + 1 as a SUM node that has not met the simplifier.
DAG XPlusOne() {
  DAG sum = newl2(5, DagTypeBits(SUM));
  DagOp(sum, 1) = naminstall("x");
  DagOp(sum, 2) = ImmediateInt(1);
  DagOp(sum, 3) = ImmediateInt(1);
  DagOp(sum, 4) = ImmediateInt(1);
  return sum;
}

TEST_F(BlockConvert, Float8IntoSfloatAnythingGivesSoftwareFloats) {
  double values[3] = {0.5, -3.0, 1.0e300};
  DAG floats = Vector(0, 3), hardware = Vector(0, 3);
  ConvertRtableBlock(values, Data(floats), 3, RTABLE_FLOAT64, RTABLE_DAG, Sfloat());
  ConvertRtableBlock(values, Data(hardware), 3, RTABLE_FLOAT64, RTABLE_DAG, Anything());
  for (int i = 0; i < 3; i++) {
    DAG s = ((DAG *)Data(floats))[i], h = ((DAG *)Data(hardware))[i];
    EXPECT_TRUE(IsType(s, FLOAT)) << Describe(s);
    EXPECT_EQ(s, Simplify(HardwareToSoftwareFloat(values[i]), 1, CurrentThreadState()));
    EXPECT_TRUE(IsType(h, HFLOAT)) << Describe(h);
  }
  // Only float[8] asks the expression: float[4] and complex[8] stay hardware.
  float single = 0.5f;
  double z[2] = {0.5, 1.0};
  DAG other = Vector(0, 2);
  ConvertRtableBlock(&single, Data(other), 1, RTABLE_FLOAT32, RTABLE_DAG, Sfloat());
  ConvertRtableBlock(z, Data(other) + 8, 1, RTABLE_COMPLEX, RTABLE_DAG, Sfloat());
  EXPECT_TRUE(IsType(((DAG *)Data(other))[0], HFLOAT));
  EXPECT_TRUE(IsType(DagOp(((DAG *)Data(other))[1], 1), HFLOAT));
}

TEST_F(BlockConvert, AnythingIntoAnythingCopiesWordsUnsimplified) {
  DAG source = Vector(0, 3), destination = Vector(0, 3);
  DAG sum = XPlusOne();
  ((DAG *)Data(source))[0] = sum;
  ((DAG *)Data(source))[1] = nullptr;
  ((DAG *)Data(source))[2] = naminstall("y");
  ConvertRtableBlock(Data(source), Data(destination), 3, RTABLE_DAG, RTABLE_DAG, Anything());
  EXPECT_EQ(((DAG *)Data(destination))[0], sum);
  EXPECT_FALSE(IsSimplified(((DAG *)Data(destination))[0]));
  EXPECT_EQ(((DAG *)Data(destination))[1], nullptr);
  // The single-element store simplifies the same word.
  DAG single = Vector(0, 1);
  StoreRtablePos(single, 0, sum);
  EXPECT_TRUE(IsSimplified(((DAG *)Data(single))[0]));
}

TEST_F(BlockConvert, AnythingIntoATypedAnythingCoercesEachWord) {
  DAG source = Vector(0, 3), destination = Vector(0, 3);
  DAG sum = XPlusOne();
  ((DAG *)Data(source))[0] = ImmediateInt(4);
  ((DAG *)Data(source))[1] = sum;
  ((DAG *)Data(source))[2] = ImmediateInt(5);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(Data(source), Data(destination), 3, 0, 0, naminstall("integer")); }),
            "unable to store 'x+1' when datatype=integer");
  EXPECT_EQ(((DAG *)Data(destination))[0], ImmediateInt(4));
  EXPECT_EQ(((DAG *)Data(destination))[1], ImmediateInt(0));  // as the rtable was made
  // Under sfloat numbers become software floats; an unsimplified word is simplified.
  ((DAG *)Data(source))[1] = new3(DagTypeBits(SUM), ImmediateInt(2), ImmediateInt(1));
  ConvertRtableBlock(Data(source), Data(destination), 3, 0, 0, Sfloat());
  for (int i = 0; i < 3; i++) EXPECT_TRUE(IsType(((DAG *)Data(destination))[i], FLOAT)) << i;
  // A null word stays null: it reads as the destination's own zero.
  ((DAG *)Data(source))[1] = nullptr;
  ConvertRtableBlock(Data(source), Data(destination), 3, 0, 0, Sfloat());
  EXPECT_EQ(((DAG *)Data(destination))[1], nullptr);
}

// ---- Codes and counts ----

TEST_F(BlockConvert, CodesOutsideTheTablesRaise) {
  int8_t source[2] = {1, 2}, destination[2] = {7, 7};
  const std::string message = "invalid data-type code for an rtable";
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 2, 2, 9, Anything()); }), message);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 2, 13, 2, Anything()); }), message);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 2, -1, 2, Anything()); }), message);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 2, 2, -1, Anything()); }), message);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 0, 13, 2, Anything()); }), message);
  EXPECT_EQ(destination[0], 7);
  EXPECT_EQ(destination[1], 7);
  // The last codes of each table are accepted.
  uint64_t wide = 5;
  float single = 0;
  ConvertRtableBlock(&wide, &single, 1, 12, 8, Anything());
  EXPECT_EQ(single, 5.0f);
}

TEST_F(BlockConvert, CountsOfZeroOrLessWriteNothing) {
  double source[1] = {3.5};  // would raise into integer[1]
  int8_t destination[1] = {9};
  for (int64_t count : {int64_t(0), int64_t(-1), std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, count, 6, 2, Anything()); }), "");
    EXPECT_EQ(destination[0], 9);
  }
}

TEST_F(BlockConvert, LongBlocksRunInPieces) {
  constexpr int64_t n = 10000;
  // Words of datatype anything, copied piece by piece.
  DAG words = Vector(0, n), copy = Vector(0, n);
  for (int64_t i = 0; i < n; i++) ((DAG *)Data(words))[i] = ImmediateInt(i);
  ConvertRtableBlock(Data(words), Data(copy), n, 0, 0, Anything());
  for (int64_t i = 0; i < n; i++) ASSERT_EQ(((DAG *)Data(copy))[i], ImmediateInt(i)) << i;
  KeepReachable(words);
  KeepReachable(copy);
  std::vector<int16_t> source(n);
  std::vector<double> destination(n, -1.0);
  for (int64_t i = 0; i < n; i++) source[(size_t)i] = (int16_t)(i - 5000);
  ConvertRtableBlock(source.data(), destination.data(), n, 3, 6, Anything());
  for (int64_t i = 0; i < n; i++) ASSERT_EQ(destination[(size_t)i], (double)(i - 5000)) << i;
  std::vector<double> floats(n, 1.0);
  floats[9000] = 0.5;
  std::vector<int32_t> integers(n, 0);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(floats.data(), integers.data(), n, 6, 4, Anything()); }),
            "unable to store '.500000000000000000' when datatype=integer[4]");
  EXPECT_EQ(integers[8999], 1);
  EXPECT_EQ(integers[9000], 0);
}

// ---- Edge values ----

// One element converted: the element's text or the error.
template <class S>
std::string One(S value, int type, int destination, DAG datatype = nullptr) {
  DAG r = Vector(destination, 1);
  std::string error = Raised([&] { ConvertRtableBlock(&value, Data(r), 1, type, destination, datatype ? datatype : Anything()); });
  if (!error.empty()) return error;
  return Print(FetchRtablePos(r, 0));
}

struct RawCase {
  const char *what;
  std::string got;
  const char *expected;
};

TEST_F(BlockConvert, FloatsIntoIntegers) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  RawCase cases[] = {
      {"3.0", One(3.0, 6, 2), "3"},
      {"127.0", One(127.0, 6, 2), "127"},
      {"-0.0", One(-0.0, 6, 2), "0"},
      {"-128.0", One(-128.0, 6, 2), "-128"},
      {"128.0", One(128.0, 6, 2), "unable to store '128.' when datatype=integer[1]"},
      {"3.5", One(3.5, 6, 2), "unable to store '3.50000000000000000' when datatype=integer[1]"},
      {"NaN", One(nan, 6, 2), "unable to store 'Float(undefined)' when datatype=integer[1]"},
      {"infinity", One(inf, 6, 2), "unable to store 'Float(infinity)' when datatype=integer[1]"},
      {"-infinity", One(-inf, 6, 5), "unable to store 'Float(-infinity)' when datatype=integer[8]"},
      {"float[4] 2^31", One(2147483648.0f, 8, 4), "unable to store '2147483648.' when datatype=integer[4]"},
      {"float[4] -2^31", One(-2147483648.0f, 8, 4), "-2147483648"},
      {"-2^63", One(-9223372036854775808.0, 6, 5), "-9223372036854775808"},
      {"2^63", One(9223372036854775808.0, 6, 5), "unable to store '.922337203685477581e19' when datatype=integer[8]"},
      {"32767.0", One(32767.0, 6, 3), "32767"},
      {"32768.0", One(32768.0f, 8, 3), "unable to store '32768.' when datatype=integer[2]"},
  };
  for (const RawCase &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(BlockConvert, IntegersNarrowedWidenedAndWrapped) {
  RawCase cases[] = {
      {"integer[2] 300", One((int16_t)300, 3, 2), "unable to store '300' when datatype=integer[1]"},
      {"integer[8] -129", One((int64_t)-129, 5, 2), "unable to store '-129' when datatype=integer[1]"},
      {"integer[8] 2^40 into integer[4]", One((int64_t)1 << 40, 5, 4), "unable to store '1099511627776' when datatype=integer[4]"},
      {"integer[4] -128 into integer[1]", One((int32_t)-128, 4, 2), "-128"},
      {"integer[1] -5 into integer[8]", One((int8_t)-5, 2, 5), "-5"},
      {"unsigned 8-bit 200 into integer[1]", One((uint8_t)200, 9, 2), "-56"},
      {"unsigned 8-bit 200 into integer[2]", One((uint8_t)200, 9, 3), "200"},
      {"unsigned 32-bit 70000 into integer[2]", One((uint32_t)70000, 11, 3), "4464"},
      {"unsigned 32-bit 3000000000 into integer[4]", One((uint32_t)3000000000u, 11, 4), "-1294967296"},
      {"unsigned 32-bit 3000000000 into integer[8]", One((uint32_t)3000000000u, 11, 5), "3000000000"},
      {"unsigned 64-bit 2^64-1 into integer[8]", One(~uint64_t(0), 12, 5), "-1"},
      {"unsigned 16-bit 65535 into integer[4]", One((uint16_t)65535, 10, 4), "65535"},
  };
  for (const RawCase &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(BlockConvert, UnsignedSixtyFourBitIntoAnythingAndFloats) {
  DAG r = Vector(0, 3);
  uint64_t values[3] = {18446744073709551615u, uint64_t(1) << 63, (uint64_t(1) << 62) - 1};
  ConvertRtableBlock(values, Data(r), 3, 12, 0, Anything());
  DAG top = ((DAG *)Data(r))[0];
  EXPECT_TRUE(IsType(top, INTPOS));
  EXPECT_TRUE(IsSimplified(top));
  EXPECT_EQ(Print(top), "18446744073709551615");
  EXPECT_EQ(Print(((DAG *)Data(r))[1]), "9223372036854775808");
  EXPECT_TRUE(IsImmediate(((DAG *)Data(r))[2]));
  double d = 0;
  ConvertRtableBlock(values, &d, 1, 12, 6, Anything());
  EXPECT_EQ(d, 1.8446744073709552e19);
  // An integer[8] 2^62 becomes a node, 2^62 - 1 stays immediate.
  int64_t big[2] = {int64_t(1) << 62, (int64_t(1) << 62) - 1};
  DAG s = Vector(0, 2);
  ConvertRtableBlock(big, Data(s), 2, 5, 0, Anything());
  EXPECT_TRUE(IsType(((DAG *)Data(s))[0], INTPOS));
  EXPECT_TRUE(IsImmediate(((DAG *)Data(s))[1]));
}

TEST_F(BlockConvert, SixtyFourBitIntegersIntoFloatsRoundToNearest) {
  int64_t v = 9007199254740993;  // 2^53 + 1
  double d = 0;
  ConvertRtableBlock(&v, &d, 1, 5, 6, Anything());
  EXPECT_EQ(d, 9007199254740992.0);
  DAG c = Vector(1, 1);
  ConvertRtableBlock(&v, Data(c), 1, 5, 1, Anything());
  EXPECT_EQ(((DAG *)Data(c))[0], Simplify(HardwareToSoftwareFloat(9007199254740992.0), 1, CurrentThreadState()));
  EXPECT_EQ(((DAG *)Data(c))[1], SoftFloatZero);
  // One rounding straight to the single, not two through a double: 2^60 +
  // 2^36 + 1 lies just above a midpoint of singles that the double rounds to.
  int64_t w = (int64_t(1) << 60) + (int64_t(1) << 36) + 1;
  float f = 0;
  ConvertRtableBlock(&w, &f, 1, 5, 8, Anything());
  EXPECT_EQ(f, std::ldexp(1.0f, 60) + std::ldexp(1.0f, 37));
  uint64_t u = (uint64_t(1) << 63) + (uint64_t(1) << 39) + 1;
  ConvertRtableBlock(&u, &f, 1, 12, 8, Anything());
  EXPECT_EQ(f, std::ldexp(1.0f, 63) + std::ldexp(1.0f, 40));
  // Ties go to even.
  int32_t tie = (1 << 24) + 1;
  ConvertRtableBlock(&tie, &f, 1, 4, 8, Anything());
  EXPECT_EQ(f, 16777216.0f);
  tie = (1 << 24) + 3;
  ConvertRtableBlock(&tie, &f, 1, 4, 8, Anything());
  EXPECT_EQ(f, 16777220.0f);
}

TEST_F(BlockConvert, ComplexEightIntoRealDatatypes) {
  auto z = [](double re, double im) {
    struct { double re, im; } v{re, im};
    return v;
  };
  RawCase cases[] = {
      {"(2, +0) into integer[4]", One(z(2.0, 0.0), 7, 4), "2"},
      {"(2, -0) into integer[4]", One(z(2.0, -0.0), 7, 4), "2"},
      {"(2, pattern) into integer[4]", One(z(2.0, kNoImaginary), 7, 4), "2"},
      {"(2, -pattern) into integer[4]", One(z(2.0, kNoImaginaryNegative), 7, 4), "2"},
      {"(2, 1e-300) into integer[4]", One(z(2.0, 1.0e-300), 7, 4), "unable to store '2.+.100000000000000001e-299*I' when datatype=integer[4]"},
      {"(2.5, 1) into integer[2]", One(z(2.5, 1.0), 7, 3), "unable to store '2.50000000000000000+1.*I' when datatype=integer[2]"},
      {"(2.5, 1) into float[4]", One(z(2.5, 1.0), 7, 8), "unable to store '2.50000000000000000+1.*I' when datatype=float[4]"},
      {"(2.5, 1) into float[8]", One(z(2.5, 1.0), 7, 6), "unable to store '2.50000000000000000+1.*I' when datatype=float[8]"},
      {"(2.5, pattern) into float[8]", One(z(2.5, kNoImaginary), 7, 6), "2.5"},
      {"(128, 0) into integer[1]", One(z(128.0, 0.0), 7, 2), "unable to store '128.+0.*I' when datatype=integer[1]"},
      {"(-5, -0) into integer[1]", One(z(-5.0, -0.0), 7, 2), "-5"},
  };
  for (const RawCase &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Into complex(sfloat) the pattern becomes the shared zero; into anything it is kept.
  double pattern[2] = {2.5, kNoImaginary};
  DAG c = Vector(1, 1);
  ConvertRtableBlock(pattern, Data(c), 1, 7, 1, Anything());
  EXPECT_EQ(Print(((DAG *)Data(c))[0]), "2.50000000000000000");
  EXPECT_EQ(((DAG *)Data(c))[1], SoftFloatZero);
  DAG a = Vector(0, 1);
  ConvertRtableBlock(pattern, Data(a), 1, 7, 0, Anything());
  DAG kept = ((DAG *)Data(a))[0];
  ASSERT_TRUE(IsType(kept, COMPLEX));
  double im = HFloatValue(DagOp(kept, DagLength(kept) - 1));
  EXPECT_EQ(memcmp(&im, &kNoImaginary, 8), 0);
}

TEST_F(BlockConvert, ComplexSfloatIntoRealDatatypes) {
  DAG source = Vector(1, 2);
  ((DAG *)Data(source))[0] = Evaluated("2.");
  ((DAG *)Data(source))[1] = Evaluated("0.");
  ((DAG *)Data(source))[2] = Evaluated("2.");
  ((DAG *)Data(source))[3] = Evaluated("1.");
  int64_t out[2] = {0, 0};
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(Data(source), out, 1, 1, 5, Anything()); }),
            "unable to store '2.' when datatype=integer[8]");
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(Data(source) + 16, out, 1, 1, 5, Anything()); }),
            "unable to store '2.+1.*I' when datatype=integer[8]");
  double d[2] = {0, 0};
  ConvertRtableBlock(Data(source), d, 1, 1, 6, Anything());
  EXPECT_EQ(d[0], 2.0);
  // Into complex[8] both parts go through the float[8] coercion.
  ConvertRtableBlock(Data(source) + 16, d, 1, 1, 7, Anything());
  EXPECT_EQ(d[0], 2.0);
  EXPECT_EQ(d[1], 1.0);
  // A part that is no software float is an imaginary part that is not zero.
  ((DAG *)Data(source))[1] = ImmediateInt(0);
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(Data(source), d, 1, 1, 6, Anything()); }),
            "unable to store '2.+0.*I' when datatype=float[8]");
}

TEST_F(BlockConvert, Float8IntoFloat4Overflows) {
  double values[3] = {1.0e300, -1.0e300, 0.1};
  float out[3];
  ConvertRtableBlock(values, out, 3, 6, 8, Anything());
  EXPECT_EQ(out[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[2], 0.1f);
}

TEST_F(BlockConvert, ErrorOnElementFiveLeavesTheRest) {
  double source[10] = {1, 2, 3, 4, 5, 5.5, 7, 8, 9, 10};
  int16_t destination[10];
  for (int16_t &d : destination) d = -1;
  EXPECT_EQ(Raised([&] { ConvertRtableBlock(source, destination, 10, 6, 3, Anything()); }),
            "unable to store '5.50000000000000000' when datatype=integer[2]");
  for (int i = 0; i < 5; i++) EXPECT_EQ(destination[i], i + 1) << i;
  for (int i = 5; i < 10; i++) EXPECT_EQ(destination[i], -1) << i;
}

TEST_F(BlockConvert, RealValuesIntoComplexDatatypes) {
  int32_t v = -7;
  double z[2] = {1, 1};
  ConvertRtableBlock(&v, z, 1, 4, 7, Anything());
  EXPECT_EQ(z[0], -7.0);
  EXPECT_EQ(z[1], 0.0);
  EXPECT_FALSE(std::signbit(z[1]));
  DAG c = Vector(1, 1);
  uint16_t u = 65535;
  ConvertRtableBlock(&u, Data(c), 1, 10, 1, Anything());
  EXPECT_EQ(Print(((DAG *)Data(c))[0]), "65535.");
  EXPECT_EQ(((DAG *)Data(c))[1], SoftFloatZero);
}

}  // namespace
