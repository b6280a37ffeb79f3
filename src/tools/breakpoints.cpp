// Breakpoints: a DEBUG call written into a procedure's body in front of the
// statement to stop at. The procedure is changed in place, so every
// reference to it, and every later call, meets the marker.
#include <cstring>

#include "eval/errors.h"
#include "eval/execution.h"
#include "tools/debug.h"
#include "tools/lookup.h"
#include "tools/stops.h"

namespace {

constexpr char kMsgCannotDebugDebugger[] = "cannot debug the debugger";
constexpr char kMsgStatementOutOfRange[] = "statement number out of range";
constexpr char kMsgNoBreakpointHere[] = "no break point set at specified location";
constexpr char kMsgTracedStatement[] = "cannot set break point on a traced statement";

bool IsNonNegativeInteger(DAG x) {
  return (IsImmediate(x) && ImmediateValue(x) >= 0) || IsType(x, INTPOS);
}

// The marker's arguments: the condition quoted, so that the DEBUG call hands
// it on unevaluated and it is decided only at the stop. A bare count k means
// "the k-th run", the range k..k.
DAG MarkerArguments(DAG procedure, DAG condition) {
  if (condition == EmptyExpseq) return EmptyExpseq;
  DAG c = BindScopedNames(condition, procedure, nullptr, 1, 1);
  if (IsNonNegativeInteger(c)) c = new3(DagTypeBits(RANGE), c, c);
  return new2(DagTypeBits(EXPSEQ), new2(DagTypeBits(UNEVAL), c));
}

}  // namespace

bool IsBreakpointMarker(DAG statement) {
  if (!IsType(statement, STATSEQ) || DagLength(statement) != 3) return false;
  DAG call = DagOp(statement, 1);
  if (!IsType(call, FUNCTION)) return false;
  DAG f = DagOp(call, 1);
  return IsType(f, NAME) && std::strcmp(DagText(f), "DEBUG") == 0;
}

bool SetBreakpoint(DAG name, DAG procedure, int64_t n, DAG condition) {
  if (IsType(name, NAME) && std::strcmp(DagText(name), "debugger") == 0) KernelException(kMsgCannotDebugDebugger);
  ListingContext context;
  InitListingOptions(&context);
  if (n == 0) KernelException(kMsgStatementOutOfRange);
  ShowStatements(procedure, n < 0 ? -n : n, 0, &context);
  if (context.foundSlot == nullptr) KernelException(kMsgStatementOutOfRange);
  RewriteBreakpointSlot(context.foundSlot, procedure, n, condition);
  return true;
}

void RewriteBreakpointSlot(DAG *slot, DAG procedure, int64_t n, DAG condition) {
  if (condition == nullptr) condition = EmptyExpseq;
  DAG arguments = MarkerArguments(procedure, condition);
  DAG old = *slot;
  if (n < 0) {
    if (!IsBreakpointMarker(old)) KernelException(kMsgNoBreakpointHere);
    *slot = DagOp(old, 2);
    return;
  }
  if (IsProfileMarker(old)) KernelException(kMsgTracedStatement);
  if (IsBreakpointMarker(old)) {
    // A second stopat on the same statement changes the condition; markers
    // never stack.
    DagOp(DagOp(old, 1), 2) = arguments;
    return;
  }
  DAG marker = new3(DagTypeBits(STATSEQ), newFUNCTION(naminstall("DEBUG"), arguments), old);
  marker[0] |= kSimplifiedBit;
  *slot = marker;
}

bool SetBreakpointInOverload(BreakpointRequest *request) {
  return SetBreakpoint(request->name, request->procedure, request->n, request->condition);
}

namespace {

// The record operation of the walk in progress on this thread (walks nest
// only through members that are overloaded again, with the same operation).
thread_local bool (*RequestOperation)(BreakpointRequest *) = nullptr;

void RunRequestOperation(DAG n, DAG memberName, DAG procedure, DAG condition) {
  BreakpointRequest request{IsImmediate(n) ? ImmediateValue(n) : 0, condition, procedure, memberName};
  RequestOperation(&request);
}

}  // namespace

int ForEachOverloadMember(DAG name, DAG procedure, DAG n, DAG condition, bool (*operation)(BreakpointRequest *)) {
  struct Kept {
    bool (*saved)(BreakpointRequest *) = RequestOperation;
    ~Kept() { RequestOperation = saved; }
  } kept;
  RequestOperation = operation;
  return ForEachOverloadMember(name, procedure, n, condition, RunRequestOperation);
}
