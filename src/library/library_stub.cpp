// Calls into the library in their least form, until the repositories exist:
// no library procedure can be found, so every call reports the missing
// function the way a call of an absent library name does.
#include "eval/errors.h"
#include "library/library.h"

static const char kMsgLibraryFunctionMissing[] = "%1: attempt to call %2%3 failed; function does not exist";

DAG CallLibraryProc(const char *name, DAG nameNode, const char *prefix, DAG args, const char *caller) {
  LibraryRoutine routine = nullptr;
  void *data = nullptr;
  if (FindLibraryRoutine(prefix, name, &routine, &data)) return routine(args, data);
  DAG callee = name != nullptr ? strinstall(name) : nameNode;
  KernelException(kMsgLibraryFunctionMissing, strinstall(caller != nullptr ? caller : ""),
                  strinstall(prefix != nullptr ? prefix : ""), callee);
}
