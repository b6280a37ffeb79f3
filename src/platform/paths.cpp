// Paths of the user: the profile directory.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

std::string UserProfileDirectory() {
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && pw.pw_dir != nullptr)
    return pw.pw_dir;
  return "";
}
