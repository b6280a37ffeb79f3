// Requests to the front end: every INTERFACE_<NAME>(...) the kernel makes is
// prepared here (print form by prettyprint, warnings formatted, interface
// settings mirrored), delivered to the innermost stream function of the
// thread's interface stack, and its reply checked; quit, done and stop leave
// the current top-level evaluation from here.
#include <climits>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "tools/debug.h"

static const char kMsgInvalidStructureReturned[] = "invalid data structure returned from user interface";
static const char kStreamPrefix[] = "INTERFACE_";
constexpr size_t kStreamPrefixLength = 10;
// prtprepro's flags for output that is laid out: the typesetting wrap, and
// names shown by their values.
constexpr int kDisplayFormFlags = 4;
constexpr int kDisplayNamesByValue = 1;

DAG SendToOutermost(DAG request, _ThreadLocalData *state);
int64_t InterfaceShowResult();

static DAG Request(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }

static DAG ArgumentsOf(DAG call) {
  DAG a = DagOp(call, 2);
  return IsType(a, EXPSEQ) ? a : new2(DagTypeBits(EXPSEQ), a);
}

static bool HeadIs(DAG x, const char *text) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && strcmp(DagText(DagOp(x, 1)), text) == 0;
}

static DAG CheckReply(DAG reply) {
  if (reply == nullptr || reply == (DAG)(Word)2) KernelException(kMsgInvalidStructureReturned);
  if (IsNode(reply) && !IsHeapAddressLocked(reply)) {
    DAG copy = CopyDAG(reply, nullptr, nullptr);
    if (copy == nullptr || copy == (DAG)(Word)2) KernelException(kMsgInvalidStructureReturned);
    reply = copy;
  }
  if (IsType(reply, ERROR)) KovraException(DagOp(reply, 1), 0);
  return reply;
}

[[noreturn]] static void StopWithCode(int64_t code) {
  if (code > INT32_MAX) code = INT32_MAX;
  if (code < INT32_MIN) code = INT32_MIN;
  PendingExitCode = int32_t(code);
  CurrentThreadState()->pendingExitCode = PendingExitCode;
  throw KernelJump{kJumpStop};
}

static int64_t ExitCodeOf(DAG call) {
  DAG args = DagOp(call, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) return 0;
  DAG first = DagOp(args, 1);
  if (IsImmediate(first)) return ImmediateValue(first);
  if (IsType(first, INTPOS)) return INT32_MAX;
  if (IsType(first, INTNEG)) return INT32_MIN;
  return 0;
}

// The print form of PRINT and RESULT by prettyprint: negative levels print in
// line form (INTERFACE_LPRINT of the line-preprocessed arguments, " 2D " in
// front at -2). Level 0 keeps the kernel's own forms, which the 1-D hosts
// print; from 1 on the output is laid out, and the layouts read tables,
// hardware floats, records, objects and rtables in their display forms.
// A PRINT from a host that gave no mode also has names shown by value.
static DAG OutputForm(DAG call, DAG arguments, bool result) {
  int64_t p = CurrentIFVars()->prettyprint;
  if (p == 0) return call;
  if (p > 0) {
    int flags = result || InitKovraMode != 0 ? kDisplayFormFlags : kDisplayFormFlags | kDisplayNamesByValue;
    return newFUNCTION(DagOp(call, 1), prtprepro(arguments, flags));
  }
  DAG lineArguments = lprtprepro1(arguments);
  if (p == -2) {
    if (!IsType(lineArguments, EXPSEQ)) lineArguments = new2(DagTypeBits(EXPSEQ), lineArguments);
    Word n = DagLength(lineArguments);
    DAG withMarker = newl2(n + 1, DagTypeBits(EXPSEQ));
    DagOp(withMarker, 1) = naminstall(" 2D ");
    for (Word i = 1; i < n; i++) DagOp(withMarker, i + 1) = DagOp(lineArguments, i);
    lineArguments = withMarker;
  }
  return Request("INTERFACE_LPRINT", lineArguments);
}

// INTERFACE_ADML goes to the outermost entry. A request made deeper than the
// printlevel shows results at is sent with the printlevel raised to the
// depth's quarter, so that what it displays is not cut off there; the level
// is put back on every way out.
static DAG SendAdml(DAG request, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *activation =
      frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
  int32_t depth = frame != nullptr ? frame->depth : 0;
  int32_t saved = activation->printlevel;
  if (depth < 4 * saved + 6) return SendToOutermost(request, state);
  struct Restore {
    ActivationRecord *activation;
    int32_t printlevel;
    ~Restore() { activation->printlevel = printlevel; }
  } restore{activation, saved};
  activation->printlevel = depth / 4;
  return SendToOutermost(request, state);
}

// With the plot device "kovralet" a plot is drawn in a Kovralet window by a
// library procedure: the call of that procedure on the plot's arguments
// goes in *plotter, through PRINT and RESULT requests of one argument.
static int RedirectPlotToKovralet(DAG node, DAG *plotter) {
  if (strcmp(CurrentIFVars()->plotdevice, "kovralet") != 0) return 0;
  while (IsType(node, FUNCTION) && IsType(DagOp(node, 1), NAME)) {
    if (HeadIs(node, "PLOT") || HeadIs(node, "INTERFACE_PLOT")) {
      *plotter = newFUNCTION(naminstall("KovraletsPlotter2D"), DagOp(node, 2));
      return 1;
    }
    if (HeadIs(node, "PLOT3D") || HeadIs(node, "INTERFACE_PLOT3D")) {
      *plotter = newFUNCTION(naminstall("KovraletsPlotter3D"), DagOp(node, 2));
      return 1;
    }
    if (!HeadIs(node, "INTERFACE_PRINT") && !HeadIs(node, "INTERFACE_RESULT")) return 0;
    DAG arguments = ArgumentsOf(node);
    if (DagLength(arguments) != 2) return 0;
    node = DagOp(arguments, 1);
  }
  return 0;
}

DAG InterfaceCallback(DAG request) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(request, STOP)) StopWithCode(0);
  if (IsType(request, DEBUG)) return InterfaceCallback(EmitTraceMessage(request));
  if (!IsType(request, FUNCTION)) {
    DAG value = new2(DagTypeBits(EXPSEQ), request);
    SendToInnermost(Request("INTERFACE_PRINT", ApplyOutputAliases(value)), state);
    return EmptyExpseq;
  }
  DAG head = DagOp(request, 1);
  if (!IsType(head, NAME)) return CheckReply(SendToInnermost(ApplyOutputAliases(request), state));
  const char *name = DagText(head);
  if (strncmp(name, kStreamPrefix, kStreamPrefixLength) != 0) {
    if (strcmp(name, "stop") == 0 || strcmp(name, "done") == 0 || strcmp(name, "quit") == 0)
      StopWithCode(ExitCodeOf(request));
  } else {
    const char *stream = name + kStreamPrefixLength;
    DAG arguments = ArgumentsOf(request);
    if (strcmp(stream, "RESULT") == 0 && InterfaceShowResult() == 0) return EmptyExpseq;
    DAG plotter = nullptr;
    if (RedirectPlotToKovralet(request, &plotter)) return eval(plotter, nullptr, state);
    if (strcmp(stream, "PRINT") == 0) {
      if (DagLength(arguments) >= 2) {
        DAG first = DagOp(arguments, 1);
        if (HeadIs(first, "INTERFACE_ADML") || HeadIs(first, "ADML"))
          return InterfaceCallback(Request("INTERFACE_ADML", ArgumentsOf(first)));
        if (HeadIs(first, "INTERFACE_WARN")) return InterfaceCallback(first);
      }
      request = OutputForm(request, arguments, false);
    } else if (strcmp(stream, "RESULT") == 0) {
      if (InterfaceShowResult() == 0) return EmptyExpseq;
      request = OutputForm(request, arguments, true);
    } else if (strcmp(stream, "LPRINT") == 0) {
      request = Request(name, lprtprepro1(arguments));
    } else if (strcmp(stream, "SET") == 0) {
      // The kernel's own copy answers with the values before the change; the
      // front end's reply counts only when it is an error.
      DAG local = setinterface(arguments, CurrentIFVars());
      CheckReply(SendToInnermost(ApplyOutputAliases(request), state));
      return local;
    } else if (strcmp(stream, "WARN") == 0) {
      if (DagLength(arguments) >= 3) {
        DAG text = FormatErrorToString(arguments);
        request = Request(name, new3(DagTypeBits(EXPSEQ), DagOp(arguments, 1), text));
      }
      return CheckReply(SendToInnermost(request, state));
    } else if (strcmp(stream, "ADML") == 0) {
      return CheckReply(SendAdml(ApplyOutputAliases(request), state));
    }
  }
  return CheckReply(SendToInnermost(ApplyOutputAliases(request), state));
}
