// Round trips of the KRF link on loopback, against a kserver process this
// program starts: 10^5 request 67 + request 133 pairs (an integer's handle
// made and released) and 10^4 requests 46 of "1;", beside a raw TCP
// ping-pong in C (9 bytes out, 8 back, as request 67) and a ZeroMQ REQ/REP
// round trip (python3-zmq: bench/krf_setup.sh installs it) in the same run;
// the median and the 99th percentile of each. Target: request 67 at most 2
// times the raw ping-pong. Then request 156 of a 100 MB float[8] Vector,
// best of three: target 1 GB/s or more.
// Usage: krf_bench [pairs] [evaluations]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_io.h"
#include "python_peer.h"
#include "zmq_peer.h"

extern char **environ;

namespace {

constexpr const char *kKey = "krf-bench-key-27182818284590452";
constexpr int kWarmUp = 1000;
// 12,500,000 doubles: 100 MB.
constexpr const char *kVectorStatement = "V := Vector(12500000, datatype = float[8]): V:";
constexpr int kTransferRounds = 3;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }



void PutInt32(char *at, int32_t v) {
  uint32_t u = uint32_t(v);
  at[0] = char(u >> 24);
  at[1] = char(u >> 16);
  at[2] = char(u >> 8);
  at[3] = char(u);
}

int32_t GetInt32(const unsigned char *at) {
  return int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]));
}

std::string Counted(const std::string &text) {
  std::string s(4, '\0');
  PutInt32(s.data(), int32_t(text.size() + 1));
  return s + text + std::string(1, '\0');
}

bool ReadCounted(int fd, std::string *text) {
  unsigned char n[4];
  if (!ReadExact(fd, n, 4)) return false;
  int32_t length = GetInt32(n);
  text->assign(length > 0 ? size_t(length) : 0, '\0');
  return length <= 0 || ReadExact(fd, text->data(), size_t(length));
}

int NoDelaySocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

int ConnectLoopback(int port) {
  int s = NoDelaySocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// ---- The kernel ----

struct Server {
  pid_t pid = -1;
  int fd = -1;
};

// kserver with -kpipe and the key in its environment, its front end admitted
// and the start-up frames read (up to the answer of a request 43).
bool StartServer(Server *server) {
  int p[2];
  if (pipe(p) != 0) return false;
  fcntl(p[0], F_SETFD, FD_CLOEXEC);
  std::string fd = std::to_string(p[1]);
  std::string program = KOVRA_KSERVER, kpipe = "-kpipe", quiet = "-q", noInit = "-s";
  char *argv[] = {program.data(), kpipe.data(), fd.data(), quiet.data(), noInit.data(), nullptr};
  std::string keyEntry = std::string("KOVRA_LINK_KEY=") + kKey;
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "KOVRA_LINK_KEY=", 15) != 0) envp.push_back(*e);
  envp.push_back(keyEntry.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  server->pid = fork();
  if (server->pid < 0) return false;
  if (server->pid == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(p[1]);
  char record[24];
  bool complete = ReadExact(p[0], record, sizeof record);
  close(p[0]);
  if (!complete || memchr(record, '\0', sizeof record) == nullptr) {
    fprintf(stderr, "kserver did not tell its port\n");
    return false;
  }
  server->fd = ConnectLoopback(atoi(record));
  if (server->fd < 0) return false;
  std::string handShake(4, '\0');
  PutInt32(handShake.data(), 1);
  handShake += Counted(kKey);
  unsigned char answer[8];
  if (!SendAll(server->fd, handShake.data(), handShake.size()) || !ReadExact(server->fd, answer, 8)) {
    fprintf(stderr, "kserver refused the hand-shake\n");
    return false;
  }
  char request = 43;
  SendAll(server->fd, &request, 1);
  for (;;) {
    unsigned char kind;
    std::string text;
    if (!ReadExact(server->fd, &kind, 1)) return false;
    if (kind != 22 && kind != 23) return kind == 0;
    if (!ReadCounted(server->fd, &text)) return false;
    if (kind == 22) {
      fprintf(stderr, "kserver did not start: %s\n", text.c_str());
      return false;
    }
  }
}

void StopServer(Server *server) {
  if (server->fd >= 0) {
    char quit = 9;
    SendAll(server->fd, &quit, 1);
    char rest;
    while (recv(server->fd, &rest, 1, 0) > 0) {
    }
    close(server->fd);
  }
  if (server->pid > 0) waitpid(server->pid, nullptr, 0);
}

// Reads the frames of an evaluation request up to its end reply (kind 0).
// A forwarded stream call (the kernel asking the front end, kind 9: name and
// .k text) is answered as a front end without an answer does: byte 0 and a
// missing text. *asked counts them.
bool ReadUntilDone(int fd, long *asked) {
  std::string text;
  for (;;) {
    unsigned char kind;
    if (!ReadExact(fd, &kind, 1)) return false;
    switch (kind) {
      case 0: return true;
      case 1: case 6: case 10:
        if (!ReadCounted(fd, &text) || !ReadCounted(fd, &text)) return false;
        break;
      case 2: case 4: case 15: case 20:
        if (!ReadCounted(fd, &text)) return false;
        break;
      case 9: {
        static const char noAnswer[5] = {0, 0, 0, 0, 0};
        if (!ReadCounted(fd, &text) || !ReadCounted(fd, &text) || !SendAll(fd, noAnswer, sizeof noAnswer))
          return false;
        ++*asked;
        break;
      }
      case 19: break;
      default:
        fprintf(stderr, "unexpected reply kind %d\n", kind);
        return false;
    }
  }
}

// Questions the kernel asked the front end during the evaluations.
long Asked = 0;

bool Evaluate(int fd, const std::string &statement, int64_t *handle) {
  std::string request = std::string(1, char(46)) + Counted(statement);
  return SendAll(fd, request.data(), request.size()) && ReadUntilDone(fd, &Asked) && ReadExact(fd, handle, 8);
}

// Request 67 alone and the 67 + 133 pair, sample by sample.
bool IntegerRoundTrips(int fd, long n, std::vector<double> *alone, std::vector<double> *pairs) {
  char request[9], release[9];
  request[0] = 67;
  release[0] = char(133);
  for (long i = -kWarmUp; i < n; i++) {
    int64_t value = i, handle;
    memcpy(request + 1, &value, 8);
    auto start = Clock::now();
    if (!SendAll(fd, request, 9) || !ReadExact(fd, &handle, 8)) return false;
    double t67 = Since(start);
    memcpy(release + 1, &handle, 8);
    if (!SendAll(fd, release, 9)) return false;
    double tPair = Since(start);
    if (i >= 0) {
      alone->push_back(t67);
      pairs->push_back(tPair);
    }
  }
  return true;
}

bool EvaluationRoundTrips(int fd, long n, std::vector<double> *samples) {
  for (long i = -kWarmUp / 10; i < n; i++) {
    int64_t handle;
    auto start = Clock::now();
    if (!Evaluate(fd, "1;", &handle)) return false;
    if (i >= 0) samples->push_back(Since(start));
  }
  return true;
}

// Seconds of the best of the rounds of request 156 on the Vector; *bytes
// gets the size of the block received.
double TransferSeconds(int fd, int64_t *bytes) {
  int64_t vector;
  if (!Evaluate(fd, kVectorStatement, &vector)) return -1;
  char request[9];
  request[0] = char(156);
  memcpy(request + 1, &vector, 8);
  std::vector<char> block;
  double best = -1;
  for (int r = 0; r < kTransferRounds; r++) {
    auto start = Clock::now();
    unsigned char flag, n[4];
    if (!SendAll(fd, request, 9) || !ReadExact(fd, &flag, 1) || flag != '1' || !ReadExact(fd, n, 4)) return -1;
    int32_t length = GetInt32(n);
    if (length < 0) return -1;
    block.resize(size_t(length));
    if (!ReadExact(fd, block.data(), block.size())) return -1;
    double t = Since(start);
    if (best < 0 || t < best) best = t;
    *bytes = length;
  }
  return best;
}

// ---- The raw ping-pong ----

// A child process answers 8 bytes to every 9 it receives, as kserver does
// request 67.
bool RawPingPong(long n, std::vector<double> *samples) {
  int listener = NoDelaySocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
    return false;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int s = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char in[9], out[8] = {};
    while (ReadExact(s, in, 9)) {
      memcpy(out, in + 1, 8);
      if (!SendAll(s, out, 8)) break;
    }
    _exit(0);
  }
  close(listener);
  int s = ConnectLoopback(ntohs(a.sin_port));
  bool ok = s >= 0;
  char in[9] = {67}, out[8];
  for (long i = -kWarmUp; ok && i < n; i++) {
    memcpy(in + 1, &i, 8);
    auto start = Clock::now();
    ok = SendAll(s, in, 9) && ReadExact(s, out, 8);
    if (i >= 0) samples->push_back(Since(start));
  }
  if (s >= 0) close(s);
  waitpid(child, nullptr, 0);
  return ok;
}

void Row(const char *name, Percentiles p, Percentiles raw, bool target) {
  printf("  %-42s %8.2f %8.2f", name, p.p50 * 1e6, p.p99 * 1e6);
  if (raw.p50 > 0 && p.p50 > 0) {
    double ratio = p.p50 / raw.p50;
    printf("   x %.2f", ratio);
    if (target) printf(" (target <= 2.0) %s", ratio <= 2.0 ? "meets" : "MISSES");
  }
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  long pairs = argc > 1 ? atol(argv[1]) : 100000;
  long evaluations = argc > 2 ? atol(argv[2]) : 10000;
  if (pairs < 1 || evaluations < 1) {
    fprintf(stderr, "usage: krf_bench [pairs] [evaluations]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::vector<double> raw, alone, pair, eval;
  if (!RawPingPong(pairs, &raw)) {
    fprintf(stderr, "the raw ping-pong failed\n");
    return 1;
  }
  Percentiles zmq = ZeroMqRoundTrips(pairs, kWarmUp);
  Server server;
  if (!StartServer(&server)) {
    StopServer(&server);
    return 1;
  }
  bool ok = IntegerRoundTrips(server.fd, pairs, &alone, &pair) && EvaluationRoundTrips(server.fd, evaluations, &eval);
  int64_t bytes = 0;
  double transfer = ok ? TransferSeconds(server.fd, &bytes) : -1;
  StopServer(&server);
  if (!ok) {
    fprintf(stderr, "the kernel's round trips failed\n");
    return 1;
  }
  Percentiles rawP = Of(raw);
  printf("KRF round trips on loopback, microseconds: p50, p99, p50 / raw ping-pong's\n");
  Row("raw TCP ping-pong (C, 9 bytes out, 8 back)", rawP, rawP, false);
  if (zmq.p50 > 0)
    Row("ZeroMQ REQ/REP (python3-zmq)", zmq, rawP, false);
  else
    printf("  %-42s missing: bench/krf_setup.sh installs python3-zmq\n", "ZeroMQ REQ/REP (python3-zmq)");
  char name[64];
  snprintf(name, sizeof name, "request 67 (%ld)", pairs);
  Row(name, Of(alone), rawP, true);
  snprintf(name, sizeof name, "request 67 + request 133 (%ld pairs)", pairs);
  Row(name, Of(pair), rawP, false);
  snprintf(name, sizeof name, "request 46 \"1;\" (%ld)", evaluations);
  Row(name, Of(eval), rawP, false);
  if (Asked > 0) printf("  (the evaluations asked the front end %ld questions, answered at once)\n", Asked);
  if (transfer <= 0) {
    printf("request 156 of a 100 MB float[8] Vector: failed\n");
    return 1;
  }
  double rate = double(bytes) / transfer / 1e9;
  printf("request 156 of a 100 MB float[8] Vector: %lld bytes in %.4f s (best of %d), %.2f GB/s (target >= 1) %s\n",
         (long long)bytes, transfer, kTransferRounds, rate, rate >= 1.0 ? "meets" : "MISSES");
  return 0;
}
