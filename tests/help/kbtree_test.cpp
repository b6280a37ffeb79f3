// The help database file layer: the bytes of new files and of the first
// entries, the short/long and chain boundaries, splits, the free list, both
// key orders, equal keys, scans, refusals, damaged files, the write lock, and
// a long random run against std::multimap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "help/help.h"
#include "help/help_db.h"
#include "help/kbtree.h"

namespace {

std::vector<std::string> Messages;
void Record(const char *message) { Messages.push_back(message); }

using Entry = std::pair<std::string, std::string>;

int Collect(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  static_cast<std::vector<Entry> *>(user)->push_back({std::string(key, size_t(keyLength)),
                                                      std::string(data, size_t(dataLength))});
  return 1;
}

// Collects until the vector holds `limit` entries.
struct Limited {
  std::vector<Entry> entries;
  size_t limit;
};
int CollectSome(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  auto *into = static_cast<Limited *>(user);
  into->entries.push_back({std::string(key, size_t(keyLength)), std::string(data, size_t(dataLength))});
  return into->entries.size() < into->limit ? 1 : 0;
}

const KbtreeCompare kByteTrees[15] = {
    CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys,
    CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys,
    CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys, CompareHdbByteKeys};
const KbtreeCompare kMixedTrees[2] = {CompareHdbByteKeys, CompareHdbShortKeys};

// A file in memory, its handle and the messages it gave.
class KbtreeTest : public ::testing::Test {
 public:
  void SetUp() override {
    Messages.clear();
    fd_ = memfd_create("hdb", 0);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    CloseKbtree(tree_);
    close(fd_);
  }
  void Create(int pageSize, int trees = 2, const KbtreeCompare *compare = kMixedTrees) {
    tree_ = CreateKbtreeWithPageSize(fd_, trees, compare, Record, pageSize);
    ASSERT_NE(tree_, nullptr);
  }
  void Reopen() {
    int trees = tree_->treeCount;
    const KbtreeCompare *compare = trees == 2 ? kMixedTrees : kByteTrees;
    CloseKbtree(tree_);
    tree_ = kbtree_open(fd_, trees, compare, Record);
    ASSERT_NE(tree_, nullptr);
  }
  std::string File() const {
    std::string bytes(size_t(lseek(fd_, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
  }
  std::string Page(uint32_t page) const { return File().substr(size_t(page) * tree_->pageSize, tree_->pageSize); }
  void PokeU32(int64_t offset, uint32_t value) {
    uint8_t bytes[4];
    HdbPutU32(bytes, value);
    ASSERT_EQ(pwrite(fd_, bytes, 4, offset), 4);
  }
  // The bytes of the root page of a 128-byte page file, zero-filled to its end.
  void PokeLeaf(const std::string &bytes) {
    std::string page = bytes;
    ASSERT_LE(page.size(), 128u);
    page.resize(128, '\0');
    ASSERT_EQ(pwrite(fd_, page.data(), page.size(), off_t(tree_->roots[0]) * 128), 128);
  }
  int Insert(const std::string &key, const std::string &data, int treeNumber = 0) {
    return InsertKbtreeEntry(tree_, treeNumber, int(key.size()), key.data(), int(data.size()), data.data());
  }
  std::vector<Entry> All(int treeNumber = 0) {
    std::vector<Entry> entries;
    EXPECT_EQ(ScanKbtree(tree_, treeNumber, Collect, &entries), 1);
    return entries;
  }
  std::vector<Entry> Backward(const std::string &key, int treeNumber = 0) {
    std::vector<Entry> entries;
    EXPECT_EQ(ScanKbtreeBackward(tree_, treeNumber, int(key.size()), key.data(), Collect, &entries), 1);
    return entries;
  }
  std::vector<Entry> From(const std::string &key, int treeNumber = 0) {
    std::vector<Entry> entries;
    EXPECT_EQ(ScanKbtreeFrom(tree_, treeNumber, int(key.size()), key.data(), Collect, &entries), 1);
    return entries;
  }
  // The data found for the key, or "<none>".
  std::string Lookup(const std::string &key, int treeNumber = 0) {
    std::vector<Entry> entries;
    if (GetKbtreeEntry(tree_, treeNumber, int(key.size()), key.data(), Collect, &entries) == 0) return "<none>";
    return entries.at(0).second;
  }
  static std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    HdbPutU32(bytes.data(), value);
    return bytes;
  }
  static std::string LeafEntry(const std::string &key, const std::string &data) {
    return Le32(uint32_t(key.size())) + key + Le32(uint32_t(data.size())) + data;
  }

  // A new database of 256-byte pages in a file with a path, and in *other a
  // second descriptor opened apart (its own lock owner).
  void UseLockableFile(int *other) {
    char path[] = "/tmp/kbtree_lockXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd_);
    fd_ = fd;
    Create(256);
    *other = open(path, O_RDWR);
    unlink(path);
    ASSERT_GE(*other, 0);
  }

  int fd_ = -1;
  kbtree *tree_ = nullptr;
};

TEST(HdbBytes, LittleEndianFieldsOfTwoThreeAndFourBytes) {
  struct Case {
    uint32_t value;
    int width;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0x0400, 2, {0x00, 0x04}},
      {0xBEEF, 2, {0xEF, 0xBE}},
      {0x123456, 3, {0x56, 0x34, 0x12}},
      {0xFFFFFF, 3, {0xFF, 0xFF, 0xFF}},
      {0x0000000F, 4, {0x0F, 0, 0, 0}},
      {0x89ABCDEF, 4, {0xEF, 0xCD, 0xAB, 0x89}},
  };
  for (const Case &c : cases) {
    uint8_t out[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    int written = c.width == 2 ? HdbPutU16(out, c.value) : c.width == 3 ? HdbPutU24(out, c.value)
                                                                         : HdbPutU32(out, c.value);
    EXPECT_EQ(written, c.width);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.width), c.bytes) << std::hex << c.value;
    EXPECT_EQ(out[c.width], 0xAA) << "nothing written past the field";
    uint32_t back = c.width == 2 ? HdbGetU16(out) : c.width == 3 ? HdbGetU24(out) : HdbGetU32(out);
    EXPECT_EQ(back, c.value);
  }
}

TEST(HdbKeyOrder, ByteAndShortKeys) {
  struct Case {
    KbtreeCompare compare;
    std::string a, b;
    int sign;
  } cases[] = {
      {CompareHdbByteKeys, "abc", "abcd", -1},
      {CompareHdbByteKeys, "abd", "abcd", 1},
      {CompareHdbByteKeys, "abc", "abc", 0},
      {CompareHdbByteKeys, "\x80", "\x7F", 1},  // unsigned bytes
      {CompareHdbByteKeys, std::string("a\0x", 3), std::string("a\0y", 3), 0},  // a shared zero ends it
      {CompareHdbByteKeys, std::string("a\0x", 3), std::string("a\0", 2), 1},   // then the lengths decide
      {CompareHdbByteKeys, std::string("a\0", 2), std::string("a\0yz", 4), -1},
      {CompareHdbByteKeys, std::string("a\0", 2), "a", 1},
      {CompareHdbShortKeys, "\xFF\xFF", std::string("\x01\x00", 2), -1},  // -1 before 1
      {CompareHdbShortKeys, "\xFF\x7F", std::string("\x00\x80", 2), 1},   // 0x7FFF last, 0x8000 first
      {CompareHdbShortKeys, std::string("\x05\x00zz", 4), std::string("\x05\x00", 2), 0},  // lengths ignored
      {CompareHdbShortKeys, "\x05", std::string("\x05\x00", 2), 0},  // a missing byte reads as 0
      {CompareHdbShortKeys, "", std::string("\x00", 1), 0},             // both of them
      {CompareHdbShortKeys, "", "\x01", -1},
  };
  for (const Case &c : cases) {
    int order = c.compare(int(c.a.size()), c.a.data(), int(c.b.size()), c.b.data());
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(KbtreeTest, NewFileIsOnePageWithItsFields) {
  const std::vector<KbtreeCompare> compare(127, CompareHdbByteKeys);
  for (int trees : {1, 15, 126}) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    tree_ = CreateKbtree(fd_, trees, compare.data(), Record);
    ASSERT_NE(tree_, nullptr);
    EXPECT_STREQ(tree_->area->name, "kbtree");
    std::string file = File();
    ASSERT_EQ(file.size(), 1024u);
    std::string expected(1024, '\0');
    expected[1] = 0x04;
    expected[4] = 0x01;
    expected[12] = char(trees);
    EXPECT_EQ(file, expected) << trees << " trees";
  }
  EXPECT_TRUE(Messages.empty());
  CloseKbtree(tree_);
  tree_ = CreateKbtree(fd_, 127, compare.data(), Record);
  EXPECT_EQ(tree_, nullptr);
  EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeTooManyTrees});
}

TEST_F(KbtreeTest, VersionAttributeOfAFifteenTreeFile) {
  tree_ = CreateKbtree(fd_, 15, kByteTrees, Record);
  ASSERT_NE(tree_, nullptr);
  ASSERT_EQ(Insert("version", std::string("2\0", 2)), 1);
  std::string file = File();
  ASSERT_EQ(file.size(), 2048u);
  const uint8_t head[] = {0x00, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(file.substr(0, sizeof head), std::string(reinterpret_cast<const char *>(head), sizeof head));
  EXPECT_EQ(file.substr(20, 1004), std::string(1004, '\0'));
  std::string leaf = LeafEntry("version", std::string("2\0", 2)) + Le32(0);
  EXPECT_EQ(file.substr(1024), leaf + std::string(1024 - leaf.size(), '\0'));
  Reopen();
  EXPECT_EQ(Lookup("version"), std::string("2\0", 2));
}

TEST_F(KbtreeTest, OpenRefusesWhatTheHeaderCannotMean) {
  struct Case {
    const char *name;
    std::string header;  // the file's bytes
    int expectedTrees;
    const char *message;  // null: refused without a message
  };
  auto header = [](uint32_t pageSize, uint32_t pageCount, uint32_t freeHead, uint32_t trees, uint32_t root,
                   uint32_t height, size_t length) {
    std::string page(length, '\0');
    HdbPutU16(&page[0], pageSize);
    HdbPutU32(&page[4], pageCount);
    HdbPutU32(&page[8], freeHead);
    HdbPutU32(&page[12], trees);
    if (trees > 0 && length >= 24) {
      HdbPutU32(&page[16], root);
      HdbPutU32(&page[20], height);
    }
    return page;
  };
  std::string twoPages = header(64, 2, 0, 1, 0, 0, 128);
  const Case cases[] = {
      {"three bytes", "\x00\x04\x00", 0, nullptr},
      {"short first page", header(1024, 1, 0, 1, 0, 0, 600), 0, kKbtreeReadFailed},
      {"num_trees past the page", header(64, 1, 0, 7, 0, 0, 64), 0, kKbtreeTooManyTrees},
      {"num_trees that fits", header(64, 1, 0, 6, 0, 0, 64), 0, nullptr},
      {"tree count not expected", header(64, 1, 0, 6, 0, 0, 64), 5, kKbtreeSizeMismatch},
      {"page size below 64", header(32, 1, 0, 1, 0, 0, 64), 0, kKbtreeCorrupt},
      {"root past the count", header(64, 1, 0, 1, 1, 0, 64), 0, kKbtreeCorrupt},
      {"free head past the count", header(64, 1, 1, 1, 0, 0, 64), 0, kKbtreeCorrupt},
      {"height 32", header(64, 2, 0, 1, 1, 32, 128), 0, kKbtreeCorrupt},
      {"cut after the header", header(64, 3, 0, 1, 1, 0, 128), 0, kKbtreeCorrupt},
      {"two pages", twoPages, 1, nullptr},
  };
  for (const Case &c : cases) {
    Messages.clear();
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(pwrite(fd_, c.header.data(), c.header.size(), 0), ssize_t(c.header.size()));
    kbtree *tree = kbtree_open(fd_, c.expectedTrees, kByteTrees, Record);
    bool opens = std::string(c.name) == "num_trees that fits" || std::string(c.name) == "two pages";
    EXPECT_EQ(tree != nullptr, opens) << c.name;
    CloseKbtree(tree);
    EXPECT_EQ(Messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.name;
  }
}

// Short below half a page with its framing, long from there: a second entry
// shares the first's leaf only when the first is short.
TEST_F(KbtreeTest, ShortAndLongAtTheThreshold) {
  for (int keyPlusData : {499, 500}) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(1024);
    ASSERT_EQ(Insert("k", std::string(size_t(keyPlusData - 1), 'd')), 1);
    ASSERT_EQ(Insert("z", "1"), 1);
    EXPECT_EQ(tree_->heights[0], keyPlusData == 499 ? 0 : 1) << keyPlusData;
    EXPECT_EQ(All(), (std::vector<Entry>{{"k", std::string(size_t(keyPlusData - 1), 'd')}, {"z", "1"}}));
  }
}

TEST_F(KbtreeTest, LongChainsAtTheirBoundaries) {
  struct Case {
    int64_t dataLength;  // with the 3-byte key "key"
    int pages;           // of the chain
    int64_t lastPageBytes;
  } cases[] = {
      {1024 - 8 - 3, 1, 0},               // fills its first page, no link
      {1024 - 8 - 3 + 1, 2, 5},           // the first page gives up its last four bytes
      {1024 - 12 - 3 + 1024, 2, 1024},    // the last page full of data, no link
      {1024 - 12 - 3 + 1024 + 1, 3, 5},   // one more: a middle page of 1,020
      {1024 - 12 - 3 + 1020 + 1024, 3, 1024},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(1024);
    std::string data;
    for (int64_t i = 0; i < c.dataLength; i++) data += char('a' + i % 26);
    ASSERT_EQ(Insert("key", data), 1);
    EXPECT_EQ(tree_->pageCount, 1 + c.pages) << c.dataLength;
    std::string first = Page(1);
    EXPECT_EQ(first.substr(0, 11), Le32(3) + "key" + Le32(uint32_t(c.dataLength)));
    if (c.pages > 1) {
      EXPECT_EQ(first.substr(1020), Le32(2)) << "link to the next page";
      std::string last = Page(uint32_t(c.pages));
      EXPECT_EQ(last.substr(0, size_t(c.lastPageBytes)), data.substr(size_t(c.dataLength - c.lastPageBytes)));
    }
    Reopen();
    EXPECT_EQ(Lookup("key"), data);
    EXPECT_EQ(All(), (std::vector<Entry>{{"key", data}}));
  }
}

// Fills the root leaf of a 1,024-byte file with 10-byte keys and 40-byte data
// (entries of 58 bytes) until it splits.
TEST_F(KbtreeTest, LeafSplitMakesARootAndFreesTheOldLeaf) {
  Create(1024);
  auto key = [](int i) { return "key" + std::to_string(1000000 + i); };
  int i = 0;
  // 17 entries use 986 bytes: with the closing zero, 18 would need 1,048.
  for (; i < 17; i++) ASSERT_EQ(Insert(key(i), std::string(40, char('A' + i))), 1);
  EXPECT_EQ(tree_->heights[0], 0);
  EXPECT_EQ(tree_->roots[0], 1u);
  ASSERT_EQ(Insert(key(i++), std::string(40, 'x')), 1);
  EXPECT_EQ(tree_->heights[0], 1);
  EXPECT_EQ(tree_->pageCount, 5);
  EXPECT_EQ(tree_->freeHead, 1u) << "the old leaf is on the free list";
  uint32_t root = tree_->roots[0];
  EXPECT_EQ(root, 4u);
  // The first page holds the first nine entries (522 bytes, just over half).
  std::string first = Page(2), rootPage = Page(root);
  EXPECT_EQ(first.substr(522, 4), Le32(0));
  EXPECT_EQ(first.substr(464, 14), Le32(10) + key(8));
  EXPECT_EQ(rootPage.substr(0, 26), Le32(2) + Le32(10) + key(8) + Le32(3) + Le32(0));
  // The next page allocated is the old leaf.
  ASSERT_EQ(Insert(std::string(10, 'z'), std::string(600, 'L')), 1);
  EXPECT_EQ(Page(1).substr(0, 4), Le32(10));
  EXPECT_EQ(All().size(), 19u);
}

// Entries of 8 + 4 + 40 = 52 bytes: a leaf of n entries uses 52n + 4.
TEST_F(KbtreeTest, InsertSplitsAtAFullPageWhereReplaceRewritesInPlace) {
  Create(1024);
  auto key = [](int i) { return "k" + std::to_string(100 + i); };
  for (int i = 0; i < 18; i++) ASSERT_EQ(Insert(key(i), std::string(40, 'd')), 1);  // 936 bytes
  // 936 + 8 + 4 + 72 + 4 = 1,024: the insert splits.
  ASSERT_EQ(Insert("k200", std::string(72, 'e')), 1);
  EXPECT_EQ(tree_->heights[0], 1);

  ASSERT_EQ(ftruncate(fd_, 0), 0);
  CloseKbtree(tree_);
  Create(1024);
  for (int i = 0; i < 18; i++) ASSERT_EQ(Insert(key(i), std::string(40, 'd')), 1);
  ASSERT_EQ(Insert("k200", std::string(71, 'e')), 1);  // 1,023 with its zero: in place
  EXPECT_EQ(tree_->heights[0], 0);
  // Replacing the 71 bytes by 72 makes the leaf exactly 1,024 bytes: in place.
  std::string k200 = "k200", data(72, 'f');
  ASSERT_EQ(ReplaceKbtreeEntry(tree_, 0, 4, k200.data(), 72, data.data()), 1);
  EXPECT_EQ(tree_->heights[0], 0);
  EXPECT_EQ(Page(1).substr(1020), Le32(0));
  EXPECT_EQ(Lookup("k200"), data);
  // One byte more splits.
  std::string more(73, 'g');
  ASSERT_EQ(ReplaceKbtreeEntry(tree_, 0, 4, k200.data(), 73, more.data()), 1);
  EXPECT_EQ(tree_->heights[0], 1);
  EXPECT_EQ(Lookup("k200"), more);
  EXPECT_EQ(All().size(), 19u);
}

TEST_F(KbtreeTest, EqualKeysKeepTheirOrderAcrossSplits) {
  Create(128);
  std::vector<Entry> expected;
  for (int i = 0; i < 60; i++) {
    std::string key = i % 3 == 0 ? "same" : "k" + std::to_string(i % 7);
    std::string data = std::to_string(i);
    ASSERT_EQ(Insert(key, data), 1);
    expected.push_back({key, data});
  }
  std::stable_sort(expected.begin(), expected.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
  EXPECT_GE(tree_->heights[0], 1);
  EXPECT_EQ(All(), expected);
  EXPECT_EQ(Lookup("same"), "0") << "the one inserted first";
  // Deleting the equal keys one by one removes them first to last.
  for (int i = 0; i < 60; i += 3) {
    EXPECT_EQ(Lookup("same"), std::to_string(i));
    ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, 4, "same"), 1);
  }
  EXPECT_EQ(Lookup("same"), "<none>");
}

TEST_F(KbtreeTest, LongEntryBetweenTwoKeysSplitsTheLeafInThree) {
  Create(1024);
  for (std::string key : {"a", "b", "d", "e"}) ASSERT_EQ(Insert(key, "1"), 1);
  ASSERT_EQ(Insert("c", std::string(700, 'L')), 1);
  EXPECT_EQ(tree_->heights[0], 1);
  // Chain at 2, leaf {a, b} at 3, new root at 4, leaf {d, e} at 5; the old leaf freed.
  std::string root = Page(tree_->roots[0]);
  EXPECT_EQ(root.substr(0, 9 * 2 + 8), Le32(3) + Le32(1) + "b" + Le32(2) + Le32(1) + "c" + Le32(5) + Le32(0));
  EXPECT_EQ(tree_->freeHead, 1u);
  EXPECT_EQ(All().size(), 5u);
  EXPECT_EQ(Backward("c").size(), 3u);
}

TEST_F(KbtreeTest, EmptyLeavesArePassedOverAndRefilledInPlace) {
  Create(128);
  for (int i = 0; i < 40; i++) ASSERT_EQ(Insert("k" + std::to_string(100 + i), "v"), 1);
  ASSERT_GE(tree_->heights[0], 1);
  // Empty the leaves holding k110 to k129.
  for (int i = 10; i < 30; i++) {
    std::string key = "k" + std::to_string(100 + i);
    ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, int(key.size()), key.data()), 1);
  }
  int32_t pages = tree_->pageCount;
  EXPECT_EQ(All().size(), 20u);
  EXPECT_EQ(Lookup("k115"), "<none>");
  EXPECT_EQ(From("k110").front().first, "k130");
  EXPECT_EQ(Backward("k129").front().first, "k109");
  ASSERT_EQ(Insert("k115", "back"), 1);
  EXPECT_EQ(tree_->pageCount, pages) << "refilled in place";
  EXPECT_EQ(Lookup("k115"), "back");
}

TEST_F(KbtreeTest, DeletingALongEntryLeavesANewEmptyLeafAndFreesItsChain) {
  Create(1024);
  ASSERT_EQ(Insert("a", "1"), 1);
  ASSERT_EQ(Insert("m", std::string(3000, 'L')), 1);  // a chain of 3 pages
  ASSERT_EQ(Insert("z", "1"), 1);
  uint32_t pages = uint32_t(tree_->pageCount);
  ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, 1, "m"), 1);
  EXPECT_EQ(uint32_t(tree_->pageCount), pages + 1) << "the empty leaf is a new page";
  EXPECT_EQ(Page(pages).substr(0, 4), Le32(0));
  // The chain's three pages are on the free list, first freed last.
  std::set<uint32_t> free;
  for (uint32_t page = tree_->freeHead; page != 0; page = HdbGetU32(Page(page).data())) free.insert(page);
  EXPECT_EQ(free, (std::set<uint32_t>{2, 3, 4})) << "the chain's pages";
  EXPECT_EQ(tree_->freeHead, 4u) << "freed last, reused first";
  EXPECT_EQ(All(), (std::vector<Entry>{{"a", "1"}, {"z", "1"}}));
}

TEST_F(KbtreeTest, RefusalsAndScansBeyondTheEnds) {
  Create(256);
  std::string key = "k";
  struct Case {
    const char *name;
    std::function<int()> call;
    const char *message;
  } cases[] = {
      {"replace in an empty tree", [&] { return ReplaceKbtreeEntry(tree_, 0, 1, "k", 1, "v"); },
       kKbtreeUpdateNotFound},
      {"delete in an empty tree", [&] { return DeleteKbtreeEntry(tree_, 0, 1, "k"); }, kKbtreeNotFound},
      {"insert", [&] { return Insert("m", "v"); }, nullptr},
      {"replace of an absent key", [&] { return ReplaceKbtreeEntry(tree_, 0, 1, "k", 1, "v"); }, kKbtreeNotFound},
      {"delete of an absent key", [&] { return DeleteKbtreeEntry(tree_, 0, 1, "z"); }, kKbtreeNotFound},
      {"empty key", [&] { return InsertKbtreeEntry(tree_, 0, 0, "", 1, "v"); }, kKbtreeEmptyKey},
      {"key too long", [&] { return Insert(std::string(113, 'k'), "v"); }, kKbtreeKeyTooLong},
      {"longest key", [&] { return Insert(std::string(112, 'k'), "v"); }, nullptr},
      {"data past 2^31 bytes with its key", [&] { return InsertKbtreeEntry(tree_, 0, 2, "kk", INT32_MAX - 1, "v"); },
       kKbtreeCorrupt},
      {"tree number past the file", [&] { return Insert("k", "v", 2); }, kKbtreeCorrupt},
      {"negative tree number", [&] { return ScanKbtree(tree_, -1, Collect, nullptr); }, kKbtreeCorrupt},
  };
  for (const Case &c : cases) {
    Messages.clear();
    EXPECT_EQ(c.call(), c.message ? 0 : 1) << c.name;
    EXPECT_EQ(Messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.name;
  }
  EXPECT_TRUE(Backward("a").empty());
  EXPECT_TRUE(From("n").empty());
  EXPECT_EQ(Backward("zz").size(), 2u);
  EXPECT_EQ(From("a").size(), 2u);
  EXPECT_TRUE(Backward("a", 1).empty()) << "an empty tree";
}

TEST_F(KbtreeTest, ShortKeysSortAsSigned16BitNumbers) {
  Create(64);
  std::vector<std::string> keys = {std::string("\x01\x00", 2), std::string("\xFF\xFF", 2),
                                   std::string("\xFF\x7F", 2), std::string("\x00\x80", 2),
                                   std::string("\x00\x00", 2)};
  for (const std::string &key : keys) ASSERT_EQ(Insert(key, "d", 1), 1);
  std::vector<std::string> order;
  for (const Entry &entry : All(1)) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<std::string>{keys[3], keys[1], keys[4], keys[0], keys[2]}));
}

TEST_F(KbtreeTest, WithoutACallbackTheFailureGoesToStandardError) {
  tree_ = CreateKbtree(fd_, 1, kByteTrees, nullptr);
  ASSERT_NE(tree_, nullptr);
  testing::internal::CaptureStderr();
  int result = DeleteKbtreeEntry(tree_, 0, 1, "k");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: not found\n");
  EXPECT_EQ(result, 0);
}

// Damage written into a sound file: each gives the corrupt message through
// the callback and no read or write outside a page.
TEST_F(KbtreeTest, DamagedFilesAreCorruptNotCrashes) {
  struct Case {
    const char *name;
    std::function<void(KbtreeTest &)> damage;
    bool updateFails;  // an insert before every key meets the damage too
  } cases[] = {
      {"leaf key length past the page", [](KbtreeTest &t) { t.PokeU32(int64_t(t.tree_->roots[0]) * 128, 500); },
       true},
      {"leaf data length past the page",
       [](KbtreeTest &t) { t.PokeU32(int64_t(t.tree_->roots[0]) * 128 + 4 + 1, 0x7FFFFFF0); }, false},
      // Three entries fill the page up to its last four bytes, which name a
      // key where no entry head fits.
      {"leaf key length in the page's last four bytes",
       [](KbtreeTest &t) {
         t.PokeLeaf(LeafEntry("k", std::string(31, 'v')) + LeafEntry("l", std::string(31, 'v')) +
                    LeafEntry("m", std::string(35, 'v')) + Le32(1));
       },
       true},
      // After a first entry, a key one byte longer than the rest of the page.
      {"leaf key length one past the page after the first entry",
       [](KbtreeTest &t) { t.PokeLeaf(LeafEntry("k", "v") + Le32(128 - 10 - 8 + 1)); }, true},
      {"child past the page count", [](KbtreeTest &t) { t.PokeU32(int64_t(t.tree_->roots[0]) * 128, 999); },
       true},
      {"child 0", [](KbtreeTest &t) { t.PokeU32(int64_t(t.tree_->roots[0]) * 128, 0); }, true},
      {"inner page pointing at itself",
       [](KbtreeTest &t) { t.PokeU32(int64_t(t.tree_->roots[0]) * 128, t.tree_->roots[0]); }, true},
      // The chain is read by a look-up; an insert beside the entry never reads it.
      {"long chain back to its first page", [](KbtreeTest &t) { t.PokeU32(int64_t(1) * 128 + 124, 1); }, false},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(128);
    // A long entry first (pages 1 to 3), then enough short ones for a root.
    ASSERT_EQ(Insert("a", std::string(300, 'L')), 1);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Insert("k" + std::to_string(10 + i), "v"), 1);
    bool leafDamage = std::string(c.name).find("leaf") == 0;
    if (leafDamage) {
      // Make the root a single leaf of one entry, then damage that.
      ASSERT_EQ(ftruncate(fd_, 0), 0);
      CloseKbtree(tree_);
      Create(128);
      ASSERT_EQ(Insert("k", "v"), 1);
    }
    c.damage(*this);
    Messages.clear();
    CloseKbtree(tree_);
    tree_ = kbtree_open(fd_, 2, kMixedTrees, Record);
    ASSERT_NE(tree_, nullptr) << c.name;
    std::vector<Entry> entries;
    EXPECT_EQ(ScanKbtree(tree_, 0, Collect, &entries), 0) << c.name;
    EXPECT_EQ(ScanKbtreeBackward(tree_, 0, 3, "zzz", Collect, &entries), 0) << c.name;
    EXPECT_EQ(ScanKbtreeFrom(tree_, 0, 1, "0", Collect, &entries), 0) << c.name;
    std::string looked = leafDamage ? "k" : "a";
    EXPECT_EQ(GetKbtreeEntry(tree_, 0, 1, looked.data(), Collect, &entries), 0) << c.name;
    EXPECT_EQ(Messages, std::vector<std::string>(4, kKbtreeCorrupt)) << c.name;
    Messages.clear();
    if (!c.updateFails) continue;
    EXPECT_EQ(Insert("0", "w"), 0) << c.name;
    EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeCorrupt}) << c.name;
  }
}

// A free page linking into a tree, past the file or to itself: the
// allocation that would follow the link is refused.
TEST_F(KbtreeTest, ABrokenFreeListIsRefused) {
  for (const char *target : {"the root", "past the file", "itself"}) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(128);
    Messages.clear();
    for (int i = 0; i < 12; i++) ASSERT_EQ(Insert("k" + std::to_string(10 + i), "v"), 1);
    uint32_t free = tree_->freeHead;
    ASSERT_NE(free, 0u);
    uint32_t link = std::string(target) == "the root" ? tree_->roots[0] : target[0] == 'p' ? 9999 : free;
    PokeU32(int64_t(free) * 128, link);
    int failures = 0;
    for (int i = 0; i < 40 && failures == 0; i++) failures += Insert("k" + std::to_string(30 + i), "v") == 0;
    EXPECT_EQ(failures, 1) << target;
    EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeCorrupt}) << target;
  }
}

// An inner page holding a key longer than any this layer writes: splitting it
// would end its first half at the closing entry and push up an empty key. The
// insert that splits it is refused and the file keeps its bytes.
TEST_F(KbtreeTest, ASplitOfADamagedInnerPageIsRefused) {
  Create(128, 2);
  std::string root = Le32(2) + Le32(100) + std::string(100, 'm') + Le32(3) + Le32(0);
  root.resize(128, '\0');
  std::string empty(128, '\0');
  ASSERT_EQ(pwrite(fd_, root.data(), 128, 128), 128);
  ASSERT_EQ(pwrite(fd_, empty.data(), 128, 256), 128);
  ASSERT_EQ(pwrite(fd_, empty.data(), 128, 384), 128);
  PokeU32(4, 4);   // page count
  PokeU32(16, 1);  // root of tree 0
  PokeU32(20, 1);  // its height
  Reopen();
  int result = 1;
  std::string before;
  std::vector<Entry> inserted;
  for (int i = 0; i < 12 && result == 1; i++) {
    before = File();
    std::string key = "a" + std::to_string(100 + i);
    result = Insert(key, std::string(12, 'd'));
    if (result == 1) inserted.push_back({key, std::string(12, 'd')});
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeCorrupt});
  EXPECT_EQ(File(), before);
  EXPECT_EQ(All(), inserted) << "nothing lost before the refusal";
  // Five entries of 24 bytes fill the leaf; the sixth splits it, and its
  // 4-byte separator splits the inner page.
  EXPECT_EQ(inserted.size(), 5u);
}

// An append refused by the file size limit: page 0 then names the old tree and
// a free list without the page taken, and the file stays sound.
TEST_F(KbtreeTest, AFailedUpdateLeavesAHeaderThatMatchesTheTree) {
  char path[] = "/tmp/kbtree_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  close(fd_);
  fd_ = fd;
  Create(128, 2);
  std::vector<Entry> expected;
  for (int i = 0; i < 5; i++) {
    std::string key = "k" + std::to_string(10 + i);
    ASSERT_EQ(Insert(key, std::string(8, 'v')), 1);
    expected.push_back({key, std::string(8, 'v')});
  }
  // A long entry and its removal leave free pages (the chain's and a leaf).
  ASSERT_EQ(Insert("m", std::string(200, 'L')), 1);
  ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, 1, "m"), 1);
  ASSERT_NE(tree_->freeHead, 0u);
  std::string before = File();
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{}, limit{};
  getrlimit(RLIMIT_FSIZE, &old);
  limit = old;
  limit.rlim_cur = before.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Long entries need more pages than the free list holds.
  Messages.clear();
  int failed = Insert("z", std::string(2000, 'Z'));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeWriteFailed});
  Reopen();
  EXPECT_EQ(All(), expected);
  // What follows uses the file as sound: every page once, the entries right.
  for (int i = 0; i < 30; i++) {
    std::string key = "n" + std::to_string(10 + i);
    ASSERT_EQ(Insert(key, std::string(20, 'w')), 1);
    expected.push_back({key, std::string(20, 'w')});
  }
  ASSERT_EQ(Insert("z", std::string(2000, 'Z')), 1);
  expected.push_back({"z", std::string(2000, 'Z')});
  EXPECT_EQ(All(), expected);
}

TEST_F(KbtreeTest, UpdatesWaitForTheFileLockUnlessDisabled) {
  int other = -1;
  ASSERT_NO_FATAL_FAILURE(UseLockableFile(&other));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);

  setenv("DISABLELOCKING", "", 1);
  EXPECT_EQ(Insert("free", "1"), 1) << "no lock is taken";
  unsetenv("DISABLELOCKING");
  EXPECT_EQ(Lookup("free"), "1") << "look-ups take no lock";

  std::atomic<bool> done{false};
  std::thread writer([&] {
    Insert("locked", "2");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the insert waits for the other lock";
  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(Lookup("locked"), "2");
  close(other);
}

// A help writer's whole-file lock stands through the file layer's updates
// (which then take none of their own), and one release ends a lock taken
// twice.
TEST_F(KbtreeTest, UpdatesInsideAHelpFileLockLeaveItHeld) {
  int other = -1;
  ASSERT_NO_FATAL_FAILURE(UseLockableFile(&other));
  unsetenv("DISABLELOCKING");
  auto lockedElsewhere = [&] {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(other, F_OFD_GETLK, &probe), 0);
    return probe.l_type == F_WRLCK;
  };
  EXPECT_EQ(LockHelpFile(fd_, 0), 0);
  EXPECT_EQ(LockHelpFile(fd_, 0), 0);
  ASSERT_EQ(Insert("a", "1"), 1);
  ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, 1, "a"), 1);
  EXPECT_TRUE(lockedElsewhere());
  UnlockHelpFile(fd_);
  EXPECT_FALSE(lockedElsewhere());
  EXPECT_FALSE(HelpFileLockedByCaller(fd_));
  close(other);
}

TEST_F(KbtreeTest, ReloadSeesAnotherHandlesUpdates) {
  Create(256);
  kbtree *other = kbtree_open(fd_, 2, kMixedTrees, Record);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(Insert("a", "1"), 1);
  std::vector<Entry> entries;
  ScanKbtree(other, 0, Collect, &entries);
  EXPECT_TRUE(entries.empty());
  ASSERT_EQ(ReloadKbtreeHeader(other), 1);
  ScanKbtree(other, 0, Collect, &entries);
  EXPECT_EQ(entries, (std::vector<Entry>{{"a", "1"}}));
  // An update from a handle with an old header starts from the file's.
  ASSERT_EQ(InsertKbtreeEntry(other, 0, 1, "b", 1, "2"), 1);
  ASSERT_EQ(ReloadKbtreeHeader(tree_), 1);
  EXPECT_EQ(All(), (std::vector<Entry>{{"a", "1"}, {"b", "2"}}));
  ASSERT_EQ(SetKbtreeFlags(other, 1), 1);
  EXPECT_EQ(GetKbtreeFlags(other), 1u);
  EXPECT_EQ(Page(0).substr(2, 2), std::string("\x01\x00", 2));
  CloseKbtree(other);
}

// ---- The random run ----

// Walks the whole file: every page but 0 belongs to exactly one tree, chain or
// the free list (or, after a failed update, at most one).
void ExpectEveryPageOnce(kbtree *tree, bool lostPagesAllowed = false) {
  std::vector<int> uses(size_t(tree->pageCount), 0);
  KbtreePages pages(tree, false);
  std::function<void(uint32_t, int)> walk = [&](uint32_t page, int level) {
    uses.at(page)++;
    std::vector<uint8_t> bytes(pages.Read(page), pages.Read(page) + tree->pageSize);
    if (level > 0) {
      for (int32_t offset = 0;;) {
        KbtreeInnerEntry entry = ReadInnerEntry(tree, bytes.data(), offset);
        walk(entry.child, level - 1);
        if (entry.keyLength == 0) break;
        offset = entry.End();
      }
      return;
    }
    KbtreeLeaf leaf = ReadKbtreeLeaf(tree, bytes.data());
    if (!leaf.isLong) return;
    int32_t firstPart = 0;
    for (uint32_t link : LongEntryChain(pages, page, bytes.data(), &firstPart)) uses.at(link)++;
  };
  for (int i = 0; i < tree->treeCount; i++)
    if (tree->roots[i] != 0) walk(tree->roots[i], tree->heights[i]);
  for (uint32_t page = tree->freeHead; page != 0; page = HdbGetU32(pages.Read(page))) {
    uses.at(page)++;
    if (uses[page] > 1) break;
  }
  for (size_t page = 1; page < uses.size(); page++) {
    if (lostPagesAllowed && uses[page] == 0) continue;
    EXPECT_EQ(uses[page], 1) << "page " << page;
  }
}

// The entry replaced by a long one: alone, first, last or in the middle of
// its leaf {a, b, c}; the parent's separators are the keys around it.
TEST_F(KbtreeTest, ReplaceByALongEntrySplitsTheLeafAroundIt) {
  auto inner = [](std::vector<std::pair<uint32_t, std::string>> entries) {
    std::string bytes;
    for (const auto &[child, key] : entries) bytes += Le32(child) + Le32(uint32_t(key.size())) + key;
    return bytes;
  };
  struct Case {
    std::vector<std::string> keys;
    std::string replaced;
    uint32_t root;
    int height;
    std::string rootBytes;
  } cases[] = {
      {{"a"}, "a", 2, 0, ""},
      {{"a", "b", "c"}, "a", 4, 1, inner({{2, "a"}, {3, ""}})},
      {{"a", "b", "c"}, "c", 4, 1, inner({{3, "b"}, {2, ""}})},
      {{"a", "b", "c"}, "b", 5, 1, inner({{3, "a"}, {2, "b"}, {4, ""}})},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(1024);
    std::vector<Entry> expected;
    for (const std::string &key : c.keys) {
      ASSERT_EQ(Insert(key, "1"), 1);
      expected.push_back({key, key == c.replaced ? std::string(900, 'L') : "1"});
    }
    std::string data(900, 'L');
    ASSERT_EQ(ReplaceKbtreeEntry(tree_, 0, 1, c.replaced.data(), 900, data.data()), 1);
    EXPECT_EQ(tree_->roots[0], c.root) << c.replaced;
    EXPECT_EQ(tree_->heights[0], c.height) << c.replaced;
    if (c.height > 0) {
      EXPECT_EQ(Page(c.root).substr(0, c.rootBytes.size()), c.rootBytes) << c.replaced;
    }
    EXPECT_EQ(tree_->freeHead, 1u) << "the old leaf";
    EXPECT_EQ(All(), expected);
  }
}

// Every page write of an update failed in turn: the file then reads as before
// the update or after it, no page is used twice, and later updates work.
TEST_F(KbtreeTest, AFailedWriteAtAnyPointLeavesASoundFile) {
  struct Case {
    const char *name;
    std::function<int(KbtreeTest &)> update;
  } cases[] = {
      {"root leaf split", [](KbtreeTest &t) { return t.Insert("k5x", std::string(30, 's')); }},
      {"long entry between keys", [](KbtreeTest &t) { return t.Insert("k33", std::string(400, 'L')); }},
      {"replace by a long entry", [](KbtreeTest &t) {
         std::string data(300, 'R');
         return ReplaceKbtreeEntry(t.tree_, 0, 3, "k12", 300, data.data());
       }},
      {"delete of a long entry", [](KbtreeTest &t) { return DeleteKbtreeEntry(t.tree_, 0, 1, "m"); }},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(128);
    ASSERT_EQ(Insert("m", std::string(250, 'M')), 1);
    for (int i = 0; i < 30; i++) ASSERT_EQ(Insert("k" + std::to_string(10 + i), std::string(12, 'v')), 1);
    ASSERT_EQ(DeleteKbtreeEntry(tree_, 0, 3, "k20"), 1);
    std::string before = File();
    std::vector<Entry> old = All();
    ASSERT_EQ(c.update(*this), 1);
    std::vector<Entry> updated = All();
    int failAt = 0;
    for (;; failAt++) {
      SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(failAt));
      ASSERT_EQ(ftruncate(fd_, 0), 0);
      ASSERT_EQ(pwrite(fd_, before.data(), before.size(), 0), ssize_t(before.size()));
      Reopen();
      Messages.clear();
      KbtreeWritesBeforeFailure = failAt;
      int result = c.update(*this);
      bool failed = KbtreeWritesBeforeFailure < 0;
      KbtreeWritesBeforeFailure = -1;
      if (!failed) {
        EXPECT_EQ(result, 1);
        break;
      }
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Messages, std::vector<std::string>{kKbtreeWriteFailed});
      Reopen();
      std::vector<Entry> now = All();
      EXPECT_TRUE(now == old || now == updated);
      ExpectEveryPageOnce(tree_, true);
      for (int i = 0; i < 25; i++) ASSERT_EQ(Insert("n" + std::to_string(10 + i), std::string(20, 'w')), 1);
      ExpectEveryPageOnce(tree_, true);
      EXPECT_EQ(All().size(), now.size() + 25);
    }
    EXPECT_GE(failAt, 3) << c.name << ": new pages, the linking page and page 0 at least";
  }
}

// Random inserts, replaces and deletes with every page write of each failing
// in turn: among them splits of inner pages whose page goes back to the free
// list while the same update still takes new pages. The file then reads as
// before the update or after it, with no page used twice.
TEST_F(KbtreeTest, EveryWriteOfRandomUpdatesFailingInTurnLeavesASoundFile) {
  std::mt19937 random(7);
  Create(128);
  for (int op = 0; op < 200; op++) {
    std::string key = "k" + std::to_string(random() % 200);
    uint32_t kind = random() % 10;
    std::string data(kind == 0 ? 300 : kind == 1 ? 60 : 12, char('a' + op % 26));
    std::function<int()> update;
    if (kind < 6)
      update = [&] { return Insert(key, data); };
    else if (kind < 8)
      update = [&] {
        return ReplaceKbtreeEntry(tree_, 0, int(key.size()), key.data(), int(data.size()), data.data());
      };
    else
      update = [&] { return DeleteKbtreeEntry(tree_, 0, int(key.size()), key.data()); };
    std::string before = File();
    std::vector<Entry> old = All();
    if (update() != 1) continue;
    std::string after = File();
    std::vector<Entry> updated = All();
    for (int failAt = 0;; failAt++) {
      SCOPED_TRACE("update " + std::to_string(op) + ", write " + std::to_string(failAt));
      ASSERT_EQ(ftruncate(fd_, 0), 0);
      ASSERT_EQ(pwrite(fd_, before.data(), before.size(), 0), ssize_t(before.size()));
      Reopen();
      KbtreeWritesBeforeFailure = failAt;
      update();
      bool failed = KbtreeWritesBeforeFailure < 0;
      KbtreeWritesBeforeFailure = -1;
      if (!failed) break;
      Reopen();
      Messages.clear();
      std::vector<Entry> now = All();
      EXPECT_TRUE(now == old || now == updated);
      EXPECT_EQ(Messages, std::vector<std::string>{});
      ExpectEveryPageOnce(tree_, true);
    }
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(pwrite(fd_, after.data(), after.size(), 0), ssize_t(after.size()));
    Reopen();
  }
}

struct ModelOrder {
  KbtreeCompare compare;
  bool operator()(const std::string &a, const std::string &b) const {
    return compare(int(a.size()), a.data(), int(b.size()), b.data()) < 0;
  }
};
using Model = std::multimap<std::string, std::string, ModelOrder>;

TEST_F(KbtreeTest, RandomUpdatesAgreeWithAMultimap) {
  std::mt19937 random(20261229);
  constexpr int kOperations = 100000;
  constexpr int kBatch = 2500;
  const int pageSizes[] = {64, 96, 128, 256, 512, 1024};
  int perSize = kOperations / int(std::size(pageSizes));
  for (int pageSize : pageSizes) {
    SCOPED_TRACE("page size " + std::to_string(pageSize));
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    CloseKbtree(tree_);
    Create(pageSize);
    Model models[2] = {Model(ModelOrder{CompareHdbByteKeys}), Model(ModelOrder{CompareHdbShortKeys})};
    int maxKey = KbtreeMaxKeyLength(tree_);
    auto randomKey = [&](int treeNumber) {
      std::string key;
      if (treeNumber == 1) {
        // Two bytes decide; a third sometimes differs between equal keys.
        key = {char(random() % 24 - 12), char(random() % 2 == 0 ? 0 : 0xFF)};
        if (random() % 4 == 0) key += char('a' + random() % 3);
        return key;
      }
      int length = random() % 8 == 0 ? 1 + int(random() % uint32_t(maxKey)) : 1 + int(random() % 4);
      for (int i = 0; i < length; i++) key += char("abcd\0\x90"[random() % 6]);
      return key;
    };
    auto randomData = [&] {
      uint32_t kind = random() % 10;
      size_t length = kind == 0 ? random() % (3 * uint32_t(pageSize)) : kind == 1 ? pageSize / 2 - 14 + random() % 4
                                                                                  : random() % 12;
      std::string data(length, '\0');
      for (char &c : data) c = char(random());
      return data;
    };
    for (int done = 0; done < perSize; done++) {
      int treeNumber = int(random() % 2);
      Model &model = models[treeNumber];
      std::string key = randomKey(treeNumber);
      auto equal = model.lower_bound(key);
      bool present = equal != model.end() && !model.key_comp()(key, equal->first);
      uint32_t kind = random() % 100;
      if (kind < 40) {
        std::string data = randomData();
        ASSERT_EQ(Insert(key, data, treeNumber), 1) << (Messages.empty() ? "" : Messages.back());
        model.emplace(key, data);
      } else if (kind < 52) {
        std::string data = randomData();
        Messages.clear();
        int result = ReplaceKbtreeEntry(tree_, treeNumber, int(key.size()), key.data(), int(data.size()), data.data());
        ASSERT_EQ(result, present ? 1 : 0);
        if (present) {
          auto next = model.erase(equal);
          model.emplace_hint(next, key, data);
        } else {
          ASSERT_EQ(Messages, std::vector<std::string>{model.empty() && tree_->roots[treeNumber] == 0
                                                           ? kKbtreeUpdateNotFound
                                                           : kKbtreeNotFound});
        }
      } else if (kind < 70) {
        Messages.clear();
        ASSERT_EQ(DeleteKbtreeEntry(tree_, treeNumber, int(key.size()), key.data()), present ? 1 : 0);
        if (present) model.erase(equal);
      } else if (kind < 85) {
        ASSERT_EQ(Lookup(key, treeNumber), present ? equal->second : "<none>");
      } else {
        Limited got{{}, 1 + random() % 8};
        std::vector<Entry> expected;
        if (kind < 93) {
          ASSERT_EQ(ScanKbtreeFrom(tree_, treeNumber, int(key.size()), key.data(), CollectSome, &got), 1);
          for (auto it = equal; it != model.end() && expected.size() < got.limit; ++it) expected.push_back(*it);
        } else {
          ASSERT_EQ(ScanKbtreeBackward(tree_, treeNumber, int(key.size()), key.data(), CollectSome, &got), 1);
          for (auto it = model.upper_bound(key); it != model.begin() && expected.size() < got.limit;)
            expected.push_back(*--it);
        }
        ASSERT_EQ(got.entries, expected) << "scan of tree " << treeNumber;
      }
      if ((done + 1) % kBatch == 0) {
        Reopen();
        for (int t = 0; t < 2; t++) {
          std::vector<Entry> all = All(t), expected(models[t].begin(), models[t].end());
          ASSERT_EQ(all, expected);
          std::vector<Entry> backward;
          ASSERT_EQ(ScanKbtreeBackward(tree_, t, maxKey, std::string(size_t(maxKey), '\xFF').data(), Collect,
                                       &backward), 1);
          if (t == 0) {
            ASSERT_EQ(std::vector<Entry>(backward.rbegin(), backward.rend()), expected);
          }
        }
        ExpectEveryPageOnce(tree_);
        ASSERT_TRUE(Messages.empty() || Messages.back() == kKbtreeNotFound ||
                    Messages.back() == kKbtreeUpdateNotFound);
      }
    }
  }
}

}  // namespace

// While an update lock keeps the pages of a descriptor in memory, what the
// handle reads is what the file holds: a second descriptor, which keeps
// nothing, reads the same entries after every update, also after updates
// whose writes failed part-way (the kept pages then go).
TEST_F(KbtreeTest, KeptPagesOfALockedUpdateAgreeWithTheFile) {
  Create(128);
  int other = dup(fd_);
  ASSERT_GE(other, 0);
  BeginKbtreePageCache(fd_);
  std::mt19937 random(11);
  std::multimap<std::string, std::string> model;
  int failures = 0;
  for (int op = 0; op < 600; op++) {
    SCOPED_TRACE("update " + std::to_string(op));
    std::string key = "k" + std::to_string(random() % 150);
    uint32_t kind = random() % 10;
    std::string data(kind == 0 ? 300 : kind == 1 ? 60 : 12, char('a' + op % 26));
    bool fail = random() % 8 == 0;
    if (fail) KbtreeWritesBeforeFailure = int(random() % 4);
    int result;
    if (kind < 6)
      result = Insert(key, data);
    else if (kind < 8)
      result = ReplaceKbtreeEntry(tree_, 0, int(key.size()), key.data(), int(data.size()), data.data());
    else
      result = DeleteKbtreeEntry(tree_, 0, int(key.size()), key.data());
    bool failed = fail && KbtreeWritesBeforeFailure < 0;
    KbtreeWritesBeforeFailure = -1;
    if (failed) failures++;
    kbtree *plain = kbtree_open(other, 2, kMixedTrees, Record);
    ASSERT_NE(plain, nullptr);
    std::vector<Entry> onDisk;
    EXPECT_EQ(ScanKbtree(plain, 0, Collect, &onDisk), 1);
    CloseKbtree(plain);
    if (!failed && result == 1) {
      if (kind < 6) {
        model.emplace(key, data);
      } else if (kind < 8) {
        model.lower_bound(key)->second = data;
      } else {
        model.erase(model.lower_bound(key));
      }
    }
    EXPECT_EQ(All(), onDisk);
    if (!failed) EXPECT_EQ(onDisk, std::vector<Entry>(model.begin(), model.end()));
    // After a failure the file holds the update or not: the model follows it.
    if (failed) model = std::multimap<std::string, std::string>(onDisk.begin(), onDisk.end());
  }
  EndKbtreePageCache(fd_);
  close(other);
  EXPECT_GT(failures, 20);
  Reopen();
  EXPECT_EQ(All(), std::vector<Entry>(model.begin(), model.end()));
}
