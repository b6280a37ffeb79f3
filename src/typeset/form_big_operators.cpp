// Big operators: integrals with the stretched integral sign and their
// bounds, sums and products with the big sigma and pi and their limits, and
// "lim" with the variable, the arrow and the point below it. The inert
// forms (Int, Sum, Product, Limit) draw their operator in the inert style.
#include <cstring>
#include <string>

#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

// A direction name is shown with at most this many characters.
constexpr size_t kDirectionChars = 15;


bool IsCallNamedAny(DAG x, const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr) {
  if (!IsType(x, FUNCTION) || !IsType(DagOp(x, 1), NAME)) return false;
  const char *n = DagText(DagOp(x, 1));
  return strcmp(n, a) == 0 || (b && strcmp(n, b) == 0) || (c && strcmp(n, c) == 0) || (d && strcmp(n, d) == 0);
}

bool IsVariableForm(DAG x) {
  return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, LOCAL) || IsType(x, PARAM);
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

uint32_t ScriptStyle(FmtInfo *fi, uint32_t style) {
  int level = ClampLevel(fi, style) + 1;
  return uint32_t(level < fi->sizeCount - 1 ? level : fi->sizeCount - 1);
}

void StretchTo(FmtInfo *fi, Box *shape, int level, int32_t h) { fi->device->sizeStretchBox(fi, shape, level, h); }

}  // namespace

int LayoutIntegral(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                   int) {
  if (CallArgumentCount(call) != 2) return 0;
  DAG f = CallArgument(call, 1), v = CallArgument(call, 2);
  if (IsType(v, LIST)) {
    DAG elements = DagOp(v, 1);
    int64_t n = int64_t(DagLength(elements)) - 1;
    if (n < 1) return 0;
    DAG name = DagOp(call, 1);
    if (n == 2) {
      f = new3(DagTypeBits(FUNCTION), name, new3(DagTypeBits(EXPSEQ), f, DagOp(elements, 1)));
    } else if (n > 2) {
      DAG rest = new2(DagTypeBits(LIST), NewDagFromWords(elements, 1, Word(n - 1)));
      f = new3(DagTypeBits(FUNCTION), name, new3(DagTypeBits(EXPSEQ), f, rest));
    }
    v = DagOp(elements, Word(n));
  }
  bool definite = IsType(v, EQUATION);
  if (definite) {
    if (!IsVariableForm(DagOp(v, 1)) || !IsType(DagOp(v, 2), RANGE)) return 0;
  } else if (!IsVariableForm(v)) {
    return 0;
  }
  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  bool inert = strcmp(CallName(call), "Int") == 0;
  setBoxChildren(fi, box, 3, 1);
  Box *group = allocBox(fi, BOX_INTEGRAL, s);
  group->dag = call;
  box->children[0].box = group;
  if (definite) {
    RecordSlotPath3(fi, &box->children[0], 2, 2, 2);
    setBoxChildren(fi, group, 2, 1);
    DAG range = DagOp(v, 2);
    LayoutDag(fi, DagOp(range, 1), 0, ScriptStyle(fi, s), &group->children[0], 1);
    LayoutDag(fi, DagOp(range, 2), 0, ScriptStyle(fi, s), &group->children[1], 2);
    if (group->children[0].box->width > fi->radicalLimit || group->children[1].box->width > fi->radicalLimit) return 0;
  } else {
    setBoxChildren(fi, group, 0, 1);
  }
  group->style |= kStyleOverflowMark | kStyleDelimited;
  Box *sign = GlyphBox(fi, SHAPE_INTEGRAL, level);
  if (inert) sign->style |= kStyleInert;
  group->glyphs[0].box = sign;

  LayoutDag(fi, f, 0, s, &box->children[1], 0);
  RecordSlotPath2(fi, &box->children[1], 2, 1);
  LayoutDag(fi, definite ? DagOp(v, 1) : v, 0, s, &box->children[2], 0);
  if (definite)
    RecordSlotPath3(fi, &box->children[2], 2, 2, 1);
  else
    RecordSlotPath2(fi, &box->children[2], 2, 2);
  Box *d = newTextBox(fi, "d", kFontDiffD, level, 0);
  if (inert) d->style |= kStyleInert;
  box->glyphs[0].box = d;

  // Nested integrals get signs of one height.
  Box *integrand = box->children[1].box;
  int32_t h;
  if (IsCallNamedAny(f, "Int", "int")) {
    if (isCompositeKind(integrand->kind) && integrand->childCount > 0 && integrand->children[0].box != nullptr &&
        integrand->children[0].box->kind == BOX_INTEGRAL)
      h = integrand->children[0].box->glyphs[0].box->height;
    else
      h = FontMetric(fi, 0, level, kMetricHeight) + integrand->height;
  } else {
    h = integrand->height + (OnCharDevice(fi) ? 0 : FontMetric(fi, 0, level, kMetricHeight));
  }
  h = Max(h, fi->device->getMinStretchHeight(fi, SHAPE_INTEGRAL, level));
  StretchTo(fi, sign, level, h);

  int32_t groupHeight = h;
  if (definite) {
    BoxSlot *signSlot = &group->glyphs[0], *lower = &group->children[0], *upper = &group->children[1];
    placeScript(fi, 0, level, group, signSlot, upper);
    int32_t u = signSlot->dy;
    placeScript(fi, 1, level, group, signSlot, lower);
    lower->dx -= sign->width / 3;
    group->width = Max(lower->dx + lower->box->width, upper->dx + upper->box->width);
    signSlot->dy += u;
    lower->dy += u;
    groupHeight = group->height + u;
  } else {
    group->glyphs[0].dx = group->glyphs[0].dy = 0;
    group->width = sign->width;
  }
  group->height = groupHeight;
  group->ascent = sign->ascent + group->glyphs[0].dy;

  int32_t m4 = FontMetric(fi, 0, level, kMetricSmallGap);
  int32_t x = group->width + (OnCharDevice(fi) ? m4 : 0);
  box->children[0].dx = 0;
  box->children[1].dx = x;
  x += m4 + integrand->width;
  box->glyphs[0].dx = x;
  x += d->width;
  box->children[2].dx = x;
  box->width = x + box->children[2].box->width;
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  propagateBreakFlags(box);
  *classOut = MakeClass(0, 14);
  return 1;
}

int LayoutBigOperator(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                      int) {
  int64_t count = CallArgumentCount(call);
  if (count != 1 && count != 2) return 0;
  DAG summand = CallArgument(call, 1);
  DAG index = nullptr, lowerValue = nullptr, upperLimit = nullptr, lowerName = nullptr;
  bool rangeRight = false;
  if (count == 2) {
    DAG g = CallArgument(call, 2);
    if (IsType(g, NAME)) {
      lowerName = g;
    } else if (IsType(g, EQUATION)) {
      index = DagOp(g, 1);
      DAG right = DagOp(g, 2);
      if (IsType(right, RANGE)) {
        rangeRight = true;
        lowerValue = DagOp(right, 1);
        upperLimit = DagOp(right, 2);
      } else {
        lowerValue = right;
      }
    } else {
      return 0;
    }
  }
  const char *name = CallName(call);
  bool isSum = strcmp(name, "Sum") == 0 || strcmp(name, "sum") == 0;
  bool inert = strcmp(name, "Sum") == 0 || strcmp(name, "Product") == 0;
  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  uint32_t m = ScriptStyle(fi, s);
  setBoxChildren(fi, box, 2, 0);
  Box *group = allocBox(fi, isSum ? BOX_SUM : BOX_PRODUCT, s | kStyleDelimited);
  group->dag = call;
  box->children[0].box = group;
  setBoxChildren(fi, group, upperLimit != nullptr ? 2 : 1, 1);
  BoxSlot *below = &group->children[0];
  if (index != nullptr) {
    RecordSlotPath2(fi, &box->children[0], 2, 2);
    Box *row = allocBox(fi, BOX_ROW, m | kStyleDelimited);
    row->dag = CallArgument(call, 2);
    below->box = row;
    setBoxChildren(fi, row, 2, 1);
    LayoutDag(fi, index, 0, m, &row->children[0], 1);
    LayoutDag(fi, lowerValue, 0, m, &row->children[1], 0);
    if (rangeRight)
      RecordSlotPath2(fi, &row->children[1], 2, 1);
    else
      RecordSlotPath1(fi, &row->children[1], 2);
    Box *equals = GlyphBox(fi, GLYPH_EQUALS, int(m));
    row->glyphs[0].box = equals;
    row->children[0].dx = 0;
    row->glyphs[0].dx = row->children[0].box->width;
    row->children[1].dx = row->glyphs[0].dx + equals->width;
    row->width = row->children[1].dx + row->children[1].box->width;
    RowExtent e = alignBoxRow(row);
    row->ascent = e.ascent;
    row->height = e.ascent + e.descent;
  } else if (lowerName != nullptr) {
    LayoutDag(fi, lowerName, 0, m, below, 0);
    RecordSlotPath2(fi, below, 2, 2);
  }
  LayoutDag(fi, summand, MakeClass(0, 14), s, &box->children[1], 0);
  RecordSlotPath2(fi, &box->children[1], 2, 1);
  if (upperLimit != nullptr) {
    LayoutDag(fi, upperLimit, 0, m, &group->children[1], 0);
    RecordSlotPath2(fi, &group->children[1], 2, 2);
  }
  Box *lower = below->box, *upper = upperLimit != nullptr ? group->children[1].box : nullptr;
  if ((lower != nullptr && lower->width > fi->radicalLimit) || (upper != nullptr && upper->width > fi->radicalLimit))
    return 0;

  // A tall summand does not make the sign taller than three lines; nested
  // sums take the height of the innermost summand.
  Box *summandBox = box->children[1].box;
  int32_t m0 = FontMetric(fi, 0, level, kMetricHeight);
  int32_t e;
  if (IsCallNamedAny(summand, "Sum", "sum", "product", "Product")) {
    Box *inner = summandBox;
    if (inner->kind == BOX_PARENS && inner->childCount > 0) inner = inner->children[0].box;
    if (isCompositeKind(inner->kind) && inner->childCount > 1 && inner->children[1].box != nullptr)
      e = inner->children[1].box->height;
    else
      e = inner->height;
  } else {
    e = summandBox->height;
    if (e >= 3 * m0) e = 3 * m0;
  }
  int shapeKind = isSum ? SHAPE_SUM : SHAPE_PRODUCT;
  e = Max(e, fi->device->getMinStretchHeight(fi, shapeKind, level));
  Box *sign = GlyphBox(fi, shapeKind, level);
  if (inert) sign->style |= kStyleInert;
  StretchTo(fi, sign, level, e);
  group->glyphs[0].box = sign;

  int32_t lowerWidth = lower != nullptr ? lower->width : 0, upperWidth = upper != nullptr ? upper->width : 0;
  int32_t W = Max(Max(lowerWidth, upperWidth), sign->width);
  int32_t g = 0;
  if (upper != nullptr) {
    group->children[1].dx = (W - upperWidth) / 2;
    group->children[1].dy = 0;
    g = upper->height;
  }
  group->glyphs[0].dx = (W - sign->width) / 2;
  group->glyphs[0].dy = g;
  if (lower != nullptr) {
    below->dx = (W - lowerWidth) / 2;
    below->dy = g + sign->height;
  }
  group->width = W;
  group->height = g + sign->height + (lower != nullptr ? lower->height : 0);
  group->ascent = (upper != nullptr ? upper->height : 0) + sign->ascent;
  group->style |= kStyleOverflowMark;

  RowExtent ex = alignBoxRow(box);
  box->children[0].dx = 0;
  box->children[1].dx = FontMetric(fi, 0, level, kMetricGap) + group->width;
  box->width = box->children[1].dx + summandBox->width;
  box->ascent = ex.ascent;
  box->height = ex.ascent + ex.descent;
  propagateBreakFlags(box);
  *classOut = MakeClass(0, 21);
  return 1;
}

int LayoutLimit(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *, int) {
  int64_t count = CallArgumentCount(call);
  if (count != 2 && count != 3) return 0;
  DAG equation = CallArgument(call, 2);
  if (!IsType(equation, EQUATION)) return 0;
  DAG direction = count == 3 ? CallArgument(call, 3) : nullptr;
  if (direction != nullptr && !IsType(direction, NAME)) return 0;
  bool inert = strcmp(CallName(call), "Limit") == 0;
  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  uint32_t m = ScriptStyle(fi, s);
  setBoxChildren(fi, box, 2, 0);
  Box *group = allocBox(fi, BOX_LIMIT, s);
  group->dag = call;
  box->children[0].box = group;
  box->children[0].dx = 0;
  setBoxChildren(fi, group, 2, direction != nullptr ? 3 : 2);
  LayoutDag(fi, DagOp(equation, 1), 0, m, &group->children[0], 0);
  RecordSlotPath3(fi, &group->children[0], 2, 2, 1);
  LayoutDag(fi, DagOp(equation, 2), MakeClass(-1, 13), m, &group->children[1], 0);
  RecordSlotPath3(fi, &group->children[1], 2, 2, 2);
  group->glyphs[1].box = GlyphBox(fi, GLYPH_ARROW, int(m));
  if (direction != nullptr) {
    const char *dname = DagText(direction);
    std::string mark;
    if (strcmp(dname, "left") == 0) {
      mark = "-";
    } else if (strcmp(dname, "right") == 0) {
      mark = "+";
    } else {
      mark = ",";
      mark.append(dname, strnlen(dname, kDirectionChars));
    }
    group->glyphs[2].box = newTextBox(fi, mark.c_str(), kFontNumber, int(m), 1);
  }
  group->style |= kStyleDelimited;
  RowExtent row = alignBoxRow(group);
  int32_t W = row.width;
  if (W > fi->radicalLimit) return 0;
  Box *lim = newTextBox(fi, "lim", kFontNumber, level, 0);
  if (inert) lim->style |= kStyleInert;
  group->glyphs[0].box = lim;
  int32_t L = lim->height;
  group->glyphs[0].dy = 0;
  int32_t b;
  if (lim->width < W) {
    group->width = W;
    group->glyphs[0].dx = (W - lim->width) / 2;
    b = 0;
  } else {
    group->width = lim->width;
    group->glyphs[0].dx = 0;
    b = (lim->width - W) / 2;
  }
  BoxSlot *order[4] = {&group->children[0], &group->glyphs[1], &group->children[1],
                       direction != nullptr ? &group->glyphs[2] : nullptr};
  int32_t x = b;
  for (BoxSlot *slot : order) {
    if (slot == nullptr) continue;
    slot->dx = x;
    slot->dy += L;
    x += slot->box->width;
  }
  group->ascent = lim->ascent;
  group->height = row.ascent + row.descent + L;
  group->style |= kStyleOverflowMark;

  LayoutDag(fi, CallArgument(call, 1), 0, s, &box->children[1], 0);
  RecordSlotPath2(fi, &box->children[1], 2, 1);
  box->children[1].dx = group->width + 2 * FontMetric(fi, 0, level, kMetricGap);
  box->width = box->children[1].dx + box->children[1].box->width;
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  propagateBreakFlags(box);
  *classOut = MakeClass(1, 16);
  return 1;
}
