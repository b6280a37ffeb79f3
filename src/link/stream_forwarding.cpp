// Stream forwarding to a GUI front end (stand-ins until built).
#include "link/krf.h"

void InitDefaultStreamHandlers(void) {}
void OpenKovraAddGuiStreamHandler(const char *, StreamHandler) {}
void InitConnectionRecord(ClientConnection *) {}
void EndConnection(ClientConnection *) {}
ClientConnection *SelectForwardTarget(ClientConnection *c) { return c; }
DAG ForwardStreamCall(ClientConnection *, const char *, DAG) { return EmptyExpseq; }
void SendGuiOutputFrame(ClientConnection *, int, DAG) {}
void WriteDotKArguments(ClientConnection *, DAG) {}
DAG ConnectionStreamFunction(ClientConnection *, DAG) { return EmptyExpseq; }
