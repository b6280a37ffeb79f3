// Printer procedures and statements: procedures in keyword and arrow form,
// their parameter lists and remember entries, LOCAL, PARAM and LEXICAL
// references by their declared names, and every statement node, laid out one
// per line in indentation mode and on one logical line otherwise.
#include <cstring>

#include "eval/execution.h"
#include "interface/print_settings.h"
#include "parse/parse.h"
#include "print/printer_internal.h"

static const char kEndOfParametersText[] = " $";

// ---------------------------------------------------------------------------
// Layout terms
// ---------------------------------------------------------------------------

static void Blank(PrintContext *ctx) { WriterBreakLine(ctx->writer); }
static void Open(PrintContext *ctx) {
  if (ctx->indentMode) PrintNewline(ctx, ctx->indentAmount); else Blank(ctx);
}
static void Close(PrintContext *ctx) {
  if (ctx->indentMode) PrintNewline(ctx, -ctx->indentAmount); else Blank(ctx);
}
static void Next(PrintContext *ctx) {
  if (ctx->indentMode) PrintNewline(ctx, 0); else Blank(ctx);
}
static void Keyword(const char *text, int colour, PrintContext *ctx) { PrintToken(text, ctx, 0, colour); }
static bool LongDelimiters(PrintContext *ctx) { return ctx->longDelimiters || LongDelimSetting() != 0; }
static bool IsEmptyDeclaration(DAG x) { return x == nullptr || x == EmptyExpseq; }
static bool IsStatement(DAG x) { return IsNode(x) && HeaderType(x[0]) >= ASSIGN && HeaderType(x[0]) <= USE; }

static void PrintBody(DAG body, PrintContext *ctx, uint32_t callFlags) {
  if (ctx->highlight != nullptr && body == ctx->highlight && !IsStatement(body)) WriterPutChar(ctx->writer, -1);
  if (ctx->elideBodies) {
    PrintToken("...", ctx, callFlags, kColourNone);
    return;
  }
  PrintDAGByType(body, kPrecStatement, ctx, 0);
  if (TrailingSemicolonSetting() != 0) PrintToken(";", ctx, 0, kColourNone);
}

static Word OperandCount(DAG x) { return IsType(x, EXPSEQ) ? DagLength(x) - 1 : (x == nullptr ? 0 : 1); }
static DAG OperandAt(DAG x, Word i) { return IsType(x, EXPSEQ) ? DagOp(x, i) : x; }

// ---------------------------------------------------------------------------
// Procedures
// ---------------------------------------------------------------------------

static DAG ProcWord(DAG proc, Word i) { return DagLength(proc) > i ? DagOp(proc, i) : nullptr; }
static DAG ReturnType(DAG proc) { return DagLength(proc) > 11 ? DagOp(proc, 11) : nullptr; }

static bool SequenceHasName(DAG seq, const char *text) {
  for (Word i = 1; i <= OperandCount(seq); i++)
    if (IsNameOf(OperandAt(seq, i), text)) return true;
  return false;
}

bool IsArrowProcedure(DAG proc) {
  if (!IsType(proc, PROC) || DagLength(proc) < 10) return false;
  DAG options = ProcWord(proc, 3);
  if (IsEmptyDeclaration(options)) return false;
  DAG seq = ProcedureOptionsToSeq(options, 1);
  if (!SequenceHasName(seq, "operator") || !SequenceHasName(seq, "arrow")) return false;
  DAG body = ProcWord(proc, 5);
  while (IsType(body, STATSEQ) && DagLength(body) == 2) body = DagOp(body, 1);
  if (IsStatement(body)) {
    DagTypeId t = HeaderType(body[0]);
    if (t != ASSIGN && t != FOR && t != IF && t != TRY) return false;
  }
  return IsEmptyDeclaration(ProcWord(proc, 7)) && IsEmptyDeclaration(ProcWord(proc, 6)) &&
         IsEmptyDeclaration(ReturnType(proc));
}

static void PrintParameterList(DAG proc, PrintContext *ctx) {
  DAG params = ProcWord(proc, 1);
  Word n = OperandCount(params);
  int64_t k = DagLength(proc) > 9 && IsType(ProcWord(proc, 9), BINARY) ? PositionalParameterCount(proc) : (int64_t)n;
  bool marker = k >= 1 && (Word)k <= n && IsNameOf(OperandAt(params, k), kEndOfParametersText);
  bool printed = false;
  for (Word i = 1; i <= n; i++) {
    if (marker && (int64_t)i == k) continue;
    // The skipped marker leaves no separator of its own: "x, {y := 1}, $".
    if (printed) {
      WriterPutChar(ctx->writer, ',');
      Blank(ctx);
    }
    if ((int64_t)i == k + 1) WriterPutChar(ctx->writer, '{');
    PrintDAGByType(OperandAt(params, i), kPrecInsideParens, ctx, 0);
    printed = true;
  }
  if ((int64_t)n > k) WriterPutChar(ctx->writer, '}');
  if (marker) {
    if (printed) {
      WriterPutChar(ctx->writer, ',');
      Blank(ctx);
    }
    WriterPutChar(ctx->writer, '$');
  }
}

static void PrintRememberEntries(DAG name, DAG table, PrintContext *ctx) {
  if (!IsType(table, HASHTAB)) return;
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG key = reinterpret_cast<DAG>(pair[0]);
    WriterPutChar(ctx->writer, ';');
    Blank(ctx);
    PrintDAGByType(name, kPrecOperand, ctx, 0);
    if (IsType(key, DCOLON)) {
      WriterPutChar(ctx->writer, '[');
      PrintDAGByType(DagOp(key, 1), kPrecInsideParens, ctx, 0);
      WriterPutString(ctx->writer, "](");
      PrintDAGByType(DagOp(key, 2), kPrecInsideParens, ctx, 0);
      WriterPutChar(ctx->writer, ')');
    } else {
      // A sequence key prints as any sequence does, elements after ", ".
      WriterPutChar(ctx->writer, '(');
      PrintDAGByType(key, kPrecInsideParens, ctx, 0);
      WriterPutChar(ctx->writer, ')');
    }
    Blank(ctx);
    PrintToken(":=", ctx, 0, kColourNone);
    Blank(ctx);
    PrintDAGByType(reinterpret_cast<DAG>(pair[1]), kPrecOperand, ctx, 0);
  }
}

static void PrintDeclaration(const char *keyword, DAG items, PrintContext *ctx) {
  Keyword(keyword, kColourDeclaration, ctx);
  Blank(ctx);
  if (IsType(items, LIST)) items = DagOp(items, 1);
  if (IsType(items, EXPSEQ))
    PrintOperandSequence(items, 1, ", ", ctx);
  else
    PrintDAGByType(items, kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, ';');
  Next(ctx);
}

static void PrintArrowProcedure(DAG proc, PrintContext *ctx, uint32_t callFlags) {
  DAG params = ProcWord(proc, 1);
  bool paren = !(IsType(params, NAME) || (OperandCount(params) == 1 && IsType(OperandAt(params, 1), NAME)));
  if (paren) WriterPutChar(ctx->writer, '(');
  PrintParameterList(proc, ctx);
  if (paren) WriterPutChar(ctx->writer, ')');
  Blank(ctx);
  WriterPutString(ctx->writer, "->");
  Blank(ctx);
  DAG locals = ProcWord(proc, 2);
  if (!IsEmptyDeclaration(locals)) {
    Keyword("local", kColourDeclaration, ctx);
    Blank(ctx);
    PrintDAGByType(locals, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, ';');
    Blank(ctx);
  }
  DAG body = ProcWord(proc, 5);
  if (ctx->elideBodies) {
    PrintToken("...", ctx, callFlags, kColourNone);
    return;
  }
  int p = 1;
  if (IsType(body, FOR))
    p = kPrecInsideParens;
  else if (IsType(body, IF) || IsType(body, TRY) ||
           (IsType(body, EXPSEQ) && DagLength(body) == 2 && IsType(DagOp(body, 1), FOR)))
    p = kPrecOperand;
  PrintDAGByType(body, p, ctx, 0);
}

static void PrintKeywordProcedure(DAG proc, PrintContext *ctx, uint32_t callFlags) {
  Keyword("proc", kColourKeyword, ctx);
  if (ctx->indentMode) {
    WriterPutChar(ctx->writer, '(');
    Blank(ctx);
    PrintParameterList(proc, ctx);
    Blank(ctx);
    WriterPutChar(ctx->writer, ')');
  } else {
    Blank(ctx);
    WriterPutChar(ctx->writer, '(');
    PrintParameterList(proc, ctx);
    WriterPutChar(ctx->writer, ')');
  }
  DAG returnType = ReturnType(proc);
  if (!IsEmptyDeclaration(returnType)) {
    if (ctx->indentMode) Blank(ctx);
    PrintToken("::", ctx, 0, kColourNone);
    if (ctx->indentMode) Blank(ctx);
    PrintDAGByType(returnType, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, ';');
  }
  Open(ctx);
  DAG locals = ProcWord(proc, 2), globals = ProcWord(proc, 7), options = ProcWord(proc, 3),
      description = ProcWord(proc, 6);
  if (!IsEmptyDeclaration(locals)) PrintDeclaration("local", locals, ctx);
  if (!IsEmptyDeclaration(globals)) PrintDeclaration("global", globals, ctx);
  if (!IsEmptyDeclaration(options)) {
    DAG seq = ProcedureOptionsToSeq(options, 1);
    if (OperandCount(seq) > 0) PrintDeclaration(OperandCount(seq) == 1 ? "option" : "options", seq, ctx);
  }
  if (!IsEmptyDeclaration(description)) PrintDeclaration("description", description, ctx);
  DAG body = ProcWord(proc, 5);
  if (!IsEmptyDeclaration(body)) {
    PrintBody(body, ctx, callFlags);
    Close(ctx);
  } else if (ctx->indentMode) {
    Close(ctx);
  }
  Keyword("end", kColourKeyword, ctx);
  if (LongDelimiters(ctx)) {
    Blank(ctx);
    Keyword("proc", kColourKeyword, ctx);
  }
}

void PrintProcNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG saved = ctx->currentProc;
  bool outermost = ctx->procDepth == 0;
  ctx->procDepth++;
  ctx->currentProc = dag;
  if (IsArrowProcedure(dag))
    PrintArrowProcedure(dag, ctx, callFlags);
  else
    PrintKeywordProcedure(dag, ctx, callFlags);
  ctx->procDepth--;
  ctx->currentProc = saved;
  if (outermost && IsType(saved, NAME)) PrintRememberEntries(saved, GetRememberTable(dag), ctx);
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

// The name a declaration stands for: its left side when typed or defaulted,
// the first name of a list.
static DAG DeclaredName(DAG d) {
  for (int i = 0; i < 8; i++) {
    if (IsType(d, DCOLON) || IsType(d, ASSIGN))
      d = DagOp(d, 1);
    else if (IsType(d, LIST) && OperandCount(DagOp(d, 1)) > 0)
      d = OperandAt(DagOp(d, 1), 1);
    else
      break;
  }
  return d;
}

static void PrintIndexedInternal(const char *name, int colour, int64_t n, PrintContext *ctx) {
  PrintToken(name, ctx, 0, colour);
  WriterPutChar(ctx->writer, '[');
  PrintRawInteger(n, ctx);
  WriterPutChar(ctx->writer, ']');
}

static DAG NthLocal(DAG def, int64_t n) {
  if (n < 1) return nullptr;
  Word k = (Word)n;
  const Word words[4] = {2, 4, 10, 11};
  int parts = IsType(def, MODDEF) ? (DagLength(def) > 11 ? 4 : 2) : 1;
  for (int p = 0; p < parts; p++) {
    DAG seq = DagLength(def) > words[p] ? DagOp(def, words[p]) : nullptr;
    if (IsType(seq, LIST)) seq = DagOp(seq, 1);
    Word count = IsEmptyDeclaration(seq) ? 0 : OperandCount(seq);
    if (k <= count) return OperandAt(seq, k);
    k -= count;
  }
  return nullptr;
}

void PrintLocalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  int64_t n = ReferenceIndex(dag);
  DAG def = ctx->currentProc;
  DAG local = (IsType(def, PROC) || IsType(def, MODDEF)) && ctx->procDepth > 0 ? NthLocal(def, n) : nullptr;
  if (local != nullptr) {
    PrintDAGByType(DeclaredName(local), precedence, ctx, callFlags);
    return;
  }
  PrintIndexedInternal("_loc", kColourInternal, n, ctx);
}

static const char *const kSpecialParameterNames[11] = {
    "thisproc", "_noptions", "_options", "_nrest", "_rest", "_nparams",
    "_params", "_nresults", "procname", "_passed", "_npassed",
};

void PrintParamNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  int64_t n = ReferenceIndex(dag);
  DAG def = ctx->currentProc;
  if (IsType(def, PROC) && ctx->procDepth > 0 && n > 0) {
    DAG params = DagOp(def, 1);
    if ((Word)n <= OperandCount(params)) {
      PrintDAGByType(DeclaredName(OperandAt(params, n)), precedence, ctx, callFlags);
      return;
    }
  }
  if (n >= -10 && n <= 0) {
    PrintToken(kSpecialParameterNames[n + 10], ctx, 0, kColourName);
    return;
  }
  PrintIndexedInternal("_passed", kColourNone, n, ctx);
}

void PrintLexicalNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  int64_t n = ReferenceIndex(dag);
  DAG def = ctx->currentProc;
  if (IsType(def, PROC) && ctx->procDepth > 0 && DagLength(def) > 8) {
    DAG pairs = DagOp(def, 8);
    Word i = 2 * (Word)(n < 0 ? -n : n);
    if (i >= 2 && i <= OperandCount(pairs)) {
      DAG entry = OperandAt(pairs, i);
      DagTypeId t = DagType(entry);
      if (IsNode(entry) && (t == LOCAL || t == PARAM || t == LEXICAL || t == MODULE)) entry = OperandAt(pairs, i - 1);
      PrintDAGByType(entry, precedence, ctx, callFlags);
      return;
    }
  }
  PrintIndexedInternal("_lex", kColourInternal, n, ctx);
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

static bool HasNameAttribute(DAG name, const char *text) {
  if (!IsType(name, NAME)) return false;
  DAG a = DagOp(name, 2);
  if (IsNameOf(a, text)) return true;
  if (!IsType(a, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(a); i++)
    if (IsNameOf(DagOp(a, i), text)) return true;
  return false;
}

static void PrintQuotedNameCall(const char *function, DAG name, const char *close, PrintContext *ctx) {
  WriterPutString(ctx->writer, function);
  WriterPutString(ctx->writer, "('");
  PrintDAGByType(name, kPrecOperand, ctx, 0);
  WriterPutString(ctx->writer, close);
}

void PrintAssignNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG lhs = DagOp(dag, 1), rhs = DagOp(dag, 2);
  bool outside = ctx->procDepth <= 0;
  bool protectedName = ctx->protectAssignments && outside && HasNameAttribute(lhs, "protected");
  if (protectedName) PrintQuotedNameCall("unprotect", lhs, "'); ", ctx);
  PrintDAGByType(lhs, precedence, ctx, 0);
  Blank(ctx);
  PrintToken(":=", ctx, 0, kColourNone);
  Blank(ctx);
  if (rhs == lhs && ctx->quotingLevel < 1) {
    WriterPutChar(ctx->writer, '\'');
    PrintDAGByType(rhs, kPrecOperand, ctx, 0);
    WriterPutChar(ctx->writer, '\'');
  } else if (outside && IsType(rhs, PROC)) {
    DAG saved = ctx->currentProc;
    ctx->currentProc = lhs;
    PrintDAGByType(rhs, kPrecOperand, ctx, 0);
    ctx->currentProc = saved;
  } else {
    PrintDAGByType(rhs, kPrecOperand, ctx, 0);
  }
  if (ctx->typedForms && outside && IsType(lhs, NAME)) {
    DAG a = DagOp(lhs, 2);
    if (!IsEmptyDeclaration(a) && !IsNameOf(a, "protected")) {
      WriterPutString(ctx->writer, "; ");
      PrintToken("setattribute", ctx, 0, kColourNone);
      WriterPutString(ctx->writer, "('");
      PrintDAGByType(lhs, kPrecOperand, ctx, 0);
      WriterPutString(ctx->writer, "',");
      PrintDAGByType(a, kPrecOperand, ctx, 0);
      WriterPutChar(ctx->writer, ')');
      return;
    }
  }
  if (protectedName) {
    WriterPutString(ctx->writer, "; ");
    PrintQuotedNameCall("protect", lhs, "')", ctx);
  }
}

static void PrintLoopEnd(DAG until, PrintContext *ctx) {
  if (until == nullptr || IsNameOf(until, "false")) {
    if (LongDelimiters(ctx)) {
      Keyword("end", kColourKeyword, ctx);
      Blank(ctx);
      Keyword("do", kColourKeyword, ctx);
    } else {
      Keyword("od", kColourKeyword, ctx);
    }
    return;
  }
  Keyword("until", kColourKeyword, ctx);
  Blank(ctx);
  PrintDAGByType(until, kPrecOperand, ctx, 0);
}

void PrintForNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  bool inForm = n <= 6;
  DAG variable = DagOp(dag, 1);
  DAG whileCond, body, until;
  bool started = false;  // a clause stands before the next keyword
  auto clause = [&](const char *keyword, DAG value) {
    if (started) Blank(ctx);
    Keyword(keyword, kColourKeyword, ctx);
    Blank(ctx);
    PrintDAGByType(value, kPrecOperand, ctx, 0);
    started = true;
  };
  if (!IsEmptyDeclaration(variable) || inForm) clause("for", variable);
  if (inForm) {
    clause("in", DagOp(dag, 2));
    whileCond = DagOp(dag, 3);
    body = DagOp(dag, 4);
    until = n > 5 ? DagOp(dag, 5) : nullptr;
  } else {
    DAG from = DagOp(dag, 2), by = DagOp(dag, 3), to = DagOp(dag, 4);
    if (!IsOne(from) && !IsEmptyDeclaration(from)) clause("from", from);
    if (!IsOne(by) && !IsEmptyDeclaration(by)) clause("by", by);
    if (!IsEmptyDeclaration(to)) clause("to", to);
    whileCond = DagOp(dag, 5);
    body = DagOp(dag, 6);
    until = n > 7 ? DagOp(dag, 7) : nullptr;
  }
  if (!IsEmptyDeclaration(whileCond) && !IsNameOf(whileCond, "true")) clause("while", whileCond);
  if (started) Blank(ctx);
  Keyword("do", kColourKeyword, ctx);
  Open(ctx);
  PrintBody(body, ctx, callFlags);
  Close(ctx);
  PrintLoopEnd(until, ctx);
}

void PrintIfNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  if (n == 3 && precedence < 0 && (IsType(DagOp(dag, 2), BREAK) || IsType(DagOp(dag, 2), NEXT))) {
    PrintDAGByType(DagOp(dag, 2), kPrecStatement, ctx, 0);
    Blank(ctx);
    Keyword("if", kColourControl, ctx);
    Blank(ctx);
    PrintDAGByType(DagOp(dag, 1), kPrecOperand, ctx, 0);
    return;
  }
  Word i = 1;
  for (; i + 1 < n; i += 2) {
    if (i > 1) Close(ctx);
    Keyword(i == 1 ? "if" : "elif", kColourKeyword, ctx);
    Blank(ctx);
    PrintDAGByType(DagOp(dag, i), kPrecOperand, ctx, 0);
    Blank(ctx);
    Keyword("then", kColourKeyword, ctx);
    Open(ctx);
    PrintBody(DagOp(dag, i + 1), ctx, callFlags);
  }
  if (i < n) {
    Close(ctx);
    Keyword("else", kColourKeyword, ctx);
    Open(ctx);
    PrintBody(DagOp(dag, i), ctx, callFlags);
  }
  Close(ctx);
  if (LongDelimiters(ctx)) {
    Keyword("end", kColourKeyword, ctx);
    Blank(ctx);
    Keyword("if", kColourKeyword, ctx);
  } else {
    Keyword("fi", kColourKeyword, ctx);
  }
}

static void PrintKeywordAndOperand(const char *keyword, int colour, DAG dag, PrintContext *ctx) {
  Keyword(keyword, colour, ctx);
  if (DagLength(dag) < 2) return;
  DAG operand = DagOp(dag, 1);
  if (IsEmptyDeclaration(operand)) return;
  Blank(ctx);
  PrintDAGByType(operand, kPrecOperand, ctx, 0);
}

void PrintTryNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Word n = DagLength(dag);
  Keyword("try", kColourErrorKeyword, ctx);
  Open(ctx);
  PrintBody(DagOp(dag, 1), ctx, callFlags);
  Word i = 2;
  for (; i + 1 < n; i += 2) {
    Close(ctx);
    Keyword("catch", kColourErrorKeyword, ctx);
    DAG strings = DagOp(dag, i);
    if (!IsEmptyDeclaration(strings)) {
      Blank(ctx);
      PrintDAGByType(strings, kPrecOperand, ctx, 0);
    }
    PrintToken(":", ctx, 0, kColourNone);
    Open(ctx);
    PrintBody(DagOp(dag, i + 1), ctx, callFlags);
  }
  if (i < n) {
    Close(ctx);
    Keyword("finally", kColourErrorKeyword, ctx);
    Open(ctx);
    PrintBody(DagOp(dag, i), ctx, callFlags);
  }
  Close(ctx);
  Keyword("end", kColourErrorKeyword, ctx);
  if (LongDelimiters(ctx)) {
    Blank(ctx);
    Keyword("try", kColourErrorKeyword, ctx);
  }
}

void PrintUseNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  Keyword("use", kColourKeyword, ctx);
  Blank(ctx);
  PrintDAGByType(DagOp(dag, 1), 0, ctx, 0);
  Blank(ctx);
  Keyword("in", kColourKeyword, ctx);
  Open(ctx);
  PrintBody(DagOp(dag, 2), ctx, callFlags);
  Close(ctx);
  Keyword("end", kColourKeyword, ctx);
  if (LongDelimiters(ctx)) {
    Blank(ctx);
    Keyword("use", kColourKeyword, ctx);
  }
}

void PrintSimpleStatementNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  switch (HeaderType(dag[0])) {
    case READ: PrintKeywordAndOperand("read", kColourKeyword, dag, ctx); break;
    case SAVE: PrintKeywordAndOperand("save", kColourKeyword, dag, ctx); break;
    case STOP: Keyword("quit", kColourControl, ctx); break;
    case ERROR: PrintKeywordAndOperand("error", kColourErrorKeyword, dag, ctx); break;
    case RETURN: PrintKeywordAndOperand("return", kColourControl, dag, ctx); break;
    case BREAK: PrintKeywordAndOperand("break", kColourControl, dag, ctx); break;
    case NEXT: PrintKeywordAndOperand("next", kColourControl, dag, ctx); break;
    default: break;
  }
}

void PrintStatseqNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintOperandSequence(dag, 1, "; ", ctx);
}
