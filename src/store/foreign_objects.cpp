// Kernel records kept in FOREIGN objects: making them, the default descriptor,
// the mark-only descriptors and the task code's marking of a record.
#include <pthread.h>

#include <cstdlib>

#include "eval/errors.h"
#include "rtable/rtable_messages.h"
#include "store/foreign.h"
#include "threads/threads.h"

ForeignDescriptor KernelForeignDescriptor() {
  ForeignDescriptor d{};
  d.version = kForeignDescriptorVersion;
  d.data = reinterpret_cast<void *>(kKernelDescriptorData);
  return d;
}

// No callbacks: such an object hashes and compares by address, and only the
// task code's marking (MarkForeignObject) follows its words.
static const ForeignDescriptor DefaultForeignDescriptor = KernelForeignDescriptor();

DAG NewForeignObject(int64_t n, const ForeignDescriptor *descriptor) {
  DAG node = newForeign(Word(n + 2), 0);
  if (node == nullptr) KernelException(kMsgFlagScanNoMemory);
  node[0] |= kKernelForeignBit;
  node[1] = (Word)(descriptor != nullptr ? descriptor : &DefaultForeignDescriptor);
  Word *data = ForeignData(node);
  for (int64_t i = 0; i < n; i++) data[i] = 0;
  return node;
}

void MarkForeignWords(DAG node, ThreadLocalMarkStack *stack) {
  MarkDag(node, stack);
  if (IsType(node, FOREIGN)) PushConservativeRange(ForeignData(node), node + DagLength(node), stack);
}

void MarkForeignObject(DAG node, ThreadLocalMarkStack *stack) {
  const ForeignDescriptor *descriptor = DescriptorOf(node);
  if (descriptor != nullptr && descriptor->mark != nullptr) {
    descriptor->mark(node, stack);
    return;
  }
  MarkForeignWords(node, stack);
}

// The mark-only descriptors, one per callback; they live as long as the
// process, since objects that name them may outlive every caller.
struct MarkOnlyDescriptorList {
  ForeignDescriptor descriptor;
  MarkOnlyDescriptorList *next;
};
static MarkOnlyDescriptorList *MarkOnlyDescriptors;
static pthread_mutex_t MarkOnlyDescriptorMutex = PTHREAD_MUTEX_INITIALIZER;

static const char kMsgNoDescriptorMemory[] = "could not allocate memory";

const ForeignDescriptor *NewMarkOnlyDescriptor(ForeignMarkFunction mark) {
  pthread_mutex_lock(&MarkOnlyDescriptorMutex);
  for (MarkOnlyDescriptorList *entry = MarkOnlyDescriptors; entry != nullptr; entry = entry->next)
    if (entry->descriptor.mark == mark) {
      pthread_mutex_unlock(&MarkOnlyDescriptorMutex);
      return &entry->descriptor;
    }
  auto *entry = static_cast<MarkOnlyDescriptorList *>(calloc(1, sizeof(MarkOnlyDescriptorList)));
  if (entry == nullptr) {
    pthread_mutex_unlock(&MarkOnlyDescriptorMutex);
    KernelException(kMsgNoDescriptorMemory);
  }
  entry->descriptor = KernelForeignDescriptor();
  entry->descriptor.mark = mark;
  entry->next = MarkOnlyDescriptors;
  MarkOnlyDescriptors = entry;
  pthread_mutex_unlock(&MarkOnlyDescriptorMutex);
  return &entry->descriptor;
}
