// Archive files on disk: classification, read lookups over descriptors (every
// offset and length checked against the file), advisory locks between
// processes, update sessions over an in-memory image, and replacement of
// whole files through a temporary file beside the target.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <algorithm>
#include <mutex>

#include "eval/errors.h"
#include "io/io.h"
#include "library/repository.h"

struct ArchiveSession {
  int lockDescriptor = -1;
  ArchiveImage image;
  bool dirty = false;
};

int ArchiveFaultStep = 0;

namespace {

int FaultSteps = 0;

// Fault injection for tests: the process stops dead at the chosen step of a
// replacement, as a crash or a kill would stop it.
void FaultPoint() {
  if (ArchiveFaultStep != 0 && ++FaultSteps == ArchiveFaultStep) _exit(99);
}

// Reads exactly n bytes at an offset, retrying interrupted and short reads;
// the bytes read.
size_t ReadAt(int fd, void *buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, (char *)buffer + done, n - done, (off_t)(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += (size_t)r;
  }
  return done;
}

bool WriteAll(int fd, const void *buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, (const char *)buffer + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
}

// An open file descriptor closed on every way out.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Release() {
    int d = fd;
    fd = -1;
    return d;
  }
};

// An advisory lock on the whole file (open file description locks), retried
// for a bounded time; false on timeout.
bool LockDescriptor(int fd, short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (int waited = 0;; waited += 5) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (waited >= kArchiveLockWaitMilliseconds) return false;
    usleep(5000);
  }
}

// Opens and locks a path, reopening when the file was replaced between the
// open and the lock; -1 when it cannot be opened, -2 when it cannot be locked.
int OpenLocked(const std::string &path, int flags, short type) {
  for (int attempt = 0; attempt < 100; attempt++) {
    Descriptor d(OpenPathUtf8(path.c_str(), flags | O_CLOEXEC, 0));
    if (d.fd < 0) return -1;
    if (!LockDescriptor(d.fd, type)) return -2;
    struct stat held, named;
    if (fstat(d.fd, &held) != 0) return -1;
    if (stat(path.c_str(), &named) != 0) return -1;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return d.Release();
  }
  return -2;
}

bool ReadWholeFile(int fd, std::vector<uint8_t> *bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if ((uint64_t)st.st_size > kArchiveLargestOffset)
    RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
  bytes->resize((size_t)st.st_size);
  return ReadAt(fd, bytes->data(), bytes->size(), 0) == bytes->size();
}

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectory(const std::string &path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// What sets a temporary's name apart from the target's: the sweep after a
// killed writer removes these names, so a user's "x.kla.backup" must not be one.
constexpr char kTemporaryMark[] = ".tmp-";

// A complete, synced temporary file beside the target: its name, or "" on failure.
std::string WriteTemporary(const std::string &target, const std::vector<uint8_t> &bytes) {
  std::string name = target + kTemporaryMark + "XXXXXX";
  std::vector<char> text(name.begin(), name.end());
  text.push_back(0);
  int fd = mkstemp(text.data());
  if (fd < 0) return "";
  name = text.data();
  struct stat st;
  mode_t mode = 0666;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size() / 2);
  FaultPoint();
  ok = ok && WriteAll(fd, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.c_str());
    return "";
  }
  return name;
}

// The archive file table: read descriptors kept open between lookups, most
// recently claimed first, so that loading many members from a few archives
// does not reopen their files. A slot is free (no descriptor), idle (cached)
// or in use by one lookup. A cached descriptor may name a file that has since
// been replaced by a rewrite: every claim checks it against the path.
constexpr size_t kArchiveFileSlots = 64;
struct ArchiveFileSlot {
  std::string key;
  int descriptor = -1;
  bool inUse = false;
};
ArchiveFileSlot FileSlots[kArchiveFileSlots];
std::mutex FileSlotsMutex;

void MoveSlotToFront(size_t i) { std::rotate(FileSlots, FileSlots + i, FileSlots + i + 1); }

void FreeSlot(ArchiveFileSlot &slot) {
  if (slot.descriptor >= 0) close(slot.descriptor);
  slot.key.clear();
  slot.descriptor = -1;
  slot.inUse = false;
}

bool NamesSameFile(int fd, const std::string &path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A read descriptor of the path through the table (-1 when it cannot be
// opened); fresh says whether it was opened now.
int AcquireArchiveFile(const std::string &path, bool *fresh) {
  std::lock_guard<std::mutex> guard(FileSlotsMutex);
  *fresh = false;
  for (size_t i = 0; i < kArchiveFileSlots; i++) {
    ArchiveFileSlot &slot = FileSlots[i];
    if (slot.inUse || slot.descriptor < 0 || slot.key != path) continue;
    MoveSlotToFront(i);
    FileSlots[0].inUse = true;
    return FileSlots[0].descriptor;
  }
  int fd = OpenPathUtf8(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  *fresh = true;
  size_t chosen = kArchiveFileSlots;
  for (size_t i = 0; i < kArchiveFileSlots && chosen == kArchiveFileSlots; i++)
    if (FileSlots[i].descriptor < 0 && !FileSlots[i].inUse) chosen = i;
  for (size_t i = kArchiveFileSlots; i-- > 0 && chosen == kArchiveFileSlots;)
    if (!FileSlots[i].inUse) chosen = i;
  // Every slot in use: the descriptor is not cached and is closed on release.
  if (chosen == kArchiveFileSlots) return fd;
  FreeSlot(FileSlots[chosen]);
  MoveSlotToFront(chosen);
  FileSlots[0].key = path;
  FileSlots[0].descriptor = fd;
  FileSlots[0].inUse = true;
  return fd;
}

// Releasing a descriptor makes its slot idle; stale drops it from the table.
void ReleaseArchiveFile(int fd, bool stale) {
  std::lock_guard<std::mutex> guard(FileSlotsMutex);
  for (ArchiveFileSlot &slot : FileSlots) {
    if (!slot.inUse || slot.descriptor != fd) continue;
    // A slot whose path was forgotten meanwhile goes with its descriptor.
    if (stale || slot.key.empty()) FreeSlot(slot);
    else slot.inUse = false;
    return;
  }
  close(fd);
}

// A claimed descriptor of a file that still is the path's file, under a
// shared lock when asked; -1 when it cannot be opened, -2 when it cannot be
// locked. Released (and unlocked) by the holder's destructor.
struct HeldArchiveFile {
  int fd = -1;
  bool locked = false;
  HeldArchiveFile(const std::string &path, bool lock) {
    for (int attempt = 0; attempt < 100; attempt++) {
      bool fresh = false;
      int d = AcquireArchiveFile(path, &fresh);
      if (d < 0) {
        fd = -1;
        return;
      }
      if (lock && !LockDescriptor(d, F_RDLCK)) {
        ReleaseArchiveFile(d, false);
        fd = -2;
        return;
      }
      if (NamesSameFile(d, path)) {
        fd = d;
        locked = lock;
        return;
      }
      if (lock) Unlock(d);
      ReleaseArchiveFile(d, true);
    }
    fd = -2;
  }
  ~HeldArchiveFile() {
    if (fd < 0) return;
    if (locked) Unlock(fd);
    ReleaseArchiveFile(fd, false);
  }
  static void Unlock(int d) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(d, F_OFD_SETLK, &lock);
  }
  HeldArchiveFile(const HeldArchiveFile &) = delete;
  HeldArchiveFile &operator=(const HeldArchiveFile &) = delete;
};

std::string MarkerPath(const std::string &archivePath) { return ArchiveBasePath(archivePath) + ".replace"; }

// Four lines, each at most the system's longest path.
constexpr size_t kMarkerLargestBytes = 4 * (PATH_MAX + 1);
// The letters and digits mkstemp puts in place of "XXXXXX".
constexpr size_t kTemporaryTail = 6;

// Whether name is target followed by mark and mkstemp's six letters or digits.
bool HasTemporaryTail(const std::string &name, const std::string &target, const std::string &mark) {
  size_t head = target.size() + mark.size();
  if (name.size() != head + kTemporaryTail || name.compare(0, target.size(), target) != 0 ||
      name.compare(target.size(), mark.size(), mark) != 0)
    return false;
  for (size_t i = head; i < name.size(); i++)
    if (!isalnum((unsigned char)name[i])) return false;
  return true;
}

// Whether name is one of our own temporaries of target, nothing else (the
// comparison is of whole texts, so the temporary lies beside the target).
bool IsTemporaryOf(const std::string &name, const std::string &target) {
  return HasTemporaryTail(name, target, kTemporaryMark);
}

// A marker may also come from a writer of before the mark, whose temporaries
// were the target, a dot and six letters or digits: completing it is safe
// (it renames only onto the archive's own files) and refusing it would leave
// a half-replaced pair. Only the sweep has to tell a user's file apart.
bool IsMarkedTemporaryOf(const std::string &name, const std::string &target) {
  return IsTemporaryOf(name, target) || HasTemporaryTail(name, target, ".");
}

std::string LastComponent(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRegularOrAbsent(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

// Temporaries of the target that a writer killed in the middle left behind;
// called under the target's exclusive lock, when no writer of ours is live.
void RemoveStaleTemporaries(const std::string &target) {
  size_t slash = target.find_last_of('/');
  std::string directory = DirectoryOf(target);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR *listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (struct dirent *entry = readdir(listing)) {
    if (!IsTemporaryOf(entry->d_name, name)) continue;
    std::string full = directory + "/" + entry->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(full.c_str());
  }
  closedir(listing);
}

}  // namespace

bool ReplaceFileWithBytes(const std::string &target, const std::vector<uint8_t> &bytes) {
  std::string temporary = WriteTemporary(target, bytes);
  if (temporary.empty()) return false;
  FaultPoint();
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  FaultPoint();
  SyncDirectory(target);
  return true;
}

bool ReplaceFilePair(const std::string &indexPath, const std::vector<uint8_t> &indexBytes,
                     const std::string &archivePath, const std::vector<uint8_t> &archiveBytes) {
  std::string indexTemp = WriteTemporary(indexPath, indexBytes);
  if (indexTemp.empty()) return false;
  std::string archiveTemp = WriteTemporary(archivePath, archiveBytes);
  if (archiveTemp.empty()) {
    unlink(indexTemp.c_str());
    return false;
  }
  // From the marker on, a consistent pair always remains: an open completes
  // the renames the marker names.
  std::string marker = indexTemp + "\n" + indexPath + "\n" + archiveTemp + "\n" + archivePath + "\n";
  std::vector<uint8_t> markerBytes(marker.begin(), marker.end());
  if (!ReplaceFileWithBytes(MarkerPath(archivePath), markerBytes)) {
    unlink(indexTemp.c_str());
    unlink(archiveTemp.c_str());
    return false;
  }
  bool ok = rename(indexTemp.c_str(), indexPath.c_str()) == 0;
  FaultPoint();
  ok = ok && rename(archiveTemp.c_str(), archivePath.c_str()) == 0;
  FaultPoint();
  SyncDirectory(archivePath);
  if (ok) unlink(MarkerPath(archivePath).c_str());
  return ok;
}

void CompletePendingReplace(const std::string &archivePath) {
  std::string marker = MarkerPath(archivePath);
  FILE *f = fopen(marker.c_str(), "rb");
  if (f == nullptr) return;
  // The marker is four lines and nothing more; a longer file is not ours.
  std::string text(kMarkerLargestBytes + 1, '\0');
  text.resize(fread(text.data(), 1, text.size(), f));
  fclose(f);
  std::vector<std::string> line;
  size_t start = 0;
  for (size_t end; start < text.size() && (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    line.push_back(text.substr(start, end - start));
  // Only our own pair is completed: this archive's temporaries onto its own
  // index file and archive. A marker naming anything else could move any
  // file the kernel can reach (out of a directory the program may not read).
  // The writer may have spelt the directory otherwise (relative to another
  // working directory, say): the four names must share one directory and
  // their last components are taken beside the marker, where the writer put
  // them; a genuine marker refused would leave a half-replaced pair.
  std::string indexPath = ArchiveIndexPath(archivePath);
  std::string directory = DirectoryOf(archivePath) + "/";
  std::string indexName = LastComponent(indexPath), archiveName = LastComponent(archivePath);
  bool ours = start == text.size() && line.size() == 4;
  for (size_t i = 0; ours && i < 4; i++) ours = DirectoryOf(line[i]) == DirectoryOf(line[0]);
  ours = ours && LastComponent(line[1]) == indexName && LastComponent(line[3]) == archiveName &&
         IsMarkedTemporaryOf(LastComponent(line[0]), indexName) &&
         IsMarkedTemporaryOf(LastComponent(line[2]), archiveName);
  std::string indexTemp = directory + (ours ? LastComponent(line[0]) : "");
  std::string archiveTemp = directory + (ours ? LastComponent(line[2]) : "");
  ours = ours && IsRegularOrAbsent(indexTemp) && IsRegularOrAbsent(archiveTemp);
  if (!ours) {
    unlink(marker.c_str());
    RaiseArchiveError("refused the replacement marker %s: it names files other than the archive's own",
                      marker.c_str());
  }
  struct stat st;
  if (stat(indexTemp.c_str(), &st) == 0) rename(indexTemp.c_str(), indexPath.c_str());
  if (stat(archiveTemp.c_str(), &st) == 0) rename(archiveTemp.c_str(), archivePath.c_str());
  SyncDirectory(archivePath);
  unlink(marker.c_str());
}

bool LoadArchiveImage(const std::string &path, ArchiveImage *image, bool validate) {
  CompletePendingReplace(path);
  // Shared with other readers, never read while another process rewrites it.
  Descriptor d(OpenLocked(path, O_RDONLY, F_RDLCK));
  if (d.fd < 0) return false;
  if (!ReadWholeFile(d.fd, &image->archive) || image->archive.empty()) return false;
  image->version = image->archive[0];
  image->entrySize = ArchiveEntrySize(image->version);
  if (image->entrySize == 0) return false;
  if (image->version != 2) {
    Descriptor x(OpenPathUtf8(ArchiveIndexPath(path).c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (x.fd < 0 || !ReadWholeFile(x.fd, &image->index)) return false;
  }
  if (validate) ValidateArchiveImage(*image, path.c_str());
  else if (image->version != 0 && image->archive.size() >= kArchiveHeaderBytes)
    ParseArchiveHeader(&image->header, image->archive.data());
  return true;
}

bool StoreArchiveImage(const std::string &path, const ArchiveImage &image) {
  bool ok = image.version == 2 ? ReplaceFileWithBytes(path, image.archive)
                               : ReplaceFilePair(ArchiveIndexPath(path), image.index, path, image.archive);
  // Cached descriptors of the replaced files would keep them on disk.
  if (ok) {
    ForgetArchiveFile(path);
    if (image.version != 2) ForgetArchiveFile(ArchiveIndexPath(path));
  }
  return ok;
}

bool CreateArchiveFiles(const char *path, uint8_t version, int32_t mode, int32_t priority, uint32_t time,
                        uint32_t indexBytes) {
  if (version != 1 && version != 2) return false;
  ArchiveImage image;
  image.version = version;
  image.entrySize = 128;
  InitArchiveHeader(&image.header, version, path, mode, priority, time, indexBytes);
  image.archive.assign(image.header.image, image.header.image + kArchiveHeaderBytes);
  if (version == 2) image.archive.resize(kArchiveHeaderBytes + (size_t)indexBytes, 0);
  else image.index.assign(indexBytes, 0);
  return StoreArchiveImage(path, image);
}

bool ClassifyArchiveFile(const char *path, RepositoryRecord *record, uint8_t area[kArchiveNameListBytes]) {
  memset(area, 0, kArchiveNameListBytes);
  if (IsWorkbookPath(path)) return ClassifyWorkbookFile(path, record);
  CompletePendingReplace(path);
  Descriptor d(OpenPathUtf8(path, O_RDONLY | O_CLOEXEC, 0));
  if (d.fd < 0) return false;
  const char *dot = strrchr(path, '.');
  const char *slash = strrchr(path, '/');
  const char *ext = (dot != nullptr && (slash == nullptr || dot > slash)) ? dot + 1 : nullptr;
  auto zeroFields = [&] {
    record->nameCount = 0;
    record->priority = 0;
    record->entrySize = 0;
    record->indexLength = 0;
    record->time = 0;
  };
  if (ext != nullptr && strcasecmp(ext, "help") == 0) {
    record->kind = kRepositoryHelp;
    zeroFields();
    return true;
  }
  uint8_t image[kArchiveHeaderBytes];
  size_t got = ReadAt(d.fd, image, sizeof image, 0);
  uint8_t version = got > 0 ? image[0] : 0;
  record->headerVersion = version;
  record->priority = 0;
  record->nameCount = -1;
  record->time = 0;
  record->indexLength = 0;
  if (version == 0) {
    record->entrySize = 64;
    record->kind = kRepositoryOldArchive;
    return true;
  }
  record->entrySize = 128;
  record->kind = kRepositoryNoMode;
  if (version != 1 && version != 2) return false;
  if (got == kArchiveHeaderBytes) {
    ArchiveHeader h;
    ParseArchiveHeader(&h, image);
    // A header says read-only, writable, help database or no mode; an old
    // archive (3) or a directory (6) is nothing a file can be.
    if (h.mode == kRepositoryOldArchive || h.mode == kRepositoryDirectory) return false;
    if (h.mode >= 1 && h.mode <= 6) {
      record->priority = h.priority;
      record->kind = (uint32_t)h.mode;
      record->nameCount = h.nameCount;
      memcpy(area, h.nameList, kArchiveNameListBytes);
      record->time = h.time;
      record->indexLength = h.indexLength;
    }
  }
  return true;
}

bool FindArchiveMember(const std::string &member, RepositoryRecord *record, std::string *bytes) {
  if (IsFolioArchive(record)) {
    std::string unused;
    return ReadWorkbookMemberBytes(member.c_str(), record, bytes != nullptr ? bytes : &unused);
  }
  if (member.empty() || member.size() > kArchiveLongestReadName) return false;
  if (record->kind == kRepositoryHelp || record->kind == kRepositoryDirectory) return false;
  const std::string &path = record->path;
  CompletePendingReplace(path);
  HeldArchiveFile archive(path, true);
  if (archive.fd == -2) RaiseArchiveError("cannot lock repository");
  if (archive.fd < 0) return false;
  struct stat st;
  if (fstat(archive.fd, &st) != 0) return false;
  uint64_t size = (uint64_t)st.st_size;
  uint8_t image[kArchiveHeaderBytes];
  size_t got = ReadAt(archive.fd, image, sizeof image, 0);
  if (got == 0) return false;
  uint8_t version = image[0];
  int entrySize = ArchiveEntrySize(version);
  if (entrySize == 0 || (version == 2 && got < kArchiveHeaderBytes)) return false;
  if (member.size() > (size_t)entrySize - 13) return false;
  std::unique_ptr<HeldArchiveFile> index;
  uint64_t indexBytes = 0, indexStart = 0;
  int indexFd = archive.fd;
  if (version == 2) {
    indexBytes = ReadLE32(image + kHeaderIndexLength);
    indexStart = kArchiveHeaderBytes;
    if (indexStart + indexBytes > size)
      RaiseArchiveError("library archive %s has an index past the end of the file", path.c_str());
  } else {
    index = std::make_unique<HeldArchiveFile>(ArchiveIndexPath(path), false);
    if (index->fd < 0) return false;
    struct stat xs;
    if (fstat(index->fd, &xs) != 0) return false;
    indexBytes = (uint64_t)xs.st_size;
    indexFd = index->fd;
  }
  size_t blockBytes = (size_t)entrySize * kArchiveEntriesPerBlock;
  uint64_t b = indexBytes / blockBytes;
  if (b == 0) return false;
  // One block, not zeroed: every byte used is read first.
  std::unique_ptr<uint8_t[]> storage(new uint8_t[blockBytes]);
  uint8_t *block = storage.get();
  uint64_t k = ArchiveNameHash(member) % b;
  for (uint64_t i = 0; i < b; i++) {
    if (ReadAt(indexFd, block, blockBytes, indexStart + k * blockBytes) != blockBytes) return false;
    for (int j = 0; j < kArchiveEntriesPerBlock; j++) {
      const uint8_t *raw = block + (size_t)j * entrySize;
      if (raw[0] == 0) return false;
      // Entries of other names are passed over without being decoded.
      if (memcmp(raw, member.data(), member.size()) != 0 || raw[member.size()] != 0) {
        if (raw[0] != 1 || raw[1] != 0)
          if (memchr(raw, 0, (size_t)entrySize - 12) == nullptr)
            RaiseArchiveError("library archive %s has a damaged index entry", path.c_str());
        continue;
      }
      ArchiveEntry e;
      if (!DecodeArchiveEntry(raw, entrySize, &e))
        RaiseArchiveError("library archive %s has a damaged index entry", path.c_str());
      if (e.state != kEntryLive) continue;
      if ((uint64_t)e.offset + e.length > size)
        RaiseArchiveError("library archive %s names data past the end of the file (%s)", path.c_str(),
                          member.c_str());
      if (bytes != nullptr) {
        bytes->resize(e.length);
        if (ReadAt(archive.fd, bytes->data(), e.length, e.offset) != e.length)
          RaiseArchiveError("failed to read library archive member %s", member.c_str());
      }
      return true;
    }
    k = (k + 1) % b;
  }
  return false;
}

bool ArchiveHasMember(const std::string &member, RepositoryRecord *record) {
  // Locked for update, the archive is the locked image with the members
  // written so far (the file's lock is ours and it lacks them).
  if (ArchiveImage *image = LockedArchiveImage(record)) {
    ArchiveEntry entry;
    size_t position;
    return member.size() <= (size_t)image->entrySize - 13 && ImageFindMember(*image, member, &entry, &position);
  }
  return FindArchiveMember(member, record, nullptr);
}

namespace {

enum SessionResult {
  kSessionOpen = 0,
  kSessionNoFile = -1,
  kSessionNoLock = -2,
  kSessionNoArchive = -3,
  kSessionTruncated = -4,   // shorter than its header
  kSessionHeaderless = -5,  // written before headers existed: only converting reads it
};

// What a session is opened for: a headerless version-1 archive is taken only
// by a conversion, and a rebuild of the index takes entries that sit outside
// their hash chains (which it puts back).
enum SessionUse { kSessionWrite = 0, kSessionConvert = 1, kSessionRebuild = 2 };

// Whether a version-1 file with no valid mode is one written before headers
// existed: bytes 1 to 4 are missing or are the start of a .k image.
bool LooksHeaderless(const RepositoryRecord *record, const std::vector<uint8_t> &archive) {
  if (record->kind != kRepositoryNoMode || archive.empty() || archive[0] != 1) return false;
  return archive.size() < 5 || IsDotKHeaderBytes(archive.data() + 1, archive.size() - 1);
}

// Opens an update session: the archive (and its index file) read under an
// exclusive lock and checked. Versions 0, 1 and 2; a headerless version-1
// archive only for a conversion (all that can be done with it).
int BeginSession(RepositoryRecord *record, SessionUse use) {
  if (record->session != nullptr) return kSessionOpen;
  int fd = -1;
  // A writer holds the lock from its first temporary to its marker's removal:
  // a marker seen under the lock was left by one that died before we locked.
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    CompletePendingReplace(record->path);
    fd = OpenLocked(record->path, O_RDWR, F_WRLCK);
    if (fd < 0) return fd == -2 ? kSessionNoLock : kSessionNoFile;
    struct stat st;
    if (stat(MarkerPath(record->path).c_str(), &st) == 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return kSessionNoLock;
  auto *session = new ArchiveSession;
  session->lockDescriptor = fd;
  ArchiveImage &image = session->image;
  int result = kSessionNoArchive;
  try {
    if (ReadWholeFile(fd, &image.archive) && !image.archive.empty() && ArchiveEntrySize(image.archive[0]) != 0) {
      image.version = image.archive[0];
      bool headerless = image.version == 1 && LooksHeaderless(record, image.archive);
      image.headerless = headerless && use == kSessionConvert;
      bool layoutOk = image.version == 0 || image.headerless || image.archive.size() >= kArchiveHeaderBytes;
      if (!layoutOk) result = headerless ? kSessionHeaderless : kSessionTruncated;
      if (layoutOk) {
        result = kSessionOpen;
        if (image.version != 2) {
          Descriptor x(OpenPathUtf8(ArchiveIndexPath(record->path).c_str(), O_RDONLY | O_CLOEXEC, 0));
          if (x.fd < 0 || !ReadWholeFile(x.fd, &image.index)) result = kSessionNoFile;
        }
      }
    }
    // The index is checked against the members it names before anything is written.
    if (result == kSessionOpen) ValidateArchiveImage(image, record->path.c_str(), use != kSessionRebuild);
  } catch (...) {
    close(fd);
    delete session;
    throw;
  }
  if (result != kSessionOpen) {
    close(fd);
    delete session;
    return result;
  }
  // Under the lock every temporary of this archive is a dead writer's.
  RemoveStaleTemporaries(record->path);
  if (image.version != 2) {
    RemoveStaleTemporaries(ArchiveIndexPath(record->path));
    RemoveStaleTemporaries(MarkerPath(record->path));
  }
  record->session = session;
  // An archive without header fields has no header to change.
  record->header = image.version == 0 || image.headerless ? nullptr : &image.header;
  return kSessionOpen;
}

[[noreturn]] void RaiseNoSession(RepositoryRecord *record, int result) {
  if (result == kSessionNoFile) KernelException("unable to open repository %1", strinstall(record->path.c_str()));
  if (result == kSessionTruncated) RaiseArchiveError("library archive %s is truncated", record->path.c_str());
  if (result == kSessionHeaderless)
    RaiseArchiveError("library archive %s was written before archives had headers: convert it first",
                      record->path.c_str());
  RaiseArchiveError("cannot lock repository");
}

}  // namespace

bool ReadArchiveHeader(RepositoryRecord *record) {
  return IsFolioArchive(record) || BeginSession(record, kSessionWrite) == kSessionOpen;
}

ArchiveImage *LockedArchiveImage(RepositoryRecord *record) {
  return record->session != nullptr ? &record->session->image : nullptr;
}

static void EndSession(RepositoryRecord *record) {
  ArchiveSession *session = record->session;
  if (session == nullptr) return;
  close(session->lockDescriptor);  // releases the lock
  delete session;
  record->session = nullptr;
  record->header = nullptr;
}

bool CloseArchive(RepositoryRecord *record) {
  if (IsFolioArchive(record)) return true;
  ArchiveSession *session = record->session;
  if (session == nullptr) return false;
  bool ok = true;
  if (session->dirty) {
    ArchiveImage &image = session->image;
    if (record->header != nullptr) {
      SerialiseArchiveHeader(&image.header);
      memcpy(image.archive.data(), image.header.image, kArchiveHeaderBytes);
    }
    ok = StoreArchiveImage(record->path, image);
    if (ok && image.version == 2) record->indexLength = image.header.indexLength;
  }
  EndSession(record);
  return ok;
}

void CloseArchiveOnError(RepositoryRecord *record) { EndSession(record); }

void WriteArchiveMember(RepositoryRecord *record, const std::string &member, const std::string &bytes) {
  if (IsFolioArchive(record)) return WriteWorkbookArchiveMember(record, member, bytes);
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr) RaiseArchiveError("cannot lock repository");
  // Members are written only into writable archives.
  if (record->kind == kRepositoryReadOnly)
    KernelException("repository, %1, is readonly and therefore cannot be modified.", strinstall(record->path.c_str()));
  if (record->kind != kRepositoryWritable || record->header == nullptr) RaiseArchiveError("unable to open repository");
  ImageWriteMember(*image, member, (const uint8_t *)bytes.data(), bytes.size(), (uint32_t)::time(nullptr));
  record->session->dirty = true;
  // Too much dead data: pack before the image goes out.
  if (image->header.wastedBytes > image->archive.size() / 3) PackArchiveImage(*image);
}

int DeleteArchiveMember(const std::string &member, RepositoryRecord *record) {
  if (IsFolioArchive(record)) return DeleteWorkbookArchiveMember(member, record);
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr || record->kind != kRepositoryWritable) return -1;
  if (member.size() > (size_t)image->entrySize - 13) return -1;
  if (!ImageDeleteMember(*image, member)) return -1;
  record->session->dirty = true;
  return 1;
}

int AddHeaderName(RepositoryRecord *record, const char *name) {
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr || record->header == nullptr) return 20;
  int code = AddNameToHeaderList(&image->header, name);
  if (code == 10 || (code == 30 && image->header.nameCount == -1)) record->session->dirty = true;
  if (code == 10) record->headerNames.insert(name);
  record->nameCount = image->header.nameCount;
  return code;
}

uint32_t AddWastedBytes(RepositoryRecord *record, uint32_t n) {
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr || record->header == nullptr) return 0;
  ImageAddWaste(*image, n);
  record->session->dirty = true;
  return image->header.wastedBytes;
}

uint32_t NewObjectNumber(RepositoryRecord *record) {
  if (IsFolioArchive(record)) return NewWorkbookObjectNumber(record);
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr || record->header == nullptr) return 0;
  record->session->dirty = true;
  return image->header.nextObjectNumber++;
}

bool SetArchiveAttributes(RepositoryRecord *record, int64_t mode, int64_t priority, int64_t time) {
  if (IsFolioArchive(record)) return SetWorkbookAttributes(record, mode, priority, time);
  if (!ReadArchiveHeader(record)) return false;
  if (record->header == nullptr) {
    CloseArchiveOnError(record);
    return false;
  }
  ArchiveHeader &h = record->session->image.header;
  if (mode != kArchiveUnchanged) h.mode = (int32_t)mode;
  if (priority != kArchiveUnchanged) h.priority = (int32_t)priority;
  if (time != kArchiveUnchanged) h.time = time == 0 ? (uint32_t)::time(nullptr) : (uint32_t)time;
  record->session->dirty = true;
  return CloseArchive(record);
}

// Whole-archive rewrites under the update lock: the image is rewritten in
// memory and put in place in one replacement, so a failure leaves the old archive.
namespace {

// The new image is put in place when the session is closed: a failure there
// is the unlock's ("cannot unlock repository" for pack and reindex).
template <class Body>
void RewriteInSession(RepositoryRecord *record, SessionUse use, const char *storeFailure, Body body) {
  int result = BeginSession(record, use);
  if (result != kSessionOpen) RaiseNoSession(record, result);
  bool store = false;
  try {
    store = body(record->session->image);
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  if (!store) {
    CloseArchiveOnError(record);
    return;
  }
  record->session->dirty = true;
  if (!CloseArchive(record)) RaiseArchiveError("%s", storeFailure);
}

void PackOne(RepositoryRecord *record) {
  if (IsFolioArchive(record)) return VacuumWorkbookArchive(record);
  // Version 0 has no header: its files are rewritten and nothing more is done.
  RewriteInSession(record, kSessionWrite, "cannot unlock repository", [](ArchiveImage &image) {
    PackArchiveImage(image);
    return true;
  });
}

}  // namespace

bool PackArchive(RepositoryRecord *record) {
  if (record->kind != kRepositoryDirectory) {
    if (record->kind != kRepositoryReadOnly && record->kind != kRepositoryHelp) PackOne(record);
    return true;
  }
  for (RepositoryRecord *child = record->firstChild; child != nullptr; child = child->next) {
    if (child->kind == kRepositoryHelp) continue;
    if (child->kind == kRepositoryReadOnly) {
      KernelWarning(2, "repository %1 is read-only and therefore cannot be packed", strinstall(child->path.c_str()));
      continue;
    }
    PackOne(child);
  }
  return true;
}

bool ReindexArchive(RepositoryRecord *record, ReindexSummary *summary) {
  if (record->kind == kRepositoryReadOnly)
    KernelException("repository, %1, is readonly and therefore cannot be modified.", strinstall(record->path.c_str()));
  RewriteInSession(record, kSessionRebuild, "cannot unlock repository", [&](ArchiveImage &image) {
    *summary = ReindexArchiveImage(image);
    return true;
  });
  return true;
}

bool ConvertArchive(RepositoryRecord *record) {
  RewriteInSession(record, kSessionConvert, "", [&](ArchiveImage &image) {
    bool toV2 = image.version != 2;
    std::string target = ArchiveBasePath(record->path) + (toV2 ? ".kla" : ".lib");
    ArchiveImage converted = ConvertArchiveImage(image, target.c_str(), (uint32_t)::time(nullptr));
    if (!StoreArchiveImage(target, converted)) RaiseArchiveError("temporary archive files could not be created");
    // The source itself is left as it was.
    return false;
  });
  return true;
}

ArchiveGarbage CollectArchiveGarbage(RepositoryRecord *record) {
  if (record->kind == kRepositoryReadOnly)
    KernelException("repository, %1, is readonly and therefore cannot be modified.", strinstall(record->path.c_str()));
  if (IsFolioArchive(record)) return CollectWorkbookGarbage(record);
  ArchiveGarbage result{};
  RewriteInSession(record, kSessionWrite, "could not update library archive index", [&](ArchiveImage &image) {
    result = CollectImageGarbage(image);
    return result.kept != result.before;
  });
  return result;
}

void CloseIdleArchiveFiles() {
  std::lock_guard<std::mutex> guard(FileSlotsMutex);
  for (ArchiveFileSlot &slot : FileSlots)
    if (!slot.inUse && slot.descriptor >= 0) FreeSlot(slot);
}

void ForgetArchiveFile(const std::string &path) {
  std::lock_guard<std::mutex> guard(FileSlotsMutex);
  // Every slot of the path: concurrent lookups each keep one.
  for (ArchiveFileSlot &slot : FileSlots) {
    // A descriptor a lookup still holds stays open; its release closes it.
    if (slot.key != path) continue;
    if (slot.inUse) slot.key.clear();
    else FreeSlot(slot);
  }
}

size_t CachedArchiveFileCount() {
  std::lock_guard<std::mutex> guard(FileSlotsMutex);
  size_t n = 0;
  for (const ArchiveFileSlot &slot : FileSlots) n += slot.descriptor >= 0;
  return n;
}
