// Reply frames, the connection callback vector and the interrupt polls
// (stand-ins until built).
#include "link/krf.h"

void SendTextReply(void *, int, const char *) {}
void SendErrorReply(void *, int64_t, const char *) {}
void SendStatusReply(void *, int32_t, int32_t, double) {}
void SendRealMathReply(void *, KovraDAG) {}
const char *SendReadlineRequest(void *, int) { return nullptr; }
int SendRedirectReply(void *, const char *, const char *) { return 0; }
const char *SendStreamRequest(void *, const char *, int, const char **) { return nullptr; }
void SendRestartNotice(void *) {}
void SendPostRestartNotice(void *) {}
int QueryInterrupt(void *) { return 0; }
void IgnorePlotCallback(void *, void *) {}
DAG SendPlot2DCall(void *, DAG) { return EmptyExpseq; }
DAG SendPlot3DCall(void *, DAG) { return EmptyExpseq; }
DAG GuiStreamHandler(void *, const char *, DAG) { return EmptyExpseq; }
int64_t BuildStreamFrame(ClientConnection *, const char *, DAG) { return 0; }
int PollConnectionInterrupt(ClientConnection **) { return -1; }
int NoteInterruptPoll(int, ClientConnection *) { return 0; }
void RegisterConnectionCallbacks(ClientConnection *, const char *) {}
void FillConnectionCallbacks(HostCallBackVector *v) { memset(v, 0, sizeof *v); }
