// Printer numbers: integers digit by digit inside a raised token depth (so a
// number cut by the width reads back as one number), rationals, software and
// hardware floats, and complex numbers with the imaginary unit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "interface/print_settings.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/printer_internal.h"

// Decimal digits one limb holds at most, for the truncating mode's estimate.
static constexpr int64_t kDigitsPerLimb = 19;

// ---------------------------------------------------------------------------
// Digits
// ---------------------------------------------------------------------------

// With k >= 0 a point stands before the last k digits.
static void PrintDigitsWithPoint(DAG value, int64_t k, PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  int64_t width = w->width > 0 ? w->width : ctx->width;
  if (ctx->truncating && width > 0 && IsIntegerNode(value)) {
    int64_t n = (int64_t)IntegerNodeLimbs(value);
    if (kDigitsPerLimb * n - kDigitsPerLimb > width)
      value = ScaleIntegerByPowerOfTen(value, -(kDigitsPerLimb * n - width - kDigitsPerLimb));
  }
  int64_t d = IntegerDecimalLength(value);
  if (d < 1) d = 1;
  int64_t e = k >= 0 ? d - k : d;
  if (w->width > 0) {
    int64_t c = w->column, ww = w->width;
    if ((e < ww && c + e > ww) || c >= ww || (c == ww - 1 && e > 1)) BreakContinuedLine(ctx);
  }
  ctx->tokenDepth++;
  char small[24];
  const char *digits;
  if (IsImmediate(value)) {
    int64_t v = ImmediateValue(value);
    snprintf(small, sizeof small, "%llu", (unsigned long long)(v < 0 ? -v : v));
    digits = small;
  } else {
    // The conversion's work space comes from GMP, as division's does.
    RefuseGmpWorkBeyondDataLimit(2.0 * double(IntegerNodeLimbs(value)));
    EnsureGmpScratchBuffer((int32_t)(d + 3));
    char *scratch = CurrentThreadState()->gmpState.scratch;
    GmpFunctionTable.get_str(scratch, 10, NodeMpz(value));
    digits = scratch[0] == '-' ? scratch + 1 : scratch;
  }
  int64_t count = (int64_t)strlen(digits);
  for (int64_t i = 0; i < count; i++) {
    if (k >= 0 && i == count - k) WriterPutChar(w, '.');
    WriterPutChar(w, (unsigned char)digits[i]);
  }
  if (k == 0) WriterPutChar(w, '.');
  ctx->tokenDepth--;
}

void PrintIntegerMagnitude(DAG value, PrintContext *ctx) { PrintDigitsWithPoint(value, -1, ctx); }

void PrintDecimalDigits(DAG value, int64_t k, PrintContext *ctx) { PrintDigitsWithPoint(value, k, ctx); }

void PrintRawInteger(int64_t n, PrintContext *ctx) {
  ctx->tokenDepth++;
  WriterPutInteger(ctx->writer, n);
  ctx->tokenDepth--;
}

// A signed integer inside a raised token depth.
static void PrintSignedInteger(DAG value, PrintContext *ctx) {
  ctx->tokenDepth++;
  if (HasNegativeSign(value) && !IsZeroWord(value)) WriterPutChar(ctx->writer, '-');
  PrintIntegerMagnitude(value, ctx);
  ctx->tokenDepth--;
}

// ---------------------------------------------------------------------------
// Integers and rationals
// ---------------------------------------------------------------------------

void PrintIntegerNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  if (DagType(dag) == INTPOS) {
    PrintIntegerMagnitude(dag, ctx);
    return;
  }
  if (precedence >= 11) {
    PrintParenthesized(dag, ctx, callFlags);
    return;
  }
  WriterPutChar(ctx->writer, '-');
  ctx->tokenDepth++;
  PrintIntegerMagnitude(dag, ctx);
  ctx->tokenDepth--;
}

void PrintRationalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  if (HasNegativeSign(DagOp(dag, 1)) && precedence >= 11) {
    PrintParenthesized(dag, ctx, callFlags);
    return;
  }
  PrintDAGByType(DagOp(dag, 1), kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, '/');
  PrintDAGByType(DagOp(dag, 2), kPrecOperand, ctx, 0);
}

// ---------------------------------------------------------------------------
// Hardware floats
// ---------------------------------------------------------------------------

// The two NaN patterns whose bits, apart from the sign, are all ones.
static bool IsAllOnesPattern(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits & 0x7fffffffffffffffull) == 0x7fffffffffffffffull;
}

static void PrintHFloatCall(const char *sign, const char *name, PrintContext *ctx) {
  PrintToken("HFloat", ctx, 0, kColourNone);
  WriterPutChar(ctx->writer, '(');
  if (sign != nullptr) WriterPutChar(ctx->writer, '-');
  PrintQuotedName(name, '`', ctx, 0);
  WriterPutChar(ctx->writer, ')');
}

void PrintHFloatNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  double d = HFloatValue(dag);
  if (std::isinf(d)) {
    PrintHFloatCall(d < 0 ? "-" : nullptr, "infinity", ctx);
    return;
  }
  if (std::isnan(d) && !IsAllOnesPattern(d)) {
    PrintHFloatCall(nullptr, "undefined", ctx);
    return;
  }
  char text[80];
  FormatHardwareFloat(d, 0, text, sizeof text);
  const char *shown = text;
  char shortened[80];
  if (text[0] == '0' && text[1] == '.' && text[2] != 0) {
    shown = text + 1;
  } else if (text[0] == '-' && text[1] == '0' && text[2] == '.' && text[3] != 0) {
    shortened[0] = '-';
    strcpy(shortened + 1, text + 2);
    shown = shortened;
  }
  PrintToken(shown, ctx, 0, kColourNone);
}

// ---------------------------------------------------------------------------
// Software floats
// ---------------------------------------------------------------------------

bool IsNegativeFloatInfinity(DAG x) {
  return IsType(x, FLOAT) && IsMinusOne(DagOp(x, 1)) && DagOp(x, 2) == InfinityName();
}

static void PrintFloatBody(DAG dag, int precedence, PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  DAG m = DagOp(dag, 1), e = DagOp(dag, 2);
  bool negative = HasNegativeSign(m);
  if (IsType(e, NAME)) {
    if (e != UndefinedName() && e != InfinityName()) KernelException(kMsgInvalidFloat);
    PrintToken("Float", ctx, 0, kColourNone);
    WriterPutChar(w, '(');
    if (e == UndefinedName()) {
      if (!IsOne(m)) {
        PrintDAGByType(m, kPrecOperand, ctx, 0);
        WriterPutChar(w, ',');
      }
      PrintQuotedName("undefined", '`', ctx, 0);
    } else {
      if (negative) WriterPutChar(w, '-');
      PrintQuotedName("infinity", '`', ctx, 0);
    }
    WriterPutChar(w, ')');
    return;
  }
  if (!IsInteger(e) || !IsInteger(m)) KernelException(kMsgInvalidFloat);
  int64_t d = IntegerDecimalLength(m);
  if (d < 1) d = 1;
  // Exponents come as any integer: the tests and the shown exponent e + d are
  // exact in big integers.
  bool scientific;
  if (IsImmediate(e)) {
    int64_t ev = ImmediateValue(e);
    scientific = ev > 0 || ev < -d;
  } else {
    scientific = true;  // beyond 2^62 in magnitude either way
  }
  if (scientific) {
    ctx->tokenDepth++;
    if (negative) WriterPutChar(w, '-');
    WriterPutChar(w, '.');
    PrintIntegerMagnitude(m, ctx);
    WriterPutChar(w, 'e');
    PrintSignedInteger(AddIntegers(e, Newint(d)), ctx);
    ctx->tokenDepth--;
    return;
  }
  if (negative && precedence > 12) {
    PrintParenthesized(dag, ctx, 0);
    return;
  }
  ctx->tokenDepth++;
  if (negative) WriterPutChar(w, '-');
  PrintDecimalDigits(m, -ImmediateValue(e), ctx);
  ctx->tokenDepth--;
}

// A FLOAT's attributes stand after its cached hardware value.
static DAG FloatAttributes(DAG dag) {
  if (DagLength(dag) < 5) return nullptr;
  DAG a = DagOp(dag, 4);
  return (a == nullptr || a == EmptyExpseq) ? nullptr : a;
}

void PrintFloatNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG attributes = ctx->typedForms ? FloatAttributes(dag) : nullptr;
  if (attributes == nullptr) {
    PrintFloatBody(dag, precedence, ctx);
    return;
  }
  PrintToken("setattribute", ctx, 0, kColourNone);
  WriterPutChar(ctx->writer, '(');
  PrintFloatBody(dag, kPrecOperand, ctx);
  WriterPutChar(ctx->writer, ',');
  PrintDAGByType(attributes, kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, ')');
}

// ---------------------------------------------------------------------------
// Complex numbers
// ---------------------------------------------------------------------------

static void PrintImaginaryUnit(PrintContext *ctx) { PrintToken(ImaginaryUnitText(), ctx, 0, kColourNone); }

void PrintComplexNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  if (ctx->typedForms) {
    // Complex(b) reads back as the imaginary b*I; Complex(0, b) would give a
    // float b a float zero real part.
    PrintToken("Complex(", ctx, 0, kColourNone);
    PrintOperandSequence(dag, 1, ",", ctx);
    WriterPutChar(ctx->writer, ')');
    return;
  }
  bool imaginaryOnly = DagLength(dag) == 2 || DagOp(dag, 1) == ImmediateInt(0);
  DAG b = DagOp(dag, DagLength(dag) - 1);
  if (imaginaryOnly) {
    if (IsOne(b)) {
      PrintImaginaryUnit(ctx);
    } else if (IsMinusOne(b)) {
      PrintToken("-", ctx, 0, kColourNone);
      PrintImaginaryUnit(ctx);
    } else {
      PrintDAGByType(b, kPrecOperand, ctx, 0);
      PrintToken("*", ctx, 0, kColourNone);
      PrintImaginaryUnit(ctx);
    }
    return;
  }
  PrintDAGByType(DagOp(dag, 1), kPrecOperand, ctx, 0);
  bool negInfinity = IsNegativeInfinitySum(b);
  bool negative = IsMinusOne(b) || negInfinity || HasNegativeSign(b);
  PrintToken(negative ? "-" : "+", ctx, 0, kColourNone);
  if (!IsOne(b) && !IsMinusOne(b)) {
    DAG magnitude = negInfinity ? InfinityName() : negative ? NegateNumberForPrinting(b) : b;
    PrintDAGByType(magnitude, kPrecOperand, ctx, 0);
    PrintToken("*", ctx, 0, kColourNone);
  }
  PrintImaginaryUnit(ctx);
}
