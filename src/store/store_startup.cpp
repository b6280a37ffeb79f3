// Bringing the object store up on the initialising thread, in the order the
// kernel's start-up needs it: memory manager, the thread's minimal state and
// heap, EmptyExpseq, the symbol tables, then the thread's full state.
#include "eval/errors.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "threads/threads.h"

DAG SumSideTable = nullptr;
const char *StoreStartFailure = nullptr;
KernelRwLock SumSideTableLock;

constexpr Word kSumSideTableBuckets = 256;
// The simplification table starts with 2^15 slots.
constexpr int kSimplificationTableBits = 15;

// The store's own globals, made at the start and again on the fresh heap of
// every restart: EmptyExpseq, the simplification table, the symbol tables,
// the memory-area pool, the sum side table and the numeric constants.
static void BuildStoreGlobals(int restart) {
  EmptyExpseq = new1(DagTypeBits(EXPSEQ));
  EmptyExpseq[0] |= kSimplifiedBit;
  AddToRootList(&RegisteredRoots, &EmptyExpseq);
  // Before anything is simplified; the empty sequence is its first entry, so
  // that an empty sequence built later simplifies to this one.
  InitSimplificationTable(&SimplificationTable, kSimplificationTableBits, HashDag, SimplificationTableEquals);
  // Start-up alone scatters a few hundred entries over nearly every page of
  // the first block: its frames are taken in one go.
  if (Word *block = SimplificationTable.block.load(std::memory_order_acquire))
    OsPrefault(block, size_t(DagLength(block)) * sizeof(Word));
  FindOrAddUniqueDag(&SimplificationTable, EmptyExpseq, 0);

  InitializeKernelTables(restart);
  if (!restart) InitMemoryAreaPool(0);
  SumSideTable = newhashtab(kSumSideTableBuckets);
  AddToRootList(&CacheTableRoots, &SumSideTable);
  // The numeric code compares these names and constants by address.
  InitNumericConstants(restart);
}

int StartObjectStore() {
  Word stackMark = 0;
  CollectionDisableFlag.store(1);
  MultithreadedMode = 0;
  _ThreadLocalData *state = NewThreadLocalData();
  if (state == nullptr) return 0;
  SetGlobalKernelState(state);
  state->suspendDepth = 0;
  InitCollectorState(0);
  // Before the tables of the global set-up: it makes the procedure lock.
  if (const char *failure = InitKernelEventState(0)) {
    StoreStartFailure = failure;
    return 0;
  }
  InitAddressLockTable(0);
  if (!InitMemoryManager(0)) return 0;
  InitMinimalThreadLocalData(state);
  // GMP's limbs come from the heap just set up; the full thread state below
  // already initialises its GMP temporaries through the table.
  CreateGmpThreadKey(false);
  LoadGmpLibrary();
  BuildStoreGlobals(0);
  InitRestartableGlobals(0);

  FreeThreadErrorProcStack(state);
  InitKernelThreadLocalData(state, &stackMark, 1, 0, 1);
  // The initial thread is kernel thread 0 from here on.
  AllocKernelThreadRecord(state);
  InitNameSpaces();
  CommitInitialHeapPages();
  CollectionDisableFlag.store(0);
  return 1;
}

// Runs with collections barred (the caller's CollectionDisableFlag) and with
// no other kernel thread left. Nothing of the old heap may be touched once
// ResetKernelForRestart has run: what the restart carries over was copied out
// before, and every static that held a node is null again.
int RestartObjectStore() {
  _ThreadLocalData *state = CurrentThreadState();
  // The initial thread leaves the thread table while the table is reset and
  // joins it again on the fresh kernel, as it was before.
  bool registered = state->threadRecord != nullptr;
  FreeKernelThreadRecord(state);
  ReleaseThreadLocalTables(state, 1);
  ResetKernelForRestart();
  InitAddressLockTable(1);
  ClearStaticRoots();
  // The store's own globals are made again below; until then none may be used.
  EmptyExpseq = NameTable = StringTable = SumSideTable = NameSpaceList = nullptr;
  InitMinimalThreadLocalData(state);
  BuildStoreGlobals(1);
  InitRestartableGlobals(1);
  FreeThreadErrorProcStack(state);
  InitThreadLocalData(state);
  SetGlobalKernelState(state);
  InitNameSpaces();
  CommitInitialHeapPages();
  if (registered) AllocKernelThreadRecord(state);
  return 1;
}
