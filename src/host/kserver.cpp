// kserver: a kernel serving one front end over KRF on the local machine.
// `kserver -kpipe <fd> [kernel options]` tells its starter the port through
// the inherited descriptor; without -kpipe the port goes to standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "link/krf.h"

static const char kMsgServerBound[] = "Server bound on port %d\n";
static const char kMsgBadPipe[] = "kserver: -kpipe needs a descriptor\n";
static const char kHelpOption[] = "--help";
static const char kMsgUsage[] =
    "Usage: kserver [-kpipe <fd>] [kernel options]\n"
    "Serves one front end over KRF on 127.0.0.1 (--link-address=A binds another address). The port goes\n"
    "to standard output, or with -kpipe as a 24-byte record to the inherited descriptor <fd>. A peer is\n"
    "admitted with the key its starter put in KOVRA_LINK_KEY (16 to 1023 printable characters, no blank).\n"
    "The kernel options are those of the terminal host kovra.\n";
static const char kMsgNoKey[] =
    "kserver: KOVRA_LINK_KEY is not set: the kernel makes a key of its own, which no peer can present\n";
static const char kLinkKeyVariable[] = "KOVRA_LINK_KEY";
// The front end's connection answers the hand-shake with this handle.
constexpr int kFrontEndHandle = 0;

// A descriptor as the starter wrote it: decimal digits only.
static int ParseDescriptor(const char *text) {
  if (text == nullptr || *text == '\0') return -1;
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 30) return -1;
  return int(value);
}

// The socket layer's messages end in a newline of their own, or do not.
static void PutMessageLine(const char *message) {
  size_t n = strlen(message);
  fputs(message, stderr);
  if (n == 0 || message[n - 1] != '\n') fputc('\n', stderr);
}

// A standard descriptor that the pipe notification closed would be the next
// one a socket takes: the front end's socket would then get the kernel's
// standard output. The number is held by /dev/null instead.
static void HoldStandardDescriptor(int fd) {
  if (fd > STDERR_FILENO) return;
  int held = open("/dev/null", O_RDWR);
  if (held >= 0 && held != fd) {
    dup2(held, fd);
    close(held);
  }
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], kHelpOption) == 0) {
    fputs(kMsgUsage, stdout);
    return 0;
  }
  // Started by hand without a key, the kernel would wait for a peer that
  // cannot exist; whoever started it learns why here.
  if (getenv(kLinkKeyVariable) == nullptr) fputs(kMsgNoKey, stderr);
  int pipe = -1;
  if (argc >= 2 && strcmp(argv[1], "-kpipe") == 0) {
    pipe = argc >= 3 ? ParseDescriptor(argv[2]) : -1;
    if (pipe < 0) {
      fputs(kMsgBadPipe, stderr);
      return 1;
    }
    // The kernel's options follow; it sees its program name in front of them.
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  char message[kKrfMessageSize] = "";
  if (!InitializeMainSocket(message)) {
    PutMessageLine(message);
    return 1;
  }
  // A failed start is not told here: the problems wait for the front end.
  (void)InitKovra(nullptr, nullptr, nullptr, nullptr, argc, argv, 0, message);
  int port = GetMainSocketPort();
  if (pipe >= 0) {
    bool told = NotifyClientByPipe(pipe, port, message);
    HoldStandardDescriptor(pipe);
    if (!told) {
      PutMessageLine(message);
      return 1;
    }
  } else {
    printf(kMsgServerBound, port);
    fflush(stdout);
  }
  ClientConnection *c;
  // A peer without the key is turned away (with a start-up warning); the
  // front end may still come. Any other failure to accept ends the wait.
  for (;;) {
    int warnings = StartupWarningCount();
    c = AcceptClientConnection(kFrontEndHandle, 1);
    if (c != nullptr) break;
    if (StartupWarningCount() == warnings) return 1;
  }
  InitDefaultStreamHandlers();
  if (!PostClientConnectInitialization(c)) return 1;
  int stackMark = 0;
  ProcessRemoteFunctions(c, &stackMark);
  // The kernel's threads may still run: no destructor of ours may.
  fflush(nullptr);
  _exit(0);
}
