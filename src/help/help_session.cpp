// Help sessions: the ordered set of help databases on the help path, opened
// read-only together, and the header refresh that every look-up runs so that
// it sees what another process wrote to a read-only file since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "eval/errors.h"
#include "help/help.h"

constexpr const char kStartLabel[] = "help initialization";
constexpr const char kEndLabel[] = "help shutdown";
constexpr const char kMsgNoHelpDatabase[] = "No help database found";
constexpr const char kMsgNoHelpFiles[] = "could not open any help files";
constexpr const char kMsgCloseFailed[] = "close failed";
constexpr const char kMsgOutOfMemory[] = "out of memory";
constexpr const char kSessionAreaName[] = "Kovra-help";
// Bit 0 of the header's flag word: the file is a read-only help file.
constexpr uint32_t kReadOnlyFlag = 1;

// A session reads through read-only descriptors, which can hold no write
// lock: where an update would lock or unlock, a read only consults the
// environment, which changes nothing.
static void PassReadLockStep() { (void)getenv("DISABLELOCKING"); }

static KbtreeErrorCallback SessionReport(const HelpSession *session) {
  return session != nullptr && session->onError != nullptr ? session->onError : ReportHelpFatalError;
}

// Closes the files opened so far and releases the area; never raises.
static void AbandonSession(MemoryArea *area, HelpSession *session) {
  if (session != nullptr) {
    for (int i = 0; i < session->fileCount; i++) {
      CloseKbtree(session->files[i].tree);
      close(session->files[i].descriptor);
    }
    session->fileCount = 0;
  }
  if (area != nullptr) area_dispose(area);
}

// Only a regular file can be a help database: the file layer reads at
// offsets. The open does not wait, so that a FIFO on the help path (which
// would block until some writer came) is passed over like a directory.
static int OpenReadOnly(const char *path) {
  int descriptor;
  do descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return -1;
  }
  int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return descriptor;
}

// Opens one path into the session's next slot; a path that cannot be opened,
// or a file too short to hold a header, is passed over. A refused header
// raises, with the descriptor closed.
static void OpenSessionFile(HelpSession *session, const char *path) {
  int descriptor = OpenReadOnly(path);
  if (descriptor < 0) return;
  kbtree *tree;
  try {
    tree = kbtree_open(descriptor, 0, kHelpCompareTable, RaiseHelpError);
  } catch (...) {
    close(descriptor);
    throw;
  }
  if (tree == nullptr) {
    close(descriptor);
    return;
  }
  HelpSessionFile &file = session->files[session->fileCount];
  file.tree = tree;
  file.descriptor = descriptor;
  file.writable = (GetKbtreeFlags(tree) & kReadOnlyFlag) != 0 ? 0 : 1;
  file.version = 1;
  file.pad = 0;
  // Counted before the version is read, so that a failure there closes it.
  session->fileCount++;
  if (file.writable) PassReadLockStep();
  file.version = ReadHelpFileVersion(tree);
  if (file.writable) PassReadLockStep();
}

HelpSession *kvrhelp_start(const char **paths, KbtreeErrorCallback onError) {
  MemoryArea *area = nullptr;
  HelpSession *session = nullptr;
  return RunHelpCall<HelpSession *>(
      kStartLabel, "",
      [&]() -> HelpSession * {
        if (paths == nullptr) RaiseHelpError(kMsgNoHelpDatabase);
        if (RunTrapped([&] { area = area_create(0, kSessionAreaName); }) != 0 || area == nullptr)
          RaiseHelpError(kMsgOutOfMemory);
        session = static_cast<HelpSession *>(HelpAreaBytes(area, sizeof(HelpSession)));
        session->area = area;
        session->onError = onError != nullptr ? onError : ReportHelpFatalError;
        session->fileCount = 0;
        for (const char **path = paths; *path != nullptr && session->fileCount < kHelpSessionMaxFiles; path++)
          OpenSessionFile(session, *path);
        if (session->fileCount == 0) RaiseHelpError(kMsgNoHelpFiles);
        return session;
      },
      [&] {
        AbandonSession(area, session);
        area = nullptr;
        session = nullptr;
      },
      [&](const char *text) -> HelpSession * {
        (onError != nullptr ? onError : ReportHelpFatalError)(text);
        return nullptr;
      });
}

void kvrhelp_end(HelpSession *session) {
  if (session == nullptr) return;
  KbtreeErrorCallback report = SessionReport(session);
  RunHelpCall<int>(
      kEndLabel, "",
      [&] {
        // Each file is taken out of the session as it closes, so that a
        // failure part-way leaves no descriptor to be closed twice.
        for (int i = 0; i < session->fileCount; i++) {
          HelpSessionFile &file = session->files[i];
          CloseKbtree(file.tree);
          file.tree = nullptr;
          int descriptor = file.descriptor;
          file.descriptor = -1;
          if (descriptor >= 0 && close(descriptor) != 0 && errno != EINTR) RaiseHelpError(kMsgCloseFailed);
        }
        session->fileCount = 0;
        area_dispose(session->area);
        return 0;
      },
      [&] { ReleaseHelpFileLocks(session); },
      [&](const char *text) {
        report(text);
        return 0;
      });
}

void RefreshHelpFileHeaders(HelpSession *session) {
  for (int i = 0; i < session->fileCount; i++) {
    HelpSessionFile &file = session->files[i];
    if (file.writable != 0 || file.tree == nullptr) continue;
    PassReadLockStep();
    ReloadKbtreeHeader(file.tree);
  }
}

void ReleaseHelpFileLocks(HelpSession *session) {
  for (int i = 0; i < session->fileCount; i++)
    if (session->files[i].writable == 0) PassReadLockStep();
}
