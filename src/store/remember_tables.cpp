// Procedure remember tables: finding the holder a procedure's table lives in
// (word 4, or the calling thread's own copy), the lazy purge of entries that
// depend on objects reported as changed since the holder's stamp, look-up and
// recording with levels, and the table made from the procedure's options on
// the first recorded call. Also the registry of changed objects that the
// purge reads.
//
// Locks: none in single-threaded mode. In multithreaded mode a procedure with
// option `shared` keeps one table behind word 4: the PROC's address lock
// guards word 4, the table's address lock guards its contents and its
// holder's stamp, and a thread that holds both took the PROC's first. A
// procedure without `shared` is copied into each thread on first use and is
// then that thread's alone; its purges still take the table's lock, which no
// other thread contends for. Every lock region is an AddressLockRegion, so an
// error or an interrupt gives the lock back on its way out; the messages of
// the options are raised after the locks are released.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "store/heap.h"

static const char kMsgIneffectiveRemember[] = "ineffective remember";
static const char kMsgInvalidCacheOption[] = "invalid argument to option cache";
static const char kMsgCacheOptionTooLarge[] = "integer too large for option cache";

constexpr Word kProcRememberWord = 4;
constexpr Word kRememberBuckets = 128;
constexpr int64_t kDefaultCacheRows = 128;
constexpr Word kThreadMapBuckets = 256;

// ---------------------------------------------------------------------------
// The registry of changed objects
// ---------------------------------------------------------------------------

namespace {

constexpr int64_t kFirstRegistryCapacity = 100;

// Two parallel arrays in the process allocator: the collector does not scan
// them, which is what makes the entries weak. A refused growth of a few
// kilobytes stops the process, as any small refused request does.
struct ChangedObjectRegistry {
  Word *objects = nullptr;
  Word *stamps = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
};

ChangedObjectRegistry Registry;
KernelMutex RegistryMutex;
std::atomic<Word> Generation{1};

void GrowRegistry() {
  int64_t capacity = Registry.capacity == 0 ? kFirstRegistryCapacity : 2 * Registry.capacity;
  Word *objects = static_cast<Word *>(realloc(Registry.objects, size_t(capacity) * sizeof(Word)));
  if (objects == nullptr) StopOutOfMemory();
  Registry.objects = objects;
  Word *stamps = static_cast<Word *>(realloc(Registry.stamps, size_t(capacity) * sizeof(Word)));
  if (stamps == nullptr) StopOutOfMemory();
  Registry.stamps = stamps;
  Registry.capacity = capacity;
}

void StampObject(Word object, Word generation) {
  for (int64_t i = 0; i < Registry.count; i++)
    if (Registry.objects[i] == object) {
      Registry.stamps[i] = generation;
      return;
    }
  if (Registry.count == Registry.capacity) GrowRegistry();
  Registry.objects[Registry.count] = object;
  Registry.stamps[Registry.count] = generation;
  Registry.count++;
}

int64_t CountBetween(Word since, Word upTo) {
  int64_t n = 0;
  for (int64_t i = 0; i < Registry.count; i++)
    if (Registry.stamps[i] > since && Registry.stamps[i] <= upTo) n++;
  return n;
}

}  // namespace

Word CurrentRememberGeneration() { return Generation.load(std::memory_order_acquire); }

void ReportChangedObjects(DAG objects, Word first) {
  Word n = IsType(objects, EXPSEQ) ? DagLength(objects) : 0;
  RunLocked<MutexRegion>(RegistryMutex, [&] {
    Word generation = Generation.load(std::memory_order_relaxed) + 2;
    Generation.store(generation, std::memory_order_release);
    for (Word i = n; i-- > first;) StampObject((Word)DagOp(objects, i), generation);
  });
}

// Counted under the lock, allocated outside it (the allocation may collect
// and so compact the registry), filled under it again: stamps only grow, so
// the second pass finds at most as many as the first.
DAG ChangedObjectsBetween(Word since, Word upTo) {
  int64_t n = RunLocked<MutexRegion>(RegistryMutex, [&] { return CountBetween(since, upTo); });
  if (n == 0) return EmptyExpseq;
  DAG names = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  int64_t found = RunLocked<MutexRegion>(RegistryMutex, [&] {
    int64_t k = 0;
    for (int64_t i = 0; i < Registry.count && k < n; i++)
      if (Registry.stamps[i] > since && Registry.stamps[i] <= upTo) names[1 + k++] = Registry.objects[i];
    return k;
  });
  if (found == 0) return EmptyExpseq;
  if (found < n) names = ShrinkDag(names, Word(n) + 1, Word(found) + 1);
  return names;
}

int64_t ChangedObjectCount() {
  return RunLocked<MutexRegion>(RegistryMutex, [] { return Registry.count; });
}

// Runs while every kernel thread is stopped, after marking.
void CompactChangedObjects() {
  int64_t k = 0;
  for (int64_t i = 0; i < Registry.count; i++) {
    if (!IsBlockMarked(Registry.objects[i])) continue;
    Registry.objects[k] = Registry.objects[i];
    Registry.stamps[k] = Registry.stamps[i];
    k++;
  }
  Registry.count = k;
}

void ResetChangedObjects(int release) {
  Registry.count = 0;
  Generation.store(1, std::memory_order_release);
  if (!release) return;
  free(Registry.objects);
  free(Registry.stamps);
  Registry.objects = Registry.stamps = nullptr;
  Registry.capacity = 0;
}

// ---------------------------------------------------------------------------
// The purge's filter
// ---------------------------------------------------------------------------

namespace {

// The search enters tables (a remembered table that holds a reported name
// depends on it as a list would) but not procedure or module bodies.
bool Unaffected(Word key, Word value, DAG names) {
  if (!IsType(names, EXPSEQ) || DagLength(names) < 2) return true;
  return !HasAnySubexprNoProcs((DAG)key, names) && !HasAnySubexprNoProcs((DAG)value, names);
}

int KeepUnaffected(Word key, Word value, void *data) {
  return Unaffected(key, value, static_cast<DAG>(data)) ? 1 : 0;
}

}  // namespace

bool RememberEntryUnaffected(Word key, Word value, DAG names) { return Unaffected(key, value, names); }

// ---------------------------------------------------------------------------
// Holders
// ---------------------------------------------------------------------------

namespace {

inline bool IsHolder(DAG h) { return IsType(h, EXPSEQ) && DagLength(h) >= 3 && IsType(DagOp(h, 2), HASHTAB); }
inline Word StampOf(DAG holder) { return holder[1]; }
inline DAG TableOf(DAG holder) { return DagOp(holder, 2); }

DAG NewHolder(Word stamp, DAG table) { return new3(DagTypeBits(EXPSEQ), (DAG)stamp, table); }

bool HasRememberWord(DAG p) { return IsType(p, PROC) && DagLength(p) > kProcRememberWord; }

Word OptionsOf(DAG p) { return ProcedureOptionWord(DagOp(p, 3)); }

// Whether the calling thread uses word 4 itself under address locks, as
// opposed to its own copy.
bool UsesSharedWord(DAG p) { return MultithreadedMode && (OptionsOf(p) & kOptionShared); }

// Word 4 as a holder or EmptyExpseq. A table stored there bare (by code that
// predates holders) is given a holder stamped now; anything else counts as
// no table. The caller holds the PROC's lock where one is needed.
DAG WordFourHolder(DAG p) {
  DAG w = DagOp(p, kProcRememberWord);
  if (IsHolder(w)) {
    // The purge writes the stamp in place: a holder that the simplifier made
    // a shared copy of is replaced by a private one first.
    if (IsSimplified(w)) {
      w = NewHolder(StampOf(w), TableOf(w));
      DagOp(p, kProcRememberWord) = w;
    }
    return w;
  }
  if (IsType(w, HASHTAB)) {
    DAG h = NewHolder(CurrentRememberGeneration(), w);
    DagOp(p, kProcRememberWord) = h;
    return h;
  }
  return EmptyExpseq;
}

DAG ThreadMap(_ThreadLocalData *state, bool make) {
  if (state->rememberTables == nullptr && make) state->rememberTables = newhashtab(kThreadMapBuckets);
  return state->rememberTables;
}

void EnterThreadHolder(DAG p, DAG holder, _ThreadLocalData *state) {
  TableReplace(ThreadMap(state, true), (Word)p, (Word)holder);
}

// Brings the holder's stamp up to the current generation, dropping first the
// entries that contain an object stamped in between.
void Purge(DAG holder, _ThreadLocalData *state) {
  if (StampOf(holder) >= CurrentRememberGeneration()) return;
  DAG table = TableOf(holder);
  AddressLockRegion lock(table, state);
  Word now = CurrentRememberGeneration();
  Word stamp = StampOf(holder);
  if (stamp >= now) return;
  DAG names = ChangedObjectsBetween(stamp, now);
  if (names != EmptyExpseq) TableFilter(table, KeepUnaffected, names);
  holder[1] = now;
}

// The holder of the calling thread's view, EmptyExpseq when there is none.
// With `shared` word 4 is read under the PROC's lock.
DAG FindHolder(DAG p, _ThreadLocalData *state) {
  if (!MultithreadedMode) return WordFourHolder(p);
  if (!(OptionsOf(p) & kOptionShared)) return GetThreadRememberHolder(p);
  AddressLockRegion lock(p, state);
  return WordFourHolder(p);
}

// Option cache(n), placed first among the options (word 2 of the option
// sequence): *present says whether the procedure has it and *n gets n. The
// answer is null when n is well formed, else the message to raise.
const char *CacheOptionRows(DAG p, bool *present, int64_t *n) {
  *present = false;
  DAG options = DagOp(p, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 3) return nullptr;
  DAG call = DagOp(options, 2);
  if (!IsType(call, FUNCTION) || !IsType(DagOp(call, 1), NAME) || strcmp(DagText(DagOp(call, 1)), "cache") != 0)
    return nullptr;
  *present = true;
  DAG args = DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq;
  DAG x = IsType(args, EXPSEQ) ? (DagLength(args) == 2 ? DagOp(args, 1) : nullptr) : args;
  if (x == nullptr) return kMsgInvalidCacheOption;
  if (IsImmediate(x)) {
    if (ImmediateValue(x) < 0) return kMsgInvalidCacheOption;
    *n = ImmediateValue(x);
    return nullptr;
  }
  if (!IsType(x, INTPOS)) return kMsgInvalidCacheOption;
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  if (!fits) return kMsgCacheOptionTooLarge;
  *n = v;
  return nullptr;
}

// The table of a procedure's first recorded call. A message is raised only
// once the region (the PROC's lock, when held) is given back.
DAG NewRememberTable(DAG p, AddressLockRegion *region) {
  bool present = false;
  int64_t n = 0;
  if (const char *message = CacheOptionRows(p, &present, &n)) {
    if (region != nullptr) region->Release();
    KernelException(message);
  }
  if (present) return CacheNew(n / 4 + (n % 4 != 0), 0);
  if (OptionsOf(p) & kOptionCache) return CacheNew(kDefaultCacheRows, 0);
  return newhashtab(kRememberBuckets);
}

// A NAME stands for its value; anything else for itself.
DAG ResolveTarget(DAG p, _ThreadLocalData *state) {
  if (IsType(p, NAME)) return EvalName(p, false, nullptr, state);
  return p;
}

DAG RememberKey(DAG arguments, _ThreadLocalData *state) {
  if (IsType(arguments, EXPSEQ) && DagLength(arguments) == 2) arguments = DagOp(arguments, 1);
  return Simplify(arguments, 1, state);
}

Word ApplyLevel(Word stored, int64_t level) {
  if (level == -1) return stored;
  DAG v = (DAG)stored;
  if (!IsType(v, EXPSEQ) || DagLength(v) != 3) return kNotFound;
  // A level beyond an immediate (up to 2^63 - 1) is stored as an integer node.
  int fits = 0;
  int64_t recorded = IsImmediate(DagOp(v, 2)) ? ImmediateValue(DagOp(v, 2)) : IntegerWordValue(DagOp(v, 2), &fits);
  if (!IsImmediate(DagOp(v, 2)) && !fits) return kNotFound;
  return recorded >= level ? (Word)DagOp(v, 1) : kNotFound;
}

}  // namespace

// ---------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------

DAG GetThreadRememberHolder(DAG p) {
  _ThreadLocalData *state = CurrentThreadState();
  if (DAG map = ThreadMap(state, false)) {
    Word *pair = TableSearch(map, (Word)p);
    if (Found(pair)) return IsHolder((DAG)pair[1]) ? (DAG)pair[1] : EmptyExpseq;
  }
  DAG source = DagOp(p, kProcRememberWord);
  DAG table = IsHolder(source) ? TableOf(source) : IsType(source, HASHTAB) ? source : nullptr;
  if (table == nullptr) return EmptyExpseq;
  // Stamped like its source, the copy is purged on first use of whatever was
  // reported since the source's last purge.
  Word stamp = IsHolder(source) ? StampOf(source) : CurrentRememberGeneration();
  DAG copy;
  {
    AddressLockRegion lock(table, state);
    copy = TableCopy(table);
  }
  DAG holder = NewHolder(stamp, copy);
  EnterThreadHolder(p, holder, state);
  return holder;
}

DAG GetRememberTable(DAG p) {
  if (!HasRememberWord(p)) return EmptyExpseq;
  // With one kernel thread word 4 is the only place a table can be.
  if (!MultithreadedMode) {
    DAG w = DagOp(p, kProcRememberWord);
    if (!IsType(w, HASHTAB) && !IsHolder(w)) return EmptyExpseq;
  }
  _ThreadLocalData *state = CurrentThreadState();
  DAG holder = FindHolder(p, state);
  if (holder == EmptyExpseq) return EmptyExpseq;
  Purge(holder, state);
  return TableOf(holder);
}

void SetRememberTable(DAG p, DAG table) {
  if (!HasRememberWord(p)) return;
  _ThreadLocalData *state = CurrentThreadState();
  bool none = table == EmptyExpseq || table == nullptr;
  DAG holder = none ? EmptyExpseq : NewHolder(CurrentRememberGeneration(), table);
  if (!MultithreadedMode) {
    DagOp(p, kProcRememberWord) = holder;
    return;
  }
  if (OptionsOf(p) & kOptionShared) {
    AddressLockRegion lock(p, state);
    DagOp(p, kProcRememberWord) = holder;
    return;
  }
  // A thread with no map sees word 4 on its next use: clearing needs an
  // entry then only when word 4 holds a table.
  if (none && ThreadMap(state, false) == nullptr && !IsHolder(DagOp(p, kProcRememberWord)) &&
      !IsType(DagOp(p, kProcRememberWord), HASHTAB))
    return;
  EnterThreadHolder(p, holder, state);
}

Word LookupRemember(DAG p, DAG arguments, int64_t level) {
  _ThreadLocalData *state = CurrentThreadState();
  p = ResolveTarget(p, state);
  if (!HasRememberWord(p)) return kNotFound;
  DAG holder = FindHolder(p, state);
  if (holder == EmptyExpseq) return kNotFound;
  DAG key = RememberKey(arguments, state);
  DAG table = TableOf(holder);
  auto find = [&]() -> Word {
    Purge(holder, state);
    Word *pair = TableSearch(table, (Word)key);
    return Found(pair) ? pair[1] : kNotFound;
  };
  Word stored;
  if (UsesSharedWord(p)) {
    // A Cache changes on a look-up too: a shared table is read under its lock.
    AddressLockRegion lock(table, state);
    stored = find();
  } else {
    stored = find();
  }
  if (stored == kNotFound) return kNotFound;
  return ApplyLevel(stored, level);
}

void AddRemember(DAG p, DAG arguments, DAG result, int64_t level) {
  _ThreadLocalData *state = CurrentThreadState();
  p = ResolveTarget(p, state);
  if (!HasRememberWord(p)) KernelException(kMsgIneffectiveRemember);
  // The key and the value are made before any lock is taken: simplifying
  // may take other address locks, and neither depends on the table.
  DAG key = RememberKey(arguments, state);
  DAG value = level == -1 ? result : new3(DagTypeBits(EXPSEQ), result, Newint(level));
  DAG table;
  if (!MultithreadedMode) {
    DAG holder = WordFourHolder(p);
    if (holder != EmptyExpseq) {
      Purge(holder, state);
      table = TableOf(holder);
    } else {
      table = NewRememberTable(p, nullptr);
      DagOp(p, kProcRememberWord) = NewHolder(CurrentRememberGeneration(), table);
    }
    TableReplace(table, (Word)key, (Word)value);
    return;
  }
  if (!(OptionsOf(p) & kOptionShared)) {
    DAG holder = GetThreadRememberHolder(p);
    if (holder != EmptyExpseq) {
      Purge(holder, state);
      table = TableOf(holder);
    } else {
      table = NewRememberTable(p, nullptr);
      EnterThreadHolder(p, NewHolder(CurrentRememberGeneration(), table), state);
    }
    TableReplace(table, (Word)key, (Word)value);
    return;
  }
  {
    AddressLockRegion procedureLock(p, state);
    DAG holder = WordFourHolder(p);
    if (holder != EmptyExpseq) {
      Purge(holder, state);
      table = TableOf(holder);
    } else {
      table = NewRememberTable(p, &procedureLock);
      DagOp(p, kProcRememberWord) = NewHolder(CurrentRememberGeneration(), table);
    }
  }
  AddressLockRegion tableLock(table, state);
  TableReplace(table, (Word)key, (Word)value);
}
