// Powers of complex numbers by machine integers, at the extended values.
#include <gtest/gtest.h>

#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

TEST(FloatPower, ReciprocalsOfInfiniteComplexNumbersAreValues) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG inf = InfinityName();
  DAG cases[] = {
      new2(DagTypeBits(COMPLEX), inf),                  // infinity*I
      new3(DagTypeBits(COMPLEX), inf, ImmediateInt(1)),  // infinity + I
  };
  for (DAG z : cases) {
    DAG r = PowerComplexFloatInt(z, ImmediateInt(-1), state);
    EXPECT_NE(r, nullptr) << "the reciprocal of an infinite value is a value, not a crash";
  }
}

}  // namespace
