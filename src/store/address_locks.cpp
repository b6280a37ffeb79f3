// The address-lock table: 4,096 re-entrant spin locks shared by every object
// of the kernel. An object is locked by its address: the address is hashed
// to a slot and the slot is taken by the calling thread's kernel state. Two
// objects whose addresses meet in one slot share its lock; that only
// serialises them.
#include "store/dag.h"

namespace {

struct AddressLockSlot {
  std::atomic<_ThreadLocalData *> owner{nullptr};
  uint64_t depth = 0;  // read and written only by the owner
};
AddressLockSlot AddressLockTable[kAddressLockCount];

inline AddressLockSlot &SlotOf(const void *address) { return AddressLockTable[AddressLockSlotIndex(address)]; }

}  // namespace

// Every twelve-bit group of the address takes part in the index.
Word AddressLockSlotIndex(const void *address) {
  Word a = (Word)address;
  Word h = a ^ (a >> 12) ^ (a >> 24) ^ (a >> 36) ^ (a >> 48) ^ (a >> 60);
  return h & (kAddressLockCount - 1);
}

void InitAddressLockTable(int restart) {
  // A restart keeps every slot as it stands: one still held stays held.
  if (restart) return;
  for (AddressLockSlot &slot : AddressLockTable) {
    slot.owner.store(nullptr, std::memory_order_relaxed);
    slot.depth = 0;
  }
}

void LockAddress(const void *address, _ThreadLocalData *state) {
  AddressLockSlot &slot = SlotOf(address);
  if (slot.owner.load(std::memory_order_relaxed) != state) {
    // The holder never blocks and never stops for a collection, so the wait
    // is short: spin on plain reads and try the exchange only on a free slot.
    for (;;) {
      while (slot.owner.load(std::memory_order_relaxed) != nullptr) {
      }
      _ThreadLocalData *expected = nullptr;
      if (slot.owner.compare_exchange_weak(expected, state, std::memory_order_acquire)) break;
    }
  }
  slot.depth++;
}

void UnlockAddress(const void *address) {
  AddressLockSlot &slot = SlotOf(address);
  if (--slot.depth == 0) slot.owner.store(nullptr, std::memory_order_release);
}

_ThreadLocalData *AddressLockOwner(const void *address) { return SlotOf(address).owner.load(); }
uint64_t AddressLockDepth(const void *address) { return SlotOf(address).depth; }
