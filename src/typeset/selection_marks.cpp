// The selection two cursor marks enclose: the chains are walked down together
// to the box where they part, the slots they point at there become a range of
// operands of one node, and the range grows so that a quotient, a factor's
// exponent and a term's sign stay with what they belong to, and to the whole
// node once all its operands are covered.
#include <algorithm>
#include <utility>

#include "typeset/typeset.h"

namespace {

bool IsLeafBox(const Box *box) { return isTextLeafKind(box->kind) || isGlyphKind(box->kind); }

// Series, matrices, operator calls, big sums and products, repeated
// compositions, piecewise definitions and evaluation bars lay their operands
// out in shapes of their own: a drag inside one selects its node whole.
bool KindSelectedWhole(int32_t kind) {
  switch (kind) {
    case SERIES:
    case BOX_MATRIX:
    case BOX_OPERATOR_CALL:
    case BOX_SUM:
    case BOX_PRODUCT:
    case BOX_REPEAT_COMPOSE:
    case BOX_PIECEWISE:
    case BOX_EVAL:
      return true;
    default:
      return false;
  }
}

int64_t OperandCount(DAG dag) { return IsNode(dag) ? int64_t(DagLength(dag)) - 1 : 0; }

// A box is selected whole when it is atomic, and when it shows a POLY: a
// polynomial is laid out as its expanded sum, so its slots' positions are
// words of that sum, while the POLY's own words past the first are packed
// exponents and coefficients that no path may lead into.
bool BoxSelectedWhole(const Box *box) {
  return (box->style & kStyleAtomic) != 0 || (IsNode(box->dag) && DagType(box->dag) == POLY);
}

// The product layout puts a factor that has an exponent into a POWER box of
// its own, without a DAG (the base its child 0, the exponent child 1): marks
// in a plain base of it are marks in a leaf factor of the product, which
// keeps its exponent.
bool InPowerBase(const BoxSlot *slot, const XPPMark *a, const XPPMark *b) {
  const Box *power = slot->box;
  if (power == nullptr || power->kind != POWER || power->dag != nullptr || power->childCount < 1) return false;
  const Box *base = power->children[0].box;
  return base != nullptr && IsLeafBox(base) && IsChildSlotMark(a) && IsChildSlotMark(b) && a->index == 0 &&
         b->index == 0;
}

void PopEntries(dagPath *path, int64_t n) {
  for (; n > 0; n--) dagPathPop(path);
}

// The node that operand positions from box's DAG lead to, or null.
DAG NodeAt(DAG dag, const dagPath *path, int64_t from) {
  for (int64_t i = from; i < path->count && dag != nullptr; i++) {
    int64_t p = path->entries[i];
    if (!IsNode(dag) || p < 1 || p >= int64_t(DagLength(dag))) return nullptr;
    dag = DagOp(dag, Word(p));
  }
  return dag;
}

// The walk of the two chains: the marks at the current level and how many
// levels below the heads they are (a head's prev may be another chain's
// leaf, never a level of this walk).
struct Walk {
  const XPPMark *a, *b;
  int64_t depth;
  dagPath *path;

  // Both marks one level up, dropping the entries of the slot they left;
  // false when the parent mark has no box.
  bool Up() {
    a = a->prev;
    b = b->prev;
    depth--;
    const BoxSlot *slot = MarkSlot(a);
    if (slot != nullptr) PopEntries(path, SlotPathLength(slot));
    return a->box != nullptr;
  }
};

void DescendTogether(Walk &w) {
  for (;;) {
    const Box *box = w.a->box;
    if (box == nullptr || BoxSelectedWhole(box)) return;
    if (w.a->isLeaf || w.b->isLeaf || IsGlyphSlotMark(w.a) || IsGlyphSlotMark(w.b)) return;
    const BoxSlot *slot = MarkSlot(w.a);
    if (slot == nullptr || slot != MarkSlot(w.b) || w.a->next == nullptr || w.b->next == nullptr) return;
    // A product's factors are selected in the product, with their exponents.
    if (box->kind == PROD && (w.a->next->isLeaf || w.b->next->isLeaf || InPowerBase(slot, w.a->next, w.b->next)))
      return;
    for (int64_t i = 0; i < SlotPathLength(slot); i++) dagPathPush(w.path, SlotPathEntry(slot, i));
    w.a = w.a->next;
    w.b = w.b->next;
    w.depth++;
  }
}

// The range the marks enclose in the box they have reached; sel keeps the
// empty range (0, -1) when the node at the path is selected itself.
void RangeAtMarks(Walk &w, dagSel *sel) {
  while (w.depth > 0 && w.a->box != nullptr && (w.a->box->style & kStyleDelimited) != 0)
    if (!w.Up()) return;
  for (;;) {
    const Box *box = w.a->box;
    if (box == nullptr || !isCompositeKind(box->kind) || BoxSelectedWhole(box)) return;
    if (!IsChildSlotMark(w.a) || !IsChildSlotMark(w.b) || KindSelectedWhole(box->kind)) return;
    const BoxSlot *first, *last;
    if (box->kind == SUM) {
      // A sum's children come in coefficient, term pairs: its end slots
      // are taken by index.
      int32_t lo = std::min(w.a->index, w.b->index), hi = std::max(w.a->index, w.b->index);
      if (lo < 0 || hi >= box->childCount) return;
      first = &box->children[lo];
      last = &box->children[hi];
    } else {
      first = MarkSlot(w.a);
      last = MarkSlot(w.b);
      if (first == nullptr || last == nullptr) return;
      if (last->dx < first->dx) std::swap(first, last);
    }
    int64_t start, end, pushed = 0;
    int64_t nf = SlotPathLength(first), nl = SlotPathLength(last);
    if (nf == 0 || nl == 0) {
      start = SlotEdgeOperand(first, -1);
      end = SlotEdgeOperand(last, 1);
    } else {
      int64_t n = std::min(nf, nl);
      int64_t base = w.path->count;
      for (int64_t i = 0; i < n - 1; i++) dagPathPush(w.path, SlotPathEntry(first, i));
      pushed = w.path->count - base;
      start = SlotPathEntry(first, n - 1);
      end = SlotPathEntry(last, n - 1);
    }
    // A slot without operands of its own anywhere: the node is selected.
    if (start < 1 || end < 1) {
      PopEntries(w.path, pushed);
      return;
    }
    // Left to right is not always operand order (a denominator may start
    // left of its numerator): the range grows at its operand end.
    if (start > end) std::swap(start, end);
    sel->start = start;
    sel->end = end;
    DAG d = NodeAt(box->dag, w.path, w.path->count - pushed);
    if (!IsNode(d)) return;
    int64_t length = int64_t(DagLength(d));
    DagTypeId type = DagType(d);
    if (type == PROD) {
      if (length == 5 && DagOp(d, 2) == ImmediateInt(1) && DagOp(d, 4) == ImmediateInt(-1) && start <= 2 &&
          end >= 3) {
        start = 1;
        end = 4;
      }
      if ((end & 1) != 0 && end + 1 < length && DagOp(d, Word(end + 1)) != ImmediateInt(-1)) end++;
    } else if (type == SUM) {
      if (start == 1 && end == 1 && length >= 3 &&
          (DagOp(d, 2) == ImmediateInt(1) || DagOp(d, 2) == ImmediateInt(-1)))
        end = 2;
    }
    sel->start = start;
    sel->end = end;
    if (type == EXPSEQ || start != 1 || end + 1 != length) return;
    // Every operand is covered: the node itself, in its parent's range
    // where the parent is an expression of its own.
    sel->start = 0;
    sel->end = -1;
    const Box *parent = w.depth > 0 ? w.a->prev->box : nullptr;
    if (parent == nullptr || parent->kind == BOX_OPERATOR_CALL || (parent->style & kStyleDelimited) != 0) return;
    PopEntries(w.path, pushed);
    if (!w.Up()) return;
  }
}

}  // namespace

void SelectionFromMarks(FmtInfo *fi, const XPPMark *markA, const XPPMark *markB, dagSel *sel) {
  if (sel->path == nullptr) sel->path = dagPathNew();
  dagPath *path = sel->path;
  if (path != nullptr) path->count = 0;
  sel->start = 0;
  sel->end = -1;
  int32_t ax = 0, ay = 0, aw = 0, ah = 0, bx = 0, by = 0, bw = 0, bh = 0;
  ResolveMarkUnlocked(fi, markA, 0, &ax, &ay, &aw, &ah);
  ResolveMarkUnlocked(fi, markB, 0, &bx, &by, &bw, &bh);
  sel->isRange = ax == bx && ay == by && aw == bw && ah == bh ? 0 : 1;

  const BoxSlot *root = fi->lineTable != nullptr ? fi->lineTable->rootSlot : nullptr;
  DAG rootDag = root != nullptr && root->box != nullptr ? root->box->dag : nullptr;
  if (fi->pathState == 1) {
    // No slot recorded its operands: only the whole expression is known.
    sel->isRange = 1;
  } else if (path != nullptr) {
    Walk w{markA, markB, 0, path};
    DescendTogether(w);
    RangeAtMarks(w, sel);
  }

  if (sel->start < 1 || sel->end < 1) {
    if (path != nullptr && path->count > 0) {
      dagSelPopToRange(sel);
    } else {
      sel->start = 1;
      sel->end = OperandCount(rootDag);
    }
  } else if (sel->start > sel->end) {
    std::swap(sel->start, sel->end);
  }

  if ((path == nullptr || path->count == 0) && sel->start == 1 && sel->end == OperandCount(rootDag))
    ShowWholeExpression(fi, sel);
  else
    ShowSelectedOperands(fi, sel);
}
