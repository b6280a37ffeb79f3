// The base-2 split of the bit patterns the language cannot write: the
// no-imaginary-part pattern and signalling NaNs read as numbers with the
// biased exponent 2047, their sign from the sign bit.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "platform/hfloat_support.h"

using namespace builtin_test;

namespace {

class FloatInspection : public BuiltinTest {
 protected:
  std::string Split(uint64_t bits) {
    DAG args = new3(DagTypeBits(EXPSEQ), NewHFloat(std::bit_cast<double>(bits)), ImmediateInt(2));
    DAG head = naminstall("SFloatMantissa");
    return Print(FloatInspectionBuiltin(286, args, head)) + " " + Print(FloatInspectionBuiltin(285, args, head));
  }
};

TEST_F(FloatInspection, PatternsThatAreNumbers) {
  EXPECT_EQ(Split(kIEEENilZeroBits), "9007199254740991 972");
  EXPECT_EQ(Split(kIEEENilZeroBits | kIEEENegZeroBits), "-9007199254740991 972");
  EXPECT_EQ(Split(kIEEESignalNaNBits), "5629499534213120 972");
  EXPECT_EQ(Split(kIEEESignalNaNBits | kIEEENegZeroBits), "-5629499534213120 972");
  EXPECT_EQ(Split(kIEEEQuietNaNBits | kIEEENegZeroBits), "1 undefined");
}

TEST_F(FloatInspection, NegativeZeroMantissaIsTheNegativeZeroInteger) {
  DAG args = new3(DagTypeBits(EXPSEQ), NewHFloat(kIEEENegZero), ImmediateInt(2));
  EXPECT_EQ(FloatInspectionBuiltin(286, args, naminstall("SFloatMantissa")), DagOp(SoftFloatNegZero, 1));
}

}  // namespace
