// Integers of any size: the immediate and in-place node forms, their
// constructors, conversions to machine values and doubles, decimal measures,
// printing into names, magnitude comparison and negation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"

static const char kMsgTooLargeInContext[] = "integer too large in context";
static const char kMsgBadIntegerText[] = "newintstr1";
static const char kOperationIntegerValue[] = "IntegerValue";
// Word 10 of the environment vector: `true` while a tolerant caller lets a
// too-large conversion signal its event instead of raising.
constexpr Word kOverflowSwitchWord = 10;

const int64_t kPowersOfTen[19] = {
    1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL, 100000000LL, 1000000000LL,
    10000000000LL, 100000000000LL, 1000000000000LL, 10000000000000LL, 100000000000000LL,
    1000000000000000LL, 10000000000000000LL, 100000000000000000LL, 1000000000000000000LL};

// ---------------------------------------------------------------------------
// Node words
// ---------------------------------------------------------------------------

static inline void SetMpzWord(DAG x, int32_t alloc, int32_t size) {
  x[1] = (Word)(uint32_t)alloc | ((Word)(uint32_t)size << 32);
}
static inline DagTypeId TypeOfSize(int32_t size) { return size > 0 ? INTPOS : INTNEG; }
static inline uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

DAG newGMPInteger(Word n, DagTypeId type) {
  DAG x = newl2NoClear(n + 3, DagTypeBits(type));
  SetMpzWord(x, (int32_t)n, 0);
  x[2] = (Word)(x + 3);
  return x;
}

void InitIntegerHeader(DAG node, Word n, DagTypeId type) {
  node[0] = (node[0] & kFlagsMask) | DagTypeBits(type) | (n + 3);
  SetMpzWord(node, (int32_t)n, 0);
  node[2] = (Word)(node + 3);
}

void SetIntegerLimbCount(DAG node, Word n) {
  SetDagLength(node, n + 3);
  SetMpzWord(node, (int32_t)n, IntegerNodeSize(node));
}

static DAG OneLimbNode(uint64_t magnitude, bool negative) {
  DAG x = newGMPInteger(1, negative ? INTNEG : INTPOS);
  x[3] = magnitude;
  SetMpzWord(x, 1, negative ? -1 : 1);
  return x;
}

DAG Newint(int64_t v) {
  if (FitsImmediate(v)) return ImmediateInt(v);
  return OneLimbNode(Magnitude(v), v < 0);
}

DAG NewInteger(int64_t v) { return Newint(v); }

DAG NewUnsignedInteger(uint64_t v) {
  if (v <= (uint64_t)kMaxImmediate) return ImmediateInt((int64_t)v);
  return OneLimbNode(v, false);
}

// The limbs of an mpz as a new node, or the immediate when they fit.
DAG newGMPIntFromExtern(mpz_srcptr z) {
  const MpzHeader *h = reinterpret_cast<const MpzHeader *>(z);
  int32_t size = h->size;
  if (size == 0) return ImmediateInt(0);
  if ((size == 1 || size == -1) && h->limbs[0] <= (Word)kMaxImmediate)
    return ImmediateInt(size > 0 ? (int64_t)h->limbs[0] : -(int64_t)h->limbs[0]);
  Word n = (Word)(size < 0 ? -(int64_t)size : size);
  DAG x = newGMPInteger(n, TypeOfSize(size));
  memcpy(x + 3, h->limbs, n * sizeof(Word));
  SetMpzWord(x, (int32_t)n, size);
  return x;
}

DAG newGMPIntFromString(const char *text, _ThreadLocalData *state) {
  // log2(10) / 64 limbs a digit; GMP's conversion holds up to eight times
  // the result at its peak.
  RefuseGmpWorkBeyondDataLimit(2.0 * (double(strlen(text)) * 0.0519051265 + 2));
  mpz_ptr t = MainGmpTemporary(state);
  int failed = GmpFunctionTable.set_str(t, text, 10);
  AfterGmpCall(state);
  if (failed != 0) notimpl(kMsgBadIntegerText);
  return newGMPIntFromExtern(t);
}

// Whether a temporary's limbs sit in a kernel block with three header words
// (the kernel triple made it); a block of another allocator is copied instead.
static bool IsInPlaceLimbBlock(const MpzHeader *h) {
  if (h->alloc < (int32_t)kInPlaceLimbThreshold) return false;
  const Word *block = h->limbs - 3;
  return HeaderType(block[0]) == BINARY && DagLength((DAG)block) == (Word)h->alloc + 3 &&
         (block[0] & kProtectedBit) != 0;
}

DAG IntegerFromTempMpz(mpz_ptr temporary) {
  MpzHeader *h = reinterpret_cast<MpzHeader *>(temporary);
  int32_t size = h->size;
  Word n = (Word)(size < 0 ? -(int64_t)size : size);
  if (n <= 1 || !IsInPlaceLimbBlock(h)) return newGMPIntFromExtern(temporary);
  // A large result becomes the node in the block GMP computed it in.
  DAG block = h->limbs - 3;
  Word length = DagLength(block);
  AllowGC(block);
  if (length > n + 3) ShrinkDag(block, length, n + 3);
  block[0] = (block[0] & kFlagsMask & ~kProtectedBit) | DagTypeBits(TypeOfSize(size)) | (n + 3);
  SetMpzWord(block, (int32_t)n, size);
  block[2] = (Word)(block + 3);
  GmpFunctionTable.init(temporary);
  return block;
}

DAG CopyMpzIntoInteger(DAG node, mpz_srcptr z) {
  const MpzHeader *h = reinterpret_cast<const MpzHeader *>(z);
  int32_t size = h->size;
  Word n = (Word)(size < 0 ? -(int64_t)size : size);
  if (h->limbs != node + 3) memmove(node + 3, h->limbs, n * sizeof(Word));
  node[0] = (node[0] & kFlagsMask) | DagTypeBits(TypeOfSize(size)) | (n + 3);
  SetMpzWord(node, (int32_t)n, size);
  node[2] = (Word)(node + 3);
  return node;
}

// A one-limb value written into a node of at least four words.
static DAG WriteOneLimb(DAG node, int64_t v) {
  node[0] = (node[0] & kFlagsMask) | DagTypeBits(v < 0 ? INTNEG : INTPOS) | 4;
  node[3] = Magnitude(v);
  SetMpzWord(node, 1, v == 0 ? 0 : v < 0 ? -1 : 1);
  node[2] = (Word)(node + 3);
  return node;
}

// Zero gets size 0 (GMP's form of 0); the negative-zero word keeps the INTNEG
// type that tells the float code its sign.
DAG ForceBigInteger(DAG word) {
  DAG x = newGMPInteger(1, (Word)word == kNegativeZeroWord ? INTNEG : INTPOS);
  if (IsZeroWord(word)) {
    x[3] = 0;
    return x;
  }
  return WriteOneLimb(x, ImmediateValue(word));
}

DAG WordIntegerInto(int64_t v, DAG node) {
  if (FitsImmediate(v)) return ImmediateInt(v);
  return node != nullptr ? WriteOneLimb(node, v) : OneLimbNode(Magnitude(v), v < 0);
}

DAG MakeOneLimbInteger(DAG word) { return WriteOneLimb(newGMPInteger(1, INTPOS), ImmediateValue(word)); }

DAG OneLimbIntegerInto(DAG word, DAG node) {
  if (node == nullptr) node = newGMPInteger(1, INTPOS);
  return WriteOneLimb(node, ImmediateValue(word));
}

DAG CopyIntegerInto(DAG node, DAG integer) {
  if (IsImmediate(integer)) return WriteOneLimb(node, ImmediateValue(integer));
  Word n = IntegerNodeLimbs(integer);
  memmove(node + 3, integer + 3, n * sizeof(Word));
  node[0] = (node[0] & kFlagsMask) | HeaderTypeBits(integer[0]) | (n + 3);
  SetMpzWord(node, (int32_t)n, IntegerNodeSize(integer));
  node[2] = (Word)(node + 3);
  return node;
}

// ---------------------------------------------------------------------------
// Machine values
// ---------------------------------------------------------------------------

// The value of an integer node of at most one limb that fits 64 bits signed.
static inline bool NodeWordValue(DAG x, int64_t *v) {
  int32_t size = IntegerNodeSize(x);
  if (size == 0) {
    *v = 0;
    return true;
  }
  if (size > 1 || size < -1) return false;
  Word limb = x[3];
  if (size > 0) {
    if (limb > (Word)INT64_MAX) return false;
    *v = (int64_t)limb;
    return true;
  }
  if (limb > (Word)1 << 63) return false;
  *v = (int64_t)(0 - limb);
  return true;
}

bool IntegerFitsWord(DAG x) {
  if (IsImmediate(x)) return true;
  int64_t v;
  return IsIntegerNode(x) && NodeWordValue(x, &v);
}

bool FitIntoWord(DAG x) { return IntegerFitsWord(x); }

int64_t IntegerWordValue(DAG x, int *fits) {
  int64_t v = 0;
  *fits = 1;
  if (IsImmediate(x)) return ImmediateValue(x);
  if (IsIntegerNode(x) && NodeWordValue(x, &v)) return v;
  *fits = 0;
  return 0;
}

// Writes one word of the current activation's environment vector. A procedure
// activation that still shares its caller's vector gets its own copy first,
// so that the change ends with the activation.
void WriteEnvironmentWord(_ThreadLocalData *state, Word index, DAG value) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *activation =
      frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
  DAG environment = activation->environment;
  if (!IsNode(environment) || DagLength(environment) <= index) return;
  if (activation->parent != nullptr && activation->parent->environment == environment) {
    environment = ShallowCopyDag(environment);
    activation->environment = environment;
  }
  DagOp(environment, index) = value;
}

// An integer that does not fit a word: the overflow or underflow event when a
// tolerant caller set word 10 to `true`, else the error. Answers the event's
// replacement, which the caller examines again.
static DAG ConvertTooLargeInteger(DAG x, _ThreadLocalData *state) {
  DAG overflowSwitch = CurrentEnvironmentWord(kOverflowSwitchWord, state);
  if (overflowSwitch == nullptr || overflowSwitch != NumericNames[kNameTrue])
    KernelException(kMsgTooLargeInContext);
  WriteEnvironmentWord(state, kOverflowSwitchWord, NumericNames[kNameFalse]);
  int kind = IsType(x, INTNEG) ? kNumericUnderflow : kNumericOverflow;
  return SignalNumericEvent(kind, naminstall(kOperationIntegerValue), x, nullptr, UndefinedName(), 1);
}

// Kept out of line, so that an immediate is answered without a frame.
[[gnu::noinline]] static int64_t IntegerValueOfNode(DAG x) {
  int64_t v;
  for (;;) {
    if (IsImmediate(x)) return ImmediateValue(x);
    if (IsIntegerNode(x) && NodeWordValue(x, &v)) return v;
    x = ConvertTooLargeInteger(x, CurrentThreadState());
  }
}

int64_t IntegerValue(DAG x) { return IsImmediate(x) ? ImmediateValue(x) : IntegerValueOfNode(x); }

long long LongLongValue(DAG x) { return IntegerValue(x); }

bool IntegerEqualsWord(DAG x, int64_t v) {
  if (IsImmediate(x)) return ImmediateValue(x) == v;
  int64_t w;
  return IsIntegerNode(x) && NodeWordValue(x, &w) && w == v;
}

DAG NormalizeInteger(DAG x) {
  if (IsImmediate(x)) return x;
  int32_t size = IntegerNodeSize(x);
  if (size == 0) return ImmediateInt(0);
  if ((size == 1 || size == -1) && x[3] <= (Word)kMaxImmediate)
    return ImmediateInt(size > 0 ? (int64_t)x[3] : -(int64_t)x[3]);
  return x;
}

// Rounded once to nearest: the top 64 bits with a sticky bit for everything
// below them convert exactly as the whole magnitude would, and the scaling by
// a power of two is exact (it overflows to infinity only past the double range).
double IntegerToDouble(DAG x) {
  if (IsImmediate(x)) return (double)ImmediateValue(x);
  Word n = IntegerNodeLimbs(x);
  if (n == 0) return 0.0;
  const Word *limbs = x + 3;
  bool negative = IntegerNodeSize(x) < 0;
  double d;
  if (n == 1) {
    d = (double)limbs[0];
  } else {
    Word top = limbs[n - 1];
    int shift = __builtin_clzll(top);
    Word high = shift == 0 ? top : (top << shift) | (limbs[n - 2] >> (64 - shift));
    Word rest = limbs[n - 2] << shift;
    for (Word i = 0; rest == 0 && i + 2 < n; i++) rest = limbs[i];
    if (rest != 0) high |= 1;
    int64_t exponent = (int64_t)(n - 1) * 64 - shift;
    d = exponent > 2000 ? kIEEEPosInfinity : __builtin_ldexp((double)high, (int)exponent);
  }
  return negative ? -d : d;
}

// ---------------------------------------------------------------------------
// Decimal measures
// ---------------------------------------------------------------------------

// The bit length gives the decimal length within one: with 1233/4096 for
// log10(2), t is the length less one or the length itself below 2^64, and one
// comparison with 10^t settles which.
static int DigitsOfMagnitude(uint64_t m) {
  static const uint64_t kPowers[20] = {
      1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
      1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
      100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
      1000000000000000000ull, 10000000000000000000ull};
  if (m == 0) return 0;
  int t = ((64 - __builtin_clzll(m)) * 1233) >> 12;
  return t + (m >= kPowers[t] ? 1 : 0);
}

int CountDecimalDigitsOfWord(DAG x) {
  if (IsImmediate(x)) return DigitsOfMagnitude(Magnitude(ImmediateValue(x)));
  return IntegerNodeSize(x) == 0 ? 0 : DigitsOfMagnitude(x[3]);
}

// |x| < 10^k, for k >= 0.
static bool BelowPowerOfTen(DAG x, int64_t k) {
  if (IsImmediate(x) || IntegerNodeLimbs(x) <= 1) {
    if (k >= 20) return true;
    return CountDecimalDigitsOfWord(x) <= k;
  }
  return GmpFunctionTable.cmpabs(GetPowerOfTenMpz((uint64_t)k), NodeMpz(x)) > 0;
}

int64_t IntegerDecimalLength(DAG x) {
  if (IsImmediate(x) || IntegerNodeLimbs(x) <= 1) return CountDecimalDigitsOfWord(x);
  int64_t n = (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(x), 10);
  return BelowPowerOfTen(x, n - 1) ? n - 1 : n;
}

int64_t AdjustDecimalDigitEstimate(DAG x, int64_t n) {
  if (n <= 0) return n;
  return BelowPowerOfTen(x, n - 1) ? n - 1 : n;
}

DAG PowerOfTenInteger(int64_t n, DAG node) {
  if (n >= 0 && n < 19) return ImmediateInt(kPowersOfTen[n]);
  mpz_ptr p = GetPowerOfTenMpz((uint64_t)n);
  return node != nullptr ? CopyMpzIntoInteger(node, p) : newGMPIntFromExtern(p);
}

// ---------------------------------------------------------------------------
// Printing, comparison, sign
// ---------------------------------------------------------------------------

DAG IntegerToName(DAG x) {
  char small[32];
  const char *text = small;
  if ((Word)x == kNegativeZeroWord) {
    strcpy(small, "-0");
  } else if (IsImmediate(x)) {
    snprintf(small, sizeof small, "%lld", (long long)ImmediateValue(x));
  } else {
    _ThreadLocalData *state = CurrentThreadState();
    // GMP's conversion holds up to eight times the integer at its peak.
    RefuseGmpWorkBeyondDataLimit(2.0 * double(IntegerNodeLimbs(x)));
    size_t digits = GmpFunctionTable.sizeinbase(NodeMpz(x), 10);
    EnsureGmpScratchBuffer((int32_t)(digits + 2));
    text = GmpFunctionTable.get_str(state->gmpState.scratch, 10, NodeMpz(x));
  }
  size_t length = strlen(text);
  DAG name = newl2(length / 8 + 4, DagTypeBits(NAME));
  DagOp(name, 1) = nullptr;
  DagOp(name, 2) = EmptyExpseq;
  memcpy(DagText(name), text, length + 1);
  return name;
}

int CompareIntegerMagnitudes(DAG a, DAG b) {
  if (IsImmediate(a)) {
    if (!IsImmediate(b)) return -1;
    uint64_t x = Magnitude(ImmediateValue(a)), y = Magnitude(ImmediateValue(b));
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (IsImmediate(b)) return 1;
  int c = GmpFunctionTable.cmpabs(NodeMpz(a), NodeMpz(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

static inline void FlipIntegerType(DAG x) {
  DagTypeId t = HeaderType(x[0]) == INTPOS ? INTNEG : INTPOS;
  x[0] = (x[0] & ~kTypeMask) | DagTypeBits(t);
}

DAG NegateInteger(DAG x) {
  if (IsImmediate(x)) return ImmediateInt(-ImmediateValue(x));
  DAG copy = ShallowCopyDag(x);
  FlipIntegerType(copy);
  GmpFunctionTable.neg(NodeMpz(copy), NodeMpz(copy));
  return copy;
}

DAG NegateIntegerInPlace(DAG x) {
  if ((Word)x == kNegativeZeroWord) return x;
  if (IsImmediate(x)) return ImmediateInt(-ImmediateValue(x));
  FlipIntegerType(x);
  GmpFunctionTable.neg(NodeMpz(x), NodeMpz(x));
  return x;
}

bool IsOddInteger(DAG x) {
  if (IsImmediate(x)) return ((Word)x & 2) != 0;
  return IntegerNodeSize(x) != 0 && (x[3] & 1) != 0;
}

bool IsValidIntegerDag(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsIntegerNode(x)) return false;
  Word length = DagLength(x);
  int32_t size = IntegerNodeSize(x), alloc = IntegerNodeAlloc(x);
  Word n = IntegerNodeLimbs(x);
  if (length <= 3 || alloc < 0 || (Word)alloc != length - 3 || n > (Word)alloc) return false;
  if ((HeaderType(x[0]) == INTPOS) != (size > 0) || (HeaderType(x[0]) == INTNEG) != (size < 0)) return false;
  if (x[2] != (Word)(x + 3)) return false;
  return n > 1 || x[3] > (Word)kMaxImmediate;
}
