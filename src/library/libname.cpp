// libname: validating a new value, opening each entry as a repository (a
// directory's archives ordered by priority, then path), the companion help
// database of an archive, and the sweep of records no longer listed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "library/repository.h"

namespace {

constexpr char kMsgCannotUnassign[] = "cannot unassign libname";
constexpr char kMsgTooLong[] = "library file name would be longer than %1 characters";
constexpr char kMsgBadComponent[] = "invalid libname component, %1";
constexpr char kMsgBadValue[] = "invalid libname value, %1";
constexpr char kMsgBadFileName[] = "invalid file name %1";
constexpr char kMsgStartupNoReadAccess[] = "permission denied: no read access ";
constexpr char kMsgRestartNoReadAccess[] = "no read access (%1)";
constexpr char kMsgCannotCloseListing[] = "cannot close file handle";
constexpr size_t kLongestComponent = 248;
constexpr size_t kLongestPath = 260;

bool HasExtension(const std::string &path, const char *ext) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(path.c_str() + dot + 1, ext) == 0;
}

bool IsLibraryFileName(const std::string &name) {
  return HasExtension(name, "kla") || HasExtension(name, "lib") || HasExtension(name, "help") ||
         HasExtension(name, "kovra");
}

// A record of the path: the registered one re-validated together with the
// records chained after it, else a new one classified; null when the file is
// no repository.
RepositoryRecord *FindOrClassify(const std::string &path) {
  RepositoryRecord *r = FindRepository(path);
  if (r != nullptr && r->kind != kRepositoryDirectory) {
    RevalidateRepositoryChain(r);
    RepositoryRecord *again = FindRepository(path);
    if (again == r) return r;
  }
  RepositoryRecord *record = NewRepositoryRecord(path);
  uint8_t area[kArchiveNameListBytes];
  if (!ClassifyArchiveFile(path.c_str(), record, area)) {
    FreeRepositoryRecord(record);
    return nullptr;
  }
  record->listed = true;
  InstallHeaderNames(record, area);
  return record;
}

void Register(RepositoryRecord *record) {
  RepositoryRecord *existing = FindRepository(record->path);
  if (existing == record) {
    record->listed = true;
    return;
  }
  if (existing != nullptr) {
    existing->listed = true;
    FreeRepositoryRecord(record);
    return;
  }
  record->listed = true;
  AppendRepository(record);
}

bool CompareRepositoryOrder(const RepositoryRecord *a, const RepositoryRecord *b) {
  if (a->priority != b->priority) return a->priority > b->priority;
  return a->path < b->path;
}

// The secure-mode read check of a libname entry: at start-up the plain
// message (the path's "%" doubled, never read as a placeholder), during a
// restart a warning and no record (false), otherwise an error.
bool CheckReadable(const std::string &path) {
  if (!SecureModeOn() || CheckReadAccess(path.c_str())) return true;
  if (StartupFlag == 1) {
    std::string quoted;
    for (char c : path.substr(0, 296)) {
      quoted += c;
      if (c == '%') quoted += '%';
    }
    KernelException((kMsgStartupNoReadAccess + quoted).c_str());
  }
  if (StartupFlag == 2) {
    KernelWarning(1, kMsgRestartNoReadAccess, strinstall(path.c_str()));
    return false;
  }
  KernelException(kMsgNoReadAccess, strinstall(path.c_str()));
}

DAG ComponentString(DAG element, bool sequence) {
  if (!IsType(element, STRING) && !IsType(element, NAME)) {
    if (sequence) KernelException(kMsgBadComponent, element);
    KernelException(kMsgBadValue, element);
  }
  if (strlen(DagText(element)) > kLongestComponent) KernelException(kMsgTooLong, ImmediateInt(258));
  return IsType(element, NAME) ? strinstall(DagText(element)) : element;
}

std::string ParentOf(const std::string &text) {
  size_t slash = text.find_last_of("/\\");
  if (slash == std::string::npos || slash == 0) return text;
  return text.substr(0, slash);
}

}  // namespace

RepositoryRecord *ScanLibraryDirectory(const char *directory, int lock) {
  return RunLocked<MutexRegion>(RepositoryLock, [&]() -> RepositoryRecord * {
    (void)lock;
    std::string dir = directory;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return nullptr;
    RepositoryRecord *entry = FindRepository(dir);
    if (entry != nullptr && entry->kind != kRepositoryDirectory) entry = nullptr;
    std::vector<RepositoryRecord *> children;
    if (entry != nullptr) {
      LoadRepositoryIndexes(&entry->firstChild);
      for (RepositoryRecord *c = entry->firstChild; c != nullptr; c = c->next) children.push_back(c);
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) names.push_back(e->d_name);
    if (closedir(d) != 0) KernelException(kMsgCannotCloseListing);
    for (const std::string &name : names) {
      if (!IsLibraryFileName(name)) continue;
      std::string full = dir + "/" + name;
      // Refused files are skipped at start-up and during a restart.
      if (SecureModeOn() && !CheckReadAccess(full.c_str())) {
        if (StartupFlag != 0) continue;
        KernelException(kMsgNoReadAccess, strinstall(full.c_str()));
      }
      if (IsDirectoryPath(full.c_str())) continue;
      auto same = std::find_if(children.begin(), children.end(),
                               [&](RepositoryRecord *c) { return SameLibraryPath(c->path, full); });
      if (same != children.end()) {
        (*same)->listed = true;
        continue;
      }
      RepositoryRecord *record = NewRepositoryRecord(full);
      uint8_t area[kArchiveNameListBytes];
      if (!ClassifyArchiveFile(full.c_str(), record, area)) {
        FreeRepositoryRecord(record);
        continue;
      }
      record->listed = true;
      InstallHeaderNames(record, area);
      children.push_back(record);
    }
    if (children.empty()) {
      if (entry != nullptr) {
        entry->firstChild = nullptr;
        UnlinkRepository(entry);
      }
      return nullptr;
    }
    if (entry == nullptr) {
      entry = NewRepositoryRecord(dir);
      entry->kind = kRepositoryDirectory;
      AppendRepository(entry);
    }
    entry->listed = true;
    std::stable_sort(children.begin(), children.end(), CompareRepositoryOrder);
    for (size_t i = 0; i < children.size(); i++) {
      children[i]->next = i + 1 < children.size() ? children[i + 1] : nullptr;
      children[i]->listed = true;
    }
    entry->firstChild = children[0];
    entry->childCount = children.size();
    return entry;
  });
}

RepositoryRecord *OpenRepository(const char *pathText, int lock) {
  char cwd[kCwdBufferBytes];
  std::string path = pathText;
  if (path == ".") {
    if (GetcwdUtf8(cwd, sizeof cwd) == nullptr) return nullptr;
    path = cwd;
  }
  if (!CheckReadable(path)) return nullptr;
  if (!IsAbsolutePath(path.c_str()) && path != "this://" && GetcwdUtf8(cwd, sizeof cwd) != nullptr) {
    if (strlen(cwd) + path.size() + 1 > kLongestPath) KernelException(kMsgBadFileName, strinstall(path.c_str()));
    path = std::string(cwd) + "/" + path;
  }
  if (IsDirectoryPath(path.c_str())) return ScanLibraryDirectory(path.c_str(), lock);
  return RunLocked<MutexRegion>(RepositoryLock, [&]() -> RepositoryRecord * {
    RepositoryRecord *main = FindOrClassify(path);
    if (main == nullptr) return nullptr;
    RepositoryRecord *companion = nullptr;
    // The companion: the help database beside an archive, or the archive
    // (".kla", else ".lib") beside a help database; a missing one is no error.
    if (HasExtension(path, "kla") || HasExtension(path, "lib")) {
      companion = FindOrClassify(path.substr(0, path.size() - 4) + ".help");
    } else if (HasExtension(path, "help")) {
      std::string archive = path.substr(0, path.size() - 5) + ".kla";
      if (FILE *f = FopenPathUtf8(archive.c_str(), "r")) fclose(f);
      else archive = path.substr(0, path.size() - 5) + ".lib";
      companion = FindOrClassify(archive);
    }
    Register(main);
    if (companion != nullptr) Register(companion);
    return FindRepository(path);
  });
}

DAG refresh_libname(DAG value, int sweep) {
  DAG libname = naminstall("libname");
  if (value == libname) KernelException(kMsgCannotUnassign);
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    if (sweep) {
      for (size_t i = 0; i < RepositoryCount(); i++) {
        RepositoryRecord *r = RepositoryAt(i);
        if (r->kind != kRepositoryDirectory) r->listed = false;
        for (RepositoryRecord *c = r->firstChild; c != nullptr; c = c->next) c->listed = false;
      }
    }
    if (IsType(value, STRING) || IsType(value, NAME)) {
      value = ComponentString(value, false);
      OpenRepository(DagText(value), 0);
    } else if (IsType(value, EXPSEQ)) {
      Word n = DagLength(value) - 1;
      DAG original = value;
      DAG seq = NewExpseqOf(0);
      for (Word i = 1; i <= n; i++) seq = Append2(seq, ComponentString(DagOp(original, i), true));
      value = n > 0 ? seq : original;
      for (Word i = 1; i <= n; i++) {
        std::string text = DagText(DagOp(value, i));
        std::string key = IsDirectoryPath(text.c_str()) ? text : ParentOf(text);
        bool seen = false;
        for (Word j = 1; j < i && !seen; j++) seen = key == DagText(DagOp(value, j));
        if (i == 1 || !seen) OpenRepository(text.c_str(), 0);
      }
    } else {
      KernelException(kMsgBadValue, value);
    }
    if (sweep) SweepUnlistedRepositories();
  });
  // The next use of a name without a value searches the new path.
  ListGlobalNames(5, nullptr);
  if (libname[0] & kNameThreadLocalBit) SetThreadLocalValue(libname, value);
  else DagOp(libname, 1) = value;
  // The front end's help path follows the library path.
  SetUpHelpPath();
  return value;
}

DAG CurrentLibname() {
  DAG libname = naminstall("libname");
  return (libname[0] & kNameThreadLocalBit) ? GetNameValue(libname) : DagOp(libname, 1);
}
