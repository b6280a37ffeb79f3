// Numbers as boxes: the texts of integers and floats at every display
// precision, the special values as calls, fractions stacked or on one
// line, complex numbers and the sign left to the caller.
#include "dispatch_fixture.h"

#include <cmath>
#include <cstring>
#include <string>

#include "numbers/numbers.h"

namespace {

using typeset_test::DispatchFixture;
using typeset_test::Parsed;

class NumbersTest : public DispatchFixture {
 protected:
  // The text a number layout put into a fresh box of the number's kind, or
  // the texts of the leaves of the box it put into the slot instead.
  std::string FloatText(DAG number, int signFlag) {
    BoxSlot *slot = allocSlots(fi, 1);
    Box *box = allocBox(fi, int32_t(DagType(number)), 0);
    box->dag = number;
    slot->box = box;
    if (IsType(number, FLOAT))
      LayoutSoftwareFloat(fi, box, number, 0, signFlag, slot);
    else
      LayoutHardwareFloat(fi, box, number, 0, signFlag, slot);
    return Leaves(slot->box);
  }

  // The leaves' texts in slot order, parts of composites joined by "|".
  static std::string Leaves(Box *box) {
    if (box == nullptr) return "";
    if (isTextLeafKind(box->kind)) return box->text != nullptr ? box->text : "<null>";
    if (isGlyphKind(box->kind)) return box->kind < BOX_FIRST_SHAPE ? XPPTokenTable[box->kind - 128].text : "<shape>";
    std::string s;
    for (int32_t i = 0; i < box->childCount; i++) {
      if (i > 0) s += "|";
      s += Leaves(box->children[i].box);
    }
    return s;
  }
};

DAG SoftFloat(int64_t mantissa, int64_t exponent) { return newFLOAT(Newint(mantissa), Newint(exponent)); }

DAG HardFloat(double x) {
  DAG h = new2(DagTypeBits(HFLOAT), nullptr);
  memcpy(&h[1], &x, sizeof x);
  return h;
}

TEST_F(NumbersTest, DisplayPrecisionRoundsHalfUpOrPads) {
  struct Case {
    const char *in;
    int precision;
    const char *out;
  } cases[] = {
      {"9.996", 2, "10.00"},   {"-9.996", 2, "-10.00"}, {"1.5", 2, "1.50"},  {"3", 2, "3.00"},
      {"2.5", 0, "3."},        {"2.4", 0, "2."},        {"1.2449", 2, "1.24"}, {"123", -1, "123"},
      {"0.995", 2, "1.00"},    {"99.5", 0, "100."},     {"-0.05", 1, "-0.1"}, {"12.", 0, "12."},
      {"1.25", 1, "1.3"},
  };
  for (const Case &c : cases) {
    char text[64];
    strcpy(text, c.in);
    fi->displayprecision = c.precision;
    applyDisplayPrecision(fi, text);
    EXPECT_STREQ(text, c.out) << c.in << " at " << c.precision;
  }
}

TEST_F(NumbersTest, SoftwareFloatsChooseTheirForm) {
  struct Case {
    int64_t mantissa, exponent;
    int precision;
    int linear;
    int signFlag;
    std::string text;
  } cases[] = {
      {12345, -2, -1, 0, 1, "123.45"},
      {5, -1, -1, 0, 1, "0.5"},
      {12, 2, -1, 0, 1, "1200."},
      {1, 0, -1, 0, 1, "1."},
      {1234567, 0, -1, 0, 1, "0.1234567|10|7"},
      {5, -5, -1, 0, 1, "0.00005"},
      {5, -6, -1, 0, 1, "0.5|10|-5"},
      {123456, 15, -1, 0, 1, "0.123456|10|21"},
      {9996, -3, 2, 0, 1, "10.00"},
      {-9996, -3, 2, 0, 1, "-10.00"},
      {-9996, -3, 2, 0, 0, "10.00"},
      {15, -1, 2, 0, 1, "1.50"},
      {3, 0, 2, 0, 1, "3.00"},
      {25, -1, 0, 0, 1, "3."},
      {24, -1, 0, 0, 1, "2."},
      {123456, 15, 2, 1, 1, "0.12e21"},
      {-5, -8, -1, 1, 1, "-0.5e-7"},
      {-5, -8, -1, 1, 0, "0.5e-7"},
      // Leading and added zeros outgrow a text sized by the digits alone.
      {-5, -5, -1, 0, 1, "-0.00005"},
      {1, 5, -1, 0, 1, "100000."},
      {-1, 5, 100, 0, 1, "-100000." + std::string(100, '0')},
  };
  for (const Case &c : cases) {
    fi->displayprecision = c.precision;
    fi->linearMode = uint8_t(c.linear);
    EXPECT_EQ(FloatText(SoftFloat(c.mantissa, c.exponent), c.signFlag), c.text)
        << c.mantissa << "e" << c.exponent << " at " << c.precision;
  }
  fi->linearMode = 0;
}

TEST_F(NumbersTest, AnExponentBeyondTheMachineRangeStillShows) {
  DAG huge = Parsed("10^30");
  DAG f = newFLOAT(Newint(15), huge);
  std::string text = FloatText(f, 1);
  EXPECT_EQ(text, "0.15|10|1" + std::string(29, '0') + "2");
  DAG g = newFLOAT(Newint(15), Newint(INT64_MAX - 1));
  EXPECT_EQ(FloatText(g, 1), "0.15|10|9223372036854775808");
}

TEST_F(NumbersTest, ThePowerOfTenFormIsOneAtomicBox) {
  BoxSlot *slot = allocSlots(fi, 1);
  DAG f = SoftFloat(5, -6);
  Box *box = allocBox(fi, FLOAT, 0);
  box->dag = f;
  slot->box = box;
  LayoutSoftwareFloat(fi, box, f, 0, 1, slot);
  Box *parts = slot->box;
  ASSERT_EQ(parts->kind, BOX_FLOAT_PARTS);
  EXPECT_TRUE(parts->style & kStyleAtomic);
  EXPECT_EQ(parts->children[0].box, box);
  Box *power = parts->children[1].box;
  ASSERT_EQ(power->kind, POWER);
  // 0.5 10^-5 on the character device: the exponent a row above the 10.
  EXPECT_EQ(parts->height, 2);
  EXPECT_EQ(power->children[1].dy, 0);
  EXPECT_EQ(power->children[0].dy, 1);
  EXPECT_EQ(parts->children[1].dx, 4);
  EXPECT_EQ(parts->width, 4 + 2 + 2);
}

TEST_F(NumbersTest, SpecialValuesShowAsCalls) {
  DAG inf = naminstall("infinity");
  DAG undef = naminstall("undefined");
  struct Case {
    DAG number;
    int signFlag;
    const char *text;
  } cases[] = {
      {newFLOAT(ImmediateInt(1), inf), 1, "Float|infinity"},
      {newFLOAT(ImmediateInt(-1), inf), 0, "Float|infinity"},
      {newFLOAT(ImmediateInt(-1), inf), 1, "Float|infinity|"},  // -infinity: a sum
      {newFLOAT(ImmediateInt(1), undef), 1, "Float|undefined"},
      {HardFloat(INFINITY), 1, "HFloat|infinity"},
      {HardFloat(-INFINITY), 0, "HFloat|infinity"},
      {HardFloat(-INFINITY), 1, "HFloat|infinity|"},
      {HardFloat(NAN), 1, "HFloat|undefined"},
      // Any other mantissa: both parts, the mantissa's minus left to the caller.
      {newFLOAT(ImmediateInt(-2), undef), 0, "Float|2|undefined"},
      {newFLOAT(ImmediateInt(-2), undef), 1, "Float|-2|undefined"},
      {newFLOAT(naminstall("x"), ImmediateInt(2)), 1, "Float|x|2"},
  };
  for (const Case &c : cases) {
    BoxSlot *slot = allocSlots(fi, 1);
    Box *box = allocBox(fi, int32_t(DagType(c.number)), 0);
    box->dag = c.number;
    slot->box = box;
    if (IsType(c.number, FLOAT))
      LayoutSoftwareFloat(fi, box, c.number, 0, c.signFlag, slot);
    else
      LayoutHardwareFloat(fi, box, c.number, 0, c.signFlag, slot);
    Box *call = slot->box;
    ASSERT_EQ(call->kind, FUNCTION) << c.text;
    EXPECT_TRUE(call->style & kStyleAtomic);
    EXPECT_EQ(call->children[0].box, box);
    EXPECT_EQ(box->kind, NAME);
    ASSERT_EQ(call->glyphCount, 2);
    EXPECT_EQ(call->glyphs[0].box->kind, GLYPH_LPAREN);
    std::string text = Leaves(call);
    // -infinity is a sum argument, laid out by the sum layout.
    if (std::string(c.text).back() == '|') {
      EXPECT_EQ(call->children[1].box->children[0].box->kind, SUM) << c.text;
      EXPECT_NE(text.find("infinity"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(NumbersTest, HardwareFloatsKeepTheirExponentPart) {
  struct Case {
    double x;
    int precision;
    int signFlag;
    const char *text;
  } cases[] = {
      {1.5, -1, 1, "1.5"},
      {1.5, 3, 1, "1.500"},
      {-2.25, 1, 1, "-2.3"},
      {-2.25, 1, 0, "2.3"},
      {-0.0, -1, 0, "0."},
      {-0.0, -1, 1, "-0."},
  };
  for (const Case &c : cases) {
    fi->displayprecision = c.precision;
    EXPECT_EQ(FloatText(HardFloat(c.x), c.signFlag), c.text) << c.x;
  }
  fi->displayprecision = 3;
  std::string big = FloatText(HardFloat(1e20), 1);
  size_t e = big.find('e');
  ASSERT_NE(e, std::string::npos) << big;
  EXPECT_EQ(big.substr(e - 4, 4), ".000") << big;
  char printed[128];
  FormatHardwareFloat(1e20, 0, printed, sizeof printed);
  EXPECT_EQ(big.substr(e), strchr(printed, 'e')) << big;
}

// A NaN that is no special value is a number like any other: its printed
// text in the HFLOAT's own leaf, which the display precision leaves alone
// for want of digits.
TEST_F(NumbersTest, OtherNaNsShowTheirPrintedText) {
  for (uint64_t bits : {uint64_t(0x7FF0000000000001), uint64_t(0x7FFFFFFFFFFFFFFF)}) {
    double x;
    memcpy(&x, &bits, sizeof x);
    char printed[128];
    FormatHardwareFloat(x, 0, printed, sizeof printed);
    for (int precision : {-1, 2}) {
      fi->displayprecision = precision;
      BoxSlot *slot = allocSlots(fi, 1);
      DAG h = HardFloat(x);
      Box *box = allocBox(fi, HFLOAT, 0);
      slot->box = box;
      LayoutHardwareFloat(fi, box, h, 0, 1, slot);
      ASSERT_EQ(slot->box, box) << std::hex << bits;
      EXPECT_STREQ(box->text, printed) << std::hex << bits << " at " << precision;
      EXPECT_TRUE(box->style & kStyleAtomic);
    }
  }
}

TEST_F(NumbersTest, IntegersShowTheirMinusOnlyWithTheSignFlag) {
  struct Case {
    DAG integer;
    int signFlag;
    const char *text;
  } cases[] = {
      {ImmediateInt(42), 1, "42"},
      {ImmediateInt(-42), 1, "-42"},
      {ImmediateInt(-42), 0, "42"},
      {reinterpret_cast<DAG>(kNegativeZeroWord), 0, "0"},
      {reinterpret_cast<DAG>(kNegativeZeroWord), 1, "-0"},
      {Parsed("-10^30"), 1, "-1000000000000000000000000000000"},
      {Parsed("-10^30"), 0, "1000000000000000000000000000000"},
  };
  for (const Case &c : cases) {
    BoxSlot *slot = allocSlots(fi, 1);
    LayoutScriptInteger(fi, slot, c.integer, 0, c.signFlag);
    ASSERT_NE(slot->box, nullptr);
    EXPECT_STREQ(slot->box->text, c.text);
    EXPECT_EQ(slot->box->fontClass, kFontNumber);
    EXPECT_EQ(slot->box->width, int32_t(strlen(c.text)));
  }
  BoxSlot *slot = allocSlots(fi, 1);
  LayoutScriptCount(fi, slot, 0, -7);
  EXPECT_EQ(slot->box->kind, INTPOS);
  EXPECT_STREQ(slot->box->text, "-7");
}

TEST_F(NumbersTest, FractionsStackOrUseASlash) {
  struct Case {
    const char *text;
    int stacked;
  } cases[] = {{"1/2", 0}, {"12/35", 1}, {"-12/35", 1}, {"1/23", 0}};
  for (const Case &c : cases) {
    DAG q = Parsed(c.text);
    Box *box = allocBox(fi, RATIONAL, 0);
    LayoutFraction(fi, box, q, 0, 1, 0);
    ASSERT_EQ(box->glyphCount, 1);
    Box *n = box->children[0].box, *d = box->children[1].box;
    if (c.stacked) {
      EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_RULE) << c.text;
      EXPECT_EQ(box->height, 3) << c.text;
      EXPECT_EQ(box->ascent, 2) << c.text;
      EXPECT_EQ(box->children[1].dy, 2) << c.text;
      EXPECT_EQ(box->glyphs[0].dy, 1) << c.text;
      EXPECT_EQ(box->width, n->width > d->width ? n->width : d->width);
      EXPECT_TRUE(box->style & kStyleOverflowMark);
    } else {
      EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_SLASH) << c.text;
      EXPECT_EQ(box->height, 1) << c.text;
      EXPECT_EQ(box->width, n->width + 1 + d->width) << c.text;
    }
    EXPECT_TRUE(box->style & kStyleAtomic);
  }
  // The narrower part is centred: -12 over 35 puts 35 half a cell in, rounded down.
  Box *box = allocBox(fi, RATIONAL, 0);
  LayoutFraction(fi, box, Parsed("-12/35"), 0, 1, 0);
  EXPECT_STREQ(box->children[0].box->text, "-12");
  EXPECT_EQ(box->children[1].dx, 0);
  // Parts as wide as the radical limit still stack.
  fi->radicalLimit = 2;
  box = allocBox(fi, RATIONAL, 0);
  LayoutFraction(fi, box, Parsed("12/35"), 0, 1, 0);
  EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_RULE);
  // Parts wider than the radical limit use the stretched slash.
  fi->radicalLimit = 1;
  box = allocBox(fi, RATIONAL, 0);
  LayoutFraction(fi, box, Parsed("12/35"), 0, 1, 0);
  EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_SLASH);
}

// Off character cells a fraction of short parts stacks only at normal size
// and when no slash is asked for; parts of two characters or more stack
// anyway, in linear layout nothing stacks.
TEST_F(NumbersTest, FractionsOnATwoDimensionalDevice) {
  XPPDevice twoDimensional = XPPCharDevice;
  twoDimensional.kind = 4;
  fi->device = &twoDimensional;
  fi->sizeCount = 2;
  struct Case {
    const char *text;
    int level, prefersSlash, linear;
    int32_t glyph;
  } cases[] = {
      {"1/2", 0, 0, 0, SHAPE_RULE},   {"1/2", 1, 0, 0, GLYPH_SLASH},  {"1/2", 0, 1, 0, GLYPH_SLASH},
      {"12/35", 1, 1, 0, SHAPE_RULE}, {"12/5", 1, 0, 0, GLYPH_SLASH}, {"12/35", 0, 0, 1, GLYPH_SLASH},
  };
  for (const Case &c : cases) {
    fi->linearMode = uint8_t(c.linear);
    Box *box = allocBox(fi, RATIONAL, uint32_t(c.level));
    LayoutFraction(fi, box, Parsed(c.text), c.level, 1, c.prefersSlash);
    EXPECT_EQ(box->glyphs[0].box->kind, c.glyph)
        << c.text << " level " << c.level << " slash " << c.prefersSlash << " linear " << c.linear;
  }
  fi->linearMode = 0;
  fi->device = &XPPCharDevice;
}

TEST_F(NumbersTest, ComplexNumbersJoinTheirPartsAndTheUnit) {
  struct Case {
    DAG number;
    int signFlag;
    int negative;
    const char *text;
    int width;
  } cases[] = {
      {new2(DagTypeBits(COMPLEX), ImmediateInt(1)), 1, 0, "I", 1},
      {new2(DagTypeBits(COMPLEX), ImmediateInt(-1)), 0, 1, "I", 1},
      {new2(DagTypeBits(COMPLEX), ImmediateInt(-1)), 1, 1, "I", 2},
      {new2(DagTypeBits(COMPLEX), ImmediateInt(2)), 1, 0, "2|I", 3},
      {new3(DagTypeBits(COMPLEX), ImmediateInt(3), ImmediateInt(-2)), 1, 0, "3|2|I", 7},
      {new3(DagTypeBits(COMPLEX), ImmediateInt(-3), ImmediateInt(2)), 0, 1, "3|2|I", 7},
  };
  for (const Case &c : cases) {
    Box *box = allocBox(fi, COMPLEX, 0);
    int negative = LayoutComplex(fi, box, c.number, 0, c.signFlag);
    EXPECT_EQ(negative, c.negative) << c.text;
    EXPECT_EQ(Leaves(box), c.text);
    EXPECT_EQ(box->width, c.width) << c.text;
    EXPECT_TRUE(box->style & kStyleAtomic);
  }
  Box *box = allocBox(fi, COMPLEX, 0);
  LayoutComplex(fi, box, new3(DagTypeBits(COMPLEX), ImmediateInt(3), ImmediateInt(-2)), 0, 1);
  ASSERT_EQ(box->glyphCount, 1);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_MINUS);
  EXPECT_EQ(box->children[1].box->children[1].box->fontClass, 1);
}

TEST_F(NumbersTest, ComplexPartsThatAreNamesOrMinusInfinity) {
  DAG inf = naminstall("infinity");
  DAG minusInf = new3(DagTypeBits(SUM), inf, ImmediateInt(-1));
  Box *box = allocBox(fi, COMPLEX, 0);
  EXPECT_EQ(LayoutComplex(fi, box, new3(DagTypeBits(COMPLEX), minusInf, ImmediateInt(1)), 0, 1), 1);
  EXPECT_EQ(box->children[0].box->kind, SUM);
  box = allocBox(fi, COMPLEX, 0);
  EXPECT_EQ(LayoutComplex(fi, box, new3(DagTypeBits(COMPLEX), naminstall("a"), ImmediateInt(1)), 0, 1), 0);
  EXPECT_STREQ(box->children[0].box->text, "a");
  EXPECT_EQ(box->children[0].box->fontClass, 1);  // a name, not a callee
}

TEST_F(NumbersTest, AComplexPartOfAnUnlistedTypeShowsItsPrintedText) {
  DAG z = new3(DagTypeBits(COMPLEX), naminstall("a"), Parsed("b+c"));
  Box *box = allocBox(fi, COMPLEX, 0);
  LayoutComplex(fi, box, z, 0, 1);
  Box *inner = box->children[1].box;
  Box *part = inner->children[0].box;
  EXPECT_EQ(part->kind, STRING);
  EXPECT_STREQ(part->text, "b+c");
  // Printed plainly: a name keeps no assumption tilde there.
  fi->showassumed = 1;
  box = allocBox(fi, COMPLEX, 0);
  LayoutComplex(fi, box, new3(DagTypeBits(COMPLEX), naminstall("a"), Parsed("`x~`+1")), 0, 1);
  EXPECT_STREQ(box->children[1].box->children[0].box->text, "x+1");
}

TEST_F(NumbersTest, TheDispatcherChoosesTheClassOfEachNumber) {
  struct Case {
    DAG number;
    ClassWord cls;
  } cases[] = {
      {ImmediateInt(5), MakeClass(0, INTPOS)},
      {ImmediateInt(-5), MakeClass(0, 16)},
      {Parsed("1/2"), MakeClass(0, 14)},
      {Parsed("-1/2"), MakeClass(0, 16)},
      {SoftFloat(-5, -1), MakeClass(0, 16)},
      {SoftFloat(5, -1), MakeClass(0, FLOAT)},
      {HardFloat(-1.5), MakeClass(0, 16)},
      {new2(DagTypeBits(COMPLEX), ImmediateInt(1)), MakeClass(0, 8)},
      {new2(DagTypeBits(COMPLEX), ImmediateInt(2)), MakeClass(0, 14)},
      {new3(DagTypeBits(COMPLEX), ImmediateInt(1), ImmediateInt(2)), MakeClass(0, 16)},
  };
  for (const Case &c : cases) {
    ClassWord cls = 0;
    Lay(c.number, 0, &cls);
    EXPECT_EQ(cls, c.cls) << DagType(c.number);
  }
}

}  // namespace

namespace {

class NumberOutputTest : public builtin_test::BuiltinTest {
 protected:
  static std::string At(const char *text, int width, int precision) {
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    args.pageWidth = width;
    args.displayprecision = precision;
    typeset_test::Output out;
    EXPECT_EQ(xppChar(Parsed(text), &args, typeset_test::CollectChar, nullptr, 0, &out), 0) << text;
    return out.text;
  }
};

// What xppChar writes for numbers at a display precision; a negative page
// width is the linear layout.
TEST_F(NumberOutputTest, NumbersTypesetAtTheDisplayPrecision) {
  struct Case {
    const char *text;
    int width, precision;
    const char *rows;
  } cases[] = {
      {"9.996", 20, 2, "       10.00\n"},
      {"-9.996", 20, 2, "       -10.00\n"},
      {"2.5", 20, 0, "         3.\n"},
      {"a + 1.5", 20, 2, "      a + 1.50\n"},
      {"1.23456*10^20", -30, 2, "           0.12e21\n"},
      {"1.5*10^(-20)", -30, -1, "       0.1500000000e-19\n"},
      {"12/35", -30, -1, "            12/35\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(At(c.text, c.width, c.precision), c.rows) << c.text;
}

}  // namespace
