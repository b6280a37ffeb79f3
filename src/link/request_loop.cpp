// The request loop and the KRF request table (stand-ins until built).
#include "link/krf.h"

std::atomic<int> InterruptPending{0};
std::atomic<int> GuiLaunchedFlag{0};
thread_local int KrfLoopDepth = 0;
HostCallRecord KernelVectorHostRecord{};

char *ProcessRemoteFunctions(ClientConnection *, void *) { return nullptr; }
int ReceiveRequestByte(ClientConnection *c) { return ReceiveByte(c->socket); }
int KrfCodeFate(int) { return 0; }
void ReportMalformedRequest(int code) { printf("ERROR: malformed KRF_OK_ %d request\n", code); }
