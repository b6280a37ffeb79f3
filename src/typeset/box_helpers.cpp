// The small routines every layout uses to arrange a composite box: baseline
// alignment of a row, scripts, the operator box of two-operand and prefix
// nodes, the carets of powers, parenthesis pairs, the class of a call among
// factors, rules and overbars, and the root sign of a radical. They place
// boxes already laid out; they never lay a DAG out themselves.
#include <cstring>

#include "typeset/typeset.h"

static inline int32_t Metric(FmtInfo *fi, int fontClass, int level, int code) {
  return FontMetric(fi, fontClass, level, code);
}

static inline int32_t SlotWidth(const BoxSlot *slot) { return slot->box != nullptr ? slot->box->width : 0; }

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

// Every filled slot, children first, then glyphs.
template <typename F>
static void ForEachFilledSlot(Box *box, F &&visit) {
  if (box->children != nullptr)
    for (int32_t i = 0; i < box->childCount; i++)
      if (box->children[i].box != nullptr) visit(box->children[i]);
  if (box->glyphs != nullptr)
    for (int32_t i = 0; i < box->glyphCount; i++)
      if (box->glyphs[i].box != nullptr) visit(box->glyphs[i]);
}

RowExtent alignBoxRow(Box *box) {
  RowExtent row{0, 0, 0};
  ForEachFilledSlot(box, [&](BoxSlot &slot) {
    const Box *b = slot.box;
    row.width += b->width;
    if (b->ascent > row.ascent) row.ascent = b->ascent;
    if (b->height - b->ascent > row.descent) row.descent = b->height - b->ascent;
  });
  ForEachFilledSlot(box, [&](BoxSlot &slot) { slot.dy = row.ascent - slot.box->ascent; });
  return row;
}

// ---------------------------------------------------------------------------
// Scripts
// ---------------------------------------------------------------------------

enum ScriptMode { kSuperscript = 0, kSubscript = 1, kSuperscriptToo = 2, kSideBySide = 3 };

static int32_t PlaceSuperscript(FmtInfo *fi, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot) {
  const Box *b = baseSlot->box, *s = scriptSlot->box;
  bool baseIsLeaf = isTextLeafKind(b->kind);
  int c = baseIsLeaf ? b->fontClass : 1;
  int32_t h;
  if (Metric(fi, c, level, kMetricScript6) + s->height < b->height || isTextLeafKind(s->kind))
    h = Metric(fi, c, level, kMetricScript6) + s->height;
  else
    h = s->height - Metric(fi, c, level, kMetricBaseline) + Metric(fi, c, level, kMetricScript6) + b->height;
  if (h <= b->height || b->kind == SHAPE_INTEGRAL) {
    if (baseIsLeaf || b->kind == BOX_TEXT)
      h = b->height;
    else
      h = s->height - Metric(fi, 1, level, kMetricBaseline) + Metric(fi, 1, level, kMetricScript6) + b->height;
  }
  // On character cells a script no taller than half a tall base sits at its
  // top instead of raising it; parentheses of one row still raise it.
  if (OnCharDevice(fi) && !(b->kind == BOX_PARENS && b->ascent == 1) && !baseIsLeaf && b->kind != SHAPE_INTEGRAL &&
      b->height / 2 >= s->height)
    h = b->height;
  int32_t gap = Metric(fi, 1, level, kMetricScript5);
  box->height = h;
  box->ascent = b->ascent + h - b->height;
  box->width = b->width + gap + s->width;
  baseSlot->dx = 0;
  baseSlot->dy = h - b->height;
  scriptSlot->dx = b->width + gap;
  scriptSlot->dy = 0;
  return scriptSlot->dx;
}

static int32_t PlaceSubscript(FmtInfo *fi, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot) {
  const Box *b = baseSlot->box, *s = scriptSlot->box;
  int32_t g = Metric(fi, 1, level, kMetricScript8);
  int32_t h = isTextLeafKind(b->kind) ? g + Metric(fi, 1, level, kMetricBaseline) + s->height
                                      : b->height - (g < 0 ? -g : g) + s->height;
  int32_t gap = Metric(fi, 1, level, kMetricScript7);
  box->height = h;
  box->ascent = b->ascent;
  box->width = b->width + gap + s->width;
  baseSlot->dx = 0;
  baseSlot->dy = 0;
  scriptSlot->dx = b->width + gap;
  scriptSlot->dy = h - s->height;
  return scriptSlot->dx;
}

static int32_t PlaceSideBySide(FmtInfo *fi, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot) {
  const Box *b = baseSlot->box, *s = scriptSlot->box;
  int32_t ascent = b->ascent > s->ascent ? b->ascent : s->ascent;
  int32_t bDescent = b->height - b->ascent, sDescent = s->height - s->ascent;
  int32_t descent = bDescent > sDescent ? bDescent : sDescent;
  int32_t gap = Metric(fi, 1, level, kMetricSmallGap);
  box->ascent = ascent;
  box->height = ascent + descent;
  box->width = b->width + gap + s->width;
  baseSlot->dx = 0;
  baseSlot->dy = ascent - b->ascent;
  scriptSlot->dx = b->width + gap;
  scriptSlot->dy = ascent - s->ascent;
  return scriptSlot->dx;
}

int32_t placeScript(FmtInfo *fi, int mode, int level, Box *box, BoxSlot *baseSlot, BoxSlot *scriptSlot) {
  switch (mode) {
    case kSuperscript:
    case kSuperscriptToo: return PlaceSuperscript(fi, level, box, baseSlot, scriptSlot);
    case kSubscript: return PlaceSubscript(fi, level, box, baseSlot, scriptSlot);
    case kSideBySide: return PlaceSideBySide(fi, level, box, baseSlot, scriptSlot);
    default:
      box->width = box->height = box->ascent = 0;
      baseSlot->dx = baseSlot->dy = 0;
      scriptSlot->dx = scriptSlot->dy = 0;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Operator boxes
// ---------------------------------------------------------------------------

struct OperatorGlyph {
  int32_t nodeKind;
  int32_t glyph;
  bool prefix;
};

static constexpr OperatorGlyph kOperatorGlyphs[] = {
    {MEMBER, 218, false},   {DCOLON, GLYPH_DCOLON, false}, {CATENATE, GLYPH_CONCAT, false},
    {EQUATION, 135, false}, {INEQUAT, 137, false},         {LESSEQ, 141, false},
    {LESSTHAN, 139, false}, {AND, 143, false},             {NOT, 145, true},
    {OR, 147, false},       {XOR, 149, false},             {IMPLIES, 151, false},
    {RANGE, GLYPH_RANGE, false}, {ASSIGN, GLYPH_ASSIGN, false}, {READ, 205, true},
    {SAVE, 206, true},      {ERROR, 208, true},            {RETURN, 213, true},
    {BREAK, 214, true},     {NEXT, 216, true},
};

static const OperatorGlyph *FindOperatorGlyph(int32_t kind) {
  for (const OperatorGlyph &row : kOperatorGlyphs)
    if (row.nodeKind == kind) return &row;
  return nullptr;
}

// A name whose printed text starts with "~" would fuse with the operator
// before it into an element-wise operator ("::~", "^~"); such a name gets a
// blank in front.
static int32_t TildeNameGap(FmtInfo *fi, DAG operand, int level) {
  if (!IsType(operand, NAME) || NameText(fi, operand, 1) == nullptr) return 0;
  return Metric(fi, 1, level, kMetricGap);
}

void LayoutOperatorBox(FmtInfo *fi, Box *box, int level, DAG rightOperand, int elementwise) {
  box->glyphCount = 1;
  box->glyphs = allocSlots(fi, 1);
  const OperatorGlyph *row = FindOperatorGlyph(box->kind);
  if (row == nullptr || box->glyphs == nullptr) return;
  BoxSlot *glyph = &box->glyphs[0];
  glyph->box = GlyphBox(fi, elementwise ? row->glyph + 1 : row->glyph, level);
  RowExtent extent = alignBoxRow(box);
  int32_t extra = 0;
  if (row->prefix) {
    glyph->dx = 0;
    if (box->childCount > 0) box->children[0].dx = SlotWidth(glyph);
  } else {
    int32_t left = box->childCount > 0 ? SlotWidth(&box->children[0]) : 0;
    if (box->childCount > 0) box->children[0].dx = 0;
    glyph->dx = left;
    if (row->glyph == GLYPH_DCOLON && !elementwise) extra = TildeNameGap(fi, rightOperand, level);
    if (box->childCount > 1) box->children[1].dx = left + SlotWidth(glyph) + extra;
  }
  box->ascent = extent.ascent;
  box->height = extent.ascent + extent.descent;
  box->width = extent.width + extra;
}

// ---------------------------------------------------------------------------
// Powers
// ---------------------------------------------------------------------------

void addPowerCaret(FmtInfo *fi, Box *box, int level) {
  box->glyphCount = 1;
  box->glyphs = allocSlots(fi, 1);
  if (box->glyphs == nullptr) return;
  BoxSlot *caret = &box->glyphs[0];
  caret->box = GlyphBox(fi, GLYPH_BROKEN_CARET, level);
  if (caret->box == nullptr) return;
  const BoxSlot *base = &box->children[0];
  caret->dx = base->dx + SlotWidth(base) - caret->box->width;
  caret->dy = box->ascent - caret->box->ascent;
}

int32_t LayoutLinearPower(FmtInfo *fi, Box *box, int level, DAG exponent, int elementwise) {
  box->glyphCount = 1;
  box->glyphs = allocSlots(fi, 1);
  if (box->glyphs == nullptr) return box->height;
  BoxSlot *caret = &box->glyphs[0];
  caret->box = GlyphBox(fi, elementwise ? GLYPH_LINEAR_CARET + 1 : GLYPH_LINEAR_CARET, level);
  int32_t baseWidth = SlotWidth(&box->children[0]);
  box->children[0].dx = 0;
  caret->dx = baseWidth;
  int32_t x = baseWidth + SlotWidth(caret);
  if (!elementwise) x += TildeNameGap(fi, exponent, level);
  box->children[1].dx = x;
  RowExtent extent = alignBoxRow(box);
  box->ascent = extent.ascent;
  box->height = extent.ascent + extent.descent;
  box->width = x + SlotWidth(&box->children[1]);
  return box->height;
}

// ---------------------------------------------------------------------------
// Parentheses
// ---------------------------------------------------------------------------

void makeParenPair(FmtInfo *fi, int32_t contentHeight, int level, Box **open, Box **close) {
  if (contentHeight <= Metric(fi, 0, level, kMetricHeight) + Metric(fi, 0, level, kMetricStretch11)) {
    *open = GlyphBox(fi, GLYPH_LPAREN, level);
    *close = GlyphBox(fi, GLYPH_RPAREN, level);
    return;
  }
  *open = GlyphBox(fi, SHAPE_LPAREN, level);
  *close = GlyphBox(fi, SHAPE_RPAREN, level);
  int32_t s = fi->device->getMinStretchHeight(fi, SHAPE_LPAREN, level);
  int32_t sClose = fi->device->getMinStretchHeight(fi, SHAPE_RPAREN, level);
  if (sClose > s) s = sClose;
  int32_t h = s > contentHeight ? s : contentHeight;
  if (*open != nullptr) fi->device->sizeStretchBox(fi, *open, level, h);
  if (*close != nullptr) fi->device->sizeStretchBox(fi, *close, level, h);
}

// ---------------------------------------------------------------------------
// The class of a call among factors
// ---------------------------------------------------------------------------

static constexpr ClassWord kAtomicClass = MakeClass(0, 8);
static constexpr ClassWord kCallClass = MakeClass(0, FUNCTION);
static constexpr const char *kDisplayAsInfix = "displayasinfix";

static bool HasDisplayAsInfixAttribute(DAG call) {
  if (DagLength(call) <= 3) return false;
  DAG attributes = DagOp(call, 3);
  if (IsType(attributes, EXPSEQ) && DagLength(attributes) == 2) attributes = DagOp(attributes, 1);
  return IsType(attributes, NAME) && strcmp(DagText(attributes), kDisplayAsInfix) == 0;
}

ClassWord operandClassOfCall(ClassWord cls, DAG dag) {
  if (cls == MakeClass(0, LOCAL) || cls == MakeClass(0, PARAM) || cls == MakeClass(0, LEXICAL)) return kAtomicClass;
  if (cls != kCallClass) return cls;
  if (!IsType(dag, FUNCTION) || !IsType(DagOp(dag, 1), NAME)) return kAtomicClass;
  const char *name = DagText(DagOp(dag, 1));
  if (HasDisplayAsInfixAttribute(dag)) {
    if (strcmp(name, "+") == 0 || strcmp(name, "-") == 0) return MakeClass(0, SUM);
    if (strcmp(name, "*") == 0 || strcmp(name, "/") == 0) return MakeClass(0, PROD);
    if (strcmp(name, "^") == 0) return MakeClass(0, POWER);
  }
  if (strcmp(name, ".") == 0 || strcmp(name, "&*") == 0) return MakeClass(0, PROD);
  return kAtomicClass;
}

// ---------------------------------------------------------------------------
// Rules, overbars and radicals
// ---------------------------------------------------------------------------

// Half the height, the odd row going above the baseline.
static int32_t RuleAscent(int32_t h) { return h > 0 ? h / 2 + h % 2 : h / 2; }

static Box *NewBarBox(FmtInfo *fi, int32_t kind, int32_t width, int32_t height, int level) {
  Box *box = allocBox(fi, kind, uint32_t(level));
  if (box == nullptr) return nullptr;
  box->width = box->extent = width;
  box->height = height;
  box->ascent = RuleAscent(height);
  return box;
}

Box *newRuleBox(FmtInfo *fi, int32_t width, int32_t height, int level) {
  return NewBarBox(fi, SHAPE_RULE, width, height, level);
}

Box *newOverbarBox(FmtInfo *fi, int32_t width, int32_t height, int level) {
  return NewBarBox(fi, SHAPE_OVERBAR, width, height, level);
}

void placeRadical(FmtInfo *fi, int level, Box *box, BoxSlot *radicandSlot) {
  const Box *r = radicandSlot->box;
  int32_t a = Metric(fi, 0, level, kMetricDelimiterPad);
  int32_t t = Metric(fi, 0, level, kMetricRule);
  radicandSlot->dx = a + r->height / 2;
  radicandSlot->dy = t + Metric(fi, 0, level, kMetricVerticalGap);
  box->width = a + r->width + radicandSlot->dx;
  box->height = r->height + radicandSlot->dy;
  box->ascent = r->ascent + radicandSlot->dy;
  attachRadicalSign(fi, box, level, box->width, box->height, r->height / 4, box->ascent);
}

Box *attachRadicalSign(FmtInfo *fi, Box *box, int level, int32_t extent, int32_t height, int32_t aux, int32_t ascent) {
  if (box->glyphCount > 0) return nullptr;
  int32_t rule = Metric(fi, 0, level, kMetricRule);
  Box *sign = allocBox(fi, SHAPE_RADICAL, uint32_t(level));
  BoxSlot *slots = allocSlots(fi, 1);
  if (sign == nullptr || slots == nullptr) return nullptr;
  sign->extent = extent;
  sign->aux = aux;
  sign->width = 0;
  sign->height = height - rule;
  sign->ascent = ascent;
  slots[0].dx = 0;
  slots[0].dy = rule / 2;
  slots[0].box = sign;
  box->glyphCount = 1;
  box->glyphs = slots;
  return sign;
}
