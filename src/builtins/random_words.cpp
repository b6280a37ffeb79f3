// The calling thread's Mersenne-twister generator (MT19937, its 624-word
// state in the thread state) and the routines that draw from it: words,
// doubles, integers of a bit length and uniform integers below a bound by
// rejection on the bit length of bound - 1, so that a seed reproduces every
// value drawn; and RandNumberInterface, through which the random-number
// library seeds, draws and saves the state.
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "threads/threads.h"

namespace {

constexpr int kStateWords = 624, kShiftWords = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu, kUpperMask = 0x80000000u, kLowerMask = 0x7fffffffu;
constexpr uint32_t kSeedMultiplier = 1812433253u;

void Twist(Word *mt) {
  for (int i = 0; i < kStateWords; i++) {
    uint32_t y = ((uint32_t)mt[i] & kUpperMask) | ((uint32_t)mt[(i + 1) % kStateWords] & kLowerMask);
    uint32_t v = (uint32_t)mt[(i + kShiftWords) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    mt[i] = v;
  }
}

uint32_t Mask32(int bits) { return bits >= 32 ? ~uint32_t(0) : (uint32_t(1) << bits) - 1; }
uint64_t Mask64(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

uint32_t SeedStep(uint32_t previous, uint32_t i) { return kSeedMultiplier * (previous ^ (previous >> 30)) + i; }

// The standard recurrence from word `from` on, and a fresh position.
void FillFrom(_ThreadLocalData *state, int from) {
  Word *w = state->randomState;
  for (int i = from; i < kStateWords; i++) w[i] = SeedStep((uint32_t)w[i - 1], (uint32_t)i);
  state->randomNext = w + kStateWords;
}

bool IsIntegerNode(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsNonNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) >= 0 : IsType(x, INTPOS); }
bool IsPositiveIntegerValue(DAG x) { return IsImmediate(x) ? ImmediateValue(x) >= 1 : IsType(x, INTPOS); }

}  // namespace

// ---------------------------------------------------------------------------
// Draws
// ---------------------------------------------------------------------------

uint32_t NextRandom32(_ThreadLocalData *state) {
  Word *mt = state->randomState;
  if (state->randomNext == nullptr || state->randomNext < mt || state->randomNext >= mt + kStateWords) {
    Twist(mt);
    state->randomNext = mt;
  }
  uint32_t y = (uint32_t)*state->randomNext++;
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

uint32_t NextRandom31(_ThreadLocalData *state) { return NextRandom32(state) & kLowerMask; }

uint64_t NextRandom63(_ThreadLocalData *state) {
  uint64_t a = NextRandom31(state);
  return (a << 32) | NextRandom32(state);
}

uint64_t NextRandom64(_ThreadLocalData *state) {
  uint64_t a = NextRandom32(state);
  return (a << 32) | NextRandom32(state);
}

double NextRandomDouble(_ThreadLocalData *state) {
  uint32_t a = NextRandom32(state) >> 5, b = NextRandom32(state) >> 6;
  return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

void SeedRandomWord(_ThreadLocalData *state, uint32_t seed) {
  state->randomState[0] = seed;
  FillFrom(state, 1);
}

void SeedRandomState(_ThreadLocalData *state) {
  uint32_t seed = 5489u;
  if (state->threadRecord != nullptr) seed *= uint32_t(state->threadRecord->id + 1);
  SeedRandomWord(state, seed);
}

uint64_t ClockSeed() {
  timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) == 0)
    return (uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec)) ^ uint64_t(getpid());
  return (uint64_t(time(nullptr)) * uint64_t(getpid())) & 0xffffffffu;
}

int RandomBoundBits(DAG bound, _ThreadLocalData *state) {
  (void)state;
  if (IsImmediate(bound)) {
    int64_t b = ImmediateValue(bound);
    if (b <= 1) return 0;
    return 64 - __builtin_clzll((uint64_t)(b - 1));
  }
  int bits = (int)GmpFunctionTable.sizeinbase(NodeMpz(bound), 2);
  // A power of two 2^k needs only k bits for the values below it.
  Word limbs = IntegerNodeLimbs(bound);
  bool power = true;
  for (Word i = 0; i + 1 < limbs && power; i++) power = GmpFunctionTable.getlimbn(NodeMpz(bound), (mp_size_t)i) == 0;
  mp_limb_t top = GmpFunctionTable.getlimbn(NodeMpz(bound), (mp_size_t)limbs - 1);
  if (power && (top & (top - 1)) == 0) bits--;
  return bits;
}

uint64_t RandomBelow(int64_t bound, int bits, _ThreadLocalData *state) {
  if (bound < 1) KernelException(kMsgPositiveIntegerExpected);
  for (;;) {
    uint64_t v = NextRandom32(state) & Mask32(bits);
    if (v < (uint64_t)bound) return v;
  }
}

uint64_t RandomBelow64(int64_t bound, int bits, _ThreadLocalData *state) {
  if (bound < 1) KernelException(kMsgPositiveIntegerExpected);
  for (;;) {
    uint64_t v = NextRandom64(state) & Mask64(bits);
    if (v < (uint64_t)bound) return v;
  }
}

// n random bits: the first output masked to n mod 32 bits is the most
// significant part, then whole outputs are appended below it. The limbs are
// written straight into an integer node of n/64 + 5 limbs.
DAG RandomBits(int64_t bits, _ThreadLocalData *state) {
  if (bits <= 0) return ImmediateInt(0);
  uint64_t chunks = (uint64_t(bits) + 31) / 32;
  Word limbs = Word(bits / 64 + 5);
  DAG node = newGMPInteger(limbs, INTPOS);
  mp_limb_t *d = reinterpret_cast<mp_limb_t *>(node[2]);
  std::memset(d, 0, limbs * sizeof(mp_limb_t));
  int partial = int(bits % 32);
  for (uint64_t j = 0; j < chunks; j++) {
    uint32_t v = NextRandom32(state);
    if (j == 0 && partial > 0) v &= Mask32(partial);
    uint64_t at = chunks - 1 - j;  // 32-bit position, least significant 0
    d[at / 2] |= mp_limb_t(v) << (32 * (at % 2));
  }
  Word used = Word((chunks + 1) / 2);
  while (used > 0 && d[used - 1] == 0) used--;
  if (used == 0) return ImmediateInt(0);
  Word words = DagLength(node);
  NodeMpz(node)->_mp_size = int(used);
  SetIntegerLimbCount(node, used);
  ShrinkDag(node, words, used + 3);
  return NormalizeInteger(node);
}

DAG RandomInteger(DAG bound, int bits, _ThreadLocalData *state) {
  if (!IsPositiveIntegerValue(bound)) KernelException(kMsgPositiveIntegerExpected);
  if (bits < 31) {
    // A bound beyond 31 bits takes every masked value.
    uint64_t limit = IsImmediate(bound) ? (uint64_t)ImmediateValue(bound) : ~uint64_t(0);
    for (;;) {
      uint64_t v = NextRandom32(state) & Mask32(bits);
      if (v < limit) return ImmediateInt((int64_t)v);
    }
  }
  if (bits == 31) {
    if (!IsImmediate(bound)) return ImmediateInt(NextRandom31(state));
    for (;;) {
      int64_t v = NextRandom31(state);
      if (v < ImmediateValue(bound)) return ImmediateInt(v);
    }
  }
  for (;;) {
    DAG v = RandomBits(bits, state);
    if (CompareIntegerValues(v, bound) < 0) return v;
  }
}

DAG RandomDigitsFloat(_ThreadLocalData *state) {
  int64_t digits = CurrentDigits(state);
  DAG bound = PowerOfTenInteger(digits, nullptr);
  DAG m = RandomInteger(bound, RandomBoundBits(bound, state), state);
  return Simplify(newFLOAT(m, NewInteger(-digits)), 1, state);
}

// ---------------------------------------------------------------------------
// Seeding from a given seed and the saved state
// ---------------------------------------------------------------------------

namespace {

// A seed of any size: the standard seeding up to 2^32 - 1; the second word
// mixed with the high half for a 64-bit seed; beyond, the digits in base
// 2^32 - 1 mixed into the first words.
void SeedFromInteger(DAG seed, _ThreadLocalData *state) {
  Word *w = state->randomState;
  int fits = 0;
  int64_t value = IntegerWordValue(seed, &fits);
  if (fits && value <= int64_t(0xffffffff)) {
    SeedRandomWord(state, uint32_t(value));
    return;
  }
  if (fits) {
    w[0] = uint32_t(value);
    w[1] = uint32_t(uint64_t(value) >> 32) ^ SeedStep((uint32_t)w[0], 1);
    FillFrom(state, 2);
    return;
  }
  constexpr uint64_t kBase = 0xffffffffu;
  mpz_t q;
  GmpFunctionTable.init(q);
  GmpFunctionTable.add_ui(q, NodeMpz(seed), 0);
  int count = 0;
  while (count < kStateWords) {
    uint64_t r = GmpFunctionTable.tdiv_q_ui(q, q, kBase);
    w[count++] = r;
    if (GmpFunctionTable.cmpabs_d(q, double(kBase)) <= 0) {
      if (count < kStateWords) w[count++] = GmpFunctionTable.getlimbn(q, 0);
      break;
    }
  }
  GmpFunctionTable.clear(q);
  for (int i = 1; i < count; i++) w[i] = (uint32_t)w[i] ^ SeedStep((uint32_t)w[i - 1], (uint32_t)i);
  if (count < kStateWords) {
    FillFrom(state, count);
  } else {
    state->randomNext = w + kStateWords;
  }
}

// The saved state: a one-dimensional Array of datatype integer[4], rectangular
// storage, 625 elements (the words, then the position; saved with indices
// 0..624, though any range of that length is taken).
bool IsRandomStateRtable(DAG r) {
  if (RtableNumDims(r) != 1 || RtableSubtypeCodeOf(r) != RTABLE_ARRAY || RtableDatatypeCodeOf(r) != RTABLE_INTEGER32 ||
      RtableStorageCodeOf(r) != RTABLE_RECT || RtableUpperBound(r, 1) - RtableLowerBound(r, 1) != kStateWords)
    return false;
  DAG datatype = DagOp(r, kRtableDatatypeWord);
  if (!IsType(datatype, TABLEREF) || !IsNameText(DagOp(datatype, 1), "integer")) return false;
  DAG size = DagOp(datatype, 2);
  if (IsType(size, EXPSEQ)) size = DagLength(size) == 2 ? DagOp(size, 1) : nullptr;
  if (size != ImmediateInt(4) || r[kRtableDataWord] == 0) return false;
  int32_t position = reinterpret_cast<const int32_t *>(r[kRtableDataWord])[kStateWords];
  return position >= 0 && position <= kStateWords;
}

// The state as an integer[4] Array 0..624: the words as signed 32-bit bit
// patterns, then the position (a position outside the words is 624, which
// regenerates at the next draw either way).
DAG SaveRandomState(_ThreadLocalData *state) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_INTEGER32;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_INTEGER32, nullptr, false);
  settings.numDims = 1;
  int64_t bounds[2] = {0, kStateWords};
  DAG r = CreateRtable(&settings, nullptr, bounds, 0);
  int32_t *data = static_cast<int32_t *>(RtableData(r));
  for (int i = 0; i < kStateWords; i++) data[i] = (int32_t)(uint32_t)state->randomState[i];
  const auto *next = state->randomNext;
  const auto *words = state->randomState;
  data[kStateWords] = next != nullptr && next >= words && next < words + kStateWords ? int32_t(next - words) : kStateWords;
  return r;
}

void RestoreRandomState(DAG r, _ThreadLocalData *state) {
  const int32_t *data = reinterpret_cast<const int32_t *>(r[kRtableDataWord]);
  for (int i = 0; i < kStateWords; i++) state->randomState[i] = (uint32_t)data[i];
  state->randomNext = state->randomState + data[kStateWords];
}

DAG SeedOperation(DAG args, Word count, _ThreadLocalData *state) {
  if (count > 2) KernelException(kMsgRandomUnexpectedArguments);
  if (count == 1) {
    uint64_t seed = ClockSeed();
    SeedRandomWord(state, uint32_t(seed));
    return NewUnsignedInteger(seed);
  }
  DAG seed = Arg(args, 2);
  if (!IsNonNegativeInteger(seed)) KernelException(kMsgPositiveIntegerForSeed);
  SeedFromInteger(seed, state);
  return seed;
}

// A non-negative integer argument that fits a machine word.
int64_t BitCount(DAG n, const char *notInteger, const char *tooLarge) {
  if (!IsNonNegativeInteger(n)) KernelException(notInteger);
  if (!IsImmediate(n)) KernelException(tooLarge);
  return ImmediateValue(n);
}

DAG BitsOperation(DAG args, Word count, _ThreadLocalData *state) {
  if (count > 2) KernelException(kMsgUnexpectedArgumentList, args);
  if (count == 2) {
    int64_t bits = BitCount(Arg(args, 2), kMsgPositiveIntegerExpected, kMsgBitCountOutOfRange);
    // An integer node counts its limbs in 32 bits.
    if (bits / 64 + 5 > INT32_MAX) KernelException(kMsgBitCountOutOfRange);
    return RandomBits(bits, state);
  }
  DAG limit = NewInteger(1000000000000);
  for (;;) {
    DAG v = RandomBits(40, state);
    if (CompareIntegerValues(v, limit) < 0) return v;
  }
}

DAG BoundedOperation(DAG args, Word count, _ThreadLocalData *state) {
  if (count > 3) KernelException(kMsgRandomUnexpectedArguments);
  if (count < 3 || !IsPositiveIntegerValue(Arg(args, 2)) || !IsNonNegativeInteger(Arg(args, 3)))
    KernelException(kMsgTwoPositiveIntegers);
  // Bit lengths beyond an int would be cut short by RandomInteger.
  if (!IsImmediate(Arg(args, 3)) || ImmediateValue(Arg(args, 3)) > INT32_MAX) KernelException(kMsgBitsOutOfRange);
  return RandomInteger(Arg(args, 2), int(ImmediateValue(Arg(args, 3))), state);
}

// k integers uniform in [0, bound) or in [a, b].
DAG SequenceOperation(DAG args, Word count, _ThreadLocalData *state) {
  if (count > 3) KernelException(kMsgRandomUnexpectedArguments);
  if (count < 3) KernelException(kMsgPositiveIntegerExpected);
  DAG what = Arg(args, 2), offset = nullptr, size = what;
  if (IsType(what, RANGE)) {
    DAG a = DagOp(what, 1), b = DagOp(what, 2);
    if (!IsIntegerNode(a) || !IsIntegerNode(b)) KernelException(kMsgPositiveIntegerExpected);
    if (CompareIntegerValues(a, b) > 0) KernelException(kMsgRandomRangeOrder);
    size = AddIntegers(AddIntegers(b, ImmediateInt(1)), NegateNumber(a));
    offset = a;
  } else if (!IsPositiveIntegerValue(what)) {
    KernelException(kMsgPositiveIntegerExpected);
  }
  DAG k = Arg(args, 3);
  if (!IsNonNegativeInteger(k) || !IsImmediate(k)) KernelException(kMsgPositiveIntegerExpected);
  int64_t n = ImmediateValue(k);
  int bits = RandomBoundBits(size, state);
  DAG result = NewExpseq(Word(n));
  for (int64_t i = 1; i <= n; i++) {
    DAG v = RandomInteger(size, bits, state);
    DagOp(result, Word(i)) = offset == nullptr ? v : AddIntegers(v, offset);
  }
  return Simplify(result, 1, state);
}

}  // namespace

DAG RandNumberInterface(Word wordCount, DAG args, DAG head, _ThreadLocalData *state) {
  if (wordCount < 2) KernelException(kMsgFunctionIdRequired);
  DAG id = Arg(args, 1);
  if (!IsNonNegativeInteger(id)) KernelException(kMsgRandomFunctionId);
  if (!IsImmediate(id)) return EmptyExpseq;
  Word count = wordCount - 1;
  switch (ImmediateValue(id)) {
    case 1:
      return SeedOperation(args, count, state);
    case 2:
      return NewUnsignedInteger(NextRandom32(state));
    case 3:
      return Simplify(HardwareToSoftwareFloat(NextRandomDouble(state)), 1, state);
    case 4:
      return BitsOperation(args, count, state);
    case 5:
      if (count > 2) KernelException(kMsgRandomUnexpectedArguments);
      if (count < 2 || !IsNonNegativeInteger(Arg(args, 2))) KernelException(kMsgPositiveIntegerExpected);
      return NewInteger(RandomBoundBits(Arg(args, 2), state));
    case 6:
      return BoundedOperation(args, count, state);
    case 7:
      if (count > 1) KernelException(kMsgRandomUnexpectedArguments);
      return SaveRandomState(state);
    case 8:
      if (count > 2) KernelException(kMsgRandomUnexpectedArguments);
      if (count < 2 || !IsType(Arg(args, 2), RTABLE)) KernelException(kMsgRtableExpected);
      if (!IsRandomStateRtable(Arg(args, 2))) KernelException(kMsgInvalidRandomState);
      RestoreRandomState(Arg(args, 2), state);
      return EmptyExpseq;
    case 9:
      return RandomDigitsFloat(state);
    case 10:
      return SequenceOperation(args, count, state);
    default:
      return EmptyExpseq;
  }
}
