// Runtime-control entries: raising and trapping errors, error procedures, GMP
// allocators, interrupts, threads, memory accounting and the front end.
#include "external/external_internal.h"

namespace kapi {

void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2) { SlotNotAvailable("KovraRaiseError"); }
ALGEB KovraTrapError(ALGEB (*fn)(void *data), void *data, K_BOOL *errorflag) { SlotNotAvailable("KovraTrapError"); }
void StopKovra(void) { SlotNotAvailable("StopKovra"); }
void RegisterRestartCallBack(void (*restartCallBack)(void *data)) { SlotNotAvailable("RegisterRestartCallBack"); }
K_INT KovraCheckInterrupt(void) { SlotNotAvailable("KovraCheckInterrupt"); }
void KovraPushErrorProc(void (*callback)(const char *msg, void *data), void *data) { SlotNotAvailable("KovraPushErrorProc"); }
void KovraPopErrorProc(void) { SlotNotAvailable("KovraPopErrorProc"); }
K_BOOL KovraQueryInterrupt(void) { SlotNotAvailable("KovraQueryInterrupt"); }
void KovraPushGMPAllocators(void *(*alloc)(size_t), void *(*realloc)(void *, size_t, size_t), void (*free)(void *, size_t)) { SlotNotAvailable("KovraPushGMPAllocators"); }
void KovraPopGMPAllocators(void) { SlotNotAvailable("KovraPopGMPAllocators"); }
K_INT KovraRegisterThread(K_INT what) { SlotNotAvailable("KovraRegisterThread"); }
K_INT KovraUnregisterThread(void) { SlotNotAvailable("KovraUnregisterThread"); }
void *KovraSetStackBase(void *address) { SlotNotAvailable("KovraSetStackBase"); }
const char *KovraStartGUI(int (*callback)(void *data, int activity), void *data, void (**acquire)(void), void (**release)(void)) { SlotNotAvailable("KovraStartGUI"); }
K_INT KovraAccountExternalMemory(K_INT bytes) { SlotNotAvailable("KovraAccountExternalMemory"); }

}  // namespace kapi
