// The iolib operations on the process environment and on directories: the
// current directory (27), environment and registry values (28, 49), making and
// removing directories (29, 30), the directory test (32), directory listings
// (33), file status (46) and the temporary directory (48). None of them uses
// the descriptor table. This build has no registry: its lookups answer NULL
// after checking the root key's name.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "numbers/numbers.h"
#include "library/repository.h"
#include "platform/workbook_library.h"

using namespace iolib;

namespace {

constexpr char kMsgNoCurrentDirectory[] = "could not determine current directory";
constexpr char kMsgDirectoryName[] = "string or name expected for directory";
constexpr char kMsgGetenvMissing[] = "getenv uses a 1st argument, var (of type {string, name}), which is missing";
constexpr char kMsgGetenvType[] =
    "invalid input: getenv expects its 1st argument to be of type {string,name}, but received %1";
constexpr char kMsgRegistryRoot[] = "unrecognized registry key handle, %1";
constexpr char kMsgEnvironmentExpected[] = "an environment variable name or registry entry expected, %1 received";
constexpr char kMsgSetenvMissing[] =
    "invalid input: setenv uses a 1st argument, var (of type string=string), which is missing";
constexpr char kMsgSetenvTooMany[] =
    "invalid input: too many arguments passed to setenv; only 1 argument expected, but got second argument %1";
constexpr char kMsgSetenvType[] =
    "invalid input: setenv expects its 1st argument to be of type string = string, but received %1";
constexpr char kMsgSetenvFailed[] = "setenv failed";
constexpr char kMsgFileNameExpected[] = "file name expected";
constexpr char kWorkbookPrefix[] = "kovra://";
constexpr char kOpenWorkbookPrefix[] = "this://";

const char *const kRegistryRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                      "HKEY_DYN_DATA"};

// Variables that steer the commands secure mode may still let run: without
// system calls enabled the language may not set them.
bool IsSteeringVariable(const char *name) {
  return strcmp(name, "PATH") == 0 || strncmp(name, "LD_", 3) == 0 || strncmp(name, "PYTHON", 6) == 0 ||
         strncmp(name, "KOVRA", 5) == 0;
}

bool HasPrefix(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

DAG Truth(bool value) { return naminstall(value ? "true" : "false"); }

std::string CurrentDirectory() {
  char buffer[kCwdBufferBytes];
  if (GetcwdUtf8(buffer, sizeof buffer) == nullptr) KernelException(kMsgNoCurrentDirectory);
  return buffer;
}

// The one argument of 29, 30 and 33: a STRING or NAME.
DAG DirectoryArgument(DAG args) {
  if (ArgumentCount(args) != 1 || !IsText(Argument(args, 1))) KernelException(kMsgDirectoryName);
  return Argument(args, 1);
}

void RequireWriteAccess(DAG path) {
  if (SecureModeOn() && !CheckWriteAccess(DagText(path))) KernelException(kMsgNoWriteAccess, path);
}

// A workbook address is checked by its workbook file.
void RequireReadAccess(DAG path) {
  if (SecureModeOn() && !CheckReadAccess(AccessPathOf(DagText(path)).c_str())) KernelException(kMsgNoReadAccess, path);
}

// A workbook folder that the workbook library does not know.
[[noreturn]] void RaiseNoWorkbookMember(DAG address) { RaiseFileError(-1, address, 1, ENOENT); }

}  // namespace

DAG IolibCurrentDir(DAG args) {
  std::string before = CurrentDirectory();
  bool gate = SecureModeOn() && !SecureSyscallEnabled();
  if (gate && !CheckReadAccess(before.c_str())) KernelException(kMsgSystemCallsDisabled);
  DAG answer = strinstall(before.c_str());
  if (ArgumentCount(args) == 0) return answer;
  if (gate) KernelException(kMsgSystemCallsDisabled);
  DAG directory = Argument(args, 1);
  if (!IsText(directory)) KernelException(kMsgDirectoryName);
  if (ChdirUtf8(DagText(directory)) != 0) RaiseFileError(-1, directory, 1, errno);
  DAG after = strinstall(CurrentDirectory().c_str());
  InterfaceCallback(FrontEndCall("INTERFACE_SYSTEM", Sequence(naminstall("currentdir"), after)));
  InterfaceCallback(FrontEndCall("INTERFACE_SET", Sequence(naminstall("currentdir"), after)));
  // Only setasdefault makes the directory the one a restart returns to.
  if (ArgumentCount(args) >= 2 && IsType(Argument(args, 2), NAME) && TextIs(Argument(args, 2), "setasdefault"))
    UpdateRecordedCurrentDir(DagText(directory));
  return answer;
}

DAG IolibGetEnv(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n == 0) KernelException(kMsgGetenvMissing);
  DAG first = Argument(args, 1);
  if (n == 1) {
    if (!IsText(first)) KernelException(kMsgGetenvType, first);
    char *value = GetenvUtf8(DagText(first));
    if (value == nullptr) return EmptyExpseq;
    DAG answer = strinstall(value);
    free(value);
    return answer;
  }
  DAG rest = NewExpseqOf(0);
  for (int64_t i = 1; i <= n; i++) rest = Append2(rest, Argument(args, i));
  bool registry = n == 2 && IsType(Argument(args, 2), NAME) && TextIs(Argument(args, 2), "registry") &&
                  IsType(first, LIST) && DagLength(DagOp(first, 1)) == 4;
  if (!registry) KernelException(kMsgEnvironmentExpected, rest);
  DAG entry = DagOp(first, 1);
  DAG root = DagOp(entry, 1);
  if (!IsText(DagOp(entry, 2)) || !IsText(DagOp(entry, 3))) KernelException(kMsgEnvironmentExpected, rest);
  if (!IsInteger(root)) {
    bool known = false;
    for (const char *name : kRegistryRoots) known = known || TextIs(root, name);
    if (!known) KernelException(kMsgRegistryRoot, root);
  }
  // No registry here: no key opens.
  return EmptyExpseq;
}

DAG IolibSetEnv(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n == 0) KernelException(kMsgSetenvMissing);
  if (n >= 2) KernelException(kMsgSetenvTooMany, Argument(args, 2));
  DAG equation = Argument(args, 1);
  if (!IsType(equation, EQUATION) || !IsText(DagOp(equation, 1)) || !IsText(DagOp(equation, 2)))
    KernelException(kMsgSetenvType, equation);
  const char *name = DagText(DagOp(equation, 1));
  if (SecureModeOn() && !SecureSyscallEnabled() && IsSteeringVariable(name)) KernelException(kMsgSystemCallsDisabled);
  // A name holding "=" would set the variable named by its text up to the
  // "=" (past the check above): no such variable can be set.
  if (strchr(name, '=') != nullptr) KernelException(kMsgSetenvFailed);
  std::string assignment = std::string(name) + "=" + DagText(DagOp(equation, 2));
  if (PutenvUtf8(assignment.c_str()) != 0) KernelException(kMsgSetenvFailed);
  return EmptyExpseq;
}

DAG IolibMakeDir(DAG args) {
  DAG directory = DirectoryArgument(args);
  RequireWriteAccess(directory);
  std::string path = DagText(directory);
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (MkdirUtf8(path.c_str()) != 0) RaiseFileError(-1, directory, 1, errno);
  return EmptyExpseq;
}

DAG IolibRemoveDir(DAG args) {
  DAG directory = DirectoryArgument(args);
  RequireWriteAccess(directory);
  if (RmdirUtf8(DagText(directory)) != 0) RaiseFileError(-1, directory, 1, errno);
  return EmptyExpseq;
}

DAG IolibIsDir(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n != 1) RaiseArgumentCountError(naminstall("isdir"), 1, 1, n);
  std::string path = ResolveFileNameText(Argument(args, 1));
  if (SecureModeOn() && !CheckReadAccess(path.c_str())) return Truth(false);
  PathStatus status{};
  return Truth(GetPathStatus(path.c_str(), &status, 1) && status.directory);
}

DAG IolibListDir(DAG args) {
  DAG directory = DirectoryArgument(args);
  RequireReadAccess(directory);
  const char *text = DagText(directory);
  if (HasPrefix(text, kWorkbookPrefix) || HasPrefix(text, kOpenWorkbookPrefix)) {
    std::string address = HasPrefix(text, kWorkbookPrefix) ? std::string(text)
                          : std::string(kWorkbookPrefix) + DagText(WorkbookDatabase()) + (text + strlen(kOpenWorkbookPrefix));
    if (!ZivarIorkbook::Kovra::isDirectory(&WorkbookServiceTable, address.c_str()))
      RaiseNoWorkbookMember(strinstall(address.c_str()));
    return ZivarIorkbook::Kovra::listDirectory(&WorkbookServiceTable, address.c_str());
  }
  int64_t count = 0;
  char **names = ListDirectory(text, &count);
  if (names == nullptr) RaiseFileError(-1, directory, 1, errno);
  DAG items = NewExpseqOf(0);
  for (int64_t i = 0; i < count; i++) items = Append2(items, strinstall(names[i]));
  FreeDirectoryListing(names, count);
  return new2(DagTypeBits(LIST), items);
}

DAG IolibFileStatus(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n == 0) KernelException(kMsgFileNameExpected);
  if (n > 2 || (n == 2 && !(IsType(Argument(args, 2), NAME) && TextIs(Argument(args, 2), "true"))))
    KernelException(kMsgUnexpectedArguments);
  DAG file = Argument(args, 1);
  bool workbook = false, openWorkbook = false;
  std::string path, address;
  if (IsText(file) && HasPrefix(DagText(file), kWorkbookPrefix)) {
    char archive[kAccessPathRoom] = "", book[kAccessPathRoom] = "";
    SplitWorkbookUri(DagText(file), archive, book, nullptr, nullptr);
    if (book[0] == '\0') RaiseFileError(-1, file, 1, ENOENT);
    path = book;
    address = DagText(file);
    workbook = true;
  } else if (IsText(file) && HasPrefix(DagText(file), kOpenWorkbookPrefix)) {
    char full[kAccessPathRoom] = "";
    SplitWorkbookUri(DagText(file), nullptr, nullptr, nullptr, full);
    address = full;
    openWorkbook = true;
  } else {
    path = ResolveFileNameText(file);
  }
  PathStatus status{};
  if (!openWorkbook) {
    // The status of any path tells what it is: secure mode answers only for
    // what may be read.
    if (SecureModeOn() && !CheckReadAccess(path.c_str())) KernelException(kMsgNoReadAccess, strinstall(path.c_str()));
    if (!GetPathStatus(path.c_str(), &status, n == 2)) RaiseFileError(-1, strinstall(path.c_str()), 1, errno);
  }
  // A workbook folder is a directory by the workbook library's word.
  if (workbook || openWorkbook) status.directory = ZivarIorkbook::Kovra::isDirectory(&WorkbookServiceTable, address.c_str());
  DAG items = NewExpseqOf(0);
  items = Append2(items, Truth(status.readable));
  items = Append2(items, Truth(status.writable));
  items = Append2(items, Truth(status.executable));
  items = Append2(items, Truth(status.directory));
  items = Append2(items, Newint(status.modified));
  items = Append2(items, Newint(status.size));
  return new2(DagTypeBits(LIST), items);
}

DAG IolibTempDir(DAG) {
  const char *directory = getenv("TMPDIR");
  return strinstall(directory != nullptr && directory[0] != '\0' ? directory : "/tmp");
}
