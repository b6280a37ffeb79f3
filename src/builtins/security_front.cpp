// The Security builtin: the secure-mode settings read and replaced from the
// language, the suggested settings, the front end's view, and the checks.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgIdRequired[] = "(Security) function id required";
constexpr char kMsgNotPositive[] = "(Security) first argument must be a positive integer";
constexpr char kMsgUnrecognized[] = "(Security) unrecognized operation";
constexpr char kMsgTwoArguments[] = "(Security) 2 arguments expected";
constexpr char kMsgUnexpected[] = "(Security) unexpected arguments";
constexpr char kMsgUnrecognizedTest[] = "(Security) unrecognized test: %1";
constexpr char kMsgPermissionDenied[] = "(Security) unable to modify configuration : permission denied";

const char *TextOf(DAG x) {
  if (x == nullptr || IsImmediate(x)) return nullptr;
  return IsType(x, NAME) || IsType(x, STRING) ? DagText(x) : nullptr;
}

// libname is assigned its own value again, so that everything an assignment
// to it sets going runs under the settings now in force.
void ReassignLibname(_ThreadLocalData *state) {
  DAG libname = naminstall("libname");
  DAG value = GetNameValue(libname);
  if (value == nullptr) return;
  AssignFromKernel(libname, value, state);
}

// The arguments after the id; a single list of equations stands for its
// elements.
DAG SettingsArguments(DAG args) {
  Word n = ArgCount(args);
  if (n == 2 && IsType(Arg(args, 2), LIST)) return DagOp(Arg(args, 2), 1);
  DAG rest = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 2; i <= n; i++) DagOp(rest, i - 1) = Arg(args, i);
  return rest;
}

DAG Check(DAG test, DAG file) {
  const char *t = TextOf(test);
  if (t == nullptr) KernelException(kMsgUnrecognizedTest, test);
  const char *name = TextOf(file);
  int allowed = 0;
  if (strcmp(t, "read") == 0) {
    allowed = name != nullptr && CheckReadAccess(name);
  } else if (strcmp(t, "write") == 0) {
    allowed = name != nullptr && CheckWriteAccess(name);
  } else if (strcmp(t, "extcall") == 0) {
    char buffer[kAccessPathRoom];
    allowed = name != nullptr && FindOnExtcallSearchPath(name, buffer, sizeof buffer);
  } else {
    KernelException(kMsgUnrecognizedTest, test);
  }
  return naminstall(allowed ? "true" : "false");
}

DAG Answer(DAG operation, DAG args, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  switch (ImmediateValue(operation)) {
    case 1: {
      if (n == 1) return GetSecuritySettings();
      if (SecureModeOn()) KernelException(kMsgPermissionDenied);
      DAG before = GetSecuritySettings();
      ApplySecuritySettings(SettingsArguments(args), 1);
      ReassignLibname(state);
      return before;
    }
    case 2:
      if (n > 1) KernelException(kMsgUnexpected);
      return DefaultSecureSettings();
    case 3: {
      if (n > 1) KernelException(kMsgUnexpected);
      DAG level = InterfaceCallback(newFUNCTION(naminstall("INTERFACE_GET"), new2(DagTypeBits(EXPSEQ), naminstall("typesetting"))));
      if (IsType(level, EXPSEQ) && DagLength(level) == 2) level = DagOp(level, 1);
      if (IsType(level, NAME) && strcmp(DagText(level), "standard") == 0) TypesettingLevel = 's';
      if (IsType(level, NAME) && strcmp(DagText(level), "extended") == 0) TypesettingLevel = 'e';
      DAG reply = InterfaceCallback(newFUNCTION(naminstall("INTERFACE_SECURITY"), EmptyExpseq));
      ReassignLibname(state);
      return reply;
    }
    default:
      if (n < 3) KernelException(kMsgTwoArguments);
      if (n > 3) KernelException(kMsgUnexpected);
      return Check(Arg(args, 2), Arg(args, 3));
  }
}

}  // namespace

DAG SecurityInterface(DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  if (ArgCount(args) == 0) KernelException(kMsgIdRequired);
  DAG operation = Arg(args, 1);
  if (!IsImmediate(operation)) KernelException(kMsgUnrecognized);
  if (ImmediateValue(operation) < 0) KernelException(kMsgNotPositive);
  if (ImmediateValue(operation) == 0 || ImmediateValue(operation) > 4) KernelException(kMsgUnrecognized);
  return Simplify(Answer(operation, args, state), 1, state);
}
