// The per-thread kernel state: how a thread finds its record, the record's
// creation, initialisations and release, per-thread values of names, and the
// collector callbacks that mark what the records hold.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"

int MultithreadedMode = 0;
_ThreadLocalData *GlobalKernelState = nullptr;
pthread_key_t KernelStateKey;
// Mirrors the key's value for the hot paths; written exactly when the key is.
thread_local _ThreadLocalData *CurrentKernelStateMirror = nullptr;

static pthread_once_t KeyOnce = PTHREAD_ONCE_INIT;
static void CreateKernelStateKey() { pthread_key_create(&KernelStateKey, nullptr); }

static void BindThreadState(_ThreadLocalData *state) {
  pthread_once(&KeyOnce, CreateKernelStateKey);
  pthread_setspecific(KernelStateKey, state);
  CurrentKernelStateMirror = state;
}

void SetGlobalKernelState(_ThreadLocalData *state) { GlobalKernelState = state; }

void SetMultithreadedMode(int on) { MultithreadedMode = on ? 1 : 0; }

// Page 0 of every heap region holds descriptors, so no kernel state pointer is
// a heap address; records live in the process heap.
_ThreadLocalData *NewThreadLocalData() {
  _ThreadLocalData *state = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  if (state != nullptr) BindThreadState(state);
  return state;
}

// ---- The kernel threads whose records the collector visits ----
// The thread table proper comes with the threads package; until then the
// records are kept in a small list of their own.

static KernelMutex ThreadListMutex;
static _ThreadLocalData *KernelThreads[256];
static int KernelThreadCount = 0;

static void RegisterKernelThreadState(_ThreadLocalData *state) {
  pthread_mutex_lock(&ThreadListMutex.m);
  for (int i = 0; i < KernelThreadCount; i++)
    if (KernelThreads[i] == state) {
      pthread_mutex_unlock(&ThreadListMutex.m);
      return;
    }
  if (KernelThreadCount < 256) KernelThreads[KernelThreadCount++] = state;
  pthread_mutex_unlock(&ThreadListMutex.m);
}

static void UnregisterKernelThreadState(_ThreadLocalData *state) {
  pthread_mutex_lock(&ThreadListMutex.m);
  for (int i = 0; i < KernelThreadCount; i++)
    if (KernelThreads[i] == state) {
      KernelThreads[i] = KernelThreads[--KernelThreadCount];
      break;
    }
  pthread_mutex_unlock(&ThreadListMutex.m);
}

typedef int (*ThreadStateVisitor)(_ThreadLocalData *state, void *data);
static void ForEachKernelThread(ThreadStateVisitor f, void *data) {
  for (int i = 0; i < KernelThreadCount; i++)
    if (!f(KernelThreads[i], data)) return;
}

void FreeThreadLocalData(_ThreadLocalData *state) {
  UnregisterKernelThreadState(state);
  pthread_setspecific(KernelStateKey, nullptr);
  CurrentKernelStateMirror = nullptr;
  free(state);
}

void FreeThreadErrorProcStack(_ThreadLocalData *state) { FreeErrorProcStack(state); }

// ---- Small resets of groups whose owners come later ----

static void ResetTraceState(_ThreadLocalData *state) {
  memset(state->traceState, 0, sizeof state->traceState);
  state->stepLevel = 1;
}

static void ResetDebuggerState(_ThreadLocalData *state) {
  memset(state->debuggerState, 0, sizeof state->debuggerState);
  state->ErrorKind = kErrorOrdinary;
}

static void ResetEvalhfState(_ThreadLocalData *state) {
  memset(state->evalhfState, 0, sizeof state->evalhfState);
}

static void ClearApplierScratch(_ThreadLocalData *state) {
  memset(state->applierScratch, 0, sizeof state->applierScratch);
}

// The interface callback stack: room for ten {callback vector, data} entries.
constexpr int64_t kInterfaceStackEntries = 10;
static void InitInterfaceCallbackStack(int mode, _ThreadLocalData *state) {
  (void)mode;
  free(state->interfaceStack);
  state->interfaceStack = calloc(kInterfaceStackEntries, 2 * sizeof(void *));
  state->interfaceStackDepth = 0;
  state->interfaceStackCapacity = kInterfaceStackEntries;
}

// The start-up values of the environment words that are plain numbers.
constexpr int64_t kDefaultDigits = 10;
constexpr int64_t kDefaultOrder = 6;

// The base activation of a thread: an environment of 11 words holding the
// start-up values of the environment names. Testzero's default procedure is
// built by the evaluator once it can build procedures; until then words 6-8
// are null, which every reader takes as "the name itself".
static void InitBaseActivation(_ThreadLocalData *state, int32_t depth) {
  memset(&state->baseActivation, 0, sizeof state->baseActivation);
  state->baseActivation.markEpoch = 255;
  state->baseActivation.procname = EmptyExpseq;
  // Top level shows values while the depth is below 4 * 1 + 6 and expects one result.
  state->baseActivation.printlevel = 1;
  state->baseActivation.expectedResults = 1;
  DAG environment = newl2(11, DagTypeBits(EXPSEQ));
  state->baseActivation.environment = environment;
  DagOp(environment, 1) = ImmediateInt(kDefaultDigits);
  DagOp(environment, 2) = naminstall("deduced");
  DagOp(environment, 3) = naminstall("nearest");
  DagOp(environment, 4) = ImmediateInt(kDefaultOrder);
  DagOp(environment, 5) = naminstall("modp");
  DagOp(environment, 6) = nullptr;
  DagOp(environment, 7) = GetNameValue(naminstall("normal"));
  DagOp(environment, 8) = nullptr;
  DAG handlers = newl2(kNumericEventCount + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= kNumericEventCount; i++) DagOp(handlers, i) = naminstall("default");
  DagOp(environment, 9) = handlers;
  DagOp(environment, 10) = naminstall("false");
  state->baseCatchFrame.activation = &state->baseActivation;
  state->baseCatchFrame.depth = depth;
}

// Mersenne-twister initialisation of the thread's random state.
constexpr uint32_t kMtInitMultiplier = 1812433253u;
constexpr uint32_t kMtDefaultSeed = 5489u;
static void SeedRandomState(_ThreadLocalData *state) {
  (void)KernelThreadCount;
  uint32_t seed = kMtDefaultSeed;  // times (thread record's number + 1) once records exist
  state->randomState[0] = seed;
  for (int i = 1; i < 624; i++) {
    uint32_t prev = (uint32_t)state->randomState[i - 1];
    state->randomState[i] = (uint32_t)(kMtInitMultiplier * (prev ^ (prev >> 30)) + (uint32_t)i);
  }
  state->randomNext = &state->randomState[624];
}

static void ResetAllMemoCaches(_ThreadLocalData *state, bool fresh) {
  for (MemoCache &c : state->memo) {
    if (fresh) c.generation = 0;
    InvalidateMemoCache(&c);
  }
  if (fresh) state->memoModules.generation = 0;
  InvalidateMemoCache(&state->memoModules);
}

static void CreateThreadTables(_ThreadLocalData *state) {
  state->dotkTable = newhashtab(512);
  state->dotkTable[0] |= kRawKeysBit;
  state->repositoryTable = newhashtab(512);
  state->repositoryTable[0] |= kRawKeysBit;
  state->tableSlots[0] = state->tableSlots[1] = nullptr;
}

static void MakeErrorNames(_ThreadLocalData *state) {
  state->lasterrorName = newLocalName("lasterror", nullptr, EmptyExpseq);
  state->lasterrorlocusName = newLocalName("lasterrorlocus", nullptr, EmptyExpseq);
  state->lastexceptionName = newLocalName("lastexception", nullptr, EmptyExpseq);
}

static void ClearTypeStack(_ThreadLocalData *state) {
  state->typeStackDepth = -1;
  memset(state->typeStack, 0, sizeof state->typeStack);
}

void ResetHostStreamSlots(_ThreadLocalData *state) {
  state->hostStreamWord = -1;
  memset(state->hostStreamSlots, 0, sizeof state->hostStreamSlots);
}

void ClearThreadFieldSlots(_ThreadLocalData *state) {
  state->fieldPointerSlot = nullptr;
  state->fieldNodeSlot = nullptr;
}

void ReleaseThreadFieldSlots(_ThreadLocalData *state, int keep) {
  state->fieldPointerSlot = nullptr;
  DAG node = state->fieldNodeSlot;
  if (node != nullptr && !keep) {
    if (IsImmediate(node) || IsSimplified(node))
      AllowGC(node);
    else
      DisposeProtected(node);
  }
  state->fieldNodeSlot = nullptr;
}

// ---- The three initialisations ----

void InitMinimalThreadLocalData(_ThreadLocalData *state) {
  BindThreadState(state);
  InitErrorProcStack(state);
  InitBaseContext(state);
  SetUpThreadHeap(state, 0, 0, kInitialThreadHeapPages, 1);
  ResetTraceState(state);
  CreateThreadTables(state);
  InitSimplifierState(state);
  state->memo[kMemoHas].generation = 0;
  InvalidateMemoCache(&state->memo[kMemoHas]);
  memset(state->evalBlock, 0, sizeof state->evalBlock);
  state->threadRecord = nullptr;
  state->ThreadNameValueTable = nullptr;
  state->rememberTables = nullptr;
  RegisterKernelThreadState(state);
}

// Answers 1, or 0 when the thread's heap could not be had; the thread then
// ends and its creator raises the message. The heap's raise is carried out
// as a DeferredRaise: the thread has no heap to build an error object on.
int InitKernelThreadLocalData(_ThreadLocalData *state, Word *stackBase, int32_t baseDepth,
                              int64_t initialSuspendDepth, int mainThread) {
  BindThreadState(state);
  if (!mainThread) {
    state->heldKernelLocks++;
    try {
      SetUpThreadHeap(state, initialSuspendDepth, 0, kThreadHeapPages, 0);
    } catch (const DeferredRaise &) {
      state->heldKernelLocks--;
      return 0;
    }
    state->heldKernelLocks--;
    state->ThreadNameValueTable = nullptr;
    state->rememberTables = nullptr;
  }
  ResetTraceState(state);
  InitErrorProcStack(state);
  InitBaseContext(state);
  InitBaseActivation(state, baseDepth);
  ResetAllMemoCaches(state, true);
  state->stackBase = stackBase;
  state->evalhfMode = 255;
  InitThreadGmpState(false, state);
  InitNumericEventState(state);
  InitSimplifierState(state);
  state->topLevelPair[0] = -1;
  state->topLevelPair[1] = 0;
  state->lastResult = state->lastResultSecond = nullptr;
  state->lastResultSecondLive = 0;
  ResetDebuggerState(state);
  ClearThreadFieldSlots(state);
  CreateThreadTables(state);
  InitInterfaceCallbackStack(0, state);
  memset(state->evalBlock, 0, sizeof state->evalBlock);
  ResetHostStreamSlots(state);
  ClearTypeStack(state);
  MakeErrorNames(state);
  SeedRandomState(state);
  ResetEvalhfState(state);
  state->indexingWord = state->readWord = state->argCheckWord = state->externalApiWord = 0;
  state->dotkDeclarationWord = 0;
  ClearApplierScratch(state);
  memset(state->checkerWords, 0, sizeof state->checkerWords);
  RegisterKernelThreadState(state);
  return 1;
}

void InitThreadLocalData(_ThreadLocalData *state) {
  InitErrorProcStack(state);
  InitBaseContext(state);
  ResetAllMemoCaches(state, false);
  state->evalhfMode = 255;
  InitThreadGmpState(true, state);
  ResetTraceState(state);
  InitNumericEventState(state);
  InitSimplifierState(state);
  ResetDebuggerState(state);
  ClearThreadFieldSlots(state);
  CreateThreadTables(state);
  state->threadRecord = nullptr;
  InitInterfaceCallbackStack(1, state);
  MakeErrorNames(state);
  SeedRandomState(state);
  ResetEvalhfState(state);
  ClearApplierScratch(state);
  memset(state->checkerWords, 0, sizeof state->checkerWords);
}

void ReleaseThreadLocalTables(_ThreadLocalData *state, int restarting) {
  if (state->dotkTable == nullptr) return;  // never initialised
  // GMP's blocks live in the thread heap: released before the heap is.
  ReleaseThreadGmpState(state);
  if (!restarting) {
    DisposeHashTable(state->dotkTable);
    DisposeHashTable(state->repositoryTable);
  }
  ReleaseThreadFieldSlots(state, restarting);
  ReleaseThreadHeap(restarting);
  FreeErrorProcStack(state);
  free(state->interfaceStack);
  state->interfaceStack = nullptr;
  state->dotkTable = state->repositoryTable = nullptr;
}

_ThreadLocalData *SetKernelStackBase(Word *address) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->stackBase = address;
  return state;
}

// ---- Per-thread values of names ----

constexpr Word kThreadNameTableBuckets = 256;

DAG GetNameValue(DAG name) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG table = state->ThreadNameValueTable;
  if (table != nullptr) {
    Word *pair = TableSearch(table, (Word)name);
    if (Found(pair)) return (DAG)pair[1];
  }
  return DagOp(name, 1);
}

Word *SetThreadLocalValue(DAG name, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->ThreadNameValueTable == nullptr) state->ThreadNameValueTable = newhashtab(kThreadNameTableBuckets);
  DAG table = state->ThreadNameValueTable;
  if (value == nullptr) {
    TableDelete(table, (Word)name);
    return NotFoundPair();
  }
  return TableReplace(table, (Word)name, (Word)value);
}

// ---- Collector callbacks (run on collector workers: nothing here allocates or raises) ----

void MarkThreadLocalData(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  ResetAllMemoCaches(state, false);
  MarkThreadGmpState(state, stack);
  // The debugger state and checker words are marked by their owners.
  if (state->dotkTable) MarkDag(state->dotkTable, stack);
  if (state->repositoryTable) MarkDag(state->repositoryTable, stack);
  if (state->tableSlots[0]) MarkDag(state->tableSlots[0], stack);
  if (state->applierScratch[4]) MarkDag((DAG)state->applierScratch[4], stack);
  for (int64_t i = 0; i < state->typeStackDepth && i < 50; i++) MarkDag(state->typeStack[i], stack);
  if (state->currentCatchFrame && state->currentCatchFrame->activation)
    MarkActivationChain(state->currentCatchFrame->activation, stack);
  MarkActivationChain(&state->baseActivation, stack);
  // The statement executor's pending return value or loop-control node, the
  // Evaluator hook and the debugger's stop context.
  if (state->PendingControl) MarkDag(state->PendingControl, stack);
  if (state->EvaluatorHook) MarkDag(state->EvaluatorHook, stack);
  if (state->PendingStopContext) MarkDag(state->PendingStopContext, stack);
  // The simplifier state: its mark stack, the name it assigns to and the
  // binding tables reachable from the thread (frames live on the C stack or in
  // the state, whose words the collector does not scan).
  if (state->SimplifierMarkStack) MarkDag(state->SimplifierMarkStack, stack);
  if (state->AssignedName) MarkDag(state->AssignedName, stack);
  if (state->TopLevelBindings.table) MarkDag(state->TopLevelBindings.table, stack);
  for (BindingFrame *f = state->BindingList; f != nullptr && f != &state->TopLevelBindings; f = f->enclosing)
    if (f->table) MarkDag(f->table, stack);
  for (DefinitionRecord *r = state->ProcedureContext; r != nullptr; r = r->enclosing) {
    if (r->definition) MarkDag(r->definition, stack);
    if (r->name) MarkDag(r->name, stack);
  }
  for (DefinitionRecord *r = state->OuterProcedureContext; r != nullptr; r = r->enclosing) {
    if (r->definition) MarkDag(r->definition, stack);
    if (r->name) MarkDag(r->name, stack);
  }
  MarkDefinitionScopeState(state, stack);
  MarkDag(state->lasterrorName, stack);
  MarkDag(state->lasterrorlocusName, stack);
  MarkDag(state->lastexceptionName, stack);
  if (state->fieldPointerSlot) MarkDag(state->fieldPointerSlot, stack);
  if (state->lastResultSecondLive && state->lastResultSecond) MarkDag(state->lastResultSecond, stack);
  // The hardware-float evaluator's state and the sweep queue come with their owners.
}

void MarkThreadStackAndRegisters(_ThreadLocalData *state, ThreadLocalMarkStack *stack);
void MarkThreadStackAndRegisters(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  RegisterSnapshot *snap = state->registerSnapshot;
  if (snap == nullptr) return;
  const Word *words = reinterpret_cast<const Word *>(snap);
  MarkSavedRegisters(words, stack);
  // Words 17 and 16 of the snapshot: the saved stack pointer and the stack base.
  for (const Word *p = reinterpret_cast<const Word *>(words[17]); p < reinterpret_cast<const Word *>(words[16]); p++)
    MarkPossibleWord(*p, stack);
}

static int MarkStateVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadLocalData(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
static int MarkStackVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadStackAndRegisters(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
void MarkAllThreadStates(ThreadLocalMarkStack *stack) { ForEachKernelThread(MarkStateVisitor, stack); }
void MarkAllThreadStacks(ThreadLocalMarkStack *stack) { ForEachKernelThread(MarkStackVisitor, stack); }
