// Python objects held by the kernel: FOREIGN nodes that call, index, select
// members and print through the server, one node per object id while it
// lives, and whose deaths leave with the next request as one release.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "link/krf.h"
#include "link/python_bridge_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/foreign.h"
#include "threads/threads.h"

namespace pw = python_wire;

namespace {

constexpr int64_t kFirstReleaseRoom = 1024;
constexpr int kTableBuckets = 256;

constexpr char kTraceToString[] = "Python OBJECT_TO_STRING\n";
constexpr char kTraceCall[] = "Python EVAL_FUNCTION(%d): len=%d\n";
constexpr char kTraceIndexed[] = "Python EVAL_INDEXED\n";
constexpr char kTraceMember[] = "Python EVAL_MEMBER via :- (...).%s\n";

void ReleasePythonObject(ALGEB node, ForeignDescriptor *);
ALGEB PythonObjectToString(ALGEB node, ForeignDescriptor *);
ALGEB CallPythonObject(ALGEB node, ALGEB arguments, ALGEB procname);
ALGEB IndexPythonObject(ALGEB node, ALGEB index);
ALGEB PythonMemberReference(ALGEB node, ALGEB member);
ALGEB PythonObjectOp(K_INT n, ALGEB node);

ForeignDescriptor MakeDescriptor() {
  ForeignDescriptor d{};
  d.version = kForeignDescriptorVersion;
  d.data = reinterpret_cast<void *>(kPythonObjectKind);
  d.dispose = ReleasePythonObject;
  d.name = PythonObjectToString;
  d.apply = CallPythonObject;
  d.index = IndexPythonObject;
  d.member = PythonMemberReference;
  d.op = PythonObjectOp;
  return d;
}

const ForeignDescriptor PythonObjectDescriptor = MakeDescriptor();

void QueueRelease(int64_t id) {
  PendingPythonReleases &p = PythonBridge.pendingReleases;
  if (p.count == p.capacity) {
    int64_t room = p.capacity == 0 ? kFirstReleaseRoom : p.capacity * 2;
    int64_t *grown = static_cast<int64_t *>(realloc(p.items, size_t(room) * sizeof(int64_t)));
    // Without room the id is forgotten: the server keeps one object too many.
    if (grown == nullptr) return;
    p.items = grown;
    p.capacity = room;
  }
  p.items[p.count++] = id;
}

// The table's node for the id, or null; an entry for a node the collector
// found dead (its finaliser not yet run) is dropped, so that the id gets a
// node that lives.
DAG TableNode(int64_t id) {
  DAG table = PythonBridge.objectTable;
  if (table == nullptr) return nullptr;
  Word *pair = TableSearch(table, Word(id));
  if (!Found(pair)) return nullptr;
  DAG node = reinterpret_cast<DAG>(pair[1] & ~Word(1));
  if ((node[0] & kFinalizationPendingBit) != 0 || DescriptorOf(node) != &PythonObjectDescriptor) {
    TableRemove(table, Word(id));
    return nullptr;
  }
  return node;
}

void ReleasePythonObject(ALGEB node, ForeignDescriptor *) {
  PythonObjectRef *r = PythonRecordOf(node);
  node[1] = 0;
  if (DagLength(node) > 2) node[2] = 0;
  if (r == nullptr) return;
  int64_t id = r->objectId;
  uint64_t generation = r->generation;
  free(r);
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  if (generation == PythonBridge.generation && PythonBridge.objectTable != nullptr) {
    // Only the entry that is this node's: the id may have a newer node.
    Word *pair = TableSearch(PythonBridge.objectTable, Word(id));
    if (Found(pair) && (pair[1] & ~Word(1)) == reinterpret_cast<Word>(node)) {
      TableRemove(PythonBridge.objectTable, Word(id));
      QueueRelease(id);
    }
  }
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
}

ALGEB PythonObjectToString(ALGEB node, ForeignDescriptor *) {
  DAG value;
  {
    PythonExchange exchange;
    if (IsLivePythonReference(node)) {
      PythonTrace(kTraceToString);
      SendPythonInt32(pw::OBJECT_TO_STRING);
      SendPythonInt64(PythonRecordOf(node)->objectId);
      value = ReadPythonReply();
    } else {
      value = strinstall(kPythonStaleText);
    }
  }
  if (!IsType(value, STRING)) return value;
  std::string text = std::string(kPythonObjectPrefix) + DagText(value) + kPythonObjectSuffix;
  return strinstall(text.c_str());
}

ALGEB CallPythonObject(ALGEB node, ALGEB arguments, ALGEB procname) {
  // A procedure name comes with arguments not yet evaluated: Python gets values.
  if (procname != nullptr) {
    _ThreadLocalData *state = CurrentThreadState();
    arguments = Simplify(eval(arguments, nullptr, state), 1, state);
  }
  Word count = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  int32_t n = int32_t(count + 1);
  PythonExchange exchange;
  PythonTrace(kTraceCall, int(pw::EVAL_FUNCTION_KOVRA), int(n));
  SendPythonInt32(pw::EVAL_FUNCTION_KOVRA);
  SendPythonInt32(n);
  SendPythonItem(node, false);
  for (Word i = 1; i <= count; i++) SendPythonArgument(IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments);
  return ReadPythonReply();
}

ALGEB IndexPythonObject(ALGEB node, ALGEB index) {
  if (!IsLivePythonReference(node)) KernelException(kMsgPythonStaleIndex);
  Word count = IsType(index, EXPSEQ) ? DagLength(index) - 1 : 1;
  if (count != 1) {
    DAG items = IsType(index, EXPSEQ) ? index : new2(DagTypeBits(EXPSEQ), index);
    KernelException(kMsgPythonBadIndex, new2(DagTypeBits(LIST), items));
  }
  DAG i = IsType(index, EXPSEQ) ? DagOp(index, 1) : index;
  PythonExchange exchange;
  PythonTrace(kTraceIndexed);
  SendPythonInt32(pw::EVAL_INDEXED);
  SendPythonItem(node, false);
  SendPythonItem(i, false);
  return ReadPythonReply();
}

ALGEB PythonMemberReference(ALGEB node, ALGEB member) {
  if (!IsType(member, NAME)) KernelException(kMsgPythonMemberName, member);
  PythonExchange exchange;
  PythonTrace(kTraceMember, DagText(member));
  SendPythonInt32(pw::EVAL_MEMBER);
  SendPythonItem(node, false);
  SendPythonText(DagText(member));
  return ReadPythonReply();
}

ALGEB PythonObjectOp(K_INT n, ALGEB) {
  if (n != 0) KernelException(kMsgPythonOp);
  return naminstall("python");
}

}  // namespace

bool IsPythonObjectReference(DAG x) {
  return IsType(x, FOREIGN) && reinterpret_cast<uintptr_t>(ForeignDataPointer(x)) == kPythonObjectKind;
}

PythonObjectRef *PythonRecordOf(DAG x) {
  if (!IsPythonObjectReference(x) || DagLength(x) < 3) return nullptr;
  return reinterpret_cast<PythonObjectRef *>(x[2]);
}

bool IsLivePythonReference(DAG x) {
  PythonObjectRef *r = PythonRecordOf(x);
  return r != nullptr && r->generation == PythonBridge.generation && r->objectId != 0;
}

DAG PythonObjectForId(int64_t id) {
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  DAG node = TableNode(id);
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
  if (node != nullptr) return node;
  PythonObjectRef *r = static_cast<PythonObjectRef *>(malloc(sizeof(PythonObjectRef)));
  if (r == nullptr) KernelException(kMsgPythonLost);
  r->objectId = id;
  r->generation = PythonBridge.generation;
  node = newForeign(3, 0);
  node[1] = reinterpret_cast<Word>(&PythonObjectDescriptor);
  node[2] = reinterpret_cast<Word>(r);
  RegisterFinalizable(node, CurrentThreadState());
  DAG table = PythonBridge.objectTable;
  if (table == nullptr) {
    RegisterPythonBridgeRoots();
    table = newhashtab(kTableBuckets);
    table[0] |= kRawKeysBit;
    PythonBridge.objectTable = table;
  }
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  TableReplace(PythonBridge.objectTable, Word(id), reinterpret_cast<Word>(node) + 1);
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
  return node;
}

int64_t CountPythonTableEntries() {
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  int64_t n = PythonBridge.objectTable != nullptr ? TableCount(PythonBridge.objectTable) : 0;
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
  return n;
}
