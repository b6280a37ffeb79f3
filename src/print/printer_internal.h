// The 1-D printer's private interface: the print context of one entry call,
// the printing precedences and the per-type printers the dispatch calls.
#pragma once

#include <cstdint>

#include "print/print.h"

struct PrintContext {
  // Decoded flags (escapes stored inverted: on when 0x40 is clear).
  bool typedRtableCalls, escapes, addressMode, typedForms, printTildes, typesettingTest,
      protectAssignments;
  int32_t tokenDepth;
  int32_t nestingDepth;
  int32_t quotingLevel;
  int32_t procDepth;
  DAG currentProc;
  PrintPutCharFunction putChar;
  PrintErrorFunction errorFn;
  void *userData;
  OutputWriter *writer;
  bool noModulePrefix, colours, longDelimiters;
  DAG highlight;
  bool indentMode;
  int64_t baseIndent, indent;  // wide: indentamount may be INT32_MAX at any depth
  int32_t currentColour;
  bool colourPending;
  int64_t recordDepth, maxRecordDepth;
  bool elideBodies;
  int32_t width;
  bool truncating;
  uint32_t flags;
  int32_t indentAmount;  // `indentamount`, read once per call
  // The debugger's printing (flag 0x8000): procedure names go through its
  // hook, which records the last one here.
  DAG (*nameHook)(PrintContext *context, const char *text);
  DAG printedName;
};

// Required precedences.
constexpr int kPrecInsideParens = -100;
constexpr int kPrecStatement = -1;
constexpr int kPrecOperand = 0;
constexpr int kPrecAlwaysParens = 100;

// callFlags bits.
constexpr uint32_t kCallBlanks = 0x1;
constexpr uint32_t kCallElementwise = 0x2;
constexpr uint32_t kCallNoBlankBefore = 0x4;
constexpr uint32_t kCallNoBlankAfter = 0x8;
constexpr uint32_t kCallOptionalSpace = 0x10;

// Colour roles.
constexpr int kColourNone = -1;
constexpr int kColourReset = 0;
constexpr int kColourInternal = 10;
constexpr int kColourKeyword = 13;
constexpr int kColourDeclaration = 14;
constexpr int kColourControl = 15;
constexpr int kColourErrorKeyword = 16;
constexpr int kColourName = 18;
constexpr int kColourString = 19;
constexpr int kColourContinuation = 24;

extern const char kMsgUnprintable[];
extern const char kMsgInvalidFloat[];

// Core (printer.cpp).
void PrintDAGByType(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintOperandSequence(DAG node, int64_t start, const char *separator, PrintContext *ctx);
void PrintParenthesized(DAG dag, PrintContext *ctx, uint32_t callFlags);
int PrecedenceOf(DAG dag, PrintContext *ctx);
void PrintCommaSeparator(PrintContext *ctx);
void PrintSemicolonSeparator(PrintContext *ctx);
void PrintNewline(PrintContext *ctx, int step);
// base + a·((indent − base)/a) + extra with a = indentamount (1 when 0),
// never below base.
int64_t StepIndent(const PrintContext *ctx, int64_t extra);
// The elements of a LIST, SET, call or index: one FOR loop at -1, else the
// operands of the sequence with the separator.
void PrintElementSequence(DAG elements, const char *separator, PrintContext *ctx);

// Tokens, names and strings (print_tokens.cpp).
void PrintToken(const char *text, PrintContext *ctx, uint32_t tokenFlags, int colour);
void PrintQuotedName(const char *text, int quoteChar, PrintContext *ctx, uint32_t callFlags);
bool BreakLineBeforeToken(PrintContext *ctx, int64_t length, bool halfStepAlways);
void BreakContinuedLine(PrintContext *ctx);
void WriteColourEscape(PrintContext *ctx, int role);
void PrinterPutChar(void *context, int ch);
void PrinterContinuation(void *context);
void PrintNameNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintStringNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintMemberNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
// The X of an attribute equation `modulename` = X of a NAME, or null.
DAG FindModuleNameAttribute(DAG name);

// Numbers (print_numbers.cpp).
void PrintIntegerMagnitude(DAG value, PrintContext *ctx);
void PrintDecimalDigits(DAG value, int64_t k, PrintContext *ctx);
void PrintRawInteger(int64_t n, PrintContext *ctx);
void PrintIntegerNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintRationalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintFloatNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintHFloatNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintComplexNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
bool IsNegativeFloatInfinity(DAG x);

// Operators (print_operators.cpp).
// Float(-infinity) or HFloat(-infinity): calls whose sign stands inside.
bool IsNegativeInfinityCall(DAG x);
bool PrintsNegative(DAG x, int p, PrintContext *ctx);
int OneTermSumPrecedence(DAG sum, PrintContext *ctx);
void PrintProductFactor(DAG base, DAG exponent, PrintContext *ctx, uint32_t callFlags);
void PrintSumNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintPolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintProductNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintBinaryOperatorNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintNotNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintCatenateNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintTablerefNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintUnevalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Calls (print_calls.cpp).
int OperatorCallPrecedence(DAG call, PrintContext *ctx);
int PrintOperatorCall(DAG call, int own, int required, PrintContext *ctx, uint32_t callFlags);
bool ElementwiseToOperatorForm(DAG *slot);
void PrintFunctionNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Procedures and statements (print_procedures.cpp).
bool IsArrowProcedure(DAG proc);
void PrintProcNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintLocalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintParamNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintLexicalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintAssignNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintForNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintIfNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintTryNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintUseNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintSimpleStatementNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintStatseqNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Modules and records (print_modules.cpp).
DAG ModuleItem(DAG module, Word i);
DAG MakeStaticDeclaration(DAG x);
void PrintModdefNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintModuleNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Series and polynomial forms (print_series.cpp).
void PrintSeriesNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintZppolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintSdpolyNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Collections (print_collections.cpp).
void PrintExpseqNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintListNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintSetNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintHashtabNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintTableNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
void PrintDebugNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);

// Rtables (print_rtables.cpp).
void PrintRtableNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags);
// The rtable's nonzero entries as equations index = value in index order: for
// the printer through its trapping fetch, the index of a one-dimensional
// rtable a single integer; otherwise through the accessors, the index the
// simplified index sequence.
DAG ListRtableEntriesInIndexOrder(DAG rtable, bool forPrint);

// The text of a NAME, or null for anything else.
inline const char *NameText(DAG x) { return IsType(x, NAME) ? DagText(x) : nullptr; }
inline bool IsNameOf(DAG x, const char *text) {
  const char *t = NameText(x);
  return t != nullptr && __builtin_strcmp(t, text) == 0;
}
inline bool IsOne(DAG x) { return x == ImmediateInt(1); }
inline bool IsMinusOne(DAG x) { return x == ImmediateInt(-1); }
