// Settings files: where the default file is, and what a write keeps: the
// file's permissions, a symbolic link to it, and every key two processes
// write at the same time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "eval/errors.h"
#include "io/io.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

int Write(const char *section, const char *key, const char *value, const std::string &file) {
  return RunTrapped([&] { WriteIniValue(section, key, value, file.c_str(), 1); });
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { (void)system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(Settings, DefaultFileUnderXdgConfigHomeThenHome) {
  std::string xdg = dir_ + "/xdg", home = dir_ + "/home";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(DefaultSettingsFile(), "");
  ASSERT_EQ(system(("mkdir -p " + home + "/.config/Kovra/2022 " + xdg + "/Kovra/2022").c_str()), 0);
  Put(home + "/.config/Kovra/2022/Kovra.ini", "");
  EXPECT_EQ(DefaultSettingsFile(), home + "/.config/Kovra/2022/Kovra.ini");
  Put(xdg + "/Kovra/2022/Kovra.ini", "");
  EXPECT_EQ(DefaultSettingsFile(), xdg + "/Kovra/2022/Kovra.ini");
  // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(DefaultSettingsFile(), home + "/.config/Kovra/2022/Kovra.ini");
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Settings, WriteKeepsModeAndSymbolicLinkAndLeavesNoTemporary) {
  std::string target = dir_ + "/real.ini", link = dir_ + "/link.ini";
  Put(target, "[a]\nk=1\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(Write("a", "k", "22", link), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Contents(target), "[a]\nk=22\n");
  EXPECT_EQ(system(("test $(ls -A " + dir_ + " | wc -l) -eq 2").c_str()), 0);
}

// A write by another user (root, say) leaves the file its owner's.
TEST_F(Settings, WriteKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  std::string file = dir_ + "/owned.ini";
  Put(file, "[a]\nk=1\n");
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(Write("a", "k", "2", file), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(Contents(file), "[a]\nk=2\n");
}

TEST_F(Settings, MissingFileIsSilentWithoutTheRaiseFlag) {
  std::string missing = dir_ + "/none.ini";
  EXPECT_EQ(RunTrapped([&] { WriteIniValue("a", "k", "v", missing.c_str(), 0); }), 0);
  EXPECT_NE(Write("a", "k", "v", missing), 0);
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

// Without the lock one writer's rename would drop the other's keys.
TEST_F(Settings, TwoProcessesWritingAtOnceLoseNoKey) {
  std::string file = dir_ + "/shared.ini";
  Put(file, "[s]\n");
  constexpr int kKeys = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const char *prefix = child == 0 ? "c" : "p";
  for (int i = 0; i < kKeys; i++) {
    std::string key = prefix + std::to_string(i);
    if (Write("s", key.c_str(), "1", file) != 0 && child == 0) _exit(1);
  }
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = Contents(file);
  for (int i = 0; i < kKeys; i++) {
    EXPECT_NE(text.find("\nc" + std::to_string(i) + "=1\n"), std::string::npos) << i;
    EXPECT_NE(text.find("\np" + std::to_string(i) + "=1\n"), std::string::npos) << i;
  }
}

}  // namespace

// The one maker of temporary files (settings, copies, temporary names): the
// prefix, eight characters of 0-9, A-Z, a-z and the suffix; owner-only
// whatever the umask; a fresh name each time.
TEST_F(Settings, UniqueFilesAreFreshAndOwnerOnly) {
  mode_t mask = umask(0);
  std::string first, second;
  int a = CreateUniqueFile(dir_ + "/p_", ".s", &first);
  int b = CreateUniqueFile(dir_ + "/p_", ".s", &second);
  umask(mask);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  close(a);
  close(b);
  EXPECT_NE(first, second);
  for (const std::string &name : {first, second}) {
    ASSERT_EQ(name.size(), dir_.size() + 3 + 8 + 2);
    EXPECT_EQ(name.substr(name.size() - 2), ".s");
    for (char c : name.substr(dir_.size() + 3, 8)) EXPECT_TRUE(isalnum((unsigned char)c)) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A directory that cannot be written gives the error, not a loop.
  std::string none;
  EXPECT_LT(CreateUniqueFile(dir_ + "/missing/p_", "", &none), 0);
  EXPECT_EQ(errno, ENOENT);
  // A settings write leaves none of its temporary files behind.
  std::string file = dir_ + "/k.ini";
  Put(file, "[s]\na=1\n");
  EXPECT_EQ(Write("s", "b", "2", file), 0);
  EXPECT_EQ(system(("test -z \"$(ls -a " + dir_ + " | grep kvrini)\"").c_str()), 0);
}
