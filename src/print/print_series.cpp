// Printer series and polynomial forms: truncated power series as series(...),
// dense modular polynomials as modp1/modp2(ConvertIn(...)) and sparse
// distributed polynomials as SDMPolynom(...), so they read back as themselves.
#include <cstring>

#include "numbers/numbers.h"
#include "print/printer_internal.h"


static bool IsOrderTerm(DAG c) {
  if (!IsType(c, FUNCTION) || !IsNameOf(DagOp(c, 1), "O")) return false;
  DAG args = DagOp(c, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 2 && IsOne(DagOp(args, 1));
}

// Whether a coefficient after the first writes its own "-" (so no "+" before it).
static bool CoefficientPrintsNegative(DAG c, PrintContext *ctx) {
  if (IsType(c, COMPLEX) && DagLength(c) == 3) return false;
  if (IsType(c, FLOAT) || IsType(c, HFLOAT)) return HasNegativeSign(c) && !IsNegativeInfinityCall(c);
  return PrintsNegative(c, 13, ctx);
}

static void PrintCoefficient(DAG c, PrintContext *ctx) {
  bool negative = (IsType(c, FLOAT) || IsType(c, HFLOAT)) ? HasNegativeSign(c) : PrintsNegative(c, 13, ctx);
  PrintDAGByType(c, negative && !IsType(c, COMPLEX) ? kPrecOperand : 14, ctx, 0);
}

// ---------------------------------------------------------------------------
// SERIES
// ---------------------------------------------------------------------------

static void PrintExpansionPoint(DAG x, PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  if (IsType(x, SUM)) {
    Word n = DagLength(x);
    for (Word i = 1; i + 1 < n; i += 2) {
      if (!IsType(DagOp(x, i), NAME) || !IsOne(DagOp(x, i + 1))) continue;
      PrintDAGByType(DagOp(x, i), 18, ctx, 0);
      WriterPutChar(w, '=');
      // The other terms, negated.
      DAG rest;
      if (n == 5) {
        Word j = i == 1 ? 3 : 1;
        DAG t = DagOp(x, j), c = DagOp(x, j + 1);
        rest = IsOne(c) ? t : new3(DagTypeBits(SUM), t, c);
      } else {
        rest = newl2(n - 2, DagTypeBits(SUM));
        Word k = 1;
        for (Word j = 1; j + 1 < n; j += 2) {
          if (j == i) continue;
          DagOp(rest, k++) = DagOp(x, j);
          DagOp(rest, k++) = DagOp(x, j + 1);
        }
      }
      if (IsInteger(rest) && HasNegativeSign(rest)) {
        PrintDAGByType(NegateNumberForPrinting(rest), kPrecOperand, ctx, 0);
      } else {
        WriterPutChar(w, '-');
        PrintDAGByType(rest, 18, ctx, 0);
      }
      return;
    }
  }
  PrintDAGByType(x, kPrecOperand, ctx, 0);
}

void PrintSeriesNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  OutputWriter *w = ctx->writer;
  DAG x = DagOp(dag, 1);
  Word pairs = (DagLength(dag) - 2) / 2;
  PrintToken("series", ctx, 0, kColourNone);
  WriterPutChar(w, '(');
  bool lastIsOrder = false;
  int64_t lastExponent = 0;
  for (Word k = 0; k < pairs; k++) {
    DAG c = DagOp(dag, 2 + 2 * k);
    int64_t e = (int64_t)dag[3 + 2 * k];
    bool order = IsOrderTerm(c);
    if (k > 0 && !(!order && CoefficientPrintsNegative(c, ctx))) WriterPutChar(w, '+');
    if (order)
      WriterPutString(w, "O(");
    else
      PrintCoefficient(c, ctx);
    if (e != 0) {
      if (!order) WriterPutChar(w, '*');
      PrintDAGByType(x, 15, ctx, 0);
      if (e >= 2) {
        WriterPutChar(w, '^');
        PrintRawInteger(e, ctx);
      } else if (e < 0) {
        WriterPutString(w, "^(");
        PrintRawInteger(e, ctx);
        WriterPutChar(w, ')');
      }
    } else if (order) {
      WriterPutChar(w, '1');
    }
    if (order) WriterPutChar(w, ')');
    lastIsOrder = order;
    lastExponent = e;
  }
  WriterPutChar(w, ',');
  PrintExpansionPoint(x, ctx);
  if (pairs > 0) {
    WriterPutChar(w, ',');
    if (lastIsOrder)
      PrintRawInteger(lastExponent < 0 ? 0 : lastExponent, ctx);
    else
      WriterPutString(w, "infinity");
  }
  WriterPutChar(w, ')');
}

// ---------------------------------------------------------------------------
// ZPPOLY
// ---------------------------------------------------------------------------

// Word-size mode, as the collector, the copier and the .k writer read the node.
static bool HasMachineCoefficients(DAG poly) {
  return ZppolyHasRawCoefficients(poly);
}

// Degree-0-upward coefficients from word 3, highest degree first.
static void PrintModularPolynomial(DAG poly, DAG variable, PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  Word n = DagLength(poly);
  bool machine = HasMachineCoefficients(poly);
  bool first = true;
  for (Word i = n; i-- > 3;) {
    int64_t degree = (int64_t)(i - 3);
    Word word = poly[i];
    bool zero = machine ? word == 0 : IsZeroWord(reinterpret_cast<DAG>(word));
    if (zero) continue;
    if (!first) WriterPutChar(w, '+');
    first = false;
    bool one = machine ? word == 1 : IsOne(reinterpret_cast<DAG>(word));
    bool written = !(one && degree > 0);
    if (written) {
      if (machine)
        WriterPutInteger(w, (int64_t)word);
      else
        PrintDAGByType(reinterpret_cast<DAG>(word), 14, ctx, 0);
    }
    if (degree > 0) {
      if (written) WriterPutChar(w, '*');
      PrintDAGByType(variable, 15, ctx, 0);
      if (degree > 1) {
        WriterPutChar(w, '^');
        PrintRawInteger(degree, ctx);
      }
    }
  }
  if (first) WriterPutChar(w, '0');
}

void PrintZppolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  OutputWriter *w = ctx->writer;
  DAG variables = DagOp(dag, 1);
  bool two = IsType(variables, EXPSEQ) && DagLength(variables) == 3;
  PrintToken(two ? "modp2" : "modp1", ctx, 0, kColourNone);
  PrintToken("(", ctx, 0, kColourNone);
  PrintToken("ConvertIn", ctx, 0, kColourNone);
  PrintToken("(", ctx, 0, kColourNone);
  if (!two) {
    PrintModularPolynomial(dag, variables, ctx);
  } else {
    DAG x = DagOp(variables, 1), y = DagOp(variables, 2);
    bool first = true;
    for (Word i = DagLength(dag); i-- > 3;) {
      DAG c = reinterpret_cast<DAG>(dag[i]);
      int64_t degree = (int64_t)(i - 3);
      if (c == nullptr || IsZeroWord(c) || (IsType(c, ZPPOLY) && DagLength(c) <= 3)) continue;
      if (!first) WriterPutChar(w, '+');
      first = false;
      bool constantOne = IsOne(c) || (IsType(c, ZPPOLY) && DagLength(c) == 4 &&
                                      (HasMachineCoefficients(c) ? c[3] == 1 : IsOne(DagOp(c, 3))));
      bool written = !(constantOne && degree > 0);
      if (written) {
        WriterPutChar(w, '(');
        if (IsType(c, ZPPOLY))
          PrintModularPolynomial(c, y, ctx);
        else
          PrintDAGByType(c, kPrecOperand, ctx, 0);
        WriterPutChar(w, ')');
      }
      if (degree > 0) {
        if (written) WriterPutChar(w, '*');
        PrintDAGByType(x, 15, ctx, 0);
        if (degree > 1) {
          WriterPutChar(w, '^');
          PrintRawInteger(degree, ctx);
        }
      }
    }
    if (first) WriterPutChar(w, '0');
  }
  WriterPutChar(w, ',');
  if (two)
    PrintOperandSequence(variables, 1, ",", ctx);
  else
    PrintDAGByType(variables, kPrecOperand, ctx, 0);
  WriterPutChar(w, ')');
  WriterPutChar(w, ',');
  PrintDAGByType(DagOp(dag, 2), kPrecOperand, ctx, 0);
  WriterPutChar(w, ')');
}

// ---------------------------------------------------------------------------
// SDPOLY
// ---------------------------------------------------------------------------

void PrintSdpolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  OutputWriter *w = ctx->writer;
  DAG variables = DagOp(dag, 1);
  Word nv = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
  auto variable = [&](Word j) { return IsType(variables, EXPSEQ) ? DagOp(variables, j + 1) : variables; };
  PrintToken("SDMPolynom", ctx, 0, kColourNone);
  WriterPutChar(w, '(');
  Word n = DagLength(dag);
  bool first = true;
  for (Word i = 4; i + nv < n; i += nv + 1) {
    DAG c = DagOp(dag, i);
    if (!first && !CoefficientPrintsNegative(c, ctx)) WriterPutChar(w, '+');
    first = false;
    PrintCoefficient(c, ctx);
    for (Word j = 0; j < nv; j++) {
      int64_t e = (int64_t)dag[i + 1 + j];
      if (e == 0) continue;
      WriterPutChar(w, '*');
      PrintDAGByType(variable(j), 15, ctx, 0);
      if (e > 1) {
        WriterPutChar(w, '^');
        PrintRawInteger(e, ctx);
      }
    }
  }
  // The zero polynomial shows 0, so that the text still reads back.
  if (first) WriterPutChar(w, '0');
  WriterPutString(w, ",[");
  for (Word j = 0; j < nv; j++) {
    if (j > 0) WriterPutChar(w, ',');
    PrintDAGByType(variable(j), 15, ctx, 0);
  }
  WriterPutString(w, "])");
}
