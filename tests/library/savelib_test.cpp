// The savelib writer over libname as it stands: a name never looked up in
// the library is passed over when the target is libname's first entry (the
// entry's own definition) and loaded first from the library for a later one;
// a .k target outside every entry becomes a member of its directory's
// archive, libname standing for the directory meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/repository.h"
#include "print/print.h"

namespace {

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kovra_savelib_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const char *name) const { return path + "/" + name; }
};

bool HasMember(const std::string &archive, const char *member) {
  RepositoryRecord *r = NewRepositoryRecord(archive);
  uint8_t area[kArchiveNameListBytes];
  bool found = ClassifyArchiveFile(archive.c_str(), r, area) && ArchiveHasMember(member, r);
  FreeRepositoryRecord(r);
  return found;
}

DAG One(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }

TEST(SavelibWriter, NamesNotLookedUpAndDotKTargetsOutsideLibname) {
  TempDir dir;
  std::string a = dir.File("a.kla"), b = dir.File("b.kla");
  for (const std::string &p : {a, b})
    ASSERT_TRUE(CreateArchiveFiles(p.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  DAG old = CurrentLibname();
  DAG libs = new3(DagTypeBits(EXPSEQ), strinstall(a.c_str()), strinstall(b.c_str()));
  refresh_libname(libs, 0);
  // Assigned, as by an assignment, which counts as a lookup.
  DAG f = naminstall("svw_f");
  DagOp(f, 1) = strinstall("from a");
  ClearHeaderFlag(f, kNameNotLookedUpBit);
  EXPECT_EQ(ErrorOf([&] { SaveToRepository(One(f), a); }), "<no error>");
  EXPECT_TRUE(HasMember(a, "svw_f.k"));
  // Forgotten again: the next libname change marks it as not looked up.
  DagOp(f, 1) = nullptr;
  refresh_libname(libs, 0);
  ASSERT_TRUE(f[0] & kNameNotLookedUpBit);
  EXPECT_EQ(ErrorOf([&] { SaveToRepository(One(f), a); }), "<no error>");
  EXPECT_EQ(GetNameValue(f), nullptr);
  EXPECT_EQ(ErrorOf([&] { SaveToRepository(One(f), b); }), "<no error>");
  EXPECT_EQ(GetNameValue(f), strinstall("from a"));
  EXPECT_TRUE(HasMember(b, "svw_f.k"));
  // A .k target in the archives' directory, which libname does not name.
  DAG g = naminstall("svw_g");
  DagOp(g, 1) = ImmediateInt(7);
  ClearHeaderFlag(g, kNameNotLookedUpBit);
  DAG stored = CurrentLibname();
  int answer = -1;
  EXPECT_EQ(ErrorOf([&] { answer = SaveToRepository(One(g), dir.File("solo.k")); }), "<no error>");
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(HasMember(a, "solo.k"));
  EXPECT_EQ(access(dir.File("solo.k").c_str(), F_OK), -1);
  EXPECT_EQ(CurrentLibname(), stored);
  // A target no entry names is left alone.
  EXPECT_EQ(ErrorOf([&] { answer = SaveToRepository(One(g), dir.File("other.kla")); }), "<no error>");
  EXPECT_EQ(answer, 0);
  DagOp(f, 1) = nullptr;
  DagOp(g, 1) = nullptr;
  refresh_libname(old != nullptr ? old : strinstall(dir.path.c_str()), 1);
}

}  // namespace
