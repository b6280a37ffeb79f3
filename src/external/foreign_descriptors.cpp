// FOREIGN objects: making the two forms, reading them, and what the
// collector, the finaliser and the printers do with them.
#include <cstdio>

#include "external/external_internal.h"
#include "rtable/rtable_messages.h"
#include "store/foreign.h"

namespace {

// The printed name of an object that names itself no other way.
constexpr char kDefaultForeignNameFormat[] = "External/%p";

// The kernel mark function handed to second-choice mark callbacks, which
// know the marking state only as the C API's context pointer.
void MarkDagForOutside(ALGEB x, void *markContext) { MarkDag(x, static_cast<ThreadLocalMarkStack *>(markContext)); }

DAG DefaultForeignName(DAG x) {
  char text[48];
  snprintf(text, sizeof text, kDefaultForeignNameFormat, static_cast<void *>(x));
  return strinstall(text);
}

// A callback's answer that is no name the printers could show stands as 0.
DAG UsableName(DAG name) { return name == nullptr || IsType(name, FOREIGN) ? ImmediateInt(0) : name; }

typedef ALGEB (*MagicNameFunction)(ALGEB object);
typedef void (*MagicMarkFunction)(ALGEB object, void *markContext);
typedef void (*MagicDisposeFunction)(ALGEB object);

template <class F>
F MagicCallback(DAG x, Word word) {
  return reinterpret_cast<F>(x[word]);
}

}  // namespace

DAG NewMagicForeign(void *context, void *data) {
  DAG node = newForeign(kMagicForeignWords, 0);
  if (node == nullptr) KernelException(kMsgFlagScanNoMemory);
  node[1] = kNoForeignDescriptor;
  node[kMagicContextWord] = reinterpret_cast<Word>(context);
  node[kMagicDataWord] = reinterpret_cast<Word>(data);
  node[kMagicNameWord] = node[kMagicMarkWord] = node[kMagicDisposeWord] = 0;
  RegisterFinalizable(node, CurrentThreadState());
  return node;
}

void *ForeignDataPointer(DAG x) {
  if (IsMagicForeign(x)) return reinterpret_cast<void *>(x[kMagicDataWord]);
  const ForeignDescriptor *d = DescriptorOf(x);
  return d != nullptr ? d->data : nullptr;
}

DAG ForeignObjectName(DAG x) {
  if (IsMagicForeign(x)) {
    if (MagicNameFunction name = MagicCallback<MagicNameFunction>(x, kMagicNameWord)) return UsableName(name(x));
  } else if (const ForeignDescriptor *d = DescriptorOf(x)) {
    if (d->name != nullptr) return UsableName(d->name(x, const_cast<ForeignDescriptor *>(d)));
  }
  return DefaultForeignName(x);
}

K_BOOL MarkForeignHooks(DAG x, ThreadLocalMarkStack *stack) {
  if (!IsType(x, FOREIGN)) return 0;
  if (IsMagicForeign(x)) {
    if (MagicMarkFunction mark = MagicCallback<MagicMarkFunction>(x, kMagicMarkWord)) mark(x, stack);
    return 1;
  }
  // Only the first callback that is set runs: a descriptor that offers
  // several marks the same things several ways.
  if (const ForeignDescriptor *d = DescriptorOf(x)) {
    if (d->mark != nullptr)
      d->mark(x, stack);
    else if (d->markWith != nullptr)
      d->markWith(x, MarkDagForOutside, stack);
    else if (d->markLast != nullptr)
      d->markLast(x, stack);
  }
  return 1;
}

void CallForeignMarkHook(DAG x, ThreadLocalMarkStack *stack) {
  const ForeignDescriptor *d = DescriptorOf(x);
  if (d != nullptr && d->mark != nullptr) d->mark(x, stack);
}

void DisposeForeignObject(DAG x) {
  if (!IsType(x, FOREIGN)) return;
  if (IsMagicForeign(x)) {
    // The callback is cleared only after it ran, so that a second disposal
    // (the finaliser after KovraDisposeDag) finds nothing to call.
    if (MagicDisposeFunction dispose = MagicCallback<MagicDisposeFunction>(x, kMagicDisposeWord)) {
      dispose(x);
      x[kMagicDisposeWord] = 0;
    }
    x[kMagicNameWord] = x[kMagicMarkWord] = x[kMagicDataWord] = x[kMagicContextWord] = 0;
    return;
  }
  if (DagLength(x) < 2) return;
  if (const ForeignDescriptor *d = DescriptorOf(x)) {
    if (d->dispose != nullptr) {
      d->dispose(x, const_cast<ForeignDescriptor *>(d));
      x[1] = 0;
    }
  }
  if (DagLength(x) > 2) x[2] = 0;
}

namespace kapi {

ALGEB ToKovraForeignObject(void *context, ForeignDescriptor *d) {
  // A null descriptor would leave the node looking disposed; it gets the
  // kernel's default descriptor, as kernel records do.
  DAG node = NewForeignObject(1, d);
  node[0] &= ~kKernelForeignBit;
  node[2] = reinterpret_cast<Word>(context);
  if (d == nullptr) return node;
  if (d->version == 0) d->version = kForeignDescriptorVersion;
  if (d->data == nullptr) d->data = d;
  if (d->dispose != nullptr) RegisterFinalizable(node, CurrentThreadState());
  return node;
}

void *KovraForeignObjectContext(ALGEB x) {
  if (!IsType(x, FOREIGN) || DagLength(x) < 3) return nullptr;
  return reinterpret_cast<void *>(x[2]);
}

ForeignDescriptor *KovraForeignObjectDescriptor(ALGEB x) { return const_cast<ForeignDescriptor *>(DescriptorOf(x)); }

}  // namespace kapi
