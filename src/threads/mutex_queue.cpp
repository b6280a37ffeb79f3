// The locked first-in first-out queue behind the mark stacks and the sweep:
// a two-lock queue with a dummy head node, so one producer and one consumer
// never wait for each other.
#include <cstdlib>

#include "threads/threads.h"

// The only node both ends touch is the dummy of an empty queue: its next link
// is written by a producer under the tail mutex and read by a consumer under
// the head mutex, so that link is accessed atomically.
static MutexQueueNode *LoadNext(MutexQueueNode *node) {
  return std::atomic_ref<MutexQueueNode *>(node->next).load(std::memory_order_acquire);
}

MutexQueue *NewMutexQueue() {
  MutexQueue *queue = static_cast<MutexQueue *>(malloc(sizeof(MutexQueue)));
  MutexQueueNode *dummy = static_cast<MutexQueueNode *>(malloc(sizeof(MutexQueueNode)));
  if (queue == nullptr || dummy == nullptr) {
    free(queue);
    free(dummy);
    return nullptr;
  }
  dummy->value = nullptr;
  dummy->next = nullptr;
  queue->head = dummy;
  queue->tail = dummy;
  pthread_mutex_init(&queue->headMutex, nullptr);
  pthread_mutex_init(&queue->tailMutex, nullptr);
  return queue;
}

void FreeMutexQueue(MutexQueue *queue) {
  if (queue == nullptr) return;
  MutexQueueNode *node = queue->head;
  while (node != nullptr) {
    MutexQueueNode *next = node->next;
    free(node);
    node = next;
  }
  pthread_mutex_destroy(&queue->headMutex);
  pthread_mutex_destroy(&queue->tailMutex);
  free(queue);
}

bool EnqueueOverflow(MutexQueue *queue, void *value) {
  MutexQueueNode *node = static_cast<MutexQueueNode *>(malloc(sizeof(MutexQueueNode)));
  if (node == nullptr) return false;
  node->value = value;
  node->next = nullptr;
  pthread_mutex_lock(&queue->tailMutex);
  std::atomic_ref<MutexQueueNode *>(queue->tail->next).store(node, std::memory_order_release);
  queue->tail = node;
  pthread_mutex_unlock(&queue->tailMutex);
  return true;
}

void *DequeueOverflow(MutexQueue *queue) {
  pthread_mutex_lock(&queue->headMutex);
  MutexQueueNode *dummy = queue->head;
  MutexQueueNode *first = LoadNext(dummy);
  if (first == nullptr) {
    pthread_mutex_unlock(&queue->headMutex);
    return nullptr;
  }
  void *value = first->value;
  queue->head = first;
  pthread_mutex_unlock(&queue->headMutex);
  free(dummy);
  return value;
}

bool IsMutexQueueEmpty(MutexQueue *queue) {
  pthread_mutex_lock(&queue->headMutex);
  bool empty = LoadNext(queue->head) == nullptr;
  pthread_mutex_unlock(&queue->headMutex);
  return empty;
}
