// The Python bridge's round trip: 10^4 calls PythonInterface(6, "abs", -1)
// in the terminal host (each two requests to kpython and their replies),
// beside a socket echo in Python of the same bytes (a client that sends the
// requests' bytes and a server that answers the replies', over loopback TCP),
// in the same run. Target: the bridge at most 2 times the echo, per call.
// Usage: python_bench [kovra] [calls]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_io.h"
#include "python_peer.h"

namespace {

// What one call exchanges, in bytes, as the kernel and kpython do: the
// function's name evaluated to an object (12 out, an object item of 12 back),
// then the call with that object and one integer item (31 out, the integer
// item of 12 back).
constexpr int kLookUpBytes = 12;
constexpr int kRequestBytes = 31;
constexpr int kReplyBytes = 12;

constexpr const char *kEchoProgram = R"(
import socket, threading, time
N = %ld
LOOKUP = %d
REQUEST = %d
REPLY = %d
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
def serve():
    s, _ = listener.accept()
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    answer = bytes(REPLY)
    for _ in range(N + 100):
        for size in (LOOKUP, REQUEST):
            got = 0
            while got < size:
                got += len(s.recv(size - got))
            s.sendall(answer)
    s.close()
t = threading.Thread(target=serve)
t.start()
c = socket.create_connection(listener.getsockname())
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
requests = (bytes(LOOKUP), bytes(REQUEST))
def call():
    for request in requests:
        c.sendall(request)
        got = 0
        while got < REPLY:
            got += len(c.recv(REPLY - got))
for _ in range(100):
    call()
start = time.perf_counter()
for _ in range(N):
    call()
print(time.perf_counter() - start)
t.join()
)";


// The seconds the kernel printed for the calls, or -1.
double RunKernel(const std::string &host, long calls) {
  char text[1024];
  snprintf(text, sizeof text,
           "PythonInterface := proc() option builtin = PythonInterface; end proc:\n"
           "to 100 do PythonInterface(6, \"abs\", -1) end do:\n"
           "bt := time[real](): to %ld do PythonInterface(6, \"abs\", -1) end do: time[real]() - bt;\n",
           calls);
  return RunInHost(host, text, "/tmp/kovra_python_bench_XXXXXX");
}

}  // namespace

int main(int argc, char **argv) {
  std::string host = HostPath(argc, argv);
  long calls = argc > 2 ? atol(argv[2]) : 10000;
  if (calls < 1) {
    fprintf(stderr, "usage: python_bench [kovra] [calls]\n");
    return 2;
  }
  double kernel = RunKernel(host, calls);
  char program[4096];
  snprintf(program, sizeof program, kEchoProgram, calls, kLookUpBytes, kRequestBytes, kReplyBytes);
  double echo = -1;
  if (!RunPythonNumbersWith("/usr/bin/python3", program, &echo, 1)) echo = -1;
  if (kernel <= 0) {
    fprintf(stderr, "the kernel's calls failed\n");
    return 1;
  }
  printf("%ld calls, microseconds per call\n", calls);
  printf("  PythonInterface(6, \"abs\", -1)          %8.2f\n", kernel / calls * 1e6);
  if (echo > 0) {
    double ratio = kernel / echo;
    printf("  Python socket echo (%d and %d bytes, %d back each) %8.2f   x %.2f (target <= 2.0) %s\n",
           kLookUpBytes, kRequestBytes, kReplyBytes, echo / calls * 1e6, ratio, ratio <= 2.0 ? "meets" : "MISSES");
  } else {
    printf("  Python socket echo: /usr/bin/python3 did not run\n");
  }
  return 0;
}
