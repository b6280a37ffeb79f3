// The address-lock table in its least form, until the thread layer brings its
// own: 4,096 re-entrant spin locks, an object's lock chosen by a hash of its
// address and owned by a thread's kernel state. Two objects may share a lock;
// that only serialises them.
#include <sched.h>

#include "store/dag.h"

constexpr Word kAddressLockCount = 4096;
// Spins before the waiter yields its processor to the holder.
constexpr int kSpinsBeforeYield = 64;

namespace {

struct AddressLock {
  std::atomic<_ThreadLocalData *> owner{nullptr};
  int64_t depth = 0;  // touched only by the owner
  char pad[48];       // one lock per cache line
};
AddressLock AddressLocks[kAddressLockCount];

inline AddressLock &LockOf(const void *address) {
  Word a = (Word)address;
  return AddressLocks[((a >> 4) ^ (a >> 16) ^ (a >> 28)) & (kAddressLockCount - 1)];
}

}  // namespace

void LockAddress(const void *address, _ThreadLocalData *state) {
  AddressLock &lock = LockOf(address);
  if (lock.owner.load(std::memory_order_relaxed) == state) {
    lock.depth++;
    return;
  }
  for (int spins = 0;; spins++) {
    _ThreadLocalData *expected = nullptr;
    if (lock.owner.compare_exchange_weak(expected, state, std::memory_order_acquire)) break;
    if (spins >= kSpinsBeforeYield) {
      sched_yield();
      spins = 0;
    }
  }
  lock.depth = 1;
}

void UnlockAddress(const void *address) {
  AddressLock &lock = LockOf(address);
  if (--lock.depth == 0) lock.owner.store(nullptr, std::memory_order_release);
}
