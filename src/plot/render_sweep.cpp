// The sweep's tolerances and its event queue.
#include <cstdlib>

#include "eval/errors.h"
#include "plot/render_sweep_internal.h"

namespace {
constexpr const char *kMsgQueueCreate = "Error in quorl-malloc - out of memory";
constexpr const char *kMsgQueueGrow = "Error in quorl-eventq_insert:realloc - out of memory";
constexpr double kToleranceFactor = 2e-10;
constexpr int64_t kEventsPerBlock = 1024;
}  // namespace

void ComputeSweepTolerances(const Scene *scene, SweepTolerances *out) {
  double dx = scene->xUpper - scene->xLower;
  double dy = scene->yUpper - scene->yLower;
  double dz = scene->zUpper - scene->zLower;
  out->x = dx * kToleranceFactor;
  out->y = dy * kToleranceFactor;
  out->z = dz * kToleranceFactor;
  out->area = dx * dy * kToleranceFactor;
}

SweepEventQueue::SweepEventQueue() {
  heap_ = static_cast<SweepEvent **>(malloc(sizeof(SweepEvent *) * kSweepQueueSlots));
  if (heap_ == nullptr) userror(kMsgQueueCreate);
  slots_ = kSweepQueueSlots;
}

SweepEventQueue::~SweepEventQueue() {
  free(heap_);
  for (SweepEvent *block : blocks_) free(block);
}

SweepEvent *SweepEventQueue::NewEvent() {
  if (blocks_.empty() || blockUsed_ == kEventsPerBlock) {
    auto *block = static_cast<SweepEvent *>(malloc(sizeof(SweepEvent) * kEventsPerBlock));
    if (block == nullptr) userror(kMsgQueueGrow);
    blocks_.push_back(block);
    blockUsed_ = 0;
  }
  return &blocks_.back()[blockUsed_++];
}

// Moves the event up from the hole while its y is not greater than its
// parent's, so that among equal keys the newer one rises.
void SweepEventQueue::SiftUp(int64_t hole, SweepEvent *event) {
  while (hole > 1 && event->y <= heap_[hole / 2]->y) {
    heap_[hole] = heap_[hole / 2];
    hole /= 2;
  }
  heap_[hole] = event;
}

void SweepEventQueue::Insert(double x, double y, SweepEventKind kind, void *subject, void *second) {
  if (count_ + 1 >= slots_) {
    auto *grown = static_cast<SweepEvent **>(realloc(heap_, sizeof(SweepEvent *) * slots_ * 2));
    if (grown == nullptr) userror(kMsgQueueGrow);
    heap_ = grown;
    slots_ *= 2;
  }
  SweepEvent *event = NewEvent();
  event->x = x;
  event->y = y;
  event->subject = subject;
  event->second = second;
  event->kind = kind;
  event->pad = 0;
  SiftUp(++count_, event);
}

SweepEvent *SweepEventQueue::Take() {
  if (count_ == 0) return nullptr;
  SweepEvent *top = heap_[1];
  // The hole runs down to the bottom along the smaller children (the left
  // one on a tie); the last event then fills it and rises as on insertion.
  int64_t hole = 1;
  while (2 * hole <= count_) {
    int64_t child = 2 * hole;
    if (child + 1 <= count_ && heap_[child + 1]->y < heap_[child]->y) child++;
    heap_[hole] = heap_[child];
    hole = child;
  }
  SweepEvent *last = heap_[count_];
  count_--;
  if (hole <= count_) SiftUp(hole, last);
  return top;
}
