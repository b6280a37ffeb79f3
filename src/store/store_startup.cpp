// Bringing the object store up on the initialising thread, in the order the
// kernel's start-up needs it: memory manager, the thread's minimal state and
// heap, EmptyExpseq, the symbol tables, then the thread's full state.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"

DAG SumSideTable = nullptr;
KernelRwLock SumSideTableLock;

constexpr Word kSumSideTableBuckets = 256;
// The simplification table starts with 2^15 slots.
constexpr int kSimplificationTableBits = 15;

int StartObjectStore() {
  Word stackMark = 0;
  CollectionDisableFlag.store(1);
  MultithreadedMode = 0;
  _ThreadLocalData *state = NewThreadLocalData();
  if (state == nullptr) return 0;
  SetGlobalKernelState(state);
  state->suspendDepth = 0;
  if (!InitMemoryManager(0)) return 0;
  InitMinimalThreadLocalData(state);
  // GMP's limbs come from the heap just set up; the full thread state below
  // already initialises its GMP temporaries through the table.
  CreateGmpThreadKey(false);
  LoadGmpLibrary();

  EmptyExpseq = new1(DagTypeBits(EXPSEQ));
  EmptyExpseq[0] |= kSimplifiedBit;
  AddToRootList(&RegisteredRoots, &EmptyExpseq);
  // Before anything is simplified; the empty sequence is its first entry, so
  // that an empty sequence built later simplifies to this one.
  InitSimplificationTable(&SimplificationTable, kSimplificationTableBits, HashDag, DagsEqualOnThisThread);
  FindOrAddUniqueDag(&SimplificationTable, EmptyExpseq, 0);

  InitializeKernelTables(0);
  InitMemoryAreaPool(0);
  SumSideTable = newhashtab(kSumSideTableBuckets);
  AddToRootList(&CacheTableRoots, &SumSideTable);
  // The numeric code compares these names and constants by address.
  InitNumericConstants(0);

  FreeThreadErrorProcStack(state);
  InitKernelThreadLocalData(state, &stackMark, 1, 0, 1);
  InitNameSpaces();
  CommitInitialHeapPages();
  CollectionDisableFlag.store(0);
  return 1;
}

