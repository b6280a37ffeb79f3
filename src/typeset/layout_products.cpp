// Products and quotients: the factors whose exponents print with a minus form
// a denominator shown with their exponents' magnitudes, under a rule when
// both parts are narrow enough, else after a slash on one line; factors side
// by side otherwise, and joined by "*" in linear and element-wise products.
#include <cstring>

#include "numbers/numbers.h"
#include "typeset/typeset.h"

static constexpr ClassWord kFactorContext = MakeClass(0, 14);
// A class above every context a factor meets: the parenthesiser always wraps.
static constexpr ClassWord kAlwaysWrappedClass = MakeClass(0, 16);
static constexpr ClassWord kPowerBaseContext = MakeClass(-1, 12);
// A lone numerator binding more loosely than a product needs parentheses
// before a slash; a denominator anything looser than a power.
static constexpr ClassWord kNumeratorLimit = MakeClass(0, 14);
static constexpr ClassWord kDenominatorLimit = MakeClass(-1, 13);
static constexpr ClassWord kFractionAsDenominator = MakeClass(0, 14);
// A rational exponent after a caret: wrapped, so x^(1/2) keeps its parts.
static constexpr ClassWord kFractionExponentClass = MakeClass(0, 8);
static constexpr ClassWord kFractionExponentContext = MakeClass(0, 3);
// On character cells a part at most this wide gets a blank either side of the rule.
static constexpr int32_t kCharNarrowPart = 2;
static constexpr int32_t kCharRuleOverhang = 2;

static bool IsNumberDag(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = DagType(x);
  return t >= INTNEG && t <= HFLOAT;
}

static bool IsZeroPart(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (DagType(x)) {
    case FLOAT: return IsZeroWord(DagOp(x, 1));
    case HFLOAT: return HFloatValue(x) == 0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++) {
        if (!IsZeroPart(DagOp(x, i))) return false;
      }
      return true;
    default: return false;
  }
}

// The bare imaginary unit, which a product writes last: 2 x I.
static bool IsImaginaryUnit(DAG x) {
  if (!IsType(x, COMPLEX)) return false;
  if (DagLength(x) == 2) return DagOp(x, 1) == ImmediateInt(1);
  return DagLength(x) == 3 && DagOp(x, 2) == ImmediateInt(1) && IsZeroPart(DagOp(x, 1));
}

// The class that decides whether the first factor of a part is wrapped: the
// factor's own type when it shows without an exponent, else the power's.
static ClassWord FirstFactorClass(DAG factor, DAG exponent, DAG unit, DagTypeId powered) {
  ClassWord cls;
  if (exponent == unit) {
    if (IsType(factor, PROD) && DagLength(factor) == 3 && DagOp(factor, 2) == ImmediateInt(1)) factor = DagOp(factor, 1);
    cls = MakeClass(0, int32_t(DagType(factor)));
  } else {
    cls = MakeClass(0, int32_t(powered));
  }
  return operandClassOfCall(cls, factor);
}

static bool StartsWithTilde(FmtInfo *fi, DAG x) { return IsType(x, NAME) && NameText(fi, x, 1) != nullptr; }

// A parenthesis whose ascent the layout wants different from the device's:
// cached token glyphs are shared by every layout, so the change goes on a
// private copy.
static Box *WithAscent(FmtInfo *fi, Box *glyph, int32_t ascent) {
  if (glyph->ascent == ascent) return glyph;
  if (glyph->kind > GLYPH_LAST) {
    glyph->ascent = ascent;
    return glyph;
  }
  Box *copy = allocBox(fi, glyph->kind, glyph->style);
  copy->width = glyph->width;
  copy->height = glyph->height;
  copy->extent = glyph->extent;
  copy->aux = glyph->aux;
  copy->ascent = ascent;
  return copy;
}

struct ProductPart {
  int32_t count = 0;      // factors in the part
  int32_t placed = 0;     // factors laid out so far
  int32_t firstSlot = 0;  // child index of the first factor
  int32_t firstStar = 0;  // glyph index of the first "*"
  int32_t width = 0, ascent = 0, descent = 0;
  bool previousIsNumber = false;
  DAG firstFactor = nullptr;
  ClassWord firstClass = 0;
};

static void Include(ProductPart &part, const Box *b) {
  if (b == nullptr) return;
  if (b->ascent > part.ascent) part.ascent = b->ascent;
  if (b->height - b->ascent > part.descent) part.descent = b->height - b->ascent;
}

// Pair k of the product in display order: the imaginary unit moves last
// without touching the node, which the kernel shares.
static Word DisplayedPair(Word k, Word pairs, Word unitPair) {
  if (unitPair >= pairs || k < unitPair) return k;
  return k + 1 < pairs ? k + 1 : unitPair;
}

int LayoutProduct(FmtInfo *fi, Box *box, DAG product, DAG numerator, uint32_t style, int elementwise) {
  int s = ClampLevel(fi, style);
  bool linear = fi->linearMode != 0;
  bool joined = linear || elementwise;
  Word pairs = (DagLength(product) - 1) / 2;
  ProductPart num, den;
  Word unitPair = pairs;
  for (Word k = 0; k < pairs; k++) {
    DAG factor = DagOp(product, 2 * k + 1), exponent = DagOp(product, 2 * k + 2);
    bool inDenominator = HasNegativeSign(exponent);
    ProductPart &part = inDenominator ? den : num;
    if (part.count++ == 0) {
      part.firstFactor = factor;
      part.firstClass = inDenominator ? FirstFactorClass(factor, exponent, ImmediateInt(-1), POWER)
                                      : FirstFactorClass(factor, exponent, ImmediateInt(1), PROD);
    }
    if (IsImaginaryUnit(factor)) unitPair = k;
  }
  if (unitPair + 1 == pairs) unitPair = pairs;
  int32_t n = num.count, d = den.count;
  int32_t childCount = int32_t(pairs) + (n == 0 ? 1 : 0);
  int32_t starCount = joined ? (n > 1 ? n - 1 : 0) + (d > 1 ? d - 1 : 0) : 0;
  setBoxChildren(fi, box, childCount, starCount);
  num.firstSlot = 0;
  den.firstSlot = n == 0 ? 1 : n;
  num.firstStar = 0;
  den.firstStar = n > 1 ? n - 1 : 0;

  for (Word k = 0; k < pairs; k++) {
    Word pair = DisplayedPair(k, pairs, unitPair);
    DAG factor = DagOp(product, 2 * pair + 1), exponent = DagOp(product, 2 * pair + 2);
    bool inDenominator = HasNegativeSign(exponent);
    ProductPart &part = inDenominator ? den : num;
    BoxSlot *slot = &box->children[part.firstSlot + part.placed];
    bool omit = part.count == 1 && !HasNegativeSign(factor);
    LayoutProductFactor(fi, omit, style, factor, exponent, slot, int64_t(2 * pair + 1), int64_t(2 * pair + 2));
    // Two numbers side by side would read as one: 2 (3).
    bool plainNumber = IsNumberDag(factor) && exponent == ImmediateInt(inDenominator ? -1 : 1);
    if (plainNumber && part.previousIsNumber && (inDenominator || !linear))
      parenthesizeSlot(fi, slot, kAlwaysWrappedClass, kFactorContext, style);
    part.previousIsNumber = plainNumber;
    Box *b = slot->box;
    Include(part, b);
    if (part.placed > 0) {
      if (!joined) {
        part.width += FontMetric(fi, 1, s, kMetricSmallGap);
      } else {
        BoxSlot *starSlot = &box->glyphs[part.firstStar + part.placed - 1];
        Box *star = GlyphBox(fi, elementwise ? GLYPH_STAR + 1 : GLYPH_STAR, s);
        starSlot->box = star;
        starSlot->dx = part.width;
        part.width += star->width;
        // x*~T would read as the element-wise operator *~.
        if (!elementwise && StartsWithTilde(fi, factor)) part.width += FontMetric(fi, 1, s, kMetricGap);
        Include(part, star);
      }
    }
    slot->dx = part.width;
    if (b != nullptr) part.width += b->width;
    part.placed++;
  }

  int result = 0;
  ClassWord numClass = num.firstClass;
  if (n == 0) {
    DAG shown = numerator != nullptr ? numerator : ImmediateInt(1);
    result = LayoutSignedTerm(fi, shown, style, 0, &box->children[0], 0);
    Box *b = box->children[0].box;
    Include(num, b);
    num.width = b != nullptr ? b->width : 0;
    if (numerator != nullptr) numClass = MakeClass(0, int32_t(DagType(numerator)));
  }
  int32_t numW = num.width, numA = num.ascent, numH = num.ascent + num.descent;
  int32_t denW = den.width, denA = den.ascent, denH = den.ascent + den.descent;

  bool charDevice = OnCharDevice(fi);
  int32_t widest = numW > denW ? numW : denW;
  int32_t gap = charDevice ? (widest <= kCharNarrowPart ? kCharRuleOverhang : 0) : FontMetric(fi, 1, s, kMetricSmallGap);
  bool inline_ = fi->radicalLimit < denW + gap || fi->radicalLimit < numW + gap || linear || elementwise ||
                 (charDevice && numW == 1 && denW == 1 && numH == 1 && denH == 1);

  int32_t nx = 0, cx = 0, dt = 0, pn = 0, pd = 0, barY = 0;
  Box *slash = nullptr;
  if (inline_ || d == 0) {
    int32_t height = numH > denH ? numH : denH;
    int32_t ascent = numA > denA ? numA : denA;
    int32_t advance = 0;
    if (d > 0) {
      int32_t j = numH < denH ? numH : denH;
      slash = GlyphBox(fi, elementwise ? GLYPH_SLASH + 1 : GLYPH_SLASH, s);
      if (slash->height < j) {
        int32_t least = fi->device->getMinStretchHeight(fi, SHAPE_SLASH, s);
        if (least > j) j = least;
        slash = GlyphBox(fi, SHAPE_SLASH, s);
        fi->device->sizeStretchBox(fi, slash, s, j);
        if (height < slash->height) slash->ascent = ascent;
      }
      // The extra blank of a/~T goes into the quotient's own advance: the
      // slash glyph may be the shared cached one.
      advance = slash->width;
      if (!elementwise && d == 1 && StartsWithTilde(fi, den.firstFactor)) advance += FontMetric(fi, 1, s, kMetricGap);
      if (slash->height > height) height = slash->height;
      if (slash->ascent > ascent) ascent = slash->ascent;
    }
    box->height = height;
    box->ascent = ascent;
    box->width = numW + denW + advance;
    cx = numW + advance;
    pn = numA < denA ? denA - numA : 0;
    pd = denA < numA ? numA - denA : 0;
  } else {
    barY = numH + FontMetric(fi, 1, s, kMetricVerticalGap);
    box->ascent = barY + FontMetric(fi, 1, s, kMetricRule);
    dt = FontMetric(fi, 1, s, kMetricVerticalGap) + box->ascent;
    box->height = denH + dt;
    int32_t wide;
    if (denW < numW) {
      cx = (numW - denW) / 2;
      wide = numW;
    } else {
      nx = (denW - numW) / 2;
      wide = denW;
    }
    nx += gap / 2;
    cx += gap / 2;
    box->width = wide + gap;
  }

  Box *numOpen = nullptr, *numClose = nullptr, *denOpen = nullptr, *denClose = nullptr;
  int32_t pad = FontMetric(fi, 0, s, kMetricDelimiterPad);
  if (inline_ && d > 0) {
    if (n == 1 && numClass > kNumeratorLimit) {
      makeParenPair(fi, numH, s, &numOpen, &numClose);
      nx += pad + numOpen->width;
      int32_t grow = numOpen->width + numClose->width + 2 * pad;
      box->width += grow;
      cx += grow;
      if (numH == numOpen->height) {
        numOpen = WithAscent(fi, numOpen, numA);
        numClose = WithAscent(fi, numClose, numA);
      } else {
        pn += numA - numOpen->ascent;
      }
    }
    ClassWord denClass = den.firstClass == MakeClass(0, RATIONAL) ? kFractionAsDenominator : den.firstClass;
    if (d > 1 || denClass > kDenominatorLimit) {
      makeParenPair(fi, denH, s, &denOpen, &denClose);
      cx += pad + denOpen->width;
      box->width += denOpen->width + denClose->width + 2 * pad;
      if (denH == denOpen->height) {
        denOpen = WithAscent(fi, denOpen, denA);
        denClose = WithAscent(fi, denClose, denA);
      } else {
        pd += denA - denOpen->ascent;
      }
    }
    numA = denA = box->ascent;
  }

  for (int32_t i = 0; i < n; i++) {
    BoxSlot *slot = &box->children[num.firstSlot + i];
    slot->dx += nx;
    if (slot->box != nullptr) slot->dy = numA - slot->box->ascent;
  }
  for (int32_t i = 0; i < d; i++) {
    BoxSlot *slot = &box->children[den.firstSlot + i];
    slot->dx += cx;
    if (slot->box != nullptr) slot->dy = denA + dt - slot->box->ascent;
  }
  for (int32_t i = 0; i < starCount; i++) {
    BoxSlot *slot = &box->glyphs[i];
    if (slot->box == nullptr) continue;
    bool inNumerator = i < den.firstStar;
    slot->dy = (inNumerator ? numA : denA) - slot->box->ascent;
    slot->dx += inNumerator ? nx : cx;
  }
  if (n == 0) {
    BoxSlot *one = &box->children[0];
    int32_t ascent = one->box != nullptr ? one->box->ascent : 0;
    if (inline_ || d == 0) {
      one->dx = 0;
      one->dy = (d > 0 ? denA + dt : box->ascent) - ascent;
    } else {
      one->dx = nx;
      one->dy = 0;
    }
  }

  if (d == 0) return result;
  if (!inline_) {
    box->glyphs = allocSlots(fi, 1);
    box->glyphCount = 1;
    box->glyphs[0].box = newRuleBox(fi, box->width, 0, s);
    box->glyphs[0].dx = 0;
    box->glyphs[0].dy = barY;
    box->style |= kStyleOverflowMark;
    return result;
  }

  // Inline: the glyph list becomes the parentheses, stars and slash in
  // reading order.
  BoxSlot *stars = box->glyphs;
  // Without stars (a product not joined by "*") neither part has any.
  int32_t numStars = starCount > 0 ? den.firstStar : 0, denStars = starCount - numStars;
  int32_t total = starCount + 1 + (numOpen != nullptr ? 2 : 0) + (denOpen != nullptr ? 2 : 0);
  BoxSlot *glyphs = allocSlots(fi, total);
  int32_t g = 0;
  int32_t slashX = numW;
  if (numOpen != nullptr) {
    glyphs[g] = BoxSlot{nx - pad - numOpen->width, pn, nullptr, numOpen};
    BoxSlot *open = &glyphs[g++];
    for (int32_t i = 0; i < numStars; i++) glyphs[g++] = stars[i];
    glyphs[g] = BoxSlot{nx + numW + pad, pn, nullptr, numClose};
    // Partners are written into the glyph boxes: only drawn shapes, which
    // belong to this layout alone, carry them.
    if (numOpen->kind > GLYPH_LAST && numClose->kind > GLYPH_LAST) linkPartners(open, &glyphs[g]);
    g++;
    slashX += numOpen->width + 2 * pad + numClose->width;
  } else {
    for (int32_t i = 0; i < numStars; i++) glyphs[g++] = stars[i];
  }
  glyphs[g++] = BoxSlot{slashX, box->ascent - slash->ascent, nullptr, slash};
  if (denOpen != nullptr) {
    glyphs[g] = BoxSlot{cx - pad - denOpen->width, dt + pd, nullptr, denOpen};
    BoxSlot *open = &glyphs[g++];
    for (int32_t i = 0; i < denStars; i++) glyphs[g++] = stars[numStars + i];
    glyphs[g] = BoxSlot{denW + pad + cx, dt + pd, nullptr, denClose};
    if (denOpen->kind > GLYPH_LAST && denClose->kind > GLYPH_LAST) linkPartners(open, &glyphs[g]);
    g++;
  } else {
    for (int32_t i = 0; i < denStars; i++) glyphs[g++] = stars[numStars + i];
  }
  box->glyphs = glyphs;
  box->glyphCount = g;
  return result;
}

void LayoutProductFactor(FmtInfo *fi, int mayOmitParens, uint32_t style, DAG factor, DAG exponent, BoxSlot *slot,
                         int64_t factorPosition, int64_t exponentPosition) {
  if (exponent == ImmediateInt(1) || exponent == ImmediateInt(-1)) {
    LayoutDag(fi, factor, mayOmitParens ? 0 : kFactorContext, style, slot, factorPosition);
    return;
  }
  int m = ClampLevel(fi, style);
  Box *power = allocBox(fi, POWER, uint32_t(m));
  setBoxChildren(fi, power, 2, 0);
  slot->box = power;
  BoxSlot *base = &power->children[0], *script = &power->children[1];
  ClassWord baseClass = LayoutDag(fi, factor, 0, uint32_t(m), base, factorPosition);
  int top = fi->sizeCount > 0 ? fi->sizeCount - 1 : 0;
  int l = fi->linearMode ? m : (m + 1 < top ? m + 1 : top);
  DagTypeId type = DagType(exponent);
  Box *e = nullptr;
  if (type <= HFLOAT) {
    e = allocBox(fi, type, uint32_t(l));
    e->dag = exponent;
    script->box = e;
    if (fi->editMode && exponentPosition != 0) RecordSlotPath1(fi, script, exponentPosition);
  }
  switch (type) {
    case INTNEG:
    case INTPOS:
      LayoutIntegerText(fi, e, exponent, l, 0);
      break;
    case RATIONAL: {
      DAG above = DagOp(exponent, 1);
      Box *b = base->box;
      bool half = (above == ImmediateInt(1) || above == ImmediateInt(-1)) && DagOp(exponent, 2) == ImmediateInt(2);
      if (!fi->linearMode && !OnCharDevice(fi) && half && b != nullptr && b->width < fi->radicalLimit) {
        // x^(1/2) as the root sign over x.
        int32_t pad = FontMetric(fi, 0, m, kMetricDelimiterPad);
        base->dx = pad + b->height / 2;
        base->dy = FontMetric(fi, 0, m, kMetricRule) + FontMetric(fi, 0, m, kMetricVerticalGap);
        power->width = pad + b->width + base->dx;
        power->height = b->height + base->dy;
        power->ascent = b->ascent + base->dy;
        attachRadicalSign(fi, power, m, power->width, power->height, b->height / 4, power->ascent);
        clearSlot(script);
        script->operandPath = nullptr;
        power->style |= kStyleOverflowMark;
        propagateBreakFlags(power);
        return;
      }
      LayoutFraction(fi, e, exponent, l, 0, 0);
      if (fi->linearMode || !OnCharDevice(fi))
        parenthesizeSlot(fi, script, kFractionExponentClass, kFractionExponentContext, uint32_t(l));
      break;
    }
    case FLOAT:
      LayoutSoftwareFloat(fi, e, exponent, l, 0, script);
      break;
    case HFLOAT:
      LayoutHardwareFloat(fi, e, exponent, l, 0, script);
      break;
    default:
      LayoutDag(fi, exponent, 0, uint32_t(l), script, exponentPosition);
      break;
  }
  parenthesizeSlot(fi, base, baseClass, kPowerBaseContext, uint32_t(m));
  if (fi->linearMode) {
    LayoutLinearPower(fi, power, m, exponent, 0);
  } else {
    placeScript(fi, 2, m, power, base, script);
    addPowerCaret(fi, power, m);
  }
  propagateBreakFlags(power);
}
