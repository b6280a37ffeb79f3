// Matrices, vectors and basis-vector sums: MATRIX/matrix calls and lists
// with the `matrix` attribute as bracketed grids (or comma rows when the
// grid is too wide), VECTOR/vector calls and `row`/`column` lists in square
// brackets, and MATRIX(coefficients, basis) as c1 e_x + c2 e_y ...
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr ClassWord kEntryContext = MakeClass(0, 45);

bool HasAttributes(DAG x) {
  DAG a = GetAttributes(x);
  return a != nullptr && a != EmptyExpseq;
}

// The element sequence of a LIST.
DAG Elements(DAG list) { return DagOp(list, 1); }
int64_t ElementCount(DAG list) { return int64_t(DagLength(Elements(list))) - 1; }
DAG Element(DAG list, int64_t i) { return DagOp(Elements(list), Word(i)); }


int32_t HalfUp(int32_t h) { return h > 0 ? h / 2 + (h % 2) : h / 2; }

// Rows of a grid: at least one, every one a LIST as long as the first, the
// first not empty.
bool ValidRows(DAG rows) {
  int64_t n = ElementCount(rows);
  if (n < 1) return false;
  DAG first = Element(rows, 1);
  if (!IsType(first, LIST) || ElementCount(first) < 1) return false;
  int64_t k = ElementCount(first);
  for (int64_t j = 1; j <= n; j++) {
    DAG row = Element(rows, j);
    if (!IsType(row, LIST) || ElementCount(row) != k) return false;
  }
  return true;
}

// The rows of `rows` as LIST-kind children of the matrix box, each path
// given by the caller's rule.
void LayoutGridRows(FmtInfo *fi, Box *box, DAG rows, uint32_t style, bool callPath) {
  int level = ClampLevel(fi, style);
  int64_t n = ElementCount(rows);
  setBoxChildren(fi, box, int32_t(n), 0);
  int32_t gap = 4 * FontMetric(fi, 0, level, kMetricSmallGap);
  for (int64_t j = 1; j <= n; j++) {
    DAG row = Element(rows, j);
    BoxSlot *slot = &box->children[j - 1];
    Box *rowBox = allocBox(fi, LIST, uint32_t(level));
    rowBox->dag = Elements(row);
    slot->box = rowBox;
    if (callPath) {
      if (fi->editMode) {
        dagPath *path = dagPathNew();
        if (path != nullptr) {
          for (int64_t p : {int64_t(2), int64_t(1), int64_t(1), j, int64_t(1)}) dagPathPush(path, p);
          RecordSlotPathFromDagPath(fi, slot, path);
          dagPathDelete(path);
        }
      }
    } else {
      RecordSlotPath3(fi, slot, 1, j, 1);
    }
    layoutSequence(fi, rowBox, Elements(row), uint32_t(level), gap, kEntryContext);
    if (rowBox->style & kStyleHasBreak) box->style |= kStyleHasBreak;
    rowBox->style |= kStyleDelimited;
  }
  box->kind = BOX_MATRIX;
}

// Adds the two bracket glyphs around content of the given width and height
// H (the existing glyphs move up by one).
void AddMatrixBrackets(FmtInfo *fi, Box *box, int level, int32_t contentWidth, int32_t H) {
  Box *left, *right;
  if (H >= fi->device->getMinStretchHeight(fi, SHAPE_LBRACKET, level)) {
    left = GlyphBox(fi, SHAPE_LBRACKET, level);
    right = GlyphBox(fi, SHAPE_RBRACKET, level);
    fi->device->sizeStretchBox(fi, left, level, H);
    fi->device->sizeStretchBox(fi, right, level, H);
  } else {
    left = GlyphBox(fi, GLYPH_LBRACKET, level);
    right = GlyphBox(fi, GLYPH_RBRACKET, level);
  }
  int32_t old = box->glyphCount;
  BoxSlot *glyphs = allocSlots(fi, old + 2);
  for (int32_t i = 0; i < old; i++) glyphs[i + 1] = box->glyphs[i];
  box->glyphs = glyphs;
  box->glyphCount = old + 2;
  BoxSlot *l = &glyphs[0], *r = &glyphs[old + 1];
  l->box = left;
  r->box = right;
  box->ascent = HalfUp(H);
  l->dy = box->ascent - left->ascent;
  r->dy = box->ascent - right->ascent;
  l->dx = 0;
  r->dx = contentWidth + left->width;
  linkPartners(l, r);
  box->width = contentWidth + left->width + right->width;
  box->height = H;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

// The geometry of a BOX_MATRIX whose rows are laid out.
void LayoutMatrixGrid(FmtInfo *fi, Box *box, uint32_t style) {
  int level = ClampLevel(fi, style);
  int32_t r = box->childCount;
  int32_t k = box->children[0].box->childCount;
  int32_t m4 = FontMetric(fi, 0, level, kMetricSmallGap);
  int32_t m3 = FontMetric(fi, 0, level, kMetricGap);
  // In "fmt", so that a layout abandoned by the trap loses nothing.
  int32_t *colW = static_cast<int32_t *>(allocBytes(&fi->boxArea, int64_t(k) * int64_t(sizeof(int32_t))));
  if (colW == nullptr) return;
  int32_t H = 0;
  for (int32_t j = 0; j < r; j++) {
    Box *row = box->children[j].box;
    for (int32_t c = 0; c < k && c < row->childCount; c++) {
      Box *entry = row->children[c].box;
      if (entry != nullptr) colW[c] = Max(colW[c], entry->width);
    }
    H += row->height;
    if (j + 1 < r) H += fi->lineGap;
  }
  int32_t G = 0;
  for (int32_t c = 0; c < k; c++) G += colW[c];
  int32_t u = G + 4 * m4 * (k - 1);
  int32_t limit = fi->radicalLimit - 4 * m4;

  if ((box->style & kStyleHasBreak) || u >= limit) {
    // Comma rows: a, b, c.
    Box *comma = GlyphBox(fi, GLYPH_COMMA, level);
    int32_t f = 0;
    for (int32_t j = 0; j < r; j++) {
      Box *row = box->children[j].box;
      row->glyphCount = k - 1;
      row->glyphs = k > 1 ? allocSlots(fi, k - 1) : nullptr;
      int32_t x = 0;
      for (int32_t c = 0; c < k; c++) {
        BoxSlot *e = &row->children[c];
        e->dx = x;
        x += e->box != nullptr ? e->box->width : 0;
        if (c + 1 < k) {
          row->glyphs[c].box = comma;
          row->glyphs[c].dx = x + m4;
          x += m4 + m3 + comma->width;
        }
      }
      row->width = x;
      RowExtent e = alignBoxRow(row);
      row->ascent = e.ascent;
      row->height = e.ascent + e.descent;
      f = Max(f, row->width);
    }
    if ((box->style & kStyleHasBreak) || f >= limit) {
      // Each row in its own brackets, one row per output line.
      int32_t x = 0;
      for (int32_t j = 0; j < r; j++) {
        Box *row = box->children[j].box;
        encloseInDelimiters(fi, row, uint32_t(level), GLYPH_LBRACKET, GLYPH_RBRACKET, 1, 1);
        box->children[j].dx = x;
        box->children[j].dy = 0;
        x += row->width;
      }
      box->width = x;
      box->height = box->children[0].box->height;
      box->ascent = box->children[0].box->ascent;
      box->style |= kStyleHasBreak;
      return;
    }
    // Comma rows stacked in one pair of brackets, each justified to f.
    AddMatrixBrackets(fi, box, level, f, H);
    int32_t leftWidth = box->glyphs[0].box->width;
    int32_t y = 0;
    for (int32_t j = 0; j < r; j++) {
      Box *row = box->children[j].box;
      box->children[j].dx = 0;
      box->children[j].dy = y;
      y += row->height + fi->lineGap;
      int32_t spare = f - row->width;
      int32_t each = k > 1 ? spare / (k - 1) : 0;
      int32_t extra = k > 1 ? spare % (k - 1) : 0;
      int32_t x = leftWidth;
      for (int32_t c = 0; c < k; c++) {
        BoxSlot *e = &row->children[c];
        e->dx = x;
        x += e->box != nullptr ? e->box->width : 0;
        if (c + 1 < k) {
          int32_t grow = each + (c < extra ? 1 : 0);
          row->glyphs[c].dx = x + m4;
          x += m4 + m3 + comma->width + grow;
        }
      }
      row->width = x;
    }
    box->style |= kStyleOverflowMark;
    return;
  }

  // The grid, widened towards a pleasing shape.
  int32_t D = 0;
  int32_t target = int32_t(int64_t(k) * H / r);
  if (u < target) {
    if (target >= limit) target = limit;
    D = (target - u) / k;
    u += k * D;
  }
  AddMatrixBrackets(fi, box, level, u, H);
  int32_t leftWidth = box->glyphs[0].box->width;
  uint8_t *numeric = NumericColumnFlags(box);
  int32_t y = 0;
  for (int32_t j = 0; j < r; j++) {
    BoxSlot *slot = &box->children[j];
    Box *row = slot->box;
    slot->dx = 0;
    slot->dy = y;
    y += row->height + fi->lineGap;
    int32_t x = leftWidth;
    for (int32_t c = 0; c < k; c++) {
      BoxSlot *e = &row->children[c];
      int32_t w = e->box != nullptr ? e->box->width : 0;
      int32_t spare = D + colW[c] - w;
      e->dx = numeric != nullptr && numeric[c] ? x + spare : x + spare / 2;
      x += D + colW[c] + 4 * m4;
    }
    row->width = x;
  }
  xppFree(numeric);
  box->style |= kStyleOverflowMark;
}

uint8_t *NumericColumnFlags(Box *matrix) {
  if (matrix->childCount < 1 || matrix->children[0].box == nullptr) return nullptr;
  int32_t k = matrix->children[0].box->childCount;
  if (k < 1) return nullptr;
  uint8_t *flags = static_cast<uint8_t *>(xppAlloc(k));
  if (flags == nullptr) return nullptr;
  for (int32_t c = 0; c < k; c++) {
    flags[c] = 1;
    for (int32_t j = 0; j < matrix->childCount; j++) {
      Box *row = matrix->children[j].box;
      Box *entry = row != nullptr && c < row->childCount ? row->children[c].box : nullptr;
      if (entry == nullptr || (entry->kind != INTNEG && entry->kind != INTPOS)) {
        flags[c] = 0;
        break;
      }
    }
  }
  return flags;
}

// One list as a row, or stacked as a column, in square brackets.
static int LayoutVectorForm(FmtInfo *fi, Box *box, DAG input, uint32_t style) {
  DAG list = input;
  bool call = IsType(input, FUNCTION);
  if (call) {
    if (CallArgumentCount(input) != 1) return 0;
    list = CallArgument(input, 1);
  }
  if (!IsType(list, LIST)) return 0;
  int level = ClampLevel(fi, style);
  int32_t m4 = FontMetric(fi, 0, level, kMetricSmallGap);
  setBoxChildren(fi, box, 1, 0);
  Box *seq = allocBox(fi, EXPSEQ, uint32_t(level));
  DAG elements = Elements(list);
  seq->dag = elements;
  box->children[0].box = seq;
  if (call)
    RecordSlotPath3(fi, &box->children[0], 2, 1, 1);
  else
    RecordSlotPath1(fi, &box->children[0], 1);
  int64_t n = ElementCount(list);
  if (hasAttributeName(input, "column")) {
    if (n == 0) {
      seq->width = m4;
      seq->height = seq->ascent = 0;
    } else {
      setBoxChildren(fi, seq, int32_t(n), 0);
      int32_t emax = 0;
      for (int64_t i = 1; i <= n; i++) {
        LayoutDag(fi, DagOp(elements, Word(i)), 0, uint32_t(level), &seq->children[i - 1], i);
        emax = Max(emax, seq->children[i - 1].box->width);
      }
      if (emax < fi->radicalLimit - 4 * m4) {
        int32_t y = 0;
        for (int64_t i = 0; i < n; i++) {
          BoxSlot *e = &seq->children[i];
          e->dx = (emax - e->box->width) / 2;
          e->dy = y;
          y += e->box->height;
          if (i + 1 < n) y += fi->lineGap;
        }
        seq->width = emax;
        seq->height = y;
        seq->ascent = HalfUp(y);
        propagateBreakFlags(seq);
      } else {
        layoutSequence(fi, seq, elements, uint32_t(level), 0, kEntryContext);
      }
    }
  } else {
    layoutSequence(fi, seq, elements, uint32_t(level), 4 * m4, kEntryContext);
  }
  box->children[0].dx = box->children[0].dy = 0;
  copyExtent(box, seq);
  encloseInDelimiters(fi, box, uint32_t(level), GLYPH_LBRACKET, GLYPH_RBRACKET, 1, 1);
  box->kind = BOX_VECTOR;
  propagateBreakFlags(box);
  return 1;
}

int LayoutVectorCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                     int) {
  if (!LayoutVectorForm(fi, box, call, style)) return 0;
  *classOut = 0;
  return 1;
}

int LayoutRowColumnList(FmtInfo *fi, Box *box, DAG list, uint32_t style) {
  return LayoutVectorForm(fi, box, list, style);
}

int LayoutMatrixList(FmtInfo *fi, Box *box, DAG list, uint32_t style) {
  if (!ValidRows(list)) return 0;
  LayoutGridRows(fi, box, list, style, false);
  LayoutMatrixGrid(fi, box, style);
  return 1;
}

// ---------------------------------------------------------------------------
// Basis-vector sums
// ---------------------------------------------------------------------------

static bool IsIntegerZero(DAG x) { return x == ImmediateInt(0); }

void LayoutBasisVector(FmtInfo *fi, Box *row, uint32_t style, DAG basis, int overbar) {
  int level = ClampLevel(fi, style);
  const char *text = nullptr;
  int nameStyle = 0;
  const char *own = DagText(basis);
  int fontClass = kFontText;
  if (LookupNameStyle(fi, own, 2, &text, &nameStyle) == -1 || text == nullptr) {
    text = own;
    fontClass = kFontText;
  } else {
    fontClass = nameStyle;
  }
  Box *e = newTextBox(fi, "e", kFontText, level, 0);
  Box *sub = newTextBox(fi, text, fontClass, level, 1);
  row->style |= kStyleAtomic;
  if (!overbar) {
    setBoxChildren(fi, row, 0, 2);
    row->glyphs[0].box = e;
    row->glyphs[1].box = sub;
    placeScript(fi, 1, level, row, &row->glyphs[0], &row->glyphs[1]);
    return;
  }
  setBoxChildren(fi, row, 1, 1);
  Box *base = allocBox(fi, BOX_ROW, uint32_t(level) | kStyleAtomic);
  setBoxChildren(fi, base, 0, 2);
  int32_t m10 = FontMetric(fi, 0, level, kMetricRule);
  Box *bar = newOverbarBox(fi, e->width, m10, level);
  base->glyphs[0].box = e;
  base->glyphs[1].box = bar;
  base->glyphs[1].dx = 0;
  base->glyphs[1].dy = m10 / 2;
  int32_t d = OnCharDevice(fi) ? bar->height : 2 * bar->height;
  base->glyphs[0].dx = 0;
  base->glyphs[0].dy = d;
  base->height = e->height + d;
  base->ascent = e->ascent + d;
  base->width = e->width;
  row->children[0].box = base;
  row->glyphs[0].box = sub;
  placeScript(fi, 1, level, row, &row->children[0], &row->glyphs[0]);
}

int LayoutBasisVectorSum(FmtInfo *fi, Box *box, DAG coefficientRows, DAG basisNames, uint32_t style, int overbar) {
  int64_t n = ElementCount(coefficientRows);
  for (int64_t i = 1; i <= n; i++) {
    DAG b = Element(basisNames, i), row = Element(coefficientRows, i);
    if (!IsType(b, NAME) && !IsType(b, STRING)) return 0;
    if (!IsType(row, LIST) || ElementCount(row) < 1) return 0;
  }
  auto coefficient = [&](int64_t i) { return Element(Element(coefficientRows, i), 1); };
  int64_t shown = 0;
  for (int64_t i = 1; i <= n; i++) shown += !IsIntegerZero(coefficient(i));
  int64_t terms = shown > 0 ? shown : 1;
  // The leading minus belongs to the first shown term only, so that a
  // floating-point zero shown before a -1 keeps its own place: 0. e_x - e_y.
  bool leadingMinus = false;
  for (int64_t i = 1; i <= n; i++) {
    DAG c = coefficient(i);
    if (IsIntegerZero(c)) continue;
    leadingMinus = c == ImmediateInt(-1);
    break;
  }
  int level = ClampLevel(fi, style);
  int64_t signs = terms - 1 + (leadingMinus ? 1 : 0);
  setBoxChildren(fi, box, int32_t(terms), int32_t(signs));
  box->style |= kStyleAtomic;
  int32_t nextChild = 0, nextSign = 0;
  // Placement order: (sign?) term, sign, term ...
  struct Item {
    BoxSlot *slot;
  };
  Item *order = static_cast<Item *>(allocBytes(&fi->boxArea, (terms + signs) * int64_t(sizeof(Item))));
  if (order == nullptr) return 0;
  int64_t placed = 0;
  for (int64_t i = 1; i <= n; i++) {
    DAG c = coefficient(i);
    bool make = !IsIntegerZero(c) || (shown == 0 && nextChild == 0);
    if (!make) continue;
    bool first = nextChild == 0;
    int signKind = 0;  // 0 none, else a glyph kind
    BoxSlot *termSlot = &box->children[nextChild++];
    Box *term = allocBox(fi, BOX_ROW, uint32_t(level) | kStyleAtomic);
    term->dag = c;
    termSlot->box = term;
    RecordSlotPath4(fi, termSlot, 2, 1, 1, i);
    if (c == ImmediateInt(1) || c == ImmediateInt(-1)) {
      LayoutBasisVector(fi, term, uint32_t(level), Element(basisNames, i), overbar);
      if (c == ImmediateInt(-1))
        signKind = !first || leadingMinus ? GLYPH_MINUS : 0;
      else
        signKind = first ? 0 : GLYPH_PLUS;
    } else {
      DAG shownCoefficient = c;
      ClassWord context = MakeClass(0, 14);
      if (first) {
        signKind = 0;
      } else if (HasNegativeSign(c)) {
        shownCoefficient = NegateNumberForPrinting(c);
        signKind = GLYPH_MINUS;
      } else if (IsType(c, SUM) && DagLength(c) == 3 && HasNegativeSign(DagOp(c, 2))) {
        shownCoefficient = new3(DagTypeBits(SUM), DagOp(c, 1), NegateNumberForPrinting(DagOp(c, 2)));
        signKind = GLYPH_MINUS;
      } else {
        signKind = GLYPH_PLUS;
      }
      if (IsType(c, SUM) && DagLength(c) == 3) context = 0;
      setBoxChildren(fi, term, 2, 0);
      LayoutDag(fi, shownCoefficient, context, uint32_t(level), &term->children[0], 0);
      // The coefficient is the first element of its row.
      RecordSlotPath2(fi, &term->children[0], 1, 1);
      Box *vector = allocBox(fi, BOX_ROW, uint32_t(level) | kStyleAtomic);
      term->children[1].box = vector;
      LayoutBasisVector(fi, vector, uint32_t(level), Element(basisNames, i), overbar);
      placeScript(fi, 3, level, term, &term->children[0], &term->children[1]);
    }
    if (signKind != 0 && nextSign < signs) {
      BoxSlot *sign = &box->glyphs[nextSign++];
      sign->box = GlyphBox(fi, signKind, level);
      order[placed++].slot = sign;
    }
    order[placed++].slot = termSlot;
  }
  int32_t x = 0;
  for (int64_t i = 0; i < placed; i++) {
    order[i].slot->dx = x;
    x += order[i].slot->box->width;
  }
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  box->width = x;
  return 1;
}

int LayoutMatrixCall(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                     int) {
  int64_t count = CallArgumentCount(call);
  if (count == 2 && IsType(CallArgument(call, 2), LIST)) {
    DAG rows = CallArgument(call, 1), basis = CallArgument(call, 2);
    if (HasAttributes(call) || !IsType(rows, LIST) || ElementCount(rows) != ElementCount(basis)) return 0;
    return LayoutBasisVectorSum(fi, box, rows, basis, style, 0);
  }
  if (count == 3) {
    DAG rows = CallArgument(call, 1), basis = CallArgument(call, 2);
    if (HasAttributes(call) || !IsType(rows, LIST) || !IsType(basis, LIST) || ElementCount(rows) != ElementCount(basis))
      return 0;
    return LayoutBasisVectorSum(fi, box, rows, basis, style, 1);
  }
  if (count != 1 && count != 2) return 0;
  DAG rows = CallArgument(call, 1);
  if (!IsType(rows, LIST)) return 0;
  if (ElementCount(rows) == 0) {
    if (!LayoutVectorForm(fi, box, call, style)) return 0;
    *classOut = 0;
    return 1;
  }
  if (ElementCount(rows) == 1 && IsType(Element(rows, 1), LIST) && ElementCount(Element(rows, 1)) == 0) {
    if (!LayoutVectorForm(fi, box, Element(rows, 1), style)) return 0;
    *classOut = 0;
    return 1;
  }
  if (!ValidRows(rows)) return 0;
  LayoutGridRows(fi, box, rows, style, true);
  LayoutMatrixGrid(fi, box, style);
  *classOut = 0;
  return 1;
}
