// The kernel's own command line, read in two passes: the memory options
// before the memory manager exists, then every other option into a kernel
// setting, a start-up item, a library path, a resource limit or a
// secure-mode setting. Errors write a "kovra: " message and stop start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "numbers/numbers.h"
#include "io/io.h"
#include "link/krf.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/heap.h"

static const char kWarningWord[] = "WARNING";

constexpr int64_t kPageBytes4k = 4096;
constexpr int kLeastDataKilobytes = 8192;
constexpr int kLeastStackKilobytes = 75;
constexpr size_t kPathLimit = 260;

// Long-option rows, as the scanner's table orders them.
enum LongRow {
  kHistoryFile, kHistorySize, kEchoFile, kStatus, kSetsort, kHfloat, kKflag, kSecureReadspec, kSecureRead,
  kSecureNoread, kSecureWritespec, kSecureWrite, kSecureNowrite, kSecureExtcallspec, kSecureExtcall,
  kSecureNoextcall, kSecureSyscall, kSecureMode, kKernelBinary, kMaxListAssign, kGrid, kInitCommitMem,
  kIdealMemUsage, kInitReserveMem, kKeepDebugInfo, kStripDebugInfo, kJavaMemLimit, kLinkAddress,
};

// ---------------------------------------------------------------------------
// Start-up items and secure settings
// ---------------------------------------------------------------------------

static std::vector<CommandLineItem> Items;

int CommandLineItemCount() { return int(Items.size()); }
CommandLineItem CommandLineItemAt(int index) { return Items[size_t(index)]; }

static int AddItem(const char *text, char kind) {
  char *copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) return 0;
  Items.push_back({copy, kind});
  return 1;
}

// Whether a secure option was given (the -i files then join the readable
// list) and what --secure-mode asked for (-1 not given, 0 disable, 1 enable).
static bool SecureOptionsSeen = false;
static int SecureModeRequested = -1;

// One path of a list option into its array of the start-up record.
static void AddSecureOption(int row, const char *path) {
  switch (row) {
    case kSecureRead: AddSecureRead(path); break;
    case kSecureNoread: AddSecureNoRead(path); break;
    case kSecureReadspec: AddSecureReadSpec(path); break;
    case kSecureWrite: AddSecureWrite(path); break;
    case kSecureNowrite: AddSecureNoWrite(path); break;
    case kSecureWritespec: AddSecureWriteSpec(path); break;
    case kSecureExtcall: AddSecureExtcall(path); break;
    case kSecureNoextcall: AddSecureNoExtcall(path); break;
    case kSecureExtcallspec: AddSecureExtcallSpec(path); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// The library-read log
// ---------------------------------------------------------------------------

int LibraryLoadLogDescriptor = -1;

// Created or truncated, never followed through a symbolic link, 0644 under
// the umask; in secure mode only where writing is permitted.
int OpenLibraryLoadLog(const char *path) {
  if (SecureModeOn() && !CheckWriteAccess(path)) KernelException(kMsgNoWriteAccess, strinstall(path));
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  if (LibraryLoadLogDescriptor >= 0) close(LibraryLoadLogDescriptor);
  LibraryLoadLogDescriptor = fd;
  return fd;
}

// ---------------------------------------------------------------------------
// Number reading
// ---------------------------------------------------------------------------

// A decimal 64-bit integer (optional sign, digits, nothing after); false when
// the text is not one or does not fit.
static bool ReadInteger(const char *text, int64_t *out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || end == text) return false;
  while (*end == ' ') end++;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Kilobytes to 4,096-byte pages, rounded up; false when it overflows.
static bool KilobytesToPages(int64_t k, int64_t *pages) {
  if (k < 0 || k > (INT64_MAX - 4095) / 1024) return false;
  *pages = (k * 1024 + 4095) / kPageBytes4k;
  return true;
}

static int Fail(char *buffer, size_t size, const char *message) {
  memset(buffer, 0, size);
  snprintf(buffer, size, "%s", message);
  InitBaseContext(CurrentThreadState());
  return 0;
}

// A -T size below its least value: the message holds that value.
static int FailWithLeast(char *buffer, size_t size, const char *format, int least) {
  memset(buffer, 0, size);
  snprintf(buffer, size, format, least);
  InitBaseContext(CurrentThreadState());
  return 0;
}

// The fields of a -T value (empty fields read as 0).
static std::vector<std::string> SplitCommas(const char *text) {
  std::vector<std::string> fields;
  std::string t = text != nullptr ? text : "";
  size_t start = 0;
  for (;;) {
    size_t comma = t.find(',', start);
    fields.push_back(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// ---------------------------------------------------------------------------
// The prescan
// ---------------------------------------------------------------------------

int PrescanMemoryOptions(int argc, char **argv, char *missing, char *buffer, size_t size) {
  if (missing != nullptr) missing[0] = '\0';
  ResetOptionScan();
  bool reserveGiven = false, dataLimitGiven = false, firstT = true;
  int longIndex = -1;
  for (;;) {
    int c = kgetopt_long(argc, argv, KernelOptionString, KernelLongOptions, &longIndex,
                         argc > 0 ? argv[0] : "kovra", "");
    if (c == -1) break;
    if (c == 0 && (longIndex == kInitCommitMem || longIndex == kInitReserveMem)) {
      int64_t k, pages;
      bool commit = longIndex == kInitCommitMem;
      if (!ReadInteger(koptarg, &k) || k < 0 || !KilobytesToPages(k, &pages)) {
        snprintf(buffer, size, "%s", commit ? kMsgCommitMem : kMsgReserveMem);
        return 0;
      }
      if (commit) {
        Memory.initCommitPages = pages;
        KernelOptions.initCommitPages = pages;
      } else {
        Memory.initReservePages = pages;
        KernelOptions.initReservePages = pages;
        reserveGiven = true;
      }
    } else if (c == 'T') {
      std::vector<std::string> fields = SplitCommas(koptarg);
      int64_t data = 0;
      if (fields.size() >= 2 && ReadInteger(fields[1].c_str(), &data) && data > 0) {
        dataLimitGiven = true;
        if (firstT && data <= INT64_MAX / 1024) {
          Memory.dataLimitPages = data * 1024 / kPageBytes4k;
          KernelOptions.dataLimitPagesT = Memory.dataLimitPages;
        }
      }
      firstT = false;
    }
  }
  if (reserveGiven && dataLimitGiven) {
    Memory.initReservePages = 0;
    KernelOptions.initReservePages = 0;
    AppendStartupWarning(kMsgTAndReserve);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The parse
// ---------------------------------------------------------------------------

static bool FirstLibraryOption = true;
static std::string PathText;

static void AddLibraryEntry(const std::string &entry) {
  if (FirstLibraryOption) {
    PathText = entry;
    SetLibDirectoryText(entry.c_str());
    FirstLibraryOption = false;
  } else {
    if (!PathText.empty()) PathText += ",";
    PathText += entry;
  }
}

static void NoteMissingDirectory(char *missing, const std::string &entry) {
  if (missing == nullptr) return;
  size_t used = strlen(missing);
  if (used == 0) {
    // "WARNING" and then a blank before the first name: the message reads
    // "WARNING: dir1, dir2 : No such file or directory".
    snprintf(missing, kPathLimit, "%s: ", kWarningWord);
  } else if (used + 3 < kPathLimit) {
    strcat(missing, ", ");
  }
  used = strlen(missing);
  if (used + entry.size() < kPathLimit) {
    strcat(missing, entry.c_str());
  } else if (used + 3 < 255) {
    strncat(missing, entry.c_str(), 255 - used - 3);
    strcat(missing, "...");
  }
}

static void AddLibraryDirectories(const char *value, char *missing) {
  std::string v = value != nullptr ? value : "";
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find_first_of(",;", start);
    std::string entry = v.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!entry.empty()) {
      // A directory is added by its full path (one given from the root as
      // written); anything else as written, noted as missing unless it is a
      // file that can be read (an archive).
      char resolved[kPathLimit + 1];
      if (QualifyDirectoryName(entry.c_str(), 0, resolved, sizeof resolved) == 0) {
        AddLibraryEntry(entry[0] == '/' ? entry : std::string(resolved));
      } else {
        FILE *f = FopenPathUtf8(entry.c_str(), "r");
        if (f != nullptr) {
          fclose(f);
        } else {
          NoteMissingDirectory(missing, entry);
        }
        AddLibraryEntry(entry);
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

static bool InRange(const char *text, int64_t lo, int64_t hi, int64_t *out) {
  int64_t v;
  if (!ReadInteger(text, &v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A field of digits too long for a machine word, which the limit setters
// refuse as above their hard limit rather than see it dropped as 0.
static bool IsLongDigitField(const std::string &field) {
  size_t first = field[0] == '+' ? 1 : 0;
  return field.size() > first && field.find_first_not_of("0123456789", first) == std::string::npos;
}

static int ApplyTestLimits(const char *value, char *buffer, size_t size) {
  std::vector<std::string> fields = SplitCommas(value);
  for (size_t i = 0; i < fields.size(); i++) {
    int64_t v = 0;
    if (fields[i].empty()) continue;
    if (!ReadInteger(fields[i].c_str(), &v)) {
      if (i <= 2 && IsLongDigitField(fields[i])) {
        DAG huge = newGMPIntFromString(fields[i].c_str() + (fields[i][0] == '+'), CurrentThreadState());
        if (i == 0) SetCpuLimitFromCommandLine(huge);
        if (i == 1) SetDataLimitFromCommandLine(huge);
        if (i == 2) SetStackLimitFromCommandLine(huge);
        continue;
      }
      v = 0;
    }
    if (v == 0) continue;
    switch (i) {
      case 0:
        SetCpuLimitFromCommandLine(NewInteger(v));
        break;
      case 1:
        if (v < kLeastDataKilobytes) return FailWithLeast(buffer, size, kMsgDataSize, kLeastDataKilobytes);
        SetDataLimitFromCommandLine(NewInteger(v));
        break;
      case 2:
        if (v < kLeastStackKilobytes) return FailWithLeast(buffer, size, kMsgStackSize, kLeastStackKilobytes);
        SetStackLimitFromCommandLine(NewInteger(v));
        break;
      case 3:
        break;
      default:
        return Fail(buffer, size, kMsgTooManyLimits);
    }
  }
  return 1;
}

int ParseCommandLine(int argc, char **argv, char *missing, char *buffer, size_t size) {
  if (missing != nullptr) missing[0] = '\0';
  ResetOptionScan();
  FirstLibraryOption = true;
  PathText = LibraryPathText();
  bool keepDebug = false, stripDebug = false;
  int readInitFiles = 1;
  std::string logPath;
  SetLinkBindAddress(htonl(INADDR_LOOPBACK));
  int longIndex = -1;
  for (;;) {
    int c = kgetopt_long(argc, argv, KernelOptionString, KernelLongOptions, &longIndex,
                         argc > 0 ? argv[0] : "kovra", "");
    if (c == -1) break;
    const char *v = koptarg;
    int64_t n = 0;
    switch (c) {
      case 'a':
        KernelOptions.assertlevel = 1;
        break;
      case 'A':
        if (!InRange(v, 0, 2, &n)) return Fail(buffer, size, kMsgAssertLevel);
        KernelOptions.assertlevel = n;
        break;
      case 'b':
        AddLibraryDirectories(v, missing);
        break;
      case 'B': {
        if (FirstLibraryOption) {
          PathText.clear();
          FirstLibraryOption = false;
        }
        if (!PathText.empty()) PathText += ",";
        std::string lib = std::string(GetInstallRoot()) + "/lib";
        PathText += lib;
        SetLibDirectoryText(lib.c_str());
        break;
      }
      case 'c':
        if (!AddItem(v, 'c')) return Fail(buffer, size, kMsgCommandOutOfMemory);
        break;
      case 'e':
        if (!InRange(v, 0, 3, &n)) return Fail(buffer, size, kMsgErrorBreak);
        InterfaceTemplate.errorbreak = n;
        break;
      case 'g':
        AppendStartupWarning(kMsgGcfreqDeprecated);
        break;
      case 'i':
        if (readInitFiles && !AddItem(v, 'i')) return Fail(buffer, size, kMsgCommandOutOfMemory);
        break;
      case 'L':
        // Opened after the last option, once secure mode is known.
        logPath = v != nullptr ? v : "";
        break;
      case 'l':
        InterfaceTemplate.prettyprint = 4;
        break;
      case 'M':
        return Fail(buffer, size, kMsgMultiThreaded);
      case 'm':
        PathText.clear();
        SetLibDirectoryText("");
        FirstLibraryOption = false;
        break;
      case 'N':
        KernelOptions.kovraletsDisabled = 1;
        DisableKovralets();
        break;
      case 'O':
        // The Java front end sets the locale itself and says nothing of it.
        if (!SetLocaleFromOption(v) && !IsJavaGui()) {
          std::string w = std::string("cannot set locale to \"") + (v != nullptr ? v : "") + "\".";
          AppendStartupWarning(w.c_str());
        }
        break;
      case 'q':
        InterfaceTemplate.quiet = 1;
        break;
      case 'r':
        KernelOptions.enhancedExternals = 1;
        break;
      case 's':
        readInitFiles = 0;
        KernelOptions.readInitFiles = 0;
        break;
      case 'T':
        if (!ApplyTestLimits(v, buffer, size)) return 0;
        break;
      case 't':
        snprintf(InterfaceTemplate.prompt, sizeof InterfaceTemplate.prompt, "%s", "#-->");
        InterfaceTemplate.testMode = 1;
        InterfaceTemplate.prettyprint = 0;
        KernelOptions.printbytes = 0;
        InterfaceTemplate.status = 1;
        // The Java front end shows help in its own viewer, whatever the options.
        if (!IsJavaGui()) InterfaceTemplate.helpbrowser = 't';
        break;
      case 'u':
        break;
      case 'w':
        if (!InRange(v, 0, 4, &n)) return Fail(buffer, size, kMsgWarnLevel);
        InterfaceTemplate.warnlevel = n;
        break;
      case 'z': {
        // Everything gathered before -z goes; the kernel's own files (its
        // binaries, the library path as it stands now, the Java directory)
        // are entered instead.
        SecureOptionsSeen = true;
        std::string path = PathText;
        for (char &ch : path)
          if (ch == ';') ch = ',';
        SetSecureModeDefaults(path.c_str());
        break;
      }
      case 'V':
        if (ReadInteger(v, &n)) InterfaceTemplate.vWord = n;
        break;
      case 0:
        switch (longIndex) {
          case kStatus:
            if (!InRange(v, 0, 2, &n)) return Fail(buffer, size, kMsgStatus);
            InterfaceTemplate.status = n;
            break;
          case kSetsort:
            if (!InRange(v, 0, 8, &n)) return Fail(buffer, size, kMsgSetsort);
            KernelOptions.setsort = n;
            SelectSetOrder(n);
            break;
          case kHfloat:
            if (!InRange(v, 0, 1, &n)) return Fail(buffer, size, kMsgHfloat);
            KernelOptions.hfloat = n;
            break;
          case kMaxListAssign:
            if (!InRange(v, 0, 100, &n)) return Fail(buffer, size, kMsgMaxListAssign);
            KernelOptions.maxListAssign = n;
            break;
          case kGrid: {
            long long m = 0, count = 0;
            char separator = 0;
            if (v == nullptr || sscanf(v, "%lld%c%lld", &m, &separator, &count) != 3 || m <= 0 || m > count)
              return Fail(buffer, size, kMsgGridNode);
            KernelOptions.gridNode = m;
            KernelOptions.gridNodeCount = count;
            break;
          }
          case kInitCommitMem:
          case kInitReserveMem: {
            int64_t k, pages;
            if (!ReadInteger(v, &k) || k < 0 || !KilobytesToPages(k, &pages))
              return Fail(buffer, size, longIndex == kInitCommitMem ? kMsgCommitMem : kMsgReserveMem);
            break;
          }
          case kIdealMemUsage:
            if (!InRange(v, 1, 100, &n)) return Fail(buffer, size, kMsgIdealMem);
            KernelOptions.idealMemUsage = n;
            break;
          case kJavaMemLimit:
            if (!ReadInteger(v, &n) || n < 2048) return Fail(buffer, size, kMsgJavaMem);
            KernelOptions.limitjvmheap = 1;
            KernelOptions.jvmheaplimit = n;
            KernelOptions.jvmheapFixed = 1;
            break;
          case kLinkAddress: {
            // Dotted IPv4 only: a host name would be looked up at every start.
            in_addr address;
            if (v == nullptr || inet_pton(AF_INET, v, &address) != 1) return Fail(buffer, size, kMsgLinkAddress);
            SetLinkBindAddress(address.s_addr);
            break;
          }
          case kKeepDebugInfo:
            keepDebug = true;
            stripDebug = false;
            break;
          case kStripDebugInfo:
            stripDebug = true;
            keepDebug = false;
            break;
          case kSecureRead:
          case kSecureNoread:
          case kSecureReadspec:
          case kSecureWrite:
          case kSecureNowrite:
          case kSecureWritespec:
          case kSecureExtcall:
          case kSecureNoextcall:
          case kSecureExtcallspec:
            SecureOptionsSeen = true;
            if (v != nullptr) AddSecureOption(longIndex, v);
            break;
          case kSecureSyscall:
            SecureOptionsSeen = true;
            SetStartupSyscallEnabled(v == nullptr || strcmp(v, "enable") == 0);
            break;
          case kSecureMode:
            SecureOptionsSeen = true;
            SecureModeRequested = (v != nullptr && strcmp(v, "disable") == 0) ? 0 : 1;
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  if (keepDebug)
    KernelOptions.keepdebuginfo = 1;
  else if (stripDebug)
    KernelOptions.keepdebuginfo = 0;
  else if (InterfaceTemplate.testMode || getenv("TESTERTMP") != nullptr)
    KernelOptions.keepdebuginfo = 0;
  KeepDebugInfo = KernelOptions.keepdebuginfo;
  SaveCommandLineArguments(argc, argv);
  if (SecureOptionsSeen) {
    for (const CommandLineItem &item : Items)
      if (item.kind == 'i') AddSecureRead(item.text);
    SetStartupSecureMode(SecureModeRequested != 0);
  }
  EndSecurityOptionPhase();
  SetLibraryPathText(PathText.c_str());
  if (!logPath.empty()) {
    if (StartupSecureModeValue() == 1 && !CheckStartupWriteAccess(logPath.c_str())) {
      std::string text = std::string("kovra: permission denied: no write access (") + logPath + ")";
      return Fail(buffer, size, text.c_str());
    }
    if (OpenLibraryLoadLog(logPath.c_str()) < 0) return Fail(buffer, size, kMsgLogFile);
  }
  return 1;
}
