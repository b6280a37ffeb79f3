// Archive files on disk: classification, read lookups over descriptors (every
// offset and length checked against the file), advisory locks between
// processes, update sessions over an in-memory image, and replacement of
// whole files through a temporary file beside the target.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// A complete, synced temporary file beside the target: its name, or "" on failure.
std::string WriteTemporary(const std::string &target, const std::vector<uint8_t> &bytes) {
  std::string name = target + ".XXXXXX";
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

std::string MarkerPath(const std::string &archivePath) { return ArchiveBasePath(archivePath) + ".replace"; }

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
  char line[4][1024];
  int n = 0;
  while (n < 4 && fgets(line[n], sizeof line[n], f) != nullptr) {
    line[n][strcspn(line[n], "\n")] = 0;
    n++;
  }
  fclose(f);
  if (n == 4 && archivePath == line[3]) {
    struct stat st;
    if (stat(line[0], &st) == 0) rename(line[0], line[1]);
    if (stat(line[2], &st) == 0) rename(line[2], line[3]);
    SyncDirectory(archivePath);
  }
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
  if (image.version == 2) return ReplaceFileWithBytes(path, image.archive);
  return ReplaceFilePair(ArchiveIndexPath(path), image.index, path, image.archive);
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
  Descriptor archive(OpenLocked(path, O_RDONLY, F_RDLCK));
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
  if (entrySize == 0 || (version != 0 && got < kArchiveHeaderBytes)) return false;
  if (member.size() > (size_t)entrySize - 13) return false;
  Descriptor index;
  uint64_t indexBytes = 0, indexStart = 0;
  int indexFd = archive.fd;
  if (version == 2) {
    indexBytes = ReadLE32(image + kHeaderIndexLength);
    indexStart = kArchiveHeaderBytes;
    if (indexStart + indexBytes > size)
      RaiseArchiveError("library archive %s has an index past the end of the file", path.c_str());
  } else {
    index.fd = OpenPathUtf8(ArchiveIndexPath(path).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (index.fd < 0) return false;
    struct stat xs;
    if (fstat(index.fd, &xs) != 0) return false;
    indexBytes = (uint64_t)xs.st_size;
    indexFd = index.fd;
  }
  size_t blockBytes = (size_t)entrySize * kArchiveEntriesPerBlock;
  uint64_t b = indexBytes / blockBytes;
  if (b == 0) return false;
  std::vector<uint8_t> block(blockBytes);
  uint64_t k = ArchiveNameHash(member) % b;
  for (uint64_t i = 0; i < b; i++) {
    if (ReadAt(indexFd, block.data(), blockBytes, indexStart + k * blockBytes) != blockBytes) return false;
    for (int j = 0; j < kArchiveEntriesPerBlock; j++) {
      ArchiveEntry e;
      if (!DecodeArchiveEntry(block.data() + (size_t)j * entrySize, entrySize, &e))
        RaiseArchiveError("library archive %s has a damaged index entry", path.c_str());
      if (e.state == kEntryEmpty) return false;
      if (e.state != kEntryLive || e.name != member) continue;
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
  return FindArchiveMember(member, record, nullptr);
}

bool ReadArchiveHeader(RepositoryRecord *record) {
  if (record->session != nullptr || IsFolioArchive(record)) return true;
  CompletePendingReplace(record->path);
  int fd = OpenLocked(record->path, O_RDWR, F_WRLCK);
  if (fd < 0) return false;
  auto *session = new ArchiveSession;
  session->lockDescriptor = fd;
  ArchiveImage &image = session->image;
  bool ok = false;
  try {
    ok = ReadWholeFile(fd, &image.archive) && image.archive.size() >= kArchiveHeaderBytes &&
         (image.archive[0] == 1 || image.archive[0] == 2);
    if (ok) {
      image.version = image.archive[0];
      if (image.version == 1) {
        Descriptor x(OpenPathUtf8(ArchiveIndexPath(record->path).c_str(), O_RDONLY | O_CLOEXEC, 0));
        ok = x.fd >= 0 && ReadWholeFile(x.fd, &image.index);
      }
    }
    // The index is checked against the members it names before anything is written.
    if (ok) ValidateArchiveImage(image, record->path.c_str());
  } catch (...) {
    close(fd);
    delete session;
    throw;
  }
  if (!ok) {
    close(fd);
    delete session;
    return false;
  }
  record->session = session;
  record->header = &image.header;
  return true;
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
    SerialiseArchiveHeader(&image.header);
    memcpy(image.archive.data(), image.header.image, kArchiveHeaderBytes);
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
  if (image == nullptr) return 20;
  int code = AddNameToHeaderList(&image->header, name);
  if (code == 10 || (code == 30 && image->header.nameCount == -1)) record->session->dirty = true;
  if (code == 10) record->headerNames.insert(name);
  record->nameCount = image->header.nameCount;
  return code;
}

uint32_t AddWastedBytes(RepositoryRecord *record, uint32_t n) {
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr) return 0;
  ImageAddWaste(*image, n);
  record->session->dirty = true;
  return image->header.wastedBytes;
}

uint32_t NewObjectNumber(RepositoryRecord *record) {
  if (IsFolioArchive(record)) return NewWorkbookObjectNumber(record);
  ArchiveImage *image = LockedArchiveImage(record);
  if (image == nullptr) return 0;
  record->session->dirty = true;
  return image->header.nextObjectNumber++;
}

bool SetArchiveAttributes(RepositoryRecord *record, int32_t mode, int32_t priority, int64_t time) {
  if (IsFolioArchive(record)) return SetWorkbookAttributes(record, mode, priority, time);
  if (!ReadArchiveHeader(record)) return false;
  ArchiveHeader &h = record->session->image.header;
  if (mode != kArchiveUnchanged) h.mode = mode;
  if (priority != kArchiveUnchanged) h.priority = priority;
  if (time != kArchiveUnchanged) h.time = time == 0 ? (uint32_t)::time(nullptr) : (uint32_t)time;
  record->session->dirty = true;
  return CloseArchive(record);
}

// Whole-archive rewrites under the update lock: the image is rewritten in
// memory and put in place in one replacement, so a failure leaves the old archive.
bool PackArchive(RepositoryRecord *record) {
  if (!ReadArchiveHeader(record)) return false;
  try {
    PackArchiveImage(record->session->image);
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  record->session->dirty = true;
  return CloseArchive(record);
}

bool ReindexArchive(RepositoryRecord *record, ReindexSummary *summary) {
  if (!ReadArchiveHeader(record)) return false;
  try {
    *summary = ReindexArchiveImage(record->session->image);
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  record->session->dirty = true;
  return CloseArchive(record);
}

bool ConvertArchive(RepositoryRecord *record) {
  if (!ReadArchiveHeader(record)) return false;
  bool ok = false;
  try {
    ArchiveImage converted = ConvertArchiveImage(record->session->image);
    std::string target = ArchiveBasePath(record->path) + (converted.version == 2 ? ".kla" : ".lib");
    ok = StoreArchiveImage(target, converted);
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  // The source itself is left as it was.
  CloseArchiveOnError(record);
  return ok;
}
