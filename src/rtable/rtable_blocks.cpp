// Element-data blocks of rtables: their sizes, allocation (a BINARY node's
// payload, or the store's headerless block for the largest), resizing of
// NAG-sparse data, release, and what the collector, the expression walkers
// and the deep copier see of them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "print/print.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "store/heap.h"

// Blocks above this many bytes are headerless (a BINARY node's length field
// ends here); the build may lower it so that tests reach that form.
#ifndef KOVRA_RTABLE_HEADERLESS_BYTES
#define KOVRA_RTABLE_HEADERLESS_BYTES 34359738328LL
#endif
int64_t RtableHeaderlessThreshold = KOVRA_RTABLE_HEADERLESS_BYTES;

namespace {

// A hashed-sparse rtable starts with this many buckets.
constexpr Word kRtableHashBuckets = 256;

[[noreturn]] void RaiseNoMemory() { KernelException(kMsgRtableNoMemory); }

int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r) || r < 0) RaiseNoMemory();
  return r;
}
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r) || r < 0) RaiseNoMemory();
  return r;
}

int64_t NagSparseBytes(int d, int64_t capacity, int64_t elementSize) {
  return CheckedAdd(CheckedMul(CheckedMul(8, d), capacity), CheckedMul(capacity, elementSize));
}

bool IsHeaderlessSize(int64_t bytes) { return bytes > RtableHeaderlessThreshold; }

#if KOVRA_CHECKS
void CheckBlockIsCleared(const Word *words, Word n) {
  for (Word i = 0; i < n; i++)
    if (words[i] != 0) {
      std::fputs("kovra: the store handed out an rtable block that is not cleared\n", stderr);
      std::abort();
    }
}
#else
inline void CheckBlockIsCleared(const Word *, Word) {}
#endif

// The BINARY node around a block of the smaller form.
DAG BlockNode(void *data) { return reinterpret_cast<DAG>(data) - 1; }

void ReleaseBlock(void *data, int64_t bytes) {
  if (data == nullptr || bytes <= 0) return;
  // A headerless block has no header for dispose to read: the collector
  // reclaims it once nothing refers to it.
  if (IsHeaderlessSize(bytes)) return;
  DAG node = BlockNode(data);
  dispose(node, DagLength(node), CurrentThreadState());
}

// The value vector of NAG-sparse data, or the start of dense data.
Word *ElementWords(DAG r) {
  Word *data = static_cast<Word *>(RtableData(r));
  if (RtableIsNagSparse(r)) return data + (Word)RtableNumDims(r) * (Word)RtableStorageSize(r);
  return data;
}

int64_t ElementWordCount(DAG r) {
  int64_t slots = RtableIsNagSparse(r) ? RtableSparseInUse(r) : RtableStorageSize(r);
  return RtableDatatypeCodeOf(r) == RTABLE_CXDAG ? 2 * slots : slots;
}

bool HoldsExpressions(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  return code == RTABLE_DAG || code == RTABLE_CXDAG;
}

// Word 3 as a walker may see it: a fresh sequence without the link. (The
// shared one is never shortened in place: a collection during the walk would
// then miss the link and free the next member.)
DAG FunctionsWithoutLink(DAG r) {
  DAG seq = RtableIndexingSeq(r);
  Word n = DagLength(seq);
  if (n <= 2) return EmptyExpseq;
  DAG copy = newl2(n - 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i + 1 < n; i++) DagOp(copy, i) = DagOp(seq, i);
  return copy;
}

}  // namespace

int64_t GetRtableElementSize(int code) {
  static const int64_t sizes[] = {8, 16, 1, 2, 4, 8, 8, 16, 4};
  return code >= 0 && code <= kRtableMaxDatatypeCode ? sizes[code] : 0;
}

int64_t GetRtableDataBytes(DAG r) {
  if (RtableIsHashedSparse(r)) {
    r[kRtableSizeWord] = 0;
    return 0;
  }
  int64_t elementSize = GetRtableElementSize(RtableDatatypeCodeOf(r));
  if (RtableIsNagSparse(r)) return NagSparseBytes(RtableNumDims(r), RtableStorageSize(r), elementSize);
  return CheckedMul(elementSize, RtableStorageSize(r));
}

void CheckRtableBlockFitsMachine(int64_t bytes) {
  if (bytes > 0 && uint64_t(bytes) > OsMemoryWithSwapBytes()) RaiseNoMemory();
}

void *AllocRtableBlock(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  if (IsHeaderlessSize(bytes)) {
    // Never a small slot, whatever the threshold: the collector marks a
    // headerless block by its large-block descriptor.
    Word words = (Word)(bytes / 8 + 1);
    if (words <= (Word)slot_index::kLargestSlotWords) words = (Word)slot_index::kLargestSlotWords + 1;
    DAG block = newHeaderlessBlock(words);
    if (block == nullptr) RaiseNoMemory();
    return block;
  }
  // Most makers of a block this size write all of it (a fill, a copy, a
  // product): one the machine cannot hold is refused before it is mapped.
  CheckRtableBlockFitsMachine(bytes);
  Word words = (Word)((bytes + 7) / 8);
  DAG node = newDoubleAligned(words, DagTypeBits(BINARY));
  // Handed out cleared (null expression words, zero bytes) by the store,
  // whose free pages read as zeros and whose largest blocks are fresh
  // mappings: clearing them again here would touch every page on the one
  // thread before a multithreaded product writes them anyway.
  CheckBlockIsCleared(node + 1, words);
  return node + 1;
}

void *AllocateRtableData(DAG r) {
  void *data;
  if (RtableIsHashedSparse(r)) {
    r[kRtableSizeWord] = 0;
    data = newhashtab(kRtableHashBuckets);
  } else {
    data = AllocRtableBlock(GetRtableDataBytes(r));
  }
  SetRtableRingData(r, data);
  return data;
}

void *AllocRtableDataOfSize(DAG r, int64_t n) {
  SetRtableRingCount(r, n);
  return AllocateRtableData(r);
}

void ResizeRtableData(DAG r, int64_t requested) {
  int d = RtableNumDims(r);
  Word inUseWord = DagLength(r) - 2;
  // The old block is left to the collector, never released here: a view
  // made of this rtable may still point into it.
  if (requested < 1) {
    SetRtableRingWord(r, inUseWord, 0);
    if (RtableIsNagSparse(r)) SetRtableRingWord(r, inUseWord - 1, 0);
    if (RtableIsHashedSparse(r)) {
      DisposeRtableData(r);
    } else {
      SetRtableRingData(r, nullptr);
      SetRtableRingCount(r, 0);
    }
    return;
  }
  int64_t extent = ComputeRtableExtent(r);
  int64_t capacity = (extent >= 0 && extent < requested) ? extent : requested;
  int64_t old = RtableStorageSize(r), inUse = RtableSparseInUse(r);
  int code = RtableDatatypeCodeOf(r);
  int64_t elementSize = GetRtableElementSize(code);
  // The new block first: a failure leaves the rtable as it was.
  void *fresh = AllocRtableBlock(NagSparseBytes(d, capacity, elementSize));
  char *from = static_cast<char *>(RtableData(r));
  char *to = static_cast<char *>(fresh);
  int64_t kept = capacity < old ? capacity : old;
  if (from != nullptr && kept > 0) {
    for (int k = 0; k < d; k++) memcpy(to + 8 * k * capacity, from + 8 * k * old, (size_t)(8 * kept));
    memcpy(to + 8 * d * capacity, from + 8 * d * old, (size_t)(kept * elementSize));
  }
  if (code == RTABLE_DAG || code == RTABLE_CXDAG) {
    DAG zero = code == RTABLE_DAG ? GetRtableZero(r) : SoftFloatZero;
    DAG *values = reinterpret_cast<DAG *>(to + 8 * d * capacity);
    int64_t per = code == RTABLE_CXDAG ? 2 : 1;
    for (int64_t k = (inUse < capacity ? inUse : capacity) * per; k < capacity * per; k++) values[k] = zero;
  }
  bool external = RtableHasExternalData(r);
  SetRtableRingData(r, fresh);
  SetRtableRingCount(r, capacity);
  if (inUse > capacity) SetRtableRingWord(r, inUseWord, (Word)capacity);
  // Lookups bisect the sorted entries: a count beyond the kept ones would
  // read past the index vectors.
  if (RtableSparseSorted(r) > capacity) SetRtableRingWord(r, inUseWord - 1, (Word)capacity);
  // The kernel's own block from now on: the collector must mark it.
  if (external) SetRtableRingExternalData(r, false);
}

void DisposeRtableData(DAG r) {
  void *data = RtableData(r);
  if (data == nullptr) return;
  if (!RtableHasExternalData(r)) {
    if (RtableIsHashedSparse(r)) {
      DAG table = static_cast<DAG>(data);
      dispose(table, DagLength(table), CurrentThreadState());
    } else {
      ReleaseBlock(data, GetRtableDataBytes(r));
    }
  }
  SetRtableRingData(r, nullptr);
  SetRtableRingCount(r, 0);
}

void DisposeRtable(DAG r) {
  DisposeRtableData(r);
  dispose(r, DagLength(r), CurrentThreadState());
}

int WalkRtableElements(DAG r, RtableWalkVisit visit, void *context) {
  void *data = RtableData(r);
  if (data == nullptr) return 0;
  if (RtableIsHashedSparse(r)) return 0;
  if (!HoldsExpressions(r)) return 0;
  Word *words = ElementWords(r);
  for (int64_t i = ElementWordCount(r) - 1; i >= 0; i--) {
    DAG w = reinterpret_cast<DAG>(words[i]);
    if (w != nullptr && visit(w, context)) return 1;
  }
  return 0;
}

int WalkRtableData(DAG r, RtableWalkVisit visit, RtableWalkStep walk, void *context, DAG origin) {
  if (origin != nullptr) {
    // A layer shares everything but word 3 with the rtable walked already.
    if (walk(EmptyExpseq, visit, context, nullptr)) return 1;
    if (RtableHasIndexingFunctions(r)) return walk(RtableRingLink(r), visit, context, r);
    return 0;
  }
  void *data = RtableData(r);
  if (data != nullptr) {
    if (RtableIsHashedSparse(r)) {
      if (walk(static_cast<DAG>(data), visit, context, nullptr)) return 1;
    } else {
      if (HoldsExpressions(r)) {
        struct Step {
          RtableWalkVisit visit;
          RtableWalkStep walk;
          void *context;
        } step{visit, walk, context};
        if (WalkRtableElements(
                r, [](DAG x, void *s) { Step *p = static_cast<Step *>(s); return p->walk(x, p->visit, p->context, nullptr); },
                &step))
          return 1;
      }
      if (!RtableHasExternalData(r) && !IsHeaderlessSize(GetRtableDataBytes(r)) &&
          walk(BlockNode(data), visit, context, nullptr))
        return 1;
    }
  }
  if (walk(RtableDatatypeExpr(r), visit, context, nullptr)) return 1;
  if (walk(RtableAttributes(r), visit, context, nullptr)) return 1;
  if (walk(FunctionsWithoutLink(r), visit, context, nullptr)) return 1;
  if (RtableHasIndexingFunctions(r)) return walk(RtableRingLink(r), visit, context, r);
  return 0;
}

// ---- The collector's hooks ----

bool MarkRtableNode(DAG r, ThreadLocalMarkStack *stack, int conservative) {
  int kind = conservative ? 1 : 0;
  MarkPossibleDag(r[kRtableDatatypeWord], stack, kind);
  MarkPossibleDag(r[kRtableAttributesWord], stack, kind);
  MarkPossibleDag(r[kRtableIndexingWord], stack, kind);
  void *data = RtableData(r);
  if (data == nullptr) return false;
  if (RtableIsHashedSparse(r)) {
    MarkPossibleDag((Word)data, stack, kind);
    return false;
  }
  if (RtableHasExternalData(r)) {
    // A view points into the block of the rtable it was made of; that block
    // stays as long as the view does, even once its rtable has moved to a
    // new one. Data outside the kernel's heap is the caller's own.
    if (IsHeapAddress(data) && !MarkHeaderlessBlock(data, stack)) {
      DAG node = BlockNode(data);
      if (FindBlockStart(node, nullptr) == reinterpret_cast<Word *>(node)) MarkPossibleDag((Word)node, stack, kind);
    }
    return HoldsExpressions(r);
  }
  int64_t bytes;
  int code = RtableDatatypeCodeOf(r);
  int64_t elementSize = GetRtableElementSize(code);
  int64_t capacity = RtableStorageSize(r);
  // No raise inside the collector: an overflowing size is no block of ours.
  int64_t valueBytes;
  if (__builtin_mul_overflow(capacity, elementSize, &valueBytes)) return false;
  bytes = valueBytes;
  if (RtableIsNagSparse(r) && __builtin_add_overflow(bytes, 8 * (int64_t)RtableNumDims(r) * capacity, &bytes))
    return false;
  if (IsHeaderlessSize(bytes)) {
    if (!MarkHeaderlessBlock(data, stack)) return false;
  } else {
    if (conservative && FindBlockStart(BlockNode(data), nullptr) != reinterpret_cast<Word *>(BlockNode(data)))
      return false;
    MarkPossibleDag((Word)BlockNode(data), stack, kind);
  }
  return HoldsExpressions(r);
}

int64_t CountRtableDagWords(DAG r) { return ElementWordCount(r); }

void MarkRtableDagRange(DAG r, int64_t from, int64_t to, ThreadLocalMarkStack *stack, int conservative) {
  Word *words = ElementWords(r);
  for (int64_t i = from; i < to; i++)
    if (words[i] != 0) MarkPossibleDag(words[i], stack, conservative ? 1 : 0);
}

// ---- The deep copier's case ----

// Header bit 45: the simplifier simplifies the rtable's element values once.
constexpr Word kRtablePendingSimplifyBit = HeaderBit(45);

bool CopyRtableInDagCopy(DAG copy, DAG source, CopyAllocator allocate, RtableCopyExpr copyExpr, DAG table,
                         void *userData) {
  Word n = DagLength(source);
  for (Word i = kRtableFlagsWord; i < n; i++) copy[i] = source[i];
  DAG datatype = copyExpr(RtableDatatypeExpr(source), allocate, table, userData);
  DAG attributes = copyExpr(RtableAttributes(source), allocate, table, userData);
  if ((Word)datatype == kNotFound || (Word)attributes == kNotFound) return false;
  DagOp(copy, kRtableDatatypeWord) = datatype;
  DagOp(copy, kRtableAttributesWord) = attributes;
  copy[kRtableDataWord] = 0;
  DagOp(copy, kRtableIndexingWord) = nullptr;
  SetRtableFlagsWord(copy, RtableFlags(copy) & ~kRtableExternalDataBit);
  if (allocate != nullptr) {
    DAG seq = reinterpret_cast<DAG>(allocate(userData, 2));
    if (seq == nullptr) return false;
    seq[0] = (seq[0] & kFlagsMask) | DagTypeBits(EXPSEQ) | 2;
    DagOp(seq, 1) = copy;
    DagOp(copy, kRtableIndexingWord) = seq;
  } else {
    BuildRtableChain(copy, EmptyExpseq);
  }
  void *data = RtableData(source);
  if (data == nullptr) return true;
  if (RtableIsHashedSparse(source)) {
    DAG t = copyExpr(static_cast<DAG>(data), allocate, table, userData);
    if ((Word)t == kNotFound) return false;
    copy[kRtableDataWord] = (Word)t;
    return true;
  }
  int64_t bytes = GetRtableDataBytes(copy);
  void *fresh;
  if (allocate != nullptr) {
    fresh = allocate(userData, (Word)((bytes + 7) / 8));
    if (fresh == nullptr && bytes > 0) return false;
    copy[kRtableDataWord] = (Word)fresh;
  } else {
    fresh = AllocateRtableData(copy);
  }
  if (bytes > 0) memcpy(fresh, data, (size_t)bytes);
  if (!HoldsExpressions(copy)) return true;
  // The elements are part of the expression: copied once each, shared as in
  // the source, through the caller's table. A copy in the heap is made of
  // plain nodes; the simplifier makes its elements simplified once.
  Word *words = ElementWords(copy);
  for (int64_t i = 0, n = ElementWordCount(copy); i < n; i++) {
    if (words[i] == 0) continue;
    DAG element = copyExpr(reinterpret_cast<DAG>(words[i]), allocate, table, userData);
    if ((Word)element == kNotFound) return false;
    words[i] = (Word)element;
  }
  if (allocate == nullptr) copy[0] |= kRtablePendingSimplifyBit;
  return true;
}
