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

/* ---- Remote-API requests ---- */

/* ---- Callbacks, interrupts and shutdown ---- */

KOVRA_CLIENT_API void KovraClientQuit(RemoteKernel *rk);

/* ---- Stream-form evaluation and asynchronous polling ---- */

#ifdef __cplusplus
/* ---- Inside the library ---- */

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
