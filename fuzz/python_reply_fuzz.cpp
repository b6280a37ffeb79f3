// libFuzzer target for the kernel's reader of kpython's replies: each input
// is what a server sends on its connection, read as the replies to a run of
// GET_VARIABLE requests until the bytes run out. The bytes wait in one end of
// a socket pair whose other end the bridge serves as an open connection (no
// start, no hand-shake); the write end is shut, so a reply cut short is the
// lost connection, never a wait. Every request must end with a value or a
// kernel error; a finding is a crash, a sanitizer report, a leak or an input
// that runs past libFuzzer's -timeout. Object replies make references, whose
// deaths the next requests report.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "link/krf.h"

namespace {

// What one socket pair holds without the writer blocking.
constexpr size_t kLongestInput = 60000;
constexpr int kRequestsPerInput = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  if (!started || size > kLongestInput) return 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static const bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int big = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (write(pair[1], data, size) != ssize_t(size)) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);
  AttachPythonServerSocket(pair[0]);
  uint64_t generation = PythonBridgeGeneration();
  DAG arguments = new3(DagTypeBits(EXPSEQ), ImmediateInt(5), naminstall("v"));
  for (int i = 0; i < kRequestsPerInput && PythonBridgeGeneration() == generation; i++) {
    int code = RunTrapped([&] { PythonInterface(DagLength(arguments), arguments); });
    if (code != 0 && code != kJumpError) __builtin_trap();
  }
  // What is left of the connection ends as the kernel ends it (PYTHON_QUIT).
  StopPythonServer();
  close(pair[1]);
  return 0;
}
