// File-name qualification and byte-range file locks. Names are made full with
// realpath, never by changing the process's directory (other threads use
// relative names meanwhile). Locks are open-file-description locks, plus a
// record of the ranges this process holds: Linux lets a holder lock its own
// range again, and the kernel's callers rely on that answering 0.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"

namespace {

constexpr size_t kNameLimit = 260;

constexpr char kMsgNoCurrentDirectory[] = "could not determine current directory";
constexpr char kMsgFileNameTooLong[] = "file name longer than %1 characters";
constexpr char kMsgDirectoryNameTooLong[] = "directory name longer than %1 characters";
constexpr char kMsgNoSuchDirectory[] = "directory %1 does not exist";
constexpr char kMsgCouldNotQualify[] = "could not qualify directory";
constexpr char kMsgExpandedTooLong[] = "expanded file name would be longer than %1 characters";
constexpr char kMsgNoHandle[] = "could not get HANDLE for file";
constexpr char kMsgLockError[] = "error getting lock: %1";
constexpr char kMsgUnlockError[] = "error unlocking: %1";

// Every failure goes through here: raised, or answered as -1.
struct Failure {};

[[noreturn]] void Fail(int raise, const char *message) {
  if (raise) KernelException(message);
  throw Failure{};
}
[[noreturn]] void Fail(int raise, const char *message, DAG argument) {
  if (raise) KernelException(message, argument);
  throw Failure{};
}

std::string CurrentDirectory(int raise) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) Fail(raise, kMsgNoCurrentDirectory);
  return buffer;
}

// The full form of dir (relative ones taken from start); symbolic links resolved.
std::string ResolveDirectory(const std::string &start, const std::string &dir, int raise) {
  std::string joined = (!dir.empty() && dir[0] == '/') ? dir : start + "/" + dir;
  char buffer[PATH_MAX];
  if (realpath(joined.c_str(), buffer) == nullptr) Fail(raise, kMsgNoSuchDirectory, strinstall(dir.c_str()));
  struct stat st;
  if (stat(buffer, &st) != 0 || !S_ISDIR(st.st_mode)) Fail(raise, kMsgNoSuchDirectory, strinstall(dir.c_str()));
  return buffer;
}

int Deliver(const std::string &full, char *out, size_t outLen) {
  if (full.size() >= outLen) return (int)full.size() + 1;
  memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

int QualifyDirectoryFrom(const std::string &start, const char *dir, int raise, char *out, size_t outLen) {
  std::string full = ResolveDirectory(start, dir, raise);
  if (full.size() > kNameLimit) Fail(raise, kMsgExpandedTooLong, ImmediateInt(kNameLimit));
  return Deliver(full, out, outLen);
}

int QualifyFrom(const std::string &start, const char *name, int raise, char *out, size_t outLen) {
  size_t length = strlen(name);
  if (length > kNameLimit) Fail(raise, kMsgFileNameTooLong, ImmediateInt(kNameLimit));
  if (start.size() > kNameLimit) Fail(raise, kMsgDirectoryNameTooLong, ImmediateInt(kNameLimit));
  const char *separator = FindLastPathSeparator(name);
  std::string last = separator ? separator + 1 : name;
  if (last == "." || last == "..") return QualifyDirectoryFrom(start, name, raise, out, outLen);
  std::string dir = separator == nullptr ? "." : separator == name ? "/" : std::string(name, separator - name + 1);
  std::string full;
  // An existing file is resolved whole: a symbolic link as its last component
  // must show where it leads, or it would pass the secure-mode lists.
  std::string whole = name[0] == '/' ? std::string(name) : start + "/" + name;
  char buffer[PATH_MAX];
  struct stat st;
  if (!last.empty() && lstat(whole.c_str(), &st) == 0 && realpath(whole.c_str(), buffer) != nullptr) {
    full = buffer;
  } else {
    full = ResolveDirectory(start, dir, raise);
    if (full.size() > kNameLimit) Fail(raise, kMsgExpandedTooLong, ImmediateInt(kNameLimit));
    if (full.size() > 1 && full.back() == '/') full.pop_back();
    full = full == "/" ? "/" + last : full + "/" + last;
  }
  if (full.size() > kNameLimit) Fail(raise, kMsgExpandedTooLong, ImmediateInt(kNameLimit));
  return Deliver(full, out, outLen);
}

template <class F>
int Answer(F &&body) {
  try {
    return body();
  } catch (const Failure &) {
    return -1;
  }
}

// ---------------------------------------------------------------------------
// The ranges this process holds
// ---------------------------------------------------------------------------

struct HeldRange {
  dev_t device;
  ino_t inode;
  int64_t first;
  int64_t last;
};

std::mutex heldMutex;
std::vector<HeldRange> &HeldRanges() {
  static std::vector<HeldRange> *ranges = new std::vector<HeldRange>();
  return *ranges;
}

bool Overlaps(const HeldRange &h, const struct stat &st, int64_t first, int64_t last) {
  return h.device == st.st_dev && h.inode == st.st_ino && h.first <= last && first <= h.last;
}

// Whether a lock on h's range still exists: the lock of a descriptor goes
// with its close, which this registry does not see. A record lock probe
// conflicts with the descriptor locks of this process too, so a probe that
// finds the range free shows that h is stale.
bool StillLocked(int fd, const HeldRange &h) {
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = h.first;
  probe.l_len = h.last - h.first + 1;
  if (fcntl(fd, F_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

bool HeldHere(int fd, const struct stat &st, int64_t first, int64_t last) {
  std::vector<HeldRange> &ranges = HeldRanges();
  bool held = false;
  for (size_t i = 0; i < ranges.size();) {
    if (!Overlaps(ranges[i], st, first, last)) {
      i++;
    } else if (!StillLocked(fd, ranges[i])) {
      ranges.erase(ranges.begin() + i);
    } else {
      held = true;
      i++;
    }
  }
  return held;
}

void ForgetRange(const struct stat &st, int64_t first, int64_t last) {
  std::vector<HeldRange> &ranges = HeldRanges();
  std::vector<HeldRange> kept;
  for (const HeldRange &h : ranges) {
    if (!Overlaps(h, st, first, last)) {
      kept.push_back(h);
      continue;
    }
    if (h.first < first) kept.push_back({h.device, h.inode, h.first, first - 1});
    if (h.last > last) kept.push_back({h.device, h.inode, last + 1, h.last});
  }
  ranges.swap(kept);
}

std::string ErrorText(int code) {
  char buffer[256];
  // The GNU form answers a pointer that need not be the buffer.
  const char *text = strerror_r(code, buffer, sizeof buffer);
  return text ? text : "unknown error";
}

struct flock RangeLock(short type, int64_t first, int64_t last) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = first;
  lock.l_len = last - first + 1;
  return lock;
}

void StatOrRaise(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) {
    if (errno == EBADF) KernelException(kMsgNoHandle);
    KernelException(kMsgLockError, strinstall(ErrorText(errno).c_str()));
  }
}

void CheckRange(int64_t first, int64_t last, const char *message) {
  if (last < first || first < 0) KernelException(message, strinstall(ErrorText(EINVAL).c_str()));
}

}  // namespace

const char *FindLastPathSeparator(const char *path) { return strrchr(path, '/'); }

int QualifyFileName(const char *name, int raise, char *out, size_t outLen) {
  return Answer([&] { return QualifyFrom(CurrentDirectory(raise), name, raise, out, outLen); });
}

int QualifyFileNameIn(const char *baseDir, const char *name, int raise, char *out, size_t outLen) {
  return Answer([&] {
    // The name is measured before the directory, as for the current directory.
    if (strlen(name) > kNameLimit) Fail(raise, kMsgFileNameTooLong, ImmediateInt(kNameLimit));
    if (strlen(baseDir) > kNameLimit) Fail(raise, kMsgDirectoryNameTooLong, ImmediateInt(kNameLimit));
    std::string base = *baseDir ? baseDir : "/";
    if (base[0] != '/') base = CurrentDirectory(raise) + "/" + base;
    return QualifyFrom(base, name, raise, out, outLen);
  });
}

int QualifyDirectoryName(const char *dir, int raise, char *out, size_t outLen) {
  return Answer([&] {
    std::string start = CurrentDirectory(raise);
    if (strlen(dir) > kNameLimit) Fail(raise, kMsgDirectoryNameTooLong, ImmediateInt(kNameLimit));
    return QualifyDirectoryFrom(start, *dir ? dir : "/", raise, out, outLen);
  });
}

int LockFileRange(int fd, int64_t first, int64_t last) {
  struct stat st;
  StatOrRaise(fd, &st);
  CheckRange(first, last, kMsgLockError);
  std::lock_guard<std::mutex> hold(heldMutex);
  if (HeldHere(fd, st, first, last)) return 0;
  struct flock lock = RangeLock(F_WRLCK, first, last);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int code = errno;
    if (code == EAGAIN || code == EACCES) return 0;
    if (code == EBADF) KernelException(kMsgNoHandle);
    KernelException(kMsgLockError, strinstall(ErrorText(code).c_str()));
  }
  HeldRanges().push_back({st.st_dev, st.st_ino, first, last});
  return 1;
}

int UnlockFileRange(int fd, int64_t first, int64_t last) {
  struct stat st;
  if (fstat(fd, &st) != 0) KernelException(kMsgUnlockError, strinstall(ErrorText(errno).c_str()));
  CheckRange(first, last, kMsgUnlockError);
  std::lock_guard<std::mutex> hold(heldMutex);
  struct flock lock = RangeLock(F_UNLCK, first, last);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) KernelException(kMsgUnlockError, strinstall(ErrorText(errno).c_str()));
  ForgetRange(st, first, last);
  return 1;
}

// Asked, never tried: locking and unlocking again would drop a lock this
// process already holds on part of the range.
int TestFileRangeLock(int fd, int64_t first, int64_t last) {
  struct stat st;
  StatOrRaise(fd, &st);
  CheckRange(first, last, kMsgLockError);
  std::lock_guard<std::mutex> hold(heldMutex);
  if (HeldHere(fd, st, first, last)) return 0;
  struct flock lock = RangeLock(F_WRLCK, first, last);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno == EBADF) KernelException(kMsgNoHandle);
    KernelException(kMsgLockError, strinstall(ErrorText(errno).c_str()));
  }
  return lock.l_type == F_UNLCK ? 1 : 0;
}
