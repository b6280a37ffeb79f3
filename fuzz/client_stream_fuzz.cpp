// libFuzzer target for the client library's stream-form replies: each input
// is what a kernel sends after an evaluate-.k request. Its first byte picks
// the reader and the interrupt state: the synchronous loop (the bytes queued
// whole, then the kernel's end closed) or the asynchronous poller (the bytes
// fed in pieces whose lengths the following byte seeds, the host polling
// between pieces and answering each stream request with NULL). The kernel's
// end of the socket pair is the test's; what the client sends is drained.
// A finding is a crash, a sanitizer report, a leak, or a poller that reports
// a value it does not hand out.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "link/client_streams.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "store/dag.h"

namespace {

// More polls than any input has bytes: the poller must settle within them.
constexpr int kPollsPerPiece = 64;

DAG AnswerNothing(void *, const char *, DAG) { return EmptyExpseq; }

void Drain(int socket) {
  char buffer[4096];
  while (recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

void Release(RemoteKernel *rk) {
  close(rk->socket);
  free(rk->streamName);
  free(rk->readerBuffer);
  free(rk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  static StreamTable *table = [] {
    if (!StartObjectStore()) {
      fprintf(stderr, "the object store did not start\n");
      abort();
    }
    StreamTable *t = NewStreamTable(8);
    SetGenericStreamHandler(t, AnswerNothing);
    return t;
  }();
  if (size < 2) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  auto *rk = static_cast<RemoteKernel *>(calloc(1, sizeof(RemoteKernel)));
  rk->socket = sv[0];
  rk->blocking = 1;
  rk->state = KOVRA_LINK_IDLE;
  int mode = data[0] & 1;
  int interrupt = (data[0] >> 1) % 5;
  unsigned seed = data[1];
  data += 2;
  size -= 2;
  RunTrapped([&] {
    if (mode == 0) {
      if (size > 0 && send(sv[1], data, size, MSG_NOSIGNAL) != ssize_t(size)) return;
      shutdown(sv[1], SHUT_WR);
      ProcessDAGReplies(rk, table, nullptr, nullptr);
      return;
    }
    KovraEvaluateDAG(rk, EmptyExpseq, 0, 0, nullptr, nullptr, nullptr);
    rk->interruptState = interrupt;
    Drain(sv[1]);
    for (size_t at = 0; at <= size;) {
      size_t piece = 1 + (seed = seed * 1103515245u + 12345u) % 13;
      if (piece > size - at) piece = size - at;
      if (piece > 0 && send(sv[1], data + at, piece, MSG_NOSIGNAL) != ssize_t(piece)) return;
      at += piece;
      if (at == size) shutdown(sv[1], SHUT_WR);
      for (int i = 0; i < kPollsPerPiece; i++) {
        int report = KovraServerStatus(rk);
        if (report == KOVRA_STATUS_VALUE_READY) {
          DAG value = GetResult(rk);
          if (value == nullptr && rk->state != KOVRA_LINK_BROKEN) __builtin_trap();
          KovraSendStreamDAGResult(rk, EmptyExpseq);
        } else if (report != KOVRA_STATUS_RUNNING) {
          break;
        }
        Drain(sv[1]);
      }
      if (piece == 0) break;
    }
  });
  Drain(sv[1]);
  close(sv[1]);
  if (rk->pendingValue != nullptr) AllowGC(rk->pendingValue);
  Release(rk);
  return 0;
}
