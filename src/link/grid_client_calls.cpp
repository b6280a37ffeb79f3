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

static void SetUpNode(RemoteKernel *rk, int32_t count, int32_t allExternal, int32_t generation) {
  SendGridSetup(rk, count, allExternal, generation);
}

static void SendTextToNode(RemoteKernel *rk, const char *text) {
  KovraEvaluateText2Dotk(rk, text, 0, nullptr, nullptr, nullptr);
}

static void SendCallToNode(RemoteKernel *rk, DAG value, int sync, StreamTable *table, void *data) {
  KovraEvaluateDAG2Dotk(rk, value, 0, sync, table, data, nullptr);
}

static void ServeNodeReplies(RemoteKernel *rk, StreamTable *table, void *data) {
  ProcessDAGReplies(rk, table, data, nullptr);
}

static char *FetchNodeLastResult(RemoteKernel *rk) { return FetchLastResultDotk(rk); }

GridLinkCalls ClientLibraryGridCalls() {
  return GridLinkCalls{StartNodeKernel, EvaluateOnNode,   InterruptNode,    DisconnectNode,     ReleaseNode,
                       SetUpNode,       SendTextToNode,   SendCallToNode,   ServeNodeReplies,   FetchNodeLastResult};
}

GridLinkCalls GridLink = ClientLibraryGridCalls();
