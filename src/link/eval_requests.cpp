// The requests that make the kernel compute for its peer: statement text
// evaluated through the host API (8, 46), .k text (33), text parsed and
// evaluated statement by statement with its output as stream calls (41, 44),
// conversions to typeset form through the library's Typesetting package (42,
// 45, 49, 50), and the members of a module answered on a second connection
// (37, 38, 47, 48).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "link/krf.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "sort/sort.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"
#include "threads/language_threads.h"
#include "threads/threads.h"

namespace {

constexpr char kMsgMissingSemicolon[] = "inserted missing semicolon at end of statement";
constexpr char kMsgUnexpectedTypesetResult[] = "unexpected result from Typesetting";
constexpr char kColonTerminator[] = "%%COLON_TERMINATOR%%";
constexpr char kConvertTo1DPrefix[] = "Typesetting:-Parse:-ConvertTo1D(";
constexpr char kTypesetParseCall[] = "Typesetting:-Parse(";
constexpr char kEvaluateTrueTail[] = ",evaluate=true);";
constexpr char kEvaluateUnevalTail[] = ",evaluate=\"uneval\");";
constexpr char kBlankTypesetText[] = "` `";
// Parse reports count characters from here, so that the front end can tell a
// position from the small codes of its other messages.
constexpr int64_t kReportPositionBase = 100;
// The warning level of the parser's warnings and of the inserted semicolon.
constexpr int64_t kParseWarningLevel = 3;
// The .k writer as the link uses it: no line breaks, option word 392.
constexpr int32_t kDotKUnlimitedWidth = 2147483647;
constexpr uint32_t kDotKLinkOptions = 392;
// The largest text the peer may send: lengths beyond it are malformed.
constexpr int32_t kLongestText = int32_t(1) << 30;
// How long the module-details peer may take to connect and show the key.
constexpr int kModuleDetailsAcceptSeconds = 10;

DAG Name(const char *text) { return naminstall(text); }
DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Call(const char *name, DAG arguments) { return newFUNCTION(Name(name), arguments); }
Word Count(DAG s) { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 1; }
DAG Nth(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }
bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
bool IsText(DAG x, const char *text) {
  return (IsType(x, NAME) || IsType(x, STRING)) && strcmp(DagText(x), text) == 0;
}
bool IsCallOf(DAG x, const char *name) { return IsType(x, FUNCTION) && IsNamed(DagOp(x, 1), name); }
// The value assigned to a name (modules and procedures evaluate to their name).
DAG AssignedValue(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); }

// ---------------------------------------------------------------------------
// Reading the peer's fields
// ---------------------------------------------------------------------------

enum class TextRead { kText, kNull, kMalformed };

// A received field of length n is a text when it ends in its one NUL: the
// reader's own terminator follows it, so the text is whole exactly when its
// first NUL is its last byte.
bool IsWholeText(const char *text, int32_t n) {
  return text != nullptr && n > 0 && n <= kLongestText && strlen(text) == size_t(n - 1);
}

// A text field of request `code`: null for the null text (length 0);
// malformed when broken, when the length is out of range, or when the text
// does not end in its one NUL. A field that was whole on the wire but not a
// text is the peer's fault and is told as such; a broken one is not.
TextRead ReadText(ClientConnection *c, int code, char **text) {
  int32_t n = -1;
  *text = ReceiveStringWithLength(c->socket, &n);
  if (n == 0) return TextRead::kNull;
  if (!IsWholeText(*text, n)) {
    free(*text);
    *text = nullptr;
    if (n != -1) ReportMalformedRequest(code);
    return TextRead::kMalformed;
  }
  return TextRead::kText;
}

// ---------------------------------------------------------------------------
// The saved evaluation context
// ---------------------------------------------------------------------------

// Slots of the protected sequence.
enum SavedSlot : Word { kSlotPercent1 = 1, kSlotPercent2, kSlotPercent3, kSlotAns, kSlotPrintlevel, kSlotCount };

struct SavedContext {
  DAG values = nullptr;  // protected; null when nothing was saved
  int64_t restarts = 0;
  bool lowered = false;  // printlevel was lowered and is put back on restore
  int32_t printlevel = 0;
};

DAG PrintlevelName() { return Name("printlevel"); }

DAG PrintlevelNameValue() { return AssignedValue(PrintlevelName()); }

// Both copies of printlevel: the evaluator's integer and the name's value.
void SetPrintlevel(int32_t integer, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  ExecutingActivation(state)->printlevel = integer;
  DAG name = PrintlevelName();
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

// Lowers printlevel to (depth + 14) / 4 when it shows deeper than that, or
// always when forced; the saved context remembers the previous level.
void LowerPrintlevel(SavedContext *saved, bool force) {
  _ThreadLocalData *state = CurrentThreadState();
  int32_t depth = CurrentDepth(state);
  int32_t p = ExecutingActivation(state)->printlevel;
  if (!force && !(int64_t(4) * p > int64_t(depth) + 14)) return;
  saved->lowered = true;
  saved->printlevel = p;
  int32_t level = (depth + 14) / 4;
  SetPrintlevel(level, ImmediateInt(level));
}

void SaveContext(SavedContext *saved, bool forceLower) {
  _ThreadLocalData *state = CurrentThreadState();
  ActivationRecord *a = ExecutingActivation(state);
  DAG values = newl2(kSlotCount, DagTypeBits(EXPSEQ));
  DagOp(values, kSlotPercent1) = a->percent1;
  DagOp(values, kSlotPercent2) = a->percent2;
  DagOp(values, kSlotPercent3) = a->percent3;
  DagOp(values, kSlotAns) = a->ans;
  DAG value = PrintlevelNameValue();
  DagOp(values, kSlotPrintlevel) = value != nullptr ? value : ImmediateInt(a->printlevel);
  ProtectFromGC(values);
  saved->values = values;
  saved->restarts = RestartCount;
  LowerPrintlevel(saved, forceLower);
}

// Nothing is written back after a restart: the saved values belong to the heap
// the restart left behind.
void RestoreContext(SavedContext *saved) {
  if (saved->values == nullptr || saved->restarts != RestartCount) {
    saved->values = nullptr;
    return;
  }
  ActivationRecord *a = ExecutingActivation(CurrentThreadState());
  DAG values = saved->values;
  a->percent1 = DagOp(values, kSlotPercent1);
  a->percent2 = DagOp(values, kSlotPercent2);
  a->percent3 = DagOp(values, kSlotPercent3);
  a->ans = DagOp(values, kSlotAns);
  if (saved->lowered) SetPrintlevel(saved->printlevel, DagOp(values, kSlotPrintlevel));
  saved->values = nullptr;
  DisposeProtected(values);
}

// Drops the protection without writing anything back (an evaluation that ended
// with an error leaves the ditto values as the failed statement left them).
void ForgetContext(SavedContext *saved) {
  if (saved->values != nullptr && saved->restarts == RestartCount) {
    if (saved->lowered) SetPrintlevel(saved->printlevel, DagOp(saved->values, kSlotPrintlevel));
    AllowGC(saved->values);
  }
  saved->values = nullptr;
}

// A printlevel set for the length of a scope, both copies put back on every
// way out.
class PrintlevelScope {
 public:
  explicit PrintlevelScope(int32_t level)
      : integer_(ExecutingActivation(CurrentThreadState())->printlevel), value_(PrintlevelNameValue()),
        restarts_(RestartCount) {
    SetPrintlevel(level, ImmediateInt(level));
  }
  ~PrintlevelScope() {
    if (restarts_ == RestartCount) SetPrintlevel(integer_, value_ != nullptr ? value_ : ImmediateInt(integer_));
  }
  PrintlevelScope(const PrintlevelScope &) = delete;
  PrintlevelScope &operator=(const PrintlevelScope &) = delete;

 private:
  int32_t integer_;
  DAG value_;
  int64_t restarts_;
};

// The evaluator hook off for a scope.
class HookOffScope {
 public:
  HookOffScope() : state_(CurrentThreadState()), active_(state_->EvaluatorHookActive) {
    state_->EvaluatorHookActive = 0;
  }
  ~HookOffScope() { state_->EvaluatorHookActive = active_; }
  HookOffScope(const HookOffScope &) = delete;
  HookOffScope &operator=(const HookOffScope &) = delete;

 private:
  _ThreadLocalData *state_;
  uint8_t active_;
};

// ---------------------------------------------------------------------------
// Stream functions
// ---------------------------------------------------------------------------

// Outside any evaluation the kernel calls the thread's stream function with
// null data (a restart's messages while the request's statement restarts the
// kernel): that output goes where the link's default stream function sends it.
DAG StreamToConnection(void *data, DAG call) {
  auto *c = static_cast<ClientConnection *>(data);
  if (c == nullptr) return DefaultFrontEndStream(nullptr, call);
  ConnectionGuard hold(c);
  return StreamDAG(c->streams != nullptr ? c->streams : GetDefaultStreamTable(), call, c);
}

DAG StreamToConnectionNoResult(void *data, DAG call) {
  if (IsCallOf(call, "INTERFACE_RESULT") || IsCallOf(call, "RESULT")) return call;
  return StreamToConnection(data, call);
}

void SendStream(ClientConnection *c, const char *name, DAG arguments) {
  StreamToConnection(c, Call(name, arguments));
}

void SendExcept(ClientConnection *c, int64_t position, const char *message) {
  SendStream(c, "INTERFACE_EXCEPT", Seq2(ImmediateInt(position), strinstall(message)));
}

void SendWarn(ClientConnection *c, const char *message) {
  SendStream(c, "INTERFACE_WARN", Seq2(ImmediateInt(kParseWarningLevel), strinstall(message)));
}

// Where a conversion's result goes: an embedded kernel's main connection while
// its socket is open, else the current connection; otherwise the main
// connection; null for the kernel's default table.
ClientConnection *ConversionTarget() {
  if (EmbeddedHostMode) {
    if (MainConnection != nullptr && MainConnection->socket >= 0) return MainConnection;
    return CurrentConnection;
  }
  return MainConnection;
}

void SendToConversionTarget(const char *name, DAG arguments) {
  ClientConnection *target = ConversionTarget();
  if (target != nullptr)
    SendStream(target, name, arguments);
  else
    StreamDAG(GetDefaultStreamTable(), Call(name, arguments), nullptr);
}

bool ExtendedTypesetting() { return CurrentIFVars()->typesetting == 'e'; }

DAG TypesetStreamFunction(void *data, DAG call);

TopLevelStreamFunction ModeStreamFunction() {
  return ExtendedTypesetting() ? TypesetStreamFunction : StreamToConnection;
}

// Each evaluation leaves its stream function as the thread's function outside
// any evaluation; ours are bound to a connection that may end before the next
// statement, so the one they replaced is put back on every way out.
class BaseStreamScope {
 public:
  BaseStreamScope() : saved_(BaseStreamFunction()) {}
  ~BaseStreamScope() { SetBaseStreamFunction(saved_); }
  BaseStreamScope(const BaseStreamScope &) = delete;
  BaseStreamScope &operator=(const BaseStreamScope &) = delete;

 private:
  TopLevelStreamFunction saved_;
};

DAG EvaluateAtTop(DAG statement, TopLevelStreamFunction stream, int64_t shown, ClientConnection *c) {
  BaseStreamScope keep;
  return EvaluateDAG(statement, stream, nullptr, shown, 1, c, 1);
}

// ---------------------------------------------------------------------------
// Typesetting through the library
// ---------------------------------------------------------------------------

// The value of a member of a module value, null when there is none.
DAG MemberValue(DAG module, const char *member) {
  if (!IsType(module, MODULE)) return nullptr;
  return LookupModuleMemberValue(module, Name(member), 1);
}

// The package, its library definition loaded first when still pending.
DAG TypesettingPackage() {
  DAG name = Name("Typesetting");
  if (RunTrapped([&] { eval(name, nullptr, CurrentThreadState()); }) != 0) return nullptr;
  DAG value = AssignedValue(name);
  return IsType(value, MODULE) ? value : nullptr;
}

bool HoldsModule(DAG e) { return IsType(e, MODULE) || HasDagType(e, MODULE); }
bool HoldsUseOrModuleDefinition(DAG e) {
  return IsType(e, USE) || IsType(e, MODDEF) || HasDagType(e, USE) || HasDagType(e, MODDEF);
}

DAG Quote(DAG x) { return new2(DagTypeBits(UNEVAL), x); }

// e quoted for the typesetter: each element of a sequence on its own, the
// whole as _EXPSEQ(...); the ditto names replaced by locals of the same text,
// which the typesetter shows as written instead of evaluating.
DAG QuotedArguments(DAG e, bool argsonly) {
  DAG quoted;
  if (IsType(e, EXPSEQ)) {
    Word n = DagLength(e) - 1;
    DAG elements = newl2(n + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= n; i++) DagOp(elements, i) = Quote(DagOp(e, i));
    quoted = Call("_EXPSEQ", elements);
  } else {
    quoted = Quote(e);
  }
  DAG equations = newl2(4, DagTypeBits(EXPSEQ));
  const char *dittos[] = {"%", "%%", "%%%"};
  for (Word i = 0; i < 3; i++)
    DagOp(equations, i + 1) = new3(DagTypeBits(EQUATION), Name(dittos[i]), newLocalName(dittos[i], nullptr, nullptr));
  quoted = SubstituteWithList(equations, quoted, CurrentThreadState());
  return argsonly ? Seq2(quoted, Name("typeset_argsonly")) : Seq1(quoted);
}

DAG TypesetCall(DAG procedure, DAG arguments, ClientConnection *c) {
  if (procedure == nullptr) return nullptr;
  PrintlevelScope quiet(0);
  HookOffScope hookOff;
  return EvaluateAtTop(newFUNCTION(procedure, arguments), StreamToConnectionNoResult, 0, c);
}

DAG DotKString(DAG e) {
  std::string text;
  PrintDotK(
      e, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, [](void *, const char *) {},
      kDotKUnlimitedWidth, kDotKLinkOptions, nullptr, nullptr, 0, &text);
  return strinstall(text.c_str());
}

DAG TypesetAndSend(DAG e, ClientConnection *c, const char *stream, const TypesetOptions *options, bool colon) {
  SavedContext saved;
  SaveContext(&saved, true);
  _ThreadLocalData *state = CurrentThreadState();
  DAG package = TypesettingPackage();
  DAG result = nullptr;
  bool verbatim = HoldsUseOrModuleDefinition(e);
  bool conversion = options->convertTo2D || options->convertHelpTo2D;
  if (!verbatim && conversion && HoldsModule(e)) verbatim = true;
  if (verbatim) {
    result = TypesetCall(MemberValue(package, "mverbatim"), Seq1(DotKString(e)), c);
  } else {
    DAG simplified = e;
    if (conversion && RunTrapped([&] { simplified = Simplify(e, 1, state); }) != 0) simplified = e;
    const char *procedure = options->convertHelpTo2D ? "KernelHelpTo2D" : options->convertTo2D ? "KernelTo2D" : "Kernel";
    result = TypesetCall(MemberValue(MemberValue(package, "Typeset"), procedure),
                         QuotedArguments(simplified, options->argsonly != 0), c);
  }
  DAG answer = result;
  if (result != nullptr && result != EmptyExpseq) {
    DAG list = new2(DagTypeBits(LIST), IsType(e, EXPSEQ) ? e : Seq1(e));
    DAG arguments = colon ? new4(DagTypeBits(EXPSEQ), result, list, strinstall(kColonTerminator)) : Seq2(result, list);
    SendToConversionTarget(stream, arguments);
  } else {
    DAG blank = strinstall(kBlankTypesetText);
    DAG mi = MemberValue(package, "mi");
    DAG shown = mi != nullptr ? TypesetCall(mi, Seq1(blank), c) : nullptr;
    SendToConversionTarget(stream, Seq1(shown != nullptr ? shown : Call("mi", Seq1(blank))));
    answer = new2(DagTypeBits(ERROR), strinstall(kMsgUnexpectedTypesetResult));
  }
  RestoreContext(&saved);
  return answer;
}

bool IsPrintForm(DAG call) { return IsCallOf(call, "INTERFACE_PRINT") || IsCallOf(call, "PRINT"); }
bool IsResultForm(DAG call) { return IsCallOf(call, "INTERFACE_RESULT") || IsCallOf(call, "RESULT"); }
bool IsInterfaceCall(DAG x) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && strncmp(DagText(DagOp(x, 1)), "INTERFACE_", 10) == 0;
}

DAG TypesetStreamFunction(void *data, DAG call) {
  auto *c = static_cast<ClientConnection *>(data);
  if (InterruptPending.load() != 0) return EmptyExpseq;
  // Typesetting evaluates on the connection's behalf: without one (a call
  // outside any evaluation) the call goes on as it is.
  if (c == nullptr) return StreamToConnection(nullptr, call);
  bool print = IsPrintForm(call);
  if (print || IsResultForm(call)) {
    DAG arguments = DagOp(call, 2);
    if (!(Count(arguments) == 1 && IsInterfaceCall(Nth(arguments, 1)))) {
      TypesetOptions options;
      ClearTypesetOptions(&options);
      DAG result;
      {
        PrintlevelScope quiet(0);
        result = TypesetAndSend(arguments, c, print ? "INTERFACE_PRINT" : "INTERFACE_RESULT", &options, false);
      }
      if (result != nullptr) return print ? EmptyExpseq : result;
    }
  }
  return StreamToConnection(c, call);
}

// ---------------------------------------------------------------------------
// The statement reader
// ---------------------------------------------------------------------------

// What the parser callbacks of a request receive.
struct StatementParse {
  ClientConnection *c;
  const char *start;         // the text being parsed
  const char *end;           // its NUL
  int64_t incomplete[2];     // MarkIncompleteStatement's record: 1 and the position
  bool quiet;
};

int ReadStatementChar(void *data) {
  auto *p = static_cast<StatementParse *>(data);
  const char *&cursor = p->c->statementText;
  if (cursor == nullptr || cursor >= p->end) return -1;
  return (unsigned char)*cursor++;
}

void UnreadStatementChar(void *data) {
  auto *p = static_cast<StatementParse *>(data);
  if (p->c->statementText != nullptr && p->c->statementText > p->start) p->c->statementText--;
}

// 100 + the characters of the text before the cursor, line breaks not counted.
int64_t PositionInText(const ClientConnection *c, const char *start, const char *end) {
  int64_t n = 0;
  const char *cursor = c->statementText != nullptr ? c->statementText : start;
  for (const char *q = start; q < cursor && q < end; q++)
    if (*q != '\n' && *q != '\r') n++;
  return kReportPositionBase + n;
}
int64_t ReportPosition(const StatementParse *p) { return PositionInText(p->c, p->start, p->end); }

void ReportParseError(void *data, int64_t, const char *message) {
  auto *p = static_cast<StatementParse *>(data);
  if (!p->quiet) SendExcept(p->c, ReportPosition(p), message);
}

void ReportParseWarning(void *data, int64_t, const char *message) {
  auto *p = static_cast<StatementParse *>(data);
  if (!p->quiet) SendWarn(p->c, message);
}

void MarkIncompleteStatement(void *data, int64_t position) {
  auto *p = static_cast<StatementParse *>(data);
  p->incomplete[0] = 1;
  p->incomplete[1] = position;
}

void MakeStatementParseData(ParseData *record, bool quiet) {
  MakeParseKovraData(record, ReadStatementChar, MarkIncompleteStatement, ReportParseError,
                     quiet ? nullptr : ReportParseWarning, nullptr, nullptr, UnreadStatementChar, nullptr);
  if (quiet) record->warningCallBack = [](void *, int64_t, const char *) {};
}

// One statement at the cursor; an incomplete last statement is tried again
// with a semicolon supplied. *shown receives the terminator flag.
DAG ReadStatement(ClientConnection *c, const char *text, const char *end, int64_t *shown) {
  StatementParse report{c, text, end, {0, 0}, false};
  ParseData record;
  MakeStatementParseData(&record, false);
  const char *statementStart = c->statementText;
  DAG statement = nullptr;
  {
    ConnectionGuard hold(c);
    statement = ParseKovra(&record, kParseResetSlots, shown, &report);
  }
  FreeParseKovraData(&record);
  if (statement != nullptr && IsType(statement, STOP) && c->statementText != nullptr)
    c->statementText = AfterQuitTerminator(c->statementText, end);
  if (!report.incomplete[0]) return statement;
  std::string completed(statementStart, end);
  completed.push_back(';');
  StatementParse quiet{c, completed.c_str(), completed.c_str() + completed.size(), {0, 0}, true};
  ParseData quietRecord;
  MakeStatementParseData(&quietRecord, true);
  c->statementText = completed.c_str();
  statement = ParseKovra(&quietRecord, kParseResetSlots, shown, &quiet);
  FreeParseKovraData(&quietRecord);
  c->statementText = end;
  if (statement != nullptr && statement != EmptyExpseq)
    SendWarn(c, kMsgMissingSemicolon);
  else
    SendExcept(c, ReportPosition(&report), kMsgUnexpectedEnd);
  return statement;
}

typedef void (*StatementAction)(DAG statement, int64_t shown, TypesetOptions *options, ClientConnection *c);

void ParseAndEvaluateStatements(ClientConnection *c, const char *text, TypesetOptions *options,
                                StatementAction action) {
  const char *end = text + strlen(text);
  const char *cursor = text;
  char mode = CurrentIFVars()->typesetting;
  while (cursor < end) {
    int64_t shown = 1;
    c->statementText = cursor;
    DAG statement = ReadStatement(c, text, end, &shown);
    // The action may run a nested request on this connection, which moves
    // the cursor for its own text.
    cursor = c->statementText;
    if (statement == nullptr) break;
    if (statement == EmptyExpseq) {
      SendExcept(c, PositionInText(c, text, end), kMsgEmptyExpression);
    } else if (IsType(statement, CONTROL)) {
      break;
    }
    char now = CurrentIFVars()->typesetting;
    if (now != mode) {
      options->typeset = !options->typeset;
      mode = now;
    }
    action(statement, shown, options, c);
  }
  c->statementText = cursor;
}

void EvaluateParsedStatement(DAG statement, int64_t shown, TypesetOptions *options, ClientConnection *c) {
  EvaluateAtTop(statement, options->typeset ? TypesetStreamFunction : StreamToConnection, shown, c);
}

void SendConversionResult(DAG statement, int64_t shown, TypesetOptions *options, ClientConnection *c) {
  if (options->typeset) {
    TypesetAndSend(statement, c, "INTERFACE_RESULT", options, !shown);
    return;
  }
  // A statement that is a sequence gives the call its arguments (the empty
  // statement none), as the evaluator's own results do.
  Word n = Count(statement);
  DAG arguments = newl2(n + (shown ? 1 : 2), DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(arguments, i) = Nth(statement, i);
  if (!shown) DagOp(arguments, n + 1) = strinstall(kColonTerminator);
  SendToConversionTarget("INTERFACE_RESULT", arguments);
}

// ---------------------------------------------------------------------------
// The Typesetting:-Parse path
// ---------------------------------------------------------------------------

bool IsTypesettingParseCall(DAG s) {
  if (!IsType(s, FUNCTION)) return false;
  DAG head = DagOp(s, 1);
  if (!IsType(head, MEMBER) || !IsNamed(DagOp(head, 1), "Typesetting") || !IsNamed(DagOp(head, 2), "Parse"))
    return false;
  DAG arguments = DagOp(s, 2);
  Word n = Count(arguments);
  if (n == 0) return false;
  DAG last = Nth(arguments, n);
  return IsType(last, EQUATION) && IsNamed(DagOp(last, 1), "evaluate") &&
         (IsText(DagOp(last, 2), "true") || IsText(DagOp(last, 2), "uneval"));
}

bool RestartsParse(DAG s) { return IsNamed(s, "restart") || IsCallOf(s, "with") || IsCallOf(s, "_local"); }

// Walks the parsed statements of an mparsed value from pair `first` (1-based);
// answers the pair after a statement that asks for the text to be parsed
// again, 0 when the walk is done.
Word WalkParsedStatements(DAG value, Word first, bool quote, ClientConnection *c) {
  DAG arguments = DagOp(value, 2);
  Word n = Count(arguments);
  for (Word i = 2; i <= n; i += 2) {
    DAG item = Nth(arguments, i);
    if (!IsType(item, STATSEQ)) {
      DAG statement = item;
      if (i < n) {
        DAG rest = newl2(n - i + 2, DagTypeBits(EXPSEQ));
        for (Word j = i; j <= n; j++) DagOp(rest, j - i + 1) = Nth(arguments, j);
        statement = rest;
      }
      EvaluateAtTop(statement, ModeStreamFunction(), 1, c);
      return 0;
    }
    Word pairs = (DagLength(item) - 1) / 2;
    for (Word k = first; k <= pairs; k++) {
      DAG statement = DagOp(item, 2 * k - 1), terminator = DagOp(item, 2 * k);
      bool shown = terminator == ImmediateInt(1) || (IsType(terminator, STRING) && IsText(terminator, "_noterminate")) ||
                   k == pairs;
      EvaluateAtTop(quote ? Quote(statement) : statement, ModeStreamFunction(), shown, c);
      if (RestartsParse(statement) && k < pairs) return k + 1;
    }
  }
  return 0;
}

void EvaluateTypesetParse(ClientConnection *c, const char *text, int typeset, int quote) {
  const char *end = text + strlen(text);
  Word first = 1;
  const char *from = text;
  while (from < end) {
    c->statementText = from;
    int64_t shown = 1;
    DAG statement = ReadStatement(c, text, end, &shown);
    if (statement == nullptr) return;
    if (statement == EmptyExpseq) {
      SendExcept(c, PositionInText(c, text, end), kMsgEmptyExpression);
      return;
    }
    if (IsType(statement, CONTROL)) return;
    const char *after = c->statementText;
    if (IsTypesettingParseCall(statement)) {
      DAG value;
      {
        PrintlevelScope quiet(0);
        HookOffScope hookOff;
        value = EvaluateAtTop(Call("_NO%%%", Seq1(statement)), StreamToConnection, 0, c);
      }
      if (IsCallOf(value, "mparsed") && Count(DagOp(value, 2)) == 1) {
        EvaluateAtTop(EmptyExpseq, ModeStreamFunction(), 1, c);
      } else if (IsCallOf(value, "mparsed")) {
        Word again = WalkParsedStatements(value, first, quote != 0, c);
        if (again != 0) {
          first = again;
          from = text;
          continue;
        }
      } else if (value != nullptr) {
        SendStream(c, "INTERFACE_RESULT", IsType(value, EXPSEQ) ? value : Seq1(value));
      }
    } else {
      EvaluateAtTop(statement, typeset ? TypesetStreamFunction : StreamToConnection, shown, c);
    }
    first = 1;
    from = after;
  }
}

bool Contains(const char *text, const char *part) { return strstr(text, part) != nullptr; }

// ---------------------------------------------------------------------------
// Module details
// ---------------------------------------------------------------------------

// A node start of the heap's blocks holding a live MODULE: the only way an
// address the peer names may become a node.
bool IsLiveModuleAddress(Word address) {
  if (address == 0 || (address & 7) != 0 || !IsHeapAddress(reinterpret_cast<void *>(address))) return false;
  if (!IsAllocatedBlockStart(reinterpret_cast<void *>(address))) return false;
  return HeaderType(reinterpret_cast<Word *>(address)[0]) == MODULE;
}

// "_m" followed by decimal digits naming a live module; null otherwise.
DAG ModuleOfAddressName(DAG name) {
  const char *text = DagText(name);
  if (text[0] != '_' || text[1] != 'm' || text[2] == '\0') return nullptr;
  for (const char *p = text + 2; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return nullptr;
  errno = 0;
  unsigned long long address = strtoull(text + 2, nullptr, 10);
  if (errno != 0 || !IsLiveModuleAddress(Word(address))) return nullptr;
  return reinterpret_cast<DAG>(Word(address));
}

struct TextCursor {
  const char *p;
};

int ReadTextCursorChar(void *data) {
  auto *cursor = static_cast<TextCursor *>(data);
  if (*cursor->p == '\0') return -1;
  return (unsigned char)*cursor->p++;
}

DAG ReadDotK(TextCursor *cursor) {
  return ParseDotK(
      ReadTextCursorChar, [](void *, int64_t) {}, [](void *, int64_t, const char *) {},
      [](void *, int64_t, const char *) {}, kDotKAllowObjects, nullptr, nullptr, nullptr, nullptr, cursor, nullptr);
}

// The module the read expression designates, or null when its name has no
// value. A module's definition (its second word) holds its name at word 9.
DAG FindDetailsModule(DAG expression) {
  if (!IsNode(expression) || DagLength(expression) <= 2) return expression;
  DAG definition = DagOp(expression, 2);
  if (!IsNode(definition) || DagLength(definition) <= 9) return expression;
  DAG name = DagOp(definition, 9);
  if (!IsType(name, NAME)) return expression;
  if (DAG module = ModuleOfAddressName(name)) return module;
  eval(name, nullptr, CurrentThreadState());
  return AssignedValue(name);
}

DAG MemberSequence(DAG module, int selector) {
  if (!IsNode(module)) return EmptyExpseq;
  Word s = Word(selector);
  if (s < DagLength(module)) return DagOp(module, s);
  DAG inner = DagOp(module, 2);
  if (DagLength(module) > 2 && IsNode(inner) && s < DagLength(inner)) return DagOp(inner, s);
  return EmptyExpseq;
}

DAG MemberEquations(DAG members) {
  if (members == nullptr) return EmptyExpseq;
  Word n = Count(members);
  DAG equations = newl2(n + 1, DagTypeBits(EXPSEQ));
  Word k = 0;
  for (Word i = 1; i <= n; i++) {
    DAG element = Nth(members, i);
    DAG name = IsType(element, DCOLON) ? DagOp(element, 1) : element;
    if (!IsType(name, NAME)) continue;
    DAG value = AssignedValue(name);
    if (value == nullptr) continue;
    DagOp(equations, ++k) = new3(DagTypeBits(EQUATION), name, value);
  }
  SetDagLength(equations, k + 1);
  return equations;
}

}  // namespace

void ClearTypesetOptions(TypesetOptions *o) { memset(o, 0, sizeof *o); }

// ---------------------------------------------------------------------------
// The requests
// ---------------------------------------------------------------------------

namespace {
// The front-end kind of a standard worksheet, which an embedded kernel's
// .k and statement requests run as: their output is typeset for one.
constexpr int64_t kStandardWorksheetKind = 3;

// The front-end kind for the length of a request, put back on every way out.
class FrontEndKindScope {
 public:
  FrontEndKindScope() : saved_(InterfaceKind), set_(EmbeddedHostMode != 0) {
    if (set_) InterfaceKind = kStandardWorksheetKind;
  }
  ~FrontEndKindScope() {
    if (set_) InterfaceKind = saved_;
  }
  FrontEndKindScope(const FrontEndKindScope &) = delete;
  FrontEndKindScope &operator=(const FrontEndKindScope &) = delete;

 private:
  int64_t saved_;
  bool set_;
};

// Whether an error went to the peer's error callback during the innermost
// evaluation request of this thread.
thread_local int EvaluationErrorSeen = 0;

void NoteErrorCallBack(void *data, int64_t offset, const char *message) {
  EvaluationErrorSeen = 1;
  auto *c = static_cast<ClientConnection *>(data);
  if (c->callbacks.errorCallBack != nullptr) c->callbacks.errorCallBack(data, offset, message);
}
}  // namespace

int EvalTextRequest(ClientConnection *c, int code, DAG *result) {
  *result = nullptr;
  SavedContext saved;
  {
    KernelStay stay(c);
    SaveContext(&saved, false);
  }
  char *text = nullptr;
  TextRead read = ReadText(c, code, &text);
  int answer = 1;
  {
    KernelStay stay(c);
    if (read != TextRead::kText) {
      RestoreContext(&saved);
      return read == TextRead::kNull ? 1 : -1;
    }
    HostCallBackVector callbacks = c->callbacks;
    callbacks.errorCallBack = NoteErrorCallBack;
    int outer = EvaluationErrorSeen;
    EvaluationErrorSeen = 0;
    DAG value = KovraEvaluate(c->kernelId, text, &callbacks, c);
    free(text);
    if (EvaluationErrorSeen) {
      if (value == nullptr) value = ImmediateInt(1);
      ForgetContext(&saved);
    } else {
      RestoreContext(&saved);
    }
    EvaluationErrorSeen = outer;
    *result = value;
    if (code == KRF_OK_EVAL_TEXT && IsNode(value)) RecordSentHandle(c, value);
  }
  return answer;
}

namespace {
// The flags and the text of requests 33, 41 and 44.
int ReadEvaluationHead(ClientConnection *c, int code, SavedContext *saved, int *display, char **text) {
  *text = nullptr;
  int flags = ReceiveByte(c->socket);
  if (flags < 0) return -1;
  *display = flags & 1;
  if (flags & 2) {
    KernelStay stay(c);
    SaveContext(saved, false);
  }
  TextRead read = ReadText(c, code, text);
  if (read == TextRead::kText) return 1;
  if (saved->values != nullptr) {
    KernelStay stay(c);
    RestoreContext(saved);
  }
  return read == TextRead::kNull ? 0 : -1;
}
}  // namespace

int EvalDotKRequest(ClientConnection *c) {
  SavedContext saved;
  int display = 0;
  char *text = nullptr;
  int head = ReadEvaluationHead(c, KRF_OK_EVAL_DOTK, &saved, &display, &text);
  if (head <= 0) return head < 0 ? -1 : 1;
  FrontEndKindScope kind;
  KernelStay stay(c);
  TextCursor cursor{text};
  while (*cursor.p != '\0') {
    DAG expression = ReadDotK(&cursor);
    if (expression == nullptr || IsType(expression, ERROR)) break;
    EvaluateAtTop(expression, StreamToConnection, display, c);
  }
  free(text);
  RestoreContext(&saved);
  return 1;
}

int ParseEvalRequest(ClientConnection *c, int code) {
  SavedContext saved;
  int display = 0;
  char *text = nullptr;
  int head = ReadEvaluationHead(c, code, &saved, &display, &text);
  if (head <= 0) return head < 0 ? -1 : 1;
  FrontEndKindScope kind;
  int typeset = code == KRF_OK_EVAL_TYPESET;
  {
    KernelStay stay(c);
    c->statementText = text;
    std::optional<PrintlevelScope> convert;
    if (strncmp(text, kConvertTo1DPrefix, strlen(kConvertTo1DPrefix)) == 0)
      convert.emplace(CurrentDepth(CurrentThreadState()));
    // Parse reports and sends outside an evaluation have no trap of their
    // own: whatever they raise ends the request, not the loop.
    RunTrapped([&] {
      bool parse = Contains(text, kTypesetParseCall);
      if (parse && Contains(text, kEvaluateTrueTail)) {
        EvaluateTypesetParse(c, text, typeset, 0);
      } else if (parse && Contains(text, kEvaluateUnevalTail)) {
        EvaluateTypesetParse(c, text, typeset, 1);
      } else {
        TypesetOptions options;
        ClearTypesetOptions(&options);
        options.typeset = typeset;
        ParseAndEvaluateStatements(c, text, &options, EvaluateParsedStatement);
      }
    });
    c->statementText = nullptr;
    free(text);
    convert.reset();
    RestoreContext(&saved);
  }
  return 1;
}

int TypesetRequest(ClientConnection *c, int code) {
  char *text = nullptr;
  TextRead read = ReadText(c, code, &text);
  if (read != TextRead::kText) return read == TextRead::kNull ? 1 : -1;
  TypesetOptions options;
  ClearTypesetOptions(&options);
  options.convertTo2D = 1;
  if (code == KRF_OK_TYPESET_B) options.typeset = 1;
  if (code == KRF_OK_TYPESET_C) options.argsonly = options.typeset = 1;
  if (code == KRF_OK_TYPESET_D) {
    ClearTypesetOptions(&options);
    for (;;) {
      char *word = nullptr;
      TextRead w = ReadText(c, code, &word);
      if (w == TextRead::kMalformed) {
        free(text);
        return -1;
      }
      if (w == TextRead::kNull || word[0] == '\0') {
        free(word);
        break;
      }
      if (strcmp(word, "argsonly") == 0) options.argsonly = 1;
      else if (strcmp(word, "typeset") == 0) options.typeset = 1;
      else if (strcmp(word, "ConvertTo2D") == 0) options.convertTo2D = 1;
      else if (strcmp(word, "ConvertHelpTo2D") == 0) options.convertHelpTo2D = 1;
      free(word);
    }
  }
  {
    KernelStay stay(c);
    c->statementText = text;
    RunTrapped([&] { ParseAndEvaluateStatements(c, text, &options, SendConversionResult); });
    c->statementText = nullptr;
  }
  free(text);
  return 1;
}

int AnswerModuleDetailsOnSocket(ClientConnection *c, int socket, int selector) {
  if (ReceiveByte(socket) < 0) return -1;
  int32_t n = -1;
  char *text = ReceiveStringWithLength(socket, &n);
  if (n == 0) return 0;
  if (!IsWholeText(text, n)) {
    free(text);
    return -1;
  }
  {
    KernelStay stay(c);
    TextCursor cursor{text};
    DAG answer = EmptyExpseq;
    int code = RunTrapped([&] {
      DAG expression = ReadDotK(&cursor);
      if (expression == nullptr || IsType(expression, ERROR)) return;
      DAG module = FindDetailsModule(expression);
      if (module != nullptr) answer = MemberEquations(MemberSequence(module, selector));
    });
    if (code != 0) answer = EmptyExpseq;
    c->textBuffer.clear();
    PrintDotK(answer, AppendConnectionText, [](void *, const char *) {}, kDotKUnlimitedWidth, kDotKLinkOptions,
              nullptr, nullptr, 0, c);
  }
  free(text);
  SendString(socket, c->textBuffer.c_str(), int32_t(c->textBuffer.size() + 1));
  return 1;
}

// Its callers (the replies of a forwarded stream call) may or may not hold the
// connection's mutex: holding it once more keeps the request's release and
// relock balanced either way.
void RunModuleDetails(ClientConnection *c, int selector) {
  LockConnection(c);
  ModuleDetailsRequest(c, selector);
  UnlockConnection(c);
}

int ModuleDetailsRequest(ClientConnection *c, int selector) {
  int socket;
  {
    MainSocketGuard hold(true);
    socket = AcceptKeyedSocket(kModuleDetailsAcceptSeconds);
  }
  if (socket < 0) return 1;
  AnswerModuleDetailsOnSocket(c, socket, selector);
  close(socket);
  return 1;
}
