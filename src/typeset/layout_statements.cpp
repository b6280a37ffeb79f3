// Statements as single rows: statement sequences, if, try, for and while
// loops and use. Each row holds its parts as children and its keywords as
// glyphs, both in reading order; the line breaker's program plans read those
// slots by position and cut the row into indented lines, so the order of the
// slots here is part of the contract with it.
#include "typeset/typeset.h"

namespace {

constexpr int kGlyphEmpty = 128;
constexpr int kGlyphSemicolon = GLYPH_SEMICOLON;
constexpr int kGlyphIf = 185, kGlyphThen = 186, kGlyphElif = 187, kGlyphElse = 188, kGlyphFi = 189;
constexpr int kGlyphShortIf = 190;
constexpr int kGlyphFor = 191, kGlyphIn = 192, kGlyphFrom = 193, kGlyphBy = 194, kGlyphTo = 195;
constexpr int kGlyphWhile = 196, kGlyphDo = 197, kGlyphUntil = 198, kGlyphOd = 199;
constexpr int kGlyphTry = 209, kGlyphCatch = 210, kGlyphColon = 211, kGlyphFinally = 212;
constexpr int kGlyphEnd = 184, kGlyphEndIf = 222, kGlyphEndDo = 223, kGlyphEndTry = 225;

// Conditions sit where a sequence element would; loop clauses bind like the
// loop itself.
constexpr ClassWord kConditionContext = MakeClass(0, 45);
constexpr ClassWord kLoopPartContext = MakeClass(0, 44);

int32_t SlotWidth(const BoxSlot &slot) { return slot.box != nullptr && slot.box->width > 0 ? slot.box->width : 0; }

// The builder of one row: x runs left to right; parts and keywords take
// the next child or glyph slot.
struct Row {
  FmtInfo *fi;
  Box *box;
  uint32_t style;
  int level;
  int32_t sp;
  int32_t x = 0;
  int32_t child = 0, glyph = 0;

  Row(FmtInfo *f, Box *b, uint32_t s) : fi(f), box(b), style(s), level(StyleLevel(s)) {
    sp = FontMetric(fi, 0, level, kMetricSmallGap);
  }
  int32_t Keyword(int kind) {
    BoxSlot &slot = box->glyphs[glyph++];
    slot.box = GlyphBox(fi, kind, level);
    slot.dx = x;
    int32_t w = SlotWidth(slot);
    x += w;
    return w;
  }
  int32_t Part(DAG dag, ClassWord context, int64_t operandIndex) {
    BoxSlot &slot = box->children[child++];
    LayoutDag(fi, dag, context, style, &slot, operandIndex);
    slot.dx = x;
    int32_t w = SlotWidth(slot);
    x += w;
    return w;
  }
  int32_t Block(DAG dag, int64_t operandIndex) {
    return Part(AsStatementSequence(fi, dag), 0, operandIndex);
  }
  void Gap() { x += sp; }
  void Finish() {
    RowExtent e = alignBoxRow(box);
    box->ascent = e.ascent;
    box->height = e.ascent + e.descent;
    box->width = x;
  }
};

// Restores a format field on every way out, a kernel error included.
template <typename T>
struct SavedField {
  T &field;
  T saved;
  SavedField(T &f, T value) : field(f), saved(f) { field = value; }
  ~SavedField() { field = saved; }
};

bool IsNameText(DAG x, const char *text) {
  if (!IsType(x, NAME)) return false;
  const char *t = DagText(x);
  while (*text != 0 && *t == *text) t++, text++;
  return *t == 0 && *text == 0;
}

bool IsIntegerOne(DAG x) { return x == ImmediateInt(1); }

bool IsBreakOrNext(DAG body) {
  if (IsType(body, STATSEQ) && DagLength(body) == 2) body = DagOp(body, 1);
  return IsType(body, BREAK) || IsType(body, NEXT);
}

}  // namespace

DAG AsStatementSequence(FmtInfo *fi, DAG statement) {
  if (IsType(statement, STATSEQ)) return statement;
  // The wrapper lives as long as the boxes that point at it; the stack-node
  // bit keeps it out of the box table.
  DAG seq = static_cast<DAG>(allocBytes(&fi->boxArea, int64_t(2 * sizeof(Word))));
  if (seq == nullptr) {
    RaiseXPPError(kXppOutOfMemory);
    return statement;
  }
  seq[0] = DagTypeBits(STATSEQ) | kStackNodeBit | 2;
  DagOp(seq, 1) = statement;
  return seq;
}

void LayoutStatementSequence(FmtInfo *fi, Box *box, DAG statseq, uint32_t style) {
  int32_t n = int32_t(DagLength(statseq)) - 1;
  if (n < 0) n = 0;
  int32_t glyphs = n > 0 ? n - 1 + (fi->trailingsemicolon ? 1 : 0) : 0;
  setBoxChildren(fi, box, n, glyphs);
  Row row(fi, box, style);
  for (int32_t i = 1; i <= n; i++) {
    BoxSlot &slot = box->children[i - 1];
    // A lone statement wrapped for layout is the operand its wrapper's slot
    // names: it is no operand of the wrapper in the expression.
    row.Part(DagOp(statseq, Word(i)), 0, IsStackNode(statseq) ? 0 : i);
    bool another = i < n;
    if (!another && !fi->trailingsemicolon) continue;
    if (slot.box != nullptr && (slot.box->style & kStyleComment) != 0) {
      // A comment runs to the end of its line: no separator after it.
      BoxSlot &sep = box->glyphs[row.glyph++];
      sep.box = GlyphBox(fi, kGlyphEmpty, row.level);
      sep.dx = row.x;
      continue;
    }
    row.x += row.sp / 4;
    row.Keyword(kGlyphSemicolon);
    if (another) row.Gap();
  }
  row.Finish();
}

void LayoutIf(FmtInfo *fi, Box *box, DAG ifnode, ClassWord context, uint32_t style) {
  int32_t operands = int32_t(DagLength(ifnode)) - 1;
  if (operands == 2 && context == 0 && IsBreakOrNext(DagOp(ifnode, 2))) {
    // "break if c": the body first, then the keyword and the condition.
    setBoxChildren(fi, box, 2, 1);
    Row row(fi, box, style);
    {
      SavedField<uint8_t> noSemicolon(fi->trailingsemicolon, 0);
      row.Block(DagOp(ifnode, 2), 2);
    }
    row.Gap();
    row.Keyword(kGlyphShortIf);
    row.Gap();
    row.Part(DagOp(ifnode, 1), kConditionContext, 1);
    row.Finish();
    return;
  }
  setBoxChildren(fi, box, operands, operands + 1);
  Row row(fi, box, style);
  int32_t i = 1;
  for (; i + 1 <= operands; i += 2) {
    row.Keyword(i == 1 ? kGlyphIf : kGlyphElif);
    row.Gap();
    row.Part(DagOp(ifnode, Word(i)), kConditionContext, i);
    row.Gap();
    row.Keyword(kGlyphThen);
    row.Gap();
    row.Block(DagOp(ifnode, Word(i + 1)), i + 1);
    row.Gap();
  }
  if (i == operands) {
    row.Keyword(kGlyphElse);
    row.Gap();
    row.Block(DagOp(ifnode, Word(i)), i);
    row.Gap();
  }
  row.Keyword(fi->longdelim ? kGlyphEndIf : kGlyphFi);
  row.Finish();
}

void LayoutTry(FmtInfo *fi, Box *box, DAG trynode, uint32_t style) {
  int32_t operands = int32_t(DagLength(trynode)) - 1;
  setBoxChildren(fi, box, operands, operands + 1);
  Row row(fi, box, style);
  bool hasFinally = operands >= 2 && operands % 2 == 0;
  int32_t catchEnd = hasFinally ? operands - 1 : operands;
  row.Keyword(kGlyphTry);
  row.Gap();
  row.Block(DagOp(trynode, 1), 1);
  for (int32_t i = 2; i + 1 <= catchEnd; i += 2) {
    row.Gap();
    DAG text = DagOp(trynode, Word(i));
    row.Keyword(kGlyphCatch);
    if (text != EmptyExpseq) row.Gap();
    row.Part(text, 0, i);
    row.Keyword(kGlyphColon);
    row.Gap();
    row.Block(DagOp(trynode, Word(i + 1)), i + 1);
  }
  if (hasFinally) {
    row.Gap();
    row.Keyword(kGlyphFinally);
    row.Gap();
    row.Block(DagOp(trynode, Word(operands)), operands);
  }
  // The end keyword keeps a blank from the last block, as "fi" and "od" do,
  // so that a try statement shown on one line does not run into it.
  row.Gap();
  row.Keyword(fi->longdelim ? kGlyphEndTry : kGlyphEnd);
  row.Finish();
}

void LayoutLoop(FmtInfo *fi, Box *box, DAG fornode, uint32_t style) {
  bool counting = DagLength(fornode) == 8;
  int32_t slots = counting ? 7 : 5;
  setBoxChildren(fi, box, slots, slots);
  Row row(fi, box, style);
  // Every slot keeps its operand's position, shown or not.
  auto clause = [&](int glyph, int32_t position, DAG part, ClassWord context) {
    if (row.x > 0) row.Gap();
    row.glyph = position - 1;
    row.child = position - 1;
    row.Keyword(glyph);
    row.Gap();
    row.Part(part, context, position);
  };
  DAG variable = DagOp(fornode, 1);
  if (variable != EmptyExpseq) clause(kGlyphFor, 1, variable, 0);
  Word whileAt, bodyAt, untilAt;
  if (counting) {
    DAG from = DagOp(fornode, 2), by = DagOp(fornode, 3), to = DagOp(fornode, 4);
    if (!IsIntegerOne(from)) clause(kGlyphFrom, 2, from, kLoopPartContext);
    if (!IsIntegerOne(by)) clause(kGlyphBy, 3, by, kLoopPartContext);
    if (to != EmptyExpseq) clause(kGlyphTo, 4, to, kLoopPartContext);
    whileAt = 5, bodyAt = 6, untilAt = 7;
  } else {
    clause(kGlyphIn, 2, DagOp(fornode, 2), kLoopPartContext);
    whileAt = 3, bodyAt = 4, untilAt = 5;
  }
  DAG condition = DagOp(fornode, whileAt);
  if (!IsNameText(condition, "true")) clause(kGlyphWhile, int32_t(whileAt), condition, kLoopPartContext);
  if (row.x > 0) row.Gap();
  row.glyph = int32_t(bodyAt) - 1;
  row.child = int32_t(bodyAt) - 1;
  row.Keyword(kGlyphDo);
  row.Gap();
  row.Block(DagOp(fornode, bodyAt), int64_t(bodyAt));
  row.Gap();
  row.glyph = int32_t(untilAt) - 1;
  row.child = int32_t(untilAt) - 1;
  DAG until = DagOp(fornode, untilAt);
  if (IsNameText(until, "false")) {
    row.Keyword(fi->longdelim ? kGlyphEndDo : kGlyphOd);
  } else {
    row.Keyword(kGlyphUntil);
    row.Gap();
    row.Part(until, kLoopPartContext, int64_t(untilAt));
  }
  row.Finish();
}

void LayoutUse(FmtInfo *fi, Box *box, DAG usenode, uint32_t style) {
  setBoxChildren(fi, box, 1, 0);
  Row row(fi, box, style);
  row.Block(DagOp(usenode, 2), 2);
  row.Finish();
}
