// .k files: the header and the framing the save writer makes, loading them
// back (records assign their names), the headers accepted and refused, the
// offset message of a record error, the thread state a load puts back, the
// type query and the save statement's text form.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "../support/file_test_support.h"

namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void Spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void AppendChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }
std::string DotK(DAG x, DAG table, int64_t *count) {
  std::string out;
  *count = PrintDotK(x, AppendChar, nullptr, 79, 0, nullptr, table, *count, &out);
  return out;
}

DAG Seq(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Value(DAG name) { return (DAG)name[1]; }

TEST(DotKFiles, SavedNamesLoadBack) {
  TempDir dir;
  std::string path = dir.File("two.k");
  DAG a = naminstall("dkf_a"), b = naminstall("dkf_b");
  DAG list = Simplify(new2(DagTypeBits(LIST), Seq(ImmediateInt(1), naminstall("z"))), 1, CurrentThreadState());
  a[1] = (Word)ImmediateInt(42);
  b[1] = (Word)list;
  OpenSaveRepository(path.c_str(), Seq(a, b), nullptr);
  // Header, first record, ",", newline, second record, newline.
  DAG table = newhashtab(64);
  int64_t count = 0;
  std::string first = DotK(a, table, &count);
  std::string second = DotK(b, table, &count);
  EXPECT_EQ(Slurp(path), "K7R0\n" + first + ",\n" + second + "\n");
  a[1] = 0;
  b[1] = 0;
  DAG firstValue = nullptr;
  EXPECT_EQ(ReadDotKFile(path.c_str(), 0, nullptr, nullptr, &firstValue), 1);
  EXPECT_EQ(firstValue, a);
  EXPECT_EQ(Value(a), ImmediateInt(42));
  ASSERT_TRUE(IsType(Value(b), LIST));
  int64_t again = 0;
  EXPECT_EQ(DotK(Value(b), nullptr, &again), DotK(list, nullptr, &(again = 0)));
}

TEST(DotKFiles, OneItemHasNoComma) {
  TempDir dir;
  std::string path = dir.File("one.k");
  DAG c = naminstall("dkf_c");
  c[1] = (Word)ImmediateInt(7);
  OpenSaveRepository(path.c_str(), c, nullptr);
  int64_t count = 0;
  EXPECT_EQ(Slurp(path), "K7R0\n" + DotK(c, newhashtab(64), &count) + "\n");
}

TEST(DotKFiles, HeadersAndFraming) {
  TempDir dir;
  DAG d = naminstall("dkf_d");
  int64_t count = 0;
  d[1] = (Word)ImmediateInt(5);
  std::string record = DotK(d, nullptr, &count);
  struct Case {
    std::string text;
    int value;  // dkf_d's value after the load; 0 when refused
  } cases[] = {
      {"K7R0\n" + record, 5},              // no newline after the last record
      {"K6R0\n" + record + "\n", 5},
      {"KVR5" + record + "\n", 5},
      {"KVR4\n" + record + ";" + record + "\n", 5},
  };
  for (const Case &c : cases) {
    std::string path = dir.File("h.k");
    Spit(path, c.text);
    d[1] = 0;
    EXPECT_EQ(ReadDotKFile(path.c_str(), 0, nullptr, nullptr, nullptr), 1) << c.text;
    EXPECT_EQ(Value(d), ImmediateInt(c.value)) << c.text;
  }
  std::string bad = dir.File("bad.k");
  Spit(bad, "K8R0\n" + record);
  d[1] = 0;
  EXPECT_EQ(ErrorOf([&] { ReadDotKFile(bad.c_str(), 0, nullptr, nullptr, nullptr); }),
            "`" + bad + "` is an incorrect or outdated .k file (K8R0)");
  EXPECT_EQ(Value(d), nullptr);
}

TEST(DotKFiles, RecordErrorNamesTheOffsetAndKeepsEarlierRecords) {
  TempDir dir;
  std::string path = dir.File("broken.k");
  DAG e = naminstall("dkf_e");
  e[1] = (Word)ImmediateInt(9);
  int64_t count = 0;
  std::string record = DotK(e, nullptr, &count);
  Spit(path, "K7R0\n" + record + ",\ne\n");
  e[1] = 0;
  std::string message = ErrorOf([&] { ReadDotKFile(path.c_str(), 0, nullptr, nullptr, nullptr); });
  // Offsets count from the end of the four header bytes.
  std::string offset = std::to_string(std::string("\n").size() + record.size() + std::string(",\ne").size());
  EXPECT_EQ(message, "at offset " + offset + " in `" + path + "`, unexpected DAG type: 56,101,(e)");
  EXPECT_EQ(Value(e), ImmediateInt(9));
}

TEST(DotKFiles, MissingFiles) {
  EXPECT_EQ(ReadDotKFile("/nonexistent_kovra/f.k", 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorOf([] { ReadDotKFile("/nonexistent_kovra/f.k", 0, nullptr, nullptr, nullptr); }),
            "could not open `/nonexistent_kovra/f.k` for reading");
  EXPECT_EQ(ReadDotKMemberType("/nonexistent_kovra/f.k", 1, nullptr), naminstall("FAIL"));
}

TEST(DotKFiles, LibnameIsPutBackAfterALoad) {
  TempDir dir;
  std::string path = dir.File("lib.k");
  DAG libname = naminstall("libname");
  DAG before = Value(libname);
  libname[1] = (Word)strinstall("/from/the/file");
  OpenSaveRepository(path.c_str(), libname, nullptr);
  libname[1] = (Word)strinstall("/as/it/was");
  EXPECT_EQ(ReadDotKFile(path.c_str(), 0, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(DagText(Value(libname)), "/as/it/was");
  // Also when the load fails after the record.
  Spit(path, Slurp(path) + ",e");
  ErrorOf([&] { ReadDotKFile(path.c_str(), 0, nullptr, nullptr, nullptr); });
  EXPECT_STREQ(DagText(Value(libname)), "/as/it/was");
  libname[1] = (Word)before;
}

TEST(DotKFiles, TypeOfTheFirstRecord) {
  TempDir dir;
  std::string path = dir.File("p.k");
  DAG proc = Simplify(ParseString("proc(x) x + 1 end proc", 1, nullptr, 1), 1, CurrentThreadState());
  ASSERT_TRUE(IsType(proc, PROC));
  OpenSaveRepository(path.c_str(), proc, nullptr);
  EXPECT_EQ(ReadDotKMemberType(path.c_str(), 0, nullptr), naminstall("PROC"));
  Spit(path, "K7R0\n\"\"&\n");
  EXPECT_EQ(ReadDotKMemberType(path.c_str(), 0, nullptr), naminstall("INTPOS"));
}

TEST(DotKFiles, SaveTextForm) {
  TempDir dir;
  std::string path = dir.File("s.txt");
  DAG s = naminstall("dkf_s");
  s[1] = (Word)ImmediateInt(42);
  SaveToFile(path.c_str(), s);
  EXPECT_EQ(Slurp(path), "dkf_s := 42;\n");
  EXPECT_EQ(ErrorOf([&] { SaveToFile("/nonexistent_kovra/s.txt", s); }),
            "could not save into `/nonexistent_kovra/s.txt`");
}

// The names in a directory, for what a save leaves behind.
std::set<std::string> Listing(const std::string &path) {
  std::set<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// A save writes beside its target and renames: a failed save leaves the old
// file whole and nothing else; a good one keeps the old file's permissions
// and replaces the file a symbolic link names, not the link.
TEST(DotKFiles, SaveReplacesItsTargetWhole) {
  TempDir dir;
  std::string text = dir.File("s.txt"), dotk = dir.File("s.k");
  DAG s = naminstall("dkf_whole");
  s[1] = (Word)ImmediateInt(7);
  SaveToFile(text.c_str(), s);
  OpenSaveRepository(dotk.c_str(), s, nullptr);
  std::string oldText = Slurp(text), oldDotK = Slurp(dotk);
  // Too deep for the printer under a small stack limit: the save fails part way.
  DAG deep = ImmediateInt(0);
  for (int i = 0; i < 200000; i++) deep = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), deep));
  s[1] = (Word)deep;
  int64_t savedLimit = StackLimit;
  StackLimit = 2000 * 1024;
  std::string failure = ErrorOf([&] { SaveToFile(text.c_str(), s); });
  StackLimit = savedLimit;
  EXPECT_EQ(failure, "too many levels of recursion");
  EXPECT_EQ(Slurp(text), oldText);
  EXPECT_EQ(Listing(dir.path), (std::set<std::string>{"s.txt", "s.k"}));

  s[1] = (Word)ImmediateInt(8);
  ASSERT_EQ(chmod(text.c_str(), 0640), 0);
  std::string link = dir.File("link.txt");
  ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
  SaveToFile(link.c_str(), s);
  EXPECT_EQ(Slurp(text), "dkf_whole := 8;\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(text.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  OpenSaveRepository(dotk.c_str(), s, nullptr);
  EXPECT_NE(Slurp(dotk), oldDotK);
  EXPECT_EQ(Listing(dir.path), (std::set<std::string>{"s.txt", "s.k", "link.txt"}));
  s[1] = 0;
}

}  // namespace
