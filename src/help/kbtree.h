// Private parts of the help database file layer: its messages and trap, the
// checked reading of pages and their entries, the descent path and the steps
// shared by the reading and the updating operations.
#pragma once

#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "help/help.h"

// Page size of every file this layer creates.
constexpr int32_t kNewKbtreePageSize = 1024;
// Smaller pages cannot hold two inner entries with keys of useful length.
constexpr int32_t kMinKbtreePageSize = 64;
// Path slots: level 0 is the leaf, so a tree has at most 31 inner levels.
constexpr int kKbtreePathSlots = 32;
constexpr int32_t kMaxKbtreeHeight = kKbtreePathSlots - 1;
// Header: five fixed words, then a root and a height per tree.
constexpr int64_t kKbtreeHeaderFixed = 16;
constexpr int64_t kKbtreeHeaderPerTree = 8;

// The layer's messages.
constexpr const char kKbtreeLseekFailed[] = "lseek failed";
constexpr const char kKbtreeReadFailed[] = "read failed";
constexpr const char kKbtreeWriteFailed[] = "write failed";
constexpr const char kKbtreeOutOfMemory[] = "out of memory";
constexpr const char kKbtreeTooManyTrees[] =
    "invalid hdb; header data defines num_trees as greater than the buffer size";
constexpr const char kKbtreeSizeMismatch[] = "size mismatch in kbtree_open - corrupt data file";
constexpr const char kKbtreeUpdateNotFound[] = "update not found";
constexpr const char kKbtreeNotFound[] = "not found";
constexpr const char kKbtreeCorrupt[] = "corrupt help database";
constexpr const char kKbtreeEmptyKey[] = "empty key";
constexpr const char kKbtreeKeyTooLong[] = "key too long";
constexpr const char kKbtreeTooDeep[] = "help database tree too deep";

// The layer's error trap: raised by any step, caught at the boundary of the
// operation, whose buffers are freed on the way out.
struct KbtreeErrorTrap {
  const char *message;
};
[[noreturn]] void RaiseKbtreeError(const char *message);
// Hands the message to the callback, or to ReportHelpFatalError without one.
void ReportKbtreeError(KbtreeErrorCallback onError, const char *message);

// Runs one operation: a raise of the trap (or a failed allocation) reaches the
// handle's callback and the operation answers failure.
template <class R, class F>
R RunKbtreeOperation(kbtree *tree, R failure, F &&body) {
  const char *message;
  try {
    return body();
  } catch (const KbtreeErrorTrap &trap) {
    message = trap.message;
  } catch (const std::bad_alloc &) {
    message = kKbtreeOutOfMemory;
  }
  ReportKbtreeError(tree->onError, message);
  return failure;
}

// The largest key the layer stores: any inner page split then leaves both
// halves within their page, and a long entry's first page holds its key.
inline int32_t KbtreeMaxKeyLength(const kbtree *tree) { return tree->pageSize / 2 - 16; }
// Refuses a tree number outside the file (trap "corrupt help database").
void CheckKbtreeNumber(const kbtree *tree, int treeNumber);

// Fault injection for the tests: when not negative, the number of page writes
// that succeed before one fails with "write failed" (it is then -1 again).
extern int KbtreeWritesBeforeFailure;

// 1 when the tree holds the key, 0 when not or on failure: the entry's data,
// however long, is not read.
int HasKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key);

// While an update holds the write lock of a descriptor, the pages read and
// written through it are kept in memory (one descriptor at a time).
void BeginKbtreePageCache(int descriptor);
void EndKbtreePageCache(int descriptor);

// Whole-page input and output through pread/pwrite loops.
void ReadKbtreePage(kbtree *tree, uint32_t page, uint8_t *buffer);
void WriteKbtreePage(kbtree *tree, uint32_t page, const uint8_t *buffer);
void WriteKbtreeHeader(kbtree *tree);
// Re-reads the header fields that change: page count, free head, roots and
// heights; nothing is stored unless the whole header checks out.
void ReloadHeaderFields(kbtree *tree);
// A new file's handle with a page size of the caller's (for tests of small
// pages; CreateKbtree gives 1,024).
kbtree *CreateKbtreeWithPageSize(int descriptor, int treeCount, const KbtreeCompare *compare,
                                 KbtreeErrorCallback onError, int pageSize);

// The OFD write lock held by an update over the whole file, unless the
// environment has DISABLELOCKING.
class KbtreeWriteLock {
 public:
  explicit KbtreeWriteLock(int descriptor);
  ~KbtreeWriteLock();
  KbtreeWriteLock(const KbtreeWriteLock &) = delete;
  KbtreeWriteLock &operator=(const KbtreeWriteLock &) = delete;
 private:
  int descriptor_;
  bool held_;
};

// ---------------------------------------------------------------------------
// Pages of one operation
// ---------------------------------------------------------------------------

// Page access during one operation. A look-up reads every page into one
// buffer (the previous page's bytes are gone); an update keeps each page it
// touched, so that it can write the changed ones once, at its end.
struct KbtreePages {
  struct Kept {
    std::vector<uint8_t> bytes;
    bool changed = false;
  };
  KbtreePages(kbtree *tree, bool keep) : tree(tree), keep(keep) {}
  // The page's bytes; a page number outside the file is corrupt.
  uint8_t *Read(uint32_t page);
  // A kept page with new contents, zero-filled (an allocated page).
  uint8_t *Zeroed(uint32_t page);
  void MarkChanged(uint32_t page) { kept.at(page).changed = true; }

  kbtree *tree;
  bool keep;
  std::vector<uint8_t> buffer;
  std::unordered_map<uint32_t, Kept> kept;
};

// A page number read from the file where a page is expected.
inline bool IsKbtreePage(const kbtree *tree, uint32_t page) {
  return page != 0 && page < uint32_t(tree->pageCount);
}

// One entry of an inner page, checked against the page's end.
struct KbtreeInnerEntry {
  int32_t offset;
  uint32_t child;
  int32_t keyLength;  // 0 for the closing entry
  const char *key;
  int32_t End() const { return offset + 8 + keyLength; }
};
KbtreeInnerEntry ReadInnerEntry(const kbtree *tree, const uint8_t *page, int32_t offset);
// Offset of the closing entry.
int32_t InnerClosingOffset(const kbtree *tree, const uint8_t *page);

// One entry of a leaf, checked against the page's end.
struct KbtreeLeafEntry {
  int32_t offset;
  int32_t keyLength;
  const char *key;
  int32_t dataLength;
  const char *data;  // the bytes in this page (all of a short entry's)
  int32_t Size() const { return 8 + keyLength + dataLength; }
};
inline bool IsLongKbtreeEntry(const kbtree *tree, int64_t keyLength, int64_t dataLength) {
  return keyLength + dataLength + 12 >= tree->pageSize / 2;
}
// A leaf: either ordinary (short entries, maybe none) or the first page of
// one long entry.
struct KbtreeLeaf {
  bool isLong = false;
  std::vector<KbtreeLeafEntry> entries;  // the long entry alone, when long
  int32_t used = 0;                      // offset of the closing zero of an ordinary leaf
};
KbtreeLeaf ReadKbtreeLeaf(const kbtree *tree, const uint8_t *page);

// The pages of a long entry after its first, in order, checked: each a page
// of the file, none twice, as many as the data length asks for. Also the
// number of data bytes that the first page holds. first must not be the
// reading buffer of pages, which the walk reuses.
std::vector<uint32_t> LongEntryChain(KbtreePages &pages, uint32_t firstPage, const uint8_t *first,
                                     int32_t *firstPart);

// ---------------------------------------------------------------------------
// Descent
// ---------------------------------------------------------------------------

struct KbtreePath {
  kbtree *tree;
  int32_t treeNumber;
  uint32_t pages[kKbtreePathSlots];   // level 0 is the leaf
  int32_t offsets[kKbtreePathSlots];  // entry followed at each inner level
};

// How the descent picks the child: the first entry whose key is not below the
// search key (look-ups: the leftmost leaf that may hold it), or the first
// whose key is above it (inserts and backward scans: the rightmost).
enum class KbtreeDescent { kLeftmost, kRightmost };
// Descends to the leaf and answers its page. boundEqual (when given) says
// whether the nearest separator above the leaf equals the key, so that equal
// keys may go on in the next leaf.
uint32_t DescendKbtree(KbtreePath &path, int keyLength, const char *key, KbtreePages &pages, KbtreeDescent how,
                       bool *boundEqual);
// The page after (before) the child the path names at level, stepping the
// levels above as needed; 0 past the tree's end (start).
uint32_t NextKbtreeChild(KbtreePath &path, int level, KbtreePages &pages);
uint32_t PrevKbtreeChild(KbtreePath &path, int level, KbtreePages &pages);

// The leaf and entry of the first entry whose key equals the key, with the
// path naming that leaf; false when there is none. Equal keys that a split
// left at the start of the next leaf are found there.
bool FindKbtreeEntry(KbtreePath &path, int keyLength, const char *key, KbtreePages &pages, KbtreeLeaf *leaf,
                     size_t *index);
