// libFuzzer target for the evaluator: each input is run as statements, in one
// kernel started once through the host API (KovraEvaluateText), the way an
// embedding host runs what its user types. The kernel runs in secure mode (no
// shell, no writes, reads only from an empty library) under low limits: a CPU
// time limit per input (then a watchdog's interrupts), a data limit and a
// stack limit. A statement that runs out of them ends with its error, as any
// other error: that is the kernel working, not a finding. A finding is a
// crash, a sanitizer report, a leak, or an input that runs past its limits
// by libFuzzer's -timeout (a loop that no interrupt reaches).
//
// Inputs that would end the session (quit, done, stop) or lift the limits
// (kernelopts with a limit) are not run: see Refused.
// Run it through scripts/fuzz.sh, which passes the dictionary (eval.dict) and
// the leak suppressions (lsan.supp); scripts/gen_eval_fuzz_seeds.py writes
// the seeds from the language cases.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "eval/eval.h"
#include "interface/kovra_host.h"
#include "store/dag.h"

namespace {

constexpr int kKernel = 1;
// Hundredths of a second of the thread's CPU time for one whole input, the
// language's own time limit; the sanitizers make every statement several
// times slower than a plain build.
constexpr int64_t kInputCpuHundredths = 100;
// Past this much CPU time (seconds) the watchdog interrupts the input again
// and again: the time limit ends one statement, and the statements after it
// would each run unlimited.
constexpr double kWatchdogSeconds = 2.0;
constexpr int kWatchdogPollMicroseconds = 5000;
// Kibibytes: enough for the language cases, far below libFuzzer's rss limit.
// A restart takes the limits back to the command line's, so they are set
// again after each; the call answers NULL, so that the input starts with the
// ditto names and _ans as a fresh session has them.
constexpr const char *kLimitStatement =
    "proc() kernelopts(datalimit = 262144, stacklimit = 2048, cpulimit = infinity); NULL end proc():";

// KOVRA_FUZZ_ECHO=1 shows what the kernel answers, to study an input by hand.
bool Echo = false;

void IgnoreText(void *, int tag, const char *text) {
  if (Echo) fprintf(stderr, "[%d] %s\n", tag, text);
}
void IgnoreError(void *, int64_t offset, const char *text) {
  if (Echo) fprintf(stderr, "[error at %lld] %s\n", (long long)offset, text);
}
// No terminal to read from: readline and readstat see the end of input.
const char *NoLine(void *, int) { return nullptr; }

HostCallBackVector Callbacks() {
  HostCallBackVector cb;
  memset(&cb, 0, sizeof cb);
  cb.textCallBack = IgnoreText;
  cb.errorCallBack = IgnoreError;
  cb.readLineCallBack = NoLine;
  return cb;
}

void Evaluate(const char *text, size_t size) {
  HostCallBackVector cb = Callbacks();
  KovraEvaluateText(kKernel, text, size, &cb, nullptr);
  // A restart asked for inside the text has been carried out by the kernel;
  // the flag only tells the host of it.
  ClearHostRestartFlag();
}

// The watchdog: a thread outside the kernel that reads the CPU clock of the
// thread running the input and interrupts it, as a host's Ctrl-C would. The
// mutex keeps an interrupt from landing after the input ended.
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

// Whether text[at, at + length) stands alone, not inside a longer name.
bool IsWordAt(std::string_view text, size_t at, size_t length) {
  auto part = [](char c) { return isalnum((unsigned char)c) || c == '_' || c == '~' || c == '`' || c == '/'; };
  return (at == 0 || !part(text[at - 1])) && (at + length >= text.size() || !part(text[at + length]));
}

bool HasWord(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (IsWordAt(text, at, word.size())) return true;
  return false;
}

// A stop (quit, done, stop) ends the kernel's session for good, and kernelopts
// with a limit would lift the harness's: such inputs are not run. (Text can
// spell either in ways this misses; mutations seldom do.)
bool Refused(std::string_view text) {
  if (HasWord(text, "quit") || HasWord(text, "done") || HasWord(text, "stop")) return true;
  size_t at = text.find("kernelopts");
  return at != std::string_view::npos && text.find("limit", at) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Echo = getenv("KOVRA_FUZZ_ECHO") != nullptr;
  char message[261] = "";
  // The library is an empty directory of its own, readable to any depth:
  // secure mode allows only one level below a library directory, and the
  // routines of names such as evalf/constant/x would be refused, not missing.
  static char library[] = "/tmp/eval_fuzz_lib.XXXXXX";
  if (mkdtemp(library) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  atexit([] { rmdir(library); });
  static std::string readable = std::string("--secure-read=") + library + "/...";
  // -q: no banner; -s: no initialisation files; -b: the library; -z: secure mode.
  char *argv[] = {const_cast<char *>("eval_fuzz"), const_cast<char *>("-q"), const_cast<char *>("-s"),
                  const_cast<char *>("-b"), library, const_cast<char *>("-z"), readable.data(), nullptr};
  InitializeMainSocket(message);
  // Embedded: the kernel installs no signal handlers of its own (the
  // sanitizers' must see every fault) and never ends the process itself.
  if (InitKovra(nullptr, nullptr, nullptr, nullptr, 7, argv, 1, message) == 0) {
    fprintf(stderr, "the kernel did not start: %s\n", message);
    abort();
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
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (Refused(text)) return -1;
  // The collector scans this thread's stack up to its recorded base and the
  // stack limit is measured from it: libFuzzer calls from frames of different
  // depths, so the base is this call's frame.
  _ThreadLocalData *state = SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  // Every input starts from a fresh session, so that a finding is the input
  // alone and replays by itself.
  char message[261] = "";
  if (!KovraRestart(kKernel, message)) {
    fprintf(stderr, "the restart failed: %s\n", message);
    abort();
  }
  Evaluate(kLimitStatement, strlen(kLimitStatement));
  SetTimeLimit(kInputCpuHundredths, state);
  StartInput();
  Evaluate(text.data(), text.size());
  EndInput();
  state->timeLimitDeadline = 0;
  return 0;
}
