// libFuzzer target for the Grid's message reader: each input is what a peer
// kernel sends on its connection (generation, counted tagged buffer, again and
// again), then the peer's end closes. Receive from that peer reads message
// after message until the input runs out; every message must read as a value,
// be dropped for its generation, or end the receive with "error during
// receive". A finding is a crash, a sanitizer report, a leak or a hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "eval/errors.h"
#include "link/grid.h"
#include "store/dag.h"

namespace {

// Under any socket buffer: the whole input is written before the receive.
constexpr size_t kLargestInput = 60000;
// More messages than an input of that size can hold.
constexpr int kMostReceives = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    if (!StartObjectStore()) return false;
    GridAllExternal = 1;
    GridIsMaster = 1;
    GridOwnNode = -1;
    GridNodeCapacity = 2;
    GridNodeCount = 2;
    return GrowGridTables(2);
  }();
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started || size > kLargestInput) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(ends[1], SHUT_WR);
  // The peer is node 0, in slot 1; the fuzzed generation 0 is the current one.
  SetGridSlotSocket(1, ends[0]);
  GridGeneration = 0;
  DAG source = ImmediateInt(0);
  for (int i = 0; i < kMostReceives; i++)
    if (RunTrapped([&] { GridReceive(1, &source); }) != 0) break;
  SetGridSlotSocket(1, -1);
  close(ends[0]);
  close(ends[1]);
  return 0;
}
