// How much the kernel has allocated and how its heap is laid out: the
// allocation counters, the heap size, the free slots of the size classes, the
// live nodes by type after a collection and the table of heap regions.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "numbers/numbers.h"
#include "rtable/rtable_record.h"
#include "store/heap.h"

std::atomic<int64_t> NormalWordCount{0}, TemporaryWordCount{0}, WordCountOverflows{0},
    ExternalWordCount{0};

// kernelopts' mutex; it lives with the heap's reports until the options layer exists.
KernelMutex KernelOptionsMutex;

// Whole units of this many words move from the two allocation counters to the
// overflow count, so that neither counter ever nears 2^63 in a long session.
constexpr int64_t kWordCountUnit = 1000000000000000000;
// freememlayout lists the sizes of classes 0-62.
constexpr int64_t kLargestListedSlot = 63;

static const char *const kRegionKindNames[] = {"Global", "Thread-Local", "Large"};
static const char kAddressFormat[] = "0x%llX";
static const char kKilobytesFormat[] = "%llu";
static const char kThreadIdFormat[] = "%lld";

static void MoveCounterUnit(std::atomic<int64_t> &counter, int64_t &units) {
  if (counter.load() > kWordCountUnit) {
    counter.fetch_sub(kWordCountUnit);
    units++;
  }
}

void NormalizeAllocationCounters() {
  int64_t units = 0;
  MoveCounterUnit(NormalWordCount, units);
  MoveCounterUnit(TemporaryWordCount, units);
  WordCountOverflows.fetch_add(units);
}

DAG GetWordsAllocated() {
  DAG total = NewInteger(NormalWordCount.load());
  int64_t overflows = WordCountOverflows.load();
  if (overflows > 0)
    total = AddIntegers(total, MultiplyIntegers(NewInteger(overflows), NewInteger(kWordCountUnit), nullptr),
                        nullptr);
  int64_t temporary = TemporaryWordCount.load();
  if (temporary > 0) total = AddIntegers(total, NewInteger(temporary), nullptr);
  return total;
}

int64_t GetHeapSizeWords() { return Memory.CommittedPageCount.load() * kPageWords + ExternalWordCount.load(); }

int64_t CountFreeSlots(Word **freeLists, int64_t size) {
  if (size < 1 || size > kPageWords) return 0;
  if (freeLists == nullptr) {
    _ThreadLocalData *state = CurrentThreadState();
    if (state == nullptr || state->SizeClassFreeLists == nullptr) return 0;
    freeLists = state->SizeClassFreeLists;
  }
  return CountChain(freeLists[SizeClassOf(size)]);
}

static DAG NewList(DAG elements) { return new2(DagTypeBits(LIST), elements); }

DAG ListFreeSlotCounts() {
  // Every count is taken before the first node of the answer is built: the
  // answer's own nodes come off these free lists.
  int64_t counts[kLargestListedSlot];
  int64_t rows = 0;
  {
    MutexRegion orphans(OrphanListMutex);
    for (int64_t size = 1; size <= kLargestListedSlot; size++) {
      counts[size - 1] = CountFreeSlots(nullptr, size);
      if (counts[size - 1] != 0) rows++;
    }
  }
  DAG elements = newl2(Word(rows) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (int64_t size = 1; size <= kLargestListedSlot; size++) {
    if (counts[size - 1] == 0) continue;
    DagOp(elements, i++) =
        NewList(new3(DagTypeBits(EXPSEQ), NewInteger(size), NewInteger(counts[size - 1])));
  }
  return NewList(elements);
}

// ---- Live nodes by type ----

// Node types 1-62 have records of their own; the last entry reports record 0,
// where marking counts the private nodes of type id 63.
constexpr int kLiveTypeRows = 63;
static const char kTemporaryRowName[] = "temporary";
static const char kMemoryUsageAttribute[] = "matrix";

DAG MemoryUsage() {
  _ThreadLocalData *state = CurrentThreadState();
  CollectAndSweep(state);
  // Read before the first node of the answer: building it allocates, and an
  // allocation may start the next collection, which clears the records.
  int64_t counts[kLiveTypeRows], words[kLiveTypeRows];
  for (int i = 1; i <= kLiveTypeRows; i++) {
    const LiveTypeRecord &r = LiveTypeStatistics[i == kLiveTypeRows ? 0 : i];
    MutexRegion held(RootListMutex);
    counts[i - 1] = r.count.load(std::memory_order_relaxed);
    words[i - 1] = r.words.load(std::memory_order_relaxed);
  }
  DAG rows = newl2(Word(kLiveTypeRows) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= kLiveTypeRows; i++) {
    DAG name = naminstall(i == kLiveTypeRows ? kTemporaryRowName : DagTypeNameTable[i]);
    DagOp(rows, Word(i)) = NewList(
        new4(DagTypeBits(EXPSEQ), name, NewInteger(counts[i - 1]), NewInteger(words[i - 1] * 8)));
  }
  return new3(DagTypeBits(LIST), rows, naminstall(kMemoryUsageAttribute));
}

void ChargeExternalMemory(int64_t bytes) {
  uint64_t magnitude = bytes < 0 ? 0 - (uint64_t)bytes : (uint64_t)bytes;
  int64_t words = (int64_t)((magnitude + 7) / 8);
  if (bytes > 0) {
    TemporaryWordCount.fetch_add(words);
    ExternalWordCount.fetch_add(words);
  } else {
    ExternalWordCount.fetch_sub(words);
  }
}

// ---- The region table ----

struct RegionRow {
  int64_t kind;
  Word firstPage;
  Word end;
  int64_t threadId;
};
struct RegionRows {
  RegionRow *rows;
  int64_t count;
  int64_t capacity;
  bool failed;
};

static int64_t OwnerThreadId(const _ThreadLocalData *owner) {
  if (owner == nullptr) return -1;
  if (owner->threadRecord == nullptr) return 0;
  return owner->threadRecord->id;
}

// Runs under the HeapSpinLock: only plain records are made here (no nodes,
// nothing that could raise).
static int RecordRegionRow(HeapRegion *region, void *data) {
  RegionRows *r = static_cast<RegionRows *>(data);
  if (r->count == r->capacity) {
    int64_t capacity = r->capacity ? 2 * r->capacity : 16;
    RegionRow *grown = static_cast<RegionRow *>(realloc(r->rows, size_t(capacity) * sizeof(RegionRow)));
    if (grown == nullptr) {
      r->failed = true;
      return 0;
    }
    r->rows = grown;
    r->capacity = capacity;
  }
  r->rows[r->count++] = {region->kind, region->firstPage, region->end, OwnerThreadId(region->owner)};
  return 1;
}

// The columns of a region row.
static constexpr int64_t kHeapRegionColumns = 5;

static DAG InstallFormatted(const char *format, unsigned long long value) {
  char text[32];
  snprintf(text, sizeof text, format, value);
  return naminstall(text);
}

// One row per region, in address order: an n x 5 Array in C_order of names
// (kind, first page, end, kilobytes, thread id), written row after row
// straight into its element data.
DAG ListHeapRegions() {
  RegionRows r = {nullptr, 0, 0, false};
  {
    // The heap lock first: the OS-memory layer records the peak under the
    // options mutex while it holds the heap lock, so the opposite order here
    // could deadlock against a growing heap.
    HeapLockRegion heapLock;
    MutexRegion options(KernelOptionsMutex);
    WalkBlockMap(RecordRegionRow, &r);
  }
  std::unique_ptr<RegionRow, void (*)(void *)> rows(r.rows, free);
  if (r.failed) RaiseStoreError(kMsgInternalMemory);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.order = RTABLE_C;
  settings.numDims = 2;
  int64_t bounds[2 * kRtableMaxDims] = {1, r.count, 1, kHeapRegionColumns};
  DAG table = CreateRtable(&settings, nullptr, bounds, 0);
  // Names are no numbers: the rtable no longer holds only literals.
  SetRtableRingLiteralOnly(table, false);
  for (int64_t i = 0; i < r.count; i++) {
    const RegionRow &row = r.rows[i];
    char id[32];
    snprintf(id, sizeof id, kThreadIdFormat, (long long)row.threadId);
    DAG cells[kHeapRegionColumns] = {naminstall(kRegionKindNames[row.kind]),
                                     InstallFormatted(kAddressFormat, row.firstPage),
                                     InstallFormatted(kAddressFormat, row.end),
                                     InstallFormatted(kKilobytesFormat, (row.end - row.firstPage) / 1024),
                                     naminstall(id)};
    // The cells sit on the scanned stack until they are stored.
    Word *slots = static_cast<Word *>(RtableData(table));
    for (int64_t j = 0; j < kHeapRegionColumns; j++) slots[i * kHeapRegionColumns + j] = (Word)cells[j];
  }
  return table;
}
