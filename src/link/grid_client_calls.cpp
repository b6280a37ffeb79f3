// The client-library calls the Grid makes of a node kernel's link. The
// library's stream-form and shutdown exports are weak references here: a
// kernel built before them answers every start with a message instead of
// failing to link.
#include <cstdio>

#include "link/grid.h"

extern "C" {
void KovraEvaluateDAG(RemoteKernel *rk, KovraDAG dag, int mode, int sync, StreamTable *table, void *data,
                      int (*poll)(void)) __attribute__((weak));
int KovraInterruptClean(RemoteKernel *rk) __attribute__((weak));
void KovraClientDisconnect(RemoteKernel *rk, const char *text) __attribute__((weak));
}
RemoteKernel *KovraClientInitialize(const char *host, int32_t port, void *reserved1, void *reserved2, const char *key,
                                    char *errbuf, int argc, char **argv, const char *executable,
                                    const char *workdir) __attribute__((weak));
void KovraClientQuit(RemoteKernel *rk) __attribute__((weak));

static const char kMsgNoClientLibrary[] = "the client library is not part of this kernel";
static const char kNodeExecutable[] = "kserver";

static RemoteKernel *StartNodeKernel(char *message, int argc, char **argv, const char *key) {
  if (KovraClientInitialize == nullptr || KovraEvaluateDAG == nullptr) {
    snprintf(message, kKrfMessageSize, "%s", kMsgNoClientLibrary);
    return nullptr;
  }
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, key, message, argc, argv, kNodeExecutable, nullptr);
}

static void EvaluateOnNode(RemoteKernel *rk, DAG value, StreamTable *table, void *data) {
  if (KovraEvaluateDAG != nullptr) KovraEvaluateDAG(rk, value, 0, 1, table, data, nullptr);
}

// The host API's KovraInterrupt() takes the link's name for the kernel's own
// interrupt; a node that is not idle runs a request, so the plain urgent byte
// is what reaches it.
static void InterruptNode(RemoteKernel *rk) {
  if (KovraInterruptClean != nullptr) KovraInterruptClean(rk);
}

static void DisconnectNode(RemoteKernel *rk) {
  if (KovraClientDisconnect != nullptr) KovraClientDisconnect(rk, nullptr);
}

static void ReleaseNode(RemoteKernel *rk) {
  if (KovraClientQuit != nullptr) KovraClientQuit(rk);
}

GridLinkCalls ClientLibraryGridCalls() {
  return GridLinkCalls{StartNodeKernel, EvaluateOnNode, InterruptNode, DisconnectNode, ReleaseNode};
}

GridLinkCalls GridLink = ClientLibraryGridCalls();
