// Collector access: full collections, collection hooks and marking.
#include "external/external_internal.h"
#include "store/heap.h"

namespace {

const char kMsgHeapObjectWalk[] = "extXxGcHeapObjectWalk called";
const char kMsgHeapSectionWalk[] = "extXxGcHeapSectionWalk called";

// The heap descriptor handed out by KovraGcHeapInfo; every call rewrites it.
constexpr K_INT kHeapInfoTag = 0x7e4ec019;
constexpr K_INT kHeapInfoKind = 18;
K_INT HeapInfo[8];

}  // namespace

namespace kapi {

// The finalisers a collection runs may evaluate: they make their numbers with
// the kernel's allocators, not with those the outside caller installed.
void KovraGC(void) {
  WithKernelAllocators([] { CollectAndSweep(CurrentThreadState()); });
}

K_BOOL KovraAddPostCollectionHook(void (*fn)(void)) { return AddPostCollectionHook(fn); }
K_BOOL KovraAddMarkHook(void (*fn)(void)) { return AddMarkHook(fn); }
K_BOOL KovraAddPreCollectionHook(void (*fn)(void)) { return AddPreCollectionHook(fn); }

K_INT extXxGcHeapObjectWalk(void *, void *) { KernelException(kMsgHeapObjectWalk); }
K_INT extXxGcHeapSectionWalk(void *, void *) { KernelException(kMsgHeapSectionWalk); }

K_BOOL KovraGcMark(ALGEB x) { return MarkExternalWord(reinterpret_cast<Word>(x)); }

K_INT *KovraGcHeapInfo(void) {
  _ThreadLocalData *state = CurrentThreadState();
  HeapInfo[0] = kHeapInfoTag;
  HeapInfo[1] = 0;
  HeapInfo[2] = kHeapInfoKind;
  HeapInfo[3] = K_INT(reinterpret_cast<Word>(FreeRunTree));
  HeapInfo[4] = state != nullptr ? K_INT(*reinterpret_cast<Word *>(state)) : 0;
  HeapInfo[5] = K_INT(Memory.LowestHeapAddress);
  HeapInfo[6] = K_INT(Memory.HighestHeapAddress);
  HeapInfo[7] = 0;
  return HeapInfo;
}

}  // namespace kapi
