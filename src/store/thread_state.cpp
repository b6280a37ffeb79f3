// The per-thread kernel state: how a thread finds its record, the record's
// creation, initialisations and release, per-thread values of names, and the
// collector callbacks that mark what the records hold.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "tools/debug.h"
#include "threads/threads.h"
#include "tools/sift.h"

int MultithreadedMode = 0;
_ThreadLocalData *GlobalKernelState = nullptr;
pthread_key_t KernelStateKey;
// Mirrors the key's value for the hot paths; written exactly when the key is.
thread_local _ThreadLocalData *CurrentKernelStateMirror = nullptr;

static pthread_once_t KeyOnce = PTHREAD_ONCE_INIT;
static void CreateKernelStateKey() { pthread_key_create(&KernelStateKey, nullptr); }

void BindThreadState(_ThreadLocalData *state) {
  pthread_once(&KeyOnce, CreateKernelStateKey);
  pthread_setspecific(KernelStateKey, state);
  CurrentKernelStateMirror = state;
}

void SetGlobalKernelState(_ThreadLocalData *state) { GlobalKernelState = state; }

// Written only when it changes: each start of a task pool asks again for the
// mode already on, while threads of an earlier pool may still be reading it
// on their way out.
void SetMultithreadedMode(int on) {
  int mode = on ? 1 : 0;
  if (MultithreadedMode != mode) MultithreadedMode = mode;
}

// Page 0 of every heap region holds descriptors, so no kernel state pointer is
// a heap address; records live in the process heap, zero-filled (the memo
// caches' start relies on it).
_ThreadLocalData *NewThreadLocalData() {
  _ThreadLocalData *state = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  if (state != nullptr) BindThreadState(state);
  return state;
}

// ---- The kernel states the collector visits ----

// Every record from its initialisation to its release: the registered kernel
// threads, the parked ones, and a record whose thread is not (or, in a
// restart, no longer) in the thread table, such as the initial thread's while
// the kernel starts. Each of them holds nodes, so the collector visits them all.
static KernelMutex LiveStateMutex;
// The thread record state of a parked thread (see the thread table).
constexpr int kParkedThreadState = 3;
static std::vector<_ThreadLocalData *> LiveStates;

static void RememberLiveState(_ThreadLocalData *state) {
  RunLocked<MutexRegion>(LiveStateMutex, [state] {
    for (_ThreadLocalData *s : LiveStates)
      if (s == state) return;
    try {
      LiveStates.push_back(state);
    } catch (const std::bad_alloc &) {
      RaiseStoreError(kMsgInternalMemory);
    }
  });
}

static void ForgetLiveState(_ThreadLocalData *state) {
  RunLocked<MutexRegion>(LiveStateMutex, [state] {
    for (size_t i = 0; i < LiveStates.size(); i++)
      if (LiveStates[i] == state) {
        LiveStates[i] = LiveStates.back();
        LiveStates.pop_back();
        return;
      }
  });
}

// Runs while every kernel thread is stopped, so the list cannot change.
static void ForEachKernelState(KernelThreadVisitor visit, void *data, bool withParked) {
  for (_ThreadLocalData *state : LiveStates) {
    // A parked thread's stack holds nothing of the kernel's.
    if (!withParked && state->threadRecord != nullptr && state->threadRecord->state == kParkedThreadState) continue;
    if (!visit(state, data)) return;
  }
}

void ForEachLiveKernelState(KernelThreadVisitor visit, void *data) { ForEachKernelState(visit, data, true); }

void FreeThreadLocalData(_ThreadLocalData *state) {
  ForgetLiveState(state);
  pthread_setspecific(KernelStateKey, nullptr);
  CurrentKernelStateMirror = nullptr;
  free(state);
}

void FreeThreadErrorProcStack(_ThreadLocalData *state) { FreeErrorProcStack(state); }

// ---- Small resets of groups whose owners come later ----

static void ResetEvalhfState(_ThreadLocalData *state);
static void ResetEvalhfModeByte(_ThreadLocalData *state);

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
  // Before the first result the ditto names and _ans stand for the empty
  // sequence, a value every builtin and operator reads; null is none.
  state->baseActivation.percent1 = state->baseActivation.percent2 = state->baseActivation.percent3 = EmptyExpseq;
  state->baseActivation.ans = EmptyExpseq;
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

// Generation 1 with every stamp clear. A cache still at generation 0 has clear
// stamps already (the record comes zero-filled from NewThreadLocalData, and a
// cache set back to 0 is cleared at once): its 32 KiB of stamps are not
// written, so that a new thread touches none of its caches' pages before it
// uses them.
template <int V>
static void StartMemoCache(MemoCacheT<V> *c) {
  if (c->generation != 0)
    for (Word &s : c->stamps) s = 0;
  c->generation = 1;
}

static void ResetAllMemoCaches(_ThreadLocalData *state, bool fresh) {
  if (fresh) {
    for (MemoCache &c : state->memo) StartMemoCache(&c);
    StartMemoCache(&state->memoModules);
    StartMemoCache(&state->memoReserved);
    return;
  }
  for (MemoCache &c : state->memo) InvalidateMemoCache(&c);
  InvalidateMemoCache(&state->memoModules);
  InvalidateMemoCache(&state->memoReserved);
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
  StartMemoCache(&state->memo[kMemoHas]);
  memset(state->evalBlock, 0, sizeof state->evalBlock);
  state->threadRecord = nullptr;
  state->ThreadNameValueTable = nullptr;
  state->rememberTables = nullptr;
  RememberLiveState(state);
}

// Answers 1, or 0 when the thread's heap could not be had; the thread then
// ends and its creator raises the message. The heap's raise is carried out
// as a DeferredRaise: the thread has no heap to build an error object on.
int InitKernelThreadLocalData(_ThreadLocalData *state, Word *stackBase, int32_t baseDepth,
                              int64_t initialSuspendDepth, int mainThread) {
  BindThreadState(state);
  // The base frame comes first: a stop that arrives while the heap is being
  // set up unwinds to it.
  ResetTraceState(state);
  InitErrorProcStack(state);
  InitBaseContext(state);
  if (!mainThread) {
    state->heldKernelLocks++;
    try {
      SetUpThreadHeap(state, initialSuspendDepth, 0, kThreadHeapPages, 0);
    } catch (const DeferredRaise &) {
      state->heldKernelLocks--;
      FreeErrorProcStack(state);
      return 0;
    }
    state->heldKernelLocks--;
    state->ThreadNameValueTable = nullptr;
    state->rememberTables = nullptr;
  }
  InitBaseActivation(state, baseDepth);
  ResetAllMemoCaches(state, true);
  SetStackBase(state, stackBase);
  ResetEvalhfModeByte(state);
  // A busy word left set would keep the GMP allocators from every safe point.
  state->gmpState.busy = 0;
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
  RememberLiveState(state);
  return 1;
}

void InitThreadLocalData(_ThreadLocalData *state) {
  InitErrorProcStack(state);
  InitBaseContext(state);
  // The base environment lived in the heap that the restart replaced.
  InitBaseActivation(state, 1);
  ResetAllMemoCaches(state, false);
  ResetEvalhfModeByte(state);
  state->gmpState.busy = 0;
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

// A restart gives the kernel a fresh heap: every word of the record that
// points into the old one is cleared, so that neither the collector nor the
// re-initialisation meets a node that no longer exists.
static void ForgetHeapNodes(_ThreadLocalData *state) {
  state->lasterrorName = state->lasterrorlocusName = state->lastexceptionName = nullptr;
  state->lastResult = state->lastResultSecond = nullptr;
  state->lastResultSecondLive = 0;
  memset(state->evalBlock, 0, sizeof state->evalBlock);
  memset(&state->baseActivation, 0, sizeof state->baseActivation);
  state->baseCatchFrame.activation = &state->baseActivation;
  state->currentCatchFrame = &state->baseCatchFrame;
  ResetEvalhfState(state);
  state->TopLevelBindings = BindingFrame{nullptr, nullptr, 0};
  state->BindingList = nullptr;
  state->ProcedureContext = state->OuterProcedureContext = nullptr;
  state->AssignedName = nullptr;
  state->SimplifierMarkStack = nullptr;
  state->procedureSimplifierSlot = nullptr;
  state->fieldPointerSlot = state->fieldNodeSlot = nullptr;
  state->tableSlots[0] = state->tableSlots[1] = nullptr;
  memset(state->typeStack, 0, sizeof state->typeStack);
  state->typeStackDepth = -1;
  state->ThreadNameValueTable = nullptr;
  state->rememberTables = nullptr;
  memset(state->applierScratch, 0, sizeof state->applierScratch);
  state->PendingControl = state->EvaluatorHook = state->pendingStop = nullptr;
  state->EvaluatorHookActive = 0;
  state->registerSnapshot = nullptr;
}

void ReleaseThreadLocalTables(_ThreadLocalData *state, int restarting) {
  if (state->dotkTable == nullptr) return;  // never initialised
  // GMP's blocks live in the thread heap: released before the heap is.
  ReleaseThreadGmpState(state);
  if (!restarting) {
    // A long .k load hands these over to DynHash.
    TableDispose(state->dotkTable);
    TableDispose(state->repositoryTable);
  }
  ReleaseThreadFieldSlots(state, restarting);
  ReleaseThreadHeap(restarting);
  FreeErrorProcStack(state);
  free(state->interfaceStack);
  state->interfaceStack = nullptr;
  state->dotkTable = state->repositoryTable = nullptr;
  if (restarting) ForgetHeapNodes(state);
}

_ThreadLocalData *SetKernelStackBase(Word *address) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) SetStackBase(state, address);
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

// The hardware-float evaluator's state inside the record (hfloat/evalhf.h):
// both memos, the pending return record and the current frame.

static void ResetEvalhfState(_ThreadLocalData *state) {
  memset(state->evalhfState, 0, sizeof state->evalhfState);
  EvalhfStateOf(state)->pendingReturn = EvalhfZero();
}

static void ResetEvalhfModeByte(_ThreadLocalData *state) { state->evalhfMode = 255; }

static inline void MarkEvalhfRecord(const EvalhfResult &r, ThreadLocalMarkStack *stack) {
  if ((r.flag == kEvalhfDag || r.flag == kEvalhfArray) && IsNode((DAG)r.word)) MarkDag((DAG)r.word, stack);
}

// A memo's keys and the records under them; a record whose key was zeroed is
// stale and never read again, so it is not marked.
static void MarkEvalhfMemo(const EvalhfMemo &memo, ThreadLocalMarkStack *stack) {
  for (int i = 0; i < kEvalhfMemoSlots; i++) {
    if (memo.keys[i] == 0) continue;
    if (IsNode((DAG)memo.keys[i])) MarkDag((DAG)memo.keys[i], stack);
    MarkEvalhfRecord(memo.records[i], stack);
  }
}

static void MarkEvalhfState(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  EvalhfThreadState *h = EvalhfStateOf(state);
  MarkEvalhfMemo(h->leafMemo, stack);
  MarkEvalhfMemo(h->conversionMemo, stack);
  MarkEvalhfRecord(h->pendingReturn, stack);
  // The frames of the running evalhf procedures, innermost first: the
  // procedure, its arguments, its locals and the ring of its last values.
  for (EvalhfFrame *f = h->currentFrame; f != nullptr; f = f->previous) {
    if (IsNode(f->procedure)) MarkDag(f->procedure, stack);
    if (f->parameters != nullptr)
      for (int64_t i = 1; i <= f->argumentCount; i++) MarkEvalhfRecord(f->parameters[i], stack);
    if (f->locals != nullptr)
      for (int64_t i = 1; i <= f->localCount; i++) MarkEvalhfRecord(f->locals[i], stack);
    if (f->ring != nullptr)
      for (int i = 0; i < 3; i++) MarkEvalhfRecord(f->ring[i], stack);
  }
}

void MarkThreadLocalData(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  ResetAllMemoCaches(state, false);
  MarkThreadGmpState(state, stack);
  MarkDebuggerState(state, stack);
  MarkCheckerState(state, stack);
  if (state->dotkTable) MarkDag(state->dotkTable, stack);
  if (state->repositoryTable) MarkDag(state->repositoryTable, stack);
  if (state->tableSlots[0]) MarkDag(state->tableSlots[0], stack);
  // The fast appliers' argument words, cached procedure and cached body (the
  // busy word, index 2, holds no node). The procedure is marked with its
  // body: a freed procedure's address reused by a new one would find the
  // old body in the cache.
  for (int i : {0, 1, 3, 4})
    if (IsNode((DAG)state->applierScratch[i])) MarkDag((DAG)state->applierScratch[i], stack);
  for (int64_t i = 0; i < state->typeStackDepth && i < 50; i++) MarkDag(state->typeStack[i], stack);
  if (state->currentCatchFrame && state->currentCatchFrame->activation)
    MarkActivationChain(state->currentCatchFrame->activation, stack);
  MarkActivationChain(&state->baseActivation, stack);
  // The statement executor's pending return value or loop-control node, the
  // Evaluator hook and the debugger's stop context.
  if (state->PendingControl) MarkDag(state->PendingControl, stack);
  if (state->EvaluatorHook) MarkDag(state->EvaluatorHook, stack);
  if (state->pendingStop) MarkDag(state->pendingStop, stack);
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
  if (state->procedureSimplifierSlot && *state->procedureSimplifierSlot)
    MarkDag(*state->procedureSimplifierSlot, stack);
  MarkDefinitionScopeState(state, stack);
  if (state->lasterrorName) MarkDag(state->lasterrorName, stack);
  if (state->lasterrorlocusName) MarkDag(state->lasterrorlocusName, stack);
  if (state->lastexceptionName) MarkDag(state->lastexceptionName, stack);
  if (state->fieldPointerSlot) MarkDag(state->fieldPointerSlot, stack);
  if (state->lastResultSecondLive && state->lastResultSecond) MarkDag(state->lastResultSecond, stack);
  MarkEvalhfState(state, stack);
  // Its classes are swept after marking; a record without a heap (never set
  // up, or released) has nothing to sweep.
  if (state->SizeClassFreeLists != nullptr && SweepQueue != nullptr) EnqueueOverflow(SweepQueue, state);
}

// The scan reads other frames' words, redzones included, so the address
// sanitizer stays out of it.
__attribute__((no_sanitize("address"))) void MarkThreadStackAndRegisters(_ThreadLocalData *state,
                                                                       ThreadLocalMarkStack *stack) {
  RegisterSnapshot *snap = state->registerSnapshot;
  if (snap == nullptr) return;
  const Word *words = reinterpret_cast<const Word *>(snap);
  MarkSavedRegisters(words, stack);
  // Words 17 and 16 of the snapshot: the saved stack pointer and the stack base.
  for (const Word *p = reinterpret_cast<const Word *>(words[17]); p < reinterpret_cast<const Word *>(words[16]); p++)
    MarkPossibleWord(*p, stack);
}

// The weak-keys rule decides the NAME-value table: a pair whose NAME nothing
// else reached leaves the table, and a kept pair has its value traced. The
// rule is set here rather than where the table is made, so that no maker can
// forget it.
static void MarkWeakKeyedTable(DAG table, ThreadLocalMarkStack *stack) {
  table[0] = (table[0] & ~kWeakRuleMask) | (Word(1) << kWeakRuleShift);
  MarkTableStruct(table, stack);
  switch (TableKindOf(table)) {
    case kClassicTable: MarkRememberTableWeak(table, stack); break;
    case kDynHashTable: DynHashMarkRememberTable(table, stack); break;
    default: CacheMarkRememberTable(table, stack); break;
  }
}

// After the main marking. The remember tables go with their procedures; the
// table of a procedure with option system is decided by its weak rule, any
// other is marked in full.
void MarkThreadTables(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  if (state->ThreadNameValueTable) MarkWeakKeyedTable(state->ThreadNameValueTable, stack);
  if (state->rememberTables) DecideThreadRememberMap(state->rememberTables, stack);
}

// Among the roots: the remember tables of procedures without option system in
// full, those of system procedures by their structure alone (their pairs wait
// for the weak decision above).
void MarkThreadRememberTables(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  if (state->rememberTables) MarkThreadRememberMapRoots(state->rememberTables, stack);
}

static int MarkStateVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadLocalData(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
static int MarkStackVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadStackAndRegisters(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
static int MarkTablesVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadTables(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
static int MarkRememberVisitor(_ThreadLocalData *state, void *stack) {
  MarkThreadRememberTables(state, static_cast<ThreadLocalMarkStack *>(stack));
  return 1;
}
void MarkAllThreadStates(ThreadLocalMarkStack *stack) { ForEachKernelState(MarkStateVisitor, stack, true); }
// The stacks of registered threads only: a parked thread's stack holds nothing of the kernel's.
void MarkAllThreadStacks(ThreadLocalMarkStack *stack) { ForEachKernelState(MarkStackVisitor, stack, false); }
void MarkAllThreadTables(ThreadLocalMarkStack *stack) { ForEachKernelState(MarkTablesVisitor, stack, true); }
void MarkAllThreadRememberTables(ThreadLocalMarkStack *stack) {
  ForEachKernelState(MarkRememberVisitor, stack, true);
}
