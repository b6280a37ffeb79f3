// Protection of nodes from collection for holders the collector cannot see
// (hosts, links, external code): ProtectFromGC, AllowGC and DisposeProtected.
// Protection is counted, so that one holder's release leaves a node shared
// with another holder protected.
#include <new>
#include <unordered_map>

#include "store/heap.h"

// The ProtectedSet's own mutex. It is always taken before RootListMutex (which
// AddToRootList takes inside it), never the other way round.
static KernelMutex ProtectedSetMutex;

// Protections beyond the first, by node. A node appears here only while its
// protected bit is set, so the map never holds a node the set does not root.
static std::unordered_map<Word *, int64_t> &ExtraProtections() {
  static std::unordered_map<Word *, int64_t> counts;
  return counts;
}

// Releases one protection (all of them with `all`); answers 1 when the node
// was protected. Called with ProtectedSetMutex held.
static int ReleaseProtectionLocked(DAG x, bool all) {
  if ((x[0] & kProtectedBit) == 0) return 0;
  auto &extra = ExtraProtections();
  auto it = extra.find(x);
  if (it != extra.end()) {
    if (!all) {
      if (--it->second == 0) extra.erase(it);
      return 1;
    }
    extra.erase(it);
  }
  ClearHeaderFlag(x, kProtectedBit);
  RemoveFromRootList(&ProtectedSet, x);
  return 1;
}

void ProtectFromGC(DAG x) {
  if (!IsNode(x)) return;  // an immediate needs no protection and has no header
  RunLocked<MutexRegion>(ProtectedSetMutex, [x] {
    if (x[0] & kProtectedBit) {
      try {
        ExtraProtections()[x]++;
      } catch (const std::bad_alloc &) {
        RaiseStoreError(kMsgOutOfMemory);
      }
      return;
    }
    AddToRootList(&ProtectedSet, x);
    SetHeaderFlag(x, kProtectedBit);
  });
}

int AllowGC(DAG x) {
  if (!IsNode(x)) return 0;
  return RunLocked<MutexRegion>(ProtectedSetMutex, [x] { return ReleaseProtectionLocked(x, false); });
}

// A simplified node is shared through the simplification table, and a node
// another holder still protects is in use: both are only released, never
// freed. Any other node is freed whether or not it was protected.
int DisposeProtected(DAG x) {
  if (!IsNode(x)) return 0;
  bool stillHeld = false;
  int was = RunLocked<MutexRegion>(ProtectedSetMutex, [x, &stillHeld] {
    int released = ReleaseProtectionLocked(x, false);
    stillHeld = (x[0] & kProtectedBit) != 0;
    return released;
  });
  if (!stillHeld && !IsSimplified(x)) dispose(x, DagLength(x), CurrentThreadState());
  return was;
}

// The store moves a protected node when it grows it, and drops every
// protection of a node it frees; these keep the counts with the node.
void MoveProtection(DAG from, DAG to) {
  RunLocked<MutexRegion>(ProtectedSetMutex, [from, to] {
    if ((from[0] & kProtectedBit) == 0) return;
    auto &extra = ExtraProtections();
    int64_t more = 0;
    auto it = extra.find(from);
    if (it != extra.end()) more = it->second;
    ReleaseProtectionLocked(from, true);
    if (to[0] & kProtectedBit) {
      more++;
    } else {
      AddToRootList(&ProtectedSet, to);
      to[0] |= kProtectedBit;
    }
    if (more > 0) {
      try {
        extra[to] += more;
      } catch (const std::bad_alloc &) {
        RaiseStoreError(kMsgOutOfMemory);
      }
    }
  });
}

int ReleaseAllProtection(DAG x) {
  if (!IsNode(x)) return 0;
  return RunLocked<MutexRegion>(ProtectedSetMutex, [x] { return ReleaseProtectionLocked(x, true); });
}

void ResetProtectionCounts() {
  RunLocked<MutexRegion>(ProtectedSetMutex, [] { ExtraProtections().clear(); });
}
