// The help database file itself: byte helpers, key orders, page input and
// output, the header page, opening, creating and closing a handle, the write
// lock of the updates, and the checked reading of pages and their entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "eval/errors.h"
#include "help/help_db.h"
#include "help/kbtree.h"

// ---- Bytes ----

uint32_t HdbGetU16(const void *bytes) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}
uint32_t HdbGetU24(const void *bytes) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  return HdbGetU16(b) | uint32_t(b[2]) << 16;
}
uint32_t HdbGetU32(const void *bytes) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  return HdbGetU24(b) | uint32_t(b[3]) << 24;
}
int HdbPutU16(void *bytes, uint32_t value) {
  uint8_t *b = static_cast<uint8_t *>(bytes);
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
  return 2;
}
int HdbPutU24(void *bytes, uint32_t value) {
  HdbPutU16(bytes, value);
  static_cast<uint8_t *>(bytes)[2] = uint8_t(value >> 16);
  return 3;
}
int HdbPutU32(void *bytes, uint32_t value) {
  HdbPutU24(bytes, value);
  static_cast<uint8_t *>(bytes)[3] = uint8_t(value >> 24);
  return 4;
}

// ---- Key orders ----

// The common part compares as strncmp does (a zero byte in both ends it as
// equal); when it is equal, the lengths decide.
int CompareHdbByteKeys(int lengthA, const char *keyA, int lengthB, const char *keyB) {
  int common = lengthA < lengthB ? lengthA : lengthB;
  for (int i = 0; i < common; i++) {
    int a = static_cast<unsigned char>(keyA[i]), b = static_cast<unsigned char>(keyB[i]);
    if (a != b) return a - b;
    if (a == 0) break;
  }
  if (lengthA == lengthB) return 0;
  return lengthA > lengthB ? 1 : -1;
}

// A key shorter than two bytes reads its missing bytes as 0, never the bytes
// after it.
static int ShortKeyValue(int length, const char *key) {
  uint32_t low = length > 0 ? static_cast<unsigned char>(key[0]) : 0;
  uint32_t high = length > 1 ? static_cast<unsigned char>(key[1]) : 0;
  return int16_t(uint16_t(low | high << 8));
}

int CompareHdbShortKeys(int lengthA, const char *keyA, int lengthB, const char *keyB) {
  return ShortKeyValue(lengthA, keyA) - ShortKeyValue(lengthB, keyB);
}

// ---- The trap ----

void RaiseKbtreeError(const char *message) { throw KbtreeErrorTrap{message}; }

void ReportHelpFatalError(const char *message) { fprintf(stderr, "Fatal error: %s\n", message); }

void ReportKbtreeError(KbtreeErrorCallback onError, const char *message) {
  (onError != nullptr ? onError : ReportHelpFatalError)(message);
}

void CheckKbtreeNumber(const kbtree *tree, int treeNumber) {
  if (treeNumber < 0 || treeNumber >= tree->treeCount) RaiseKbtreeError(kKbtreeCorrupt);
}

// ---- Page input and output ----

static off_t PageOffset(const kbtree *tree, uint32_t page) {
  int64_t offset = int64_t(page) * tree->pageSize;
  if (offset > int64_t(std::numeric_limits<off_t>::max())) RaiseKbtreeError(kKbtreeLseekFailed);
  return off_t(offset);
}

// Reads length bytes at offset; false when the file ends or the read fails
// before that.
static bool ReadFully(int descriptor, off_t offset, uint8_t *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(descriptor, buffer + done, length - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int KbtreeWritesBeforeFailure = -1;

static void WriteFully(int descriptor, off_t offset, const uint8_t *buffer, size_t length) {
  if (KbtreeWritesBeforeFailure >= 0 && KbtreeWritesBeforeFailure-- == 0) RaiseKbtreeError(kKbtreeWriteFailed);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(descriptor, buffer + done, length - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseKbtreeError(kKbtreeWriteFailed);
    done += size_t(n);
  }
}

// ---- The page cache of a locked update ----
// While an update of a help database holds the file's write lock, no other
// process changes the file, and one insert reads the same tree pages
// thousands of times. The pages of that one descriptor are kept, exactly as
// they are on disk, until the lock goes; a failed write drops them all.

// The most the kept pages may take; past it pages are read as before.
constexpr size_t kKbtreeCacheBytes = size_t(32) << 20;

struct KbtreePageCache {
  int descriptor = -1;
  size_t bytes = 0;
  std::unordered_map<uint32_t, std::vector<uint8_t>> pages;
};

// Help calls run one at a time, each on its caller's thread.
static thread_local KbtreePageCache PageCache;

void BeginKbtreePageCache(int descriptor) {
  if (descriptor < 0 || PageCache.descriptor >= 0) return;
  PageCache.descriptor = descriptor;
}

void EndKbtreePageCache(int descriptor) {
  if (descriptor < 0 || PageCache.descriptor != descriptor) return;
  PageCache = KbtreePageCache();
}

static bool PageCached(const kbtree *tree) { return tree->descriptor >= 0 && PageCache.descriptor == tree->descriptor; }

static void KeepCachedPage(uint32_t page, const uint8_t *bytes, size_t size) {
  auto found = PageCache.pages.find(page);
  if (found == PageCache.pages.end()) {
    if (PageCache.bytes + size > kKbtreeCacheBytes) return;
    PageCache.bytes += size;
    found = PageCache.pages.emplace(page, std::vector<uint8_t>()).first;
  } else {
    PageCache.bytes -= found->second.size();
    PageCache.bytes += size;
  }
  found->second.assign(bytes, bytes + size);
}

void ReadKbtreePage(kbtree *tree, uint32_t page, uint8_t *buffer) {
  size_t size = size_t(tree->pageSize);
  bool cached = PageCached(tree);
  if (cached) {
    auto found = PageCache.pages.find(page);
    if (found != PageCache.pages.end() && found->second.size() == size) {
      memcpy(buffer, found->second.data(), size);
      return;
    }
  }
  if (!ReadFully(tree->descriptor, PageOffset(tree, page), buffer, size)) RaiseKbtreeError(kKbtreeReadFailed);
  if (cached) KeepCachedPage(page, buffer, size);
}

void WriteKbtreePage(kbtree *tree, uint32_t page, const uint8_t *buffer) {
  size_t size = size_t(tree->pageSize);
  bool cached = PageCached(tree);
  try {
    WriteFully(tree->descriptor, PageOffset(tree, page), buffer, size);
  } catch (...) {
    // What a part-written page holds is unknown: read everything afresh.
    if (cached) {
      PageCache.pages.clear();
      PageCache.bytes = 0;
    }
    throw;
  }
  if (cached) KeepCachedPage(page, buffer, size);
}

// ---- The header page ----

void WriteKbtreeHeader(kbtree *tree) {
  std::vector<uint8_t> page(size_t(tree->pageSize), 0);
  HdbPutU16(&page[0], uint32_t(tree->pageSize));
  HdbPutU16(&page[2], tree->flags);
  HdbPutU32(&page[4], uint32_t(tree->pageCount));
  HdbPutU32(&page[8], tree->freeHead);
  HdbPutU32(&page[12], uint32_t(tree->treeCount));
  for (int i = 0; i < tree->treeCount; i++) {
    HdbPutU32(&page[size_t(kKbtreeHeaderFixed + kKbtreeHeaderPerTree * i)], tree->roots[i]);
    HdbPutU32(&page[size_t(kKbtreeHeaderFixed + kKbtreeHeaderPerTree * i + 4)], uint32_t(tree->heights[i]));
  }
  WriteKbtreePage(tree, 0, page.data());
  tree->headerDirty = 0;
}

// The fields of page 0 as read, before they are trusted.
struct HeaderImage {
  std::vector<uint8_t> page;
  int32_t pageSize;
  uint32_t flags, pageCount, freeHead, treeCount;
  uint32_t Root(int i) const { return HdbGetU32(&page[size_t(kKbtreeHeaderFixed + kKbtreeHeaderPerTree * i)]); }
  uint32_t Height(int i) const {
    return HdbGetU32(&page[size_t(kKbtreeHeaderFixed + kKbtreeHeaderPerTree * i + 4)]);
  }
};

// Reads page 0; false (no message) when the file holds fewer than four bytes.
// Every page number and height it names is checked, for the trees counted.
// A page 0 kept by the page cache of a locked update is the page on disk
// (descriptor -1: the file is not looked at).
static bool ReadHeaderImage(int descriptor, HeaderImage &image, int checkTrees,
                            const std::vector<uint8_t> *kept = nullptr) {
  if (kept != nullptr) {
    image.pageSize = int32_t(HdbGetU16(kept->data()));
    image.page = *kept;
  } else {
    uint8_t start[4];
    if (!ReadFully(descriptor, 0, start, sizeof start)) return false;
    image.pageSize = int32_t(HdbGetU16(start));
    if (image.pageSize < kMinKbtreePageSize) RaiseKbtreeError(kKbtreeCorrupt);
    image.page.assign(size_t(image.pageSize), 0);
    if (!ReadFully(descriptor, 0, image.page.data(), image.page.size())) RaiseKbtreeError(kKbtreeReadFailed);
  }
  const uint8_t *p = image.page.data();
  image.flags = HdbGetU16(p + 2);
  image.pageCount = HdbGetU32(p + 4);
  image.freeHead = HdbGetU32(p + 8);
  image.treeCount = HdbGetU32(p + 12);
  if (image.pageSize < kKbtreeHeaderFixed + kKbtreeHeaderPerTree * int64_t(image.treeCount))
    RaiseKbtreeError(kKbtreeTooManyTrees);
  // A page count of 0 fails here too: no free head is below it.
  if (image.pageCount > uint32_t(INT32_MAX) || image.freeHead >= image.pageCount) RaiseKbtreeError(kKbtreeCorrupt);
  // Pages are written before the header that counts them, so a file shorter
  // than its count was cut.
  struct stat status;
  if (kept == nullptr && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size < int64_t(image.pageCount) * image.pageSize)
    RaiseKbtreeError(kKbtreeCorrupt);
  if (checkTrees < 0) checkTrees = int(image.treeCount);
  if (uint32_t(checkTrees) > image.treeCount) RaiseKbtreeError(kKbtreeCorrupt);
  for (int i = 0; i < checkTrees; i++)
    if (image.Root(i) >= image.pageCount || image.Height(i) > uint32_t(kMaxKbtreeHeight))
      RaiseKbtreeError(kKbtreeCorrupt);
  return true;
}

static void StoreHeaderFields(kbtree *tree, const HeaderImage &image) {
  tree->pageCount = int32_t(image.pageCount);
  tree->freeHead = image.freeHead;
  for (int i = 0; i < tree->treeCount; i++) {
    tree->roots[i] = image.Root(i);
    tree->heights[i] = int32_t(image.Height(i));
  }
  tree->headerDirty = 0;
}

void ReloadHeaderFields(kbtree *tree) {
  HeaderImage image;
  const std::vector<uint8_t> *kept = nullptr;
  if (PageCached(tree)) {
    auto found = PageCache.pages.find(0);
    if (found != PageCache.pages.end() && found->second.size() == size_t(tree->pageSize)) kept = &found->second;
  }
  if (!ReadHeaderImage(tree->descriptor, image, tree->treeCount, kept)) RaiseKbtreeError(kKbtreeReadFailed);
  if (kept == nullptr && PageCached(tree) && image.pageSize == tree->pageSize)
    KeepCachedPage(0, image.page.data(), image.page.size());
  if (image.pageSize != tree->pageSize) RaiseKbtreeError(kKbtreeCorrupt);
  StoreHeaderFields(tree, image);
}

// ---- Handles ----

// Words of the area, or the trap "out of memory" when the area has none.
static void *AreaWords(MemoryArea *area, int64_t bytes) {
  Word *words = nullptr;
  int64_t n = (bytes + int64_t(sizeof(Word)) - 1) / int64_t(sizeof(Word));
  if (RunTrapped([&] { words = WordAlloc(area, n < 1 ? 1 : n); }) != 0 || words == nullptr)
    RaiseKbtreeError(kKbtreeOutOfMemory);
  return words;
}

// The area and the handle inside it, with the caller's descriptor and callback.
static kbtree *NewHandle(int descriptor, KbtreeErrorCallback onError) {
  MemoryArea *area = nullptr;
  if (RunTrapped([&] { area = area_create(0, "kbtree"); }) != 0 || area == nullptr)
    RaiseKbtreeError(kKbtreeOutOfMemory);
  try {
    kbtree *tree = static_cast<kbtree *>(AreaWords(area, sizeof(kbtree)));
    *tree = kbtree{};
    tree->area = area;
    tree->descriptor = descriptor;
    tree->onError = onError;
    return tree;
  } catch (...) {
    area_dispose(area);
    throw;
  }
}

static void AllocateTreeArrays(kbtree *tree, int treeCount, const KbtreeCompare *compare) {
  tree->treeCount = treeCount;
  tree->roots = static_cast<uint32_t *>(AreaWords(tree->area, int64_t(sizeof(uint32_t)) * treeCount));
  tree->heights = static_cast<int32_t *>(AreaWords(tree->area, int64_t(sizeof(int32_t)) * treeCount));
  tree->compare = static_cast<KbtreeCompare *>(AreaWords(tree->area, int64_t(sizeof(KbtreeCompare)) * treeCount));
  for (int i = 0; i < treeCount; i++) {
    tree->roots[i] = 0;
    tree->heights[i] = 0;
    tree->compare[i] = compare[i];
  }
}

// Runs the building of a handle: on a failure the area goes and the callback
// gets the message (none for a file too short to have a header).
template <class F>
static kbtree *BuildHandle(int descriptor, KbtreeErrorCallback onError, F &&build) {
  kbtree *tree = nullptr;
  const char *message = nullptr;
  try {
    tree = NewHandle(descriptor, onError);
    if (build(tree)) return tree;
  } catch (const KbtreeErrorTrap &trap) {
    message = trap.message;
  } catch (const std::bad_alloc &) {
    message = kKbtreeOutOfMemory;
  }
  if (tree != nullptr) area_dispose(tree->area);
  if (message != nullptr) ReportKbtreeError(onError, message);
  return nullptr;
}

kbtree *CreateKbtreeWithPageSize(int descriptor, int treeCount, const KbtreeCompare *compare,
                                 KbtreeErrorCallback onError, int pageSize) {
  return BuildHandle(descriptor, onError, [&](kbtree *tree) {
    if (pageSize < kMinKbtreePageSize || pageSize > 0xFFFF || treeCount < 0) RaiseKbtreeError(kKbtreeCorrupt);
    if (pageSize < kKbtreeHeaderFixed + kKbtreeHeaderPerTree * int64_t(treeCount))
      RaiseKbtreeError(kKbtreeTooManyTrees);
    tree->pageSize = pageSize;
    tree->flags = 0;
    tree->pageCount = 1;
    tree->freeHead = 0;
    AllocateTreeArrays(tree, treeCount, compare);
    KbtreeWriteLock lock(descriptor);
    WriteKbtreeHeader(tree);
    return true;
  });
}

kbtree *CreateKbtree(int descriptor, int treeCount, const KbtreeCompare *compare, KbtreeErrorCallback onError) {
  return CreateKbtreeWithPageSize(descriptor, treeCount, compare, onError, kNewKbtreePageSize);
}

kbtree *kbtree_open(int descriptor, int expectedTrees, const KbtreeCompare *compare, KbtreeErrorCallback onError) {
  return BuildHandle(descriptor, onError, [&](kbtree *tree) {
    HeaderImage image;
    if (!ReadHeaderImage(descriptor, image, -1)) return false;
    if (expectedTrees != 0 && uint32_t(expectedTrees) != image.treeCount) RaiseKbtreeError(kKbtreeSizeMismatch);
    tree->pageSize = image.pageSize;
    tree->flags = image.flags;
    AllocateTreeArrays(tree, int(image.treeCount), compare);
    StoreHeaderFields(tree, image);
    return true;
  });
}

void CloseKbtree(kbtree *tree) {
  if (tree != nullptr) area_dispose(tree->area);
}

uint32_t GetKbtreeFlags(kbtree *tree) { return tree->flags; }

int SetKbtreeFlags(kbtree *tree, uint32_t flags) {
  return RunKbtreeOperation(tree, 0, [&] {
    KbtreeWriteLock lock(tree->descriptor);
    ReloadHeaderFields(tree);
    tree->flags = flags;
    WriteKbtreeHeader(tree);
    return 1;
  });
}

int ReloadKbtreeHeader(kbtree *tree) {
  return RunKbtreeOperation(tree, 0, [&] {
    ReloadHeaderFields(tree);
    return 1;
  });
}

// ---- The write lock ----

KbtreeWriteLock::KbtreeWriteLock(int descriptor) : descriptor_(descriptor), held_(false) {
  // The whole-file lock of a help database update already covers it.
  if (getenv("DISABLELOCKING") != nullptr || HelpFileLockedByCaller(descriptor)) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A descriptor that cannot be locked (no lock support on its file system)
  // is updated unlocked, as before locking existed.
  int status;
  do status = fcntl(descriptor, F_OFD_SETLKW, &lock);
  while (status < 0 && errno == EINTR);
  held_ = status == 0;
}

KbtreeWriteLock::~KbtreeWriteLock() {
  if (!held_) return;
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  fcntl(descriptor_, F_OFD_SETLK, &lock);
}

// ---- Pages and entries ----

uint8_t *KbtreePages::Read(uint32_t page) {
  if (!IsKbtreePage(tree, page)) RaiseKbtreeError(kKbtreeCorrupt);
  if (!keep) {
    buffer.resize(size_t(tree->pageSize));
    ReadKbtreePage(tree, page, buffer.data());
    return buffer.data();
  }
  auto found = kept.find(page);
  if (found != kept.end()) return found->second.bytes.data();
  Kept fresh;
  fresh.bytes.resize(size_t(tree->pageSize));
  ReadKbtreePage(tree, page, fresh.bytes.data());
  return kept.emplace(page, std::move(fresh)).first->second.bytes.data();
}

uint8_t *KbtreePages::Zeroed(uint32_t page) {
  Kept &slot = kept[page];
  slot.bytes.assign(size_t(tree->pageSize), 0);
  slot.changed = true;
  return slot.bytes.data();
}

KbtreeInnerEntry ReadInnerEntry(const kbtree *tree, const uint8_t *page, int32_t offset) {
  int64_t size = tree->pageSize;
  if (offset < 0 || offset + 8 > size) RaiseKbtreeError(kKbtreeCorrupt);
  KbtreeInnerEntry entry;
  entry.offset = offset;
  entry.child = HdbGetU32(page + offset);
  uint32_t keyLength = HdbGetU32(page + offset + 4);
  if (!IsKbtreePage(tree, entry.child) || keyLength > uint64_t(size - offset - 8)) RaiseKbtreeError(kKbtreeCorrupt);
  entry.keyLength = int32_t(keyLength);
  entry.key = reinterpret_cast<const char *>(page + offset + 8);
  return entry;
}

int32_t InnerClosingOffset(const kbtree *tree, const uint8_t *page) {
  int32_t offset = 0;
  for (;;) {
    KbtreeInnerEntry entry = ReadInnerEntry(tree, page, offset);
    if (entry.keyLength == 0) return offset;
    offset = entry.End();
  }
}

// The entry at offset, its key and data length inside the page; the data of
// a short entry too.
static KbtreeLeafEntry ReadLeafEntryHead(const kbtree *tree, const uint8_t *page, int32_t offset, uint32_t keyLength) {
  int64_t size = tree->pageSize;
  // An offset in the page's last eight bytes leaves no room for the two
  // lengths, and the key's bound would wrap round to a huge one there.
  if (offset + 8 > size || keyLength > uint64_t(size - offset - 8)) RaiseKbtreeError(kKbtreeCorrupt);
  uint32_t dataLength = HdbGetU32(page + offset + 4 + keyLength);
  // The entry's size with its framing stays an int.
  if (dataLength > uint32_t(INT32_MAX - 16) - keyLength) RaiseKbtreeError(kKbtreeCorrupt);
  KbtreeLeafEntry entry;
  entry.offset = offset;
  entry.keyLength = int32_t(keyLength);
  entry.key = reinterpret_cast<const char *>(page + offset + 4);
  entry.dataLength = int32_t(dataLength);
  entry.data = reinterpret_cast<const char *>(page + offset + 8 + keyLength);
  return entry;
}

KbtreeLeaf ReadKbtreeLeaf(const kbtree *tree, const uint8_t *page) {
  KbtreeLeaf leaf;
  int64_t size = tree->pageSize;
  uint32_t first = HdbGetU32(page);
  if (first != 0) {
    KbtreeLeafEntry entry = ReadLeafEntryHead(tree, page, 0, first);
    if (IsLongKbtreeEntry(tree, entry.keyLength, entry.dataLength)) {
      leaf.isLong = true;
      leaf.entries.push_back(entry);
      return leaf;
    }
  }
  int32_t offset = 0;
  for (;;) {
    if (offset + 4 > size) RaiseKbtreeError(kKbtreeCorrupt);
    uint32_t keyLength = HdbGetU32(page + offset);
    if (keyLength == 0) break;
    KbtreeLeafEntry entry = ReadLeafEntryHead(tree, page, offset, keyLength);
    // Room for the entry's data and the closing zero after it.
    if (int64_t(entry.Size()) + 4 > size - offset) RaiseKbtreeError(kKbtreeCorrupt);
    leaf.entries.push_back(entry);
    offset += entry.Size();
  }
  leaf.used = offset;
  return leaf;
}

std::vector<uint32_t> LongEntryChain(KbtreePages &pages, uint32_t firstPage, const uint8_t *first,
                                     int32_t *firstPart) {
  kbtree *tree = pages.tree;
  int64_t size = tree->pageSize;
  KbtreeLeafEntry entry = ReadLeafEntryHead(tree, first, 0, HdbGetU32(first));
  std::vector<uint32_t> chain;
  int64_t k = entry.keyLength, d = entry.dataLength;
  if (k + d + 8 <= size) {
    *firstPart = int32_t(d);
    return chain;
  }
  if (k + 12 > size) RaiseKbtreeError(kKbtreeCorrupt);
  *firstPart = int32_t(size - k - 12);
  int64_t rest = d - *firstPart;
  // Each link is a page of the file not met before, so the walk ends within
  // the page count whatever the length claims.
  std::unordered_set<uint32_t> seen{firstPage};
  uint32_t link = HdbGetU32(first + size - 4);
  while (rest > 0) {
    if (!seen.insert(link).second) RaiseKbtreeError(kKbtreeCorrupt);
    chain.push_back(link);
    if (rest <= size) break;
    const uint8_t *page = pages.Read(link);
    link = HdbGetU32(page + size - 4);
    rest -= size - 4;
  }
  return chain;
}
