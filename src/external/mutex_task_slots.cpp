// Kernel mutexes and external tasks in the task system.
#include "external/external_internal.h"

namespace kapi {

ALGEB KovraMutexCreate(ALGEB options) { SlotNotAvailable("KovraMutexCreate"); }
ALGEB KovraMutexDestroy(ALGEB id) { SlotNotAvailable("KovraMutexDestroy"); }
ALGEB KovraMutexLock(ALGEB id) { SlotNotAvailable("KovraMutexLock"); }
ALGEB KovraMutexUnlock(ALGEB id) { SlotNotAvailable("KovraMutexUnlock"); }
int KovraTaskStartRoot(void *argument, ALGEB (*fn)(void *argument, void *userdata), void *userdata, void (*markfn)(void *userdata), void **result, int flags) { SlotNotAvailable("KovraTaskStartRoot"); }
void KovraCreateContinuationTask(ALGEB (*fn)(void *argument, void *userdata), void *userdata, void (*markfn)(void *userdata)) { SlotNotAvailable("KovraCreateContinuationTask"); }
void KovraStartChildTask(int index, ALGEB (*fn)(void *argument, void *userdata), void *userdata, void (*markfn)(void *userdata)) { SlotNotAvailable("KovraStartChildTask"); }
K_BOOL KovraTaskReturn(void *value, void (*markfn)(void *value)) { SlotNotAvailable("KovraTaskReturn"); }

}  // namespace kapi
