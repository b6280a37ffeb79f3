// The service table the sparse-polynomial library calls back through.
#include "platform/spoly_services.h"

#include "eval/errors.h"

namespace {

DAG EmptySequence() { return EmptyExpseq; }

void *EnterProcessAllocator() {
  _ThreadLocalData *state = CurrentThreadState();
  PushGmpAllocatorFunctions(nullptr, nullptr, nullptr, state);
  PushErrorProc(PopGmpAllocatorsOnUnwind, nullptr, state);
  return state;
}

void LeaveProcessAllocator(void *state) {
  auto *thread = static_cast<_ThreadLocalData *>(state);
  PopErrorProc(thread);
  PopGmpAllocators(true, thread);
}

constexpr SparsePolyServices kServices = {
    newl2, Newint, newGMPIntFromExtern, EmptySequence, EnterProcessAllocator, LeaveProcessAllocator,
};

}  // namespace

const SparsePolyServices *SparsePolyServiceTable() { return &kServices; }
