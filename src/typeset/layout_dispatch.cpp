// The layout dispatcher: one DAG becomes the box that fills one slot. Boxes
// are memoised per (DAG, script level), names that belong to modules and
// element-wise operations are rewritten first, each DAG type goes to its
// layout, anything no layout measures shows as the printer's text, and the
// parent's context decides the parentheses. The small layouts live here too:
// powers, quotes, sequences, lists and sets, the generic operators, calls and
// indexed names, and the delimiters every form shares.
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "print/print.h"
#include "print/printer_internal.h"
#include "typeset/typeset.h"

int sequenceSeparatorGlyph = GLYPH_COMMA;

namespace {

constexpr ClassWord kNoContext = 0;

// Glyph kinds met only here.
constexpr int kGlyphQuit = 207;
constexpr int kGlyphBreak = 215;
constexpr int kGlyphNext = 217;

// The context of operands 1 and 2 of each node type, and the type's own
// class (0: {0, type}).
struct OperandContexts {
  ClassWord first, second, own;
};

struct OperandContextTable {
  OperandContexts rows[kDagTypeCount] = {};
  constexpr OperandContextTable() {
    rows[MEMBER] = {MakeClass(0, 9), 0, 0};
    rows[DCOLON] = {MakeClass(-1, 12), MakeClass(-1, 12), MakeClass(1, 13)};
    rows[CATENATE] = {MakeClass(0, 12), MakeClass(-1, 11), 0};
    rows[POWER] = {MakeClass(-1, 12), MakeClass(-1, 12), 0};
    for (DagTypeId t : {EQUATION, INEQUAT, LESSEQ, LESSTHAN})
      rows[t] = {MakeClass(0, 22), MakeClass(0, 22), MakeClass(1, 22)};
    rows[AND] = {MakeClass(1, 22), MakeClass(1, 22), MakeClass(1, 22)};
    rows[NOT] = {MakeClass(0, 22), 0, MakeClass(0, 22)};
    rows[OR] = {MakeClass(2, 22), MakeClass(2, 22), MakeClass(2, 22)};
    rows[XOR] = {MakeClass(3, 22), MakeClass(3, 22), MakeClass(3, 22)};
    rows[IMPLIES] = {MakeClass(4, 22), MakeClass(4, 22), 0};
    rows[LIST] = {MakeClass(0, 32), 0, MakeClass(0, 2)};
    rows[SET] = {MakeClass(0, 32), 0, MakeClass(0, 2)};
    rows[RANGE] = {MakeClass(0, 16), MakeClass(0, 16), MakeClass(1, 16)};
    rows[ASSIGN] = {MakeClass(0, 43), MakeClass(0, 43), MakeClass(1, 55)};
  }
};
constexpr OperandContextTable kOperandContexts;

int32_t Metric(FmtInfo *fi, int level, int code) { return FontMetric(fi, 0, level, code); }

bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }

// The element of a one-element sequence when that element is a for loop
// (a list or call of a loop shows the loop itself), else null.
DAG SoleLoop(DAG seq) {
  if (IsType(seq, EXPSEQ) && DagLength(seq) == 2 && IsType(DagOp(seq, 1), FOR)) return DagOp(seq, 1);
  return nullptr;
}

// The X of an attribute `_fill` = X of a NAME, else null.
DAG FillAttribute(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  DAG attributes = GetAttributes(name);
  auto fill = [](DAG e) -> DAG {
    return IsType(e, EQUATION) && IsNameOf(DagOp(e, 1), "_fill") ? DagOp(e, 2) : nullptr;
  };
  if (!IsType(attributes, EXPSEQ)) return fill(attributes);
  for (Word i = 1; i < DagLength(attributes); i++)
    if (DAG x = fill(DagOp(attributes, i))) return x;
  return nullptr;
}

// A name that a module fills is shown as its member M:-name; null when the
// name is shown as it is.
DAG ModuleMemberOf(DAG name) {
  DAG owner = FillAttribute(name);
  if (owner == nullptr) return nullptr;
  if (IsType(owner, MODULE) && IsType(DagOp(owner, 2), MODDEF) && DagLength(DagOp(owner, 2)) > 9)
    owner = DagOp(DagOp(owner, 2), 9);
  if (!IsType(owner, NAME)) return nullptr;
  DAG member = naminstall(DagText(name));
  if (member == name && !IsEmptySequence(GetAttributes(member))) {
    // The member itself must not carry the attribute again, or it would be
    // rewritten without end.
    member = ShallowCopyDag(name);
    DagOp(member, 2) = nullptr;
  }
  return new3(DagTypeBits(MEMBER), owner, member);
}

bool MayMemoise(const FmtInfo *fi, DAG dag) {
  if (fi->procDepth != 0) {
    if (IsImmediate(dag)) return true;
    DagTypeId t = HeaderType(dag[0]);
    return (t >= INTNEG && t <= HFLOAT) || t == STRING || t == NAME;
  }
  return !IsStackNode(dag);
}

// A BOX_PARENS around the slot's box.
void ParenthesizeBox(FmtInfo *fi, BoxSlot *slot, int level) {
  Box *inner = slot->box;
  Box *parens = allocBox(fi, BOX_PARENS, uint32_t(level) | kStyleDelimited);
  parens->dag = inner->dag;
  setBoxChildren(fi, parens, 1, 0);
  parens->children[0].box = inner;
  parens->style |= inner->style & kStyleBreakBits;
  copyExtent(parens, inner);
  slot->box = parens;
  wrapInParens(fi, parens, uint32_t(level));
}

// One glyph alone makes the box (quit, break, next).
void LayoutLoneGlyph(FmtInfo *fi, Box *box, int kind, int level) {
  setBoxChildren(fi, box, 0, 1);
  Box *glyph = GlyphBox(fi, kind, level);
  box->glyphs[0].box = glyph;
  copyExtent(box, glyph);
}

void LayoutPowerParts(FmtInfo *fi, Box *box, DAG base, DAG exponent, int level, int elementwise) {
  setBoxChildren(fi, box, 2, 0);
  const OperandContexts &row = kOperandContexts.rows[POWER];
  LayoutDag(fi, base, row.first, uint32_t(level), &box->children[0], 1);
  int exponentLevel = fi->linearMode ? level : level + 1;
  LayoutDag(fi, exponent, row.second, uint32_t(exponentLevel), &box->children[1], 2);
  if (fi->linearMode || elementwise) {
    LayoutLinearPower(fi, box, level, exponent, elementwise);
  } else {
    placeScript(fi, 2, level, box, &box->children[0], &box->children[1]);
    addPowerCaret(fi, box, level);
  }
}

void LayoutQuoted(FmtInfo *fi, Box *box, DAG dag, int level) {
  setBoxChildren(fi, box, 1, 2);
  LayoutDag(fi, DagOp(dag, 1), kNoContext, uint32_t(level), &box->children[0], 1);
  Box *open = GlyphBox(fi, GLYPH_QUOTE, level);
  Box *close = GlyphBox(fi, GLYPH_QUOTE, level);
  Box *quoted = box->children[0].box;
  box->glyphs[0].box = open;
  box->children[0].dx = open->width;
  box->glyphs[1].box = close;
  box->glyphs[1].dx = open->width + quoted->width;
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  box->width = open->width + quoted->width + close->width;
}

void LayoutListOrSet(FmtInfo *fi, Box *box, DAG dag, int level) {
  int open = GLYPH_LBRACE, close = GLYPH_RBRACE;
  if (HeaderType(dag[0]) == LIST) {
    if (hasAttributeName(dag, "matrix") && LayoutMatrixList(fi, box, dag, uint32_t(level))) return;
    if ((hasAttributeName(dag, "row") || hasAttributeName(dag, "column")) &&
        LayoutRowColumnList(fi, box, dag, uint32_t(level)))
      return;
    if (!hasAttributeName(dag, "display_as_set")) open = GLYPH_LBRACKET, close = GLYPH_RBRACKET;
  }
  setBoxChildren(fi, box, int32_t(DagLength(dag)) - 1, 0);
  DAG elements = DagOp(dag, 1);
  if (DAG loop = SoleLoop(elements))
    LayoutDag(fi, loop, kNoContext, uint32_t(level), &box->children[0], 1);
  else
    LayoutDag(fi, elements, kOperandContexts.rows[LIST].first, uint32_t(level), &box->children[0], 1);
  copyExtent(box, box->children[0].box);
  encloseInBrackets(fi, box, uint32_t(level), open, close, !OnCharDevice(fi));
}

bool IsStatementOperator(DagTypeId t) { return t == READ || t == SAVE || t == ERROR || t == RETURN; }

ClassWord OperandContext(FmtInfo *fi, DagTypeId type, Word i, DAG operand) {
  const OperandContexts &row = kOperandContexts.rows[type];
  ClassWord context = i == 1 ? row.first : i == 2 ? row.second : kNoContext;
  DagTypeId t = DagType(operand);
  if (type == CATENATE && IsNode(operand) && (t == FLOAT || t == HFLOAT || t == FUNCTION)) context = MakeClass(-1, 3);
  if (type == MEMBER && IsEmptySequence(operand)) context = kNoContext;
  // An assignment given back by a statement is shown in parentheses.
  if (IsStatementOperator(type) && IsNode(operand) && (t == ASSIGN || t == FOR || isAssignmentOperatorCall(operand)))
    context = MakeClass(0, int32_t(type));
  if (type == ASSIGN && IsEmptySequence(operand) && (fi->currentProc != nullptr || fi->linearMode))
    context = MakeClass(0, 22);
  return context;
}

// Operators whose operands are laid out in order, with the operator glyph
// between or before them.
ClassWord LayoutGenericOperator(FmtInfo *fi, Box *box, DAG dag, int level, int calleePosition, int elementwise,
                                ClassWord cls) {
  DagTypeId type = HeaderType(dag[0]);
  Word n = DagLength(dag);
  if (type == EQUATION && n == 4) n = 3;
  setBoxChildren(fi, box, int32_t(n) - 1, 0);
  for (Word i = 1; i < n; i++) {
    DAG operand = DagOp(dag, i);
    int callee = type == MEMBER && i == 2 && calleePosition;
    LayoutDag(fi, operand, OperandContext(fi, type, i, operand), uint32_t(level), &box->children[i - 1], int64_t(i),
              callee, 0, 0);
  }
  if (kOperandContexts.rows[type].own != 0) cls = kOperandContexts.rows[type].own;
  LayoutOperatorBox(fi, box, level, n >= 2 ? DagOp(dag, n - 1) : nullptr, elementwise);
  return cls;
}

ClassWord LayoutFunctionNode(FmtInfo *fi, Box *box, DAG dag, int level, int calleePosition, int elementwise) {
  ClassWord cls = MakeClass(0, 2);
  if (IsType(DagOp(dag, 1), NAME)) {
    int handled = LayoutFunctionCall(fi, box, dag, uint32_t(level), &cls, elementwise);
    if (!handled) handled = LayoutDisplayAsInfix(fi, box, dag, uint32_t(level), &cls, elementwise);
    if (handled) {
      if (box->kind == FUNCTION) box->kind = BOX_OPERATOR_CALL;
      return cls;
    }
  }
  LayoutCall(fi, box, dag, uint32_t(level), calleePosition, elementwise);
  return MakeClass(0, 10);
}

ClassWord LayoutComplexNode(FmtInfo *fi, Box *box, DAG dag, int level) {
  LayoutComplex(fi, box, dag, level, 1);
  if (DagLength(dag) != 2) return MakeClass(0, 16);
  return DagOp(dag, 1) == ImmediateInt(1) ? MakeClass(0, 8) : MakeClass(0, 14);
}

// Keeps the process-wide separator as a sequence found it, whatever way
// the sequence's layout is left.
class SeparatorScope {
 public:
  SeparatorScope() : entry_(sequenceSeparatorGlyph) {}
  ~SeparatorScope() { sequenceSeparatorGlyph = entry_; }
  int entry() const { return entry_; }

 private:
  int entry_;
};

}  // namespace

ClassWord LayoutDag(FmtInfo *fi, DAG dag, ClassWord context, uint32_t style, BoxSlot *slot, int64_t operandIndex,
                    int calleePosition, int elementwise, int inAngleBrackets) {
  if (XPPInterruptPending()) RaiseXPPError(kXppInterrupted);
  int level = ClampLevel(fi, style);
  if (DAG member = ModuleMemberOf(dag)) dag = member;
  if (!elementwise && ElementwiseToOperatorForm(&dag)) elementwise = 1;

  bool memoise = MayMemoise(fi, dag);
  ClassWord cls = 0;
  Box *box = memoise ? boxTabLookup(fi, dag, level, &cls) : nullptr;
  slot->box = box;
  if (operandIndex != 0 && fi->editMode) RecordSlotPath1(fi, slot, operandIndex);

  if (box == nullptr) {
    DagTypeId type = DagType(dag);
    box = allocBox(fi, int32_t(type), uint32_t(level));
    box->dag = dag;
    slot->box = box;
    cls = MakeClass(0, int32_t(type));
    switch (type) {
      case INTNEG:
        cls = MakeClass(0, 16);
        LayoutIntegerText(fi, box, dag, level, 1);
        break;
      case INTPOS: LayoutIntegerText(fi, box, dag, level, 0); break;
      case RATIONAL:
        LayoutFraction(fi, box, dag, level, 1, 0);
        cls = HasNegativeSign(dag) ? MakeClass(0, 16) : MakeClass(0, 14);
        break;
      case FLOAT:
        LayoutSoftwareFloat(fi, box, dag, level, 1, slot);
        if (HasNegativeSign(dag)) cls = MakeClass(0, 16);
        break;
      case HFLOAT:
        LayoutHardwareFloat(fi, box, dag, level, 1, slot);
        if (HasNegativeSign(dag)) cls = MakeClass(0, 16);
        break;
      case COMPLEX: cls = LayoutComplexNode(fi, box, dag, level); break;
      case STRING: LayoutString(fi, box, dag, level); break;
      case NAME: LayoutName(fi, box, dag, level, calleePosition); break;
      case TABLEREF:
        LayoutCall(fi, box, dag, uint32_t(level), calleePosition, elementwise);
        cls = MakeClass(0, 10);
        break;
      case POWER: LayoutPowerParts(fi, box, DagOp(dag, 1), DagOp(dag, 2), level, elementwise); break;
      case PROD: LayoutProduct(fi, box, dag, nullptr, uint32_t(level), elementwise); break;
      case SERIES: LayoutSeries(fi, box, dag, uint32_t(level)); break;
      case SUM: LayoutSum(fi, box, dag, uint32_t(level), 0, elementwise); break;
      case POLY: {
        DAG expanded = ExpandPoly(dag, 0);
        if (IsType(expanded, SUM)) {
          LayoutSum(fi, box, expanded, uint32_t(level), 0, 0);
        } else {
          // A zero or one-term polynomial expands to something that is no
          // sum: it is shown as what it expands to.
          cls = LayoutDag(fi, expanded, kNoContext, uint32_t(level), slot, 0, calleePosition, 0, 0);
        }
        break;
      }
      case ZPPOLY: LayoutModPoly(fi, box, dag, uint32_t(level)); break;
      case FUNCTION: cls = LayoutFunctionNode(fi, box, dag, level, calleePosition, elementwise); break;
      case UNEVAL:
        LayoutQuoted(fi, box, dag, level);
        cls = MakeClass(0, 2);
        break;
      case EXPSEQ: {
        ClassWord element = context == MakeClass(0, 36) ? kNoContext
                            : inAngleBrackets            ? MakeClass(0, 22)
                                                         : MakeClass(0, 45);
        layoutSequence(fi, box, dag, uint32_t(level), 0, element);
        break;
      }
      case LIST:
      case SET:
        LayoutListOrSet(fi, box, dag, level);
        cls = MakeClass(0, 2);
        break;
      case LOCAL:
        LayoutLocal(fi, box, dag, level, calleePosition, elementwise);
        cls = MakeClass(0, 2);
        break;
      case PARAM:
        LayoutParam(fi, box, dag, level, calleePosition, elementwise);
        cls = MakeClass(0, 2);
        break;
      case LEXICAL: {
        cls = MakeClass(0, 2);
        DAG shown = LayoutLexical(fi, box, dag, level, calleePosition, elementwise);
        if (shown != nullptr) cls = LayoutDag(fi, shown, kNoContext, uint32_t(level), slot, 0, calleePosition, 0, 0);
        break;
      }
      case PROC: LayoutProcedure(fi, box, dag, level); break;
      case MODDEF: LayoutModule(fi, box, dag, level); break;
      case MODULE:
        if (IsType(DagOp(dag, 2), MODDEF)) LayoutModule(fi, box, DagOp(dag, 2), level);
        break;
      case STATSEQ: LayoutStatementSequence(fi, box, dag, uint32_t(level)); break;
      case IF: LayoutIf(fi, box, dag, context, uint32_t(level)); break;
      case TRY:
        LayoutTry(fi, box, dag, uint32_t(level));
        cls = MakeClass(1, 55);
        break;
      case FOR:
        LayoutLoop(fi, box, dag, uint32_t(level));
        cls = MakeClass(1, 55);
        break;
      case USE: LayoutUse(fi, box, dag, uint32_t(level)); break;
      case STOP: LayoutLoneGlyph(fi, box, kGlyphQuit, level); break;
      case BREAK:
      case NEXT:
        if (DagLength(dag) == 1) {
          LayoutLoneGlyph(fi, box, type == BREAK ? kGlyphBreak : kGlyphNext, level);
          break;
        }
        cls = LayoutGenericOperator(fi, box, dag, level, calleePosition, elementwise, cls);
        break;
      case MEMBER: case DCOLON: case CATENATE: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN:
      case AND: case NOT: case OR: case XOR: case IMPLIES: case RANGE: case ASSIGN: case READ: case SAVE:
      case ERROR: case RETURN:
        cls = LayoutGenericOperator(fi, box, dag, level, calleePosition, elementwise, cls);
        break;
      default:
        // SDPOLY, TABLE, RTABLE and the kernel's private nodes: the printer's text.
        break;
    }
    box = slot->box;
    if (isCompositeKind(box->kind)) propagateBreakFlags(box);
    if (box->width < 0) {
      box->kind = STRING;
      LayoutPrintedText(fi, box, box->dag != nullptr ? box->dag : dag, level);
    }
    if (memoise) boxTabStore(fi, dag, level, box, cls);
  }

  if (box->kind != BOX_PARENS && NeedsParens(cls, context)) {
    ParenthesizeBox(fi, slot, level);
    return 0;
  }
  return cls;
}

ClassWord parenthesizeSlot(FmtInfo *fi, BoxSlot *slot, ClassWord cls, ClassWord context, uint32_t style) {
  if (slot->box == nullptr || slot->box->kind == BOX_PARENS || !NeedsParens(cls, context)) return cls;
  ParenthesizeBox(fi, slot, ClampLevel(fi, style));
  return 0;
}

void LayoutPower(FmtInfo *fi, Box *box, DAG pair, uint32_t style, int elementwise) {
  LayoutPowerParts(fi, box, DagOp(pair, 1), DagOp(pair, 2), ClampLevel(fi, style), elementwise);
}

void layoutSequence(FmtInfo *fi, Box *box, DAG seq, uint32_t style, int32_t gap, ClassWord context) {
  int level = ClampLevel(fi, style);
  Word n = DagLength(seq);
  if (n <= 1) {
    setBoxChildren(fi, box, 0, 0);
    int32_t blank = Metric(fi, level, kMetricSmallGap);
    box->width = blank - blank % 2;
    box->height = Metric(fi, level, kMetricHeight);
    box->ascent = Metric(fi, level, kMetricHalfHeight);
    return;
  }
  int32_t count = int32_t(n) - 1;
  setBoxChildren(fi, box, count, gap == 0 ? count - 1 : 0);
  SeparatorScope scope;
  int separator = scope.entry();
  int32_t x = 0;
  for (int32_t i = 0; i < count; i++) {
    BoxSlot *child = &box->children[i];
    // Sequences nested inside an element keep their commas.
    sequenceSeparatorGlyph = GLYPH_COMMA;
    LayoutDag(fi, DagOp(seq, Word(i) + 1), context, uint32_t(level), child, int64_t(i) + 1);
    sequenceSeparatorGlyph = separator;
    child->dx = x;
    x += child->box->width;
    if (child->box->style & kStyleHasBreak) box->style |= kStyleHasBreak;
    if (i + 1 == count) break;
    if (gap != 0) {
      x += gap;
      continue;
    }
    int32_t blank = Metric(fi, level, kMetricGap);
    if (separator == GLYPH_BAR) x += blank;
    Box *glyph = GlyphBox(fi, separator, level);
    box->glyphs[i].box = glyph;
    box->glyphs[i].dx = x;
    x += blank + glyph->width;
  }
  RowExtent row = alignBoxRow(box);
  box->ascent = row.ascent;
  box->height = row.ascent + row.descent;
  box->width = x;
}

void LayoutCall(FmtInfo *fi, Box *box, DAG dag, uint32_t style, int calleePosition, int elementwise) {
  int level = ClampLevel(fi, style);
  bool callForm = box->kind == FUNCTION;
  int argumentLevel = callForm || fi->linearMode ? level : ClampLevel(fi, uint32_t(level + 1));
  setBoxChildren(fi, box, int32_t(DagLength(dag)) - 1, 0);
  DAG name = DagOp(dag, 1);
  DAG args = DagOp(dag, 2);
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  Word argc = DagLength(args) - 1;

  BoxSlot *nameSlot = &box->children[0];
  if (callForm && elementwise && IsType(name, NAME) && DagText(name)[0] == '&' && argc != 1 && argc != 2) {
    DAG indexed = new3(DagTypeBits(TABLEREF), naminstall("~"), new2(DagTypeBits(EXPSEQ), name));
    LayoutDag(fi, indexed, MakeClass(1, 12), uint32_t(level), nameSlot, 1, 1, 0, 0);
  } else if (IsType(name, NAME) && FillAttribute(name) == nullptr) {
    Box *leaf = allocBox(fi, NAME, uint32_t(level));
    leaf->dag = name;
    if (callForm)
      LayoutFunctionName(fi, leaf, name, level, elementwise);
    else
      LayoutName(fi, leaf, name, level, calleePosition);
    nameSlot->box = leaf;
    if (fi->editMode) RecordSlotPath1(fi, nameSlot, 1);
  } else {
    LayoutDag(fi, name, MakeClass(1, 12), uint32_t(level), nameSlot, 1, callForm || calleePosition,
              callForm ? elementwise : 0, 0);
  }

  BoxSlot *argSlot = &box->children[1];
  if (DAG loop = SoleLoop(args)) {
    LayoutDag(fi, loop, kNoContext, uint32_t(argumentLevel), argSlot, 1);
  } else {
    Box *sequence = allocBox(fi, EXPSEQ, uint32_t(argumentLevel));
    sequence->dag = args;
    argSlot->box = sequence;
    if (fi->editMode) RecordSlotPath1(fi, argSlot, 2);
    layoutSequence(fi, sequence, args, uint32_t(argumentLevel), 0, MakeClass(0, 45));
    propagateBreakFlags(sequence);
  }

  if (!callForm && argc > 0 && !OnCharDevice(fi) && !fi->linearMode) {
    placeScript(fi, 1, level, box, nameSlot, argSlot);
    return;
  }
  encloseCallArguments(fi, box, argumentLevel, uint32_t(level), callForm);
}

void encloseCallArguments(FmtInfo *fi, Box *box, int glyphLevel, uint32_t style, int callForm) {
  int level = ClampLevel(fi, style);
  BoxSlot *nameSlot = &box->children[0];
  BoxSlot *argSlot = &box->children[1];
  Box *args = argSlot->box;
  box->glyphCount = 2;
  box->glyphs = allocSlots(fi, 2);
  BoxSlot *openSlot = &box->glyphs[0];
  BoxSlot *closeSlot = &box->glyphs[1];
  bool tall = !OnCharDevice(fi) &&
              FontMetric(fi, 0, glyphLevel, kMetricHeight) + FontMetric(fi, 0, glyphLevel, kMetricStretch11) <
                  args->height;
  if (tall) {
    int openShape = callForm ? SHAPE_LPAREN : SHAPE_LBRACKET;
    int closeShape = callForm ? SHAPE_RPAREN : SHAPE_RBRACKET;
    int32_t least = fi->device->getMinStretchHeight(fi, openShape, glyphLevel);
    int32_t leastClose = fi->device->getMinStretchHeight(fi, closeShape, glyphLevel);
    if (leastClose > least) least = leastClose;
    int32_t h = args->height > least ? args->height : least;
    Box *open = GlyphBox(fi, openShape, glyphLevel);
    Box *close = GlyphBox(fi, closeShape, glyphLevel);
    fi->device->sizeStretchBox(fi, open, glyphLevel, h);
    fi->device->sizeStretchBox(fi, close, glyphLevel, h);
    open->ascent = close->ascent = args->ascent;
    openSlot->box = open;
    closeSlot->box = close;
    linkPartners(openSlot, closeSlot);
  } else {
    openSlot->box = GlyphBox(fi, callForm ? GLYPH_LPAREN : GLYPH_LBRACKET, glyphLevel);
    closeSlot->box = GlyphBox(fi, callForm ? GLYPH_RPAREN : GLYPH_RBRACKET, glyphLevel);
  }

  if (callForm || OnCharDevice(fi) || fi->linearMode) {
    RowExtent row = alignBoxRow(box);
    box->ascent = row.ascent;
    box->height = row.ascent + row.descent;
  } else {
    // An empty index: the brackets sit where a subscript would.
    placeScript(fi, 1, level, box, nameSlot, openSlot);
    argSlot->dy = openSlot->dy;
    closeSlot->dy = openSlot->dy;
  }

  int32_t pad = Metric(fi, level, kMetricDelimiterPad);
  Box *name = nameSlot->box;
  nameSlot->dx = 0;
  openSlot->dx = name->width;
  argSlot->dx = name->width + pad + openSlot->box->width;
  closeSlot->dx = argSlot->dx + args->width + pad;
  box->width = closeSlot->dx + closeSlot->box->width;
}

namespace {

int StretchedShapeOf(int glyph) {
  switch (glyph) {
    case GLYPH_LPAREN: return SHAPE_LPAREN;
    case GLYPH_RPAREN: return SHAPE_RPAREN;
    case GLYPH_LBRACE: return SHAPE_LBRACE;
    case GLYPH_RBRACE: return SHAPE_RBRACE;
    case GLYPH_LBRACKET: return SHAPE_LBRACKET;
    case GLYPH_RBRACKET: return SHAPE_RBRACKET;
    default: return 0;  // angle brackets are never stretched
  }
}

}  // namespace

void encloseInDelimiters(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch, int skipMetric11) {
  int level = ClampLevel(fi, style);
  int32_t contentWidth = box->width, contentHeight = box->height, contentAscent = box->ascent;
  int32_t pad = Metric(fi, level, kMetricDelimiterPad);
  int32_t threshold = Metric(fi, level, kMetricHeight) + (skipMetric11 ? 0 : Metric(fi, level, kMetricStretch11));

  int openShape = open != 0 ? StretchedShapeOf(open) : 0;
  int closeShape = close != 0 ? StretchedShapeOf(close) : 0;
  int leadShape = openShape != 0 ? openShape : closeShape;
  bool stretched = stretch && leadShape != 0 && threshold < contentHeight &&
                   contentHeight >= fi->device->getMinStretchHeight(fi, leadShape, level);
  Box *openBox = nullptr, *closeBox = nullptr;
  if (stretched) {
    int32_t least = 0;
    for (int shape : {openShape, closeShape}) {
      if (shape == 0) continue;
      int32_t h = fi->device->getMinStretchHeight(fi, shape, level);
      if (h > least) least = h;
    }
    int32_t h = contentHeight > least ? contentHeight : least;
    if (openShape != 0) {
      openBox = GlyphBox(fi, openShape, level);
      fi->device->sizeStretchBox(fi, openBox, level, h);
    }
    if (closeShape != 0) {
      closeBox = GlyphBox(fi, closeShape, level);
      fi->device->sizeStretchBox(fi, closeBox, level, h);
    }
  } else {
    if (open != 0) openBox = GlyphBox(fi, open, level);
    if (close != 0) closeBox = GlyphBox(fi, close, level);
  }

  // The delimiters go first and last among the glyphs.
  int32_t added = (openBox != nullptr) + (closeBox != nullptr);
  int32_t glyphCount = box->glyphCount + added;
  BoxSlot *glyphs = allocSlots(fi, glyphCount);
  int32_t first = openBox != nullptr ? 1 : 0;
  for (int32_t i = 0; i < box->glyphCount; i++) glyphs[first + i] = box->glyphs[i];
  box->glyphs = glyphs;
  box->glyphCount = glyphCount;
  BoxSlot *openSlot = openBox != nullptr ? &glyphs[0] : nullptr;
  BoxSlot *closeSlot = closeBox != nullptr ? &glyphs[glyphCount - 1] : nullptr;
  if (openSlot != nullptr) openSlot->box = openBox;
  if (closeSlot != nullptr) closeSlot->box = closeBox;
  if (openSlot != nullptr && closeSlot != nullptr && stretched) linkPartners(openSlot, closeSlot);

  int32_t openWidth = openBox != nullptr ? openBox->width : 0;
  int32_t closeWidth = closeBox != nullptr ? closeBox->width : 0;
  int32_t shift = pad + openWidth;
  for (int32_t i = 0; i < box->childCount; i++) box->children[i].dx += shift;
  for (int32_t i = first; i < first + glyphCount - added; i++) box->glyphs[i].dx += shift;

  // Delimiters and content share one baseline; the box grows to hold both.
  int32_t ascent = contentAscent, descent = contentHeight - contentAscent;
  for (Box *d : {openBox, closeBox}) {
    if (d == nullptr) continue;
    if (d->ascent > ascent) ascent = d->ascent;
    if (d->height - d->ascent > descent) descent = d->height - d->ascent;
  }
  int32_t down = ascent - contentAscent;
  if (down != 0) {
    for (int32_t i = 0; i < box->childCount; i++) box->children[i].dy += down;
    for (int32_t i = first; i < first + glyphCount - added; i++) box->glyphs[i].dy += down;
  }
  if (openSlot != nullptr) {
    openSlot->dx = 0;
    openSlot->dy = ascent - openBox->ascent;
  }
  if (closeSlot != nullptr) {
    closeSlot->dx = shift + contentWidth + pad;
    closeSlot->dy = ascent - closeBox->ascent;
  }
  box->ascent = ascent;
  box->height = ascent + descent;
  box->width = contentWidth + 2 * pad + openWidth + closeWidth;
}

void encloseInBrackets(FmtInfo *fi, Box *box, uint32_t style, int open, int close, int stretch) {
  encloseInDelimiters(fi, box, style, open, close, stretch, 0);
}

void wrapInParens(FmtInfo *fi, Box *box, uint32_t style) {
  encloseInDelimiters(fi, box, style, GLYPH_LPAREN, GLYPH_RPAREN, 1, 0);
}

void linkPartners(BoxSlot *a, BoxSlot *b) {
  a->box->partner = b;
  b->box->partner = a;
}

bool isAssignmentOperatorCall(DAG dag) { return IsCompoundAssignmentCall(dag); }
