// The kernel's hash functions: XXH64 of texts for the symbol tables and a
// structural hash of nodes that depends only on their contents. No result is
// 0, so that 0 can stand for "no hash" to their users.
// The node hashes are mostly of a few words: the library's own inline form
// spares a call through the dynamic linker's table for each.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "store/dag.h"
#include "store/foreign.h"
#include "store/word_hash.h"

// Where the running hash handed to a FOREIGN hash callback starts.
constexpr uint64_t kForeignHashStart = 60;
// The POLY sample's mixing constant.
constexpr uint64_t kPolyMix = 0x8020101020844bull;
// Polynomials up to these lengths are sampled every 1, 3, 5 and 7 words;
// longer ones at a stride that grows with the fourth root of the length.
constexpr Word kPolyStrideLimits[] = {256, 1792, 11008, 40192};


static inline uint64_t ReplaceZero(uint64_t h) { return h == 0 ? 1 : h; }

uint64_t hashnstring(const char *bytes, size_t n) { return ReplaceZero(XXH64(bytes, n, kStringHashSeed)); }

// strlen finds the NUL a block at a time, as the symbol tables need.
uint64_t hashstring(const char *text) { return hashnstring(text, strlen(text)); }

uint64_t HashAppendBytes(const void *bytes, size_t n, uint64_t *running) {
  *running = XXH64(bytes, n, *running);
  return *running;
}

using namespace word_hash;

namespace {
inline uint64_t MergeRound(uint64_t acc, uint64_t v) { return (acc ^ Round(0, v)) * kPrime1 + kPrime4; }

// Four words or more: the 32-byte stripes of four lanes first.
[[gnu::noinline]] uint64_t HashLongWordArray(const Word *w, Word count, uint64_t seed) {
  uint64_t v1 = seed + kPrime1 + kPrime2, v2 = seed + kPrime2, v3 = seed, v4 = seed - kPrime1;
  Word i = 0;
  for (; i + 4 <= count; i += 4) {
    v1 = Round(v1, w[i]);
    v2 = Round(v2, w[i + 1]);
    v3 = Round(v3, w[i + 2]);
    v4 = Round(v4, w[i + 3]);
  }
  uint64_t h = RotateLeft(v1, 1) + RotateLeft(v2, 7) + RotateLeft(v3, 12) + RotateLeft(v4, 18);
  h = MergeRound(MergeRound(MergeRound(MergeRound(h, v1), v2), v3), v4);
  return HashWordTail(w, count, i, h);
}
}  // namespace

static inline uint64_t HashWordArray(const Word *w, Word count, uint64_t seed) {
  if (count >= 4) return HashLongWordArray(w, count, seed);
  return HashWordTail(w, count, 0, seed + kPrime5);
}

// Words i .. j-1 of node x, with the seed given.
static inline uint64_t HashWords(DAG x, Word i, Word j, uint64_t seed) { return HashWordArray(x + i, j - i, seed); }

static inline uint64_t HashByDefaultRule(DAG x) {
  return HashWords(x, 1, DagLength(x), HeaderType(x[0]));
}

static uint64_t HashForeign(DAG x) {
  const ForeignDescriptor *descriptor = DescriptorOf(x);
  if (descriptor == nullptr || descriptor->hash == nullptr) return (uint64_t)(Word)x;
  uint64_t running = kForeignHashStart;
  descriptor->hash(x, HashAppendBytes, &running, const_cast<ForeignDescriptor *>(descriptor));
  return running;
}

// SUM and PROD: one hash per (term, coefficient) pair, combined by xor so that
// the order of the pairs does not matter.
static uint64_t HashPairsUnordered(DAG x) {
  Word length = DagLength(x);
  if (length <= 3) return HashByDefaultRule(x);
  uint64_t h = XXH64(&length, sizeof length, HeaderType(x[0]));
  for (Word i = 1; i + 1 < length; i += 2) h ^= HashWords(x, i, i + 2, kStringHashSeed);
  return h;
}

// The node a SUM with bit 42 stands for, or null when the side table does not
// know it. Only the lookup is done under the lock: hashing that node may meet
// another such SUM and take the read lock again.
static DAG LookupSumSideValue(DAG x) {
  if (SumSideTable == nullptr) return nullptr;
  return RunLocked<ReadRegion>(SumSideTableLock, [x]() -> DAG {
    Word *pair = TableSearch(SumSideTable, (Word)x);
    return Found(pair) ? (DAG)pair[1] : nullptr;
  });
}

static inline void MixPolyWord(uint64_t &h, Word w) {
  uint64_t t = ((~(w ^ h)) ^ kPolyMix) * kPolyMix;
  t ^= t >> 32;
  h ^= t;
}

static inline Word ComputeIntegerSquareRoot(Word n) {
  Word r = 0;
  for (Word bit = Word(1) << 62; bit != 0; bit >>= 2) {
    if (n >= r + bit) {
      n -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

static Word ChoosePolyStride(Word length) {
  for (int i = 0; i < 4; i++)
    if (length < kPolyStrideLimits[i]) return Word(2 * i + 1);
  return 2 * ComputeIntegerSquareRoot(ComputeIntegerSquareRoot(length >> 8)) + 1;
}

// A sample of the words, so that hashing stays cheap however long the
// polynomial is. A 3-word POLY has no word 3: it mixes words 2, 2 and 1.
static uint64_t HashPoly(DAG x) {
  Word length = DagLength(x);
  uint64_t h = length;
  if (length > 2) {
    MixPolyWord(h, x[2]);
    if (length > 3) MixPolyWord(h, x[3]);
    MixPolyWord(h, x[length - 1]);
  }
  if (length > 3) {
    Word s = ChoosePolyStride(length);
    Word count = (length + s - 4) / s;
    Word i = length - 2;
    for (Word n = 0; n < count; n++, i -= s) MixPolyWord(h, x[i]);
  }
  if (length > 1) MixPolyWord(h, x[1]);
  return h;
}

static uint64_t HashInteger(DAG x) {
  int32_t size = (int32_t)(x[1] >> 32);
  Word limbs = (Word)(size < 0 ? -(int64_t)size : size);
  return HashWords(x, 3, 3 + limbs, HeaderType(x[0]));
}

static uint64_t HashFloat(DAG x) {
  uint64_t h = HashWords(x, 1, 3, FLOAT);
  if (DagLength(x) > 4) h = HashWords(x, 4, 5, h);
  return h;
}

static uint64_t HashModuleDefinition(DAG x) {
  uint64_t h = HashWords(x, 2, 10, MODDEF);
  // The 13-word form: fold in the header of the node that word 12 holds.
  // Shorter forms of 11 or 12 words have no word 12 to read.
  if (DagLength(x) >= 13) h = XXH64((const void *)x[12], sizeof(Word), h);
  return h;
}

[[gnu::noinline]] static uint64_t HashDagByRule(DAG x);

// The types with a rule of their own; every other type hashes its words.
constexpr uint64_t TypeBit(DagTypeId t) { return uint64_t(1) << t; }
constexpr uint64_t kOwnRuleTypes = TypeBit(NAME) | TypeBit(RTABLE) | TypeBit(HASHTAB) | TypeBit(FOREIGN) |
                                   TypeBit(INTNEG) | TypeBit(INTPOS) | TypeBit(FLOAT) | TypeBit(STRING) |
                                   TypeBit(SUM) | TypeBit(PROD) | TypeBit(POLY) | TypeBit(PROC) | TypeBit(MODDEF);

// Most nodes hashed are a few words long (a list, a short sequence, a
// function call): those take the word rule without the dispatch by type.
uint64_t HashDag(DAG x) {
  DagTypeId t = HeaderType(x[0]);
  Word operands = DagLength(x) - 1;
  if (operands < 4 && !((kOwnRuleTypes >> t) & 1)) return HashShortWordRuleNode(x);
  return HashDagByRule(x);
}

static uint64_t HashDagByRule(DAG x) {
  switch (HeaderType(x[0])) {
    case NAME:
    case RTABLE:
    case HASHTAB:
      return (uint64_t)(Word)x;
    case FOREIGN:
      return ReplaceZero(HashForeign(x));
    case INTNEG:
    case INTPOS:
      return ReplaceZero(HashInteger(x));
    case FLOAT:
      return ReplaceZero(HashFloat(x));
    case STRING:
      return hashstring(DagText(x));
    case SUM:
    case PROD:
      // A SUM or PROD reordered in place by sorting carries bit 42 only while
      // the side table holds its pair (the canonical copy); it hashes as that
      // copy, so an equal node built afresh finds the one shared copy. Should
      // the pair be missing all the same, the node hashes as itself.
      if (x[0] & kSideTableBit) {
        DAG original = LookupSumSideValue(x);
        if (original != nullptr) return HashDag(original);
      }
      return ReplaceZero(HashPairsUnordered(x));
    case POLY:
      return ReplaceZero(HashPoly(x));
    case PROC:
      return ReplaceZero(HashWords(x, 3, 6, PROC));
    case MODDEF:
      return ReplaceZero(HashModuleDefinition(x));
    default:
      return ReplaceZero(HashByDefaultRule(x));
  }
}
