// Structural equality of a candidate node with a node stored in the
// simplification table. Operands of nodes that reach the table are shared
// copies, so operands compare by word and the comparison never recurses; only
// sums, products, floats, module definitions, foreign objects and integers need
// more than word equality.
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/foreign.h"

// From this many words on the pairs of a SUM or PROD are compared through a
// temporary hash table instead of pair by pair (quadratic below).
constexpr Word kPairTableThresholdWords = 1152;
constexpr Word kPairTableBuckets = 1024;
// The temporary table doubles until it has a bucket per this many words.
constexpr Word kWordsPerPairBucket = 62;
// The low header bits that must agree: length and type id.
constexpr Word kLengthAndTypeMask = HeaderBit(38) - 1;
constexpr Word kListAttributeBit = HeaderBit(41);
constexpr Word kFloatCacheWord = 3;
constexpr Word kFloatAttributesWord = 4;
constexpr Word kModuleDefinitionSizedWords = 10;


DAG ReorderedOriginal(DAG x, _ThreadLocalData *state) {
  (void)state;
  if (!IsNode(x) || !(x[0] & kSideTableBit) || SumSideTable == nullptr) return x;
  DagTypeId t = HeaderType(x[0]);
  if (t != SUM && t != PROD) return x;
  DAG original = RunLocked<ReadRegion>(SumSideTableLock, [x]() -> DAG {
    Word *pair = TableSearch(SumSideTable, (Word)x);
    return Found(pair) ? (DAG)pair[1] : nullptr;
  });
  return original != nullptr ? original : x;
}

static bool IsNeverShared(DagTypeId t) {
  switch (t) {
    case PROC: case ASSIGN: case FOR: case IF: case READ: case SAVE: case STATSEQ: case STOP:
      return true;
    default:
      return false;
  }
}

// The pairs of two SUM or PROD nodes of one length as multisets.
static int PairsEqualPairwise(DAG a, DAG b) {
  Word n = DagLength(a);
  for (Word i = 1; i + 1 < n; i += 2) {
    int count = 0;
    for (Word j = 1; j + 1 < n; j += 2)
      if (b[j] == a[i] && b[j + 1] == a[i + 1]) count++;
    if (count != 1) return 0;
  }
  return 1;
}

static int PairsEqualThroughTable(DAG a, DAG b) {
  Word n = DagLength(a);
  Word buckets = kPairTableBuckets;
  while (buckets < n / kWordsPerPairBucket) buckets *= 2;
  DAG table = newhashtab(buckets);
  // The pairs are words, not keys to be looked into.
  table[0] |= kRawKeysBit;
  for (Word i = 1; i + 1 < n; i += 2) TableInsert(table, a[i], a[i + 1]);
  for (Word j = 1; j + 1 < n; j += 2) {
    Word *pair = TableSearch(table, b[j]);
    if (!Found(pair)) return 0;
    bool matched = false;
    for (Word *p = pair; p[0] != 0; p += 2)
      if (p[0] == b[j] && p[1] == b[j + 1]) {
        matched = true;
        break;
      }
    if (!matched) return 0;
  }
  return 1;
}

// Step 7: the first differing operand word is i.
static int CompareFromDifference(DAG a, DAG b, Word i, DagTypeId t) {
  Word n = DagLength(a);
  switch (t) {
    case FLOAT: {
      if (i < kFloatCacheWord) return 0;
      if (n > kFloatAttributesWord && a[kFloatAttributesWord] != b[kFloatAttributesWord]) return 0;
      // The cached hardware value does not count; a node without one takes
      // the other's (both threads of a race write the same value).
      DAG ca = DagOp(a, kFloatCacheWord), cb = DagOp(b, kFloatCacheWord);
      if (ca == EmptyExpseq && cb != EmptyExpseq)
        DagOp(a, kFloatCacheWord) = cb;
      else if (cb == EmptyExpseq && ca != EmptyExpseq)
        DagOp(b, kFloatCacheWord) = ca;
      return 1;
    }
    case SUM:
    case PROD:
      return n < kPairTableThresholdWords ? PairsEqualPairwise(a, b) : PairsEqualThroughTable(a, b);
    case MODDEF: {
      if (n <= kModuleDefinitionSizedWords || i < kModuleDefinitionSizedWords) return 0;
      for (Word w = kModuleDefinitionSizedWords; w <= kModuleDefinitionSizedWords + 1 && w < n; w++) {
        DAG x = DagOp(a, w), y = DagOp(b, w);
        if (x == y) continue;
        if (!IsNode(x) || !IsNode(y) || DagLength(x) != DagLength(y)) return 0;
      }
      for (Word w = kModuleDefinitionSizedWords + 2; w < n; w++)
        if (a[w] != b[w]) return 0;
      return 1;
    }
    case FOREIGN: {
      const ForeignDescriptor *da = DescriptorOf(a), *db = DescriptorOf(b);
      if (da == nullptr || db == nullptr) return 0;
      auto fa = da->equal, fb = db->equal;
      if (fa == nullptr || fa != fb) return 0;
      return fa(a, b) ? 1 : 0;
    }
    default:
      return 0;
  }
}

int DagsEqual(DAG a, DAG b, _ThreadLocalData *state) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr || IsImmediate(a) || IsImmediate(b)) return 0;
  DagTypeId ta = HeaderType(a[0]);
  if (ta == INTNEG || ta == INTPOS)
    return HeaderType(b[0]) == ta && CompareIntegerMagnitudes(a, b) == 0 ? 1 : 0;
  if (ta == SUM || ta == PROD) {
    a = ReorderedOriginal(a, state);
    if (a == b) return 1;
  }
  if ((a[0] & kLengthAndTypeMask) != (b[0] & kLengthAndTypeMask)) return 0;
  DagTypeId t = HeaderType(a[0]);
  if (IsNeverShared(t)) return 0;
  Word n = DagLength(a);
  for (Word i = 1; i < n; i++)
    if (a[i] != b[i]) {
      if (!CompareFromDifference(a, b, i, t)) return 0;
      break;
    }
  if (t == LIST && ((a[0] ^ b[0]) & kListAttributeBit)) return 0;
  return 1;
}

int DagsEqualOnThisThread(DAG stored, DAG candidate) {
  return DagsEqual(stored, candidate, CurrentThreadState());
}
