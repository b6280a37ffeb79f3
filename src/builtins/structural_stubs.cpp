// Least form of the rtable element walker, which the store's utilities and
// the structural queries call before the rtable subsystem exists: no rtable
// has elements yet.
#include "builtins/builtins.h"

void WalkRtableData(DAG rtable, void (*f)(DAG element, void *data), void *data) {
  (void)rtable;
  (void)f;
  (void)data;
}
