// Raising errors: the error object and the thread's error names, the
// error-procedure stack that undoes half-done work on the way out, and the
// traps (C++ catch sites) that receive the non-local exits.
#include "eval/errors.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The stack's first size, and the size below which it never shrinks.
constexpr int64_t kErrorProcInitialCapacity = 32;
// _userror2's buffers: the format, and the one conversion formatted alone.
constexpr size_t kUserErrorMessageBytes = 256;
constexpr size_t kUserErrorValueBytes = 512;
// A printf conversion longer than this is not a conversion of a kernel format.
constexpr size_t kUserErrorConversionBytes = 32;

static const char kMsgPopErrorProc[] = "PopErrorProc";
static const char kMsgPushErrorProc[] = "PushErrorProc";
static const char kMsgStartupException[] = "kovra: uncaught exception during start-up\n";
static const char kMsgSeriousError[] = "Serious error, probable cause: %s\n";
static const char kMsgUnspecifiedError[] = "unspecified error";
static const char kTemplateAllArguments[] = "%0";
static const char kTemplateArgumentsSuffix[] = ", %0";

int StartupInProgress = 0;

// ---------------------------------------------------------------------------
// The thread's error names
// ---------------------------------------------------------------------------

// A record set up without error names (the minimal start-up state) has nothing
// to record into; its errors are still raised.
static DAG GetErrorNameValue(DAG name) {
  if (name == nullptr) return nullptr;
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
}

static void SetErrorNameValue(DAG name, DAG value) {
  if (name == nullptr) return;
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

DAG LastException(_ThreadLocalData *state) { return GetErrorNameValue(state->lastexceptionName); }
DAG LastError(_ThreadLocalData *state) { return GetErrorNameValue(state->lasterrorName); }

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

// Procedure activations and definition chains come with the evaluator; until
// then every error is raised from top level.
static DAG LocationOfCurrentProcedure(_ThreadLocalData *state) {
  (void)state;
  return ImmediateInt(0);
}

// Blame moves the error to the caller's procedure name. The passing-over of
// hidden module locals and the naming of ModuleApply by its module come with
// modules.
static DAG ResolveLocation(DAG location, int blame, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *activation = frame != nullptr ? frame->activation : nullptr;
  DAG name = location;
  if (blame && activation != nullptr && activation->parent != nullptr) name = activation->parent->procname;
  if (name == nullptr || IsEmptyExpseq(name)) return ImmediateInt(0);
  return name;
}

static const char *MessageText(DAG object) {
  const char *text = ErrorTemplate(object);
  return text != nullptr ? text : "";
}

// The placeholder test: a per-cent sign and a digit, or "+", "-" or "{" and a
// digit; "%%" is one unit.
static bool HasPlaceholder(const char *text) {
  for (const char *p = text; (p = strchr(p, '%')) != nullptr;) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    if (isdigit((unsigned char)p[1])) return true;
    if ((p[1] == '+' || p[1] == '-' || p[1] == '{') && isdigit((unsigned char)p[2])) return true;
    p++;
  }
  return false;
}

// Completes an object that did not come from a kernel template: it gets a
// message, a message that is an expression becomes the first argument, a
// message without placeholder shows its arguments after ", ".
static DAG NormalizeErrorObject(DAG object) {
  Word n = DagLength(object);
  if (n == 2) return new3(DagTypeBits(EXPSEQ), DagOp(object, 1), strinstall(kTemplateAllArguments));
  DAG message = DagOp(object, 2);
  if (!IsText(message)) {
    DAG copy = NewExpseq(n);
    DagOp(copy, 1) = DagOp(object, 1);
    DagOp(copy, 2) = strinstall(kTemplateAllArguments);
    memcpy(copy + 3, object + 2, (n - 2) * sizeof(Word));
    return copy;
  }
  DAG completed = message;
  if (n >= 4 && !HasPlaceholder(DagText(message)))
    completed = strinstall((std::string(DagText(message)) + kTemplateArgumentsSuffix).c_str());
  else if (IsType(message, NAME))
    completed = strinstall(DagText(message));
  if (completed == message) return object;
  DAG copy = CopyExpseq(object);
  DagOp(copy, 2) = completed;
  return copy;
}

void ThrowError(DAG object, DAG initial, int blame, int newError, _ThreadLocalData *state) {
  // The source position of the failing statement, the simplifier's reset, the
  // traceback count (newError) and the debugger's stop-on-error check come
  // with the evaluator, the simplifier and the debugger.
  (void)newError;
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
  SetErrorNameValue(state->lasterrorName, lasterror);
  SetErrorNameValue(state->lastexceptionName, object);

  CatchFrame *frame = state->currentCatchFrame;
  if (frame == nullptr || frame->jumpBuffer == nullptr) {
    fprintf(stderr, kMsgSeriousError, text);
    throw KernelJump{kJumpStop};
  }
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

// The re-raise of the last exception: its message and arguments at the
// current location, "unspecified error" when there is none. The source
// position of the first raise stays, and the traceback is not restarted.
[[noreturn]] static void RaiseLastExceptionAgain(_ThreadLocalData *state) {
  DAG last = GetErrorNameValue(state->lastexceptionName);
  DAG location = LocationOfCurrentProcedure(state);
  DAG object;
  if (IsType(last, EXPSEQ) && DagLength(last) >= 2) {
    object = CopyExpseq(last);
    DagOp(object, 1) = location;
  } else {
    object = new3(DagTypeBits(EXPSEQ), location, strinstall(kMsgUnspecifiedError));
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
  ThrowError(NormalizeErrorObject(object), initial, blame, 0, state);
}

// Scans a template for the number of arguments it takes: the largest
// placeholder number, or with "%0" every argument before the first null.
// Answers -1 for the "%0" form.
static int64_t CountTemplateArguments(const char *text) {
  int64_t count = 0;
  for (const char *p = text; (p = strchr(p, '%')) != nullptr;) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char *q = p + 1;
    char sign = (*q == '+' || *q == '-') ? *q++ : 0;
    if (!isdigit((unsigned char)*q)) {
      p++;
      continue;
    }
    int64_t number = 0;
    for (; isdigit((unsigned char)*q); q++) number = number * 10 + (*q - '0');
    if (number == 0 && sign != '-') return -1;
    if (number > count) count = number;
    p = q;
  }
  return count;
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
  if (message == nullptr) RaiseLastExceptionAgain(state);

  SetErrorNameValue(state->lasterrorlocusName, nullptr);
  int blame = 0;
  const char *text = StripErrorPrefixes(message, &blame, state);

  int64_t count = CountTemplateArguments(text);
  va_list scan;
  va_copy(scan, args);
  if (count < 0) {
    count = 0;
    while (va_arg(scan, DAG) != nullptr) count++;
  }
  va_end(scan);

  // The arguments stay reachable from this frame's va_list area while the
  // object is built; the object itself is held in a local.
  DAG object = NewExpseq(Word(count) + 2);
  DagOp(object, 1) = LocationOfCurrentProcedure(state);
  DagOp(object, 2) = strinstall(text);
  DAG emptyName = count > 0 ? naminstall("") : nullptr;
  bool ended = false;
  for (int64_t i = 0; i < count; i++) {
    // After a null argument nothing more is read: the caller passed no more.
    DAG argument = ended ? nullptr : va_arg(args, DAG);
    if (argument == nullptr) {
      ended = true;
      argument = emptyName;
    } else if (IsType(argument, EXPSEQ)) {
      Word n = DagLength(argument);
      if (n == 1)
        argument = naminstall("NULL");
      else if (n == 2)
        argument = DagOp(argument, 1);
      else
        argument = new3(DagTypeBits(FUNCTION), emptyName, argument);
    }
    DagOp(object, Word(i) + 3) = argument;
  }
  ThrowError(object, object, blame, 1, state);
}

void KernelException(const char *message, ...) {
  va_list args;
  va_start(args, message);
  KernelExceptionVAList(message, args);
}

void notimpl(const char *text) {
  CurrentThreadState()->ErrorKind = kErrorInternal;
  KernelException(text);
}

void userror(const char *text) { KernelException(text); }

// Escapes every per-cent sign, so that the text reads as itself when it is
// used as a template.
static void EscapePercentSigns(const char *text, char *out, size_t size) {
  size_t j = 0;
  for (const char *p = text; *p != '\0' && j + 2 < size; p++) {
    if (*p == '%') out[j++] = '%';
    out[j++] = *p;
  }
  out[j] = '\0';
}

// The first printf conversion of a format: a per-cent sign, digits, points and
// minus signs, and a conversion letter; "%%" is passed over. Answers its
// length (0 when there is none) and sets *at to it.
static size_t FindFirstConversion(char *format, char **at) {
  for (char *p = format; (p = strchr(p, '%')) != nullptr;) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    size_t n = 1 + strspn(p + 1, "0123456789.-");
    if (isalpha((unsigned char)p[n]) && n + 1 < kUserErrorConversionBytes) {
      *at = p;
      return n + 1;
    }
    p++;
  }
  return 0;
}

void _userror2(const char *format, const char *text) {
  char message[kUserErrorMessageBytes];
  snprintf(message, sizeof message, "%s", format);
  if (HasPendingErrorProcs()) {
    // The value is outside text: a "%1" in it must not become a placeholder
    // of the raised template, so the formatted text is raised escaped.
    char formatted[kUserErrorMessageBytes];
    snprintf(formatted, sizeof formatted, message, text);
    char escaped[2 * kUserErrorMessageBytes];
    EscapePercentSigns(formatted, escaped, sizeof escaped);
    KernelException(escaped);
  }
  char *at = nullptr;
  size_t length = FindFirstConversion(message, &at);
  if (length == 0) KernelException(message);
  char conversion[kUserErrorConversionBytes];
  memcpy(conversion, at, length);
  conversion[length] = '\0';
  char value[kUserErrorValueBytes];
  snprintf(value, sizeof value, conversion, text);
  DAG argument = strinstall(value);
  char rebuilt[kUserErrorMessageBytes + 2];
  snprintf(rebuilt, sizeof rebuilt, "%.*s%%1%s", int(at - message), message, at + length);
  KernelException(rebuilt, argument);
}

void RethrowLastError() {
  _ThreadLocalData *state = CurrentThreadState();
  DAG last = GetErrorNameValue(state->lastexceptionName);
  if (IsType(last, EXPSEQ) && DagLength(last) >= 3 && IsType(DagOp(last, 2), STRING))
    ThrowError(last, last, 0, 0, state);
  RaiseLastExceptionAgain(state);
}

void KernelLongJump(int code) { throw KernelJump{code}; }

// ---------------------------------------------------------------------------
// The plain message text
// ---------------------------------------------------------------------------

// Decimal digits of an integer node's limbs (word 3 on, the size's sign
// giving the sign), without GMP.
static void AppendBigInteger(std::string &out, DAG x) {
  int32_t size = int32_t(x[1] >> 32);
  size_t limbs = size_t(size < 0 ? -int64_t(size) : size);
  if (limbs + 3 > DagLength(x)) limbs = DagLength(x) - 3;
  std::vector<Word> w(x + 3, x + 3 + limbs);
  constexpr Word kChunk = 10000000000000000000ull;  // 10^19, the largest power of ten in a limb
  std::string digits;
  while (limbs > 0) {
    unsigned __int128 remainder = 0;
    for (size_t i = limbs; i-- > 0;) {
      unsigned __int128 current = (remainder << 64) | w[i];
      w[i] = Word(current / kChunk);
      remainder = current % kChunk;
    }
    while (limbs > 0 && w[limbs - 1] == 0) limbs--;
    // Inner chunks keep their leading zeros; the last one stops at its top digit.
    Word chunk = Word(remainder);
    for (int k = 0; k < 19 && (limbs > 0 || chunk != 0); k++) {
      digits.push_back(char('0' + chunk % 10));
      chunk /= 10;
    }
  }
  if (digits.empty()) digits = "0";
  if (HeaderType(x[0]) == INTNEG) out.push_back('-');
  out.append(digits.rbegin(), digits.rend());
}

static void AppendArgument(std::string &out, DAG x) {
  if (x == nullptr) return;
  if (IsImmediate(x)) {
    out += std::to_string(ImmediateValue(x));
    return;
  }
  switch (HeaderType(x[0])) {
    case INTPOS:
    case INTNEG:
      AppendBigInteger(out, x);
      return;
    case NAME:
    case STRING:
      out += DagText(x);
      return;
    default: {
      const char *type = DagTypeName(HeaderType(x[0]));
      out += '<';
      out += type != nullptr ? type : "?";
      out += '>';
    }
  }
}

static const char *OrdinalSuffix(int64_t k) {
  int64_t hundred = k % 100;
  if (hundred >= 1 && hundred <= 3) return hundred == 1 ? "st" : hundred == 2 ? "nd" : "rd";
  if (hundred <= 20) return "th";
  int64_t ten = k % 10;
  return ten == 1 ? "st" : ten == 2 ? "nd" : ten == 3 ? "rd" : "th";
}

static void AppendOrdinal(std::string &out, DAG x) {
  if (IsImmediate(x) && ImmediateValue(x) >= 0) {
    out += std::to_string(ImmediateValue(x));
    out += OrdinalSuffix(ImmediateValue(x));
    return;
  }
  AppendArgument(out, x);
  out += "-th";
}

// "%{n|zero|one|other}" at p: appends the chosen text and answers the end of
// the form, or null when the form is malformed or n names no argument.
static const char *ExpandChoice(const char *p, DAG *args, int64_t count, std::string &out) {
  const char *q = p + 2;
  int64_t number = 0;
  if (!isdigit((unsigned char)*q)) return nullptr;
  for (; isdigit((unsigned char)*q); q++) number = number * 10 + (*q - '0');
  const char *bars[3];
  int found = 0;
  const char *close = q;
  for (; *close != '\0' && *close != '}'; close++)
    if (*close == '|' && found < 3) bars[found++] = close;
  if (*close != '}' || found < 3 || bars[0] != q || number < 1 || number > count) return nullptr;
  DAG x = args[number - 1];
  int choice = x == ImmediateInt(0) ? 0 : x == ImmediateInt(1) ? 1 : 2;
  const char *start = bars[choice] + 1;
  const char *end = choice < 2 ? bars[choice + 1] : close;
  out.append(start, size_t(end - start));
  return close + 1;
}

static void ExpandTemplate(const char *text, DAG *args, int64_t count, std::string &out) {
  for (const char *p = text; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    if (p[1] == '{') {
      const char *after = ExpandChoice(p, args, count, out);
      if (after != nullptr) {
        p = after;
        continue;
      }
    }
    const char *q = p + 1;
    char sign = (*q == '+' || *q == '-') ? *q++ : 0;
    if (isdigit((unsigned char)*q)) {
      int64_t number = 0;
      for (; isdigit((unsigned char)*q); q++) number = number * 10 + (*q - '0');
      if (number == 0 && sign != '-') {
        if (count == 0) out += "()";
        for (int64_t i = 0; i < count; i++) {
          if (i > 0) out += ", ";
          AppendArgument(out, args[i]);
        }
        p = q;
        continue;
      }
      if (number >= 1 && number <= count) {
        if (sign == '-')
          AppendOrdinal(out, args[number - 1]);
        else
          AppendArgument(out, args[number - 1]);
        p = q;
        continue;
      }
    }
    // Anything else, or a number beyond the arguments, is literal text.
    out += *p++;
  }
}

const char *LastErrorMessage(_ThreadLocalData *state) {
  static thread_local std::string message;
  message.clear();
  DAG object = GetErrorNameValue(state->lastexceptionName);
  if (IsText(object)) {
    ExpandTemplate(DagText(object), nullptr, 0, message);
  } else if (IsType(object, EXPSEQ) && DagLength(object) >= 2) {
    // Read as the completed object would be, without building it.
    Word n = DagLength(object);
    DAG first = n > 2 ? DagOp(object, 2) : nullptr;
    if (first == nullptr || !IsText(first)) {
      ExpandTemplate(kTemplateAllArguments, reinterpret_cast<DAG *>(object + 2), int64_t(n) - 2, message);
    } else {
      std::string text = DagText(first);
      if (n > 3 && !HasPlaceholder(text.c_str())) text += kTemplateArgumentsSuffix;
      ExpandTemplate(text.c_str(), reinterpret_cast<DAG *>(object + 3), int64_t(n) - 3, message);
    }
  }
  return message.c_str();
}
