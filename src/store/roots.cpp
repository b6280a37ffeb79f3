// Roots that the collector cannot find in thread states: the registered
// variables, the cache tables and the protected set, the three tables of
// collection hooks, and the markers for saved registers and activation chains.
#include <cstdlib>
#include <cstring>

#include "store/heap.h"

// A list's first array; the array doubles from there.
constexpr int64_t kRootListInitialCapacity = 100;

RootList RegisteredRoots, CacheTableRoots, ProtectedSet;
KernelMutex RootListMutex;
CollectionHook PreCollectionHooks[kHookSlots + 1], MarkHooks[kHookSlots + 1],
    PostCollectionHooks[kHookSlots + 1];
uint8_t MarkEpoch;

// The list operations proper; callers hold the RootListMutex region.
static void AppendRootEntry(RootList *list, void *pointer) {
  if (list->entries == nullptr || list->count == list->capacity) {
    int64_t capacity = list->entries == nullptr ? kRootListInitialCapacity : list->capacity * 2;
    void **entries = static_cast<void **>(calloc(size_t(capacity), sizeof(void *)));
    // The lock is held: the raise is carried out of the region first.
    if (entries == nullptr) RaiseStoreError(kMsgOutOfMemory);
    if (list->entries != nullptr) {
      memcpy(entries, list->entries, size_t(list->count) * sizeof(void *));
      free(list->entries);
    } else {
      list->count = 0;
    }
    list->entries = entries;
    list->capacity = capacity;
  }
  list->entries[list->count++] = pointer;
}

static int RemoveRootEntry(RootList *list, void *pointer) {
  if (list->entries == nullptr) return 0;
  // The newest equal entry goes first: a pointer is most often removed soon
  // after it was added.
  for (int64_t i = list->count - 1; i >= 0; i--) {
    if (list->entries[i] != pointer) continue;
    list->count--;
    list->entries[i] = list->entries[list->count];
    list->entries[list->count] = nullptr;
    return 1;
  }
  return 0;
}

void AddToRootList(RootList *list, void *pointer) {
  RunLocked<MutexRegion>(RootListMutex, [&] { AppendRootEntry(list, pointer); });
}

int RemoveFromRootList(RootList *list, void *pointer) {
  return RunLocked<MutexRegion>(RootListMutex, [&] { return RemoveRootEntry(list, pointer); });
}

// Hooks are registered while an external library is set up, before any
// collection can run them, so the tables take no lock.
static int AddCollectionHook(CollectionHook *table, CollectionHook f) {
  for (int i = 0; i < kHookSlots; i++) {
    if (table[i] != nullptr) continue;
    table[i] = f;
    table[i + 1] = nullptr;
    return 1;
  }
  return 0;
}

int AddPreCollectionHook(CollectionHook f) { return AddCollectionHook(PreCollectionHooks, f); }
int AddMarkHook(CollectionHook f) { return AddCollectionHook(MarkHooks, f); }
int AddPostCollectionHook(CollectionHook f) { return AddCollectionHook(PostCollectionHooks, f); }

void MarkSavedRegisters(const Word *registers, ThreadLocalMarkStack *stack) {
  for (int i = 0; i < 16; i++) MarkPossibleWord(registers[i], stack);
}

// Runs on collector workers: it may neither allocate nor raise.
void MarkActivationChain(ActivationRecord *record, ThreadLocalMarkStack *stack) {
  for (; record != nullptr; record = record->parent) {
    // Everything above a record marked in this collection was marked with it.
    if (record->markEpoch == MarkEpoch) return;
    // The cached _rest and _options sequences are deliberately not marked here.
    MarkDag(record->locals, stack);
    MarkDag(record->boundParameters, stack);
    MarkDag(record->passedArguments, stack);
    MarkDag(record->procname, stack);
    MarkDag(record->thisproc, stack);
    MarkDag(record->statement, stack);
    MarkDag(record->percent1, stack);
    MarkDag(record->percent2, stack);
    MarkDag(record->percent3, stack);
    MarkDag(record->ans, stack);
    MarkDag(record->environment, stack);
    record->markEpoch = MarkEpoch;
  }
}
