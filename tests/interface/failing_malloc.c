/* Preloaded into the terminal host: every malloc and realloc of at least
   FAILING_MALLOC_BYTES bytes fails with ENOMEM, as it does when the process
   runs out of address space; smaller requests are passed on. The kernel's
   heap is mapped, not taken from malloc, so only the storage of the C and
   C++ runtime meets the failure. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

typedef void *(*MallocFunction)(size_t);
typedef void *(*ReallocFunction)(void *, size_t);

static int Refused(size_t n) {
  const char *text = getenv("FAILING_MALLOC_BYTES");
  long long limit = text != NULL ? atoll(text) : 0;
  return limit > 0 && n >= (size_t)limit;
}

__attribute__((visibility("default"))) void *malloc(size_t n) {
  static MallocFunction next;
  if (Refused(n)) {
    errno = ENOMEM;
    return NULL;
  }
  if (next == NULL) next = (MallocFunction)dlsym(RTLD_NEXT, "malloc");
  return next(n);
}

__attribute__((visibility("default"))) void *realloc(void *p, size_t n) {
  static ReallocFunction next;
  if (Refused(n)) {
    errno = ENOMEM;
    return NULL;
  }
  if (next == NULL) next = (ReallocFunction)dlsym(RTLD_NEXT, "realloc");
  return next(p, n);
}
