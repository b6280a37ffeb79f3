// What the rtable entries of the external API share: their messages, the
// resolution of an argument that should be an rtable, and the bracket that
// gives GMP the kernel's allocators while an entry builds numbers.
#pragma once

#include <exception>

#include "external/external_internal.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace kapi {

inline constexpr char kMsgBadSettingsPointer[] = "Bad settings pointer";
inline constexpr char kMsgRtableArgumentRequired[] = "rtable argument required";
inline constexpr char kMsgRtableExpectedForSettings[] = "RTABLE expected";
inline constexpr char kMsgNotNagSparse[] = "rtable must be NAG sparse format";
inline constexpr char kMsgHashTableNotAvailable[] = "hash table format is not externally available";

// A word of outside code that should be an rtable (or, for the real and
// imaginary part entries, a float): the object itself when it has the type, a
// name's value of that type, else the word evaluated one level; null is the
// empty sequence, which no type test accepts.
DAG ResolveRtableArgument(DAG x, DagTypeId wanted = RTABLE);
// ResolveRtableArgument that must give an rtable, else raises message.
DAG RequireRtableArgument(DAG x, const char *message = kMsgRtableArgumentRequired);

// The kernel's GMP allocators for the calling thread from construction on.
// A kernel error that unwinds through the entry pops them by the error
// procedure the push registered (it runs before the unwind), so only a normal
// way out pops here.
class KernelAllocatorBracket {
 public:
  KernelAllocatorBracket()
      : state_(CurrentThreadState()), pushed_(PushGmpAllocators(state_)), exceptions_(std::uncaught_exceptions()) {}
  ~KernelAllocatorBracket() {
    if (std::uncaught_exceptions() == exceptions_) Close();
  }
  void Close() {
    if (!pushed_) return;
    pushed_ = 0;
    PopErrorProc(state_);
    PopGmpAllocators(false, state_);
  }
  KernelAllocatorBracket(const KernelAllocatorBracket &) = delete;
  KernelAllocatorBracket &operator=(const KernelAllocatorBracket &) = delete;

 private:
  _ThreadLocalData *state_;
  int pushed_;
  int exceptions_;
};

}  // namespace kapi
