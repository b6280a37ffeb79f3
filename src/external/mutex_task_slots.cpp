// Kernel mutexes and external tasks in the task system.
#include "external/external_internal.h"
#include "store/foreign.h"
#include "threads/tasks.h"
#include "threads/user_mutexes.h"

static const char kMsgMutexOptions[] = "MutexCreate does not currently accept options";
static const char kMsgContinuationOutside[] =
    "KovraCreateContinuationTask called outside of Task System, use KovraTaskStartRoot to create the initial task";
static const char kMsgChildOutside[] =
    "KovraStartChildTask called outside of Task System, use KovraTaskStartRoot to create the initial task";

namespace {

// ---------------------------------------------------------------------------
// Mutexes: the handlers of MultiThreadInterface, given the sequence that the
// builtin would pass them (its function id first).
// ---------------------------------------------------------------------------

constexpr int64_t kCreateMutexId = 4, kDestroyMutexId = 5, kLockMutexId = 6, kUnlockMutexId = 7;

typedef DAG (*MutexHandler)(int64_t count, DAG arguments);

bool IsNullSequence(DAG x) { return x != nullptr && IsType(x, EXPSEQ) && DagLength(x) == 1; }

// A null id, like NULL in the language, leaves the sequence without one.
DAG CallMutexHandler(MutexHandler handler, int64_t functionId, DAG id) {
  bool withId = id != nullptr && !IsNullSequence(id);
  DAG arguments = newl2(withId ? 3 : 2, DagTypeBits(EXPSEQ));
  DagOp(arguments, 1) = ImmediateInt(functionId);
  if (withId) DagOp(arguments, 2) = id;
  return handler(int64_t(DagLength(arguments)), arguments);
}

// ---------------------------------------------------------------------------
// External task records
// ---------------------------------------------------------------------------

typedef int (*ExternalTaskFunction)(void *argument, int index, void *userdata, void *extra);
typedef void (*UserMarkFunction)(void *data);

// Data words of an external task record: the captured context (the address of
// the copy in the record's last words, or null), the user's mark function,
// the task function, the user data, and the room for the context. The context
// is copied, never shared: a continuation outlives the record of the task
// that made it.
enum ExternalTaskWord : int64_t { kContextWord = 0, kMarkWord = 1, kFunctionWord = 2, kUserDataWord = 3,
                                  kContextCopyWord = 4 };
constexpr int64_t kContextWords = sizeof(TaskContext) / sizeof(Word);
constexpr int64_t kExternalTaskWords = kContextCopyWord + kContextWords;
// Data words of an early-result record: the user's mark function, the value.
enum EarlyResultWord : int64_t { kValueMarkWord = 0, kValueWord = 1 };
constexpr int64_t kEarlyResultWords = 2;

void MarkExternalTask(DAG record, void *markContext);
void MarkEarlyResult(DAG record, void *markContext);

const ForeignDescriptor *ExternalTaskDescriptor() {
  static const ForeignDescriptor *descriptor = NewMarkOnlyDescriptor(MarkExternalTask);
  return descriptor;
}

const ForeignDescriptor *EarlyResultDescriptor() {
  static const ForeignDescriptor *descriptor = NewMarkOnlyDescriptor(MarkEarlyResult);
  return descriptor;
}

bool IsExternalTask(const void *block) {
  return block != nullptr && IsType(DAG(block), FOREIGN) && DescriptorOf(DAG(block)) == ExternalTaskDescriptor();
}

TaskContext *ContextOf(DAG record) { return reinterpret_cast<TaskContext *>(ForeignData(record)[kContextWord]); }

void MarkIfSet(DAG x, ThreadLocalMarkStack *stack) {
  if (x != nullptr) MarkDag(x, stack);
}

void MarkExternalTask(DAG record, void *markContext) {
  auto *stack = static_cast<ThreadLocalMarkStack *>(markContext);
  MarkDag(record, stack);
  Word *data = ForeignData(record);
  if (TaskContext *context = ContextOf(record)) {
    MarkIfSet(context->environment, stack);
    MarkIfSet(context->thisproc, stack);
    MarkIfSet(context->procname, stack);
  }
  auto markfn = reinterpret_cast<UserMarkFunction>(data[kMarkWord]);
  void *userdata = reinterpret_cast<void *>(data[kUserDataWord]);
  if (markfn != nullptr && userdata != nullptr) markfn(userdata);
}

void MarkEarlyResult(DAG record, void *markContext) {
  auto *stack = static_cast<ThreadLocalMarkStack *>(markContext);
  MarkDag(record, stack);
  Word *data = ForeignData(record);
  auto markfn = reinterpret_cast<UserMarkFunction>(data[kValueMarkWord]);
  if (markfn != nullptr) markfn(reinterpret_cast<void *>(data[kValueWord]));
}

// The scheduler keeps a task's block until it has disposed the task, after
// the body has freed the record: only a record that is still one is marked.
void MarkLiveExternalTask(void *block, ThreadLocalMarkStack *stack) {
  if (IsExternalTask(block)) MarkForeignObject(DAG(block), stack);
}

void MarkEarlyResultValue(DAG value, ThreadLocalMarkStack *stack) { MarkForeignObject(value, stack); }

DAG NewExternalTask(ExternalTaskFunction fn, void *userdata, UserMarkFunction markfn) {
  DAG record = NewForeignObject(kExternalTaskWords, ExternalTaskDescriptor());
  Word *data = ForeignData(record);
  data[kMarkWord] = reinterpret_cast<Word>(markfn);
  data[kFunctionWord] = reinterpret_cast<Word>(fn);
  data[kUserDataWord] = reinterpret_cast<Word>(userdata);
  return record;
}

TaskContext *ContextRoom(DAG record) {
  Word *data = ForeignData(record);
  data[kContextWord] = reinterpret_cast<Word>(data + kContextCopyWord);
  return ContextOf(record);
}

// A continuation or child runs in the context of the task that makes it, be
// that an external task or a task of the language.
void InheritContext(DAG record, _ThreadLocalData *state) {
  void *block = CurrentTaskBlock(state);
  TaskContext *running = IsExternalTask(block) ? ContextOf(DAG(block)) : CurrentTaskContext(state);
  if (running != nullptr) *ContextRoom(record) = *running;
}

void RequireRunningTask(_ThreadLocalData *state, const char *message) {
  if (state == nullptr || state->taskDeque == nullptr || !RunningTask(state)) KernelException(message);
}

struct ExternalTaskCall {
  void *parentBlock;
  int64_t index;
  DAG record;
  int answer;
};

// The root and a continuation of it get the argument of the tree; a child
// (and a continuation that took a child's place) gets the user data of the
// continuation whose argument it fills, and that continuation's record.
DAG CallExternalTask(void *argument, _ThreadLocalData *state) {
  (void)state;
  auto *call = static_cast<ExternalTaskCall *>(argument);
  Word *data = ForeignData(call->record);
  auto fn = reinterpret_cast<ExternalTaskFunction>(data[kFunctionWord]);
  void *userdata = reinterpret_cast<void *>(data[kUserDataWord]);
  if (fn == nullptr) {
    call->answer = 0;
  } else if (call->index < 1) {
    call->answer = fn(call->parentBlock, 0, userdata, nullptr);
  } else {
    void *parentData =
        IsExternalTask(call->parentBlock) ? reinterpret_cast<void *>(ForeignData(DAG(call->parentBlock))[kUserDataWord])
                                          : nullptr;
    call->answer = fn(parentData, int(call->index), userdata, call->parentBlock);
  }
  return nullptr;
}

int64_t RunExternalTask(void *parentBlock, int64_t index, void *ownBlock) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG record = DAG(ownBlock);
  ExternalTaskCall call{parentBlock, index, record, 0};
  if (TaskContext *context = ContextOf(record))
    RunUnderCatchFrame(context, CallExternalTask, &call, state);
  else
    CallExternalTask(&call, state);
  record[1] = 0;
  dispose(record, DagLength(record), state);
  return call.answer;
}

}  // namespace

namespace kapi {

ALGEB KovraMutexCreate(ALGEB options) {
  if (!IsNullSequence(options)) KernelException(kMsgMutexOptions);
  return CallMutexHandler(CreateUserMutex, kCreateMutexId, nullptr);
}

ALGEB KovraMutexDestroy(ALGEB id) { return CallMutexHandler(DestroyUserMutex, kDestroyMutexId, id); }

ALGEB KovraMutexLock(ALGEB id) { return CallMutexHandler(LockUserMutex, kLockMutexId, id); }

ALGEB KovraMutexUnlock(ALGEB id) { return CallMutexHandler(UnlockUserMutex, kUnlockMutexId, id); }

int KovraTaskStartRoot(void *argument, int (*fn)(void *argument, int index, void *userdata, void *extra),
                       void *userdata, void (*markfn)(void *userdata), void **result, int flags) {
  SetMultithreadedMode(1);
  _ThreadLocalData *state = CurrentThreadState();
  DAG record = NewExternalTask(fn, userdata, markfn);
  if ((flags & 1) == 0) CaptureActivation(ContextRoom(record), state);
  DAG early = nullptr;
  // The root's parent block is what the scheduler hands the root and its
  // continuation: here the caller's argument.
  int64_t answer = SubmitTask(KernelTaskScheduler, static_cast<DAG *>(argument), &early, RunExternalTask, record,
                              MarkLiveExternalTask, state);
  if (result != nullptr && early != nullptr) {
    *result = reinterpret_cast<void *>(ForeignData(early)[kValueWord]);
    early[1] = 0;
    dispose(early, DagLength(early), state);
  }
  return int(answer);
}

void KovraCreateContinuationTask(int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata,
                                 void (*markfn)(void *userdata)) {
  _ThreadLocalData *state = CurrentThreadState();
  RequireRunningTask(state, kMsgContinuationOutside);
  DAG record = NewExternalTask(fn, userdata, markfn);
  InheritContext(record, state);
  CreateContinuationTask(KernelTaskScheduler, RunExternalTask, record, MarkLiveExternalTask, state);
}

void KovraStartChildTask(int index, int (*fn)(void *argument, int index, void *userdata, void *extra),
                         void *userdata, void (*markfn)(void *userdata)) {
  _ThreadLocalData *state = CurrentThreadState();
  RequireRunningTask(state, kMsgChildOutside);
  DAG record = NewExternalTask(fn, userdata, markfn);
  InheritContext(record, state);
  StartChildTask(KernelTaskScheduler, index, RunExternalTask, record, MarkLiveExternalTask, state);
}

K_BOOL KovraTaskReturn(void *value, void (*markfn)(void *value)) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return 0;
  DAG record = NewForeignObject(kEarlyResultWords, EarlyResultDescriptor());
  Word *data = ForeignData(record);
  data[kValueMarkWord] = reinterpret_cast<Word>(markfn);
  data[kValueWord] = reinterpret_cast<Word>(value);
  return SetTaskTreeResult(record, MarkEarlyResultValue, state) ? 1 : 0;
}

}  // namespace kapi
