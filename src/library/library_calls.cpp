// Library routines called by name: a native stand-in registered by the kernel
// (or a test) answers first; otherwise the routine is the value of the NAME
// prefix + name, loaded from the repositories when unassigned, and called like
// any procedure with the argument sequence spread into its arguments.
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "simplify/simplify.h"


static const char kMsgLibraryFunctionMissing[] = "%1: attempt to call %2%3 failed; function does not exist";

static DAG NameValueLoaded(DAG name) {
  _ThreadLocalData *state = CurrentThreadState();
  if (name[0] & kNameNotLookedUpBit) {
    if (MultithreadedMode)
      RunLocked<MutexRegion>(RepositoryLock, [&] {
        if (name[0] & kNameNotLookedUpBit) readstore(name, nullptr, state);
      });
    else
      readstore(name, nullptr, state);
  }
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
}

DAG LookupLibraryRoutine(const char *prefix, const char *name) {
  std::string text = std::string(prefix != nullptr ? prefix : "") + name;
  DAG n = naminstall(text.c_str());
  return NameValueLoaded(n) != nullptr ? n : EmptyExpseq;
}

// A combined name longer than this is no key of the archive index: missing.
constexpr size_t kMaxLibraryNameLength = 322;

DAG CallLibraryProc(const char *name, DAG nameNode, const char *prefix, DAG args, const char *caller) {
  LibraryRoutine routine = nullptr;
  void *data = nullptr;
  if (FindLibraryRoutine(prefix, name, &routine, &data)) return routine(args, data);
  DAG callee = nameNode;
  if (name != nullptr) {
    std::string text = std::string(prefix != nullptr ? prefix : "") + name;
    if (text.size() > kMaxLibraryNameLength)
      KernelException(kMsgLibraryFunctionMissing, naminstall(caller != nullptr ? caller : ""),
                      strinstall(prefix != nullptr ? prefix : ""), strinstall(name));
    callee = naminstall(text.c_str());
  }
  DAG root = callee;
  while (IsType(root, TABLEREF)) root = DagOp(root, 1);
  if (IsType(root, NAME) && NameValueLoaded(root) != nullptr) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG arguments = IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
    DAG call = Simplify(newFUNCTION(callee, arguments), 1, state);
    return eval(call, nullptr, state);
  }
  // The caller is named as a NAME, the routine's prefix and name as STRINGs.
  KernelException(kMsgLibraryFunctionMissing, naminstall(caller != nullptr ? caller : ""),
                  strinstall(prefix != nullptr ? prefix : ""), name != nullptr ? strinstall(name) : nameNode);
}
