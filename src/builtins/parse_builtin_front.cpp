// The parse builtin: reads its options, parses one statement of the text
// from the start offset, and returns the expression or, with `statement`,
// executes it one nesting level deeper.
#include <algorithm>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "parse/parse.h"
#include "tools/codetools.h"

namespace {

struct ParseOptions {
  bool statement = false;
  bool terminatorRequired = true;
  bool evaluate = true;
  bool debugger = false;
  int64_t offset = 0;
  bool offsetGiven = false;
  DAG lastread = nullptr;
};

// The thread's parse record: set when the statement just parsed ended with
// ":" (the parser's terminator flag clear), cleared after ";", written or
// supplied.
thread_local Word LastParseLackedTerminator = 0;
Word &ParseRecord(_ThreadLocalData *) { return LastParseLackedTerminator; }

// Saves the thread's debugger stop level and clears it while a parsed
// statement runs, putting it back on every way out.
struct StopLevelCleared {
  _ThreadLocalData *state;
  int64_t saved;
  explicit StopLevelCleared(_ThreadLocalData *s) : state(s), saved(s->stopDepth) { s->stopDepth = 0; }
  ~StopLevelCleared() { state->stopDepth = saved; }
  StopLevelCleared(const StopLevelCleared &) = delete;
  StopLevelCleared &operator=(const StopLevelCleared &) = delete;
};

bool IsStatementOnly(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case FOR: case READ: case SAVE: case STATSEQ: case STOP: case ERROR: case RETURN: case BREAK: case NEXT:
    case USE:
      return true;
    default:
      return false;
  }
}

void ReadOption(ParseOptions &o, DAG x, DAG head) {
  if (IsType(x, NAME)) {
    const char *t = DagText(x);
    if (std::strcmp(t, "statement") == 0) { o.statement = true; return; }
    if (std::strcmp(t, "nosemicolon") == 0) { o.terminatorRequired = false; return; }
    if (std::strcmp(t, "noeval") == 0) { o.evaluate = false; return; }
    if (std::strcmp(t, "debugger") == 0) { o.debugger = true; return; }
  }
  if (IsType(x, EQUATION) && IsType(DagOp(x, 1), NAME)) {
    const char *t = DagText(DagOp(x, 1));
    DAG v = DagOp(x, 2);
    if (std::strcmp(t, "lastread") == 0) {
      if (!IsType(v, NAME)) KernelException(kMsgLastread);
      o.lastread = v;
      return;
    }
    if (std::strcmp(t, "offset") == 0) {
      if (!IsImmediate(v) || ImmediateValue(v) < 0) KernelException(kMsgOffset);
      o.offsetGiven = true;
      // Offsets add up; a sum past any text's length stays past it.
      if (ImmediateValue(v) >= 1) o.offset = std::min(o.offset + (ImmediateValue(v) - 1), kMaxImmediate);
      return;
    }
  }
  RaiseUnrecognisedOption(head, x);
}

}  // namespace

DAG ParseBuiltin(DAG args, DAG calledName) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = ArgCount(args);
  if (n == 0) return Name(ParseRecord(state) ? "true" : "false");
  DAG s = Arg(args, 1);
  if (!IsType(s, NAME) && !IsType(s, STRING)) RaiseArgumentTypeError(calledName, 1, "st", Name("string"), s);
  ParseOptions o;
  for (Word i = 2; i <= n; i++) ReadOption(o, Arg(args, i), calledName);
  const char *text = DagText(s);
  if (o.offsetGiven && o.offset >= (int64_t)std::strlen(text)) KernelException(kMsgOffsetBeyond);
  const char *from = text + o.offset;
  int64_t consumed = 0;
  int64_t terminator = 1;
  // nosemicolon: a statement must end with its own terminator; debugger: a
  // syntax error answers NULL instead of raising.
  DAG parsed = ParseString(from, o.terminatorRequired ? 1 : 0, o.lastread != nullptr ? &consumed : nullptr,
                           o.debugger ? 1 : 0, &terminator);
  ParseRecord(state) = terminator == 0 ? 1 : 0;
  if (parsed == nullptr) parsed = EmptyExpseq;
  if (o.lastread != nullptr) AssignFromKernel(o.lastread, Newint(o.offset + consumed), state);
  if (IsNode(parsed) && parsed != EmptyExpseq) parsed = ApplyAliases(parsed);
  if (o.debugger && IsNode(parsed)) parsed = ReplaceDebuggerMemberReferences(parsed);
  if (o.statement) {
    if (!o.evaluate) return EmptyExpseq;
    StatementResult r = {0, nullptr};
    {
      StopLevelCleared stopLevel(state);
      ExecuteStatementNested(&r, parsed, 33, state);
    }
    if (r.code == kResultReturn) KernelException(kMsgReturnOutOfContext);
    if (r.code == kResultLoopControl) CheckLoopControl(state->PendingControl, 1);
    return r.value != nullptr ? r.value : EmptyExpseq;
  }
  if (IsStatementOnly(parsed)) KernelException(kMsgInvalidExpression);
  return parsed;
}
