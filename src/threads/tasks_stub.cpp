// The task scheduler and the language's tasks in their least form: every entry raises until the scheduler is built.
#include "eval/errors.h"
#include "threads/tasks.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG NewForeignObject(int64_t n, const struct ForeignDescriptor *descriptor) {
  KernelException(kMsgNotYet, naminstall("NewForeignObject"));
}
void MarkForeignObject(DAG node, ThreadLocalMarkStack *stack) {
  KernelException(kMsgNotYet, naminstall("MarkForeignObject"));
}
const struct ForeignDescriptor * NewMarkOnlyDescriptor(ForeignMarkFunction mark) {
  KernelException(kMsgNotYet, naminstall("NewMarkOnlyDescriptor"));
}
void EnsureTaskScheduler() {
  KernelException(kMsgNotYet, naminstall("EnsureTaskScheduler"));
}
int64_t SubmitTask(TaskScheduler *scheduler, DAG *result, DAG *early, TaskBodyFunction body, void *block, TaskMarkFunction mark, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("SubmitTask"));
}
void CreateContinuationTask(TaskScheduler *scheduler, TaskBodyFunction body, void *block, TaskMarkFunction mark, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("CreateContinuationTask"));
}
void StartChildTask(TaskScheduler *scheduler, int64_t argumentNumber, TaskBodyFunction body, void *block, TaskMarkFunction mark, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("StartChildTask"));
}
bool CurrentTaskHasContinuation(_ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("CurrentTaskHasContinuation"));
}
bool SetTaskTreeResult(DAG value, TaskValueMarkFunction mark, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("SetTaskTreeResult"));
}
void ShutdownTaskScheduler() {
  KernelException(kMsgNotYet, naminstall("ShutdownTaskScheduler"));
}
void StopIdleTaskWorkers() {
  KernelException(kMsgNotYet, naminstall("StopIdleTaskWorkers"));
}
void MarkTaskQueue(ThreadLocalMarkStack *stack) {
  KernelException(kMsgNotYet, naminstall("MarkTaskQueue"));
}
DAG StartRootTask(DAG arguments) {
  KernelException(kMsgNotYet, naminstall("StartRootTask"));
}
DAG ContinueTask(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("ContinueTask"));
}
DAG StopTaskTree(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("StopTaskTree"));
}
int64_t DefaultTaskSize(int64_t n) {
  KernelException(kMsgNotYet, naminstall("DefaultTaskSize"));
}
void CaptureActivation(TaskContext *context, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("CaptureActivation"));
}
void CaptureContinuationContext(TaskContext *context, ActivationRecord *activation, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("CaptureContinuationContext"));
}
DAG RunUnderCatchFrame(TaskContext *context, DAG (*function)(void *argument, _ThreadLocalData *state), void *argument, _ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("RunUnderCatchFrame"));
}
TaskContext * CurrentTaskContext(_ThreadLocalData *state) {
  KernelException(kMsgNotYet, naminstall("CurrentTaskContext"));
}
TaskScheduler *KernelTaskScheduler = nullptr;
