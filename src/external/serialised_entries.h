// The state that goes with the two kernel vectors and what the serialised
// twins share: the embedded host's settings, the count of threads outside the
// kernel, the serialised error raiser and the host activity callback.
#pragma once

#include <atomic>

#include "external/external_internal.h"
#include "interface/kovra_host.h"
#include "threads/threads.h"

// What the program that embeds the kernel told it at its start; guarded by
// KernelVectorMutex (taken only in multithreaded mode), never together with
// the collector mutex.
struct EmbeddedHostSettingsRecord {
  void *hostData;                    // the first argument of every host callback
  HostCallBackVector *callbacks;     // points at `table` once the kernel is embedded
  int kernelId;                      // 1 once embedded
  int (*activity)(int code);         // the host activity callback, null until a front end attaches
  HostCallBackVector table;          // the kernel's own copy of the host's callbacks
};
extern EmbeddedHostSettingsRecord EmbeddedHostSettings;

// Threads outside the kernel on behalf of a host between two calls into it;
// one count with the thread layer's, changed only under the collector mutex.
inline std::atomic<int64_t> &OutsideThreadCount = BusyOutsideCount;

// The front-end request loop's brackets around one request: the host
// activity callback with 0 or 1; 0 without a callback.
int HostActivityBegin();
int HostActivityEnd();

// Slot 5 of the serialised instance and the error path of every twin: raises
// into the caller's trap when there is one, else reports the error to the
// embedding host and returns.
void SerialisedRaiseError(const char *message, ALGEB e1, ALGEB e2);

// The real and imaginary parts as machine doubles, each converted as the
// direct conversions convert (raises "unable to convert to a complex float").
ComplexFloat64 ComplexPartsToFloat64(DAG re, DAG im);

// The lock record of `call_external` calls that are not declared thread-safe.
extern OwnerLock ExternalCallLock;

// What the direct entries and their twins share (object_access.cpp).
extern const char kMsgNoComplexFloat[];
// The refusal of a type id outside 1..62 or a length below shortest, checked
// in that order; null when both are good.
const char *DagAllocRefusal(K_INT id, K_INT length, K_INT shortest);
// Table entries whose assignment or removal goes through the given
// assignment when the table has an indexing function.
void TableAssignWith(ALGEB table, ALGEB index, ALGEB value, void (*assign)(DAG target, DAG value));
void TableDeleteWith(ALGEB table, ALGEB index, void (*unassign)(DAG target));
// The simplified TABLEREF base[indices] of machine-integer indices (indices
// null: count is the one index).
DAG IndexedAssignmentTarget(ALGEB base, K_INT count, K_INT *indices);
