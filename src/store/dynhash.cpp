// DynHash tables: an extendible-hashing trie of directories (HASHTAB nodes of
// kind 1) over 128-word HASH buckets. A full bucket is split, nesting a one-bit
// directory or doubling its directory, so that growth stays local.
#include "eval/errors.h"
#include "store/dag.h"

// A bucket as made: header, t, u, 62 pairs and the closing zero word.
constexpr Word kBucketWords = 128;
// With no hash bits left to split on, a bucket grows by this many words (62 pairs).
constexpr Word kExhaustedBucketGrowth = 124;
// The last scramble bit a split can use: bit 63 of a scramble is always 0.
constexpr int64_t kLastSplitBit = 62;
// No directory lies this deep, since splits stop at kLastSplitBit; reaching one is a corrupt trie.
constexpr int64_t kMaxConsumedBits = 64;
// Directory widths of a new table: 4 slots, or 1,024 for a large size hint.
constexpr int64_t kSmallDirectoryBits = 2;
constexpr int64_t kWideDirectoryBits = 10;
constexpr Word kWideSizeHint = 1024;

static const char kMsgInternalStructure[] =
    "Internal Data Structure Error.  This is a bug, please report it.";

constexpr Word kDynKindBits = Word(kDynHashTable) << kTableKindShift;

// Iterator state layout: the directory at each depth, the slot word index at
// each depth, the pair offset from word 3 of the current bucket, the depth.
constexpr int kIterDepths = 65;
constexpr int kIterIndexBase = kIterDepths;
constexpr int kIterOffset = 2 * kIterDepths;
constexpr int kIterDepth = 2 * kIterDepths + 1;
static_assert(kIterDepth < (int)(sizeof(TableIterator::state) / sizeof(Word)));

// ---- Field access ----

static inline bool IsDirectory(DAG e) { return HeaderType(e[0]) == HASHTAB; }
static inline int64_t GetDirectoryBits(DAG d) { return ImmediateValue(DagOp(d, 1)); }
static inline int64_t GetDirectoryNested(DAG d) { return ImmediateValue(DagOp(d, 2)); }
static inline DAG GetDirectorySlots(DAG d) { return DagOp(d, 3); }
static inline void SetDirectoryNested(DAG d, int64_t n) { DagOp(d, 2) = ImmediateInt(n); }
static inline int64_t GetBucketBits(DAG e) { return ImmediateValue(DagOp(e, 1)); }
static inline void SetBucketBits(DAG e, int64_t t) { DagOp(e, 1) = ImmediateInt(t); }
static inline Word GetBucketUsed(DAG e) { return (Word)ImmediateValue(DagOp(e, 2)); }
static inline void SetBucketUsed(DAG e, Word u) { DagOp(e, 2) = ImmediateInt((int64_t)u); }
static inline bool HasBucketRoom(DAG e) { return GetBucketUsed(e) < DagLength(e) - 4; }
// Entry of 0-based index i.
static inline DAG &AccessSlot(DAG slots, Word i) { return DagOp(slots, i + 1); }
// A bucket shared by several slots is visited at the smallest of them only.
static inline bool OwnsBucket(Word index, DAG e) { return index < (Word(1) << GetBucketBits(e)); }

// The scramble with the consumed bits shifted out; bits past 63 repeat bit 63, which is 0.
static inline Word ShiftOutConsumedBits(int64_t h, int64_t consumed) {
  return consumed >= 63 ? Word(h >> 63) : Word(h >> consumed);
}
static inline Word SelectSlotIndex(DAG d, Word bits) { return bits & ((Word(1) << GetDirectoryBits(d)) - 1); }

static DAG NewBucket(Word raw, int64_t t) {
  DAG e = newl2(kBucketWords, DagTypeBits(HASH));
  e[0] |= kDynKindBits | raw;
  SetBucketBits(e, t);
  SetBucketUsed(e, 0);
  return e;
}

static DAG NewSlots(int64_t bits) { return newl2((Word(1) << bits) + 1, DagTypeBits(EXPSEQ)); }

static DAG NewDirectory(Word raw, int64_t bits, int64_t nested, DAG slots) {
  DAG d = newl2(4, DagTypeBits(HASHTAB));
  d[0] |= kDynKindBits | raw;
  DagOp(d, 1) = ImmediateInt(bits);
  DagOp(d, 2) = ImmediateInt(nested);
  DagOp(d, 3) = slots;
  return d;
}

DAG DynHashNew(Word sizeHint, int rawKeys) {
  Word raw = rawKeys ? kRawKeysBit : 0;
  int64_t bits = sizeHint < kWideSizeHint ? kSmallDirectoryBits : kWideDirectoryBits;
  DAG slots = NewSlots(bits);
  for (Word i = 0; i < (Word(1) << bits); i++) AccessSlot(slots, i) = NewBucket(raw, bits);
  return NewDirectory(raw, bits, 0, slots);
}

// ---- Walking down to a key's bucket ----

static DAG FindBucket(DAG t, int64_t h) {
  DAG d = t;
  int64_t c = 0;
  for (;;) {
    DAG e = AccessSlot(GetDirectorySlots(d), SelectSlotIndex(d, ShiftOutConsumedBits(h, c)));
    if (!IsDirectory(e)) return e;
    c += GetDirectoryBits(d);
    d = e;
  }
}

static inline Word *FindInBucket(DAG e, Word k) {
  for (Word *p = e + 3; *p != 0; p += 2)
    if (*p == k) return p;
  return nullptr;
}

Word *DynHashSearch(DAG t, Word k) {
  Word *p = FindInBucket(FindBucket(t, ScrambleKey(k)), k);
  return p ? p : NotFoundPair();
}

// Moves e's last pair into the place of pair p.
static inline void RemoveBucketPair(DAG e, Word *p) {
  Word u = GetBucketUsed(e) - 2;
  Word *last = e + 3 + u;
  p[0] = last[0];
  p[1] = last[1];
  last[0] = 0;
  last[1] = 0;
  SetBucketUsed(e, u);
}

static inline Word *AppendBucketPair(DAG e, Word k, Word v) {
  Word u = GetBucketUsed(e);
  Word *p = e + 3 + u;
  p[0] = k;
  p[1] = v;
  p[2] = 0;
  SetBucketUsed(e, u + 2);
  return p;
}

// ---- Splitting a full bucket ----

// Deals the pairs of e whose scramble has bit s set into f.
static void Redistribute(DAG e, DAG f, int64_t s) {
  Word *p = e + 3;
  while (p < e + 3 + GetBucketUsed(e)) {
    if (ShiftOutConsumedBits(ScrambleKey(p[0]), s) & 1) {
      AppendBucketPair(f, p[0], p[1]);
      RemoveBucketPair(e, p);  // the moved pair is examined next
    } else {
      p += 2;
    }
  }
}

// One half of the nested directory x (half 0: x's even indexes, half 1: odd),
// as the entry that takes its place in a doubled parent: the bucket itself when
// the half is one shared bucket, else a new directory of one bit less. Only
// allocates; bucket bit counts are settled by SettleHalf once nothing can fail.
static DAG BuildHalf(DAG x, Word half) {
  DAG xs = GetDirectorySlots(x);
  int64_t bits = GetDirectoryBits(x) - 1;
  Word n = Word(1) << bits;
  DAG first = AccessSlot(xs, half), second = AccessSlot(xs, half + 2);
  if (first == second) return first;
  DAG slots = NewSlots(bits);
  int64_t nested = 0;
  for (Word j = 0; j < n; j++) {
    DAG entry = AccessSlot(xs, 2 * j + half);
    AccessSlot(slots, j) = entry;
    if (IsDirectory(entry)) nested++;
  }
  return NewDirectory(x[0] & kRawKeysBit, bits, nested, slots);
}

// A half placed by BuildHalf: a lone bucket takes the parent's new width, and
// in a new half directory each bucket gives up the bit its parent now consumes
// (once, at its owner slot: later slots see the lowered count and skip it).
static void SettleHalf(DAG placed, int64_t newBits) {
  if (!IsDirectory(placed)) {
    SetBucketBits(placed, newBits);
    return;
  }
  DAG slots = GetDirectorySlots(placed);
  Word n = Word(1) << GetDirectoryBits(placed);
  for (Word j = 0; j < n; j++) {
    DAG entry = AccessSlot(slots, j);
    if (IsDirectory(entry)) continue;
    int64_t t = GetBucketBits(entry);
    if (t > 0 && j < (Word(1) << (t - 1))) SetBucketBits(entry, t - 1);
  }
}

// Doubles directory d, whose bucket at index `index` is full and held by that
// slot alone. Nested directories one level down are dissolved (one bit) or
// halved, since d now consumes their first bit. Every allocation happens before
// the first change to the table, so running out of memory leaves it whole.
static void DoubleDirectory(DAG d, Word index, int64_t c) {
  Word raw = d[0] & kRawKeysBit;
  int64_t bits = GetDirectoryBits(d), newBits = bits + 1;
  Word size = Word(1) << bits;
  DAG old = GetDirectorySlots(d);
  DAG e = AccessSlot(old, index);
  DAG slots = NewSlots(newBits);
  for (Word i = 0; i < size; i++) {
    DAG entry = AccessSlot(old, i);
    if (!IsDirectory(entry)) {
      AccessSlot(slots, i) = entry;
      AccessSlot(slots, i + size) = entry;
    } else if (GetDirectoryBits(entry) == 1) {
      AccessSlot(slots, i) = AccessSlot(GetDirectorySlots(entry), 0);
      AccessSlot(slots, i + size) = AccessSlot(GetDirectorySlots(entry), 1);
    } else {
      AccessSlot(slots, i) = BuildHalf(entry, 0);
      AccessSlot(slots, i + size) = BuildHalf(entry, 1);
    }
  }
  DAG f = NewBucket(raw, newBits);

  // Nothing below allocates.
  _ThreadLocalData *state = CurrentThreadState();
  int64_t nested = GetDirectoryNested(d);
  for (Word i = 0; i < size; i++) {
    DAG x = AccessSlot(old, i);
    if (!IsDirectory(x)) continue;
    nested--;
    bool dissolved = GetDirectoryBits(x) == 1;
    for (Word placedAt : {i, i + size}) {
      DAG placed = AccessSlot(slots, placedAt);
      if (dissolved) {
        if (IsDirectory(placed))
          nested++;
        else
          SetBucketBits(placed, newBits);
      } else {
        if (IsDirectory(placed)) nested++;
        SettleHalf(placed, newBits);
      }
    }
    dispose(GetDirectorySlots(x), DagLength(GetDirectorySlots(x)), state);
    dispose(x, DagLength(x), state);
  }
  AccessSlot(slots, index + size) = f;
  SetBucketBits(e, newBits);
  DagOp(d, 3) = slots;
  DagOp(d, 1) = ImmediateInt(newBits);
  SetDirectoryNested(d, nested);
  dispose(old, DagLength(old), state);
  Redistribute(e, f, c + bits);
}

// Splits the full bucket at index `index` of directory d, c hash bits having
// been consumed above d.
static void SplitBucket(DAG d, Word index, int64_t c) {
  Word raw = d[0] & kRawKeysBit;
  DAG slots = GetDirectorySlots(d);
  DAG e = AccessSlot(slots, index);
  int64_t bits = GetDirectoryBits(d), t = GetBucketBits(e);
  Word size = Word(1) << bits;

  if (c > kLastSplitBit) {
    // Keys this deep share their whole scramble and cannot be told apart. A
    // moved bucket replaces e in every slot that holds it, in case e is shared.
    DAG grown = GrowDag(e, kExhaustedBucketGrowth);
    if (grown != e)
      for (Word i = 0; i < size; i++)
        if (AccessSlot(slots, i) == e) AccessSlot(slots, i) = grown;
    return;
  }

  if (t < bits) {
    // e is shared: the slots whose index has bit t set go over to f.
    DAG f = NewBucket(raw, t + 1);
    Word step = Word(1) << (t + 1);
    for (Word i = (index & ((Word(1) << t) - 1)) + (Word(1) << t); i < size; i += step)
      AccessSlot(slots, i) = f;
    SetBucketBits(e, t + 1);
    Redistribute(e, f, c + t);
    return;
  }

  int64_t nested = GetDirectoryNested(d);
  if (size >= 2 && 2 * nested < (int64_t)size) {
    // A one-bit directory takes e's place and consumes the next bit.
    DAG f = NewBucket(raw, 1);
    DAG xs = NewSlots(1);
    AccessSlot(xs, 0) = e;
    AccessSlot(xs, 1) = f;
    DAG x = NewDirectory(raw, 1, 0, xs);
    SetBucketBits(e, 1);
    AccessSlot(slots, index) = x;
    SetDirectoryNested(d, nested + 1);
    Redistribute(e, f, c + bits);
    return;
  }

  DoubleDirectory(d, index, c);
}

// Shared by DynHashInsert and DynHashInsertUnique: the latter first looks for k.
static Word *InsertPair(DAG t, Word k, Word v, bool unique) {
  int64_t h = ScrambleKey(k);
  DAG d = t;
  int64_t c = 0;
  for (;;) {
    Word i = SelectSlotIndex(d, ShiftOutConsumedBits(h, c));
    DAG e = AccessSlot(GetDirectorySlots(d), i);
    if (IsDirectory(e)) {
      if (c >= kMaxConsumedBits) KernelException(kMsgInternalStructure);
      c += GetDirectoryBits(d);
      d = e;
      continue;
    }
    if (unique) {
      Word *p = FindInBucket(e, k);
      if (p != nullptr) {
        p[1] = v;
        return p;
      }
    }
    if (HasBucketRoom(e)) {
      if (t[0] & kIteratingBit) KernelException(kInsertWhileIteratingMessage);
      return AppendBucketPair(e, k, v);
    }
    // The split may widen d; the walk resumes at d itself.
    SplitBucket(d, i, c);
  }
}

Word *DynHashInsert(DAG t, Word k, Word v) { return InsertPair(t, k, v, false); }
Word *DynHashInsertUnique(DAG t, Word k, Word v) { return InsertPair(t, k, v, true); }

Word DynHashRemove(DAG t, Word k) {
  DAG e = FindBucket(t, ScrambleKey(k));
  Word *p = FindInBucket(e, k);
  if (p == nullptr) return kNotFound;
  if (t[0] & kIteratingBit) KernelException(kDeleteWhileIteratingMessage);
  Word value = p[1];
  RemoveBucketPair(e, p);
  return value;
}

void DynHashDelete(DAG t, Word k) { DynHashRemove(t, k); }

// ---- Whole-table walks (each bucket at its owner slot only) ----

static int64_t CountDirectory(DAG d) {
  DAG slots = GetDirectorySlots(d);
  Word size = Word(1) << GetDirectoryBits(d);
  int64_t count = 0;
  for (Word i = 0; i < size; i++) {
    DAG e = AccessSlot(slots, i);
    if (IsDirectory(e))
      count += CountDirectory(e);
    else if (OwnsBucket(i, e))
      count += (int64_t)GetBucketUsed(e) / 2;
  }
  return count;
}

int64_t DynHashCount(DAG t) { return CountDirectory(t); }

// Disposes every bucket and nested directory below d and d's slot sequence.
// The slots are taken from the last: a shared bucket's owner is its lowest
// slot, so every other slot that holds it reads its header before it is freed.
static void DisposeDirectoryContents(DAG d, _ThreadLocalData *state) {
  DAG slots = GetDirectorySlots(d);
  Word size = Word(1) << GetDirectoryBits(d);
  for (Word i = size; i-- > 0;) {
    DAG e = AccessSlot(slots, i);
    if (IsDirectory(e)) {
      DisposeDirectoryContents(e, state);
      dispose(e, DagLength(e), state);
    } else if (OwnsBucket(i, e)) {
      dispose(e, DagLength(e), state);
    }
  }
  dispose(slots, DagLength(slots), state);
}

void DynHashClear(DAG t, int disposeFlag) {
  Word raw = t[0] & kRawKeysBit;
  DAG slots = NewSlots(0);
  AccessSlot(slots, 0) = NewBucket(raw, 0);
  if (disposeFlag) DisposeDirectoryContents(t, CurrentThreadState());
  DagOp(t, 1) = ImmediateInt(0);
  DagOp(t, 2) = ImmediateInt(0);
  DagOp(t, 3) = slots;
}

void DynHashDispose(DAG t) {
  _ThreadLocalData *state = CurrentThreadState();
  DisposeDirectoryContents(t, state);
  dispose(t, DagLength(t), state);
}

// The deletion guard of bit 44 covers only the buckets of the top directory.
static void FilterDirectory(DAG t, DAG d, PairFilter keep, void *data) {
  DAG slots = GetDirectorySlots(d);
  Word size = Word(1) << GetDirectoryBits(d);
  for (Word i = 0; i < size; i++) {
    DAG e = AccessSlot(slots, i);
    if (IsDirectory(e)) {
      FilterDirectory(t, e, keep, data);
      continue;
    }
    if (!OwnsBucket(i, e)) continue;
    Word *p = e + 3;
    while (p < e + 3 + GetBucketUsed(e)) {
      if (keep(p[0], p[1], data)) {
        p += 2;
        continue;
      }
      if (d == t && (t[0] & kIteratingBit)) KernelException(kDeleteWhileIteratingMessage);
      RemoveBucketPair(e, p);  // the moved pair is tested next
    }
  }
}

void DynHashFilter(DAG t, PairFilter keep, void *data) { FilterDirectory(t, t, keep, data); }

// ---- Iteration: depth-first, slot indexes ascending, pairs in bucket order ----

static inline DAG &AccessIterDirectory(Word *state, Word depth) { return reinterpret_cast<DAG &>(state[depth]); }
static inline Word &AccessIterIndex(Word *state, Word depth) { return state[kIterIndexBase + depth]; }

static void EndDynIteration(Word *state) {
  state[kIterDepth] = 0;
  AccessIterDirectory(state, 0) = nullptr;
  AccessIterIndex(state, 0) = (Word)-1;
}

static inline DAG GetIterBucket(Word *state) {
  Word depth = state[kIterDepth];
  return AccessSlot(GetDirectorySlots(AccessIterDirectory(state, depth)), AccessIterIndex(state, depth) - 1);
}

// From the slot the state stands at (not yet examined), finds the first pair
// of an owned, non-empty bucket, climbing and descending as needed.
static Word *SettleDynIteration(Word *state) {
  Word depth = state[kIterDepth];
  for (;;) {
    DAG d = AccessIterDirectory(state, depth);
    Word slot = AccessIterIndex(state, depth);
    if (slot > (Word(1) << GetDirectoryBits(d))) {
      if (depth == 0) {
        EndDynIteration(state);
        return nullptr;
      }
      depth--;
      AccessIterIndex(state, depth)++;
      continue;
    }
    DAG e = AccessSlot(GetDirectorySlots(d), slot - 1);
    if (IsDirectory(e)) {
      depth++;
      AccessIterDirectory(state, depth) = e;
      AccessIterIndex(state, depth) = 1;
      continue;
    }
    if (OwnsBucket(slot - 1, e) && GetBucketUsed(e) > 0) {
      state[kIterDepth] = depth;
      state[kIterOffset] = 0;
      return e + 3;
    }
    AccessIterIndex(state, depth)++;
  }
}

int DynHashIterStart(DAG t, Word *state) {
  state[kIterDepth] = 0;
  AccessIterDirectory(state, 0) = t;
  AccessIterIndex(state, 0) = 1;
  return SettleDynIteration(state) != nullptr;
}

Word *DynHashIterCurrent(Word *state) {
  if (AccessIterDirectory(state, 0) == nullptr) return nullptr;
  return GetIterBucket(state) + 3 + state[kIterOffset];
}

Word *DynHashIterNext(Word *state) {
  if (AccessIterDirectory(state, 0) == nullptr) return nullptr;
  DAG e = GetIterBucket(state);
  Word offset = state[kIterOffset] + 2;
  if (offset < GetBucketUsed(e)) {
    state[kIterOffset] = offset;
    return e + 3 + offset;
  }
  AccessIterIndex(state, state[kIterDepth])++;
  return SettleDynIteration(state);
}

// ---- Copies and comparison ----

DAG DynHashCopy(DAG t) {
  Word wide = (Word(1) << GetDirectoryBits(t)) >= kWideSizeHint ? kWideSizeHint : 0;
  DAG copy = DynHashNew(wide, (t[0] & kRawKeysBit) != 0);
  Word state[kIterDepth + 1];
  if (DynHashIterStart(t, state))
    for (Word *p = DynHashIterCurrent(state); p != nullptr; p = DynHashIterNext(state))
      DynHashInsert(copy, p[0], p[1]);
  return copy;
}

int DynHashEqualEntries(DAG a, DAG b) {
  DAG copy = DynHashCopy(a);
  Word state[kIterDepth + 1];
  int equal = 1;
  if (DynHashIterStart(b, state)) {
    for (Word *p = DynHashIterCurrent(state); p != nullptr; p = DynHashIterNext(state)) {
      if (DynHashRemove(copy, p[0]) == kNotFound) {
        equal = 0;
        break;
      }
    }
  }
  if (equal) equal = DynHashCount(copy) == 0;
  DynHashDispose(copy);
  return equal;
}
