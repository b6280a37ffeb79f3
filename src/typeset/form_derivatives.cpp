// Derivatives in Leibniz notation (d or the partial sign over the
// differentials, then the expression; nested calls of the same name merge
// into one fraction) and evaluation bars (the expression, a bar, and the
// point as a subscript). Diff and Eval draw their symbols inert.
#include <cstring>
#include <vector>

#include "numbers/numbers.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {



struct Differential {
  DAG variable;
  DAG order;  // the x$n order shown as the exponent, or null
  int64_t count;
  std::vector<int64_t> path;
};

// Everything collected from the differentiation arguments of one call and the calls
// of the same name nested in its first argument.
struct Collected {
  std::vector<Differential> nodes;
  std::vector<DAG> symbolicOrders;
  int64_t total = 0;  // the total order n
  bool overflow = false;
};

// Adds to the total order; false (and the plain call form) when the total
// no longer fits in 64 bits.
bool AddToTotal(Collected &c, int64_t n) {
  if (__builtin_add_overflow(c.total, n, &c.total)) c.overflow = true;
  return !c.overflow;
}

void AddVariable(FmtInfo *fi, Collected &c, DAG variable, std::vector<int64_t> path) {
  AddToTotal(c, 1);
  // An x$n node keeps its own order: x, x$2 is x^2 after x, not x^3.
  if (!fi->editMode && !c.nodes.empty() && c.nodes.back().variable == variable && c.nodes.back().order == nullptr) {
    c.nodes.back().count++;
    return;
  }
  c.nodes.push_back(Differential{variable, nullptr, 1, std::move(path)});
}

// Reads the differentiation arguments of `call` from the last down to the second;
// false when one is of no known form.
bool CollectDifferentiations(FmtInfo *fi, DAG call, Collected &c) {
  for (int64_t k = CallArgumentCount(call); k >= 2; k--) {
    DAG spec = CallArgument(call, k);
    if (IsType(spec, NAME) || IsType(spec, MEMBER) || IsType(spec, TABLEREF)) {
      AddVariable(fi, c, spec, {2, k});
    } else if (IsType(spec, LIST)) {
      DAG elements = DagOp(spec, 1);
      for (int64_t j = int64_t(DagLength(elements)) - 1; j >= 1; j--)
        AddVariable(fi, c, DagOp(elements, Word(j)), {2, k, 1, j});
    } else if (IsCallNamed(spec, "$") && CallArgumentCount(spec) >= 1) {
      Differential d{CallArgument(spec, 1), nullptr, 1, {2, k, 2, 1}};
      if (!AddToTotal(c, 1)) return false;
      if (CallArgumentCount(spec) >= 2) {
        DAG order = CallArgument(spec, 2);
        d.order = order;
        bool numeric = (IsImmediate(order) && ImmediateValue(order) >= 0 && (Word)order != kNegativeZeroWord) ||
                       IsType(order, INTPOS) || (Word)order == kNegativeZeroWord;
        if (numeric) {
          int fits = 0;
          int64_t value = IntegerWordValue(order, &fits);
          // An order beyond 64 bits keeps the plain call form.
          if (!fits) {
            c.overflow = true;
            return false;
          }
          d.count = value;
          if (!AddToTotal(c, value - 1)) return false;
        } else {
          c.symbolicOrders.push_back(order);
        }
      }
      c.nodes.push_back(std::move(d));
    } else {
      return false;
    }
  }
  return !c.overflow;
}

int CountOtherNames(DAG dag, DAG variable) {
  if (dag == nullptr || IsImmediate(dag)) return 0;
  switch (DagType(dag)) {
    case NAME: case TABLEREF: return dag == variable ? 0 : 1;
    case POWER: case PROD: case SUM: case EXPSEQ: {
      int n = 0;
      for (Word i = 1; i < DagLength(dag); i++) n += CountOtherNames(DagOp(dag, i), variable);
      return n;
    }
    case FUNCTION: case PROC: {
      int n = 0;
      for (Word i = 2; i < DagLength(dag); i++) n += CountOtherNames(DagOp(dag, i), variable);
      return n;
    }
    default: return 0;
  }
}

uint32_t ScriptStyle(FmtInfo *fi, int level) {
  int next = level + 1;
  return uint32_t(next < fi->sizeCount - 1 ? next : fi->sizeCount - 1);
}

void RecordPath(FmtInfo *fi, BoxSlot *slot, const std::vector<int64_t> &entries) {
  if (!fi->editMode || entries.empty()) return;
  dagPath *path = dagPathNew();
  if (path == nullptr) return;
  for (int64_t e : entries) dagPathPush(path, e);
  RecordSlotPathFromDagPath(fi, slot, path);
  dagPathDelete(path);
}

}  // namespace

int LayoutDerivative(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *,
                     int) {
  *classOut = MakeClass(0, 21);
  if (CallArgumentCount(call) < 2) return 0;
  Collected c;
  if (!CollectDifferentiations(fi, call, c)) return 0;
  DAG expression = CallArgument(call, 1);
  const char *name = CallName(call);
  std::vector<int64_t> expressionPath{2};
  while (!fi->editMode && IsCallNamed(expression, name) && CallArgumentCount(expression) >= 2) {
    if (!CollectDifferentiations(fi, expression, c)) return 0;
    expression = CallArgument(expression, 1);
    expressionPath.push_back(2);
  }
  expressionPath.push_back(1);
  int64_t m = int64_t(c.nodes.size());
  if (m == 0) return 0;
  int64_t S = int64_t(c.symbolicOrders.size());
  if (!((S == 1 && c.total == 1) || S == 0)) return 0;

  bool ordinary = true;
  if (m != 1) {
    ordinary = false;
  } else if (IsType(expression, NAME) || IsType(expression, TABLEREF)) {
    ordinary = expression == c.nodes[0].variable;
  } else if (IsNode(expression)) {
    switch (DagType(expression)) {
      case POWER: case PROD: case SUM: case EXPSEQ: case FUNCTION: case PROC:
        ordinary = CountOtherNames(expression, c.nodes[0].variable) == 0;
        break;
      default: break;
    }
  }

  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  uint32_t script = ScriptStyle(fi, level);
  bool inert = strcmp(name, "Diff") == 0;
  setBoxChildren(fi, box, 2, 0);
  Box *fraction = allocBox(fi, BOX_DIFF, s);
  fraction->dag = call;
  box->children[0].box = fraction;
  box->children[0].dx = 0;
  setBoxChildren(fi, fraction, int32_t(m + 1), int32_t(m + 1));
  Box *d;
  if (ordinary) {
    d = newTextBox(fi, "d", kFontDiffD, level, 0);
  } else {
    // A box of its own: cached glyph boxes are shared and never written.
    Box *partial = GlyphBox(fi, GLYPH_D, level);
    d = allocBox(fi, GLYPH_D, s);
    copyExtent(d, partial);
  }
  d->style |= kStyleDelimited;
  if (inert) d->style |= kStyleInert;

  int32_t m4 = FontMetric(fi, 0, level, kMetricSmallGap);
  int32_t x = 0;
  for (int64_t k = 1; k <= m; k++) {
    const Differential &node = c.nodes[size_t(k - 1)];
    fraction->glyphs[k].box = d;
    fraction->glyphs[k].dx = x;
    Box *power = allocBox(fi, POWER, s | kStyleDelimited);
    power->dag = node.variable;
    setBoxChildren(fi, power, 2, 0);
    LayoutDag(fi, node.variable, 0, s, &power->children[0], 0);
    RecordPath(fi, &power->children[0], node.path);
    if (node.count > 1 || node.order != nullptr) {
      if (node.order != nullptr)
        LayoutDag(fi, node.order, 0, script, &power->children[1], 0);
      else
        LayoutScriptCount(fi, &power->children[1], int(script), node.count);
      if (fi->editMode && !node.path.empty()) {
        std::vector<int64_t> orderPath = node.path;
        orderPath.back() = 2;
        RecordPath(fi, &power->children[1], orderPath);
      }
      placeScript(fi, 2, level, power, &power->children[0], &power->children[1]);
    } else {
      copyExtent(power, power->children[0].box);
    }
    fraction->children[k].box = power;
    fraction->children[k].dx = x + d->width;
    x += d->width + power->width;
    if (k < m) x += m4;
  }
  if (x > fi->radicalLimit) return 0;
  clearSlot(&fraction->children[0]);
  clearSlot(&fraction->glyphs[0]);
  RowExtent row = alignBoxRow(fraction);

  Box *numerator = allocBox(fi, POWER, s);
  numerator->dag = call;
  setBoxChildren(fi, numerator, 2, 0);
  numerator->children[0].box = d;
  if (S == 1) {
    LayoutDag(fi, c.symbolicOrders[0], 0, script, &numerator->children[1], 0);
    placeScript(fi, 2, level, numerator, &numerator->children[0], &numerator->children[1]);
  } else if (c.total != 1) {
    LayoutScriptCount(fi, &numerator->children[1], int(script), c.total);
    placeScript(fi, 2, level, numerator, &numerator->children[0], &numerator->children[1]);
  } else {
    copyExtent(numerator, d);
  }
  numerator->style |= kStyleAtomic | kStyleDelimited;
  fraction->children[0].box = numerator;
  if (x < numerator->width) {
    fraction->children[0].dx = 0;
    fraction->width = numerator->width;
  } else {
    fraction->children[0].dx = (x - numerator->width) / 2;
    fraction->width = x;
  }
  fraction->children[0].dy = 0;

  int32_t U = numerator->height;
  int32_t barY = U + FontMetric(fi, 1, level, kMetricVerticalGap);
  fraction->ascent = barY + FontMetric(fi, 1, level, kMetricRule);
  int32_t J = FontMetric(fi, 1, level, kMetricVerticalGap) + fraction->ascent;
  fraction->height = row.ascent + row.descent + J;
  fraction->style |= kStyleOverflowMark | kStyleDelimited;
  for (int64_t k = 1; k <= m; k++) {
    fraction->children[k].dy += J;
    fraction->glyphs[k].dy += J;
  }
  Box *bar = newRuleBox(fi, fraction->width, 0, level);
  if (inert) bar->style |= kStyleInert;
  fraction->glyphs[0].box = bar;
  fraction->glyphs[0].dx = 0;
  fraction->glyphs[0].dy = barY;

  LayoutDag(fi, expression, MakeClass(0, 13), s, &box->children[1], 0);
  RecordPath(fi, &box->children[1], expressionPath);
  box->children[1].dx = m4 + fraction->width;
  box->width = box->children[1].dx + box->children[1].box->width;
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
  propagateBreakFlags(box);
  return 1;
}

int LayoutEvalBar(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *, int) {
  if (CallArgumentCount(call) != 2) return 0;
  DAG point = CallArgument(call, 2);
  bool inBrackets = IsType(point, SET) || IsType(point, LIST);
  if (inBrackets) {
    DAG elements = DagOp(point, 1);
    if (DagLength(elements) != 2) return 0;
    point = DagOp(elements, 1);
  } else if (!IsType(point, EQUATION)) {
    return 0;
  }
  int level = ClampLevel(fi, style);
  uint32_t s = uint32_t(level);
  setBoxChildren(fi, box, 2, 1);
  LayoutDag(fi, CallArgument(call, 1), MakeClass(-1, 15), s, &box->children[0], 0);
  RecordSlotPath2(fi, &box->children[0], 2, 1);
  LayoutDag(fi, point, 0, ScriptStyle(fi, level), &box->children[1], 0);
  // The point shown is the one element of {x = 1} or [x = 1].
  if (inBrackets)
    RecordSlotPath4(fi, &box->children[1], 2, 2, 1, 1);
  else
    RecordSlotPath2(fi, &box->children[1], 2, 2);
  box->kind = BOX_EVAL;
  Box *bar = GlyphBox(fi, SHAPE_EVALBAR, level);
  if (strcmp(CallName(call), "Eval") == 0) bar->style |= kStyleInert;
  box->glyphs[0].box = bar;
  Box *expr = box->children[0].box, *eq = box->children[1].box;
  box->children[0].dy = 0;
  box->ascent = expr->ascent;
  int32_t e = eq->height, f = expr->ascent, g = expr->height, H;
  if (f + e < g) {
    box->children[1].dy = g - e;
    H = g;
  } else {
    box->children[1].dy = f;
    H = f + e;
  }
  box->height = H;
  int32_t pad = FontMetric(fi, 0, level, kMetricDelimiterPad);
  box->children[0].dx = 0;
  box->glyphs[0].dx = pad + expr->width;
  // The subscript's ascent, which a device that keeps it after stretching
  // draws the bar's foot from.
  bar->extent = eq->ascent;
  bar->height = H;
  fi->device->sizeStretchBox(fi, bar, level, H);
  box->children[1].dx = box->glyphs[0].dx + pad + bar->width;
  box->width = box->children[1].dx + eq->width;
  propagateBreakFlags(box);
  *classOut = MakeClass(0, 14);
  return 1;
}
