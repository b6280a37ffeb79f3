// The requests that call the kernel vector (stand-ins until built).
#include "link/krf.h"

int RunRemoteApiRequest(ClientConnection *, int) { return 0; }
