// libkvrfloat.so: the software-float library the builtin MPFloat loads. It
// keeps the kernel's service table for the library the user names, holds the
// FLOAT nodes that library asks it to keep (in a block of its own from the
// kernel, marked at every collection), and forgets them at a restart, when
// the kernel's heap goes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numbers/float_services.h"

#define KVRFLOAT_API extern "C" __attribute__((visibility("default")))

// The held-node array starts with this many entries and doubles.
constexpr int64_t kFirstHeldCapacity = 64;
// Blocks of this kind may be freed again (kind 1 may not).
constexpr int64_t kHeldBlockKind = 0;

namespace {

struct ModuleState {
  const FloatServices *services = nullptr;
  void *kernelVector = nullptr;
  int64_t initializations[2] = {0, 0};  // calls with flag 0 and flag 1
  FloatDag *held = nullptr;             // a block of the kernel's, or null
  int64_t heldCount = 0;
  int64_t heldCapacity = 0;
};

// The named library holds and releases nodes from one thread at a time: a
// lock held here across the kernel's allocation could stop a collection
// that waits for the thread queued on it.
ModuleState Module;

}  // namespace

KVRFLOAT_API int InitializeKovraFloat(const FloatServices *table, void *kernelVector, int flag) {
  Module.services = table;
  Module.kernelVector = kernelVector;
  Module.initializations[flag != 0 ? 1 : 0]++;
  return 1;
}

KVRFLOAT_API void MarkKovraFloats(FloatLibMarkFunction mark, const void *lowest, const void *highest) {
  (void)lowest;
  (void)highest;
  for (int64_t i = 0; i < Module.heldCount; i++) mark(Module.held[i]);
}

KVRFLOAT_API int CheckDispose(const void *address, int64_t kind) {
  (void)address;
  return kind != 1;
}

// The kernel's heap is gone: so are the nodes and the block that held them.
KVRFLOAT_API void RestartKovraFloats(void) {
  Module.held = nullptr;
  Module.heldCount = 0;
  Module.heldCapacity = 0;
}

// ---------------------------------------------------------------------------
// For the named library
// ---------------------------------------------------------------------------

// The kernel's services; null until MPFloat has run.
KVRFLOAT_API const FloatServices *KovraFloatServices(void) { return Module.services; }
KVRFLOAT_API void *KovraFloatKernelVector(void) { return Module.kernelVector; }

// How often the kernel initialised the module with flag 0 or 1.
KVRFLOAT_API int64_t KovraFloatInitializations(int flag) { return Module.initializations[flag != 0 ? 1 : 0]; }

// Keeps a node alive across collections until it is let go. The array grows
// in a new kernel block; the old one goes back to the kernel. Raises as the
// kernel's allocation does.
KVRFLOAT_API void KovraFloatHold(FloatDag node) {
  if (Module.heldCount == Module.heldCapacity) {
    int64_t capacity = Module.heldCapacity == 0 ? kFirstHeldCapacity : 2 * Module.heldCapacity;
    auto grown = static_cast<FloatDag *>(
        Module.services->AllocFloatLibBlock(capacity * (int64_t)sizeof(FloatDag), kHeldBlockKind));
    if (Module.heldCount > 0) memcpy(grown, Module.held, (size_t)Module.heldCount * sizeof(FloatDag));
    FloatDag *old = Module.held;
    Module.held = grown;
    Module.heldCapacity = capacity;
    if (old != nullptr) Module.services->FreeFloatLibBlock(old);
  }
  Module.held[Module.heldCount++] = node;
}

// Lets go of one hold of the node; 1 when it was held.
KVRFLOAT_API int KovraFloatRelease(FloatDag node) {
  for (int64_t i = Module.heldCount - 1; i >= 0; i--) {
    if (Module.held[i] != node) continue;
    Module.held[i] = Module.held[--Module.heldCount];
    return 1;
  }
  return 0;
}

KVRFLOAT_API int64_t KovraFloatHeldCount(void) {
  return Module.heldCount;
}
