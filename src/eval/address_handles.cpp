// Address handles of the developer tools: an integer that designates one heap
// node (a local NAME handed out by ToInert) so that it can be found again.
// The registry is weak: it never keeps its nodes alive, and entries whose node
// the collector freed are dropped, so a handle never resolves to a dead block.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "store/heap.h"

namespace {

constexpr Word kRegistryBuckets = 256;
const char kObjectAtAddressInvalid[] = "object at address is invalid";

KernelMutex AddressHandleMutex;
// Address (a raw key) -> the node. Registered in CacheTableRoots, so the
// collector marks only its structure and drops the pairs whose node died
// before the sweep frees it: an address found here is still its node's.
DAG AddressRegistry = nullptr;
// EmptyExpseq once the registry belongs to the current heap. A restart clears
// registered statics and empties the root lists, so a null here says the
// registry has to be made and registered again.
DAG RegistryInThisHeap = nullptr;
KOVRA_STATIC_ROOT(RegistryInThisHeap);

// Called with the mutex held.
DAG Registry() {
  if (RegistryInThisHeap == nullptr) {
    RemoveFromRootList(&CacheTableRoots, &AddressRegistry);
    DAG table = newhashtab(kRegistryBuckets);
    table[0] |= kRawKeysBit;
    AddressRegistry = table;
    AddToRootList(&CacheTableRoots, &AddressRegistry);
    RegistryInThisHeap = EmptyExpseq;
  }
  return AddressRegistry;
}

// The handle of an address is address + 4 (2^63 - 1) = 2^65 + (address - 4):
// a two-limb INTPOS whose high limb is 2.
bool HandleAddress(DAG x, Word *address) {
  if (!IsIntegerNode(x) || HeaderType(x[0]) != INTPOS || IntegerNodeSize(x) != 2) return false;
  Word *limbs = (Word *)x[2];
  if (limbs[1] != 2 || limbs[0] > ~Word(0) - 4) return false;
  *address = limbs[0] + 4;
  return true;
}

}  // namespace

DAG RegisterAddressHandle(DAG node) {
  if (node == nullptr) return ImmediateInt(0);
  DAG handle = AddIntegers(Newint((int64_t)((Word)node - 4)), MultiplyInt(Newint(int64_t(1) << 62), 8));
  RunLocked<MutexRegion>(AddressHandleMutex, [node] { TableReplace(Registry(), (Word)node, (Word)node); });
  return handle;
}

bool IsAddressHandle(DAG x) {
  Word address;
  if (!HandleAddress(x, &address)) return false;
  return RunLocked<MutexRegion>(AddressHandleMutex, [address] {
    return RegistryInThisHeap != nullptr && Found(TableSearch(AddressRegistry, address));
  });
}

DAG pointto(DAG handle) {
  Word address;
  if (!IsAddressHandle(handle) || !HandleAddress(handle, &address) || !IsHeapAddress((void *)address))
    KernelException(kObjectAtAddressInvalid);
  return (DAG)address;
}
