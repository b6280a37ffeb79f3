// Library routines reached by name from kernel code: routines read from the
// archives and plain .k files of libname, the limits and the memory of names
// found nowhere, the calls with their fall-backs and resolution of the value,
// members of library modules by module and member, and the names counted as
// the user's because no library holds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../eval/expression_eval_support.h"
#include "eval/execution.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/modules.h"

using namespace evaltest;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kovra_calls_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const std::string &name) const { return path + "/" + name; }
};

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(State());
}

// The .k text that assigns the value to the name; the name is left unassigned.
std::string DotK(const std::string &dir, const char *name, DAG value) {
  DAG n = N(name);
  DagOp(n, 1) = value;
  std::string file = dir + "/member.k";
  OpenSaveRepository(file.c_str(), n, nullptr);
  DagOp(n, 1) = nullptr;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(file.c_str());
  return bytes;
}

// An archive holding the members (name, value), each listed in the header.
void MakeArchive(const std::string &path, const std::vector<std::pair<const char *, DAG>> &members) {
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = NewRepositoryRecord(path);
  uint8_t area[kArchiveNameListBytes];
  ASSERT_TRUE(ClassifyArchiveFile(path.c_str(), r, area));
  InstallHeaderNames(r, area);
  std::string dir = path.substr(0, path.find_last_of('/'));
  ASSERT_TRUE(ReadArchiveHeader(r));
  std::string error = ErrorOf([&] {
    for (const auto &m : members) {
      WriteArchiveMember(r, std::string(m.first) + ".k", DotK(dir, m.first, m.second));
      AddHeaderName(r, m.first);
    }
  });
  ASSERT_EQ(error, "<no error>");
  ASSERT_TRUE(CloseArchive(r));
  FreeRepositoryRecord(r);
}

// libname set for one test and given back at its end.
struct LibnameScope {
  DAG old = CurrentLibname();
  explicit LibnameScope(DAG value) { refresh_libname(value, 0); }
  ~LibnameScope() {
    if (old != nullptr) refresh_libname(old, 1);
  }
};

TEST(LibraryRoutines, ReadFromArchivesAndPlainFilesWithinTheLimits) {
  TempDir dir, plain;
  MakeArchive(dir.File("r.kla"), {{"lcr/twice", P("proc(x) 2*x end proc")}});
  std::string text = DotK(plain.path, "lcr_plain", P("proc(x) x+100 end proc"));
  std::ofstream(plain.File("lcr_plain.k"), std::ios::binary) << text;
  LibnameScope scope(Seq({strinstall(dir.File("r.kla").c_str()), strinstall(plain.path.c_str())}));
  DAG twice = LookupLibraryRoutine("lcr/", "twice");
  ASSERT_EQ(twice, N("lcr/twice"));
  EXPECT_TRUE(IsType(DagOp(twice, 1), PROC));
  // A directory without a record is read for routines whatever readdotk says.
  EXPECT_EQ(LookupLibraryRoutine("", "lcr_plain"), N("lcr_plain"));
  // Found nowhere: remembered, so that a file saved later is not read until
  // libname changes.
  EXPECT_EQ(LookupLibraryRoutine("", "lcr_later"), EmptyExpseq);
  EXPECT_EQ(N("lcr_later")[0] & kNameNotLookedUpBit, 0u);
  std::ofstream(plain.File("lcr_later.k"), std::ios::binary) << DotK(plain.path, "lcr_later", I(5));
  EXPECT_EQ(LookupLibraryRoutine("", "lcr_later"), EmptyExpseq);
  refresh_libname(CurrentLibname(), 0);
  EXPECT_EQ(LookupLibraryRoutine("", "lcr_later"), N("lcr_later"));
  // 322 characters together at most; longer ones are never searched nor installed.
  std::string prefix(200, 'p'), name(123, 'n');
  EXPECT_EQ(LookupLibraryRoutine(prefix.c_str(), name.c_str()), EmptyExpseq);
  EXPECT_FALSE(Found(FindName((prefix + name).c_str())));
}

TEST(LibraryRoutines, CallsFallBackResolveAndAnswerPlainValues) {
  TempDir dir;
  DAG applier = eval(P("module() export ModuleApply; ModuleApply := proc(x) x - 1 end proc; end module"), nullptr,
                     State());
  ASSERT_TRUE(IsType(applier, MODULE));
  MakeArchive(dir.File("c.kla"), {{"lcc/plus", P("proc(x, y) x + y end proc")}, {"lcc/seven", I(7)}});
  LibnameScope scope(strinstall(dir.File("c.kla").c_str()));
  DagOp(N("lcc/apply"), 1) = applier;
  ClearHeaderFlag(N("lcc/apply"), kNameNotLookedUpBit);
  struct Case {
    const char *name;
    DAG args;
    const char *expected;
  };
  const Case cases[] = {
      {"plus", Seq({I(2), I(3)}), "5"},
      {"%plus", Seq({I(4), I(3)}), "7"},  // %plus is absent: plus answers
      {"seven", Seq({I(1)}), "7"},        // no procedure: the value itself
      {"apply", Seq({I(10)}), "9"},       // a module stands for its ModuleApply
  };
  for (const Case &c : cases) {
    DAG r = nullptr;
    EXPECT_EQ(ErrorOf([&] { r = CallLibraryProc(c.name, nullptr, "lcc/", c.args, "lcc"); }), "<no error>") << c.name;
    EXPECT_EQ(Show(r), c.expected) << c.name;
  }
  EXPECT_EQ(ErrorOf([&] { CallLibraryProc("absent", nullptr, "lcc/", Seq({}), "lcc"); }),
            "lcc: attempt to call lcc/absent failed; function does not exist");
  DAG notAName = new3(DagTypeBits(TABLEREF), I(3), Seq({I(1)}));
  EXPECT_EQ(ErrorOf([&] { CallLibraryProc(nullptr, notAName, "", Seq({}), "lcc"); }),
            "name expected for external function");
  DagOp(N("lcc/apply"), 1) = nullptr;
}

TEST(LibraryRoutines, SystemFunctionsByModuleAndMember) {
  DAG tools = eval(P("module() export inc, Inner; inc := proc(x) x + 1 end proc; "
                     "Inner := module() export dbl; dbl := proc(x) 2*x end proc; end module; end module"),
                   nullptr, State());
  ASSERT_TRUE(IsType(tools, MODULE));
  DAG m = N("lcs_Tools");
  DagOp(m, 1) = tools;
  ClearHeaderFlag(m, kNameNotLookedUpBit);
  DAG r = nullptr;
  EXPECT_EQ(ErrorOf([&] { r = LookupSystemFunction("lcs_Tools", "inc", Seq({I(4)})); }), "<no error>");
  EXPECT_EQ(Show(r), "5");
  const char *path[] = {"lcs_Tools", "Inner", "dbl"};
  EXPECT_EQ(ErrorOf([&] { r = CallSystemFunctionPath(3, path, Seq({I(4)})); }), "<no error>");
  EXPECT_EQ(Show(r), "8");
  struct Failure {
    std::function<void()> call;
    const char *message;
  };
  const char *missingPath[] = {"lcs_Tools", "Inner", "none"};
  const Failure failures[] = {
      {[] { FindSystemFunction("lcs_Tools", "none", nullptr); }, "lcs_Tools:-none: missing system function"},
      {[] { FindSystemFunction("lcs_Absent", "inc", nullptr); }, "lcs_Absent:-inc: missing system function"},
      {[&] { CallSystemFunctionPath(3, missingPath, Seq({})); }, "lcs_Tools:-Inner:-none: missing system function"},
      {[&] { CallSystemFunctionPath(1, path, Seq({})); }, "lcs_Tools: missing system function"},
      {[&] { CallSystemFunctionPath(0, path, Seq({})); }, "missing system function"},
  };
  for (const Failure &f : failures) EXPECT_EQ(ErrorOf(f.call), f.message);
  DagOp(m, 1) = nullptr;
}

TEST(LibraryRoutines, UserNamesAreThoseNoLibraryHolds) {
  TempDir dir;
  MakeArchive(dir.File("u.kla"), {{"lcu_saved", I(1)}});
  LibnameScope scope(strinstall(dir.File("u.kla").c_str()));
  struct Case {
    const char *name;
    int skipSlash;
    bool outside;
  };
  const Case cases[] = {
      {"lcu_saved", 0, false}, {"lcu_mine", 0, true}, {"sin", 0, false},
      {"lcu/mine", 1, false},  {"lcu/mine", 0, true}, {"_lcu", 1, false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsNameOutsideLibrary(N(c.name), c.skipSlash), c.outside) << c.name;
}

// A name saved under a reference whose attributes name no repository path is
// left as it was: still to be looked up.
TEST(LibraryRoutines, ReferenceWithoutAPathLeavesTheNameToBeLookedUp) {
  DAG reference = N(":-77");
  DagOp(reference, 2) = I(3);
  DAG name = N("lcref_member");
  DagOp(name, 2) = reference;
  SetHeaderFlag(name, kNameNotLookedUpBit);
  EXPECT_EQ(ErrorOf([&] { readstore(name, nullptr, State()); }), "<no error>");
  EXPECT_NE(name[0] & kNameNotLookedUpBit, 0u);
  EXPECT_EQ(DagOp(name, 2), reference);
  DagOp(name, 2) = EmptyExpseq;
  ClearHeaderFlag(name, kNameNotLookedUpBit);
}

// karch read of a module detaches its members from the references they were
// loaded through, so that they are loaded again.
TEST(LibraryRoutines, KarchReadOfAModuleForgetsItsMemberReferences) {
  TempDir dir;
  std::string path = dir.File("m.kla");
  MakeArchive(path, {{"lck_M", I(5)}});
  RepositoryRecord *record = OpenRepository(path.c_str(), 1);
  ASSERT_NE(record, nullptr);
  DAG module = eval(P("module() export a; a := 1; end module"), nullptr, State());
  ASSERT_TRUE(IsType(module, MODULE));
  DAG m = N("lck_M");
  DagOp(m, 1) = module;
  DAG member = LookupModuleMember(module, N("a"));
  ASSERT_NE(member, nullptr);
  DAG reference = newLocalName(":-9", nullptr, EmptyExpseq);
  RegisterObjectReference(record, reference, member);
  ASSERT_EQ(FindObjectReference(record, member), reference);
  DAG args = Seq({N("read"), strinstall(path.c_str()), m});
  DAG answer = nullptr;
  EXPECT_EQ(ErrorOf([&] { answer = DispatchKarch(args, 1); }), "<no error>");
  EXPECT_EQ(Show(answer), "[[5, \"" + path + "\"]]");
  EXPECT_EQ(FindObjectReference(record, member), nullptr);
  EXPECT_EQ(FindReferenceName(record, ":-9"), nullptr);
  EXPECT_NE(member[0] & kNameNotLookedUpBit, 0u);
  EXPECT_EQ(DagOp(member, 2), EmptyExpseq);
  DagOp(m, 1) = nullptr;
}

}  // namespace
