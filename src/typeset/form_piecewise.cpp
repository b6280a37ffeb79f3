// Piecewise definitions: PIECEWISE([value, condition], ...) drawn as an
// opening brace before a two-column table, values and conditions centred in
// their columns, x = a..b shown as a chain of inequalities; a table wider
// than the radical limit becomes one "value, condition" row per line.
#include <cstring>

#include "eval/eval.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

// Columns of the table are this many small gaps apart.
constexpr int32_t kColumnGapUnits = 8;


// A CLOSED(b) or OPEN(b) bound gives b and its side; any other bound is
// itself, strict.
DAG UnwrapBound(DAG bound, bool *closed, bool *unwrapped) {
  *closed = false;
  *unwrapped = false;
  bool isClosed = IsCallNamed(bound, "CLOSED");
  if (isClosed || IsCallNamed(bound, "OPEN")) {
    DAG args = DagOp(bound, 2);
    if (IsType(args, EXPSEQ) && DagLength(args) >= 2) {
      *closed = isClosed;
      *unwrapped = true;
      return DagOp(args, 1);
    }
  }
  return bound;
}

bool IsPiecewiseRow(DAG x) {
  if (!IsType(x, LIST)) return false;
  DAG attributes = GetAttributes(x);
  if (attributes != nullptr && attributes != EmptyExpseq) return false;
  DAG seq = DagOp(x, 1);
  return IsType(seq, EXPSEQ) && DagLength(seq) == 3;
}

void RecordBoundPath(FmtInfo *fi, BoxSlot *slot, int64_t side, bool unwrapped) {
  if (unwrapped)
    RecordSlotPath4(fi, slot, 2, side, 2, 1);
  else
    RecordSlotPath2(fi, slot, 2, side);
}

// The interval box a < x < b of an EQUATION x = a..b, into the slot.
void LayoutInterval(FmtInfo *fi, DAG condition, uint32_t style, BoxSlot *slot) {
  int level = ClampLevel(fi, style);
  DAG range = DagOp(condition, 2);
  bool lowerClosed, upperClosed, lowerUnwrapped, upperUnwrapped;
  DAG lower = UnwrapBound(DagOp(range, 1), &lowerClosed, &lowerUnwrapped);
  DAG upper = UnwrapBound(DagOp(range, 2), &upperClosed, &upperUnwrapped);
  Box *box = allocBox(fi, BOX_PIECEWISE_CONDITIONS, uint32_t(level));
  box->dag = condition;
  slot->box = box;
  setBoxChildren(fi, box, 3, 2);
  LayoutDag(fi, lower, 0, uint32_t(level), &box->children[0], 0);
  RecordBoundPath(fi, &box->children[0], 1, lowerUnwrapped);
  LayoutDag(fi, DagOp(condition, 1), 0, uint32_t(level), &box->children[1], 1);
  LayoutDag(fi, upper, 0, uint32_t(level), &box->children[2], 0);
  RecordBoundPath(fi, &box->children[2], 2, upperUnwrapped);
  box->glyphs[0].box = GlyphBox(fi, lowerClosed ? 141 : 139, level);
  box->glyphs[1].box = GlyphBox(fi, upperClosed ? 141 : 139, level);
  // lower, relation, variable, relation, upper
  BoxSlot *order[5] = {&box->children[0], &box->glyphs[0], &box->children[1], &box->glyphs[1], &box->children[2]};
  int32_t x = 0;
  for (BoxSlot *s : order) {
    s->dx = x;
    if (s->box != nullptr) x += s->box->width;
  }
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  box->width = x;
}

int32_t HalfUp(int32_t h) { return h > 0 ? h / 2 + (h % 2) : h / 2; }

}  // namespace

int LayoutPiecewise(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                    int) {
  DAG args = DagOp(call, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) return 0;
  int32_t rows = int32_t(DagLength(args) - 1);
  for (int32_t j = 1; j <= rows; j++)
    if (!IsPiecewiseRow(DagOp(args, Word(j)))) return 0;

  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  setBoxChildren(fi, box, rows, 1);
  int32_t vmax = 0, cmax = 0;
  for (int32_t j = 1; j <= rows; j++) {
    DAG list = DagOp(args, Word(j));
    DAG seq = DagOp(list, 1);
    BoxSlot *rowSlot = &box->children[j - 1];
    RecordSlotPath2(fi, rowSlot, 2, j);
    Box *row = allocBox(fi, BOX_PIECEWISE_VALUES, s);
    row->dag = list;
    rowSlot->box = row;
    setBoxChildren(fi, row, 2, 0);
    LayoutDag(fi, DagOp(seq, 1), 0, s, &row->children[0], 0);
    RecordSlotPath2(fi, &row->children[0], 1, 1);
    DAG condition = DagOp(seq, 2);
    if (IsType(condition, EQUATION) && IsType(DagOp(condition, 2), RANGE))
      LayoutInterval(fi, condition, s, &row->children[1]);
    else
      LayoutDag(fi, condition, 0, s, &row->children[1], 0);
    RecordSlotPath2(fi, &row->children[1], 1, 2);
    row->style |= kStyleDelimited;
    propagateBreakFlags(row);
    if (row->children[0].box->width > vmax) vmax = row->children[0].box->width;
    if (row->children[1].box->width > cmax) cmax = row->children[1].box->width;
  }

  int32_t gap4 = FontMetric(fi, 0, level, kMetricSmallGap);
  int32_t gap3 = FontMetric(fi, 0, level, kMetricGap);
  int32_t total = vmax + kColumnGapUnits * gap4 + cmax;
  int32_t h = 0;
  if (total > fi->radicalLimit) {
    // One "value, condition" row per line.
    int32_t x = 0;
    for (int32_t j = 0; j < rows; j++) {
      Box *row = box->children[j].box;
      Box *comma = GlyphBox(fi, GLYPH_COMMA, level);
      row->glyphCount = 1;
      row->glyphs = allocSlots(fi, 1);
      row->glyphs[0].box = comma;
      Box *value = row->children[0].box, *cond = row->children[1].box;
      row->children[0].dx = 0;
      row->glyphs[0].dx = value->width + gap4;
      row->children[1].dx = value->width + gap4 + gap3 + comma->width;
      row->width = row->children[1].dx + cond->width;
      RowExtent e = alignBoxRow(row);
      row->ascent = e.ascent;
      row->height = e.ascent + e.descent;
      box->children[j].dx = x;
      box->children[j].dy = 0;
      x += row->width;
    }
    total = x;
    RowExtent e = alignBoxRow(box);
    h = e.ascent + e.descent;
    box->style |= kStyleHasBreak;
  } else {
    for (int32_t j = 0; j < rows; j++) {
      BoxSlot *rowSlot = &box->children[j];
      Box *row = rowSlot->box;
      rowSlot->dx = 0;
      rowSlot->dy = h;
      RowExtent e = alignBoxRow(row);
      row->ascent = e.ascent;
      row->height = e.ascent + e.descent;
      Box *value = row->children[0].box, *cond = row->children[1].box;
      row->children[0].dx = (vmax - value->width) / 2;
      row->children[1].dx = vmax + kColumnGapUnits * gap4 + (cmax - cond->width) / 2;
      row->width = total;
      h += row->height;
      if (j + 1 < rows) h += fi->lineGap;
    }
    box->style |= kStyleOverflowMark;
  }
  box->height = h;
  box->ascent = HalfUp(h);
  box->width = total;

  // The brace, stretched only when the device draws one that tall.
  Box *brace;
  int32_t tall = FontMetric(fi, 0, level, kMetricHeight) + FontMetric(fi, 0, level, kMetricStretch11);
  if (h < tall || h < fi->device->getMinStretchHeight(fi, SHAPE_LBRACE, level)) {
    brace = GlyphBox(fi, GLYPH_LBRACE, level);
  } else {
    brace = GlyphBox(fi, SHAPE_LBRACE, level);
    fi->device->sizeStretchBox(fi, brace, level, h);
  }
  box->glyphs[0].box = brace;
  box->glyphs[0].dx = 0;
  box->glyphs[0].dy = box->ascent - brace->ascent;
  int32_t shift = gap3 + brace->width;
  for (int32_t j = 0; j < rows; j++) box->children[j].dx += shift;
  box->width += shift;
  box->kind = BOX_PIECEWISE;
  *classOut = MakeClass(0, 16);
  return 1;
}
