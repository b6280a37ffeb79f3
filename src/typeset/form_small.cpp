// The small special forms: absolute value bars, the conjugate's overbar,
// factorial, square root, the exponential function, Float(m, e), units, the
// assuming form and the two angle-bracket vector constructors. Each answers
// 0 for a call that does not fit, which then shows as a plain call.
#include <cstring>

#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

// The one argument of a call without attributes, or null.
DAG SoleArgument(DAG call) {
  if (!CallHasNoAttributes(call) || CallArgumentCount(call) != 1) return nullptr;
  return CallArgument(call, 1);
}

void TakeRowExtent(Box *box) {
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
}

// The separator of the bar form holds for its own sequence only, also when
// the layout is abandoned inside it.
class SeparatorGlyphScope {
 public:
  explicit SeparatorGlyphScope(int glyph) : saved_(sequenceSeparatorGlyph) { sequenceSeparatorGlyph = glyph; }
  ~SeparatorGlyphScope() { sequenceSeparatorGlyph = saved_; }
  SeparatorGlyphScope(const SeparatorGlyphScope &) = delete;
  SeparatorGlyphScope &operator=(const SeparatorGlyphScope &) = delete;

 private:
  int saved_;
};

bool IsIntegerDag(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

}  // namespace

int LayoutAbs(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *, int) {
  DAG arg = SoleArgument(call);
  if (arg == nullptr) return 0;
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, 1, 2);
  BoxSlot *inner = &box->children[0];
  LayoutDag(fi, arg, 0, style, inner, 0);
  RecordSlotPath2(fi, inner, 2, 1);
  Box *left = GlyphBox(fi, SHAPE_LBAR, level);
  Box *right = GlyphBox(fi, SHAPE_RBAR, level);
  int32_t e = inner->box->height;
  int32_t h = e > FontMetric(fi, 0, level, kMetricHeight) + FontMetric(fi, 0, level, kMetricStretch11)
                  ? e
                  : FontMetric(fi, 0, level, kMetricHeight);
  fi->device->sizeStretchBox(fi, left, level, h);
  fi->device->sizeStretchBox(fi, right, level, h);
  if (h == e) left->ascent = right->ascent = inner->box->ascent;
  box->glyphs[0].box = left;
  box->glyphs[1].box = right;
  linkPartners(&box->glyphs[0], &box->glyphs[1]);
  int32_t gap = FontMetric(fi, 0, level, kMetricSmallGap);
  box->glyphs[0].dx = 0;
  inner->dx = gap + left->width;
  box->glyphs[1].dx = inner->dx + inner->box->width + gap;
  TakeRowExtent(box);
  box->width = box->glyphs[1].dx + right->width;
  *classOut = 0;
  return 1;
}

int LayoutConjugate(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int) {
  DAG arg = SoleArgument(call);
  if (arg == nullptr) return 0;
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, 1, 1);
  BoxSlot *inner = &box->children[0];
  LayoutDag(fi, arg, 0, style, inner, 0);
  RecordSlotPath2(fi, inner, 2, 1);
  if (inner->box->width > fi->radicalLimit) return DeclineForm(box);
  // The bar would run into a sum's or a product's operands: anything but a
  // name goes under it in parentheses.
  if (!IsType(arg, NAME)) parenthesizeSlot(fi, inner, MakeClass(1, 14), MakeClass(0, 14), style);
  copyExtent(box, inner->box);
  int32_t rule = FontMetric(fi, 0, level, kMetricRule);
  Box *bar = newOverbarBox(fi, box->width, rule, level);
  box->glyphs[0].box = bar;
  box->glyphs[0].dx = 0;
  box->glyphs[0].dy = rule / 2;
  int32_t d = OnCharDevice(fi) ? bar->height : 2 * bar->height;
  box->height += d;
  box->ascent += d;
  inner->dx = 0;
  inner->dy = d;
  box->kind = BOX_CONJUGATE;
  box->style |= kStyleOverflowMark;
  *classOut = 0;
  return 1;
}

int LayoutFactorial(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int elementwise) {
  DAG arg = SoleArgument(call);
  if (arg == nullptr) return 0;
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, 1, 1);
  BoxSlot *operand = &box->children[0];
  LayoutDag(fi, arg, MakeClass(-1, 12), style, operand, 0);
  RecordSlotPath2(fi, operand, 2, 1);
  Box *mark = newTextBox(fi, elementwise ? "!~" : "!", 0, level, 0);
  box->glyphs[0].box = mark;
  operand->dx = 0;
  box->glyphs[0].dx = operand->box->width;
  TakeRowExtent(box);
  box->width = operand->box->width + mark->width;
  *classOut = MakeClass(0, 14);
  return 1;
}

int LayoutSqrt(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *, const SpecialFormRow *, int) {
  DAG arg = SoleArgument(call);
  // Character cells have no root sign worth drawing: sqrt stays a call there.
  if (arg == nullptr || OnCharDevice(fi)) return 0;
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, 2, 0);
  BoxSlot *radicand = &box->children[0];
  LayoutDag(fi, arg, 0, style, radicand, 0);
  RecordSlotPath2(fi, radicand, 2, 1);
  if (radicand->box->width > fi->radicalLimit) return DeclineForm(box);
  placeRadical(fi, level, box, radicand);
  box->style |= kStyleOverflowMark;
  box->kind = BOX_SQRT;
  return 1;
}

int LayoutExp(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *, int) {
  if (OnCharDevice(fi)) return 0;
  DAG arg = SoleArgument(call);
  if (arg == nullptr) return 0;
  int level = ClampLevel(fi, style);
  Box *e = newTextBox(fi, "e", kFontText, level, 0);
  if (arg == ImmediateInt(1)) {
    setBoxChildren(fi, box, 0, 1);
    box->glyphs[0].box = e;
    copyExtent(box, e);
  } else {
    setBoxChildren(fi, box, 1, 1);
    box->glyphs[0].box = e;
    BoxSlot *power = &box->children[0];
    LayoutDag(fi, arg, MakeClass(-1, 12), style + 1, power, 0);
    RecordSlotPath2(fi, power, 2, 1);
    placeScript(fi, 2, level, box, &box->glyphs[0], power);
  }
  box->kind = BOX_EXP;
  *classOut = MakeClass(0, 14);
  return 1;
}

int LayoutFloatCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int) {
  if (!CallHasNoAttributes(call) || CallArgumentCount(call) < 2) return 0;
  DAG mantissa = CallArgument(call, 1), exponent = CallArgument(call, 2);
  // The float layout reads the mantissa's digits: only an integer has them.
  if (!IsImmediate(exponent) || !IsIntegerDag(mantissa)) return 0;
  setBoxChildren(fi, box, 1, 0);
  BoxSlot *number = &box->children[0];
  RecordSlotPath1(fi, number, 1);
  DAG value = new3(DagTypeBits(FLOAT), mantissa, exponent);
  LayoutDag(fi, value, 0, style, number, 0);
  copyExtent(box, number->box);
  *classOut = 0;
  return 1;
}

int LayoutUnit(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *, int) {
  if (CallArgumentCount(call) != 1 || !IsType(CallArgument(call, 1), LIST)) return 0;
  DAG elements = DagOp(CallArgument(call, 1), 1);
  setBoxChildren(fi, box, 1, 0);
  Box *row = allocBox(fi, EXPSEQ, style);
  row->dag = elements;
  layoutSequence(fi, row, elements, style, 0, MakeClass(0, 45));
  propagateBreakFlags(row);
  box->children[0].box = row;
  box->style |= kStyleAtomic;
  copyExtent(box, row);
  encloseInDelimiters(fi, box, style, GLYPH_LBRACKET, GLYPH_RBRACKET, 1, 1);
  box->kind = BOX_VECTOR;
  *classOut = 0;
  return 1;
}

// A list argument stands for its elements: the only one, or their sequence.
static DAG AssumingOperand(DAG arg) {
  if (!IsType(arg, LIST)) return arg;
  DAG elements = DagOp(arg, 1);
  return IsType(elements, EXPSEQ) && DagLength(elements) == 2 ? DagOp(elements, 1) : elements;
}

int LayoutAssuming(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                   int) {
  if (!CallHasNoAttributes(call) || CallArgumentCount(call) != 2) return 0;
  int level = ClampLevel(fi, style);
  // The operands are unwrapped for the layout alone: the call may be the
  // caller's own expression, which the typesetter never changes.
  DAG operands[2] = {AssumingOperand(CallArgument(call, 1)), AssumingOperand(CallArgument(call, 2))};
  setBoxChildren(fi, box, 2, 1);
  for (int i = 0; i < 2; i++) {
    LayoutDag(fi, operands[i], MakeClass(0, 14), style, &box->children[i], 0);
    RecordSlotPath2(fi, &box->children[i], 2, i + 1);
  }
  Box *word = newTextBox(fi, DagText(DagOp(call, 1)), 0, level, 0);
  box->glyphs[0].box = word;
  int32_t b = FontMetric(fi, 0, level, kMetricGap);
  BoxSlot *first = &box->children[0], *second = &box->children[1];
  first->dx = 0;
  box->glyphs[0].dx = first->box->width + b;
  second->dx = box->glyphs[0].dx + word->width + b;
  box->width = second->dx + second->box->width;
  *classOut = MakeClass(0, 2);
  TakeRowExtent(box);
  encloseInDelimiters(fi, box, style, GLYPH_LPAREN, GLYPH_RPAREN, 1, 1);
  return 1;
}

static int LayoutAngleBrackets(FmtInfo *fi, Box *box, DAG call, uint32_t style, int separator) {
  setBoxChildren(fi, box, 1, 0);
  BoxSlot *inner = &box->children[0];
  // The argument sequence is one shared node, also the element sequence of
  // a list of the same elements: its box here has other separators and
  // contexts than elsewhere, so it is made afresh, never taken from or left
  // in the box table.
  DAG args = CallArguments(call);
  Box *row = allocBox(fi, EXPSEQ, style);
  row->dag = args;
  {
    SeparatorGlyphScope scope(separator);
    layoutSequence(fi, row, args, style, 0, MakeClass(0, 22));
  }
  propagateBreakFlags(row);
  inner->box = row;
  RecordSlotPath1(fi, inner, 2);
  copyExtent(box, row);
  encloseInDelimiters(fi, box, style, GLYPH_LANGLE, GLYPH_RANGLE, 0, 0);
  return 1;
}

int LayoutAngleComma(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *, const SpecialFormRow *, int) {
  return LayoutAngleBrackets(fi, box, call, style, sequenceSeparatorGlyph);
}

int LayoutAngleBar(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *, const SpecialFormRow *, int) {
  return LayoutAngleBrackets(fi, box, call, style, GLYPH_BAR);
}
