// Sums, truncated power series and dense modular polynomials, laid out as
// rows of terms joined by sign glyphs. The sign of each term is taken out of
// the term's own layout, so that a negative term reads " - " and its
// magnitude; the two term routines here serve the product layout too.
#include <cmath>
#include <cstring>

#include "numbers/numbers.h"
#include "typeset/typeset.h"

// A term laid out as a factor: sums inside it need parentheses.
static constexpr ClassWord kFactorContext = MakeClass(0, 14);
// A power's base under a unit coefficient stands alone, so only what binds
// more loosely than a sum is wrapped; any other base is wrapped like a power's.
static constexpr ClassWord kBareBaseContext = MakeClass(0, 16);
static constexpr ClassWord kPowerBaseContext = MakeClass(-1, 12);
// What a complex coefficient with both parts counts as beside its term: a sum.
static constexpr ClassWord kComplexCoefficientClass = MakeClass(0, 16);
// A sum base of exponent 1 under a numeric coefficient: always wrapped, or
// 3 (x - 1) would read 3 x - 1.
static constexpr ClassWord kNumericCoefficientBaseClass = MakeClass(1, 14);
static constexpr int kDeviceLaTeX = 3;

static RowExtent ExtentOf(const Box *b) {
  if (b == nullptr) return RowExtent{0, 0, 0};
  return RowExtent{b->width, b->ascent, b->height - b->ascent};
}

static bool IsUnitCoefficient(DAG c) { return c == ImmediateInt(1); }
static bool IsIntegerOrRational(DAG c) { return IsInteger(c) || IsType(c, RATIONAL); }

static void RecordPath(FmtInfo *fi, BoxSlot *slot, int64_t position) {
  if (fi->editMode && position != 0) RecordSlotPath1(fi, slot, position);
}

// The term that says a sum's products do not commute: shown by nothing.
static bool IsNoncommutativeMarker(DAG term) {
  auto isMarkerCall = [](DAG x) {
    if (!IsType(x, FUNCTION) || !IsType(DagOp(x, 1), NAME)) return false;
    DAG args = DagOp(x, 2);
    return strcmp(DagText(DagOp(x, 1)), "_noncommutative") == 0 && IsType(args, EXPSEQ) && DagLength(args) == 1;
  };
  if (isMarkerCall(term)) return true;
  return IsType(term, PROD) && DagLength(term) == 5 && isMarkerCall(DagOp(term, 3));
}

// The sign glyph before a term: 0 for none. An element-wise sum of one term
// keeps a visible element-wise sign even at its start.
static int SignGlyphOf(bool first, bool negative, bool elementwise, bool single) {
  if (elementwise && single) return negative ? GLYPH_NEG + 1 : GLYPH_POS + 1;
  int glyph;
  if (first)
    glyph = negative ? GLYPH_NEG : 0;
  else
    glyph = negative ? GLYPH_MINUS : GLYPH_PLUS;
  return glyph != 0 && elementwise ? glyph + 1 : glyph;
}

// Whether a term shows as a fraction, which a unary minus would touch.
static bool StartsWithFraction(const Box *coefficient, const Box *term) {
  if (coefficient != nullptr) return coefficient->kind == RATIONAL;
  if (term == nullptr) return false;
  if (term->kind == RATIONAL) return true;
  if (term->kind != PROD) return false;
  if (term->glyphCount > 0) return true;
  if (term->childCount == 0) return false;
  const Box *first = term->children[0].box;
  auto tallFraction = [](const Box *b) { return b != nullptr && b->kind == RATIONAL && b->height > 1; };
  if (tallFraction(first)) return true;
  return first != nullptr && first->kind == COMPLEX && first->childCount > 0 && tallFraction(first->children[0].box);
}

// The coefficient that shows its minus through the sum: a complex number
// leading a product whose printed form starts with "-".
static bool HasNegativeComplexLead(DAG term) {
  return IsType(term, PROD) && DagLength(term) >= 3 && IsType(DagOp(term, 1), COMPLEX) &&
         HasNegativeSign(DagOp(term, 1)) && DagOp(term, 2) == ImmediateInt(1);
}

// A private copy of the product with its leading complex factor negated.
static DAG NegateComplexLead(DAG term) {
  Word n = DagLength(term);
  DAG copy = newl2(n, DagTypeBits(PROD));
  for (Word i = 1; i < n; i++) DagOp(copy, i) = DagOp(term, i);
  DagOp(copy, 1) = NegateNumberForPrinting(DagOp(term, 1));
  return copy;
}

static void ShiftSlot(BoxSlot *slot, int32_t x) {
  if (slot != nullptr && slot->box != nullptr) slot->dx += x;
}

int LayoutSum(FmtInfo *fi, Box *box, DAG sum, uint32_t style, int leadingSignToCaller, int elementwise) {
  int level = ClampLevel(fi, style);
  bool linear = fi->linearMode != 0;
  Word pairs = (DagLength(sum) - 1) / 2;
  Word marker = pairs;
  for (Word k = 0; k < pairs; k++) {
    if (IsNoncommutativeMarker(DagOp(sum, 2 * k + 1))) {
      marker = k;
      break;
    }
  }
  Word shown = marker < pairs ? pairs - 1 : pairs;
  setBoxChildren(fi, box, int32_t(2 * shown), int32_t(linear ? 2 * shown : shown));

  int32_t x = 0, maxAscent = 0, maxDescent = 0;
  int result = 0;
  Word j = 0;
  for (Word k = 0; k < pairs; k++) {
    if (k == marker) continue;
    DAG term = DagOp(sum, 2 * k + 1), coefficient = DagOp(sum, 2 * k + 2);
    BoxSlot *coefficientSlot = &box->children[2 * j], *termSlot = &box->children[2 * j + 1];
    BoxSlot *signSlot = &box->glyphs[linear ? 2 * j : j];
    BoxSlot *starSlot = linear ? &box->glyphs[2 * j + 1] : nullptr;
    int negative;
    RowExtent pair;
    if (IsUnitCoefficient(coefficient)) {
      if (HasNegativeComplexLead(term)) {
        LayoutSignedTerm(fi, NegateComplexLead(term), style, 0, termSlot, int64_t(2 * k + 1));
        negative = 1;
      } else {
        negative = LayoutSignedTerm(fi, term, style, 0, termSlot, int64_t(2 * k + 1));
      }
      pair = ExtentOf(termSlot->box);
      termSlot->dx = termSlot->dy = 0;
    } else {
      negative = LayoutCoefficientTerm(fi, coefficient, term, style, coefficientSlot, termSlot, &pair, starSlot,
                                       int64_t(2 * k + 2), int64_t(2 * k + 1));
    }

    bool first = j == 0;
    int glyph = SignGlyphOf(first, negative, elementwise, shown == 1);
    // The caller draws a leading minus, except the lone element-wise sign,
    // which only this sum can draw: the caller then has nothing to add.
    if (first && negative && leadingSignToCaller && !(elementwise && shown == 1)) {
      glyph = 0;
      result = 1;
    }
    if (glyph != 0) {
      Box *g = GlyphBox(fi, glyph, level);
      signSlot->box = g;
      signSlot->dx = x;
      x += g->width;
      if (glyph == GLYPH_NEG && !linear && fi->device->kind != kDeviceLaTeX &&
          StartsWithFraction(coefficientSlot->box, termSlot->box))
        x += FontMetric(fi, 0, level, kMetricSmallGap);
    }
    ShiftSlot(coefficientSlot, x);
    ShiftSlot(termSlot, x);
    ShiftSlot(starSlot, x);
    x += pair.width;
    if (pair.ascent > maxAscent) maxAscent = pair.ascent;
    if (pair.descent > maxDescent) maxDescent = pair.descent;
    j++;
  }

  box->ascent = maxAscent;
  box->height = maxAscent + maxDescent;
  box->width = x;
  for (int32_t i = 0; i < box->childCount; i++) {
    BoxSlot *slot = &box->children[i];
    if (slot->box != nullptr) slot->dy = maxAscent - slot->box->ascent;
  }
  // Sign glyphs share one baseline offset, taken from the first glyph found
  // among the first three slots (the later ones first).
  int32_t glyphAscent = 0;
  for (int i = 2; i >= 0; i--) {
    if (i < box->glyphCount && box->glyphs[i].box != nullptr) {
      glyphAscent = box->glyphs[i].box->ascent;
      break;
    }
  }
  for (int32_t i = 0; i < box->glyphCount; i++) {
    if (box->glyphs[i].box != nullptr) box->glyphs[i].dy = maxAscent - glyphAscent;
  }
  return result;
}

int LayoutSignedTerm(FmtInfo *fi, DAG term, uint32_t style, int omitUnit, BoxSlot *slot, int64_t operandIndex) {
  int level = ClampLevel(fi, style);
  RecordPath(fi, slot, operandIndex);
  DagTypeId type = DagType(term);
  switch (type) {
    case INTNEG:
    case INTPOS: {
      if (omitUnit && (term == ImmediateInt(1) || term == ImmediateInt(-1))) {
        slot->box = nullptr;
        return term == ImmediateInt(-1);
      }
      Box *b = allocBox(fi, type, uint32_t(level));
      b->dag = term;
      slot->box = b;
      LayoutIntegerText(fi, b, term, level, 0);
      return type == INTNEG;
    }
    case RATIONAL: {
      Box *b = allocBox(fi, RATIONAL, uint32_t(level));
      b->dag = term;
      slot->box = b;
      LayoutFraction(fi, b, term, level, 0, 0);
      return HasNegativeSign(DagOp(term, 1));
    }
    case FLOAT: {
      DAG exponent = DagOp(term, 2);
      bool infinite = IsType(exponent, NAME) && strcmp(DagText(exponent), "infinity") == 0;
      bool negativeMantissa = HasNegativeSign(DagOp(term, 1));
      Box *b = allocBox(fi, FLOAT, uint32_t(level));
      b->dag = term;
      slot->box = b;
      // Minus infinity keeps its own sign: it shows as a call, not a magnitude.
      LayoutSoftwareFloat(fi, b, term, level, negativeMantissa && infinite, slot);
      return negativeMantissa && !infinite;
    }
    case HFLOAT: {
      double value = HFloatValue(term);
      bool minusInfinity = std::isinf(value) && value < 0;
      Box *b = allocBox(fi, HFLOAT, uint32_t(level));
      b->dag = term;
      slot->box = b;
      LayoutHardwareFloat(fi, b, term, level, minusInfinity, slot);
      return !minusInfinity && (value < 0 || (value == 0 && std::signbit(value)));
    }
    case COMPLEX: {
      Box *b = allocBox(fi, COMPLEX, uint32_t(level));
      b->dag = term;
      slot->box = b;
      return LayoutComplex(fi, b, term, level, 0);
    }
    case SUM:
      if (DagLength(term) == 3) {
        Box *b = allocBox(fi, SUM, uint32_t(level));
        b->dag = term;
        slot->box = b;
        int negative = LayoutSum(fi, b, term, style, 1, 0);
        propagateBreakFlags(b);
        return negative;
      }
      break;
    default:
      break;
  }
  LayoutDag(fi, term, kFactorContext, style, slot, 0);
  return 0;
}

static bool IsPureDenominator(DAG prod) {
  Word n = DagLength(prod);
  if (n < 3) return false;
  for (Word i = 2; i < n; i += 2) {
    if (!HasNegativeSign(DagOp(prod, i))) return false;
  }
  return true;
}

int LayoutCoefficientTerm(FmtInfo *fi, DAG coefficient, DAG term, uint32_t style, BoxSlot *coefficientSlot,
                          BoxSlot *termSlot, RowExtent *extent, BoxSlot *starSlot, int64_t coefficientIndex,
                          int64_t termIndex) {
  int level = ClampLevel(fi, style);
  int negative = 0;
  RowExtent pair{0, 0, 0};
  if (term != nullptr && termSlot->box == nullptr && IsType(term, PROD) && IsPureDenominator(term)) {
    // 3/(x y) is one fraction with the coefficient as its numerator.
    Box *b = allocBox(fi, PROD, uint32_t(level));
    b->dag = term;
    termSlot->box = b;
    RecordPath(fi, termSlot, termIndex);
    negative = LayoutProduct(fi, b, term, coefficient, style, 0);
    propagateBreakFlags(b);
    coefficientSlot->box = nullptr;
    termSlot->dx = termSlot->dy = 0;
    if (extent != nullptr) *extent = ExtentOf(b);
    return negative;
  }
  if (term == nullptr && IsType(coefficient, COMPLEX) && DagLength(coefficient) == 3) {
    LayoutDag(fi, coefficient, 0, style, coefficientSlot, coefficientIndex);
    parenthesizeSlot(fi, coefficientSlot, kComplexCoefficientClass, kFactorContext, style);
  } else {
    negative = LayoutSignedTerm(fi, coefficient, style, 1, coefficientSlot, coefficientIndex);
  }
  if (term != nullptr && termSlot->box == nullptr) LayoutDag(fi, term, kFactorContext, style, termSlot, termIndex);

  Box *c = coefficientSlot->box, *t = termSlot->box;
  if (c != nullptr && t != nullptr) {
    Box row{};
    placeScript(fi, 3, level, &row, coefficientSlot, termSlot);
    pair = RowExtent{row.width, row.ascent, row.height - row.ascent};
    if (starSlot != nullptr) {
      Box *star = GlyphBox(fi, GLYPH_STAR, level);
      starSlot->box = star;
      starSlot->dx = c->width;
      starSlot->dy = pair.ascent - star->ascent;
      coefficientSlot->dx = 0;
      termSlot->dx = c->width + star->width;
      pair.width = c->width + star->width + t->width;
    }
  } else {
    Box *only = c != nullptr ? c : t;
    pair = ExtentOf(only);
    coefficientSlot->dx = coefficientSlot->dy = 0;
    termSlot->dx = termSlot->dy = 0;
  }
  if (extent != nullptr) *extent = pair;
  return negative;
}

// The power of a series' or polynomial's variable that a term shows: the
// variable alone for exponent 1, else the variable with the exponent raised.
static Box *LayoutVariablePower(FmtInfo *fi, DAG variable, int64_t exponent, DAG coefficient, uint32_t style,
                                int64_t variableIndex) {
  int level = ClampLevel(fi, style);
  Box *power = allocBox(fi, POWER, uint32_t(level));
  setBoxChildren(fi, power, 2, 0);
  BoxSlot *base = &power->children[0], *script = &power->children[1];
  bool unit = exponent == 1 && coefficient != nullptr && IsUnitCoefficient(coefficient);
  bool bare = exponent == 1 && coefficient == nullptr;
  LayoutDag(fi, variable, unit || bare ? kBareBaseContext : kPowerBaseContext, uint32_t(level), base, variableIndex);
  if (exponent == 1) {
    if (coefficient != nullptr && IsIntegerOrRational(coefficient) && IsType(variable, SUM))
      parenthesizeSlot(fi, base, kNumericCoefficientBaseClass, kFactorContext, uint32_t(level));
    copyExtent(power, base->box);
  } else {
    int scriptLevel = fi->linearMode ? level : level + 1;
    bool immediate = exponent >= -kMaxImmediate && exponent <= kMaxImmediate;
    if (immediate)
      LayoutScriptInteger(fi, script, ImmediateInt(exponent), scriptLevel, 1);
    else
      LayoutScriptCount(fi, script, scriptLevel, exponent);
    if (fi->linearMode) {
      LayoutLinearPower(fi, power, level, immediate ? ImmediateInt(exponent) : nullptr, 0);
    } else {
      placeScript(fi, 2, level, power, base, script);
      addPowerCaret(fi, power, level);
    }
  }
  propagateBreakFlags(power);
  return power;
}

// O(x^k), the order term that ends an inexact series.
static Box *LayoutOrderTerm(FmtInfo *fi, DAG call, DAG variable, int64_t exponent, uint32_t style) {
  int level = ClampLevel(fi, style);
  Box *b = allocBox(fi, FUNCTION, uint32_t(level) | kStyleDelimited);
  b->dag = call;
  setBoxChildren(fi, b, 2, 0);
  DAG name = DagOp(call, 1);
  Box *nameBox = allocBox(fi, NAME, uint32_t(level));
  nameBox->dag = name;
  LayoutFunctionName(fi, nameBox, name, level, 0);
  nameBox->style |= kStyleDelimited;
  b->children[0].box = nameBox;
  if (exponent != 0)
    b->children[1].box = LayoutVariablePower(fi, variable, exponent, nullptr, style, 0);
  else
    LayoutSignedTerm(fi, DagOp(DagOp(call, 2), 1), style, 0, &b->children[1], 0);
  encloseCallArguments(fi, b, level, style, 1);
  propagateBreakFlags(b);
  return b;
}

void LayoutSeries(FmtInfo *fi, Box *box, DAG series, uint32_t style) {
  int level = ClampLevel(fi, style);
  DAG variable = DagOp(series, 1);
  Word pairs = (DagLength(series) - 2) / 2;
  setBoxChildren(fi, box, int32_t(2 * pairs), int32_t(pairs));
  int32_t x = 0;
  for (Word k = 0; k < pairs; k++) {
    DAG coefficient = DagOp(series, 2 + 2 * k);
    // Exponents are machine integers among the words, never DAGs.
    int64_t exponent = int64_t(series[3 + 2 * k]);
    BoxSlot *coefficientSlot = &box->children[2 * k], *termSlot = &box->children[2 * k + 1];
    int64_t coefficientIndex = int64_t(2 + 2 * k);
    int negative = 0;
    RowExtent pair;
    if (k + 1 == pairs && isOrderOneTerm(coefficient)) {
      coefficientSlot->box = LayoutOrderTerm(fi, coefficient, variable, exponent, style);
      RecordPath(fi, coefficientSlot, coefficientIndex);
      pair = ExtentOf(coefficientSlot->box);
    } else if (exponent != 0) {
      termSlot->box = LayoutVariablePower(fi, variable, exponent, coefficient, style, 1);
      negative = LayoutCoefficientTerm(fi, coefficient, nullptr, style, coefficientSlot, termSlot, &pair, nullptr,
                                       coefficientIndex, 0);
    } else {
      negative = LayoutSignedTerm(fi, coefficient, style, 0, coefficientSlot, coefficientIndex);
      pair = ExtentOf(coefficientSlot->box);
    }
    int glyph = SignGlyphOf(k == 0, negative, false, false);
    if (glyph != 0) {
      Box *g = GlyphBox(fi, glyph, level);
      box->glyphs[k].box = g;
      box->glyphs[k].dx = x;
      x += g->width;
      if (glyph == GLYPH_NEG && (IsType(coefficient, RATIONAL) || IsType(coefficient, PROD) || IsType(coefficient, SUM)))
        x += FontMetric(fi, 0, level, kMetricSmallGap);
    }
    ShiftSlot(coefficientSlot, x);
    ShiftSlot(termSlot, x);
    x += pair.width;
  }
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  box->width = x;
}

static bool IsZeroCoefficient(DAG c) {
  return c == nullptr || IsZeroWord(c) || (IsType(c, ZPPOLY) && DagLength(c) <= 3);
}

void LayoutModPoly(FmtInfo *fi, Box *box, DAG zppoly, uint32_t style) {
  int level = ClampLevel(fi, style);
  Word n = DagLength(zppoly);
  DAG variables = DagOp(zppoly, 1);
  bool bivariate = IsType(variables, EXPSEQ) && DagLength(variables) == 3;
  DAG variable = bivariate ? DagOp(variables, 1) : variables;
  int64_t variableIndex = 1;
  bool raw = ZppolyHasRawCoefficients(zppoly);
  auto coefficientAt = [&](Word i) { return raw ? Newint(int64_t(zppoly[i])) : DagOp(zppoly, i); };
  Word shown = 0;
  for (Word i = 3; i < n; i++) {
    if (raw ? zppoly[i] != 0 : !IsZeroCoefficient(DagOp(zppoly, i))) shown++;
  }
  if (shown == 0) {
    setBoxChildren(fi, box, 1, 0);
    LayoutSignedTerm(fi, ImmediateInt(0), style, 0, &box->children[0], 0);
    RowExtent row = alignBoxRow(box);
    box->ascent = row.ascent;
    box->height = row.ascent + row.descent;
    box->width = row.width;
    return;
  }
  setBoxChildren(fi, box, int32_t(2 * shown), int32_t(shown));
  int32_t x = 0;
  Word j = 0;
  for (Word i = 3; i < n; i++) {
    if (raw ? zppoly[i] == 0 : IsZeroCoefficient(DagOp(zppoly, i))) continue;
    DAG coefficient = coefficientAt(i);
    int64_t degree = int64_t(i - 3);
    BoxSlot *coefficientSlot = &box->children[2 * j], *termSlot = &box->children[2 * j + 1];
    int64_t coefficientIndex = raw ? 0 : int64_t(i);
    int negative;
    RowExtent pair;
    if (degree == 0) {
      negative = LayoutSignedTerm(fi, coefficient, style, 0, coefficientSlot, coefficientIndex);
      pair = ExtentOf(coefficientSlot->box);
    } else {
      termSlot->box = LayoutVariablePower(fi, variable, degree, coefficient, style, variableIndex);
      negative = LayoutCoefficientTerm(fi, coefficient, nullptr, style, coefficientSlot, termSlot, &pair, nullptr,
                                       coefficientIndex, 0);
    }
    // Coefficients are residues and carry no sign; one given negative all
    // the same keeps its minus rather than show a different polynomial.
    int glyph = negative ? (j == 0 ? GLYPH_NEG : GLYPH_MINUS) : (j == 0 ? 0 : GLYPH_PLUS);
    if (glyph != 0) {
      Box *g = GlyphBox(fi, glyph, level);
      box->glyphs[j].box = g;
      box->glyphs[j].dx = x;
      x += g->width;
    }
    ShiftSlot(coefficientSlot, x);
    ShiftSlot(termSlot, x);
    x += pair.width;
    j++;
  }
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  box->width = x;
}
