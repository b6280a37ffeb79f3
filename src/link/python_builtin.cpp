// PythonInterface, the builtin through which the Python package drives the
// bridge: a small function id first, then the operation's arguments.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "link/krf.h"
#include "link/python_bridge_internal.h"
#include "numbers/numbers.h"
#include "threads/threads.h"

namespace pw = python_wire;

#ifndef KPYTHON_INTERPRETER
#define KPYTHON_INTERPRETER "python3"
#endif

namespace {

constexpr char kMsgIdRequired[] = "Python function id required";
constexpr char kMsgIdNotPositive[] = "Python function id must be a positive integer";
constexpr char kMsgIdTooLarge[] = "integer too large for Python function id";
constexpr char kMsgUnrecognized[] = "unrecognized command code %1";
constexpr char kMsgCmdMissing[] = "invalid input: the first argument, cmd, is missing";
constexpr char kMsgCmdNotString[] = "invalid input: the first argument, cmd, is expected to be a string, but received %1";
constexpr char kMsgObjectExpected[] = "invalid input: python object or string expected for first argument, but received %1";
constexpr char kMsgFunctionExpected[] = "invalid input: function expected as first argument";
constexpr char kMsgOutputValue[] =
    "invalid input: EvalFunction expects value for output parameter to be of type identical(python,kovra,none), but "
    "received %1";
constexpr char kMsgVarMissing[] = "invalid input: the first argument, var, is missing";
constexpr char kMsgVarName[] = "invalid input: expected the variable name to be a name or string, but got %1";
constexpr char kMsgValueMissing[] = "invalid input: the second argument, value, is missing";
constexpr char kMsgNotPythonObject[] = "invalid input: expected the first argument to be a PythonObject, but got %1";
constexpr char kMsgMemberFewArguments[] = "invalid input: too few arguments to EvalMember";
constexpr char kMsgMemberName[] = "invalid input: string or name expected for second argument, but received %1";
constexpr char kMsgTooFew[] = "invalid input: too few arguments";
constexpr char kMsgTrueFalse[] = "invalid input: truefalse expected for second argument, but received %1";
constexpr char kMsgStringSecond[] = "invalid input: string expected for second argument, but received %1";
constexpr char kMsgStringThird[] = "invalid input: string expected for third argument, but received %1";
constexpr char kMsgEmptyAction[] = "invalid input: empty action";
constexpr char kMsgPipAction[] = "invalid input: unsupported pip action %1";
constexpr char kMsgPackageName[] = "invalid input: invalid package name %1";

constexpr char kTraceEvalString[] = "Python EVAL_STRING(%d): %s\n";
constexpr char kTraceEvalFunction[] = "Python EVAL_FUNCTION(%d): len=%d\n";
constexpr char kTraceSet[] = "Python SET_VARIABLE: %s\n";
constexpr char kTraceGet[] = "Python GET_VARIABLE: %s\n";
constexpr char kTraceRefCount[] = "Python QUERY_REF_COUNT\n";
constexpr char kTraceCount[] = "Python Result count is: %lld\n";
constexpr char kTraceMember[] = "Python EVAL_MEMBER via API (...).%s\n";

// ssystem starts a command of this form itself, split at blanks: no shell
// ever reads the package names.
constexpr char kDirectStart[] = "CreateProcess:";
constexpr const char *kPipActions[] = {"install", "uninstall", "download", "list", "show", "freeze"};

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }
DAG ArgumentAt(DAG args, Word i) { return i < DagLength(args) ? DagOp(args, i) : nullptr; }

DAG EvalPythonString(DAG args, int32_t code) {
  DAG cmd = ArgumentAt(args, 2);
  if (cmd == nullptr) KernelException(kMsgCmdMissing);
  if (!IsText(cmd)) KernelException(kMsgCmdNotString, cmd);
  DAG output = ArgumentAt(args, 3);
  if (output == naminstall("none"))
    code = pw::EVAL_STRING_NONE;
  else if (output == naminstall("python"))
    code = pw::EVAL_STRING_PYTHON;
  PythonExchange exchange;
  PythonTrace(kTraceEvalString, int(code), DagText(cmd));
  SendPythonInt32(code);
  SendPythonText(DagText(cmd));
  DAG result = ReadPythonReply();
  return code == pw::EVAL_STRING_NONE ? EmptyExpseq : result;
}

// Ids 6 and 10: a string or name first is Python text to evaluate.
DAG FirstObject(DAG args) {
  DAG a1 = ArgumentAt(args, 2);
  DAG value = IsText(a1) ? EvalPythonString(args, pw::EVAL_STRING_KOVRA) : a1;
  if (!IsPythonObjectReference(value)) KernelException(kMsgObjectExpected, value);
  return value;
}

DAG EvalPythonFunction(DAG args) {
  Word last = DagLength(args) - 1;
  if (last < 2) KernelException(kMsgFunctionExpected);
  int32_t code = pw::EVAL_FUNCTION_KOVRA;
  DAG tail = DagOp(args, last);
  if (last >= 3 && IsType(tail, EQUATION) && DagOp(tail, 1) == naminstall("output") && IsType(DagOp(tail, 2), NAME)) {
    DAG word = DagOp(tail, 2);
    if (word == naminstall("python"))
      code = pw::EVAL_FUNCTION_PYTHON;
    else if (word == naminstall("none"))
      code = pw::EVAL_FUNCTION_NONE;
    else if (word != naminstall("kovra"))
      KernelException(kMsgOutputValue, word);
    last--;
  }
  DAG callable = FirstObject(args);
  int32_t n = int32_t(last - 1);
  PythonExchange exchange;
  PythonTrace(kTraceEvalFunction, int(code), int(n));
  SendPythonInt32(code);
  SendPythonInt32(n);
  SendPythonItem(callable, false);
  for (Word i = 3; i <= last; i++) SendPythonArgument(DagOp(args, i));
  DAG result = ReadPythonReply();
  return code == pw::EVAL_FUNCTION_NONE ? EmptyExpseq : result;
}

DAG VariableName(DAG args) {
  DAG name = ArgumentAt(args, 2);
  if (name == nullptr) KernelException(kMsgVarMissing);
  if (!IsText(name)) KernelException(kMsgVarName, name);
  return name;
}

DAG SetVariable(DAG args) {
  DAG name = VariableName(args);
  DAG value = ArgumentAt(args, 3);
  if (value == nullptr) KernelException(kMsgValueMissing);
  PythonExchange exchange;
  PythonTrace(kTraceSet, DagText(name));
  SendPythonInt32(pw::SET_VARIABLE);
  SendPythonText(DagText(name));
  SendPythonItem(value, false);
  return naminstall("true");
}

DAG GetVariable(DAG args) {
  DAG name = VariableName(args);
  PythonExchange exchange;
  PythonTrace(kTraceGet, DagText(name));
  SendPythonInt32(pw::GET_VARIABLE);
  SendPythonText(DagText(name));
  return ReadPythonReply();
}

DAG ReferenceCount(DAG args) {
  DAG object = ArgumentAt(args, 2);
  if (object == nullptr) KernelException(kMsgVarMissing);
  if (!IsPythonObjectReference(object)) KernelException(kMsgNotPythonObject, object);
  if (!IsLivePythonReference(object)) return ImmediateInt(0);
  PythonExchange exchange;
  PythonTrace(kTraceRefCount);
  SendPythonInt32(pw::QUERY_REF_COUNT);
  SendPythonItem(object, false);
  int64_t count = ReadPythonInt64();
  PythonTrace(kTraceCount, (long long)count);
  return NewInteger(count);
}

DAG EvalMember(DAG args) {
  if (DagLength(args) - 1 < 3) KernelException(kMsgMemberFewArguments);
  DAG member = DagOp(args, 3);
  if (!IsText(member)) KernelException(kMsgMemberName, member);
  DAG object = FirstObject(args);
  PythonExchange exchange;
  PythonTrace(kTraceMember, DagText(member));
  SendPythonInt32(pw::EVAL_MEMBER);
  SendPythonItem(object, false);
  SendPythonText(DagText(member));
  return ReadPythonReply();
}

DAG Statistics() {
  if (PythonBridge.objectTable == nullptr) return ImmediateInt(0);
  // Under the exchange lock but without an exchange's start, which would
  // send the releases it is asked to count.
  LockMutexOutsideKernel(&PythonBridge.exchangeMutex);
  int64_t entries = CountPythonTableEntries();
  int64_t pending = PythonBridge.pendingReleases.count;
  pthread_mutex_unlock(&PythonBridge.exchangeMutex);
  return new3(DagTypeBits(EXPSEQ), NewInteger(entries), NewInteger(pending));
}

DAG SwitchTrace(DAG args) {
  DAG on = ArgumentAt(args, 2);
  if (on == nullptr) KernelException(kMsgTooFew);
  if (on == naminstall("true"))
    PythonBridge.trace = 1;
  else if (on == naminstall("false"))
    PythonBridge.trace = 0;
  else
    KernelException(kMsgTrueFalse, on);
  return EmptyExpseq;
}

// Ids 12 and 3790: a STRING first, sent as request 15 or not at all (16).
DAG SendCommand(DAG args, int32_t code) {
  DAG text = ArgumentAt(args, 2);
  if (text == nullptr) KernelException(kMsgTooFew);
  if (!IsType(text, STRING)) KernelException(kMsgStringSecond, text);
  PythonExchange exchange;
  SendPythonInt32(code);
  if (code == pw::COMMAND_TEXT) SendPythonText(DagText(text));
  return EmptyExpseq;
}

// A package name: letters, digits, '.', '_' and '-', then an optional
// version part of the same characters after one of pip's comparisons.
bool IsPackageWord(const std::string &word) {
  size_t i = 0;
  auto plain = [&](unsigned char c) { return isalnum(c) || c == '.' || c == '_' || c == '-'; };
  while (i < word.size() && plain((unsigned char)word[i])) i++;
  if (i == 0) return false;
  if (i == word.size()) return true;
  static const char *const comparisons[] = {"===", "==", ">=", "<=", "~=", "!=", ">", "<"};
  for (const char *c : comparisons) {
    size_t n = strlen(c);
    if (word.compare(i, n, c) != 0) continue;
    size_t j = i + n;
    if (j == word.size()) return false;
    while (j < word.size() && (plain((unsigned char)word[j]) || word[j] == '*')) j++;
    return j == word.size();
  }
  return false;
}

// The interpreter pip runs under: the home's when a home is set for the
// server, else the one kpython was built against.
std::string PipInterpreter() {
  const char *home = getenv("$PYTHONHOME");
  if (home == nullptr || home[0] == '\0') home = getenv("PYTHONHOME");
  std::string h = home != nullptr ? home : "";
  if (h.empty()) {
    const char *root = GetInstallRoot(1);
    std::string below = std::string(root != nullptr ? root : "") + "/Python.X86_64_LINUX";
    if (root != nullptr && root[0] != '\0' && IsDirectoryPath(below.c_str())) h = below;
  }
  return h.empty() ? std::string(KPYTHON_INTERPRETER) : h + "/bin/python3";
}

// One word of a direct start's command line, whatever blanks or quotes a
// Python home's path holds.
std::string QuotedWord(const std::string &word) {
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

DAG PackageInstaller(DAG args) {
  if (DagLength(args) - 1 < 3) KernelException(kMsgTooFew);
  DAG action = DagOp(args, 2), packages = DagOp(args, 3);
  if (!IsText(action)) KernelException(kMsgStringSecond, action);
  if (!IsText(packages)) KernelException(kMsgStringThird, packages);
  std::string verb = DagText(action);
  if (verb.empty()) KernelException(kMsgEmptyAction);
  bool known = false;
  for (const char *a : kPipActions) known = known || verb == a;
  if (!known) KernelException(kMsgPipAction, action);
  std::string command = std::string(kDirectStart) + QuotedWord(PipInterpreter()) + " -m pip " + verb;
  std::string list = DagText(packages);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') i++;
    size_t j = i;
    while (j < list.size() && list[j] != ' ') j++;
    if (j > i) {
      std::string word = list.substr(i, j - i);
      if (!IsPackageWord(word)) KernelException(kMsgPackageName, strinstall(word.c_str()));
      command += " " + word;
    }
    i = j;
  }
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  return ssystem(command.c_str(), 0);
}

DAG FrontEndSystem(DAG args) {
  DAG command = ArgumentAt(args, 2);
  if (command == nullptr) KernelException(kMsgTooFew);
  if (!IsType(command, STRING)) KernelException(kMsgStringSecond, command);
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  // The trailing 0 of the stream call: no time-out.
  DAG call = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(call, 1) = naminstall("ssystem");
  DagOp(call, 2) = command;
  DagOp(call, 3) = ImmediateInt(0);
  return InterfaceCallback(newFUNCTION(naminstall("INTERFACE_SYSTEM"), call));
}

DAG KernelSystem(DAG args) {
  DAG command = ArgumentAt(args, 2);
  if (command == nullptr) KernelException(kMsgTooFew);
  if (!IsType(command, STRING)) KernelException(kMsgStringSecond, command);
  return ssystem(DagText(command), 0);
}

}  // namespace

DAG PythonInterface(Word length, DAG args) {
  (void)length;
  if (DagLength(args) < 2) KernelException(kMsgIdRequired);
  DAG idNode = DagOp(args, 1);
  if (!(IsImmediate(idNode) || IsType(idNode, INTPOS) || IsType(idNode, INTNEG)) || IsType(idNode, INTNEG) ||
      (IsImmediate(idNode) && ImmediateValue(idNode) < 0))
    KernelException(kMsgIdNotPositive);
  if (!IsImmediate(idNode) && !FitIntoWord(idNode)) KernelException(kMsgIdTooLarge);
  int64_t id = IsImmediate(idNode) ? ImmediateValue(idNode) : IntegerValue(idNode);
  if (id != 0 && !IsPythonConnected()) AutoStartPythonServer();
  switch (id) {
    case 0:
      if (IsPythonConnected()) {
        KernelWarning(2, PythonAlreadyRunningMessage());
        return naminstall("true");
      }
      StartPythonServer(args);
      return naminstall("true");
    case 1:
      return EvalPythonString(args, pw::EVAL_STRING_KOVRA);
    case 2:
      return EvalPythonString(args, pw::EVAL_STRING_NONE);
    case 3:
      ClosePythonConnection();
      return naminstall("true");
    case 4:
      return SetVariable(args);
    case 5:
      return GetVariable(args);
    case 6:
      return EvalPythonFunction(args);
    case 8:
      return Statistics();
    case 9:
      return ReferenceCount(args);
    case 10:
      return EvalMember(args);
    case 11:
      return SwitchTrace(args);
    case 12:
      return SendCommand(args, pw::COMMAND_TEXT);
    case 13:
      return PackageInstaller(args);
    case 3790:
      return SendCommand(args, pw::BARE_COMMAND);
    case 3971:
      return FrontEndSystem(args);
    case 3972:
      return KernelSystem(args);
    default:
      KernelException(kMsgUnrecognized, idNode);
  }
}
