// Builtins that leave the normal flow of evaluation or talk to the front end:
// ERROR, DEBUG, done/quit/stop, callback, _jvm, _kovralet and dlclose.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/execution.h"
#include "platform/platform.h"
#include "tools/debug.h"

static void CheckControlCount(DAG head, DAG args, int64_t least, int64_t greatest) {
  int64_t n = (int64_t)ArgCount(args);
  if (n < least || (greatest >= 0 && n > greatest)) RaiseArgumentCountError(head, least, greatest, n);
}

static DAG FrontEndRequest(const char *kind, DAG args) { return InterfaceCallback(newFUNCTION(Name(kind), args)); }

// ERROR(message, arguments...): with nothing to say, the message is empty.
static DAG ErrorBuiltin(DAG args) {
  if (ArgCount(args) == 0) args = new2(DagTypeBits(EXPSEQ), Name(""));
  KovraException(args, 1);
}

// done, quit and stop: the front end records the exit code and unwinds the
// top-level evaluation, so the request does not come back.
static DAG ExitBuiltin(int code, DAG call, DAG args, DAG head) {
  CheckControlCount(head, args, 1, 1);
  DAG exitCode = Arg(args, 1);
  bool integer = IsImmediate(exitCode) || IsType(exitCode, INTPOS) || IsType(exitCode, INTNEG);
  bool negative = IsImmediate(exitCode) ? ImmediateValue(exitCode) < 0 : IsType(exitCode, INTNEG);
  if (!integer || negative) RaiseArgumentTypeError(head, 1, "exitcode", Name("integer"), exitCode);
  if (!IsImmediate(exitCode) || ImmediateValue(exitCode) > 255)
    KernelException(kMsgExitCodeRange, BuiltinCodeToName(code));
  RunPendingFinalizers();
  SaveProcedureTraceInfo();
  ReportStatus();
  bool sameCall = call != nullptr && IsType(call, FUNCTION) && DagOp(call, 1) == head && DagOp(call, 2) == args;
  InterfaceCallback(sameCall ? call : newFUNCTION(head, args));
  return EmptyExpseq;
}

// callback: the front end answers a statement, run one level deeper; its
// return, break or next goes on to the current trap frame.
static DAG CallbackBuiltin(DAG args, _ThreadLocalData *state) {
  DAG statement = FrontEndRequest("INTERFACE_CALLBACK", args);
  if (statement == nullptr) return EmptyExpseq;
  StatementResult result{0, nullptr};
  ExecuteStatementNested(&result, statement, 0, state);
  if (result.code == kResultReturn) KernelLongJump(kJumpReturn);
  if (result.code == kResultLoopControl) KernelLongJump(kJumpBreak);
  return result.code == kResultValue && result.value != nullptr ? result.value : EmptyExpseq;
}

static DAG KovraletBuiltin(DAG args, DAG head) {
  CheckControlCount(head, args, 1, 2);
  if (!IsType(Arg(args, 1), STRING)) KernelException(kMsgStringFirstArgument);
  if (ArgCount(args) == 2 && !IsType(Arg(args, 2), STRING)) KernelException(kMsgStringSecondArgument);
  return FrontEndRequest("INTERFACE_ADML", args);
}

static DAG DlcloseBuiltin(DAG args, DAG head) {
  CheckControlCount(head, args, 1, 1);
  DAG library = Arg(args, 1);
  if (!IsType(library, STRING)) RaiseArgumentTypeError(head, 1, "lib", Name("string"), library);
  // A library the kernel itself calls into stays: unloading it would leave
  // the kernel jumping into unmapped code.
  int answer = UnloadExternalLibrary(DagText(library), true);
  if (answer == kLibraryNotOpen) KernelException(kMsgExternalLibraryNotOpen, library);
  if (answer == kLibraryInUse) KernelException(kMsgExternalLibraryInUse, library);
  return EmptyExpseq;
}

DAG ControlBuiltin(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  switch (code) {
    case 265: return ErrorBuiltin(args);
    case 260: return DebugBuiltin(args);
    case 336: case 408: case 441: return ExitBuiltin(code, call, args, head);
    case 319: return CallbackBuiltin(args, state);
    case 300: return FrontEndRequest("INTERFACE_JVM", args);
    case 301: return KovraletBuiltin(args, head);
    case 334: return DlcloseBuiltin(args, head);
    default: return nullptr;
  }
}
