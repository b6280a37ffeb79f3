// Threads created by the language (MultiThreadInterface id 1): the block a
// creator hands to the new thread, the thread's body, and the stream function
// through which the output of kernel-made threads reaches a front end.
#pragma once

#include <cstdint>

#include "store/dag.h"
#include "threads/threads.h"

// Allocated by the creator from the process heap, freed by the new thread.
struct ThreadCreateBlock {
  DAG expression;      // protected while the block exists (when a node)
  DAG resultName;      // null, or protected while the block exists
  int64_t catchDepth;  // the creator's catch nesting depth
};

// What a language thread runs; entered with the kernel mutex held.
void KernelThreadMain(void *createBlock);
// Error procedure of the creation: frees the block and its protections.
void FreeCreateBlockOnError(const char *message, void *createBlock);
// Where output goes when no evaluation on any thread has a stream function
// to give it to: without a front-end link, the host that evaluated last
// (standard error before any host has).
// With a front-end link, the current connection (else the main one) gets the
// output through its own table, under its mutex.
DAG DefaultFrontEndStream(void *data, DAG value);
// The same, except that a RESULT message is answered without being sent.
DAG FrontEndStreamWithoutResult(void *data, DAG value);

// The builtin: argument 1 the function id (see multithread_interface.cpp).
DAG MultiThreadInterface(DAG arguments, DAG head, _ThreadLocalData *state);

// Tests: the n-th following process-heap allocation of the builtin (create
// blocks and thread id arrays) fails; 0 clears.
void InjectThreadAllocationFailure(int n);
// Tests: run where a thread's result is about to be assigned, outside the
// thread's statement (null: nothing).
extern void (*ThreadResultFaultHook)();
