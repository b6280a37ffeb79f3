// FOREIGN objects: nodes whose words after the header belong to the code that
// made them. Word 1 holds the object's descriptor (null, or the marker
// kNoForeignDescriptor, for none); the data words follow from word 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/dag.h"

struct ThreadLocalMarkStack;

constexpr Word kNoForeignDescriptor = 0x89ABCDEF;

// The step a hash callback feeds the object's bytes to, with the running hash.
typedef uint64_t (*ForeignHashStep)(const void *bytes, size_t n, uint64_t *running);
typedef void (*ForeignHashCallback)(DAG node, ForeignHashStep step, uint64_t *running, void *descriptor);
// Marks what a FOREIGN node references; runs on a collector worker and only marks.
typedef void (*ForeignMarkFunction)(DAG node, ThreadLocalMarkStack *stack);
typedef void (*ForeignMarkDagFunction)(DAG x, ThreadLocalMarkStack *stack);

// The descriptor record. Every callback may be null.
struct ForeignDescriptor {
  ForeignHashCallback hash;
  int (*equal)(DAG a, DAG b);
  DAG (*apply)(DAG object, DAG arguments, DAG procname);
  DAG (*index)(DAG object, DAG index);
  DAG (*member)(DAG object, DAG name);
  ForeignMarkFunction mark;
  // A mark callback handed the marker to use.
  void (*markWith)(DAG node, ForeignMarkDagFunction markDag, ThreadLocalMarkStack *stack);
  void (*dispose)(DAG node);
};

// The descriptor of a FOREIGN node, or null when it has none (or is no FOREIGN).
inline const ForeignDescriptor *DescriptorOf(DAG x) {
  if (!IsType(x, FOREIGN) || DagLength(x) < 2) return nullptr;
  Word d = x[1];
  return d == 0 || d == kNoForeignDescriptor ? nullptr : reinterpret_cast<const ForeignDescriptor *>(d);
}

// Makes a FOREIGN node with n data words (cleared) and the descriptor, or the
// default descriptor (no callbacks: marking keeps the node itself) when null.
DAG NewForeignObject(int64_t n, const ForeignDescriptor *descriptor);
// Marks a FOREIGN node: its descriptor's mark callback when it has one, else
// the node itself (MarkDag).
void MarkForeignObject(DAG node, ThreadLocalMarkStack *stack);
// A descriptor whose only callback is the mark callback; one record per
// callback, made once and kept for the life of the process.
const ForeignDescriptor *NewMarkOnlyDescriptor(ForeignMarkFunction mark);
// Word i (0-based) of a FOREIGN node's data.
inline Word *ForeignData(DAG node) { return (Word *)node + 2; }
