// Library archives: the kernel's own container of saved library members.
// One archive file (version 2: the hashed index inside it, from byte 1024;
// versions 0 and 1: the index in a companion file, base path + ".ind"),
// members found by a multiplicative hash of their names over blocks of 64
// index entries. Readers work on file descriptors and check every offset and
// length against the file's size; writers work on an in-memory image of the
// archive taken under an exclusive lock and put it in place all at once
// (temporary file beside the target, fsync, rename).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RepositoryRecord;

constexpr size_t kArchiveHeaderBytes = 1024;
constexpr size_t kArchiveNameBytes = 256;
constexpr size_t kArchiveNameListBytes = 739;
constexpr size_t kArchiveNameListStartV1 = 281;
constexpr size_t kArchiveNameListStartV2 = 285;
constexpr int kArchiveEntriesPerBlock = 64;
// Readers treat longer member names as absent without reading the index.
constexpr size_t kArchiveLongestReadName = 116;
constexpr uint64_t kArchiveLargestOffset = 4294967295u;
// Attribute arguments: leave the field unchanged (create: take its default).
// No mode, priority or time an archive holds has this value, so an option
// given as 40 is set like any other.
constexpr int64_t kArchiveUnchanged = INT64_MIN;
// The workbook library's own word for a field not given.
constexpr int32_t kWorkbookUnchanged = 40;
constexpr int32_t kArchiveReadOnly = 1;
constexpr int32_t kArchiveWritable = 2;

// Header offsets (versions 1 and 2; little-endian 32-bit fields).
constexpr size_t kHeaderNextObject = 1;
constexpr size_t kHeaderName = 5;
constexpr size_t kHeaderWasted = 261;
constexpr size_t kHeaderMode = 265;
constexpr size_t kHeaderPriority = 269;
constexpr size_t kHeaderTime = 273;
constexpr size_t kHeaderNameCount = 277;
constexpr size_t kHeaderIndexLength = 281;

struct ArchiveHeader {
  uint8_t version;
  uint32_t nextObjectNumber;
  int32_t mode;
  int32_t priority;
  uint32_t time;  // unsigned seconds since 1970, like the entry times
  uint32_t wastedBytes;
  uint32_t indexLength;  // version 2 only
  char archiveName[kArchiveNameBytes];
  int32_t nameCount;
  uint8_t nameList[kArchiveNameListBytes];
  uint8_t image[kArchiveHeaderBytes];  // bytes the fields do not cover survive
};

enum ArchiveEntryState { kEntryEmpty = 0, kEntryDeleted = 1, kEntryLive = 2 };

struct ArchiveEntry {
  int state;
  std::string name;
  uint32_t offset;
  uint32_t length;
  uint32_t time;
};

// --- Format: bytes and rules (archive_format.cpp) ---
uint32_t ReadLE32(const uint8_t *p);
void WriteLE32(uint8_t *p, uint32_t v);
uint32_t ReadBE32(const uint8_t *p);
void WriteBE32(uint8_t *p, uint32_t v);
uint32_t ArchiveNameHash(const char *name, size_t length);
inline uint32_t ArchiveNameHash(const std::string &name) { return ArchiveNameHash(name.data(), name.size()); }
int ArchiveEntrySize(uint8_t version);  // 64, 128, or 0 for no archive version
// The image's fields; the name list starts at 281 (version 1) or 285 (version 2).
void ParseArchiveHeader(ArchiveHeader *header, const uint8_t image[kArchiveHeaderBytes]);
void SerialiseArchiveHeader(ArchiveHeader *header);
// A fresh header (next object 1, no waste, empty name list).
void InitArchiveHeader(ArchiveHeader *header, uint8_t version, const char *path, int32_t mode, int32_t priority,
                       uint32_t time, uint32_t indexLength);
// Decodes one entry; false when a live entry carries no NUL before its fields.
bool DecodeArchiveEntry(const uint8_t *entry, int entrySize, ArchiveEntry *out);
void EncodeArchiveEntry(uint8_t *entry, int entrySize, const std::string &name, uint32_t offset, uint32_t length,
                        uint32_t time);
bool IsOddPrime(uint32_t n);
uint32_t NextOddPrimeAbove(uint32_t n);
// Blocks of a new index for a table of t entries: the smallest odd prime above max(1, t/32).
uint32_t NewIndexBlockCount(uint32_t tableSize);
// Blocks of a rebuilt index for the live names' hashes: every block gets at most 63.
uint32_t ReindexBlockCount(const std::vector<uint32_t> &hashes);
// Appends a name to the header's list: 10 added, 40 present, 30 full or not kept.
int AddNameToHeaderList(ArchiveHeader *header, const char *name);
bool HeaderListHolds(const ArchiveHeader &header, const char *name);
// The base path: cut at the last "." of the final component.
std::string ArchiveBasePath(const std::string &path);
std::string ArchiveIndexPath(const std::string &path);
// Raises a finished printf-style message.
[[noreturn]] void RaiseArchiveError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- In-memory images for writers and rewrites (archive_maintenance.cpp) ---
struct ArchiveImage {
  uint8_t version = 2;
  int entrySize = 128;
  std::vector<uint8_t> archive;  // the whole archive file
  std::vector<uint8_t> index;    // the index file (versions 0 and 1)
  ArchiveHeader header{};        // versions 1 and 2
  // A version-1 archive written before headers existed: its bytes from 0 on
  // may be member data, and it has no header fields.
  bool headerless = false;
};
uint8_t *ImageIndex(ArchiveImage &image);
size_t ImageIndexBytes(const ArchiveImage &image);
// Checks an image read from disk: index inside the file, every live entry
// well formed, inside the file and found by its own probe. Raises on damage.
// chains false: entries outside their hash chains are let pass, for the
// rebuild of the index that puts them back.
void ValidateArchiveImage(ArchiveImage &image, const char *path, bool chains = true);
// The live entry of a name, or false.
bool ImageFindMember(ArchiveImage &image, const std::string &name, ArchiveEntry *entry, size_t *position);
// Stores a member (replacing one of the same name); rebuilds a crowded
// index first. Raises "library archive is full" and the 32-bit limit.
void ImageWriteMember(ArchiveImage &image, const std::string &name, const uint8_t *data, size_t length,
                      uint32_t time);
// Marks a member deleted: true when it was there.
bool ImageDeleteMember(ArchiveImage &image, const std::string &name);
void ImageAddWaste(ArchiveImage &image, uint32_t n);
// Drops dead data; entries keep their places. Version 0 has no header to reset.
void PackArchiveImage(ArchiveImage &image);
struct ReindexSummary {
  uint32_t live, oldSlots, newSlots, fewest, most;
};
ReindexSummary ReindexArchiveImage(ArchiveImage &image);
// Version 0 or 1 to 2 (index inside), or 2 to 1 (index file). An archive
// without header fields (version 0, or headerless) gets a fresh writable
// header named after targetName's final component, with the time now.
ArchiveImage ConvertArchiveImage(const ArchiveImage &image, const char *targetName = "", uint32_t now = 0);
// Whether the four bytes open a .k image ("K", "V" or a digit, "R", a digit).
bool IsDotKHeaderBytes(const uint8_t *bytes, size_t n);
// Every live entry in index order (name, offset, length, time).
std::vector<ArchiveEntry> ListArchiveImage(ArchiveImage &image);

// --- Files (archive_access.cpp) ---
// Replaces the target with the bytes: a temporary file in the same directory,
// fsync, rename over the target. A failure leaves the target as it was.
bool ReplaceFileWithBytes(const std::string &target, const std::vector<uint8_t> &bytes);
// The same for an index file and its archive, as a pair: a marker file (base
// path + ".replace") names both temporaries once they are complete, so that a
// pair interrupted between its renames is completed on the next open.
bool ReplaceFilePair(const std::string &indexPath, const std::vector<uint8_t> &indexBytes,
                     const std::string &archivePath, const std::vector<uint8_t> &archiveBytes);
void CompletePendingReplace(const std::string &archivePath);
// Loads the archive (and index file) of a path into an image under a shared
// lock and checks it; false when it cannot be opened, locked or read.
bool LoadArchiveImage(const std::string &path, ArchiveImage *image, bool validate);
bool StoreArchiveImage(const std::string &path, const ArchiveImage &image);
bool CreateArchiveFiles(const char *path, uint8_t version, int32_t mode, int32_t priority, uint32_t time,
                        uint32_t indexBytes);
bool ClassifyArchiveFile(const char *path, RepositoryRecord *record, uint8_t area[kArchiveNameListBytes]);
// Read lookup: the member's bytes. False when absent; a damaged archive raises.
bool FindArchiveMember(const std::string &member, RepositoryRecord *record, std::string *bytes);
bool ArchiveHasMember(const std::string &member, RepositoryRecord *record);
// Locks the archive for update (an advisory lock held until CloseArchive);
// false when it cannot be locked or is no archive of version 1 or 2.
bool ReadArchiveHeader(RepositoryRecord *record);
// Writes what changed back in one replacement and unlocks; false on failure.
bool CloseArchive(RepositoryRecord *record);
// Unlocks, dropping every change.
void CloseArchiveOnError(RepositoryRecord *record);
ArchiveImage *LockedArchiveImage(RepositoryRecord *record);
void WriteArchiveMember(RepositoryRecord *record, const std::string &member, const std::string &bytes);
int DeleteArchiveMember(const std::string &member, RepositoryRecord *record);
int AddHeaderName(RepositoryRecord *record, const char *name);
uint32_t AddWastedBytes(RepositoryRecord *record, uint32_t n);
uint32_t NewObjectNumber(RepositoryRecord *record);
bool SetArchiveAttributes(RepositoryRecord *record, int64_t mode, int64_t priority, int64_t time);
// Whole-archive rewrites (versions 1 and 2): false when the archive cannot be
// locked for update or the new files cannot be put in place. Converting
// writes base path + ".kla" (to version 2) or ".lib" and ".ind" (to version 1)
// and leaves the source as it was.
bool PackArchive(RepositoryRecord *record);
bool ReindexArchive(RepositoryRecord *record, ReindexSummary *summary);
bool ConvertArchive(RepositoryRecord *record);
// The archive file table (64 read descriptors kept between lookups):
// closes every idle one; drops the path's; counts the cached ones.
void CloseIdleArchiveFiles();
void ForgetArchiveFile(const std::string &path);
size_t CachedArchiveFileCount();
// Tests: the step of a file replacement at which the process stops (0: none).
extern int ArchiveFaultStep;
// How long a lock is waited for before "cannot lock repository".
constexpr int kArchiveLockWaitMilliseconds = 10000;
