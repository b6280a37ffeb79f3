// Messages that leave without a jump: warnings (INTERFACE_WARN), the userinfo
// builtin's progress messages, profile lines of kernel calls, errors recorded
// without being raised, and the messages queued while a restart rebuilds the
// kernel. Procedure names and paths are spliced into a warning's text only
// as literal text: a per-cent sign in them never becomes a placeholder.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "tools/debug.h"

// ---------------------------------------------------------------------------
// The test hook: the calling thread's latest warnings as raised, oldest first
// ---------------------------------------------------------------------------

// The texts are copies: the STRING table holds its strings weakly, so a
// pointer into an installed STRING would not outlive the next collection. A
// deque keeps every text where it is while later ones are added and the
// oldest dropped. Only a thread that asked for the list (by clearing it)
// records: formatting every warning of a session for nobody would cost time,
// could itself fail on an argument the printer refuses, and the list would
// grow for the whole session.
struct StoredWarning {
  int level;
  std::string text;
};
static thread_local std::deque<StoredWarning> ThreadWarnings;
static thread_local bool ThreadRecordsWarnings = false;

namespace {

void RecordWarning(int level, DAG template_, DAG arguments) {
  if (!ThreadRecordsWarnings) return;
  Word n = DagLength(arguments);
  DAG object = NewExpseqOf(n + 1);
  DagOp(object, 1) = ImmediateInt(0);
  DagOp(object, 2) = template_;
  for (Word i = 1; i < n; i++) DagOp(object, i + 2) = DagOp(arguments, i);
  RecordWarningText(level, DagText(FormatErrorToString(object)));
}

// Literal text inside a template: every per-cent sign doubled.
std::string EscapeTemplateText(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '%') out += '%';
    out += *p;
  }
  return out;
}

// "(in <procedure>) <template>": the procedure's printed name is literal text.
const char *PrefixLocation(DAG location, const char *template_, std::string &buffer) {
  if (location == nullptr || location == ImmediateInt(0)) return template_;
  DAG shown = ConvertExprToString(location);
  std::string name = IsType(shown, STRING) || IsType(shown, NAME) ? DagText(shown) : "";
  buffer = "(in " + EscapeTemplateText(name.c_str()) + ") " + template_;
  return buffer.c_str();
}

DAG SendWarning(int level, DAG template_, DAG arguments, bool withLocus, _ThreadLocalData *state) {
  Word n = DagLength(arguments);
  DAG sequence = NewExpseqOf(n + 1);
  DagOp(sequence, 1) = ImmediateInt(level);
  DagOp(sequence, 2) = template_;
  for (Word i = 1; i < n; i++) DagOp(sequence, i + 2) = DagOp(arguments, i);
  if (withLocus) RecordErrorLocus(&sequence, state);
  return InterfaceCallback(NewStreamCall(ExecNames().interfaceWarn, sequence));
}

DAG CollectArguments(const char *template_, va_list args) {
  DAG collected = CollectErrorArguments(template_, args, 0);
  return collected;
}
}  // namespace

bool RecordingWarnings() { return ThreadRecordsWarnings; }

void RecordWarningText(int level, const char *text) {
  if (!ThreadRecordsWarnings) return;
  if (int64_t(ThreadWarnings.size()) >= kRecordedWarningLimit) ThreadWarnings.pop_front();
  ThreadWarnings.push_back(StoredWarning{level, text});
}

int64_t RecordedWarningCount() { return int64_t(ThreadWarnings.size()); }
RecordedWarning RecordedWarningAt(int64_t index) {
  const StoredWarning &w = ThreadWarnings.at(size_t(index));
  return RecordedWarning{w.level, w.text.c_str()};
}
void ClearRecordedWarnings() {
  ThreadWarnings.clear();
  ThreadRecordsWarnings = true;
}

// ---------------------------------------------------------------------------
// Warnings
// ---------------------------------------------------------------------------

static DAG KernelWarningVAList(int level, const char *message, va_list args) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG arguments = CollectArguments(message, args);
  RecordWarning(level, strinstall(message), arguments);
  std::string buffer;
  const char *text = message;
  if (level >= 2 && (state->ProcedureContext != nullptr || state->OuterProcedureContext != nullptr))
    text = PrefixLocation(LocationOfCurrentProcedure(state), message, buffer);
  return SendWarning(level, strinstall(text), arguments, level >= 2, state);
}

DAG KernelWarning(int level, const char *message, ...) {
  va_list args;
  va_start(args, message);
  DAG reply = KernelWarningVAList(level, message, args);
  va_end(args);
  return reply;
}

// ---------------------------------------------------------------------------
// Errors recorded without a raise
// ---------------------------------------------------------------------------

static DAG RecordLastError(DAG message, DAG first, DAG second) {
  _ThreadLocalData *state = CurrentThreadState();
  int count = first == nullptr ? 0 : second == nullptr ? 1 : 2;
  DAG asName = IsType(message, STRING) ? naminstall(DagText(message)) : message;
  DAG asString = IsType(message, NAME) ? strinstall(DagText(message)) : message;
  DAG lasterror = asName;
  if (count > 0) {
    lasterror = NewExpseqOf(Word(count) + 1);
    DagOp(lasterror, 1) = asName;
    DagOp(lasterror, 2) = first;
    if (count == 2) DagOp(lasterror, 3) = second;
  }
  DAG exception = NewExpseqOf(Word(count) + 2);
  DagOp(exception, 1) = LocationOfCurrentProcedure(state);
  DagOp(exception, 2) = asString;
  if (count > 0) DagOp(exception, 3) = first;
  if (count == 2) DagOp(exception, 4) = second;
  WriteErrorName(state->lasterrorName, lasterror);
  WriteErrorName(state->lastexceptionName, exception);
  return message;
}

DAG FillInLastErrorAndException(DAG message) { return RecordLastError(message, nullptr, nullptr); }
DAG FillInLastErrorAndException1(DAG message, DAG argument) { return RecordLastError(message, argument, nullptr); }
DAG FillInLastErrorAndException2(DAG message, DAG first, DAG second) { return RecordLastError(message, first, second); }

// ---------------------------------------------------------------------------
// userinfo
// ---------------------------------------------------------------------------

static bool IsNumberValue(DAG x) {
  return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL) || IsType(x, FLOAT) ||
         IsType(x, HFLOAT);
}

static bool EntryAtLeast(DAG table, DAG key, DAG level, _ThreadLocalData *state) {
  DAG entry = ApplyIndexingFunction(new2(DagTypeBits(EXPSEQ), key), nullptr, table, nullptr);
  if (entry == (DAG)kTableNoEntry || !IsNumberValue(entry)) return false;
  if (IsImmediate(entry) && IsImmediate(level)) return ImmediateValue(entry) >= ImmediateValue(level);
  return EvaluateCondition(new3(DagTypeBits(LESSEQ), level, entry), state);
}

bool IsUserInfoEnabled(DAG level, DAG names) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG infolevel = naminstall("infolevel");
  DAG table = GetTableOfName(infolevel);
  if (!IsType(table, TABLE)) return false;
  if (EntryAtLeast(table, naminstall("all"), level, state)) return true;
  if (IsType(names, NAME) || IsType(names, TABLEREF)) return EntryAtLeast(table, names, level, state);
  if (IsType(names, SET)) {
    DAG elements = DagOp(names, 1);
    for (Word i = 1; i < DagLength(elements); i++)
      if (EntryAtLeast(table, DagOp(elements, i), level, state)) return true;
  }
  return false;
}

static bool IsNoName(DAG x) {
  DAG head = IsType(x, FUNCTION) ? DagOp(x, 1) : x;
  return IsType(head, NAME) && strcmp(DagText(head), "NoName") == 0;
}

static bool IsPrintingCall(DAG x) {
  if (!IsType(x, FUNCTION) || !IsType(DagOp(x, 1), NAME)) return false;
  const char *t = DagText(DagOp(x, 1));
  return strcmp(t, "print") == 0 || strcmp(t, "lprint") == 0 || strcmp(t, "printf") == 0;
}

static DAG InfoPrefix(_ThreadLocalData *state) {
  ActivationRecord *a = ExecutingActivation(state);
  DAG name = a->procname;
  if (IsType(name, NAME) || (IsType(name, TABLEREF) && IsType(DagOp(name, 1), NAME))) {
    DAG resolved = ResolveErrorProcedureName(name, a);
    if (resolved == ImmediateInt(0) || resolved == nullptr) resolved = name;
    while (IsType(resolved, TABLEREF)) resolved = DagOp(resolved, 1);
    if (IsType(resolved, NAME)) return naminstall((std::string(DagText(resolved)) + ":").c_str());
    return resolved;
  }
  return name == nullptr ? EmptyExpseq : name;
}

static void SendInfo(DAG parts) {
  InterfaceCallback(NewStreamCall(ExecNames().interfaceInfo, parts));
}

void PrintUserInfo(DAG level, DAG names, DAG arguments) {
  if (!IsUserInfoEnabled(level, names)) return;
  _ThreadLocalData *state = CurrentThreadState();
  Word n = DagLength(arguments);
  Word first = 3;
  DAG prefix;
  if (n > 3 && IsNoName(DagOp(arguments, 3))) {
    prefix = nullptr;
    first = 4;
  } else {
    prefix = InfoPrefix(state);
  }
  DAG gathered = NewExpseqOf(0);
  if (prefix != nullptr) gathered = Append2(gathered, prefix);
  if (first < n && IsType(DagOp(arguments, first), STRING) && HasErrorPlaceholder(DagText(DagOp(arguments, first)))) {
    DAG object = NewExpseqOf(n - first + 1);
    DagOp(object, 1) = ImmediateInt(0);
    DagOp(object, 2) = DagOp(arguments, first);
    for (Word i = first + 1; i < n; i++)
      DagOp(object, i - first + 2) = Simplify(eval(DagOp(arguments, i), nullptr, state), 1, state);
    gathered = Append2(gathered, FormatErrorToString(object));
    SendInfo(Simplify(gathered, 1, state));
    return;
  }
  for (Word i = first; i < n; i++) {
    DAG part = DagOp(arguments, i);
    if (IsPrintingCall(part)) {
      if (DagLength(gathered) > 1) SendInfo(Simplify(gathered, 1, state));
      gathered = NewExpseqOf(0);
      eval(part, nullptr, state);
      continue;
    }
    gathered = Append2(gathered, Simplify(eval(part, nullptr, state), 1, state));
  }
  if (DagLength(gathered) > 1) SendInfo(Simplify(gathered, 1, state));
}

// ---------------------------------------------------------------------------
// Profile lines of kernel calls
// ---------------------------------------------------------------------------

namespace {
// One stack per thread: a leave on one thread must never pop another's
// record. The records hold text, not DAGs.
struct ProfileTraceRecord {
  std::string name;
  int64_t value;
};
thread_local std::vector<ProfileTraceRecord> ProfileTraceStack;
}  // namespace

void TraceKernelCall(int entering, const char *name, int64_t value) {
  if (!ProfileOption()) return;
  const char *prefix = "->";
  if (entering) {
    ProfileTraceStack.push_back(ProfileTraceRecord{name != nullptr ? name : "", value});
  } else {
    prefix = "<-";
    if (!ProfileTraceStack.empty()) ProfileTraceStack.pop_back();
  }
  DAG words = GetWordsAllocated();
  char tail[96];
  snprintf(tail, sizeof tail, " %lld,%lld,%.0f\n", (long long)value,
           (long long)(IsImmediate(words) ? ImmediateValue(words) : 0), GetProcessCpuTime() * 300.0);
  std::string line = std::string(prefix) + (name != nullptr ? name : "") + tail;
  WriteInterfaceText(line.c_str());
}

// ---------------------------------------------------------------------------
// Messages queued during a restart
// ---------------------------------------------------------------------------

// Process-wide, used by the one thread that builds the kernel state and the
// top-level evaluation right after it.
static DAG RestartExceptionList = nullptr;
KOVRA_STATIC_ROOT(RestartExceptionList);

DAG InitRestartExceptions() {
  RestartExceptionList = NewExpseqOf(0);
  return RestartExceptionList;
}

DAG QueueRestartException(const char *message, ...) {
  va_list args;
  va_start(args, message);
  DAG record = CollectErrorArguments(message, args, 2);
  va_end(args);
  DagOp(record, 1) = ExecNames().restart;
  DagOp(record, 2) = strinstall(message);
  if (RestartExceptionList == nullptr) InitRestartExceptions();
  RestartExceptionList = Append2(RestartExceptionList, record);
  return RestartExceptionList;
}

int SendRestartExceptions(void *data, DAG (*stream)(void *data, DAG call)) {
  DAG list = RestartExceptionList;
  InitRestartExceptions();
  if (list == nullptr || DagLength(list) <= 1) return 1;
  for (Word i = 1; i < DagLength(list); i++) {
    DAG call = EmitTraceMessage(NewTraceMessage(kTraceKindException, DagOp(list, i)));
    if (stream != nullptr) stream(data, call);
    else InterfaceCallback(call);
  }
  return 0;
}
