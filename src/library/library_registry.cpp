// Library routines given by the kernel's own code while the repositories do
// not exist: a small registry of native stand-ins, looked up by prefix and
// name before the library is searched. Tests register doubles here.
#include <cstring>
#include <mutex>

#include "library/library.h"

// Stand-ins are few (the doubles of one test program at a time).
constexpr int kRegistrySlots = 32;

namespace {

struct RegisteredRoutine {
  char prefix[32];
  char name[64];
  LibraryRoutine routine;
  void *data;
};

std::mutex RegistryMutex;
RegisteredRoutine Registry[kRegistrySlots];

bool Matches(const RegisteredRoutine &entry, const char *prefix, const char *name) {
  return entry.routine != nullptr && strcmp(entry.prefix, prefix != nullptr ? prefix : "") == 0 &&
         strcmp(entry.name, name) == 0;
}

}  // namespace

bool RegisterLibraryRoutine(const char *prefix, const char *name, LibraryRoutine routine, void *data) {
  const char *p = prefix != nullptr ? prefix : "";
  if (strlen(p) >= sizeof Registry[0].prefix || strlen(name) >= sizeof Registry[0].name) return false;
  std::lock_guard<std::mutex> lock(RegistryMutex);
  RegisteredRoutine *free = nullptr;
  for (RegisteredRoutine &entry : Registry) {
    if (Matches(entry, p, name)) free = &entry;
    else if (free == nullptr && entry.routine == nullptr) free = &entry;
  }
  if (free == nullptr) return false;
  strcpy(free->prefix, p);
  strcpy(free->name, name);
  free->routine = routine;
  free->data = data;
  return true;
}

void UnregisterLibraryRoutine(const char *prefix, const char *name) {
  std::lock_guard<std::mutex> lock(RegistryMutex);
  for (RegisteredRoutine &entry : Registry)
    if (Matches(entry, prefix, name)) entry.routine = nullptr;
}

bool FindLibraryRoutine(const char *prefix, const char *name, LibraryRoutine *routine, void **data) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> lock(RegistryMutex);
  for (const RegisteredRoutine &entry : Registry) {
    if (!Matches(entry, prefix, name)) continue;
    *routine = entry.routine;
    *data = entry.data;
    return true;
  }
  return false;
}
