// A library name loaded by one kernel thread while another reads it: a thread
// that finds the name's library bit clear takes no lock and reads the value
// at once, so the loader may clear the bit only once the value is stored.
// The store is held back here by taking the name's address lock first; the
// loader then waits at its store, and the name must look unloaded (bit still
// set) the whole time, never looked up and unassigned. A third thread
// evaluates the name meanwhile: it waits for the load and gets the routine,
// not the name left unevaluated as if it had no value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "../builtins/builtin_test_support.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

// One of the routines shipped inside the kernel, loaded on its first look-up.
constexpr const char *kShippedRoutine = "`LinearAlgebra/LA_External/VectorMatrixMultiply`";
// How long the watcher holds the store back, in milliseconds: long enough for
// the loader to reach its store however slowly it runs. A loader slower than
// that only makes the test miss the fault, never fail without one.
constexpr int kHoldMilliseconds = 500;

struct Shared {
  DAG name = nullptr;
  DAG loaded = nullptr, called = nullptr;
  std::atomic<bool> held{false}, callNow{false};
  std::atomic<int> clearWithoutValue{0}, valueWhileHeld{0};
};

_ThreadLocalData *WatcherOwner() { return reinterpret_cast<_ThreadLocalData *>(uintptr_t(64)); }

void RunLoader(void *argument) {
  Shared *s = static_cast<Shared *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  while (!s->held.load()) usleep(100);
  s->loaded = eval(s->name, nullptr, state);
  LockKernelMutex(state);
}

void RunCaller(void *argument) {
  Shared *s = static_cast<Shared *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  while (!s->callNow.load()) usleep(100);
  s->called = eval(s->name, nullptr, state);
  LockKernelMutex(state);
}

void RunWatcher(void *argument) {
  Shared *s = static_cast<Shared *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  LockAddress(s->name, WatcherOwner());
  s->held.store(true);
  for (int waited = 0; waited < kHoldMilliseconds; waited++) {
    bool pending = NameLookupPending(s->name);
    DAG value = SharedNameValue(s->name);
    if (value != nullptr) s->valueWhileHeld.fetch_add(1);
    if (!pending && value == nullptr) s->clearWithoutValue.fetch_add(1);
    if (waited == kHoldMilliseconds / 2) s->callNow.store(true);
    usleep(1000);
  }
  UnlockAddress(s->name);
  LockKernelMutex(state);
}

class LibraryLoadThreads : public builtin_test::BuiltinTest {};

TEST_F(LibraryLoadThreads, ANameLooksLoadedOnlyOnceItsValueIsStored) {
  Shared s;
  // As a procedure body names it: parsed and simplified.
  s.name = builtin_test::Parse(kShippedRoutine);
  ASSERT_TRUE(IsType(s.name, NAME));
  ASSERT_TRUE(NameLookupPending(s.name));
  ASSERT_EQ(SharedNameValue(s.name), nullptr);
  // Only a name in the simplification table is stored under its address lock.
  ASSERT_TRUE(IsSimplified(s.name));
  SetMultithreadedMode(1);
  int64_t ids[3];
  ids[0] = StartKernelThread(RunWatcher, &s, 0, 1);
  ASSERT_GT(ids[0], 0);
  ids[1] = StartKernelThread(RunLoader, &s, 0, 1);
  ASSERT_GT(ids[1], 0);
  ids[2] = StartKernelThread(RunCaller, &s, 0, 1);
  ASSERT_GT(ids[2], 0);
  WaitForKernelThreads(3, ids);
  SetMultithreadedMode(0);
  EXPECT_EQ(s.clearWithoutValue.load(), 0);
  EXPECT_EQ(s.valueWhileHeld.load(), 0);
  EXPECT_TRUE(IsType(s.loaded, FOREIGN));
  EXPECT_EQ(s.called, s.loaded);
  EXPECT_FALSE(NameLookupPending(s.name));
  EXPECT_EQ(SharedNameValue(s.name), s.loaded);
}

}  // namespace
