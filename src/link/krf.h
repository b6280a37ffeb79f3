// The front-end link: a kernel serving a graphical front end, the client
// library, Java applications or an embedding host over KRF, a byte protocol on
// a TCP connection on the local machine.
//
// Layers, bottom up:
//   src/platform/sockets.cpp     the wire encodings and socket primitives
//   src/link/connections.cpp     the main socket, connection records, hand-shake
//   src/link/link_startup.cpp    InitKovra, the start-up lists, the key, the
//                                start-up reports to the front end
//   src/link/request_loop.cpp    ProcessRemoteFunctions and the request table
//   src/link/remote_api.cpp      the requests that call the kernel vector
//   src/link/reply_senders.cpp   reply frames, the callback vector, interrupt polls
//   src/link/eval_requests.cpp   evaluation, typeset and module-details requests
//   src/link/stream_forwarding.cpp  stream-call frames to a GUI, connection tables
//   src/link/stream_handlers.cpp the kernel's own streams for a GUI
//   src/link/plot_streams.cpp    PLOT/PLOT3D streams, the command-string device
//   src/link/help_streams.cpp    help streams with a GUI
//   src/link/gui_launcher.cpp    LaunchGui (slot 245), extConnectGUI, HostLock
//   src/external/embedded_kernel.cpp  extStartKovra and StopKovra
//
// Conventions: socket primitives report failure by value (-1, 0xFF, null),
// never by raising. A frame of several parts is written by one thread holding
// the lock that serialises its socket; every holder of a link lock has its
// collection-suspend depth raised. The lock order is at the guards below.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "interface/hostapi.h"
#include "interface/kovra_host.h"
#include "store/dag.h"

// ===========================================================================
// Wire encodings and socket primitives (src/platform/sockets.cpp)
// ===========================================================================

// The first port tried when the services database has no "kovra"/"tcp" entry.
constexpr int kKrfDefaultPort = 50625;
// The largest chunk one send of SendBuffer hands to the socket.
constexpr int64_t kKrfSendChunk = 5000000;
// The size of the settings record image (RtableSettings).
constexpr int kKrfSettingsRecordSize = 104;
// The pipe record that announces the port.
constexpr int kKrfPipeRecordSize = 24;
// Message buffers handed to the socket layer hold at least this much.
constexpr size_t kKrfMessageSize = 1024;

// One non-blocking reader's state of a CountedString-framed message.
struct ReceiveState {
  unsigned char lengthBytes[4];
  int32_t received;  // bytes so far in the current phase
  int32_t phase;     // 0 idle, 1 reading the length, 2 reading the body
  int32_t length;    // the decoded body length
  char *body;        // owned by the caller once returned
};

int SendByte(int socket, int value);
int SendInt32(int socket, int32_t value);
int SendInt64(int socket, int64_t value);
int SendString(int socket, const char *text, int32_t length);
int SendBuffer(int socket, const void *bytes, int64_t length);
int64_t SendOutOfBand(int socket, const void *bytes, int64_t length);
void SendSettingsRecord(int socket, const void *record);
void PutInt32BigEndian(unsigned char *buffer, int32_t value);
int ReceiveExact(int socket, void *buffer, int64_t n);
int ReceiveByte(int socket);
int ReceiveByteOnce(int socket);
int32_t ReceiveInt32(int socket);
int64_t ReceiveInt64(int socket);
// A fresh malloc'd buffer of n + 1 bytes, NUL-terminated, or null (n = 0,
// n negative or above 2^30, no memory, broken).
char *ReceiveString(int socket);
// The same, also answering the length read (-1 when broken; a negative
// length read as INT32_MIN, so -1 means broken only): lets the request
// decoder tell a null text from a broken connection.
char *ReceiveStringWithLength(int socket, int32_t *length);
void ReceiveSettingsRecord(int socket, void *record);
int64_t ReceiveOutOfBand(int socket, void *buffer, int64_t n);
// The complete buffer, (char *)0 while incomplete, (char *)1 when broken.
char *ReceiveMessageIncremental(int socket, ReceiveState *state);
// 1: a is readable (or broken); 2: b has an urgent byte; 4: b hung up,
// failed or is closed. 0 when nothing is ready, -1 when the wait failed.
int WaitReadableOrUrgent(int a, int b, int wait);
int ConnectionAlive(int socket);
void SetSocketBlocking(int socket);
void SetSocketNonBlocking(int socket);
int InitWinsock();
// address: filled with 127.0.0.1 (or the --link-address) and the bound port.
int CreateServerSocket(sockaddr_in *address, char *message);
int ConnectToPort(const sockaddr_in *address, char *message);
int ResolveHostAddress(sockaddr_in *address, const char *host, int port, char *message);
// The first port of CreateServerSocket's rule (service port, Grid node).
int FirstServerPort();
// The address the main socket binds (127.0.0.1 unless --link-address).
in_addr_t LinkBindAddress();
// Network order; the command line's --link-address sets it.
void SetLinkBindAddress(in_addr_t address);
// The main socket is made before the options are read: the --link-address
// of the command line, taken ahead (loopback without one).
void PrescanLinkAddress(int argc, char **argv);

// ===========================================================================
// Request codes and reply kinds
// ===========================================================================

enum KrfRequestCode : int {
  KRF_OK_GRID_SETUP = 5,
  KRF_OK_QUIT = 9,
  KRF_OK_EVAL_TEXT_QUIET = 8,
  KRF_OK_HELP_LOOKUP = 17,
  KRF_OK_LAST_RESULT_DOTK = 32,
  KRF_OK_EVAL_DOTK = 33,
  KRF_OK_ANSWER = 34,
  KRF_OK_INTERRUPT = 35,
  KRF_OK_REGISTER_CALLBACKS = 36,
  KRF_OK_MODULE_DETAILS_1 = 37,
  KRF_OK_MODULE_DETAILS_3 = 38,
  KRF_OK_STATUS_POLL = 39,
  KRF_OK_CHECK_INTERRUPT = 40,
  KRF_OK_EVAL_TEXT_TO_DOTK = 41,
  KRF_OK_TYPESET_A = 42,
  KRF_OK_GET_RUNIT = 43,
  KRF_OK_EVAL_TYPESET = 44,
  KRF_OK_TYPESET_B = 45,
  KRF_OK_EVAL_TEXT = 46,
  KRF_OK_MODULE_DETAILS_11 = 47,
  KRF_OK_MODULE_DETAILS_10 = 48,
  KRF_OK_TYPESET_C = 49,
  KRF_OK_TYPESET_D = 50,
  KRF_OK_TO_INTEGER = 67,
  KRF_OK_NOP2 = 69,
  KRF_OK_CREATE_LIST = 70,
  KRF_OK_ADD_GUI_STREAM = 71,
  KRF_OK_REGISTER_POST_RESTART = 72,
  KRF_OK_IS_PROPERTY = 74,
  KRF_OK_GET_ELEMS = 77,
  KRF_OK_CREATE_ALGEB = 78,
  KRF_OK_RTABLE_BOUNDS = 79,
  KRF_OK_RTABLE_CREATE_NAMED = 80,
  KRF_OK_ERROR = 81,
  KRF_OK_GET_ID = 82,
  KRF_OK_EVAL_PROCEDURE = 110,
  KRF_OK_GC_ALLOW = 133,
  KRF_OK_GC_PROTECT = 134,
  KRF_OK_TO_COMPLEX_FLOAT64 = 136,
  KRF_OK_TO_FLOAT64 = 139,
  KRF_OK_TO_INTEGER64 = 143,
  KRF_OK_TO_M_INT = 145,
  KRF_OK_TO_STRING = 147,
  KRF_OK_NUM_ARGS = 148,
  KRF_OK_RTABLE_CREATE_A = 152,
  KRF_OK_RTABLE_CREATE_B = 153,
  KRF_OK_RTABLE_CREATE_C = 154,
  KRF_OK_RTABLE_QUERY = 156,
  KRF_OK_RTABLE_GET_SETTINGS = 158,
  KRF_OK_RTABLE_UPPER_BOUND = 174,
  KRF_OK_RTABLE_CREATE_D = 175,
  KRF_OK_TO_COMPLEX_FLOAT = 188,
  KRF_OK_TO_INTEGER64_VALUE = 192,
  KRF_OK_TO_FLOAT = 193,
  KRF_OK_TO_NAME = 194,
  KRF_OK_TO_NULL = 195,
  KRF_OK_TO_STRING_VALUE = 199,
  KRF_OK_PRINTF = 208,
  KRF_OK_SAFE_SPRINTF = 227,
  KRF_OK_ALGEB_PRINTF = 229,
  KRF_OK_REGISTER_RESTART = 236,
  KRF_OK_RTABLE_CREATE_E = 241,
  KRF_OK_ADDRESS_OF = 251,
  KRF_OK_START_GUI = 252,
  KRF_OK_BROKEN = 255,
};

enum KrfReplyKind : int {
  KRF_REPLY_DONE = 0,
  KRF_REPLY_ERROR = 1,
  KRF_REPLY_STATUS = 2,
  KRF_REPLY_PLOT2D = 3,
  KRF_REPLY_REAL_MATH = 4,
  KRF_REPLY_READLINE = 5,
  KRF_REPLY_REDIRECT = 6,
  KRF_REPLY_CALLBACK = 7,
  KRF_REPLY_IGNORED = 8,
  KRF_REPLY_STREAM = 9,
  KRF_REPLY_TEXT = 10,
  KRF_REPLY_PLOT3D = 13,
  KRF_REPLY_HELP = 14,
  KRF_REPLY_PRINT = 15,
  KRF_REPLY_START = 16,
  KRF_REPLY_LOGO = 18,
  KRF_REPLY_PREFIX = 19,
  KRF_REPLY_CHAR = 20,
  KRF_REPLY_INTR = 21,
  KRF_REPLY_STARTUP_ERROR = 22,
  KRF_REPLY_STARTUP_WARNING = 23,
  KRF_REPLY_RESTART = 24,
  KRF_REPLY_POST_RESTART = 25,
  KRF_REPLY_WHITEBOARD = 27,
};

// ===========================================================================
// Connections and link state (src/link/connections.cpp)
// ===========================================================================

struct ClientConnection {
  pthread_mutex_t mutex;    // recursive
  std::string textBuffer;   // .k text written for this peer
  const char *statementText;  // cursor of the evaluation request in progress
  StreamTable *streams;
  int socket;               // -1 for a record made without accepting
  int kernelId;
  int handle;
  uint64_t interruptWatch;
  uint64_t kovraletWait;
  uint64_t watchMainForInterrupt;
  uint64_t pendingPrefix19;
  uint64_t inLoop;
  HostCallBackVector callbacks;
  sockaddr_in address;
  int streamSocket;         // second socket for GUI stream calls; -1 none
  char marker[5];           // "xyxy"
  ClientConnection *next;
  ClientConnection *forwardTo;
  // Ours: holders of the record (the list counts as one); the last frees it.
  std::atomic<int64_t> references;
  // Ours: the node handles sent to this peer (node addresses); a handle the
  // peer presents must be 0, an immediate integer or one of these (and live).
  std::unordered_set<uint64_t> sentHandles;
  pthread_mutex_t handleMutex;
  // Ours: the peer's last answer to a readline or stream request. A host
  // callback's text stays its host's (the kernel copies it at once): the
  // senders return this one, valid until the next answer on the record.
  std::string lastAnswer;
};

// Process-wide link state.
extern int MainSocket;
extern sockaddr_in MainAddress;
extern pthread_rwlock_t MainSocketLock;
extern pthread_rwlock_t ConnectionListLock;
extern ClientConnection *ConnectionList;
extern ClientConnection *MainConnection;
extern ClientConnection *CurrentConnection;
extern int KrfOffset;

// Scoped holders of the link locks; each raises the thread's
// collection-suspend depth while it holds its lock. The main-socket lock is
// taken only once the kernel is multithreaded; the others always.
//
// Lock order, the one every path of the link follows:
//   1. a connection's mutex (a dispatcher's own connection first, then the
//      connection its stream call is forwarded to);
//   2. the interface-variables lock (held by a host stream dispatch);
//   3. the connection-list lock;
//   4. the main-socket lock.
// Statements run with their connection's mutex held (the request loop holds
// it while it serves a peer), and their stream handlers read the list and the
// interface variables: so the mutex comes first. The list and main-socket
// locks are held for short reads and changes only: nothing waits for a
// connection's mutex or the interface-variables lock while it holds either.
// Whoever changes the list while a record's mutex must be had (the end of a
// connection, the closing of the others) does the list's part under the list
// lock and the socket's part under the mutex, one after the other; a host
// dispatch takes the connection it will send to before the interface lock.
class ListLock {
 public:
  ListLock(bool write);
  ~ListLock();
  ListLock(const ListLock &) = delete;
  ListLock &operator=(const ListLock &) = delete;

 private:
  _ThreadLocalData *state_;
};
class MainSocketGuard {
 public:
  MainSocketGuard(bool write);
  ~MainSocketGuard();
  MainSocketGuard(const MainSocketGuard &) = delete;
  MainSocketGuard &operator=(const MainSocketGuard &) = delete;

 private:
  _ThreadLocalData *state_;
  bool held_;
};
// A connection's recursive mutex for a scope; Release/Relock around kernel
// work.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(ClientConnection *c);
  ~ConnectionGuard();
  void Release();
  void Relock();
  ConnectionGuard(const ConnectionGuard &) = delete;
  ConnectionGuard &operator=(const ConnectionGuard &) = delete;

 private:
  ClientConnection *c_;
  _ThreadLocalData *state_;
  bool held_;
};
void LockConnection(ClientConnection *c);
void UnlockConnection(ClientConnection *c);
int TryLockConnection(ClientConnection *c);  // 1 when taken
// Called by LockConnection on a thread that is about to wait for a mutex
// another thread holds (null: nobody is told); the lock-order tests look at
// what the waiting thread holds then.
extern void (*ConnectionWaitHook)(ClientConnection *c);

// Exports (KOVRA_API, declared in kovra_host.h too).
extern "C" {
KOVRA_API int NotifyClientByPipe(int pipe, int port, char *message);
KOVRA_API int NotifyClientBySocket(int frontEndPort, int port, char *message);
KOVRA_API ClientConnection *AcceptClientConnection(int handle, int mainFlag);
KOVRA_API ClientConnection *AcceptClientConnection2(int handle, int mainFlag, int accept);
KOVRA_API int GetMainSocketPort(void);
KOVRA_API void CloseMainSocket(void);
KOVRA_API void SetKRFoffset(int offset);
KOVRA_API int GetKRFoffset(void);
}

int GetMainSocket();
int GetCurrentConnectionPort();
ClientConnection *FindConnectionByHandle(int handle);
int UnlinkConnection(ClientConnection *record);  // caller holds the list lock
int CloseOtherConnections(ClientConnection *held);
int HasOtherConnections();
const char *GetConnectionKey();
int ConnectionHandle(ClientConnection *c);
uint64_t ConnectionKovraletFlag(ClientConnection *c);
void SetConnectionKovraletFlag(ClientConnection *c, uint64_t value);
void SetLocalhostName(char *buffer);
void AppendConnectionText(void *record, int character);
void AppendCharPlotText(void *ignored, int character);
// Accepts one peer on the main socket that presents the key by the
// hand-shake; -1 when none came within the time (seconds) or the socket is
// closed. The module-details and stream sockets use it.
int AcceptKeyedSocket(int seconds);
// The key comparison of the hand-shake, in constant time.
int KeyMatches(const char *presented);
// Reference counting of records. The last release makes the host layer and
// the kernel vector forget the record (no latest host, no front-end host
// then) and frees it. RetainLiveConnection takes a hold only while another
// holder has one; false for a record whose last hold has gone.
void RetainConnection(ClientConnection *c);
int RetainLiveConnection(ClientConnection *c);
void ReleaseConnection(ClientConnection *c);
// The handle table: RecordSentHandle when a handle goes to the peer;
// HandleAdmissible for one it presents (0, immediate integer, or sent and live).
void RecordSentHandle(ClientConnection *c, DAG value);
int HandleAdmissible(ClientConnection *c, int64_t handle);
// The fatal-stop path of a kernel serving a front end: 19 and 0 on the
// current connection, KovraQuit of its kernel, the main socket closed.
void QuitFrontEndSession();
// Fatal stops from now on tell the front end of this connection.
void ServeFatalStopsOn(ClientConnection *c);
// The accept of the main socket with its retry rule; -1 when the socket is
// closed, unusable, or (seconds >= 0) nobody came in time.
int AcceptOnMainSocket(int seconds);
// AcceptClientConnection with a time limit on the accept (seconds < 0: none);
// null when nobody came in time.
ClientConnection *AcceptClientConnectionWithin(int handle, int mainFlag, int seconds);
// The hand-shake on an accepted socket: 1 when the peer showed the key
// within HandShakeSeconds. A local process that connects and keeps silent
// is refused then, so that the front end behind it still gets in.
constexpr int kHandShakeSeconds = 10;
extern int HandShakeSeconds;
int ReceiveHandShake(int socket);
// The main socket made and listening; 0 with the message otherwise.
int OpenMainSocket(char *message);

// ===========================================================================
// Start-up state (src/link/link_startup.cpp)
// ===========================================================================

// The trap of the start-up jump point: thrown by the start-up signal handler
// path and by fatal start-up failures; caught by InitKovra,
// AcceptClientConnection2 and PostClientConnectInitialization, which answer 0.
struct StartupJump {
  int code;
};
// Set while a start-up jump point is armed.
extern int StartupJumpArmed;
extern int ProgramArgc;
extern char **ProgramArgv;
// The key length: 40 digits of our own, or the starter's KOVRA_LINK_KEY.
constexpr int kConnectionKeySize = 1024;
extern char ConnectionKey[kConnectionKeySize];
void ResetLinkState();
// Files the result of the kernel's initialisation: a failure's message on the
// error list, a missing input file's on the warning list. Answers 1 when no
// start-up error waits (the start-up may be marked finished), else 0.
int FileInitializeResult(int32_t result, const char *message);
void AppendStringToArray(char ***array, int *capacity, int *count, const char *text);
const char *FindCharacter(const char *text, int character);
void MakeConnectionKey();
// 40 random decimal digits into key (41 bytes), or "" without an entropy source.
void MakeOwnKey(char *key);
extern "C" {
KOVRA_API int PostClientConnectInitialization(ClientConnection *c);
}
// The program path InitKovra hands on as argv[0]: a name with a slash as it
// is, a bare name beside the running program.
std::string ProgramPathFor(const char *argv0);
// The Grid node of a command line (its --grid option) into KernelOptions
// (-1 without one), for the main socket's port; PrescanOwnGridNode reads the
// process's own command line.
void PrescanGridNode(int argc, char **argv);
void PrescanOwnGridNode();
// The start-up handlers for a scope, unless the kernel is embedded.
class StartupSignalScope {
 public:
  StartupSignalScope();
  ~StartupSignalScope();
  StartupSignalScope(const StartupSignalScope &) = delete;
  StartupSignalScope &operator=(const StartupSignalScope &) = delete;

 private:
  bool installed_;
};
// Marks a start-up jump point (a catch of StartupJump) for a scope.
class StartupJumpScope {
 public:
  StartupJumpScope() { StartupJumpArmed++; }
  ~StartupJumpScope() { StartupJumpArmed--; }
  StartupJumpScope(const StartupJumpScope &) = delete;
  StartupJumpScope &operator=(const StartupJumpScope &) = delete;
};

// ===========================================================================
// Request loop (src/link/request_loop.cpp, src/link/remote_api.cpp)
// ===========================================================================

extern "C" {
KOVRA_API char *ProcessRemoteFunctions(ClientConnection *c, void *stackMark);
}
int ReceiveRequestByte(ClientConnection *c);
// The fate of a decoded code: 1 handled, 0 silent leave, -1 unhandled text.
int KrfCodeFate(int code);
// 1 when a handled code ends with the end reply.
int KrfCodeSendsEndReply(int code);
// The requests that call the kernel vector: answers 1 when `code` was one,
// 0 when it was not; -1 when a field broke off or was malformed (the
// malformed text is printed; the loop then leaves).
int RunRemoteApiRequest(ClientConnection *c, int code);
// Prints "ERROR: malformed KRF_OK_ %d request\n".
void ReportMalformedRequest(int code);
extern std::atomic<int> InterruptPending;
extern std::atomic<int> GuiLaunchedFlag;
// Loop depth of this thread.
extern thread_local int KrfLoopDepth;
// The kernel-vector host registered by the first loop.
extern HostCallRecord KernelVectorHostRecord;
// 2 while the computation of this thread is interrupted by its front end.
extern thread_local int KrfThreadInterruptState;
// Request 17: 1, or -1 when a field broke off or was malformed.
int HelpLookUpRequest(ClientConnection *c);
// Work on the heap from a request loop's thread, which waits outside the
// kernel: enters it for the scope and leaves again. A thread inside the
// kernel (a stay within an evaluation) stays where it is.
//
// Without a connection the stay is one of the loop's own requests: it enters
// only under a loop, whose snapshot the collector scans again once it is
// outside. With a connection (the evaluation requests) the connection's mutex,
// which the loop holds, is given up for the stay so that senders on other
// threads can use the socket, and taken again once the thread is outside; the
// snapshot published on leaving is the stay's own, deeper than the loop's, so
// that the request's frames are scanned while the loop waits.
class KernelStay {
 public:
  explicit KernelStay(ClientConnection *unlocked = nullptr);
  ~KernelStay();
  KernelStay(const KernelStay &) = delete;
  KernelStay &operator=(const KernelStay &) = delete;

 private:
  void Leave();

  _ThreadLocalData *state_;
  ClientConnection *unlocked_;
  bool entered_;
};

// A blocking wait for a peer (an accept on the main socket) from a thread
// inside the kernel: the thread leaves the kernel and is counted outside for
// the scope, so that a collection does not wait for the peer; a thread that
// is outside already, or has no record, stays as it is.
class OutsideKernelWait {
 public:
  OutsideKernelWait();
  ~OutsideKernelWait();
  OutsideKernelWait(const OutsideKernelWait &) = delete;
  OutsideKernelWait &operator=(const OutsideKernelWait &) = delete;

 private:
  void Leave();

  _ThreadLocalData *state_;
  RegisterSnapshot *outer_ = nullptr;
  RegisterSnapshot snapshot_{};
  bool left_ = false;
};

// ===========================================================================
// Reply senders (src/link/reply_senders.cpp)
// ===========================================================================

void SendTextReply(void *c, int tag, const char *text);
void SendErrorReply(void *c, int64_t offset, const char *message);
void SendStatusReply(void *c, int32_t used, int32_t allocated, double seconds);
void SendRealMathReply(void *c, KovraDAG expression);
// The answers of these two are the record's (lastAnswer), valid until the
// next answer on it.
const char *SendReadlineRequest(void *c, int flag);
int SendRedirectReply(void *c, const char *name, const char *mode);
const char *SendStreamRequest(void *c, const char *name, int count, const char **texts);
void SendRestartNotice(void *c);
void SendPostRestartNotice(void *c);
int QueryInterrupt(void *c);
void IgnorePlotCallback(void *c, void *plot);
DAG SendPlot2DCall(void *data, DAG arguments);
DAG SendPlot3DCall(void *data, DAG arguments);
DAG GuiStreamHandler(void *data, const char *stream, DAG arguments);
int64_t BuildStreamFrame(ClientConnection *c, const char *name, DAG arguments);
int PollConnectionInterrupt(ClientConnection **polled);
int NoteInterruptPoll(int result, ClientConnection *c);
// Request 36.
void RegisterConnectionCallbacks(ClientConnection *c, const char *flags);
// The full vector of senders (InitConnectionRecord fills the record's).
void FillConnectionCallbacks(HostCallBackVector *v);
// The interrupt cache is FrontEndInterruptAnswer (platform/frontend_interrupt.h);
// PollFrontEndInterrupt (declared there) is defined with the senders.

// ===========================================================================
// Evaluation requests (src/link/eval_requests.cpp)
// ===========================================================================

struct TypesetOptions {
  int argsonly;
  int convertTo2D;
  int convertHelpTo2D;
  int typeset;
};
void ClearTypesetOptions(TypesetOptions *o);
// Each answers 1, or -1 when a field was malformed or broke off (the loop
// ends the connection then). *result: the handle request 46 sends.
int EvalTextRequest(ClientConnection *c, int code, DAG *result);     // 8, 46
int EvalDotKRequest(ClientConnection *c);                             // 33
int ParseEvalRequest(ClientConnection *c, int code);                  // 41, 44
int TypesetRequest(ClientConnection *c, int code);                    // 42, 45, 49, 50
int ModuleDetailsRequest(ClientConnection *c, int selector);          // 37, 38, 47, 48
// Runs a module-details query of a kind on a connection's second socket
// ('%', '&', '/', '0' replies of a forwarded stream call).
void RunModuleDetails(ClientConnection *c, int selector);
// The query itself on an accepted second socket (a Byte, then the .k text of
// the module; answered with a CountedString): 1 answered, 0 for a null text,
// -1 when the peer's fields broke off or were malformed. The socket stays open.
int AnswerModuleDetailsOnSocket(ClientConnection *c, int socket, int selector);

// ===========================================================================
// Stream forwarding (src/link/stream_forwarding.cpp)
// ===========================================================================

// The GuiReplyCode bytes.
enum GuiReplyCode : int {
  GUI_REPLY_ANSWER = 0,
  GUI_REPLY_CLOSE = 9,
  GUI_REPLY_WAIT = '#',
  GUI_REPLY_MODULE_1 = '%',
  GUI_REPLY_MODULE_3 = '&',
  GUI_REPLY_MODULE_11 = '/',
  GUI_REPLY_MODULE_10 = '0',
  GUI_REPLY_READ_DEPTH = '+',
};
extern "C" {
KOVRA_API void InitDefaultStreamHandlers(void);
KOVRA_API const char *OpenKovraAddGuiStreamHandler(const char *name, StreamHandler handler);
}
void InitConnectionRecord(ClientConnection *c);
// Ends a connection. The caller's holds of c's mutex, however many, are let
// go while the list is taken and are held again when it returns (unless the
// process ends).
void EndConnection(ClientConnection *c);
ClientConnection *SelectForwardTarget(ClientConnection *c);
// Sends a StreamCallFrame and waits for the GuiReplyCode answer.
DAG ForwardStreamCall(ClientConnection *c, const char *name, DAG arguments);
// Sends a one-way GuiOutputFrame of a kind.
void SendGuiOutputFrame(ClientConnection *c, int kind, DAG arguments);
// The .k text of an argument sequence into c->textBuffer (option word 392).
void WriteDotKArguments(ClientConnection *c, DAG arguments);
// The stream function of a connection's own table (requests 33, 41, 44).
DAG ConnectionStreamFunction(ClientConnection *c, DAG call);
// A stream call of another subsystem to the front end's connection (or the
// default table when none is attached).
DAG StreamToFrontEnd(DAG call);
// The record that a default-table handler's host data designates (a linked,
// main or current connection), else null: other hosts pass data of their own.
ClientConnection *LinkConnectionOf(void *data);
// For the host stream function: the connection serving a kernel id, locked
// and held, when a main connection exists and the kernel is not embedded;
// null otherwise. ReleaseKernelConnection gives both back.
// Of the records with the kernel id, the one the default table's handlers
// send to for the host data is held when it is one of them.
ClientConnection *HoldKernelConnection(int kernelId, void *data = nullptr);
void ReleaseKernelConnection(ClientConnection *c);
// Fills the version cache from a GET(version) answer (a NAME or STRING).
void RememberFrontEndVersion(DAG answer);

// ===========================================================================
// Connection stream handlers, plots, help (stream_handlers.cpp,
// plot_streams.cpp, help_streams.cpp)
// ===========================================================================

// Registers the handlers of 28.107 into a table (the connection's or, with
// null, the default one).
void AddConnectionStreamHandlers(StreamTable *table);
void AddPlotStreamHandlers(StreamTable *table);
void AddHelpStreamHandlers(StreamTable *table);
// Set by DISCONNECT_GUI; read by CloseMainSocket.
extern std::atomic<int> GuiDisconnectFlag;
// The handlers other tables install too.
DAG GetStreamHandler(void *data, DAG arguments);
DAG SetStreamHandler(void *data, DAG arguments);
DAG JvmStreamHandler(void *data, DAG arguments);
DAG ExcelImportStreamHandler(void *data, DAG arguments);
DAG ExcelExportStreamHandler(void *data, DAG arguments);
DAG MarkStatementDone(void *data, DAG arguments);
extern "C" {
KOVRA_API void OpenKovraInitGuiHelp(void);
}
// The character-plot text buffer (AppendCharPlotText): the printing
// thread's own, so that a plot is printed holding no link lock.
extern thread_local std::string *CharPlotBuffer;

// Plot streams (plot_streams.cpp). The way one PLOT or PLOT3D call goes.
enum PlotRoute : int {
  kPlotForwarded,      // the front end draws the plot device itself
  kPlotCharacters,     // a character rendering sent as CHAR text
  kPlotCommandString,  // GDIPLOT/GDIPLOT3D with the command string (Java GUI)
  kPlotRefused,        // plotoutput terminal with a device the Java GUI does not draw
  kPlotPrinted,        // a plot driver of the kernel prints it
};
PlotRoute ChoosePlotRoute(ClientConnection *target, int64_t dimension);
// The stream name a forwarded route sends under, null for the others.
const char *ForwardedPlotStream(PlotRoute route, int64_t dimension);
int FrontEndDrawsPlotDevice(ClientConnection *c);
DAG PlotStreamHandler(void *data, DAG arguments);
DAG Plot3DStreamHandler(void *data, DAG arguments);
DAG SendCharacterPlot(DAG plot, int64_t dimension, ClientConnection *c);
// A one-element sequence holding the STRING of the plot's drawing commands.
DAG RenderPlotToCommandString(DAG plot, int64_t dimension);
int PlotNormalizationFlag();
extern PlotDeviceVector CommandStringDevice;
extern HostCallBackVector CommandStringHostVector;

// Help streams (help_streams.cpp).
DAG HelpStreamHandler(void *data, DAG arguments);
DAG HelpClassicStreamHandler(void *data, DAG arguments);
DAG HelpPrintStreamHandler(void *data, DAG arguments);
DAG HelpDeprecatedStreamHandler(void *data, DAG arguments);
DAG GuiHelpStreamHandler(void *data, DAG arguments);
// Sends a paged help text to the front end (the CHAR one-way handler).
typedef DAG (*HelpTextSender)(void *data, DAG arguments);
DAG SendHelpCharFrame(void *data, DAG arguments);
// HELP(print, page, options...): the page, "pagedhelp", the options.
DAG PagedHelpArguments(DAG arguments);
DAG GuiHelpDisplay(void *data, DAG arguments, int64_t width, char kind, HelpTextSender sender);
// The help command GuiHelpDisplay makes of its arguments: null and the
// texts, or the message of the first fault.
struct HelpCommand {
  std::string command;  // "<help " ... ">"
  std::string topic;
  std::string body;
  bool hasTopic = false;
  bool hasBody = false;
  bool makestring = false;
  char kind = 0;  // the kind letter after makestring's change
};
const char *BuildHelpCommand(DAG arguments, int64_t width, char kind, HelpCommand *out);
// The connection OpenKovraInitGuiHelp changes.
ClientConnection *GuiHelpConnection();
// The request path to the Java help viewer: SendKovraletRequest, unless a
// test records the requests in its place.
extern DAG (*HelpViewerRequest)(DAG command, const char *text, int wait);
// The request path of PETRI and the spreadsheet streams to the Java side:
// SendKovraletRequest, unless a test records the requests in its place.
extern DAG (*JavaSideRequest)(DAG command, const char *text, int wait);
// The help path text for the viewer (entries joined with ';'), null until
// the first setpath; whether the viewer has been told it.
const char *HelpViewerPath();
int HelpViewerTold();
void ResetHelpViewerState();

// ===========================================================================
// GUI launcher and embedding (gui_launcher.cpp, external/embedded_kernel.cpp)
// ===========================================================================

extern "C" {
// An embedding host lends the calling thread to serve a GUI that connects to
// the main socket; null once the GUI has left, else the refusal.
KOVRA_API const char *extConnectGUI(int (*activity)(int type), void (*onConnect)(void *data), void *data);
}
// Slot 245 (KovraStartGUI) and request 252: starts the GUI program against
// the main socket, serves it in a thread of its own and hands the host its
// side of the turn lock (each out place may be null). Null once the GUI has
// connected, else the refusal or failure text.
const char *LaunchGui(void (*onConnect)(void *data) = nullptr, void *data = nullptr,
                      int (**acquireOut)(void) = nullptr, int (**releaseOut)(void) = nullptr);
int IsGuiAttachedExternally();
// How long the launcher's GUI has to connect to the main socket; a GUI
// program that has not connected by then never will.
constexpr int kGuiGateSeconds = 90;
extern int GuiGateSeconds;
// The value of a wait or try of the turn mutex / HostLock: 0 taken, 258 busy.
constexpr int kLockTaken = 0;
constexpr int kLockBusy = 258;
// The host activity callback the launcher installs: 0 a request begins (takes
// the turn), 1 it has ended (gives one level back), 2 try; else -1.
int GuiActivityCallback(int type);
// The host side of the turn lock (HostLockAcquire, HostLockRelease).
int AcquireGuiTurn(void);
int ReleaseGuiTurn(void);
// Makes the calling thread the one that serves the GUI (its turn count is
// the GUI side's).
void RecordGuiThread();
// No thread serves a GUI any more: every thread counts on the host side.
void ForgetGuiThread();
// The turn count of a side: 1 the GUI thread's, 0 every other thread's.
int GuiTurnCount(int side);
// A thread that works for a host enters the kernel on its state's record and
// leaves it again, counted outside in between (OutsideThreadCount).
void EnterKernelFromOutside(_ThreadLocalData *state);
void LeaveKernelToOutside(_ThreadLocalData *state);

// ===========================================================================
// The Python bridge (python_bridge.cpp, python_convert.cpp, python_objects.cpp,
// python_builtin.cpp): Python evaluated in a kpython server of ours
// ===========================================================================

// Start-up (0) and the restart (1): the bridge's roots, its table and None.
void InitPythonBridge(int restarting);
// The ends of the connection: PYTHON_QUIT when one is open; every reference
// made before turns stale. Nothing is sent while none is open.
bool ClosePythonConnection();
bool StopPythonServer();
bool ShutdownPythonServer();
bool ShutDownPythonBridge();
// The builtin (616): the argument sequence's length and the sequence.
DAG PythonInterface(Word length, DAG arguments);
// Tests and the fuzz target: the bridge serves this socket as an open
// connection to a server (no start, no hand-shake).
void AttachPythonServerSocket(int socket);
// A program that is not the kernel's own (a test's build tree): null, kpython
// beside the kernel's binaries again.
void SetPythonServerProgram(const char *path);
// Raised by every end of the connection.
uint64_t PythonBridgeGeneration();
const char *PythonAlreadyRunningMessage();

// ===========================================================================
// What the link asks of the Grid (src/link/grid_nodes.cpp): its nodes'
// interrupts and a node kernel's configuration.
// ===========================================================================

void InterruptGridNodes();
// Request 5: (node count, all-external flag, generation).
void ConfigureGridNode(int32_t count, int32_t allExternal, int32_t generation);

// ===========================================================================
// Kovralets: the Java application manager, its requests and the Kovralets'
// own connections (src/link/kovralets.cpp)
// ===========================================================================

// Every answer that can fail is an error value (a node of type ERROR over
// the sequence message[, argument]), which the stream layer raises for the
// caller; a start's failure comes back as its text.
void InitKovraletState();
void InitJavaPaths();
void DisableKovralets();
int IsJavaGui();
// UseJavaGui, the export, is declared in kovra_host.h.
int IsJavaRunning();
// The manager's argument vector (the key goes in its environment, never here).
int BuildJavaCommandLine(int port, const char *host, std::vector<std::string> *words, std::string *error);
// With the Kovralet mutex held (multithreaded mode): accepts the manager on
// the main socket within the time (seconds < 0: without limit).
int AwaitJavaConnection(int seconds, std::string *error);
int EnsureJavaRuntime(int announce, std::string *error);
void QuitKovraletConnection();
// One answer of the application manager read from socket (its framing: a
// string, an error text, a nested request loop, nothing); *lost when the
// connection went away, *none for the empty answers. The reader of
// SendKovraletRequest, open for its fuzz target.
DAG ReadKovraletAnswer(int socket, int *lost, int *none);
void InterruptKovralets(ClientConnection *c);
// The answer of the Java side to the prefix (a STRING, or null) and the text:
// a STRING, an error value, or null for no answer. check: refuse when
// Kovralets are disabled.
DAG SendKovraletRequest(DAG prefix, const char *text, int check);
DAG StartKovralet(const char *text, int handle, int modal, ClientConnection *requester);
DAG StartKovraletHandler(ClientConnection *connection, DAG arguments);
DAG ForwardAcmlToKovralet(ClientConnection *connection, DAG arguments);
DAG SendAcmlToKovralet(ClientConnection *connection, DAG arguments);
DAG HandleJvmOptions(ClientConnection *connection, DAG options);
// The stream handlers of STARTJVM (and JVM), ADML, ACML of a front end's
// table, and ACML of the default and GUI tables.
DAG StartJvmStreamHandler(void *data, DAG arguments);
DAG AdmlStreamHandler(void *data, DAG arguments);
DAG AcmlStreamHandler(void *data, DAG arguments);
DAG AcmlLocalStreamHandler(void *data, DAG arguments);
// Every hold of c's mutex by this thread given back, and how many there
// were; TakeHoldsBack takes them again (stream_forwarding.cpp).
int GiveBackHolds(ClientConnection *c);
void TakeHoldsBack(ClientConnection *c, int holds);
