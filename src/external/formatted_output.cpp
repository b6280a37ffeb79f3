// Formatted output through the kernel's printf family, lprint and user
// information. None of these entries formats text itself: each builds a call
// of the language's fprintf, printf or sprintf and evaluates it, so outside
// code prints wherever the language's output goes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "external/external_internal.h"
#include "external/formatted_output.h"
#include "numbers/numbers.h"

// A multibyte character of the format is at most this many bytes.
static constexpr size_t kMaxFormatCharBytes = 10;

static bool IsPrintfFlag(char c) { return c != '\0' && strchr(" +-#0", c) != nullptr; }

// The text of a C string argument; a null pointer reads as the C runtime
// prints it, so a careless caller gets a visible mark instead of a crash.
static const char *TextArgument(const char *s) { return s != nullptr ? s : "(null)"; }

// The exact decimal expansion of a long double argument, which the kernel
// reads back as a software float: parse("...") left unevaluated.
static DAG ExactDecimalCall(long double v) {
  int n = snprintf(nullptr, 0, "%.100Lf", v);
  std::string text(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) snprintf(text.data(), (size_t)n + 1, "%.100Lf", v);
  DAG call = newFUNCTION(naminstall("parse"), new2(DagTypeBits(EXPSEQ), strinstall(text.c_str())));
  return new2(DagTypeBits(UNEVAL), call);
}

DAG BuildCValuePrintfCall(const char *fmt, va_list ap) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG values = new3(DagTypeBits(EXPSEQ), naminstall("default"), strinstall(fmt != nullptr ? fmt : ""));
  const char *p = fmt != nullptr ? fmt : "";
  mbstate_t mb{};
  while (*p != '\0') {
    if (*p != '%') {
      size_t step = mbrlen(p, kMaxFormatCharBytes, &mb);
      if (step == (size_t)-1 || step == (size_t)-2 || step == 0) break;
      p += step;
      continue;
    }
    p++;
    while (IsPrintfFlag(*p)) p++;
    if (*p == '*') {
      int width = va_arg(ap, int);
      values = Append2(values, Newint(width < 0 ? -(int64_t)width : width));
      p++;
    } else {
      while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == '.') {
      p++;
      if (*p == '*') {
        values = Append2(values, Newint(va_arg(ap, int)));
        p++;
      } else {
        while (*p >= '0' && *p <= '9') p++;
      }
    }
    char length = 0;
    if (*p == 'h' || *p == 'l' || *p == 'L') length = *p++;
    char conversion = *p;
    if (conversion == '\0') break;
    p++;
    switch (conversion) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        values = Append2(values, Newint(va_arg(ap, int)));
        break;
      case 'c': {
        char one[2] = {(char)(va_arg(ap, int) & 0xff), '\0'};
        values = Append2(values, strinstall(one));
        break;
      }
      case 's':
        values = Append2(values, strinstall(TextArgument(va_arg(ap, const char *))));
        break;
      case 'p':
        values = Append2(values, NewInteger((int64_t)(intptr_t)va_arg(ap, void *)));
        break;
      case 'n':
        values = Append2(values, NewInteger(va_arg(ap, int64_t)));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (length == 'L')
          values = Append2(values, ExactDecimalCall(va_arg(ap, long double)));
        else
          values = Append2(values, NewHFloat(va_arg(ap, double)));
        break;
      default:
        break;
    }
  }
  (void)state;
  return newFUNCTION(naminstall("fprintf"), values);
}

int64_t CountAlgebPrintfArguments(const char *fmt) {
  int64_t count = 0;
  for (const char *p = fmt != nullptr ? fmt : ""; *p != '\0'; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    count++;
  }
  return count;
}

// One argument of the ALGEB printf family: NULL for null, and a sequence kept
// as one argument inside a list.
static DAG PrintfArgument(DAG a) {
  if (a == nullptr) a = EmptyExpseq;
  if (IsType(a, EXPSEQ)) return new2(DagTypeBits(LIST), a);
  return a;
}

DAG BuildAlgebPrintfCall(const char *function, const char *fmt, AlgebArgumentSource next, void *source) {
  int64_t n = CountAlgebPrintfArguments(fmt);
  DAG arguments = NewExpseqOf((Word)n + 1);
  DagOp(arguments, 1) = strinstall(fmt != nullptr ? fmt : "");
  for (int64_t i = 0; i < n; i++) DagOp(arguments, (Word)i + 2) = PrintfArgument(next(source));
  return newFUNCTION(naminstall(function), arguments);
}

DAG NextAlgebFromVaList(void *source) { return va_arg(*static_cast<va_list *>(source), ALGEB); }
DAG NextAlgebFromArray(void *source) {
  ALGEB **cursor = static_cast<ALGEB **>(source);
  return *(*cursor)++;
}

int PrintfCountResult(DAG result) {
  if (IsImmediate(result)) return (int)ImmediateValue(result);
  return 0;
}

int AlgebPrintfResult(DAG result) {
  if (result == nullptr) return 0;
  if (IsImmediate(result)) return (int)ImmediateValue(result);
  if (IsType(result, INTPOS) || IsType(result, INTNEG)) return (int)LongLongValue(result);
  return 0;
}

DAG SprintfStringResult(DAG result) { return IsType(result, STRING) ? result : strinstall(""); }

DAG LprintCall(DAG e) {
  return newFUNCTION(naminstall("INTERFACE_LPRINT"), new2(DagTypeBits(EXPSEQ), e));
}

DAG UserInfoArguments(int level, const char *name, const char *text, bool noName) {
  DAG who = naminstall(name != nullptr ? name : "external");
  DAG message = strinstall(text != nullptr ? text : "");
  if (noName) return new5(DagTypeBits(EXPSEQ), Newint(level), who, naminstall("NoName"), message);
  return new4(DagTypeBits(EXPSEQ), Newint(level), who, message);
}

// Evaluates a built call on the calling thread, its numbers made with the
// kernel's allocators.
static DAG EvaluateCall(DAG call) {
  return WithKernelAllocators([&] {
    _ThreadLocalData *state = CurrentThreadState();
    return Simplify(eval(call, nullptr, state), 1, state);
  });
}

namespace kapi {

int KovraPrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = WithKernelAllocators([&] { return BuildCValuePrintfCall(fmt, ap); });
  va_end(ap);
  return PrintfCountResult(EvaluateCall(call));
}

int KovraVPrintf(const char *fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  DAG call = WithKernelAllocators([&] { return BuildCValuePrintfCall(fmt, ap); });
  va_end(ap);
  return PrintfCountResult(EvaluateCall(call));
}

int KovraALGEB_Printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = BuildAlgebPrintfCall("printf", fmt, NextAlgebFromVaList, &ap);
  va_end(ap);
  return AlgebPrintfResult(EvaluateCall(call));
}

int KovraALGEB_VPrintf(const char *fmt, ALGEB *args) {
  ALGEB *cursor = args;
  DAG call = BuildAlgebPrintfCall("printf", fmt, NextAlgebFromArray, &cursor);
  return AlgebPrintfResult(EvaluateCall(call));
}

ALGEB SafeSprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = BuildAlgebPrintfCall("sprintf", fmt, NextAlgebFromVaList, &ap);
  va_end(ap);
  return SprintfStringResult(EvaluateCall(call));
}

ALGEB SafeVSprintf(const char *fmt, ALGEB *args) {
  ALGEB *cursor = args;
  DAG call = BuildAlgebPrintfCall("sprintf", fmt, NextAlgebFromArray, &cursor);
  return SprintfStringResult(EvaluateCall(call));
}

size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DAG call = BuildAlgebPrintfCall("sprintf", fmt, NextAlgebFromVaList, &ap);
  va_end(ap);
  DAG text = SprintfStringResult(EvaluateCall(call));
  size_t n = strlen(DagText(text));
  memcpy(buf, DagText(text), n + 1);
  return n;
}

void KovraLprint(ALGEB e) {
  if (e == nullptr) return;
  WithKernelAllocators([&] {
    InterfaceCallback(LprintCall(e));
    return 0;
  });
}

void KovraUserInfo(int level, char *name, char *text) {
  DAG arguments = UserInfoArguments(level, name, text, false);
  WithKernelAllocators([&] {
    PrintUserInfo(DagOp(arguments, 1), DagOp(arguments, 2), arguments);
    return 0;
  });
}

void KovraUserInfoNoName(int level, char *name, char *text) {
  DAG arguments = UserInfoArguments(level, name, text, true);
  WithKernelAllocators([&] {
    PrintUserInfo(DagOp(arguments, 1), DagOp(arguments, 2), arguments);
    return 0;
  });
}

}  // namespace kapi
