// Secure mode in its least form: the on switch, the system-call switch and the
// readable and non-readable path lists, with the read check over them. Paths
// are compared in their resolved form (symbolic links, "." and ".." taken
// out), so a relative or roundabout spelling cannot slip past a list entry.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/io.h"

namespace {

struct SecuritySettings {
  bool SECURE_MODE = false;
  // -1 until set: secure mode then closes the system-call gate.
  int SECURE_SYSCALL_ENABLED = -1;
  std::vector<std::string> readList;    // resolved paths
  std::vector<std::string> noreadList;  // resolved paths
  std::vector<std::string> extcallList;    // resolved paths, "dir/*" kept as written after dir
  std::vector<std::string> noextcallList;  // resolved paths
};

std::mutex SettingsMutex;
SecuritySettings Settings;

// The absolute path with links resolved. For a file that does not exist the
// longest existing prefix is resolved and the rest appended as written, so
// that a name below a listed directory still matches it.
std::string ResolveAccessPath(const char *path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) return resolved;
  std::string text = path;
  if (text.empty() || text[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    text = std::string(cwd) + "/" + text;
  }
  std::string rest;
  while (true) {
    size_t cut = text.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    rest = text.substr(cut) + rest;
    text.erase(cut);
    if (text.empty()) return rest;
    if (realpath(text.c_str(), resolved) != nullptr) return std::string(resolved) + rest;
  }
}

// Length of the entry when it covers the path (the entry itself or anything
// below it), else 0.
size_t MatchLength(const std::string &entry, const std::string &path) {
  if (entry.empty() || path.compare(0, entry.size(), entry) != 0) return 0;
  if (path.size() == entry.size() || entry == "/" || path[entry.size()] == '/') return entry.size();
  return 0;
}

// A "dir/*" entry covers the directory and its direct children; it counts
// as a little less specific than the directory itself.
size_t MatchChildren(const std::string &entry, const std::string &path) {
  std::string directory = entry.substr(0, entry.size() - 2);
  if (path == directory) return 2 * directory.size();
  if (path.compare(0, directory.size(), directory) != 0 || path.size() <= directory.size() ||
      path[directory.size()] != '/' || path.find('/', directory.size() + 1) != std::string::npos)
    return 0;
  return 2 * directory.size();
}

bool IsChildrenEntry(const std::string &entry) {
  return entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "/*") == 0;
}

// Scores are twice the matched length, one less for a "dir/*" entry, so
// that an exact entry of the same length wins.
size_t BestMatch(const std::vector<std::string> &list, const std::string &path, bool children = false) {
  size_t best = 0;
  for (const std::string &entry : list) {
    bool wide = children && IsChildrenEntry(entry);
    size_t score = wide ? MatchChildren(entry, path) : 2 * MatchLength(entry, path);
    if (score > 0 && wide) score--;
    best = std::max(best, score);
  }
  return best;
}

std::string ResolveListEntry(const char *path) {
  std::string text = path;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/*") == 0) {
    std::string directory = ResolveAccessPath(text.substr(0, text.size() - 2).c_str());
    return directory.empty() ? directory : directory + "/*";
  }
  return ResolveAccessPath(path);
}

bool CopyToBuffer(const std::string &text, char *buffer, size_t size) {
  if (size == 0) return false;
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool SecureModeOn() {
  std::lock_guard<std::mutex> hold(SettingsMutex);
  return Settings.SECURE_MODE;
}

void SetSecureMode(int on) {
  std::lock_guard<std::mutex> hold(SettingsMutex);
  Settings.SECURE_MODE = on != 0;
}

void SetSecureSyscallEnabled(int on) {
  std::lock_guard<std::mutex> hold(SettingsMutex);
  Settings.SECURE_SYSCALL_ENABLED = on != 0 ? 1 : 0;
}

void AddSecureReadPath(const char *path, int allow) {
  std::string resolved = ResolveAccessPath(path);
  if (resolved.empty()) return;
  std::lock_guard<std::mutex> hold(SettingsMutex);
  (allow ? Settings.readList : Settings.noreadList).push_back(resolved);
}

void AddSecureExtcallPath(const char *path, int allow) {
  std::string resolved = ResolveListEntry(path);
  if (resolved.empty()) return;
  std::lock_guard<std::mutex> hold(SettingsMutex);
  (allow ? Settings.extcallList : Settings.noextcallList).push_back(resolved);
}

int FindOnExtcallSearchPath(const char *name, char *buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string path;
  std::vector<std::string> allowList, denyList;
  {
    std::lock_guard<std::mutex> hold(SettingsMutex);
    allowList = Settings.extcallList;
    denyList = Settings.noextcallList;
  }
  if (strchr(name, '/') != nullptr) {
    path = ResolveAccessPath(name);
  } else {
    // A bare name: the first listed place that holds it decides, latest entry first.
    for (auto entry = allowList.rbegin(); entry != allowList.rend() && path.empty(); ++entry) {
      std::string candidate;
      if (IsChildrenEntry(*entry)) {
        candidate = entry->substr(0, entry->size() - 1) + name;
      } else {
        size_t cut = entry->find_last_of('/');
        if (entry->compare(cut + 1, std::string::npos, name) != 0) continue;
        candidate = *entry;
      }
      if (access(candidate.c_str(), F_OK) != 0) continue;
      path = ResolveAccessPath(candidate.c_str());
      if (path.empty()) return 0;
    }
  }
  if (path.empty() || !CopyToBuffer(path, buffer, size)) return 0;
  size_t allow = BestMatch(allowList, path, true);
  size_t deny = BestMatch(denyList, path, true);
  return allow > deny ? 1 : 0;
}

void ResetSecuritySettings() {
  std::lock_guard<std::mutex> hold(SettingsMutex);
  Settings = SecuritySettings();
}

int CheckReadAccess(const char *file) {
  std::string path = ResolveAccessPath(file);
  if (path.empty()) return 0;
  std::lock_guard<std::mutex> hold(SettingsMutex);
  if (!Settings.SECURE_MODE) return 1;
  size_t allow = BestMatch(Settings.readList, path);
  size_t deny = BestMatch(Settings.noreadList, path);
  return allow > deny ? 1 : 0;
}

bool SystemCallsAllowed() {
  std::lock_guard<std::mutex> hold(SettingsMutex);
  return !Settings.SECURE_MODE || Settings.SECURE_SYSCALL_ENABLED == 1;
}
