// What the entries that build numbers and take expressions by name share:
// the kernel's GMP allocators installed around their work, and the reading of
// an argument that may be a name standing for the object wanted.
#pragma once

#include <type_traits>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"

// Runs work with the kernel's GMP allocators in force for the calling thread:
// outside code may have installed its own (or none), and integers built with
// those would not live in the kernel heap. An error leaving work restores them
// through the error procedure the push registered, so only the normal path
// pops here.
template <class F>
auto WithKernelGmpAllocators(F &&work) -> decltype(work()) {
  _ThreadLocalData *state = CurrentThreadState();
  int pushed = PushGmpAllocators(state);
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    if (pushed) {
      PopErrorProc(state);
      PopGmpAllocators(true, state);
    }
  } else {
    auto result = work();
    if (pushed) {
      PopErrorProc(state);
      PopGmpAllocators(true, state);
    }
    return result;
  }
}

// An argument of the wanted type is used as it is (an immediate counts as an
// integer); a NAME whose value has the type stands for that value; anything
// else is evaluated one level. Null is NULL.
inline DAG ResolveArgumentOfType(DAG x, DagTypeId wanted) {
  if (x == nullptr) return EmptyExpseq;
  if (DagType(x) == wanted) return x;
  if (IsType(x, NAME)) {
    DAG v = (x[0] & kNameThreadLocalBit) ? GetNameValue(x) : SharedNameValue(x);
    if (IsType(v, wanted)) return v;
  }
  return EvalOneLevel(x);
}
