// The 1-D printer's entry points and core: the print context, the error trap,
// the dispatch on the node type, the parenthesis rule with its precedence
// table, and the printing of operand sequences with their separators.
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/print_settings.h"
#include "numbers/numbers.h"
#include "print/printer_internal.h"
#include "simplify/simplify.h"
#include "store/foreign.h"
#include "tools/debug.h"

const char kMsgUnprintable[] = "unprintable data structure";
const char kMsgInvalidFloat[] = "invalid float structure";
static const char kTwoDimensionalMarker[] = " 2D ";
static const char kAddressFormat[] = "\\%p\\";

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

typedef void (*TypePrinter)(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

static void PrintUnprintable(DAG, int, PrintContext *, uint32_t) { KernelException(kMsgUnprintable); }

// A foreign object prints as its name; the default name, a string, shows its
// text as it is.
static void PrintForeignNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG name = ForeignObjectName(dag);
  if (IsType(name, STRING))
    PrintToken(DagText(name), ctx, 0, kColourNone);
  else
    PrintDAGByType(name, precedence, ctx, callFlags);
}

static constexpr TypePrinter MakeEntry(DagTypeId t) {
  switch (t) {
    case INTNEG:
    case INTPOS: return PrintIntegerNode;
    case RATIONAL: return PrintRationalNode;
    case FLOAT: return PrintFloatNode;
    case HFLOAT: return PrintHFloatNode;
    case COMPLEX: return PrintComplexNode;
    case STRING: return PrintStringNode;
    case NAME: return PrintNameNode;
    case MEMBER: return PrintMemberNode;
    case TABLEREF: return PrintTablerefNode;
    case CATENATE: return PrintCatenateNode;
    case SUM: return PrintSumNode;
    case POLY: return PrintPolyNode;
    case PROD: return PrintProductNode;
    case UNEVAL: return PrintUnevalNode;
    case NOT: return PrintNotNode;
    case DCOLON:
    case POWER:
    case EQUATION:
    case INEQUAT:
    case LESSEQ:
    case LESSTHAN:
    case AND:
    case OR:
    case XOR:
    case IMPLIES:
    case RANGE: return PrintBinaryOperatorNode;
    case FUNCTION: return PrintFunctionNode;
    case EXPSEQ: return PrintExpseqNode;
    case LIST: return PrintListNode;
    case SET: return PrintSetNode;
    case TABLE: return PrintTableNode;
    case RTABLE: return PrintRtableNode;
    case HASHTAB: return PrintHashtabNode;
    case DEBUG: return PrintDebugNode;
    case PROC: return PrintProcNode;
    case MODDEF: return PrintModdefNode;
    case MODULE: return PrintModuleNode;
    case SERIES: return PrintSeriesNode;
    case ZPPOLY: return PrintZppolyNode;
    case SDPOLY: return PrintSdpolyNode;
    case LOCAL: return PrintLocalNode;
    case PARAM: return PrintParamNode;
    case LEXICAL: return PrintLexicalNode;
    case ASSIGN: return PrintAssignNode;
    case FOR: return PrintForNode;
    case IF: return PrintIfNode;
    case TRY: return PrintTryNode;
    case USE: return PrintUseNode;
    case STATSEQ: return PrintStatseqNode;
    case READ:
    case SAVE:
    case STOP:
    case ERROR:
    case RETURN:
    case BREAK:
    case NEXT: return PrintSimpleStatementNode;
    case BINARY:
    case HASH:
    case GARBAGE:
    case CONTROL: return PrintUnprintable;
    case FOREIGN: return PrintForeignNode;
    default: return PrintUnprintable;
  }
}

struct TypePrinterTable {
  TypePrinter entries[kDagTypeCount];
  constexpr TypePrinterTable() : entries() {
    for (int t = 0; t < kDagTypeCount; t++) entries[t] = MakeEntry(DagTypeId(t));
    entries[0] = PrintUnprintable;
    entries[CHECKER_PRIVATE] = PrintUnprintable;
  }
};
static constexpr TypePrinterTable TypePrinters;

// ---------------------------------------------------------------------------
// Precedences
// ---------------------------------------------------------------------------

static int NumberPrecedence(DAG dag, PrintContext *ctx) {
  switch (HeaderType(dag[0])) {
    case INTNEG: return 12;
    case INTPOS: return 18;
    case RATIONAL: return HasNegativeSign(DagOp(dag, 1)) ? 12 : 14;
    case FLOAT:
      if (!HasNegativeSign(DagOp(dag, 1))) return 17;
      return IsNegativeFloatInfinity(dag) ? 17 : 12;
    case HFLOAT: {
      double d = HFloatValue(dag);
      if (d == kIEEENegInfinity) return 17;
      return (d < 0.0 || (d == 0.0 && __builtin_signbit(d))) ? 12 : 17;
    }
    default: {  // COMPLEX
      if (ctx->typedForms) return 17;
      if (DagLength(dag) >= 3) return 13;
      return IsOne(DagOp(dag, 1)) ? 18 : 14;
    }
  }
}

int PrecedenceOf(DAG dag, PrintContext *ctx) {
  if (dag == nullptr) return 18;
  if (IsImmediate(dag)) return DagType(dag) == INTNEG ? 12 : 18;
  switch (HeaderType(dag[0])) {
    case ASSIGN:
    case FOR:
    case STATSEQ: return -1;
    case PROC: return IsArrowProcedure(dag) ? 1 : 18;
    case IMPLIES: return 2;
    case XOR: return 3;
    case OR: return 4;
    case AND: return 5;
    case NOT: return 6;
    case EQUATION:
    case INEQUAT:
    case LESSEQ:
    case LESSTHAN:
    case HASH: return 8;
    case RANGE: return 9;
    case SERIES:
    case ZPPOLY: return 11;
    case INTNEG:
    case INTPOS:
    case RATIONAL:
    case FLOAT:
    case HFLOAT:
    case COMPLEX: return NumberPrecedence(dag, ctx);
    case SUM: return DagLength(dag) == 3 ? OneTermSumPrecedence(dag, ctx) : 13;
    case POLY: return 13;
    case PROD: return 14;
    case POWER: return 15;
    case DCOLON: return 16;
    case MEMBER:
    case TABLEREF: return 17;
    case FUNCTION: return IsType(DagOp(dag, 1), NAME) ? OperatorCallPrecedence(dag, ctx) : 17;
    case STRING:
    case NAME:
    case CATENATE:
    case LIST:
    case LOCAL:
    case PARAM:
    case LEXICAL:
    case SET:
    case MODDEF:
    case RTABLE:
    case MODULE: return 18;
    case FOREIGN: {
      // As the name it prints as; the default name is one token.
      DAG name = ForeignObjectName(dag);
      return IsType(name, STRING) ? 18 : PrecedenceOf(name, ctx);
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The core
// ---------------------------------------------------------------------------

void PrintParenthesized(DAG dag, PrintContext *ctx, uint32_t callFlags) {
  WriterPutChar(ctx->writer, '(');
  PrintDAGByType(dag, kPrecInsideParens, ctx, callFlags & ~kCallBlanks);
  WriterPutChar(ctx->writer, ')');
}

static bool IsStatementType(DagTypeId t) { return t >= ASSIGN && t <= USE; }

void PrintDAGByType(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  _ThreadLocalData *state = CurrentThreadState();
  CheckStackDepth(state);
  // A printed form can be far longer than the structure (shared parts are
  // printed in full each time they appear).
  SafePoint(state);
  if (ctx->addressMode) {
    char text[48];
    snprintf(text, sizeof text, kAddressFormat, (void *)dag);
    PrintToken(text, ctx, 0, kColourNone);
  }
  if (dag == nullptr) return;
  if (precedence > PrecedenceOf(dag, ctx)) {
    PrintParenthesized(dag, ctx, callFlags);
    return;
  }
  OutputWriter *w = ctx->writer;
  if (w->column > w->columnLimit) return;
  DagTypeId type = DagType(dag);
  if (ctx->highlight != nullptr && dag == ctx->highlight && IsStatementType(type)) WriterPutChar(w, -1);
  ctx->nestingDepth++;
  TypePrinters.entries[type](dag, precedence, ctx, callFlags);
  ctx->nestingDepth--;
}

void PrintCommaSeparator(PrintContext *ctx) {
  WriterPutChar(ctx->writer, ',');
  WriterBreakLine(ctx->writer);
}

void PrintSemicolonSeparator(PrintContext *ctx) {
  WriterPutChar(ctx->writer, ';');
  WriterBreakLine(ctx->writer);
}

// indentamount may be as large as INT32_MAX: a step above a deep indent must
// not wrap around to the left margin.
int64_t StepIndent(const PrintContext *ctx, int64_t extra) {
  int64_t a = ctx->indentAmount > 0 ? ctx->indentAmount : 1;
  int64_t v = ctx->baseIndent + a * ((ctx->indent - ctx->baseIndent) / a) + extra;
  return v < ctx->baseIndent ? ctx->baseIndent : v;
}

// Whole steps of indentamount above the base, as the statement layout keeps them.
static int64_t AlignedIndent(PrintContext *ctx) { return StepIndent(ctx, 0); }

void PrintNewline(PrintContext *ctx, int step) {
  if (ctx->indentMode) ctx->indent = StepIndent(ctx, step);
  WriterPutChar(ctx->writer, '\n');
}

static void PrintSeparator(const char *separator, bool statementMode, PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  if (ctx->indentMode && statementMode) {
    WriterPutChar(w, ';');
    ctx->indent = AlignedIndent(ctx);
    WriterPutChar(w, '\n');
    return;
  }
  if (separator == nullptr || separator[0] == 0) return;
  if (separator[0] == ' ') {
    WriterBreakLine(w);
    WriterPutString(w, separator + 1);
  } else if (separator[1] == ' ') {
    WriterPutChar(w, (unsigned char)separator[0]);
    WriterBreakLine(w);
    WriterPutString(w, separator + 2);
  } else if (separator[1] == 0) {
    WriterPutChar(w, (unsigned char)separator[0]);
  } else {
    int64_t length = (int64_t)strlen(separator);
    int64_t a = ctx->indentAmount;
    if (w->width > 0 && w->column + length > (int64_t)w->width - ctx->tokenDepth &&
        length <= (int64_t)w->width - a / 2 - ctx->indent) {
      if (ctx->tokenDepth > 0) WriterPutBackslash(w);
      if (ctx->indentMode) ctx->indent = StepIndent(ctx, a / 2);
      WriterPutChar(w, '\n');
    }
    ctx->tokenDepth++;
    WriterPutEscapedString(w, separator);
    ctx->tokenDepth--;
  }
}

void PrintOperandSequence(DAG node, int64_t start, const char *separator, PrintContext *ctx) {
  int64_t length = (int64_t)DagLength(node);
  if (length <= start) return;
  bool statementMode = IsType(node, STATSEQ);
  int precedence = statementMode ? kPrecStatement : kPrecOperand;
  OutputWriter *w = ctx->writer;
  for (int64_t i = start; i < length; i++) {
    DAG operand = DagOp(node, i);
    if (i > start) {
      if (w->columnLimit != INT32_MAX && w->column > w->columnLimit) return;
      PrintSeparator(separator, statementMode, ctx);
    }
    if (statementMode && ctx->highlight != nullptr && operand == ctx->highlight &&
        !IsStatementType(DagType(operand)))
      WriterPutChar(w, -1);
    PrintDAGByType(operand, precedence, ctx, 0);
  }
}

void PrintElementSequence(DAG elements, const char *separator, PrintContext *ctx) {
  if (!IsType(elements, EXPSEQ)) {
    PrintDAGByType(elements, kPrecAlwaysParens, ctx, 0);
    return;
  }
  if (DagLength(elements) == 2 && IsType(DagOp(elements, 1), FOR)) {
    PrintDAGByType(DagOp(elements, 1), kPrecStatement, ctx, 0);
    return;
  }
  PrintOperandSequence(elements, 1, separator, ctx);
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

static void PrinterWriterError(void *context, const char *message) {
  PrintContext *ctx = static_cast<PrintContext *>(context);
  ctx->errorFn(ctx->userData, message);
}

// Reports the error; the error machinery drops this entry and the jump ends
// at the entry point's trap.
static void PrintErrorHandler(const char *message, void *data) {
  PrintContext *ctx = static_cast<PrintContext *>(data);
  // An interrupt or an expired time limit is not the print's to report: it
  // ends the computation that prints (RunPrint passes it on).
  if (IsStoppingError(CurrentThreadState())) return;
  WriterReportError(ctx->writer, message);
}

static bool InitPrintContext(PrintContext *ctx, int width, uint32_t flags, DAG enclosingProc,
                             PrintPutCharFunction putChar, PrintErrorFunction errorFn, void *userData) {
  memset(ctx, 0, sizeof *ctx);
  ctx->flags = flags;
  ctx->typedRtableCalls = flags & kPrintTypedRtableCalls;
  ctx->escapes = !(flags & kPrintNoEscapes);
  ctx->addressMode = flags & kPrintAddresses;
  ctx->typedForms = flags & kPrintTypedForms;
  ctx->printTildes = flags & kPrintTildes;
  ctx->typesettingTest = flags & kPrintTypesettingTest;
  ctx->protectAssignments = flags & kPrintProtectAssignments;
  ctx->quotingLevel = (flags & kPrintPlain) ? 9999 : (flags & kPrintQuoteLevelOne) ? 1 : 0;
  ctx->procDepth = enclosingProc != nullptr ? 1 : 0;
  ctx->currentProc = enclosingProc;
  ctx->putChar = putChar != nullptr ? putChar : WriterDefaultPutChar;
  ctx->errorFn = errorFn != nullptr ? errorFn : WriterDefaultError;
  ctx->userData = userData;
  ctx->noModulePrefix = flags & kPrintNoModulePrefix;
  ctx->colours = flags & kPrintAnsiColours;
  ctx->longDelimiters = flags & kPrintLongDelimiters;
  // The statement the thread is stopped at in the debugger, not the one it
  // runs now: a listing made during a stop runs the debugger's statements.
  if (flags & kPrintMarkCurrentStatement) {
    ctx->highlight = CurrentThreadState()->stoppedStatement;
    ctx->nameHook = PrintedNameHook;
  }
  uint32_t indentBits = (flags & kPrintIndentMask) >> kPrintIndentShift;
  ctx->indentMode = indentBits != 0;
  ctx->baseIndent = ctx->indent = indentBits != 0 ? int32_t(indentBits) - 1 : 0;
  ctx->currentColour = 0;
  ctx->recordDepth = 0;
  ctx->maxRecordDepth = (flags & kPrintRecordDepth) ? MaxRecordDepthOption() : INT32_MAX;
  ctx->elideBodies = flags & kPrintElideBodies;
  ctx->width = width;
  ctx->truncating = flags & kPrintTruncate;
  ctx->indentAmount = (int32_t)IndentAmountSetting();
  int32_t writerWidth = ctx->truncating ? 0 : width;
  int32_t limit = ctx->truncating ? width : -1;
  ctx->writer = NewOutputWriter(PrinterPutChar, PrinterWriterError, PrinterContinuation, writerWidth,
                                (int32_t)ctx->baseIndent, limit, ctx);
  return ctx->writer != nullptr;
}

// Runs body under the print trap: an error reaches the caller's error function
// and ends the print, never the caller's computation. An interrupt or an
// expired time limit ends both: the caller's computation
// gets it, and the unfinished text is not delivered.
template <class F>
static void RunPrint(PrintContext *ctx, F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = -1;  // entries on the error-procedure stack with ours on top
  int32_t kind = state->ErrorKind;
  state->ErrorKind = kErrorOrdinary;
  int code = RunTrapped([&] {
    PushErrorProc(PrintErrorHandler, ctx, state);
    depth = state->errorProcTop - state->errorProcBase;
    body();
    PopErrorProc(state);
  });
  // A jump that is no error passes the handler by; its entry goes with the print.
  if (code != 0 && code != kJumpError && depth > 0 && state->errorProcTop - state->errorProcBase == depth &&
      state->errorProcTop[-1].callback == PrintErrorHandler && state->errorProcTop[-1].data == ctx)
    PopErrorProc(state);
  DisposeOutputWriter(ctx->writer);
  ctx->writer = nullptr;
  if (code != 0 && code != kJumpError) throw KernelJump{code};
  if (code == kJumpError && IsStoppingError(state)) RethrowLastError();
  state->ErrorKind = kind;
}

static DAG DropTwoDimensionalMarker(DAG dag, uint32_t *flags) {
  if (!IsType(dag, EXPSEQ) || DagLength(dag) < 2) return dag;
  if (!IsNameOf(DagOp(dag, 1), kTwoDimensionalMarker)) return dag;
  *flags |= Word(1) << kPrintIndentShift;
  Word n = DagLength(dag);
  if (n == 3) return DagOp(dag, 2);
  DAG rest = newl2(n - 1, DagTypeBits(EXPSEQ));
  for (Word i = 2; i < n; i++) DagOp(rest, i - 1) = DagOp(dag, i);
  return rest;
}

void PrintKovra(DAG dag, PrintPutCharFunction putChar, PrintErrorFunction errorFn, int width,
                uint32_t flags, DAG enclosingProc, void *userData) {
  dag = DropTwoDimensionalMarker(dag, &flags);
  PrintContext ctx;
  if (!InitPrintContext(&ctx, width, flags, enclosingProc, putChar, errorFn, userData)) return;
  if (ctx.nameHook != nullptr && IsType(dag, NAME)) ctx.nameHook(&ctx, DagText(dag));
  RunPrint(&ctx, [&] { PrintDAGByType(dag, kPrecStatement, &ctx, 0); });
}

void PrintKovraList(DAG dag, int64_t startIndex, const char *separator, PrintPutCharFunction putChar,
                    PrintErrorFunction errorFn, int width, uint32_t flags, DAG enclosingProc,
                    void *userData) {
  PrintContext ctx;
  if (!InitPrintContext(&ctx, width, flags, enclosingProc, putChar, errorFn, userData)) return;
  RunPrint(&ctx, [&] {
    if (IsNode(dag)) PrintOperandSequence(dag, startIndex, separator, &ctx);
    if ((flags & kPrintFinalSeparator) && separator != nullptr) WriterPutString(ctx.writer, separator);
  });
}
