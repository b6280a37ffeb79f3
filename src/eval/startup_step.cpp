// The start step of the first top-level statement (INTERFACE_START, the
// options and interface variables a restart keeps, the front end's kind),
// the initialisation files with the help path and the command-line items,
// and the start-up directory and data directory.
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "link/grid.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "tools/debug.h"

static const char kLogoText[] = "Kovra 2022.0 (X86 64 LINUX)";
static const char kInitFileName[] = "kovra.ini";
static const char kUserDirectoryKey[] = "UserDirectory=";
constexpr size_t kLogonNameLimit = 80;

DAG ReadSourceFile(const char *path, int flags, int show);

static DAG Request(const char *name, DAG arguments) {
  return Simplify(newFUNCTION(naminstall(name), arguments), 1, CurrentThreadState());
}

// Asks the front end which kind it is: the version text it answers with
// names its kind.
static void QueryInterfaceKind(_ThreadLocalData *state) {
  DAG reply = SendToInnermost(Request("INTERFACE_GET", new2(DagTypeBits(EXPSEQ), naminstall("version"))), state);
  IFVars *vars = CurrentIFVars();
  DetectInterfaceKind(reply, &vars->helpbrowser);
  InterfaceTemplate.helpbrowser = vars->helpbrowser;
}

void RunStartStep(DAG statement, _ThreadLocalData *state) {
  bool protect = IsNode(statement);
  if (protect) ProtectFromGC(statement);
  SendToInnermost(Request("INTERFACE_START", EmptyExpseq), state);
  InterfaceCallback(NewTraceMessage(kTraceKindBanner, strinstall(kLogoText)));
  RecordRestartOptions();
  QueryInterfaceKind(state);
  RecordInterfaceVariables();
  if (KernelOptions.gridNode > 0) InitGridWorker(KernelOptions.gridNode - 1, KernelOptions.gridNodeCount);
  ReadInitializationFiles(state);
  if (protect) AllowGC(statement);
}

// ---------------------------------------------------------------------------
// Initialisation files
// ---------------------------------------------------------------------------

static std::string LogonName() {
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  std::string name = "Unknown";
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && pw.pw_name != nullptr)
    name = pw.pw_name;
  if (name.size() > kLogonNameLimit) name.resize(kLogonNameLimit);
  return name;
}

static std::string JoinPath(const std::string &a, const char *b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

static std::string NormalisedPath(const std::string &path) {
  char resolved[PATH_MAX + 1];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

// An initialisation file runs the code of whoever can write it: it is read
// only when it is a regular file owned by the user or by root and writable
// by nobody else, and when secure mode lets it be read. The file checked is
// the file read: it is opened once, checked on its descriptor, and read
// through that descriptor.
static bool IsTrustedInitFile(int fd, const std::string &path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  if (SecureModeOn() && !CheckReadAccess(path.c_str())) return false;
  return true;
}

// Reads one file at top level; true when it counts as read. With `same` set,
// a file whose resolved path is that text is passed over (not read); a file
// that cannot be opened is not read either, so only an opened one needs its
// path resolved.
static bool ReadInitFile(const std::string &path, const std::string *same = nullptr) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (same != nullptr && NormalisedPath(path) == *same) {
    close(fd);
    return false;
  }
  bool trusted = IsTrustedInitFile(fd, path);
  int code = 1;
  if (trusted) {
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    code = RunTrapped([&] { ReadSourceFile(opened.c_str(), 2, 1); });
  }
  close(fd);
  return trusted && (code == 0 || code == kJumpError);
}

static std::string UserDirectoryFromSystemFile() {
  std::ifstream in(JoinPath(GetStartupDir(), "kovrasys.ini"));
  if (!in) return "";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, strlen(kUserDirectoryKey), kUserDirectoryKey) != 0) continue;
    std::string rest = line.substr(strlen(kUserDirectoryKey));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' || rest.back() == '\n'))
      rest.pop_back();
    return rest;
  }
  return "";
}

static void ReadInitFiles() {
  std::string system = JoinPath(LibDirectoryText(), kInitFileName);
  // A path that does not exist resolves to itself.
  std::string normalisedSystem = access(system.c_str(), F_OK) == 0 ? NormalisedPath(system) : system;
  bool read = ReadInitFile(system);
  std::string root = GetInstallRoot();
  std::string candidates[7];
  int count = 0;
  candidates[count++] = JoinPath(JoinPath(root, "lib"), kInitFileName);
  candidates[count++] = kInitFileName;
  candidates[count++] = JoinPath(JoinPath(root, "Users"), kInitFileName);
  std::string profile = UserProfileDirectory();
  if (!profile.empty()) candidates[count++] = JoinPath(profile, kInitFileName);
  candidates[count++] = JoinPath(JoinPath(root, LogonName().c_str()), kInitFileName);
  std::string userDirectory = UserDirectoryFromSystemFile();
  if (!userDirectory.empty()) candidates[count++] = JoinPath(JoinPath(userDirectory, LogonName().c_str()), kInitFileName);
  bool userRead = false;
  for (int i = 0; i < count && !userRead; i++) userRead = ReadInitFile(candidates[i], &normalisedSystem);
  if (!read && !userRead) KernelOptions.readInitFiles = 0;
}

static void RunCommandLineItems(_ThreadLocalData *state) {
  for (int i = 0; i < CommandLineItemCount(); i++) {
    CommandLineItem item = CommandLineItemAt(i);
    if (item.kind == 'i') {
      ReadSourceFile(item.text, 2, 1);
    } else {
      DAG statement = ParseString(item.text, 1, nullptr, 0);
      if (statement == nullptr || statement == EmptyExpseq) continue;
      statement = ApplyAliases(statement);
      StatementResult result = {0, nullptr};
      ExecuteStatementNested(&result, statement, kInitFileStatementFlags, state);
    }
  }
}

void ReadInitializationFiles(_ThreadLocalData *state) {
  if (!InitFilesPending) return;
  InitFilesPending = 0;
  // At the first start the values were recorded a moment ago: setting them
  // again changes nothing, except that a value its own setter refuses (a file
  // limit below 50 on a machine that allows few files) would be reported.
  if (RestartCount > 0) {
    RestoreRestartOptions();
    RestoreInterfaceVariables();
  }
  ResetSimplifierState();
  SetUpHelpPath();
  if (KernelOptions.readInitFiles) ReadInitFiles();
  RunCommandLineItems(state);
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

static std::string StartupDirectoryText;

void SetStartupDir(const char *path) {
  std::string p = path != nullptr ? path : "";
  size_t slash = p.find_last_of("/\\");
  StartupDirectoryText = (slash != std::string::npos && slash > 0) ? p.substr(0, slash) : "";
}

const char *StartupDirFromProgramPath() { return StartupDirectoryText.c_str(); }

char *GetDataDirectory(char *buffer, size_t size) {
  snprintf(buffer, size, "%s/data", GetInstallRoot());
  return buffer;
}
