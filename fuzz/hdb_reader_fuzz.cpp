// libFuzzer target for the help database file layer: the input is the bytes
// of a .hdb file. It is opened with the fifteen key orders of a help database,
// every tree is scanned both ways and from a key, a few keys are looked up,
// and an insert and a delete run on the scratch copy. A damaged file must
// fail with a message, never crash, read or write outside a page, or hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "help/help.h"

namespace {

// Entries a scan visits before it stops: large trees are not the point.
constexpr int kVisitsPerScan = 4096;

const KbtreeCompare kHelpTrees[15] = {
    CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbShortKeys, CompareHdbShortKeys, CompareHdbShortKeys,
    CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbShortKeys, CompareHdbByteKeys,
    CompareHdbShortKeys, CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbByteKeys,  CompareHdbByteKeys};

// Opening with any tree count copies as many key orders as the file names, so
// the table covers the most a header page can name (65535-byte pages).
constexpr int kMostTrees = (65535 - 16) / 8;

const KbtreeCompare *AllTrees() {
  static KbtreeCompare trees[kMostTrees];
  for (int t = 0; t < kMostTrees; t++) trees[t] = kHelpTrees[t % 15];
  return trees;
}

struct Visits {
  int left;
  uint32_t sum;
};

// Reads every byte handed over, so that the sanitizer sees any read past them.
int Touch(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *visits = static_cast<Visits *>(user);
  if (keyLength < 1 || dataLength < 0) __builtin_trap();
  for (int i = 0; i < keyLength; i++) visits->sum += uint8_t(key[i]);
  for (int i = 0; i < dataLength; i++) visits->sum += uint8_t(data[i]);
  return --visits->left > 0;
}

void Quiet(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  static const int file = memfd_create("hdb_fuzz", 0);
  if (!started || file < 0) return 0;
  if (ftruncate(file, 0) != 0 || (size > 0 && pwrite(file, data, size, 0) != ssize_t(size))) return 0;
  static const KbtreeCompare *const trees = AllTrees();
  kbtree *tree = kbtree_open(file, 0, trees, Quiet);
  if (tree == nullptr) return 0;
  static const char *const kKeys[] = {"version", "a", "\x01\x00", "\xff\xff\xff\xff", "plot", "zzzz"};
  int scanned = tree->treeCount < 15 ? tree->treeCount : 15;
  for (int t = 0; t < scanned; t++) {
    Visits visits{kVisitsPerScan, 0};
    ScanKbtree(tree, t, Touch, &visits);
    for (const char *key : kKeys) {
      int length = int(__builtin_strlen(key));
      if (length == 0) length = 1;
      visits.left = kVisitsPerScan;
      ScanKbtreeBackward(tree, t, length, key, Touch, &visits);
      visits.left = kVisitsPerScan;
      ScanKbtreeFrom(tree, t, length, key, Touch, &visits);
      visits.left = 1;
      GetKbtreeEntry(tree, t, length, key, Touch, &visits);
    }
  }
  if (scanned > 0) {
    static const char kLong[700] = {1};
    InsertKbtreeEntry(tree, 0, 4, "plot", 1, "x");
    InsertKbtreeEntry(tree, 0, 1, "m", int(sizeof kLong), kLong);
    ReplaceKbtreeEntry(tree, 0, 4, "plot", 2, "yz");
    DeleteKbtreeEntry(tree, 0, 1, "m");
    Visits visits{kVisitsPerScan, 0};
    ScanKbtree(tree, 0, Touch, &visits);
  }
  CloseKbtree(tree);
  return 0;
}
