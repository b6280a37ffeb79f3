// The thread's generator against the standard library's MT19937: every
// 32-bit seed gives the reference outputs across several regenerations, the
// derived draws take their outputs in the documented order, and a bound
// below 1 is refused instead of drawing for ever.
#include <random>

#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class RandomNumbers : public BuiltinTest {};

TEST_F(RandomNumbers, OutputsMatchTheReferenceGenerator) {
  _ThreadLocalData *state = CurrentThreadState();
  for (uint32_t seed : {0u, 1u, 5489u, 10978u, 4294967295u}) {
    SeedRandomWord(state, seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(NextRandom32(state), reference()) << "seed " << seed << " draw " << i;
  }
}

TEST_F(RandomNumbers, DerivedDrawsTakeOutputsInOrder) {
  _ThreadLocalData *state = CurrentThreadState();
  SeedRandomWord(state, 42);
  std::mt19937 reference(42);
  uint64_t a = reference(), b = reference();
  EXPECT_EQ(NextRandom64(state), (a << 32) | b);
  a = reference(), b = reference();
  EXPECT_EQ(NextRandom63(state), ((a & 0x7fffffffu) << 32) | b);
  EXPECT_EQ(NextRandom31(state), reference() & 0x7fffffffu);
  a = reference(), b = reference();
  EXPECT_EQ(NextRandomDouble(state), double((a >> 5) * 67108864 + (b >> 6)) / 9007199254740992.0);
}

TEST_F(RandomNumbers, BoundsBelowOneAreRefused) {
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_EQ(Raised([&] { RandomBelow(0, 0, state); }), "positive integer expected");
  EXPECT_EQ(Raised([&] { RandomBelow64(-5, 3, state); }), "positive integer expected");
  EXPECT_EQ(Raised([&] { RandomInteger(ImmediateInt(0), 0, state); }), "positive integer expected");
  // A bound of 1 still draws once: the sequence stays that of the reference.
  SeedRandomWord(state, 3);
  std::mt19937 reference(3);
  EXPECT_EQ(RandomInteger(ImmediateInt(1), 0, state), ImmediateInt(0));
  reference();
  EXPECT_EQ(NextRandom32(state), reference());
}

}  // namespace
