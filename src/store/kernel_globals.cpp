// Kernel-wide state that a restart resets and rebuilds: the reset of the
// kernel's globals, the globals a restart makes again, the roots the
// collector marks besides thread states and root lists, and the front end's kind.
#include <cstring>

#include "eval/eval.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "sort/sort.h"
#include "store/heap.h"
#include "threads/tasks.h"
#include "threads/threads.h"
#include "threads/user_mutexes.h"
#include "tools/inspect.h"

int64_t InterfaceKind = 0;

// Runs on one collector worker during the root phase: it may neither
// allocate nor raise.
void MarkKernelGlobals(ThreadLocalMarkStack *stack) {
  MarkStaticRoots(stack);
  // define_external's compiler settings live in a slot that is no root.
  MarkCompileOptionsRecord(stack);
  AgeSubsHashCache(stack);
}

// ---- Restart ----

void ResetKernelForRestart() {
  // The monitor must neither hold nor read the counts and tables reset here.
  bool paused = MultithreadedMode != 0;
  if (paused) PauseTaskMonitor();
  // From here on one kernel thread runs, on the one global state.
  MultithreadedMode = 0;
  CurrentKernelStateMirror = GlobalKernelState;
  InitCollectorState(1);
  InitMemoryManager(1);
  // The registered objects lived in the old heap; the restart finalised them.
  InitFinalizers(1);
  InitMemoryAreaPool(1);
  InitSubsHashCache(1);
  CreateGmpThreadKey(true);
  InitKernelEventState(1);
  if (paused) ResumeTaskMonitor();
}

// The kernel-wide structures a restart makes again on the fresh heap; the
// statics that fill themselves on first use need nothing here.
void InitRestartableGlobals(int restart) {
  // Not a static root: the list holds its tables weakly, so it is a plain
  // variable whose old value must not survive the heap it lived in.
  InitRememberList(restart);
  InitCacheList(restart);
  InitAddressHandleTable(restart);
  // The procedure lock is mutex 1, made again on every fresh table.
  CreateProcedureLockMutex();
  // The compile-options record lived in the old heap.
  ClearCompileOptionsRecord();
}

// ---- The front end's kind ----

struct InterfaceKindRow {
  const char *prefix;
  int64_t kind;
  int characterInterface;
  char letter;
};
// Each text is compared over its own length, so a version or build that
// follows the name never changes the kind.
static constexpr InterfaceKindRow kInterfaceKinds[] = {
    {"Classic Worksheet Interface,", 2, 0, 's'},  {"Standard Worksheet Interface,", 3, 0, 's'},
    {"Command-line Interface,", 1, 1, 't'},       {"Standard Quellan Interface,", 5, 0, 's'},
    {"Standard HTML5 Interface,", 6, 0, 's'},
};
static constexpr InterfaceKindRow kOtherInterface = {nullptr, 4, 1, 't'};

// The front end's answer to INTERFACE_GET(version): its first element when it
// is a sequence; anything but a NAME leaves kind and flag 0 and the letter
// as it was.
void DetectInterfaceKind(DAG answer, char *letter) {
  if (IsType(answer, EXPSEQ) && DagLength(answer) > 2) answer = DagOp(answer, 1);
  if (!IsType(answer, NAME)) {
    InterfaceKind = 0;
    CharacterInterface = 0;
    return;
  }
  const char *text = DagText(answer);
  const InterfaceKindRow *row = &kOtherInterface;
  for (const InterfaceKindRow &r : kInterfaceKinds)
    if (strncmp(text, r.prefix, strlen(r.prefix)) == 0) {
      row = &r;
      break;
    }
  InterfaceKind = row->kind;
  CharacterInterface = row->characterInterface;
  if (letter != nullptr) *letter = row->letter;
}

// 1: the front end is a character terminal (set with the interface kind).
int CharacterInterface = 1;
