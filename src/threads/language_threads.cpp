// What a thread created by the language runs: its expression as a top-level
// statement, the assignment of its result, and the stream function that takes
// the output of kernel-made threads to the evaluation whose output they join.
#include <cstdlib>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/host_internal.h"
#include "interface/kovra_host.h"
#include "link/krf.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"
#include "threads/language_threads.h"

void (*ThreadResultFaultHook)() = nullptr;

namespace {

void FreeCreateBlock(ThreadCreateBlock *block) {
  DAG expression = block->expression;
  DAG name = block->resultName;
  free(block);
  if (IsNode(expression)) AllowGC(expression);
  if (name != nullptr) AllowGC(name);
}

// assign(name, value) as a statement of the thread, so that a refused
// assignment is reported as the thread's other errors are.
void AssignThreadResult(DAG name, DAG value, int32_t depth) {
  if (ThreadResultFaultHook != nullptr) ThreadResultFaultHook();
  DAG arguments = new3(DagTypeBits(EXPSEQ), new2(DagTypeBits(UNEVAL), name), new2(DagTypeBits(UNEVAL), value));
  DAG statement = Simplify(newFUNCTION(naminstall("assign"), arguments), 1, CurrentThreadState());
  EvaluateDAG(statement, ThreadStreamFunction, nullptr, 0, depth, nullptr, 0);
}

bool IsForwardTarget(TopLevelStreamFunction f) { return f != ThreadStreamFunction; }
// The initial thread's own front-end stream keeps results from its threads.
bool IsInitialForwardTarget(TopLevelStreamFunction f) {
  return f != ThreadStreamFunction && f != FrontEndStreamWithoutResult;
}

bool IsResultMessage(DAG value) {
  if (!IsType(value, FUNCTION) || !IsType(DagOp(value, 1), NAME)) return false;
  const char *head = DagText(DagOp(value, 1));
  return strcmp(head, "RESULT") == 0 || strcmp(head, "INTERFACE_RESULT") == 0;
}

// The host the kernel vector keeps for the front end that started the kernel;
// false when the kernel was started through the host API.
// The caller holds the record until ReleaseFrontEndHost: the front end may
// end while the thread still writes to it.
bool FrontEndHost(HostCallRecord *record) {
  MutexRegion hold(KernelVectorMutex);
  if (KernelVectorHostRecord.callbacks == nullptr) return false;
  if (!RetainLiveConnection(static_cast<ClientConnection *>(KernelVectorHostRecord.data))) return false;
  *record = KernelVectorHostRecord;
  return true;
}

struct FrontEndHostHold {
  bool held = false;
  HostCallRecord record{};
  ~FrontEndHostHold() { Release(); }
  void Release() {
    if (held) ReleaseConnection(static_cast<ClientConnection *>(record.data));
    held = false;
  }
};

bool IsDoneMessage(DAG value) {
  return IsType(value, FUNCTION) && DagOp(value, 1) == naminstall("INTERFACE_DONE");
}

}  // namespace

void FreeCreateBlockOnError(const char *message, void *createBlock) {
  (void)message;
  FreeCreateBlock(static_cast<ThreadCreateBlock *>(createBlock));
}

void KernelThreadMain(void *createBlock) {
  auto *block = static_cast<ThreadCreateBlock *>(createBlock);
  _ThreadLocalData *state = CurrentThreadState();
  // The whole of this frame is scanned: the expression and the result name
  // may live in any of its slots while the thread evaluates.
  Word *stackMark = static_cast<Word *>(__builtin_frame_address(0));
  auto depth = int32_t(block->catchDepth);
  // A thread's kernel state is made when the thread starts; one released by
  // an earlier function is made again. A thread without a heap ends at once,
  // cleaning up after its creator all the same.
  if (state->SizeClassFreeLists == nullptr && !InitKernelThreadLocalData(state, stackMark, depth, 1, 0)) {
    state->threadRecord->exitFlag = 1;
    UnlockKernelMutex(state);
    FreeCreateBlock(block);
    LockKernelMutex(state);
    return;
  }
  SetStackBase(state, stackMark);
  UnlockKernelMutex(state);
  DAG expression = block->expression;
  DAG name = block->resultName;
  FreeCreateBlock(block);
  int code = 0;
  // A kernel a front end started gives the thread a host frame of the front
  // end's own, so its output travels as the front end's evaluations' does.
  FrontEndHostHold frontEndHold;
  frontEndHold.held = FrontEndHost(&frontEndHold.record);
  HostCallRecord &frontEnd = frontEndHold.record;
  bool viaFrontEnd = frontEndHold.held;
  if (viaFrontEnd) {
    MutexRegion hold(KernelVectorMutex);
    viaFrontEnd = UpdateStack(frontEnd.kernelId, frontEnd.callbacks, frontEnd.data) != 0;
  }
  try {
    DAG value = viaFrontEnd ? EvaluateDAG(expression, HostStreamFunction, nullptr, 0, depth, &frontEnd, 0)
                            : EvaluateDAG(expression, ThreadStreamFunction, nullptr, 0, depth, nullptr, 0);
    if (name != nullptr && value != nullptr) AssignThreadResult(name, value, depth);
  } catch (const KernelJump &jump) {
    code = jump.code;
  }
  if (viaFrontEnd) PopEvaluateLevel();
  frontEndHold.Release();
  // An error outside the statements (the result's assignment could not be
  // built) is the thread's all the same: it is reported as they are.
  if (code == kJumpError) code = ReportErrorThrough(ThreadStreamFunction, nullptr, state);
  // Any other jump tells the thread to end (a stop, a restart, an interrupt):
  // it does so after the steps below rather than parking.
  if (code != 0) state->threadRecord->exitFlag = 1;
  LockKernelMutex(state);
  // The statement is over: what a collection joined here raises is dropped,
  // and the heap is released all the same.
  WaitAtSafePointDroppingRaise(state);
  ReleaseThreadLocalTables(state, 0);
  // A parked thread must hold a kernel state that any function can run on;
  // this one's is released, so the thread ends instead of parking.
  state->threadRecord->exitFlag = 1;
}

// ---------------------------------------------------------------------------
// Output of kernel-made threads
// ---------------------------------------------------------------------------

DAG DefaultFrontEndStream(void *data, DAG value) {
  (void)data;
  ClientConnection *c = nullptr;
  {
    ListLock list(false);
    c = CurrentConnection != nullptr ? CurrentConnection : MainConnection;
    if (c != nullptr) RetainConnection(c);
  }
  if (c != nullptr) {
    DAG result = ConnectionStreamFunction(c, value);
    ReleaseConnection(c);
    return result;
  }
  // Without a front-end link the output goes to the host that evaluated
  // last, else to the host layer's default (standard error).
  InterfaceVariablesLock hold;
  HostCallRecord record;
  if (LatestHostRecord(&record)) return HostStreamFunction(&record, value);
  return HostStreamFunction(nullptr, value);
}

DAG FrontEndStreamWithoutResult(void *data, DAG value) {
  if (IsResultMessage(value)) return value;
  return DefaultFrontEndStream(data, value);
}

DAG ThreadStreamFunction(void *data, DAG value) {
  (void)data;
  if (IsDoneMessage(value)) return value;
  _ThreadLocalData *state = CurrentThreadState();
  _ThreadLocalData *initial = InitialKernelThreadState();
  TopLevelStreamFunction target = nullptr;
  void *targetData = nullptr;
  if (state != initial && FindInterfaceStream(state, IsForwardTarget, &target, &targetData))
    return target(targetData, value);
  // The initial thread's stack changes under the interface mutex, which is
  // held through the call as well: the entry's host data lives in the frame
  // of that thread's evaluation, which cannot end meanwhile.
  InterfaceVariablesLock hold;
  if (initial != nullptr && FindInterfaceStream(initial, IsInitialForwardTarget, &target, &targetData))
    return target(targetData, value);
  return DefaultFrontEndStream(nullptr, value);
}
