// File-name qualification (full paths from the system, the 260-byte limits,
// the current directory never changed) and byte-range locks (a range held by
// another open file description or by this process answers 0 at once).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "eval/errors.h"
#include "print/print.h"

namespace {

std::string ErrorOf(const std::function<void()> &body) {
  int code = RunTrapped(body);
  if (code != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

std::string Cwd() {
  char buffer[PATH_MAX];
  EXPECT_NE(getcwd(buffer, sizeof buffer), nullptr);
  return buffer;
}

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kovra_names_XXXXXX";
    path = mkdtemp(pattern);
    char buffer[PATH_MAX];
    path = realpath(path.c_str(), buffer);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string Qualify(const char *name) {
  char out[261];
  int r = QualifyFileName(name, 0, out, sizeof out);
  return r == 0 ? std::string(out) : "<" + std::to_string(r) + ">";
}

TEST(FileNames, QualifiedAgainstTheCurrentDirectory) {
  TempDir dir;
  mkdir((dir.path + "/sub").c_str(), 0700);
  std::string saved = Cwd();
  ASSERT_EQ(chdir((dir.path + "/sub").c_str()), 0);
  struct Case {
    const char *name;
    std::string expected;
  } cases[] = {
      {"f.txt", dir.path + "/sub/f.txt"},
      {"../g.txt", dir.path + "/g.txt"},
      {"..", dir.path},
      {"./.", dir.path + "/sub"},
      {"/x.txt", "/x.txt"},
      {"/tmp/../etc/passwd", "/etc/passwd"},
  };
  for (const Case &c : cases) EXPECT_EQ(Qualify(c.name), c.expected) << c.name;
  EXPECT_EQ(Cwd(), dir.path + "/sub");
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(FileNames, SymbolicLinkAsLastComponentShowsItsTarget) {
  TempDir dir;
  std::string target = dir.path + "/real.txt", link = dir.path + "/alias.txt";
  FILE *f = fopen(target.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(Qualify(link.c_str()), target);
}

TEST(FileNames, FailuresRaiseOrAnswerMinusOne) {
  std::string missing = "/nonexistent_kovra_dir/f.txt";
  char out[261];
  std::string before = Cwd();
  EXPECT_EQ(QualifyFileName(missing.c_str(), 0, out, sizeof out), -1);
  EXPECT_EQ(ErrorOf([&] { QualifyFileName(missing.c_str(), 1, out, sizeof out); }),
            "directory /nonexistent_kovra_dir/ does not exist");
  EXPECT_EQ(Cwd(), before);
  std::string longName(261, 'a');
  EXPECT_EQ(ErrorOf([&] { QualifyFileName(longName.c_str(), 1, out, sizeof out); }),
            "file name longer than 260 characters");
  // 260 bytes of name fit the limit, but not once the directory is added.
  std::string fits = "/tmp/" + std::string(255, 'b');
  EXPECT_EQ(QualifyFileName(fits.c_str(), 0, out, sizeof out), 0);
  EXPECT_EQ(ErrorOf([&] { QualifyFileNameIn("/tmp", std::string(258, 'c').c_str(), 1, out, sizeof out); }),
            "expanded file name would be longer than 260 characters");
  // A short buffer gets the bytes needed.
  EXPECT_EQ(QualifyFileName("/tmp/abc", 0, out, 5), 9);
}

// The name given is measured before the directory it is qualified in, and a
// base directory over the limit is refused before it is used at all.
TEST(FileNames, LimitsOfANameInABaseDirectory) {
  std::string longName(261, 'n'), longDir = "/" + std::string(261, 'd');
  struct Case {
    std::string base, name, expected;
  } cases[] = {
      {longDir, longName, "file name longer than 260 characters"},
      {"/tmp", longName, "file name longer than 260 characters"},
      {longDir, "f.txt", "directory name longer than 260 characters"},
      {std::string(261, 'r'), "f.txt", "directory name longer than 260 characters"},
  };
  char out[261];
  for (const Case &c : cases) {
    EXPECT_EQ(ErrorOf([&] { QualifyFileNameIn(c.base.c_str(), c.name.c_str(), 1, out, sizeof out); }),
              c.expected)
        << c.base.size() << " " << c.name.size();
    EXPECT_EQ(QualifyFileNameIn(c.base.c_str(), c.name.c_str(), 0, out, sizeof out), -1);
  }
}

TEST(FileNames, RelativeToABaseDirectoryAndDirectories) {
  TempDir dir;
  char out[261];
  ASSERT_EQ(QualifyFileNameIn(dir.path.c_str(), "f.k", 0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir.path + "/f.k");
  ASSERT_EQ(QualifyDirectoryName(dir.path.c_str(), 0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir.path);
  ASSERT_EQ(QualifyDirectoryName("", 0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "/");
  EXPECT_EQ(ErrorOf([&] { QualifyDirectoryName("/nonexistent_kovra_dir", 1, out, sizeof out); }),
            "directory /nonexistent_kovra_dir does not exist");
}

TEST(FileNames, LastSeparator) {
  const char *p = "/a/b/c.k";
  EXPECT_EQ(FindLastPathSeparator(p), p + 4);
  EXPECT_EQ(FindLastPathSeparator("c.k"), nullptr);
  // A backslash is an ordinary byte of a Linux name.
  EXPECT_EQ(FindLastPathSeparator("a\\b"), nullptr);
}

TEST(FileLocks, RangesHeldAnswerZeroWithoutWaiting) {
  TempDir dir;
  std::string path = dir.path + "/locked";
  int a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  int b = open(path.c_str(), O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(TestFileRangeLock(a, 0, 99), 1);
  EXPECT_EQ(LockFileRange(a, 10, 19), 1);
  // The same process again, through the same or another descriptor.
  EXPECT_EQ(LockFileRange(a, 15, 30), 0);
  EXPECT_EQ(LockFileRange(b, 0, 10), 0);
  EXPECT_EQ(TestFileRangeLock(a, 0, 99), 0);
  EXPECT_EQ(TestFileRangeLock(a, 20, 99), 1);
  // Testing never dropped the lock: another process still sees it held.
  pid_t child = fork();
  if (child == 0) {
    int c = open(path.c_str(), O_RDWR);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 12;
    probe.l_len = 1;
    _exit(fcntl(c, F_OFD_SETLK, &probe) != 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(UnlockFileRange(a, 10, 19), 0);
  EXPECT_EQ(LockFileRange(b, 0, 10), 1);
  EXPECT_NE(UnlockFileRange(b, 0, 10), 0);
  EXPECT_EQ(ErrorOf([&] { LockFileRange(-1, 0, 1); }), "could not get HANDLE for file");
  EXPECT_EQ(ErrorOf([&] { LockFileRange(a, 5, 4); }), "error getting lock: Invalid argument");
  EXPECT_EQ(ErrorOf([&] { UnlockFileRange(-1, 0, 1); }), "error unlocking: Bad file descriptor");
  close(a);
  close(b);
}

// A lock goes with its descriptor: after the close, the same range of the
// file (or of a new file on the reused inode) can be locked again.
TEST(FileLocks, ClosingTheDescriptorReleasesItsRanges) {
  TempDir dir;
  std::string path = dir.path + "/closed";
  int a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(a, 0);
  EXPECT_EQ(LockFileRange(a, 0, 9), 1);
  close(a);
  int b = open(path.c_str(), O_RDWR);
  ASSERT_GE(b, 0);
  EXPECT_EQ(TestFileRangeLock(b, 0, 9), 1);
  EXPECT_EQ(LockFileRange(b, 5, 20), 1);
  EXPECT_EQ(LockFileRange(b, 0, 9), 0);
  EXPECT_NE(UnlockFileRange(b, 5, 20), 0);
  close(b);
}

// Offsets beyond 32 bits lock their own range.
TEST(FileLocks, SixtyFourBitOffsets) {
  TempDir dir;
  std::string path = dir.path + "/big";
  int a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  int b = open(path.c_str(), O_RDWR);
  int64_t far = int64_t(1) << 40;
  EXPECT_EQ(LockFileRange(a, far, far + 9), 1);
  EXPECT_EQ(LockFileRange(b, 0, 9), 1);
  EXPECT_EQ(TestFileRangeLock(b, far + 5, far + 5), 0);
  EXPECT_NE(UnlockFileRange(a, far, far + 9), 0);
  EXPECT_NE(UnlockFileRange(b, 0, 9), 0);
  close(a);
  close(b);
}

}  // namespace
