// Printer calls: the generic head(arguments) form, calls of operator names in
// the operator's own notation (inert, neutral and compound-assignment
// operators, the dot product, composition, the set operators ...) and
// elementwise calls rewritten into the operator's node with the suffix "~".
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "print/printer_internal.h"

static const char kEndOfParametersText[] = " $";
static const char kElementwiseHead[] = "~";

static const char *const kCompoundAssignmentNames[] = {
    "+=", "-=", "*=", "/=", ".=", ",=", "^=", "||=", "and=", "or=", "xor=", "implies=",
    "intersect=", "minus=", "mod=", "union=",
};

static bool IsCompoundAssignmentName(const char *text) {
  if (text[0] == '&') return false;
  for (const char *name : kCompoundAssignmentNames)
    if (strcmp(text, name) == 0) return true;
  return false;
}

static Word ArgumentCount(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
}

static DAG Argument(DAG call, Word i) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? DagOp(args, i) : args;
}

bool IsCompoundAssignmentCall(DAG node) {
  if (!IsType(node, FUNCTION) || !IsType(DagOp(node, 1), NAME)) return false;
  return ArgumentCount(node) == 2 && IsCompoundAssignmentName(DagText(DagOp(node, 1)));
}

static bool Is(const char *text, const char *name) { return strcmp(text, name) == 0; }

static bool IsNumberNode(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG || t == RATIONAL || t == FLOAT || t == HFLOAT;
}

static bool IsTypesettingMi(DAG head) {
  DAG module = GetModuleNameAttribute(head);
  return IsNameOf(module, "Typesetting");
}

// The precedence of a call of a NAME head, by the head's text and argument count.
static int CallPrecedenceByName(const char *h, Word n, DAG call, PrintContext *ctx, uint32_t callFlags) {
  if (Is(h, "$")) return (n == 1 || n == 2) ? 7 : 17;
  if (n == 2 && (Is(h, "%+") || Is(h, "%-"))) return 13;
  if (n == 2 && (Is(h, "%*") || Is(h, "%.") || Is(h, "%/"))) return 14;
  if (n == 2 && Is(h, "%^")) return 15;
  if (IsNeutralOperatorName(h)) return (n == 2 && Is(h, "&*")) ? 14 : 16;
  if (n == 2 && IsCompoundAssignmentName(h)) return -1;
  if (n == 1 && (Is(h, "++") || Is(h, "--") || Is(h, "+=") || Is(h, "-="))) return 12;
  if (Is(h, ".") && (n == 2 || (n >= 3 && !(callFlags & kCallElementwise)))) return 14;
  if (Is(h, "<,>") || Is(h, "<|>")) return 16;
  if (Is(h, "@") && (n == 2 || (n >= 3 && !(callFlags & kCallElementwise)))) return 14;
  if (n == 2 && Is(h, "@@")) return 15;
  if (n == 2 && Is(h, "implies")) return 2;
  if (n == 2 && Is(h, "in")) return 8;
  if (n >= 2 && Is(h, "intersect")) return 14;
  if (n == 2 && Is(h, "minus")) return 13;
  if (n == 2 && Is(h, "mod")) return 10;
  if (n == 2 && Is(h, "subset")) return 9;
  if (n >= 2 && Is(h, "union")) return 13;
  return 17;
}

int OperatorCallPrecedence(DAG call, PrintContext *ctx) {
  return CallPrecedenceByName(DagText(DagOp(call, 1)), ArgumentCount(call), call, ctx, 0);
}

static void PrintArgumentList(DAG call, PrintContext *ctx) {
  WriterPutChar(ctx->writer, '(');
  DAG args = DagOp(call, 2);
  if (IsType(args, EXPSEQ))
    PrintElementSequence(args, ",", ctx);
  else
    PrintDAGByType(args, kPrecAlwaysParens, ctx, 0);
  WriterPutChar(ctx->writer, ')');
}

// Blanks on both sides / a blank after only, with the caller's suffix bit.
static uint32_t Blanks(uint32_t callFlags) { return (callFlags & kCallElementwise) | kCallBlanks; }
static uint32_t After(uint32_t callFlags) { return Blanks(callFlags) | kCallNoBlankBefore; }

// first <op> second at the given precedences.
static void PrintInfix(DAG call, const char *token, int left, int right, uint32_t tokenFlags, int colour,
                       PrintContext *ctx) {
  PrintDAGByType(Argument(call, 1), left, ctx, 0);
  PrintToken(token, ctx, tokenFlags, colour);
  PrintDAGByType(Argument(call, 2), right, ctx, 0);
}

static void PrintRtableCall(DAG call, int own, PrintContext *ctx) {
  Word n = ArgumentCount(call);
  DAG kind = n >= 3 ? Argument(call, 3) : nullptr;
  const char *open = nullptr;
  if (IsNameOf(kind, "Array") || IsNameOf(kind, "ARRAY"))
    open = "Array(%id = ";
  else if (IsNameOf(kind, "Matrix") || IsNameOf(kind, "MATRIX"))
    open = "Matrix(%id = ";
  else if (IsNameOf(kind, "VECTOR") || (NameText(kind) != nullptr && strncmp(NameText(kind), "Vector", 6) == 0))
    open = "Vector(%id = ";
  WriterPutString(ctx->writer, open != nullptr ? open : "_rtable[");
  PrintDAGByType(Argument(call, 1), own, ctx, 0);
  WriterPutChar(ctx->writer, open != nullptr ? ')' : ']');
}

int PrintOperatorCall(DAG call, int own, int required, PrintContext *ctx, uint32_t callFlags) {
  DAG head = DagOp(call, 1);
  const char *h = DagText(head);
  Word n = ArgumentCount(call);
  own = CallPrecedenceByName(h, n, call, ctx, callFlags);
  if (Is(h, "$") && n == 1) {
    PrintToken("$", ctx, After(callFlags), kColourNone);
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
  } else if (Is(h, "$") && n == 2) {
    PrintInfix(call, "$", own, own, Blanks(callFlags), kColourNone, ctx);
  } else if (n == 2 && (Is(h, "%+") || Is(h, "%-"))) {
    DAG second = Argument(call, 2);
    bool floatLead = IsType(second, SUM) && DagLength(second) >= 3 && IsType(DagOp(second, 2), FLOAT) &&
                     HasNegativeSign(DagOp(DagOp(second, 2), 1));
    PrintInfix(call, h, own + 1, floatLead ? own + 3 : own + 1, Blanks(callFlags), kColourNone, ctx);
  } else if (n == 2 && (Is(h, "%*") || Is(h, "%.") || Is(h, "%/") || Is(h, "%^"))) {
    PrintInfix(call, h, own + 1, own + 1, Blanks(callFlags), kColourNone, ctx);
  } else if (IsNeutralOperatorName(h)) {
    if (n == 1) {
      PrintToken(h, ctx, After(callFlags), kColourNone);
      PrintDAGByType(Argument(call, 1), own, ctx, 0);
    } else if (n == 2) {
      PrintInfix(call, h, own + 1, own + 1, Blanks(callFlags), kColourNone, ctx);
    } else {
      if (callFlags & kCallElementwise) {
        PrintToken("`~`", ctx, 0, kColourNone);
        WriterPutChar(ctx->writer, '[');
        PrintToken(h, ctx, 0, kColourNone);
        WriterPutChar(ctx->writer, ']');
      } else {
        PrintToken(h, ctx, 0, kColourNone);
      }
      PrintArgumentList(call, ctx);
    }
  } else if (n == 2 && IsCompoundAssignmentName(h)) {
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    WriterBreakLine(ctx->writer);
    PrintToken(h, ctx, 0, kColourNone);
    WriterBreakLine(ctx->writer);
    PrintDAGByType(Argument(call, 2), kPrecOperand, ctx, 0);
  } else if (n == 1 && (Is(h, "++") || Is(h, "--"))) {
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    PrintToken(h, ctx, 0, kColourNone);
  } else if (n == 1 && (Is(h, "+=") || Is(h, "-="))) {
    PrintToken(Is(h, "+=") ? "++" : "--", ctx, 0, kColourNone);
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
  } else if (Is(h, ".") && own == 14) {
    if (required > 13) {
      PrintParenthesized(call, ctx, callFlags);
      return own;
    }
    DAG first = Argument(call, 1);
    if (IsNumberNode(first))
      PrintParenthesized(first, ctx, 0);
    else
      PrintDAGByType(first, 14, ctx, 0);
    for (Word i = 2; i <= n; i++) {
      PrintToken(".", ctx, Blanks(callFlags), kColourNone);
      DAG a = Argument(call, i);
      if (IsNumberNode(a) && i < n)
        PrintParenthesized(a, ctx, 0);
      else
        PrintDAGByType(a, 15, ctx, 0);
    }
  } else if (Is(h, "<,>") || Is(h, "<|>")) {
    bool bar = Is(h, "<|>");
    WriterPutChar(ctx->writer, '<');
    for (Word i = 1; i <= n; i++) {
      if (i > 1) PrintToken(bar ? "|" : ",", ctx, bar ? Blanks(0) : After(0), kColourNone);
      PrintDAGByType(Argument(call, i), 8, ctx, 0);
    }
    WriterPutChar(ctx->writer, '>');
  } else if (Is(h, "@") && own == 14) {
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    for (Word i = 2; i <= n; i++) {
      PrintToken("@", ctx, callFlags & (kCallBlanks | kCallElementwise | kCallNoBlankBefore | kCallNoBlankAfter),
                 kColourNone);
      PrintDAGByType(Argument(call, i), own + 1, ctx, kCallOptionalSpace);
    }
  } else if (n == 2 && Is(h, "@@")) {
    if (required == own) {
      PrintParenthesized(call, ctx, callFlags);
      return own;
    }
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    PrintToken("@@", ctx, callFlags & kCallElementwise, kColourNone);
    PrintDAGByType(Argument(call, 2), own, ctx, kCallOptionalSpace);
  } else if (n == 2 && Is(h, "Float") && IsInteger(Argument(call, 1)) && IsImmediate(Argument(call, 2))) {
    PrintDAGByType(newFLOAT(Argument(call, 1), Argument(call, 2)), own, ctx, 0);
  } else if (Is(h, "RTABLE") && ctx->typedRtableCalls && n >= 1 && IsInteger(Argument(call, 1))) {
    PrintRtableCall(call, own, ctx);
  } else if (n == 1 && Is(h, "factorial")) {
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    PrintToken("!", ctx, callFlags & kCallElementwise ? kCallElementwise | kCallNoBlankBefore | kCallNoBlankAfter : 0,
               kColourNone);
  } else if (n == 2 && Is(h, "implies")) {
    PrintInfix(call, "implies", own, own + 1, Blanks(callFlags), kColourKeyword, ctx);
  } else if (n == 2 && Is(h, "in")) {
    if (required == own) {
      PrintParenthesized(call, ctx, callFlags);
      return own;
    }
    PrintInfix(call, "in", own, own + 1, Blanks(callFlags), kColourKeyword, ctx);
  } else if (n >= 2 && (Is(h, "intersect") || Is(h, "union"))) {
    PrintDAGByType(Argument(call, 1), own, ctx, 0);
    for (Word i = 2; i <= n; i++) {
      PrintToken(h, ctx, Blanks(callFlags), kColourKeyword);
      PrintDAGByType(Argument(call, i), own + 1, ctx, 0);
    }
  } else if (n == 2 && Is(h, "minus")) {
    PrintInfix(call, "minus", own, own + 1, Blanks(callFlags), kColourKeyword, ctx);
  } else if (n == 2 && (Is(h, "mod") || Is(h, "subset"))) {
    if (required == own) {
      PrintParenthesized(call, ctx, callFlags);
      return own;
    }
    PrintInfix(call, h, own, own, Blanks(callFlags), kColourKeyword, ctx);
  } else if (Is(h, "mi") && ctx->typesettingTest && IsTypesettingMi(head)) {
    DAG args = DagOp(call, 2);
    if (n == 1 && IsType(Argument(call, 1), STRING))
      PrintQuotedName(DagText(Argument(call, 1)), '`', ctx, 0);
    else
      PrintDAGByType(args, required, ctx, 0);
  } else {
    return 0;
  }
  return own == 0 ? 1 : own;
}

// ---------------------------------------------------------------------------
// Elementwise calls
// ---------------------------------------------------------------------------

static DAG Pair(DagTypeId type, DAG a, DAG b) { return new3(DagTypeBits(type), a, b); }

static DAG SumOf(DAG l, DAG cl, DAG r, DAG cr) {
  if (r == nullptr) return new3(DagTypeBits(SUM), l, cl);
  DAG s = newl2(5, DagTypeBits(SUM));
  DagOp(s, 1) = l;
  DagOp(s, 2) = cl;
  DagOp(s, 3) = r;
  DagOp(s, 4) = cr;
  return s;
}

static DAG ProductOf(DAG l, DAG r, DAG er) {
  DAG p = newl2(5, DagTypeBits(PROD));
  DagOp(p, 1) = l;
  DagOp(p, 2) = ImmediateInt(1);
  DagOp(p, 3) = r;
  DagOp(p, 4) = er;
  return p;
}

// The arguments [from, to) as one operand: the argument itself when there is
// exactly one, else a new sequence of them.
static DAG OperandOf(DAG args, Word from, Word to) {
  if (to - from == 1) return DagOp(args, from);
  if (to == from) return EmptyExpseq;
  DAG s = newl2(to - from + 1, DagTypeBits(EXPSEQ));
  for (Word i = from; i < to; i++) DagOp(s, i - from + 1) = DagOp(args, i);
  return s;
}

static DAG CallOf(DAG op, DAG l, DAG r) {
  if (r == nullptr) return newFUNCTION(op, l);
  return newFUNCTION(op, new3(DagTypeBits(EXPSEQ), l, r));
}

bool ElementwiseToOperatorForm(DAG *slot) {
  DAG node = *slot;
  if (!IsType(node, FUNCTION)) return false;
  DAG head = DagOp(node, 1);
  if (!IsType(head, TABLEREF) || !IsNameOf(DagOp(head, 1), kElementwiseHead)) return false;
  DAG index = DagOp(head, 2);
  DAG op;
  if (IsType(index, EXPSEQ)) {
    if (DagLength(index) != 2) return false;
    op = DagOp(index, 1);
  } else {
    op = index;
  }
  DagTypeId ot = IsNode(op) ? HeaderType(op[0]) : INTPOS;
  if (ot != NAME && ot != LOCAL && ot != PARAM && ot != LEXICAL) return false;
  DAG args = DagOp(node, 2);
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  Word n = DagLength(args), marker = 0;
  for (Word i = 1; i < n; i++)
    if (IsNameOf(DagOp(args, i), kEndOfParametersText)) {
      marker = i;
      break;
    }
  if (marker == 0 || ot != NAME) {
    *slot = newFUNCTION(op, DagOp(node, 2));
    return true;
  }
  DAG l = OperandOf(args, 1, marker);
  DAG r = OperandOf(args, marker + 1, n);
  bool hasRight = r != EmptyExpseq;
  const char *t = DagText(op);
  DAG result = nullptr;
  DAG one = ImmediateInt(1), minusOne = ImmediateInt(-1);
  if (Is(t, "+")) {
    result = hasRight ? SumOf(l, one, r, one) : SumOf(l, one, nullptr, nullptr);
  } else if (Is(t, "-")) {
    result = hasRight ? SumOf(l, one, r, minusOne) : SumOf(l, minusOne, nullptr, nullptr);
  } else if (!hasRight) {
    if (Is(t, "not"))
      result = new2(DagTypeBits(NOT), l);
    else if (Is(t, "$") || IsNeutralOperatorName(t) || Is(t, "factorial"))
      result = CallOf(op, l, nullptr);
  } else if (Is(t, "*")) {
    result = ProductOf(l, r, one);
  } else if (Is(t, "/")) {
    result = ProductOf(l, r, minusOne);
  } else if (Is(t, "^")) {
    result = Pair(POWER, l, r);
  } else if (Is(t, "::")) {
    result = Pair(DCOLON, l, r);
  } else if (Is(t, "=")) {
    result = Pair(EQUATION, l, r);
  } else if (Is(t, "<")) {
    result = Pair(LESSTHAN, l, r);
  } else if (Is(t, "<=")) {
    result = Pair(LESSEQ, l, r);
  } else if (Is(t, "<>")) {
    result = Pair(INEQUAT, l, r);
  } else if (Is(t, ">")) {
    result = Pair(LESSTHAN, r, l);
  } else if (Is(t, ">=")) {
    result = Pair(LESSEQ, r, l);
  } else if (Is(t, "and")) {
    result = Pair(AND, l, r);
  } else if (Is(t, "or")) {
    result = Pair(OR, l, r);
  } else if (Is(t, "xor")) {
    result = Pair(XOR, l, r);
  } else if (Is(t, "||")) {
    result = Pair(CATENATE, l, r);
  } else {
    static const char *const binaryCalls[] = {".", "@", "@@", "implies", "in", "intersect", "minus", "mod",
                                              "subset", "union", "%+", "%-", "%*", "%.", "%/", "$"};
    bool known = IsNeutralOperatorName(t);
    for (const char *name : binaryCalls) known = known || Is(t, name);
    if (known) result = CallOf(op, l, r);
  }
  if (result == nullptr) return false;
  *slot = result;
  return true;
}

// ---------------------------------------------------------------------------
// FUNCTION nodes
// ---------------------------------------------------------------------------

static void PrintGenericCall(DAG dag, PrintContext *ctx, uint32_t callFlags) {
  PrintDAGByType(DagOp(dag, 1), 17, ctx, 0);
  if (callFlags & kCallElementwise) WriterPutChar(ctx->writer, '~');
  PrintArgumentList(dag, ctx);
}

void PrintFunctionNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG attributes = nullptr;
  if (ctx->typedForms && DagLength(dag) > 3 && DagOp(dag, 3) != nullptr && DagOp(dag, 3) != EmptyExpseq)
    attributes = DagOp(dag, 3);
  if (attributes != nullptr) {
    PrintToken("setattribute", ctx, 0, kColourNone);
    WriterPutChar(ctx->writer, '(');
    PrintGenericCall(dag, ctx, callFlags);
    WriterPutChar(ctx->writer, ',');
    PrintDAGByType(attributes, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, ')');
    return;
  }
  DAG head = DagOp(dag, 1);
  if (IsType(head, NAME)) {
    if (PrintOperatorCall(dag, PrecedenceOf(dag, ctx), precedence, ctx, callFlags) != 0) return;
  } else {
    DAG rewritten = dag;
    if (ElementwiseToOperatorForm(&rewritten)) {
      ctx->nestingDepth--;
      PrintDAGByType(rewritten, precedence, ctx, callFlags | kCallElementwise);
      ctx->nestingDepth++;
      return;
    }
  }
  PrintGenericCall(dag, ctx, callFlags);
}
