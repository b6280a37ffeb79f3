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

#include "../eval/statement_test_support.h"
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/module_internal.h"
#include "print/print.h"
#include "../support/file_test_support.h"

namespace {

bool HasMember(const std::string &archive, const char *member) {
  RepositoryRecord *r = NewRepositoryRecord(archive);
  uint8_t area[kArchiveNameListBytes];
  bool found = ClassifyArchiveFile(archive.c_str(), r, area) && ArchiveHasMember(member, r);
  FreeRepositoryRecord(r);
  return found;
}

DAG One(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }

// A new writable archive in a scratch directory; libname is put back after.
struct ScratchArchive {
  TempDir dir;
  std::string path;
  DAG old = CurrentLibname();
  explicit ScratchArchive(const char *name) : path(dir.File(name)) {
    EXPECT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  }
  ~ScratchArchive() { refresh_libname(old != nullptr ? old : strinstall(dir.path.c_str()), 1); }
};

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

// The objects saved values refer to are written as members of their
// reference names; the object members nothing reaches any more are then
// collected, their bytes counted as waste.
TEST(SavelibWriter, PendingObjectsWrittenAndUnreachedOnesCollected) {
  ScratchArchive scratch("p.kla");
  const std::string &a = scratch.path;
  refresh_libname(strinstall(a.c_str()), 0);
  RepositoryRecord *record = FindRepository(a);
  ASSERT_NE(record, nullptr);
  const std::string h = "K7R0\n...";  // what the reference scan skips
  DAG object = naminstall("svw_object");
  DagOp(object, 1) = ImmediateInt(42);
  ClearHeaderFlag(object, kNameNotLookedUpBit);
  bool wrote = false;
  ASSERT_TRUE(ReadArchiveHeader(record));
  EXPECT_EQ(ErrorOf([&] {
              WriteArchiveMember(record, "root.k", h + "$:-1");
              WriteArchiveMember(record, ":-7.k", h + "stale object");
              DAG reference = GetObjectReferenceName(record, object);
              ASSERT_STREQ(DagText(reference), ":-1");
              AddPendingObject(record, reference);
              wrote = WritePendingObjects(record);
              EXPECT_EQ(record->pendingCount, 0);
              EXPECT_EQ(record->pendingObjects.at(reference), object);
            }),
            "<no error>");
  EXPECT_TRUE(wrote);
  ASSERT_NE(record->header, nullptr);
  EXPECT_EQ(record->header->wastedBytes, (uint32_t)(h.size() + 12));
  ASSERT_TRUE(CloseArchive(record));
  EXPECT_TRUE(HasMember(a, "root.k"));
  EXPECT_TRUE(HasMember(a, ":-1.k"));
  EXPECT_FALSE(HasMember(a, ":-7.k"));
  DagOp(object, 1) = nullptr;
}

// A local name among the saved values is written as a reference to an
// object of the archive (`c`, its text and ":-N"), the object left to be
// written; read back from the archive, the reference stands for one local
// name, loaded from the reference's member when first used. While the
// archive is locked for update its members are those written so far.
TEST(SavelibWriter, LocalNamesWrittenAsObjectReferences) {
  ScratchArchive scratch("r.kla");
  refresh_libname(strinstall(scratch.path.c_str()), 0);
  RepositoryRecord *record = FindRepository(scratch.path);
  ASSERT_NE(record, nullptr);
  DAG local = newLocalName("svw_local", ImmediateInt(5), EmptyExpseq);
  DAG holder = naminstall("svw_holder");
  DagOp(holder, 1) = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), local));
  ClearHeaderFlag(holder, kNameNotLookedUpBit);
  ASSERT_TRUE(ReadArchiveHeader(record));
  std::string text, object;
  EXPECT_EQ(ErrorOf([&] {
              text = DotKImageOf(holder, record);
              WriteArchiveMember(record, "svw_holder.k", text);
              EXPECT_TRUE(ArchiveHasMember("svw_holder.k", record));
              EXPECT_FALSE(ArchiveHasMember(":-1.k", record));
              DAG reference = FindReferenceName(record, ":-1");
              ASSERT_NE(reference, nullptr);
              EXPECT_EQ(GetNameValue(reference), local);
              EXPECT_EQ(record->pendingCount, 1);
              object = DotKImageOf(reference, record);
              EXPECT_TRUE(WritePendingObjects(record));
            }),
            "<no error>");
  ASSERT_TRUE(CloseArchive(record));
  EXPECT_NE(text.find("c*svw_local$:-1"), std::string::npos) << text;
  EXPECT_EQ(object.compare(0, 10, "K7R0\nI$:-1"), 0) << object;
  EXPECT_TRUE(HasMember(scratch.path, ":-1.k"));

  // A fresh reading: the tables are rebuilt from the members.
  ClearReferenceTables(record);
  DagOp(holder, 1) = nullptr;
  DAG first = nullptr, second = nullptr;
  EXPECT_EQ(ErrorOf([&] {
              ASSERT_EQ(LoadDotKMember("svw_holder.k", 1, record, nullptr, nullptr), 1);
              first = DagOp(DagOp(GetNameValue(holder), 1), 1);
              ASSERT_EQ(LoadDotKMember("svw_holder.k", 1, record, nullptr, nullptr), 1);
              second = DagOp(DagOp(GetNameValue(holder), 1), 1);
            }),
            "<no error>");
  ASSERT_TRUE(IsType(first, NAME));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, naminstall("svw_local"));
  EXPECT_TRUE(first[0] & kNameNotLookedUpBit);
  EXPECT_EQ(ErrorOf([&] { readstore(first, newhashtab(512), CurrentThreadState()); }), "<no error>");
  EXPECT_EQ(GetNameValue(first), ImmediateInt(5));
  DagOp(holder, 1) = nullptr;
}

// Saving a module tags each member with the module's name, after the
// attributes the member has.
TEST(SavelibWriter, ModuleMembersTaggedWithTheirModule) {
  ScratchArchive scratch("s.kla");
  const std::string &a = scratch.path;
  eval_test::Eval("svw_M := module() export g, h; g := 1; h := 2; end module;");
  DAG m = naminstall("svw_M");
  DAG module = GetNameValue(m);
  ASSERT_TRUE(IsType(module, MODULE));
  DAG g = MemberEntryName(DagOp(DagOp(module, kModuleExports), 1));
  DAG h = MemberEntryName(DagOp(DagOp(module, kModuleExports), 2));
  h[2] = (Word)naminstall("foo");
  DAG one = new3(DagTypeBits(EXPSEQ), m, strinstall(a.c_str()));
  for (int twice = 0; twice < 2; twice++)
    EXPECT_EQ(ErrorOf([&] { SavelibBuiltin(one, naminstall("savelib"), false, CurrentThreadState()); }),
              "<no error>");
  EXPECT_EQ(eval_test::Text((DAG)g[2]), "modulename = svw_M");
  EXPECT_EQ(eval_test::Text((DAG)h[2]), "foo, modulename = svw_M");
  EXPECT_TRUE(HasMember(a, "svw_M.k"));
  RepositoryRecord *record = FindRepository(a);
  ASSERT_NE(record, nullptr);
  const std::pair<DAG, bool> asked[] = {
      {m, true}, {strinstall("svw_M"), true}, {naminstall("svw_N"), false}, {ImmediateInt(3), false}};
  for (const auto &[name, held] : asked) EXPECT_EQ(ArchiveHasDotKMember(record, name), held);
  DagOp(m, 1) = nullptr;
}

}  // namespace
