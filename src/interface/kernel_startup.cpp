// Starting the kernel inside the loading process: the front-end link's reset
// (InitializeMainSocket), InitKovra and KovraInitialize with the command
// line under a start-up trap, the repeatable build of the kernel's global
// state (also the second half of a restart), the start-up directory and
// usable stack size, the open-file check and the start-up message lists.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/java_externals.h"
#include "help/help_display.h"
#include "interface/host_internal.h"
#include "interface/interface_messages.h"
#include "interface/print_settings.h"
#include "io/io.h"
#include "io/iolib.h"
#include "library/repository.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/fpu.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "typeset/typeset.h"
#include "external/kernel_vector.h"
#include "link/grid.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"
#include "threads/threads.h"


constexpr size_t kMessageBufferSize = 261;
constexpr int64_t kStackAllowance = 133768;
constexpr int kLeastFileLimit = 50;
constexpr int kFileLimitCap = 512;
constexpr size_t kLongestLibnameEntry = 248;

int StartupFlag = 0;

// While the start-up flag is not 0 no collection may start.
static void SetStartupFlag(int value) {
  // Collections may start from here on: the collector thread must run.
  if (value == 0) AwaitCollectorStart();
  StartupFlag = value;
  CollectionDisableFlag.store(value != 0 ? 1 : 0);
}
int EmbeddedHostMode = 0;
int InitKovraMode = 0;
int StartStepPending = 0;
int InitFilesPending = 0;

// ---------------------------------------------------------------------------
// Start-up directory, stack and installation root
// ---------------------------------------------------------------------------

static std::string StartupDirectory;
static int64_t UsableStack = -1;

// The real stack size of the thread that starts the kernel, the one the
// recursion check measures: its own attributes (a host may run the kernel on
// a thread with a stack larger than RLIMIT_STACK; the main thread's follow
// that limit), or the soft RLIMIT_STACK when they cannot be read.
static int64_t ThreadStackBytes() {
  uintptr_t low = 0;
  size_t size = 0;
  if (OsThreadStack(&low, &size) && size > 0) return int64_t(size);
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return int64_t(limit.rlim_cur);
  return -1;
}

void win32setStartupDir(const char *programPath) {
  std::string path;
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n > 0) {
    path.assign(buffer, size_t(n));
  } else if (programPath != nullptr) {
    path = programPath;
    if (!path.empty() && path[0] != '/') {
      char cwd[PATH_MAX + 1];
      if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
  StartupDirectory = path;
  int64_t stack = ThreadStackBytes();
  UsableStack = stack > kStackAllowance ? stack - kStackAllowance : -1;
}

const char *GetStartupDir() { return StartupDirectory.c_str(); }

static Word *ThreadStackTop() {
  uintptr_t low = 0;
  size_t size = 0;
  if (!OsThreadStack(&low, &size)) return nullptr;
  // The highest word of the stack mapping.
  return reinterpret_cast<Word *>(low + size) - 1;
}
int64_t UsableStackSize() { return UsableStack; }


// ---------------------------------------------------------------------------
// Library path
// ---------------------------------------------------------------------------

static std::string LibraryPath, LibDirectory;

const char *LibraryPathText() { return LibraryPath.c_str(); }
const char *LibDirectoryText() { return LibDirectory.c_str(); }
void SetLibraryPathText(const char *text) { LibraryPath = text != nullptr ? text : ""; }
void SetLibDirectoryText(const char *text) { LibDirectory = text != nullptr ? text : ""; }

static void SetDefaultLibraryPath() {
  if (!LibraryPath.empty()) LibraryPath += ",";
  std::string lib = std::string(GetInstallRoot()) + "/lib";
  LibraryPath += lib;
  LibDirectory = lib;
}

static void SplitLibraryPath(const std::string &path, std::vector<std::string> *entries) {
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of(",;", start);
    entries->push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

static void InitializeLibname() {
  std::vector<std::string> entries;
  SplitLibraryPath(LibraryPath, &entries);
  // The path text keeps commas only from now on.
  for (char &c : LibraryPath)
    if (c == ';') c = ',';
  DAG value = newl2(1, DagTypeBits(EXPSEQ));
  for (const std::string &entry : entries) {
    if (entry.size() > kLongestLibnameEntry) KernelException(kMsgLibnameTooLong, ImmediateInt(258));
    if (SecureModeOn() && !CheckReadAccess(entry.c_str())) continue;
    OpenRepository(entry.c_str(), 1);
    value = Append2(value, strinstall(entry.c_str()));
  }
  _ThreadLocalData *state = CurrentThreadState();
  value = DagLength(value) == 2 ? DagOp(value, 1) : Simplify(value, 1, state);
  DAG libname = naminstall("libname");
  if (libname[0] & kNameThreadLocalBit)
    SetThreadLocalValue(libname, value);
  else
    DagOp(libname, 1) = value;
  // Without a library definition of its own, `constants` holds the names the
  // kernel knows as constants.
  DAG constants = naminstall("constants");
  if (GetNameValue(constants) == nullptr) {
    const char *const names[] = {"false", "gamma", "infinity", "true", "Catalan", "FAIL", "Pi"};
    DAG s = newl2(8, DagTypeBits(EXPSEQ));
    for (Word i = 0; i < 7; i++) DagOp(s, i + 1) = naminstall(names[i]);
    s = Simplify(s, 1, state);
    if (constants[0] & kNameThreadLocalBit)
      SetThreadLocalValue(constants, s);
    else
      DagOp(constants, 1) = s;
  }
}

// ---------------------------------------------------------------------------
// Open-file limit
// ---------------------------------------------------------------------------

int CheckFileLimit(char *buffer, size_t size) {
  KernelOptions.cpulimit = -1;
  SetCpuLimit(-1);
  KernelOptions.datalimit = uint64_t(-1);
  KernelOptions.stacklimit = KernelOptions.stackHardLimit = uint64_t(UsableStack);
  KernelOptions.evaluatorStackLimit = uint64_t(UsableStack);
  struct rlimit limit;
  int64_t n = kFileLimitCap;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && int64_t(limit.rlim_cur) < n)
    n = int64_t(limit.rlim_cur);
  if (n < kLeastFileLimit) {
    if (buffer != nullptr) snprintf(buffer, size, kMsgFileLimit, kLeastFileLimit);
    return 0;
  }
  KernelOptions.filelimit = n - kFileLimitReserve;
  KernelOptions.processlimit = 50;
  return 1;
}

// ---------------------------------------------------------------------------
// The start-up trap
// ---------------------------------------------------------------------------

struct StartupTrapRecord {
  char *buffer;
  size_t size;
};

// The error's text into the record's buffer, or "error" when the text and
// its NUL do not fit.
static void CopyTrapMessage(const StartupTrapRecord &record, const char *message) {
  if (record.buffer == nullptr || record.size == 0) return;
  if (message == nullptr) message = "";
  if (strlen(message) + 1 <= record.size)
    strcpy(record.buffer, message);
  else
    snprintf(record.buffer, record.size, "%s", kMsgError);
}

// The error procedure sees the message template only; the raise goes on to
// the trap, which then has the whole error and puts its text in the buffer.
static void StartupErrorTrap(const char *message, void *data) {
  CopyTrapMessage(*static_cast<StartupTrapRecord *>(data), message);
}

// Runs body under the start-up trap; 1 when it ended normally.
template <class F>
static int UnderStartupTrap(char *buffer, size_t size, F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  StartupTrapRecord record = {buffer, size};
  try {
    TrapScope scope(state);
    // Pushed inside the trap, so that an error raised in body runs it.
    PushErrorProc(StartupErrorTrap, &record, state);
    body();
    PopErrorProc(state);
  } catch (const KernelJump &jump) {
    // An error: its text with its arguments in place of its placeholders.
    const char *text = jump.code == kJumpError ? LastErrorMessage(state) : "";
    if (text[0] != '\0') CopyTrapMessage(record, text);
    if (buffer != nullptr && size > 0 && buffer[0] == '\0') snprintf(buffer, size, "%s", kMsgError);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The global state
// ---------------------------------------------------------------------------

static int GlobalStateReady = 0;

int InitializeKernelSession(char *buffer, size_t size, int restarting) {
  _ThreadLocalData *state = CurrentThreadState();
  int ok = UnderStartupTrap(buffer, size, [&] {
    // The settings come from the start-up record at every build of the
    // session: a restart reads the spec files again.
    if (restarting || SecuritySettingsInitialized()) ResetSecuritySettings();
    InitializeSecuritySettings();
    ResetIoState(restarting);
    InstallPredefinedNames(restarting);
    InitializeLibname();
    for (int kind = 1; kind <= 6; kind++) SetNumericEventStatus(kind, 0);
    SetEvaluatorHook(nullptr);
    InitAliasTables();
    InitTopLevelAssignedNames(restarting);
    InitRestartExceptions();
    RecordStartupNames();
    GlobalStateReady = 1;
    if (KernelOptions.enhancedExternals) fputs(kMsgEnhancedExternals, stdout);
    MakeImaginaryUnitEquation();
    BuildArgumentSequence();
  });
  // Typeset names are styled from the built-in map, loaded once per kernel
  // life (a restart frees it first, so it starts from the built-in lines).
  if (ok) (void)XPPLoadDefaultNameMap();
  // The name spaces start from the names as the session has just made them:
  // a switch to a new space gives back the builtins and predefined values.
  InitNameSpaces();
  (void)state;
  InitFilesPending = 1;
  return ok;
}

// The restart: the kernel gets a fresh heap and its global state is built
// again with the restart flag set, as at start-up; every name the session
// made is gone with the old heap. What a restart keeps (options, limits,
// interface variables) was recorded as text and comes back at the restart's
// reading of the initialisation files.
int RestartCount = 0;

int RestartKernel(char *buffer, size_t size) {
  RestartCount++;
  SetStartupFlag(2);
  _ThreadLocalData *state = CurrentThreadState();
  // The node kernels go first: their job threads run in the session that ends.
  RunTrapped([] { ResetGridAtRestart(); });
  // Registered objects learn of their end while their heap still exists.
  RunTrapped([] { RunAllFinalizers(); });
  // The help session's databases and results go; the new session's start
  // step sets the help path again.
  CloseHelpSession();
  // The float library resets while the old heap, whose nodes it held, still exists.
  RunTrapped([] { RestartFloatLibrary(); });
  // Libraries the session loaded go, unless registered to outlive a restart,
  // and links made before this point are known to be stale.
  // The Java machine outlives the restart (a process can start only one); its classes and the identifiers
  // of the old session do not.
  // The Python server of the old session goes: its objects are stale from here on.
  RunTrapped([] { StopPythonServer(); });
  RunTrapped([] { CloseJavaVM(0, 0); });
  // The Kovralet manager serves the old session's Kovralets: it goes, and
  // the next request starts one for the new session.
  QuitKovraletConnection();
  RunTrapped([] { UnloadExternalLibraries(); });
  AdvanceExternalLibraryGeneration();
  // What the external interface keeps of the old session's heap goes with it.
  InitExternalApi(1);
  InitPythonBridge(1);
  // Only the restarting thread may be left in the kernel.
  // Servicing what is pending on the way may raise: both steps are trapped.
  RunTrapped([] { PostInterruptEvent(); });
  RunTrapped([state] { HandleInterruptEvent(state, 0); });
  KernelEventWord.store(0);
  ClearSimplifierStateForRestart();
  // The repositories hold nodes of the old heap: they are opened again by
  // the new session's libname.
  RunTrapped([] { InitRepositoryRegistry(1); });
  RunTrapped([] { ReleaseWorkbookLibrary(false); });
  // The name-style map goes with the old kernel state; the new session
  // loads it again.
  XPPFreeNameMap();
  char local[kMessageBufferSize] = "";
  char *message = buffer != nullptr ? buffer : local;
  size_t room = buffer != nullptr ? size : sizeof local;
  if (!RestartObjectStore()) {
    snprintf(message, room, "%s", kMsgStoreFailed);
    SetStartupFlag(0);
    return 0;
  }
  // The default stream table is made again with the host's handlers: a
  // handler the session replaced does not outlive it. The interface-variable
  // records stay as the session left them; the carried ones are set back
  // after the restart.
  InstallDefaultHostStreamTable();
  int ok = InitializeKernelSession(message, room, 1);
  SetStartupFlag(0);
  StartStepPending = 0;
  return ok;
}

int32_t KovraInitialize(void *hostValue1, void *hostValue2, void *hostValue3, void *stackBase, int argc,
                        char **argv, char *messageBuffer) {
  char localBuffer[kMessageBufferSize] = "";
  char *buffer = messageBuffer != nullptr ? messageBuffer : localBuffer;
  buffer[0] = '\0';
  DisableFPUExceptions();
  KOVRA_TRACE("KovraInitialize", "argc=%d argv=%p error=%p", argc, (void *)argv, (void *)buffer);
  auto fail = [&]() -> int32_t {
    RestoreFPUExceptions();
    KOVRA_TRACE("KovraInitialize", "return(0), error=\"%s\"", buffer);
    return 0;
  };
  if (StartupFlag == 0) {
    snprintf(buffer, kMessageBufferSize, "%s", kMsgMultipleKernels);
    return fail();
  }
  char missing[kMessageBufferSize] = "";
  InitializeKernelOptionDefaults();
  initQuorlVariables();
  if (!PrescanMemoryOptions(argc, argv, missing, buffer, kMessageBufferSize)) return fail();
  if (!StartObjectStore()) {
    if (StoreStartFailure != nullptr)
      snprintf(buffer, kMessageBufferSize, "%s%s", kMsgKovraPrefix, StoreStartFailure);
    else
      snprintf(buffer, kMessageBufferSize, "%s", kMsgStoreFailed);
    return fail();
  }
  // The store's start lifts its own bar on collections; start-up keeps it.
  CollectionDisableFlag.store(1);
  _ThreadLocalData *state = CurrentThreadState();
  RecordInitialKernelThread(state);
  InitExternalApi(0);
  InitKovraletState();
  InitPythonBridge(0);
  // Every later host call runs below the caller's frames, not below the
  // store's start: the stack is measured (and scanned) from the top of the
  // thread's stack, or from the caller's frame when that is unknown.
  Word *base = ThreadStackTop();
  SetKernelStackBase(base != nullptr ? base : static_cast<Word *>(stackBase));
  LibraryPath.clear();
  SetDefaultLibraryPath();
  SetStartupDir(argc > 0 && argv != nullptr ? argv[0] : "");
  InitInstallRoot(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  if (!CheckFileLimit(buffer, kMessageBufferSize)) {
    InitBaseContext(state);
    return fail();
  }
  int parsed = 0;
  char trapBuffer[kMessageBufferSize] = "";
  int trapped = UnderStartupTrap(trapBuffer, sizeof trapBuffer, [&] {
    parsed = ParseCommandLine(argc, argv, missing, buffer, kMessageBufferSize);
  });
  if (!trapped) {
    if (strlen(trapBuffer) + 7 < kMessageBufferSize)
      snprintf(buffer, kMessageBufferSize, "%s%s", kMsgKovraPrefix, trapBuffer);
    else
      snprintf(buffer, kMessageBufferSize, "%s", trapBuffer);
    InitBaseContext(state);
    return fail();
  }
  if (!parsed) {
    InitBaseContext(state);
    return fail();
  }
  // Every host stream call needs the default table and kernel 1's record;
  // the command line has written into the template by now.
  InstallHostStreamHandlers(1);
  // The printer reads its settings from its own record: it starts as kernel
  // 1's interface variables and the kernel options say.
  if (IFVars *vars = IFVarsOfKernel(1)) {
    PrintSettings *p = CurrentPrintSettings();
    p->indentamount = vars->indentamount;
    p->trailingsemicolon = vars->trailingsemicolon;
    p->longdelim = vars->longdelim;
    p->prettyprint = vars->prettyprint;
    p->max_record_depth = KernelOptions.maxRecordDepth;
  }
  // Filled now, so that no later reader takes the interface-variables mutex
  // for it from inside a stream dispatch.
  GetInterfaceVersion();
  InitializeIEEEMath();
  InstallDecimalPowerPairs();
  FillFloatServiceTable();
  if (!InitializeKernelSession(buffer, kMessageBufferSize, 0)) return fail();
  int32_t result = 1;
  if (missing[0] != '\0') {
    if (strlen(missing) + 31 > kMessageBufferSize)
      snprintf(buffer, kMessageBufferSize, "%s", kMsgError);
    else
      snprintf(buffer, kMessageBufferSize, kMsgNoSuchDirectory, missing);
    InitBaseContext(state);
    result = 2;
  }
  StartStepPending = 1;
  RestoreFPUExceptions();
  if (result == 2)
    KOVRA_TRACE("KovraInitialize", "return(2), error=\"%s\"", buffer);
  else
    KOVRA_TRACE("KovraInitialize", "return(1)");
  (void)hostValue1;
  (void)hostValue2;
  (void)hostValue3;
  return result;
}

// ---------------------------------------------------------------------------
// The front-end link's part of start-up
// ---------------------------------------------------------------------------

int InitializeMainSocket(char *messageBuffer) {
  SetStartupFlag(1);
  StartStepPending = 1;
  FrontEndInterruptAnswer.store(-1);
  BusyOutsideCount.store(0);
  ResetLinkState();
  PrescanOwnGridNode();
  char message[kKrfMessageSize] = "";
  int ok = OpenMainSocket(message);
  if (messageBuffer != nullptr) snprintf(messageBuffer, kMessageBufferSize, "%s", message);
  return ok;
}

int InitKovra(void *word1, void *word2, void *word3, void *word4, int argc, char **argv, int embeddedHostMode,
              char *messageBuffer) {
  try {
    StartupJumpScope armed;
    ProgramArgc = argc;
    ProgramArgv = argv;
    EmbeddedHostMode = embeddedHostMode;
    HostedMode = embeddedHostMode != 0;
    // The JDK's signal chaining is in place before any handler of ours, so
    // that a Java machine started later passes on the signals it does not own.
    PreloadJavaSignalChaining();
    int32_t result;
    {
      StartupSignalScope signals;
      const char *given = argc > 0 && argv != nullptr ? argv[0] : nullptr;
      // The kernel sees its own program as argv[0] wherever it was started
      // from; the caller's vector stays as it was.
      std::string program = ProgramPathFor(given);
      std::vector<char *> vector(size_t(argc > 0 ? argc : 0) + 3, nullptr);
      vector[0] = program.data();
      for (int i = 1; argv != nullptr && i < argc; i++) vector[size_t(i)] = argv[i];
      win32setStartupDir(given);
      InitInstallRoot(program.c_str());
      char buffer[kMessageBufferSize] = "";
      result = KovraInitialize(word1, word2, word3, word4 != nullptr ? word4 : static_cast<void *>(&buffer),
                               argc, vector.data(), buffer);
      int finished = FileInitializeResult(result, buffer);
      // The memory manager's start-up notes (init-commit-mem) let start-up go
      // on: they are warnings, never errors that would keep the start-up flag set.
      for (int i = 0; i < StartupMessageCount(); i++) AppendStartupWarning(StartupMessage(i));
      if (messageBuffer != nullptr) snprintf(messageBuffer, kMessageBufferSize, "%s", buffer);
      MakeConnectionKey();
      InitJavaPaths();
      // A signal during the rest of the start adds its error to the list.
      if (finished && StartupErrorCount() == 0) SetStartupFlag(0);
    }
    // A host in this process never reports to a front end: the running
    // kernel's handlers go in now (a front end's start puts them in again
    // once the start-up problems are told).
    if (result != 0) {
      PrepareOutOfMemoryStop();
      InstallRuntimeSignalHandlers();
    }
    return result;
  } catch (const StartupJump &) {
    return 0;
  }
}
