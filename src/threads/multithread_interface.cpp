// MultiThreadInterface(id, ...): the kernel side of the language's threads
// package. The dispatch checks the function id and turns the kernel
// multithreaded; ids 1-3 and 20 (create, wait, current thread, sleep) live
// here, the others belong to the mutexes, the parallel operations and the
// tasks, each handed the argument sequence in the form it reads.
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <atomic>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"
#include "threads/language_threads.h"
#include "threads/parallel_ops.h"
#include "threads/tasks.h"
#include "threads/thread_messages.h"
#include "threads/user_mutexes.h"

namespace {

const char kMsgFunctionIdRequired[] = "function id required";
const char kMsgFunctionIdNotPositive[] = "first argument to MultiThreadInterface must be a positive integer";
const char kMsgNoSuchFunction[] = "no function associated with: %1";
const char kMsgOneExpression[] = "one expression expected";
const char kMsgNotAssignable[] = "argument for assignment must be assignable, %1 received";
const char kMsgThreadIdsRequired[] = "thread id(s) required\n";
const char kMsgNoMemory[] = "could not allocate memory";
const char kMsgInvalidThreadHandle[] = "invalid thread handle %1";
const char kMsgNoArguments[] = "no arguments expected";
const char kMsgCannotStoreFloat8[] = "unable to store %1 when datatype=%2";

// Larger stacks only come from a miscomputed size; smaller ones than the
// system's minimum cannot hold a thread.
constexpr int64_t kLargestStackKB = int64_t(1) << 20;
// A sleep wakes this often to meet collections, interrupts and deadlock reports.
constexpr double kSleepSliceSeconds = 0.1;
constexpr int64_t kSleepSliceMilliseconds = 100;
// The precision a symbolic duration is evaluated at.
constexpr int64_t kDurationDigits = 18;

enum ThreadFunction : int64_t {
  kCreateThread = 1, kWaitForThreads, kCurrentThread, kCreateMutex, kDestroyMutex, kLockMutex, kUnlockMutex,
  kCreateCondition, kDestroyCondition, kSignalCondition, kBroadcastCondition, kWaitCondition, kParallelSeq,
  kParallelAdd, kParallelMul, kParallelMap, kStartTask, kContinueTask, kStopTaskTree, kSleep,
};

std::atomic<int> AllocationFailureCountdown{0};

void *AllocateFromProcessHeap(size_t bytes) {
  int n = AllocationFailureCountdown.load();
  while (n > 0 && !AllocationFailureCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) return nullptr;
  return malloc(bytes);
}

bool IsNonNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) >= 0 : IsType(x, INTPOS); }

// The value of a non-negative integer that fits a word; false otherwise.
bool NonNegativeWord(DAG x, int64_t *value) {
  if (!IsNonNegativeInteger(x)) return false;
  if (IsImmediate(x)) {
    *value = ImmediateValue(x);
    return true;
  }
  int fits = 0;
  *value = IntegerWordValue(x, &fits);
  return fits != 0;
}

// Never reads past the sequence: an operation whose argument `position` is
// missing is refused with the dispatcher's count error.
void RequireArgument(DAG head, DAG arguments, Word position, int64_t greatest) {
  int64_t received = int64_t(DagLength(arguments)) - 1;
  if (received < int64_t(position)) RaiseArgumentCountError(head, int64_t(position), greatest, received);
}

double GetElapsedSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool IsFloatNumber(DAG x) {
  return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL) || IsType(x, FLOAT) ||
         IsType(x, HFLOAT);
}

// A duration as a double: numbers directly, expressions and constant names
// through evalf; anything that is no real number is refused as a float[8]
// element is.
double CoerceToFloat8(DAG x, _ThreadLocalData *state) {
  if (IsFloatNumber(x)) return FloatValue(x);
  if (IsInfinite(x)) return IsType(x, SUM) ? -INFINITY : INFINITY;
  DAG v = EvalfAtDigits(x, ImmediateInt(kDurationDigits), false, state);
  if (IsFloatNumber(v)) return FloatValue(v);
  if (IsInfinite(v)) return IsType(v, SUM) ? -INFINITY : INFINITY;
  DAG float8 = new3(DagTypeBits(TABLEREF), naminstall("float"), new2(DagTypeBits(EXPSEQ), ImmediateInt(8)));
  KernelException(kMsgCannotStoreFloat8, x, Simplify(float8, 1, state));
}

void SleepMilliseconds(int64_t ms) {
  timespec request{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// ---- Id 1 ----

// The call f(a1, ..., an) with each argument evaluated here; f itself is
// applied by the new thread.
DAG PrepareThreadCall(DAG call, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(call);
  DAG arguments = ShallowCopyDag(DagOp(copy, 2));
  DagOp(copy, 2) = arguments;
  for (Word i = 1; i < DagLength(arguments); i++) DagOp(arguments, i) = eval(DagOp(arguments, i), nullptr, state);
  return Simplify(copy, 1, state);
}

DAG CreateLanguageThread(DAG arguments, DAG head, _ThreadLocalData *state) {
  Word count = DagLength(arguments);
  if (count > 5) KernelException(kMsgOneExpression);
  RequireArgument(head, arguments, 3, 4);
  DAG size = DagOp(arguments, 3);
  int64_t stackKB = 0;
  if (size != ImmediateInt(-1)) {
    // A parked thread whose stack is large enough may take the work without
    // a new creation: the bounds are checked here, not only at creation.
    bool accepted = NonNegativeWord(size, &stackKB) &&
                    (stackKB == 0 || (stackKB <= kLargestStackKB && stackKB * 1024 >= int64_t(PTHREAD_STACK_MIN)));
    if (!accepted) KernelException(kMsgIllegalStackSize, size);
  }
  DAG name = count == 5 ? DagOp(arguments, 4) : nullptr;
  if (name != nullptr && !CheckType(name, Name("assignable"))) KernelException(kMsgNotAssignable, name);
  auto *block = static_cast<ThreadCreateBlock *>(AllocateFromProcessHeap(sizeof(ThreadCreateBlock)));
  if (block == nullptr) KernelException(kMsgNoResources);
  *block = ThreadCreateBlock{nullptr, nullptr, 0};
  // Pushed before the call is prepared: the evaluation of its arguments may
  // raise, and the block must not outlive the creation then.
  PushErrorProc(FreeCreateBlockOnError, block, state);
  DAG expression = DagOp(arguments, 2);
  if (IsType(expression, FUNCTION)) expression = PrepareThreadCall(expression, state);
  if (IsNode(expression)) ProtectFromGC(expression);
  block->expression = expression;
  if (name != nullptr) {
    ProtectFromGC(name);
    block->resultName = name;
  }
  block->catchDepth = state->currentCatchFrame != nullptr ? int64_t(state->currentCatchFrame->depth) : 0;
  int64_t id = StartKernelThread(KernelThreadMain, block, stackKB, 1);
  PopErrorProc(state);
  return NewInteger(id);
}

// ---- Id 2 ----

void FreeIdArrayOnError(const char *message, void *ids) {
  (void)message;
  free(ids);
}

DAG WaitForLanguageThreads(DAG arguments, _ThreadLocalData *state) {
  int64_t n = int64_t(DagLength(arguments)) - 2;
  if (n < 1) KernelException(kMsgThreadIdsRequired);
  auto *ids = static_cast<int64_t *>(AllocateFromProcessHeap(size_t(n) * sizeof(int64_t)));
  if (ids == nullptr) KernelException(kMsgNoMemory);
  // No error is raised while the kernel mutex is held: the first bad id is
  // only remembered.
  DAG bad = nullptr;
  bool locked = MultithreadedMode != 0;
  if (locked) LockKernelMutex(state);
  int64_t next = NextKernelThreadId();
  for (int64_t i = 0; i < n && bad == nullptr; i++) {
    DAG x = DagOp(arguments, Word(i) + 2);
    if (!NonNegativeWord(x, &ids[i]) || ids[i] >= next) bad = x;
  }
  if (locked) UnlockKernelMutex(state);
  if (bad != nullptr) {
    free(ids);
    KernelException(kMsgInvalidThreadHandle, bad);
  }
  PushErrorProc(FreeIdArrayOnError, ids, state);
  WaitForKernelThreads(n, ids);
  PopErrorProc(state);
  free(ids);
  // A wait that a pending event ended (a deadlock among the threads waited
  // for, an interrupt, a stop) reports the event here.
  Word events = KernelEventWord.load();
  if (events != 0) ServicePendingEvents(events, state);
  return EmptyExpseq;
}

// ---- Id 3 ----

DAG CurrentLanguageThread(DAG arguments, _ThreadLocalData *state) {
  if (DagLength(arguments) > 2) KernelException(kMsgNoArguments);
  KernelThreadRecord *record = state->threadRecord;
  return NewInteger(record != nullptr ? record->id : 0);
}

// ---- Id 20 ----

DAG SleepBuiltin(DAG arguments, DAG head, _ThreadLocalData *state) {
  RequireArgument(head, arguments, 2, -1);
  double seconds = CoerceToFloat8(DagOp(arguments, 2), state);
  double start = GetElapsedSeconds();
  double remaining = seconds;
  while (remaining > kSleepSliceSeconds) {
    SleepMilliseconds(kSleepSliceMilliseconds);
    // The empty statement, nested: a safe point that also raises a pending
    // interrupt or deadlock report.
    StatementResult result = {0, nullptr};
    ExecuteStatementNested(&result, EmptyExpseq, 1, state);
    remaining = seconds - (GetElapsedSeconds() - start);
  }
  if (remaining > 0) SleepMilliseconds(int64_t(std::trunc(remaining * 1000.0)) + 1);
  return EmptyExpseq;
}

}  // namespace

void InjectThreadAllocationFailure(int n) { AllocationFailureCountdown.store(n < 0 ? 0 : n); }

DAG MultiThreadInterface(DAG arguments, DAG head, _ThreadLocalData *state) {
  if (head == nullptr) head = Name("MultiThreadInterface");
  Word count = DagLength(arguments);
  if (count < 2) KernelException(kMsgFunctionIdRequired);
  DAG first = DagOp(arguments, 1);
  if (!IsNonNegativeInteger(first)) KernelException(kMsgFunctionIdNotPositive);
  int64_t id = IntegerValue(first);
  // Every call that named a function turns the kernel multithreaded, whether
  // or not the function exists or succeeds; the mode lasts until a restart.
  if (!MultithreadedMode) SetMultithreadedMode(1);
  state = CurrentThreadState();
  int64_t n = int64_t(count);
  switch (id) {
    case kCreateThread:
      return CreateLanguageThread(arguments, head, state);
    case kWaitForThreads:
      return WaitForLanguageThreads(arguments, state);
    case kCurrentThread:
      return CurrentLanguageThread(arguments, state);
    case kCreateMutex:
      return CreateUserMutex(n, arguments);
    case kDestroyMutex:
      return DestroyUserMutex(n, arguments);
    case kLockMutex:
      RequireArgument(head, arguments, 2, -1);
      return LockUserMutex(n, arguments);
    case kUnlockMutex:
      RequireArgument(head, arguments, 2, -1);
      return UnlockUserMutex(n, arguments);
    case kCreateCondition:
      return CreateUserCondition(n, arguments);
    case kDestroyCondition:
      return DestroyUserCondition(n, arguments);
    case kSignalCondition:
      return SignalUserCondition(n, arguments);
    case kBroadcastCondition:
      return BroadcastUserCondition(n, arguments);
    case kWaitCondition:
      return WaitUserCondition(n, arguments);
    case kParallelSeq:
      return ThreadedSeqBuiltin(n, arguments);
    case kParallelAdd:
      return ThreadedAddBuiltin(n, arguments);
    case kParallelMul:
      return ThreadedMulBuiltin(n, arguments);
    case kParallelMap:
      return ThreadedMapBuiltin(n - 1, CopyDagWithoutWords(arguments, 1, 1));
    case kStartTask:
      RequireArgument(head, arguments, 2, -1);
      return StartRootTask(arguments);
    case kContinueTask:
      RequireArgument(head, arguments, 2, -1);
      return ContinueTask(n, arguments);
    case kStopTaskTree:
      return StopTaskTree(n, arguments);
    case kSleep:
      return SleepBuiltin(arguments, head, state);
    default:
      KernelException(kMsgNoSuchFunction, first);
  }
}
