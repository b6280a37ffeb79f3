// What every help database call shares: the trap and its message, the lock
// step, the entry lock, opening a file for update, the record visitors, match
// nodes and the help tables' string hash.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/errors.h"
#include "help/help_db.h"
#include "help/kbtree.h"
#include "threads/threads.h"

const KbtreeCompare kHelpCompareTable[kHelpTreeCount] = {
    CompareHdbByteKeys,  CompareHdbByteKeys, CompareHdbShortKeys, CompareHdbShortKeys, CompareHdbShortKeys,
    CompareHdbByteKeys,  CompareHdbByteKeys, CompareHdbByteKeys,  CompareHdbShortKeys, CompareHdbByteKeys,
    CompareHdbShortKeys, CompareHdbByteKeys, CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbByteKeys,
};

// ---- The trap ----

void RaiseHelpError(const char *message) { throw HelpDatabaseTrap{message}; }

std::string FormatHelpFailure(const char *label, const char *name, const char *message) {
  std::string text = "during ";
  text += label;
  text += name;
  text += " - ";
  text += message;
  return text;
}

// ---- The lock step ----

// The descriptors LockHelpFile holds a lock on; help calls run one at a time
// under the entry lock, and an update holds at most a file or two.
static int LockedDescriptors[8];
static int LockedCount = 0;

bool HelpFileLockedByCaller(int descriptor) {
  for (int i = 0; i < LockedCount; i++)
    if (LockedDescriptors[i] == descriptor) return true;
  return false;
}

int LockHelpFile(int descriptor, int mode) {
  (void)mode;
  if (getenv("DISABLELOCKING") != nullptr || descriptor < 0 || HelpFileLockedByCaller(descriptor)) return 0;
  if (LockedCount == int(sizeof LockedDescriptors / sizeof LockedDescriptors[0])) return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int status;
  do status = fcntl(descriptor, F_OFD_SETLKW, &lock);
  while (status < 0 && errno == EINTR);
  // A file system without locks is updated unlocked.
  if (status == 0) {
    LockedDescriptors[LockedCount++] = descriptor;
    BeginKbtreePageCache(descriptor);
  }
  return 0;
}

void UnlockHelpFile(int descriptor) {
  for (int i = 0; i < LockedCount; i++) {
    if (LockedDescriptors[i] != descriptor) continue;
    EndKbtreePageCache(descriptor);
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(descriptor, F_OFD_SETLK, &lock);
    LockedDescriptors[i] = LockedDescriptors[--LockedCount];
    return;
  }
}

// ---- The entry lock ----

static pthread_mutex_t HelpMutex = PTHREAD_MUTEX_INITIALIZER;
static thread_local int HelpDepth = 0;
static thread_local int HelpCallbackDepth = 0;

HelpEntryLock::HelpEntryLock() : held_(false) {
  if (HelpCallbackDepth > 0) return;
  if (HelpDepth == 0) LockMutexOutsideKernel(&HelpMutex);
  HelpDepth++;
  held_ = true;
}

HelpEntryLock::~HelpEntryLock() {
  if (!held_) return;
  if (--HelpDepth == 0) pthread_mutex_unlock(&HelpMutex);
}

HelpCallbackScope::HelpCallbackScope() { HelpCallbackDepth++; }
HelpCallbackScope::~HelpCallbackScope() { HelpCallbackDepth--; }

// ---- Opening for update ----

int ReadHelpFileVersion(kbtree *tree) {
  char *value = nullptr;
  // An empty value (the visitor then answers 0) counts as none.
  if (GetKbtreeEntry(tree, AttributeTree, 7, "version", CopyHdbRecord, &value) == 0 || value == nullptr) {
    free(value);
    return 1;
  }
  int version = atoi(value);
  free(value);
  return version;
}

HelpUpdateFile OpenHelpFileForUpdate(const char *path, bool readVersion) {
  HelpUpdateFile file{nullptr, -1, 0, 1};
  do file.descriptor = open(path, O_RDWR | O_CLOEXEC);
  while (file.descriptor < 0 && errno == EINTR);
  if (file.descriptor < 0) RaiseHelpError("could not open help database");
  try {
    LockHelpFile(file.descriptor, 0);
    file.locked = 1;
    file.tree = kbtree_open(file.descriptor, 0, kHelpCompareTable, RaiseHelpError);
    // A file too short for a header gives no handle and no message.
    if (file.tree == nullptr) RaiseHelpError("not a help database");
    if (readVersion) file.version = ReadHelpFileVersion(file.tree);
  } catch (...) {
    CloseHelpFile(&file);
    throw;
  }
  return file;
}

void CloseHelpFile(HelpUpdateFile *file) {
  if (file->tree != nullptr) {
    CloseKbtree(file->tree);
    file->tree = nullptr;
  }
  if (file->descriptor < 0) return;
  if (file->locked) UnlockHelpFile(file->descriptor);
  file->locked = 0;
  int descriptor = file->descriptor;
  file->descriptor = -1;
  if (close(descriptor) != 0 && errno != EINTR) RaiseHelpError("could not close help database");
}

// ---- Record visitors ----

int HdbPresent(void *, int, const char *, int, const char *) { return 1; }

int CopyHdbRecord(void *user, int, const char *, int dataLength, const char *data) {
  char *copy = static_cast<char *>(malloc(size_t(dataLength) + 1));
  if (copy == nullptr) RaiseHelpError("out of memory");
  memcpy(copy, data, size_t(dataLength));
  copy[dataLength] = '\0';
  *static_cast<char **>(user) = copy;
  return dataLength;
}

int EmitHdbRecordBytes(void *user, int, const char *, int dataLength, const char *data) {
  auto *emitter = static_cast<HdbByteEmitter *>(user);
  for (int i = 0; i < dataLength; i++) emitter->emit(emitter->data, static_cast<signed char>(data[i]));
  return dataLength;
}

int GetHdbRecordId(void *, int, const char *, int dataLength, const char *data) {
  return dataLength >= 2 ? int(HdbGetU16(data)) : 0;
}

// ---- Match nodes ----

void *HelpAreaBytes(MemoryArea *area, int64_t bytes) {
  Word *words = nullptr;
  int64_t n = (bytes + int64_t(sizeof(Word)) - 1) / int64_t(sizeof(Word));
  if (RunTrapped([&] { words = WordAlloc(area, n < 1 ? 1 : n); }) != 0 || words == nullptr)
    RaiseHelpError("out of memory");
  return words;
}

TopicMatch *NewTopicMatch(MemoryArea *area, const char *name, int64_t nameLength, const char *description,
                          int32_t score) {
  int64_t descriptionLength = description != nullptr ? int64_t(strlen(description)) : -1;
  auto *node = static_cast<TopicMatch *>(
      HelpAreaBytes(area, int64_t(sizeof(TopicMatch)) + nameLength + 1 + descriptionLength + 1));
  node->score = score;
  node->next = nullptr;
  char *text = TopicMatchName(node);
  memcpy(text, name, size_t(nameLength));
  text[nameLength] = '\0';
  node->description = nullptr;
  if (description != nullptr) {
    node->description = text + nameLength + 1;
    memcpy(node->description, description, size_t(descriptionLength) + 1);
  }
  return node;
}

// ---- The string hash ----

// A fixed permutation of 0..255: the first eight values are given, the rest
// follow in ascending order of what is left.
static constexpr struct HashPermutation {
  uint8_t value[256];
  constexpr HashPermutation() : value{} {
    constexpr uint8_t head[8] = {189, 2, 155, 190, 127, 81, 150, 11};
    bool used[256] = {};
    for (int i = 0; i < 8; i++) {
      value[i] = head[i];
      used[head[i]] = true;
    }
    int next = 0;
    for (int i = 8; i < 256; i++) {
      while (used[next]) next++;
      value[i] = uint8_t(next);
      used[next] = true;
    }
  }
} kHashPermutation;

uint32_t HelpStringHash(const char *text) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++)
    h = *p ^ kHashPermutation.value[h];
  return h & 0xFF;
}
