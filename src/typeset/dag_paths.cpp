// Operand paths from a root DAG down to a subexpression, selections (a path
// and a range of operands of the node reached), the operand lists that slots
// record during an edit-mode layout, and the turning of a selection into the
// highlighted rectangle of laid-out output.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "typeset/typeset.h"

// Room a full path grows by.
static constexpr int64_t kPathGrowth = 16;

// The selection records are plain memory owned by their caller: their
// exports take the typesetting lock like every export, yet go on when the
// calling thread already holds it (the editor's exports make and copy
// selections inside their own call), since nothing they touch is what the
// lock guards.

// ---------------------------------------------------------------------------
// Paths (plain heap memory)
// ---------------------------------------------------------------------------

dagPath *dagPathNew() { return static_cast<dagPath *>(calloc(1, sizeof(dagPath))); }

void dagPathDelete(dagPath *path) {
  if (path == nullptr) return;
  free(path->entries);
  free(path);
}

int dagPathPush(dagPath *path, int64_t position) {
  if (path->count == path->capacity) {
    int64_t capacity = path->count + kPathGrowth;
    auto *entries = static_cast<int64_t *>(malloc(size_t(capacity) * sizeof(int64_t)));
    if (entries == nullptr) return 0;
    if (path->count > 0) memcpy(entries, path->entries, size_t(path->count) * sizeof(int64_t));
    free(path->entries);
    path->entries = entries;
    path->capacity = capacity;
  }
  path->entries[path->count++] = position;
  return 1;
}

void dagPathPop(dagPath *path) {
  if (path->count > 0) path->count--;
}

int64_t dagPathGetEntry(dagPath *path, int64_t index) {
  TypesetLock lock;
  return path->entries[index];
}

void dagPathSetEntry(dagPath *path, int64_t index, int64_t position) { path->entries[index] = position; }

// Word 0 is the node's header, and digits, text and packed exponents are
// raw words: none of them is an operand a path may step into.
static bool IsOperandWord(DAG node, int64_t position) {
  Word length = DagLength(node);
  if (position < 1 || position >= int64_t(length)) return false;
  if (!HasMixedWords(DagType(node))) return true;
  for (Word i = NextExpressionWord(node, 0); i < length; i = NextExpressionWord(node, i))
    if (int64_t(i) == position) return true;
  return false;
}

DAG dagPathFollow(dagPath *path, DAG root, int64_t k) {
  DAG node = root;
  for (int64_t i = 0; i < path->count - k; i++) {
    if (!IsNode(node)) return nullptr;
    int64_t position = path->entries[i];
    if (!IsOperandWord(node, position)) return nullptr;
    node = DagOp(node, Word(position));
  }
  return IsNode(node) ? node : nullptr;
}

// ---------------------------------------------------------------------------
// Selections
// ---------------------------------------------------------------------------

dagSel *dagSelNewUnlocked() {
  auto *sel = static_cast<dagSel *>(calloc(1, sizeof(dagSel)));
  if (sel == nullptr) return nullptr;
  sel->path = dagPathNew();
  if (sel->path == nullptr) {
    free(sel);
    return nullptr;
  }
  return sel;
}

void dagSelDeleteUnlocked(dagSel *sel) {
  if (sel == nullptr) return;
  dagPathDelete(sel->path);
  free(sel);
}

dagSel *dagSelCopyUnlocked(const dagSel *sel) {
  if (sel == nullptr) return nullptr;
  auto *copy = static_cast<dagSel *>(calloc(1, sizeof(dagSel)));
  if (copy == nullptr) return nullptr;
  copy->path = dagPathNew();
  if (copy->path == nullptr) {
    free(copy);
    return nullptr;
  }
  int64_t n = sel->path != nullptr ? sel->path->count : 0;
  if (n > 0) {
    copy->path->entries = static_cast<int64_t *>(malloc(size_t(n) * sizeof(int64_t)));
    if (copy->path->entries == nullptr) {
      dagSelDeleteUnlocked(copy);
      return nullptr;
    }
    memcpy(copy->path->entries, sel->path->entries, size_t(n) * sizeof(int64_t));
    copy->path->capacity = n;
    copy->path->count = n;
  }
  copy->isRange = sel->isRange;
  copy->start = sel->start;
  copy->end = sel->end;
  return copy;
}

dagSel *dagSelNew() {
  TypesetLock lock;
  return dagSelNewUnlocked();
}

void dagSelDelete(dagSel *sel) {
  TypesetLock lock;
  dagSelDeleteUnlocked(sel);
}

dagSel *dagSelCopy(dagSel *sel) {
  TypesetLock lock;
  return dagSelCopyUnlocked(sel);
}

void dagSelPopToRange(dagSel *sel) {
  dagPath *path = sel->path;
  if (path == nullptr || path->count == 0) return;
  sel->start = sel->end = path->entries[path->count - 1];
  path->count--;
}

int32_t dagSelCompare(dagSel *lhs, dagSel *rhs, int32_t *contains) {
  TypesetLock lock;
  int64_t lc = lhs->path != nullptr ? lhs->path->count : 0;
  int64_t rc = rhs->path != nullptr ? rhs->path->count : 0;
  int64_t n = lc < rc ? lc : rc;
  for (int64_t i = 0; i < n; i++) {
    int64_t a = lhs->path->entries[i], b = rhs->path->entries[i];
    if (a < b) return -1;
    if (a > b) return 1;
  }
  if (lc == rc) {
    if (lhs->end < rhs->start) return -1;
    if (lhs->start > rhs->end) return 1;
    if (lhs->start == rhs->start && lhs->end == rhs->end) return 0;
    return -2;
  }
  if (lc > rc) {
    int64_t a = lhs->path->entries[n];
    if (a < rhs->start) return -1;
    if (a > rhs->end) return 1;
    if (contains != nullptr) *contains = 1;
    return 1;
  }
  int64_t a = rhs->path->entries[n];
  if (a < lhs->start) return 1;
  if (a > lhs->end) return -1;
  if (contains != nullptr) *contains = 1;
  return -1;
}

// ---------------------------------------------------------------------------
// Operand lists of slots (edit mode only), in "fmt"
// ---------------------------------------------------------------------------

static void RecordSlotPath(FmtInfo *fi, BoxSlot *slot, const int64_t *positions, int64_t n) {
  if (!fi->editMode || n <= 0) return;
  Word *list = allocPathArray(fi, slot, n);
  if (list == nullptr) return;
  list[0] = Word(n);
  for (int64_t i = 0; i < n; i++) list[i + 1] = Word(positions[i]);
  slot->operandPath = list;
}

void RecordSlotPath1(FmtInfo *fi, BoxSlot *slot, int64_t p1) {
  int64_t p[] = {p1};
  RecordSlotPath(fi, slot, p, 1);
}

void RecordSlotPath2(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2) {
  int64_t p[] = {p1, p2};
  RecordSlotPath(fi, slot, p, 2);
}

void RecordSlotPath3(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3) {
  int64_t p[] = {p1, p2, p3};
  RecordSlotPath(fi, slot, p, 3);
}

void RecordSlotPath4(FmtInfo *fi, BoxSlot *slot, int64_t p1, int64_t p2, int64_t p3, int64_t p4) {
  int64_t p[] = {p1, p2, p3, p4};
  RecordSlotPath(fi, slot, p, 4);
}

void RecordSlotPathFromDagPath(FmtInfo *fi, BoxSlot *slot, dagPath *path) {
  if (path == nullptr || path->count == 0) return;
  RecordSlotPath(fi, slot, path->entries, path->count);
}

int64_t SlotPathLength(const BoxSlot *slot) {
  return slot->operandPath != nullptr ? int64_t(slot->operandPath[0]) : 0;
}

int64_t SlotPathEntry(const BoxSlot *slot, int64_t i) {
  if (slot->operandPath == nullptr || i < 0 || i >= int64_t(slot->operandPath[0])) return -1;
  return int64_t(slot->operandPath[i + 1]);
}

void SetSlotPathLength(BoxSlot *slot, int64_t n) {
  if (slot->operandPath != nullptr) slot->operandPath[0] = Word(n);
}

void SetSlotPathEntry(BoxSlot *slot, int64_t i, int64_t position) {
  if (slot->operandPath != nullptr) slot->operandPath[i + 1] = Word(position);
}

int64_t SlotEdgeOperand(const BoxSlot *slot, int direction) {
  int64_t n = SlotPathLength(slot);
  if (n > 0) return SlotPathEntry(slot, n - 1);
  const Box *box = slot->box;
  if (box == nullptr || !isCompositeKind(box->kind) || box->childCount == 0 ||
      SlotPathLength(&box->children[0]) != 1)
    return -1;
  int64_t edge = SlotPathEntry(&box->children[0], 0);
  for (int32_t i = 1; i < box->childCount; i++) {
    const BoxSlot *child = &box->children[i];
    if (SlotPathLength(child) != 1) continue;
    int64_t p = SlotPathEntry(child, 0);
    if (direction <= 0 ? p < edge : p > edge) edge = p;
  }
  return edge;
}

// ---------------------------------------------------------------------------
// From a path to the laid-out boxes
// ---------------------------------------------------------------------------

struct SlotSearch {
  const int64_t *positions;
  int64_t count;
};

// How many of the positions from `from` on the child's own list matches,
// or, for a child without a list, the best any slot inside its box matches.
static int64_t BestMatchInBox(const Box *box, const SlotSearch &s, int64_t from);

static int64_t ChildMatch(const BoxSlot *child, const SlotSearch &s, int64_t from) {
  int64_t n = SlotPathLength(child);
  if (n > 0) {
    int64_t j = 0;
    while (j < n && from + j < s.count && SlotPathEntry(child, j) == s.positions[from + j]) j++;
    return j;
  }
  if (child->box != nullptr && isCompositeKind(child->box->kind)) return BestMatchInBox(child->box, s, from);
  return 0;
}

static int64_t BestMatchInBox(const Box *box, const SlotSearch &s, int64_t from) {
  int64_t best = 0;
  for (int32_t i = 0; i < box->childCount; i++) {
    const BoxSlot *child = &box->children[i];
    if (child->box == nullptr || SlotPathLength(child) > s.count - from) continue;
    int64_t j = ChildMatch(child, s, from);
    if (j > best) best = j;
  }
  return best;
}

struct SlotFound {
  const BoxSlot *parent;
  int32_t child;
  int32_t x, y;  // the parent box's top-left corner relative to the root box
};

static bool FindSlotForPath(const BoxSlot *root, const SlotSearch &s, SlotFound *found) {
  const BoxSlot *current = root;
  int64_t consumed = 0;
  int32_t x = 0, y = 0;
  for (;;) {
    const Box *box = current->box;
    if (box == nullptr || !isCompositeKind(box->kind) || box->childCount == 0) return false;
    int32_t chosen = -1;
    int64_t take = 0;
    if (box->childCount == 1 && SlotPathLength(&box->children[0]) == 0) {
      chosen = 0;
    } else {
      int64_t best = 0;
      for (int32_t i = 0; i < box->childCount; i++) {
        const BoxSlot *child = &box->children[i];
        if (child->box == nullptr || SlotPathLength(child) > s.count - consumed) continue;
        int64_t j = ChildMatch(child, s, consumed);
        if (j > best) best = j, chosen = i;
      }
      if (chosen < 0) return false;
      if (SlotPathLength(&box->children[chosen]) > 0) take = best;
    }
    consumed += take;
    if (consumed >= s.count) {
      *found = SlotFound{current, chosen, x, y};
      return true;
    }
    x += box->children[chosen].dx;
    y += box->children[chosen].dy;
    current = &box->children[chosen];
  }
}

// The search for the selection's path followed by one more position.
static bool FindOperandSlot(const dagSel *sel, int64_t position, const BoxSlot *root, SlotFound *found) {
  int64_t n = sel->path != nullptr ? sel->path->count : 0;
  auto *positions = static_cast<int64_t *>(malloc(size_t(n + 1) * sizeof(int64_t)));
  if (positions == nullptr) return false;
  if (n > 0) memcpy(positions, sel->path->entries, size_t(n) * sizeof(int64_t));
  positions[n] = position;
  bool ok = FindSlotForPath(root, SlotSearch{positions, n + 1}, found);
  free(positions);
  return ok;
}

static int64_t LargestRecordedPosition(const BoxSlot *slot) {
  int64_t largest = 0;
  for (int64_t i = 0; i < SlotPathLength(slot); i++) largest = std::max(largest, SlotPathEntry(slot, i));
  const Box *box = slot->box;
  if (box != nullptr && isCompositeKind(box->kind))
    for (int32_t i = 0; i < box->childCount; i++)
      largest = std::max(largest, LargestRecordedPosition(&box->children[i]));
  return largest;
}

static int32_t BoxHeight(const BoxSlot *slot) { return slot->box != nullptr ? slot->box->height : 0; }
static int32_t BoxWidth(const BoxSlot *slot) { return slot->box != nullptr ? slot->box->width : 0; }

static const BoxSlot *RootSlotOf(const FmtInfo *fi) {
  if (fi->lineTable == nullptr || fi->lineTable->rootSlot == nullptr || fi->lineTable->rootSlot->box == nullptr)
    return nullptr;
  return fi->lineTable->rootSlot;
}

void ShowWholeExpression(FmtInfo *fi, const dagSel *sel) {
  const BoxSlot *root = RootSlotOf(fi);
  if (root == nullptr) return;
  fi->selectionX = 0;
  fi->selectionY = 0;
  fi->selectionWidth = root->box->width;
  fi->selectionHeight = root->box->height;
  fi->selectionShown = uint8_t(sel->isRange);
}

int32_t ShowSelectedOperands(FmtInfo *fi, const dagSel *sel) {
  const BoxSlot *root = RootSlotOf(fi);
  if (root == nullptr) return 0;
  SlotFound found;
  if (!FindOperandSlot(sel, sel->start, root, &found)) return 0;
  const Box *parent = found.parent->box;
  if (!isCompositeKind(parent->kind)) return 0;
  int32_t first = found.child, last = found.child;
  // Only a position some slot records can be found: a range reaching past
  // the largest of them (a front end's end of INT64_MAX) ends there.
  int64_t end = std::min(sel->end, LargestRecordedPosition(root));
  for (int64_t q = sel->start + 1; q <= end; q++) {
    SlotFound more;
    if (!FindOperandSlot(sel, q, root, &more)) continue;
    if (more.parent != found.parent) return 0;
    if (more.child < first) first = more.child;
    if (more.child > last) last = more.child;
  }
  const BoxSlot *c = parent->children;
  int32_t x = found.x, y = found.y;
  int32_t selX = x + c[first].dx;
  int32_t selW = c[last].dx + BoxWidth(&c[last]) - c[first].dx;
  int32_t selY, selH;
  if (first == last) {
    selY = y + c[first].dy;
    selH = BoxHeight(&c[first]);
  } else {
    // The children's bounding box: in stacked forms slot order is not left
    // to right (a denominator may start left of its numerator).
    bool any = false;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    for (int32_t i = first; i <= last; i++) {
      if (c[i].box == nullptr) continue;
      int32_t r = c[i].dx + c[i].box->width, b = c[i].dy + c[i].box->height;
      if (!any || c[i].dx < left) left = c[i].dx;
      if (!any || r > right) right = r;
      if (!any || c[i].dy < top) top = c[i].dy;
      if (!any || b > bottom) bottom = b;
      any = true;
    }
    if (any) {
      selX = x + left;
      selW = right - left;
    }
    selY = y + top;
    selH = bottom - top;
  }
  // A selected term of a sum takes the minus sign shown in front of it.
  bool signedTermPair = first == last && (first % 2) == 1 && c[first - 1].box != nullptr;
  if (parent->kind == SUM && parent->glyphCount > 0 && !signedTermPair) {
    int32_t g = parent->glyphCount == parent->childCount / 2 ? first / 2 : first;
    if (g < parent->glyphCount) {
      const BoxSlot *glyph = &parent->glyphs[g];
      if (glyph->box != nullptr && glyph->box->kind == GLYPH_NEG) {
        int32_t left = x + glyph->dx;
        selW += selX - left;
        selX = left;
      }
    }
  }
  fi->selectionX = selX;
  fi->selectionY = selY;
  fi->selectionWidth = selW;
  fi->selectionHeight = selH;
  fi->selectionShown = uint8_t(sel->isRange);
  return 1;
}

int32_t SetVisualSelectionUnlocked(FmtInfo *fi, const dagSel *sel) {
  if (sel == nullptr) {
    fi->selectionShown = 0;
    return 0;
  }
  const BoxSlot *root = RootSlotOf(fi);
  if (root == nullptr) return 0;
  DAG dag = root->box->dag;
  int64_t depth = sel->path != nullptr ? sel->path->count : 0;
  // Only a node has operands to count; any other root is shown whole only
  // through the operands of its boxes.
  if (depth == 0 && sel->start == 1 && IsNode(dag) && sel->end == int64_t(DagLength(dag)) - 1) {
    ShowWholeExpression(fi, sel);
    return 1;
  }
  return ShowSelectedOperands(fi, sel);
}

int32_t dagSelSetVisualSelection(FmtInfo *fi, dagSel *sel) {
  TypesetLock lock;
  if (!lock.held() || fi == nullptr) return 0;
  return SetVisualSelectionUnlocked(fi, sel);
}
