// The two work-stealing deques with one owner and many thieves: the collector's
// fixed-ring mark stacks, which spill into the overflow queue, and the task
// scheduler's deques, whose ring is a heap node that doubles when full.
#include <cstdlib>

#include "threads/threads.h"

template <class T>
static std::atomic_ref<T> Atomic(T &x) {
  return std::atomic_ref<T>(x);
}
template <class T>
static std::atomic_ref<T> Atomic(const T &x) {
  return std::atomic_ref<T>(const_cast<T &>(x));
}

static void FullFence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// ---------------------------------------------------------------------------
// Mark stacks
// ---------------------------------------------------------------------------

// A thief may read a slot while the owner writes the slot of a later counter
// value that maps to the same place; its compare-and-swap on top then fails,
// but the words themselves must still be read and written atomically.
static MarkItem LoadMarkItem(ThreadLocalMarkStack *stack, int64_t counter) {
  Word *slot = stack->slots[counter % kMarkStackSlots];
  MarkItem item;
  for (int i = 0; i < 4; i++) item.w[i] = Atomic(slot[i]).load(std::memory_order_relaxed);
  return item;
}

static int SpillMarkItem(Word w0, Word w1, Word w2, Word w3) {
  if (OverflowQueue == nullptr) return 0;
  MarkItem *cell = static_cast<MarkItem *>(malloc(sizeof(MarkItem)));
  if (cell == nullptr) return 0;
  cell->w[0] = w0;
  cell->w[1] = w1;
  cell->w[2] = w2;
  cell->w[3] = w3;
  if (!EnqueueOverflow(OverflowQueue, cell)) {
    free(cell);
    return 0;
  }
  return 1;
}

int MarkStackPush(ThreadLocalMarkStack *stack, Word w0, Word w1, Word w2, Word w3) {
  FullFence();
  int64_t top = Atomic(stack->top).load(std::memory_order_acquire);
  int64_t bottom = Atomic(stack->bottom).load(std::memory_order_relaxed);
  if (bottom - top >= kMarkStackSlots - 1) return SpillMarkItem(w0, w1, w2, w3);
  Word *slot = stack->slots[bottom % kMarkStackSlots];
  Atomic(slot[0]).store(w0, std::memory_order_relaxed);
  Atomic(slot[1]).store(w1, std::memory_order_relaxed);
  Atomic(slot[2]).store(w2, std::memory_order_relaxed);
  Atomic(slot[3]).store(w3, std::memory_order_relaxed);
  Atomic(stack->bottom).store(bottom + 1, std::memory_order_release);
  return 1;
}

// The owner's restores of bottom in pop are release stores, as push's are: a
// thief that reads the restored value acquires everything the owner wrote
// before, the items it pushed included (the fence orders them for the
// algorithm; the release names the pairing for the thread sanitizer too).
MarkItem MarkStackPop(ThreadLocalMarkStack *stack) {
  int64_t bottom = Atomic(stack->bottom).fetch_sub(1, std::memory_order_seq_cst) - 1;
  FullFence();
  int64_t top = Atomic(stack->top).load(std::memory_order_seq_cst);
  if (bottom < top) {
    Atomic(stack->bottom).store(top, std::memory_order_release);
    return MarkItem{};
  }
  MarkItem item = LoadMarkItem(stack, bottom);
  if (bottom > top) return item;
  // The last item: a thief may be taking it at this moment. (A failed
  // compare-and-swap overwrites its expected value, hence the copy.)
  int64_t expected = top;
  if (!Atomic(stack->top).compare_exchange_strong(expected, top + 1, std::memory_order_seq_cst)) item = MarkItem{};
  Atomic(stack->bottom).store(top + 1, std::memory_order_release);
  return item;
}

MarkItem MarkStackSteal(ThreadLocalMarkStack *victim) {
  FullFence();
  int64_t top = Atomic(victim->top).load(std::memory_order_acquire);
  int64_t bottom = Atomic(victim->bottom).load(std::memory_order_acquire);
  if (bottom - top <= 0) return MarkItem{};
  MarkItem item = LoadMarkItem(victim, top);
  if (!Atomic(victim->top).compare_exchange_strong(top, top + 1, std::memory_order_seq_cst)) return MarkItem{};
  return item;
}

bool MarkStackIsEmpty(const ThreadLocalMarkStack *stack) {
  return Atomic(stack->top).load(std::memory_order_relaxed) >= Atomic(stack->bottom).load(std::memory_order_relaxed);
}

void ClearMarkStack(ThreadLocalMarkStack *stack) {
  stack->bottom = 0;
  stack->top = 0;
}

bool TakeOverflowItem(MarkItem *item) {
  if (OverflowQueue == nullptr) return false;
  MarkItem *cell = static_cast<MarkItem *>(DequeueOverflow(OverflowQueue));
  if (cell == nullptr) return false;
  *item = *cell;
  free(cell);
  return true;
}

// ---------------------------------------------------------------------------
// Task deques
// ---------------------------------------------------------------------------

// Ring layout (the data of a BINARY node): word 0 holds k, words 1 .. 2^k the
// slots; the slot of counter n is word 1 + (n mod 2^k).
static int64_t RingCapacity(const Word *ring) { return int64_t(1) << ring[0]; }
static Word &RingSlot(Word *ring, int64_t counter) { return ring[1 + (counter & (RingCapacity(ring) - 1))]; }

Word *NewTaskRing(int64_t k) {
  DAG node = newBinary(Word((int64_t(1) << k) + 2), 0);
  Word *ring = node + 1;
  ring[0] = Word(k);
  // Fresh blocks are zero already; the slots are cleared anyway so the ring
  // never depends on where its block came from.
  for (int64_t i = 1; i <= (int64_t(1) << k); i++) ring[i] = 0;
  return ring;
}

Word *GrowTaskRing(Word *ring, int64_t bottom, int64_t top) {
  Word *grown = NewTaskRing(int64_t(ring[0]) + 1);
  for (int64_t n = top; n < bottom; n++)
    RingSlot(grown, n) = Atomic(RingSlot(ring, n)).load(std::memory_order_relaxed);
  return grown;
}

void InitTaskDeque(TaskDeque *deque) {
  deque->ring = NewTaskRing(kInitialTaskRingLog);
  deque->bottom = 0;
  deque->top = 0;
  deque->currentTask = nullptr;
  deque->currentRootContinuation = nullptr;
}

void TaskDequePush(TaskDeque *deque, TaskRecord *task) {
  FullFence();
  int64_t top = Atomic(deque->top).load(std::memory_order_acquire);
  int64_t bottom = Atomic(deque->bottom).load(std::memory_order_relaxed);
  Word *ring = Atomic(deque->ring).load(std::memory_order_relaxed);
  if (bottom - top >= RingCapacity(ring) - 1) {
    ring = GrowTaskRing(ring, bottom, top);
    Atomic(deque->ring).store(ring, std::memory_order_release);
  }
  Atomic(RingSlot(ring, bottom)).store(Word(task), std::memory_order_relaxed);
  Atomic(deque->bottom).store(bottom + 1, std::memory_order_release);
}

TaskRecord *TaskDequePop(TaskDeque *deque) {
  int64_t bottom = Atomic(deque->bottom).fetch_sub(1, std::memory_order_seq_cst) - 1;
  FullFence();
  int64_t top = Atomic(deque->top).load(std::memory_order_seq_cst);
  if (bottom < top) {
    Atomic(deque->bottom).store(top, std::memory_order_release);
    return nullptr;
  }
  Word *ring = Atomic(deque->ring).load(std::memory_order_relaxed);
  TaskRecord *task = reinterpret_cast<TaskRecord *>(Atomic(RingSlot(ring, bottom)).load(std::memory_order_relaxed));
  if (bottom > top) return task;
  int64_t expected = top;
  if (!Atomic(deque->top).compare_exchange_strong(expected, top + 1, std::memory_order_seq_cst)) task = nullptr;
  Atomic(deque->bottom).store(top + 1, std::memory_order_release);
  return task;
}

TaskRecord *TaskDequeSteal(TaskDeque *victim) {
  FullFence();
  int64_t top = Atomic(victim->top).load(std::memory_order_acquire);
  int64_t bottom = Atomic(victim->bottom).load(std::memory_order_acquire);
  if (bottom - top <= 0) return nullptr;
  Word *ring = Atomic(victim->ring).load(std::memory_order_acquire);
  TaskRecord *task = reinterpret_cast<TaskRecord *>(Atomic(RingSlot(ring, top)).load(std::memory_order_relaxed));
  if (!Atomic(victim->top).compare_exchange_strong(top, top + 1, std::memory_order_seq_cst)) return nullptr;
  return task;
}

bool TaskDequeIsEmpty(const TaskDeque *deque) {
  return Atomic(deque->top).load(std::memory_order_relaxed) >= Atomic(deque->bottom).load(std::memory_order_relaxed);
}

bool ForEachPendingTask(TaskDeque *deque, bool (*function)(TaskRecord *task, void *data), void *data) {
  for (int64_t n = deque->top; n < deque->bottom; n++)
    if (!function(reinterpret_cast<TaskRecord *>(RingSlot(deque->ring, n)), data)) return false;
  return true;
}
