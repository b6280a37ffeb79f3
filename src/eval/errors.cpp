// Raising errors: the error object and the thread's error names, the
// error-procedure stack that undoes half-done work on the way out, and the
// traps (C++ catch sites) that receive the non-local exits.
#include "eval/errors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simplify/simplify.h"
#include "tools/debug.h"

// The stack's first size, and the size below which it never shrinks.
constexpr int64_t kErrorProcInitialCapacity = 32;
// A printf conversion longer than this is not a conversion of a kernel format.
constexpr size_t kUserErrorConversionBytes = 32;
// Most _userror2 texts fit here and need no second formatting pass.
constexpr size_t kUserErrorFirstBuffer = 256;

static const char kMsgPopErrorProc[] = "PopErrorProc";
static const char kMsgPushErrorProc[] = "PushErrorProc";
static const char kMsgStartupException[] = "kovra: uncaught exception during start-up\n";
static const char kMsgSeriousError[] = "Serious error, probable cause: %s\n";
static const char kMsgUnspecifiedError[] = "unspecified error";
static const char kTemplateFirstArgument[] = "%1";

int StartupInProgress = 0;

// ---------------------------------------------------------------------------
// The thread's error names
// ---------------------------------------------------------------------------

DAG ReadErrorName(DAG name) {
  if (name == nullptr) return nullptr;
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
}

void WriteErrorName(DAG name, DAG value) {
  if (name == nullptr) return;
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

DAG LastException(_ThreadLocalData *state) { return ReadErrorName(state->lastexceptionName); }
DAG LastError(_ThreadLocalData *state) { return ReadErrorName(state->lasterrorName); }
DAG LastErrorLocus(_ThreadLocalData *state) { return ReadErrorName(state->lasterrorlocusName); }

static bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

const char *ErrorTemplate(DAG errorObject) {
  if (!IsType(errorObject, EXPSEQ) || DagLength(errorObject) < 3) return nullptr;
  DAG message = DagOp(errorObject, 2);
  return IsText(message) ? DagText(message) : nullptr;
}

// ---------------------------------------------------------------------------
// The error-procedure stack
// ---------------------------------------------------------------------------

static int64_t ErrorProcCount(_ThreadLocalData *state) {
  return state->errorProcBase == nullptr ? 0 : state->errorProcTop - state->errorProcBase;
}

// Moves the entries into a new array of the given capacity; false when the
// array cannot be had (the old one then stays).
static bool ResizeErrorProcStack(_ThreadLocalData *state, int64_t capacity) {
  ErrorProcEntry *entries = static_cast<ErrorProcEntry *>(malloc(size_t(capacity) * sizeof(ErrorProcEntry)));
  if (entries == nullptr) return false;
  int64_t count = ErrorProcCount(state);
  if (count > 0) memcpy(entries, state->errorProcBase, size_t(count) * sizeof(ErrorProcEntry));
  free(state->errorProcBase);
  state->errorProcBase = entries;
  state->errorProcTop = entries + count;
  state->errorProcCapacity = capacity;
  return true;
}

[[noreturn]] static void RaiseInternalError(_ThreadLocalData *state, const char *message) {
  state->ErrorKind = kErrorInternal;
  KernelException(message);
}

void InitErrorProcStack(_ThreadLocalData *state) {
  FreeErrorProcStack(state);
  if (!ResizeErrorProcStack(state, kErrorProcInitialCapacity)) RaiseInternalError(state, kMsgPushErrorProc);
}

void FreeErrorProcStack(_ThreadLocalData *state) {
  free(state->errorProcBase);
  state->errorProcBase = nullptr;
  state->errorProcTop = nullptr;
  state->errorProcCapacity = 0;
}

void PushErrorProc(ErrorProc callback, void *data, _ThreadLocalData *state) {
  if (state->errorProcBase == nullptr) {
    if (!ResizeErrorProcStack(state, kErrorProcInitialCapacity)) RaiseInternalError(state, kMsgPushErrorProc);
  } else if (ErrorProcCount(state) == state->errorProcCapacity) {
    if (!ResizeErrorProcStack(state, state->errorProcCapacity * 2)) RaiseInternalError(state, kMsgPushErrorProc);
  }
  *state->errorProcTop++ = ErrorProcEntry{callback, state->catchLevel, data};
}

// The shrink keeps a stack that once held many entries from holding on to
// its largest array; a quarter leaves room to grow again without thrashing.
static void DropTopErrorProc(_ThreadLocalData *state) {
  state->errorProcTop--;
  int64_t capacity = state->errorProcCapacity;
  if (capacity > kErrorProcInitialCapacity && ErrorProcCount(state) < capacity / 4)
    ResizeErrorProcStack(state, capacity / 2);
}

void PopErrorProc(_ThreadLocalData *state) {
  if (ErrorProcCount(state) == 0) RaiseInternalError(state, kMsgPopErrorProc);
  DropTopErrorProc(state);
}

// Stands in for the callback of an entry whose callback is running. A
// callback that raises sees its own entry still on the stack: without the
// mark it would be run again by that raise, and again, until the machine
// stack overflows. A marked entry is dropped without running.
static void ErrorProcRunning(const char *message, void *data) {
  (void)message;
  (void)data;
}

static void RunTopErrorProc(_ThreadLocalData *state, const char *message) {
  int64_t index = ErrorProcCount(state) - 1;
  ErrorProcEntry *entry = state->errorProcTop - 1;
  ErrorProc callback = entry->callback;
  void *data = entry->data;
  entry->callback = ErrorProcRunning;
  callback(message, data);
  // Callbacks such as the mutex releasers pop their own entry (they double as
  // the plain release); the array may also have moved while they ran.
  if (ErrorProcCount(state) == index + 1 && state->errorProcBase[index].callback == ErrorProcRunning)
    DropTopErrorProc(state);
}

void PopAndRunErrorProc(const char *message) {
  _ThreadLocalData *state = CurrentThreadState();
  if (ErrorProcCount(state) == 0) RaiseInternalError(state, kMsgPopErrorProc);
  RunTopErrorProc(state, message);
}

static void RunErrorProcsOf(_ThreadLocalData *state, const char *message) {
  while (ErrorProcCount(state) > 0) {
    ErrorProcEntry *entry = state->errorProcTop - 1;
    if (state->catchLevel > entry->catchLevel) return;  // it belongs to an outer trap
    if (entry->callback == ErrorProcRunning)
      DropTopErrorProc(state);
    else
      RunTopErrorProc(state, message);
  }
}

void RunErrorProcs(const char *message) { RunErrorProcsOf(CurrentThreadState(), message); }

bool HasPendingErrorProcs() {
  _ThreadLocalData *state = CurrentThreadState();
  return state != nullptr && ErrorProcCount(state) > 0;
}

// ---------------------------------------------------------------------------
// Traps
// ---------------------------------------------------------------------------

// A trap's jump buffer only has to be non-null: the catch site is the C++
// handler of RunTrapped, not a machine jump buffer.
static char TrapJumpMarker;

TrapScope::TrapScope(_ThreadLocalData *state) : state_(state), saved_(state->currentCatchFrame) {
  frame_.jumpBuffer = &TrapJumpMarker;
  frame_.activation = saved_ != nullptr ? saved_->activation : nullptr;
  frame_.depth = saved_ != nullptr ? saved_->depth : 1;
  frame_.mode = saved_ != nullptr ? saved_->mode : 255;
  state->currentCatchFrame = &frame_;
  state->catchLevel++;
}

TrapScope::~TrapScope() {
  state_->currentCatchFrame = saved_;
  state_->catchLevel--;
}

void InitBaseContext(_ThreadLocalData *state) {
  CatchFrame &base = state->baseCatchFrame;
  base.jumpBuffer = nullptr;
  base.activation = nullptr;
  base.depth = 1;
  base.mode = 255;
  state->currentCatchFrame = &base;
}

// ---------------------------------------------------------------------------
// Building and throwing the error object
// ---------------------------------------------------------------------------

static DAG NewExpseq(Word elements) { return newl2(elements + 1, DagTypeBits(EXPSEQ)); }

static DAG CopyExpseq(DAG x) {
  Word n = DagLength(x);
  DAG copy = NewExpseq(n - 1);
  memcpy(copy + 1, x + 1, (n - 1) * sizeof(Word));
  return copy;
}

static bool IsEmptyExpseq(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }

static ActivationRecord *CurrentActivation(_ThreadLocalData *state) {
  return state->currentCatchFrame != nullptr ? state->currentCatchFrame->activation : nullptr;
}

// Blame moves the error to the caller: its activation and procedure name.
static DAG ResolveLocation(DAG location, int blame, _ThreadLocalData *state) {
  ActivationRecord *activation = CurrentActivation(state);
  if (blame && activation != nullptr && activation->parent != nullptr) {
    activation = activation->parent;
    location = activation->procname;
  }
  return ResolveErrorProcedureName(location, activation);
}

static const char *MessageText(DAG object) {
  const char *text = ErrorTemplate(object);
  return text != nullptr ? text : "";
}

// A top-level evaluation has pushed its stream function: its trap receives
// the stop. Before the first one (start-up, a bare library) nobody would.
static bool TopLevelEvaluationActive(_ThreadLocalData *state) { return state->interfaceStackDepth > 0; }

// The error found no trap: the evaluation ends as a stop, and the status says
// that it failed.
[[noreturn]] static void StopWithoutTrap(_ThreadLocalData *state) {
  if (TopLevelEvaluationActive(state)) {
    state->pendingExitCode = kNoTrapExitCode;
    throw KernelJump{kJumpStop};
  }
  exit(kNoTrapExitCode);
}

// Everything a raise does before the jump; answers only when a trap is there
// to take it.
static void PrepareThrownError(DAG object, DAG initial, int blame, int newError, _ThreadLocalData *state) {
  RecordErrorLocus(nullptr, state);
  ResetSimplifierState();

  DAG location = ResolveLocation(DagOp(object, 1), blame, state);
  if (location != DagOp(object, 1)) {
    object = CopyExpseq(object);
    DagOp(object, 1) = location;
  }
  const char *text = MessageText(object);
  RunErrorProcsOf(state, text);

  Word n = DagLength(initial);
  DAG lasterror = EmptyExpseq;
  if (n == 3) {
    lasterror = DagOp(initial, 2);
  } else if (n > 3) {
    lasterror = NewExpseq(n - 2);
    memcpy(lasterror + 1, initial + 2, (n - 2) * sizeof(Word));
  }
  WriteErrorName(state->lasterrorName, lasterror);
  WriteErrorName(state->lastexceptionName, object);

  CatchFrame *frame = state->currentCatchFrame;
  if (frame == nullptr || frame->jumpBuffer == nullptr) {
    fprintf(stderr, kMsgSeriousError, text);
    StopWithoutTrap(state);
  }
  // A re-raise keeps the frames the error has already left behind.
  if (newError) state->traceback.frameCount = 0;
  // The stop happens with the failing activation still on the stack.
  CheckStopOnError();
}

void ThrowError(DAG object, DAG initial, int blame, int newError, _ThreadLocalData *state) {
  PrepareThrownError(object, initial, blame, newError, state);
  throw KernelJump{kJumpError};
}

// Removes the "%^" (blame) and then the "%!" (uncatchable) prefix; only this
// order is recognised.
static const char *StripErrorPrefixes(const char *text, int *blame, _ThreadLocalData *state) {
  if (text[0] == '%' && text[1] == '^') {
    *blame = 1;
    text += 2;
  }
  if (text[0] == '%' && text[1] == '!') {
    state->ErrorKind = kErrorUncatchable;
    text += 2;
  }
  return text;
}

static bool BeginsWith(DAG x, const char *prefix) {
  return IsText(x) && strncmp(DagText(x), prefix, strlen(prefix)) == 0;
}

// Element 2 of "%=" blame may name the procedure: a name, an indexed name, a
// member selection or 0 for top level.
static bool IsBlameTarget(DAG x) {
  return x == ImmediateInt(0) || IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER);
}

void PrepareKovraException(DAG sequence, int newError, _ThreadLocalData *state) {
  bool reraise = IsEmptyExpseq(sequence);
  if (reraise) {
    // The locus of the first raise stays.
    DAG last = LastException(state);
    if (IsType(last, EXPSEQ) && DagLength(last) >= 2) {
      sequence = NewExpseq(DagLength(last) - 2);
      memcpy(sequence + 1, last + 2, (DagLength(last) - 2) * sizeof(Word));
    } else {
      sequence = strinstall(kMsgUnspecifiedError);
    }
  } else {
    WriteErrorName(state->lasterrorlocusName, nullptr);
  }

  DAG object;
  if (IsType(sequence, EXPSEQ) && DagLength(sequence) >= 3 && BeginsWith(DagOp(sequence, 1), "%=") &&
      IsBlameTarget(DagOp(sequence, 2))) {
    object = CopyExpseq(sequence);
    DagOp(object, 1) = DagOp(sequence, 2);
    DagOp(object, 2) = strinstall(DagText(DagOp(sequence, 1)) + 2);
  } else if (IsType(sequence, EXPSEQ)) {
    Word n = DagLength(sequence);
    object = NewExpseq(n);
    memcpy(object + 2, sequence + 1, (n - 1) * sizeof(Word));
    DagOp(object, 1) = LocationOfCurrentProcedure(state);
  } else {
    object = new3(DagTypeBits(EXPSEQ), LocationOfCurrentProcedure(state), sequence);
  }

  DAG initial = object;
  int blame = 0;
  if (DagLength(object) >= 3 && IsText(DagOp(object, 2))) {
    const char *text = DagText(DagOp(object, 2));
    const char *stripped = StripErrorPrefixes(text, &blame, state);
    if (stripped != text) {
      object = CopyExpseq(object);
      DagOp(object, 2) = strinstall(stripped);
    }
  }
  PrepareThrownError(NormalizeErrorObject(object), initial, blame, newError && !reraise, state);
}

void KovraException(DAG sequence, int newError) {
  PrepareKovraException(sequence, newError, CurrentThreadState());
  throw KernelJump{kJumpError};
}

// The object of a kernel raise: the location, the template, the arguments it
// asks for.
static DAG BuildKernelErrorObject(const char *text, va_list args, _ThreadLocalData *state) {
  DAG object = CollectErrorArguments(text, args, 2);
  DagOp(object, 1) = LocationOfCurrentProcedure(state);
  DagOp(object, 2) = strinstall(text);
  return object;
}

void KernelExceptionVAList(const char *message, va_list args) {
  _ThreadLocalData *state = CurrentThreadState();
  if (StartupInProgress == 1) {
    // Start-up has no trap: the top entry (if any) gets one chance to undo its
    // work, then the process ends. The mark keeps a raising callback from
    // being called again by its own raise.
    if (state != nullptr && ErrorProcCount(state) > 0) {
      ErrorProcEntry *entry = state->errorProcTop - 1;
      ErrorProc callback = entry->callback;
      entry->callback = ErrorProcRunning;
      callback(message != nullptr ? message : "", entry->data);
    }
    fputs(kMsgStartupException, stderr);
    exit(1);
  }
  if (state == nullptr) {
    // A thread without kernel state (a collector worker) must never raise.
    fprintf(stderr, kMsgSeriousError, message != nullptr ? message : "");
    abort();
  }
  if (message == nullptr) KovraException(EmptyExpseq, 1);

  WriteErrorName(state->lasterrorlocusName, nullptr);
  int blame = 0;
  const char *text = StripErrorPrefixes(message, &blame, state);
  DAG object = BuildKernelErrorObject(text, args, state);
  ThrowError(object, object, blame, 1, state);
}

void KernelException(const char *message, ...) {
  va_list args;
  va_start(args, message);
  KernelExceptionVAList(message, args);
}

void KernelExceptionWithLineInfo(DAG definition, DAG statement, const char *message, ...) {
  _ThreadLocalData *state = CurrentThreadState();
  WriteErrorName(state->lasterrorlocusName, nullptr);
  RecordStatementLocus(definition, statement, state);
  va_list args;
  va_start(args, message);
  DAG object = BuildKernelErrorObject(message, args, state);
  va_end(args);
  ThrowError(object, object, 0, 1, state);
}

void notimpl(const char *text) {
  CurrentThreadState()->ErrorKind = kErrorInternal;
  KernelException(text);
}

void userror(const char *text) { KernelException(text); }

// printf of one value, into a buffer that grows to the text's size but never
// beyond the limit, where the text is cut.
static std::string FormatOneValue(const char *format, const char *value) {
  char first[kUserErrorFirstBuffer];
  int n = snprintf(first, sizeof first, format, value);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof first) return std::string(first, size_t(n));
  size_t kept = std::min(size_t(n), kUserErrorTextLimit);
  std::string text(kept + 1, '\0');
  snprintf(text.data(), kept + 1, format, value);
  text.resize(kept);
  return text;
}

// The first printf conversion of a format: a per-cent sign, digits, points and
// minus signs, and a conversion letter; "%%" is passed over. Answers its
// length (0 when there is none) and its offset.
static size_t FindFirstConversion(const std::string &format, size_t *at) {
  for (size_t p = format.find('%'); p != std::string::npos; p = format.find('%', p)) {
    if (p + 1 < format.size() && format[p + 1] == '%') {
      p += 2;
      continue;
    }
    size_t n = 1;
    while (p + n < format.size() && strchr("0123456789.-", format[p + n]) != nullptr) n++;
    while (p + n < format.size() && strchr("hlLqjzt", format[p + n]) != nullptr) n++;
    if (p + n < format.size() && isalpha((unsigned char)format[p + n]) && n + 1 < kUserErrorConversionBytes) {
      *at = p;
      return n + 1;
    }
    p++;
  }
  return 0;
}

// The formatted value goes into the error as a STRING argument, never into
// the template: a per-cent sign in the value stays text, and "%^" or "%!" in
// it can neither shift the blame nor make the error uncatchable. The strings
// are interned before the raise, so nothing with a destructor is live then.
// The value always arrives as text: whatever the conversion says (%s, %d,
// %ld ...), it is written with %s and the conversion's flags, width and
// precision, its length modifiers dropped.
static std::string TextConversion(const std::string &conversion) {
  std::string text;
  for (size_t i = 0; i + 1 < conversion.size(); i++)
    if (strchr("hlLqjzt", conversion[i]) == nullptr) text.push_back(conversion[i]);
  return text + 's';
}

void _userror2(const char *format, const char *value) {
  std::string kept(format, strnlen(format, kUserErrorTextLimit));
  size_t at = 0;
  size_t length = FindFirstConversion(kept, &at);
  if (HasPendingErrorProcs()) {
    std::string whole = kept;
    if (length > 0) whole.replace(at, length, TextConversion(kept.substr(at, length)));
    DAG text = strinstall(FormatOneValue(whole.c_str(), value).c_str());
    KernelException(kTemplateFirstArgument, text);
  }
  DAG message, argument = nullptr;
  {
    if (length > 0) {
      argument = strinstall(FormatOneValue(TextConversion(kept.substr(at, length)).c_str(), value).c_str());
      kept.replace(at, length, kTemplateFirstArgument);
    }
    message = strinstall(kept.c_str());
  }
  if (argument == nullptr) KernelException(DagText(message));
  KernelException(DagText(message), argument);
}

void RethrowLastError() {
  _ThreadLocalData *state = CurrentThreadState();
  DAG last = LastException(state);
  if (IsType(last, EXPSEQ) && DagLength(last) >= 3 && IsType(DagOp(last, 2), STRING))
    ThrowError(last, last, 0, 0, state);
  KovraException(EmptyExpseq, 0);
}

void KernelLongJump(int code) { throw KernelJump{code}; }
