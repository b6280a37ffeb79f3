// print and streamcall: builtins whose work is a stream request to whatever
// drives the kernel. print[n] prints at another prettyprint level and always
// puts the previous level back; streamcall sends a request the user built,
// checked in secure mode as the kernel's own accesses are.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "interface/interface_messages.h"
#include "interface/print_settings.h"
#include "io/io.h"

namespace {

constexpr char kStreamPrefix[] = "INTERFACE_";
constexpr size_t kStreamPrefixLength = sizeof kStreamPrefix - 1;

DAG SetPrettyprint(int64_t level) {
  return InterfaceCallback(newFUNCTION(Name("INTERFACE_SET"),
                                       new3(DagTypeBits(EXPSEQ), Name("prettyprint"), ImmediateInt(level))));
}

bool IsStreamRequest(DAG x) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) &&
         std::strncmp(DagText(DagOp(x, 1)), kStreamPrefix, kStreamPrefixLength) == 0;
}

// A front end's own handlers run commands and open files without the
// kernel's checks, so secure mode refuses here what the kernel would refuse.
void CheckSecureRequest(DAG request) {
  if (!SecureModeOn()) return;
  const char *stream = DagText(DagOp(request, 1)) + kStreamPrefixLength;
  DAG arguments = DagOp(request, 2);
  if (std::strcmp(stream, "SYSTEM") == 0 && !SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  if (std::strcmp(stream, "REDIRECT") == 0 && IsType(arguments, EXPSEQ) && DagLength(arguments) >= 2) {
    DAG target = DagOp(arguments, 1);
    if ((IsType(target, NAME) || IsType(target, STRING)) && !CheckWriteAccess(DagText(target)))
      KernelException(kMsgNoWriteAccess, target);
  }
}

}  // namespace

DAG PrintBuiltin(DAG args, DAG head) {
  DAG index = IsType(head, TABLEREF) ? DagOp(head, 2) : nullptr;
  if (index == nullptr || SeqCount(index) != 1 || !IsImmediate(SeqAt(index, 1))) return SendInterfacePrint(args);
  int64_t level = ImmediateValue(SeqAt(index, 1));
  level = level < -2 ? -2 : level > 3 ? 3 : level;
  int64_t previous = PrettyPrintSetting();
  if (level == previous) return SendInterfacePrint(args);
  int failed = 0;
  DAG reply;
  try {
    // The kernel's copy of the level changes before the front end answers:
    // a front end that refuses the change leaves it to be put back too.
    SetPrettyprint(level);
    reply = CallTrappingErrors(SendInterfacePrint, args, &failed);
  } catch (...) {
    SetPrettyprint(previous);
    throw;
  }
  SetPrettyprint(previous);
  return failed || reply == nullptr ? EmptyExpseq : reply;
}

DAG StreamcallBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, int64_t(ArgCount(args)));
  DAG request = Arg(args, 1);
  if (!IsStreamRequest(request)) RaiseArgumentTypeError(head, 1, "f", nullptr, request);
  CheckSecureRequest(request);
  DAG reply = ApplyAliases(InterfaceCallback(request));
  if (IsType(reply, ERROR)) KovraException(DagOp(reply, 1), 1);
  return reply;
}
