// The task scheduler, the language's tasks and the FOREIGN records they are
// made of. A task is a body function with an argument block and a mark
// function for that block; trees of tasks run on the task pool (one kernel
// thread per processor, each with a work-stealing deque).
#pragma once

#include <cstdint>

#include "store/dag.h"
#include "store/foreign.h"
#include "threads/threads.h"

// FOREIGN objects with a descriptor (NewForeignObject, MarkForeignObject,
// NewMarkOnlyDescriptor, ForeignData) are declared in store/foreign.h.

// ---------------------------------------------------------------------------
// The scheduler.
// ---------------------------------------------------------------------------

// A task's work: body(parent's block, argument index, own block); answers 1.
typedef int64_t (*TaskBodyFunction)(void *parentBlock, int64_t index, void *ownBlock);
// Marks a task's block for the collector.
typedef void (*TaskMarkFunction)(void *block, ThreadLocalMarkStack *stack);
// Marks the value a stopped tree answers.
typedef void (*TaskValueMarkFunction)(DAG value, ThreadLocalMarkStack *stack);

struct TaskScheduler;
struct TaskRecord;
extern TaskScheduler *KernelTaskScheduler;  // the one scheduler

void EnsureTaskScheduler();
// Runs a root tree to its end; the result goes to *result (may be null for
// none), a SetTaskTreeResult value to *early when given. Raises the tree's
// first error in this thread. Answers 1.
int64_t SubmitTask(TaskScheduler *scheduler, DAG *result, DAG *early, TaskBodyFunction body, void *block,
                   TaskMarkFunction mark, _ThreadLocalData *state);
void CreateContinuationTask(TaskScheduler *scheduler, TaskBodyFunction body, void *block, TaskMarkFunction mark,
                            _ThreadLocalData *state);
void StartChildTask(TaskScheduler *scheduler, int64_t argumentNumber, TaskBodyFunction body, void *block,
                    TaskMarkFunction mark, _ThreadLocalData *state);
bool CurrentTaskHasContinuation(_ThreadLocalData *state);
// A task's mark function for a block that is a FOREIGN node: MarkForeignObject.
void MarkForeignBlock(void *block, ThreadLocalMarkStack *stack);
// The block of the task the calling thread runs now, null when none.
void *CurrentTaskBlock(_ThreadLocalData *state);
// Whether the calling thread runs a task now (a worker's or a tree starter's).
bool RunningTask(_ThreadLocalData *state);
bool SetTaskTreeResult(DAG value, TaskValueMarkFunction mark, _ThreadLocalData *state);
void ShutdownTaskScheduler();
// The members of the present scheduler's pool; 0 when there is none.
int64_t TaskSchedulerMembers();
void StopIdleTaskWorkers();
// For the stop and interrupt servicing of the initial thread: every member of
// the pool leaves, busy or not (the scheduler is shut down afterwards).
void StopTaskWorkersForEvent();
// Root marking of everything the scheduler holds (the collector calls it).
void MarkTaskQueue(ThreadLocalMarkStack *stack);

// ---------------------------------------------------------------------------
// The language's tasks: the captured context of the code that started a tree.
// ---------------------------------------------------------------------------

struct TaskContext {
  ActivationRecord *activation;  // becomes the parent of the task's activation
  int64_t printlevel;            // 32-bit signed
  int64_t flags;                 // the activation's flag byte, signed
  DAG environment;               // EnvironmentVector
  DAG thisproc;                  // or null
  DAG procname;                  // the empty sequence when there is none
  int64_t depth;                 // catch nesting depth, 32-bit signed
  int64_t mode;                  // catch mode byte, signed
};
static_assert(sizeof(TaskContext) == 8 * sizeof(Word), "a task block holds the context in 8 words");

// Task Start (id 17), Task Continue (id 18), stopping the tree (id 19). The
// arguments are the builtin's argument sequence (function id first); count is
// its length in words.
DAG StartRootTask(DAG arguments);
DAG ContinueTask(int64_t count, DAG arguments);
DAG StopTaskTree(int64_t count, DAG arguments);
// ceil(n^0.66) for n > 1, else 1.
int64_t DefaultTaskSize(int64_t n);
void CaptureActivation(TaskContext *context, _ThreadLocalData *state);
void CaptureContinuationContext(TaskContext *context, ActivationRecord *activation, _ThreadLocalData *state);
// Runs function(argument, state) in a fresh activation under a fresh trap;
// non-local exits pass on to the caller's trap.
DAG RunUnderCatchFrame(TaskContext *context, DAG (*function)(void *argument, _ThreadLocalData *state), void *argument,
                       _ThreadLocalData *state);
// The captured context of the task the calling thread is running (its block's
// words 2 to 9), null when it runs none (or a task whose block is not a
// language task block).
TaskContext *CurrentTaskContext(_ThreadLocalData *state);

// The task monitor.
// Null when the monitor runs, else the message of its failed creation.
const char *StartTaskMonitor();
void PauseTaskMonitor();
void ResumeTaskMonitor();
