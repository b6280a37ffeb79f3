// The UTF-8 path layer's operations and failure values, the installation
// root and binaries directory, the path tests and the toolbox directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "io/io.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

class Dir {
 public:
  Dir() {
    char pattern[] = "/tmp/kovra_paths_XXXXXX";
    char *made = mkdtemp(pattern);
    char resolved[PATH_MAX];
    root_ = made != nullptr && realpath(made, resolved) != nullptr ? resolved : "";
  }
  ~Dir() {
    if (!root_.empty()) nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string operator()(const std::string &rel) const { return root_ + "/" + rel; }
  std::string File(const std::string &rel, const char *text = "x") const {
    std::string path = (*this)(rel);
    FILE *f = fopen(path.c_str(), "w");
    if (f != nullptr) {
      fputs(text, f);
      fclose(f);
    }
    return path;
  }
  std::string Sub(const std::string &rel) const {
    std::string path = (*this)(rel);
    mkdir(path.c_str(), 0700);
    return path;
  }
  const std::string &root() const { return root_; }

 private:
  std::string root_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_;
};

const char kMalformed[] = "/tmp/\xc3\x28";

std::set<std::string> Search(const std::string &pattern) {
  std::set<std::string> names;
  PathFindData data;
  PathSearchHandle h = FindFirstFileUtf8(pattern.c_str(), &data);
  if (h == kInvalidSearchHandle) return names;
  do names.insert(data.name);
  while (FindNextFileUtf8(h, &data));
  FindCloseUtf8(h);
  return names;
}

TEST(PathLayer, MalformedTextsGiveEachOperationsFailureValue) {
  PathStat st;
  errno = 0;
  EXPECT_EQ(StatPathUtf8(kMalformed, &st), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(OpenPathUtf8(kMalformed, O_RDONLY, 0), -1);
  EXPECT_EQ(FopenPathUtf8(kMalformed, "r"), nullptr);
  EXPECT_EQ(MkdirUtf8(kMalformed), -1);
  EXPECT_EQ(RmdirUtf8(kMalformed), -1);
  EXPECT_EQ(RemovePathUtf8(kMalformed), -1);
  EXPECT_EQ(GetFileAttributesUtf8(kMalformed), kInvalidFileAttributes);
  EXPECT_EQ(RenamePathUtf8(kMalformed, "/tmp/x"), -1);
  EXPECT_EQ(RenamePathUtf8("/tmp/x", kMalformed), -1);
  EXPECT_EQ(LoadLibraryUtf8(kMalformed), nullptr);
  EXPECT_EQ(GetenvUtf8("\xff"), nullptr);
  EXPECT_EQ(PutenvUtf8("\xff=1"), -1);
  EXPECT_EQ(ChdirUtf8(kMalformed), -1);
  char out[64];
  EXPECT_EQ(GetLongPathNameUtf8(kMalformed, out, sizeof out), 0u);
  EXPECT_EQ(FindFirstFileUtf8("/tmp/\xe0\x80\x80*", nullptr), kInvalidSearchHandle);
  EXPECT_EQ(CreateProcessUtf8(nullptr, "/bin/true \xff", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  // Overlong forms, surrogates and code points past the last are malformed.
  for (const char *bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe2\x82"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
}

TEST(PathLayer, FilesAndDirectories) {
  Dir d;
  std::string name = d("caf\xc3\xa9.txt");
  FILE *f = FopenPathUtf8(name.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  PathStat st;
  ASSERT_EQ(StatPathUtf8(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(GetFileAttributesUtf8(name.c_str()), kFileAttributeNormal);
  EXPECT_EQ(GetFileAttributesUtf8(d.root().c_str()), kFileAttributeDirectory);
  EXPECT_EQ(StatPathUtf8(d("missing").c_str(), &st), -1);
  EXPECT_EQ(GetFileAttributesUtf8(d("missing").c_str()), kInvalidFileAttributes);
  // The directory search gives the same bytes back.
  EXPECT_EQ(Search(d("*")), (std::set<std::string>{".", "..", "caf\xc3\xa9.txt"}));
  EXPECT_EQ(Search(d("*.*")), (std::set<std::string>{".", "..", "caf\xc3\xa9.txt"}));
  EXPECT_EQ(Search(d("*.k")), std::set<std::string>{});
  PathFindData data;
  errno = 0;
  EXPECT_EQ(FindFirstFileUtf8(d("*.k").c_str(), &data), kInvalidSearchHandle);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(FindFirstFileUtf8(d("missing/*").c_str(), &data), kInvalidSearchHandle);
  // Directories.
  EXPECT_EQ(MkdirUtf8(d("sub").c_str()), 0);
  EXPECT_EQ(MkdirUtf8(d("sub").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(RmdirUtf8(d("sub").c_str()), 0);
  EXPECT_EQ(RmdirUtf8(d("sub").c_str()), -1);
  // A temporary file is gone as soon as it is open.
  int fd = OpenPathUtf8(d("temp").c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenTemporary | kOpenBinary, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(StatPathUtf8(d("temp").c_str(), &st), -1);
  EXPECT_EQ(write(fd, "ab", 2), 2);
  close(fd);
  EXPECT_EQ(RemovePathUtf8(name.c_str()), 0);
  EXPECT_EQ(RemovePathUtf8(name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(PathLayer, RenameNeverReplaces) {
  Dir d;
  std::string a = d.File("a", "A"), b = d.File("b", "B");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(RenamePathUtf8(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  FILE *f = fopen(b.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), 'B');
  fclose(f);
  EXPECT_EQ(RenamePathUtf8(a.c_str(), d("c").c_str()), 0);
  PathStat st;
  EXPECT_EQ(StatPathUtf8(a.c_str(), &st), -1);
  EXPECT_EQ(StatPathUtf8(d("c").c_str(), &st), 0);
}

TEST(PathLayer, EnvironmentAndCurrentDirectory) {
  ScopedEnv unset("KOVRA_PATHS_TEST", nullptr);
  EXPECT_EQ(GetenvUtf8("KOVRA_PATHS_TEST"), nullptr);
  EXPECT_EQ(PutenvUtf8("KOVRA_PATHS_TEST=v\xc3\xa9"), 0);
  char *value = GetenvUtf8("KOVRA_PATHS_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "v\xc3\xa9");
  free(value);
  EXPECT_EQ(PutenvUtf8("KOVRA_PATHS_TEST="), 0);
  EXPECT_EQ(GetenvUtf8("KOVRA_PATHS_TEST"), nullptr);
  {
    ScopedEnv empty("KOVRA_PATHS_TEST", "");
    value = GetenvUtf8("KOVRA_PATHS_TEST");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    free(value);
  }
  EXPECT_EQ(PutenvUtf8("novalue"), -1);
  Dir d;
  char before[kCwdBufferBytes], now[kCwdBufferBytes];
  ASSERT_NE(GetcwdUtf8(before, sizeof before), nullptr);
  ASSERT_EQ(ChdirUtf8(d.root().c_str()), 0);
  EXPECT_STREQ(GetcwdUtf8(now, sizeof now), d.root().c_str());
  EXPECT_EQ(GetcwdUtf8(now, 4), nullptr);
  EXPECT_EQ(ChdirUtf8(d("missing").c_str()), -1);
  ASSERT_EQ(ChdirUtf8(before), 0);
}

TEST(PathLayer, LongPathNameIsTheRealPath) {
  Dir d;
  std::string file = d.File("f");
  ASSERT_EQ(symlink(file.c_str(), d("link").c_str()), 0);
  char out[PATH_MAX];
  EXPECT_EQ(GetLongPathNameUtf8(d("link").c_str(), out, sizeof out), file.size() + 1);
  EXPECT_EQ(std::string(out), file);
  EXPECT_EQ(GetLongPathNameUtf8(file.c_str(), out, file.size()), 0u);
  EXPECT_EQ(GetLongPathNameUtf8(file.c_str(), out, file.size() + 1), file.size() + 1);
  errno = 0;
  EXPECT_EQ(GetLongPathNameUtf8(d("missing").c_str(), out, sizeof out), 0u);
  EXPECT_EQ(errno, ENOENT);
}

TEST(PathLayer, ProcessesStartWithTheirOwnDirectoryAndDescriptors) {
  Dir d;
  int out = open(d("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);
  ProcessStartup startup{nullptr, nullptr, nullptr, -1, out, -1};
  ProcessInformation info{0};
  ASSERT_NE(CreateProcessUtf8("/bin/sh", "sh -c \"pwd; exit 3\"", nullptr, nullptr, 1, 0, nullptr, d.root().c_str(),
                              &startup, &info),
            0);
  close(out);
  int status = 0;
  ASSERT_EQ(waitpid(pid_t(info.pid), &status, 0), pid_t(info.pid));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  FILE *f = fopen(d("out").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[PATH_MAX] = "";
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_EQ(std::string(line), d.root() + "\n");
  // Found on PATH when no program is named.
  ASSERT_NE(CreateProcessUtf8(nullptr, "true", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &info), 0);
  ASSERT_EQ(waitpid(pid_t(info.pid), &status, 0), pid_t(info.pid));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CreateProcessUtf8(nullptr, "", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &info), 0);
  EXPECT_EQ(LoadLibraryUtf8(d("libnothing.so").c_str()), nullptr);
}

TEST(PathLayer, WideTexts) {
  char *text = WideToUtf8(L"a\u00e9\u20ac\U0001F600");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  free(text);
  const wchar_t surrogate[] = {0xD800, 0};
  EXPECT_EQ(WideToUtf8(surrogate), nullptr);
  EXPECT_EQ(WideToUtf8(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Installation root and binaries directory
// ---------------------------------------------------------------------------

std::string ProgramDirectory() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir = self;
  return dir.substr(0, dir.find_last_of('/'));
}

TEST(InstallRoot, KovraThenKovraRootThenTheParentOfTheBinaries) {
  struct Case {
    const char *kovra, *kovraRoot;
    std::string expected;
  };
  std::string program = ProgramDirectory();
  const Case cases[] = {
      {"/opt/a//", "/opt/b", "/opt/a"},
      {nullptr, "/opt/b/", "/opt/b"},
      {"", "/opt/b", "/opt/b"},
      {"/", nullptr, "/"},
      {nullptr, nullptr, program.substr(0, program.find_last_of('/'))},
  };
  for (const Case &c : cases) {
    ScopedEnv kovra("KOVRA", c.kovra);
    ScopedEnv root("KOVRA_ROOT", c.kovraRoot);
    EXPECT_EQ(GetInstallationRoot(), c.expected) << (c.kovra ? c.kovra : "-") << " " << (c.kovraRoot ? c.kovraRoot : "-");
  }
}

TEST(InstallRoot, BinariesAreTheKernelsOwnDirectoryUnlessKovraRootIsSet) {
  // Linked into the test program, the kernel's code lives beside it.
  for (const char *unset : {static_cast<const char *>(nullptr), ""}) {
    // An empty KOVRA_ROOT counts as unset, as it does for the root.
    ScopedEnv root("KOVRA_ROOT", unset);
    EXPECT_EQ(std::string(GetBinaryDirRefresh(0, 1)), ProgramDirectory()) << (unset ? "empty" : "unset");
  }
  Dir d;
  {
    ScopedEnv root("KOVRA_ROOT", d.root().c_str());
    EXPECT_EQ(std::string(GetBinaryDirRefresh(0, 1)), d.root() + "/bin.X86_64_LINUX");
    d.Sub("internal");
    d.Sub("internal/bin.X86_64_LINUX");
    EXPECT_EQ(std::string(GetBinaryDirRefresh(0, 1)), d.root() + "/internal/bin.X86_64_LINUX");
  }
  // The root is computed once (here by the binaries search) and then kept.
  ScopedEnv kovra("KOVRA", "/opt/second");
  EXPECT_EQ(std::string(GetInstallRoot(0)), d.root());
}

// ---------------------------------------------------------------------------
// Path tests
// ---------------------------------------------------------------------------

TEST(PathTests, ExistenceDirectoriesAndAbsolutePaths) {
  Dir d;
  std::string file = d.File("f");
  struct Case {
    std::string path;
    int exists, directory;
  };
  const Case cases[] = {
      {"/", 1, 1},
      {d.root() + "/", 1, 1},
      {file, 1, 0},
      // The trailing separator is passed over before the test.
      {file + "/", 1, 0},
      {d("missing"), 0, 0},
      {"", 0, 0},
      // Too long to exist, even below an existing directory.
      {d.root() + "/" + std::string(300, 'a'), 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsExistingPath(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(IsDirectoryPath(c.path.c_str()), c.directory) << c.path;
  }
  for (const char *p : {"/a", "\\a", "c:x", "Z:\\"}) EXPECT_EQ(IsAbsolutePath(p), 1) << p;
  for (const char *p : {"a", "./a", "1:", ":", ""}) EXPECT_EQ(IsAbsolutePath(p), 0) << p;
}

TEST(PathTests, StatusOfFilesAndDirectories) {
  Dir d;
  std::string file = d.File("f", "hello");
  std::string script = d.File("run.sh", "#!/bin/sh\n");
  chmod(script.c_str(), 0700);
  PathStatus s{};
  s.owner = &s;
  ASSERT_EQ(GetPathStatus(file.c_str(), &s, 0), 1);
  EXPECT_EQ(s.owner, &s);
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(s.writable, 1);
  EXPECT_EQ(s.executable, 0);
  EXPECT_EQ(s.directory, 0);
  EXPECT_EQ(s.size, 5);
  EXPECT_GT(s.modified, 0);
  ASSERT_EQ(GetPathStatus(script.c_str(), &s, 0), 1);
  EXPECT_EQ(s.executable, 1);
  ASSERT_EQ(GetPathStatus((d.root() + "/").c_str(), &s, 0), 1);
  EXPECT_EQ(s.directory, 1);
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(s.writable, 1);
  EXPECT_EQ(s.executable, 0);
  // The probe file is gone again.
  int64_t count = 0;
  char **names = ListDirectory(d.root().c_str(), &count);
  EXPECT_EQ(count, 4);
  FreeDirectoryListing(names, count);
  ASSERT_EQ(GetPathStatus(file.c_str(), &s, 1), 1);
  EXPECT_EQ(s.readable + s.writable + s.executable, 0);
  EXPECT_EQ(GetPathStatus(d("missing").c_str(), &s, 0), 0);
}

TEST(PathTests, Listings) {
  Dir d;
  d.File("a");
  d.Sub("b");
  int64_t count = -1;
  char **names = ListDirectory(d.root().c_str(), &count);
  ASSERT_NE(names, nullptr);
  std::set<std::string> seen(names, names + count);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "a", "b"}));
  FreeDirectoryListing(names, count);
  errno = 0;
  EXPECT_EQ(ListDirectory(d("missing").c_str(), &count), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(count, 0);
  char text[] = "a/b/c";
  EXPECT_STREQ(ToBackslashes(text), "a\\b\\c");
}

// ---------------------------------------------------------------------------
// Toolboxes
// ---------------------------------------------------------------------------

TEST(Toolboxes, RootsAndDirectories) {
  Dir home, install;
  ScopedEnv h("HOME", home.root().c_str());
  char **roots = GetToolboxRoots(install.root().c_str());
  ASSERT_NE(roots, nullptr);
  std::vector<std::string> got;
  for (char **r = roots; *r != nullptr; r++) got.push_back(*r);
  FreeToolboxRoots(roots);
  EXPECT_EQ(got, (std::vector<std::string>{home("kovra/toolbox/2022"), home("kovra/toolbox"),
                                           install("toolbox/2022"), install("toolbox")}));
  {
    // Without HOME the password database names the home directory.
    ScopedEnv none("HOME", nullptr);
    roots = GetToolboxRoots(nullptr);
    ASSERT_NE(roots, nullptr);
    const passwd *user = getpwuid(geteuid());
    if (user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] != '\0') {
      ASSERT_NE(roots[0], nullptr);
      EXPECT_EQ(std::string(roots[0]), std::string(user->pw_dir) + "/kovra/toolbox/2022");
      EXPECT_EQ(roots[2], nullptr);
    } else {
      EXPECT_EQ(roots[0], nullptr);
    }
    FreeToolboxRoots(roots);
  }
  install.Sub("toolbox");
  for (const char *t : {"toolbox/Plain", "toolbox/Plain/lib", "toolbox/Off", "toolbox/Off/lib", "toolbox/First",
                        "toolbox/First/lib", "toolbox/NoLib"})
    install.Sub(t);
  install.File("toolbox/Off/disable_toolbox.txt");
  install.File("toolbox/First/lib/override_kovra.txt");
  char *list = AddToolboxDirs("/k/lib", install.root().c_str(), "lib", ",");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list), install("toolbox/First/lib") + ",/k/lib," + install("toolbox/Plain/lib"));
  free(list);
  list = ListToolboxDirs(install.root().c_str(), "lib", ";");
  EXPECT_EQ(std::string(list), install("toolbox/First/lib") + ";" + install("toolbox/Plain/lib"));
  free(list);
  char out[261];
  ASSERT_NE(FindToolboxDir(install.root().c_str(), "Off", out), nullptr);
  EXPECT_EQ(std::string(out), install("toolbox/Off"));
  EXPECT_EQ(FindToolboxDir(install.root().c_str(), "off", out), nullptr);
  // A root's own entries "." and ".." are no toolboxes.
  EXPECT_EQ(FindToolboxDir(install.root().c_str(), "..", out), nullptr);
  EXPECT_EQ(FindToolboxDir(install.root().c_str(), ".", out), nullptr);
}

}  // namespace
