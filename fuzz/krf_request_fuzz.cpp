// libFuzzer target for the KRF request decoder: each input is what a peer
// sends after an admitted hand-shake, request bytes and their fields, and
// also whatever the kernel reads while it waits inside a request (the answers
// of nested request loops, request 34, and the reply bytes a forwarded stream
// call waits for). The bytes go into one end of a socket pair whose other end
// is the socket of a connection record made without an accept; the request
// loop serves it until the bytes run out, as a peer that closes its
// connection. What the kernel answers is read and dropped.
//
// The kernel runs embedded (it never ends the process itself, nor installs
// signal handlers the sanitizers need), in secure mode from an empty library,
// under eval_fuzz's limits: a CPU time limit per input, then a watchdog's
// interrupts. Its main socket is closed, so the requests that accept a second
// connection (37, 38, 47, 48, 71) give up at once instead of waiting for a
// peer. A finding is a crash, a sanitizer report, a leak, or an input that
// runs past libFuzzer's -timeout.
//
// Inputs that would end the session (quit, done, stop) or lift the limits are
// not run. Run it through scripts/fuzz.sh (dictionary krf_request.dict, seeds
// in fuzz/corpus/krf_request/, written by scripts/gen_krf_fuzz_seeds.py).
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "eval/eval.h"
#include "interface/kovra_host.h"
#include "link/krf.h"
#include "store/dag.h"

namespace {

constexpr int kKernel = 1;
// The front end's handle, as kserver gives it.
constexpr int kHandle = 0;
// Hundredths of a second of the thread's CPU time for one whole input.
constexpr int64_t kInputCpuHundredths = 100;
// Past this much CPU time (seconds) the watchdog interrupts again and again.
constexpr double kWatchdogSeconds = 2.0;
constexpr int kWatchdogPollMicroseconds = 5000;
constexpr const char *kLimitStatement =
    "proc() kernelopts(datalimit = 262144, stacklimit = 2048, cpulimit = infinity); NULL end proc():";

bool Echo = false;

void IgnoreText(void *, int tag, const char *text) {
  if (Echo) fprintf(stderr, "[%d] %s\n", tag, text);
}
void IgnoreError(void *, int64_t offset, const char *text) {
  if (Echo) fprintf(stderr, "[error at %lld] %s\n", (long long)offset, text);
}

void Evaluate(const char *text) {
  HostCallBackVector cb;
  memset(&cb, 0, sizeof cb);
  cb.textCallBack = IgnoreText;
  cb.errorCallBack = IgnoreError;
  KovraEvaluate(kKernel, text, &cb, nullptr);
  ClearHostRestartFlag();
}

struct Watchdog {
  std::mutex lock;
  clockid_t clock{};
  double start = 0;
  bool running = false;
};
Watchdog Dog;

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void *WatchInputs(void *) {
  for (;;) {
    usleep(kWatchdogPollMicroseconds);
    std::lock_guard<std::mutex> hold(Dog.lock);
    if (Dog.running && ClockSeconds(Dog.clock) - Dog.start > kWatchdogSeconds) KovraInterrupt();
  }
  return nullptr;
}

void StartInput() {
  std::lock_guard<std::mutex> hold(Dog.lock);
  Dog.start = ClockSeconds(Dog.clock);
  Dog.running = true;
}

void EndInput() {
  std::lock_guard<std::mutex> hold(Dog.lock);
  Dog.running = false;
  ClearEventBits(kEventInterrupt);
}

bool IsWordAt(std::string_view text, size_t at, size_t length) {
  auto part = [](char c) { return isalnum((unsigned char)c) || c == '_' || c == '~' || c == '`' || c == '/'; };
  return (at == 0 || !part(text[at - 1])) && (at + length >= text.size() || !part(text[at + length]));
}

bool HasWord(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (IsWordAt(text, at, word.size())) return true;
  return false;
}

// The statement texts sit anywhere in the bytes: the whole input is searched.
bool Refused(std::string_view text) {
  if (HasWord(text, "quit") || HasWord(text, "done") || HasWord(text, "stop")) return true;
  size_t at = text.find("kernelopts");
  return at != std::string_view::npos && text.find("limit", at) != std::string_view::npos;
}

// Whether the record is still in the connection list (a loop left by
// request 34 at the outermost level does not end its connection).
bool Linked(ClientConnection *c) {
  ListLock hold(false);
  for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
    if (r == c) return true;
  return false;
}

// The peer: writes the input, closes its sending side, and reads whatever
// the kernel answers until the kernel closes the connection or the input is
// over (`over`: the loop has returned; a record the loop left open must not
// keep the peer waiting).
std::atomic<bool> InputOver{false};

void Peer(int socket, const uint8_t *data, size_t size) {
  size_t at = 0;
  while (at < size) {
    ssize_t k = send(socket, data + at, size - at, MSG_NOSIGNAL);
    if (k <= 0) break;
    at += size_t(k);
  }
  shutdown(socket, SHUT_WR);
  char buffer[65536];
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, 20);
    if (ready > 0) {
      if (recv(socket, buffer, sizeof buffer, 0) <= 0) break;
    } else if (InputOver.load()) {
      break;
    }
  }
  close(socket);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Echo = getenv("KOVRA_FUZZ_ECHO") != nullptr;
  char message[kKrfMessageSize] = "";
  static char library[] = "/tmp/krf_request_fuzz_lib.XXXXXX";
  if (mkdtemp(library) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  atexit([] { rmdir(library); });
  static std::string readable = std::string("--secure-read=") + library + "/...";
  char *argv[] = {const_cast<char *>("krf_request_fuzz"), const_cast<char *>("-q"), const_cast<char *>("-s"),
                  const_cast<char *>("-b"), library, const_cast<char *>("-z"), readable.data(), nullptr};
  if (!InitializeMainSocket(message)) {
    fprintf(stderr, "the main socket did not open: %s\n", message);
    abort();
  }
  if (InitKovra(nullptr, nullptr, nullptr, nullptr, 7, argv, 1, message) == 0) {
    fprintf(stderr, "the kernel did not start: %s\n", message);
    abort();
  }
  // No second peer ever comes: the accepts of requests 37, 38, 47, 48 and 71
  // must fail at once.
  {
    MainSocketGuard hold(true);
    if (MainSocket >= 0) close(MainSocket);
    MainSocket = -1;
  }
  pthread_t dog;
  if (pthread_getcpuclockid(pthread_self(), &Dog.clock) != 0 ||
      pthread_create(&dog, nullptr, WatchInputs, nullptr) != 0) {
    fprintf(stderr, "the watchdog did not start\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (Refused(std::string_view(reinterpret_cast<const char *>(data), size))) return -1;
  _ThreadLocalData *state = SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  char message[kKrfMessageSize] = "";
  if (!KovraRestart(kKernel, message)) {
    fprintf(stderr, "the restart failed: %s\n", message);
    abort();
  }
  Evaluate(kLimitStatement);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    perror("socketpair");
    abort();
  }
  ClientConnection *c = AcceptClientConnection2(kHandle, 1, 0);
  if (c == nullptr) {
    fprintf(stderr, "no connection record\n");
    abort();
  }
  c->socket = pair[0];
  // Ours until the end of the input, whichever way the loop leaves.
  RetainConnection(c);
  InputOver = false;
  std::thread peer(Peer, pair[1], data, size);
  SetTimeLimit(kInputCpuHundredths, state);
  StartInput();
  char *answer = ProcessRemoteFunctions(c, __builtin_frame_address(0));
  EndInput();
  state->timeLimitDeadline = 0;
  free(answer);
  if (Linked(c)) {
    LockConnection(c);
    EndConnection(c);
  }
  InputOver = true;
  peer.join();
  ReleaseConnection(c);
  return 0;
}
