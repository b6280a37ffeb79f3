// Collector access: full collections, collection hooks and marking.
#include "external/external_internal.h"

namespace kapi {

void KovraGC(void) { SlotNotAvailable("KovraGC"); }
K_BOOL KovraAddPostCollectionHook(void (*fn)(void)) { SlotNotAvailable("KovraAddPostCollectionHook"); }
K_BOOL KovraAddMarkHook(void (*fn)(void)) { SlotNotAvailable("KovraAddMarkHook"); }
K_BOOL KovraAddPreCollectionHook(void (*fn)(void)) { SlotNotAvailable("KovraAddPreCollectionHook"); }
K_INT extXxGcHeapObjectWalk(void *a, void *b) { SlotNotAvailable("extXxGcHeapObjectWalk"); }
K_INT extXxGcHeapSectionWalk(void *a, void *b) { SlotNotAvailable("extXxGcHeapSectionWalk"); }
K_BOOL KovraGcMark(ALGEB x) { SlotNotAvailable("KovraGcMark"); }
K_INT *KovraGcHeapInfo(void) { SlotNotAvailable("KovraGcHeapInfo"); }

}  // namespace kapi
