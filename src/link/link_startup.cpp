// The link's start-up state: the lists in which start-up problems wait for a
// front end, the connection key, the reset of the link state, the program
// path InitKovra hands on, and the reports of the waiting problems once the
// front end has connected.
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interface/hostapi.h"
#include "io/io.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"

// Our own key: long enough that guessing it over a loopback socket is hopeless.
constexpr int kOwnKeyDigits = 40;
// The shortest key a starter may hand over in the environment.
constexpr size_t kLeastAdoptedKey = 16;
// The environment variable through which a starter that will connect hands
// the child its key (never the command line, which every local user can read).
static const char kLinkKeyVariable[] = "KOVRA_LINK_KEY";
// The stream of INTERFACE_STOP calls.
static const char kStopStreamName[] = "STOP";
// A starter's key that cannot be taken leaves every peer refused; whoever
// started the kernel by hand has only this line to tell why.
static const char kMsgUnusableKey[] =
    "kovra: KOVRA_LINK_KEY is not a usable key (16 to 1023 printable characters, no blank): the kernel made a key "
    "of its own\n";

int StartupJumpArmed = 0;
int ProgramArgc = 0;
char **ProgramArgv = nullptr;
char ConnectionKey[kConnectionKeySize] = "";

// The lists own copies of their texts: producers hand in buffers that do not
// outlive them.
static char **StartupErrors = nullptr;
static int StartupErrorCapacity = 0, StartupErrorTotal = 0;
static char **StartupWarnings = nullptr;
static int StartupWarningCapacity = 0, StartupWarningTotal = 0;

void AppendStringToArray(char ***array, int *capacity, int *count, const char *text) {
  if (*array == nullptr) {
    *array = static_cast<char **>(calloc(2, sizeof(char *)));
    if (*array == nullptr) return;
    *capacity = 2;
    *count = 0;
  }
  if (*count == *capacity) {
    char **bigger = static_cast<char **>(calloc(size_t(*capacity) * 2, sizeof(char *)));
    if (bigger == nullptr) return;
    memcpy(bigger, *array, size_t(*count) * sizeof(char *));
    free(*array);
    *array = bigger;
    *capacity *= 2;
  }
  char *copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) return;
  (*array)[(*count)++] = copy;
}

static void FreeStringArray(char ***array, int *capacity, int *count) {
  for (int i = 0; i < *count; i++) free((*array)[i]);
  free(*array);
  *array = nullptr;
  *capacity = 0;
  *count = 0;
}

void AppendStartupError(const char *text) {
  AppendStringToArray(&StartupErrors, &StartupErrorCapacity, &StartupErrorTotal, text);
}
void AppendStartupWarning(const char *text) {
  AppendStringToArray(&StartupWarnings, &StartupWarningCapacity, &StartupWarningTotal, text);
}
// A failure that brings no message files nothing: only what waits on the
// error list keeps the kernel in its starting state.
int FileInitializeResult(int32_t result, const char *message) {
  bool told = message != nullptr && message[0] != '\0';
  if (result == 0 && told) AppendStartupError(message);
  if (result == 2) AppendStartupWarning(message != nullptr ? message : "");
  return StartupErrorTotal == 0 ? 1 : 0;
}

int StartupErrorCount() { return StartupErrorTotal; }
int StartupWarningCount() { return StartupWarningTotal; }
const char *StartupErrorText(int i) { return i >= 0 && i < StartupErrorTotal ? StartupErrors[i] : nullptr; }
const char *StartupWarningText(int i) { return i >= 0 && i < StartupWarningTotal ? StartupWarnings[i] : nullptr; }

void ResetLinkState() {
  {
    // A host that starts the link again must not keep the old port bound.
    MainSocketGuard hold(true);
    if (MainSocket >= 0) close(MainSocket);
    MainSocket = -1;
  }
  FreeStringArray(&StartupErrors, &StartupErrorCapacity, &StartupErrorTotal);
  FreeStringArray(&StartupWarnings, &StartupWarningCapacity, &StartupWarningTotal);
  ClientConnection *records;
  {
    ListLock hold(true);
    records = ConnectionList;
    ConnectionList = MainConnection = CurrentConnection = nullptr;
  }
  // Nothing serves these any more: the list's holds go.
  while (records != nullptr) {
    ClientConnection *next = records->next;
    records->next = nullptr;
    ReleaseConnection(records);
    records = next;
  }
  delete CharPlotBuffer;
  CharPlotBuffer = nullptr;
}

const char *FindCharacter(const char *text, int character) { return strchr(text, character); }

// A starter's key is taken only in a form that survives every hop unchanged:
// printable, without blanks, of a length a guess cannot reach.
static bool AdoptableKey(const char *text) {
  size_t n = strlen(text);
  if (n < kLeastAdoptedKey || n >= size_t(kConnectionKeySize)) return false;
  for (size_t i = 0; i < n; i++)
    if (!isgraph(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Uniform digits: bytes of 250 and above would favour 0 to 5, so they are
// drawn again.
void MakeOwnKey(char *key) {
  int made = 0;
  while (made < kOwnKeyDigits) {
    unsigned char bytes[64];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy source: no key any peer could present.
      key[0] = '\0';
      return;
    }
    for (ssize_t i = 0; i < n && made < kOwnKeyDigits; i++)
      if (bytes[i] < 250) key[made++] = char('0' + bytes[i] % 10);
  }
  key[made] = '\0';
}

void MakeConnectionKey() {
  const char *given = getenv(kLinkKeyVariable);
  if (given != nullptr && AdoptableKey(given)) {
    snprintf(ConnectionKey, sizeof ConnectionKey, "%s", given);
  } else {
    if (given != nullptr) fputs(kMsgUnusableKey, stderr);
    MakeOwnKey(ConnectionKey);
  }
  // Children of this kernel must not inherit the key.
  unsetenv(kLinkKeyVariable);
}

int KeyMatches(const char *presented) {
  size_t n = strlen(ConnectionKey);
  if (presented == nullptr || n == 0) return 0;
  size_t m = strlen(presented);
  // Every byte of the key is looked at whatever the presented text holds, so
  // the time tells nothing of how much of a guess was right.
  unsigned difference = n != m ? 1u : 0u;
  for (size_t i = 0; i < n; i++) {
    unsigned char p = i < m ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= unsigned(static_cast<unsigned char>(ConnectionKey[i]) ^ p);
  }
  return difference == 0 ? 1 : 0;
}

std::string ProgramPathFor(const char *argv0) {
  if (argv0 == nullptr) argv0 = "";
  if (strchr(argv0, '/') != nullptr) return argv0;
  return std::string(GetBinaryDir(1)) + "/" + argv0;
}

// ---------------------------------------------------------------------------
// Start-up reports
// ---------------------------------------------------------------------------

// One frame, one send: kind, then the text as a counted string with its NUL.
static void SendStartupFrame(int socket, int kind, const char *text) {
  size_t n = strlen(text) + 1;
  std::string frame(5 + n, '\0');
  frame[0] = char(kind);
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&frame[1]), int32_t(n));
  memcpy(&frame[5], text, n);
  SendBuffer(socket, frame.data(), int64_t(frame.size()));
}

// Sends the waiting warnings, then the first error if there is one, and
// waits for the front end's quit; 1 when the start may go on.
static int ReportStartupProblems(ClientConnection *c) {
  {
    ConnectionGuard hold(c);
    for (int i = 0; i < StartupWarningTotal; i++)
      SendStartupFrame(c->socket, KRF_REPLY_STARTUP_WARNING, StartupWarnings[i]);
    if (StartupErrorTotal == 0) return 1;
    SendStartupFrame(c->socket, KRF_REPLY_STARTUP_ERROR, StartupErrors[0]);
    // The front end acknowledges with the quit request before the kernel
    // gives the connection up.
    for (;;) {
      int byte = ReceiveByte(c->socket);
      if (byte < 0 || ((byte - KrfOffset) & 0xFF) == KRF_OK_QUIT) break;
    }
  }
  // Ending the connection may free the record: it is ended with no hold of
  // its mutex left to give back afterwards.
  EndConnection(c);
  return 0;
}

// The out-of-memory stop reaches the front end as the stream-call frame of
// its INTERFACE_STOP call, made now: once memory has run out nothing can be
// built.
static void PrepareStopFrame(ClientConnection *c) {
  ConnectionGuard hold(c);
  int64_t n = BuildStreamFrame(c, kStopStreamName, DagOp(OutOfMemoryStopCall(), 2));
  if (n > 0 && size_t(n) <= c->textBuffer.size()) SetPreparedStopBytes(c->textBuffer.data(), size_t(n));
}

int PostClientConnectInitialization(ClientConnection *c) {
  if (c == nullptr) {
    // No front end to tell: the texts go to standard error; only an error
    // stops the start.
    for (int i = 0; i < StartupWarningTotal; i++) fputs(StartupWarnings[i], stderr);
    if (StartupErrorTotal == 0) return 1;
    for (int i = 0; i < StartupErrorTotal; i++) fputs(StartupErrors[i], stderr);
    fflush(stderr);
    exit(1);
  }
  try {
    StartupJumpScope armed;
    {
      StartupSignalScope signals;
      if (!ReportStartupProblems(c)) return 0;
    }
    if (EmbeddedHostMode != 0) return 1;
    PrepareOutOfMemoryStop();
    PrepareStopFrame(c);
    InstallRuntimeSignalHandlers();
    // From now on a fatal stop is told to this front end.
    ServeFatalStopsOn(c);
    return 1;
  } catch (const StartupJump &) {
    return 0;
  }
}

StartupSignalScope::StartupSignalScope() : installed_(EmbeddedHostMode == 0) {
  if (installed_) InstallStartupSignalHandlers();
}
StartupSignalScope::~StartupSignalScope() {
  if (installed_) ResetSignalHandlers();
}

// ---------------------------------------------------------------------------
// The Grid node of the command line
// ---------------------------------------------------------------------------

// "<node>/<count>" with 0 < node <= count, as the option scanner takes it.
static int64_t GridNodeOf(const char *value, int64_t *count) {
  long long m = 0, n = 0;
  char separator = 0;
  if (value == nullptr || sscanf(value, "%lld%c%lld", &m, &separator, &n) != 3 || m <= 0 || m > n) return -1;
  *count = n;
  return m;
}

void PrescanGridNode(int argc, char **argv) {
  KernelOptions.gridNode = -1;
  KernelOptions.gridNodeCount = 0;
  for (int i = 1; i < argc && argv[i] != nullptr; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--") == 0) return;
    // The scanner's long options match by prefix: --grid, --gridnode ...
    if (strncmp(a, "--grid", 6) != 0) continue;
    const char *equals = strchr(a, '=');
    const char *value = equals != nullptr ? equals + 1 : i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t count = 0;
    int64_t node = GridNodeOf(value, &count);
    if (node > 0) {
      KernelOptions.gridNode = node;
      KernelOptions.gridNodeCount = count;
    }
  }
}

// The main socket is made before InitKovra reads the options, and its port
// depends on the Grid node and its address on --link-address: the process's
// own command line tells both.
void PrescanOwnGridNode() {
  FILE *f = fopen("/proc/self/cmdline", "rb");
  if (f == nullptr) {
    PrescanLinkAddress(0, nullptr);
    return PrescanGridNode(0, nullptr);
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  std::vector<char *> argv;
  for (size_t at = 0; at < text.size(); at += strlen(&text[at]) + 1) argv.push_back(&text[at]);
  PrescanGridNode(int(argv.size()), argv.data());
  PrescanLinkAddress(int(argv.size()), argv.data());
}
