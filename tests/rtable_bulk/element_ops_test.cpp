// The per-datatype element operations: the converters' edge cases and a
// randomized check of all 81 against the single-element store rules, the
// equality of floats, the zero tests and counts, gathers and the random
// generators' use of the thread's stream.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../rtable/rtable_model_support.h"
#include "builtins/builtins.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::Value;

const char *const kCodeNames[] = {"anything", "complex(sfloat)", "integer[1]", "integer[2]", "integer[4]",
                                  "integer[8]",  "float[8]",        "complex[8]", "float[4]"};

// Room for one element of any datatype.
struct Element {
  alignas(16) unsigned char bytes[16];
  Element() { memset(bytes, 0xA5, sizeof bytes); }
  template <class T>
  explicit Element(const T &v) : Element() {
    memcpy(bytes, &v, sizeof v);
  }
  template <class T>
  T as() const {
    T v;
    memcpy(&v, bytes, sizeof v);
    return v;
  }
  DAG word(int k = 0) const {
    DAG w;
    memcpy(&w, bytes + 8 * k, sizeof w);
    return w;
  }
  uint64_t bits(int k) const {
    uint64_t w;
    memcpy(&w, bytes + 8 * k, sizeof w);
    return w;
  }
};

struct Pair {
  double re, im;
};
struct DagPair {
  DAG re, im;
};

// The converted element, or the text of the error the conversion raised.
struct Outcome {
  Element element;
  std::string error;
};

Outcome Convert(int destination, int source, const Element &from) {
  Outcome out;
  RtableElementConverter convert = GetElementConverter(destination, source);
  EXPECT_NE(convert, nullptr);
  out.error = Raised([&] { convert(out.element.bytes, 0, from.bytes, 0); });
  return out;
}

std::string StoreError(const std::string &value, int code) {
  return "unable to store '" + value + "' when datatype=" + kCodeNames[code];
}

class ElementOps : public builtin_test::BuiltinTest {};

// ---- Converters: the cases the rules single out ----

TEST_F(ElementOps, NarrowingIntegersAndWholeFloats) {
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_INTEGER16, Element(int16_t(128))).error, StoreError("128", 2));
  Outcome ok = Convert(RTABLE_INTEGER8, RTABLE_INTEGER16, Element(int16_t(-128)));
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.element.as<int8_t>(), -128);
  // Widening sign-extends.
  EXPECT_EQ(Convert(RTABLE_INTEGER64, RTABLE_INTEGER8, Element(int8_t(-3))).element.as<int64_t>(), -3);

  struct Case {
    double value;
    int destination;
    std::string error;  // "" when stored
    int64_t stored;
  } cases[] = {
      {3.0, RTABLE_INTEGER32, "", 3},
      {-0.0, RTABLE_INTEGER32, "", 0},
      {3.5, RTABLE_INTEGER32, StoreError("3.50000000000000000", 4), 0},
      {1e10, RTABLE_INTEGER32, StoreError("10000000000.", 4), 0},
      {INFINITY, RTABLE_INTEGER32, StoreError("Float(infinity)", 4), 0},
      {NAN, RTABLE_INTEGER32, StoreError("Float(undefined)", 4), 0},
      {2147483648.0, RTABLE_INTEGER32, StoreError("2147483648.", 4), 0},
      {-2147483648.0, RTABLE_INTEGER32, "", INT32_MIN},
      {127.0, RTABLE_INTEGER8, "", 127},
      {300.0, RTABLE_INTEGER8, StoreError("300.", 2), 0},
      {-32768.0, RTABLE_INTEGER16, "", -32768},
      {9223372036854775808.0, RTABLE_INTEGER64, StoreError(".922337203685477581e19", 5), 0},
      {-9223372036854775808.0, RTABLE_INTEGER64, "", INT64_MIN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " into " + kCodeNames[c.destination]);
    Outcome o = Convert(c.destination, RTABLE_FLOAT64, Element(c.value));
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    int64_t v = c.destination == RTABLE_INTEGER8    ? o.element.as<int8_t>()
                : c.destination == RTABLE_INTEGER16 ? o.element.as<int16_t>()
                : c.destination == RTABLE_INTEGER32 ? o.element.as<int32_t>()
                                                    : o.element.as<int64_t>();
    EXPECT_EQ(v, c.stored);
  }
  // float[4] sources follow the same rule and are shown widened.
  EXPECT_EQ(Convert(RTABLE_INTEGER16, RTABLE_FLOAT32, Element(-7.0f)).element.as<int16_t>(), -7);
  EXPECT_EQ(Convert(RTABLE_INTEGER16, RTABLE_FLOAT32, Element(0.5f)).error, StoreError(".500000000000000000", 3));
}

TEST_F(ElementOps, ComplexIntoRealDatatypes) {
  Outcome o = Convert(RTABLE_INTEGER8, RTABLE_COMPLEX, Element(Pair{5.0, -0.0}));
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.element.as<int8_t>(), 5);
  std::string shown = "5.+.100000000000000001e-299*I";
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_COMPLEX, Element(Pair{5.0, 1e-300})).error, StoreError(shown, 2));
  EXPECT_EQ(Convert(RTABLE_INTEGER16, RTABLE_COMPLEX, Element(Pair{5.0, 1e-300})).error, StoreError(shown, 3));
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_COMPLEX, Element(Pair{200.0, 0.0})).error,
            StoreError("200.+0.*I", 2));

  // The error names the value, and the destination keeps what it held.
  Element from(Pair{2.5, 1.0});
  Element to(1.25f);
  std::string error = Raised([&] { GetElementConverter(RTABLE_FLOAT32, RTABLE_COMPLEX)(to.bytes, 0, from.bytes, 0); });
  EXPECT_EQ(error, StoreError("2.50000000000000000+1.*I", 8));
  EXPECT_EQ(to.as<float>(), 1.25f);

  // The no-imaginary-part pattern, in either sign, stands for a real number.
  for (double nil : {kIEEENilZero, -kIEEENilZero}) {
    Element real(Pair{7.0, nil});
    EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_COMPLEX, real).element.as<int8_t>(), 7);
    EXPECT_EQ(Convert(RTABLE_INTEGER16, RTABLE_COMPLEX, real).element.as<int16_t>(), 7);
    EXPECT_EQ(Convert(RTABLE_INTEGER32, RTABLE_COMPLEX, real).element.as<int32_t>(), 7);
    EXPECT_EQ(Convert(RTABLE_INTEGER64, RTABLE_COMPLEX, real).element.as<int64_t>(), 7);
    EXPECT_EQ(Convert(RTABLE_FLOAT64, RTABLE_COMPLEX, real).element.as<double>(), 7.0);
    EXPECT_EQ(Convert(RTABLE_FLOAT32, RTABLE_COMPLEX, real).element.as<float>(), 7.0f);
    Outcome sf = Convert(RTABLE_CXDAG, RTABLE_COMPLEX, real);
    EXPECT_EQ(Print(sf.element.word(0)) + " " + Print(sf.element.word(1)), "7. 0.");
    // Into complex[8] and anything the pattern is kept as it is.
    EXPECT_EQ(DoubleBits(Convert(RTABLE_COMPLEX, RTABLE_COMPLEX, real).element.as<Pair>().im), DoubleBits(nil));
    DAG z = Convert(RTABLE_DAG, RTABLE_COMPLEX, real).element.word(0);
    ASSERT_TRUE(IsType(z, COMPLEX));
    EXPECT_EQ(DoubleBits(HFloatValue(DagOp(z, 2))), DoubleBits(nil));
  }
  // A NaN that is not the pattern is an imaginary part like any other.
  EXPECT_NE(Convert(RTABLE_FLOAT64, RTABLE_COMPLEX, Element(Pair{7.0, kIEEEQuietNaN})).error, "");
}

TEST_F(ElementOps, SoftwareComplexAndIntegerDags) {
  DagPair three{Value("3."), SoftFloatZero};
  std::string error = Convert(RTABLE_INTEGER64, RTABLE_CXDAG, Element(three)).error;
  // The real part is a software float, which the integer rule refuses by name.
  EXPECT_EQ(error, StoreError("3.", 5));
  EXPECT_EQ(Convert(RTABLE_FLOAT64, RTABLE_CXDAG, Element(three)).element.as<double>(), 3.0);
  // The integer rule takes an integer real part within the range.
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_CXDAG, Element(DagPair{ImmediateInt(127), SoftFloatNegZero}))
                .element.as<int8_t>(),
            127);
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_CXDAG, Element(DagPair{ImmediateInt(-128), SoftFloatZero}))
                .element.as<int8_t>(),
            -128);
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_CXDAG, Element(DagPair{ImmediateInt(128), SoftFloatZero})).error,
            StoreError("128", 2));
  EXPECT_EQ(Convert(RTABLE_INTEGER8, RTABLE_CXDAG, Element(DagPair{ImmediateInt(-129), SoftFloatZero})).error,
            StoreError("-129", 2));
  EXPECT_EQ(Convert(RTABLE_FLOAT64, RTABLE_CXDAG, Element(DagPair{Value("3."), Value("1.")})).error,
            StoreError("3.+1.*I", 6));

  DAG big = Convert(RTABLE_DAG, RTABLE_INTEGER64, Element(int64_t(1) << 62)).element.word(0);
  EXPECT_TRUE(IsType(big, INTPOS));
  EXPECT_EQ(Print(big), "4611686018427387904");
  DAG small = Convert(RTABLE_DAG, RTABLE_INTEGER64, Element((int64_t(1) << 62) - 1)).element.word(0);
  EXPECT_TRUE(IsImmediate(small));

  // Integers become software floats through a double, whatever Digits is.
  Outcome sf = Convert(RTABLE_CXDAG, RTABLE_INTEGER64, Element(int64_t(123456789012345)));
  EXPECT_EQ(Print(sf.element.word(0)), "123456789012345.");
  EXPECT_EQ(sf.element.word(1), SoftFloatZero);
}

TEST_F(ElementOps, ConverterChoice) {
  for (int bad : {-1, 9}) {
    EXPECT_EQ(GetElementConverter(bad, 0), nullptr);
    EXPECT_EQ(GetElementConverter(0, bad), nullptr);
  }
  EXPECT_EQ(GetElementConverter(RTABLE_INTEGER32, RTABLE_INTEGER32), Copy4ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_FLOAT32, RTABLE_FLOAT32), Copy4ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_INTEGER64, RTABLE_INTEGER64), Copy8ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_FLOAT64, RTABLE_FLOAT64), Copy8ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_CXDAG, RTABLE_CXDAG), Copy16ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_COMPLEX, RTABLE_COMPLEX), Copy16ByteElement);
  EXPECT_EQ(GetElementConverter(RTABLE_DAG, RTABLE_DAG), ConvertDagToDag);
  EXPECT_EQ(GetElementConverter(RTABLE_INTEGER8, RTABLE_FLOAT64), ConvertFloat64ToInteger8);
  EXPECT_EQ(GetElementConverter(RTABLE_COMPLEX, RTABLE_FLOAT32), ConvertFloat32ToComplex);
  // Indices count elements of each block's own size, copies included.
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++) {
    alignas(16) unsigned char block[48] = {}, out[48] = {};
    int64_t size = GetRtableElementSize(code);
    unsigned char *element = block + 2 * size;
    for (int64_t k = 0; k < size; k++) element[k] = (unsigned char)(k + 1);
    if (code == RTABLE_DAG) memcpy(element, &SoftFloatOne, sizeof(DAG));
    if (code == RTABLE_CXDAG) {
      memcpy(element, &SoftFloatOne, sizeof(DAG));
      memcpy(element + 8, &SoftFloatZero, sizeof(DAG));
    }
    GetElementConverter(code, code)(out, 1, block, 2);
    EXPECT_EQ(memcmp(out + size, element, (size_t)size), 0) << code;
  }
  int16_t to[4] = {0, 0, 0, 0};
  double from[3] = {1.0, 2.0, -3.0};
  GetElementConverter(RTABLE_INTEGER16, RTABLE_FLOAT64)(to, 3, from, 2);
  EXPECT_EQ(to[3], -3);
  EXPECT_EQ(to[2], 0);
}

// ---- Converters against the single-element store rules ----

// The reference: the DAG of the source element stored into a one-element
// rtable of the destination datatype by StoreRtablePos. The converters
// differ from that rule on purpose in three places, which the model follows:
// - a float (or complex[8] with an acceptable imaginary part) that is a
//   whole number within the integer destination's range is stored as that
//   integer, and any other one is refused showing software floats;
// - the no-imaginary-part pattern is a zero imaginary part (also where it
//   becomes a software float);
// - integers become software floats through a double, not through evalf.
struct Reference {
  DAG value;      // what is stored
  bool whole;     // the float rule decided: stored as the integer value
};

bool WholeIn(double d, int code) {
  double lo = code == RTABLE_INTEGER8 ? -128.0 : code == RTABLE_INTEGER16 ? -32768.0
              : code == RTABLE_INTEGER32 ? -2147483648.0 : -9223372036854775808.0;
  return d >= lo && d < -lo && std::trunc(d) == d;
}

DAG Complex(DAG re, DAG im) { return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, CurrentThreadState()); }
DAG SoftwareOf(double d) { return Simplify(HardwareToSoftwareFloat(d), 1, CurrentThreadState()); }
DAG HardwareOf(double d) { return Simplify(NewHFloat(d), 1, CurrentThreadState()); }

DAG ReferenceValue(int destination, int source, const Element &e) {
  bool integerDestination = destination >= RTABLE_INTEGER8 && destination <= RTABLE_INTEGER64;
  bool realDestination = integerDestination || destination == RTABLE_FLOAT64 || destination == RTABLE_FLOAT32;
  switch (source) {
    case RTABLE_DAG: return e.word(0);
    case RTABLE_CXDAG: {
      // With no imaginary part an integer datatype meets the real part alone,
      // and refuses it by name.
      DAG im = e.word(1);
      if (integerDestination && IsType(im, FLOAT) && IsZeroWord(DagOp(im, 1))) return e.word(0);
      return new3(DagTypeBits(COMPLEX), e.word(0), e.word(1));
    }
    case RTABLE_INTEGER8: case RTABLE_INTEGER16: case RTABLE_INTEGER32: case RTABLE_INTEGER64: {
      int64_t v = source == RTABLE_INTEGER8 ? e.as<int8_t>() : source == RTABLE_INTEGER16 ? e.as<int16_t>()
                  : source == RTABLE_INTEGER32 ? e.as<int32_t>() : e.as<int64_t>();
      if (destination == RTABLE_CXDAG) return HardwareOf((double)v);
      return NewInteger(v);
    }
    case RTABLE_FLOAT64: case RTABLE_FLOAT32: {
      double d = source == RTABLE_FLOAT64 ? e.as<double>() : (double)e.as<float>();
      if (integerDestination) return WholeIn(d, destination) ? NewInteger((int64_t)d) : SoftwareOf(d);
      return HardwareOf(d);
    }
    default: {
      Pair z = e.as<Pair>();
      bool acceptable = z.im == 0.0 || IsNilZeroPattern(z.im);
      if (realDestination) {
        if (acceptable && integerDestination && WholeIn(z.re, destination)) return NewInteger((int64_t)z.re);
        if (acceptable && !integerDestination) return HardwareOf(z.re);
        DAG re = SoftwareOf(z.re);
        return Complex(re, IsNilZeroPattern(z.im) ? SoftFloatZero : SoftwareOf(z.im));
      }
      DAG re = HardwareOf(z.re);
      bool nil = destination == RTABLE_CXDAG && IsNilZeroPattern(z.im);
      return new3(DagTypeBits(COMPLEX), re, HardwareOf(nil ? 0.0 : z.im));
    }
  }
}

Outcome StoreByModelRule(int destination, int source, const Element &e) {
  RtableSettings s = rtable_test::DefaultSettings();
  s.datatypeCode = destination;
  s.datatypeExpr = MakeRtableDatatypeExpr(destination, naminstall("anything"), false);
  s.numDims = 1;
  int64_t bounds[2] = {1, 1};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  Outcome out;
  out.error = Raised([&] { StoreRtablePos(r, 0, ReferenceValue(destination, source, e)); });
  memcpy(out.element.bytes, RtableData(r), (size_t)GetRtableElementSize(destination));
  return out;
}

// The text of an element: DAG words printed, numbers by their bits.
std::string Describe(int code, const Element &e) {
  switch (code) {
    case RTABLE_DAG: return Print(e.word(0));
    case RTABLE_CXDAG: return Print(e.word(0)) + ", " + Print(e.word(1));
    case RTABLE_INTEGER8: return std::to_string(e.as<int8_t>());
    case RTABLE_INTEGER16: return std::to_string(e.as<int16_t>());
    case RTABLE_INTEGER32: return std::to_string(e.as<int32_t>());
    case RTABLE_INTEGER64: return std::to_string(e.as<int64_t>());
    case RTABLE_FLOAT32: return "bits " + std::to_string(e.as<uint32_t>());
    case RTABLE_FLOAT64: return "bits " + std::to_string(e.as<uint64_t>());
    default: return "bits " + std::to_string(e.bits(0)) + ", " + std::to_string(e.bits(1));
  }
}

// Random source elements of a datatype: edge values first, then draws.
class SourceMaker {
 public:
  explicit SourceMaker(uint64_t seed) : rng_(seed) {}

  double Double() {
    static const double edges[] = {0.0, -0.0, 1.0, -1.0, 3.0, 3.5, -2.5, 127.0, 128.0, -128.0, -129.0,
                                   32767.0, 32768.0, -32768.0, 2147483647.0, 2147483648.0, -2147483648.0,
                                   -2147483649.0, 9223372036854775808.0, -9223372036854775808.0, 1e10, 1e-300,
                                   1e39, -1e39, INFINITY, -INFINITY, kIEEEQuietNaN, kIEEENilZero, -kIEEENilZero,
                                   4611686018427387904.0, 0.1};
    switch (rng_() % 4) {
      case 0: return edges[rng_() % std::size(edges)];
      case 1: return (double)(int64_t)(rng_() >> (rng_() % 64));  // whole numbers of every size
      case 2: return std::bit_cast<double>(rng_());
      default: return std::ldexp((double)(rng_() % 2000000) - 1000000.0, (int)(rng_() % 40) - 20);
    }
  }
  int64_t Integer() {
    static const int64_t edges[] = {0, 1, -1, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                                    2147483647, 2147483648LL, INT32_MIN, (int64_t)INT32_MIN - 1,
                                    int64_t(1) << 62, (int64_t(1) << 62) - 1, INT64_MAX, INT64_MIN};
    if (rng_() % 2) return edges[rng_() % std::size(edges)];
    return (int64_t)(rng_() >> (rng_() % 64)) * ((rng_() & 1) ? 1 : -1);
  }
  double Imaginary() {
    switch (rng_() % 5) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return (rng_() & 1) ? kIEEENilZero : -kIEEENilZero;
      default: return Double();
    }
  }
  DAG SoftwarePart() {
    if (rng_() % 3 == 0) return (rng_() & 1) ? SoftFloatZero : SoftFloatNegZero;
    return SoftwareOf(Double());
  }
  DAG AnyValue() {
    static const char *const texts[] = {"0", "-5", "2^62", "2^62-1", "2^63", "-2^63", "2^64", "1/3", "3.0",
                                        "2.5", "-0.", "x", "sqrt(2)", "\"s\"", "2+3*I", "2.5+0.*I", "3+0.*I",
                                        "I", "infinity", "-infinity", "undefined", "Pi", "1.0e400", "[1]",
                                        "sin(1)", "200", "-32769", "f(x)", "0.*I"};
    switch (rng_() % 5) {
      case 0: return HardwareOf(Double());
      case 4: {
        DAG re = (rng_() & 1) ? SoftwarePart() : NewInteger(Integer() % 1000);
        DAG im = (rng_() & 1) ? SoftwarePart() : (DAG)ImmediateInt((int64_t)(rng_() % 3));
        return Complex(re, im);
      }
      case 1: return Simplify(NewInteger(Integer()), 1, CurrentThreadState());
      default: return Value(texts[rng_() % std::size(texts)]);
    }
  }

  Element Make(int code) {
    switch (code) {
      case RTABLE_DAG: return Element(AnyValue());
      case RTABLE_CXDAG: {
        DAG re = SoftwarePart();
        return Element(DagPair{re, SoftwarePart()});
      }
      case RTABLE_INTEGER8: return Element((int8_t)Integer());
      case RTABLE_INTEGER16: return Element((int16_t)Integer());
      case RTABLE_INTEGER32: return Element((int32_t)Integer());
      case RTABLE_INTEGER64: return Element(Integer());
      case RTABLE_FLOAT64: return Element(Double());
      case RTABLE_FLOAT32: return Element((float)Double());
      default: {
        double re = Double();
        return Element(Pair{re, Imaginary()});
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

bool SameElement(int code, const Element &a, const Element &b) {
  switch (code) {
    case RTABLE_DAG: return Print(a.word(0)) == Print(b.word(0));
    case RTABLE_CXDAG: return Print(a.word(0)) == Print(b.word(0)) && Print(a.word(1)) == Print(b.word(1));
    default: return memcmp(a.bytes, b.bytes, (size_t)GetRtableElementSize(code)) == 0;
  }
}

TEST_F(ElementOps, EveryConverterFollowsTheStoreRule) {
  constexpr uint64_t kSeed = 20261229;
  constexpr int kValuesPerPair = 60;
  SourceMaker make(kSeed);
  for (int destination = 0; destination <= kRtableMaxDatatypeCode; destination++) {
    for (int source = 0; source <= kRtableMaxDatatypeCode; source++) {
      for (int k = 0; k < kValuesPerPair; k++) {
        Element from = make.Make(source);
        Outcome got = Convert(destination, source, from);
        Outcome want = StoreByModelRule(destination, source, from);
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ": " + kCodeNames[source] + " [" + Describe(source, from) +
                     "] into " + kCodeNames[destination]);
        ASSERT_EQ(got.error, want.error);
        if (want.error.empty()) {
          ASSERT_TRUE(SameElement(destination, got.element, want.element))
              << Describe(destination, got.element) << " <> " << Describe(destination, want.element);
        }
      }
    }
  }
}

// ---- Equality ----

TEST_F(ElementOps, FloatEquality) {
  struct Case {
    uint64_t a, b;
    Word equal;
  } doubles[] = {
      {DoubleBits(0.0), DoubleBits(-0.0), 1},
      {DoubleBits(1.5), DoubleBits(1.5), 1},
      {DoubleBits(1.5), DoubleBits(-1.5), 0},
      {kIEEEQuietNaNBits, 0x7FF8000000000123ull, 1},      // two quiet NaNs
      {kIEEEQuietNaNBits, 0xFFF8000000000000ull, 1},      // either sign
      {kIEEENilZeroBits, kIEEENilZeroBits, 0},           // the pattern, even with itself
      {kIEEENilZeroBits | kIEEENegZeroBits, kIEEEQuietNaNBits, 0},
      {kIEEESignalNaNBits, kIEEESignalNaNBits, 0},       // not quiet
      {kIEEEPosInfinityBits, kIEEEPosInfinityBits, 1},
  };
  for (const Case &c : doubles) {
    double a = std::bit_cast<double>(c.a), b = std::bit_cast<double>(c.b);
    EXPECT_EQ(EqualElementsFloat64(nullptr, &a, &b), c.equal) << c.a << " " << c.b;
    Pair x{a, 1.0}, y{b, 1.0}, u{1.0, a}, v{1.0, b};
    EXPECT_EQ(EqualElementsComplex(nullptr, &x, &y), c.equal);
    EXPECT_EQ(EqualElementsComplex(nullptr, &u, &v), c.equal);
  }
  struct Case32 {
    uint32_t a, b;
    Word equal;
  } singles[] = {
      {0x00000000u, 0x80000000u, 1}, {0x7FC00000u, 0x7FC00001u, 1}, {0x7FFFFFFFu, 0x7FFFFFFFu, 0},
      {0xFFFFFFFFu, 0x7FC00000u, 0}, {0x7FA00000u, 0x7FA00000u, 0},
  };
  for (const Case32 &c : singles) {
    float a = std::bit_cast<float>(c.a), b = std::bit_cast<float>(c.b);
    EXPECT_EQ(EqualElementsFloat32(nullptr, &a, &b), c.equal) << c.a << " " << c.b;
  }
  Pair p{1.0, 2.0}, q{1.0, 3.0};
  EXPECT_EQ(EqualElementsComplex(nullptr, &p, &q), 0u);
}

TEST_F(ElementOps, IntegerAndDagEquality) {
  int8_t a = -3, b = -3, c = 4;
  EXPECT_EQ(EqualElementsInteger8(nullptr, &a, &b), 1u);
  EXPECT_EQ(EqualElementsInteger8(nullptr, &a, &c), 0u);
  int64_t d = INT64_MIN, e = INT64_MIN;
  EXPECT_EQ(EqualElementsInteger64(nullptr, &d, &e), 1u);
  // DAGs compare by value across numeric types; a null word is 0.
  DAG x = Value("2"), y = Value("2.0"), z = nullptr, zero = Value("0");
  EXPECT_EQ(EqualElementsDag(nullptr, &x, &y), 1u);
  EXPECT_EQ(EqualElementsDag(nullptr, &z, &zero), 1u);
  EXPECT_EQ(EqualElementsDag(nullptr, &x, &zero), 0u);
  DagPair u{Value("1."), Value("2.")}, v{Value("1."), Value("2.")}, w{Value("1."), Value("3.")};
  EXPECT_EQ(EqualElementsCxDag(nullptr, &u, &v), 1u);
  EXPECT_EQ(EqualElementsCxDag(nullptr, &u, &w), 0u);
}

// ---- Zero tests and counts ----

TEST_F(ElementOps, DagZeros) {
  _ThreadLocalData *state = CurrentThreadState();
  AssignFromKernel(naminstall("zeroName"), Value("0."), state);
  AssignFromKernel(naminstall("T"), Value("table([1 = 0])"), state);
  struct Case {
    const char *text;
    int64_t zero;         // IsZeroElementDag
    int64_t numericZero;  // the rule CountNumericNonZeroDag counts by
  } cases[] = {
      {"0", 1, 1},       {"0.", 1, 1},         {"-0.", 1, 1},         {"1/3", 0, 0},
      {"x", 0, 0},       {"zeroName", 1, 0},   {"T[1]", 1, 0},        {"undefined", 0, 0},
      {"Float(undefined)", 0, 0}, {"[0]", 0, 0}, {"5", 0, 0},
  };
  for (const Case &c : cases) {
    DAG x = builtin_test::Parse(c.text);
    if (std::string(c.text) != "zeroName" && std::string(c.text) != "T[1]")
      x = Simplify(eval(x, nullptr, state), 1, state);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsZeroElementDag(nullptr, x), c.zero);
    int64_t counted = 0, numeric = 0;
    CountNonZeroElementDag(&counted, x);
    CountNumericNonZeroDag(&numeric, x);
    EXPECT_EQ(counted, 1 - c.zero);
    EXPECT_EQ(numeric, 1 - c.numericZero);
  }
  // The words of both encodings of 0, HFLOATs of either zero, never a NaN,
  // and a word never written.
  for (DAG x : {(DAG)(Word)1, (DAG)(Word)kNegativeZeroWord, HardwareOf(0.0), HardwareOf(-0.0), (DAG) nullptr})
    EXPECT_TRUE(IsDagZero(x));
  EXPECT_FALSE(IsDagZero(HardwareOf(NAN)));
  EXPECT_TRUE(IsDagZero(Complex(SoftFloatZero, SoftFloatNegZero)));
  EXPECT_TRUE(IsDagZero(new3(DagTypeBits(COMPLEX), ImmediateInt(0), HardwareOf(-0.0))));
  EXPECT_FALSE(IsDagZero(new3(DagTypeBits(COMPLEX), ImmediateInt(0), ImmediateInt(1))));
  EXPECT_FALSE(IsDagZero(new3(DagTypeBits(COMPLEX), Value("2."), SoftFloatZero)));
  EXPECT_FALSE(IsDagZero(new3(DagTypeBits(COMPLEX), Value("1/2"), ImmediateInt(0))));
  DAG hnil = new3(DagTypeBits(COMPLEX), HardwareOf(0.0), HardwareOf(kIEEENilZero));
  EXPECT_FALSE(IsDagZero(hnil));
  EXPECT_TRUE(IsDagZero(new2(DagTypeBits(COMPLEX), HardwareOf(-0.0))));
  EXPECT_FALSE(IsDagZero(new2(DagTypeBits(COMPLEX), ImmediateInt(2))));
  // A one-part COMPLEX of a nonzero part, a name that evaluates to 0 and a
  // name with no value through the table slots.
  EXPECT_EQ(IsZeroElementTable[RTABLE_DAG](nullptr, builtin_test::Parse("unassignedName")), 0);
  EXPECT_EQ(CountNumericNonZeroTable[RTABLE_DAG], CountNumericNonZeroDag);
}

TEST_F(ElementOps, HardwareZeros) {
  struct Case {
    int code;
    Element e;
    int64_t zero;
  } cases[] = {
      {RTABLE_INTEGER8, Element(int8_t(0)), 1},   {RTABLE_INTEGER8, Element(int8_t(-1)), 0},
      {RTABLE_INTEGER16, Element(int16_t(0)), 1}, {RTABLE_INTEGER32, Element(int32_t(7)), 0},
      {RTABLE_INTEGER64, Element(int64_t(0)), 1}, {RTABLE_INTEGER64, Element(INT64_MIN), 0},
      {RTABLE_FLOAT64, Element(-0.0), 1},         {RTABLE_FLOAT64, Element(NAN), 0},
      {RTABLE_FLOAT64, Element(1e-320), 0},       {RTABLE_FLOAT32, Element(-0.0f), 1},
      {RTABLE_FLOAT32, Element(NAN), 0},          {RTABLE_COMPLEX, Element(Pair{0.0, -0.0}), 1},
      {RTABLE_COMPLEX, Element(Pair{0.0, kIEEENilZero}), 0},
      {RTABLE_COMPLEX, Element(Pair{1.0, 0.0}), 0},
      {RTABLE_CXDAG, Element(DagPair{SoftFloatZero, SoftFloatNegZero}), 1},
      {RTABLE_CXDAG, Element(DagPair{nullptr, nullptr}), 1},
      {RTABLE_CXDAG, Element(DagPair{ImmediateInt(0), SoftFloatZero}), 0},
      {RTABLE_CXDAG, Element(DagPair{SoftFloatZero, SoftFloatOne}), 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(kCodeNames[c.code]) + " " + Describe(c.code, c.e));
    EXPECT_EQ(IsZeroElementTable[c.code](nullptr, c.e.bytes), c.zero);
    int64_t counter = 5;
    EXPECT_EQ(CountNonZeroElementTable[c.code](&counter, c.e.bytes), 1);
    EXPECT_EQ(counter, 5 + 1 - c.zero);
    counter = 0;
    CountNumericNonZeroTable[c.code](&counter, c.e.bytes);
    EXPECT_EQ(counter, 1 - c.zero);
  }
}

// ---- Visits and fetches ----

struct Seen {
  std::vector<std::string> values;
  int64_t answer = 1;
};

int64_t RecordValue(void *data, DAG value, void *element) {
  auto *seen = static_cast<Seen *>(data);
  seen->values.push_back(Print(value));
  // A test may write through the address: for datatype anything it is a copy.
  *static_cast<DAG *>(element) = ImmediateInt(99);
  return seen->answer;
}

TEST_F(ElementOps, VisitElementHandsOverSimplifiedDags) {
  Seen seen;
  seen.answer = 7;
  RtableElementVisitor visitor{RecordValue, &seen};
  DAG word = Value("x+1");
  EXPECT_EQ(VisitElementTable[RTABLE_DAG](&visitor, word), 7);
  int64_t big = INT64_MAX;
  Element z(Pair{1.5, -2.0});
  VisitElementTable[RTABLE_INTEGER64](&visitor, &big);
  VisitElementTable[RTABLE_COMPLEX](&visitor, z.bytes);
  ASSERT_EQ(seen.values.size(), 3u);
  EXPECT_EQ(seen.values[0], "x+1");
  EXPECT_EQ(seen.values[1], "9223372036854775807");
  EXPECT_EQ(seen.values[2], "1.5-2.*I");
  // The raw elements were handed over themselves.
  EXPECT_EQ(big, 99 * 2 + 1);
}

TEST_F(ElementOps, FetchFromNagSparseValueArea) {
  RtableSettings s = rtable_test::DefaultSettings();
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 4;
  s.numDims = 2;
  int64_t bounds[4] = {1, 3, 1, 3};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  ASSERT_TRUE(RtableIsNagSparse(r));
  ASSERT_GE(RtableStorageSize(r), 2);
  double *values = reinterpret_cast<double *>(static_cast<int64_t *>(RtableData(r)) + 2 * RtableStorageSize(r));
  values[1] = 2.5;
  DAG x = FetchElementAsDagFloat64(r, 1, CurrentThreadState());
  EXPECT_TRUE(IsType(x, HFLOAT));
  EXPECT_EQ(HFloatValue(x), 2.5);
  EXPECT_TRUE(IsSimplified(x));
}

struct PairLog {
  DAG replacement = nullptr;
  Word answer = 1;
  std::vector<std::string> seen;
};

Word ReplaceFirst(void *data, void *a, void *b) {
  auto *log = static_cast<PairLog *>(data);
  log->seen.push_back(Print(*static_cast<DAG *>(a)) + " " + Print(*static_cast<DAG *>(b)));
  if (log->replacement != nullptr) *static_cast<DAG *>(a) = log->replacement;
  return log->answer;
}

TEST_F(ElementOps, PairAdapterStoresTheReplacementBack) {
  PairLog log;
  RtablePairVisitor visitor{};
  rtable_test::RtableWords words;
  words.datatype = RTABLE_INTEGER8;
  visitor.first = rtable_test::HandBuiltRtable(words);
  visitor.userData = &log;
  visitor.callbacks[0] = ReplaceFirst;
  int8_t a = 3, b = -4;
  EXPECT_EQ(VisitElementPairInteger8(&visitor, &a, &b), 1u);
  EXPECT_EQ(a, 3);
  log.replacement = Value("100");
  EXPECT_EQ(VisitElementPairInteger8(&visitor, &a, &b), 1u);
  EXPECT_EQ(a, 100);
  log.replacement = Value("1000");
  EXPECT_EQ(Raised([&] { VisitElementPairInteger8(&visitor, &a, &b); }), StoreError("1000", 2));
  EXPECT_EQ(a, 100);
  // A stop writes nothing.
  log.replacement = Value("5");
  log.answer = 0;
  EXPECT_EQ(VisitElementPairInteger8(&visitor, &a, &b), 0u);
  EXPECT_EQ(a, 100);
  ASSERT_EQ(log.seen.size(), 4u);
  EXPECT_EQ(log.seen[0], "3 -4");

  // Datatype anything stores back through the first rtable's expression.
  words.datatype = RTABLE_DAG;
  words.datatypeExpr = "integer";
  visitor.first = rtable_test::HandBuiltRtable(words);
  log.answer = 1;
  log.replacement = Value("2.5");
  DAG x = Value("1"), y = Value("2");
  EXPECT_EQ(Raised([&] { VisitElementPairDag(&visitor, &x, &y); }), "unable to store '2.5' when datatype=integer");
  log.replacement = Value("7");
  VisitElementPairDag(&visitor, &x, &y);
  EXPECT_EQ(x, ImmediateInt(7));

  // complex[8] goes through the complex coercion.
  words.datatype = RTABLE_COMPLEX;
  visitor.first = rtable_test::HandBuiltRtable(words);
  log.replacement = Complex(ImmediateInt(2), ImmediateInt(3));
  Pair p{1.0, 0.0}, q{0.0, 0.0};
  VisitElementPairComplex(&visitor, &p, &q);
  EXPECT_EQ(p.re, 2.0);
  EXPECT_EQ(p.im, 3.0);
}

// ---- Gathers ----

DAG IntegerVector(int code, const std::vector<int64_t> &values, std::vector<std::string> options = {}) {
  RtableSettings s = rtable_test::DefaultSettings();
  s.datatypeCode = code;
  s.datatypeExpr = MakeRtableDatatypeExpr(code, naminstall("anything"), false);
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = 1;
  int64_t bounds[2] = {1, (int64_t)values.size()};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  for (size_t k = 0; k < values.size(); k++) StoreRtablePos(r, (int64_t)k, NewInteger(values[k]));
  return r;
}

TEST_F(ElementOps, GatherByIndex) {
  DAG A = IntegerVector(RTABLE_INTEGER8, {10, 20, 30});
  struct Case {
    int8_t index;
    std::string error;
    int8_t result;
  } cases[] = {{1, "", 10}, {3, "", 30}, {-1, "", 30}, {-3, "", 10}, {0, "index out of bounds", 0},
               {4, "index out of bounds", 4}, {-4, "index out of bounds", -4}};
  for (const Case &c : cases) {
    int8_t e = c.index;
    EXPECT_EQ(Raised([&] { GatherElementTable[RTABLE_INTEGER8](A, &e); }), c.error) << (int)c.index;
    EXPECT_EQ(e, c.error.empty() ? c.result : c.index);
  }
  // Floats are truncated toward zero; NaN and huge values name no place.
  DAG F = IntegerVector(RTABLE_FLOAT64, {5, 6, 7});
  for (double index : {2.9, -1.5}) {
    double e = index;
    GatherElementFloat64(F, &e);
    EXPECT_EQ(e, index > 0 ? 6.0 : 7.0);
  }
  for (double index : {(double)NAN, 1e300, -1e300, 0.5}) {
    double e = index;
    EXPECT_EQ(Raised([&] { GatherElementFloat64(F, &e); }), "index out of bounds");
  }
  Pair z{-2.0, 5.0};
  DAG C = IntegerVector(RTABLE_COMPLEX, {1, 2, 3});
  GatherElementComplex(C, &z);
  EXPECT_EQ(z.re, 2.0);
  // Datatype anything wants integers.
  DAG D = IntegerVector(RTABLE_DAG, {4, 5});
  DAG w = Value("1/2");
  EXPECT_EQ(Raised([&] { GatherElementDag(D, &w); }), "integer indices expected inside array index");
  w = Value("2");
  GatherElementDag(D, &w);
  EXPECT_EQ(w, ImmediateInt(5));
  DagPair s{Value("2.7"), SoftFloatZero};
  DAG S = IntegerVector(RTABLE_CXDAG, {1, 2});
  GatherElementCxDag(S, &s);
  EXPECT_EQ(Print(s.re), "2.");
}

TEST_F(ElementOps, GatherThroughTheAccessors) {
  // A Matrix read flat in column-major order, through its indexing function.
  DAG M = Value("rtable(symmetric, 1..2, 1..2, [[1, 2], [2, 4]], datatype = integer[4], subtype = Matrix)");
  ASSERT_TRUE(RtableHasIndexingFunctions(M));
  int32_t e = 2;
  GatherElementInteger32(M, &e);
  EXPECT_EQ(e, 2);  // (2, 1) mirrors (1, 2)
  e = -1;
  GatherElementInteger32(M, &e);
  EXPECT_EQ(e, 4);
  e = 5;
  EXPECT_EQ(Raised([&] { GatherElementInteger32(M, &e); }), "index out of bounds");
  // A place the storage does not keep is the accessor's to refuse.
  DAG T = Value("rtable(1..2, 1..2, [[1, 2], [0, 4]], storage = triangular[upper], subtype = Matrix)");
  DAG w = ImmediateInt(2);
  EXPECT_EQ(Raised([&] { GatherElementDag(T, &w); }), "unable to lookup index (2, 1) -- not in storage");
  EXPECT_EQ(w, ImmediateInt(2));
  DAG U = Value("rtable(triangular[upper], 1..2, 1..2, [[1, 2], [0, 4]], subtype = Matrix)");
  GatherElementDag(U, &w);
  EXPECT_EQ(w, ImmediateInt(0));
  w = ImmediateInt(3);
  GatherElementDag(U, &w);
  EXPECT_EQ(w, ImmediateInt(2));
}

// ---- Random elements ----

uint64_t Replay(uint32_t seed, const std::function<uint64_t(_ThreadLocalData *)> &draws) {
  _ThreadLocalData *state = CurrentThreadState();
  SeedRandomWord(state, seed);
  return draws(state);
}

TEST_F(ElementOps, RandomDrawsFromTheThreadsStream) {
  _ThreadLocalData *state = CurrentThreadState();
  constexpr uint32_t kSeed = 4242;
  IntegerRandomRange dense{1.0, -10, 10, 21};
  // Density 1.0 draws no density number: the same values as the formula on
  // the raw stream.
  SeedRandomWord(state, kSeed);
  int32_t got[4];
  for (int32_t &g : got) EXPECT_EQ(RandomElementTable[RTABLE_INTEGER32](&dense, &g), 1);
  SeedRandomWord(state, kSeed);
  for (int32_t g : got) EXPECT_EQ(g, (int32_t)(NextRandom31(state) % 21) - 10);

  // Below 1.0 each element costs one NextRandomDouble first.
  IntegerRandomRange sparse{0.5, 0, 99, 100};
  SeedRandomWord(state, kSeed);
  int64_t values[6];
  for (int64_t &v : values) RandomElementInteger64(&sparse, &v);
  SeedRandomWord(state, kSeed);
  for (int64_t v : values) {
    double u = NextRandomDouble(state);
    EXPECT_EQ(v, u <= 0.5 ? (int64_t)(NextRandom63(state) % 100) : 0);
  }

  // The whole 64-bit range has 2^64 values: its count wraps to 0.
  IntegerRandomRange all{1.0, INT64_MIN, INT64_MAX, 0};
  SeedRandomWord(state, kSeed);
  int64_t any;
  RandomElementInteger64(&all, &any);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(any, (int64_t)(NextRandom63(state) + (uint64_t)INT64_MIN));

  // Raw draws without a range; complex parts real first.
  SeedRandomWord(state, kSeed);
  Pair z;
  RandomElementComplex(nullptr, &z);
  int8_t small;
  RandomElementInteger8(nullptr, &small);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(z.re, (double)NextRandom63(state));
  EXPECT_EQ(z.im, (double)NextRandom63(state));
  EXPECT_EQ(small, (int8_t)NextRandom31(state));

  // Datatype anything and complex(sfloat): integers and software floats.
  SeedRandomWord(state, kSeed);
  DAG word;
  RandomElementDag(&dense, &word);
  DagPair parts;
  RandomElementCxDag(&dense, &parts);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(word, ImmediateInt((int64_t)(NextRandom63(state) % 21) - 10));
  EXPECT_EQ(Print(parts.re), Print(SoftwareOf((double)((int64_t)(NextRandom63(state) % 21) - 10))));
  IntegerRandomRange none{0.0, 1, 5, 5};
  RandomElementDag(&none, &word);
  RandomElementCxDag(&none, &parts);
  EXPECT_EQ(word, ImmediateInt(0));
  EXPECT_EQ(parts.re, SoftFloatZero);
  EXPECT_EQ(parts.im, SoftFloatZero);
}

TEST_F(ElementOps, FloatRandomDraws) {
  _ThreadLocalData *state = CurrentThreadState();
  constexpr uint32_t kSeed = 77;
  FloatRandomRange range{1.0, -1.0, 3.0, 4.0};
  SeedRandomWord(state, kSeed);
  double d;
  float f;
  Pair z;
  // Every member answers 1: a fill never stops early.
  EXPECT_EQ(FRandomElementTable[RTABLE_FLOAT64](&range, &d), 1);
  EXPECT_EQ(FRandomElementTable[RTABLE_FLOAT32](&range, &f), 1);
  EXPECT_EQ(FRandomElementTable[RTABLE_COMPLEX](&range, &z), 1);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(d, NextRandomDouble(state) * 4.0 - 1.0);
  EXPECT_EQ(f, (float)((double)(float)NextRandomDouble(state) * 4.0 - 1.0));
  double re = NextRandomDouble(state) * 4.0 - 1.0;
  EXPECT_EQ(z.re, re);
  EXPECT_EQ(z.im, NextRandomDouble(state) * 4.0 - 1.0);

  // The integer datatypes scale the integer generator's output, truncated;
  // a value beyond the element's range stays at its nearest end.
  FloatRandomRange unit{1.0, 0.0, 1.0, 1.0};
  SeedRandomWord(state, kSeed);
  int8_t b;
  FRandomElementInteger8(&unit, &b);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(b, (int8_t)(uint8_t)NextRandom31(state));
  FloatRandomRange huge{1.0, 1e6, 2e6, 1e6};
  int8_t clamped;
  int64_t wide;
  FRandomElementInteger8(&huge, &clamped);
  FRandomElementInteger64(&huge, &wide);
  EXPECT_EQ(clamped, 127);
  EXPECT_EQ(wide, std::numeric_limits<int64_t>::max());
  FloatRandomRange half{1.0, 0.0, 1.0, 0.5};
  SeedRandomWord(state, kSeed);
  int32_t t;
  FRandomElementInteger32(&half, &t);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(t, (int32_t)((double)NextRandom31(state) * 0.5));

  // Rejected elements of the DAG datatypes are software float zeros.
  FloatRandomRange never{0.0, 0.0, 1.0, 1.0};
  DAG word = nullptr;
  EXPECT_EQ(FRandomElementDag(&never, &word), 1);
  EXPECT_EQ(word, SoftFloatZero);
  SeedRandomWord(state, kSeed);
  FRandomElementDag(nullptr, &word);
  SeedRandomWord(state, kSeed);
  EXPECT_EQ(Print(word), Print(SoftwareOf(NextRandomDouble(state))));
  (void)Replay;
}

// ---- The index-walker callback over hashed sparse rtables ----

TEST_F(ElementOps, StopAtUnstoredIndex) {
  DAG V = Value("rtable(1..4, {2 = 7}, storage = sparse)");
  ASSERT_TRUE(RtableIsHashedSparse(V));
  DAG found = nullptr;
  EXPECT_EQ(StopAtUnstoredIndex(&found, V, new2(DagTypeBits(EXPSEQ), ImmediateInt(2))), 1);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(StopAtUnstoredIndex(&found, V, new2(DagTypeBits(EXPSEQ), ImmediateInt(3))), 0);
  EXPECT_EQ(Print(found), "3");
  DAG M = Value("rtable(1..2, 1..2, {(1, 2) = 5}, storage = sparse)");
  found = nullptr;
  EXPECT_EQ(StopAtUnstoredIndex(&found, M, new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2))), 1);
  EXPECT_EQ(StopAtUnstoredIndex(&found, M, new3(DagTypeBits(EXPSEQ), ImmediateInt(2), ImmediateInt(1))), 0);
  EXPECT_EQ(Print(found), "2, 1");
}

}  // namespace
