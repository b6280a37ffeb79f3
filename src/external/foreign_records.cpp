// FOREIGN objects of the magic form, external object handles, records and
// object iteration.
#include "external/external_internal.h"

namespace kapi {

K_BOOL IsKovraForeign(ALGEB x) { SlotNotAvailable("IsKovraForeign"); }
void *KovraForeignContext(ALGEB f) { SlotNotAvailable("KovraForeignContext"); }
ALGEB ToKovraForeign(void *context, void *data) { SlotNotAvailable("ToKovraForeign"); }
ALGEB ToKovraExternalObjectHandle(void *ptr, void *value, void (*markfn)(ALGEB handle)) { SlotNotAvailable("ToKovraExternalObjectHandle"); }
K_BOOL IsKovraExternalObjectHandle(ALGEB x) { SlotNotAvailable("IsKovraExternalObjectHandle"); }
void *KovraExternalObjectValue(ALGEB h) { SlotNotAvailable("KovraExternalObjectValue"); }
void *KovraExternalObjectPointer(ALGEB h) { SlotNotAvailable("KovraExternalObjectPointer"); }
ALGEB KovraRecordAlloc(int n, ...) { SlotNotAvailable("KovraRecordAlloc"); }
void *KovraForeignData(ALGEB f) { SlotNotAvailable("KovraForeignData"); }
void KovraSetForeignData(ALGEB f, void *p) { SlotNotAvailable("KovraSetForeignData"); }
void KovraSetForeignMark(ALGEB f, void (*markfn)(ALGEB f, void *markContext)) { SlotNotAvailable("KovraSetForeignMark"); }
void KovraSetForeignName(ALGEB f, ALGEB (*namefn)(ALGEB f)) { SlotNotAvailable("KovraSetForeignName"); }
void KovraSetForeignDispose(ALGEB f, void (*disposefn)(ALGEB f)) { SlotNotAvailable("KovraSetForeignDispose"); }
ALGEB KovraObjectIterator(ALGEB obj, K_INT *count) { SlotNotAvailable("KovraObjectIterator"); }
K_BOOL KovraObjectIteratorNext(ALGEB iter, ALGEB *value, void **item, void *arg) { SlotNotAvailable("KovraObjectIteratorNext"); }

}  // namespace kapi
