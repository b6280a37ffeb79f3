// Static variables of kernel code that hold DAGs. They register themselves as
// the library loads (or when a function-local one is first reached), so no
// start-up routine has to know them; the list lives outside the heap.
#include "store/dag.h"

static std::atomic<StaticRoot *> StaticRootList{nullptr};

StaticRoot::StaticRoot(DAG *s, int64_t n) : slots(s), count(n), next(nullptr) {
  // Two threads may reach function-local registrations at once.
  StaticRoot *head = StaticRootList.load(std::memory_order_relaxed);
  do {
    next = head;
  } while (!StaticRootList.compare_exchange_weak(head, this, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

// Runs on collector workers: it may neither allocate nor raise.
void MarkStaticRoots(ThreadLocalMarkStack *stack) {
  for (StaticRoot *r = StaticRootList.load(std::memory_order_acquire); r != nullptr; r = r->next)
    for (int64_t i = 0; i < r->count; i++)
      if (r->slots[i] != nullptr) MarkDag(r->slots[i], stack);
}

void ClearStaticRoots() {
  for (StaticRoot *r = StaticRootList.load(std::memory_order_acquire); r != nullptr; r = r->next)
    for (int64_t i = 0; i < r->count; i++) r->slots[i] = nullptr;
}
