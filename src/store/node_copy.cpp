// Copying, resizing and early disposal of single nodes. Operands are shared,
// never copied; every new node comes from the constructors and is unsimplified.
#include <cstring>

#include "eval/errors.h"
#include "store/heap.h"

static inline bool IsIntegerNode(DAG x) {
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG;
}

// A node's own limb pointer: GMP works on integer nodes in place, so a copy
// must point at its own limbs, never at the source's.
static inline void PointLimbsAtSelf(DAG x) { x[2] = (Word)(x + 3); }

DAG ShallowCopyDag(DAG x) {
  if (IsImmediate(x)) return x;
  Word n = DagLength(x);
  DAG copy = news(n);
  copy[0] = n | HeaderTypeBits(x[0]);
  memcpy(copy + 1, x + 1, (n - 1) * sizeof(Word));
  if (IsIntegerNode(x)) PointLimbsAtSelf(copy);
  if (HeaderType(x[0]) == NAME && (x[0] & kNameThreadLocalBit)) {
    copy[0] |= kNameThreadLocalBit;
    SetThreadLocalValue(copy, GetNameValue(x));
  }
  return copy;
}

DAG GrowDag(DAG x, Word n) {
  if (n == 0) return x;
  Word length = DagLength(x);
  // Strictly greater: one spare word always stays behind the grown node.
  if (!(x[0] & kSimplifiedBit) && GetBlockCapacity(x) > length + n + 1) {
    SetDagLength(x, length + n);
    return x;
  }
  DAG grown = news(length + n);
  grown[0] = (length + n) | HeaderTypeBits(x[0]) | (x[0] & kTypeFlagsMask);
  memcpy(grown + 1, x + 1, (length - 1) * sizeof(Word));
  if (IsIntegerNode(x)) PointLimbsAtSelf(grown);
  if (x[0] & kProtectedBit) MoveProtection(x, grown);
  return grown;
}

DAG ShrinkDag(DAG x, Word oldLength, Word newLength) {
  if (newLength < oldLength) memset(x + newLength, 0, (oldLength - newLength) * sizeof(Word));
  if (newLength != oldLength) SetDagLength(x, newLength);
  return x;
}

DAG CopyDagWithGap(DAG x, int64_t pos, Word n) {
  Word length = DagLength(x);
  Word p = pos < 1 ? 0 : (Word)pos;
  DAG copy = news(length + n);
  copy[0] = (length + n) | HeaderTypeBits(x[0]);
  memcpy(copy + 1, x + 1, p * sizeof(Word));
  memcpy(copy + 1 + p + n, x + 1 + p, (length - 1 - p) * sizeof(Word));
  return copy;
}

DAG DeleteDagWords(DAG x, Word pos, Word n) {
  if (n == 0) return x;
  Word length = DagLength(x);
  memmove(x + pos, x + pos + n, (length - pos - n) * sizeof(Word));
  memset(x + length - n, 0, n * sizeof(Word));
  SetDagLength(x, length - n);
  return x;
}

DAG CopyDagWithoutWords(DAG x, Word pos, Word n) {
  Word length = DagLength(x);
  DAG copy = news(length - n);
  copy[0] = (length - n) | HeaderTypeBits(x[0]);
  memcpy(copy + 1, x + 1, (pos - 1) * sizeof(Word));
  memcpy(copy + pos, x + pos + n, (length - pos - n) * sizeof(Word));
  return copy;
}

DAG NewDagFromWords(DAG x, Word pos, Word n) {
  DAG copy = news(n + 1);
  copy[0] = (n + 1) | HeaderTypeBits(x[0]);
  memcpy(copy + 1, x + pos, n * sizeof(Word));
  return copy;
}

DAG NewTypedDagFromWords(Word *start, Word typebits, Word n) {
  DAG copy = news(n);
  copy[0] = n | typebits;
  memcpy(copy + 1, start + 1, (n - 1) * sizeof(Word));
  return copy;
}

DAG CopyIntegerIntoDag(DAG destination, DAG x) {
  Word kept = destination[0] & kFlagsMask;
  if (IsIntegerNode(x)) {
    int32_t size = (int32_t)(x[1] >> 32);
    Word s = (Word)(size < 0 ? -(int64_t)size : size);
    memcpy(destination + 1, x + 1, (s + 2) * sizeof(Word));
    destination[0] = (s + 3) | HeaderTypeBits(x[0]) | kept;
    destination[1] = (destination[1] & ~kLengthMask) | s;
    PointLimbsAtSelf(destination);
    return destination;
  }
  Word n = DagLength(x);
  memcpy(destination + 1, x + 1, (n - 1) * sizeof(Word));
  destination[0] = n | HeaderTypeBits(x[0]) | kept;
  return destination;
}

static const char kMsgInvalidDispose[] = "invalid address passed to dispose\n";

void dispose(DAG x, Word length, _ThreadLocalData *state) {
  (void)length;
  // The block-map lookup and the descriptor under one hold of the heap lock:
  // dispose follows every argument sequence that simplified to another node.
  bool inHeap;
  PageDescriptor *d;
  {
    HeapLockRegion held;
    inHeap = FindRegionByAddress((Word)x) != nullptr;
    d = inHeap ? FindPageDescriptor(x) : nullptr;
  }
  if (!inHeap) KernelException(kMsgInvalidDispose);
  if (d == nullptr) return;
  if (x[0] & kProtectedBit) ReleaseAllProtection(x);
  if (IsOwnPage(d)) {
    FreeHeapBlock(x, d, state);
    return;
  }
  // Another thread's page: only its owner touches its free lists, so the
  // block waits for that heap's sweep.
  x[0] = (x[0] & ~kTypeMask) | DagTypeBits(GARBAGE);
}
