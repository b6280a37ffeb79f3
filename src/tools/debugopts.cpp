// `debugopts`: how library code, the library debugger above all, reads and
// changes the kernel's debugger state. It keeps no state of its own.
#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "tools/debug.h"
#include "tools/lineinfo.h"
#include "tools/lookup.h"

namespace {

constexpr char kMsgInvalidArgument[] = "invalid argument for debugopts";
constexpr char kMsgUnrecognizedOption[] = "unrecognized option name for debugopts";
constexpr char kMsgCannotQuery[] = "debugopts cannot query %1";
constexpr char kMsgWatchListExpected[] = "list expected for watch table";
constexpr char kMsgWatchEntryExpected[] = "global name or [proc name, local name] expected";
constexpr char kMsgNotInWatchTable[] = "name is not in watch table";
constexpr char kMsgErrorListExpected[] = "list expected for error table";
constexpr char kMsgErrorTableEntries[] = "error table entries must be a \"string\" or traperror[\"string\"]";
constexpr char kMsgErrorStringExpected[] = "error message string expected";
constexpr char kMsgNotInErrorTable[] = "message is not in error table";
constexpr char kMsgSteplevelInteger[] = "steplevel must be set to an integer";
constexpr char kMsgStopatArguments[] = "procedure name and statement number required";
constexpr char kMsgStopatAutocompile[] = "cannot create breakpoints in procedures with option autocompile";
constexpr char kMsgStopatEncrypted[] = "cannot create breakpoints in encrypted procedures";
constexpr char kMsgFirstPrecedesSecond[] = "first statement number must precede second";
constexpr char kMsgPositiveStatementNumbers[] = "positive integer statement number(s) expected";
constexpr char kMsgStatementNumbersNonzero[] = "statement numbers cannot be zero";
constexpr char kMsgOverloadedExpected[] = "overloaded procedure expected, %1 received";
constexpr char kMsgOverloadIndex[] = "overload index must be a positive integer";
constexpr char kMsgProcdumpArguments[] = "procedure name and statement number(s) expected";
constexpr char kMsgProcedureExpected[] = "procedure expected";
constexpr char kMsgTraceBackLevel[] = "positive integer trace back level expected";
constexpr char kMsgCannotSetCalldepth[] = "cannot set calldepth";
constexpr char kMsgInspectArguments[] = "stack level and optional variable name expected";
constexpr char kMsgInspectTopLevel[] = "cannot inspect the top level";
constexpr char kMsgStackOneLevel[] = "call stack is only 1 level deep";
constexpr char kMsgStackLevels[] = "call stack is only %1 levels deep";
constexpr char kMsgEncryptedProcedure[] = "cannot debug encrypted procedures";
constexpr char kMsgNoSuchVariable[] = "there is no parameter or local, %1, in %2";
constexpr char kWarnTraceprocIgnored[] = "traceproc=procname ignored when traceproc=true is active";
constexpr char kMsgNotTraced[] = "%1 is not a traced procedure";
constexpr char kMsgTracerealtime[] = "tracerealtime must be true or false";
constexpr char kMsgTracecatch[] = "tracecatch must be true or false";
constexpr char kWarnTracecatchDeprecated[] =
    "debugopts(tracecatch) is deprecated; use kernelopts(tracecatch) instead";
constexpr char kMsgSetenvArguments[] = "variable name and value required";
constexpr char kMsgSpecialnameString[] = "string value expected for specialname";
constexpr char kMsgKeywordidString[] = "string value expected for keywordid";
constexpr char kMsgFileexistsString[] = "string expected for fileexists";
constexpr char kMsgNoReadAccess[] = "permission denied: no read access (%1)";
constexpr char kMsgCannotSetLast[] = "cannot set %1";

// "Statements 1 onward": a range no body reaches the end of.
constexpr int64_t kThroughLastStatement = INT32_MAX;
constexpr Word kProcParams = 1, kProcLocals = 2, kProcOptions = 3;

// The value slot a setting misses counts as missing.
DAG Required(DAG value, const char *message) {
  if (value == nullptr) KernelException(message);
  return value;
}

bool IsName(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }
bool IsTrue(DAG x) { return IsName(x, "true"); }
bool IsFalse(DAG x) { return IsName(x, "false"); }
DAG Boolean(bool b) { return naminstall(b ? "true" : "false"); }
bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

DAG Seq(DAG list) { return IsType(list, LIST) ? DagOp(list, 1) : EmptyExpseq; }
Word SeqSize(DAG seq) { return IsType(seq, EXPSEQ) ? DagLength(seq) - 1 : 1; }
DAG SeqElement(DAG seq, Word i) { return IsType(seq, EXPSEQ) ? DagOp(seq, i) : seq; }

_ThreadLocalData *State() { return CurrentThreadState(); }
DAG AsListOf(DAG seq) {
  if (seq == nullptr) seq = EmptyExpseq;
  if (!IsType(seq, EXPSEQ)) seq = new2(DagTypeBits(EXPSEQ), seq);
  return Simplify(new2(DagTypeBits(LIST), seq), 1, State());
}

// ---------------------------------------------------------------------------
// Watch and error tables
// ---------------------------------------------------------------------------

DAG NormalizeWatchEntry(DAG x) {
  if (IsType(x, NAME)) return x;
  if (IsType(x, LIST)) {
    DAG seq = DagOp(x, 1);
    if (IsType(seq, EXPSEQ) && DagLength(seq) == 3 && IsType(DagOp(seq, 1), NAME) && IsType(DagOp(seq, 2), NAME)) {
      DAG p = naminstall(DagText(DagOp(seq, 1)));
      DAG v = naminstall(DagText(DagOp(seq, 2)));
      DAG value = GetNameValue(p);
      if ((p[0] & kNameNotLookedUpBit) || (IsType(value, MODULE) && (value[0] & HeaderBit(43))))
        LoadLibraryDefinition(p, State());
      DAG lastName = nullptr;
      if (IsType(eval(p, &lastName, State()), PROC))
        return Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), p, v)), 1, State());
    }
  }
  KernelException(kMsgWatchEntryExpected);
}

DAG NormalizeErrorEntry(DAG x) {
  if (IsType(x, STRING) || IsName(x, "all") || IsName(x, "traperror")) return x;
  if (IsType(x, NAME)) return strinstall(DagText(x));
  if (IsType(x, TABLEREF) && IsName(DagOp(x, 1), "traperror")) {
    DAG index = DagOp(x, 2);
    if (IsType(index, EXPSEQ) && DagLength(index) == 2) {
      DAG i = DagOp(index, 1);
      if (IsType(i, STRING)) return x;
      if (IsType(i, NAME))
        return Simplify(new3(DagTypeBits(TABLEREF), DagOp(x, 1), new2(DagTypeBits(EXPSEQ), strinstall(DagText(i)))),
                        1, State());
    }
  }
  KernelException(kMsgErrorStringExpected);
}

bool IsErrorTableEntry(DAG x) {
  if (IsType(x, STRING) || IsName(x, "all") || IsName(x, "traperror")) return true;
  if (!IsType(x, TABLEREF) || !IsName(DagOp(x, 1), "traperror")) return false;
  DAG index = DagOp(x, 2);
  return IsType(index, EXPSEQ) && DagLength(index) == 2 && IsType(DagOp(index, 1), STRING);
}

// The table's own sequence, one entry longer; never a shared node.
DAG AppendEntry(DAG table, DAG entry) {
  if (table == nullptr) table = EmptyExpseq;
  table = CopyIfShared(table);
  for (Word i = 1; i < DagLength(table); i++)
    if (DagOp(table, i) == entry) return table;
  DAG grown = newl2(DagLength(table) + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < DagLength(table); i++) DagOp(grown, i) = DagOp(table, i);
  DagOp(grown, DagLength(table)) = entry;
  return grown;
}

// null when the last entry went; the message when entry is not there.
DAG RemoveEntry(DAG table, DAG entry, const char *missing) {
  Word at = 0;
  if (table != nullptr && IsType(table, EXPSEQ))
    for (Word i = 1; i < DagLength(table) && at == 0; i++)
      if (DagOp(table, i) == entry) at = i;
  if (at == 0) KernelException(missing);
  if (DagLength(table) == 2) return nullptr;
  DAG rest = newl2(DagLength(table) - 1, DagTypeBits(EXPSEQ));
  for (Word i = 1, k = 1; i < DagLength(table); i++)
    if (i != at) DagOp(rest, k++) = DagOp(table, i);
  return rest;
}

DAG SetWatchTable(DAG value) {
  if (!IsType(value, LIST)) KernelException(kMsgWatchListExpected);
  DAG seq = DagOp(value, 1);
  DAG out = newl2(DagLength(seq), DagTypeBits(EXPSEQ));
  for (Word i = 1; i < DagLength(seq); i++) DagOp(out, i) = NormalizeWatchEntry(DagOp(seq, i));
  return DagLength(out) == 1 ? nullptr : Simplify(out, 1, State());
}

DAG SetErrorTable(DAG value) {
  if (!IsType(value, LIST)) KernelException(kMsgErrorListExpected);
  DAG seq = DagOp(value, 1);
  for (Word i = 1; i < DagLength(seq); i++)
    if (!IsErrorTableEntry(DagOp(seq, i))) KernelException(kMsgErrorTableEntries);
  return DagLength(seq) == 1 ? nullptr : seq;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

DAG AsStatementNumber(DAG x) {
  if (!IsImmediate(x) || ImmediateValue(x) < 0) KernelException(kMsgPositiveStatementNumbers);
  if (ImmediateValue(x) == 0) KernelException(kMsgStatementNumbersNonzero);
  return x;
}

void StatementRange(DAG x, int64_t *first, int64_t *last) {
  if (IsType(x, RANGE)) {
    *first = ImmediateValue(AsStatementNumber(DagOp(x, 1)));
    *last = ImmediateValue(AsStatementNumber(DagOp(x, 2)));
    if (*first > *last) KernelException(kMsgFirstPrecedesSecond);
    return;
  }
  *first = *last = ImmediateValue(AsStatementNumber(x));
}

DAG Procdump(DAG value, int32_t mode) {
  DAG target = value;
  int64_t first = 1, last = kThroughLastStatement, index = -1;
  if (IsType(value, LIST)) {
    DAG seq = DagOp(value, 1);
    Word n = DagLength(seq) - 1;
    if (n < 2 || n > 3) KernelException(kMsgProcdumpArguments);
    target = DagOp(seq, 1);
    if (n == 3) {
      DAG k = DagOp(seq, 2);
      if (!IsImmediate(k) || ImmediateValue(k) <= 0) KernelException(kMsgOverloadIndex);
      index = ImmediateValue(k);
    }
    StatementRange(DagOp(seq, n), &first, &last);
  }
  DAG procedure = ResolveProcedure(target, 1);
  ListingContext context;
  InitListingOptions(&context);
  context.mode = mode;
  bool overloaded = OverloadCandidatesOf(procedure) != nullptr;
  if (index >= 0 && !overloaded) KernelException(kMsgOverloadedExpected, target);
  if (overloaded) return ShowOverloadedProcedure(target, procedure, first, last, index < 0 ? 0 : index, &context);
  // The listing shows what it is given as the procedure's name.
  return ShowStatements(target, first, last, &context);
}

DAG Breakpoints(DAG value) {
  DAG procedure = ResolveProcedure(value, 1);
  ListingContext context;
  InitListingOptions(&context);
  context.mode = kListingMarkers;
  if (OverloadCandidatesOf(procedure) != nullptr)
    return ShowOverloadedProcedure(value, procedure, 1, kThroughLastStatement, 0, &context);
  return ShowStatements(procedure, 1, kThroughLastStatement, &context);
}

DAG Statcount(DAG value) {
  DAG procedure = ResolveProcedure(value, 1);
  ListingContext context;
  InitListingOptions(&context);
  context.mode = kListingSilent;
  ShowStatements(procedure, 1, kThroughLastStatement, &context);
  return ImmediateInt(context.count);
}

// ---------------------------------------------------------------------------
// Breakpoints
// ---------------------------------------------------------------------------

void PlaceInMember(DAG n, DAG memberName, DAG procedure, DAG condition) {
  BreakpointRequest request{ImmediateValue(n), condition, procedure, memberName};
  SetBreakpointInOverload(&request);
}

void Stopat(DAG value) {
  if (!IsType(value, LIST)) KernelException(kMsgStopatArguments);
  DAG seq = DagOp(value, 1);
  if (DagLength(seq) < 3 || !IsIntegerValue(DagOp(seq, 2)) || !IsImmediate(DagOp(seq, 2)))
    KernelException(kMsgStopatArguments);
  DAG name = DagOp(seq, 1);
  DAG n = DagOp(seq, 2);
  DAG condition = DagLength(seq) > 3 ? DagOp(seq, 3) : EmptyExpseq;
  DAG procedure = ResolveProcedure(name, 1);
  Word options = ProcedureOptionWord(DagOp(procedure, kProcOptions));
  if (((options >> kOptionKindShift) & 7) == kOptionKindAutocompile) KernelException(kMsgStopatAutocompile);
  if (options & kOptionEncrypted) KernelException(kMsgStopatEncrypted);
  if (OverloadCandidatesOf(procedure) != nullptr) {
    if (!ForEachOverloadMember(name, procedure, n, condition, PlaceInMember)) RethrowLastError();
    return;
  }
  SetBreakpoint(name, procedure, ImmediateValue(n), condition);
}

// ---------------------------------------------------------------------------
// The call stack
// ---------------------------------------------------------------------------

int64_t ActivationCount(_ThreadLocalData *state) {
  int64_t count = 0;
  for (ActivationRecord *a = ExecutingActivation(state); a != nullptr; a = a->parent) count++;
  return count;
}

bool IsTopLevel(ActivationRecord *a) {
  return a->parent == nullptr || a->procname == nullptr || a->procname == EmptyExpseq;
}

DAG ProcedureNameOf(ActivationRecord *a) {
  if (IsTopLevel(a)) return naminstall("TopLevel");
  DAG name = a->procname;
  if (!IsType(a->thisproc, PROC)) return name;
  DAG lastName = nullptr;
  if (IsType(name, NAME) && GetNameValue(name) == a->thisproc) return name;
  if (IsType(name, NAME) && eval(name, &lastName, CurrentThreadState()) == a->thisproc) return name;
  // Renamed since the call: the global name that holds it now.
  DAG holder = ListGlobalNames(7, a->thisproc);
  if (holder != nullptr) return holder;
  return NameAnonymousProcedure(a->thisproc);
}

void PutTextChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
void IgnorePrintError(void *, const char *) {}

// 1-D, with the procedure as context: its parameters and locals by name.
DAG StatementText(DAG statement, DAG procedure) {
  std::string text;
  PrintKovra(statement, PutTextChar, IgnorePrintError, 0, 0, procedure, &text);
  return strinstall(text.c_str());
}

DAG Callstack(const char *option, DAG value, _ThreadLocalData *state) {
  int64_t limit = -1;
  if (value != nullptr) {
    if (!IsImmediate(value) || ImmediateValue(value) <= 0) KernelException(kMsgTraceBackLevel);
    limit = ImmediateValue(value);
  }
  const char *rest = option + 9;
  bool withLocation = std::strchr(rest, '$') != nullptr, withNumber = std::strchr(rest, '#') != nullptr;
  DAG out = new2(DagTypeBits(EXPSEQ), naminstall("DEBUGSTACK"));
  int64_t listed = 0;
  for (ActivationRecord *a = ExecutingActivation(state); a != nullptr && (limit < 0 || listed < limit);
       a = a->parent, listed++) {
    DAG name = ProcedureNameOf(a);
    if (!IsTopLevel(a) && withLocation && a->statement != nullptr) {
      DAG file = nullptr, line = nullptr;
      if (FindStatementSourceLocation(a->thisproc, a->statement, &file, &line)) {
        DAG where = FormatSourceLocation(file, line);
        if (where != nullptr)
          name = naminstall((std::string(DagText(name)) + " " + DagText(where)).c_str());
      }
    }
    if (!IsTopLevel(a) && withNumber && a->statement != nullptr) {
      int64_t number = StatementNumberOf(a->thisproc, a->statement);
      if (number != 0) name = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), name, ImmediateInt(number)));
    }
    DAG statement = a->statement != nullptr ? a->statement : EmptyExpseq;
    DAG text = StatementText(statement, IsTopLevel(a) ? nullptr : a->thisproc);
    DAG args = a->passedArguments != nullptr ? ActivationArguments(a, state) : EmptyExpseq;
    if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
    // A recursive procedure is listed once per activation.
    DAG grown = newl2(DagLength(out) + 3, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < DagLength(out); i++) DagOp(grown, i) = DagOp(out, i);
    DagOp(grown, DagLength(out)) = name;
    DagOp(grown, DagLength(out) + 1) = text;
    DagOp(grown, DagLength(out) + 2) = new2(DagTypeBits(LIST), args);
    out = grown;
  }
  state->showLocation = 1;
  return Simplify(new2(DagTypeBits(LIST), out), 1, state);
}

ActivationRecord *InspectedActivation(int64_t n, _ThreadLocalData *state) {
  ActivationRecord *innermost = ExecutingActivation(state);
  int64_t count = ActivationCount(state) - 1;
  int64_t skip = IsName(innermost->procname, "debugger") ? 1 : 0;
  int64_t avail = count - skip;
  if (n == 0 || avail == -n) KernelException(kMsgInspectTopLevel);
  if (n > avail || avail < -n) {
    if (skip + 1 == count) KernelException(kMsgStackOneLevel);
    KernelException(kMsgStackLevels, ImmediateInt(avail));
  }
  int64_t steps = n > 0 ? count - n : skip - n;
  ActivationRecord *a = innermost;
  for (int64_t i = 0; i < steps && a->parent != nullptr; i++) a = a->parent;
  if (a->thisproc != nullptr && (ProcedureOptionWord(DagOp(a->thisproc, kProcOptions)) & kOptionEncrypted))
    KernelException(kMsgEncryptedProcedure);
  return a;
}

DAG KindValue(int64_t kind, DAG value) {
  if (value == nullptr) value = EmptyExpseq;
  return Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), ImmediateInt(kind), value)), 1,
                  CurrentThreadState());
}

DAG DeclaredName(DAG d) {
  while (IsType(d, DCOLON) || IsType(d, ASSIGN)) d = DagOp(d, 1);
  return d;
}

// The name at the screen width less one (a screen narrower than 11 counting
// as 10), " := " and the procedure header as listings write it.
DAG ProcedureInfo(DAG name, DAG procedure) {
  ListingContext context;
  InitListingOptions(&context);
  int64_t width = (context.width < 11 ? 10 : context.width) - 1;
  std::string text;
  PrintKovra(name, PutTextChar, IgnorePrintError, int(width), 0, nullptr, &text);
  text += " := ";
  if (IsType(procedure, PROC)) {
    context.text = NewLongString();
    PrintProcedureHeader(procedure, &context);
    text.append(context.text, size_t(LongStringLength(context.text)));
    DisposeString(context.text);
  }
  return strinstall(text.c_str());
}

DAG Inspect(DAG value, _ThreadLocalData *state) {
  if (!IsType(value, LIST)) KernelException(kMsgInspectArguments);
  DAG seq = DagOp(value, 1);
  Word n = DagLength(seq) - 1;
  if (n < 1 || n > 2 || !IsImmediate(DagOp(seq, 1))) KernelException(kMsgInspectArguments);
  ActivationRecord *a = InspectedActivation(ImmediateValue(DagOp(seq, 1)), state);
  DAG name = ProcedureNameOf(a);
  if (n == 1) {
    int64_t number = a->statement != nullptr ? StatementNumberOf(a->thisproc, a->statement) : 0;
    return Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), name, ImmediateInt(number))), 1, state);
  }
  DAG variable = DagOp(seq, 2);
  if (!IsType(variable, NAME) && !IsType(variable, STRING)) KernelException(kMsgInspectArguments);
  const char *text = DagText(variable);
  if (a->passedArguments != nullptr) ActivationArguments(a, state);
  DAG bound = a->boundParameters != nullptr ? a->boundParameters : EmptyExpseq;
  if (!std::strcmp(text, "nargs") || !std::strcmp(text, "_npassed"))
    return KindValue(0, ImmediateInt(int64_t(SeqSize(bound))));
  if (!std::strcmp(text, "args") || !std::strcmp(text, "_passed")) return KindValue(0, bound);
  if (!std::strcmp(text, "procname")) return KindValue(0, a->procname);
  if (!std::strcmp(text, "_nresults"))
    return KindValue(0, a->expectedResults == 0 ? naminstall("undefined") : ImmediateInt(a->expectedResults));
  DAG proc = a->thisproc;
  DAG params = proc != nullptr ? DagOp(proc, kProcParams) : EmptyExpseq;
  DAG locals = proc != nullptr ? DagOp(proc, kProcLocals) : EmptyExpseq;
  if (IsType(locals, LIST)) locals = DagOp(locals, 1);
  int64_t total = int64_t(SeqSize(bound));
  int64_t positional = IsType(proc, PROC) ? ProcPositionalCount(proc) : 0;
  int64_t declared = positional;
  if (declared >= 1 && IsType(params, EXPSEQ) && Word(declared) < DagLength(params) &&
      (IsName(DagOp(params, Word(declared)), " $") || IsName(DagOp(params, Word(declared)), "$")))
    declared--;
  int64_t options = a->optionCount;
  int64_t rest = total - positional - options;
  if (rest < 0) rest = 0;
  if (!std::strcmp(text, "_nparams")) return KindValue(0, ImmediateInt(declared));
  if (!std::strcmp(text, "_params")) {
    DAG out = newl2(Word(declared) + 1, DagTypeBits(EXPSEQ));
    for (int64_t i = 1; i <= declared; i++) {
      DAG v = i <= total ? SeqElement(bound, Word(i)) : nullptr;
      DagOp(out, Word(i)) = v == nullptr || v == EmptyExpseq ? naminstall("<NULL>") : v;
    }
    return KindValue(0, new2(DagTypeBits(LIST), out));
  }
  if (!std::strcmp(text, "_nrest")) return KindValue(0, ImmediateInt(rest));
  if (!std::strcmp(text, "_noptions")) return KindValue(0, ImmediateInt(options));
  if (!std::strcmp(text, "_rest") || !std::strcmp(text, "_options")) {
    bool isRest = text[1] == 'r';
    // The options follow the positional parameters; the rest follow them.
    int64_t from = isRest ? positional + options + 1 : positional + 1;
    int64_t count = isRest ? rest : options;
    if (from + count - 1 > total) count = total - from + 1;
    if (count < 0) count = 0;
    DAG out = newl2(Word(count) + 1, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i < count; i++) DagOp(out, Word(i) + 1) = SeqElement(bound, Word(from + i));
    return KindValue(0, new2(DagTypeBits(LIST), out));
  }
  if (!std::strcmp(text, "procinfo")) return KindValue(2, ProcedureInfo(name, proc));
  if (!std::strcmp(text, "params")) return KindValue(2, new2(DagTypeBits(LIST), params));
  if (!std::strcmp(text, "locals")) return KindValue(2, new2(DagTypeBits(LIST), locals));
  for (Word i = 1; IsType(params, EXPSEQ) && i < DagLength(params); i++) {
    DAG p = DeclaredName(DagOp(params, i));
    if (IsType(p, NAME) && !std::strcmp(DagText(p), text)) {
      DAG v = i <= SeqSize(bound) ? SeqElement(bound, i) : naminstall("<NULL>");
      // A keyword parameter is bound to its equation.
      if (int64_t(i) > positional && IsType(v, EQUATION)) v = DagOp(v, 2);
      return KindValue(0, v);
    }
  }
  for (Word i = 1; IsType(locals, EXPSEQ) && i < DagLength(locals); i++) {
    DAG l = DeclaredName(DagOp(locals, i));
    if (IsType(l, NAME) && !std::strcmp(DagText(l), text)) {
      // A local is a name of the activation's own; its value word holds the value.
      DAG local = IsNode(a->locals) && i < DagLength(a->locals) ? DagOp(a->locals, i) : nullptr;
      DAG v = IsType(local, NAME) ? DagOp(local, 1) : nullptr;
      return KindValue(1, v != nullptr ? v : local != nullptr ? local : l);
    }
  }
  KernelException(kMsgNoSuchVariable, variable, name);
}

// ---------------------------------------------------------------------------
// The rest
// ---------------------------------------------------------------------------

void Interrupt(_ThreadLocalData *state) {
  InterruptAnswer.store(0);
  state->suppressErrorStop = state->inDebugger;
  state->inDebugger = 0;
  state->ErrorKind = kErrorInterrupted;
  InterfaceCallback(newFUNCTION(naminstall("INTERFACE_JVM"), new2(DagTypeBits(EXPSEQ), naminstall("interrupt"))));
}

DAG Traceproc(DAG value, _ThreadLocalData *state) {
  if (IsTrue(value) || IsFalse(value)) {
    state->traceAllProcedures = IsTrue(value);
    return nullptr;
  }
  if (state->traceAllProcedures) {
    KernelWarning(2, kWarnTraceprocIgnored);
    return nullptr;
  }
  DAG table = nullptr, target = value;
  if (IsType(value, LIST) && DagLength(DagOp(value, 1)) == 3 && IsType(DagOp(DagOp(value, 1), 2), RTABLE)) {
    target = DagOp(DagOp(value, 1), 1);
    table = DagOp(DagOp(value, 1), 2);
  }
  SetProcedureTracing(target, nullptr, table);
  return nullptr;
}

bool CarriesProfileMarker(DAG x, int depth) {
  if (!IsNode(x) || depth > 200) return false;
  if (IsProfileMarker(x)) return true;
  if (IsType(x, STATSEQ) || IsType(x, IF) || IsType(x, FOR) || IsType(x, TRY) || IsType(x, EXPSEQ))
    for (Word i = 1; i < DagLength(x); i++)
      if (CarriesProfileMarker(DagOp(x, i), depth + 1)) return true;
  return false;
}

DAG Fileexists(DAG value) {
  if (!IsType(value, STRING)) KernelException(kMsgFileexistsString);
  if (SecureModeOn() && !CheckReadAccess(DagText(value))) KernelException(kMsgNoReadAccess, value);
  return Boolean(IsReadableRegularFile(DagText(value)));
}

void Setenv(DAG value) {
  if (!IsType(value, LIST)) KernelException(kMsgSetenvArguments);
  DAG seq = DagOp(value, 1);
  if (DagLength(seq) < 3 || !IsType(DagOp(seq, 1), STRING)) KernelException(kMsgSetenvArguments);
  DAG assigned;
  if (DagLength(seq) == 3) {
    assigned = DagOp(seq, 2);
  } else {
    assigned = newl2(DagLength(seq) - 1, DagTypeBits(EXPSEQ));
    for (Word i = 2; i < DagLength(seq); i++) DagOp(assigned, i - 1) = DagOp(seq, i);
  }
  AssignFromKernel(naminstall(DagText(DagOp(seq, 1))), assigned, CurrentThreadState());
}

// The parser writes an entry's fields as the LIST's own words, a shape the
// language's list operations do not expect: handed out as ordinary LISTs.
DAG LanguageLineInfo(DAG info) {
  DAG out = newl2(DagLength(info), DagTypeBits(EXPSEQ));
  for (Word i = 1; i < DagLength(info); i++) {
    DAG e = DagOp(info, i);
    int64_t n = LineEntryFieldCount(e);
    if (n > 0 && !IsType(DagOp(e, 1), EXPSEQ)) {
      DAG fields = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
      for (int64_t k = 1; k <= n; k++) DagOp(fields, Word(k)) = LineEntryField(e, k);
      e = new2(DagTypeBits(LIST), fields);
    }
    DagOp(out, i) = e;
  }
  return Simplify(out, 1, CurrentThreadState());
}

std::atomic<bool> TracecatchWarned{false};

DAG LastField(DAG field) { return field != nullptr ? field : naminstall("(none)"); }

// One option: its value appended to results when it makes one.
void RunOption(DAG argument, DAG *results, _ThreadLocalData *state) {
  DAG option = argument, value = nullptr;
  if (IsType(argument, EQUATION)) {
    option = DagOp(argument, 1);
    value = DagOp(argument, 2);
  }
  if (!IsType(option, NAME)) KernelException(kMsgInvalidArgument);
  const char *o = DagText(option);
  bool setting = value != nullptr;
  auto refuseQuery = [&](const char *what) {
    if (!setting) KernelException(kMsgCannotQuery, naminstall(what));
  };
  auto add = [&](DAG x) {
    // Values may repeat: appended as they come; a sequence adds its elements.
    DAG r = *results == nullptr ? EmptyExpseq : *results;
    Word extra = IsType(x, EXPSEQ) ? DagLength(x) - 1 : 1;
    DAG grown = newl2(DagLength(r) + extra, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < DagLength(r); i++) DagOp(grown, i) = DagOp(r, i);
    for (Word i = 0; i < extra; i++) DagOp(grown, DagLength(r) + i) = IsType(x, EXPSEQ) ? DagOp(x, i + 1) : x;
    *results = grown;
  };
  if (!std::strcmp(o, "watchtable")) {
    if (setting) state->watchTable = SetWatchTable(value);
    else add(AsListOf(state->watchTable));
  } else if (!std::strcmp(o, "addwatch")) {
    refuseQuery("addwatch");
    state->watchTable = AppendEntry(state->watchTable, NormalizeWatchEntry(value));
  } else if (!std::strcmp(o, "delwatch")) {
    refuseQuery("delwatch");
    state->watchTable = RemoveEntry(state->watchTable, NormalizeWatchEntry(value), kMsgNotInWatchTable);
  } else if (!std::strcmp(o, "errortable")) {
    if (setting) state->errorTable = SetErrorTable(value);
    else add(AsListOf(state->errorTable));
  } else if (!std::strcmp(o, "adderror")) {
    refuseQuery("adderror");
    state->errorTable = AppendEntry(state->errorTable, NormalizeErrorEntry(value));
  } else if (!std::strcmp(o, "delerror")) {
    refuseQuery("delerror");
    state->errorTable = RemoveEntry(state->errorTable, NormalizeErrorEntry(value), kMsgNotInErrorTable);
  } else if (!std::strcmp(o, "steplevel")) {
    if (!setting) {
      add(Newint(state->stepLevel));
    } else {
      if (!IsIntegerValue(value)) KernelException(kMsgSteplevelInteger);
      int fits = 0;
      int64_t v = IntegerWordValue(value, &fits);
      if (!fits) KernelException(kMsgSteplevelInteger);
      state->stepLevel = v;
    }
  } else if (!std::strcmp(o, "stopat")) {
    refuseQuery("stopat");
    Stopat(value);
  } else if (!std::strcmp(o, "breakpoints")) {
    refuseQuery("breakpoints");
    add(Breakpoints(value));
  } else if (!std::strcmp(o, "statcount")) {
    refuseQuery("statcount");
    add(Statcount(value));
  } else if (!std::strcmp(o, "procdump") || !std::strcmp(o, "procdump_1d") || !std::strcmp(o, "procpretty")) {
    refuseQuery("procdump");
    add(Procdump(value, o[4] == 'p' ? kListingColour : o[8] == '_' ? kListingOneLine : kListingPlain));
  } else if (!std::strcmp(o, "lineinfo") || !std::strcmp(o, "striplineinfo")) {
    DAG procedure = ResolveProcedure(Required(value, kMsgProcedureExpected), 0);
    if (procedure == nullptr) KernelException(kMsgProcedureExpected);
    DAG info = LineInfoOf(procedure);
    add(info != nullptr ? LanguageLineInfo(info) : EmptyExpseq);
    if (o[0] == 's') StripProcedureLineInfo(procedure);
  } else if (!std::strncmp(o, "callstack", 9)) {
    add(Callstack(o, value, state));
  } else if (!std::strcmp(o, "calldepth")) {
    if (setting) KernelException(kMsgCannotSetCalldepth);
    add(ImmediateInt(ActivationCount(state) - 1));
  } else if (!std::strcmp(o, "inspect")) {
    add(Inspect(Required(value, kMsgInspectArguments), state));
  } else if (!std::strcmp(o, "interrupt")) {
    Interrupt(state);
  } else if (!std::strcmp(o, "istraceproced")) {
    DAG procedure = ResolveProcedure(Required(value, kMsgProcedureExpected), 0);
    if (procedure == nullptr) KernelException(kMsgProcedureExpected);
    add(Boolean(FindTraceTableName(procedure) != nullptr || CarriesProfileMarker(DagOp(procedure, 5), 0)));
  } else if (!std::strcmp(o, "traceproc")) {
    if (!setting) add(Boolean(state->traceAllProcedures != 0));
    else Traceproc(value, state);
  } else if (!std::strcmp(o, "traceproctable")) {
    DAG procedure = ResolveProcedure(Required(value, kMsgProcedureExpected), 0);
    if (procedure == nullptr) KernelException(kMsgProcedureExpected);
    DAG name = FindTraceTableName(procedure);
    if (name == nullptr) KernelException(kMsgNotTraced, value);
    DAG v = IsType(name, NAME) ? GetNameValue(name) : nullptr;
    add(v != nullptr ? v : name);
  } else if (!std::strcmp(o, "tracerealtime")) {
    if (!setting) add(Boolean(state->traceRealTime != 0));
    else if (IsTrue(value) || IsFalse(value)) state->traceRealTime = IsTrue(value);
    else KernelException(kMsgTracerealtime);
  } else if (!std::strcmp(o, "tracecatch")) {
    if (!TracecatchWarned.exchange(true)) KernelWarning(2, kWarnTracecatchDeprecated);
    if (!setting) add(Boolean(KernelOptions.tracecatch != 0));
    else if (IsTrue(value) || IsFalse(value)) KernelOptions.tracecatch = IsTrue(value);
    else KernelException(kMsgTracecatch);
  } else if (!std::strcmp(o, "setenv")) {
    refuseQuery("setenv");
    Setenv(value);
  } else if (!std::strcmp(o, "specialname")) {
    DAG v = Required(value, kMsgSpecialnameString);
    if (!IsType(v, NAME) && !IsType(v, STRING)) KernelException(kMsgSpecialnameString);
    add(Boolean(IsSpecialName(DagText(v)) != 0));
  } else if (!std::strcmp(o, "keywordid")) {
    DAG v = Required(value, kMsgKeywordidString);
    if (!IsType(v, NAME) && !IsType(v, STRING)) KernelException(kMsgKeywordidString);
    add(ImmediateInt(LookupReservedWord(DagText(v))));
  } else if (!std::strcmp(o, "fileexists")) {
    add(Fileexists(Required(value, kMsgFileexistsString)));
  } else if (!std::strcmp(o, "lasterror") || !std::strcmp(o, "lasterrorlocus") || !std::strcmp(o, "lastexception")) {
    if (setting) KernelException(kMsgCannotSetLast, option);
    add(LastField(!std::strcmp(o, "lastexception")    ? state->savedLastException
                  : !std::strcmp(o, "lasterrorlocus") ? state->savedLastErrorLocus
                                                      : state->savedLastError));
  } else {
    KernelException(kMsgUnrecognizedOption);
  }
}

}  // namespace

DAG DebugoptsBuiltin(DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG results = nullptr;
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  for (Word i = 1; i <= n; i++) RunOption(SeqElement(arguments, i), &results, state);
  if (results == nullptr || DagLength(results) == 1) return EmptyExpseq;
  if (DagLength(results) == 2) return DagOp(results, 1);
  return Simplify(results, 1, state);
}
