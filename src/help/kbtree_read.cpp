// Reading one tree of a help database file: the descent to a leaf, stepping
// between neighbouring leaves, long entries assembled from their chains, the
// look-up and the three ordered scans.
#include <sys/stat.h>

#include <cstring>

#include "help/kbtree.h"

uint32_t DescendKbtree(KbtreePath &path, int keyLength, const char *key, KbtreePages &pages, KbtreeDescent how,
                       bool *boundEqual) {
  kbtree *tree = path.tree;
  KbtreeCompare compare = tree->compare[path.treeNumber];
  uint32_t page = tree->roots[path.treeNumber];
  bool equal = false;
  for (int level = tree->heights[path.treeNumber]; level > 0; level--) {
    // A page met twice on one path is an inner page that points back.
    for (int above = level + 1; above <= tree->heights[path.treeNumber]; above++)
      if (path.pages[above] == page) RaiseKbtreeError(kKbtreeCorrupt);
    path.pages[level] = page;
    const uint8_t *bytes = pages.Read(page);
    KbtreeInnerEntry entry = ReadInnerEntry(tree, bytes, 0);
    while (entry.keyLength != 0) {
      int order = compare(keyLength, key, entry.keyLength, entry.key);
      if (how == KbtreeDescent::kLeftmost ? order <= 0 : order < 0) {
        // The lowest separator on the path bounds the leaf.
        equal = order == 0;
        break;
      }
      entry = ReadInnerEntry(tree, bytes, entry.End());
    }
    path.offsets[level] = entry.offset;
    page = entry.child;
  }
  for (int above = 1; above <= tree->heights[path.treeNumber]; above++)
    if (path.pages[above] == page) RaiseKbtreeError(kKbtreeCorrupt);
  path.pages[0] = page;
  if (boundEqual != nullptr) *boundEqual = equal;
  return page;
}

uint32_t NextKbtreeChild(KbtreePath &path, int level, KbtreePages &pages) {
  kbtree *tree = path.tree;
  if (level > tree->heights[path.treeNumber]) return 0;
  KbtreeInnerEntry entry = ReadInnerEntry(tree, pages.Read(path.pages[level]), path.offsets[level]);
  if (entry.keyLength != 0) {
    entry = ReadInnerEntry(tree, pages.Read(path.pages[level]), entry.End());
    path.offsets[level] = entry.offset;
    return entry.child;
  }
  uint32_t up = NextKbtreeChild(path, level + 1, pages);
  if (up == 0) return 0;
  path.pages[level] = up;
  path.offsets[level] = 0;
  return ReadInnerEntry(tree, pages.Read(up), 0).child;
}

uint32_t PrevKbtreeChild(KbtreePath &path, int level, KbtreePages &pages) {
  kbtree *tree = path.tree;
  if (level > tree->heights[path.treeNumber]) return 0;
  int32_t offset = path.offsets[level];
  if (offset != 0) {
    const uint8_t *bytes = pages.Read(path.pages[level]);
    KbtreeInnerEntry entry = ReadInnerEntry(tree, bytes, 0);
    // The entry that ends at the recorded offset.
    while (entry.End() != offset) {
      if (entry.keyLength == 0 || entry.End() > offset) RaiseKbtreeError(kKbtreeCorrupt);
      entry = ReadInnerEntry(tree, bytes, entry.End());
    }
    path.offsets[level] = entry.offset;
    return entry.child;
  }
  uint32_t up = PrevKbtreeChild(path, level + 1, pages);
  if (up == 0) return 0;
  path.pages[level] = up;
  const uint8_t *bytes = pages.Read(up);
  path.offsets[level] = InnerClosingOffset(tree, bytes);
  return ReadInnerEntry(tree, bytes, path.offsets[level]).child;
}

// Every leaf of a sound tree is visited at most once by a walk; more leaves
// than the file has pages means inner pages that point back.
static void CountLeaf(const kbtree *tree, int64_t *leaves) {
  if (++*leaves > tree->pageCount) RaiseKbtreeError(kKbtreeCorrupt);
}

bool FindKbtreeEntry(KbtreePath &path, int keyLength, const char *key, KbtreePages &pages, KbtreeLeaf *leaf,
                     size_t *index) {
  kbtree *tree = path.tree;
  KbtreeCompare compare = tree->compare[path.treeNumber];
  bool boundEqual = false;
  uint32_t page = DescendKbtree(path, keyLength, key, pages, KbtreeDescent::kLeftmost, &boundEqual);
  int64_t leaves = 0;
  for (;;) {
    CountLeaf(tree, &leaves);
    *leaf = ReadKbtreeLeaf(tree, pages.Read(page));
    for (size_t i = 0; i < leaf->entries.size(); i++) {
      const KbtreeLeafEntry &entry = leaf->entries[i];
      int order = compare(keyLength, key, entry.keyLength, entry.key);
      if (order == 0) {
        *index = i;
        return true;
      }
      if (order < 0) return false;
    }
    // Only a separator equal to the key lets equal keys go on to the right.
    if (!boundEqual) return false;
    page = NextKbtreeChild(path, 1, pages);
    if (page == 0) return false;
    path.pages[0] = page;
  }
}

// Assembles the long entry whose first page is the page just read and hands
// it to the visitor.
static int ReadLongEntry(KbtreePages &pages, uint32_t firstPage, KbtreeVisitor visitor, void *user) {
  kbtree *tree = pages.tree;
  std::vector<uint8_t> first(pages.buffer);
  int32_t firstPart = 0;
  std::vector<uint32_t> chain = LongEntryChain(pages, firstPage, first.data(), &firstPart);
  KbtreeLeaf leaf = ReadKbtreeLeaf(tree, first.data());
  const KbtreeLeafEntry &entry = leaf.entries.at(0);
  // A length beyond the file cannot be real; it is refused before the buffer
  // for it is taken.
  struct stat status;
  if (fstat(tree->descriptor, &status) == 0 && entry.dataLength > status.st_size) RaiseKbtreeError(kKbtreeCorrupt);
  std::vector<char> bytes(size_t(entry.keyLength) + size_t(entry.dataLength));
  memcpy(bytes.data(), entry.key, size_t(entry.keyLength));
  char *data = bytes.data() + entry.keyLength;
  memcpy(data, entry.data, size_t(firstPart));
  int64_t done = firstPart, size = tree->pageSize;
  for (uint32_t page : chain) {
    const uint8_t *next = pages.Read(page);
    int64_t rest = entry.dataLength - done;
    int64_t part = rest > size ? size - 4 : rest;
    memcpy(data + done, next, size_t(part));
    done += part;
  }
  return visitor(user, entry.keyLength, bytes.data(), entry.dataLength, data);
}

// The entry of the key to the visitor; with no visitor only whether it is
// there (1), its data, however long, unread.
static int LookUpKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor,
                             void *user) {
  return RunKbtreeOperation(tree, 0, [&] {
    CheckKbtreeNumber(tree, treeNumber);
    if (tree->roots[treeNumber] == 0) return 0;
    KbtreePages pages(tree, false);
    KbtreePath path{tree, treeNumber, {}, {}};
    KbtreeLeaf leaf;
    size_t index = 0;
    if (!FindKbtreeEntry(path, keyLength, key, pages, &leaf, &index)) return 0;
    if (visitor == nullptr) return 1;
    if (leaf.isLong) return ReadLongEntry(pages, path.pages[0], visitor, user);
    const KbtreeLeafEntry &entry = leaf.entries[index];
    return visitor(user, entry.keyLength, entry.key, entry.dataLength, entry.data);
  });
}

int GetKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor, void *user) {
  return LookUpKbtreeEntry(tree, treeNumber, keyLength, key, visitor, user);
}

int HasKbtreeEntry(kbtree *tree, int treeNumber, int keyLength, const char *key) {
  return LookUpKbtreeEntry(tree, treeNumber, keyLength, key, nullptr, nullptr);
}

// One entry of the leaf just read to the visitor.
static int VisitEntry(KbtreePages &pages, uint32_t page, const KbtreeLeaf &leaf, size_t index, KbtreeVisitor visitor,
                      void *user) {
  if (leaf.isLong) return ReadLongEntry(pages, page, visitor, user);
  const KbtreeLeafEntry &entry = leaf.entries[index];
  return visitor(user, entry.keyLength, entry.key, entry.dataLength, entry.data);
}

// Visits ascending from the leaf the path names: in that leaf from the first
// entry not below the key (all of it without a key), then every later leaf.
static void ScanForward(KbtreePath &path, KbtreePages &pages, int keyLength, const char *key, KbtreeVisitor visitor,
                        void *user) {
  kbtree *tree = path.tree;
  KbtreeCompare compare = tree->compare[path.treeNumber];
  uint32_t page = path.pages[0];
  int64_t leaves = 0;
  bool first = key != nullptr;
  for (;;) {
    CountLeaf(tree, &leaves);
    KbtreeLeaf leaf = ReadKbtreeLeaf(tree, pages.Read(page));
    size_t start = 0;
    if (first)
      while (start < leaf.entries.size() &&
             compare(keyLength, key, leaf.entries[start].keyLength, leaf.entries[start].key) > 0)
        start++;
    first = false;
    for (size_t i = start; i < leaf.entries.size(); i++) {
      if (VisitEntry(pages, page, leaf, i, visitor, user) == 0) return;
      // A long entry's assembly read other pages over the leaf's bytes.
      if (leaf.isLong) break;
    }
    page = NextKbtreeChild(path, 1, pages);
    if (page == 0) return;
    path.pages[0] = page;
  }
}

int ScanKbtree(kbtree *tree, int treeNumber, KbtreeVisitor visitor, void *user) {
  return RunKbtreeOperation(tree, 0, [&] {
    CheckKbtreeNumber(tree, treeNumber);
    uint32_t page = tree->roots[treeNumber];
    if (page == 0) return 1;
    KbtreePages pages(tree, false);
    KbtreePath path{tree, treeNumber, {}, {}};
    for (int level = tree->heights[treeNumber]; level > 0; level--) {
      path.pages[level] = page;
      path.offsets[level] = 0;
      page = ReadInnerEntry(tree, pages.Read(page), 0).child;
    }
    path.pages[0] = page;
    ScanForward(path, pages, 0, nullptr, visitor, user);
    return 1;
  });
}

int ScanKbtreeFrom(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor, void *user) {
  return RunKbtreeOperation(tree, 0, [&] {
    CheckKbtreeNumber(tree, treeNumber);
    if (tree->roots[treeNumber] == 0) return 1;
    KbtreePages pages(tree, false);
    KbtreePath path{tree, treeNumber, {}, {}};
    DescendKbtree(path, keyLength, key, pages, KbtreeDescent::kLeftmost, nullptr);
    ScanForward(path, pages, keyLength, key, visitor, user);
    return 1;
  });
}

int ScanKbtreeBackward(kbtree *tree, int treeNumber, int keyLength, const char *key, KbtreeVisitor visitor,
                       void *user) {
  return RunKbtreeOperation(tree, 0, [&] {
    CheckKbtreeNumber(tree, treeNumber);
    if (tree->roots[treeNumber] == 0) return 1;
    KbtreeCompare compare = tree->compare[treeNumber];
    KbtreePages pages(tree, false);
    KbtreePath path{tree, treeNumber, {}, {}};
    // The rightmost leaf that may hold the key: equal keys a split left on
    // both sides of their separator are all visited.
    uint32_t page = DescendKbtree(path, keyLength, key, pages, KbtreeDescent::kRightmost, nullptr);
    int64_t leaves = 0;
    bool first = true;
    for (;;) {
      CountLeaf(tree, &leaves);
      KbtreeLeaf leaf = ReadKbtreeLeaf(tree, pages.Read(page));
      size_t end = leaf.entries.size();
      if (first) {
        end = 0;
        while (end < leaf.entries.size() &&
               compare(keyLength, key, leaf.entries[end].keyLength, leaf.entries[end].key) >= 0)
          end++;
      }
      first = false;
      for (size_t i = end; i-- > 0;)
        if (VisitEntry(pages, page, leaf, i, visitor, user) == 0) return 1;
      page = PrevKbtreeChild(path, 1, pages);
      if (page == 0) return 1;
      path.pages[0] = page;
    }
  });
}
