// Calls that stand for operators written between or before their operands:
// neutral operators (&+, &x ...), the composition chains "." and "@", the
// repeated composition "@@", the statement comment form, the assignment
// operators (+= ...) and calls of + - * / ^ that ask to be shown as infix.
#include <cstring>
#include <string>

#include "eval/eval.h"
#include "typeset/calls_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr const char *kHideAmpersand = "hideamp";
constexpr const char *kDisplayAsInfix = "displayasinfix";
constexpr int kNameStyleFunction = 1;
constexpr int32_t kCommentFontClass = 24;

void TakeRowExtent(Box *box) {
  RowExtent e = alignBoxRow(box);
  box->ascent = e.ascent;
  box->height = e.ascent + e.descent;
}

bool EndsWithBlank(const char *text) {
  size_t n = strlen(text);
  return n > 0 && text[n - 1] == ' ';
}

// n operands with one shared text run between each pair. A name printed
// with a leading "~" after an operator such as "@" would read as the
// element-wise form of the operator: a blank keeps them apart.
int LayoutChain(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const char *text,
                int32_t textClass, int elementwise, int64_t n) {
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, int32_t(n), int32_t(n - 1));
  Box *run = newTextBox(fi, text, textClass, level, 0);
  bool mayNeedBlank = !EndsWithBlank(text) && !elementwise;
  int32_t x = 0;
  for (int64_t i = 1; i <= n; i++) {
    BoxSlot *slot = &box->children[i - 1];
    LayoutDag(fi, CallArgument(call, i), MakeClass(0, 8), style, slot, 0);
    RecordSlotPath2(fi, slot, 2, i);
    slot->dx = x;
    x += slot->box->width;
    if (i == n) break;
    BoxSlot *glyph = &box->glyphs[i - 1];
    glyph->box = run;
    glyph->dx = x;
    x += run->width;
    DAG next = CallArgument(call, i + 1);
    if (mayNeedBlank && IsType(next, NAME) && NameText(fi, next, 1) != nullptr)
      x += FontMetric(fi, 1, level, kMetricGap);
  }
  TakeRowExtent(box);
  box->width = x;
  *classOut = MakeClass(0, 16);
  return 1;
}

const char *RowText(const SpecialFormRow *row) { return row->text != nullptr ? row->text : row->name; }

// The attributes of a neutral operator's name ask to hide its "&".
bool HidesAmpersand(DAG name) {
  DAG attributes = GetAttributes(name);
  auto isHideamp = [](DAG x) { return IsType(x, STRING) && strcmp(DagText(x), kHideAmpersand) == 0; };
  if (isHideamp(attributes)) return true;
  if (!IsType(attributes, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(attributes); i++)
    if (isHideamp(DagOp(attributes, i))) return true;
  return false;
}

// The attributes say displayasinfix and nothing else.
bool AsksForInfix(DAG call) {
  if (DagLength(call) != 4) return false;
  DAG attributes = DagOp(call, 3);
  auto isInfix = [](DAG x) { return IsType(x, NAME) && strcmp(DagText(x), kDisplayAsInfix) == 0; };
  if (isInfix(attributes)) return true;
  return IsType(attributes, EXPSEQ) && DagLength(attributes) == 2 && isInfix(DagOp(attributes, 1));
}

// A node of pairs {operand, weight} built for this layout only.
DAG PairsNode(DagTypeId type, DAG call, int64_t n, DAG (*weight)(int64_t i)) {
  DAG node = newl2(Word(2 * n + 1), DagTypeBits(type));
  for (int64_t i = 1; i <= n; i++) {
    DagOp(node, Word(2 * i - 1)) = CallArgument(call, i);
    DagOp(node, Word(2 * i)) = weight(i);
  }
  return node;
}

DAG WeightOne(int64_t) { return ImmediateInt(1); }
DAG WeightOneThenMinusOne(int64_t i) { return ImmediateInt(i == 1 ? 1 : -1); }

}  // namespace

int LayoutInfixChain(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *row,
                     int elementwise) {
  int64_t n = CallArgumentCount(call);
  if (!CallHasNoAttributes(call) || n < 2) return 0;
  const char *text = RowText(row);
  if (elementwise) text = elementwiseOperatorText(fi, text);
  return LayoutChain(fi, box, call, style, classOut, text, row->textClass, elementwise, n);
}

int LayoutRepeatCompose(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut,
                        const SpecialFormRow *row, int elementwise) {
  if (!CallHasNoAttributes(call) || CallArgumentCount(call) != 2) return 0;
  if (fi->linearMode) return LayoutInfixChain(fi, box, call, style, classOut, row, elementwise);
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, 2, 0);
  BoxSlot *base = &box->children[0], *count = &box->children[1];
  LayoutDag(fi, CallArgument(call, 1), MakeClass(0, 8), style, base, 0);
  RecordSlotPath2(fi, base, 2, 1);
  // Context {1, 0} puts every count in parentheses: f^(3) is not a power.
  LayoutDag(fi, CallArgument(call, 2), MakeClass(1, 0), style + 1, count, 0);
  RecordSlotPath2(fi, count, 2, 2);
  placeScript(fi, 2, level, box, base, count);
  box->kind = BOX_REPEAT_COMPOSE;
  *classOut = MakeClass(0, 14);
  return 1;
}

int LayoutComment(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, const SpecialFormRow *row,
                  int elementwise) {
  int64_t n = CallArgumentCount(call);
  if (!CallHasNoAttributes(call) || n < 1 || n > 2 || !IsType(CallArgument(call, n), STRING))
    return LayoutNeutralOperator(fi, box, call, style, classOut, row, elementwise);
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, int32_t(n), int32_t(n - 1));
  DAG comment = CallArgument(call, n);
  std::string text = fi->compactdisplay ? "(* " + std::string(DagText(comment)) + " *) "
                                        : "# " + std::string(DagText(comment));
  Box *leaf = allocBox(fi, STRING, level);
  leaf->dag = comment;
  setBoxText(fi, leaf, text.c_str(), kCommentFontClass, level, 1);
  BoxSlot *commentSlot = &box->children[n - 1];
  commentSlot->box = leaf;
  RecordSlotPath2(fi, commentSlot, 2, n);
  int32_t v = FontMetric(fi, row->textClass, level, kMetricGap);
  if (n == 2) {
    BoxSlot *expr = &box->children[0];
    LayoutDag(fi, CallArgument(call, 1), 0, style, expr, 0);
    RecordSlotPath2(fi, expr, 2, 1);
    Box *semicolon = GlyphBox(fi, GLYPH_SEMICOLON, level);
    box->glyphs[0].box = semicolon;
    expr->dx = 0;
    box->glyphs[0].dx = expr->box->width + v / 4;
    commentSlot->dx = box->glyphs[0].dx + v + semicolon->width;
    box->width = commentSlot->dx + leaf->width + (fi->compactdisplay ? v : 0);
  } else {
    commentSlot->dx = 0;
    box->width = leaf->width;
  }
  TakeRowExtent(box);
  box->style |= kStyleComment;
  *classOut = MakeClass(1, 16);
  return 1;
}

int LayoutAssignmentOperator(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut,
                             const SpecialFormRow *row, int) {
  int64_t n = CallArgumentCount(call);
  const char *text;
  if (n == 1) {
    // One operand: the prefix increment or decrement.
    if (row->name[0] == '+')
      text = "++";
    else if (row->name[0] == '-')
      text = "--";
    else
      return 0;
  } else if (n == 2) {
    text = row->name;
  } else {
    return 0;
  }
  int level = ClampLevel(fi, style);
  setBoxChildren(fi, box, int32_t(n), 1);
  for (int64_t i = 1; i <= n; i++) {
    BoxSlot *slot = &box->children[i - 1];
    LayoutDag(fi, CallArgument(call, i), MakeClass(0, 43), style, slot, 0);
    RecordSlotPath2(fi, slot, 2, i);
  }
  Box *op = row->token != 0 && !fi->linearMode ? GlyphBox(fi, row->token, level)
                                               : newTextBox(fi, text, row->textClass, level, 0);
  BoxSlot *glyph = &box->glyphs[0];
  glyph->box = op;
  BoxSlot *first = &box->children[0];
  if (n == 1) {
    glyph->dx = 0;
    first->dx = op->width;
    box->width = first->dx + first->box->width;
    *classOut = MakeClass(-1, 15);
  } else {
    int32_t b = FontMetric(fi, row->textClass, level, kMetricGap);
    BoxSlot *second = &box->children[1];
    first->dx = 0;
    glyph->dx = first->box->width + b;
    second->dx = glyph->dx + op->width + b;
    box->width = second->dx + second->box->width;
    *classOut = MakeClass(1, 55);
    box->kind = ASSIGN;
  }
  TakeRowExtent(box);
  return 1;
}

int LayoutNeutralOperator(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut,
                          const SpecialFormRow *row, int elementwise) {
  if (!CallHasNoAttributes(call) || !IsType(DagOp(call, 1), NAME)) return 0;
  DAG name = DagOp(call, 1);
  const char *shown = DagText(name);
  if (HidesAmpersand(name) && shown[0] != 0) shown++;
  int64_t n = CallArgumentCount(call);
  int level = ClampLevel(fi, style);
  if (n >= 3) {
    std::string text = std::string(" ") + shown + (elementwise ? "~" : "") + " ";
    // The tilde is in the text already: the chain must not add another.
    LayoutChain(fi, box, call, style, classOut, fmtStrdup(fi, text.c_str()), row->textClass, 0, n);
    *classOut = MakeClass(1, 16);
    return 1;
  }
  setBoxChildren(fi, box, int32_t(n + 1), 0);
  int opIndex = n == 2 ? 1 : 0;
  if (n == 1) {
    LayoutDag(fi, CallArgument(call, 1), MakeClass(0, 10), style, &box->children[1], 0);
    RecordSlotPath2(fi, &box->children[1], 2, 1);
  } else if (n == 2) {
    LayoutDag(fi, CallArgument(call, 1), MakeClass(0, 14), style, &box->children[0], 0);
    RecordSlotPath2(fi, &box->children[0], 2, 1);
    LayoutDag(fi, CallArgument(call, 2), MakeClass(0, 14), style, &box->children[2], 0);
    RecordSlotPath2(fi, &box->children[2], 2, 2);
  }
  BoxSlot *opSlot = &box->children[opIndex];
  RecordSlotPath1(fi, opSlot, 1);
  Box *op = allocBox(fi, NAME, level);
  op->dag = name;
  const char *text = nullptr;
  int fontClass = 0;
  if (LookupNameStyle(fi, DagText(name), kNameStyleFunction, &text, &fontClass) != 0 || text == nullptr) {
    text = shown;
    fontClass = 0;
  }
  if (elementwise) text = elementwiseOperatorText(fi, text);
  if (fi->currentProc != nullptr || fi->linearMode) text = escapeBackslashes(fi, text);
  setBoxText(fi, op, text, fontClass, level, 0);
  opSlot->box = op;
  int32_t g = FontMetric(fi, row->textClass, level, kMetricGap);
  int32_t x = 0;
  for (int32_t i = 0; i < box->childCount; i++) {
    BoxSlot *slot = &box->children[i];
    if (i > 0) x += g;
    slot->dx = x;
    x += slot->box->width;
  }
  TakeRowExtent(box);
  box->width = x;
  *classOut = MakeClass(1, 16);
  return 1;
}

int LayoutDisplayAsInfix(FmtInfo *fi, Box *box, DAG call, uint32_t style, ClassWord *classOut, int elementwise) {
  if (!IsType(call, FUNCTION) || !AsksForInfix(call) || !IsType(DagOp(call, 1), NAME)) return 0;
  const char *name = DagText(DagOp(call, 1));
  int64_t n = CallArgumentCount(call);
  if (name[0] == 0 || name[1] != 0) return 0;
  switch (name[0]) {
    case '+':
      if (n < 1) return 0;
      LayoutSum(fi, box, PairsNode(SUM, call, n, WeightOne), style, 0, elementwise);
      *classOut = MakeClass(0, 16);
      return 1;
    case '-':
      if (n != 2) return 0;
      LayoutSum(fi, box, PairsNode(SUM, call, 2, WeightOneThenMinusOne), style, 0, elementwise);
      *classOut = MakeClass(0, 16);
      return 1;
    case '*':
      if (n < 1) return 0;
      LayoutProduct(fi, box, PairsNode(PROD, call, n, WeightOne), nullptr, style, elementwise);
      *classOut = MakeClass(0, 14);
      return 1;
    case '/': {
      DAG quotient;
      if (n == 1)
        quotient = new5(DagTypeBits(PROD), ImmediateInt(1), ImmediateInt(1), CallArgument(call, 1), ImmediateInt(-1));
      else if (n == 2)
        quotient = PairsNode(PROD, call, 2, WeightOneThenMinusOne);
      else
        return 0;
      LayoutProduct(fi, box, quotient, nullptr, style, elementwise);
      *classOut = MakeClass(0, 14);
      return 1;
    }
    case '^':
      if (n != 2) return 0;
      LayoutPower(fi, box, new3(DagTypeBits(POWER), CallArgument(call, 1), CallArgument(call, 2)), style,
                  elementwise);
      *classOut = MakeClass(0, 13);
      return 1;
    default:
      return 0;
  }
}
