// The stand-in for the workbook library's location resolver: kovra:// and
// this:// locations become local paths below the installation root and the
// workbook directory.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

constexpr char kKovraScheme[] = "kovra://";
constexpr char kThisScheme[] = "this://";

static std::mutex WorkbookMutex;
static std::string WorkbookDirectory;

static void DropTrailingSlashes(std::string *path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

std::string UserProfileDirectory() {
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && pw.pw_dir != nullptr)
    return pw.pw_dir;
  return "";
}

void SetWorkbookDirectory(const char *directory) {
  std::lock_guard<std::mutex> hold(WorkbookMutex);
  WorkbookDirectory = directory != nullptr ? directory : "";
  DropTrailingSlashes(&WorkbookDirectory);
}

std::string GetWorkbookDirectory() {
  std::lock_guard<std::mutex> hold(WorkbookMutex);
  return WorkbookDirectory;
}

bool ResolveWorkbookLocation(const char *location, std::string *path) {
  std::string base;
  const char *rest;
  if (strncmp(location, kKovraScheme, sizeof kKovraScheme - 1) == 0) {
    base = GetInstallationRoot();
    rest = location + sizeof kKovraScheme - 1;
  } else if (strncmp(location, kThisScheme, sizeof kThisScheme - 1) == 0) {
    base = GetWorkbookDirectory();
    rest = location + sizeof kThisScheme - 1;
  } else {
    *path = location;
    return true;
  }
  if (base.empty()) return false;
  *path = base == "/" ? "/" + std::string(rest) : base + "/" + rest;
  return true;
}

DAG openURI(void *kernelVector, DAG location) {
  (void)kernelVector;
  if (!IsType(location, STRING)) return nullptr;
  std::string path;
  if (!ResolveWorkbookLocation(DagText(location), &path)) return nullptr;
  return strinstall(path.c_str());
}
