// The library-read log (-L, kernelopts(libraryloadlog)): created or emptied,
// never followed through a symbolic link, readable by all but writable by
// its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "interface/hostapi.h"

namespace {

std::string TempDir() {
  char dir[] = "/tmp/kovra-log-XXXXXX";
  return mkdtemp(dir);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LibraryLoadLog, CreatedWithOwnerWritePermission) {
  mode_t old = umask(022);
  std::string path = TempDir() + "/log.txt";
  ASSERT_GE(OpenLibraryLoadLog(path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(old);
}

TEST(LibraryLoadLog, SymbolicLinksAreNotFollowed) {
  std::string dir = TempDir();
  std::string target = dir + "/target.txt", link = dir + "/link.txt";
  {
    std::ofstream t(target);
    t << "keep\n";
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_LT(OpenLibraryLoadLog(link.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "keep\n");
}

}  // namespace
