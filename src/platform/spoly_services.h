// The kernel's services for its sparse-polynomial library (libspoly.so, which
// answers to "spoly.dll"): the table every entry of that library receives as
// its kernel vector. The library links nothing of the kernel, so its answers
// are built in the heap of whichever kernel called it: the shared library, or
// a program that links the kernel in.
#pragma once

#include "numbers/numbers.h"

struct SparsePolyServices {
  DAG (*newl2)(Word length, Word typeBits);
  DAG (*newint)(int64_t value);
  DAG (*newIntegerFromMpz)(mpz_srcptr z);
  DAG (*emptySequence)();
  // GMP's memory functions switched to the process allocator for the calling
  // thread until leaveProcessAllocator; an error that unwinds in between
  // switches them back. The answer is the thread's state, for the leave.
  void *(*enterProcessAllocator)();
  void (*leaveProcessAllocator)(void *state);
};

// The entries of the library: kovra_mul, kovra_div and kovra_pow.
typedef DAG (*SparsePolyEntry)(void *kernelVector, DAG request);

// The table the kernel hands the library.
const SparsePolyServices *SparsePolyServiceTable();
