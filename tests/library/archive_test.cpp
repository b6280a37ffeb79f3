// Library archives: the bytes of the format (hash, header, entries, index
// sizes), archives built by hand from those bytes and read back, round trips
// through the writer and reader, hostile archives, the claim and reindex
// rules, packing, converting, and libname with on-demand loading of a name
// saved into an archive.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/library.h"
#include "library/repository.h"
#include "print/print.h"
#include "../support/file_test_support.h"

namespace {

std::vector<uint8_t> Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void Spit(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// A version-2 archive of b blocks built from the format's bytes alone, with
// the members (name, data) placed in their home blocks.
std::vector<uint8_t> HandBuiltArchive(uint32_t blocks, const std::vector<std::pair<std::string, std::string>> &members) {
  size_t indexBytes = (size_t)blocks * 64 * 128;
  std::vector<uint8_t> file(1024 + indexBytes, 0);
  file[0] = 2;
  file[1] = 1;                                    // next object number 1
  memcpy(&file[5], "hand.kla", 8);                // archive name
  file[265] = 2;                                  // mode WRITABLE
  file[277] = 0xff, file[278] = 0xff, file[279] = 0xff, file[280] = 0xff;  // name count -1
  WriteLE32(&file[281], (uint32_t)indexBytes);
  std::vector<int> used(blocks, 0);
  for (const auto &m : members) {
    uint32_t h = 0;
    for (unsigned char c : m.first) h = h * 131 + c;
    uint32_t k = h % blocks;
    uint8_t *e = &file[1024 + ((size_t)k * 64 + used[k]++) * 128];
    memcpy(e, m.first.data(), m.first.size());
    size_t n = m.first.size();
    WriteBE32(e + n + 1, (uint32_t)file.size());
    WriteBE32(e + n + 5, (uint32_t)m.second.size());
    WriteBE32(e + n + 9, 1700000000u);
    file.insert(file.end(), m.second.begin(), m.second.end());
  }
  return file;
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string &directory) {
  std::vector<std::string> names;
  if (DIR *d = opendir(directory.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RepositoryRecord *Record(const std::string &path, uint32_t kind = kRepositoryWritable) {
  RepositoryRecord *r = NewRepositoryRecord(path);
  uint8_t area[kArchiveNameListBytes];
  ClassifyArchiveFile(path.c_str(), r, area);
  InstallHeaderNames(r, area);
  if (kind != 0) r->kind = kind;
  return r;
}

std::string Member(RepositoryRecord *r, const std::string &name) {
  std::string bytes;
  if (!FindArchiveMember(name, r, &bytes)) return "<absent>";
  return bytes;
}

// Writes a member; a saved name ("f.k") is also entered in the header's name list.
void Write(RepositoryRecord *r, const std::string &name, const std::string &bytes, bool saved = false) {
  ASSERT_TRUE(ReadArchiveHeader(r));
  std::string error = ErrorOf([&] {
    WriteArchiveMember(r, name, bytes);
    if (saved) AddHeaderName(r, name.substr(0, name.size() - 2).c_str());
  });
  if (error != "<no error>") {
    CloseArchiveOnError(r);
    FAIL() << error;
  }
  ASSERT_TRUE(CloseArchive(r));
}

TEST(ArchiveFormat, HashHeaderAndSizes) {
  EXPECT_EQ(ArchiveNameHash(std::string("a")), 97u);
  EXPECT_EQ(ArchiveNameHash(std::string("ab")), 97u * 131 + 98);
  // Bytes are unsigned, arithmetic modulo 2^32.
  EXPECT_EQ(ArchiveNameHash(std::string("\xff")), 255u);
  EXPECT_EQ(ArchiveNameHash(std::string(10, 'z')), [] {
    uint32_t h = 0;
    for (int i = 0; i < 10; i++) h = h * 131 + 'z';
    return h;
  }());
  EXPECT_EQ(NewIndexBlockCount(1024), 37u);
  EXPECT_EQ(NewIndexBlockCount(1), 3u);
  EXPECT_EQ(NewIndexBlockCount(95), 3u);
  EXPECT_EQ(NewIndexBlockCount(96), 5u);
  // 64 names of one hash share every block: refused rather than grown for ever.
  EXPECT_NE(ErrorOf([] { ReindexBlockCount(std::vector<uint32_t>(64, 7)); }).find("cannot be rebuilt"), std::string::npos);
  EXPECT_EQ(ReindexBlockCount(std::vector<uint32_t>(63, 7)), 3u);
  std::vector<uint32_t> spread;
  for (uint32_t i = 0; i < 100; i++) spread.push_back(i);
  EXPECT_EQ(ReindexBlockCount(spread), 3u);
  EXPECT_EQ(ReindexBlockCount({}), 3u);
  EXPECT_EQ(ArchiveBasePath("/lib/old.d/archive"), "/lib/old.d/archive");
  EXPECT_EQ(ArchiveIndexPath("/lib/x.lib"), "/lib/x.ind");
}

TEST(ArchiveFormat, HeaderKeepsReservedBytesAndReadsTimeUnsigned) {
  uint8_t image[1024] = {0};
  image[0] = 1;
  WriteLE32(image + kHeaderTime, 0xfffffff0u);
  memcpy(image + 1020, "\x01\x02\x03\x04", 4);
  ArchiveHeader h;
  ParseArchiveHeader(&h, image);
  EXPECT_EQ(h.time, 0xfffffff0u);
  h.priority = 7;
  SerialiseArchiveHeader(&h);
  EXPECT_EQ(memcmp(h.image + 1020, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(ReadLE32(h.image + kHeaderPriority), 7u);
}

TEST(ArchiveFormat, NameListFillsThenStopsBeingKept) {
  ArchiveHeader h;
  InitArchiveHeader(&h, 2, "/x/a.kla", 2, 0, 0, 0);
  EXPECT_EQ(AddNameToHeaderList(&h, "f"), 10);
  EXPECT_EQ(AddNameToHeaderList(&h, "f"), 40);
  int code = 10;
  int added = 1;
  for (int i = 0; code == 10; i++) {
    code = AddNameToHeaderList(&h, ("name" + std::to_string(i)).c_str());
    if (code == 10) added++;
  }
  EXPECT_EQ(code, 30);
  EXPECT_EQ(h.nameCount, -1);
  EXPECT_EQ(AddNameToHeaderList(&h, "g"), 30);
  EXPECT_GT(added, 100);
}

TEST(ArchiveAccess, HandBuiltArchiveIsRead) {
  TempDir dir;
  std::string path = dir.File("hand.kla");
  Spit(path, HandBuiltArchive(3, {{"f.k", "K7R0\nfirst"}, {"g.k", "second"}}));
  RepositoryRecord *r = Record(path, 0);
  EXPECT_EQ(r->kind, (uint32_t)kRepositoryWritable);
  EXPECT_EQ(r->nameCount, -1);
  EXPECT_EQ(Member(r, "f.k"), "K7R0\nfirst");
  EXPECT_EQ(Member(r, "g.k"), "second");
  EXPECT_EQ(Member(r, "h.k"), "<absent>");
  EXPECT_EQ(Member(r, std::string(117, 'x')), "<absent>");
  FreeRepositoryRecord(r);
}

// Read lookups at the edges of the index's shape: one block, less than one
// block, and names too long for an entry.
TEST(ArchiveAccess, ReadLookupsAtTheEdgesOfTheIndex) {
  TempDir dir;
  std::string one = dir.File("one.kla");
  Spit(one, HandBuiltArchive(1, {{"f.k", "data"}}));
  RepositoryRecord *r = Record(one);
  EXPECT_EQ(Member(r, "f.k"), "data");
  EXPECT_EQ(Member(r, "g.k"), "<absent>");
  // 116 characters: more than an entry of 128 bytes holds.
  EXPECT_EQ(Member(r, std::string(116, 'n')), "<absent>");
  EXPECT_FALSE(ArchiveHasMember(std::string(115, 'n'), r));
  FreeRepositoryRecord(r);
  for (uint32_t indexBytes : {0u, 100u, 64u * 128 - 1}) {
    std::vector<uint8_t> bytes = HandBuiltArchive(1, {});
    WriteLE32(&bytes[281], indexBytes);
    std::string path = dir.File(("short" + std::to_string(indexBytes) + ".kla").c_str());
    Spit(path, bytes);
    RepositoryRecord *s = Record(path);
    EXPECT_EQ(Member(s, "f.k"), "<absent>") << indexBytes;
    FreeRepositoryRecord(s);
  }
}

TEST(ArchiveAccess, ClassifiesByVersionAndMode) {
  TempDir dir;
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t kind;
    int entrySize;
  };
  std::vector<uint8_t> help(1024, 0);
  help[0] = 2;
  help[265] = 4;
  std::vector<Case> cases = {
      {{0, 1, 2}, true, kRepositoryOldArchive, 64},
      {{7}, false, kRepositoryNoMode, 128},
      {help, true, kRepositoryHelp, 128},
      {std::vector<uint8_t>(1024, 0), true, kRepositoryOldArchive, 64},
  };
  cases[3].bytes[0] = 2;
  cases[3].ok = true;
  cases[3].kind = kRepositoryNoMode;
  cases[3].entrySize = 128;
  // A header mode of an old archive or a directory is nothing a file can be.
  for (uint8_t mode : {3, 6}) {
    std::vector<uint8_t> bytes = help;
    bytes[265] = mode;
    cases.push_back({bytes, false, kRepositoryNoMode, 128});
  }
  for (size_t i = 0; i < cases.size(); i++) {
    std::string path = dir.File(("c" + std::to_string(i) + ".kla").c_str());
    Spit(path, cases[i].bytes);
    RepositoryRecord *r = NewRepositoryRecord(path);
    uint8_t area[kArchiveNameListBytes];
    // Left over from an earlier classification: a file without a header
    // with a mode clears them.
    r->time = 77;
    r->priority = 5;
    r->nameCount = 9;
    EXPECT_EQ(ClassifyArchiveFile(path.c_str(), r, area), cases[i].ok) << i;
    EXPECT_EQ(r->kind, cases[i].kind) << i;
    EXPECT_EQ(r->entrySize, cases[i].entrySize) << i;
    EXPECT_EQ(r->time, 0u) << i;
    EXPECT_EQ(r->priority, 0) << i;
    EXPECT_EQ(r->nameCount, cases[i].kind == kRepositoryHelp ? 0 : -1) << i;
    FreeRepositoryRecord(r);
  }
}

TEST(ArchiveAccess, WriterRoundTripReplaceDeleteAndWaste) {
  TempDir dir;
  std::string path = dir.File("rt.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, NewIndexBlockCount(1024) * 64 * 128));
  EXPECT_EQ(Slurp(path).size(), 1024u + 303104u);
  RepositoryRecord *r = Record(path);
  Write(r, "f.k", std::string(100, 'a'));
  Write(r, "g.k", "gee");
  EXPECT_EQ(Member(r, "f.k"), std::string(100, 'a'));
  Write(r, "f.k", std::string(200, 'b'));
  Write(r, "f.k", "c");
  EXPECT_EQ(Member(r, "f.k"), "c");
  ASSERT_TRUE(ReadArchiveHeader(r));
  EXPECT_EQ(r->header->wastedBytes, 300u);
  EXPECT_EQ(DeleteArchiveMember("f.k", r), 1);
  EXPECT_EQ(DeleteArchiveMember("f.k", r), -1);
  ASSERT_TRUE(CloseArchive(r));
  EXPECT_EQ(Member(r, "f.k"), "<absent>");
  // Added again: a new entry; the deleted one is passed over.
  Write(r, "f.k", "again");
  EXPECT_EQ(Member(r, "f.k"), "again");
  EXPECT_EQ(Member(r, "g.k"), "gee");
  // The longest name fits a 128-byte entry; one more does not.
  Write(r, std::string(115, 'n'), "long");
  EXPECT_EQ(Member(r, std::string(115, 'n')), "long");
  ASSERT_TRUE(ReadArchiveHeader(r));
  EXPECT_NE(ErrorOf([&] { WriteArchiveMember(r, std::string(116, 'n'), "x"); }), "<no error>");
  CloseArchiveOnError(r);
  // An abandoned session leaves the file as it was.
  std::vector<uint8_t> before = Slurp(path);
  ASSERT_TRUE(ReadArchiveHeader(r));
  WriteArchiveMember(r, "h.k", "never");
  CloseArchiveOnError(r);
  EXPECT_EQ(Slurp(path), before);
  FreeRepositoryRecord(r);
}

TEST(ArchiveAccess, HostileArchivesGiveClearErrors) {
  TempDir dir;
  std::vector<uint8_t> good = HandBuiltArchive(3, {{"f.k", "data"}});
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *error;
  };
  std::vector<Case> cases = {
      {"index past the end", [](std::vector<uint8_t> &b) { b.resize(2000); }, "index past the end"},
      {"huge index length", [](std::vector<uint8_t> &b) { WriteLE32(&b[281], 0xffffff00u); }, "index past the end"},
      {"offset past the end",
       [](std::vector<uint8_t> &b) {
         uint32_t k = ArchiveNameHash(std::string("f.k")) % 3;
         WriteBE32(&b[1024 + k * 64 * 128 + 4], 0xfffffff0u);
       },
       "data past the end"},
      {"length past the end",
       [](std::vector<uint8_t> &b) {
         uint32_t k = ArchiveNameHash(std::string("f.k")) % 3;
         WriteBE32(&b[1024 + k * 64 * 128 + 8], 0x7fffffffu);
       },
       "data past the end"},
      {"entry without its NUL",
       [](std::vector<uint8_t> &b) {
         uint32_t k = ArchiveNameHash(std::string("f.k")) % 3;
         memset(&b[1024 + k * 64 * 128], 'q', 128);
         // f.k's probe meets this entry first.
         uint8_t moved[128];
         memcpy(moved, &b[1024 + k * 64 * 128], 128);
       },
       "damaged index entry"},
  };
  for (const Case &c : cases) {
    std::string path = dir.File("bad.kla");
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    Spit(path, bytes);
    RepositoryRecord *r = Record(path);
    std::string error = ErrorOf([&] { Member(r, "f.k"); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    // Opened for writing: refused before anything is written.
    error = ErrorOf([&] {
      if (ReadArchiveHeader(r)) CloseArchiveOnError(r);
    });
    EXPECT_NE(error, "<no error>") << c.what;
    EXPECT_EQ(Slurp(path), bytes) << c.what;
    FreeRepositoryRecord(r);
  }
  // A file shorter than its header is no archive to read or write.
  std::string path = dir.File("short.kla");
  Spit(path, {2, 0, 0});
  RepositoryRecord *r = Record(path);
  EXPECT_EQ(Member(r, "f.k"), "<absent>");
  EXPECT_FALSE(ReadArchiveHeader(r));
  FreeRepositoryRecord(r);
}

TEST(ArchiveAccess, IndexEntryOutsideItsChainIsRefusedForWriting) {
  TempDir dir;
  std::string path = dir.File("chain.kla");
  std::vector<uint8_t> bytes = HandBuiltArchive(3, {{"f.k", "data"}});
  // Move f.k's entry into a block its probe never reaches before an empty entry.
  uint32_t k = ArchiveNameHash(std::string("f.k")) % 3;
  uint32_t other = (k + 2) % 3;
  memcpy(&bytes[1024 + other * 64 * 128 + 128], &bytes[1024 + k * 64 * 128], 128);
  memset(&bytes[1024 + k * 64 * 128], 0, 128);
  Spit(path, bytes);
  RepositoryRecord *r = Record(path);
  EXPECT_EQ(Member(r, "f.k"), "<absent>");
  EXPECT_NE(ErrorOf([&] { ReadArchiveHeader(r); }).find("outside its hash chain"), std::string::npos);
  // A rebuild of the index puts the entry back where its probe finds it.
  ReindexSummary s{};
  EXPECT_EQ(ErrorOf([&] { ReindexArchive(r, &s); }), "<no error>");
  EXPECT_EQ(s.live, 1u);
  EXPECT_EQ(Member(r, "f.k"), "data");
  Write(r, "g.k", "more");
  EXPECT_EQ(Member(r, "g.k"), "more");
  FreeRepositoryRecord(r);
}

TEST(ArchiveImages, ClaimsReindexOrReportFull) {
  // One block: the 65th member finds the archive full without a rebuild.
  ArchiveImage one;
  InitArchiveHeader(&one.header, 2, "one.kla", 2, 0, 0, 64 * 128);
  one.archive.assign(one.header.image, one.header.image + 1024);
  one.archive.resize(1024 + 64 * 128, 0);
  for (int i = 0; i < 64; i++) ImageWriteMember(one, "m" + std::to_string(i), (const uint8_t *)"x", 1, 0);
  EXPECT_NE(ErrorOf([&] { ImageWriteMember(one, "last", (const uint8_t *)"x", 1, 0); }).find("library archive is full"),
            std::string::npos);
  // Three blocks with all names hashing home to one block: the claim that
  // passes two full blocks rebuilds the index and lands in its new home block.
  ArchiveImage three;
  InitArchiveHeader(&three.header, 2, "three.kla", 2, 0, 0, 3 * 64 * 128);
  three.archive.assign(three.header.image, three.header.image + 1024);
  three.archive.resize(1024 + 3 * 64 * 128, 0);
  std::vector<std::string> names;
  for (int i = 0; names.size() < 129; i++) {
    std::string n = "n" + std::to_string(i);
    if (ArchiveNameHash(n) % 3 == 0) names.push_back(n);
  }
  for (const std::string &n : names) ImageWriteMember(three, n, (const uint8_t *)n.data(), n.size(), 0);
  EXPECT_GT(three.header.indexLength, 3u * 64 * 128);
  ValidateArchiveImage(three, "three.kla");
  for (const std::string &n : names) {
    ArchiveEntry e;
    ASSERT_TRUE(ImageFindMember(three, n, &e, nullptr)) << n;
    EXPECT_EQ(std::string((const char *)three.archive.data() + e.offset, e.length), n);
  }
}

TEST(ArchiveImages, RefusesToPassTheFourGigabyteLimit) {
  ArchiveImage image;
  InitArchiveHeader(&image.header, 2, "big.kla", 2, 0, 0, 3 * 64 * 128);
  image.archive.assign(image.header.image, image.header.image + 1024);
  image.archive.resize(1024 + 3 * 64 * 128, 0);
  uint8_t byte = 0;
  std::string error = ErrorOf([&] { ImageWriteMember(image, "f.k", &byte, 4294967295u, 0); });
  EXPECT_EQ(error, "library archive would exceed 4294967295 bytes");
}

TEST(ArchiveImages, PackReindexAndConvert) {
  TempDir dir;
  std::string path = dir.File("p.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(path);
  for (int i = 0; i < 100; i++) Write(r, "m" + std::to_string(i) + ".k", std::string(10, (char)('a' + i % 26)));
  Write(r, "dead.k", std::string(500, 'd'));
  ASSERT_TRUE(ReadArchiveHeader(r));
  DeleteArchiveMember("dead.k", r);
  ASSERT_TRUE(CloseArchive(r));
  ArchiveImage image;
  ASSERT_TRUE(LoadArchiveImage(path, &image, true));
  auto dataOf = [](ArchiveImage &im, const std::string &n) {
    ArchiveEntry e;
    if (!ImageFindMember(im, n, &e, nullptr)) return std::string("<absent>");
    return std::string((const char *)im.archive.data() + e.offset, e.length);
  };
  EXPECT_EQ(dataOf(image, "m1.k"), std::string(10, 'b'));
  EXPECT_EQ(Member(r, "m1.k"), std::string(10, 'b'));
  size_t before = image.archive.size();
  PackArchiveImage(image);
  EXPECT_EQ(image.archive.size(), before - 500);
  EXPECT_EQ(image.header.wastedBytes, 0u);
  ValidateArchiveImage(image, "packed");
  EXPECT_EQ(dataOf(image, "m1.k"), std::string(10, 'b'));
  ReindexSummary s = ReindexArchiveImage(image);
  EXPECT_EQ(s.live, 100u);
  EXPECT_EQ(s.newSlots, 3u * 64);
  EXPECT_LE(s.most, 63u);
  ValidateArchiveImage(image, "reindexed");
  EXPECT_EQ(dataOf(image, "m1.k"), std::string(10, 'b'));
  // To version 1 (index file) and back: members readable, offsets restored.
  ArchiveImage v1 = ConvertArchiveImage(image);
  EXPECT_EQ(v1.version, 1);
  std::string lib = dir.File("p.lib");
  ASSERT_TRUE(StoreArchiveImage(lib, v1));
  RepositoryRecord *old = Record(lib, 0);
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(Member(old, "m" + std::to_string(i) + ".k"), std::string(10, (char)('a' + i % 26))) << i;
  ArchiveImage back = ConvertArchiveImage(v1);
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.header.nameCount, -1);
  ValidateArchiveImage(back, "back");
  ArchiveEntry a, b;
  ASSERT_TRUE(ImageFindMember(image, "m42.k", &a, nullptr));
  ASSERT_TRUE(ImageFindMember(back, "m42.k", &b, nullptr));
  EXPECT_EQ(a.offset, b.offset);
  FreeRepositoryRecord(old);
  FreeRepositoryRecord(r);
}

// An archive pair.lib holding f.k = "old", and a writer that stopped with the
// new pair (f.k = "new!") complete beside it and only the index renamed.
void WriteHalfReplacedPair(const TempDir &dir) {
  std::string lib = dir.File("pair.lib");
  ArchiveImage image;
  InitArchiveHeader(&image.header, 1, lib.c_str(), 2, 0, 0, 0);
  image.version = 1;
  image.archive.assign(image.header.image, image.header.image + 1024);
  image.index.assign(3 * 64 * 128, 0);
  ImageWriteMember(image, "f.k", (const uint8_t *)"old", 3, 0);
  ASSERT_TRUE(StoreArchiveImage(lib, image));
  ImageWriteMember(image, "f.k", (const uint8_t *)"new!", 4, 0);
  Spit(lib + ".tmpA00", image.archive);
  Spit(dir.File("pair.ind"), image.index);
}

TEST(ArchiveFiles, InterruptedPairReplacementIsCompletedOnOpen) {
  TempDir dir;
  std::string lib = dir.File("pair.lib");
  ASSERT_NO_FATAL_FAILURE(WriteHalfReplacedPair(dir));
  std::string marker = dir.File("pair.ind.gone00") + "\n" + dir.File("pair.ind") + "\n" + lib + ".tmpA00\n" + lib + "\n";
  Spit(dir.File("pair.replace"), std::vector<uint8_t>(marker.begin(), marker.end()));
  RepositoryRecord *r = Record(lib, 0);
  EXPECT_EQ(Member(r, "f.k"), "new!");
  struct stat st;
  EXPECT_NE(stat(dir.File("pair.replace").c_str(), &st), 0);
  FreeRepositoryRecord(r);
}

// The writer that died spelt the archive's directory otherwise (another
// working directory, another libname entry for the same place): its marker is
// still completed, not refused, or the pair would stay half replaced.
TEST(ArchiveFiles, InterruptedPairReplacementSpeltOtherwiseIsCompleted) {
  TempDir dir;
  std::string lib = dir.File("pair.lib");
  ASSERT_NO_FATAL_FAILURE(WriteHalfReplacedPair(dir));
  ASSERT_EQ(mkdir(dir.File("other").c_str(), 0700), 0);
  std::string spelt = dir.File("other/..") + "/";
  std::string marker = spelt + "pair.ind.gone00\n" + spelt + "pair.ind\n" + spelt + "pair.lib.tmpA00\n" + spelt + "pair.lib\n";
  Spit(dir.File("pair.replace"), std::vector<uint8_t>(marker.begin(), marker.end()));
  RepositoryRecord *r = Record(lib, 0);
  EXPECT_EQ(Member(r, "f.k"), "new!");
  struct stat st;
  EXPECT_NE(stat(dir.File("pair.replace").c_str(), &st), 0);
  EXPECT_NE(stat((lib + ".tmpA00").c_str(), &st), 0);
  FreeRepositoryRecord(r);
}

// A marker that names anything but this archive's own temporaries and its
// own two files is refused and renames nothing: a program may write one
// beside an archive it can write, naming a file it may not read.
TEST(ArchiveFiles, ForeignReplacementMarkersAreRefused) {
  struct Case {
    const char *what;
    std::function<std::string(const TempDir &)> marker;
  };
  auto lines = [](const std::vector<std::string> &l) {
    std::string m;
    for (const std::string &x : l) m += x + "\n";
    return m;
  };
  const std::vector<Case> cases = {
      {"a file of another directory onto the index",
       [&](const TempDir &d) {
         return lines({d.File("secret/data"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib")});
       }},
      {"own temporaries onto another file",
       [&](const TempDir &d) {
         return lines({d.File("pair.ind.Ab12Cd"), d.File("stolen"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib")});
       }},
      {"a temporary of another name",
       [&](const TempDir &d) {
         return lines({d.File("secret.Ab12Cd"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib")});
       }},
      {"a tail that is not six letters or digits",
       [&](const TempDir &d) {
         return lines({d.File("pair.ind.Ab/..d"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib")});
       }},
      {"a fifth line",
       [&](const TempDir &d) {
         return lines({d.File("pair.ind.Ab12Cd"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib"),
                       d.File("secret/data")});
       }},
      {"the temporaries in another directory than the files they replace",
       [&](const TempDir &d) {
         return lines({d.File("secret/pair.ind.Ab12Cd"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"),
                       d.File("pair.lib")});
       }},
      {"a parent step in a temporary's name",
       [&](const TempDir &d) {
         return lines({d.File("pair.ind.Ab12Cd/../secret/data"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"),
                       d.File("pair.lib")});
       }},
      {"a temporary of another archive",
       [&](const TempDir &d) {
         return lines({d.File("other.ind.Ab12Cd"), d.File("other.ind"), d.File("other.lib.Ab12Cd"),
                       d.File("other.lib")});
       }},
      {"a temporary that is a symbolic link",
       [&](const TempDir &d) {
         EXPECT_EQ(symlink(d.File("secret/data").c_str(), d.File("pair.ind.Link00").c_str()), 0);
         return lines({d.File("pair.ind.Link00"), d.File("pair.ind"), d.File("pair.lib.Ab12Cd"), d.File("pair.lib")});
       }},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string lib = dir.File("pair.lib");
    ASSERT_TRUE(CreateArchiveFiles(lib.c_str(), 1, kArchiveWritable, 0, 0, 3 * 64 * 128));
    ASSERT_EQ(mkdir(dir.File("secret").c_str(), 0700), 0);
    dir.Write("secret/data", "not for the program");
    std::vector<uint8_t> index = Slurp(dir.File("pair.ind"));
    std::string marker = c.marker(dir);
    Spit(dir.File("pair.replace"), std::vector<uint8_t>(marker.begin(), marker.end()));
    RepositoryRecord *r = NewRepositoryRecord(lib);
    uint8_t area[kArchiveNameListBytes];
    EXPECT_EQ(ErrorOf([&] { ClassifyArchiveFile(lib.c_str(), r, area); }),
              "refused the replacement marker " + dir.File("pair.replace") +
                  ": it names files other than the archive's own")
        << c.what;
    struct stat st;
    EXPECT_EQ(stat(dir.File("secret/data").c_str(), &st), 0) << c.what;
    EXPECT_NE(stat(dir.File("stolen").c_str(), &st), 0) << c.what;
    EXPECT_EQ(Slurp(dir.File("pair.ind")), index) << c.what;
    // Refused once: the archive opens again afterwards.
    EXPECT_TRUE(ClassifyArchiveFile(lib.c_str(), r, area)) << c.what;
    FreeRepositoryRecord(r);
  }
}

// A writer killed while it wrote its temporary leaves it beside the target;
// the next write session removes it, and only files of exactly that name.
TEST(ArchiveFiles, TemporariesOfAKilledWriterAreRemovedByTheNextWrite) {
  for (uint8_t version : {2, 1}) {
    TempDir dir;
    std::string path = dir.File(version == 2 ? "k.kla" : "k.lib");
    ASSERT_TRUE(CreateArchiveFiles(path.c_str(), version, kArchiveWritable, 0, 0, 3 * 64 * 128));
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      ArchiveFaultStep = 1;
      ArchiveImage image;
      if (!LoadArchiveImage(path, &image, true)) _exit(1);
      ImageWriteMember(image, "f.k", (const uint8_t *)"new!", 4, 0);
      _exit(StoreArchiveImage(path, image) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 99);
    auto names = [&] {
      std::vector<std::string> found;
      for (const std::string n : {"k.kla", "k.lib", "k.ind", "k.replace"})
        for (const std::string &f : Names(dir.path))
          if (f.size() == n.size() + 11 && f.compare(0, n.size() + 5, n + ".tmp-") == 0 &&
              std::all_of(f.end() - 6, f.end(), [](char c) { return isalnum((unsigned char)c) != 0; }))
            found.push_back(f);
      return found;
    };
    ASSERT_EQ(names().size(), 1u) << "the killed writer's temporary";
    // A user's copies beside the archive are no temporaries, whatever their
    // letters: k.kla.backup is six of them.
    std::vector<std::string> others = {"k.kla.tmp-Ab12C", "k.kla.tmp-Ab12Cd3", "k.klaXtmp-Ab12Cd", "o.kla.tmp-Ab12Cd",
                                       "k.lib.tmp-Ab12C", "k.ind.tmp-A-12Cd", "k.kla.backup", "k.lib.before",
                                       "k.ind.old123", "k.replace.saved1"};
    for (const std::string &o : others) dir.Write(o.c_str(), "someone else's");
    ASSERT_EQ(mkdir(dir.File(version == 2 ? "k.kla.tmp-Dir123" : "k.lib.tmp-Dir123").c_str(), 0700), 0);
    if (version == 1) dir.Write("k.ind.tmp-Zz9Zz9", "an index temporary");
    RepositoryRecord *r = Record(path);
    Write(r, "g.k", "after");
    EXPECT_EQ(Member(r, "g.k"), "after");
    std::vector<std::string> left = names();
    EXPECT_EQ(left, std::vector<std::string>{version == 2 ? "k.kla.tmp-Dir123" : "k.lib.tmp-Dir123"});
    for (const std::string &o : others) {
      struct stat st;
      EXPECT_EQ(stat(dir.File(o.c_str()).c_str(), &st), 0) << o;
    }
    FreeRepositoryRecord(r);
  }
}

// A write stopped dead at each step of its replacement leaves an archive
// that opens and holds the old member or the new one.
TEST(ArchiveFiles, WriteKilledAtEachStepLeavesOldOrNew) {
  for (uint8_t version : {2, 1}) {
    TempDir dir;
    std::string path = dir.File(version == 2 ? "k.kla" : "k.lib");
    bool completed = false;
    int sawNew = 0;
    for (int step = 1; step < 40 && !completed; step++) {
      ASSERT_TRUE(CreateArchiveFiles(path.c_str(), version, kArchiveWritable, 0, 0, 3 * 64 * 128));
      ArchiveImage image;
      ASSERT_TRUE(LoadArchiveImage(path, &image, true));
      ImageWriteMember(image, "f.k", (const uint8_t *)"old", 3, 0);
      ASSERT_TRUE(StoreArchiveImage(path, image));
      fflush(nullptr);
      pid_t child = fork();
      if (child == 0) {
        ArchiveFaultStep = step;
        ImageWriteMember(image, "f.k", (const uint8_t *)"new!", 4, 0);
        _exit(StoreArchiveImage(path, image) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      completed = WEXITSTATUS(status) == 0;
      if (!completed) ASSERT_EQ(WEXITSTATUS(status), 99) << "step " << step;
      RepositoryRecord *r = Record(path, 0);
      std::string got = Member(r, "f.k");
      EXPECT_TRUE(got == "old" || got == "new!") << "version " << (int)version << " step " << step << ": " << got;
      sawNew += got == "new!";
      ArchiveImage check;
      EXPECT_TRUE(LoadArchiveImage(path, &check, true)) << step;
      FreeRepositoryRecord(r);
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(sawNew, 2);
  }
}

// A name saved with the .k writer into an archive, then found through libname.
std::string SavedMember(const std::string &dir, const char *name, const char *valueText) {
  DAG n = naminstall(name);
  DAG value = strinstall(valueText);
  n[1] = (Word)value;
  std::string file = dir + "/member.k";
  OpenSaveRepository(file.c_str(), n, nullptr);
  n[1] = 0;
  std::vector<uint8_t> bytes = Slurp(file);
  unlink(file.c_str());
  return std::string(bytes.begin(), bytes.end());
}

TEST(OnDemandLoading, NamesLoadFromArchivesInLibnameOrder) {
  TempDir dir;
  std::string first = dir.File("first.kla"), second = dir.File("second.kla");
  for (const std::string &p : {first, second})
    ASSERT_TRUE(CreateArchiveFiles(p.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *a = Record(first), *b = Record(second);
  Write(a, "odl_f.k", SavedMember(dir.path, "odl_f", "from first"), true);
  Write(b, "odl_f.k", SavedMember(dir.path, "odl_f", "from second"), true);
  Write(b, "odl_g.k", SavedMember(dir.path, "odl_g", "only second"), true);
  // Listed in no header: never read.
  Write(b, "odl_h.k", SavedMember(dir.path, "odl_h", "unlisted"));
  FreeRepositoryRecord(a);
  FreeRepositoryRecord(b);
  DAG old = CurrentLibname();
  DAG libs = new3(DagTypeBits(EXPSEQ), strinstall(first.c_str()), strinstall(second.c_str()));
  refresh_libname(libs, 0);
  DAG f = LookupLibraryRoutine("", "odl_f");
  ASSERT_NE(f, EmptyExpseq);
  EXPECT_EQ(DagOp(f, 1), strinstall("from first"));
  DAG g = LookupLibraryRoutine("", "odl_g");
  ASSERT_NE(g, EmptyExpseq);
  EXPECT_EQ(DagOp(g, 1), strinstall("only second"));
  EXPECT_EQ(LookupLibraryRoutine("", "odl_absent"), EmptyExpseq);
  EXPECT_EQ(LookupLibraryRoutine("", "odl_h"), EmptyExpseq);
  EXPECT_EQ(FindMemberTypeInRepositories(naminstall("odl_g"), libs, 1, 1), naminstall("STRING"));
  EXPECT_EQ(ErrorOf([&] { refresh_libname(ImmediateInt(3), 0); }), "invalid libname value, 3");
  EXPECT_EQ(ErrorOf([&] { refresh_libname(naminstall("libname"), 0); }), "cannot unassign libname");
  refresh_libname(old != nullptr ? old : strinstall(dir.path.c_str()), 1);
}

TEST(Libname, DirectoryChildrenOrderedByPriorityThenPath) {
  TempDir dir;
  for (const char *n : {"a.kla", "b.kla", "c.kla"})
    ASSERT_TRUE(CreateArchiveFiles(dir.File(n).c_str(), 2, kArchiveWritable, strcmp(n, "b.kla") == 0 ? 5 : 0, 0,
                                   3 * 64 * 128));
  RepositoryRecord *d = OpenRepository(dir.path.c_str(), 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, (uint32_t)kRepositoryDirectory);
  std::vector<std::string> order;
  for (RepositoryRecord *c = d->firstChild; c != nullptr; c = c->next) order.push_back(c->path);
  EXPECT_EQ(order, (std::vector<std::string>{dir.File("b.kla"), dir.File("a.kla"), dir.File("c.kla")}));
  EXPECT_EQ(FindRepository(dir.path + "//a.kla"), d->firstChild->next);
  TempDir empty;
  EXPECT_EQ(OpenRepository(empty.path.c_str(), 1), nullptr);
}

// A libname entry inside a directory the sequence already lists is not
// opened again, whichever separator sets it off from that directory.
TEST(Libname, AnEntryInsideAListedDirectoryIsNotOpenedTwice) {
  TempDir dir;
  ASSERT_TRUE(CreateArchiveFiles(dir.File("a.kla").c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  for (const char separator : {'/', '\\'}) {
    SCOPED_TRACE(separator);
    std::string inside = dir.path + separator + "x.kla";
    ASSERT_TRUE(CreateArchiveFiles(inside.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
    DAG value = new3(DagTypeBits(EXPSEQ), strinstall(dir.path.c_str()), strinstall(inside.c_str()));
    EXPECT_EQ(ErrorOf([&] { refresh_libname(value, 1); }), "<no error>");
    EXPECT_EQ(FindRepository(inside), separator == '/' ? FindRepository(dir.File("a.kla"))->next : nullptr);
    unlink(inside.c_str());
  }
  refresh_libname(strinstall(dir.File("a.kla").c_str()), 1);
}

// The builtin refresh sweeps only records libname no longer lists: an
// archive listed again keeps its record.
TEST(Libname, ARefreshKeepsTheRecordsStillListed) {
  TempDir dir;
  std::string path = dir.File("kept.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  refresh_libname(strinstall(path.c_str()), 1);
  RepositoryRecord *first = FindRepository(path);
  ASSERT_NE(first, nullptr);
  refresh_libname(strinstall(path.c_str()), 1);
  EXPECT_EQ(FindRepository(path), first);
  refresh_libname(strinstall(dir.path.c_str()), 1);
  EXPECT_EQ(FindRepository(path)->kind, (uint32_t)kRepositoryWritable);
}

// karch over a directory: create makes kovra.lib with its index file inside
// it; commands on one archive take the directory's first archive.
DAG KarchArgs(std::initializer_list<DAG> items) {
  DAG seq = NewExpseqOf(0);
  for (DAG x : items) seq = Append2(seq, x);
  return seq;
}

TEST(Karch, CreateInADirectoryAndCommandsOverIt) {
  TempDir dir;
  DAG d = strinstall(dir.path.c_str());
  DAG answer = nullptr;
  EXPECT_EQ(ErrorOf([&] { answer = DispatchKarch(KarchArgs({naminstall("create"), d}), 1); }), "<no error>");
  EXPECT_EQ(answer, EmptyExpseq);
  std::vector<uint8_t> archive = Slurp(dir.File("kovra.lib"));
  ASSERT_EQ(archive.size(), 1024u);
  EXPECT_EQ(archive[0], 1);
  EXPECT_EQ(Slurp(dir.File("kovra.ind")).size(), 37u * 64 * 128);
  EXPECT_EQ(ErrorOf([&] { DispatchKarch(KarchArgs({naminstall("create"), d}), 1); }),
            "there is already an archive in \"" + dir.path + "\"");
  EXPECT_EQ(ErrorOf([&] { DispatchKarch(KarchArgs({naminstall("setattribute"), d,
                                                   new3(DagTypeBits(EQUATION), naminstall("priority"),
                                                        ImmediateInt(3))}), 1); }),
            "individual archive file is expected for changing priority");
  EXPECT_EQ(ErrorOf([&] { answer = DispatchKarch(KarchArgs({naminstall("reindex"), d}), 1); }), "<no error>");
  ASSERT_TRUE(IsType(answer, EXPSEQ));
  EXPECT_EQ(DagOp(answer, 1), ImmediateInt(0));
  EXPECT_EQ(DagOp(answer, 2), ImmediateInt(37 * 64));
  EXPECT_EQ(DagOp(answer, 3), ImmediateInt(3 * 64));
  EXPECT_EQ(Slurp(dir.File("kovra.ind")).size(), 3u * 64 * 128);
  EXPECT_EQ(ErrorOf([&] { answer = DispatchKarch(KarchArgs({naminstall("listdir"), d}), 1); }), "<no error>");
  ASSERT_TRUE(IsType(answer, LIST));
  DAG rows = DagOp(answer, 1);
  ASSERT_EQ(DagLength(rows), 2u);
  EXPECT_STREQ(DagText(DagOp(DagOp(DagOp(rows, 1), 1), 1)), dir.File("kovra.lib").c_str());
  // A file that is no archive is never overwritten by create.
  Spit(dir.File("plain.kla"), {'h', 'i'});
  EXPECT_EQ(ErrorOf([&] { DispatchKarch(KarchArgs({naminstall("create"), strinstall(dir.File("plain.kla").c_str())}), 1); }),
            "archive data file \"" + dir.File("plain.kla") + "\" could not be created");
  EXPECT_EQ(Slurp(dir.File("plain.kla")).size(), 2u);
}

// An archive with an index file built from the format's bytes alone: version
// 0 (the data right after the version byte, 64-byte entries) or a version-1
// archive written before headers existed (the data from byte 0).
void HandBuiltIndexedArchive(const std::string &path, uint8_t version, const std::string &lead,
                             const std::vector<std::pair<std::string, std::string>> &members) {
  int entry = version == 0 ? 64 : 128;
  uint32_t blocks = 3;
  std::vector<uint8_t> index((size_t)blocks * 64 * entry, 0), file;
  file.push_back(version);
  file.insert(file.end(), lead.begin(), lead.end());
  std::vector<int> used(blocks, 0);
  for (const auto &m : members) {
    uint32_t k = ArchiveNameHash(m.first) % blocks;
    uint8_t *e = &index[((size_t)k * 64 + used[k]++) * entry];
    memcpy(e, m.first.data(), m.first.size());
    size_t n = m.first.size();
    WriteBE32(e + n + 1, (uint32_t)file.size());
    WriteBE32(e + n + 5, (uint32_t)m.second.size());
    WriteBE32(e + n + 9, 1600000000u);
    file.insert(file.end(), m.second.begin(), m.second.end());
  }
  Spit(path, file);
  Spit(ArchiveIndexPath(path), index);
}

// Old layouts: packed, reindexed and converted; their members stay readable.
TEST(ArchiveMaintenance, OldLayoutsArePackedReindexedAndConverted) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"a.k", "alpha"}, {"b.k", "beta beta"}, {":-7.k", "object"}};
  struct Case {
    const char *what;
    uint8_t version;
    std::string lead;  // bytes after the version byte, before the members
    bool pack;         // packing is not offered for the headerless layout
  };
  const Case cases[] = {
      {"version 0", 0, "", true},
      {"headerless version 1", 1, "KVR3 early", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.File("old.lib");
    HandBuiltIndexedArchive(path, c.version, c.lead, members);
    RepositoryRecord *r = Record(path, 0);
    EXPECT_EQ(r->kind, c.version == 0 ? (uint32_t)kRepositoryOldArchive : (uint32_t)kRepositoryNoMode);
    for (const auto &m : members) EXPECT_EQ(Member(r, m.first), m.second);
    if (!c.pack) {
      for (const std::function<void()> &rewrite :
           std::vector<std::function<void()>>{[&] { PackArchive(r); }, [&] {
             ReindexSummary s{};
             ReindexArchive(r, &s);
           }})
        EXPECT_EQ(ErrorOf(rewrite),
                  "library archive " + path + " was written before archives had headers: convert it first");
    }
    if (c.pack) {
      EXPECT_EQ(ErrorOf([&] { PackArchive(r); }), "<no error>");
      // The data follows the version byte directly, as in the old file.
      EXPECT_EQ(Slurp(path).size(), 1u + 5 + 9 + 6);
      ReindexSummary s{};
      EXPECT_EQ(ErrorOf([&] { ReindexArchive(r, &s); }), "<no error>");
      EXPECT_EQ(s.live, 3u);
      for (const auto &m : members) EXPECT_EQ(Member(r, m.first), m.second);
      EXPECT_EQ(ReadArchiveHeader(r), true);
      EXPECT_EQ(AddHeaderName(r, "a"), 20);  // no header to hold names
      EXPECT_EQ(NewObjectNumber(r), 0u);
      CloseArchiveOnError(r);
    }
    uint32_t before = (uint32_t)::time(nullptr);
    EXPECT_EQ(ErrorOf([&] { ConvertArchive(r); }), "<no error>");
    std::string kla = dir.File("old.kla");
    RepositoryRecord *v2 = Record(kla, 0);
    EXPECT_EQ(v2->kind, (uint32_t)kRepositoryWritable);
    for (const auto &m : members) EXPECT_EQ(Member(v2, m.first), m.second);
    ArchiveImage image;
    ASSERT_TRUE(LoadArchiveImage(kla, &image, true));
    EXPECT_STREQ(image.header.archiveName, "old.kla");
    EXPECT_GE(image.header.time, before);
    EXPECT_EQ(image.header.nextObjectNumber, 8u);
    EXPECT_EQ(image.header.indexLength, (c.version == 0 ? 2u : 1u) * 3 * 64 * (c.version == 0 ? 64 : 128));
    FreeRepositoryRecord(v2);
    FreeRepositoryRecord(r);
  }
}

// Converting to version 2 sets the next object number one past the largest
// object member (":-" and digits), whatever other names hold digits or
// dashes, and to 1 when there is none.
TEST(ArchiveMaintenance, ConvertingNumbersObjectsPastTheLargestObjectMember) {
  struct Case {
    std::vector<std::string> names;
    uint32_t next;
  };
  const Case cases[] = {
      {{":-3.k", "ab7.k", "a-9.k", "-:8.k"}, 4},
      {{"f.k", "x1.k"}, 1},
      {{}, 1},
  };
  for (const Case &c : cases) {
    ArchiveImage v1;
    InitArchiveHeader(&v1.header, 1, "n.lib", kArchiveWritable, 0, 0, 0);
    v1.version = 1;
    v1.entrySize = 128;
    v1.archive.assign(v1.header.image, v1.header.image + 1024);
    v1.index.assign(3 * 64 * 128, 0);
    for (const std::string &n : c.names) ImageWriteMember(v1, n, (const uint8_t *)"x", 1, 0);
    ArchiveImage v2 = ConvertArchiveImage(v1, "n.kla", 0);
    EXPECT_EQ(v2.header.nextObjectNumber, c.next) << c.names.size();
  }
}

// Converting to an index file keeps header bytes 1 to 280 and takes the
// bytes from 285 on (name list, then the first index bytes) as 281 to 1023.
TEST(ArchiveMaintenance, ConvertingToAnIndexFileShiftsTheHeaderTail) {
  TempDir dir;
  std::string path = dir.File("t.kla");
  Spit(path, HandBuiltArchive(3, {{"first.k", "data"}}));
  ArchiveImage image;
  ASSERT_TRUE(LoadArchiveImage(path, &image, true));
  ArchiveImage v1 = ConvertArchiveImage(image);
  for (size_t i = 1; i < 281; i++) ASSERT_EQ(v1.archive[i], image.archive[i]) << i;
  for (size_t i = 281; i < 1024; i++) ASSERT_EQ(v1.archive[i], image.archive[i + 4]) << i;
  EXPECT_EQ(std::string((const char *)&v1.archive[1020], 4), std::string((const char *)&image.archive[1024], 4));
}

// Read-only archives are neither packed nor reindexed nor written.
TEST(ArchiveMaintenance, ReadOnlyArchivesAreRefused) {
  TempDir dir;
  std::string ro = dir.File("a_ro.kla"), rw = dir.File("b_rw.kla");
  ASSERT_TRUE(CreateArchiveFiles(ro.c_str(), 2, kArchiveReadOnly, 0, 0, 3 * 64 * 128));
  ASSERT_TRUE(CreateArchiveFiles(rw.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(ro, 0);
  ASSERT_EQ(r->kind, (uint32_t)kRepositoryReadOnly);
  std::vector<uint8_t> bytes = Slurp(ro);
  EXPECT_EQ(ErrorOf([&] { PackArchive(r); }), "<no error>");
  ReindexSummary s{};
  EXPECT_EQ(ErrorOf([&] { ReindexArchive(r, &s); }),
            "repository, " + ro + ", is readonly and therefore cannot be modified.");
  ASSERT_TRUE(ReadArchiveHeader(r));
  EXPECT_EQ(ErrorOf([&] { WriteArchiveMember(r, "x.k", "x"); }),
            "repository, " + ro + ", is readonly and therefore cannot be modified.");
  CloseArchiveOnError(r);
  EXPECT_EQ(Slurp(ro), bytes);
  FreeRepositoryRecord(r);
  RepositoryRecord *d = OpenRepository(dir.path.c_str(), 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ErrorOf([&] { PackArchive(d); }), "<no error>");
  EXPECT_EQ(Slurp(ro), bytes);
}

// Garbage collection of object members: roots are the members that are not
// ":-N.k"; references are the .k writing of ":-N" after the 8-byte header.
TEST(ArchiveGarbage, UnreachedObjectMembersAreDeleted) {
  const std::string h = "KVR3\n...";  // the member header the scan skips
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"a chain from a root",
       {{"foo.k", h + "x$:-1y"}, {":-1.k", h + "$ :-\n2"}, {":-2.k", h + "z"}, {":-3.k", h + "zz"}},
       {":-3.k"}},
      {"a cycle no root reaches", {{"foo.k", h}, {":-4.k", h + "$:-5"}, {":-5.k", h + "$:-4"}}, {":-4.k", ":-5.k"}},
      {"a cycle a root reaches",
       {{"foo.k", h + "$:-4"}, {":-4.k", h + "$:-5"}, {":-5.k", h + "$:-4"}},
       {}},
      {"ten digits", {{"foo.k", h + "-:-1234567890"}, {":-1234567890.k", h}}, {}},
      {"a count that does not match its digits", {{"foo.k", h + "%:-5x"}, {":-5.k", h}}, {":-5.k"}},
      {"references inside the header are not read", {{"foo.k", "$:-6" + h.substr(4)}, {":-6.k", h}}, {":-6.k"}},
      {"no object members", {{"foo.k", h}, {"bar.k", h + "$:-1"}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.File("g.kla");
    Spit(path, HandBuiltArchive(3, c.members));
    RepositoryRecord *r = Record(path, 0);
    uint64_t freed = 0;
    for (const std::string &d : c.deleted)
      for (const auto &m : c.members)
        if (m.first == d) freed += m.second.size();
    ArchiveGarbage g{};
    EXPECT_EQ(ErrorOf([&] { g = CollectArchiveGarbage(r); }), "<no error>");
    EXPECT_EQ(g.before, c.members.size());
    EXPECT_EQ(g.kept, c.members.size() - c.deleted.size());
    EXPECT_EQ(g.freed, freed);
    for (const auto &m : c.members) {
      bool gone = std::find(c.deleted.begin(), c.deleted.end(), m.first) != c.deleted.end();
      EXPECT_EQ(Member(r, m.first), gone ? "<absent>" : m.second) << m.first;
    }
    FreeRepositoryRecord(r);
  }
  TempDir dir;
  std::string ro = dir.File("ro.kla");
  ASSERT_TRUE(CreateArchiveFiles(ro.c_str(), 2, kArchiveReadOnly, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(ro, 0);
  EXPECT_EQ(ErrorOf([&] { CollectArchiveGarbage(r); }),
            "repository, " + ro + ", is readonly and therefore cannot be modified.");
  FreeRepositoryRecord(r);
}

// Reference names: numbered from the archive header, one per object.
TEST(ObjectReferences, NamesAreNumberedPerArchiveAndFoundAgain) {
  TempDir dir;
  std::string path = dir.File("refs.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(path, 0);
  DAG a = naminstall("objref_a"), b = naminstall("objref_b");
  ClearHeaderFlag(a, kNameNotLookedUpBit);
  ClearHeaderFlag(b, kNameNotLookedUpBit);
  ASSERT_TRUE(ReadArchiveHeader(r));
  DAG ra = GetObjectReferenceName(r, a);
  EXPECT_STREQ(DagText(ra), ":-1");
  EXPECT_EQ(GetObjectReferenceName(r, a), ra);
  DAG rb = GetObjectReferenceName(r, b);
  EXPECT_STREQ(DagText(rb), ":-2");
  ASSERT_TRUE(CloseArchive(r));
  EXPECT_EQ(FindReferenceName(r, ":-2"), rb);
  EXPECT_EQ(FindObjectReference(r, a), ra);
  EXPECT_EQ(FindReferenceName(r, ":-3"), nullptr);
  DAG other = newLocalName(":-2", nullptr, nullptr);
  EXPECT_EQ(RegisterObjectReference(r, other, naminstall("objref_c")), rb);
  EXPECT_FALSE(IsObjectReferencedElsewhere(r, a));
  // The counter lives in the archive: the next session goes on from 3.
  ASSERT_TRUE(ReadArchiveHeader(r));
  EXPECT_EQ(NewObjectNumber(r), 3u);
  CloseArchiveOnError(r);
  ASSERT_TRUE(ReadArchiveHeader(r));
  EXPECT_EQ(ErrorOf([&] {
              r->header->nextObjectNumber = 0;
              GetObjectReferenceName(r, naminstall("objref_d"));
            }),
            "cannot create unique object reference identifier");
  CloseArchiveOnError(r);
  FreeRepositoryRecord(r);
}

// A number whose reference a read of the archive already registered is passed
// over: the new object gets a reference (and a member) of its own. Forgetting
// the tables releases the reference NAMEs without freeing them: the objects
// read meanwhile still point at them.
TEST(ObjectReferences, TakenNumbersSkippedAndForgottenNamesKept) {
  TempDir dir;
  std::string path = dir.File("taken.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(path, 0);
  DAG read = newLocalName("objref_read", nullptr, EmptyExpseq);
  DAG known = RegisterObjectReference(r, newLocalName(":-1", nullptr, EmptyExpseq), read);
  DAG fresh = newLocalName("objref_fresh", ImmediateInt(3), EmptyExpseq);
  ASSERT_TRUE(ReadArchiveHeader(r));
  DAG made = GetObjectReferenceName(r, fresh);
  CloseArchiveOnError(r);
  EXPECT_STREQ(DagText(made), ":-2");
  EXPECT_EQ(FindReferenceName(r, ":-2"), made);
  EXPECT_EQ(FindReferenceName(r, ":-1"), known);
  EXPECT_EQ(FindObjectReference(r, read), known);
  AddPendingObject(r, made);
  ClearReferenceTables(r);
  for (DAG reference : {known, made}) {
    ASSERT_TRUE(IsType(reference, NAME));
    EXPECT_EQ(DagText(reference)[0], ':');
  }
  EXPECT_EQ((DAG)DagOp(read, 2), known);
  EXPECT_EQ(GetNameValue(known), read);
  EXPECT_EQ(GetNameValue(made), fresh);
  FreeRepositoryRecord(r);
}

// Re-validating a found record re-validates the records chained after it; a
// dropped child leaves its directory's count right.
TEST(Libname, RevalidationDropsVanishedChildrenAndOpensCompanions) {
  TempDir dir;
  for (const char *n : {"a.kla", "b.kla", "c.kla"})
    ASSERT_TRUE(CreateArchiveFiles(dir.File(n).c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *d = OpenRepository(dir.path.c_str(), 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->childCount, 3u);
  unlink(dir.File("b.kla").c_str());
  EXPECT_EQ(OpenRepository(dir.File("a.kla").c_str(), 1), d->firstChild);
  EXPECT_EQ(d->childCount, 2u);
  EXPECT_EQ(FindRepository(dir.File("b.kla")), nullptr);
  // Companions: X.kla brings X.help; Y.help brings Y.lib when there is no Y.kla.
  TempDir other;
  ASSERT_TRUE(CreateArchiveFiles(other.File("X.kla").c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  ASSERT_TRUE(CreateArchiveFiles(other.File("Y.lib").c_str(), 1, kArchiveWritable, 0, 0, 3 * 64 * 128));
  Spit(other.File("X.help"), {'h'});
  Spit(other.File("Y.help"), {'h'});
  ASSERT_NE(OpenRepository(other.File("X.kla").c_str(), 1), nullptr);
  RepositoryRecord *help = FindRepository(other.File("X.help"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->kind, (uint32_t)kRepositoryHelp);
  ASSERT_NE(OpenRepository(other.File("Y.help").c_str(), 1), nullptr);
  EXPECT_NE(FindRepository(other.File("Y.lib")), nullptr);
}

// A list component without a record: an error unless told to skip it. Plain
// .k files are read by readlib's search only for a component without a record.
TEST(OnDemandLoading, MissingComponentsAndPlainFiles) {
  TempDir dir;
  DAG missing = strinstall(dir.File("nothing-here").c_str());
  DAG name = naminstall("rl_plain");
  EXPECT_EQ(ErrorOf([&] { LookupRepositoryMemberKind(name, missing, 0, 1); }),
            dir.File("nothing-here") + " is not a repository");
  EXPECT_EQ(LookupRepositoryMemberKind(name, missing, 1, 1), naminstall("FAIL"));
  TempDir plain, withArchive;
  std::string text = SavedMember(plain.path, "rl_plain", "plain text");
  Spit(plain.File("rl_plain.k"), std::vector<uint8_t>(text.begin(), text.end()));
  Spit(withArchive.File("rl_plain.k"), std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(CreateArchiveFiles(withArchive.File("a.kla").c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  ASSERT_NE(OpenRepository(withArchive.path.c_str(), 1), nullptr);
  EXPECT_FALSE(ReadLibFromRepositories(name, strinstall(withArchive.path.c_str())));
  EXPECT_TRUE(ReadLibFromRepositories(name, strinstall(plain.path.c_str())));
  EXPECT_EQ(GetNameValue(name), strinstall("plain text"));
}

// Read lookups keep descriptors in a table of 64; a rewrite of the file is
// seen by the next lookup.
TEST(ArchiveAccess, DescriptorTableKeepsFilesAndSeesRewrites) {
  TempDir dir;
  std::string path = dir.File("t.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(path);
  Write(r, "f.k", "old");
  EXPECT_EQ(Member(r, "f.k"), "old");
  EXPECT_EQ(Member(r, "f.k"), "old");
  Write(r, "f.k", "new!");
  EXPECT_EQ(Member(r, "f.k"), "new!");
  std::vector<RepositoryRecord *> many;
  for (int i = 0; i < 70; i++) {
    std::string p = dir.File(("m" + std::to_string(i) + ".lib").c_str());
    ASSERT_TRUE(CreateArchiveFiles(p.c_str(), 1, kArchiveWritable, 0, 0, 3 * 64 * 128));
    many.push_back(Record(p));
    Write(many.back(), "g.k", std::to_string(i));
  }
  for (int i = 0; i < 70; i++) EXPECT_EQ(Member(many[i], "g.k"), std::to_string(i));
  EXPECT_EQ(CachedArchiveFileCount(), 64u);
  for (RepositoryRecord *m : many) FreeRepositoryRecord(m);
  FreeRepositoryRecord(r);
  CloseIdleArchiveFiles();
  EXPECT_EQ(CachedArchiveFileCount(), 0u);
}

// Concurrent lookups of one archive each keep a cached descriptor; a rewrite
// of the archive forgets every one of them, not only the first.
TEST(ArchiveAccess, ARewriteForgetsEveryCachedDescriptorOfItsFile) {
  TempDir dir;
  std::string path = dir.File("c.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = Record(path);
  Write(r, "f.k", "old");
  CloseIdleArchiveFiles();
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back([&] {
      std::string bytes;
      for (int i = 0; i < 3000; i++) wrong += !FindArchiveMember("f.k", r, &bytes) || bytes != "old";
    });
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(CachedArchiveFileCount(), 1u);
  Write(r, "f.k", "new!");
  EXPECT_EQ(CachedArchiveFileCount(), 0u);
  FreeRepositoryRecord(r);
}

// The karch commands that walk or rewrite whole archives start without a
// cached descriptor.
TEST(Karch, BulkCommandsCloseIdleDescriptorsFirst) {
  TempDir dir;
  std::string path = dir.File("b.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  std::string other = dir.File("o.kla");
  ASSERT_TRUE(CreateArchiveFiles(other.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *o = Record(other);
  Write(o, "g.k", "other");
  for (const char *command : {"list", "prefix", "pack", "reindex", "gc"}) {
    CloseIdleArchiveFiles();
    EXPECT_EQ(Member(o, "g.k"), "other");
    ASSERT_EQ(CachedArchiveFileCount(), 1u);
    DAG args = new3(DagTypeBits(EXPSEQ), strinstall(command), strinstall(path.c_str()));
    if (strcmp(command, "prefix") == 0) args = Append2(args, strinstall("g"));
    EXPECT_EQ(ErrorOf([&] { DispatchKarch(args, 0); }), "<no error>") << command;
    EXPECT_EQ(CachedArchiveFileCount(), 0u) << command;
  }
  FreeRepositoryRecord(o);
}

// A name whose attributes are a reference NAME is loaded from the
// reference's member in the repository the reference names; a reference
// whose member is missing leaves the name unassigned.
TEST(OnDemandLoading, NamesSavedUnderReferencesLoadFromTheirMember) {
  TempDir dir;
  std::string path = dir.File("refs.kla");
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *writer = Record(path);
  Write(writer, ":-1.k", SavedMember(dir.path, ":-1", "object value"));
  FreeRepositoryRecord(writer);
  RepositoryRecord *r = OpenRepository(path.c_str(), 1);
  ASSERT_NE(r, nullptr);
  struct Case {
    const char *name, *reference;
    DAG value;
  };
  const Case cases[] = {{"rs_found", ":-1", strinstall("object value")}, {"rs_missing", ":-2", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DAG reference = naminstall(c.reference);
    DagOp(reference, 2) = strinstall(path.c_str());
    DAG name = naminstall(c.name);
    DagOp(name, 2) = reference;
    SetHeaderFlag(name, kNameNotLookedUpBit);
    EXPECT_EQ(ErrorOf([&] { readstore(name, nullptr, CurrentThreadState()); }), "<no error>");
    EXPECT_EQ(GetNameValue(name), c.value);
    EXPECT_EQ(name[0] & kNameNotLookedUpBit, 0u);
    if (c.value != nullptr) {
      // The object points back to its reference, which names the repository.
      EXPECT_EQ((DAG)DagOp(name, 2), reference);
      EXPECT_EQ((DAG)DagOp(reference, 2), strinstall(path.c_str()));
      EXPECT_EQ(FindReferenceName(r, c.reference), reference);
    } else {
      EXPECT_EQ((DAG)DagOp(name, 2), EmptyExpseq);
    }
  }
}

}  // namespace
