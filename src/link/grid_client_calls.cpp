// The client-library calls the Grid makes of a node kernel's link.
#include "link/grid.h"

static const char kNodeExecutable[] = "kserver";

static RemoteKernel *StartNodeKernel(char *message, int argc, char **argv, const char *key) {
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, key, message, argc, argv, kNodeExecutable, nullptr);
}

static void EvaluateOnNode(RemoteKernel *rk, DAG value, StreamTable *table, void *data) {
  KovraEvaluateDAG(rk, value, 0, 1, table, data, nullptr);
}

static void InterruptNode(RemoteKernel *rk) { KovraClientInterrupt(rk, nullptr); }

static void DisconnectNode(RemoteKernel *rk) { KovraClientDisconnect(rk, nullptr); }

static void ReleaseNode(RemoteKernel *rk) { KovraClientQuit(rk); }

GridLinkCalls ClientLibraryGridCalls() {
  return GridLinkCalls{StartNodeKernel, EvaluateOnNode, InterruptNode, DisconnectNode, ReleaseNode};
}

GridLinkCalls GridLink = ClientLibraryGridCalls();
