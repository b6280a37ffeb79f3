// The Grid's messages between two node kernels and its start, beside their
// peers in the same run. A ping-pong inside a Launch on 2 nodes (node 0
// sends, node 1 sends back what it received) of an integer, a list of 10^5
// integers and a 1000 x 1000 float[8] Matrix, timed on node 0 with time[real]
// around the round trips (the warm-up, the values' construction and the
// Launch itself are outside); beside a raw loopback TCP ping-pong in C of the
// messages' bytes (best of three) and mpi4py's ping-pong of the same values
// under Open MPI with two ranks, once over its shared-memory transport and
// once over loopback TCP (python3-mpi4py and openmpi-bin: bench/grid_setup.sh
// installs them). Target: the integer's round trip at most 3 times the raw
// ping-pong's; the larger values' throughput is reported beside mpi4py's.
// Then the start of a 4-node Grid (a Launch of an empty job on 4 new nodes,
// in a new kernel) beside multiprocessing.Pool(4) with all its workers up and
// one task answered, best of three new processes each.
// Usage: grid_bench [kovra] [integer round trips] [list round trips] [Matrix round trips]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_io.h"
#include "zmq_peer.h"

namespace {

constexpr int kStartRounds = 3;
// The raw ping-pong's mean is the best of a few runs: a busy machine's
// stalls would otherwise flatter the ratio.
constexpr int kRawRounds = 3;

// What a message puts on the wire besides its value's .k text: the
// generation and the buffer's length (4 bytes each), a NUL before the text
// and one after it. The master prints each value's message size, and the raw
// ping-pong sends as many bytes.
constexpr int kMessageFraming = 10;

// The payload a round trip carries each way, for the throughput columns: 8
// bytes per integer or float.
constexpr double kListBytes = 1e5 * 8;
constexpr double kMatrixBytes = 1e6 * 8;

struct Case {
  const char *key;
  const char *name;
  const char *value;  // the kernel's statement that makes it, on each node
  double payload;     // bytes each way, 0 for the latency case
  int warmUp;
};

const Case kCases[] = {
    {"integer", "an integer (123456789)", "v := 123456789:", 0, 100},
    {"list", "a list of 10^5 integers", "v := [seq(i, i = 1 .. 100000)]:", kListBytes, 2},
    {"matrix", "a 1000 x 1000 float[8] Matrix",
     "v := Matrix(1000, 1000, (i, j) -> i + j / 1000.0, datatype = float[8]):", kMatrixBytes, 1},
};

using Clock = std::chrono::steady_clock;

// ---- The kernel ----


// The kernel's lines other than the numbers, each shown once: every node
// that starts says the same.
std::set<std::string> Shown;

// Runs the statements in the terminal host and reads the lines it printed
// as "grid <key> <number>"; the kernel's other output is shown.
std::map<std::string, double> RunHost(const std::string &host, const std::string &text) {
  std::map<std::string, double> found;
  char path[] = "/tmp/kovra_grid_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return found;
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  std::string command = host + " -q " + path;
  fflush(nullptr);
  FILE *p = popen(command.c_str(), "r");
  if (p != nullptr) {
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
      char key[64];
      double value;
      if (sscanf(line, "grid %63s %lf", key, &value) == 2)
        found[key] = value;
      else if (Shown.insert(line).second)
        printf("  kernel: %s", line);
    }
    pclose(p);
  }
  remove(path);
  return found;
}

const char *kFront = "GridInterface := proc() option builtin = GridInterface; end proc:\n";

// The job every node runs, as text inside the master's string: node 0 times
// n round trips after the warm-up and prints the seconds, which reach the
// master's output as the node's own output does.
std::string PingPongJob(const Case &c, long n) {
  char text[2048];
  snprintf(text, sizeof text,
           "GridInterface := proc() option builtin = GridInterface; end proc: %s "
           "if GridInterface(1) = 0 then "
           "to %d do GridInterface(3, 1, v); GridInterface(4, 1) end do; "
           "bt := time[real](); "
           "to %ld do GridInterface(3, 1, v); GridInterface(4, 1) end do; "
           "printf(\\\"grid %s %%.3f\\\\n\\\", time[real]() - bt); "
           "else to %ld do GridInterface(3, 0, GridInterface(4, 0)) end do end if:",
           c.value, c.warmUp, n, c.key, n + c.warmUp);
  return text;
}

std::string PingPongStatements(const long *counts) {
  std::string text = kFront;
  for (size_t k = 0; k < sizeof kCases / sizeof kCases[0]; k++) {
    char line[4096];
    snprintf(line, sizeof line,
             "%s printf(\"grid %s_bytes %%d\\n\", length(sprintf(\"%%m\", v)) + %d):\n"
             "GridInterface(6, 2, \"%s\", clear = false):\n",
             kCases[k].value, kCases[k].key, kMessageFraming, PingPongJob(kCases[k], counts[k]).c_str());
    text += line;
  }
  return text;
}

const char *kStartStatements =
    "bt := time[real](): GridInterface(6, 4, \"NULL:\", clear = false): "
    "printf(\"grid start %.3f\\n\", time[real]() - bt):\n";

// ---- The raw ping-pong ----



int NoDelaySocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// A child process sends back every message of the given size it receives,
// as node 1 does; the seconds per round trip, or -1.
double RawPingPong(long n, int warmUp, size_t bytes) {
  int listener = NoDelaySocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
    close(listener);
    return -1;
  }
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(listener);
    return -1;
  }
  std::vector<char> message(bytes, 7);
  if (child == 0) {
    int s = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (ReadExact(s, message.data(), bytes) && SendAll(s, message.data(), bytes)) {
    }
    _exit(0);
  }
  close(listener);
  int s = NoDelaySocket();
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  Clock::time_point start = Clock::now();
  for (long i = -warmUp; ok && i < n; i++) {
    if (i == 0) start = Clock::now();
    ok = SendAll(s, message.data(), bytes) && ReadExact(s, message.data(), bytes);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(s);
  waitpid(child, nullptr, 0);
  return ok ? seconds / double(n) : -1;
}

// ---- mpi4py ----

// Rank 0 times the round trips of each value after a warm-up; rank 1 sends
// back what it received. Pickled send and recv, as the generic values go;
// the Matrix also as a buffer (Send and Recv of the numpy array). Prints the
// seconds per round trip of the integer, the list, the pickled Matrix and
// the Matrix's buffer.
constexpr const char *kMpiProgram = R"(
import sys, time
from mpi4py import MPI
import numpy
comm = MPI.COMM_WORLD
rank = comm.Get_rank()
other = 1 - rank
COUNTS = (%ld, %ld, %ld)
WARM = (%d, %d, %d)
clock = time.perf_counter
def pickled(value, n, warm):
    for i in range(n + warm):
        if i == warm:
            start = clock()
        if rank == 0:
            comm.send(value, dest=1)
            comm.recv(source=1)
        else:
            comm.send(comm.recv(source=0), dest=0)
    return (clock() - start) / n
def buffered(value, n, warm):
    back = numpy.empty_like(value)
    for i in range(n + warm):
        if i == warm:
            start = clock()
        if rank == 0:
            comm.Send(value, dest=1)
            comm.Recv(back, source=1)
        else:
            comm.Recv(back, source=0)
            comm.Send(back, dest=0)
    return (clock() - start) / n
matrix = numpy.fromfunction(lambda i, j: i + 1 + (j + 1) / 1000.0, (1000, 1000))
times = [pickled(123456789, COUNTS[0], WARM[0]),
         pickled(list(range(1, 100001)), COUNTS[1], WARM[1]),
         pickled(matrix, COUNTS[2], WARM[2]),
         buffered(matrix, COUNTS[2], WARM[2])]
if rank == 0:
    print(*times)
    sys.stdout.flush()
)";

// Open MPI's launcher, two ranks of Debian's interpreter on this machine
// (it asks to be told that running as root is meant), bound to no core so
// that the ranks go where the kernel's processes may, its out-of-band wires
// on loopback. The transports are named for the TCP run.
constexpr const char *kMpiRun =
    "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun.openmpi -n 2 --oversubscribe "
    "--bind-to none --mca oob_tcp_if_include lo ";
constexpr const char *kMpiTcp = "--mca btl tcp,self --mca btl_tcp_if_include lo ";

struct MpiTimes {
  double values[4] = {-1, -1, -1, -1};  // integer, list, pickled Matrix, Matrix buffer
};

MpiTimes MpiPingPong(const long *counts, bool tcp) {
  std::vector<char> program(strlen(kMpiProgram) + 128);
  snprintf(program.data(), program.size(), kMpiProgram, counts[0], counts[1], counts[2], kCases[0].warmUp,
           kCases[1].warmUp, kCases[2].warmUp);
  std::string launcher = std::string(kMpiRun) + (tcp ? kMpiTcp : "") + kDebianPython;
  MpiTimes t;
  if (!RunPythonNumbersWith(launcher.c_str(), program.data(), t.values, 4))
    for (double &v : t.values) v = -1;
  return t;
}

// ---- multiprocessing.Pool(4) ----

// The pool's workers meet at a barrier before they take tasks, so the first
// task's answer means all four are up. Prints the seconds until Pool(4)
// returned and until that answer.
constexpr const char *kPoolProgram = R"(
import multiprocessing, time
def ready(barrier):
    barrier.wait()
if __name__ == "__main__":
    barrier = multiprocessing.Barrier(4)
    start = time.perf_counter()
    pool = multiprocessing.Pool(4, initializer=ready, initargs=(barrier,))
    made = time.perf_counter() - start
    pool.apply(abs, (-1,))
    up = time.perf_counter() - start
    pool.close()
    pool.join()
    print(made, up)
)";

// ---- The report ----

void Header() {
  printf("  %-44s %12s %12s %10s\n", "", "us / trip", "MB/s", "Grid / it");
}

void Row(const char *name, double seconds, double payload, double grid) {
  if (seconds <= 0) {
    printf("  %-44s %12s\n", name, "failed");
    return;
  }
  printf("  %-44s %12.2f", name, seconds * 1e6);
  if (payload > 0)
    printf(" %12.1f", 2 * payload / seconds / 1e6);
  else
    printf(" %12s", "");
  if (grid > 0) printf(" %10.2f", grid / seconds);
  printf("\n");
}

const char *kMpiMissing = "missing: bench/grid_setup.sh installs python3-mpi4py and openmpi-bin";

}  // namespace

int main(int argc, char **argv) {
  std::string host = HostPath(argc, argv);
  long counts[3] = {10000, 100, 10};
  for (int k = 0; k < 3; k++)
    if (argc > 2 + k) counts[k] = atol(argv[2 + k]);
  if (counts[0] < 1 || counts[1] < 1 || counts[2] < 1) {
    fprintf(stderr, "usage: grid_bench [kovra] [integer round trips] [list round trips] [Matrix round trips]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::map<std::string, double> kernel = RunHost(host, PingPongStatements(counts));
  // The raw ping-pong sends as many bytes as each value's message.
  double raw[3];
  long bytes[3];
  for (int k = 0; k < 3; k++) {
    auto it = kernel.find(std::string(kCases[k].key) + "_bytes");
    bytes[k] = it != kernel.end() ? long(it->second) : 0;
    raw[k] = -1;
    for (int r = 0; bytes[k] > 0 && r < kRawRounds; r++) {
      double t = RawPingPong(counts[k], kCases[k].warmUp, size_t(bytes[k]));
      if (t > 0 && (raw[k] < 0 || t < raw[k])) raw[k] = t;
    }
  }
  MpiTimes shared = MpiPingPong(counts, false);
  MpiTimes tcp = MpiPingPong(counts, true);

  double kernelStart = -1;
  for (int r = 0; r < kStartRounds; r++) {
    std::map<std::string, double> found = RunHost(host, std::string(kFront) + kStartStatements);
    auto it = found.find("start");
    if (it != found.end() && (kernelStart < 0 || it->second < kernelStart)) kernelStart = it->second;
  }
  double poolMade = -1, poolUp = -1;
  for (int r = 0; r < kStartRounds; r++) {
    double v[2];
    if (!RunPythonNumbersWith(kDebianPython, kPoolProgram, v, 2)) continue;
    if (poolUp < 0 || v[1] < poolUp) {
      poolMade = v[0];
      poolUp = v[1];
    }
  }

  printf("Grid ping-pong on 2 nodes, mean per round trip; MB/s: the payload's 8 bytes per element, both ways\n");
  bool failed = false;
  for (int k = 0; k < 3; k++) {
    const Case &c = kCases[k];
    auto it = kernel.find(c.key);
    double grid = it != kernel.end() && it->second > 0 ? it->second / double(counts[k]) : -1;
    failed = failed || grid <= 0;
    printf("%s, %ld round trips\n", c.name, counts[k]);
    Header();
    Row("Grid Send + Receive (time[real] on node 0)", grid, c.payload, -1);
    char rawName[80];
    snprintf(rawName, sizeof rawName, "raw TCP ping-pong (C, %ld bytes each way)", bytes[k]);
    Row(rawName, raw[k], c.payload, grid);
    const char *mpiNames[2] = {"mpi4py send/recv (shared memory)", "mpi4py send/recv (loopback TCP)"};
    const MpiTimes *mpi[2] = {&shared, &tcp};
    for (int m = 0; m < 2; m++) {
      if (mpi[m]->values[k] > 0)
        Row(mpiNames[m], mpi[m]->values[k], c.payload, grid);
      else
        printf("  %-44s %s\n", mpiNames[m], kMpiMissing);
    }
    if (k == 2) {
      if (shared.values[3] > 0) Row("mpi4py Send/Recv buffer (shared memory)", shared.values[3], c.payload, grid);
      if (tcp.values[3] > 0) Row("mpi4py Send/Recv buffer (loopback TCP)", tcp.values[3], c.payload, grid);
    }
    if (k == 0 && grid > 0 && raw[0] > 0) {
      double ratio = grid / raw[0];
      printf("  small-message latency x %.2f the raw ping-pong's (target <= 3.0) %s\n", ratio,
             ratio <= 3.0 ? "meets" : "MISSES");
    }
  }
  printf("4-node start, best of %d new processes, seconds\n", kStartRounds);
  if (kernelStart > 0)
    printf("  %-60s %8.3f\n", "Grid: Launch(4, \"NULL:\") on a new kernel (time[real])", kernelStart);
  else
    printf("  %-60s failed\n", "Grid: Launch(4, \"NULL:\") on a new kernel");
  if (poolUp > 0) {
    printf("  %-60s %8.3f\n", "multiprocessing.Pool(4) returned", poolMade);
    printf("  %-60s %8.3f", "multiprocessing.Pool(4), all workers up, one task answered", poolUp);
    if (kernelStart > 0) printf("   Grid x %.1f", kernelStart / poolUp);
    printf("\n");
  } else {
    printf("  multiprocessing.Pool(4): /usr/bin/python3 did not run\n");
  }
  if (failed || kernelStart <= 0) {
    fprintf(stderr, "the kernel's Grid runs failed\n");
    return 1;
  }
  return 0;
}
