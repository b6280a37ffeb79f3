// 10^7 ToKovraInteger + KovraToInteger64 pairs through the serialised kernel
// vector, as outside code calls it on a kernel an embedding host started,
// beside CPython's PyLong_FromLong + PyLong_AsLong called from C in the same
// run (kernel_vector_peer, built where python3-dev's Python.h is:
// bench/kernel_vector_setup.sh installs it). Target: at most 2 times the peer.
// The counts are small integers (immediate words, as most that cross the
// vector); a second row starts at 2^62, where every integer is a heap node
// and every conversion a stay inside the kernel.
// Usage: kernel_vector_bench [pairs] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/kovra_host.h"
#include "kovrac.h"

namespace {

void Text(void *, int, const char *) {}
void Error(void *, int64_t, const char *msg) { fprintf(stderr, "  kernel error: %s\n", msg); }

// Starts the kernel as an embedding host does and becomes the host of its
// evaluations.
bool StartHostedKernel() {
  char message[261] = "";
  char name[] = "kernel_vector_bench", quiet[] = "-s";
  char *argv[] = {name, quiet, nullptr};
  InitializeMainSocket(message);
  if (InitKovra(nullptr, nullptr, nullptr, nullptr, 2, argv, 0, message) == 0) {
    fprintf(stderr, "start-up failed: %s\n", message);
    return false;
  }
  HostCallBackVector callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.textCallBack = Text;
  callbacks.errorCallBack = Error;
  KovraEvaluate(1, "1:", &callbacks, nullptr);
  return true;
}

// The seconds of n pairs on the counts from base; the sum of the answers
// (modulo 2^64) goes to *sum.
double KernelPairs(KKernelVector kv, long n, long base, unsigned long *sum) {
  unsigned long total = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) total += (unsigned long)kv->KovraToInteger64(kv->ToKovraInteger(base + i));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *sum = total;
  return seconds;
}

// The peer's seconds, or -1 when there is none or it did not run.
double PeerPairs(long n, long base, unsigned long *sum) {
#ifdef KERNEL_VECTOR_PEER
  std::string command = std::string(KERNEL_VECTOR_PEER) + " " + std::to_string(n) + " " + std::to_string(base);
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double seconds = -1;
  if (fscanf(p, "%lf %lu", &seconds, sum) != 2) seconds = -1;
  if (pclose(p) != 0) seconds = -1;
  return seconds;
#else
  (void)n;
  (void)base;
  (void)sum;
  return -1;
#endif
}

struct Row {
  const char *name;
  long base;
  double kernel = -1, peer = -1;
  unsigned long kernelSum = 0, peerSum = 0;
};

}  // namespace

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 10000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: kernel_vector_bench [pairs] [rounds]\n");
    return 2;
  }
  if (!StartHostedKernel()) return 2;
  KKernelVector kv = KovraExternalApiVectors(1, nullptr);
  Row rows[] = {{"counts from 0", 0}, {"counts from 2^62", long(1) << 62}};
  for (int r = 0; r < rounds; r++) {
    for (Row &row : rows) {
      double k = KernelPairs(kv, n, row.base, &row.kernelSum);
      if (row.kernel < 0 || k < row.kernel) row.kernel = k;
      double p = PeerPairs(n, row.base, &row.peerSum);
      if (p >= 0 && (row.peer < 0 || p < row.peer)) row.peer = p;
    }
  }
  printf("%ld pairs, best of %d rounds (seconds; nanoseconds per pair)\n", n, rounds);
  for (Row &row : rows) {
    unsigned long expected = (unsigned long)n * (unsigned long)row.base + (unsigned long)n * (unsigned long)(n - 1) / 2;
    printf(" %s\n", row.name);
    printf("  %-44s %8.3f %8.1f%s\n", "serialised ToKovraInteger + KovraToInteger64", row.kernel,
           row.kernel / double(n) * 1e9, row.kernelSum == expected ? "" : "   WRONG SUM");
    if (row.peer < 0) {
      printf("  %-44s the peer is missing (Python.h: bench/kernel_vector_setup.sh installs python3-dev;\n"
             "  %-44s configure and build again)\n", "CPython PyLong_FromLong + PyLong_AsLong", "");
      continue;
    }
    printf("  %-44s %8.3f %8.1f%s\n", "CPython PyLong_FromLong + PyLong_AsLong", row.peer, row.peer / double(n) * 1e9,
           row.peerSum == expected ? "" : "   WRONG SUM");
    double ratio = row.kernel / row.peer;
    printf("  kernel vector / CPython: %.2f (target <= 2.0)   %s\n", ratio, ratio <= 2.0 ? "meets" : "MISSES");
  }
  return 0;
}
