// The access checks of secure mode: may this file be read or written, may
// this library be loaded, and which file a bare library name stands for.
// Every check resolves the name and every list entry again; nothing is
// cached. Names are resolved before they are weighed, so no spelling of a
// path (a symbolic link, "..", a relative name) reaches past what a list
// entry allows.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/security_internal.h"
#include "print/print.h"

namespace {

constexpr char kMsgFailedToResolve[] = "failed to resolve filename %1";
constexpr char kMsgFailedToResolveLibrary[] = "failed to resolve the file name %1";
constexpr char kMsgJavaResolve[] = "Failed to resolve filename %1%2%3";

// The absolute form of a path, without touching "." and ".." (the system
// resolves them below); a trailing "/" dropped.
bool Absolute(const char *path, std::string *abs) {
  if (path[0] == '/') {
    *abs = path;
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    *abs = cwd;
    if (abs->back() != '/') *abs += '/';
    *abs += path;
  }
  while (abs->size() > 1 && abs->back() == '/') abs->pop_back();
  return true;
}

bool Deliver(const std::string &text, char *out, size_t room) {
  if (text.size() + 1 > room) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The rest below an existing directory, its empty components dropped; false
// when it holds "." or "..": those would be read against names that do not
// exist yet.
bool CleanRest(const std::string &rest, std::string *out) {
  out->clear();
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) {
      if (!out->empty()) *out += '/';
      *out += part;
    }
    start = end + 1;
  }
  return true;
}

// The canonical text of a whole name into out (room bytes).
bool ResolveWhole(const char *path, char *out, size_t room) {
  if (path == nullptr || path[0] == '\0' || strlen(path) >= kAccessPathRoom || !IsValidUtf8(path)) return false;
  std::string abs;
  if (!Absolute(path, &abs)) return false;
  char resolved[PATH_MAX];
  if (GetLongPathNameUtf8(abs.c_str(), resolved, sizeof resolved) > 0) return Deliver(resolved, out, room);
  if (errno != ENOENT) return false;
  // The longest existing prefix, then the missing rest as written.
  size_t cut = abs.size();
  while (cut > 0) {
    cut = abs.rfind('/', cut - 1);
    if (cut == std::string::npos) return false;
    std::string prefix = cut == 0 ? "/" : abs.substr(0, cut);
    if (GetLongPathNameUtf8(prefix.c_str(), resolved, sizeof resolved) > 0) {
      std::string rest;
      if (!CleanRest(abs.substr(cut + 1), &rest)) return false;
      std::string base = resolved;
      if (base != "/") base += '/';
      // A first missing component that still has a directory entry is a
      // link to nowhere: what it names would be made elsewhere.
      std::string first = base + rest.substr(0, rest.find('/'));
      PathStat st;
      if (!rest.empty() && lstat(first.c_str(), &st) == 0) return false;
      return Deliver(rest.empty() ? std::string(resolved) : base + rest, out, room);
    }
    if (errno != ENOENT) return false;
  }
  return false;
}

bool IsWildcardTail(const char *tail) { return strcmp(tail, "*") == 0 || strcmp(tail, "...") == 0; }

std::string JoinTail(const std::string &dir, const std::string &tail) {
  return dir == "/" ? dir + tail : dir + "/" + tail;
}

// A list entry's canonical text; false when it cannot be resolved (deny:
// then its absolute textual form). An entry too long for any name a check
// accepts is never cut short, which could leave a wider entry ("/dir/*x"
// cut to "/dir/*") or a narrower one: it names nothing to allow, and a deny
// entry is matched whole as written.
bool ResolveEntry(const char *text, int deny, std::string *entry) {
  std::string t = text;
  if (!deny && t.size() >= kAccessPathRoom) return false;
  std::string dir = t, aside;
  char last = t.empty() ? 0 : t.back();
  size_t cut = t.rfind('/');
  if ((last == '*' || last == '.') && cut != std::string::npos) {
    dir = cut == 0 ? "/" : t.substr(0, cut);
    aside = t.substr(cut + 1);
  }
  char resolved[kAccessPathRoom];
  if (!dir.empty() && ResolveWhole(dir.c_str(), resolved, sizeof resolved)) {
    *entry = aside.empty() ? std::string(resolved) : JoinTail(resolved, aside);
    return deny || entry->size() < kAccessPathRoom;
  }
  if (!deny) return false;
  std::string abs;
  if (dir.empty() || !Absolute(dir.c_str(), &abs)) abs = dir;
  *entry = aside.empty() ? abs : JoinTail(abs, aside);
  return true;
}

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool EntryMatches(const std::string &e, const char *name) {
  size_t L = e.size(), n = strlen(name);
  if (L >= 4 && EndsWith(e, "/...")) {
    size_t d = L - 4;
    if (n >= d && strncmp(name, e.c_str(), d) == 0 && (n == d || name[d] == '/')) return true;
  }
  if (L >= 2 && EndsWith(e, "/*")) {
    size_t d = L - 2;
    if (n >= d && strncmp(name, e.c_str(), d) == 0 &&
        (n == d || (name[d] == '/' && strchr(name + d + 1, '/') == nullptr)))
      return true;
  }
  return e == name;
}

int Weigh(const char *resolved, int allowKind) {
  return WeighAccessLists(resolved, LoadList(allowKind), LoadList(allowKind + 1));
}

// A workbook file: the text after the last '.' is "kovra", in any case.
bool IsWorkbookName(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot != nullptr && strcasecmp(dot + 1, "kovra") == 0;
}

// The front end that keeps workbooks of its own may allow one.
int AskFrontEnd(const char *key, const char *name) {
  if (InterfaceKind != 3 && InterfaceKind != 6) return 0;
  DAG reply = InterfaceCallback(
      newFUNCTION(naminstall("INTERFACE_WORKBOOK"), new3(DagTypeBits(EXPSEQ), strinstall(key), strinstall(name))));
  if (IsType(reply, EXPSEQ) && DagLength(reply) == 2) reply = DagOp(reply, 1);
  return IsType(reply, NAME) && strcmp(DagText(reply), "true") == 0 ? 1 : 0;
}

// The restart's archive, readable and writable while it is written and read.
std::string TransientAccessPath;

int CheckAccess(const char *name, int allowKind, const char *warning, const char *workbookKey) {
  char resolved[kAccessPathRoom];
  if (!ResolveWhole(name, resolved, sizeof resolved)) {
    KernelWarning(2, warning, strinstall(name != nullptr ? name : ""));
    return 0;
  }
  if ((allowKind == kSecureReadList || allowKind == kSecureWriteList) && !TransientAccessPath.empty() &&
      TransientAccessPath == resolved)
    return 1;
  if (Security.specFailed[allowKind / 2]) return 0;
  if (Weigh(resolved, allowKind)) return 1;
  if (workbookKey != nullptr && IsWorkbookName(name)) return AskFrontEnd(workbookKey, name);
  return 0;
}

}  // namespace

void SetTransientAccessPath(const char *path) {
  char resolved[kAccessPathRoom];
  if (path == nullptr || !ResolveWhole(path, resolved, sizeof resolved))
    TransientAccessPath.clear();
  else
    TransientAccessPath = resolved;
}

char *ResolveAccessPath(const char *path, char *buffer) {
  if (path == nullptr || strlen(path) >= kAccessPathRoom) return nullptr;
  const char *slash = strrchr(path, '/');
  const char *tail = slash != nullptr ? slash + 1 : path;
  if (!IsWildcardTail(tail)) return ResolveWhole(path, buffer, kAccessPathRoom) ? buffer : nullptr;
  std::string dir = slash != nullptr ? std::string(path, slash + 1) : std::string(".");
  char resolved[kAccessPathRoom];
  if (!ResolveWhole(dir.c_str(), resolved, kAccessPathRoom - strlen(tail) - 1)) return nullptr;
  return Deliver(JoinTail(resolved, tail), buffer, kAccessPathRoom) ? buffer : nullptr;
}

int WeighAccessLists(const char *resolved, DAG allowList, DAG denyList) {
  DAG allow = FindBestListMatch(resolved, allowList, 0);
  if (allow == nullptr) return 0;
  DAG deny = FindBestListMatch(resolved, denyList, 1);
  return deny == nullptr || SecurityEntryScore(DagText(allow)) > SecurityEntryScore(DagText(deny)) ? 1 : 0;
}

double SecurityEntryScore(const char *entry) {
  size_t L = strlen(entry);
  if (L > 0 && entry[L - 1] == '*') return double(L) - 0.3;
  if (L >= 4 && strcmp(entry + L - 4, "/...") == 0) return double(L) - 2.5;
  return double(L);
}

DAG FindBestListMatch(const char *name, DAG list, int deny) {
  if (list == nullptr || name == nullptr) return nullptr;
  Word n = IsType(list, EXPSEQ) ? DagLength(list) - 1 : 1;
  std::string best;
  double bestScore = 0;
  bool found = false;
  for (Word i = n; i >= 1; i--) {
    const char *text = SecurityText(IsType(list, EXPSEQ) ? DagOp(list, i) : list);
    if (text == nullptr || text[0] == '\0') continue;
    std::string entry;
    if (!ResolveEntry(text, deny, &entry)) continue;
    double score = SecurityEntryScore(entry.c_str());
    if (found && bestScore > score) continue;
    if (!EntryMatches(entry, name)) continue;
    best = entry;
    bestScore = score;
    found = true;
  }
  return found ? strinstall(best.c_str()) : nullptr;
}

int CheckReadAccess(const char *file) { return CheckAccess(file, kSecureReadList, kMsgFailedToResolve, "read_access"); }

int CheckWriteAccess(const char *file) {
  return CheckAccess(file, kSecureWriteList, kMsgFailedToResolve, "write_access");
}

int CheckExtcallAccess(const char *file) {
  return CheckAccess(file, kSecureExtcallList, kMsgFailedToResolveLibrary, nullptr);
}

int FindOnExtcallSearchPath(const char *name, char *buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (name == nullptr) return 0;
  if (strchr(name, '/') != nullptr) {
    if (!ResolveWhole(name, buffer, size)) {
      buffer[0] = '\0';
      return 0;
    }
  } else {
    DAG list = LoadList(kSecureExtcallList);
    if (list == nullptr) return 0;
    Word n = IsType(list, EXPSEQ) ? DagLength(list) - 1 : 1;
    bool found = false;
    for (Word i = n; i >= 1 && !found; i--) {
      const char *text = SecurityText(IsType(list, EXPSEQ) ? DagOp(list, i) : list);
      if (text == nullptr) continue;
      std::string entry = text, candidate;
      if (EndsWith(entry, "/*")) {
        if (entry.size() + strlen(name) + 1 > size) return 0;
        candidate = entry.substr(0, entry.size() - 1) + name;
      } else {
        size_t cut = entry.rfind('/');
        if (entry.compare(cut == std::string::npos ? 0 : cut + 1, std::string::npos, name) != 0) continue;
        candidate = entry;
      }
      PathStat st;
      if (StatPathUtf8(candidate.c_str(), &st) != 0) continue;
      if (!ResolveWhole(candidate.c_str(), buffer, size)) {
        buffer[0] = '\0';
        return 0;
      }
      found = true;
    }
    if (!found) return 0;
  }
  if (Security.specFailed[kSecureExtcallList / 2]) return 0;
  return Weigh(buffer, kSecureExtcallList);
}

int CheckJavaFileAccess(DAG className, DAG method, DAG call, int raise) {
  struct JavaMethod {
    const char *cls;
    const char *method;
    int files;     // how many arguments name files
    bool inDirectory;  // argument 1 is qualified inside the directory of argument 2
  };
  static const JavaMethod kMethods[] = {
      {"com.oxbane.mathlib.xmltools.XMLTools", "parseFileInternal", 1, false},
      {"com.oxbane.mathlib.xmltools.XMLTools", "parseFileImpl", 1, true},
      {"com.oxbane.mathlib.worksheet.WorksheetComparator", "compareFiles", 2, false},
      {"com.oxbane.mathlib.worksheet.WorksheetComparator", "compareDocuments", 2, false},
      {"com.oxbane.mathlib.worksheet.WorksheetComparator", "processFile", 1, false},
      {"com.oxbane.mathlib.worksheet.Worksheet", "readFileImpl", 1, true},
      {"com.oxbane.mathlib.worksheet.Worksheet", "loadFromFile", 1, false},
      {"com.oxbane.mathlib.worksheet.Worksheet", "processFile", 1, false},
  };
  const char *cls = SecurityText(className), *m = SecurityText(method);
  if (cls == nullptr || m == nullptr || !IsType(call, FUNCTION)) return 0;
  const JavaMethod *row = nullptr;
  for (const JavaMethod &r : kMethods)
    if (strcmp(r.cls, cls) == 0 && strcmp(r.method, m) == 0) row = &r;
  if (row == nullptr) return 0;
  DAG args = DagOp(call, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 5 || !IsType(DagOp(args, 4), LIST)) return 0;
  DAG list = DagOp(DagOp(args, 4), 1);
  Word count = IsType(list, EXPSEQ) ? DagLength(list) - 1 : 1;
  auto element = [&](Word i) -> DAG { return i > count ? nullptr : IsType(list, EXPSEQ) ? DagOp(list, i) : list; };
  DAG first = element(1), second = element(2);
  // Arguments that are not strings name no file the kernel knows of.
  if (!IsType(first, STRING)) return 0;
  if (row->inDirectory) {
    if (!IsType(second, STRING)) return 0;
    char qualified[kAccessPathRoom];
    if (QualifyFileNameIn(DagText(second), DagText(first), 0, qualified, sizeof qualified) != 0) {
      if (raise) KernelException(kMsgJavaResolve, second, strinstall("/"), first);
      return 0;
    }
    if (!CheckReadAccess(qualified) && raise) KernelException(kMsgNoReadAccess, strinstall(qualified));
    return 0;
  }
  if (!CheckReadAccess(DagText(first)) && raise) KernelException(kMsgNoReadAccess, first);
  if (row->files == 2 && IsType(second, STRING) && !CheckReadAccess(DagText(second)) && raise)
    KernelException(kMsgNoReadAccess, second);
  return 0;
}
