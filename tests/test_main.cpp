// Every test program starts the object store once, on its main thread, before
// the first test runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "store/dag.h"
#include "threads/tasks.h"

// In the sanitizer build the test programs run at build time too (to list
// their tests), outside scripts/sanitize.sh: the store's pages live until the
// process ends, which is no leak, and a fake stack would move locals out of
// the range the collector scans.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char *__asan_default_options() {
  return "detect_leaks=0:detect_stack_use_after_return=0";
}
#endif
#endif

int main(int argc, char **argv) {
  // The store's collector threads run before any test: a death test's child
  // made by a bare fork could inherit a lock one of them held and wait for
  // ever, so every death test runs in a fresh process of this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    return 2;
  }
  // As at the end of the kernel's start-up: the collector thread is running
  // before the first test, and so is the task monitor (a pause waits until it
  // has reached its loop). A test that forks while one of them is still
  // starting could leave the sanitizer runtime's allocator locked in the
  // child, which then waits for ever.
  AwaitCollectorStart();
  PauseTaskMonitor();
  ResumeTaskMonitor();
  return RUN_ALL_TESTS();
}
