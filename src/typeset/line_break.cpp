// The line breaker: one left-to-right walk over a laid-out box tree that cuts
// it into output lines no wider than the page. Boxes are never moved or
// copied; a line is the box it is drawn from, a horizontal range of that
// box's coordinates and a vertical extent. Program text follows line plans
// with nesting levels, and long texts are split with a continuation mark.
#include <algorithm>
#include <cstring>

#include "typeset/typeset.h"

namespace {

struct LineNode {
  LineNode *next;
  OutputLine *line;
};

struct BreakState {
  int32_t available;
  int32_t indentAmount;
  int32_t level;
  int32_t baseIndent;
  int32_t indent;
  int32_t bottom;
  int32_t programDepth;
  int32_t lineCount;
  LineNode *head, *tail;
  OutputLine *current;
};

struct Breaker {
  FmtInfo *fi;
  BreakState *st;
  LineTable *table;
};

// Allocation failures anywhere in the walk leave through here, so the walk
// itself never checks a result.
void AbandonLineBreak(int code) { throw XPPAbandon{code}; }

int32_t NewLineIndent(const Breaker &b) {
  int32_t indent = b.st->level * b.st->indentAmount + b.st->baseIndent;
  if (b.fi->device->kind != 0) indent = std::min(indent, 2 * b.fi->pageWidth / 3);
  return indent;
}

void AppendLine(Breaker &b) {
  OutputLine *line = allocLineRecord(b.fi);
  LineNode *node = static_cast<LineNode *>(xppAlloc(sizeof(LineNode)));
  node->line = line;
  if (b.st->tail != nullptr)
    b.st->tail->next = node;
  else
    b.st->head = node;
  b.st->tail = node;
  line->lineNo = int16_t(b.st->lineCount);
  // A new line starts where the previous one was rooted; the caller re-roots it.
  if (b.st->current != nullptr) {
    line->rootSlot = b.st->current->rootSlot;
    line->rootX = b.st->current->rootX;
    line->rootY = b.st->current->rootY;
  }
  b.st->lineCount++;
  b.st->current = line;
}

void StartLine(Breaker &b) {
  OutputLine *line = b.st->current;
  int32_t indent = NewLineIndent(b);
  line->level = int16_t(b.st->level);
  line->indent = indent;
  line->y = 0;
  line->inProcedure = b.st->programDepth > 0 ? 1 : 0;
  b.st->indent = indent;
  b.st->available = b.fi->pageWidth - indent;
  b.st->bottom = 0;
}

void OpenLine(Breaker &b) {
  if (b.st->current == nullptr || b.st->current->width != 0) AppendLine(b);
  StartLine(b);
}

void ReRoot(Breaker &b, BoxSlot *slot, int32_t x, int32_t y) {
  OutputLine *line = b.st->current;
  int32_t shift = line->rootX - x;
  line->left += shift;
  line->right += shift;
  line->rootSlot = slot;
  line->rootX = x;
  line->rootY = y;
}

void OpenLineAt(Breaker &b, BoxSlot *slot, int32_t x, int32_t y) {
  OpenLine(b);
  ReRoot(b, slot, x, y);
}

void Place(Breaker &b, const Box *box, int32_t x, int32_t y) {
  OutputLine *line = b.st->current;
  bool empty = line->width == 0;
  int32_t lx = x - line->rootX;
  if (empty || lx < line->left) line->left = lx;
  line->right = empty ? lx + box->width : std::max(line->right, lx + box->width);
  if (empty || y < line->top) line->top = y;
  b.st->bottom = empty ? y + box->height : std::max(b.st->bottom, y + box->height);
  line->width = std::max(line->width, lx + box->width - line->left);
  line->height = std::max(line->height, b.st->bottom - line->top);
  line->baseline = std::max(line->baseline, y + box->ascent - line->top);
  line->width = std::min(line->width, b.fi->pageWidth);
  line->inProcedure = b.st->programDepth > 0 ? 1 : 0;
}

bool FitsFresh(const Breaker &b, int32_t width) { return width < b.fi->pageWidth - NewLineIndent(b); }

bool FitsCurrent(const Breaker &b, const Box *box, int32_t x) {
  const OutputLine *line = b.st->current;
  if (line->width == 0) return FitsFresh(b, box->width);
  return x + box->width - line->rootX - line->left < b.st->available;
}

bool HasBreak(const Box *box) { return box != nullptr && (box->style & kStyleHasBreak) != 0; }

int BreakBox(Breaker &b, BoxSlot *slot, int32_t x, int32_t y, int force);

// The parts of a composite a rule walks: child slots [c0, c1) and glyph
// slots [g0, g1), clipped to what the box has.
struct SlotRange {
  int32_t c0, c1, g0, g1;
};

SlotRange Clip(const Box *box, int32_t c0, int32_t c1, int32_t g0, int32_t g1) {
  SlotRange r{std::max(c0, 0), std::min(c1, box->childCount), std::max(g0, 0), std::min(g1, box->glyphCount)};
  if (r.c1 < r.c0) r.c1 = r.c0;
  if (r.g1 < r.g0) r.g1 = r.g0;
  return r;
}

// One item of a composite at its place: the item is tried on the current
// line, then alone on a fresh line, and only then broken inside.
int BreakItem(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, BoxSlot *item, int force, bool mayMove) {
  Box *box = item->box;
  if (box == nullptr) return 0;
  int32_t ix = x + item->dx, iy = y + item->dy;
  if (force == 0 && !HasBreak(box)) {
    if (FitsCurrent(b, box, ix)) {
      Place(b, box, ix, iy);
      return 0;
    }
    if (mayMove && FitsFresh(b, box->width)) {
      OpenLineAt(b, owner, x, y);
      Place(b, box, ix, iy);
      return 1;
    }
  }
  if (BreakBox(b, item, ix, iy, force) != 0) {
    ReRoot(b, owner, x, y);
    return 1;
  }
  return 0;
}

int CompositeRule(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, SlotRange r, int force) {
  Box *box = owner->box;
  // A call moves to a fresh line only as a whole: once its first child is
  // down, it breaks inside its arguments.
  bool isCall = box->kind == FUNCTION;
  bool childSeen = false;
  int opened = 0;
  int32_t c = r.c0, g = r.g0;
  while (c < r.c1 || g < r.g1) {
    BoxSlot *item;
    bool isChild;
    if (g < r.g1 && (c >= r.c1 || box->glyphs[g].dx <= box->children[c].dx)) {
      item = &box->glyphs[g++];
      isChild = false;
    } else {
      item = &box->children[c++];
      isChild = true;
    }
    bool mayMove = !isCall || !childSeen;
    if (isChild) childSeen = true;
    opened |= BreakItem(b, owner, x, y, item, force, mayMove);
  }
  return opened;
}

int CompositeAll(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, int force) {
  const Box *box = owner->box;
  return CompositeRule(b, owner, x, y, SlotRange{0, box->childCount, 0, box->glyphCount}, force);
}

int OneChild(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, int32_t child, int force) {
  return CompositeRule(b, owner, x, y, Clip(owner->box, child, child + 1, 0, 0), force);
}

void PlaceSlot(Breaker &b, const BoxSlot *slot, int32_t x, int32_t y) {
  if (slot != nullptr && slot->box != nullptr) Place(b, slot->box, x + slot->dx, y + slot->dy);
}

// Items separated by commas: each item stays with the comma after it, so a
// sequence breaks only after a separator.
int SequenceRule(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  if (box->glyphCount == 0 || box->childCount != box->glyphCount + 1) return CompositeAll(b, owner, x, y, 0);
  int opened = 0;
  for (int32_t i = 0; i < box->glyphCount; i++) {
    BoxSlot *item = &box->children[i];
    BoxSlot *sep = &box->glyphs[i];
    SlotRange pair{i, i + 1, i, i + 1};
    if (HasBreak(item->box) || item->box == nullptr || sep->box == nullptr) {
      opened |= CompositeRule(b, owner, x, y, pair, 0);
      continue;
    }
    int32_t w = sep->dx + sep->box->width - item->dx;
    if (w < b.st->available - b.st->current->width) {
      PlaceSlot(b, item, x, y);
      PlaceSlot(b, sep, x, y);
    } else if (FitsFresh(b, w)) {
      OpenLineAt(b, owner, x, y);
      opened = 1;
      PlaceSlot(b, item, x, y);
      PlaceSlot(b, sep, x, y);
    } else {
      opened |= CompositeRule(b, owner, x, y, pair, 0);
    }
  }
  opened |= CompositeRule(b, owner, x, y, Clip(box, box->childCount - 1, box->childCount, 0, 0), 0);
  return opened;
}

// A sum breaks before the sign of a term; a term's sign, coefficient and
// factor stay together when they can.
int SumRule(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int32_t n = box->childCount / 2;
  if (n == 0) return CompositeAll(b, owner, x, y, 0);
  int32_t k = std::max(box->glyphCount / n, 1);
  int opened = 0;
  for (int32_t t = 0; t < n; t++) {
    SlotRange group = Clip(box, 2 * t, 2 * t + 2, t * k, t * k + k);
    BoxSlot *sign = group.g0 < group.g1 ? &box->glyphs[group.g0] : nullptr;
    BoxSlot *second = group.g0 + 1 < group.g1 ? &box->glyphs[group.g0 + 1] : nullptr;
    BoxSlot *first = &box->children[2 * t];
    BoxSlot *term = &box->children[2 * t + 1];
    bool breaks = false;
    bool any = false;
    int32_t left = 0, right = 0;
    for (BoxSlot *s : {sign, first, term}) {
      if (s == nullptr || s->box == nullptr) continue;
      if (!any) left = s->dx;
      any = true;
    }
    for (BoxSlot *s : {first, term})
      if (s->box != nullptr) right = s->dx + s->box->width;
    for (BoxSlot *s : {sign, second, first, term})
      if (s != nullptr && HasBreak(s->box)) breaks = true;
    if (!any) continue;
    int32_t w = right - left;
    if (breaks) {
      opened |= CompositeRule(b, owner, x, y, group, 0);
    } else if (w < b.st->available - b.st->current->width) {
      for (BoxSlot *s : {sign, first, second, term}) PlaceSlot(b, s, x, y);
    } else if (FitsFresh(b, w)) {
      OpenLineAt(b, owner, x, y);
      opened = 1;
      for (BoxSlot *s : {sign, first, second, term}) PlaceSlot(b, s, x, y);
    } else {
      opened |= CompositeRule(b, owner, x, y, group, 0);
    }
  }
  return opened;
}

// Long texts are cut character by character, keeping room at each line's
// end for the continuation mark; comments are cut only at their newlines.
int SplitText(Breaker &b, BoxSlot *slot, int32_t x, int32_t y) {
  Box *box = slot->box;
  const char *text = box->text != nullptr ? box->text : "";
  int32_t length = int32_t(strlen(text));
  int32_t savedWidth = box->width;
  int level = ClampLevel(b.fi, box->style);
  int appended = 0;
  int32_t pos = 0, before = 0;
  bool firstPiece = true;
  while (pos < length) {
    OutputLine *line = b.st->current;
    int32_t room = b.st->available - b.fi->marginUnit - line->width;
    bool lineEmpty = line->width == 0;
    bool comment = text[pos] == '#';
    int32_t end = pos, pieceWidth = 0;
    bool newline = false;
    while (end < length) {
      int32_t w = b.fi->device->getCharWidth(b.fi, (unsigned char)text[end], box->fontClass, level);
      bool take = comment || pieceWidth + w < room || (lineEmpty && end == pos);
      if (!take) break;
      pieceWidth += w;
      if (text[end++] == '\n') {
        newline = true;
        break;
      }
    }
    if (end > pos) {
      box->width = pieceWidth;
      Place(b, box, x + before, y);
      if (line->piece.box == nullptr) line->piece = TextPiece{box, pos, end - pos, before, pieceWidth};
      if (!firstPiece) line->inProcedure = 1;
      firstPiece = false;
      before += pieceWidth;
    }
    pos = end;
    if (newline || pos < length) {
      AppendLine(b);
      StartLine(b);
      ReRoot(b, slot, x, y);
      appended = 1;
    }
  }
  box->width = savedWidth;
  return appended;
}

// Nesting levels of program text; every change marks the output as program text.
void Deeper(Breaker &b, int32_t n) {
  b.st->level += n;
  b.table->alignment = 1;
}

BoxSlot *Child(Box *box, int32_t i) { return i >= 0 && i < box->childCount ? &box->children[i] : nullptr; }

int ProcedurePlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, int force) {
  Box *box = owner->box;
  bool compact = b.fi->compactdisplay != 0;
  int32_t level = b.st->level;
  b.st->programDepth++;
  b.table->alignment = 1;
  int32_t headerDepth = compact ? 0 : 2;
  Deeper(b, headerDepth);
  CompositeRule(b, owner, x, y, Clip(box, 0, 4, 0, 10), 0);
  Deeper(b, -headerDepth);
  for (int32_t i = 4; i <= 10; i++) {
    BoxSlot *decl = Child(box, i);
    if (decl == nullptr || decl->box == nullptr) continue;
    b.st->level = compact ? level : level + 1;
    OpenLineAt(b, owner, x, y);
    OneChild(b, owner, x, y, i, 0);
  }
  b.st->level = level;
  Deeper(b, 1);
  OpenLineAt(b, owner, x, y);
  BoxSlot *body = Child(box, 11);
  if (body != nullptr && body->box != nullptr) {
    BreakBox(b, body, x + body->dx, y + body->dy, compact ? 0 : 1);
    ReRoot(b, owner, x, y);
  } else {
    CompositeRule(b, owner, x, y, Clip(box, 0, 0, 10, 11), 0);
  }
  Deeper(b, -1);
  OpenLineAt(b, owner, x, y);
  CompositeRule(b, owner, x, y, Clip(box, 0, 0, 11, 12), 0);
  BoxSlot *remember = Child(box, 12);
  if (remember != nullptr && remember->box != nullptr) {
    int32_t rx = x + remember->dx, ry = y + remember->dy;
    for (int32_t i = 0; i < remember->box->childCount; i++) {
      OpenLineAt(b, remember, rx, ry);
      OneChild(b, remember, rx, ry, i, 0);
    }
  }
  b.st->programDepth--;
  (void)force;
  return 1;
}

int LoopPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int force = b.fi->compactdisplay ? 0 : 1;
  int32_t c = box->childCount, g = box->glyphCount;
  b.table->alignment = 1;
  CompositeRule(b, owner, x, y, Clip(box, 0, c - 2, 0, g - 1), 0);
  Deeper(b, 1);
  CompositeRule(b, owner, x, y, Clip(box, c - 2, c - 1, 0, 0), force);
  Deeper(b, -1);
  OpenLineAt(b, owner, x, y);
  CompositeRule(b, owner, x, y, Clip(box, c - 1, c, g - 1, g), 0);
  return 1;
}

int ConditionalPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int force = b.fi->compactdisplay ? 0 : 1;
  int32_t n = box->childCount;
  b.table->alignment = 1;
  if (box->glyphCount == 1 && n == 2) {
    OpenLineAt(b, owner, x, y);
    CompositeAll(b, owner, x, y, 0);
    return 1;
  }
  int32_t g = 0;
  for (int32_t i = 0; i < n; i += 2) {
    OpenLineAt(b, owner, x, y);
    int32_t bodyChild;
    if (i + 1 < n) {
      CompositeRule(b, owner, x, y, Clip(box, i, i + 1, g, g + 2), 0);
      g += 2;
      bodyChild = i + 1;
    } else {
      CompositeRule(b, owner, x, y, Clip(box, 0, 0, g, g + 1), 0);
      g += 1;
      bodyChild = i;
    }
    Deeper(b, 1);
    CompositeRule(b, owner, x, y, Clip(box, bodyChild, bodyChild + 1, 0, 0), force);
    Deeper(b, -1);
  }
  OpenLineAt(b, owner, x, y);
  CompositeRule(b, owner, x, y, Clip(box, 0, 0, box->glyphCount - 1, box->glyphCount), 0);
  return 1;
}

int TryPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int force = b.fi->compactdisplay ? 0 : 1;
  int32_t n = box->childCount;
  b.table->alignment = 1;
  // {block, (catch string, block)..., [finally block]}: the finally part
  // exists when the count is even.
  int32_t catches = (n % 2 == 0 ? n - 2 : n - 1) / 2;
  int32_t c = 0, g = 0;
  auto part = [&](int32_t stringChild, int32_t glyphs, int32_t blockChild) {
    OpenLineAt(b, owner, x, y);
    if (stringChild >= 0)
      CompositeRule(b, owner, x, y, Clip(box, stringChild, stringChild + 1, g, g + glyphs), 0);
    else
      CompositeRule(b, owner, x, y, Clip(box, 0, 0, g, g + glyphs), 0);
    g += glyphs;
    Deeper(b, 1);
    CompositeRule(b, owner, x, y, Clip(box, blockChild, blockChild + 1, 0, 0), force);
    Deeper(b, -1);
  };
  if (n > 0) part(-1, 1, c++);
  for (int32_t i = 0; i < catches; i++, c += 2) part(c, 2, c + 1);
  if (n > 0 && n % 2 == 0) part(-1, 1, c++);
  OpenLineAt(b, owner, x, y);
  CompositeRule(b, owner, x, y, Clip(box, 0, 0, box->glyphCount - 1, box->glyphCount), 0);
  return 1;
}

bool IsBlockStatement(const Box *box) {
  return box != nullptr && (box->kind == FOR || box->kind == IF || box->kind == TRY);
}

int StatementPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int force = b.fi->compactdisplay ? 0 : 1;
  b.table->alignment = 1;
  for (int32_t i = 0; i < box->childCount; i++) {
    OpenLineAt(b, owner, x, y);
    int32_t depth = IsBlockStatement(box->children[i].box) ? 0 : 1;
    Deeper(b, depth);
    CompositeRule(b, owner, x, y, Clip(box, i, i + 1, i, i + 1), i == 0 ? 0 : force);
    Deeper(b, -depth);
  }
  return 1;
}

int TablePlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  int32_t g = box->glyphCount;
  int32_t h = g < 5 ? 1 : g - 4;
  CompositeRule(b, owner, x, y, Clip(box, 0, h, 0, g - 2), 0);
  for (int32_t i = h; i < box->childCount; i++) {
    OpenLineAt(b, owner, x, y);
    OneChild(b, owner, x, y, i, 0);
  }
  OpenLineAt(b, owner, x, y);
  CompositeRule(b, owner, x, y, Clip(box, 0, 0, g - 2, g), 0);
  return 1;
}

int MatrixPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  for (int32_t i = 0; i < owner->box->childCount; i++) {
    OpenLineAt(b, owner, x, y);
    OneChild(b, owner, x, y, i, 0);
  }
  return 1;
}

int PiecewisePlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y) {
  Box *box = owner->box;
  CompositeRule(b, owner, x, y, Clip(box, 0, 1, 0, 1), 0);
  for (int32_t i = 1; i < box->childCount; i++) {
    OpenLineAt(b, owner, x, y);
    OneChild(b, owner, x, y, i, 0);
  }
  return 1;
}

// The expression, then each label definition and the assumptions line, each
// set apart by three line gaps.
int StackPlan(Breaker &b, BoxSlot *owner, int32_t x, int32_t y, int force) {
  Box *box = owner->box;
  BoxSlot *first = Child(box, 0);
  if (first != nullptr && BreakBox(b, first, x + first->dx, y + first->dy, force) != 0) ReRoot(b, owner, x, y);
  for (int32_t i = 1; i < box->childCount; i++) {
    int32_t base = b.st->baseIndent;
    b.st->baseIndent = b.fi->firstIndent;
    OpenLineAt(b, owner, x, y);
    b.st->baseIndent = base;
    b.st->current->y = 3 * b.fi->lineGap;
    OneChild(b, owner, x, y, i, 0);
  }
  if (b.st->lineCount == box->childCount) b.table->alignment = 2;
  return 1;
}

int BreakBox(Breaker &b, BoxSlot *slot, int32_t x, int32_t y, int force) {
  if (XPPInterruptPending()) AbandonLineBreak(kXppInterrupted);
  Box *box = slot->box;
  if (box == nullptr) return 0;
  if (force == 0 && !HasBreak(box) && FitsCurrent(b, box, x)) {
    Place(b, box, x, y);
    return 0;
  }
  if ((box->style & kStyleOverflowMark) != 0) {
    if (FitsFresh(b, box->width)) {
      OpenLineAt(b, slot, x, y);
      Place(b, box, x, y);
      return 1;
    }
    Place(b, box, x, y);
    return 0;
  }
  int32_t kind = box->kind;
  if (isTextLeafKind(kind)) return SplitText(b, slot, x, y);
  switch (kind) {
    // A polynomial is laid out as the sum it expands to, and breaks as one.
    case SUM: case POLY: return SumRule(b, slot, x, y);
    case EXPSEQ: return SequenceRule(b, slot, x, y);
    case PROC: case MODDEF: case MODULE: return ProcedurePlan(b, slot, x, y, force);
    case FOR: return LoopPlan(b, slot, x, y);
    case IF: return ConditionalPlan(b, slot, x, y);
    case STATSEQ: return StatementPlan(b, slot, x, y);
    case TRY: return TryPlan(b, slot, x, y);
    case BOX_MATRIX: return MatrixPlan(b, slot, x, y);
    case BOX_TABLE: case BOX_ARRAY: return TablePlan(b, slot, x, y);
    case BOX_LINES: return StackPlan(b, slot, x, y, force);
    case BOX_PIECEWISE: return PiecewisePlan(b, slot, x, y);
    default: break;
  }
  if (kind <= BOX_GLYPH_BASE) return CompositeAll(b, slot, x, y, 0);
  Place(b, box, x, y);
  return 0;
}

void FinishLines(Breaker &b) {
  FmtInfo *fi = b.fi;
  LineTable *table = b.table;
  int32_t count = b.st->lineCount;
  OutputLine **lines = static_cast<OutputLine **>(allocBytes(&fi->lineArea, int64_t(count) * int64_t(sizeof(void *))));
  int32_t i = 0;
  for (LineNode *node = b.st->head; node != nullptr; node = node->next) lines[i++] = node->line;
  int32_t gap = fi->lineGap;
  int32_t total = 0;
  for (i = 0; i < count; i++) {
    OutputLine *line = lines[i];
    if (i == 0) {
      line->y = gap;
      total = 2 * gap + line->height;
    } else {
      int32_t extra = line->y;
      line->y = total + extra;
      total += gap + extra + line->height;
    }
  }
  int32_t page = fi->pageWidth;
  switch (table->alignment) {
    case 2:
      for (i = 0; i < count; i++) {
        int32_t shift = (page - lines[i]->width) / 2;
        lines[i]->indent = i == 0 ? shift : lines[i]->indent + shift;
      }
      break;
    case 1:
      for (i = 0; i < count; i++) lines[i]->indent = lines[i]->level * fi->indentAmount;
      break;
    default:
      if (count == 1) lines[0]->indent = (page - lines[0]->width) / 2;
      break;
  }
  table->totalHeight = total;
  table->lines = lines;
  table->lineCount = count;
}

// Everything the walk holds outside the "lb" area, released on every exit.
struct BreakCleanup {
  FmtInfo *fi;
  BreakState *st = nullptr;
  ~BreakCleanup() {
    if (st != nullptr) {
      for (LineNode *node = st->head; node != nullptr;) {
        LineNode *next = node->next;
        xppFree(node);
        node = next;
      }
      xppFree(st);
    }
    fi->breakState = nullptr;
    setXPPErrorHook(nullptr);
  }
};

}  // namespace

int LineBreakUnlocked(FmtInfo *fi) {
  if (fi == nullptr || fi->lineTable == nullptr || fi->lineTable->rootSlot == nullptr) return kXppInternalError;
  LineTable *table = fi->lineTable;
  table->lineCount = 0;
  table->lines = nullptr;
  freearea(&fi->lineArea);
  try {
    BreakCleanup cleanup{fi};
    setXPPErrorHook(AbandonLineBreak);
    cleanup.st = static_cast<BreakState *>(xppAlloc(sizeof(BreakState)));
    fi->breakState = cleanup.st;
    Breaker b{fi, cleanup.st, table};
    b.st->indentAmount = fi->indentAmount;
    b.st->baseIndent = fi->firstIndent;
    OpenLine(b);
    b.st->baseIndent = fi->continuationIndent;
    table->alignment = 0;
    ReRoot(b, table->rootSlot, 0, 0);
    BreakBox(b, table->rootSlot, 0, 0, fi->compactdisplay ? 0 : 1);
    FinishLines(b);
  } catch (const XPPAbandon &abandon) {
    fi->errorCode = abandon.code;
    table->lineCount = 0;
    table->lines = nullptr;
    return abandon.code;
  }
  return kXppOk;
}

int LineBreak(FmtInfo *fi) {
  TypesetLock lock;
  if (!lock.held()) return kXppInternalError;
  return LineBreakUnlocked(fi);
}
