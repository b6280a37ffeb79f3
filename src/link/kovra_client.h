/* The client library: a program that has loaded the kernel (a host, or a
 * kernel running the Grid or the Python bridge) drives other kernels over
 * KRF. Each link is one RemoteKernel record, the first argument of every
 * export. A C host includes this header alone and links libkovra.so. */
#ifndef KOVRA_CLIENT_H
#define KOVRA_CLIENT_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "interface/kovra_host.h"

#ifdef __cplusplus
#define KOVRA_CLIENT_API extern "C" __attribute__((visibility("default")))
struct StreamTable;
struct RtableSettings;
#else
#define KOVRA_CLIENT_API extern __attribute__((visibility("default")))
typedef struct StreamTable StreamTable;
typedef struct RtableSettings RtableSettings;
#endif

/* A remote object: the 8-byte handle the kernel gives out (little-endian on
 * the wire). */
typedef int64_t KovraHandle;

/* Link states. */
enum {
  KOVRA_LINK_IDLE = 1,
  KOVRA_LINK_RUNNING = 2,
  KOVRA_LINK_VALUE_READY = 3,
  KOVRA_LINK_BROKEN = 4
};

/* Interrupt states. */
enum {
  KOVRA_INTERRUPT_NONE = 0,
  KOVRA_INTERRUPT_SENT = 1,
  KOVRA_INTERRUPT_SEEN = 2,
  KOVRA_INTERRUPT_DELIVERED = 3,
  KOVRA_INTERRUPT_DONE_PENDING = 4
};

/* A started kernel's process: {pid as a 64-bit handle, 0, pid, pid}. */
typedef struct KovraProcessInfo {
  int64_t process;
  int64_t thread;
  uint32_t processId;
  uint32_t threadId;
} KovraProcessInfo;

/* One link, in the record's own field order. */
typedef struct RemoteKernel {
  int32_t handleNumber;         /* first number of the hand-shake answer */
  uint32_t kernelProcessId;     /* second number of the hand-shake answer */
  char host[1024];              /* "localhost" for a started kernel */
  char portText[12];            /* the port in decimal */
  struct sockaddr_in address;   /* 16 bytes: the kernel's IPv4 address */
  int32_t socket;               /* -1 when closed */
  int32_t blocking;             /* 1 while the socket blocks */
  int32_t state;                /* KOVRA_LINK_* */
  unsigned char readerLength[4];/* the length bytes as received */
  int32_t readerCount;          /* bytes of the current item so far */
  int32_t pollPhase;            /* 0 reply kind, 1 stream name, 2 body */
  int32_t readerStep;           /* 0 idle, 1 length, 2 body */
  int32_t readerTotal;          /* body length in host order */
  char *streamName;             /* the poller's stream name */
  char *readerBuffer;           /* the body being filled */
  uint8_t lastKind;             /* the last reply kind the poller read */
  KovraDAG pendingValue;        /* what GetResult hands out next */
  HostCallBackVector *callbacks;/* the library's own (zero-filled) or the caller's */
  int32_t interruptState;       /* KOVRA_INTERRUPT_* */
  uint64_t busy;                /* 1 while a synchronous request waits */
  char nullText[8];             /* .k text of NULL */
  int (*helpCharWriter)(void *data, int character);
  int (*helpAttribWriter)(void *data, int attribute);
  char *textBuffer;             /* a LongString: outgoing frames, help lines */
  KovraProcessInfo processInfo;
  void *callerData;             /* host data of the latest evaluation */
} RemoteKernel;

/* ---- Connections and kernel start ---- */

KOVRA_CLIENT_API RemoteKernel *KovraClientInitialize(const char *host, int32_t port, void *reserved1,
                                                     void *reserved2, const char *key, char *errbuf, int argc,
                                                     char **argv, const char *executable, const char *workdir);
KOVRA_CLIENT_API RemoteKernel *KovraCreateNewServer(int argc, char **argv, void *reserved1, void *reserved2,
                                                    const char *key, char *errbuf, const char *executable,
                                                    const char *workdir, unsigned char connect);
KOVRA_CLIENT_API int32_t KovraKernelID(RemoteKernel *rk);
KOVRA_CLIENT_API KovraProcessInfo *getKovraKernelProcInfo(RemoteKernel *rk);
KOVRA_CLIENT_API int32_t getKovraKernelPort(RemoteKernel *rk);
KOVRA_CLIENT_API int32_t getKovraKernelSocket(RemoteKernel *rk);
KOVRA_CLIENT_API void GetInfoFromKernelStruct(RemoteKernel *rk, void *address, uint32_t *pid);
KOVRA_CLIENT_API int IsKernelAlive(RemoteKernel *rk);
KOVRA_CLIENT_API void SetClientKRFoffset(int offset);
KOVRA_CLIENT_API int KovraClientRestart(void);

/* ---- Evaluation and the reply loop ---- */

/* A help page's writers: writeChar answers nonzero to stop. */
typedef int (*KovraHelpCharWriter)(void *data, int character);
typedef int (*KovraHelpAttribWriter)(void *data, int attribute);

KOVRA_CLIENT_API KovraHandle KovraClientEvaluate(RemoteKernel *rk, const char *text, void *data);
KOVRA_CLIENT_API int ClientHelpLookUpText(RemoteKernel *rk, const char *topic, const char *section,
                                          KovraHelpCharWriter writeChar, KovraHelpAttribWriter writeAttrib,
                                          int screenwidth, void *data);
KOVRA_CLIENT_API KovraHandle KovraClientEvalProcedure(RemoteKernel *rk, KovraHandle proc, KovraHandle args);
/* Answers one stream request in the stream form (table null: the default
 * table; text null: the argument is read from the link). 1 when the answer
 * was sent. */
KOVRA_CLIENT_API int AnswerStreamRequest(const char *name, RemoteKernel *rk, StreamTable *table, void *data,
                                         const char *text);

/* ---- Remote-API requests ---- */

/* ---- Callbacks, interrupts and shutdown ---- */

typedef KovraDAG (*KovraClientStreamHandler)(void *data, KovraDAG arguments);
typedef void (*KovraPostRestartCallBack)(void *data, int kind);
typedef void (*KovraTextCallBack)(void *data, int tag, const char *output);

KOVRA_CLIENT_API char *RegisterCallbacks(RemoteKernel *rk, HostCallBackVector *vector);
KOVRA_CLIENT_API KovraTextCallBack ReplaceTextHandler(RemoteKernel *rk, KovraTextCallBack fn);
KOVRA_CLIENT_API HostCallBackVector *KovraClientRegisterPlotCallBack(RemoteKernel *rk,
                                                                    void (*fn)(void *data, void *plot));
KOVRA_CLIENT_API int KovraClientRegisterRestartCallBack(RemoteKernel *rk, void (*fn)(void *data));
KOVRA_CLIENT_API int KovraClientRegisterPostRestartCallBack(RemoteKernel *rk, KovraPostRestartCallBack fn);
KOVRA_CLIENT_API const char *KovraClientRegisterStreamCallBack(RemoteKernel *rk, const char *name,
                                                              KovraClientStreamHandler handler);
/* The reader thread's handle, or the kernel's answer byte when the second
 * connection failed. */
KOVRA_CLIENT_API uintptr_t KovraClientRegisterGUIStreamCallBack(RemoteKernel *rk, const char *name,
                                                               KovraClientStreamHandler handler);
/* The link's interrupt (the in-process KovraInterrupt of kovra_host.h takes
 * that name in C): 1 when the urgent byte was sent. */
KOVRA_CLIENT_API int KovraClientInterrupt(RemoteKernel *rk, void (*handler)(int));
KOVRA_CLIENT_API int64_t KovraInterruptClean(RemoteKernel *rk);
KOVRA_CLIENT_API void KillKernelProcess(RemoteKernel *rk);
KOVRA_CLIENT_API void KovraClientDisconnect(RemoteKernel *rk, const char *text);
KOVRA_CLIENT_API void KovraClientQuit(RemoteKernel *rk);
KOVRA_CLIENT_API char *KovraletInitialize(RemoteKernel *rk, const char *text);

/* ---- Stream-form evaluation and asynchronous polling ---- */

#ifdef __cplusplus
/* ---- Inside the library ---- */

#include <pthread.h>

#include <string>

inline int KovraInterrupt(RemoteKernel *rk, void (*handler)(int)) { return KovraClientInterrupt(rk, handler); }

/* Frames leave in one send each: built here, sent by ClientSendFrame. */
void AppendFrameByte(std::string &frame, int byte);
void AppendFrameInt32(std::string &frame, int32_t value);
void AppendFrameHandle(std::string &frame, KovraHandle handle);
/* A counted text: the length with the NUL, the bytes, the NUL (null: ""). */
void AppendFrameCounted(std::string &frame, const char *text);
/* Every failed send or read marks the link broken (state 4). */
bool ClientSendFrame(RemoteKernel *rk, const std::string &frame);
bool ClientReadExact(RemoteKernel *rk, void *buffer, int64_t n);
/* A kind or answer byte; 255 when the link is broken. */
int ClientReadByte(RemoteKernel *rk);
/* -1 when broken. */
int32_t ClientReadInt32(RemoteKernel *rk);
KovraHandle ClientReadHandle(RemoteKernel *rk);
/* A counted text as a new malloc'd text; null when empty (length 1 or less)
 * or broken; *broken tells the two apart when given. */
char *ClientReadCounted(RemoteKernel *rk, bool *broken = nullptr);
/* .k text of a value on one unbroken line, and a value of .k text (NULL for
 * the record's NULL text, a failed parse or null). */
std::string ClientDotKText(KovraDAG value);
KovraDAG ClientParseDotK(RemoteKernel *rk, const char *text);
/* The stream answer: byte 0, the counted .k text of value. */
bool SendStreamAnswer(RemoteKernel *rk, KovraDAG value);
/* Streams the remote kernel sends are dispatched in this process: the host
 * handlers and kernel 1's interface variables, unless a table exists. */
void InstallClientStreams();
/* A stream call in this process: through a caller's table as it is; through
 * the default table with the record's callbacks and data as the host's. */
KovraDAG DispatchClientStream(RemoteKernel *rk, StreamTable *table, const char *name, KovraDAG value, void *data);
/* The client reply mutex, made once; every node's replies on a Grid master
 * are handled under it. */
pthread_mutex_t *ClientReplyMutex();
/* Taken outside the kernel; while it is held the thread's collection-suspend
 * depth is raised. The unlock answers false (and changes nothing) when the
 * calling thread does not hold it. */
void LockClientReplyMutex();
bool UnlockClientReplyMutex();
/* The set-up help character writer: lines to textCallBack with tag 9. */
int CollectHelpLine(void *data, int character);
/* The process-wide post-restart callback (kind 25). */
KovraPostRestartCallBack ClientPostRestartCallBack();
/* The records open now, for the interrupt relay: each is listed from its
 * set-up until its quit begins. */
void ListRemoteKernel(RemoteKernel *rk);
void UnlistRemoteKernel(RemoteKernel *rk);
void ForEachOpenRemoteKernel(void (*visit)(RemoteKernel *rk));
/* A second connection to the record's kernel, admitted with the record's
 * key (its hand-shake answer read); -1 when it could not be made. */
int OpenSecondConnection(RemoteKernel *rk);
/* A connected record over a socket of the caller's (the hand-shake made),
 * or null; its quit closes the socket. */
RemoteKernel *NewRemoteKernelOnSocket(int socket, int32_t handleNumber);
/* Closes the socket and releases the record and what it owns. */
void ReleaseRemoteKernel(RemoteKernel *rk);
/* Whether the library made the record's vector (it frees only its own). */
bool OwnsCallbackVector(RemoteKernel *rk);
void ForgetOwnCallbackVector(RemoteKernel *rk);

/* The client opcode offset, added to every request code modulo 256. */
int ClientOpcodeOffset();
/* The request byte n as the offset in force makes it. */
inline int ClientOpcode(int n) { return (n + ClientOpcodeOffset()) & 0xff; }
/* A failed read or send: the link is broken from then on. */
inline void MarkLinkBroken(RemoteKernel *rk) {
  if (rk != nullptr) rk->state = KOVRA_LINK_BROKEN;
}
#endif

#endif
