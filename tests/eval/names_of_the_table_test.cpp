// The records of names made once per NAME table: their install under its
// lock raises nothing, so a later install finds the lock free.
#include <gtest/gtest.h>

#include "eval/execution.h"
#include "io/io.h"

namespace {

struct LateNames {
  DAG fresh;
};

// Runs the thread's CPU clock past the time limit without passing a poll,
// then makes a name that is new, whose allocation is the first poll after
// the deadline: the time-out is due inside the install.
LateNames MakeNamesAfterTheDeadline() {
  _ThreadLocalData *state = CurrentThreadState();
  while (GetThreadCpuTime() * 100.0 <= double(state->timeLimitDeadline)) {
  }
  return {naminstall("namesOfTheTableTestFreshName")};
}

using LateRecord = NamesOfTheTableRecord<LateNames, MakeNamesAfterTheDeadline>;

TEST(NamesOfTheTable, AnExpiredTimeLimitWaitsForThePollAfterTheInstall) {
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(1, state);
  const LateNames *names = nullptr;
  int code = RunTrapped([&] { names = &NamesOfTheTable<LateNames, MakeNamesAfterTheDeadline>(); });
  // A raise out of the install would have left its lock held, and the next
  // install (as below) would wait on this thread for ever.
  ASSERT_EQ(code, 0);
  EXPECT_EQ(names->fresh, naminstall("namesOfTheTableTestFreshName"));
  EXPECT_NE(state->timeLimitDeadline, 0u);
  EXPECT_EQ(RunTrapped([&] { CheckTimeLimit(state); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state), "time expired");
  EXPECT_EQ(state->timeLimitDeadline, 0u);
  state->ErrorKind = kErrorOrdinary;
  // A table taken for new installs the names again, under the same lock.
  LateRecord::installedFor.store(nullptr);
  EXPECT_EQ(RunTrapped([&] { names = &NamesOfTheTable<LateNames, MakeNamesAfterTheDeadline>(); }), 0);
  EXPECT_EQ(LateRecord::installedFor.load(), NameTable);
}

}  // namespace
