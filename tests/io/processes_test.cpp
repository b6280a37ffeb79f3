// The time-slice test behind timelimit: the CPU clock is read only when the
// time since the last reading could have used up the budget; and callsys's
// exit codes.
#include <gtest/gtest.h>

#include <ctime>

#include "io/io.h"

namespace {

double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(TimeSlice, CheapTestLeavesTheSamplesAlone) {
  double cpu = 0.25, wall = MonotonicSeconds();
  EXPECT_EQ(IsTimeSliceExceeded(100, &cpu, &wall), 0);
  EXPECT_EQ(cpu, 0.25);
}

TEST(TimeSlice, FullCheckReadsTheThreadClock) {
  double cpu = 0.0, wall = MonotonicSeconds() - 10.0;
  double before = GetThreadCpuTime();
  // Ten seconds may have crossed a budget of five; a test thread has not
  // used five seconds of CPU time.
  EXPECT_EQ(IsTimeSliceExceeded(500, &cpu, &wall), 0);
  EXPECT_GE(cpu, before);
  EXPECT_GT(wall, MonotonicSeconds() - 1.0);
  // The budget is already below the thread's CPU time.
  double spent = 0.0, long_ago = MonotonicSeconds() - 10.0;
  EXPECT_EQ(IsTimeSliceExceeded(-1, &spent, &long_ago), 1);
}

TEST(Callsys, ExitCodes) {
  struct {
    const char *command;
    int64_t code;
  } cases[] = {{"exit 0", 0}, {"exit 5", 5}, {"kill -TERM $$", 128 + 15}, {"CreateProcess:true", 0},
               {"CreateProcess:/nonexistent/prog", -1}, {"test \"a\nb\" = \"a b\"", 0}};
  for (const auto &c : cases) EXPECT_EQ(callsys(c.command), c.code) << c.command;
}

}  // namespace
