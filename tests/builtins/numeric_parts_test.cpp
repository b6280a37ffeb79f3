// max/min, Re/Im, abs and trunc where the language cannot reach them yet:
// hardware-float rtables (values, positions, NaNs, complex elements) and
// hardware floats of special bit patterns (the no-imaginary-part pattern,
// signalling and quiet NaNs).
#include <bit>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "builtin_test_support.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/rtable.h"

using namespace builtin_test;

namespace {

constexpr int kMax = 381, kMin = 385, kIm = 269, kRe = 282, kAbs = 307, kTrunc = 453;

class NumericParts : public BuiltinTest {};

// A Fortran-order float[8] (or complex[8]: re, im pairs) Array of the given
// bounds (lower, upper pairs) holding the doubles.
DAG FloatArray(std::initializer_list<int64_t> bounds, const std::vector<double> &values, bool complex = false) {
  int dimensions = int(bounds.size() / 2);
  Word words = 2 * Word(dimensions > 4 ? dimensions : 4) + kRtableBoundsWord;
  int64_t pairs[2 * kRtableMaxDims];
  int i = 0;
  for (int64_t b : bounds) pairs[i++] = b;
  DAG r = NewRectangularRtable(complex ? RTABLE_COMPLEX : RTABLE_FLOAT64, RTABLE_ARRAY, false, (int)dimensions, pairs);
  double *data = RtableDoubles(r);
  for (size_t j = 0; j < values.size(); j++) data[j] = values[j];
  ProtectFromGC(r);
  return r;
}

DAG One(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }

DAG CallIndexed(int code, const char *option, DAG args) {
  DAG head = new3(DagTypeBits(TABLEREF), naminstall(code == kMax ? "max" : "min"), One(naminstall(option)));
  return EvalBuiltin(nullptr, args, NewBuiltinProcedure(code), head, code, CurrentThreadState());
}

DAG HFloatOfBits(uint64_t bits) { return NewHFloat(std::bit_cast<double>(bits)); }
uint64_t BitsOf(DAG x) { return uint64_t(x[1]); }

TEST_F(NumericParts, MaxMinOfFloatArrays) {
  DAG a = FloatArray({1, 4}, {2.5, -7.0, 4.0, 4.0});
  EXPECT_EQ(Print(Call(kMax, One(a))), "4.");
  EXPECT_EQ(Print(Call(kMin, One(a))), "-7.");
  EXPECT_EQ(Print(Call(kMax, new3(DagTypeBits(EXPSEQ), a, ImmediateInt(10)))), "10");
  EXPECT_EQ(Print(CallIndexed(kMax, "index", One(a))), "3");  // the first of equal values
  EXPECT_EQ(Print(CallIndexed(kMin, "index", One(a))), "2");
  // Fortran order: storage position 2 of a 2 x 2 Array is (1, 2).
  DAG m = FloatArray({1, 2, 0, 1}, {1.0, 3.0, 9.0, 4.0});
  EXPECT_EQ(Print(CallIndexed(kMax, "index", One(m))), "1, 1");
  EXPECT_EQ(Print(CallIndexed(kMin, "index", One(m))), "1, 0");
}

TEST_F(NumericParts, UndefinedElementsOfFloatArrays) {
  DAG c = FloatArray({1, 3}, {1.0, kIEEEQuietNaN, 3.0});
  EXPECT_TRUE(std::isnan(HFloatValue(Call(kMax, One(c)))));
  EXPECT_EQ(Print(CallIndexed(kMax, "defined", One(c))), "3.");
  EXPECT_EQ(Print(CallIndexed(kMax, "index", One(c))), "2");
  // An infinity of the direction wins over undefined.
  DAG d = FloatArray({1, 2}, {kIEEEPosInfinity, kIEEEQuietNaN});
  EXPECT_EQ(BitsOf(Call(kMax, One(d))), kIEEEPosInfinityBits);
  EXPECT_TRUE(std::isnan(HFloatValue(Call(kMin, One(d)))));
  // Only NaNs under defined: nothing gave a value.
  DAG n = FloatArray({1, 1}, {kIEEEQuietNaN});
  EXPECT_EQ(Print(CallIndexed(kMax, "defined", One(n))), "-infinity");
}

TEST_F(NumericParts, EmptyAndComplexArrays) {
  DAG e = FloatArray({1, 0}, {});
  EXPECT_EQ(Print(Call(kMax, One(e))), "-infinity");
  EXPECT_EQ(Raised([&] { CallIndexed(kMax, "index", One(e)); }),
            "invalid input: no index for max or min element of an empty Array");
  DAG z = FloatArray({1, 2}, {1.0, 0.0, 5.0, -0.0}, true);
  EXPECT_EQ(Print(Call(kMax, One(z))), "5.-0.*I");
  EXPECT_EQ(Print(CallIndexed(kMin, "index", One(z))), "1");
  DAG w = FloatArray({1, 1}, {1.0, 2.0}, true);
  EXPECT_EQ(Raised([&] { Call(kMax, One(w)); }), "complex argument to max/min");
}

TEST_F(NumericParts, PartsAndAbsOfFloatArrays) {
  DAG a = FloatArray({1, 2}, {-1.5, 2.0});
  EXPECT_EQ(Call(kRe, One(a)), a);
  DAG im = Call(kIm, One(a));
  ASSERT_TRUE(IsType(im, RTABLE));
  EXPECT_EQ(RtableDatatypeCodeOf(im), RTABLE_FLOAT64);
  EXPECT_EQ(RtableDoubles(im)[0], 0.0);
  EXPECT_EQ(RtableDoubles(im)[1], 0.0);
  DAG abs = Call(kAbs, One(a));
  EXPECT_EQ(RtableDoubles(abs)[0], 1.5);
  EXPECT_EQ(RtableDoubles(a)[0], -1.5);  // the argument is left alone
  DAG z = FloatArray({1, 2}, {3.0, 4.0, -1.0, 0.5}, true);
  DAG re = Call(kRe, One(z)), imz = Call(kIm, One(z));
  EXPECT_EQ(RtableDatatypeCodeOf(re), RTABLE_FLOAT64);
  EXPECT_EQ(RtableDoubles(re)[1], -1.0);
  EXPECT_EQ(RtableDoubles(imz)[0], 4.0);
  DAG modulus = Call(kAbs, One(z));
  EXPECT_EQ(RtableDoubles(modulus)[0], 5.0);
  EXPECT_EQ(RtableDoubles(modulus)[1], 0.0);
}

DAG TruncStandIn(DAG args, void *) {
  return newFUNCTION(naminstall("LIBRARY"), args);
}

TEST_F(NumericParts, TruncOfSpecialHardwareFloats) {
  ASSERT_TRUE(RegisterLibraryRoutine("simpl/", "trunc", TruncStandIn, nullptr));
  // The no-imaginary-part pattern (either sign) and a signalling NaN reach
  // the core, which answers a NaN unchanged.
  for (uint64_t bits : {kIEEENilZeroBits, kIEEENilZeroBits | kIEEENegZeroBits, kIEEESignalNaNBits}) {
    DAG x = HFloatOfBits(bits);
    DAG r = Call(kTrunc, One(x));
    ASSERT_TRUE(IsType(r, HFLOAT)) << std::hex << bits;
    EXPECT_EQ(BitsOf(r), bits);
  }
  for (uint64_t bits : {kIEEEQuietNaNBits, kIEEEQuietNaNBits | kIEEENegZeroBits, kIEEEPosInfinityBits,
                        kIEEENegInfinityBits}) {
    DAG r = Call(kTrunc, One(HFloatOfBits(bits)));
    EXPECT_TRUE(IsType(r, FUNCTION)) << std::hex << bits;
  }
  EXPECT_EQ(Print(Call(kTrunc, One(NewHFloat(-0.0)))), "0");
  UnregisterLibraryRoutine("simpl/", "trunc");
}

TEST_F(NumericParts, RealValuedAndSignedZeroParts) {
  EXPECT_TRUE(IsRealValued(ImmediateInt(3)));
  EXPECT_TRUE(IsRealValued(NewHFloat(kIEEEQuietNaN)));
  EXPECT_TRUE(IsRealValued(new3(DagTypeBits(COMPLEX), ImmediateInt(1), SoftFloatZero)));
  EXPECT_TRUE(IsRealValued(InfinityName()));
  EXPECT_TRUE(IsRealValued(new3(DagTypeBits(COMPLEX), ImmediateInt(1), NewHFloat(-0.0))));
  EXPECT_FALSE(IsRealValued(new3(DagTypeBits(COMPLEX), ImmediateInt(1), ImmediateInt(1))));
  EXPECT_FALSE(IsRealValued(new2(DagTypeBits(COMPLEX), NewHFloat(2.5))));
  // The hardware zero beside a hardware float, by bits.
  DAG z = Call(kIm, One(NewHFloat(2.5)));
  ASSERT_TRUE(IsType(z, HFLOAT));
  EXPECT_EQ(BitsOf(z), 0u);
  EXPECT_EQ(Call(kIm, One(NewHFloat(2.5))), HardFloatZero);
  EXPECT_EQ(Call(kIm, One(Parse("2.5"))), SoftFloatZero);
}

}  // namespace
