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

size_t BestMatch(const std::vector<std::string> &list, const std::string &path) {
  size_t best = 0;
  for (const std::string &entry : list) best = std::max(best, MatchLength(entry, path));
  return best;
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
