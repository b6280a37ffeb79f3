// The benchmarks' ZeroMQ peer: a REQ/REP round trip of Debian's python3-zmq
// (each benchmark's own set-up script installs it), and the percentiles the
// benchmarks report.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "python_peer.h"

struct Percentiles {
  double p50 = -1, p99 = -1;  // seconds
};

inline Percentiles Of(std::vector<double> samples) {
  Percentiles p;
  if (samples.empty()) return p;
  std::sort(samples.begin(), samples.end());
  p.p50 = samples[samples.size() / 2];
  p.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return p;
}

// ---- ZeroMQ ----

// Debian's interpreter, the one python3-zmq goes with.
inline constexpr const char *kDebianPython = "/usr/bin/python3";
// REQ/REP over tcp on loopback, the REP side in a process of its own; prints
// the median and the 99th percentile in seconds, or -1 -1 without zmq.
inline constexpr const char *kZeroMqProgram = R"(
import multiprocessing, sys, time
try:
    import zmq
except ImportError:
    print(-1, -1)
    sys.exit(0)
N = %ld
WARM = %d
def serve(ports):
    s = zmq.Context().socket(zmq.REP)
    ports.put(s.bind_to_random_port("tcp://127.0.0.1"))
    for _ in range(N + WARM):
        s.send(s.recv()[1:])
if __name__ == "__main__":
    ports = multiprocessing.Queue()
    server = multiprocessing.Process(target=serve, args=(ports,))
    server.start()
    s = zmq.Context().socket(zmq.REQ)
    s.connect("tcp://127.0.0.1:%%d" %% ports.get())
    samples = []
    message = bytes(9)
    clock = time.perf_counter
    for i in range(N + WARM):
        start = clock()
        s.send(message)
        s.recv()
        if i >= WARM:
            samples.append(clock() - start)
    server.join()
    samples.sort()
    print(samples[len(samples) // 2], samples[min(len(samples) - 1, len(samples) * 99 // 100)])
)";

inline Percentiles ZeroMqRoundTrips(long n, int warmUp) {
  std::vector<char> program(strlen(kZeroMqProgram) + 64);
  snprintf(program.data(), program.size(), kZeroMqProgram, n, warmUp);
  double values[2];
  Percentiles p;
  if (RunPythonNumbersWith(kDebianPython, program.data(), values, 2) && values[0] > 0) {
    p.p50 = values[0];
    p.p99 = values[1];
  }
  return p;
}

