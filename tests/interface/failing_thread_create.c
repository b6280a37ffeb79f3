/* Preloaded into the terminal host: the n-th pthread_create of the process
   (n from FAILING_THREAD_CREATE) fails with EAGAIN, as it does when the
   system is out of threads; every other creation is passed on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateFunction)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static atomic_int Creations;

__attribute__((visibility("default"))) int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument) {
  const char *text = getenv("FAILING_THREAD_CREATE");
  int failing = text != NULL ? atoi(text) : 0;
  if (atomic_fetch_add(&Creations, 1) + 1 == failing) return EAGAIN;
  CreateFunction next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
  return next(thread, attributes, start, argument);
}
