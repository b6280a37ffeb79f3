// The scanf engine through its C entry: the push-back slot on every way out,
// single-value mode with its stop characters, hardware mode and the reusable
// hardware node, .k and XML records, and RecognizeNumberText.
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "io/io.h"
#include "numbers/numbers.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;

struct Input {
  std::string text;
  size_t at = 0;
  int reads = 0;
};
int NextChar(void *data) {
  auto *in = static_cast<Input *>(data);
  in->reads++;
  return in->at < in->text.size() ? (unsigned char)in->text[in->at++] : -1;
}

void DotKChar(void *data, int c) { static_cast<std::string *>(data)->push_back((char)c); }

class ScanEngineTest : public builtin_test::BuiltinTest {
 protected:
  // Sequence mode over a text with a push-back slot; the slot afterwards.
  std::string Scan(const std::string &text, const char *format, int32_t *slot = nullptr, int hardware = 0) {
    input_ = Input{text};
    DAG r = ScanWithFormat(NextChar, format, nullptr, 0, 0, slot, hardware, nullptr, &input_, nullptr);
    return Print(r);
  }
  DAG Single(const std::string &text, const char *format, const char *stops, int32_t *slot, int hardware = 0,
             DAG node = nullptr) {
    input_ = Input{text};
    return ScanWithFormat(NextChar, format, nullptr, 0, 0, slot, hardware, stops, &input_, node);
  }
  Input input_;
};

TEST_F(ScanEngineTest, PushbackSlotHoldsTheLookaheadOnEveryExit) {
  struct Case {
    const char *text, *format, *result;
    int32_t slot;
  } cases[] = {
      {"12 x", "%d%d", "12", 'x'},
      {"12 34", "%d", "12", ' '},
      {"12", "%d", "12", -1},
      {"", "%d", "0", -1},
      {"ab", "a", "NULL", -2},
      {"ab", "%c", "\"a\"", -2},
      {"abc", "%2s", "\"ab\"", -2},
  };
  for (const Case &c : cases) {
    int32_t slot = kScanNothingPushedBack;
    EXPECT_EQ(Scan(c.text, c.format, &slot), c.result) << c.text << " " << c.format;
    EXPECT_EQ(slot, c.slot) << c.text << " " << c.format;
  }
  // An error restores the slot too.
  int32_t slot = kScanNothingPushedBack;
  std::string message = Raised([&] { Scan("Nx", "%f", &slot); });
  EXPECT_EQ(message, "`aN` expected after `N` in input for floating point format");
  EXPECT_EQ(slot, 'x');
}

TEST_F(ScanEngineTest, ConsecutiveReadsOfOneSourceLoseNothing) {
  Input in{"12 34 56"};
  int32_t slot = kScanNothingPushedBack;
  std::string got;
  for (int i = 0; i < 3; i++) {
    DAG r = ScanWithFormat(NextChar, "%d", nullptr, 0, 0, &slot, 0, nullptr, &in, nullptr);
    got += Print(r) + ";";
  }
  EXPECT_EQ(got, "12;34;56;");
  // A pushed-back character is read before the source.
  slot = '7';
  in = Input{"8"};
  EXPECT_EQ(Print(ScanWithFormat(NextChar, "%d", nullptr, 0, 0, &slot, 0, nullptr, &in, nullptr)), "78");
  slot = -1;
  in = Input{"9"};
  EXPECT_EQ(Print(ScanWithFormat(NextChar, "%d", nullptr, 0, 0, &slot, 0, nullptr, &in, nullptr)), "0");
  EXPECT_EQ(in.reads, 0);
}

TEST_F(ScanEngineTest, SingleValueMode) {
  int32_t slot = kScanNothingPushedBack;
  EXPECT_EQ(Single("", "%d", "", &slot), ScanNoValue());
  EXPECT_EQ(slot, -1);
  slot = kScanNothingPushedBack;
  EXPECT_EQ(Single("x", "%d", "", &slot), ScanNoValue());
  EXPECT_EQ(slot, 'x');
  slot = kScanNothingPushedBack;
  EXPECT_EQ(Print(Single("42 ", "%d", "", &slot)), "42");
  slot = kScanNothingPushedBack;
  // With stop characters a string runs up to one of them or a newline.
  EXPECT_EQ(Print(Single("a b,c", "%s", ",", &slot)), "\"a b\"");
  EXPECT_EQ(slot, ',');
  slot = kScanNothingPushedBack;
  EXPECT_EQ(Print(Single(",c", "%s", ",", &slot)), "\"\"");
  slot = kScanNothingPushedBack;
  EXPECT_EQ(Single(",c", "%s", ",;", &slot), ScanNoValue());
  slot = kScanNothingPushedBack;
  EXPECT_EQ(Print(Single("a\nb", "%?", ";", &slot)), "\"a\"");
}

TEST_F(ScanEngineTest, HardwareMode) {
  input_ = Input{"1.5 -Inf NaN 3ff0000000000000 \"2,5\""};
  DAG r = ScanWithFormat(NextChar, "%f %f %f %y %lv", nullptr, 0, 0, nullptr, 1, nullptr, &input_, nullptr);
  ASSERT_EQ(DagLength(r), 6u);
  for (Word i = 1; i <= 4; i++) EXPECT_TRUE(IsType(DagOp(r, i), HFLOAT)) << i;
  EXPECT_EQ(HFloatValue(DagOp(r, 1)), 1.5);
  EXPECT_EQ(HFloatValue(DagOp(r, 2)), kIEEENegInfinity);
  EXPECT_NE(HFloatValue(DagOp(r, 3)), HFloatValue(DagOp(r, 3)));
  EXPECT_EQ(HFloatValue(DagOp(r, 4)), 1.0);
  EXPECT_EQ(DagOp(r, 5), ImmediateInt(25));
  EXPECT_EQ(Scan("9223372036854775807", "%d", nullptr, 1), "9223372036854775807");
  EXPECT_EQ(Scan("-9223372036854775807", "%d", nullptr, 1), "-9223372036854775807");
  EXPECT_EQ(Raised([&] { Scan("-9223372036854775808", "%d", nullptr, 1); }),
            "scanned integer, -9223372036854775808, too large to fit in hardware datatype");
  for (const char *format : {"%d", "%x", "%o"}) {
    std::string text = format[1] == 'd' ? "9223372036854775808" : format[1] == 'x' ? "8000000000000000"
                                                                                  : "1000000000000000000000";
    EXPECT_EQ(Raised([&] { Scan(text, format, nullptr, 1); }),
              "scanned integer, 9223372036854775808, too large to fit in hardware datatype")
        << format;
  }
  // A float read in single-value mode goes into the node given.
  DAG node = NewHFloat(0.0);
  int32_t slot = kScanNothingPushedBack;
  EXPECT_EQ(Single("2.5", "%f", "", &slot, 1, node), node);
  EXPECT_EQ(HFloatValue(node), 2.5);
}

TEST_F(ScanEngineTest, DotKRecords) {
  DAG value = builtin_test::Parse("[x+1, \"s\", 2^70]");
  std::string text;
  PrintDotK(value, DotKChar, nullptr, 0, 0, nullptr, nullptr, 0, &text);
  EXPECT_EQ(Scan(text + " 5", "%m %d"), Print(value) + ", 5");
  EXPECT_EQ(Raised([&] { Scan(text.substr(0, text.size() / 2), "%m"); }), "unexpected end of `.k` input");
}

TEST_F(ScanEngineTest, RecognizeNumberText) {
  struct Case {
    const char *text, *value;
    int hardware;
  } cases[] = {
      {"12", "12", 0},
      {"-12", "-12", 0},
      {"1.25", "1.25", 0},
      {".5", ".5", 0},
      {"5.", "5.", 0},
      {"1e3", ".1e4", 0},
      {"123456789012345678901", "123456789012345678901", 0},
      {"3+4I", "3+4*I", 0},
      {"3 - I", "3-I", 0},
      {"1.5+2I", "1.5+2.*I", 0},
      {"NaN", "undefined", 0},
      {"-Inf", "-infinity", 0},
      {"-Inf", "HFloat(-infinity)", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(Print(RecognizeNumberText(c.text, c.hardware, 0)), c.value) << c.text;
  DAG h = RecognizeNumberText("1.5", 1, 0);
  ASSERT_TRUE(IsType(h, HFLOAT));
  EXPECT_EQ(HFloatValue(h), 1.5);
  EXPECT_TRUE(IsType(RecognizeNumberText("1.5", 0, 0), FLOAT));
  for (const char *text : {"", ".", "+", "abc", "1x", "1+", "1+2", "3+4I x", "1e"})
    EXPECT_EQ(RecognizeNumberText(text, 0, 0), nullptr) << text;
}

TEST_F(ScanEngineTest, FormatErrors) {
  EXPECT_EQ(Raised([&] { Scan("1", "%99999999999999999999d"); }), "integer overflow in format specification");
  EXPECT_EQ(Raised([&] { Scan("1", "%{2}dm"); }), "recursive rtable scan format");
  EXPECT_EQ(Raised([&] { Scan("1", "%Zz d"); }), "z and Z printf modifiers are mutually exclusive");
  EXPECT_EQ(Raised([&] { Scan("1", "%b"); }), "unknown format code `b`");
}

}  // namespace
