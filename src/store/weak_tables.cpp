// Tables in the collector, for all three kinds: marking a table in full or only
// its own nodes, the weak decision over the pairs of the RememberList's tables
// after the strong marking, and the pruning of dead values from the registered tables.
#include <cstdio>
#include <cstdlib>

#include "parse/parse.h"
#include "store/heap.h"

// The row layout of a Cache: four temporary pairs, a zero stop word, the
// permanent bucket.
constexpr Word kCacheRowWords = 10;
constexpr Word kCacheTemporaryPairs = 4;
constexpr Word kCachePermanentWord = 9;
// A RememberList made at start-up has this many buckets.
constexpr Word kRememberListBuckets = 128;
static const char kMsgCannotCompactCache[] = "cannot compact a cache";

DAG RememberList = nullptr;
KernelMutex RememberListMutex;

// The name whose procedure's remember table is always held strongly: the
// library loader remembers what it has loaded.
static DAG ReadlibName = nullptr;
KOVRA_STATIC_ROOT(ReadlibName);

WeakPhaseHooks WeakPhase = {nullptr, nullptr, nullptr};

namespace {

// ---- The mark test and the two kinds of mark ----

// Immediates never die, whatever the alive test says of their words (the
// pair rules decide what an immediate key or value means).
inline bool IsAlive(Word w) {
  if (!IsNode((DAG)w)) return true;
  if (((DAG)w)[0] & kProtectedBit) return true;
  if (WeakPhase.isAlive != nullptr) return WeakPhase.isAlive(w) != 0;
  return IsBlockMarked(w) != 0;
}

// Traced: what the node reaches is marked in the drain that follows.
inline void Trace(Word w, ThreadLocalMarkStack *stack) {
  if (!IsNode((DAG)w)) return;
  if (WeakPhase.trace != nullptr)
    WeakPhase.trace((DAG)w, stack);
  else
    MarkDag((DAG)w, stack);
}

// Kept alive without looking inside: the table's own nodes.
inline void SetMark(DAG x) {
  if (!IsNode(x)) return;
  if (WeakPhase.setMark != nullptr) {
    WeakPhase.setMark(x);
    return;
  }
  PageDescriptor *d = FindPageDescriptor(x);
  if (d != nullptr && d->markBytes != nullptr) SetMarkByte((Word)x, d);
}

inline bool IsMarkedNode(DAG x) { return IsNode(x) && IsAlive((Word)x); }

// An argument sequence that nothing else holds is still a live key while
// every node it names is alive.
bool IsKeyAlive(Word k) {
  DAG key = (DAG)k;
  if (!IsNode(key)) return true;
  if (IsAlive(k)) return true;
  if (HeaderType(key[0]) != EXPSEQ) return false;
  bool anyNode = false;
  for (Word i = 1; i < DagLength(key); i++) {
    DAG e = DagOp(key, i);
    if (!IsNode(e)) continue;
    if (!IsAlive((Word)e)) return false;
    anyNode = true;
  }
  return anyNode;
}

// An immediate key is alive, for the weak-key rules too: it can never be
// collected, so a weak_key table keyed by 1 keeps that pair as it keeps a
// pair whose key lives on elsewhere. A value is alive only as a marked node:
// nothing can hold on to an immediate, so an immediate value never keeps
// its pair.
bool KeepsPair(Word k, Word v, Word rule, bool rawKeys) {
  bool valueAlive = IsNode((DAG)v) && IsAlive(v);
  bool keyAlive = rawKeys || IsKeyAlive(k);
  switch (rule) {
    case 1: return keyAlive;
    case 2: return valueAlive;
    case 3: return keyAlive || valueAlive;
    default: return keyAlive && valueAlive;
  }
}

inline Word WeakRuleOf(DAG table) { return (table[0] & kWeakRuleMask) >> kWeakRuleShift; }
inline bool HasRawKeys(DAG node) { return (node[0] & kRawKeysBit) != 0; }

// ---- Classic buckets: pairs from word 1, a key 0 ends them ----

// Decides the pairs from first to the first key 0: a dropped pair's place
// takes the last pair, which is decided next, and the last place is cleared.
// Answers the number of pairs dropped.
template <class Keep, class OnKept>
Word DecidePairs(Word *first, Keep keep, OnKept onKept) {
  Word *end = first;
  while (*end != 0) end += 2;
  Word dropped = 0;
  for (Word *p = first; p < end;) {
    if (keep(p[0], p[1])) {
      onKept(p);
      p += 2;
      continue;
    }
    end -= 2;
    p[0] = end[0];
    p[1] = end[1];
    end[0] = 0;
    end[1] = 0;
    dropped++;
  }
  return dropped;
}

// What a kept pair of a weak table reaches is traced by the last drain.
struct TraceKept {
  ThreadLocalMarkStack *stack;
  bool rawKeys;
  void operator()(Word *p) const {
    if (!rawKeys) Trace(p[0], stack);
    Trace(p[1], stack);
  }
};
inline void KeepQuietly(Word *) {}

// ---- DynHash layout: directory {b, nsub, slots}; bucket {t, u, pairs from word 3} ----

inline bool IsDirectory(DAG e) { return HeaderType(e[0]) == HASHTAB; }
inline Word DirectorySlotCount(DAG d) { return Word(1) << ImmediateValue(DagOp(d, 1)); }
inline DAG DirectorySlots(DAG d) { return DagOp(d, 3); }
inline DAG DirectoryEntry(DAG d, Word i) { return DagOp(DirectorySlots(d), i + 1); }
// A bucket shared by several slots belongs to the one of smallest index.
inline bool OwnsBucket(Word index, DAG e) { return index < (Word(1) << ImmediateValue(DagOp(e, 1))); }
inline Word BucketUsed(DAG e) { return Word(ImmediateValue(DagOp(e, 2))); }
inline void SetBucketUsed(DAG e, Word u) { DagOp(e, 2) = ImmediateInt(int64_t(u)); }

// Visits every directory (the table first) and every bucket at its owner slot.
template <class OnDirectory, class OnBucket>
void WalkDynHash(DAG d, OnDirectory onDirectory, OnBucket onBucket) {
  onDirectory(d);
  Word n = DirectorySlotCount(d);
  for (Word i = 0; i < n; i++) {
    DAG e = DirectoryEntry(d, i);
    if (!IsNode(e)) continue;
    if (IsDirectory(e))
      WalkDynHash(e, onDirectory, onBucket);
    else if (OwnsBucket(i, e))
      onBucket(e);
  }
}

template <class Keep, class OnKept>
void DecideDynHashBucket(DAG e, Keep keep, OnKept onKept) {
  Word dropped = DecidePairs(e + 3, keep, onKept);
  if (dropped != 0) SetBucketUsed(e, BucketUsed(e) - 2 * dropped);
}

// ---- Cache layout ----

inline Word CacheRows(DAG t) { return (DagLength(t) - 1) / kCacheRowWords; }
inline Word *CacheRow(DAG t, Word r) { return t + 1 + kCacheRowWords * r; }

// The Cache's own liveness rule (its WeakRule bits are not read): the key is
// a marked node, or an unmarked sequence with no unmarked node element, and
// the value is a marked node; immediate keys and values do not keep a pair.
bool CacheKeepsPair(Word k, Word v, bool rawKeys) {
  if (!IsNode((DAG)v) || !IsAlive(v)) return false;
  if (rawKeys) return true;
  DAG key = (DAG)k;
  if (!IsNode(key)) return false;
  if (IsAlive(k)) return true;
  if (HeaderType(key[0]) != EXPSEQ) return false;
  for (Word i = 1; i < DagLength(key); i++) {
    DAG e = DagOp(key, i);
    if (IsNode(e) && !IsAlive((Word)e)) return false;
  }
  return true;
}

// A Cache row's temporary part: at most four pairs, packed; decided like a
// bucket but bounded by the row, whose stop word is always 0.
Word DecideCacheTemporaries(Word *row, ThreadLocalMarkStack *stack, bool rawKeys) {
  Word n = 0;
  while (n < kCacheTemporaryPairs && row[2 * n] != 0) n++;
  Word dropped = 0;
  for (Word i = 0; i < n;) {
    Word *p = row + 2 * i;
    if (CacheKeepsPair(p[0], p[1], rawKeys)) {
      if (!rawKeys) Trace(p[0], stack);
      i++;
      continue;
    }
    n--;
    Word *last = row + 2 * n;
    p[0] = last[0];
    p[1] = last[1];
    last[0] = 0;
    last[1] = 0;
    dropped++;
  }
  return dropped;
}

[[noreturn]] void CollectorFatal(const char *message) {
  // The collector's threads have no kernel state to raise an error on, and
  // pruning cannot be skipped: the table would keep words to freed nodes.
  fprintf(stderr, "%s\n", message);
  abort();
}

DAG ReadlibProcedure() {
  if (ReadlibName == nullptr) return nullptr;
  return DagOp(ReadlibName, 1);
}

// The remember table in a procedure's word 4, or null when it has none: held
// there directly (as the evaluator and the readers store it) or behind a
// holder {stamp, table}, which *holder then receives (null otherwise).
DAG RememberTableIn(DAG word4, DAG *holder) {
  if (holder != nullptr) *holder = nullptr;
  if (IsType(word4, HASHTAB)) return word4;
  if (!IsType(word4, EXPSEQ) || DagLength(word4) < 3) return nullptr;
  DAG table = DagOp(word4, 2);
  if (!IsType(table, HASHTAB)) return nullptr;
  if (holder != nullptr) *holder = word4;
  return table;
}

// The remember table that a listed procedure holds weakly, or null.
DAG WeakRememberTableOf(DAG procedure, DAG *holder) {
  if (DagLength(procedure) < 5 || procedure == ReadlibProcedure()) return nullptr;
  return RememberTableIn(DagOp(procedure, 4), holder);
}

template <class F>
void ForEachListedNode(F f) {
  DAG list = RememberList;
  if (!IsType(list, HASHTAB) || TableKindOf(list) == kCacheTable) return;
  TableIterator it;
  if (!StartTableIteration(list, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG v = (DAG)pair[1];
    if (IsNode(v)) f(v);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Structure marking
// ---------------------------------------------------------------------------

void HashMarkTableStruct(DAG table, ThreadLocalMarkStack *stack) {
  (void)stack;
  SetMark(table);
  for (Word i = 1; i < DagLength(table); i++) SetMark(DagOp(table, i));
}

void DynHashMarkTableStruct(DAG table, ThreadLocalMarkStack *stack) {
  (void)stack;
  WalkDynHash(
      table,
      [](DAG d) {
        SetMark(d);
        SetMark(DirectorySlots(d));
      },
      [](DAG e) { SetMark(e); });
}

void CacheMarkTableStruct(DAG table, ThreadLocalMarkStack *stack) {
  (void)stack;
  SetMark(table);
  for (Word r = 0; r < CacheRows(table); r++) SetMark((DAG)CacheRow(table, r)[kCachePermanentWord]);
}

void MarkTableStruct(DAG table, ThreadLocalMarkStack *stack) {
  switch (TableKindOf(table)) {
    case kClassicTable: HashMarkTableStruct(table, stack); break;
    case kDynHashTable: DynHashMarkTableStruct(table, stack); break;
    default: CacheMarkTableStruct(table, stack); break;
  }
}

// ---------------------------------------------------------------------------
// Full marking
// ---------------------------------------------------------------------------

void HashMarkTable(DAG table, ThreadLocalMarkStack *stack) {
  if (!IsMarkedNode(table)) {
    Trace((Word)table, stack);
    return;
  }
  for (Word i = 1; i < DagLength(table); i++) Trace(table[i], stack);
}

void DynHashMarkTable(DAG table, ThreadLocalMarkStack *stack) {
  WalkDynHash(
      table,
      [](DAG d) {
        SetMark(d);
        SetMark(DirectorySlots(d));
      },
      [stack](DAG e) {
        Trace((Word)e, stack);
        for (Word *p = e + 3; *p != 0; p += 2) Trace(p[1], stack);
      });
}

void CacheMarkTable(DAG table, ThreadLocalMarkStack *stack) {
  SetMark(table);
  bool raw = HasRawKeys(table);
  for (Word r = 0; r < CacheRows(table); r++) {
    Word *row = CacheRow(table, r);
    for (Word i = 0; i < kCacheTemporaryPairs && row[2 * i] != 0; i++) {
      if (!raw) Trace(row[2 * i], stack);
      Trace(row[2 * i + 1], stack);
    }
    Trace(row[kCachePermanentWord], stack);
  }
}

// ---------------------------------------------------------------------------
// Weak marking
// ---------------------------------------------------------------------------

void MarkRememberTableWeak(DAG table, ThreadLocalMarkStack *stack) {
  Word rule = WeakRuleOf(table);
  bool raw = HasRawKeys(table);
  for (Word i = 1; i < DagLength(table); i++) {
    DAG bucket = DagOp(table, i);
    if (!IsNode(bucket)) continue;
    DecidePairs(bucket + 1, [rule, raw](Word k, Word v) { return KeepsPair(k, v, rule, raw); },
                TraceKept{stack, raw});
    SetMark(bucket);
  }
}

void DynHashMarkRememberTable(DAG table, ThreadLocalMarkStack *stack) {
  Word rule = WeakRuleOf(table);
  bool raw = HasRawKeys(table);
  WalkDynHash(
      table,
      [](DAG d) {
        SetMark(d);
        SetMark(DirectorySlots(d));
      },
      [stack, rule, raw](DAG e) {
        DecideDynHashBucket(e, [rule, raw](Word k, Word v) { return KeepsPair(k, v, rule, raw); },
                            TraceKept{stack, raw});
        SetMark(e);
      });
}

void CacheMarkRememberTable(DAG table, ThreadLocalMarkStack *stack) {
  bool raw = HasRawKeys(table);
  for (Word r = 0; r < CacheRows(table); r++) {
    Word *row = CacheRow(table, r);
    DecideCacheTemporaries(row, stack, raw);
    DAG bucket = (DAG)row[kCachePermanentWord];
    if (!IsNode(bucket)) continue;
    SetMark(bucket);
    // A kept pair's value is alive already; only its key needs tracing.
    DecidePairs(bucket + 1, [raw](Word k, Word v) { return CacheKeepsPair(k, v, raw); },
                [stack, raw](Word *p) {
                  if (!raw) Trace(p[0], stack);
                });
  }
}

// The weak rule of the table's kind; a Cache listed as a table is not visited
// (the weak options make classic tables).
static void MarkListedTableWeak(DAG table, ThreadLocalMarkStack *stack, bool visitCache) {
  switch (TableKindOf(table)) {
    case kClassicTable: MarkRememberTableWeak(table, stack); break;
    case kDynHashTable: DynHashMarkRememberTable(table, stack); break;
    default:
      if (visitCache) CacheMarkRememberTable(table, stack);
      break;
  }
}

// A listed language table is left to the operand rule of the HASHTAB, which
// marks only its structure once something reaches it: marking its node here
// would keep every weak table alive for good, since the RememberList drops a
// table only when that node is found dead.
void MarkRememberListStructures(ThreadLocalMarkStack *stack) {
  ForEachListedNode([stack](DAG v) {
    if (HeaderType(v[0]) != PROC) return;
    DAG table = WeakRememberTableOf(v, nullptr);
    if (table != nullptr) MarkTableStruct(table, stack);
  });
}

// Every listed table is decided, reached or not: one that is reached only
// through what this drain traces gets its structure marked there, and its
// pairs must already be those whose words stay valid.
void MarkAllRememberTables(ThreadLocalMarkStack *stack) {
  ForEachListedNode([stack](DAG v) {
    switch (HeaderType(v[0])) {
      case HASHTAB:
        MarkListedTableWeak(v, stack, false);
        break;
      case PROC: {
        DAG holder = nullptr;
        DAG table = WeakRememberTableOf(v, &holder);
        if (table == nullptr) return;
        if (holder != nullptr) SetMark(holder);
        MarkListedTableWeak(table, stack, true);
        break;
      }
      default:
        break;
    }
  });
}

// ---------------------------------------------------------------------------
// A kernel thread's own remember tables
// ---------------------------------------------------------------------------

// In multithreaded mode a thread keeps its own copy of a procedure's remember
// table: a map from the procedure to that copy (held directly or behind a
// holder). The copy of a procedure with option system is held weakly, like the
// tables the RememberList leads to; any other is held whole while its
// procedure lives.

namespace {

bool HasSystemOption(DAG procedure) {
  if (!IsType(procedure, PROC) || DagLength(procedure) < 4) return false;
  DAG options = DagOp(procedure, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2 || !IsImmediate(DagOp(options, 1))) return false;
  return ((Word)DagOp(options, 1) & kOptionSystem) != 0;
}

// The table of a map pair that is held weakly, or null.
DAG WeakThreadRememberTable(Word procedure, Word value, DAG *holder) {
  if (!HasSystemOption((DAG)procedure)) return nullptr;
  return RememberTableIn((DAG)value, holder);
}

bool HoldsNoTable(Word value) { return !IsNode((DAG)value) || (DAG)value == EmptyExpseq; }

}  // namespace

void MarkThreadRememberMapRoots(DAG map, ThreadLocalMarkStack *stack) {
  if (!IsType(map, HASHTAB)) return;
  MarkTableStruct(map, stack);
  if (TableKindOf(map) == kCacheTable) {
    CacheMarkTable(map, stack);
    return;
  }
  TableIterator it;
  if (!StartTableIteration(map, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (HoldsNoTable(pair[1])) continue;
    DAG holder = nullptr;
    DAG table = WeakThreadRememberTable(pair[0], pair[1], &holder);
    if (table == nullptr) {
      Trace(pair[1], stack);
      continue;
    }
    if (holder != nullptr) SetMark(holder);
    MarkTableStruct(table, stack);
  }
}

void DecideThreadRememberMap(DAG map, ThreadLocalMarkStack *stack) {
  if (!IsType(map, HASHTAB)) return;
  auto keep = [](Word procedure, Word) { return IsAlive(procedure); };
  auto onKept = [stack](Word *pair) {
    if (HoldsNoTable(pair[1])) return;
    DAG holder = nullptr;
    DAG table = WeakThreadRememberTable(pair[0], pair[1], &holder);
    if (table == nullptr) {
      Trace(pair[1], stack);
      return;
    }
    if (holder != nullptr) SetMark(holder);
    SetMark(table);
    MarkListedTableWeak(table, stack, true);
  };
  switch (TableKindOf(map)) {
    case kClassicTable:
      for (Word i = 1; i < DagLength(map); i++) {
        DAG bucket = DagOp(map, i);
        if (!IsNode(bucket)) continue;
        DecidePairs(bucket + 1, keep, onKept);
        SetMark(bucket);
      }
      break;
    case kDynHashTable:
      WalkDynHash(
          map,
          [](DAG d) {
            SetMark(d);
            SetMark(DirectorySlots(d));
          },
          [&](DAG e) {
            DecideDynHashBucket(e, keep, onKept);
            SetMark(e);
          });
      break;
    default:
      break;  // a Cache map was marked whole among the roots
  }
}

// ---------------------------------------------------------------------------
// Pruning of registered tables
// ---------------------------------------------------------------------------

void HashPruneDeadValues(DAG table) {
  for (Word i = 1; i < DagLength(table); i++) {
    DAG bucket = DagOp(table, i);
    if (IsNode(bucket)) DecidePairs(bucket + 1, [](Word, Word v) { return IsAlive(v); }, KeepQuietly);
  }
}

void DynHashPruneDeadValues(DAG table) {
  WalkDynHash(
      table, [](DAG) {},
      [](DAG e) { DecideDynHashBucket(e, [](Word, Word v) { return IsAlive(v); }, KeepQuietly); });
}

void PruneCacheTableRoots() {
  for (int64_t i = 0; i < CacheTableRoots.count; i++) {
    DAG table = *static_cast<DAG *>(CacheTableRoots.entries[i]);
    if (!IsType(table, HASHTAB)) continue;
    switch (TableKindOf(table)) {
      case kClassicTable: HashPruneDeadValues(table); break;
      case kDynHashTable: DynHashPruneDeadValues(table); break;
      default: CollectorFatal(kMsgCannotCompactCache);
    }
  }
}

// ---------------------------------------------------------------------------
// The RememberList
// ---------------------------------------------------------------------------

// At a restart the heap the old list lived in is gone: a fresh list is made
// either way.
void InitRememberList(int restart) {
  (void)restart;
  RememberList = newhashtab(kRememberListBuckets);
  RememberList[0] |= kRawKeysBit;
  ReadlibName = naminstall("readlib");
  // The root lists may or may not have been emptied since the last start.
  RemoveFromRootList(&CacheTableRoots, &RememberList);
  AddToRootList(&CacheTableRoots, &RememberList);
}

void AddToRememberList(DAG tableOrProcedure) {
  if (RememberList == nullptr) InitRememberList(0);
  RunLocked<MutexRegion>(RememberListMutex,
                         [&] { TableReplace(RememberList, (Word)tableOrProcedure, (Word)tableOrProcedure); });
}
