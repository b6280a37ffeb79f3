// Every test program starts the object store once, on its main thread, before
// the first test runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "store/dag.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
