// The NAME and STRING tables that give every global name and string its one
// node, the install / find / intern operations over them, and the name spaces
// that save and restore the values of all global names at once.
#include <cstring>

#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "store/dag.h"

DAG NameTable = nullptr, StringTable = nullptr;
KernelRwLock NameTableLock, StringTableLock;
DAG NameSpaceList = nullptr;

// 512 buckets keep the chains of the few thousand start-up names short while
// the table is still classic.
constexpr Word kSymbolTableBuckets = 512;

constexpr char kNameSpaceUndefined[] = "name space %1 is not defined";

// Trap depth of a top-level statement's own evaluation: a call deeper than
// this, or at it inside a named activation, is below the top level.
constexpr int32_t kTopLevelTrapDepth = 6;

constexpr Word kNameBits = DagTypeBits(NAME);
constexpr Word kStringBits = DagTypeBits(STRING);
constexpr Word kExpseqBits = DagTypeBits(EXPSEQ);

// ---------------------------------------------------------------------------
// Pairs of one key
// ---------------------------------------------------------------------------

// Texts share keys only on hash collisions, so the pairs of a key are found
// by the table's own lookup and then by walking on through the same bucket:
// every kind keeps its pairs packed and ends them with a key 0 (a Cache row
// ends in a zero word too). The kind is read afresh on every call, since an
// insert can turn a classic table into a DynHash in place.
template <class Match>
static inline Word *FindPairMatching(DAG table, Word key, Match match) {
  Word *pair;
  if (TableKindOf(table) == kClassicTable) {
    Word buckets = DagLength(table) - 1;
    DAG bucket = DagOp(table, (ScrambleKey(key) & (buckets - 1)) + 1);
    if (bucket == nullptr) return NotFoundPair();
    pair = bucket + 1;
  } else {
    pair = TableSearch(table, key);
    if (!Found(pair)) return NotFoundPair();
  }
  // Nearly every text sits alone at the front of its bucket.
  if (pair[0] == key && match((DAG)pair[1])) return pair;
  for (pair += 2; pair[0] != 0; pair += 2)
    if (pair[0] == key && match((DAG)pair[1])) return pair;
  return NotFoundPair();
}

struct TextEquals {
  const char *text;
  bool operator()(DAG node) const { return strcmp(DagText(node), text) == 0; }
};
struct PrefixEquals {
  const char *text;
  size_t n;
  bool operator()(DAG node) const { return strncmp(DagText(node), text, n) == 0; }
};

// Runs body under the write (or read) lock when there is one.
template <class Region, class F>
static inline auto RunUnderOptionalLock(KernelRwLock *lock, F &&body) -> decltype(body()) {
  if (lock == nullptr) return body();
  return RunLocked<Region>(*lock, body);
}

// A NAME or STRING layout {0, EmptyExpseq, text}; the allocator's zeroed block
// supplies the NUL and the padding after the n characters copied.
static DAG NewTextNode(Word typebits, const char *text, size_t n) {
  DAG node = newl4(n / 8 + 4, typebits, nullptr, EmptyExpseq);
  memcpy(DagText(node), text, strnlen(text, n));
  return node;
}

static bool IsNameBits(Word typebits) { return HeaderTypeBits(typebits) == kNameBits; }

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// A variable registered twice would be visited twice by the collector; the
// root lists survive a restart only when the collector's reset did not run.
static void RegisterRootOnce(RootList *list, void *variable) {
  RemoveFromRootList(list, variable);
  AddToRootList(list, variable);
}

static DAG NewSymbolTable() {
  DAG table = newhashtab(kSymbolTableBuckets);
  table[0] |= kRawKeysBit;
  return table;
}

void InitializeKernelTables(int restart) {
  if (!restart) {
    pthread_rwlock_init(&NameTableLock.rw, nullptr);
    pthread_rwlock_init(&StringTableLock.rw, nullptr);
  }
  RegisterRootOnce(&CacheTableRoots, &NameTable);
  RegisterRootOnce(&CacheTableRoots, &StringTable);
  NameTable = NewSymbolTable();
  StringTable = NewSymbolTable();
}

// ---------------------------------------------------------------------------
// Installing and finding texts
// ---------------------------------------------------------------------------

DAG InstallInSymbolTable(uint64_t hash, const char *text, Word typebits, DAG *table,
                         KernelRwLock *lock) {
  return RunUnderOptionalLock<WriteRegion>(lock, [&]() -> DAG {
    Word *pair = FindPairMatching(*table, hash, TextEquals{text});
    if (Found(pair)) return (DAG)pair[1];
    DAG node = NewTextNode(typebits, text, strlen(text));
    node[0] |= HeaderBit(41);
    TableInsert(*table, hash, (Word)node);
    return node;
  });
}

DAG naminstall(const char *text) {
  return InstallInSymbolTable(hashstring(text), text, kNameBits, &NameTable, &NameTableLock);
}

DAG strinstall(const char *text) {
  return InstallInSymbolTable(hashstring(text), text, kStringBits, &StringTable, &StringTableLock);
}

// Taken by the threads that find a table of static names empty: one fills
// it, the others then find it full.
static KernelMutex StaticNamesMutex;

void FillStaticNames(DAG *slots, const char *const *texts, int64_t count) {
  RunLocked<MutexRegion>(StaticNamesMutex, [&] {
    if (__atomic_load_n(&slots[count - 1], __ATOMIC_RELAXED) != nullptr) return;
    for (int64_t i = 0; i < count - 1; i++) slots[i] = naminstall(texts[i]);
    __atomic_store_n(&slots[count - 1], naminstall(texts[count - 1]), __ATOMIC_RELEASE);
  });
}

DAG InstallCharString(int c) {
  char text[2] = {(char)c, '\0'};
  return strinstall(text);
}

DAG InstallByType(const char *text, Word typebits) {
  if (IsNameBits(typebits))
    return InstallInSymbolTable(hashstring(text), text, typebits, &NameTable, &NameTableLock);
  return InstallInSymbolTable(hashstring(text), text, typebits, &StringTable, &StringTableLock);
}

DAG InstallCountedText(const char *text, size_t n, Word typebits) {
  bool isName = IsNameBits(typebits);
  DAG *table = isName ? &NameTable : &StringTable;
  KernelRwLock &lock = isName ? NameTableLock : StringTableLock;
  uint64_t hash = hashnstring(text, n);
  return RunLocked<WriteRegion>(lock, [&]() -> DAG {
    Word *pair = FindPairMatching(*table, hash, PrefixEquals{text, n});
    if (Found(pair)) return (DAG)pair[1];
    DAG node = NewTextNode(typebits, text, n);
    // A counted STRING stays unmarked: only whole texts are entered as such.
    if (isName) node[0] |= kNameNotLookedUpBit;
    TableInsert(*table, hash, (Word)node);
    return node;
  });
}

Word *FindTextPair(uint64_t hash, const char *text, DAG table) {
  return FindPairMatching(table, hash, TextEquals{text});
}

Word *FindTextPairCounted(uint64_t hash, const char *text, DAG table) {
  return FindPairMatching(table, hash, PrefixEquals{text, strlen(text)});
}

Word *FindName(const char *text) {
  uint64_t hash = hashstring(text);
  return RunLocked<ReadRegion>(NameTableLock, [&] { return FindTextPair(hash, text, NameTable); });
}

Word *FindNameUnlocked(const char *text) { return FindTextPair(hashstring(text), text, NameTable); }

Word *FindString(const char *text, uint64_t hash) {
  if (hash == 0) hash = hashstring(text);
  return RunLocked<ReadRegion>(StringTableLock, [&] { return FindTextPair(hash, text, StringTable); });
}

static DAG InternInTable(DAG node, DAG *table, KernelRwLock *lock) {
  const char *text = DagText(node);
  uint64_t hash = hashstring(text);
  return RunUnderOptionalLock<WriteRegion>(lock, [&]() -> DAG {
    Word *pair = FindPairMatching(*table, hash, TextEquals{text});
    if (Found(pair)) return (DAG)pair[1];
    node[0] |= HeaderBit(41);
    TableInsert(*table, hash, (Word)node);
    return node;
  });
}

DAG InternDag(DAG node) {
  if (IsType(node, NAME)) return InternInTable(node, &NameTable, &NameTableLock);
  return InternInTable(node, &StringTable, &StringTableLock);
}

DAG InstallDagInTable(DAG node, DAG *table) { return InternInTable(node, table, nullptr); }

// ---------------------------------------------------------------------------
// Name spaces
// ---------------------------------------------------------------------------
// NameSpaceList: EXPSEQ {base snapshot, current id, record, record, ...}; the
// current id is missing until the first switch. A record is EXPSEQ {id,
// snapshot, saved scope node or null}. A snapshot is a copy of the NAME table
// whose pairs hold saved entries: EXPSEQ(name) for a name that is unassigned
// and not yet looked up, EXPSEQ(name, value) otherwise.

constexpr Word kListBase = 1, kListCurrent = 2, kFirstRecord = 3;
constexpr Word kRecordId = 1, kRecordSnapshot = 2, kRecordScope = 3;
static DAG NoCurrentSpace() { return ImmediateInt(-1); }

DAG *ProcedureSimplifierSlot(_ThreadLocalData *state) { return state->procedureSimplifierSlot; }

static bool SlotHoldsNode(DAG *slot) { return slot != nullptr && IsNode(*slot) && *slot != EmptyExpseq; }

static DAG SavedEntry(DAG name) {
  DAG value = GetNameValue(name);
  if (value == nullptr && (name[0] & kNameNotLookedUpBit)) return new2(kExpseqBits, name);
  return new3(kExpseqBits, name, value);
}

// Other threads may install names while a name space is switched (and an
// insert can turn the table into a DynHash in place): the walks below go over
// a copy taken under the table's read lock, whose pairs lead to the same names.
static DAG CopyOfNameTable() {
  return RunLocked<ReadRegion>(NameTableLock, [] { return TableCopy(NameTable); });
}

static DAG SaveNames() {
  DAG snapshot = CopyOfNameTable();
  TableIterator it;
  if (StartTableIteration(snapshot, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
      pair[1] = (Word)SavedEntry((DAG)pair[1]);
  return snapshot;
}

// A value given back by a name space also counts as the library having been
// consulted; taking it away makes the name a fresh, unlooked-up one.
static void GiveNameValue(DAG name, DAG value, bool hasValue) {
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
  if (hasValue)
    name[0] &= ~kNameNotLookedUpBit;
  else
    name[0] |= kNameNotLookedUpBit;
}

static void ResetNamesToBase() {
  DAG base = DagOp(NameSpaceList, kListBase);
  DAG names = CopyOfNameTable();
  TableIterator it;
  if (!StartTableIteration(names, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG name = (DAG)pair[1];
    Word *saved = FindPairMatching(base, pair[0], [name](DAG entry) { return DagOp(entry, 1) == name; });
    if (Found(saved) && DagLength((DAG)saved[1]) > 2)
      GiveNameValue(name, DagOp((DAG)saved[1], 2), true);
    else
      GiveNameValue(name, nullptr, false);
  }
}

static void RestoreSnapshot(DAG snapshot) {
  DAG names = CopyOfNameTable();
  TableIterator it;
  if (!StartTableIteration(snapshot, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG entry = (DAG)pair[1];
    Word *live = FindTextPair(pair[0], DagText(DagOp(entry, 1)), names);
    if (!Found(live)) continue;
    if (DagLength(entry) > 2)
      GiveNameValue((DAG)live[1], DagOp(entry, 2), true);
    else
      GiveNameValue((DAG)live[1], nullptr, false);
  }
}

static bool HasCurrentSpace(DAG list) { return DagLength(list) > kListCurrent; }

// The word index of id's record in the list, or 0.
static Word FindRecord(DAG list, DAG id) {
  if (!HasCurrentSpace(list)) return 0;
  for (Word i = kFirstRecord; i < DagLength(list); i++)
    if (DagOp(DagOp(list, i), kRecordId) == id) return i;
  return 0;
}

// Puts EmptyExpseq where the procedure simplifier kept a node; answers a copy
// of that node, or null.
static DAG TakeScopeNode(bool keepCopy) {
  DAG *slot = ProcedureSimplifierSlot(CurrentThreadState());
  if (!SlotHoldsNode(slot)) return nullptr;
  DAG copy = keepCopy ? ShallowCopyDag(*slot) : nullptr;
  *slot = EmptyExpseq;
  return copy;
}

DAG SwitchNameSpace(DAG id) {
  if (!HasCurrentSpace(NameSpaceList)) {
    NameSpaceList = Append2(NameSpaceList, id);
    return id;
  }
  DAG current = DagOp(NameSpaceList, kListCurrent);
  if (current == id) return id;
  if (current == NoCurrentSpace()) {
    DagOp(NameSpaceList, kListCurrent) = id;
    return id;
  }
  DAG snapshot = SaveNames();
  DAG scope = TakeScopeNode(true);
  ResetNamesToBase();
  Word old = FindRecord(NameSpaceList, current);
  if (old != 0) {
    DAG record = DagOp(NameSpaceList, old);
    DagOp(record, kRecordSnapshot) = snapshot;
    DagOp(record, kRecordScope) = scope;
  } else {
    DAG record = new4(kExpseqBits, current, snapshot, scope);
    NameSpaceList = Append2(NameSpaceList, record);
  }
  Word next = FindRecord(NameSpaceList, id);
  if (next != 0) {
    DAG record = DagOp(NameSpaceList, next);
    RestoreSnapshot(DagOp(record, kRecordSnapshot));
    DAG *slot = ProcedureSimplifierSlot(CurrentThreadState());
    if (slot != nullptr && DagOp(record, kRecordScope) != nullptr) *slot = DagOp(record, kRecordScope);
  }
  DagOp(NameSpaceList, kListCurrent) = id;
  return id;
}

DAG DeleteNameSpace(DAG id) {
  DAG list = NameSpaceList;
  Word at = FindRecord(list, id);
  if (at == 0) KernelException(kNameSpaceUndefined, id);
  Word length = DagLength(list);
  DagOp(list, at) = DagOp(list, length - 1);
  ShrinkDag(list, length, length - 1);
  if (!HasCurrentSpace(list)) {
    NameSpaceList = Append2(list, NoCurrentSpace());
    return EmptyExpseq;
  }
  DAG current = DagOp(list, kListCurrent);
  if (current != id) return EmptyExpseq;  // also when the current space is gone (-1)
  // The deleted space's names are not worth saving: nothing can load it again.
  ResetNamesToBase();
  TakeScopeNode(false);
  DagOp(NameSpaceList, kListCurrent) = NoCurrentSpace();
  return EmptyExpseq;
}

DAG InitNameSpaces() {
  DAG base = SaveNames();
  NameSpaceList = new2(kExpseqBits, base);
  RegisterRootOnce(&RegisteredRoots, &NameSpaceList);
  return NameSpaceList;
}

static bool IsAtTopLevel(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  if (frame == nullptr || frame->depth < kTopLevelTrapDepth) return true;
  if (frame->depth > kTopLevelTrapDepth) return false;
  DAG procname = frame->activation ? frame->activation->procname : nullptr;
  return procname == nullptr || procname == EmptyExpseq;
}

// The dispatcher has checked that id is a positive integer and action a STRING.
DAG NameSpaceBuiltin(DAG action, DAG id) {
  if (!IsAtTopLevel(CurrentThreadState())) KernelException(kMsgNameSpaceTopLevel);
  if (IsType(action, STRING)) {
    if (strcmp(DagText(action), "load") == 0) return SwitchNameSpace(id);
    if (strcmp(DagText(action), "delete") == 0) return DeleteNameSpace(id);
  }
  KernelException(kMsgNameSpaceAction, action);
}
