// The client library's round trips against a kserver it starts itself:
// 10^4 evaluations of "1;" (KovraClientEvaluate) and 10^5 integers made
// into handles (KovraClientToKovraInteger), beside a ZeroMQ REQ/REP round
// trip (python3-zmq: bench/client_setup.sh installs it) in the same run; the
// median and the 99th percentile of each. Target: each at most the ZeroMQ
// round trip.
// Usage: client_bench [evaluations] [integers]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "builtins/builtins.h"
#include "link/kovra_client.h"
#include "store/dag.h"
#include "zmq_peer.h"

namespace {

constexpr const char *kKey = "client-bench-key-1414213562373095";
constexpr int kWarmUp = 1000;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The remote kernel's output is not this benchmark's business.
void Quiet(void *, int, const char *) {}

void Row(const char *name, Percentiles p, Percentiles peer, bool target = true) {
  printf("  %-44s %8.2f %8.2f", name, p.p50 * 1e6, p.p99 * 1e6);
  if (target && peer.p50 > 0 && p.p50 > 0) {
    double ratio = p.p50 / peer.p50;
    printf("   x %.2f (target <= 1.0) %s", ratio, ratio <= 1.0 ? "meets" : "MISSES");
  }
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  long evaluations = argc > 1 ? atol(argv[1]) : 10000;
  long integers = argc > 2 ? atol(argv[2]) : 100000;
  if (evaluations < 1 || integers < 1) {
    fprintf(stderr, "usage: client_bench [evaluations] [integers]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // The library writes .k texts of its own (the text of NULL) with the
  // kernel's store, as a host that has started the kernel has it.
  if (!StartObjectStore()) return 2;
  InstallPredefinedNames(0);
  Percentiles zmq = ZeroMqRoundTrips(integers, kWarmUp);

  char errbuf[1024] = "";
  char *kernelArgs[] = {argv[0], const_cast<char *>("-q")};
  RemoteKernel *rk =
      KovraClientInitialize(nullptr, 0, nullptr, nullptr, kKey, errbuf, 2, kernelArgs, KOVRA_KSERVER, nullptr);
  if (rk == nullptr) {
    fprintf(stderr, "the kernel did not start: %s\n", errbuf);
    return 1;
  }
  HostCallBackVector callbacks{};
  callbacks.textCallBack = Quiet;
  if (char *refused = RegisterCallbacks(rk, &callbacks)) {
    fprintf(stderr, "the kernel refused the callbacks: %s\n", refused);
    free(refused);
    KovraClientQuit(rk);
    return 1;
  }

  std::vector<double> eval, integer;
  bool ok = true;
  for (long i = -kWarmUp; ok && i < evaluations; i++) {
    auto start = Clock::now();
    KovraHandle h = KovraClientEvaluate(rk, "1;", nullptr);
    ok = h != -1;
    if (!ok) fprintf(stderr, "evaluation %ld answered %lld\n", i, (long long)h);
    if (i >= 0) eval.push_back(Since(start));
  }
  for (long i = -kWarmUp; ok && i < integers; i++) {
    auto start = Clock::now();
    KovraHandle h = KovraClientToKovraInteger(rk, kWarmUp + 1 + i);
    ok = h != -1;
    if (!ok) fprintf(stderr, "integer %ld answered %lld (state %d)\n", i, (long long)h, rk->state);
    if (i >= 0) integer.push_back(Since(start));
  }
  ok = ok && IsKernelAlive(rk);
  KovraClientQuit(rk);
  if (!ok) {
    fprintf(stderr, "the kernel's round trips failed\n");
    return 1;
  }
  printf("client library round trips on loopback, microseconds: p50, p99, p50 / ZeroMQ's\n");
  if (zmq.p50 > 0)
    Row("ZeroMQ REQ/REP (python3-zmq)", zmq, zmq, false);
  else
    printf("  %-44s missing: bench/client_setup.sh installs python3-zmq\n", "ZeroMQ REQ/REP (python3-zmq)");
  char name[80];
  snprintf(name, sizeof name, "KovraClientEvaluate(rk, \"1;\") (%ld)", evaluations);
  Row(name, Of(eval), zmq);
  snprintf(name, sizeof name, "KovraClientToKovraInteger (%ld)", integers);
  Row(name, Of(integer), zmq);
  return 0;
}
