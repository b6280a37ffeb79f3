// Stream tables: a small chained hash table with caller-supplied hash and
// equality, the StreamTable built on it (named, generic-name, default and
// generic handlers) and the dispatch of one INTERFACE_<NAME>(...) call.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"

static const char kStreamPrefix[] = "INTERFACE_";
constexpr size_t kStreamPrefixLength = 10;
constexpr int64_t kLargestBucketCount = int64_t(1) << 30;
constexpr int64_t kGenericNameBuckets = 128;

// ---------------------------------------------------------------------------
// Keyed hash tables
// ---------------------------------------------------------------------------

int64_t StreamNameHash(const void *name, int64_t count) {
  int64_t h = (int64_t)hashstring(static_cast<const char *>(name));
  // The magnitude of the most negative hash does not fit: its remainder is
  // taken on the unsigned word instead.
  uint64_t magnitude = h < 0 ? uint64_t(0) - uint64_t(h) : uint64_t(h);
  return int64_t(magnitude % uint64_t(count));
}

int StreamNamesEqual(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

int64_t KeyModuloHash(const void *key, int64_t count) {
  int64_t k = (int64_t)(intptr_t)key;
  return ((k % count) + count) % count;
}

int KeysIdentical(const void *a, const void *b) { return a == b; }

KeyedHashTable *NewKeyedHashTable(KeyHashFunction hash, KeyEqualFunction equal, int64_t count, const char *name) {
  if (count < 1) count = 1;
  auto *table = static_cast<KeyedHashTable *>(malloc(sizeof(KeyedHashTable)));
  if (table == nullptr) return nullptr;
  table->buckets = static_cast<KeyedHashNode **>(calloc(size_t(count), sizeof(KeyedHashNode *)));
  if (table->buckets == nullptr) {
    free(table);
    return nullptr;
  }
  table->hash = hash;
  table->equal = equal;
  table->bucketCount = count;
  table->name = name;
  return table;
}

static KeyedHashNode **FindSlot(KeyedHashTable *table, const void *key) {
  KeyedHashNode **slot = &table->buckets[table->hash(key, table->bucketCount)];
  while (*slot != nullptr && !table->equal((*slot)->key, key)) slot = &(*slot)->next;
  return slot;
}

int LookupKeyedHashTable(KeyedHashTable *table, const void *key, void **out) {
  KeyedHashNode *node = *FindSlot(table, key);
  if (node == nullptr) return 0;
  if (out != nullptr) *out = node->value;
  return 1;
}

const void *InsertKeyedHashTable(KeyedHashTable *table, const void *key, void *value) {
  KeyedHashNode **slot = FindSlot(table, key);
  if (*slot != nullptr) {
    (*slot)->value = value;
    return (*slot)->key;
  }
  auto *node = static_cast<KeyedHashNode *>(malloc(sizeof(KeyedHashNode)));
  // Without memory for a node the table stays as it was; the caller's name
  // is answered all the same, so a lookup simply finds nothing.
  if (node == nullptr) return key;
  KeyedHashNode **head = &table->buckets[table->hash(key, table->bucketCount)];
  node->key = key;
  node->value = value;
  node->next = *head;
  *head = node;
  return key;
}

int RemoveKeyedHashTable(KeyedHashTable *table, const void *key) {
  KeyedHashNode **slot = FindSlot(table, key);
  KeyedHashNode *node = *slot;
  if (node == nullptr) return 0;
  *slot = node->next;
  free(node);
  return 1;
}

void DeleteKeyedHashTable(KeyedHashTable *table) {
  if (table == nullptr) return;
  for (int64_t i = 0; i < table->bucketCount; i++) {
    KeyedHashNode *node = table->buckets[i];
    while (node != nullptr) {
      KeyedHashNode *next = node->next;
      free(node);
      node = next;
    }
  }
  free(table->buckets);
  free(table);
}

// ---------------------------------------------------------------------------
// Stream tables
// ---------------------------------------------------------------------------

static StreamTable DefaultStreamTable = {nullptr, nullptr, nullptr, nullptr};

int64_t StreamTableBucketCount(int64_t size) {
  int64_t count = 16;
  while (count < size && count < kLargestBucketCount) count *= 2;
  return count;
}

static KeyedHashTable *NewNameTable(int64_t size) {
  return NewKeyedHashTable(StreamNameHash, StreamNamesEqual, StreamTableBucketCount(size), "StreamTable");
}

static StreamTable *TableOrDefault(StreamTable *table) { return table != nullptr ? table : &DefaultStreamTable; }

StreamTable *NewStreamTable(int size) {
  auto *table = static_cast<StreamTable *>(calloc(1, sizeof(StreamTable)));
  if (table == nullptr) return nullptr;
  table->names = NewNameTable(size);
  if (table->names == nullptr) {
    free(table);
    return nullptr;
  }
  return table;
}

void DeleteStreamTable(StreamTable *table) {
  if (table == nullptr) return;
  DeleteKeyedHashTable(table->names);
  table->names = nullptr;
  if (table != &DefaultStreamTable) {
    DeleteKeyedHashTable(table->genericNames);
    free(table);
  }
}

int CreateDefaultStreamTable(int size) {
  DeleteKeyedHashTable(DefaultStreamTable.names);
  DeleteKeyedHashTable(DefaultStreamTable.genericNames);
  DefaultStreamTable.names = NewNameTable(size);
  DefaultStreamTable.genericNames = nullptr;
  DefaultStreamTable.defaultHandler = nullptr;
  DefaultStreamTable.genericHandler = nullptr;
  return 0;
}

void DeleteDefaultStreamTable() {
  DeleteKeyedHashTable(DefaultStreamTable.names);
  DefaultStreamTable.names = nullptr;
}

StreamTable *GetDefaultStreamTable() { return &DefaultStreamTable; }

const char *AddStreamHandler(StreamTable *table, const char *name, StreamHandler handler) {
  table = TableOrDefault(table);
  if (table->names == nullptr) table->names = NewNameTable(0);
  if (table->names == nullptr) return name;
  return static_cast<const char *>(InsertKeyedHashTable(table->names, name, reinterpret_cast<void *>(handler)));
}

const char *AddGNStreamHandler(StreamTable *table, const char *name, GenericStreamHandler handler) {
  table = TableOrDefault(table);
  if (table->genericNames == nullptr)
    table->genericNames =
        NewKeyedHashTable(StreamNameHash, StreamNamesEqual, kGenericNameBuckets, "GNStreamTable");
  if (table->genericNames == nullptr) return name;
  return static_cast<const char *>(
      InsertKeyedHashTable(table->genericNames, name, reinterpret_cast<void *>(handler)));
}

intptr_t ReplaceStreamHandler(StreamTable *table, const char *name, StreamHandler handler) {
  table = TableOrDefault(table);
  if (handler != nullptr) return (intptr_t)AddStreamHandler(table, name, handler);
  if (table->names == nullptr) return 0;
  return RemoveKeyedHashTable(table->names, name);
}

StreamHandler LookUpStreamHandler(StreamTable *table, const char *name) {
  table = TableOrDefault(table);
  void *value = nullptr;
  if (table->names == nullptr || !LookupKeyedHashTable(table->names, name, &value)) return nullptr;
  return reinterpret_cast<StreamHandler>(value);
}

StreamTable *SetDefaultStreamHandler(StreamTable *table, StreamHandler handler) {
  TableOrDefault(table)->defaultHandler = handler;
  return &DefaultStreamTable;
}

StreamTable *SetGenericStreamHandler(StreamTable *table, GenericStreamHandler handler) {
  TableOrDefault(table)->genericHandler = handler;
  return &DefaultStreamTable;
}

// Steps 3 and 4 of a dispatch: the handler by the order of availability.
static DAG DispatchStream(StreamTable *table, const char *stream, DAG arguments, void *data) {
  table = TableOrDefault(table);
  if (stream == nullptr) stream = "PRINT";
  void *value = nullptr;
  if (table->names != nullptr && LookupKeyedHashTable(table->names, stream, &value))
    return reinterpret_cast<StreamHandler>(value)(data, arguments);
  if (table->genericNames != nullptr && LookupKeyedHashTable(table->genericNames, stream, &value))
    return reinterpret_cast<GenericStreamHandler>(value)(data, stream, arguments);
  if (table->defaultHandler != nullptr) return table->defaultHandler(data, arguments);
  if (table->genericHandler != nullptr) return table->genericHandler(data, stream, arguments);
  if (table->names != nullptr && LookupKeyedHashTable(table->names, "PRINT", &value))
    return reinterpret_cast<StreamHandler>(value)(data, arguments);
  userror(kMsgNoPrintHandler);
}

static const char *StreamNameOf(DAG call) {
  if (!IsType(call, FUNCTION)) return nullptr;
  DAG head = DagOp(call, 1);
  if (!IsType(head, NAME)) return nullptr;
  const char *text = DagText(head);
  if (strncmp(text, kStreamPrefix, kStreamPrefixLength) != 0) return nullptr;
  return text + kStreamPrefixLength;
}

DAG StreamDAG(StreamTable *table, DAG call, void *data) {
  const char *stream = nullptr;
  DAG arguments = call;
  for (;;) {
    const char *name = StreamNameOf(call);
    if (name == nullptr) break;
    stream = name;
    arguments = DagOp(call, 2);
    // A PRINT or RESULT of a single stream call is that call.
    bool wrapper = strcmp(name, "PRINT") == 0 || strcmp(name, "RESULT") == 0;
    if (wrapper && IsType(arguments, EXPSEQ) && DagLength(arguments) == 2) {
      call = DagOp(arguments, 1);
      if (StreamNameOf(call) != nullptr) continue;
    }
    break;
  }
  return DispatchStream(table, stream, arguments, data);
}

DAG StreamCall(StreamTable *table, const char *name, DAG arguments, void *data) {
  if (name != nullptr && strncmp(name, kStreamPrefix, kStreamPrefixLength) == 0) name += kStreamPrefixLength;
  return DispatchStream(table, name, arguments, data);
}
