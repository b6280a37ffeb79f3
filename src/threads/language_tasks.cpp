// The language's tasks over the scheduler: Task Start runs f(args) as the root
// of a tree, Task Continue replaces the running task by a continuation call
// whose arguments are its children's results, and a tree can be stopped with
// a result. Every task evaluates in the context of the code that started the
// tree: its activation's parent is the starter's activation.
#include <cmath>

#include "eval/errors.h"
#include "eval/eval.h"
#include "simplify/simplify.h"
#include "threads/tasks.h"

static const char kMsgContinueOutside[] = "Continue called outside of the Task Queue";
static const char kMsgNoChildTasks[] = "no child tasks specified\n";
static const char kMsgChildTasksNotList[] = "child tasks must be given as a list, but received %1";

// Data words of a task block: the call, then the captured context.
constexpr int64_t kTaskBlockWords = 9;
constexpr double kTaskSizeExponent = 0.66;

// ---------------------------------------------------------------------------
// Task blocks
// ---------------------------------------------------------------------------

static void MarkTaskBlock(ALGEB block, void *markContext) {
  auto *stack = static_cast<ThreadLocalMarkStack *>(markContext);
  MarkForeignWords(block, stack);
  Word *data = ForeignData(block);
  if (data[0] != 0) MarkDag(DAG(data[0]), stack);
  MarkDag(reinterpret_cast<TaskContext *>(data + 1)->environment, stack);
}

static const ForeignDescriptor TaskBlockDescriptor = [] {
  ForeignDescriptor d = KernelForeignDescriptor();
  d.mark = MarkTaskBlock;
  return d;
}();

static DAG NewTaskBlock(DAG call) {
  DAG block = NewForeignObject(kTaskBlockWords, &TaskBlockDescriptor);
  ForeignData(block)[0] = Word(call);
  return block;
}

static DAG &CallOf(DAG block) { return reinterpret_cast<DAG &>(ForeignData(block)[0]); }
static TaskContext *ContextOf(DAG block) { return reinterpret_cast<TaskContext *>(ForeignData(block) + 1); }

static bool IsTaskBlock(const void *block) {
  return block != nullptr && IsType(DAG(block), FOREIGN) && DescriptorOf(DAG(block)) == &TaskBlockDescriptor;
}

TaskContext *CurrentTaskContext(_ThreadLocalData *state) {
  void *block = CurrentTaskBlock(state);
  return IsTaskBlock(block) ? ContextOf(DAG(block)) : nullptr;
}

// ---------------------------------------------------------------------------
// Captured contexts and the frame a task runs in
// ---------------------------------------------------------------------------

int64_t DefaultTaskSize(int64_t n) {
  if (n <= 1) return 1;
  return int64_t(std::ceil(std::pow(double(n), kTaskSizeExponent)));
}

static CatchFrame *CurrentFrame(_ThreadLocalData *state) {
  return state->currentCatchFrame != nullptr ? state->currentCatchFrame : &state->baseCatchFrame;
}

void CaptureActivation(TaskContext *context, _ThreadLocalData *state) {
  CatchFrame *frame = CurrentFrame(state);
  ActivationRecord *a = CurrentEvalActivation(state);
  context->activation = a;
  context->printlevel = a->printlevel;
  context->flags = int8_t(a->flags);
  context->environment = a->environment;
  context->thisproc = a->thisproc;
  context->procname = a->procname != nullptr ? a->procname : EmptyExpseq;
  context->depth = frame->depth;
  context->mode = int8_t(frame->mode);
}

void CaptureContinuationContext(TaskContext *context, ActivationRecord *activation, _ThreadLocalData *state) {
  CatchFrame *frame = CurrentFrame(state);
  ActivationRecord *a = CurrentEvalActivation(state);
  context->activation = activation;
  context->printlevel = a->printlevel;
  context->flags = int8_t(a->flags);
  context->environment = a->environment;
  context->thisproc = nullptr;
  context->procname = EmptyExpseq;
  context->depth = frame->depth;
  context->mode = int8_t(frame->mode);
}

static void InitTaskActivation(ActivationRecord *activation, TaskContext *context) {
  if (context->procname == nullptr) context->procname = EmptyExpseq;
  activation->parent = context->activation;
  activation->locals = EmptyExpseq;
  activation->boundParameters = EmptyExpseq;
  activation->passedArguments = EmptyExpseq;
  activation->cachedRest = nullptr;
  activation->cachedOptions = nullptr;
  activation->procname = context->procname;
  activation->thisproc = context->thisproc;
  activation->statement = EmptyExpseq;
  activation->percent1 = activation->percent2 = activation->percent3 = EmptyExpseq;
  activation->ans = EmptyExpseq;
  activation->environment = context->environment;
  activation->printlevel = int32_t(context->printlevel);
  activation->optionCount = 0;
  activation->expectedResults = 0;
  activation->flags = uint8_t(context->flags);
  activation->markEpoch = 255;
}

// Only its being non-null matters: the trap is the C++ handler below.
static char TaskTrapMarker;

DAG RunUnderCatchFrame(TaskContext *context, DAG (*function)(void *argument, _ThreadLocalData *state), void *argument,
                       _ThreadLocalData *state) {
  ActivationRecord activation;
  InitTaskActivation(&activation, context);
  CatchFrame frame{&TaskTrapMarker, &activation, int32_t(context->depth), uint8_t(context->mode)};
  CatchFrame *previous = CurrentFrame(state);
  state->currentCatchFrame = &frame;
  DAG result;
  try {
    result = function(argument, state);
  } catch (const KernelJump &) {
    RestoreContext(previous, state);
    throw;
  }
  RestoreContext(previous, state);
  return result;
}

// ---------------------------------------------------------------------------
// Task bodies
// ---------------------------------------------------------------------------

static DAG EvaluateTaskCall(void *call, _ThreadLocalData *state) {
  return ApplyFunction(*static_cast<DAG *>(call), true, state);
}

// Where a body's value goes: the root's result variable (index 0), argument
// index of the parent's call (unless the task handed its slot on to a
// continuation of its own), or nowhere.
static void StoreTaskValue(void *parentBlock, int64_t index, DAG value, _ThreadLocalData *state) {
  if (index == 0) {
    if (parentBlock != nullptr) *static_cast<DAG *>(parentBlock) = value;
    return;
  }
  if (index < 0 || CurrentTaskHasContinuation(state) || !IsTaskBlock(parentBlock)) return;
  DAG arguments = DagOp(CallOf(DAG(parentBlock)), 2);
  if (Word(index) < DagLength(arguments)) DagOp(arguments, Word(index)) = value;
}

static int64_t TaskBodyCall(void *parentBlock, int64_t index, void *ownBlock) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG block = DAG(ownBlock);
  DAG value = RunUnderCatchFrame(ContextOf(block), EvaluateTaskCall, &CallOf(block), state);
  StoreTaskValue(parentBlock, index, value, state);
  return 1;
}

static int64_t TaskBodyNull(void *parentBlock, int64_t index, void *ownBlock) {
  (void)ownBlock;
  StoreTaskValue(parentBlock, index, EmptyExpseq, CurrentThreadState());
  return 1;
}

static int64_t TaskBodyPassed(void *parentBlock, int64_t index, void *ownBlock) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG value = Simplify(DagOp(CallOf(DAG(ownBlock)), 2), 1, state);
  StoreTaskValue(parentBlock, index, value, state);
  return 1;
}

// ---------------------------------------------------------------------------
// Task Start, Task Continue, stopping a tree
// ---------------------------------------------------------------------------

// A new EXPSEQ of the words from..to-1 of a sequence (the empty sequence when none).
static DAG SubSequence(DAG sequence, Word from, Word to) {
  if (to <= from) return EmptyExpseq;
  DAG result = newl2(to - from + 1, DagTypeBits(EXPSEQ));
  for (Word i = from; i < to; i++) DagOp(result, i - from + 1) = DagOp(sequence, i);
  return result;
}

DAG StartRootTask(DAG arguments) {
  EnsureTaskScheduler();
  _ThreadLocalData *state = CurrentThreadState();
  Word length = DagLength(arguments);
  DAG f = length > 2 ? DagOp(arguments, 2) : EmptyExpseq;
  DAG call = new3(DagTypeBits(FUNCTION), f, SubSequence(arguments, 3, length));
  DAG block = NewTaskBlock(call);
  CaptureActivation(ContextOf(block), state);
  DAG result = nullptr, early = nullptr;
  SubmitTask(KernelTaskScheduler, &result, &early, TaskBodyCall, block, MarkForeignBlock, state);
  if (early != nullptr) return early;
  return result != nullptr ? result : EmptyExpseq;
}

static bool IsEquationNamed(DAG x, const char *name) {
  return IsType(x, EQUATION) && IsNameWithText(DagOp(x, 1), name);
}

// The elements of a LIST's sequence.
static DAG ListElements(DAG list) { return DagOp(list, 1); }

static DAG ChildTaskList(DAG equation) {
  DAG list = DagOp(equation, 2);
  if (!IsType(list, LIST)) KernelException(kMsgChildTasksNotList, list);
  if (DagLength(ListElements(list)) < 2) KernelException(kMsgNoChildTasks);
  return list;
}

static void StartLanguageChild(int64_t argumentNumber, DAG f, DAG arguments, ActivationRecord *activation,
                               _ThreadLocalData *state) {
  DAG call = Simplify(newFUNCTION(f, arguments), 0, state);
  DAG block = NewTaskBlock(call);
  CaptureContinuationContext(ContextOf(block), activation, state);
  StartChildTask(KernelTaskScheduler, argumentNumber, TaskBodyCall, block, MarkForeignBlock, state);
}

DAG ContinueTask(int64_t count, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->taskDeque == nullptr || !RunningTask(state)) KernelException(kMsgContinueOutside);
  Word end = Word(count) < DagLength(arguments) ? Word(count) : DagLength(arguments);
  DAG c = end > 2 ? DagOp(arguments, 2) : EmptyExpseq;
  // One slot per argument after c; Tasks = [f, L1, .., Ln] takes n ([f] none).
  int64_t slots = 0;
  for (Word k = 3; k < end; k++) {
    DAG s = DagOp(arguments, k);
    slots++;
    if (IsEquationNamed(s, "Tasks") && IsType(DagOp(s, 2), LIST)) {
      int64_t elements = int64_t(DagLength(ListElements(DagOp(s, 2)))) - 1;
      if (elements >= 1) slots += (elements - 1) - 1;
    }
  }
  DAG continuation = newFUNCTION(c, EmptyExpseq);
  DagOp(continuation, 2) = newl2(Word(slots) + 1, DagTypeBits(EXPSEQ));
  TaskBodyFunction body = TaskBodyCall;
  if (IsNameWithText(c, "null"))
    body = TaskBodyNull;
  else if (IsNameWithText(c, "passed"))
    body = TaskBodyPassed;
  TaskContext *running = CurrentTaskContext(state);
  ActivationRecord *activation = running != nullptr ? running->activation : CurrentEvalActivation(state);
  DAG block = NewTaskBlock(continuation);
  CaptureContinuationContext(ContextOf(block), activation, state);
  CreateContinuationTask(KernelTaskScheduler, body, block, MarkForeignBlock, state);
  int64_t i = 1;
  for (Word k = 3; k < end; k++) {
    DAG s = DagOp(arguments, k);
    if (IsEquationNamed(s, "Task")) {
      DAG elements = ListElements(ChildTaskList(s));
      StartLanguageChild(i++, DagOp(elements, 1), SubSequence(elements, 2, DagLength(elements)), activation, state);
    } else if (IsEquationNamed(s, "Tasks")) {
      DAG elements = ListElements(ChildTaskList(s));
      DAG f = DagOp(elements, 1);
      for (Word j = 2; j < DagLength(elements); j++) {
        DAG list = DagOp(elements, j);
        if (!IsType(list, LIST)) KernelException(kMsgChildTasksNotList, list);
        DAG inner = ListElements(list);
        StartLanguageChild(i++, f, SubSequence(inner, 1, DagLength(inner)), activation, state);
      }
    } else {
      DagOp(DagOp(continuation, 2), Word(i++)) = s;
    }
  }
  return EmptyExpseq;
}

static void MarkStoppedValue(DAG value, ThreadLocalMarkStack *stack) { MarkDag(value, stack); }

DAG StopTaskTree(int64_t count, DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  Word end = Word(count) < DagLength(arguments) ? Word(count) : DagLength(arguments);
  DAG value = end == 3 ? DagOp(arguments, 2) : SubSequence(arguments, 2, end);
  bool stopped = SetTaskTreeResult(value, MarkStoppedValue, state);
  return naminstall(stopped ? "true" : "false");
}
