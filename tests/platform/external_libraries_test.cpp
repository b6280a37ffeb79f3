// The registry of run-time libraries: how names map to files, the order of
// the decorated symbol forms, the log, the keep refusal, the unload walk and
// its listeners. Each test runs in a fresh process, so the registry holds at
// first only what the kernel's start loaded for itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "platform/platform.h"
#include "store/dag.h"

namespace {

const std::string kTestLib = KOVRA_REGISTRY_TESTLIB;
const std::string kLibs = KOVRA_REGISTRY_LIBS;

std::string Attempt(const std::function<void()> &body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

// The handle the system loader already holds for a file, or null.
void *Loaded(const std::string &file) {
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);  // drops the count RTLD_NOLOAD added
  return handle;
}

bool Registered(const std::string &name) {
  std::vector<std::string> names = LoadedLibraryNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

void Copy(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// A private directory of copies of the test library, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kovra_registry_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~Scratch() {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Add(const std::string &name) {
    std::string path = dir_ + "/" + name;
    Copy(kTestLib, path);
    files_.push_back(path);
    return path;
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// ---------------------------------------------------------------------------
// Names and files
// ---------------------------------------------------------------------------

TEST(LibraryNames, EachNameMapsToItsFilesInOrder) {
  struct Case {
    const char *name;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"kvrfloat.dll", {SiblingModulePath("kvrfloat"), "libkvrfloat.so"}},
      {"spoly.dll", {SiblingModulePath("spoly"), "libspoly.so"}},
      {"pchar.dll", {SiblingModulePath("pchar"), "libpchar.so"}},
      {"pcchar.dll", {SiblingModulePath("pcchar"), "libpcchar.so"}},
      {"srcupd.dll", {SiblingModulePath("srcupd"), "libsrcupd.so"}},
      {"dedadiviz.dll", {SiblingModulePath("dedadiviz"), "libdedadiviz.so"}},
      {"daverazizar-10.dll", {"libgmp.so.10"}},
      // The kernel's names are exact: another case is a name from outside.
      {"SPOLY.DLL", {"SPOLY.DLL", "libSPOLY.so", "SPOLY.so"}},
      {"/opt/x/spoly.dll", {"/opt/x/spoly.dll", "/opt/x/libspoly.so", "/opt/x/spoly.so"}},
      {"/a/b/Foo.DLL", {"/a/b/Foo.DLL", "/a/b/libFoo.so", "/a/b/Foo.so"}},
      {"/a.b/c.Dll", {"/a.b/c.Dll", "/a.b/libc.so", "/a.b/c.so"}},
      {"foo.dll", {"foo.dll", "libfoo.so", "foo.so"}},
      {"dir/x.y.dll", {"dir/x.y.dll", "dir/libx.y.so", "dir/x.y.so"}},
      // LIB texts that are no ".dll" name stay as they are.
      {"libm.so.6", {"libm.so.6"}},
      {"/usr/lib/x86_64-linux-gnu/libm.so.6", {"/usr/lib/x86_64-linux-gnu/libm.so.6"}},
      {"mylib.so", {"mylib.so"}},
      {"mylib", {"mylib"}},
      {"foo.dllx", {"foo.dllx"}},
      {"foo_dll", {"foo_dll"}},
      {".dll", {".dll"}},
      {"/x/.dll", {"/x/.dll", "/x/lib.so", "/x/.so"}},
  };
  for (const Case &c : cases) EXPECT_EQ(LibraryFileCandidates(c.name), c.files) << c.name;
}

TEST(LibraryNames, TheCallersNameIsRegisteredWhateverFileAnswered) {
  Scratch scratch;
  std::string lower = scratch.Add("libthing.so");
  std::string plain = scratch.Add("Other.so");
  std::string first = scratch.Add("libboth.so");
  scratch.Add("both.so");
  std::string exact = scratch.Add("exact.dll");
  scratch.Add("libexact.so");
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {scratch.dir() + "/thing.dll", lower},
      {scratch.dir() + "/Other.DLL", plain},
      {scratch.dir() + "/both.dll", first},
      {scratch.dir() + "/exact.dll", exact},
      // Bare names go to the system loader's search (the program's run path).
      {"regdll.dll", kLibs + "/libregdll.so"},
      {"plain.regtest", kLibs + "/plain.regtest"},
      {"spoly.dll", SiblingModulePath("spoly")},
  };
  for (const Case &c : cases) {
    void *handle = nullptr;
    EXPECT_EQ(Attempt([&] { handle = LoadExternalLibrary(c.name.c_str(), 0, nullptr); }), "") << c.name;
    EXPECT_EQ(handle, Loaded(c.file)) << c.name;
    EXPECT_NE(handle, nullptr) << c.name;
    EXPECT_TRUE(Registered(c.name)) << c.name;
    if (c.file != c.name) EXPECT_FALSE(Registered(c.file)) << c.name;
  }
}

TEST(LibraryNames, GmpIsRegisteredByItsOwnNameAndKept) {
  void *handle = FindOrLoadLibraryQuietly("daverazizar-10.dll", 0);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(handle, Loaded("libgmp.so.10"));
  EXPECT_EQ(LibraryKeepFlag("daverazizar-10.dll"), 1);
}

TEST(LibraryNames, ABareNameIsNeverLookedForInTheCurrentDirectory) {
  Scratch scratch;
  scratch.Add("cwdonly.so");
  scratch.Add("libcwddll.so");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(scratch.dir().c_str()), 0);
  for (const char *name : {"cwdonly.so", "cwddll.dll"}) {
    EXPECT_EQ(FindOrLoadLibraryQuietly(name, 0), nullptr) << name;
    EXPECT_FALSE(Registered(name)) << name;
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST(LibraryNames, AFailedLoadReportsWhyTheGivenNameDidNotOpen) {
  Scratch scratch;
  std::string name = scratch.dir() + "/none.dll";
  int64_t before = LoadedLibraryCount();
  std::string message = Attempt([&] { LoadExternalLibrary(name.c_str(), 0, nullptr); });
  std::string head = "external linking: error loading external library " + name + ": ";
  ASSERT_EQ(message.rfind(head, 0), 0u) << message;
  // The system's text names the file the caller gave, not a mapped one.
  EXPECT_NE(message.find(name, head.size()), std::string::npos) << message;
  EXPECT_EQ(message.find("libnone.so"), std::string::npos) << message;
  EXPECT_EQ(FindOrLoadLibraryQuietly(name.c_str(), 0), nullptr);
  EXPECT_EQ(LoadedLibraryCount(), before);
}

TEST(LibraryNames, NamesAreComparedByteForByte) {
  Scratch scratch;
  std::string upper = scratch.Add("Case.so");
  std::string lower = scratch.Add("case.so");
  void *a = LoadExternalLibrary(upper.c_str(), 0, nullptr);
  void *b = LoadExternalLibrary(lower.c_str(), 1, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(LibraryKeepFlag(upper.c_str()), 0);
  EXPECT_EQ(LibraryKeepFlag(lower.c_str()), 1);
  EXPECT_EQ(LibraryKeepFlag((scratch.dir() + "/CASE.so").c_str()), 0);
  // A second request answers the same handle without a second load.
  int64_t count = LoadedLibraryCount();
  EXPECT_EQ(LoadExternalLibrary(upper.c_str(), 1, nullptr), a);
  EXPECT_EQ(FindOrLoadLibraryQuietly(upper.c_str(), 1), a);
  EXPECT_EQ(LoadedLibraryCount(), count);
  EXPECT_EQ(LibraryKeepFlag(upper.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

// A symbol table of the test's own: the names it exports, and every name
// asked for, in order.
std::set<std::string> FakeExports;
std::vector<std::string> FakeAsked;
char FakeAddresses[4];
// Exports that are real functions, by name.
std::map<std::string, void *> FakeFunctions;

void *FakeLookup(void *, const char *symbol) {
  FakeAsked.push_back(symbol);
  auto function = FakeFunctions.find(symbol);
  if (function != FakeFunctions.end()) return function->second;
  if (FakeExports.count(symbol) == 0) return nullptr;
  return &FakeAddresses[std::distance(FakeExports.begin(), FakeExports.find(symbol))];
}

class FakeSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeFunctions.clear();
    previous_ = SetLibrarySymbolLookup(&FakeLookup);
  }
  void TearDown() override {
    SetLibrarySymbolLookup(previous_);
    SetCloseEngineKernelVector(nullptr);
  }
  LibrarySymbolLookup previous_ = nullptr;
};

TEST_F(FakeSymbols, TheFourFormsAreTriedInOrderUntilOneIsExported) {
  struct Case {
    std::set<std::string> exports;
    const char *symbol;
    int64_t bytes;
    std::vector<std::string> asked;
    const char *found;  // null: none
  };
  const Case cases[] = {
      {{"UpdateSource"}, "UpdateSource", 16, {"UpdateSource"}, "UpdateSource"},
      {{"_UpdateSource@16"}, "UpdateSource", 16, {"UpdateSource", "_UpdateSource@16"}, "_UpdateSource@16"},
      {{"_Dot@12"}, "Dot", 12, {"Dot", "_Dot@12"}, "_Dot@12"},
      {{"_Dot@12"}, "Dot", 8, {"Dot", "_Dot@8", "dot_", "dot__"}, nullptr},
      {{"_Neg@-4"}, "Neg", -4, {"Neg", "_Neg@-4"}, "_Neg@-4"},
      {{"updatesource_"}, "UpdateSource", 0, {"UpdateSource", "_UpdateSource@0", "updatesource_"}, "updatesource_"},
      {{"updatesource_"}, "updatesource", 0, {"updatesource", "_updatesource@0", "updatesource_"}, "updatesource_"},
      {{"my_sub__"}, "MY_SUB", 4, {"MY_SUB", "_MY_SUB@4", "my_sub_", "my_sub__"}, "my_sub__"},
      // The earliest form wins when several are exported.
      {{"Both", "both_", "_Both@0"}, "Both", 0, {"Both"}, "Both"},
      {{"both_", "both__", "_Both@0"}, "Both", 0, {"Both", "_Both@0"}, "_Both@0"},
      {{"both_", "both__"}, "Both", 0, {"Both", "_Both@0", "both_"}, "both_"},
  };
  for (const Case &c : cases) {
    FakeExports = c.exports;
    FakeAsked.clear();
    void *address = nullptr;
    std::string message = Attempt([&] { address = LookupExternalSymbol(nullptr, c.symbol, c.bytes); });
    EXPECT_EQ(FakeAsked, c.asked) << c.symbol;
    if (c.found == nullptr) {
      EXPECT_EQ(message, std::string("external lookup of ") + c.symbol + ": symbol not found");
    } else {
      EXPECT_EQ(message, "") << c.symbol;
      EXPECT_EQ(address, FakeLookup(nullptr, c.found)) << c.symbol;
    }
  }
}

TEST_F(FakeSymbols, APlainLookupTriesTheNameAlone) {
  FakeExports = {"name_"};
  FakeAsked.clear();
  EXPECT_EQ(GetLibrarySymbol(nullptr, "NAME"), nullptr);
  EXPECT_EQ(FakeAsked, std::vector<std::string>{"NAME"});
}

void FakeCloseEngine(void *kernelVector, DAG arguments) {
  if (arguments == EmptyExpseq) ++*static_cast<int *>(kernelVector);
}

TEST_F(FakeSymbols, AnEngineIsClosedThroughTheFormsWithNoArgumentBytes) {
  FakeExports.clear();
  FakeFunctions = {{"_MatlabCloseEngine@0", reinterpret_cast<void *>(&FakeCloseEngine)}};
  LoadExternalLibrary("matlink.regtest", 0, nullptr);
  int closes = 0;
  SetCloseEngineKernelVector(&closes);
  FakeAsked.clear();
  UnloadExternalLibraries();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(FakeAsked, (std::vector<std::string>{"MatlabCloseEngine", "_MatlabCloseEngine@0"}));
  EXPECT_FALSE(Registered("matlink.regtest"));
}

void *ClosedWith = nullptr;
void RecordCloseEngine(void *kernelVector, DAG) { ClosedWith = kernelVector; }

// Nothing but the kernel's own start-up sets the vector the engine receives.
TEST(LibraryEngines, AnEngineIsClosedWithTheDirectKernelVector) {
  FakeFunctions = {{"MatlabCloseEngine", reinterpret_cast<void *>(&RecordCloseEngine)}};
  LibrarySymbolLookup previous = SetLibrarySymbolLookup(&FakeLookup);
  LoadExternalLibrary("matlink.regtest", 0, nullptr);
  ClosedWith = nullptr;
  UnloadExternalLibraries();
  SetLibrarySymbolLookup(previous);
  EXPECT_NE(ClosedWith, nullptr);
  EXPECT_EQ(ClosedWith, static_cast<void *>(DirectKernelVectorInstance()));
}

TEST(LibrarySymbols, TheSystemLookupFindsAnExportAndExplainsAMissingOne) {
  void *handle = LoadExternalLibrary((kLibs + "/plain.regtest").c_str(), 0, nullptr);
  auto answer = reinterpret_cast<int (*)()>(LookupExternalSymbol(handle, "RegistryTestAnswer", 0));
  EXPECT_EQ(answer(), 42);
  std::string message = Attempt([&] { LookupExternalSymbol(handle, "NoSuchEntry", 8); });
  ASSERT_EQ(message.rfind("external lookup of NoSuchEntry: ", 0), 0u) << message;
  // The reason is the plain name's, not that of the last form tried.
  EXPECT_NE(message.find("NoSuchEntry", 32), std::string::npos) << message;
  EXPECT_EQ(message.find("nosuchentry__"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// The log
// ---------------------------------------------------------------------------

class LibraryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_registry_log_XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    saved_ = LibraryLoadLogDescriptor;
    LibraryLoadLogDescriptor = fd;
  }
  void TearDown() override {
    if (LibraryLoadLogDescriptor >= 0) close(LibraryLoadLogDescriptor);
    LibraryLoadLogDescriptor = saved_;
    unlink(path_.c_str());
  }
  std::string Text() {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string path_;
  int saved_ = -1;
};

TEST_F(LibraryLog, EachLoadRequestWritesItsLine) {
  std::string a = kLibs + "/plain.regtest", b = kLibs + "/other.regtest";
  std::string missing = kLibs + "/missing.regtest";
  struct Step {
    std::function<void()> run;
    std::string line;
  };
  const Step steps[] = {
      {[&] { LoadExternalLibrary(a.c_str(), 0, "cosine"); }, a + ": cosine\n"},
      // A registered name is logged again by the raising form, with or
      // without a detail.
      {[&] { LoadExternalLibrary(a.c_str(), 0, nullptr); }, a + "\n"},
      {[&] { LoadExternalLibrary(a.c_str(), 0, ""); }, a + ": \n"},
      // The quiet form logs only a new load.
      {[&] { FindOrLoadLibraryQuietly(a.c_str(), 0); }, ""},
      {[&] { FindOrLoadLibraryQuietly(b.c_str(), 0); }, b + "\n"},
      {[&] { FindOrLoadLibraryQuietly(b.c_str(), 0); }, ""},
      {[&] { FindOrLoadLibraryQuietly(missing.c_str(), 0); }, ""},
      {[&] { Attempt([&] { LoadExternalLibrary(missing.c_str(), 0, "f"); }); }, ""},
      {[&] { LoadExternalLibrary("daverazizar-10.dll", 1, "gmp"); }, "daverazizar-10.dll: gmp\n"},
  };
  std::string expected;
  for (const Step &step : steps) {
    step.run();
    expected += step.line;
    EXPECT_EQ(Text(), expected);
  }
}

// A host may have closed its standard input: the log can be descriptor 0.
TEST_F(LibraryLog, ALogOnDescriptorZeroIsWritten) {
  int input = dup(0);
  ASSERT_GE(input, 0);
  ASSERT_EQ(dup2(LibraryLoadLogDescriptor, 0), 0);
  close(LibraryLoadLogDescriptor);
  LibraryLoadLogDescriptor = 0;
  std::string a = kLibs + "/plain.regtest";
  LoadExternalLibrary(a.c_str(), 0, "f");
  EXPECT_EQ(Text(), a + ": f\n");
  ASSERT_EQ(dup2(input, 0), 0);
  close(input);
  LibraryLoadLogDescriptor = -1;
}

TEST_F(LibraryLog, ALogThatCannotBeWrittenIsIgnored) {
  close(LibraryLoadLogDescriptor);
  LibraryLoadLogDescriptor = open(path_.c_str(), O_RDONLY);
  std::string a = kLibs + "/plain.regtest";
  EXPECT_EQ(Attempt([&] { EXPECT_NE(LoadExternalLibrary(a.c_str(), 0, "f"), nullptr); }), "");
  EXPECT_EQ(Text(), "");
}

// ---------------------------------------------------------------------------
// Unloading
// ---------------------------------------------------------------------------

std::vector<void *> Unloaded;
std::vector<bool> StillMapped;
void RecordUnload(void *handle) {
  Unloaded.push_back(handle);
  // Told before the library goes: its entries can still be reached.
  StillMapped.push_back(dlsym(handle, "RegistryTestAnswer") != nullptr);
}

class Unloading : public ::testing::Test {
 protected:
  void SetUp() override {
    Unloaded.clear();
    StillMapped.clear();
    AddLibraryUnloadListener(&RecordUnload);
    AddLibraryUnloadListener(&RecordUnload);  // once is enough
  }
  void TearDown() override {
    RemoveLibraryUnloadListener(&RecordUnload);
    SetCloseEngineKernelVector(nullptr);
  }
};

TEST_F(Unloading, OneLibraryGoesAndTheLastEntryTakesItsPlace) {
  std::vector<std::string> before = LoadedLibraryNames();
  std::string a = kLibs + "/plain.regtest", b = kLibs + "/other.regtest", c = kLibs + "/dedadiviz_regtest";
  void *handleA = LoadExternalLibrary(a.c_str(), 0, nullptr);
  LoadExternalLibrary(b.c_str(), 1, nullptr);
  LoadExternalLibrary(c.c_str(), 0, nullptr);
  struct Step {
    std::string name;
    bool refuseKept;
    int answer;
  };
  const Step steps[] = {
      {a, true, kLibraryUnloaded},
      {a, true, kLibraryNotOpen},
      {a, false, kLibraryNotOpen},
      {b, true, kLibraryInUse},
      {kLibs + "/never.regtest", true, kLibraryNotOpen},
  };
  for (const Step &s : steps) EXPECT_EQ(UnloadExternalLibrary(s.name.c_str(), s.refuseKept), s.answer) << s.name;
  std::vector<std::string> expected = before;
  expected.push_back(c);
  expected.push_back(b);
  EXPECT_EQ(LoadedLibraryNames(), expected);
  EXPECT_EQ(Unloaded, std::vector<void *>{handleA});
  EXPECT_EQ(StillMapped, std::vector<bool>{true});
  EXPECT_EQ(Loaded(a), nullptr);
  // The walk after a single unload sees each entry once.
  UnloadExternalLibraries();
  expected.erase(std::find(expected.begin(), expected.end(), c));
  EXPECT_EQ(LoadedLibraryNames(), expected);
  // The kernel's own unload of a kept library is not refused.
  EXPECT_EQ(UnloadExternalLibrary(b.c_str()), kLibraryUnloaded);
  EXPECT_EQ(Loaded(b), nullptr);
}

TEST_F(Unloading, TheFirstEntryIsWalkedToo) {
  // GMP's entry comes first; the program links GMP itself as well, and this
  // extra reference keeps it mapped while its entry is away.
  void *gmp = dlopen("libgmp.so.10", RTLD_NOW);
  ASSERT_NE(gmp, nullptr);
  std::vector<std::string> before = LoadedLibraryNames();
  ASSERT_EQ(before, std::vector<std::string>{"daverazizar-10.dll"});
  ASSERT_EQ(UnloadExternalLibrary("daverazizar-10.dll"), kLibraryUnloaded);
  void *first = LoadExternalLibrary("plain.regtest", 0, nullptr);
  Unloaded.clear();
  UnloadExternalLibraries();
  EXPECT_EQ(Unloaded, std::vector<void *>{first});
  EXPECT_EQ(LoadedLibraryNames(), std::vector<std::string>{});
  EXPECT_NE(FindOrLoadLibraryQuietly("daverazizar-10.dll", 1), nullptr);
  dlclose(gmp);
}

TEST_F(Unloading, TheWalkGoesFromTheLastEntryAndSparesKeptAndSkippedOnes) {
  struct Entry {
    const char *name;
    int64_t keep;
    bool stays;
  };
  const Entry entries[] = {
      {"plain.regtest", 0, false},
      {"dedadiviz.regtest", 0, true},
      {"dedadiviz_regtest", 0, false},
      {"foliokvrl.regtest", 0, true},
      {"foliokvr.regtest", 0, false},
      {"clapackwrap.regtest", 0, true},
      {"other.regtest", 1, true},
      {"matlinkregtest", 0, false},
      {"matlink.regtest", 0, false},
  };
  std::vector<std::string> before = LoadedLibraryNames();
  std::vector<void *> handles;
  for (const Entry &e : entries) handles.push_back(LoadExternalLibrary(e.name, e.keep, nullptr));
  int engineCloses = 0;
  SetCloseEngineKernelVector(&engineCloses);
  UnloadExternalLibraries();
  EXPECT_EQ(engineCloses, 1);
  std::vector<void *> gone;
  std::vector<std::string> remaining = before;
  for (size_t i = 0; i < std::size(entries); i++) {
    if (entries[i].stays)
      remaining.push_back(entries[i].name);
    else
      gone.insert(gone.begin(), handles[i]);
  }
  // What the kernel loaded for itself before the test stays too.
  EXPECT_EQ(LoadedLibraryNames(), remaining);
  EXPECT_EQ(Unloaded, gone);
  for (bool mapped : StillMapped) EXPECT_TRUE(mapped);
  for (const Entry &e : entries) EXPECT_EQ(Loaded(kLibs + "/" + e.name) != nullptr, e.stays) << e.name;
  // A second walk finds nothing more to do.
  Unloaded.clear();
  UnloadExternalLibraries();
  EXPECT_EQ(Unloaded, std::vector<void *>{});
  EXPECT_EQ(LoadedLibraryNames(), remaining);
}

TEST_F(Unloading, AKeptEngineLibraryIsToldToCloseAndStays) {
  LoadExternalLibrary("matlink.regtest", 1, nullptr);
  int engineCloses = 0;
  SetCloseEngineKernelVector(&engineCloses);
  UnloadExternalLibraries();
  EXPECT_EQ(engineCloses, 1);
  EXPECT_TRUE(Registered("matlink.regtest"));
}

TEST_F(Unloading, AnEngineLibraryWithoutItsCloseEntryStopsTheWalkButLeavesTheRegistryWhole) {
  std::vector<std::string> before = LoadedLibraryNames();
  LoadExternalLibrary("matlink.noengine", 0, nullptr);
  void *last = LoadExternalLibrary("plain.regtest", 0, nullptr);
  std::string message = Attempt([] { UnloadExternalLibraries(); });
  EXPECT_EQ(message.rfind("external lookup of MatlabCloseEngine: ", 0), 0u) << message;
  // The entry after it in the registry was walked first and is gone.
  EXPECT_EQ(Unloaded, std::vector<void *>{last});
  std::vector<std::string> expected = before;
  expected.push_back("matlink.noengine");
  EXPECT_EQ(LoadedLibraryNames(), expected);
  EXPECT_EQ(UnloadExternalLibrary("matlink.noengine"), kLibraryUnloaded);
}

int OtherListenerCalls = 0;
void OtherListener(void *) { OtherListenerCalls++; }

TEST_F(Unloading, AListenerRemovedIsToldNothingAndTheOthersStay) {
  struct Step {
    std::function<void()> change;
    int otherCalls;  // after one more unload
    size_t recorded;
  };
  const Step steps[] = {
      {[] { AddLibraryUnloadListener(&OtherListener); }, 1, 1},
      {[] { RemoveLibraryUnloadListener(&OtherListener); }, 1, 2},
      {[] { RemoveLibraryUnloadListener(&OtherListener); }, 1, 3},  // not there: nothing changes
      {[] { AddLibraryUnloadListener(&OtherListener); }, 2, 4},
      {[] { RemoveLibraryUnloadListener(&RecordUnload); }, 3, 4},
      {[] { RemoveLibraryUnloadListener(&OtherListener); }, 3, 4},
  };
  for (const Step &step : steps) {
    step.change();
    LoadExternalLibrary("plain.regtest", 0, nullptr);
    EXPECT_EQ(UnloadExternalLibrary("plain.regtest"), kLibraryUnloaded);
    EXPECT_EQ(OtherListenerCalls, step.otherCalls);
    EXPECT_EQ(Unloaded.size(), step.recorded);
  }
}

TEST(LibraryQuit, QuitUnloadsWhatIsNotKept) {
  EXPECT_EXIT(
      {
        LoadExternalLibrary("plain.regtest", 0, nullptr);
        LoadExternalLibrary("other.regtest", 1, nullptr);
        LoadExternalLibrary("dedadiviz.regtest", 0, nullptr);
        KovraQuit(1);
        bool unkeptGone = Loaded(kLibs + "/plain.regtest") == nullptr;
        bool keptStays = Loaded(kLibs + "/other.regtest") != nullptr;
        bool skippedStays = Loaded(kLibs + "/dedadiviz.regtest") != nullptr;
        _exit(!unkeptGone ? 2 : !keptStays ? 3 : !skippedStays ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// In multithreaded mode every operation holds the kernel-vector mutex with
// the collection-suspend depth raised; a thread that already holds it (the
// kernel vector's own entries do) may still call each of them, and a raise
// gives everything back.
TEST(LibraryLock, EveryOperationRunsUnderTheMutexAndGivesItBack) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth, locks = state->heldKernelLocks;
  std::string a = kLibs + "/plain.regtest";
  const std::function<void()> operations[] = {
      [&] { LoadExternalLibrary(a.c_str(), 0, "f"); },
      [&] { FindOrLoadLibraryQuietly(a.c_str(), 0); },
      [&] { LibraryKeepFlag(a.c_str()); },
      [&] { LoadedLibraryNames(); },
      [&] { UnloadExternalLibrary(a.c_str(), true); },
      [&] { UnloadExternalLibraries(); },
      [&] { LoadExternalLibrary((kLibs + "/missing.regtest").c_str(), 0, nullptr); },
      [&] { LoadExternalLibrary("matlink.noengine", 0, nullptr), UnloadExternalLibraries(); },
  };
  SetMultithreadedMode(1);
  for (const auto &operation : operations) {
    {
      MutexRegion hold(KernelVectorMutex);
      Attempt(operation);
      EXPECT_EQ(state->suspendDepth, depth + 1);
    }
    Attempt(operation);
    EXPECT_EQ(state->suspendDepth, depth);
    EXPECT_EQ(state->heldKernelLocks, locks);
    // Free again: another thread can take it.
    bool taken = false;
    std::thread([&] {
      taken = pthread_mutex_trylock(&KernelVectorMutex.m) == 0;
      if (taken) pthread_mutex_unlock(&KernelVectorMutex.m);
    }).join();
    EXPECT_TRUE(taken);
  }
  SetMultithreadedMode(0);
  UnloadExternalLibrary("matlink.noengine");
}

TEST(LibraryGeneration, EachAdvanceCountsOnce) {
  uint64_t start = ExternalLibraryGeneration();
  for (uint64_t i = 1; i <= 3; i++) {
    AdvanceExternalLibraryGeneration();
    EXPECT_EQ(ExternalLibraryGeneration(), start + i);
  }
}

}  // namespace
