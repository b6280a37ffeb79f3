// Changing one tree of a help database file: page allocation and the free
// list, long-entry chains, leaf splits, separators with inner splits and tree
// growth, and the insert, replace and delete built from them. An update keeps
// the pages it touches in memory and writes them at its end: new pages first,
// then the pages that link them, then page 0, then the pages it gave back.
// A page given back joins the free list only when the update's changes are
// all made, so that no page of the old tree is written over before page 0
// stops naming it.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "help/kbtree.h"

namespace {

// An entry to be written: its key and data wherever they are.
struct EntryRef {
  int32_t keyLength;
  const char *key;
  int32_t dataLength;
  const char *data;
  int32_t Size() const { return 8 + keyLength + dataLength; }
};

EntryRef RefOf(const KbtreeLeafEntry &entry) {
  return EntryRef{entry.keyLength, entry.key, entry.dataLength, entry.data};
}

// One update of one tree and what its end needs to write safely.
struct KbtreeUpdate {
  KbtreeUpdate(kbtree *tree, int treeNumber)
      : tree(tree),
        treeNumber(treeNumber),
        pages(tree, true),
        oldPageCount(tree->pageCount),
        oldFreeHead(tree->freeHead),
        untouchedFree(tree->freeHead),
        oldRoot(tree->roots[treeNumber]),
        oldHeight(tree->heights[treeNumber]) {}

  uint8_t *Bytes(uint32_t page) { return pages.kept.at(page).bytes.data(); }
  void ReleaseFreed();
  void Restore();
  void Commit();

  kbtree *tree;
  int treeNumber;
  KbtreePages pages;
  int32_t oldPageCount;
  uint32_t oldFreeHead;
  // The first page of the free list as it stood that this update has not
  // taken: where the list goes on should the update fail half written.
  uint32_t untouchedFree;
  uint32_t oldRoot;
  int32_t oldHeight;
  // Pages that no tree or list linked when the update began (appended, or
  // taken from the free list as it stood).
  std::unordered_set<uint32_t> unlinked;
  // Pages this update gives back, in the order it gave them.
  std::unordered_set<uint32_t> freed;
  std::vector<uint32_t> freedInOrder;
};

// Puts the pages given back on the free list, last given first reused.
void KbtreeUpdate::ReleaseFreed() {
  for (uint32_t page : freedInOrder) {
    HdbPutU32(pages.Read(page), tree->freeHead);
    pages.MarkChanged(page);
    tree->freeHead = page;
    tree->headerDirty = 1;
  }
  freedInOrder.clear();
}

void KbtreeUpdate::Restore() {
  tree->pageCount = oldPageCount;
  tree->freeHead = oldFreeHead;
  tree->roots[treeNumber] = oldRoot;
  tree->heights[treeNumber] = oldHeight;
  tree->headerDirty = 0;
}

void KbtreeUpdate::Commit() {
  std::vector<uint32_t> fresh, linked, released;
  for (auto &[page, kept] : pages.kept) {
    if (!kept.changed) continue;
    if (unlinked.count(page) != 0) fresh.push_back(page);
    else if (freed.count(page) != 0) released.push_back(page);
    else linked.push_back(page);
  }
  std::sort(fresh.begin(), fresh.end());
  std::sort(linked.begin(), linked.end());
  std::sort(released.begin(), released.end());
  // Once the new pages and the pages that link them are written, the new
  // tree is whole on disk (its root aside, which page 0 names).
  bool linkWritten = false;
  try {
    for (uint32_t page : fresh) WriteKbtreePage(tree, page, Bytes(page));
    for (uint32_t page : linked) WriteKbtreePage(tree, page, Bytes(page));
    linkWritten = true;
    if (tree->headerDirty) WriteKbtreeHeader(tree);
    for (uint32_t page : released) WriteKbtreePage(tree, page, Bytes(page));
  } catch (const KbtreeErrorTrap &) {
    // Page 0 then says what is linked: the old tree until the linking pages
    // were written, the new one after, and a free list without any page this
    // update touched (those pages are lost to the file, never handed out twice).
    if (!linkWritten) {
      tree->pageCount = oldPageCount;
      tree->roots[treeNumber] = oldRoot;
      tree->heights[treeNumber] = oldHeight;
    }
    tree->freeHead = untouchedFree;
    try {
      WriteKbtreeHeader(tree);
    } catch (const KbtreeErrorTrap &) {
      tree->headerDirty = 1;
    }
    throw;
  }
}

// ---- Pages and the free list ----

uint32_t AllocKbtreePage(KbtreeUpdate &update) {
  kbtree *tree = update.tree;
  uint32_t page = tree->freeHead;
  if (page != 0) {
    // A free page that this update has read already is part of a tree (or of
    // the list itself): a list that points into the trees.
    if (update.pages.kept.count(page) != 0) RaiseKbtreeError(kKbtreeCorrupt);
    uint32_t next = HdbGetU32(update.pages.Read(page));
    if (next >= uint32_t(tree->pageCount) || next == page) RaiseKbtreeError(kKbtreeCorrupt);
    if (page == update.untouchedFree) update.untouchedFree = next;
    update.unlinked.insert(page);
    tree->freeHead = next;
  } else {
    if (tree->pageCount == INT32_MAX) RaiseKbtreeError(kKbtreeCorrupt);
    page = uint32_t(tree->pageCount++);
    update.unlinked.insert(page);
  }
  update.pages.Zeroed(page);
  tree->headerDirty = 1;
  return page;
}

// The page goes on the free list at the update's end (ReleaseFreed).
void FreeKbtreePage(KbtreeUpdate &update, uint32_t page) {
  if (!update.freed.insert(page).second) RaiseKbtreeError(kKbtreeCorrupt);
  update.pages.Read(page);
  update.freedInOrder.push_back(page);
}

// ---- Entries into pages ----

// Writes an entry at offset; an entry that would pass the page's end (or
// leave no room for the closing zero) means a damaged leaf was split.
int32_t PutLeafEntry(const kbtree *tree, uint8_t *page, int32_t offset, const EntryRef &entry) {
  if (int64_t(offset) + entry.Size() + 4 > tree->pageSize) RaiseKbtreeError(kKbtreeCorrupt);
  HdbPutU32(page + offset, uint32_t(entry.keyLength));
  memcpy(page + offset + 4, entry.key, size_t(entry.keyLength));
  HdbPutU32(page + offset + 4 + entry.keyLength, uint32_t(entry.dataLength));
  memcpy(page + offset + 8 + entry.keyLength, entry.data, size_t(entry.dataLength));
  return offset + entry.Size();
}

// A new ordinary leaf holding the entries, closed by its zero.
uint32_t BuildLeafPage(KbtreeUpdate &update, const std::vector<EntryRef> &entries) {
  uint32_t page = AllocKbtreePage(update);
  uint8_t *bytes = update.Bytes(page);
  int32_t offset = 0;
  for (const EntryRef &entry : entries) offset = PutLeafEntry(update.tree, bytes, offset, entry);
  return page;
}

uint32_t WriteLongEntry(KbtreeUpdate &update, const EntryRef &entry) {
  kbtree *tree = update.tree;
  int64_t size = tree->pageSize, k = entry.keyLength, d = entry.dataLength;
  uint32_t first = AllocKbtreePage(update);
  uint8_t *bytes = update.Bytes(first);
  HdbPutU32(bytes, uint32_t(k));
  memcpy(bytes + 4, entry.key, size_t(k));
  HdbPutU32(bytes + 4 + k, uint32_t(d));
  if (k + d + 8 <= size) {
    memcpy(bytes + 8 + k, entry.data, size_t(d));
    return first;
  }
  int64_t done = size - k - 12;
  memcpy(bytes + 8 + k, entry.data, size_t(done));
  uint32_t page = AllocKbtreePage(update);
  HdbPutU32(update.Bytes(first) + size - 4, page);
  while (d - done > size) {
    memcpy(update.Bytes(page), entry.data + done, size_t(size - 4));
    done += size - 4;
    uint32_t next = AllocKbtreePage(update);
    HdbPutU32(update.Bytes(page) + size - 4, next);
    page = next;
  }
  memcpy(update.Bytes(page), entry.data + done, size_t(d - done));
  return first;
}

// The entry alone on a new page: a one-entry leaf, or a chain when long.
uint32_t WriteEntryAlone(KbtreeUpdate &update, const EntryRef &entry) {
  if (IsLongKbtreeEntry(update.tree, entry.keyLength, entry.dataLength)) return WriteLongEntry(update, entry);
  return BuildLeafPage(update, {entry});
}

void FreeLongEntry(KbtreeUpdate &update, uint32_t first) {
  int32_t firstPart = 0;
  std::vector<uint32_t> chain = LongEntryChain(update.pages, first, update.pages.Read(first), &firstPart);
  FreeKbtreePage(update, first);
  for (uint32_t page : chain) FreeKbtreePage(update, page);
}

// ---- Parents ----

void ReplaceKbtreeLeaf(KbtreeUpdate &update, KbtreePath &path, uint32_t page) {
  kbtree *tree = update.tree;
  if (tree->heights[path.treeNumber] == 0) {
    tree->roots[path.treeNumber] = page;
    tree->headerDirty = 1;
    return;
  }
  uint8_t *bytes = update.pages.Read(path.pages[1]);
  KbtreeInnerEntry entry = ReadInnerEntry(tree, bytes, path.offsets[1]);
  HdbPutU32(bytes + entry.offset, page);
  update.pages.MarkChanged(path.pages[1]);
}

// An inner entry at offset; one that passes the page's end means a damaged
// page was split.
int32_t PutInnerEntry(const kbtree *tree, uint8_t *page, int32_t offset, uint32_t child, const std::string &key) {
  if (int64_t(offset) + 8 + int64_t(key.size()) > tree->pageSize) RaiseKbtreeError(kKbtreeCorrupt);
  HdbPutU32(page + offset, child);
  HdbPutU32(page + offset + 4, uint32_t(key.size()));
  memcpy(page + offset + 8, key.data(), key.size());
  return offset + 8 + int32_t(key.size());
}

void InsertKbtreeSeparator(KbtreeUpdate &update, KbtreePath &path, int level, uint32_t left, const std::string &key,
                           uint32_t right) {
  kbtree *tree = update.tree;
  int32_t size = tree->pageSize, k = int32_t(key.size());
  if (level > tree->heights[path.treeNumber]) {
    if (level > kMaxKbtreeHeight) RaiseKbtreeError(kKbtreeTooDeep);
    uint32_t root = AllocKbtreePage(update);
    uint8_t *bytes = update.Bytes(root);
    int32_t offset = PutInnerEntry(tree, bytes, 0, left, key);
    PutInnerEntry(tree, bytes, offset, right, std::string());
    tree->roots[path.treeNumber] = root;
    tree->heights[path.treeNumber] = level;
    tree->headerDirty = 1;
    path.pages[level] = root;
    path.offsets[level] = offset;
    return;
  }
  uint32_t old = path.pages[level];
  uint8_t *bytes = update.pages.Read(old);
  int32_t used = InnerClosingOffset(tree, bytes) + 8;
  int32_t at = ReadInnerEntry(tree, bytes, path.offsets[level]).offset;
  if (used + 8 + k < size) {
    memmove(bytes + at + 8 + k, bytes + at, size_t(used - at));
    HdbPutU32(bytes + at, left);
    HdbPutU32(bytes + at + 4, uint32_t(k));
    memcpy(bytes + at + 8, key.data(), size_t(k));
    HdbPutU32(bytes + at + 8 + k, right);
    update.pages.MarkChanged(old);
    path.offsets[level] = at + 8 + k;
    return;
  }
  // The split: the old entries in order, the new one before the followed
  // entry, whose child becomes right.
  struct Inner {
    uint32_t child;
    std::string key;
  };
  std::vector<Inner> entries;
  size_t rightIndex = 0;
  for (int32_t offset = 0;;) {
    KbtreeInnerEntry entry = ReadInnerEntry(tree, bytes, offset);
    if (offset == at) {
      entries.push_back({left, key});
      rightIndex = entries.size();
      entries.push_back({right, std::string(entry.key, size_t(entry.keyLength))});
    } else {
      entries.push_back({entry.child, std::string(entry.key, size_t(entry.keyLength))});
    }
    if (entry.keyLength == 0) break;
    offset = entry.End();
  }
  uint32_t first = AllocKbtreePage(update), second = 0, rightPage = 0;
  int32_t rightOffset = 0, e = 0;
  uint32_t current = first;
  std::string pushed;
  for (size_t i = 0; i < entries.size(); i++) {
    const Inner &entry = entries[i];
    bool closing = i + 1 == entries.size();
    if (i == rightIndex) {
      rightPage = current;
      rightOffset = e;
    }
    if (closing || second != 0 || e + 4 <= size / 2 - 8) {
      e = PutInnerEntry(tree, update.Bytes(current), e, entry.child, closing ? std::string() : entry.key);
      continue;
    }
    // This entry's child closes the first page; its key goes up.
    PutInnerEntry(tree, update.Bytes(current), e, entry.child, std::string());
    pushed = entry.key;
    second = current = AllocKbtreePage(update);
    e = 0;
  }
  if (second == 0) RaiseKbtreeError(kKbtreeCorrupt);
  path.pages[level] = rightPage;
  path.offsets[level] = rightOffset;
  InsertKbtreeSeparator(update, path, level + 1, first, pushed, second);
  // The path above names the entry of the second page; right may be in the
  // first, whose entry stands just before it, at the end of the page before
  // when the level above was split there too.
  if (rightPage == first && PrevKbtreeChild(path, level + 1, update.pages) != first)
    RaiseKbtreeError(kKbtreeCorrupt);
  FreeKbtreePage(update, old);
}

// ---- Leaves ----

// The leaf's new contents in place: the entries, its closing zero, zeros to
// the end of the page.
void RewriteLeaf(KbtreeUpdate &update, uint32_t page, const std::vector<EntryRef> &entries) {
  std::vector<uint8_t> bytes(size_t(update.tree->pageSize), 0);
  int32_t offset = 0;
  for (const EntryRef &entry : entries) offset = PutLeafEntry(update.tree, bytes.data(), offset, entry);
  memcpy(update.pages.Read(page), bytes.data(), bytes.size());
  update.pages.MarkChanged(page);
}

// Splits the leaf's entries over two new pages, the first just over half a
// page, and puts them in the leaf's place.
void SplitLeaf(KbtreeUpdate &update, KbtreePath &path, uint32_t leaf, const std::vector<EntryRef> &entries) {
  kbtree *tree = update.tree;
  uint32_t first = AllocKbtreePage(update), second = 0, current = first;
  int32_t offset = 0;
  std::string separator;
  for (const EntryRef &entry : entries) {
    offset = PutLeafEntry(tree, update.Bytes(current), offset, entry);
    if (second == 0 && offset > tree->pageSize / 2) {
      separator.assign(entry.key, size_t(entry.keyLength));
      second = current = AllocKbtreePage(update);
      offset = 0;
    }
  }
  if (second == 0 || offset == 0) RaiseKbtreeError(kKbtreeCorrupt);
  InsertKbtreeSeparator(update, path, 1, first, separator, second);
  FreeKbtreePage(update, leaf);
}

std::vector<EntryRef> RefsOf(const KbtreeLeaf &leaf, size_t from, size_t to) {
  std::vector<EntryRef> refs;
  for (size_t i = from; i < to; i++) refs.push_back(RefOf(leaf.entries[i]));
  return refs;
}

std::string KeyOf(const KbtreeLeafEntry &entry) { return std::string(entry.key, size_t(entry.keyLength)); }

void CheckKey(const kbtree *tree, int keyLength) {
  if (keyLength < 1) RaiseKbtreeError(kKbtreeEmptyKey);
  if (keyLength > KbtreeMaxKeyLength(tree)) RaiseKbtreeError(kKbtreeKeyTooLong);
}

void CheckEntry(const kbtree *tree, int keyLength, int dataLength) {
  CheckKey(tree, keyLength);
  if (dataLength < 0 || int64_t(dataLength) + keyLength > INT32_MAX - 16) RaiseKbtreeError(kKbtreeCorrupt);
}

// Runs one update under the file's write lock, from the header on disk; a
// failure before its end leaves the file and the handle as they were.
template <class F>
int RunKbtreeUpdate(kbtree *tree, int treeNumber, F &&body) {
  return RunKbtreeOperation(tree, 0, [&] {
    KbtreeWriteLock lock(tree->descriptor);
    CheckKbtreeNumber(tree, treeNumber);
    ReloadHeaderFields(tree);
    KbtreeUpdate update(tree, treeNumber);
    try {
      body(update);
      update.ReleaseFreed();
    } catch (...) {
      update.Restore();
      throw;
    }
    update.Commit();
    return 1;
  });
}

}  // namespace

int InsertKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, int dataLength,
                      const char *data) {
  return RunKbtreeUpdate(tree, treeNumber, [&](KbtreeUpdate &update) {
    CheckEntry(tree, keyLength, dataLength);
    EntryRef entry{keyLength, key, dataLength, data};
    std::string newKey(key, size_t(keyLength));
    if (tree->roots[treeNumber] == 0) {
      tree->roots[treeNumber] = WriteEntryAlone(update, entry);
      tree->heights[treeNumber] = 0;
      tree->headerDirty = 1;
      return;
    }
    KbtreeCompare compare = tree->compare[treeNumber];
    KbtreePath path{tree, treeNumber, {}, {}};
    // The rightmost leaf for the key, so that the entry goes after every
    // equal one.
    uint32_t page = DescendKbtree(path, keyLength, key, update.pages, KbtreeDescent::kRightmost, nullptr);
    KbtreeLeaf leaf = ReadKbtreeLeaf(tree, update.pages.Read(page));
    if (leaf.isLong) {
      std::string oldKey = KeyOf(leaf.entries[0]);
      uint32_t alone = WriteEntryAlone(update, entry);
      if (compare(keyLength, key, int(oldKey.size()), oldKey.data()) < 0)
        InsertKbtreeSeparator(update, path, 1, alone, newKey, page);
      else
        InsertKbtreeSeparator(update, path, 1, page, oldKey, alone);
      return;
    }
    if (IsLongKbtreeEntry(tree, keyLength, dataLength)) {
      uint32_t chain = WriteLongEntry(update, entry);
      if (leaf.entries.empty()) {
        ReplaceKbtreeLeaf(update, path, chain);
        FreeKbtreePage(update, page);
        return;
      }
      const KbtreeLeafEntry &firstEntry = leaf.entries[0];
      if (compare(keyLength, key, firstEntry.keyLength, firstEntry.key) < 0) {
        InsertKbtreeSeparator(update, path, 1, chain, newKey, page);
        return;
      }
      size_t split = 0;
      while (split < leaf.entries.size() &&
             compare(leaf.entries[split].keyLength, leaf.entries[split].key, keyLength, key) <= 0)
        split++;
      uint32_t before = BuildLeafPage(update, RefsOf(leaf, 0, split));
      InsertKbtreeSeparator(update, path, 1, before, KeyOf(leaf.entries[split - 1]), chain);
      if (split < leaf.entries.size()) {
        uint32_t after = BuildLeafPage(update, RefsOf(leaf, split, leaf.entries.size()));
        InsertKbtreeSeparator(update, path, 1, chain, newKey, after);
      }
      FreeKbtreePage(update, page);
      return;
    }
    size_t at = 0;
    while (at < leaf.entries.size() && compare(leaf.entries[at].keyLength, leaf.entries[at].key, keyLength, key) <= 0)
      at++;
    std::vector<EntryRef> entries = RefsOf(leaf, 0, leaf.entries.size());
    entries.insert(entries.begin() + ptrdiff_t(at), entry);
    if (int64_t(leaf.used) + keyLength + dataLength + 12 < tree->pageSize)
      RewriteLeaf(update, page, entries);
    else
      SplitLeaf(update, path, page, entries);
  });
}

int ReplaceKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, int dataLength,
                       const char *data) {
  return RunKbtreeUpdate(tree, treeNumber, [&](KbtreeUpdate &update) {
    CheckEntry(tree, keyLength, dataLength);
    if (tree->roots[treeNumber] == 0) RaiseKbtreeError(kKbtreeUpdateNotFound);
    EntryRef entry{keyLength, key, dataLength, data};
    std::string newKey(key, size_t(keyLength));
    KbtreePath path{tree, treeNumber, {}, {}};
    KbtreeLeaf leaf;
    size_t index = 0;
    if (!FindKbtreeEntry(path, keyLength, key, update.pages, &leaf, &index)) RaiseKbtreeError(kKbtreeNotFound);
    uint32_t page = path.pages[0];
    if (leaf.isLong) {
      ReplaceKbtreeLeaf(update, path, WriteEntryAlone(update, entry));
      FreeLongEntry(update, page);
      return;
    }
    size_t count = leaf.entries.size();
    if (!IsLongKbtreeEntry(tree, keyLength, dataLength)) {
      std::vector<EntryRef> entries = RefsOf(leaf, 0, count);
      entries[index] = entry;
      int64_t used = int64_t(leaf.used) - leaf.entries[index].Size() + entry.Size();
      if (used + 4 <= tree->pageSize)
        RewriteLeaf(update, page, entries);
      else
        SplitLeaf(update, path, page, entries);
      return;
    }
    uint32_t chain = WriteLongEntry(update, entry);
    if (count == 1) {
      ReplaceKbtreeLeaf(update, path, chain);
    } else if (index == 0) {
      uint32_t after = BuildLeafPage(update, RefsOf(leaf, 1, count));
      InsertKbtreeSeparator(update, path, 1, chain, newKey, after);
    } else if (index + 1 == count) {
      uint32_t before = BuildLeafPage(update, RefsOf(leaf, 0, index));
      InsertKbtreeSeparator(update, path, 1, before, KeyOf(leaf.entries[index - 1]), chain);
    } else {
      uint32_t before = BuildLeafPage(update, RefsOf(leaf, 0, index));
      uint32_t after = BuildLeafPage(update, RefsOf(leaf, index + 1, count));
      InsertKbtreeSeparator(update, path, 1, before, KeyOf(leaf.entries[index - 1]), chain);
      InsertKbtreeSeparator(update, path, 1, chain, newKey, after);
    }
    FreeKbtreePage(update, page);
  });
}

int DeleteKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key) {
  return RunKbtreeUpdate(tree, treeNumber, [&](KbtreeUpdate &update) {
    CheckKey(tree, keyLength);
    if (tree->roots[treeNumber] == 0) RaiseKbtreeError(kKbtreeNotFound);
    KbtreePath path{tree, treeNumber, {}, {}};
    KbtreeLeaf leaf;
    size_t index = 0;
    if (!FindKbtreeEntry(path, keyLength, key, update.pages, &leaf, &index)) RaiseKbtreeError(kKbtreeNotFound);
    uint32_t page = path.pages[0];
    if (leaf.isLong) {
      ReplaceKbtreeLeaf(update, path, BuildLeafPage(update, {}));
      FreeLongEntry(update, page);
      return;
    }
    // The bytes after the entry move down over it; the tail it leaves is zero.
    const KbtreeLeafEntry &entry = leaf.entries[index];
    int32_t size = tree->pageSize, gap = entry.Size();
    uint8_t *bytes = update.pages.Read(page);
    memmove(bytes + entry.offset, bytes + entry.offset + gap, size_t(size - entry.offset - gap));
    memset(bytes + size - gap, 0, size_t(gap));
    update.pages.MarkChanged(page);
  });
}
