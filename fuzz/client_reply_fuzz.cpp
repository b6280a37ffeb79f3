// libFuzzer target for the client library's text-form reply reader: each
// input is what a remote kernel sends while a statement of the client runs
// (reply kinds and their fields, cut anywhere). The bytes go into one end of
// a socket pair, whose other end is the socket of a client record; the reply
// loop reads until the end reply or the end of the bytes, which is a lost
// link. What the client answers is drained by a thread and dropped.
//
// The local kernel runs embedded in secure mode from an empty library, as
// the request fuzzer's does. A finding is a crash, a sanitizer report, a
// leak, or an input that runs past libFuzzer's -timeout. Run it through
// scripts/fuzz.sh.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "interface/kovra_host.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "store/dag.h"

namespace {

// Longer inputs add nothing a shorter one cannot reach.
constexpr size_t kLongestInput = 1 << 16;

bool Echo = false;

void IgnoreText(void *, int tag, const char *text) {
  if (Echo) fprintf(stderr, "[%d] %s\n", tag, text);
}
void IgnoreError(void *, int64_t offset, const char *text) {
  if (Echo) fprintf(stderr, "[error at %lld] %s\n", (long long)offset, text);
}
void IgnoreStatus(void *, int32_t, int32_t, double) {}
const char *AnswerLine(void *, int) { return "1;"; }
int IgnoreRedirect(void *, const char *, const char *) { return 0; }
const char *AnswerStream(void *, const char *, int, const char **) { return "x"; }
const char *AnswerCallBack(void *, const char *) { return ""; }

HostCallBackVector Callbacks;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Echo = getenv("KOVRA_FUZZ_ECHO") != nullptr;
  char message[kKrfMessageSize] = "";
  static char library[] = "/tmp/client_reply_fuzz_lib.XXXXXX";
  if (mkdtemp(library) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  atexit([] { rmdir(library); });
  char *argv[] = {const_cast<char *>("client_reply_fuzz"), const_cast<char *>("-q"), const_cast<char *>("-s"),
                  const_cast<char *>("-b"), library, const_cast<char *>("-z"), nullptr};
  if (!InitializeMainSocket(message)) {
    fprintf(stderr, "the main socket did not open: %s\n", message);
    abort();
  }
  if (InitKovra(nullptr, nullptr, nullptr, nullptr, 6, argv, 1, message) == 0) {
    fprintf(stderr, "the kernel did not start: %s\n", message);
    abort();
  }
  Callbacks.textCallBack = IgnoreText;
  Callbacks.errorCallBack = IgnoreError;
  Callbacks.statusCallBack = IgnoreStatus;
  Callbacks.readLineCallBack = AnswerLine;
  Callbacks.redirectCallBack = IgnoreRedirect;
  Callbacks.streamCallBack = AnswerStream;
  Callbacks.callBackCallBack = AnswerCallBack;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kLongestInput) return -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) abort();
  // Writes the input and drains the answers at once: answers to many short
  // requests may outgrow what the pair holds.
  std::thread kernel([&] {
    size_t at = 0;
    char sink[4096];
    if (size == 0) shutdown(ends[1], SHUT_WR);
    for (;;) {
      pollfd p = {ends[1], short(POLLIN | (at < size ? POLLOUT : 0)), 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((p.revents & POLLOUT) != 0) {
        ssize_t k = send(ends[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) at += size_t(k);
        if (k < 0 && errno != EAGAIN) at = size;
        if (at == size) shutdown(ends[1], SHUT_WR);
      }
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t k = recv(ends[1], sink, sizeof sink, MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno != EAGAIN)) break;
      }
    }
    close(ends[1]);
  });
  RemoteKernel *rk = NewRemoteKernelOnSocket(ends[0], 1);
  if (rk == nullptr) abort();
  HostCallBackVector callbacks = Callbacks;
  rk->callbacks = &callbacks;
  KovraClientEvaluate(rk, "f();", nullptr);
  // Broken or not, the record ends without a quit request.
  MarkLinkBroken(rk);
  KovraClientQuit(rk);
  kernel.join();
  return 0;
}
