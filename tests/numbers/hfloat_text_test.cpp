// Hardware-float text (specials, the point and exponent post-processing with
// its three-digit exponents, the C locale), hfarray records (limits,
// recognition), hexadecimal doubles, and the %h scan of whole hfarrays with
// its row rules, signs, exponents and refusals.
#include "rtable/rtable_record.h"
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "types/types.h"

namespace {

std::string Formatted(double x, unsigned precision) {
  char buffer[128];
  FormatHardwareFloat(x, precision, buffer, sizeof buffer);
  return buffer;
}

TEST(HardwareFloatText, Forms) {
  struct Case {
    double x;
    unsigned precision;
    const char *expected;
  } cases[] = {
      {0.1, 0, "0.1"},
      {1.0 / 3.0, 5, "0.33333"},
      {42.0, 0, "42."},
      {1e20, 0, "1.0e+020"},
      {1.5e7, 2, "1.5e+007"},
      {1.5e-7, 0, "1.5e-007"},
      {-2.5e-300, 0, "-2.5e-300"},
      {1e100, 0, "1.0e+100"},
      {123456789012345678.0, 0, "1.23456789012346e+017"},
      {-0.0, 0, "-0."},
      {-0.0, 7, "-0."},
      {0.0, 0, "0."},
      {kIEEEPosInfinity, 0, "HFloat(infinity)"},
      {kIEEENegInfinity, 3, "HFloat(-infinity)"},
      {kIEEEQuietNaN, 0, "HFloat(undefined)"},
      {-kIEEEQuietNaN, 0, "HFloat(undefined)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Formatted(c.x, c.precision), c.expected) << c.x;
}

// Precisions beyond the usual: every digit of the double's expansion, the
// exponent kept whatever the length.
TEST(HardwareFloatText, LongExpansions) {
  struct Case {
    double x;
    unsigned precision;
    size_t length;
    const char *head, *tail;
  } cases[] = {
      {1e-300, 760, 756, "1.00000000000000002505909", "28125e-300"},
      {0x1p-1074, 800, 757, "4.94065645841246544176568", "65625e-324"},
      {0x1p-1074, 4000000000u, 757, "4.94065645841246544176568", "65625e-324"},
      {1e300, 400, 302, "1000000000000000052504760", "400540160."},
  };
  for (const Case &c : cases) {
    char buffer[1024];
    FormatHardwareFloat(c.x, c.precision, buffer, sizeof buffer);
    std::string text = buffer;
    EXPECT_EQ(text.size(), c.length) << c.x << " at " << c.precision;
    EXPECT_EQ(text.substr(0, strlen(c.head)), c.head) << c.x << " at " << c.precision;
    ASSERT_GE(text.size(), strlen(c.tail));
    EXPECT_EQ(text.substr(text.size() - strlen(c.tail)), c.tail) << c.x << " at " << c.precision;
  }
}

TEST(HardwareFloatText, IgnoresTheProcessLocale) {
  const char *previous = setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(Formatted(2.5, 0), "2.5");
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST(HexadecimalDoubles, ParseAndFormat) {
  EXPECT_EQ(ParseHexDouble("3FF0000000000000"), 1.0);
  EXPECT_EQ(ParseHexDouble("c000000000000000"), -2.0);
  EXPECT_EQ(ParseHexDouble("3ff0000000000000zz"), 1.0);  // characters after the sixteenth are not read
  EXPECT_EQ(DoubleBits(ParseHexDouble("8000000000000000")), kIEEENegZeroBits);
  char buffer[17];
  FormatDoubleBitsHex(1.0, 'y', buffer);
  EXPECT_STREQ(buffer, "3ff0000000000000");
  FormatDoubleBitsHex(1.0, 'Y', buffer);
  EXPECT_STREQ(buffer, "3FF0000000000000");
  FormatDoubleBitsHex(-0.1, 'y', buffer);
  EXPECT_STREQ(buffer, "bfb999999999999a");
  FormatDoubleBitsHex(kIEEENilZero, 'Y', buffer);
  EXPECT_STREQ(buffer, "7FFFFFFFFFFFFFFF");
  for (const char *bad : {"3ff00000000000", "3ff0000000000g00", ""}) {
    int code = RunTrapped([&] { ParseHexDouble(bad); });
    EXPECT_EQ(code, kJumpError) << bad;
    EXPECT_EQ(LastErrorMessage(CurrentThreadState()), std::string("expecting exactly 16 hexadecimal digits")) << bad;
  }
}

TEST(HfArrayRecords, LimitsAndRecognition) {
  DAG r = NewHfArrayRecord(63);
  EXPECT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(DagLength(r), Word(2 * 63 + 7));
  EXPECT_TRUE(IsHfArray(r));
  EXPECT_EQ(DagLength(NewHfArrayRecord(1)), Word(2 * 4 + 7));
  int code = RunTrapped([&] { NewHfArrayRecord(64); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(LastErrorMessage(CurrentThreadState()), std::string("hfarrays are limited to 64 dimensions"));
  // Each departure from the layout: Fortran order, a Matrix, read-only, an
  // indexing function, attributes.
  struct Change {
    const char *what;
    void (*apply)(DAG);
  } changes[] = {
      {"Fortran_order", [](DAG x) { SetRtableFlagsWord(x, RtableFlags(x) & ~kRtableCOrderBit); }},
      {"Matrix", [](DAG x) { SetRtableRingSubtype(x, RTABLE_MATRIX); }},
      {"read-only", [](DAG x) { SetRtableRingReadOnly(x); }},
      {"complex[8]", [](DAG x) { SetRtableFlagsWord(x, RtableFlags(x) ^ (Word(1) << 27)); }},
      {"indexing function",
       [](DAG x) {
         DagOp(x, 3) = new4(DagTypeBits(EXPSEQ), naminstall("symmetric"), ImmediateInt(0), ImmediateInt(0));
       }},
      {"attributes", [](DAG x) { DagOp(x, 4) = new2(DagTypeBits(EXPSEQ), naminstall("blue")); }},
  };
  for (const Change &c : changes) {
    DAG x = NewHfArrayRecord(2);
    c.apply(x);
    EXPECT_FALSE(IsHfArray(x)) << c.what;
    EXPECT_FALSE(NamedType(x, "hfarray")) << c.what;
  }
  EXPECT_TRUE(NamedType(NewHfArrayRecord(2), "hfarray"));
  // Bits 16 to 18 are not looked at.
  DAG x = NewHfArrayRecord(2);
  SetRtableFlagsWord(x, RtableFlags(x) | (Word(7) << 16));
  EXPECT_TRUE(IsHfArray(x));
  EXPECT_FALSE(IsHfArray(ImmediateInt(3)));
  EXPECT_FALSE(IsHfArray(naminstall("hfarrayTestUnassigned")));
  DAG named = naminstall("hfarrayTestAssigned");
  assign(named, NewHfArrayRecord(1), CurrentThreadState());
  EXPECT_TRUE(IsHfArray(named));
}

TEST(HfArrayRecords, CloneCopiesBoundsAndElements) {
  double data[6] = {1, 2, 3, 4, 5, 6};
  DAG a = NewFilledHfArray(data, 6, 2, 3);
  DAG b = CloneHfArrayLayout(a);
  EXPECT_TRUE(IsHfArray(b));
  EXPECT_NE(HfArrayElements(a), HfArrayElements(b));
  for (int i = 0; i < 6; i++) EXPECT_EQ(HfArrayElements(b)[i], data[i]);
  for (Word w = 6; w <= 10; w++) EXPECT_EQ(DagOp(b, w), DagOp(a, w)) << w;
}

// A character source over a string.
struct TextSource {
  std::string text;
  size_t at = 0;
  static int Next(void *data) {
    TextSource *s = static_cast<TextSource *>(data);
    return s->at < s->text.size() ? (unsigned char)s->text[s->at++] : -1;
  }
};

struct Scanned {
  std::string error;  // the message of a refusal
  bool fail = false;
  std::vector<int64_t> bounds;  // upper bounds by dimension
  std::vector<double> elements;
  int rest = 0;  // the current character after the scan
};

Scanned Scan(char letter, const std::string &text) {
  TextSource source{text};
  int current = TextSource::Next(&source);
  Scanned out;
  DAG r = nullptr;
  int code = RunTrapped([&] { r = ScanHfArray(letter, TextSource::Next, &current, 0, &source); });
  if (code != 0) {
    out.error = LastErrorMessage(CurrentThreadState());
    return out;
  }
  out.rest = current;
  if (r == naminstall("FAIL")) {
    out.fail = true;
    return out;
  }
  EXPECT_TRUE(IsHfArray(r));
  int64_t dims = RtableNumDims(r);
  int64_t count = RtableStorageSize(r);
  for (int k = 1; k <= dims; k++) out.bounds.push_back(RtableUpperBound(r, k));
  for (int64_t i = 0; i < count; i++) out.elements.push_back(HfArrayElements(r)[i]);
  return out;
}

TEST(ScanHfArray, RowsAndBrackets) {
  struct Case {
    const char *text;
    std::vector<int64_t> bounds;
    std::vector<double> elements;
  } cases[] = {
      {"1 2 3\n4 5 6", {2, 3}, {1, 2, 3, 4, 5, 6}},
      {"1 2 3\n4 5 6\n", {2, 3}, {1, 2, 3, 4, 5, 6}},
      {"1 2 3\n\n4 5 6\r\n", {2, 3}, {1, 2, 3, 4, 5, 6}},
      {"1 2 3\n4 5", {5}, {1, 2, 3, 4, 5}},
      {"[[1,2],[3,4]]", {2, 2}, {1, 2, 3, 4}},
      {"[1,2,3]", {3}, {1, 2, 3}},
      {"[[1, 2],\n [3, 4],\n [5, 6]]", {3, 2}, {1, 2, 3, 4, 5, 6}},
      {"1, 2,\n3", {3}, {1, 2, 3}},
      {"1, 2\n, 3\n4, 5, 6", {2, 3}, {1, 2, 3, 4, 5, 6}},
      {"1\n2\n3", {3}, {1, 2, 3}},
      {"\n\n1 2\n3 4", {2, 2}, {1, 2, 3, 4}},
      {"1.5 -2.25e1 3d2 4D-1", {4}, {1.5, -22.5, 300, 0.4}},
      // A sign only at the start or after an exponent letter.
      {"1e+5", {1}, {100000.0}},
      {"1-2", {2}, {1, -2}},
      {"1.5e-3-2+7", {3}, {0.0015, -2, 7}},
      {"+.5", {1}, {0.5}},
      {"1 \\2 3", {2}, {1, 3}},
  };
  for (const Case &c : cases) {
    Scanned s = Scan('e', c.text);
    EXPECT_EQ(s.error, "") << c.text;
    EXPECT_EQ(s.bounds, c.bounds) << c.text;
    EXPECT_EQ(s.elements, c.elements) << c.text;
  }
}

TEST(ScanHfArray, EndsAndFailures) {
  Scanned s = Scan('f', "1 2 x 3");
  EXPECT_EQ(s.elements, (std::vector<double>{1, 2}));
  EXPECT_EQ(s.rest, 'x');
  s = Scan('g', "[1,2] ;");
  EXPECT_EQ(s.elements, (std::vector<double>{1, 2}));
  EXPECT_EQ(s.rest, ';');
  EXPECT_TRUE(Scan('e', "abc").fail);
  EXPECT_TRUE(Scan('e', "").fail);
  EXPECT_TRUE(Scan('e', "  \n ").fail);
  // A token that is not one number ends the scan without becoming an element.
  s = Scan('e', "1 2.3.4 5");
  EXPECT_EQ(s.elements, (std::vector<double>{1}));
  EXPECT_TRUE(Scan('e', "- 1").fail);
}

TEST(ScanHfArray, HexadecimalElements) {
  Scanned s = Scan('y', "3ff0000000000000 c000000000000000\n4000000000000000 BFF0000000000000");
  EXPECT_EQ(s.bounds, (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(s.elements, (std::vector<double>{1, -2, 2, -1}));
  EXPECT_EQ(Scan('x', "3ff00000000000").error, "too few hexadecimal digits for %x format");
  EXPECT_EQ(Scan('x', "3ff00000000000000").error, "expecting exactly 16 hexadecimal digits");
}

}  // namespace
