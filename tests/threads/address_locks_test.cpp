// The address-lock table: which slot an address takes, re-entry by the
// owner, two objects sharing a slot, another thread waiting for the holder,
// the restart that keeps held slots, and the scoped region that takes the
// lock only in multithreaded mode and gives it back when an error unwinds.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "store/dag.h"

namespace {

// Owners are only compared, never dereferenced.
_ThreadLocalData *FakeOwner(uintptr_t n) { return reinterpret_cast<_ThreadLocalData *>(n * 64); }

TEST(AddressLocks, SlotTakesEveryTwelveBitGroup) {
  struct Case {
    Word address, slot;
  };
  const Case cases[] = {{0x1000, 1}, {0x1000000, 1}, {0, 0}, {0x1001, 0}, {0x1008, 9},
                        {0xFFF, 0xFFF}, {Word(1) << 63, 8}, {0x123456789ABCDEF0, 0xEF0 ^ 0xBCD ^ 0x89A ^ 0x567 ^ 0x234 ^ 0x1}};
  for (const Case &c : cases) EXPECT_EQ(AddressLockSlotIndex((const void *)c.address), c.slot) << std::hex << c.address;
}

TEST(AddressLocks, OwnerReentersAndReleasesLevelByLevel) {
  int object = 0;
  _ThreadLocalData *me = FakeOwner(1);
  LockAddress(&object, me);
  LockAddress(&object, me);
  EXPECT_EQ(AddressLockDepth(&object), 2u);
  UnlockAddress(&object);
  EXPECT_EQ(AddressLockOwner(&object), me);
  UnlockAddress(&object);
  EXPECT_EQ(AddressLockOwner(&object), nullptr);
  EXPECT_EQ(AddressLockDepth(&object), 0u);
}

TEST(AddressLocks, SharedSlotMakesAnotherThreadWaitForBothReleases) {
  // 0x2000 and 0x2000000 fall into slot 2.
  const void *a = (const void *)Word(0x2000), *b = (const void *)Word(0x2000000);
  ASSERT_EQ(AddressLockSlotIndex(a), AddressLockSlotIndex(b));
  _ThreadLocalData *me = FakeOwner(2), *other = FakeOwner(3);
  LockAddress(a, me);
  LockAddress(b, me);
  EXPECT_EQ(AddressLockDepth(a), 2u);
  std::atomic<int> taken{0};
  std::thread waiter([&] {
    LockAddress(b, other);
    taken.store(1);
    UnlockAddress(b);
  });
  UnlockAddress(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken.load(), 0) << "taken while one level was still held";
  UnlockAddress(b);
  waiter.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(AddressLockOwner(a), nullptr);
}

TEST(AddressLocks, RestartKeepsHeldSlotsFirstStartFreesThem) {
  int object = 0;
  LockAddress(&object, FakeOwner(4));
  InitAddressLockTable(1);
  EXPECT_EQ(AddressLockOwner(&object), FakeOwner(4));
  InitAddressLockTable(0);
  EXPECT_EQ(AddressLockOwner(&object), nullptr);
  EXPECT_EQ(AddressLockDepth(&object), 0u);
}

TEST(AddressLocks, RegionLocksOnlyInMultithreadedModeAndReleasesOnError) {
  int object = 0;
  _ThreadLocalData *state = GlobalKernelState;
  int64_t depth = state->suspendDepth;
  {
    AddressLockRegion lock(&object, state);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(AddressLockOwner(&object), nullptr);
  }
  int saved = MultithreadedMode;
  MultithreadedMode = 1;
  try {
    AddressLockRegion lock(&object, state);
    EXPECT_EQ(AddressLockOwner(&object), state);
    EXPECT_EQ(state->suspendDepth, depth + 1);
    throw std::runtime_error("out of memory");
  } catch (const std::runtime_error &) {
  }
  MultithreadedMode = saved;
  EXPECT_EQ(AddressLockOwner(&object), nullptr);
  EXPECT_EQ(state->suspendDepth, depth);
}

}  // namespace
