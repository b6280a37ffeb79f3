// Numbers as boxes: integers, fractions, software and hardware floats and
// complex numbers, at the display precision, with special values shown as
// the calls Float(...) and HFloat(...). The sign flag says whether a
// negative number shows its own minus or leaves it to the caller (a sum
// shows " - " and the magnitude).
#include <cmath>
#include <cstring>
#include <string>

#include "numbers/numbers.h"
#include "typeset/typeset.h"

namespace {

constexpr int kFontImaginaryUnit = 1;
constexpr const char *kFloatCallName = "Float";
constexpr const char *kHFloatCallName = "HFloat";
constexpr const char *kScientificBase = "x 10";
constexpr const char *kTenText = "10";

int Clamped(const FmtInfo *fi, int level) { return ClampLevel(fi, uint32_t(level < 0 ? 0 : level)); }

// The decimal text of an integer; its leading minus only with the sign flag.
std::string IntegerText(DAG integer, int signFlag) {
  if (IsImmediate(integer)) {
    if (Word(integer) == kNegativeZeroWord) return signFlag ? "-0" : "0";
    int64_t v = ImmediateValue(integer);
    std::string digits = std::to_string(v < 0 ? -v : v);  // immediates stay far from INT64_MIN
    return v < 0 && signFlag ? "-" + digits : digits;
  }
  const char *text = DagText(IntegerToName(integer));
  if (text[0] == '-' && !signFlag) text++;
  return text;
}

// The digits of an integer's magnitude.
std::string MagnitudeDigits(DAG integer) {
  std::string text = IntegerText(integer, 0);
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  return text;
}

std::string Int128Text(__int128 v) {
  bool negative = v < 0;
  unsigned __int128 m = negative ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(m % 10)));
    m /= 10;
  } while (m != 0);
  return negative ? "-" + digits : digits;
}

void Precision(std::string &text, int p) {
  if (p < 0) return;
  size_t point = text.rfind('.');
  if (point == std::string::npos) {
    text.push_back('.');
    point = text.size() - 1;
  }
  size_t after = text.size() - point - 1;
  if (after <= size_t(p)) {
    text.append(size_t(p) - after, '0');
    return;
  }
  if (text[point + 1 + size_t(p)] >= '5') {
    // Half up: carry into the kept digits, a new leading 1 when every kept
    // digit was a 9.
    size_t i = point + size_t(p);
    for (;;) {
      if (text[i] == '.') {
        if (i == 0) break;
        i--;
        continue;
      }
      if (text[i] == '-') {
        i++;
        break;
      }
      if (text[i] == '9') {
        text[i] = '0';
        if (i == 0) break;
        i--;
        continue;
      }
      text[i]++;
      i = std::string::npos;
      break;
    }
    if (i != std::string::npos) {
      text.insert(text.begin() + long(i), '1');
      point++;
    }
  }
  text.resize(point + 1 + size_t(p));
}

void SetNumberText(FmtInfo *fi, Box *box, const std::string &text, int level) {
  setBoxText(fi, box, text.c_str(), kFontNumber, level, 1);
}

Box *NewNumberLeaf(FmtInfo *fi, int32_t kind, DAG dag, const std::string &text, int level) {
  Box *box = allocBox(fi, kind, uint32_t(level));
  box->dag = dag;
  SetNumberText(fi, box, text, level);
  return box;
}

// The special values as a call: the number's own box becomes the name, the
// arguments follow in brackets.
void LayoutValueCall(FmtInfo *fi, Box *own, DAG number, const char *name, DAG args, int level, BoxSlot *slot) {
  Box *call = allocBox(fi, FUNCTION, uint32_t(level) | kStyleAtomic);
  call->dag = number;
  setBoxChildren(fi, call, 2, 0);
  own->kind = NAME;
  setBoxText(fi, own, name, kFontNumber, level, 0);
  call->children[0].box = own;
  Box *sequence = allocBox(fi, EXPSEQ, uint32_t(level));
  sequence->dag = args;
  layoutSequence(fi, sequence, args, uint32_t(level), 0, MakeClass(0, 45));
  call->children[1].box = sequence;
  encloseCallArguments(fi, call, level, uint32_t(level), 1);
  call->style |= kStyleAtomic;
  if (slot != nullptr) slot->box = call;
}

DAG Sequence1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG MinusInfinitySum() { return new3(DagTypeBits(SUM), naminstall("infinity"), ImmediateInt(-1)); }

bool IsIntegerDag(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

}  // namespace

void applyDisplayPrecision(FmtInfo *fi, char *text) {
  if (fi->displayprecision < 0) return;
  std::string s(text);
  Precision(s, fi->displayprecision);
  memcpy(text, s.c_str(), s.size() + 1);
}

void LayoutIntegerText(FmtInfo *fi, Box *box, DAG integer, int level, int signFlag) {
  SetNumberText(fi, box, IntegerText(integer, signFlag), Clamped(fi, level));
}

void LayoutScriptInteger(FmtInfo *fi, BoxSlot *slot, DAG integer, int level, int signFlag) {
  int clamped = Clamped(fi, level);
  slot->box = NewNumberLeaf(fi, int32_t(DagType(integer)), integer, IntegerText(integer, signFlag), clamped);
}

void LayoutScriptCount(FmtInfo *fi, BoxSlot *slot, int level, int64_t value) {
  slot->box = NewNumberLeaf(fi, INTPOS, nullptr, std::to_string(value), Clamped(fi, level));
}

void LayoutFraction(FmtInfo *fi, Box *box, DAG pair, int level, int signFlag, int prefersSlash) {
  level = Clamped(fi, level);
  setBoxChildren(fi, box, 2, 1);
  for (int i = 0; i < 2; i++) {
    DAG part = DagOp(pair, Word(i) + 1);
    Box *leaf;
    if (IsIntegerDag(part)) {
      leaf = NewNumberLeaf(fi, int32_t(DagType(part)), part, IntegerText(part, signFlag), level);
    } else {
      // Whatever stands in a fraction that is no integer is shown as a name
      // shows it, in a leaf of the NAME kind.
      leaf = allocBox(fi, NAME, uint32_t(level));
      leaf->dag = part;
      LayoutName(fi, leaf, part, level, 0);
    }
    box->children[i].box = leaf;
  }
  BoxSlot *num = &box->children[0];
  BoxSlot *den = &box->children[1];
  Box *n = num->box, *d = den->box;
  int32_t w = fi->radicalLimit;
  bool slashPreferred = OnCharDevice(fi) || level > StyleLevel(fi->baseStyle) || prefersSlash;
  bool longParts = n->text != nullptr && d->text != nullptr && strlen(n->text) > 1 && strlen(d->text) > 1;
  bool stacked = !fi->linearMode && n->width <= w && d->width <= w && (!slashPreferred || longParts);
  if (stacked) {
    int32_t t9 = FontMetric(fi, 1, level, kMetricVerticalGap);
    int32_t t10 = FontMetric(fi, 1, level, kMetricRule);
    int32_t barY = t9 + n->height;
    box->ascent = barY + t10;
    den->dy = t9 + box->ascent;
    box->height = den->dy + d->height;
    int32_t width = n->width > d->width ? n->width : d->width;
    BoxSlot *narrower = n->width < d->width ? num : den;
    narrower->dx = (width - narrower->box->width) / 2;
    box->width = width;
    box->glyphs[0].box = newRuleBox(fi, width, 0, level);
    box->glyphs[0].dy = barY;
    box->style |= kStyleOverflowMark | kStyleAtomic;
    return;
  }
  Box *slash;
  if (n->width > w && d->width > w) {
    slash = GlyphBox(fi, SHAPE_SLASH, level);
    fi->device->sizeStretchBox(fi, slash, level, 2 * n->height);
  } else {
    slash = GlyphBox(fi, GLYPH_SLASH, level);
  }
  box->glyphs[0].box = slash;
  box->glyphs[0].dx = n->width;
  den->dx = n->width + slash->width;
  box->width = n->width + slash->width + d->width;
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  box->style |= kStyleAtomic;
}

void LayoutSoftwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) {
  level = Clamped(fi, level);
  DAG mantissa = DagOp(number, 1);
  DAG exponent = DagOp(number, 2);
  if (IsType(mantissa, NAME) || IsType(exponent, NAME)) {
    DAG args;
    if (IsType(exponent, NAME) &&
        (mantissa == ImmediateInt(1) || (mantissa == ImmediateInt(-1) && !signFlag)))
      args = Sequence1(exponent);
    else if (mantissa == ImmediateInt(-1) && signFlag && IsType(exponent, NAME) &&
             strcmp(DagText(exponent), "infinity") == 0)
      args = Sequence1(MinusInfinitySum());
    else
      args = new3(DagTypeBits(EXPSEQ),
                  !signFlag && HasNegativeSign(mantissa) ? NegateNumberForPrinting(mantissa) : mantissa, exponent);
    LayoutValueCall(fi, box, number, kFloatCallName, args, level, slot);
    return;
  }

  // No arithmetic makes other floats; the box stays unmeasured and shows as
  // the printer writes it.
  if (!IsIntegerDag(mantissa) || !IsIntegerDag(exponent)) return;
  std::string digits = MagnitudeDigits(mantissa);
  std::string sign = signFlag && HasNegativeSign(mantissa) ? "-" : "";
  int64_t n = int64_t(digits.size());
  int fits = 0;
  int64_t g = IntegerWordValue(exponent, &fits);
  std::string text;
  std::string exponentText;
  bool powerForm = true;
  if (fits) {
    __int128 p = __int128(n) + g;
    if (g < 0 && p >= 0 && p <= 6) {
      std::string whole = digits.substr(0, size_t(p));
      text = sign + (p == 0 ? "0" : whole) + "." + digits.substr(size_t(p));
      powerForm = false;
    } else if (g >= 0 && g <= 99 && p <= 6) {
      text = sign + digits + std::string(size_t(g), '0') + ".";
      powerForm = false;
    } else if (g < 0 && p >= -4 && p < 0) {
      text = sign + "0." + std::string(size_t(-p), '0') + digits;
      powerForm = false;
    } else {
      exponentText = Int128Text(p);
    }
  } else {
    exponentText = IntegerText(AddIntegers(exponent, Newint(n)), 1);
  }
  if (!powerForm) {
    Precision(text, fi->displayprecision);
    SetNumberText(fi, box, text, level);
    return;
  }
  std::string mantissaText = sign + "0." + digits;
  Precision(mantissaText, fi->displayprecision);
  if (fi->linearMode) {
    SetNumberText(fi, box, mantissaText + "e" + exponentText, level);
    return;
  }
  SetNumberText(fi, box, mantissaText, level);
  Box *parts = allocBox(fi, BOX_FLOAT_PARTS, uint32_t(level));
  parts->dag = number;
  setBoxChildren(fi, parts, 2, 0);
  Box *power = allocBox(fi, POWER, uint32_t(level));
  power->dag = number;
  setBoxChildren(fi, power, 2, 0);
  Box *base;
  if (fi->scientificx) {
    base = allocBox(fi, NAME, uint32_t(level));
    DAG name = naminstall(kScientificBase);
    base->dag = name;
    LayoutName(fi, base, name, level, 1);
  } else {
    base = NewNumberLeaf(fi, INTPOS, nullptr, kTenText, level);
  }
  power->children[0].box = base;
  power->children[1].box = NewNumberLeaf(fi, INTPOS, nullptr, exponentText, Clamped(fi, level + 1));
  placeScript(fi, 2, level, power, &power->children[0], &power->children[1]);
  parts->children[0].box = box;
  parts->children[1].box = power;
  placeScript(fi, 3, level, parts, &parts->children[0], &parts->children[1]);
  parts->style |= kStyleAtomic;
  if (slot != nullptr) slot->box = parts;
}

void LayoutHardwareFloat(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) {
  level = Clamped(fi, level);
  double x;
  memcpy(&x, &number[1], sizeof x);
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  constexpr uint64_t kLow63 = ~uint64_t(0) >> 1;
  constexpr uint64_t kQuietBit = uint64_t(1) << 51;
  bool quietNaN = std::isnan(x) && (bits & kQuietBit) != 0 && (bits & kLow63) != kLow63;
  if (std::isinf(x) || quietNaN) {
    DAG arg = quietNaN ? naminstall("undefined")
              : x < 0 && signFlag ? MinusInfinitySum()
                                  : naminstall("infinity");
    LayoutValueCall(fi, box, number, kHFloatCallName, Sequence1(arg), level, slot);
    return;
  }
  if (!signFlag && std::signbit(x)) x = std::fabs(x);
  char buffer[128];
  FormatHardwareFloat(x, 0, buffer, sizeof buffer);
  std::string text(buffer);
  // A NaN that is no special value prints as a word, which has no digits to
  // round or extend.
  size_t first = text[0] == '-' ? 1 : 0;
  if (first < text.size() && text[first] >= '0' && text[first] <= '9') {
    size_t e = text.find_first_of("eE");
    std::string exponentPart = e == std::string::npos ? "" : text.substr(e);
    text = text.substr(0, e);
    Precision(text, fi->displayprecision);
    text += exponentPart;
  }
  SetNumberText(fi, box, text, level);
  box->style |= kStyleAtomic;
}

int LayoutNumberLeaf(FmtInfo *fi, Box *box, DAG number, int level, int signFlag, BoxSlot *slot) {
  level = Clamped(fi, level);
  switch (DagType(number)) {
    case INTNEG:
      LayoutIntegerText(fi, box, number, level, signFlag);
      return 1;
    case INTPOS: LayoutIntegerText(fi, box, number, level, signFlag); return 0;
    case RATIONAL:
      LayoutFraction(fi, box, number, level, signFlag, 0);
      return HasNegativeSign(number);
    case FLOAT:
      LayoutSoftwareFloat(fi, box, number, level, signFlag, slot);
      return HasNegativeSign(number);
    case HFLOAT:
      LayoutHardwareFloat(fi, box, number, level, signFlag, slot);
      return HasNegativeSign(number);
    case NAME: LayoutName(fi, box, number, level, 0); return 0;
    case SUM:
      if (DagLength(number) == 3 && IsType(DagOp(number, 1), NAME) && strcmp(DagText(DagOp(number, 1)), "infinity") == 0 &&
          DagOp(number, 2) == ImmediateInt(-1)) {
        LayoutSum(fi, box, number, uint32_t(level), !signFlag, 0);
        return 1;
      }
      [[fallthrough]];
    default:
      // A part no arithmetic makes shows as the printer writes it.
      box->kind = STRING;
      LayoutPrintedText(fi, box, number, level, true);
      return 0;
  }
}

int LayoutComplex(FmtInfo *fi, Box *box, DAG number, int level, int signFlag) {
  level = Clamped(fi, level);
  Box *unit = allocBox(fi, NAME, uint32_t(level));
  unit->dag = number;
  setBoxText(fi, unit, fi->imaginaryUnit, kFontImaginaryUnit, level, 0);
  int negative = 0;
  if (DagLength(number) == 2) {
    DAG im = DagOp(number, 1);
    if (im == ImmediateInt(1)) {
      setBoxChildren(fi, box, 1, 0);
      box->children[0].box = unit;
    } else if (im == ImmediateInt(-1)) {
      negative = 1;
      setBoxChildren(fi, box, 1, signFlag ? 1 : 0);
      box->children[0].box = unit;
      if (signFlag) {
        Box *minus = GlyphBox(fi, GLYPH_NEG, level);
        box->glyphs[0].box = minus;
        box->children[0].dx = minus->width;
      }
    } else {
      setBoxChildren(fi, box, 2, fi->linearMode ? 1 : 0);
      Box *part = allocBox(fi, int32_t(DagType(im)), uint32_t(level));
      part->dag = im;
      box->children[0].box = part;
      negative = LayoutNumberLeaf(fi, part, im, level, signFlag, &box->children[0]);
      int32_t x = box->children[0].box->width;
      if (fi->linearMode) {
        Box *star = GlyphBox(fi, GLYPH_STAR, level);
        box->glyphs[0].box = star;
        box->glyphs[0].dx = x;
        x += star->width;
      } else {
        x += FontMetric(fi, 1, level, kMetricSmallGap);
      }
      box->children[1].box = unit;
      box->children[1].dx = x;
    }
  } else {
    DAG re = DagOp(number, 1);
    setBoxChildren(fi, box, 2, 1);
    Box *part = allocBox(fi, int32_t(DagType(re)), uint32_t(level));
    part->dag = re;
    box->children[0].box = part;
    negative = LayoutNumberLeaf(fi, part, re, level, signFlag, &box->children[0]);
    DAG imaginary = new2(DagTypeBits(COMPLEX), DagOp(number, 2));
    Box *inner = allocBox(fi, COMPLEX, uint32_t(level));
    inner->dag = imaginary;
    int innerNegative = LayoutComplex(fi, inner, imaginary, level, 0);
    Box *sign = GlyphBox(fi, innerNegative ? GLYPH_MINUS : GLYPH_PLUS, level);
    int32_t x = box->children[0].box->width;
    box->glyphs[0].box = sign;
    box->glyphs[0].dx = x;
    box->children[1].box = inner;
    box->children[1].dx = x + sign->width;
  }
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  BoxSlot *last = &box->children[box->childCount - 1];
  box->width = last->dx + last->box->width;
  box->style |= kStyleAtomic;
  return negative;
}
