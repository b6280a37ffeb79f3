// The requests that call the kernel vector (stand-ins until built).
#include "link/krf.h"

int RunRemoteApiRequest(ClientConnection *, int) { return 0; }
void RecordSentHandle(ClientConnection *, DAG) {}
int HandleAdmissible(ClientConnection *, int64_t handle) { return handle == 0; }
