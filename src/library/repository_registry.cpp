// The registry of opened repositories: one record per libname entry (and per
// archive of a listed directory), found by path, re-validated when its entry
// is opened again, and dropped when its file is gone.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "io/io.h"
#include "library/repository.h"

// Re-entrant: the savelib writer loads names while it holds the lock.
KernelMutex RepositoryLock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

namespace {
std::vector<RepositoryRecord *> Registry;
}

void InitRepositoryRegistry(int freeOld) {
  if (freeOld) CloseAllRepositories();
  Registry.clear();
  ResetLoadsInProgress();
  Registry.reserve(50);
}

RepositoryRecord *NewRepositoryRecord(const std::string &path) {
  auto *record = new RepositoryRecord;
  record->path = path;
  record->basePath = ArchiveBasePath(path);
  return record;
}

void FreeRepositoryRecord(RepositoryRecord *record) {
  if (record == nullptr) return;
  CloseArchiveOnError(record);
  CloseWorkbookRecord(record);
  for (RepositoryRecord *c = record->firstChild; c != nullptr;) {
    RepositoryRecord *next = c->next;
    FreeRepositoryRecord(c);
    c = next;
  }
  ClearReferenceTables(record);
  ForgetArchiveFile(record->path);
  if (record->kind != kRepositoryDirectory) ForgetArchiveFile(ArchiveIndexPath(record->path));
  delete record;
}

bool SameLibraryPath(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] != b[j]) return false;
    if (a[i] == '/') {
      while (i + 1 < a.size() && a[i + 1] == '/') i++;
      while (j + 1 < b.size() && b[j + 1] == '/') j++;
    }
    i++;
    j++;
  }
  return i == a.size() && j == b.size();
}

static RepositoryRecord *FindPath(const std::string &text) {
  RepositoryRecord *child = nullptr;
  for (RepositoryRecord *r : Registry) {
    if (SameLibraryPath(r->path, text)) return r;
    for (RepositoryRecord *c = r->firstChild; c != nullptr; c = c->next)
      if (SameLibraryPath(c->path, text)) child = c;
  }
  return child;
}

RepositoryRecord *FindRepository(const std::string &path) {
  char cwd[kCwdBufferBytes];
  std::string text = path;
  if (text == "." && GetcwdUtf8(cwd, sizeof cwd) != nullptr) text = cwd;
  RepositoryRecord *r = FindPath(text);
  if (r != nullptr) return r;
  if (!IsAbsolutePath(text.c_str()) && GetcwdUtf8(cwd, sizeof cwd) != nullptr)
    return FindPath(std::string(cwd) + "/" + text);
  return nullptr;
}

static void DropRecord(RepositoryRecord *record) {
  if (!UnlinkRepository(record)) FreeRepositoryRecord(record);
}

void LoadRepositoryIndexes(RepositoryRecord **head) {
  RepositoryRecord **link = head;
  while (*link != nullptr) {
    RepositoryRecord *r = *link;
    int fd = OpenPathUtf8(r->path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    // "this://" is no file: the workbook library opens it again.
    bool keep = fd >= 0 || r->path == "this://";
    if (fd >= 0) close(fd);
    if (keep && r->kind == kRepositoryHelp) {
      r->nameCount = 0;
      r->priority = 0;
    } else if (keep) {
      uint8_t area[kArchiveNameListBytes];
      keep = ClassifyArchiveFile(r->path.c_str(), r, area);
      if (keep) InstallHeaderNames(r, area);
    }
    if (!keep) {
      *link = r->next;
      r->next = nullptr;
      DropRecord(r);
      continue;
    }
    r->listed = true;
    link = &r->next;
  }
  // Dropped children leave their directory entries' counts behind.
  for (RepositoryRecord *d : Registry) {
    if (d->kind != kRepositoryDirectory) continue;
    uint64_t n = 0;
    for (RepositoryRecord *c = d->firstChild; c != nullptr; c = c->next) n++;
    d->childCount = n;
  }
}

void RevalidateRepositoryChain(RepositoryRecord *record) {
  for (RepositoryRecord *d : Registry) {
    for (RepositoryRecord **link = &d->firstChild; *link != nullptr; link = &(*link)->next)
      if (*link == record) return LoadRepositoryIndexes(link);
  }
  RepositoryRecord *single = record;
  LoadRepositoryIndexes(&single);
}

void InstallHeaderNames(RepositoryRecord *record, const uint8_t area[kArchiveNameListBytes]) {
  if (record->kind == kRepositoryDirectory) return;
  size_t at = 0;
  for (int32_t i = 0; i < record->nameCount && at < kArchiveNameListBytes; i++) {
    const void *nul = memchr(area + at, 0, kArchiveNameListBytes - at);
    if (nul == nullptr) break;
    size_t n = (const uint8_t *)nul - (area + at);
    record->headerNames.insert(std::string((const char *)area + at, n));
    at += n + 1;
  }
}

void AppendRepository(RepositoryRecord *record) {
  if (Registry.capacity() == Registry.size() + 1) Registry.reserve(Registry.capacity() * 2);
  Registry.push_back(record);
}

bool UnlinkRepository(RepositoryRecord *record) {
  for (size_t i = 0; i < Registry.size(); i++) {
    RepositoryRecord *r = Registry[i];
    if (r == record) {
      Registry[i] = Registry.back();
      Registry.pop_back();
      FreeRepositoryRecord(record);
      return true;
    }
    for (RepositoryRecord **link = &r->firstChild; *link != nullptr; link = &(*link)->next) {
      if (*link != record) continue;
      *link = record->next;
      record->next = nullptr;
      r->childCount--;
      FreeRepositoryRecord(record);
      return true;
    }
  }
  return false;
}

void CloseAllRepositories() {
  RunLocked<MutexRegion>(RepositoryLock, [] {
    for (RepositoryRecord *r : Registry) FreeRepositoryRecord(r);
    Registry.clear();
  });
}

bool HasHeaderName(const RepositoryRecord *record, const std::string &name) {
  if (record->nameCount == 0) return false;
  return record->headerNames.count(name) != 0;
}

bool IsFolioArchive(const void *repository) {
  return repository != nullptr && static_cast<const RepositoryRecord *>(repository)->workbookHandle != nullptr;
}

size_t RepositoryCount() { return Registry.size(); }
RepositoryRecord *RepositoryAt(size_t i) { return i < Registry.size() ? Registry[i] : nullptr; }

void SweepUnlistedRepositories() {
  std::vector<RepositoryRecord *> kept;
  for (RepositoryRecord *r : Registry) {
    if (r->kind == kRepositoryDirectory) {
      for (RepositoryRecord **link = &r->firstChild; *link != nullptr;) {
        RepositoryRecord *c = *link;
        if (c->listed) {
          link = &c->next;
          continue;
        }
        *link = c->next;
        c->next = nullptr;
        r->childCount--;
        FreeRepositoryRecord(c);
      }
      if (r->firstChild == nullptr) {
        FreeRepositoryRecord(r);
        continue;
      }
    } else if (!r->listed) {
      FreeRepositoryRecord(r);
      continue;
    }
    kept.push_back(r);
  }
  Registry.swap(kept);
}
