// Address handles: the integer w + 4 (2^63 - 1) names the object word w, and
// one weak, process-wide table records every handle handed out. A pair
// lives while its handle does; its value keeps the designated object alive.
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "tools/inspect.h"

namespace {

constexpr Word kHandleTableBuckets = 256;
constexpr int64_t kHandleOffsetFactor = 4;  // the offset is 4 (2^63 - 1)

const char kMsgNotPointerHandle[] = "invalid input: the 1st argument to pointto is not a valid pointer handle";
const char kMsgObjectInvalid[] = "object at address is invalid";
const char kMsgObjectBinary[] = "object at address is binary";

KernelMutex AddressHandleMutex;
// Handle node (a raw key: the simplified INTPOS is unique) -> EXPSEQ(H, w).
// Listed among the weak tables: only its structure is marked, and a pair
// whose value nothing marked leaves at the compaction after marking.
DAG AddressHandleTable = nullptr;

DAG HandleOffset() { return MultiplyInt(Newint(INT64_MAX), kHandleOffsetFactor); }

// The one shared INTPOS of a word's handle; computed outside the lock.
DAG HandleOfWord(DAG w) {
  return Simplify(AddIntegers(Newint((int64_t)(Word)w), HandleOffset()), 1, CurrentThreadState());
}

// The pair value of a registered handle, or null; under the table lock.
DAG RegisteredValue(DAG handle) {
  return RunLocked<MutexRegion>(AddressHandleMutex, [handle]() -> DAG {
    if (AddressHandleTable == nullptr) return nullptr;
    Word *pair = TableSearch(AddressHandleTable, (Word)handle);
    if (!Found(pair)) return nullptr;
    DAG value = (DAG)pair[1];
    return IsType(value, EXPSEQ) && DagLength(value) == 3 && DagOp(value, 1) == handle ? value : nullptr;
  });
}

}  // namespace

DAG RegisterAddressHandle(DAG word) {
  if (word == nullptr) return ImmediateInt(0);
  DAG handle = HandleOfWord(word);
  DAG value = new3(DagTypeBits(EXPSEQ), handle, word);
  RunLocked<MutexRegion>(AddressHandleMutex, [handle, value] {
    if (AddressHandleTable == nullptr) {
      DAG table = newhashtab(kHandleTableBuckets);
      table[0] |= kRawKeysBit;
      AddressHandleTable = table;
      AddToRootList(&CacheTableRoots, &AddressHandleTable);
    }
    TableReplace(AddressHandleTable, (Word)handle, (Word)value);
  });
  return handle;
}

bool IsAddressHandle(DAG x) {
  if (!IsIntegerNode(x) || IntegerFitsWord(x)) return false;
  return RegisteredValue(x) != nullptr;
}

void InitAddressHandleTable(int restart) {
  (void)restart;  // the mutex is a static initialiser: nothing to make at first start
  // Handles of the old heap are no longer registered.
  RemoveFromRootList(&CacheTableRoots, &AddressHandleTable);
  AddressHandleTable = nullptr;
}

int64_t MarkAddressHandles(ThreadLocalMarkStack *stack) {
  if (AddressHandleTable == nullptr) return 0;
  int64_t marked = 0;
  TableIterator it;
  if (!StartTableIteration(AddressHandleTable, &it)) return 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG value = (DAG)pair[1];
    if (!IsNode(value) || IsBlockMarked((Word)value) || !IsBlockMarked((Word)pair[0])) continue;
    MarkDag(value, stack);
    marked++;
  }
  return marked;
}

DAG ResolveAddressHandle(DAG argument, DAG name) {
  DAG handle = argument;
  int fits = 0;
  if (IsInteger(argument)) IntegerWordValue(argument, &fits);
  if (fits) handle = HandleOfWord((DAG)(Word)IntegerWordValue(argument, &fits));
  if (!IsInteger(handle)) RaiseArgumentTypeError(name, 1, "addr", naminstall("integer"), argument);
  DAG value = IsIntegerNode(handle) ? RegisteredValue(handle) : nullptr;
  if (value == nullptr) KernelException(kMsgNotPointerHandle);
  DAG w = DagOp(value, 2);
  if (!CheckDagStructure(w, 1)) KernelException(kMsgObjectInvalid);
  if (IsNode(w)) {
    if (!IsValidDagAddress(w) || !IsLiveNodeStart(w)) KernelException(kMsgObjectInvalid);
    if (IsType(w, BINARY)) KernelException(kMsgObjectBinary);
    if (!CheckDagStructure(w, 1)) KernelException(kMsgObjectInvalid);
  }
  return w;
}

DAG ResolveRegisteredWord(DAG handle) {
  DAG value = RegisteredValue(handle);
  return value != nullptr ? DagOp(value, 2) : nullptr;
}

DAG pointto(DAG handle) { return ResolveAddressHandle(handle, naminstall("pointto")); }
