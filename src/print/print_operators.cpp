// Printer operators: sums with their signs, products as quotients, powers,
// relations, logic, ranges, type tests, concatenation, indexing and
// unevaluation quotes, with the parentheses their precedences ask for.
#include <cmath>
#include <cstring>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "print/printer_internal.h"

// ---------------------------------------------------------------------------
// Signs
// ---------------------------------------------------------------------------

static bool IsImaginaryOnly(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2; }

// Float(-infinity) and HFloat(-infinity) print as calls that carry the sign
// inside: a sum still needs its operator before them.
bool IsNegativeInfinityCall(DAG x) {
  if (IsType(x, HFLOAT)) return std::isinf(HFloatValue(x)) && HFloatValue(x) < 0;
  return IsNegativeFloatInfinity(x);
}

bool PrintsNegative(DAG x, int p, PrintContext *ctx) {
  while (IsType(x, SUM) && DagLength(x) == 3) {
    DAG t = DagOp(x, 1), c = DagOp(x, 2);
    if (IsOne(t))
      x = c;
    else if (IsOne(c))
      x = t;
    else
      break;
  }
  if (!IsNode(x)) return HasNegativeSign(x);
  DagTypeId type = HeaderType(x[0]);
  if (type == COMPLEX) {
    if (ctx->typedForms) return false;
    DAG first = DagOp(x, 1);
    return HasNegativeSign(first) && !IsNegativeInfinityCall(first);
  }
  if ((type == PROD || type == SUM) && DagLength(x) >= 3 && IsImaginaryOnly(DagOp(x, 1))) {
    if (type == PROD && HasNegativeSign(DagOp(x, 2))) return false;
    if (ctx->typedForms) return false;
    if (!HasNegativeSign(DagOp(DagOp(x, 1), 1))) return false;
    return !IsType(DagOp(x, 2), RATIONAL);
  }
  if (!HasNegativeSign(x)) return false;
  if (type == HFLOAT) return !IsNegativeInfinityCall(x);
  if (type != FLOAT) return true;
  if (p > 12) return false;
  return !IsNegativeInfinityCall(x);
}

int OneTermSumPrecedence(DAG sum, PrintContext *ctx) {
  DAG t = DagOp(sum, 1), c = DagOp(sum, 2);
  if (IsOne(c)) return PrecedenceOf(t, ctx);
  if (IsOne(t)) return PrecedenceOf(c, ctx);
  return PrintsNegative(c, kPrecOperand, ctx) ? 12 : 14;
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

static bool IsCallOf(DAG x, const char *name) { return IsType(x, FUNCTION) && IsNameOf(DagOp(x, 1), name); }

// The token flags of an operator written between operands.
static uint32_t OperatorFlags(uint32_t callFlags) {
  return callFlags & (kCallBlanks | kCallElementwise | kCallNoBlankBefore | kCallNoBlankAfter);
}

static void PrintAbsoluteExponent(DAG e, PrintContext *ctx) {
  PrintToken("^", ctx, 0, kColourNone);
  PrintDAGByType(NegateNumberForPrinting(e), 15, ctx, 0);
}

void PrintProductFactor(DAG base, DAG exponent, PrintContext *ctx, uint32_t callFlags) {
  uint32_t flags = OperatorFlags(callFlags);
  if (IsOne(exponent)) {
    PrintToken("*", ctx, flags, kColourNone);
    bool tight = IsCallOf(base, "%*") || IsCallOf(base, "%.") || IsCallOf(base, "%/");
    PrintDAGByType(base, tight ? 15 : 14, ctx, 0);
  } else if (HasNegativeSign(exponent)) {
    PrintToken("/", ctx, flags, kColourNone);
    PrintDAGByType(base, 15, ctx, 0);
    if (!IsMinusOne(exponent)) PrintAbsoluteExponent(exponent, ctx);
  } else {
    PrintToken("*", ctx, flags, kColourNone);
    PrintDAGByType(base, 15, ctx, 0);
    PrintToken("^", ctx, 0, kColourNone);
    PrintDAGByType(exponent, 15, ctx, 0);
  }
}

void PrintProductNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  if (n < 3) return;
  DAG b = DagOp(dag, 1), e = DagOp(dag, 2);
  const int own = 14;
  if (IsOne(e)) {
    if (n == 3)
      PrintDAGByType(b, precedence, ctx, 0);
    else if (IsCallOf(b, "."))
      PrintDAGByType(b, 13, ctx, 0);
    else
      PrintDAGByType(b, IsType(b, PROD) ? own + 1 : own, ctx, 0);
  } else if (HasNegativeSign(e)) {
    WriterPutString(ctx->writer, "1/");
    PrintDAGByType(b, 15, ctx, 0);
    if (!IsMinusOne(e)) PrintAbsoluteExponent(e, ctx);
  } else {
    PrintDAGByType(b, 15, ctx, 0);
    PrintToken("^", ctx, 0, kColourNone);
    PrintDAGByType(e, 15, ctx, 0);
  }
  for (Word i = 3; i + 1 < n; i += 2) PrintProductFactor(DagOp(dag, i), DagOp(dag, i + 1), ctx, callFlags | kCallOptionalSpace);
}

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

static bool IsPlainNumberNode(DAG t) {
  if (IsImmediate(t)) return true;
  DagTypeId type = HeaderType(t[0]);
  return type == INTNEG || type == INTPOS || type == RATIONAL || type == FLOAT;
}

// c*t for a coefficient already written: "*" t, or the factors of a product t.
static void PrintTermAfterCoefficient(DAG t, PrintContext *ctx) {
  if (IsType(t, PROD)) {
    for (Word i = 1; i + 1 < DagLength(t); i += 2) PrintProductFactor(DagOp(t, i), DagOp(t, i + 1), ctx, 0);
    return;
  }
  PrintToken("*", ctx, 0, kColourNone);
  PrintDAGByType(t, 14, ctx, 0);
}

static void PrintNegatedTerm(DAG t, PrintContext *ctx, uint32_t callFlags) {
  if (PrintsNegative(t, 14, ctx))
    PrintParenthesized(t, ctx, 0);
  else
    PrintDAGByType(t, 14, ctx, callFlags);
}

// A product whose first factor is a complex number with both parts negative.
static bool StartsWithNegativeComplex(DAG t) {
  if (!IsType(t, PROD) || DagLength(t) < 3 || !IsOne(DagOp(t, 2))) return false;
  DAG z = DagOp(t, 1);
  return IsType(z, COMPLEX) && DagLength(z) == 3 && HasNegativeSign(DagOp(z, 1)) && HasNegativeSign(DagOp(z, 2));
}

void PrintSumNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  if (n < 3) return;
  const int own = 13;
  bool single = n == 3;
  DAG t = DagOp(dag, 1), c = DagOp(dag, 2);
  if (IsOne(c)) {
    if ((callFlags & kCallElementwise) && single) {
      PrintToken("+", ctx, callFlags | kCallNoBlankBefore, kColourNone);
      PrintDAGByType(t, 13, ctx, 0);
    } else if (single) {
      PrintDAGByType(t, precedence, ctx, 0);
    } else if (IsPlainNumberNode(t)) {
      PrintDAGByType(t, kPrecOperand, ctx, 0);
    } else {
      PrintDAGByType(t, IsType(t, SUM) ? own + 1 : own, ctx, 0);
    }
  } else if (IsMinusOne(c)) {
    PrintToken("-", ctx, callFlags | kCallNoBlankBefore, kColourNone);
    PrintNegatedTerm(t, ctx, 0);
  } else {
    PrintDAGByType(c, kPrecOperand, ctx, 0);
    PrintTermAfterCoefficient(t, ctx);
  }
  for (Word i = 3; i + 1 < n; i += 2) {
    t = DagOp(dag, i);
    c = DagOp(dag, i + 1);
    if (IsOne(c)) {
      if (StartsWithNegativeComplex(t)) {
        PrintToken("-", ctx, 0, kColourNone);
        DAG copy = ShallowCopyDag(t);
        DagOp(copy, 1) = NegateNumberForPrinting(DagOp(t, 1));
        PrintDAGByType(copy, kPrecOperand, ctx, 0);
      } else if (PrintsNegative(t, precedence, ctx)) {
        PrintDAGByType(t, kPrecOperand, ctx, callFlags);
      } else {
        PrintToken("+", ctx, OperatorFlags(callFlags), kColourNone);
        bool inert = IsCallOf(t, "%+") || IsCallOf(t, "%-");
        PrintDAGByType(t, inert ? own + 1 : own, ctx, kCallOptionalSpace);
      }
    } else if (IsMinusOne(c)) {
      PrintToken("-", ctx, OperatorFlags(callFlags), kColourNone);
      PrintNegatedTerm(t, ctx, kCallOptionalSpace);
    } else {
      if (PrintsNegative(c, precedence, ctx)) {
        PrintDAGByType(c, kPrecOperand, ctx, 0);
      } else {
        WriterPutChar(ctx->writer, '+');
        PrintDAGByType(c, own, ctx, 0);
      }
      PrintTermAfterCoefficient(t, ctx);
    }
  }
}

void PrintPolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG sum = PolyDisplaySum(dag);
  if (sum == nullptr) sum = ExpandPoly(dag, 0);
  if (IsType(sum, SUM))
    PrintSumNode(sum, precedence, ctx, callFlags);
  else
    PrintDAGByType(sum, precedence, ctx, callFlags);
}

// ---------------------------------------------------------------------------
// Two-operand operators
// ---------------------------------------------------------------------------

struct BinaryOperatorForm {
  const char *token;
  int precedence;
  bool blanks;         // the operator stands between breakable blanks
  bool nonAssociative; // an operand of equal precedence is parenthesised
  bool rightOptionalSpace;
  int colour;
};

static const BinaryOperatorForm *BinaryForm(DagTypeId type) {
  static const BinaryOperatorForm dcolon{"::", 16, false, true, true, kColourNone};
  static const BinaryOperatorForm power{"^", 15, false, true, true, kColourNone};
  static const BinaryOperatorForm inequat{"<>", 8, true, true, false, kColourNone};
  static const BinaryOperatorForm lesseq{"<=", 8, true, true, false, kColourNone};
  static const BinaryOperatorForm lessthan{"<", 8, true, true, false, kColourNone};
  static const BinaryOperatorForm implies{"implies", 2, true, true, false, kColourKeyword};
  static const BinaryOperatorForm range{"..", 9, true, true, false, kColourNone};
  static const BinaryOperatorForm equation{"=", 8, true, true, false, kColourNone};
  static const BinaryOperatorForm andForm{"and", 5, true, false, false, kColourKeyword};
  static const BinaryOperatorForm orForm{"or", 4, true, false, false, kColourKeyword};
  static const BinaryOperatorForm xorForm{"xor", 3, true, false, false, kColourKeyword};
  switch (type) {
    case DCOLON: return &dcolon;
    case POWER: return &power;
    case INEQUAT: return &inequat;
    case LESSEQ: return &lesseq;
    case LESSTHAN: return &lessthan;
    case IMPLIES: return &implies;
    case RANGE: return &range;
    case EQUATION: return &equation;
    case AND: return &andForm;
    case OR: return &orForm;
    case XOR: return &xorForm;
    default: return nullptr;
  }
}

// With typed forms, a node carrying attributes in a further word.
static DAG ExtraAttributes(DAG dag, Word plainLength, PrintContext *ctx) {
  if (!ctx->typedForms || DagLength(dag) <= plainLength) return nullptr;
  DAG a = DagOp(dag, plainLength);
  return (a == nullptr || a == EmptyExpseq) ? nullptr : a;
}

template <class F>
static void WithAttributeForm(DAG attributes, PrintContext *ctx, F &&body) {
  if (attributes == nullptr) {
    body();
    return;
  }
  PrintToken("setattribute", ctx, 0, kColourNone);
  WriterPutChar(ctx->writer, '(');
  body();
  WriterPutChar(ctx->writer, ',');
  PrintDAGByType(attributes, kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, ')');
}

void PrintBinaryOperatorNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DagTypeId type = HeaderType(dag[0]);
  const BinaryOperatorForm *form = BinaryForm(type);
  int own = form->precedence;
  if (form->nonAssociative && precedence == own) {
    PrintParenthesized(dag, ctx, callFlags);
    return;
  }
  DAG attributes = type == EQUATION ? ExtraAttributes(dag, 3, ctx) : nullptr;
  WithAttributeForm(attributes, ctx, [&] {
    PrintDAGByType(DagOp(dag, 1), own, ctx, 0);
    uint32_t flags = OperatorFlags(callFlags) | (form->blanks ? kCallBlanks : 0);
    PrintToken(form->token, ctx, flags, form->colour);
    PrintDAGByType(DagOp(dag, 2), own, ctx, form->rightOptionalSpace ? kCallOptionalSpace : 0);
  });
}

void PrintNotNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintToken("not", ctx, (callFlags & kCallElementwise) | kCallBlanks | kCallNoBlankBefore, kColourKeyword);
  PrintDAGByType(DagOp(dag, 1), 6, ctx, 0);
}

void PrintCatenateNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG left = DagOp(dag, 1), right = DagOp(dag, 2);
  DagTypeId lt = DagType(left);
  if (IsNode(left) && (lt == NAME || lt == TABLEREF || lt == CATENATE || lt == FUNCTION || lt == LOCAL || lt == PARAM))
    PrintDAGByType(left, kPrecInsideParens, ctx, 0);
  else
    PrintParenthesized(left, ctx, 0);
  PrintToken("||", ctx, OperatorFlags(callFlags) | kCallBlanks, kColourNone);
  DagTypeId rt = DagType(right);
  bool bare = IsImmediate(right) ? rt == INTPOS : (rt == INTPOS || rt == NAME || rt == LOCAL || rt == PARAM);
  if (bare)
    PrintDAGByType(right, kPrecInsideParens, ctx, 0);
  else
    PrintParenthesized(right, ctx, 0);
}

void PrintTablerefNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG attributes = ExtraAttributes(dag, 3, ctx);
  WithAttributeForm(attributes, ctx, [&] {
    PrintDAGByType(DagOp(dag, 1), 17, ctx, 0);
    WriterPutChar(ctx->writer, '[');
    PrintElementSequence(DagOp(dag, 2), ",", ctx);
    WriterPutChar(ctx->writer, ']');
  });
}

void PrintUnevalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  WriterPutChar(ctx->writer, '\'');
  DAG x = DagOp(dag, 1);
  if (IsType(x, EXPSEQ))
    PrintOperandSequence(x, 1, ",", ctx);
  else
    PrintOperandSequence(dag, 1, ",", ctx);
  WriterPutChar(ctx->writer, '\'');
}
