// The Cache kind of table: bounded memo tables whose rows keep the four most
// recent temporary pairs and a bucket of permanent pairs; the CacheList that
// finds every Cache made by CacheNew; the clearing of all caches after a
// collection and the kernel-wide limit that decides when it is due.
//
// A Cache is a HASHTAB of R * 10 + 1 words (R rows, a power of two), kind 2.
// Row r takes words 1 + 10r to 10 + 10r: four temporary pairs packed at the
// front (a key 0 ends them), a stop word that is always 0, and the row's
// permanent bucket (a HASH laid out as a classic bucket) or 0.
#include "eval/errors.h"
#include "eval/eval_internal.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "numbers/numbers.h"
#include "store/dag.h"

constexpr Word kRowWords = 10;
constexpr Word kTemporaryPairs = 4;
constexpr Word kTemporaryWords = 2 * kTemporaryPairs;
constexpr Word kPermanentWord = 9;
// The largest row count whose node length still fits the 32-bit length field.
constexpr int64_t kMaxRows = 429496729;
constexpr Word kNewPermanentBucketWords = 7;
constexpr Word kCacheListBuckets = 256;
constexpr Word kCacheKindBits = Word(kCacheTable) << kTableKindShift;

static const char kMsgCacheSizeTooLarge[] = "integer too large for cache size";

// Not a static root: the list holds its caches weakly (it is registered in
// CacheTableRoots), and a restart makes a fresh one on the fresh heap.
DAG CacheList = nullptr;
void (*CacheListCreationHook)() = nullptr;
KernelMutex CacheListMutex;

static inline Word RowCount(DAG t) { return (DagLength(t) - 1) / kRowWords; }
static inline Word *RowAt(DAG t, Word r) { return t + 1 + kRowWords * r; }
static inline Word *RowOf(DAG t, Word k) { return RowAt(t, (Word)ScrambleKey(k) & (RowCount(t) - 1)); }
static inline Word BucketFlags(DAG t) { return (t[0] & kRawKeysBit) | kCacheKindBits; }
static inline DAG PermanentBucket(Word *row) { return (DAG)row[kPermanentWord]; }

// The number of temporary pairs in use in a row.
static inline Word TemporaryCount(Word *row) {
  Word n = 0;
  while (n < kTemporaryPairs && row[2 * n] != 0) n++;
  return n;
}

// The position (0-3) of k among a row's temporary pairs, or -1.
static inline int64_t TemporaryPosition(Word *row, Word k) {
  for (Word i = 0; i < kTemporaryPairs && row[2 * i] != 0; i++)
    if (row[2 * i] == k) return (int64_t)i;
  return -1;
}

static inline Word *FindInBucket(DAG bucket, Word k) {
  if (bucket == nullptr) return NotFoundPair();
  for (Word *p = bucket + 1; *p != 0; p += 2)
    if (*p == k) return p;
  return NotFoundPair();
}

static inline Word BucketPairCount(DAG bucket) {
  Word n = 0;
  if (bucket != nullptr)
    for (Word *p = bucket + 1; *p != 0; p += 2) n++;
  return n;
}

// ---------------------------------------------------------------------------
// Creation and the CacheList
// ---------------------------------------------------------------------------

DAG CacheNew(int64_t size, int rawKeys) {
  int64_t rows = 1;
  if (size > kMaxRows) KernelException(kMsgCacheSizeTooLarge);
  while (rows < size) rows <<= 1;
  if (rows > kMaxRows) KernelException(kMsgCacheSizeTooLarge);
  DAG t = newl2(Word(rows) * kRowWords + 1, DagTypeBits(HASHTAB));
  t[0] |= kCacheKindBits | (rawKeys ? kRawKeysBit : 0);
  // The list may grow a bucket (or hand over to DynHash) while the lock is
  // held. It is made under the lock too: two first users would each make
  // one, and the Caches entered in the one overwritten would never be cleared.
  RunLocked<MutexRegion>(CacheListMutex, [&] {
    if (CacheList == nullptr) {
      if (CacheListCreationHook != nullptr) CacheListCreationHook();
      InitCacheList(0);
    }
    TableInsert(CacheList, (Word)t, (Word)t);
  });
  return t;
}

void InitCacheList(int restart) {
  (void)restart;
  CacheList = newhashtab(kCacheListBuckets);
  CacheList[0] |= kRawKeysBit;
  // The root lists may or may not have been emptied since the last start.
  RemoveFromRootList(&CacheTableRoots, &CacheList);
  AddToRootList(&CacheTableRoots, &CacheList);
}

// Runs on the collector thread while every kernel thread is stopped: it only
// writes zeros and allocates nothing. The list was pruned of dead caches by
// then, so every value is a live Cache.
void ClearAllCaches() {
  if (CacheList == nullptr) return;
  TableIterator it;
  if (!StartTableIteration(CacheList, &it)) return;
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) {
    DAG cache = (DAG)p[1];
    if (IsType(cache, HASHTAB) && TableKindOf(cache) == kCacheTable) CacheClear(cache, 0);
  }
}

// ---------------------------------------------------------------------------
// Search, insert, remove
// ---------------------------------------------------------------------------

Word *CacheSearch(DAG t, Word k) {
  Word *row = RowOf(t, k);
  int64_t i = TemporaryPosition(row, k);
  if (i == 0) return row;
  if (i > 0) {
    // A hit moves one place towards the front.
    Word *p = row + 2 * i, *q = p - 2;
    Word key = p[0], value = p[1];
    p[0] = q[0];
    p[1] = q[1];
    q[0] = key;
    q[1] = value;
    return q;
  }
  return FindInBucket(PermanentBucket(row), k);
}

Word *CacheInsert(DAG t, Word k, Word v) {
  Word *row = RowOf(t, k);
  // The first place that is free or holds k; in a full row without k the
  // last pair is pushed out.
  Word i = 0;
  while (i < kTemporaryPairs - 1 && row[2 * i] != 0 && row[2 * i] != k) i++;
  for (; i > 0; i--) {
    row[2 * i] = row[2 * i - 2];
    row[2 * i + 1] = row[2 * i - 1];
  }
  row[0] = k;
  row[1] = v;
  return row;
}

Word *CacheInsertPermanent(DAG t, Word k, Word v) {
  Word *row = RowOf(t, k);
  DAG bucket = PermanentBucket(row);
  if (bucket == nullptr) {
    bucket = newl2(kNewPermanentBucketWords, DagTypeBits(HASH));
    bucket[0] |= BucketFlags(t);
    bucket[1] = k;
    bucket[2] = v;
    row[kPermanentWord] = (Word)bucket;
    return bucket + 1;
  }
  Word length = DagLength(bucket);
  if (bucket[length - 4] != 0) {
    bucket = GrowDag(bucket, length / 10 * 2 + 10);
    bucket[0] |= BucketFlags(t);
    row[kPermanentWord] = (Word)bucket;
  }
  Word *p = bucket + 1;
  while (*p != 0 && *p != k) p += 2;
  p[0] = k;
  p[1] = v;
  return p;
}

Word CacheRemove(DAG t, Word k) {
  Word *row = RowOf(t, k);
  int64_t i = TemporaryPosition(row, k);
  if (i < 0) return kNotFound;
  Word value = row[2 * i + 1];
  Word n = TemporaryCount(row);
  for (Word j = Word(i); j + 1 < n; j++) {
    row[2 * j] = row[2 * j + 2];
    row[2 * j + 1] = row[2 * j + 3];
  }
  row[2 * (n - 1)] = 0;
  return value;
}

void CacheDelete(DAG t, Word k) { (void)CacheRemove(t, k); }

Word CacheRemovePermanent(DAG t, Word k) {
  Word *row = RowOf(t, k);
  DAG bucket = PermanentBucket(row);
  Word *p = FindInBucket(bucket, k);
  if (!Found(p)) return kNotFound;
  Word value = p[1];
  Word *last = p;
  while (last[2] != 0) last += 2;
  if (last != p) {
    p[0] = last[0];
    p[1] = last[1];
  }
  last[0] = 0;
  last[1] = 0;
  return value;
}

// ---------------------------------------------------------------------------
// Whole-table operations
// ---------------------------------------------------------------------------

int64_t CacheCount(DAG t) {
  int64_t count = 0;
  for (Word r = 0; r < RowCount(t); r++) {
    Word *row = RowAt(t, r);
    count += (int64_t)(TemporaryCount(row) + BucketPairCount(PermanentBucket(row)));
  }
  return count;
}

// The dispose flag of the other kinds means nothing here: permanent buckets
// always stay.
void CacheClear(DAG t, int disposeFlag) {
  (void)disposeFlag;
  for (Word r = 0; r < RowCount(t); r++) {
    Word *row = RowAt(t, r);
    for (Word i = 0; i < kTemporaryWords; i += 2) row[i] = 0;
  }
}

// A disposed Cache also leaves the CacheList: its block may be handed out
// again before the next collection would prune the pair, and ClearAllCaches
// must never write into whatever node takes its place.
void CacheDispose(DAG t) {
  if (CacheList != nullptr)
    RunLocked<MutexRegion>(CacheListMutex, [&] { TableDelete(CacheList, (Word)t); });
  _ThreadLocalData *state = CurrentThreadState();
  for (Word r = 0; r < RowCount(t); r++) {
    DAG bucket = PermanentBucket(RowAt(t, r));
    if (bucket != nullptr) dispose(bucket, DagLength(bucket), state);
  }
  dispose(t, DagLength(t), state);
}

DAG CacheCopy(DAG t) {
  Word flags = BucketFlags(t);
  DAG copy = ShallowCopyDag(t);
  copy[0] |= flags;
  for (Word r = 0; r < RowCount(t); r++) {
    DAG bucket = PermanentBucket(RowAt(t, r));
    if (bucket == nullptr) continue;
    DAG b = ShallowCopyDag(bucket);
    b[0] |= flags;
    RowAt(copy, r)[kPermanentWord] = (Word)b;
  }
  return copy;
}

void CacheFilter(DAG t, PairFilter keep, void *data) {
  for (Word r = 0; r < RowCount(t); r++) {
    Word *row = RowAt(t, r);
    Word n = TemporaryCount(row), kept = 0;
    for (Word i = 0; i < n; i++) {
      Word key = row[2 * i], value = row[2 * i + 1];
      if (!keep(key, value, data)) continue;
      row[2 * kept] = key;
      row[2 * kept + 1] = value;
      kept++;
    }
    for (Word i = kept; i < n; i++) {
      row[2 * i] = 0;
      row[2 * i + 1] = 0;
    }
  }
}

int64_t CacheRowCount(DAG t) { return (int64_t)RowCount(t); }

// ---------------------------------------------------------------------------
// Iteration: row 0's temporary pairs, row 0's permanent pairs, row 1's ...
// State: {table, start of the current row, current pair (0 at the end)}.
// ---------------------------------------------------------------------------

static Word *Stand(Word *state, Word *row, Word *pair) {
  state[1] = (Word)row;
  state[2] = (Word)pair;
  return pair;
}

// The first pair from the given part on: the row's permanent bucket when
// fromBucket, else its temporary pairs; then the rows after it. Null (and the
// state at its end) past the last row.
static Word *Settle(Word *state, Word *row, bool fromBucket) {
  DAG t = (DAG)state[0];
  Word *end = t + DagLength(t);
  for (; row < end; row += kRowWords, fromBucket = false) {
    if (!fromBucket && row[0] != 0) return Stand(state, row, row);
    DAG bucket = PermanentBucket(row);
    if (bucket != nullptr && bucket[1] != 0) return Stand(state, row, bucket + 1);
  }
  state[2] = 0;
  return nullptr;
}

int CacheIterStart(DAG t, Word *state) {
  state[0] = (Word)t;
  state[1] = (Word)RowAt(t, 0);
  state[2] = 0;
  return Settle(state, RowAt(t, 0), false) != nullptr;
}

Word *CacheIterCurrent(Word *state) { return (Word *)state[2]; }

Word *CacheIterNext(Word *state) {
  Word *p = (Word *)state[2];
  if (p == nullptr) return nullptr;
  Word *row = (Word *)state[1];
  if (p >= row && p < row + kTemporaryWords) {
    if (p + 2 < row + kTemporaryWords && p[2] != 0) return Stand(state, row, p + 2);
    return Settle(state, row, true);
  }
  // In the permanent bucket: its last pair is always free, so p + 2 is inside it.
  if (p[2] != 0) return Stand(state, row, p + 2);
  return Settle(state, row + kRowWords, false);
}

// ---------------------------------------------------------------------------
// Entries and the printable form
// ---------------------------------------------------------------------------

// A key word as an expression: the keys of a raw-key Cache are plain words,
// given as the integer they read as.
static DAG KeyExpression(DAG t, Word k) { return (t[0] & kRawKeysBit) ? NewUnsignedInteger(k) : (DAG)k; }

// One EQUATION key = value per pair that pairsOf lists, rows in order. No
// collection runs while the sequence is built: one that cleared the caches
// would take pairs away between the count and the copy.
template <class PairsOf>
static DAG EntrySequence(DAG t, PairsOf pairsOf) {
  SuspendCollections suspended(CurrentThreadState());
  Word n = 0;
  for (Word r = 0; r < RowCount(t); r++) pairsOf(RowAt(t, r), [&n](Word *) { n++; });
  DAG s = newl2(n + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (Word r = 0; r < RowCount(t); r++)
    pairsOf(RowAt(t, r), [&](Word *p) {
      DagOp(s, i++) = new3(DagTypeBits(EQUATION), KeyExpression(t, p[0]), (DAG)p[1]);
    });
  return s;
}

template <class F>
static void ForTemporaryPairs(Word *row, F f) {
  for (Word i = 0; i < kTemporaryPairs && row[2 * i] != 0; i++) f(row + 2 * i);
}

template <class F>
static void ForPermanentPairs(Word *row, F f) {
  DAG bucket = PermanentBucket(row);
  if (bucket == nullptr) return;
  for (Word *p = bucket + 1; *p != 0; p += 2) f(p);
}

DAG CacheTemporaryEntries(DAG t) {
  return EntrySequence(t, [](Word *row, auto f) { ForTemporaryPairs(row, f); });
}

DAG CachePermanentEntries(DAG t) {
  return EntrySequence(t, [](Word *row, auto f) { ForPermanentPairs(row, f); });
}

// 'part' = [key = value, ...], the name quoted.
static DAG PartEquation(const char *part, DAG entries) {
  return new3(DagTypeBits(EQUATION), new2(DagTypeBits(UNEVAL), naminstall(part)), new2(DagTypeBits(LIST), entries));
}

DAG CacheToFunctionForm(DAG tableNode) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG t = DagOp(tableNode, 3);
  DAG name = naminstall("Cache");
  // A library definition not looked up yet is loaded first (under the
  // library-load lock in multithreaded mode).
  LoadLibraryDefinition(name, state);
  if (NameValue(name) == nullptr) name = naminstall("CACHE");
  DAG indexing = DagOp(tableNode, 1);
  bool hasIndexing = indexing != nullptr && indexing != EmptyExpseq;
  // A search by another thread moves pairs: both parts are read under the
  // table's lock, as every access to a shared Cache is.
  AddressLockRegion lock(t, state);
  DAG temporary = CacheTemporaryEntries(t);
  DAG permanent = CachePermanentEntries(t);
  lock.Release();
  Word n = 1 + (hasIndexing ? 1 : 0) + (DagLength(temporary) > 1 ? 1 : 0) + (DagLength(permanent) > 1 ? 1 : 0);
  DAG args = newl2(n + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  DagOp(args, i++) = NewInteger(4 * CacheRowCount(t));
  if (hasIndexing) DagOp(args, i++) = indexing;
  if (DagLength(temporary) > 1) DagOp(args, i++) = PartEquation("temporary", temporary);
  if (DagLength(permanent) > 1) DagOp(args, i++) = PartEquation("permanent", permanent);
  return newFUNCTION(name, args);
}

// ---------------------------------------------------------------------------
// The cache clear limit (units of 128 words; -1 none), kept with the kernel
// options so that kernelopts and the restart carry see the one value.
// ---------------------------------------------------------------------------

int64_t GetCacheClearLimit() { return KernelOptions.cacheclearlimit; }

void SetCacheClearLimit(DAG x) {
  DAG infinity = naminstall("infinity");
  RunLocked<MutexRegion>(CacheListMutex, [&] {
    if (x == infinity) {
      KernelOptions.cacheclearlimit = -1;
      return;
    }
    bool negative = IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG);
    if (!IsInteger(x) || negative) RaiseStoreError(kMsgPositiveIntegerExpectedForCacheGarbageCollection);
    int fits = 1;
    int64_t v = IsImmediate(x) ? ImmediateValue(x) : IntegerWordValue(x, &fits);
    if (!fits) RaiseStoreError(kMsgIntegerTooLargeForCacheGarbageCollection);
    KernelOptions.cacheclearlimit = v;
  });
}

int CacheClearDue(int64_t heapWords) {
  int64_t limit = GetCacheClearLimit();
  return limit > 0 && (__int128)limit * 128 < (__int128)heapWords;
}
