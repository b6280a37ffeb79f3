// Printer modules and records: modules through their ModulePrint or
// ModuleDeconstruct member, records as Record(...) with their fields, and
// every other module as its definition, "module" ... "end", with its members'
// values when the definition has no body.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/print_settings.h"
#include "modules/modules.h"
#include "print/printer_internal.h"

static const char kStaticName[] = "static";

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
static bool IsEmptyDeclaration(DAG x) { return x == nullptr || x == EmptyExpseq; }
static Word Count(DAG x) { return IsType(x, EXPSEQ) ? DagLength(x) - 1 : (IsEmptyDeclaration(x) ? 0 : 1); }
static DAG At(DAG x, Word i) { return IsType(x, EXPSEQ) ? DagOp(x, i) : x; }
static DAG Word_(DAG x, Word i) { return DagLength(x) > i ? DagOp(x, i) : nullptr; }

DAG ModuleItem(DAG module, Word i) {
  if (DagLength(module) > i) return DagOp(module, i);
  DAG def = DagOp(module, 2);
  if (IsType(def, MODDEF) && DagLength(def) > i) return DagOp(def, i);
  return EmptyExpseq;
}

// x::static, or x::static(t) for a typed x.
DAG MakeStaticDeclaration(DAG x) {
  DAG s = naminstall(kStaticName);
  if (IsType(x, DCOLON)) return new3(DagTypeBits(DCOLON), DagOp(x, 1), newFUNCTION(s, new2(DagTypeBits(EXPSEQ), DagOp(x, 2))));
  if (IsType(x, NAME)) x = newLocalName(DagText(x), nullptr, EmptyExpseq);
  return new3(DagTypeBits(DCOLON), x, s);
}

DAG StaticMemberDecl(DAG entry) {
  DAG s = naminstall(kStaticName);
  DAG x = IsType(entry, DCOLON) ? DagOp(entry, 1) : entry;
  if (IsType(x, NAME)) x = newLocalName(DagText(x), nullptr, EmptyExpseq);
  if (IsType(entry, DCOLON))
    return new3(DagTypeBits(DCOLON), x, newFUNCTION(s, new2(DagTypeBits(EXPSEQ), DagOp(entry, 2))));
  return new3(DagTypeBits(DCOLON), x, s);
}

static void PrintStaticSequence(DAG seq, PrintContext *ctx) {
  for (Word i = 1; i <= Count(seq); i++) {
    if (i > 1) {
      WriterPutChar(ctx->writer, ',');
      Blank(ctx);
    }
    PrintDAGByType(MakeStaticDeclaration(At(seq, i)), kPrecOperand, ctx, 0);
  }
}

static void PrintDeclaration(const char *keyword, DAG items, bool statics, PrintContext *ctx) {
  PrintToken(keyword, ctx, 0, kColourDeclaration);
  Blank(ctx);
  if (statics)
    PrintStaticSequence(items, ctx);
  else if (IsType(items, EXPSEQ))
    PrintOperandSequence(items, 1, ", ", ctx);
  else
    PrintDAGByType(items, kPrecOperand, ctx, 0);
  WriterPutChar(ctx->writer, ';');
  Next(ctx);
}

// A name's text without its attributes (no module prefix either).
static void PrintBareName(DAG name, PrintContext *ctx) {
  if (IsType(name, DCOLON)) name = DagOp(name, 1);
  if (IsType(name, NAME))
    PrintQuotedName(DagText(name), '`', ctx, 0);
  else
    PrintDAGByType(name, kPrecOperand, ctx, 0);
}

static void PrintMemberValues(DAG module, PrintContext *ctx) {
  static const Word items[4] = {3, 1, 10, 11};
  bool first = true;
  for (Word item : items) {
    DAG names = ModuleItem(module, item);
    for (Word i = 1; i <= Count(names); i++) {
      DAG name = At(names, i);
      if (IsType(name, DCOLON)) name = DagOp(name, 1);
      if (!IsType(name, NAME)) continue;
      DAG value = GetNameValue(name);
      if (value == nullptr) continue;
      if (!first) Next(ctx);
      first = false;
      PrintBareName(name, ctx);
      Blank(ctx);
      PrintToken(":=", ctx, 0, kColourNone);
      Blank(ctx);
      PrintDAGByType(value, kPrecOperand, ctx, 0);
      WriterPutChar(ctx->writer, ';');
    }
  }
}

static void PrintModuleDefinition(DAG def, DAG module, PrintContext *ctx, uint32_t callFlags) {
  PrintToken("module", ctx, 0, kColourKeyword);
  DAG name = Word_(def, 9);
  if (!IsEmptyDeclaration(name)) {
    Blank(ctx);
    PrintDAGByType(name, kPrecOperand, ctx, 0);
  }
  DAG saved = ctx->currentProc;
  ctx->procDepth++;
  ctx->currentProc = def;
  Blank(ctx);
  WriterPutString(ctx->writer, "()");
  Open(ctx);
  bool statics = DagLength(def) > 11;
  if (!IsEmptyDeclaration(Word_(def, 2))) PrintDeclaration("local", Word_(def, 2), false, ctx);
  if (statics && !IsEmptyDeclaration(Word_(def, 10))) PrintDeclaration("local", Word_(def, 10), true, ctx);
  if (!IsEmptyDeclaration(Word_(def, 4))) PrintDeclaration("export", Word_(def, 4), false, ctx);
  if (statics && !IsEmptyDeclaration(Word_(def, 11))) PrintDeclaration("export", Word_(def, 11), true, ctx);
  if (!IsEmptyDeclaration(Word_(def, 7))) PrintDeclaration("global", Word_(def, 7), false, ctx);
  DAG options = Word_(def, 3);
  if (!IsEmptyDeclaration(options)) PrintDeclaration(Count(options) == 1 ? "option" : "options", options, false, ctx);
  // Word 6 holds the line information of a module read from source instead.
  DAG description = Word_(def, 6);
  bool lineInfo = IsType(description, EXPSEQ) && DagLength(description) > 1 && IsType(DagOp(description, 1), LIST);
  if (!lineInfo && !IsEmptyDeclaration(description)) PrintDeclaration("description", description, false, ctx);
  DAG body = Word_(def, 5);
  if (!IsEmptyDeclaration(body)) {
    if (ctx->highlight != nullptr && body == ctx->highlight) WriterPutChar(ctx->writer, -1);
    if (ctx->elideBodies) {
      PrintToken("...", ctx, callFlags, kColourNone);
    } else {
      PrintDAGByType(body, kPrecStatement, ctx, 0);
      if (TrailingSemicolonSetting() != 0) PrintToken(";", ctx, 0, kColourNone);
    }
    Close(ctx);
  } else if (module != nullptr) {
    PrintMemberValues(module, ctx);
    if (ctx->indentMode) Close(ctx);
  } else if (ctx->indentMode) {
    Close(ctx);
  }
  PrintToken("end", ctx, 0, kColourKeyword);
  if (ctx->longDelimiters || LongDelimSetting() != 0) {
    Blank(ctx);
    PrintToken("module", ctx, 0, kColourKeyword);
  }
  ctx->procDepth--;
  ctx->currentProc = saved;
}

void PrintModdefNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintModuleDefinition(dag, nullptr, ctx, callFlags);
}

// The display of a module by a member of its own, ModulePrint(module) (what
// the module shows as in results and print) or ModuleDeconstruct(module),
// under a trap: an ordinary error means the module prints in its own form;
// other errors go on to the print's trap.
static DAG DisplayByMember(DAG module, const char *memberName) {
  DAG member = GetRecordMemberValue(module, naminstall(memberName));
  if (member == nullptr) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG result = nullptr;
  DAG call = newFUNCTION(member, new2(DagTypeBits(EXPSEQ), module));
  int code = RunTrapped([&] { result = eval(call, nullptr, state); });
  if (code == 0) return result == module ? nullptr : result;
  if (code == kJumpError && state->ErrorKind == kErrorOrdinary) return nullptr;
  if (code == kJumpError) RethrowLastError();
  throw KernelJump{code};
}

// Header bits 41 and 42: packed and squeezed records keep their fields in the
// node's own words.
static constexpr Word kPackedRecordBit = HeaderBit(41);
static constexpr Word kSqueezedRecordBit = HeaderBit(42);

static void PrintRecord(DAG module, DAG def, PrintContext *ctx) {
  PrintToken("Record", ctx, 0, kColourNone);
  if (module[0] & kPackedRecordBit) WriterPutString(ctx->writer, "[packed]");
  if (module[0] & kSqueezedRecordBit) WriterPutString(ctx->writer, "[squeezed]");
  WriterPutChar(ctx->writer, '(');
  ctx->recordDepth++;
  if (ctx->recordDepth > ctx->maxRecordDepth) {
    PrintToken("...", ctx, 0, kColourNone);
  } else {
    DAG declared = DagOp(def, 4);
    for (Word i = 1; i <= Count(declared); i++) {
      if (i > 1) PrintCommaSeparator(ctx);
      DAG declaration = At(declared, i);
      DAG name = IsType(declaration, DCOLON) ? DagOp(declaration, 1) : declaration;
      WriterPutChar(ctx->writer, '\'');
      PrintBareName(name, ctx);
      WriterPutChar(ctx->writer, '\'');
      if (IsType(declaration, DCOLON)) {
        PrintToken("::", ctx, 0, kColourNone);
        PrintDAGByType(DagOp(declaration, 2), 16, ctx, 0);
      }
      DAG value = RecordFieldValue(module, i);
      if (value != nullptr) {
        Blank(ctx);
        WriterPutChar(ctx->writer, '=');
        Blank(ctx);
        PrintDAGByType(value, 8, ctx, 0);
      }
    }
  }
  WriterPutChar(ctx->writer, ')');
  ctx->recordDepth--;
}

void PrintModuleNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG shown = DisplayByMember(dag, "ModulePrint");
  if (shown == nullptr) shown = DisplayByMember(dag, "ModuleDeconstruct");
  if (shown != nullptr) {
    ctx->nestingDepth--;
    PrintDAGByType(shown, precedence, ctx, callFlags);
    ctx->nestingDepth++;
    return;
  }
  DAG def = DagOp(dag, 2);
  if (IsRecordDefinition(def)) {
    PrintRecord(dag, def, ctx);
    return;
  }
  if (!IsType(def, MODDEF)) KernelException(kMsgUnprintable);
  PrintModuleDefinition(def, dag, ctx, callFlags);
}
