// FOREIGN objects: nodes that carry data of outside code (or of kernel code
// keeping records outside the expression world). Two forms: word 1 is either
// kNoForeignDescriptor, the tag of the 7-word magic form {tag, context, data,
// name, mark, dispose}, or the address of the object's ForeignDescriptor
// (kovrac.h; null once disposed), followed by the data words from word 2.
// The collector never scans a FOREIGN node's words: what the object
// references reaches it only through MarkForeignHooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovrac.h"
#include "store/dag.h"

struct ThreadLocalMarkStack;

constexpr Word kNoForeignDescriptor = 0x89ABCDEF;
// The magic form's words.
constexpr Word kMagicForeignWords = 7;
constexpr Word kMagicContextWord = 2, kMagicDataWord = 3, kMagicNameWord = 4, kMagicMarkWord = 5,
               kMagicDisposeWord = 6;
// What ToKovraForeignObject fills into a descriptor's zero version, and the
// data word of the kernel's own descriptors.
constexpr K_INT kForeignDescriptorVersion = 2022;
constexpr Word kKernelDescriptorData = 3;
// Header bit of a node made by NewForeignObject.
constexpr Word kKernelForeignBit = HeaderBit(41);

// Outside code finds each operation at its word.
static_assert(sizeof(ForeignDescriptor) == 16 * sizeof(Word), "a descriptor is 16 words");
static_assert(offsetof(ForeignDescriptor, mark) == 4 * sizeof(Word) &&
                  offsetof(ForeignDescriptor, dispose) == 5 * sizeof(Word) &&
                  offsetof(ForeignDescriptor, apply) == 7 * sizeof(Word) &&
                  offsetof(ForeignDescriptor, equal) == 11 * sizeof(Word) &&
                  offsetof(ForeignDescriptor, op) == 13 * sizeof(Word) &&
                  offsetof(ForeignDescriptor, hash) == 14 * sizeof(Word),
              "the descriptor's words");

// A mark callback of a kernel record; the context is the collector worker's
// ThreadLocalMarkStack.
typedef void (*ForeignMarkFunction)(ALGEB node, void *markContext);

inline bool IsMagicForeign(DAG x) {
  return IsType(x, FOREIGN) && DagLength(x) >= kMagicForeignWords && x[1] == kNoForeignDescriptor;
}

// The descriptor of a FOREIGN node, or null when it has none (the magic form,
// a disposed node, no FOREIGN).
inline const ForeignDescriptor *DescriptorOf(DAG x) {
  if (!IsType(x, FOREIGN) || DagLength(x) < 2) return nullptr;
  Word d = x[1];
  return d == 0 || d == kNoForeignDescriptor ? nullptr : reinterpret_cast<const ForeignDescriptor *>(d);
}

// A descriptor of the kernel's own: version and data word filled, every
// callback null, for the caller to set what it needs.
ForeignDescriptor KernelForeignDescriptor();
// Makes a FOREIGN node with n data words (cleared) and the descriptor, or the
// default descriptor (no callbacks) when null. Never finalised.
DAG NewForeignObject(int64_t n, const ForeignDescriptor *descriptor);
// A 7-word node of the magic form without callbacks, registered for
// finalisation.
DAG NewMagicForeign(void *context, void *data);
// Marks a kernel record: its descriptor's first-choice mark callback when it
// has one, else the node and its data words (MarkForeignWords).
void MarkForeignObject(DAG node, ThreadLocalMarkStack *stack);
// Marks the node and treats each of its data words as a possible node
// address: the rule of a record whose words the collector does not follow.
void MarkForeignWords(DAG node, ThreadLocalMarkStack *stack);
// The collector's treatment of a FOREIGN node it reaches: the object's own
// mark callback, the first one set; 0 when x is no FOREIGN node, else 1.
K_BOOL MarkForeignHooks(DAG x, ThreadLocalMarkStack *stack);
// The descriptor's first-choice mark callback when there is one.
void CallForeignMarkHook(DAG x, ThreadLocalMarkStack *stack);
// Runs the object's dispose callback once and clears the node's words.
void DisposeForeignObject(DAG x);
// The name the printers show for x.
DAG ForeignObjectName(DAG x);
// The data pointer: word 3 of the magic form, the descriptor's data word;
// null for anything else.
void *ForeignDataPointer(DAG x);
// A descriptor whose only callback is the first-choice mark callback; one
// record per callback, made once and kept for the life of the process.
const ForeignDescriptor *NewMarkOnlyDescriptor(ForeignMarkFunction mark);
// Word i (0-based) of a FOREIGN node's data.
inline Word *ForeignData(DAG node) { return (Word *)node + 2; }
