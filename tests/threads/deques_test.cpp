// The work-stealing deques and the overflow queue: empty pops, the race for
// the last item, spilling a full mark stack, ring growth of task deques, and
// every item taken exactly once when several thieves steal at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "threads/threads.h"

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

// A mark stack is 1.5 MB: tests keep it off their own machine stack.
std::unique_ptr<ThreadLocalMarkStack, FreeDeleter> NewMarkStack() {
  auto *stack = static_cast<ThreadLocalMarkStack *>(calloc(1, sizeof(ThreadLocalMarkStack)));
  return std::unique_ptr<ThreadLocalMarkStack, FreeDeleter>(stack);
}

// Puts a fresh overflow queue in place of the collector's for one test.
class OverflowQueueSwap {
 public:
  explicit OverflowQueueSwap(MutexQueue *queue) : saved_(OverflowQueue) { OverflowQueue = queue; }
  ~OverflowQueueSwap() {
    MarkItem item;
    while (TakeOverflowItem(&item)) {
    }
    FreeMutexQueue(OverflowQueue);
    OverflowQueue = saved_;
  }

 private:
  MutexQueue *saved_;
};

TEST(MarkStack, PopOnEmptyAnswersNoItemAndKeepsCountersEqual) {
  auto stack = NewMarkStack();
  MarkItem item = MarkStackPop(stack.get());
  EXPECT_EQ(item.w[0], 0u);
  EXPECT_EQ(stack->bottom, stack->top);
  EXPECT_TRUE(MarkStackIsEmpty(stack.get()));
  EXPECT_EQ(MarkStackSteal(stack.get()).w[0], 0u);
}

TEST(MarkStack, OwnerPopsNewestThiefStealsOldest) {
  auto stack = NewMarkStack();
  for (Word i = 1; i <= 3; i++) ASSERT_EQ(MarkStackPush(stack.get(), i, i + 10, i + 20, i + 30), 1);
  MarkItem stolen = MarkStackSteal(stack.get());
  EXPECT_EQ(stolen.w[0], 1u);
  EXPECT_EQ(stolen.w[3], 31u);
  MarkItem popped = MarkStackPop(stack.get());
  EXPECT_EQ(popped.w[0], 3u);
  EXPECT_EQ(popped.w[1], 13u);
  EXPECT_EQ(MarkStackPop(stack.get()).w[0], 2u);
  EXPECT_EQ(MarkStackPop(stack.get()).w[0], 0u);
  ClearMarkStack(stack.get());
  EXPECT_EQ(stack->bottom, 0);
  EXPECT_EQ(stack->top, 0);
}

TEST(MarkStack, FullRingSpillsToOverflowQueueAndRefillsAfterPop) {
  OverflowQueueSwap swap(NewMutexQueue());
  auto stack = NewMarkStack();
  for (int64_t i = 1; i < kMarkStackSlots; i++) ASSERT_EQ(MarkStackPush(stack.get(), Word(i), 0, 0, 0), 1);
  EXPECT_EQ(stack->bottom - stack->top, kMarkStackSlots - 1);
  EXPECT_TRUE(IsMutexQueueEmpty(OverflowQueue));
  // The 49,152nd item does not fit in the ring.
  ASSERT_EQ(MarkStackPush(stack.get(), 777, 1, 2, 3), 1);
  EXPECT_EQ(stack->bottom - stack->top, kMarkStackSlots - 1);
  EXPECT_FALSE(IsMutexQueueEmpty(OverflowQueue));
  EXPECT_EQ(MarkStackPop(stack.get()).w[0], Word(kMarkStackSlots - 1));
  ASSERT_EQ(MarkStackPush(stack.get(), 888, 0, 0, 0), 1);
  EXPECT_EQ(MarkStackPop(stack.get()).w[0], 888u);
  MarkItem spilled;
  ASSERT_TRUE(TakeOverflowItem(&spilled));
  EXPECT_EQ(spilled.w[0], 777u);
  EXPECT_EQ(spilled.w[1], 1u);
  EXPECT_EQ(spilled.w[3], 3u);
  EXPECT_FALSE(TakeOverflowItem(&spilled));
}

TEST(MarkStack, FullRingWithoutOverflowCellReportsTheItemAsNotStored) {
  OverflowQueueSwap swap(nullptr);
  auto stack = NewMarkStack();
  for (int64_t i = 1; i < kMarkStackSlots; i++) ASSERT_EQ(MarkStackPush(stack.get(), Word(i), 0, 0, 0), 1);
  EXPECT_EQ(MarkStackPush(stack.get(), 999, 0, 0, 0), 0);
  // The ring is unchanged: the caller still owns the refused item.
  EXPECT_EQ(stack->bottom - stack->top, kMarkStackSlots - 1);
  EXPECT_EQ(MarkStackPop(stack.get()).w[0], Word(kMarkStackSlots - 1));
}

// One item left, the owner pops while a thief steals: exactly one gets it.
TEST(MarkStack, LastItemGoesToExactlyOneOfPopAndSteal) {
  auto stack = NewMarkStack();
  for (int round = 0; round < 2000; round++) {
    ASSERT_EQ(MarkStackPush(stack.get(), Word(round + 1), 0, 0, 0), 1);
    std::atomic<int> go{0};
    Word stolen = 0;
    std::thread thief([&] {
      while (go.load() == 0) {
      }
      stolen = MarkStackSteal(stack.get()).w[0];
    });
    go.store(1);
    Word popped = MarkStackPop(stack.get()).w[0];
    thief.join();
    ASSERT_EQ((popped != 0) + (stolen != 0), 1) << "round " << round;
    ASSERT_EQ(popped + stolen, Word(round + 1));
    ASSERT_TRUE(MarkStackIsEmpty(stack.get()));
  }
}

// The owner pushes and pops while four thieves steal: every item is taken
// exactly once, none is lost and none duplicated. Items the ring cannot hold
// when the thieves fall behind come back from the overflow queue.
TEST(MarkStack, ConcurrentThievesTakeEveryItemExactlyOnce) {
  constexpr Word kItems = 200000;
  OverflowQueueSwap swap(NewMutexQueue());
  auto stack = NewMarkStack();
  std::vector<std::atomic<int>> seen(kItems + 1);
  std::atomic<bool> done{false};
  std::atomic<Word> taken{0};
  auto take = [&](Word w) {
    if (w == 0) return;
    seen[w].fetch_add(1);
    taken.fetch_add(1);
  };
  std::vector<std::thread> thieves;
  for (int t = 0; t < 4; t++)
    thieves.emplace_back([&] {
      while (!done.load() || !MarkStackIsEmpty(stack.get())) take(MarkStackSteal(stack.get()).w[0]);
    });
  for (Word i = 1; i <= kItems; i++) {
    ASSERT_EQ(MarkStackPush(stack.get(), i, 0, 0, 0), 1);
    if (i % 3 == 0) take(MarkStackPop(stack.get()).w[0]);
  }
  for (;;) {
    MarkItem item = MarkStackPop(stack.get());
    if (item.w[0] == 0 && MarkStackIsEmpty(stack.get())) break;
    take(item.w[0]);
  }
  done.store(true);
  for (std::thread &t : thieves) t.join();
  for (MarkItem item; TakeOverflowItem(&item);) take(item.w[0]);
  EXPECT_EQ(taken.load(), kItems);
  for (Word i = 1; i <= kItems; i++) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

// ---------------------------------------------------------------------------
// Task deques
// ---------------------------------------------------------------------------

TaskRecord *Task(Word n) { return reinterpret_cast<TaskRecord *>(n * 8); }
Word TaskNumber(TaskRecord *task) { return reinterpret_cast<Word>(task) / 8; }

bool CollectTask(TaskRecord *task, void *data) {
  static_cast<std::vector<Word> *>(data)->push_back(TaskNumber(task));
  return true;
}

TEST(TaskDeque, StartsWithSixteenSlotsAndEmpty) {
  TaskDeque deque;
  InitTaskDeque(&deque);
  EXPECT_EQ(deque.ring[0], Word(kInitialTaskRingLog));
  EXPECT_TRUE(TaskDequeIsEmpty(&deque));
  EXPECT_EQ(TaskDequePop(&deque), nullptr);
  EXPECT_EQ(deque.bottom, deque.top);
  EXPECT_EQ(TaskDequeSteal(&deque), nullptr);
  EXPECT_EQ(deque.currentTask, nullptr);
  EXPECT_EQ(deque.currentRootContinuation, nullptr);
}

TEST(TaskDeque, SixteenthPushDoublesTheRingAndKeepsTheOrder) {
  TaskDeque deque;
  InitTaskDeque(&deque);
  // Move the counters off zero so that the copy has to follow them.
  TaskDequePush(&deque, Task(100));
  ASSERT_EQ(TaskDequeSteal(&deque), Task(100));
  for (Word i = 1; i <= 15; i++) TaskDequePush(&deque, Task(i));
  EXPECT_EQ(deque.ring[0], 4u);
  Word *before = deque.ring;
  TaskDequePush(&deque, Task(16));
  EXPECT_EQ(deque.ring[0], 5u);
  EXPECT_NE(deque.ring, before);
  std::vector<Word> pending;
  EXPECT_TRUE(ForEachPendingTask(&deque, CollectTask, &pending));
  ASSERT_EQ(pending.size(), 16u);
  for (Word i = 0; i < 16; i++) EXPECT_EQ(pending[i], i + 1);
  EXPECT_EQ(TaskDequeSteal(&deque), Task(1));
  EXPECT_EQ(TaskDequePop(&deque), Task(16));
}

bool StopAtThird(TaskRecord *task, void *data) {
  auto *visited = static_cast<std::vector<Word> *>(data);
  visited->push_back(TaskNumber(task));
  return visited->size() < 3;
}

TEST(TaskDeque, ForEachPendingTaskStopsAtTheFirstFalseAnswer) {
  TaskDeque deque;
  InitTaskDeque(&deque);
  for (Word i = 1; i <= 5; i++) TaskDequePush(&deque, Task(i));
  std::vector<Word> visited;
  EXPECT_FALSE(ForEachPendingTask(&deque, StopAtThird, &visited));
  EXPECT_EQ(visited, (std::vector<Word>{1, 2, 3}));
}

// Thieves race the owner while the ring grows from 16 to thousands of slots.
TEST(TaskDeque, ConcurrentThievesAcrossRingGrowth) {
  constexpr Word kTasks = 20000;
  TaskDeque deque;
  InitTaskDeque(&deque);
  std::vector<std::atomic<int>> seen(kTasks + 1);
  std::atomic<bool> done{false};
  std::atomic<Word> taken{0};
  auto take = [&](TaskRecord *task) {
    if (task == nullptr) return;
    seen[TaskNumber(task)].fetch_add(1);
    taken.fetch_add(1);
  };
  std::vector<std::thread> thieves;
  for (int t = 0; t < 3; t++)
    thieves.emplace_back([&] {
      while (!done.load() || !TaskDequeIsEmpty(&deque)) take(TaskDequeSteal(&deque));
    });
  for (Word i = 1; i <= kTasks; i++) {
    TaskDequePush(&deque, Task(i));
    if (i % 5 == 0) take(TaskDequePop(&deque));
  }
  while (!TaskDequeIsEmpty(&deque)) take(TaskDequePop(&deque));
  done.store(true);
  for (std::thread &t : thieves) t.join();
  EXPECT_EQ(taken.load(), kTasks);
  for (Word i = 1; i <= kTasks; i++) ASSERT_EQ(seen[i].load(), 1) << "task " << i;
}

// ---------------------------------------------------------------------------
// The overflow queue
// ---------------------------------------------------------------------------

// The race for the last item with its two orders forced: a thief that has
// read top before the owner's pop makes its compare-and-swap after it, and a
// thief whose steal is over before the pop. Each time exactly one side has the
// item, and the counters end equal. The thief's first half is written out
// here (its read of top), its second half is the steal's compare-and-swap on
// the value read: the owner's pop of the last item must claim top itself.
struct LastItemRace {
  const char *what;
  // One deque kind: push of item n, pop and steal answering the item's
  // number (0 for none), and its two counters.
  void (*push)(void *deque, Word n);
  Word (*pop)(void *deque);
  Word (*steal)(void *deque);
  int64_t *(*top)(void *deque);
  int64_t *(*bottom)(void *deque);
};

template <class Race>
void CheckLastItemRaces(const Race &race, void *deque) {
  SCOPED_TRACE(race.what);
  // The thief read top, the owner popped, the thief swaps on what it read.
  race.push(deque, 41);
  int64_t seen = std::atomic_ref<int64_t>(*race.top(deque)).load();
  ASSERT_GT(*race.bottom(deque), seen) << "the thief saw the item";
  Word popped = race.pop(deque);
  int64_t expected = seen;
  bool stolen = std::atomic_ref<int64_t>(*race.top(deque)).compare_exchange_strong(expected, seen + 1);
  EXPECT_EQ(popped, Word(41));
  EXPECT_FALSE(stolen) << "the item went to the owner and to the thief";
  EXPECT_EQ(*race.top(deque), *race.bottom(deque));
  // The steal is over before the pop: the pop finds nothing.
  race.push(deque, 42);
  EXPECT_EQ(race.steal(deque), Word(42));
  EXPECT_EQ(race.pop(deque), Word(0));
  EXPECT_EQ(*race.top(deque), *race.bottom(deque));
  // And again after both: each side still takes one item at most.
  race.push(deque, 43);
  EXPECT_EQ(race.pop(deque), Word(43));
  EXPECT_EQ(race.steal(deque), Word(0));
  EXPECT_EQ(*race.top(deque), *race.bottom(deque));
}

TEST(WorkStealingDeques, LastItemGoesToThePopOrToAThiefWhateverTheOrder) {
  auto stack = NewMarkStack();
  const LastItemRace markStack = {
      "mark stack",
      [](void *d, Word n) { ASSERT_EQ(MarkStackPush(static_cast<ThreadLocalMarkStack *>(d), n, 0, 0, 0), 1); },
      [](void *d) { return MarkStackPop(static_cast<ThreadLocalMarkStack *>(d)).w[0]; },
      [](void *d) { return MarkStackSteal(static_cast<ThreadLocalMarkStack *>(d)).w[0]; },
      [](void *d) { return &static_cast<ThreadLocalMarkStack *>(d)->top; },
      [](void *d) { return &static_cast<ThreadLocalMarkStack *>(d)->bottom; },
  };
  CheckLastItemRaces(markStack, stack.get());
  TaskDeque deque;
  InitTaskDeque(&deque);
  const LastItemRace taskDeque = {
      "task deque",
      [](void *d, Word n) { TaskDequePush(static_cast<TaskDeque *>(d), Task(n)); },
      [](void *d) { return TaskNumber(TaskDequePop(static_cast<TaskDeque *>(d))); },
      [](void *d) { return TaskNumber(TaskDequeSteal(static_cast<TaskDeque *>(d))); },
      [](void *d) { return &static_cast<TaskDeque *>(d)->top; },
      [](void *d) { return &static_cast<TaskDeque *>(d)->bottom; },
  };
  CheckLastItemRaces(taskDeque, &deque);
}

TEST(MutexQueue, FirstInFirstOutAndEmptyDequeueAnswersNull) {
  MutexQueue *queue = NewMutexQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_TRUE(IsMutexQueueEmpty(queue));
  EXPECT_EQ(DequeueOverflow(queue), nullptr);
  MutexQueueNode *dummy = queue->head;
  EXPECT_EQ(DequeueOverflow(queue), nullptr);
  EXPECT_EQ(queue->head, dummy);
  int values[3];
  for (int &v : values) ASSERT_TRUE(EnqueueOverflow(queue, &v));
  EXPECT_FALSE(IsMutexQueueEmpty(queue));
  for (int &v : values) EXPECT_EQ(DequeueOverflow(queue), &v);
  EXPECT_TRUE(IsMutexQueueEmpty(queue));
  // Freeing a queue that still holds values frees its nodes only.
  ASSERT_TRUE(EnqueueOverflow(queue, &values[0]));
  FreeMutexQueue(queue);
}

TEST(MutexQueue, ProducersAndConsumersPassEveryValueOnce) {
  constexpr uintptr_t kPerProducer = 20000;
  MutexQueue *queue = NewMutexQueue();
  std::vector<std::atomic<int>> seen(4 * kPerProducer + 1);
  std::atomic<uintptr_t> received{0};
  std::vector<std::thread> threads;
  for (uintptr_t p = 0; p < 4; p++)
    threads.emplace_back([&, p] {
      for (uintptr_t i = 1; i <= kPerProducer; i++)
        ASSERT_TRUE(EnqueueOverflow(queue, reinterpret_cast<void *>(p * kPerProducer + i)));
    });
  for (int c = 0; c < 2; c++)
    threads.emplace_back([&] {
      while (received.load() < 4 * kPerProducer) {
        void *value = DequeueOverflow(queue);
        if (value == nullptr) continue;
        seen[reinterpret_cast<uintptr_t>(value)].fetch_add(1);
        received.fetch_add(1);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_TRUE(IsMutexQueueEmpty(queue));
  for (uintptr_t v = 1; v <= 4 * kPerProducer; v++) ASSERT_EQ(seen[v].load(), 1) << "value " << v;
  FreeMutexQueue(queue);
}

}  // namespace
