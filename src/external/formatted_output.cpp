// Formatted output through the kernel's printf family, lprint and user information.
#include "external/external_internal.h"

namespace kapi {

void KovraUserInfo(int level, char *name, char *text) { SlotNotAvailable("KovraUserInfo"); }
int KovraPrintf(const char *fmt, ...) { SlotNotAvailable("KovraPrintf"); }
void KovraLprint(ALGEB e) { SlotNotAvailable("KovraLprint"); }
int KovraALGEB_Printf(const char *fmt, ...) { SlotNotAvailable("KovraALGEB_Printf"); }
size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...) { SlotNotAvailable("KovraALGEB_Sprintf"); }
ALGEB SafeSprintf(const char *fmt, ...) { SlotNotAvailable("SafeSprintf"); }
int KovraVPrintf(const char *fmt, va_list args) { SlotNotAvailable("KovraVPrintf"); }
int KovraALGEB_VPrintf(const char *fmt, ALGEB *args) { SlotNotAvailable("KovraALGEB_VPrintf"); }
ALGEB SafeVSprintf(const char *fmt, ALGEB *args) { SlotNotAvailable("SafeVSprintf"); }
void KovraUserInfoNoName(int level, char *name, char *text) { SlotNotAvailable("KovraUserInfoNoName"); }

}  // namespace kapi
