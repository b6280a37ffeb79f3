// Where the kernel's output goes: writeto and appendto tell the front end
// the new target (the kernel never opens it itself), and the routines that
// print onto the current output through the `default` terminal entry.
#include <climits>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "print/print.h"

using namespace iolib;

namespace {

constexpr size_t kQualifiedRoom = 261;
constexpr int64_t kDefaultScreenWidth = 79;
constexpr uint32_t kPrintTwoDimensionalMarker = 0x10000;

DAG DefaultOutputArguments() { return new3(DagTypeBits(EXPSEQ), ImmediateInt(9), naminstall("default")); }

int32_t ResolveOutputDescriptor() {
  int32_t index = ResolveFileArgument(DefaultOutputArguments(), 0, 1, 0);
  if (index < 0) KernelException(kMsgNoOutputStream);
  return index;
}

void PutPrintedChar(void *writer, int ch) { WriteCharToFile(writer, uint32_t(ch)); }

}  // namespace

void EmitNewline() { SendInterfaceChars("\n", 0); }

void RedirectOutput(DAG target, int append) {
  if (IsType(target, NAME) && strcmp(DagText(target), "terminal") == 0) {
    InterfaceCallback(FrontEndCall("INTERFACE_REDIRECT", EmptyExpseq));
  } else {
    if (!IsText(target)) KernelException(kMsgRedirectTarget, strinstall(append ? "appendto" : "writeto"));
    // A workbook address is no path of this file system, and `default` and
    // an INTERFACE_ name are streams of the front end: none is qualified.
    char full[kQualifiedRoom];
    const char *text = DagText(target);
    bool workbook = strncmp(text, "kovra://", 8) == 0 || strncmp(text, "this://", 7) == 0;
    bool stream = IsType(target, NAME) && (strcmp(text, "default") == 0 || IsInterfaceStreamText(text));
    if (!workbook && !stream && QualifyFileName(text, 1, full, sizeof full) == 0) target = strinstall(full);
    if (SecureModeOn() && !CheckWriteAccess(AccessPathOf(DagText(target)).c_str()))
      KernelException(kMsgNoWriteAccess, target);
    DAG lookup = NormalizeFileName(target);
    {
      IoLockRegion lock;
      if (FindDescriptorOfFile(DagText(lookup), IsType(lookup, STRING)) >= 0) KernelException(kMsgFileInUse);
    }
    DAG reply = InterfaceCallback(FrontEndCall("INTERFACE_REDIRECT", Sequence(target, ImmediateInt(append ? 1 : 0))));
    if (IsType(reply, NAME) && strcmp(DagText(reply), "false") == 0)
      KernelException(kMsgCannotOpenTarget, target, strinstall(append ? "append" : "write"));
  }
  IoLockRegion lock;
  SetCurrentOutputTarget(target);
}

void PrintToOutputStream(const char *format, DAG arguments) {
  FileWriter writer{nullptr, 0, 0};
  int64_t pending;
  {
    IoLockRegion lock;
    writer.index = ResolveOutputDescriptor();
    int64_t count = arguments == nullptr ? 0 : IsType(arguments, EXPSEQ) ? int64_t(DagLength(arguments)) - 1 : 1;
    if (arguments != nullptr && !IsType(arguments, EXPSEQ)) arguments = Sequence(arguments);
    FormatPrintf(WriteCharToFile, &writer, RecordFileWriterError, format, arguments, count, 0, nullptr, nullptr);
    pending = TerminalLineLength();
    FlushTerminalLine();
  }
  if (writer.error == nullptr) return;
  if (pending != 0) EmitNewline();
  RaiseFormatMessage(DagText(writer.error));
}

void PrintExprToOutputStream(DAG expression, int twoDimensional, _ThreadLocalData *state) {
  (void)state;
  expression = ApplyOutputAliases(lprtprepro1(expression));
  FileWriter writer{nullptr, 0, 0};
  {
    IoLockRegion lock;
    writer.index = ResolveOutputDescriptor();
    DAG reply = InterfaceCallback(FrontEndCall("INTERFACE_GET", Sequence(naminstall("screenwidth"))));
    // Any non-negative integer is a width; one beyond what a line can hold is
    // as good as no limit.
    int64_t width = kDefaultScreenWidth;
    if (IsImmediate(reply) && ImmediateValue(reply) >= 0)
      width = ImmediateValue(reply) < INT_MAX ? ImmediateValue(reply) : INT_MAX;
    else if (IsType(reply, INTPOS))
      width = INT_MAX;
    PrintKovra(expression, PutPrintedChar, RecordFileWriterError, int(width),
               twoDimensional ? kPrintTwoDimensionalMarker : 0, nullptr, &writer);
    FlushTerminalLine();
    SendInterfaceChars("\n", 0);
  }
  if (writer.error != nullptr) RaiseFormatMessage(DagText(writer.error));
}
