// Classic hash tables (a power-of-two array of HASH buckets of key/value
// pairs), their hand-over to the DynHash kind, and the operations that work on
// a table of any kind by reading its kind bits afresh at every call.
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "store/dag.h"

// A new bucket holds three pairs; the last pair of a classic bucket always
// stays free so that a scan ends inside the bucket.
constexpr Word kNewBucketWords = 7;
// A full bucket longer than this hands the table over to DynHash instead of
// growing: it bounds the scan of a classic bucket at 68 pairs.
constexpr Word kHandOverBucketWords = 124;
// Tables of this length or more become DynHash tables with a wide directory.
constexpr Word kWideDirectoryTableWords = 1024;
// On the hash table of a TABLE: values stored unsimplified, which the
// simplifier simplifies once. A table read from a .k file gets it before its
// pairs go in, so it must outlive a hand-over during those inserts.
constexpr Word kPendingValuesBit = HeaderBit(45);
// A 1- or 2-bucket table is a 2- or 3-word node, and the hand-over rewrites the
// table in place as a 4-word directory; rounding the bucket count up keeps every
// classic table at least 5 words long, so the rewrite is always a shrink.
constexpr Word kMinimumBuckets = 4;

const char kInsertWhileIteratingMessage[] = "cannot insert into table while iterating over it";
const char kDeleteWhileIteratingMessage[] = "cannot delete from table while iterating over it";

// How an add operation treats a key that is already present.
enum AddMode { kAppendBlind, kReplaceValue, kKeepValue };

static inline Word CountBuckets(DAG t) { return DagLength(t) - 1; }

static inline Word *FindBucketSlot(DAG t, Word k) {
  return &t[1 + ((Word)ScrambleKey(k) & (CountBuckets(t) - 1))];
}

static inline bool IsIterating(DAG t) { return t[0] & kIteratingBit; }

static DAG NewClassicBucket(DAG t, Word k, Word v) {
  DAG bucket = newl2(kNewBucketWords, DagTypeBits(HASH));
  bucket[0] |= t[0] & kRawKeysBit;
  bucket[1] = k;
  bucket[2] = v;
  return bucket;
}

DAG newhashtab(Word n) {
  if (n < kMinimumBuckets) n = kMinimumBuckets;
  return newl2(n + 1, DagTypeBits(HASHTAB));
}

Word *search(Word k, DAG t) {
  DAG bucket = (DAG)*FindBucketSlot(t, k);
  if (bucket == nullptr) return NotFoundPair();
  for (Word *p = bucket + 1; *p != 0; p += 2)
    if (*p == k) return p;
  return NotFoundPair();
}

// Rebuilds the classic table t in place as a DynHash holding the same pairs.
// The DynHash is built apart first, so that an allocation failure on the way
// leaves the classic table whole; the node is rewritten only at the end, with
// nothing allocated between the disposal of the buckets and the new header.
static void ConvertToDynHash(DAG t) {
  Word header = t[0];
  Word length = DagLength(t);
  DAG built = DynHashNew(length >= kWideDirectoryTableWords ? kWideDirectoryTableWords : 0,
                         (header & kRawKeysBit) != 0);
  for (Word i = 1; i < length; i++) {
    DAG bucket = (DAG)t[i];
    if (bucket == nullptr) continue;
    for (Word *p = bucket + 1; *p != 0; p += 2) DynHashInsert(built, p[0], p[1]);
  }
  _ThreadLocalData *state = CurrentThreadState();
  for (Word i = 1; i < length; i++)
    if (t[i] != 0) dispose((DAG)t[i], DagLength((DAG)t[i]), state);
  ShrinkDag(t, length, 4);
  // The node stays where it is, and so does its membership of the protected
  // set: the protected bit must stay with it, or a later dispose would leave
  // the set pointing at a freed block.
  t[0] = built[0] | (header & (kRawKeysBit | kIteratingBit | kPendingValuesBit | kWeakRuleMask | kProtectedBit));
  t[1] = built[1];
  t[2] = built[2];
  t[3] = built[3];
  dispose(built, 4, state);
}

static Word *AddToDynHash(DAG t, Word k, Word v, AddMode mode) {
  switch (mode) {
    case kAppendBlind:
      return DynHashInsert(t, k, v);
    case kReplaceValue:
      return DynHashInsertUnique(t, k, v);
    case kKeepValue: {
      Word *pair = DynHashSearch(t, k);
      return Found(pair) ? pair : DynHashInsert(t, k, v);
    }
  }
  return NotFoundPair();
}

// The three add operations differ only in what they do with a present key.
// Growth (and the hand-over) comes before the guard of bit 44, so a refused
// insert may leave a grown bucket behind.
static Word *AddPair(DAG t, Word k, Word v, AddMode mode) {
  Word *slot = FindBucketSlot(t, k);
  DAG bucket = (DAG)*slot;
  if (bucket == nullptr) {
    if (IsIterating(t)) KernelException(kInsertWhileIteratingMessage);
    bucket = NewClassicBucket(t, k, v);
    *slot = (Word)bucket;
    return bucket + 1;
  }
  Word length = DagLength(bucket);
  if (bucket[length - 4] != 0) {
    if (length > kHandOverBucketWords) {
      ConvertToDynHash(t);
      return AddToDynHash(t, k, v, mode);
    }
    bucket = GrowDag(bucket, length / 10 * 2 + 10);
    bucket[0] |= t[0] & kRawKeysBit;
    *slot = (Word)bucket;
  }
  Word *p = bucket + 1;
  if (mode != kAppendBlind) {
    for (; *p != 0; p += 2) {
      if (*p == k) {
        if (mode == kReplaceValue) p[1] = v;
        return p;
      }
    }
  } else {
    while (*p != 0) p += 2;
  }
  if (IsIterating(t)) KernelException(kInsertWhileIteratingMessage);
  p[0] = k;
  p[1] = v;
  return p;
}

Word *hashinsert(Word k, Word v, DAG t) { return AddPair(t, k, v, kAppendBlind); }
Word *HashReplace(Word k, Word v, DAG t) { return AddPair(t, k, v, kReplaceValue); }
Word *HashInsertIfAbsent(Word k, Word v, DAG t) { return AddPair(t, k, v, kKeepValue); }

// The pair after the last one in use, i.e. the first free pair of a bucket.
static inline Word *FindEndOfPairs(DAG bucket) {
  Word *p = bucket + 1;
  while (*p != 0) p += 2;
  return p;
}

// Closes the gap at pair p by moving the bucket's last pair into it.
static inline void RemovePairAt(DAG bucket, Word *p) {
  Word *last = FindEndOfPairs(bucket) - 2;
  p[0] = last[0];
  p[1] = last[1];
  last[0] = 0;
  last[1] = 0;
}

void HashDelete(Word k, DAG t) {
  DAG bucket = (DAG)*FindBucketSlot(t, k);
  if (bucket == nullptr) return;
  // The scan goes on to the end: a key added twice by hashinsert leaves no pair behind.
  Word *p = bucket + 1;
  while (*p != 0) {
    if (*p != k) {
      p += 2;
      continue;
    }
    if (IsIterating(t)) KernelException(kDeleteWhileIteratingMessage);
    RemovePairAt(bucket, p);
  }
}

Word HashRemove(Word k, DAG t) {
  Word *p = search(k, t);
  if (!Found(p)) return kNotFound;
  if (IsIterating(t)) KernelException(kDeleteWhileIteratingMessage);
  Word value = p[1];
  RemovePairAt((DAG)*FindBucketSlot(t, k), p);
  return value;
}

void clearhash(DAG t, int disposeFlag) {
  Word length = DagLength(t);
  _ThreadLocalData *state = disposeFlag ? CurrentThreadState() : nullptr;
  for (Word i = 1; i < length; i++) {
    DAG bucket = (DAG)t[i];
    if (bucket == nullptr) continue;
    if (disposeFlag) {
      t[i] = 0;
      dispose(bucket, DagLength(bucket), state);
    } else {
      for (Word j = 1; j < DagLength(bucket); j++) bucket[j] = 0;
    }
  }
}

int64_t CountHashEntries(DAG t) {
  int64_t count = 0;
  Word length = DagLength(t);
  for (Word i = 1; i < length; i++) {
    DAG bucket = (DAG)t[i];
    if (bucket == nullptr) continue;
    for (Word *p = bucket + 1; *p != 0; p += 2) count++;
  }
  return count;
}

DAG CopyHashTable(DAG t) {
  Word raw = t[0] & kRawKeysBit;
  DAG copy = ShallowCopyDag(t);
  copy[0] |= raw;
  Word length = DagLength(t);
  for (Word i = 1; i < length; i++) {
    if (t[i] == 0) continue;
    DAG bucket = ShallowCopyDag((DAG)t[i]);
    bucket[0] |= raw;
    copy[i] = (Word)bucket;
  }
  return copy;
}

void DisposeHashTable(DAG t) {
  _ThreadLocalData *state = CurrentThreadState();
  Word length = DagLength(t);
  for (Word i = 1; i < length; i++)
    if (t[i] != 0) dispose((DAG)t[i], DagLength((DAG)t[i]), state);
  dispose(t, length, state);
}

void HashFilter(DAG t, PairFilter keep, void *data) {
  Word length = DagLength(t);
  for (Word i = 1; i < length; i++) {
    DAG bucket = (DAG)t[i];
    if (bucket == nullptr) continue;
    Word *p = bucket + 1;
    while (*p != 0) {
      if (keep(p[0], p[1], data))
        p += 2;
      else
        RemovePairAt(bucket, p);  // the moved pair is tested next
    }
  }
}

// ---------------------------------------------------------------------------
// Classic iteration: state {slot, pair word index, table}; {-1, -1, null} at the end
// ---------------------------------------------------------------------------

static inline void EndClassicIteration(Word *state) {
  state[0] = (Word)-1;
  state[1] = (Word)-1;
  state[2] = 0;
}

// Stands at the first pair of the first non-empty bucket from slot on.
static Word *SettleClassicIteration(DAG t, Word slot, Word *state) {
  Word length = DagLength(t);
  for (; slot < length; slot++) {
    DAG bucket = (DAG)t[slot];
    if (bucket != nullptr && bucket[1] != 0) {
      state[0] = slot;
      state[1] = 1;
      state[2] = (Word)t;
      return bucket + 1;
    }
  }
  EndClassicIteration(state);
  return nullptr;
}

int HashIterStart(DAG t, Word *state) { return SettleClassicIteration(t, 1, state) != nullptr; }

Word *HashIterCurrent(Word *state) {
  DAG t = (DAG)state[2];
  if (t == nullptr) return nullptr;
  return (DAG)t[state[0]] + state[1];
}

Word *HashIterNext(Word *state) {
  DAG t = (DAG)state[2];
  if (t == nullptr) return nullptr;
  DAG bucket = (DAG)t[state[0]];
  Word next = state[1] + 2;
  if (next < DagLength(bucket) && bucket[next] != 0) {
    state[1] = next;
    return bucket + next;
  }
  return SettleClassicIteration(t, state[0] + 1, state);
}

// ---------------------------------------------------------------------------
// Operations over any kind. The kind is read at every call: a classic table
// turns into a DynHash in place during an insert.
// ---------------------------------------------------------------------------

Word *TableSearch(DAG t, Word k) {
  switch (TableKindOf(t)) {
    case kClassicTable: return search(k, t);
    case kDynHashTable: return DynHashSearch(t, k);
    default: return CacheSearch(t, k);
  }
}

Word *TableInsert(DAG t, Word k, Word v) {
  switch (TableKindOf(t)) {
    case kClassicTable: return hashinsert(k, v, t);
    case kDynHashTable: return DynHashInsert(t, k, v);
    default: return CacheInsert(t, k, v);
  }
}

Word *TableReplace(DAG t, Word k, Word v) {
  switch (TableKindOf(t)) {
    case kClassicTable: return HashReplace(k, v, t);
    case kDynHashTable: return DynHashInsertUnique(t, k, v);
    default: return CacheInsert(t, k, v);
  }
}

Word TableRemove(DAG t, Word k) {
  switch (TableKindOf(t)) {
    case kClassicTable: return HashRemove(k, t);
    case kDynHashTable: return DynHashRemove(t, k);
    default: return CacheRemove(t, k);
  }
}

void TableDelete(DAG t, Word k) {
  switch (TableKindOf(t)) {
    case kClassicTable: HashDelete(k, t); break;
    case kDynHashTable: DynHashDelete(t, k); break;
    default: CacheDelete(t, k); break;
  }
}

int64_t TableCount(DAG t) {
  switch (TableKindOf(t)) {
    case kClassicTable: return CountHashEntries(t);
    case kDynHashTable: return DynHashCount(t);
    default: return CacheCount(t);
  }
}

void TableClear(DAG t, int disposeFlag) {
  switch (TableKindOf(t)) {
    case kClassicTable: clearhash(t, disposeFlag); break;
    case kDynHashTable: DynHashClear(t, disposeFlag); break;
    default: CacheClear(t, disposeFlag); break;
  }
}

DAG TableCopy(DAG t) {
  switch (TableKindOf(t)) {
    case kClassicTable: return CopyHashTable(t);
    case kDynHashTable: return DynHashCopy(t);
    default: return CacheCopy(t);
  }
}

void TableDispose(DAG t) {
  switch (TableKindOf(t)) {
    case kClassicTable: DisposeHashTable(t); break;
    case kDynHashTable: DynHashDispose(t); break;
    default: CacheDispose(t); break;
  }
}

void TableFilter(DAG t, PairFilter keep, void *data) {
  switch (TableKindOf(t)) {
    case kClassicTable: HashFilter(t, keep, data); break;
    case kDynHashTable: DynHashFilter(t, keep, data); break;
    default: CacheFilter(t, keep, data); break;
  }
}

int StartTableIteration(DAG table, TableIterator *it) {
  it->kind = table[0] & kTableKindMask;
  switch (TableKind(it->kind >> kTableKindShift)) {
    case kClassicTable: return HashIterStart(table, it->state);
    case kDynHashTable: return DynHashIterStart(table, it->state);
    default: return CacheIterStart(table, it->state);
  }
}

Word *TableIterCurrent(TableIterator *it) {
  switch (TableKind(it->kind >> kTableKindShift)) {
    case kClassicTable: return HashIterCurrent(it->state);
    case kDynHashTable: return DynHashIterCurrent(it->state);
    default: return CacheIterCurrent(it->state);
  }
}

Word *TableIterNext(TableIterator *it) {
  switch (TableKind(it->kind >> kTableKindShift)) {
    case kClassicTable: return HashIterNext(it->state);
    case kDynHashTable: return DynHashIterNext(it->state);
    default: return CacheIterNext(it->state);
  }
}

// The key of the first pair, in iteration order, whose value passes matches;
// without one, null, with the number of pairs visited in *count when asked.
template <class Matches>
static DAG FindKeyWhere(DAG table, int64_t *count, Matches matches) {
  TableIterator it;
  int64_t visited = 0;
  if (StartTableIteration(table, &it)) {
    for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) {
      if (matches(p[1])) return (DAG)p[0];
      visited++;
    }
  }
  if (count != nullptr) *count = visited;
  return nullptr;
}

DAG FindKeyByValue(DAG table, Word value, int64_t *count) {
  return FindKeyWhere(table, count, [value](Word v) { return v == value; });
}

DAG FindKeyByType(DAG table, DAG type, int64_t *count) {
  return FindKeyWhere(table, count, [type](Word v) { return CheckType((DAG)v, type) != 0; });
}

static inline bool AreValuesEqual(Word a, Word b, _ThreadLocalData *state) {
  return CompareValuesForEquality((DAG)a, (DAG)b, state) != 0;
}

static inline bool IsEmptyBucket(DAG bucket) { return bucket == nullptr || bucket[1] == 0; }

// Two classic tables of one length, bucket by bucket. A match in b's bucket is
// moved forward to the first unmatched place, so that each pair of a searches
// only what is left; b's contents never change, only their order.
static bool AreClassicTablesEqual(DAG a, DAG b, _ThreadLocalData *state) {
  for (Word i = DagLength(a) - 1; i >= 1; i--) {
    DAG ba = (DAG)a[i], bb = (DAG)b[i];
    bool emptyA = IsEmptyBucket(ba), emptyB = IsEmptyBucket(bb);
    if (emptyA || emptyB) {
      if (emptyA != emptyB) return false;
      continue;
    }
    Word *endA = FindEndOfPairs(ba), *endB = FindEndOfPairs(bb);
    if (endA - ba != endB - bb) return false;
    Word *unmatched = bb + 1;
    for (Word *p = ba + 1; p < endA; p += 2) {
      Word *q = unmatched;
      while (q < endB && !(q[0] == p[0] && AreValuesEqual(p[1], q[1], state))) q += 2;
      if (q == endB) return false;
      Word key = q[0], value = q[1];
      q[0] = unmatched[0];
      q[1] = unmatched[1];
      unmatched[0] = key;
      unmatched[1] = value;
      unmatched += 2;
    }
  }
  return true;
}

int AreHashTablesEqual(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (TableKindOf(a) == kClassicTable && TableKindOf(b) == kClassicTable &&
      DagLength(a) == DagLength(b))
    return AreClassicTablesEqual(a, b, state);
  // Any other pairing: b's pairs are struck out of a copy of a, which must end empty.
  DAG copy = TableCopy(a);
  TableIterator it;
  if (StartTableIteration(b, &it)) {
    for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) {
      Word removed = TableRemove(copy, p[0]);
      if (removed != kNotFound && AreValuesEqual(removed, p[1], state)) continue;
      if (TableKindOf(copy) != kCacheTable) return 0;
      if (CacheRemovePermanent(copy, p[0]) != p[1]) return 0;
    }
  }
  return TableCount(copy) == 0;
}

int64_t FindInExpseq(DAG s, DAG x) {
  if (!IsType(s, EXPSEQ)) return s == x ? 1 : 0;
  Word length = DagLength(s);
  for (Word i = 1; i < length; i++)
    if (DagOp(s, i) == x) return (int64_t)i;
  return 0;
}
