// libFuzzer target for the reader of the Java application manager's answers:
// each input is what the manager sends after a request (a counted string,
// an error text up to its NUL or line feed, the empty answers, cut
// anywhere). The bytes go into one end of a socket pair, whose other end the
// reader reads. An answer that opens a nested request loop (the byte 2) is
// not run: what follows it is the request loop's input, which
// krf_request_fuzz covers with the limits and refusals that loop needs.
//
// A finding is a crash, a sanitizer report, a leak, or an input that runs
// past libFuzzer's -timeout. Run it through scripts/fuzz.sh.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "builtins/builtins.h"
#include "link/krf.h"
#include "store/dag.h"
#include "socket_feeder.h"

namespace {

// Longer inputs add nothing a shorter one cannot reach.
constexpr size_t kLongestInput = 1 << 16;
constexpr uint8_t kNestedLoopAnswer = 2;

}  // namespace

// Without a nested loop the reader needs the store and the kernel's names
// only (its texts and error values), not a started kernel.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!StartObjectStore()) abort();
  InstallPredefinedNames(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kLongestInput || (size > 0 && data[0] == kNestedLoopAnswer)) return -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) abort();
  std::thread manager(FeedAndDrain, ends[1], data, size);
  int lost = 0, none = 0;
  ReadKovraletAnswer(ends[0], &lost, &none);
  shutdown(ends[0], SHUT_RDWR);
  manager.join();
  close(ends[0]);
  return 0;
}
