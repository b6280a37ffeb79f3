// The thread's generator against the standard library's MT19937: every
// 32-bit seed gives the reference outputs across several regenerations, the
// derived draws take their outputs in the documented order, and a bound
// below 1 is refused instead of drawing for ever.
#include <random>

#include "builtin_test_support.h"
#include "rtable/rtable.h"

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

namespace {

// A saved state laid out as the random-number library keeps it: an Array
// 0..624 of integer[4], the words and then the position.
DAG SavedState(const int32_t *data, bool rectangular = true, int64_t low = 0, int64_t size = 4) {
  // The words are the caller's: external data, never released by the kernel.
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 1;
  s.datatypeCode = RTABLE_INTEGER32;
  s.storage = rectangular ? RTABLE_RECT : RTABLE_EMPTY;
  s.externalData = 1;
  int64_t bounds[2] = {low, low + 624};
  DAG r = CreateRtable(&s, nullptr, bounds, 1);
  // The state reader looks at the datatype expression.
  DAG datatype = new3(DagTypeBits(TABLEREF), naminstall("integer"), new2(DagTypeBits(EXPSEQ), ImmediateInt(size)));
  SetRtableRingWord(r, kRtableDatatypeWord, (Word)datatype);
  SetRtableRingData(r, const_cast<int32_t *>(data));
  return r;
}

DAG Restore(DAG r) {
  return RandNumberInterface(3, new3(DagTypeBits(EXPSEQ), ImmediateInt(8), r), naminstall("RandNumberInterface"),
                             CurrentThreadState());
}

TEST_F(RandomNumbers, RestoredStatesRepeatTheirDraws) {
  _ThreadLocalData *state = CurrentThreadState();
  static int32_t saved[625];
  std::mt19937 reference(5489);
  uint32_t first = reference(), second = reference();
  // Position 624: the words regenerate before the first draw.
  SeedRandomWord(state, 5489);
  for (int i = 0; i < 624; i++) saved[i] = (int32_t)(uint32_t)state->randomState[i];
  saved[624] = 624;
  NextRandom32(state);
  EXPECT_EQ(Restore(SavedState(saved)), EmptyExpseq);
  EXPECT_EQ(NextRandom32(state), first);
  // Position 0 of regenerated words: the tempered word 0 comes first.
  for (int i = 0; i < 624; i++) saved[i] = (int32_t)(uint32_t)state->randomState[i];
  saved[624] = 0;
  Restore(SavedState(saved));
  EXPECT_EQ(NextRandom32(state), first);
  EXPECT_EQ(NextRandom32(state), second);
  // A position out of range or another storage is refused, the state unchanged.
  saved[624] = 625;
  EXPECT_EQ(Raised([&] { Restore(SavedState(saved)); }), "invalid rtable for random number generator state");
  saved[624] = 0;
  EXPECT_EQ(Raised([&] { Restore(SavedState(saved, false)); }), "invalid rtable for random number generator state");
  EXPECT_EQ(Raised([&] { Restore(SavedState(saved, true, 0, 8)); }), "invalid rtable for random number generator state");
  EXPECT_EQ(NextRandom32(state), reference());
}

TEST_F(RandomNumbers, AnyIndexRangeOf625ElementsHoldsAState) {
  _ThreadLocalData *state = CurrentThreadState();
  static int32_t saved[625];
  std::mt19937 reference(5489);
  SeedRandomWord(state, 5489);
  for (int i = 0; i < 624; i++) saved[i] = (int32_t)(uint32_t)state->randomState[i];
  saved[624] = 624;
  NextRandom32(state);
  EXPECT_EQ(Restore(SavedState(saved, true, 1)), EmptyExpseq);
  EXPECT_EQ(NextRandom32(state), reference());
}

}  // namespace
