// Help, libraries, kernel options, stream handlers, system commands, access
// checks and the restart notifications of the external API.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "external/external_internal.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "platform/platform.h"

static constexpr char kMsgRestartInExternalCall[] = "cannot restart in the middle of an external call";
static constexpr char kMsgLibraryLoadFailed[] = "external library `%1' load failed";
static constexpr char kMsgUnexpectedHelpError[] = "unexpected help error";

// The embedding host's post-restart notification; a restart keeps it.
static void (*PostRestartCallBack)(void *data) = nullptr;

// An argument as the entries take it: null is NULL, a value of the wanted
// type is itself, a name holding such a value stands for it, and anything
// else is evaluated one level.
static DAG ResolveArgumentAs(DAG a, DagTypeId wanted) {
  if (a == nullptr) return EmptyExpseq;
  if (IsType(a, wanted)) return a;
  if (IsType(a, NAME)) {
    DAG value = (a[0] & kNameThreadLocalBit) ? GetNameValue(a) : SharedNameValue(a);
    if (value != nullptr && IsType(value, wanted)) return value;
  }
  return EvalOneLevel(a);
}

void CallPostRestartCallBack(void *hostData) {
  void (*fn)(void *) = PostRestartCallBack;
  if (fn != nullptr) fn(hostData);
}

namespace kapi {

char *KovraHelp(char *topic, char *section, int (*put)(void *data, int c), void *extra, int width, void *data) {
  (void)extra;
  KKernelVector kv = DirectKernelVectorInstance();
  const char *shown = topic != nullptr && topic[0] != '\0' ? topic : "help";
  DAG arguments = new4(DagTypeBits(EXPSEQ), naminstall("makestring"),
                       new3(DagTypeBits(EQUATION), naminstall("topic"), strinstall(shown)),
                       new3(DagTypeBits(EQUATION), naminstall("screenwidth"), Newint(width)));
  if (section != nullptr)
    arguments = Append2(arguments, new3(DagTypeBits(EQUATION), naminstall("section"), strinstall(section)));
  char statement[] = "HelpTools:-HelpCallUI:";
  DAG help = kv->EvalKovraStatement(statement);
  DAG text = kv->EvalKovraProc(help, 1, arguments);
  if (!IsType(text, STRING)) return const_cast<char *>(kMsgUnexpectedHelpError);
  if (put != nullptr)
    for (const char *p = DagText(text); *p != '\0'; p++)
      if (put(data, (unsigned char)*p) != 0) break;
  return nullptr;
}

ALGEB KovraLibName(ALGEB value) {
  DAG libname = naminstall("libname");
  if (value == nullptr) {
    DAG current = EvalOneLevel(libname);
    return IsType(current, EXPSEQ) ? current : new2(DagTypeBits(EXPSEQ), current);
  }
  return WithKernelAllocators([&] {
    _ThreadLocalData *state = CurrentThreadState();
    DAG v = ResolveArgumentAs(value, EXPSEQ);
    if (IsType(v, EXPSEQ)) {
      if (DagLength(v) == 2)
        v = DagOp(v, 1);
      else if (!IsSimplified(v))
        v = Simplify(v, 1, state);
    }
    AssignFromKernel(libname, ResolveArgumentAs(v, RTABLE), state);
    return libname;
  });
}

K_BOOL RestartKovra(void) { KernelException(kMsgRestartInExternalCall); }

ALGEB KovraKernelOpts(char *option, ALGEB value) {
  return WithKernelAllocators([&] {
    _ThreadLocalData *state = CurrentThreadState();
    DAG which = naminstall(option != nullptr ? option : "");
    if (value != nullptr) which = new3(DagTypeBits(EQUATION), which, value);
    return Simplify(kernelopts(new2(DagTypeBits(EXPSEQ), which), 0), 1, state);
  });
}

ALGEB KovraSystemCommand(char *command, K_INT timeout) { return ssystem(command != nullptr ? command : "", timeout); }

const char *KovraAddStreamHandler(char *name, ALGEB (*handler)(void *data, ALGEB arguments)) {
  return AddStreamHandler(GetDefaultStreamTable(), name, handler);
}

// Without a front-end connection there is no connection stream table to add
// the handler to.
const char *KovraAddGuiStreamHandler(void *a, void *b) {
  (void)a;
  (void)b;
  return nullptr;
}

void RegisterPostRestartCallBack(void (*fn)(void *data)) { PostRestartCallBack = fn; }

void *KovraLibrarySymbol(char *library, char *symbol) {
  void *handle = FindOrLoadLibraryQuietly(library, 0);
  if (handle == nullptr) KernelException(kMsgLibraryLoadFailed, strinstall(library != nullptr ? library : ""));
  return LookupExternalSymbol(handle, symbol, 0);
}

K_INT GetRestartCount(void) { return RestartCount; }

void *KovraLoadLibrary(char *library) { return FindOrLoadLibraryQuietly(library, 0); }

K_BOOL KovraSecureMode(void) { return SecureModeOn() ? 1 : 0; }

K_BOOL KovraCheckReadAccess(char *file) { return !SecureModeOn() || CheckReadAccess(file) ? 1 : 0; }

K_BOOL KovraCheckWriteAccess(char *file) { return !SecureModeOn() || CheckWriteAccess(file) ? 1 : 0; }

void RegisterPlotCallBack(void (*plotCallBack)(void *data, void *plot)) {
  (void)plotCallBack;
  SlotNotAvailable("RegisterPlotCallBack");
}

}  // namespace kapi
