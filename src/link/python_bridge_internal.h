// The Python bridge's own state and helpers, shared by its four files: the
// connection and its exchange (python_bridge.cpp), values sent as data items
// (python_convert.cpp), Python object references (python_objects.cpp) and the
// PythonInterface builtin (python_builtin.cpp).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "link/python_wire.h"
#include "link/kovra_client.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

inline constexpr char kMsgPythonLost[] = "unable to communicate with kpython server";
inline constexpr char kMsgPythonStartFailed[] = "unable to start Python: %1";
inline constexpr char kMsgPythonSocketFailed[] = "could not open Python communication socket";
inline constexpr char kMsgPythonSockaddr[] = "could not initialize sockaddr";
inline constexpr char kMsgPythonHomeMissing[] =
    "invalid input: specified Python home directory, \"%1\", does not exist";
inline constexpr char kMsgPythonHomeNotDirectory[] = "invalid input: specified Python home, \"%1\", is not a directory";
inline constexpr char kMsgPythonError2[] = "%1\n%2";
inline constexpr char kMsgPythonCannotConvert[] = "invalid input: unable to convert %1 to a Python object";
inline constexpr char kMsgPythonStaleIndex[] = "invalid stale reference to python object";
inline constexpr char kMsgPythonBadIndex[] = "invalid index to python object, %1";
inline constexpr char kMsgPythonMemberName[] = "invalid input: name expected for member reference, but got %1";
inline constexpr char kMsgPythonOp[] = "cannot take op() of a Python object";
inline constexpr char kPythonStaleText[] = "invalid stale reference";
inline constexpr char kPythonObjectPrefix[] = "<Python object: ";
inline constexpr char kPythonObjectSuffix[] = ">";

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

// The kind word of a Python object reference's descriptor: what
// ForeignDataPointer answers for one.
constexpr uintptr_t kPythonObjectKind = 0xccddeeff;

// The record a reference owns, outside the collected heap.
struct PythonObjectRef {
  int64_t objectId;
  uint64_t generation;
};

// Ids of objects the kernel dropped that the server has not been told about.
struct PendingPythonReleases {
  int64_t count = 0;
  int64_t capacity = 0;
  int64_t *items = nullptr;
};

struct PythonBridgeState {
  int32_t socket = 0;
  uint64_t generation = 1;
  DAG objectTable = nullptr;  // a root: registered once with the collector
  PendingPythonReleases pendingReleases;
  DAG noneValue = nullptr;
  int64_t trace = 0;
  pthread_mutex_t exchangeMutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t referenceMutex = PTHREAD_MUTEX_INITIALIZER;
  RemoteKernel *serverRecord = nullptr;  // the client library's record of the kpython we started
};

extern PythonBridgeState PythonBridge;

// ---------------------------------------------------------------------------
// The exchange (python_bridge.cpp)
// ---------------------------------------------------------------------------

// Holds exchangeMutex from BeginPythonExchange until it is released or the
// holder leaves, by a return or an error alike.
class PythonExchange {
 public:
  PythonExchange();  // BeginPythonExchange: the lock, then the due releases
  ~PythonExchange() { Release(); }
  void Release();
  PythonExchange(const PythonExchange &) = delete;
  PythonExchange &operator=(const PythonExchange &) = delete;

 private:
  bool held_ = true;
};

// Sends on the open connection; a failed send is the lost connection.
void SendPythonInt32(int32_t value);
void SendPythonInt64(int64_t value);
void SendPythonText(const char *text);
// Sends the queued releases (the caller holds exchangeMutex).
void FlushPendingReleases();
// Reads a reply to its value (NULL for a kind that is none).
DAG ReadPythonReply();
// One bare Int64 (the answer to QUERY_REF_COUNT).
int64_t ReadPythonInt64();
// The connection is given up: every reference made so far turns stale.
void EndPythonConnection();
// Prints a trace line when the trace is on; %s, %d and the like in C form.
void PythonTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Both start functions; the settings are the words after the function id.
bool StartPythonServer(DAG arguments);
bool AutoStartPythonServer();
bool IsPythonConnected();
// The table and None are collector roots from the first use on, whatever
// started the kernel (an embedding without the start-up's step included).
void RegisterPythonBridgeRoots();

// ---------------------------------------------------------------------------
// Data items (python_convert.cpp)
// ---------------------------------------------------------------------------

// One item under AbortPythonRequest; a value that cannot be converted raises
// the conversion message after tag 200.
void SendPythonItem(DAG value, bool keywordsAllowed);
void SendPythonData(DAG value, bool keywordsAllowed);
void SendPythonArgument(DAG value);
DAG ToPythonSpecialFloat(DAG value);
// The text the kernel prints for a value in one line.
std::string PrintedPythonText(DAG value);

// ---------------------------------------------------------------------------
// References (python_objects.cpp)
// ---------------------------------------------------------------------------

bool IsPythonObjectReference(DAG x);
// The record of a reference, null once disposed.
PythonObjectRef *PythonRecordOf(DAG x);
bool IsLivePythonReference(DAG x);
// The one node that stands for the server's object id.
DAG PythonObjectForId(int64_t id);
int64_t CountPythonTableEntries();
