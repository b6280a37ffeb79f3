// The floating-point conversions of the kernel's printf: software floats
// written from their decimal digits under each Rounding, the special values,
// flags, widths and precisions, hardware floats, and the errors.
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "../numbers/number_builders.h"
#include "io/io.h"
#include "numbers/numbers.h"

namespace {

using namespace numbertest;
using builtin_test::Raised;

class FormatFloats : public builtin_test::BuiltinTest {
 protected:
  std::string Format(const char *format, DAG arguments) { return DagText(FormatViaIolib(format, arguments)); }
  std::string Format(const char *format, DAG arguments, DAG rounding) {
    WorkingRounding scope(rounding, CurrentThreadState());
    return Format(format, arguments);
  }
  DAG Nearest() { return NumericNames[kNameNearest]; }
  DAG Simple() { return NumericNames[kNameSimple]; }
};

TEST_F(FormatFloats, SoftwareFloatsUnderEachRounding) {
  struct Case {
    const char *format;
    DAG f;
    const char *nearest, *simple, *zero, *up, *down;
  } cases[] = {
      {"%f", F(15, -1), "1.500000", "1.500000", "1.500000", "1.500000", "1.500000"},
      {"%.0f", F(25, -1), "2", "3", "2", "3", "2"},
      {"%.2f", F(125, -3), "0.12", "0.13", "0.12", "0.13", "0.12"},
      {"%.2f", F(-125, -3), "-0.12", "-0.13", "-0.12", "-0.12", "-0.13"},
      {"%.3f", F(6, -4), "0.001", "0.001", "0.000", "0.001", "0.000"},
      {"%.3f", F(6, -5), "0.000", "0.000", "0.000", "0.001", "0.000"},
      {"%.3f", F(-6, -5), "-0.000", "-0.000", "-0.000", "-0.000", "-0.001"},
      {"%.0f", F(3, -1), "0", "0", "0", "1", "0"},
      {"%.1f", F(995, -1), "99.5", "99.5", "99.5", "99.5", "99.5"},
      {"%.0f", F(995, -1), "100", "100", "99", "100", "99"},
      {"%e", F(123456, -3), "1.234560e+02", "1.234560e+02", "1.234560e+02", "1.234560e+02", "1.234560e+02"},
      {"%.3e", F(99951, -2), "9.995e+02", "9.995e+02", "9.995e+02", "9.996e+02", "9.995e+02"},
      {"%.1e", F(99951, -2), "1.0e+03", "1.0e+03", "9.9e+02", "1.0e+03", "9.9e+02"},
      {"%.2g", F(999, -2), "10", "10", "9.9", "10", "9.9"},
  };
  for (const Case &c : cases) {
    DAG modes[] = {Nearest(), Simple(), ImmediateInt(0), InfinityName(), NegativeInfinity};
    const char *expected[] = {c.nearest, c.simple, c.zero, c.up, c.down};
    for (int m = 0; m < 5; m++) {
      if (expected[m][0] == '\0') continue;
      EXPECT_EQ(Format(c.format, c.f, modes[m]), expected[m]) << c.format << " of " << Text(c.f) << " mode " << m;
    }
  }
}

TEST_F(FormatFloats, ExponentAndGeneralForms) {
  struct Case {
    const char *format;
    DAG f;
    const char *expected;
  } cases[] = {
      {"%E", F(123456, -3), "1.234560E+02"},
      {"%e", F(1, 150), "1.000000e+150"},
      {"%e", F(1, -150), "1.000000e-150"},
      {"%g", F(100000, 0), "100000"},
      {"%g", F(1, 6), "1e+06"},
      {"%g", F(1000000, 0), "1.00000e+06"},
      {"%g", F(1, -4), "0.0001"},
      {"%g", F(1, -5), "1e-05"},
      {"%G", F(1, -5), "1E-05"},
      {"%g", F(15, -1), "1.5"},
      {"%g", F(150, -2), "1.5"},
      {"%.0g", F(25, 0), "2e+01"},
      {"%g", F(0, 0), "0"},
      {"%f", F(0, 0), "0.000000"},
      {"%e", F(0, 0), "0.000000e+00"},
      {"%.3f", F(12345, 2), "1234500.000"},
  };
  for (const Case &c : cases) EXPECT_EQ(Format(c.format, c.f, Nearest()), c.expected) << c.format << " of " << Text(c.f);
}

TEST_F(FormatFloats, FlagsWidthsAndSpecialValues) {
  struct Case {
    const char *format;
    DAG f;
    const char *expected;
  } cases[] = {
      {"%08.3f", F(-15, -1), "-001.500"},
      {"%8.3f|", F(-15, -1), "  -1.500|"},
      {"%-8.3f|", F(-15, -1), "-1.500  |"},
      {"%+.2e", F(5, -1), "+5.00e-01"},
      {"% .2e", F(5, -1), " 5.00e-01"},
      {"%012.2e", F(-5, -1), "-0005.00e-01"},
      // The negative zero shows its minus only under the + flag.
      {"%+f", FloatMinusZero, "-0.000000"},
      {"%f", FloatMinusZero, "0.000000"},
      {"% f", FloatMinusZero, " 0.000000"},
      {"%+10.2f|", FloatMinusZero, "     -0.00|"},
      {"%+010.2f|", FloatMinusZero, "-000000.00|"},
      {"%e", FloatMinusZero, "0.000000e+00"},
      {"%+e", FloatMinusZero, "-0.000000e+00"},
      {"%+g", FloatMinusZero, "-0"},
      {"%f", FloatUndefined, "NaN"},
      {"%+6f|", FloatUndefined, "  +NaN|"},
      {"%+f", FloatPlusInfinity, "+Inf"},
      {"%5f|", FloatMinusInfinity, " -Inf|"},
      {"%-6g|", FloatPlusInfinity, "Inf   |"},
      {"%06f|", FloatPlusInfinity, "   Inf|"},
      {"[%f]%%", F(1, 0), "[1.000000]%"},
  };
  for (const Case &c : cases) EXPECT_EQ(Format(c.format, c.f, Nearest()), c.expected) << c.format << " of " << Text(c.f);
}

TEST_F(FormatFloats, OtherArguments) {
  EXPECT_EQ(Format("%*.*f", new4(DagTypeBits(EXPSEQ), I(8), I(2), F(314159, -5))), "    3.14");
  EXPECT_EQ(Format("%*f|", new3(DagTypeBits(EXPSEQ), I(-9), F(1, 0))), "1.000000 |");
  EXPECT_EQ(Format("%.1f", I(3)), "3.0");
  EXPECT_EQ(Format("%.3f", H(2.5)), "2.500");
  EXPECT_EQ(Format("%f", H(-kIEEEPosInfinity)), "-Inf");
  EXPECT_EQ(Format("%.2f and %.1e", new3(DagTypeBits(EXPSEQ), F(5, -1), H(1234.0))), "0.50 and 1.2e+03");
  // Beyond 60 digits a hardware float is written from its software form.
  EXPECT_EQ(Format("%.62f", H(0.5)).substr(0, 6), "0.5000");
  EXPECT_EQ(Format("%.61f", H(0.5)).size(), 63u);
}

TEST_F(FormatFloats, Errors) {
  EXPECT_EQ(Raised([&] { Format("%f", EmptyExpseq); }), "insufficient parameters for floating point format");
  EXPECT_EQ(Raised([&] { Format("%*f", EmptyExpseq); }), "insufficient parameters for `*` format");
  EXPECT_EQ(Raised([&] { Format("%.*f", EmptyExpseq); }), "insufficient parameters for `.*` format");
  EXPECT_EQ(Raised([&] { Format("%*f", new3(DagTypeBits(EXPSEQ), F(1, 0), F(1, 0))); }),
            "integer expected for `*` in format");
  EXPECT_EQ(Raised([&] { Format("%.*f", new3(DagTypeBits(EXPSEQ), I(-1), F(1, 0))); }),
            "positive integer expected for `.*` in format");
  EXPECT_EQ(Raised([&] { Format("%f", naminstall("x")); }), "number expected for floating point format");
}

}  // namespace
