// The terminal host of the kernel. Until the host API exists it starts the
// object store in-process and reports what it has.
#include <cstdio>
#include <cstring>

#include "store/dag.h"

KOVRA_API int KovraHostStartStore(void);

int main(int argc, char **argv) {
  if (argc > 1 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0)) {
    printf("Kovra 0.1 (X86 64 LINUX)\n");
    return 0;
  }
  if (!KovraHostStartStore()) {
    fprintf(stderr, "kovra: the kernel could not start\n");
    return 1;
  }
  printf("Kovra 0.1: the object store is up; statement evaluation is not available yet.\n");
  return 0;
}
