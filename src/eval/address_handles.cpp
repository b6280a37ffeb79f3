// Address handles of the developer tools: an integer that designates one heap
// node (a local NAME handed out by ToInert) so that it can be found again.
// The registry is weak: it never keeps its nodes alive, and entries whose node
// the collector freed are dropped, so a handle never resolves to a dead block.
#include <unordered_set>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "store/heap.h"

namespace {

const char kObjectAtAddressInvalid[] = "object at address is invalid";

KernelMutex AddressHandleMutex;
// Addresses, not DAGs: the collector does not see them, which is what makes the
// registry weak.
std::unordered_set<Word> *RegisteredAddresses = nullptr;
bool PruneHookAdded = false;

void PruneDeadAddressHandles() {
  pthread_mutex_lock(&AddressHandleMutex.m);
  if (RegisteredAddresses != nullptr) {
    for (auto it = RegisteredAddresses->begin(); it != RegisteredAddresses->end();) {
      uint8_t mark = GetMarkByte(*it);
      if (mark == kFreeOnList || mark == kFreeEndedThread || !IsType((DAG)*it, NAME))
        it = RegisteredAddresses->erase(it);
      else
        ++it;
    }
  }
  pthread_mutex_unlock(&AddressHandleMutex.m);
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
  pthread_mutex_lock(&AddressHandleMutex.m);
  if (RegisteredAddresses == nullptr) RegisteredAddresses = new std::unordered_set<Word>();
  RegisteredAddresses->insert((Word)node);
  bool addHook = !PruneHookAdded;
  PruneHookAdded = true;
  pthread_mutex_unlock(&AddressHandleMutex.m);
  if (addHook) AddPostCollectionHook(PruneDeadAddressHandles);
  return handle;
}

bool IsAddressHandle(DAG x) {
  Word address;
  if (!HandleAddress(x, &address)) return false;
  pthread_mutex_lock(&AddressHandleMutex.m);
  bool found = RegisteredAddresses != nullptr && RegisteredAddresses->count(address) != 0;
  pthread_mutex_unlock(&AddressHandleMutex.m);
  return found;
}

DAG pointto(DAG handle) {
  Word address;
  if (!IsAddressHandle(handle) || !HandleAddress(handle, &address) || !IsHeapAddress((void *)address))
    KernelException(kObjectAtAddressInvalid);
  return (DAG)address;
}
