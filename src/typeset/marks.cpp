// Marks on typeset output: a point on a drawn output line becomes a chain of
// records from the root box down to a leaf and a character position, a
// chain becomes a caret again or moves to the neighbouring operand, and two
// chains become the highlighted rectangle of a selection.
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "typeset/typeset.h"

namespace {

// The low byte of a composite mark's xOffset: 1 when it points into the
// child slots, 0 into the glyph slots.
constexpr int32_t kOnChildMask = 0xff;

bool OnChild(const XPPMark *mark) { return (mark->xOffset & kOnChildMask) == 1; }

bool IsLeafBox(const Box *box) { return isTextLeafKind(box->kind) || isGlyphKind(box->kind); }

bool Eligible(const Box *box) {
  if (box == nullptr) return false;
  if (IsLeafBox(box)) return true;
  return box->childCount + box->glyphCount > 0 || box->kind == EXPSEQ;
}

// For a move: a leaf, a composite with children, or a sequence (even empty).
bool Suitable(const Box *box) {
  if (box == nullptr) return false;
  if (IsLeafBox(box)) return true;
  return box->childCount > 0 || box->kind == EXPSEQ;
}

XPPMark *NewMark(XPPMark *prev) {
  XPPMark *mark = static_cast<XPPMark *>(xppAlloc(sizeof(XPPMark)));
  if (mark == nullptr) return nullptr;
  mark->prev = prev;
  if (prev != nullptr) prev->next = mark;
  return mark;
}

void FreeChain(XPPMark *mark) {
  while (mark != nullptr) {
    XPPMark *next = mark->next;
    xppFree(mark);
    mark = next;
  }
}

const OutputLine *LineAt(FmtInfo *fi, int32_t line) {
  const LineTable *table = fi != nullptr ? fi->lineTable : nullptr;
  if (table == nullptr || table->lines == nullptr || line < 0 || line >= table->lineCount) return nullptr;
  return table->lines[line];
}

Box *RootBox(FmtInfo *fi) {
  const LineTable *table = fi != nullptr ? fi->lineTable : nullptr;
  return table != nullptr && table->rootSlot != nullptr ? table->rootSlot->box : nullptr;
}

void MarkLeaf(FmtInfo *fi, const OutputLine *line, XPPMark *mark, Box *box, int32_t px) {
  mark->isLeaf = 1;
  if (isTextLeafKind(box->kind) || box->kind == BOX_TEXT) {
    const char *text = box->text;
    int32_t i = 0, u = 0;
    if (line->piece.box == box) {
      i = line->piece.start;
      u = line->piece.offset;
    }
    if (text != nullptr) {
      int level = ClampLevel(fi, box->style);
      int32_t n = int32_t(strlen(text));
      while (i < n) {
        int32_t w = fi->device->getCharWidth(fi, (unsigned char)text[i], box->fontClass, level);
        if (px < u + w / 2) break;
        u += w;
        i++;
      }
    } else {
      i = u = 0;
    }
    mark->index = i;
    mark->xOffset = u;
    return;
  }
  bool after = px >= box->width / 2;
  mark->index = after ? 1 : 0;
  mark->xOffset = after ? box->width : 0;
}

struct Nearest {
  int32_t index = -1;
  int64_t distance = INT64_MAX;
};

Nearest NearestSlot(const BoxSlot *slots, int32_t n, int32_t px, int32_t py) {
  Nearest best;
  for (int32_t i = 0; i < n; i++) {
    const BoxSlot &s = slots[i];
    if (!Eligible(s.box)) continue;
    int32_t w = s.box->width, h = s.box->height;
    if (s.dx <= px && px < s.dx + w && s.dy <= py && py < s.dy + h) return Nearest{i, 0};
    int64_t cx = s.dx + w / 2, cy = s.dy + h / 2;
    int64_t d = (px - cx) * (px - cx) + (py - cy) * (py - cy);
    if (d < best.distance) best = Nearest{i, d};
  }
  return best;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t size) {
  int32_t hi = lo + (size > 0 ? size - 1 : 0);
  return v < lo ? lo : (v > hi ? hi : v);
}

// Marks (px, py) in box, whose top-left corner is the origin; the chain below
// the mark is made as it goes. False when memory ran out.
bool MarkPoint(FmtInfo *fi, const OutputLine *line, XPPMark *mark, Box *box, int32_t px, int32_t py,
               int avoidCaret) {
  for (;;) {
    mark->box = box;
    if (IsLeafBox(box)) {
      MarkLeaf(fi, line, mark, box, px);
      return true;
    }
    Nearest child = NearestSlot(box->children, box->childCount, px, py);
    Nearest glyph = NearestSlot(box->glyphs, box->glyphCount, px, py);
    bool takeChild;
    if (child.index < 0 && glyph.index < 0) {
      mark->isLeaf = 1;
      mark->index = 0;
      mark->xOffset = 0;
      return true;
    }
    if (glyph.index < 0)
      takeChild = true;
    else if (child.index < 0)
      takeChild = false;
    else
      takeChild = child.distance <= glyph.distance ||
                  (avoidCaret && box->glyphs[glyph.index].box->kind == GLYPH_BROKEN_CARET);
    const BoxSlot &slot = takeChild ? box->children[child.index] : box->glyphs[glyph.index];
    px = Clamp(px, slot.dx, slot.box->width);
    py = Clamp(py, slot.dy, slot.box->height);
    mark->index = takeChild ? child.index : glyph.index;
    mark->xOffset = takeChild ? 1 : 0;
    mark->isLeaf = 0;
    XPPMark *below = NewMark(mark);
    if (below == nullptr) return false;
    px -= slot.dx;
    py -= slot.dy;
    box = slot.box;
    mark = below;
  }
}

XPPMark *CopyChain(const XPPMark *chain) {
  XPPMark *head = nullptr, *tail = nullptr;
  for (const XPPMark *m = chain; m != nullptr; m = m->next) {
    XPPMark *copy = NewMark(tail);
    if (copy == nullptr) {
      FreeChain(head);
      return nullptr;
    }
    copy->box = m->box;
    copy->index = m->index;
    copy->xOffset = m->xOffset;
    copy->isLeaf = m->isLeaf;
    if (head == nullptr) head = copy;
    tail = copy;
  }
  return head;
}

// The suitable child slot of box next to index in the direction, or -1.
int32_t NextSuitable(const Box *box, int32_t index, int direction) {
  if (direction == 1) {
    for (int32_t i = index + 1; i < box->childCount; i++)
      if (Suitable(box->children[i].box)) return i;
  } else {
    for (int32_t i = std::min(index, box->childCount) - 1; i >= 0; i--)
      if (Suitable(box->children[i].box)) return i;
  }
  return -1;
}

XPPMark *MoveChain(XPPMark *copy, int direction) {
  XPPMark *last = copy;
  while (last->next != nullptr) last = last->next;
  XPPMark *at = last;
  if (last->isLeaf) {
    int32_t found = -1;
    for (at = last->prev; at != nullptr; at = at->prev) {
      found = NextSuitable(at->box, at->index, direction);
      if (found >= 0) break;
    }
    if (at == nullptr) return nullptr;
    FreeChain(at->next);
    at->next = nullptr;
    at->index = found;
    at->xOffset = 1;
    at->isLeaf = 0;
  }
  // Down to the nearest operand on that side.
  for (;;) {
    BoxSlot *slot = MarkSlot(at);
    if (slot == nullptr || slot->box == nullptr) return nullptr;
    XPPMark *below = NewMark(at);
    if (below == nullptr) return nullptr;
    Box *box = slot->box;
    below->box = box;
    at = below;
    if (IsLeafBox(box) || box->childCount == 0) break;
    int32_t next = NextSuitable(box, direction == 1 ? -1 : box->childCount, direction);
    if (next < 0) return nullptr;
    at->index = next;
    at->xOffset = 1;
  }
  Box *end = at->box;
  bool text = isTextLeafKind(end->kind) || end->kind == BOX_TEXT;
  if (!text && !(end->kind == EXPSEQ && end->childCount == 0)) return nullptr;
  at->isLeaf = 1;
  at->index = 0;
  at->xOffset = 0;
  return copy;
}

// Slot widths for a selection: a root sign drawn without width counts with
// its extent.
int32_t SelectionWidth(const BoxSlot *slot) {
  if (slot == nullptr || slot->box == nullptr) return 0;
  const Box *box = slot->box;
  return box->kind == SHAPE_RADICAL && box->width == 0 ? box->extent : box->width;
}

bool SpanSelectable(const Box *box) {
  if (!isCompositeKind(box->kind) || (box->style & kStyleAtomic) != 0) return false;
  int32_t k = box->kind;
  return (k >= 10 && k <= 16) || (k >= 20 && k <= 38) || k == 41 || (k >= 43 && k <= 45) || k == 48 ||
         k == BOX_PARENS || k == BOX_LINES || k == BOX_OPERATOR_CALL || (k >= 79 && k <= 81) || k == BOX_ARROW_PROC;
}

void SetRectangle(FmtInfo *fi, int32_t x, int32_t y, int32_t w, int32_t h) {
  fi->selectionX = x;
  fi->selectionY = y;
  fi->selectionWidth = w;
  fi->selectionHeight = h;
}

void SelectWholeRoot(FmtInfo *fi) {
  Box *root = RootBox(fi);
  SetRectangle(fi, 0, 0, root != nullptr ? root->width : 0, root != nullptr ? root->height : 0);
}

// The rectangle two marks span: down both chains while they share a slot,
// up past wrappers that show no expression of their own, then the span of
// the two slots at that box (or the whole box).
void SelectBetween(FmtInfo *fi, XPPMark *a, XPPMark *b) {
  int32_t ox = 0, oy = 0;
  while (!a->isLeaf && !b->isLeaf && (a->box->style & kStyleAtomic) == 0 && a->index == b->index &&
         OnChild(a) == OnChild(b) && a->next != nullptr && b->next != nullptr) {
    if (a->box->kind == SUM && a->next->isLeaf && b->next->isLeaf) break;
    BoxSlot *slot = MarkSlot(a);
    if (slot == nullptr) break;
    ox += slot->dx;
    oy += slot->dy;
    a = a->next;
    b = b->next;
  }
  auto up = [&]() {
    a = a->prev;
    b = b->prev;
    BoxSlot *slot = MarkSlot(a);
    if (slot != nullptr) {
      ox -= slot->dx;
      oy -= slot->dy;
    }
  };
  while (a->prev != nullptr && b->prev != nullptr && a->box->dag == nullptr) up();
  while (a->prev != nullptr && b->prev != nullptr && (a->box->style & kStyleDelimited) != 0) up();
  Box *box = a->box;
  if (SpanSelectable(box) && !a->isLeaf && !b->isLeaf) {
    BoxSlot *p = MarkSlot(a), *q = MarkSlot(b);
    if (p != nullptr && q != nullptr) {
      if (q->dx < p->dx) std::swap(p, q);
      int32_t pw = SelectionWidth(p), qw = SelectionWidth(q);
      int32_t width = q->dx + qw > p->dx + pw ? q->dx + qw - p->dx : pw;
      SetRectangle(fi, ox + p->dx, oy, width, box->height);
      return;
    }
  }
  SetRectangle(fi, ox, oy, box->width, box->height);
}

}  // namespace

bool IsChildSlotMark(const XPPMark *mark) { return !mark->isLeaf && OnChild(mark); }
bool IsGlyphSlotMark(const XPPMark *mark) { return !mark->isLeaf && !OnChild(mark); }

BoxSlot *MarkSlot(const XPPMark *mark) {
  const Box *box = mark->box;
  if (box == nullptr || mark->index < 0) return nullptr;
  if (mark->isLeaf || !OnChild(mark)) return mark->index < box->glyphCount ? &box->glyphs[mark->index] : nullptr;
  return mark->index < box->childCount ? &box->children[mark->index] : nullptr;
}

XPPMark *setXPPMark(FmtInfo *fi, XPPMark *prev, int32_t line, int32_t x, int32_t y, int avoidCaret) {
  TypesetLock lock;
  if (!lock.held()) return nullptr;
  const OutputLine *l = LineAt(fi, line);
  Box *root = RootBox(fi);
  if (l == nullptr || root == nullptr) return nullptr;
  int32_t m = l->level * fi->indentAmount;
  int32_t px = l->left + l->rootX + std::max(x, m) - m;
  int32_t py = y + l->top;
  XPPMark *head = NewMark(nullptr);
  if (head == nullptr) return nullptr;
  if (!MarkPoint(fi, l, head, root, px, py, avoidCaret)) {
    FreeChain(head);
    return nullptr;
  }
  if (prev != nullptr) {
    prev->next = head;
    head->prev = prev;
  }
  return head;
}

void deleteXPPMark(FmtInfo *, XPPMark *mark) {
  TypesetLock lock;
  if (!lock.held()) return;
  FreeChain(mark);
}

int32_t resolveXPPMark(FmtInfo *fi, XPPMark *chain, int32_t line, int32_t *x, int32_t *y, int32_t *width,
                       int32_t *height) {
  TypesetLock lock;
  if (!lock.held()) return 0;
  return ResolveMarkUnlocked(fi, chain, line, x, y, width, height);
}

int32_t ResolveMarkUnlocked(FmtInfo *fi, const XPPMark *chain, int32_t line, int32_t *x, int32_t *y, int32_t *width,
                            int32_t *height) {
  const OutputLine *l = LineAt(fi, line);
  if (l == nullptr || chain == nullptr) return 0;
  int32_t cx = l->level * fi->indentAmount - l->left - l->rootX;
  int32_t cy = -l->top;
  const XPPMark *m = chain;
  for (; m != nullptr && !m->isLeaf; m = m->next) {
    BoxSlot *slot = MarkSlot(m);
    if (slot == nullptr) return 0;
    cx += slot->dx;
    cy += slot->dy;
  }
  if (m == nullptr || m->box == nullptr) return 0;
  cx += m->xOffset;
  if (x != nullptr) *x = cx;
  if (y != nullptr) *y = cy;
  if (width != nullptr) *width = 2;
  if (height != nullptr) *height = m->box->height;
  return m->box->height;
}

XPPMark *moveXPPMark(FmtInfo *, XPPMark *chain, int direction) {
  TypesetLock lock;
  if (!lock.held()) return nullptr;
  if (chain == nullptr || (direction != 0 && direction != 1)) return nullptr;
  XPPMark *copy = CopyChain(chain);
  if (copy == nullptr) return nullptr;
  if (MoveChain(copy, direction) == nullptr) {
    FreeChain(copy);
    return nullptr;
  }
  return copy;
}

int32_t getXPPLineNumberOfPoint(FmtInfo *fi, int32_t x) {
  TypesetLock lock;
  if (!lock.held()) return -1;
  const LineTable *table = fi != nullptr ? fi->lineTable : nullptr;
  if (table == nullptr || table->lines == nullptr) return -1;
  for (int32_t i = 0; i < table->lineCount; i++) {
    const OutputLine *l = table->lines[i];
    if (l->rootX + l->left <= x && x <= l->rootX + l->right) return i;
  }
  return -1;
}

void clearXPPSelection(FmtInfo *fi) {
  TypesetLock lock;
  if (!lock.held() || fi == nullptr) return;
  fi->selectionShown = 0;
}

void setXPPSelection(FmtInfo *fi, XPPMark *markA, XPPMark *markB, dagSel *sel) {
  TypesetLock lock;
  if (!lock.held() || fi == nullptr) return;
  bool bothMarks = markA != nullptr && markB != nullptr;
  if (sel != nullptr && bothMarks) {
    SelectionFromMarks(fi, markA, markB, sel);
    return;
  }
  if (sel != nullptr) {
    sel->isRange = 1;
    SelectWholeRoot(fi);
    if (sel->path != nullptr && sel->path->count > 0) {
      dagSelPopToRange(sel);
    } else {
      Box *root = RootBox(fi);
      DAG dag = root != nullptr ? root->dag : nullptr;
      sel->start = 1;
      sel->end = IsNode(dag) ? int64_t(DagLength(dag)) - 1 : 0;
    }
  } else if (bothMarks) {
    SelectBetween(fi, markA, markB);
  } else {
    SelectWholeRoot(fi);
  }
  fi->selectionShown = 1;
}
