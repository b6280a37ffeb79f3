// Errors and non-local exits. An error builds its error object, runs the error
// procedures pushed since the innermost trap and then leaves by throwing a
// KernelJump to that trap; return, break and next leave the same way with
// their own jump codes. Traps are C++ catch sites, so destructors of the
// frames in between run on every way out. Also the template language of
// messages, the location texts of errors and lasterrorlocus.
#pragma once

#include <cstdarg>
#include <utility>

#include "store/dag.h"

enum JumpCode { kJumpThreadExit = 1, kJumpReturn = 2, kJumpBreak = 3, kJumpError = 4, kJumpStop = 99 };

enum ErrorKindValue {
  kErrorOrdinary = 0, kErrorTimeExpired = 1, kErrorInterrupted = 2, kErrorInternal = 3,
  kErrorAssertion = 4, kErrorRecursion = 5, kErrorDeadlock = 6, kErrorReturnAtTop = 7,
  kErrorUncatchable = 8,
};

// An interrupt or an expired time limit: the error ends the computation under
// way, so a trap that reports an error and goes on (the printer's, a nested
// statement's, the .k writer's) passes it on instead.
inline bool IsStoppingError(const _ThreadLocalData *state) {
  return state->ErrorKind == kErrorInterrupted || state->ErrorKind == kErrorTimeExpired;
}

// What a non-local exit throws. Nothing but a trap catches it.
struct KernelJump {
  int code;
};

// ---------------------------------------------------------------------------
// Raising
// ---------------------------------------------------------------------------

KOVRA_API __attribute__((noreturn)) void KernelException(const char *message, ...);
KOVRA_API __attribute__((noreturn)) void KernelExceptionVAList(const char *message, va_list args);
// For the procedure simplifier: the statement's source position in the
// definition becomes lasterrorlocus; no prefixes, no start-up handling, and
// the template must not be null.
KOVRA_API __attribute__((noreturn)) void KernelExceptionWithLineInfo(DAG definition, DAG statement,
                                                                     const char *message, ...);
// The `error` statement, re-raises (the empty sequence) and external code.
KOVRA_API __attribute__((noreturn)) void KovraException(DAG sequence, int newError);
// KovraException without the jump, for a trap that takes the error where it
// stands (a try around an `error` statement): the error names and error
// procedures are done; answers only when a trap exists.
void PrepareKovraException(DAG sequence, int newError, _ThreadLocalData *state);
KOVRA_API __attribute__((noreturn)) void notimpl(const char *text);
KOVRA_API __attribute__((noreturn)) void userror(const char *text);
// A warning: the template with its arguments, sent to the front end as
// INTERFACE_WARN(level, template, arguments...); processing goes on. At level
// 2 and above a definition being checked names itself in front ("(in f) ...")
// and the statement's source position follows. Answers the front end's reply.
KOVRA_API DAG KernelWarning(int level, const char *message, ...);
// A level-2 warning about a statement of a definition (the procedure
// simplifier's): its source position follows the message, the location of the
// current procedure goes in front. Answers the front end's reply.
KOVRA_API DAG KernelWarningWithLineInfo(DAG definition, DAG statement, const char *message, ...);
// The test hook: a thread that has called ClearRecordedWarnings keeps the
// formatted text of its latest kRecordedWarningLimit warnings (older ones are
// dropped). A thread that never asked keeps nothing and formats nothing.
constexpr int64_t kRecordedWarningLimit = 1024;
struct RecordedWarning {
  int level;
  const char *text;  // the formatted message; valid until it is dropped or the list is cleared
};
// The warnings recorded on the calling thread since the last clear, oldest first.
int64_t RecordedWarningCount();
RecordedWarning RecordedWarningAt(int64_t index);
// Empties the calling thread's list and starts recording on that thread.
void ClearRecordedWarnings();
KOVRA_API __attribute__((noreturn)) void _userror2(const char *format, const char *text);
[[noreturn]] void RethrowLastError();
[[noreturn]] void ThrowError(DAG object, DAG initial, int blame, int newError, _ThreadLocalData *state);
// Leaves with a jump code that is not an error (return, break, next, stop, thread exit).
[[noreturn]] void KernelLongJump(int code);

// The exit code of the stop that ends an evaluation whose error found no trap.
constexpr int32_t kNoTrapExitCode = 1;
// The longest text _userror2 formats; a longer one is cut to this many bytes.
constexpr size_t kUserErrorTextLimit = 4096;

// The error-procedure stack.
void PushErrorProc(ErrorProc callback, void *data, _ThreadLocalData *state);
void PopErrorProc(_ThreadLocalData *state);
void PopAndRunErrorProc(const char *message);
void RunErrorProcs(const char *message);
bool HasPendingErrorProcs();
void InitErrorProcStack(_ThreadLocalData *state);
void FreeErrorProcStack(_ThreadLocalData *state);
void InitBaseContext(_ThreadLocalData *state);

// While it is 1, an error ends the process (start-up has no trap to go to).
extern int StartupInProgress;

// ---------------------------------------------------------------------------
// The thread's three error names
// ---------------------------------------------------------------------------

// Value of an error name by the thread-local rule; null when unassigned or
// when the record has no such name (the minimal start-up state).
DAG ReadErrorName(DAG name);
void WriteErrorName(DAG name, DAG value);
DAG LastException(_ThreadLocalData *state);
DAG LastError(_ThreadLocalData *state);
DAG LastErrorLocus(_ThreadLocalData *state);
// The message template of an error object (its second element), or null.
const char *ErrorTemplate(DAG errorObject);
// The text of lastexception expanded as FormatErrorToString expands it, valid
// until the thread's next call; "" when there is none.
const char *LastErrorMessage(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Message templates
// ---------------------------------------------------------------------------

// The STRING of an error object's message with its placeholders expanded,
// each argument printed on one line by the 1-D printer.
DAG FormatErrorToString(DAG object);
// The placeholder test: a per-cent sign and a digit, or "+", "-" or "{" and a
// digit; "%%" is passed over as a unit.
bool HasErrorPlaceholder(const char *text);
// Completes an object: a message, a message that is an expression becomes the
// first argument, arguments without placeholder are shown after ", ", a NAME
// message becomes a STRING. Answers the object itself when nothing changed.
DAG NormalizeErrorObject(DAG object);
// Takes the arguments the template asks for (converted for the error object)
// into a new EXPSEQ after `leading` words left for the caller.
DAG CollectErrorArguments(const char *text, va_list args, Word leading);

// ---------------------------------------------------------------------------
// Locations
// ---------------------------------------------------------------------------

// kernelopts(opaquemodules), read under KernelOptionsMutex, and
// kernelopts(keepdebuginfo), read without lock; both on by default.
extern int OpaqueModules;
extern int KeepDebugInfo;

// The procedure an error raised now is attributed to (0 at top level).
DAG LocationOfCurrentProcedure(_ThreadLocalData *state);
DAG ResolveErrorProcedureName(DAG name, ActivationRecord *activation);
bool IsHiddenModuleLocal(DAG name);
DAG ResolveModuleApplyName(DAG name, ActivationRecord *activation);
bool IsNameWithText(DAG x, const char *text);
// With a warning object: its message gets the source position of the failing
// statement; with null: that position becomes lasterrorlocus unless it has one.
void RecordErrorLocus(DAG *warning, _ThreadLocalData *state);
// lasterrorlocus from a statement of a definition (cleared when unknown).
void RecordStatementLocus(DAG definition, DAG statement, _ThreadLocalData *state);
// The lasterrorlocus value [file, line, flag] of a found statement.
DAG NewErrorLocus(DAG file, DAG line, DAG statement, _ThreadLocalData *state);
// A copy of a message object whose message shows " |file:line|" after its
// text; the file and line are appended as arguments, never spliced into the
// template, so a per-cent sign in a path stays text.
DAG AppendSourcePosition(DAG object, DAG file, DAG line);

// ---------------------------------------------------------------------------
// Traps
// ---------------------------------------------------------------------------

// A trap. Runs body with a CatchFrame of its own installed; answers 0 when body
// returned normally, otherwise the jump code that ended it. The thread's
// frame and catch level are restored on every way out.
class TrapScope {
 public:
  explicit TrapScope(_ThreadLocalData *state);
  ~TrapScope();
  TrapScope(const TrapScope &) = delete;
  TrapScope &operator=(const TrapScope &) = delete;
 private:
  _ThreadLocalData *state_;
  CatchFrame *saved_;
  CatchFrame frame_;
};

template <class F>
int RunTrapped(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  try {
    TrapScope scope(state);
    std::forward<F>(body)();
    return 0;
  } catch (const KernelJump &jump) {
    return jump.code;
  }
}
