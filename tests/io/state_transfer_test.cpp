// The restart that carries the front end's names across: the names it
// answers INTERFACE_SAVESTATE with that have values come back after the
// restart, the others stay unassigned, and no archive is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "library/repository.h"
#include "platform/platform.h"
#include "platform/workbook_library.h"
#include "../eval/statement_test_support.h"

namespace {

int saveStateCalls = 0;
std::string reply;

DAG FrontEnd(void *, DAG request) {
  if (strcmp(DagText(DagOp(request, 1)), "INTERFACE_SAVESTATE") != 0) return EmptyExpseq;
  saveStateCalls++;
  if (reply == "a,b") return new3(DagTypeBits(EXPSEQ), naminstall("a"), naminstall("b"));
  if (reply == "a") return naminstall("a");
  if (reply == "a,b,c")
    return new4(DagTypeBits(EXPSEQ), naminstall("a"), naminstall("b"), naminstall("c"));
  return EmptyExpseq;
}

DAG Value(const char *name) { return DagOp(naminstall(name), 1); }

class StateTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_state_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
    saveStateCalls = 0;
  }
  void TearDown() override {
    FrontEndSavesSessionState = 0;
    unsetenv("TMPDIR");
    rmdir(dir_.c_str());
  }
  bool DirectoryEmpty() { return system(("test -z \"$(ls -A " + dir_ + ")\"").c_str()) == 0; }
  int Restart() {
    _ThreadLocalData *state = CurrentThreadState();
    if (state->interfaceStackDepth == 0) PushInterfaceCallback(FrontEnd, nullptr, state);
    char message[100] = "";
    int ok = TransferSessionState(message, sizeof message);
    EXPECT_STREQ(message, "");
    return ok;
  }
  std::string dir_;
};

TEST_F(StateTransfer, NamesWithValuesComeBackAndNoArchiveRemains) {
  FrontEndSavesSessionState = 1;
  reply = "a,b";
  AssignFromKernel(naminstall("a"), ImmediateInt(5), nullptr);
  AssignFromKernel(naminstall("c"), ImmediateInt(6), nullptr);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(saveStateCalls, 1);
  EXPECT_EQ(Value("a"), ImmediateInt(5));
  DAG b = Value("b"), c = Value("c");
  EXPECT_TRUE(b == nullptr || b == naminstall("b"));
  EXPECT_TRUE(c == nullptr || c == naminstall("c"));
  EXPECT_TRUE(DirectoryEmpty());
}

TEST_F(StateTransfer, NothingIsAskedOrSavedWhenTheFrontEndKeepsNoNames) {
  reply = "a";
  AssignFromKernel(naminstall("a"), ImmediateInt(7), nullptr);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(saveStateCalls, 0);
  DAG a = Value("a");
  EXPECT_TRUE(a == nullptr || a == naminstall("a"));
  // An empty answer saves nothing either.
  FrontEndSavesSessionState = 1;
  reply = "";
  AssignFromKernel(naminstall("a"), ImmediateInt(7), nullptr);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(saveStateCalls, 1);
  a = Value("a");
  EXPECT_TRUE(a == nullptr || a == naminstall("a"));
  EXPECT_TRUE(DirectoryEmpty());
}

}  // namespace

namespace {

// Secure mode with no writable path: the restart's own archive is still
// written and read, and nothing else becomes writable by it.
TEST_F(StateTransfer, SecureModeAllowsOnlyTheRestartsOwnArchive) {
  FrontEndSavesSessionState = 1;
  reply = "a";
  AssignFromKernel(naminstall("a"), ImmediateInt(9), nullptr);
  SetSecureMode(1);
  // The library path stays readable, as the kernel's own files are under -z.
  char library[] = "/tmp/kovra_state_lib_XXXXXX";
  ASSERT_NE(mkdtemp(library), nullptr);
  AddSecureReadPath(library, 1);
  refresh_libname(strinstall(library), 0);
  std::string other = dir_ + "/other.txt";
  EXPECT_EQ(CheckWriteAccess(other.c_str()), 0);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(Value("a"), ImmediateInt(9));
  EXPECT_TRUE(DirectoryEmpty());
  SetSecureMode(1);
  EXPECT_EQ(CheckWriteAccess(other.c_str()), 0);
  SetSecureMode(0);
  rmdir(library);
}

}  // namespace

namespace {

// The names come back whatever the rebuilt session's libname is: one
// directory, several, or none.
TEST_F(StateTransfer, NamesComeBackBesideEveryShapeOfLibname) {
  std::string saved = LibraryPathText();
  char one[] = "/tmp/kovra_state_one_XXXXXX", two[] = "/tmp/kovra_state_two_XXXXXX";
  ASSERT_NE(mkdtemp(one), nullptr);
  ASSERT_NE(mkdtemp(two), nullptr);
  const std::string paths[] = {one, std::string(one) + "," + two, ""};
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    SetLibraryPathText(path.c_str());
    FrontEndSavesSessionState = 1;
    reply = "a";
    AssignFromKernel(naminstall("a"), ImmediateInt(11), nullptr);
    ASSERT_EQ(Restart(), 1);
    EXPECT_EQ(Value("a"), ImmediateInt(11));
    EXPECT_TRUE(DirectoryEmpty());
  }
  SetLibraryPathText(saved.c_str());
  FrontEndSavesSessionState = 0;
  ASSERT_EQ(Restart(), 1);
  rmdir(one);
  rmdir(two);
}

}  // namespace

namespace {

std::vector<void *> UnloadedAtRestart;
void RecordUnloadAtRestart(void *handle) { UnloadedAtRestart.push_back(handle); }

// A restart unloads the external libraries the session loaded, except those
// registered to outlive it, and starts a new generation of links once.
TEST_F(StateTransfer, ExternalLibrariesAreUnloadedUnlessKept) {
  int64_t before = LoadedLibraryCount();
  void *unkept = LoadExternalLibrary("libm.so.6", 0, nullptr);
  ASSERT_NE(unkept, nullptr);
  ASSERT_NE(LoadExternalLibrary("libdl.so.2", 1, nullptr), nullptr);
  EXPECT_EQ(LoadedLibraryCount(), before + 2);
  uint64_t generation = ExternalLibraryGeneration();
  AddLibraryUnloadListener(&RecordUnloadAtRestart);
  ASSERT_EQ(Restart(), 1);
  RemoveLibraryUnloadListener(&RecordUnloadAtRestart);
  EXPECT_EQ(LoadedLibraryCount(), before + 1);
  EXPECT_EQ(LibraryKeepFlag("libdl.so.2"), 1);
  EXPECT_EQ(UnloadedAtRestart, std::vector<void *>{unkept});
  EXPECT_EQ(ExternalLibraryGeneration(), generation + 1);
}

}  // namespace

namespace {

// A kernel serving a network front end (_KovraNet true) saves nothing, and
// the front end is not asked.
TEST_F(StateTransfer, NothingIsSavedForANetworkFrontEnd) {
  FrontEndSavesSessionState = 1;
  reply = "a";
  AssignFromKernel(naminstall("_KovraNet"), naminstall("true"), nullptr);
  AssignFromKernel(naminstall("a"), ImmediateInt(3), nullptr);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(saveStateCalls, 0);
  DAG a = Value("a");
  EXPECT_TRUE(a == nullptr || a == naminstall("a"));
  EXPECT_TRUE(DirectoryEmpty());
}

}  // namespace

namespace {

// The descriptors of this process open on the file.
int DescriptorsOn(const std::string &path) {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, size_t(len)) == path) n++;
  }
  closedir(d);
  return n;
}

// A restart has the workbook library close the files it holds open.
TEST_F(StateTransfer, WorkbookFilesAreClosed) {
  namespace folio = ZivarIorkbook::Kovra;
  char books[] = "/tmp/kovra_state_books_XXXXXX";
  ASSERT_NE(mkdtemp(books), nullptr);
  std::string path = std::string(books) + "/w.kovra";
  ASSERT_EQ(RunTrapped([&] { folio::karchCreate(&WorkbookServiceTable, path.c_str(), 40, 40, 40, nullptr, nullptr); }),
            0);
  ASSERT_EQ(RunTrapped([&] { folio::writeKovraName(&WorkbookServiceTable, path.c_str(), "a.k", "K7R0\n", 5); }), 0);
  EXPECT_GT(DescriptorsOn(path), 0);
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(DescriptorsOn(path), 0);
  unlink(path.c_str());
  rmdir(books);
}

}  // namespace

namespace {

// Rtables go through the restart's archive as .k records and come back with
// their datatype, storage, order, bounds, options and attributes, each entered
// in _rtable under the address handle that Array(%id = k) looks up.
using eval_test::Eval;
TEST_F(StateTransfer, RtablesComeBackThroughTheArchive) {
  // A first restart sets up the builtins the constructors need.
  ASSERT_EQ(Restart(), 1);
  FrontEndSavesSessionState = 1;
  reply = "a,b,c";
  ASSERT_EQ(Eval("a := rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]], datatype = integer[4], order = C_order): "
                 "b := Array(0..1, [x, y], readonly, attributes = [q]): "
                 "c := rtable(1..3, {2 = 5.5}, storage = sparse, datatype = float[8]): 0;"),
            "0");
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(Eval("a[2, 3], a[1, 1], rtable_options(a, datatype, order, subtype);"),
            "6, 1, integer[4], C_order, Array");
  EXPECT_EQ(Eval("b[0], b[1], lowerbound(b), rtable_options(b, readonly), attributes(b);"), "x, y, 0, true, q");
  EXPECT_EQ(Eval("c[2], c[3], rtable_options(c, storage, datatype);"), "5.5, 0., sparse, float[8]");
  EXPECT_EQ(Eval("evalb(_rtable[addressof(a)] = a), evalb(_rtable[addressof(b)] = b), "
                 "evalb(_rtable[addressof(c)] = c), evalb(Array(%id = addressof(b)) = b);"),
            "true, true, true, true");
  EXPECT_TRUE(DirectoryEmpty());
  FrontEndSavesSessionState = 0;
  ASSERT_EQ(Restart(), 1);
}

}  // namespace
