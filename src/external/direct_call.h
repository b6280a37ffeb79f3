// call_external and the direct path: the native call through libffi, the call's private memory, and the
// lock that serialises external functions not declared thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "external/external_call.h"
#include "store/dag.h"
#include "threads/threads.h"

// One process-wide re-entrant lock: an external function may call back into the kernel and so into another
// external function on the same thread.
extern OwnerLock ExternalCallLock;

// The call's private memory: every direct call gets its own scratch areas, its own copies of unsized strings
// and of arrays that cannot be passed in place, and the list of what goes back after the call. Blocks come
// from the C heap; the DAGs it names are arguments of the call, alive through the argument sequence.
struct ExternalArrayCopy {
  DAG rtable;
  void *data;
  int order;  // the walk order the copy was made in
  bool copyBack;
};
struct ExternalCallScratch {
  void **blocks;
  int32_t blockCount;
  int32_t blockRoom;
  ExternalArrayCopy *arrays;
  int32_t arrayCount;
  int32_t arrayRoom;
};
// Memory that lives until the call ends ("out of memory" when the heap refuses).
void *ExternalScratchAlloc(ExternalCallScratch *scratch, size_t bytes);
void NoteArrayCopy(ExternalCallScratch *scratch, DAG rtable, void *data, int order, bool copyBack);
// Writes the arrays back (those not read-only) and frees the blocks.
void FinishExternalScratch(ExternalCallScratch *scratch, bool copyBack);

// ARRAY converters by hardware datatype code and the parameter's element order (kCOrder or kFortranOrder);
// the named ConvertArgArray* are the C-order ones. Null for a datatype the direct path cannot pass.
ArgumentConverter ArrayArgumentConverter(int32_t datatype, int32_t order);

// The direct call: the descriptor's words and the argument sequence; null when no result is declared.
DAG CallViaFfi(const int64_t *words, int64_t wordCount, DAG arguments);
// call_external on the operands of its link (args last, unresolved) with the running procedure's arguments.
DAG CallExternal(DAG link, _ThreadLocalData *state);
// call_external without operands in a procedure whose link was not saved: the link is made again from the
// procedure's define_external option.
DAG RebuildAndCallExternal(_ThreadLocalData *state);
// The Java form of the link, carried out by the Java externals.
DAG CallJavaExternal(DAG link, DAG arguments, _ThreadLocalData *state);
