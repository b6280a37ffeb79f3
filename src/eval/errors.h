// Errors and non-local exits. An error builds its error object, runs the error
// procedures pushed since the innermost trap and then leaves by throwing a
// KernelJump to that trap; return, break and next leave the same way with
// their own jump codes. Traps are C++ catch sites, so destructors of the
// frames in between run on every way out.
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

// What a non-local exit throws. Nothing but a trap catches it.
struct KernelJump {
  int code;
};

KOVRA_API [[noreturn]] void KernelException(const char *message, ...);
KOVRA_API [[noreturn]] void KernelExceptionVAList(const char *message, va_list args);
KOVRA_API [[noreturn]] void notimpl(const char *text);
KOVRA_API [[noreturn]] void userror(const char *text);
KOVRA_API [[noreturn]] void _userror2(const char *format, const char *text);
[[noreturn]] void RethrowLastError();
[[noreturn]] void ThrowError(DAG object, DAG initial, int blame, int newError, _ThreadLocalData *state);
// Leaves with a jump code that is not an error (return, break, next, stop, thread exit).
[[noreturn]] void KernelLongJump(int code);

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

// The thread's three error names.
DAG LastException(_ThreadLocalData *state);
DAG LastError(_ThreadLocalData *state);
// The message template of an error object (its second element), or null.
const char *ErrorTemplate(DAG errorObject);
// The message of the last error with its %n placeholders filled in by a plain
// rendering of the arguments (integers, names and strings); enough for kernel
// diagnostics until the printer exists.
const char *LastErrorMessage(_ThreadLocalData *state);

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
