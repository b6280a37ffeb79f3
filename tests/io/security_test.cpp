// Secure mode: every way the kernel reaches a file, a library, a command or
// the front end, under each kind of setting, over a directory tree with
// symbolic links that lead out of the allowed directory; then the matching
// rules, the settings' conversions and the start-up record.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "io/security_internal.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// allowed/ a.k, sub/b.k, escape -> ../secret, leak.k -> ../secret/s.k,
// dangling -> ../secret/new.k (nothing there); secret/ s.k.
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/kovra_secure_XXXXXX";
    char *made = mkdtemp(pattern);
    char resolved[PATH_MAX];
    root_ = made != nullptr && realpath(made, resolved) != nullptr ? resolved : "";
    Dir("allowed");
    Dir("allowed/sub");
    Dir("secret");
    File("allowed/a.k", "a := 1;\n");
    File("allowed/sub/b.k", "b := 2;\n");
    File("secret/s.k", "s := 3;\n");
    Link("../secret", "allowed/escape");
    Link("../secret/s.k", "allowed/leak.k");
    Link("../secret/new.k", "allowed/dangling");
  }
  ~Tree() {
    if (!root_.empty()) nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string operator()(const std::string &rel) const { return root_ + "/" + rel; }
  const std::string &root() const { return root_; }

 private:
  void Dir(const char *rel) { mkdir((*this)(rel).c_str(), 0700); }
  void File(const char *rel, const char *text) {
    FILE *f = fopen((*this)(rel).c_str(), "w");
    if (f != nullptr) {
      fputs(text, f);
      fclose(f);
    }
  }
  void Link(const char *target, const char *rel) { (void)!symlink(target, (*this)(rel).c_str()); }
  std::string root_;
};

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

DAG Seq(std::initializer_list<DAG> items) {
  DAG s = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG d : items) DagOp(s, i++) = d;
  return s;
}
DAG Str(const std::string &s) { return strinstall(s.c_str()); }
DAG ListOf(std::initializer_list<std::string> entries) {
  DAG s = newl2(Word(entries.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (const std::string &e : entries) DagOp(s, i++) = Str(e);
  return new2(DagTypeBits(LIST), s);
}
DAG Eq(const char *name, DAG value) { return new3(DagTypeBits(EQUATION), naminstall(name), value); }
DAG Truth(bool b) { return naminstall(b ? "true" : "false"); }

// The message an attempt raised, or "" when it went through.
std::string Attempt(const std::function<void()> &body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

std::string Sub(const char *templ, const std::string &arg) {
  std::string t = templ;
  size_t at = t.find("%1");
  return at == std::string::npos ? t : t.replace(at, 2, arg);
}

class SecureMode : public ::testing::Test {
 protected:
  void TearDown() override { ResetSecuritySettings(); }
  // Applies the settings from the language's side, secure mode last.
  void Settings(DAG lists, bool syscall, bool mode) {
    ApplySecuritySettings(lists, 1);
    ApplySecuritySettings(Seq({Eq("SECURE_SYSCALL_ENABLED", Truth(syscall)), Eq("SECURE_MODE", Truth(mode))}), 1);
  }
  Tree tree;
};

// ---------------------------------------------------------------------------
// Every access path under every kind of setting
// ---------------------------------------------------------------------------

enum Setting { kOff, kNothingListed, kDirectoryAllowed, kSubdirectoryDenied };
// The front end's targets come as STRINGs or as NAMEs.
enum Access { kRead, kWrite, kSystem, kExtcall, kRedirect, kHistoryFile, kRedirectName, kHistoryFileName };

const char *const kNoWrite = "permission denied: no write access (%1)";
const char *const kNoExtcall = "permission denied: no external call access (%1)";

struct AccessCase {
  Access access;
  const char *path;  // relative to the tree (unused by kSystem)
  bool allowedWhenListed;  // under kDirectoryAllowed
  bool allowedUnderDeny;   // under kSubdirectoryDenied
};

TEST_F(SecureMode, EveryAccessPathUnderEverySetting) {
  const AccessCase cases[] = {
      {kRead, "allowed/a.k", true, true},
      {kRead, "allowed/sub/b.k", true, false},
      {kRead, "allowed/escape/s.k", false, false},
      {kRead, "allowed/leak.k", false, false},
      {kRead, "allowed/../secret/s.k", false, false},
      {kRead, "allowed/sub/../../secret/s.k", false, false},
      {kWrite, "allowed/new.k", true, true},
      {kWrite, "allowed/sub/new.k", true, false},
      {kWrite, "allowed/escape/new.k", false, false},
      {kWrite, "allowed/dangling", false, false},
      {kWrite, "allowed/missing/../../secret/new.k", false, false},
      {kSystem, "", true, true},
      {kExtcall, "allowed/libnothing.so", true, true},
      {kExtcall, "allowed/sub/libnothing.so", true, false},
      {kExtcall, "allowed/escape/libnothing.so", false, false},
      {kRedirect, "allowed/out.txt", true, true},
      {kRedirect, "allowed/escape/out.txt", false, false},
      {kHistoryFile, "allowed/sub/history", true, false},
      {kHistoryFile, "secret/history", false, false},
      {kRedirectName, "allowed/out.txt", true, true},
      {kRedirectName, "allowed/escape/out.txt", false, false},
      {kHistoryFileName, "allowed/sub/history", true, false},
      {kHistoryFileName, "secret/history", false, false},
  };
  InstallDefaultHostStreamTable();
  DAG x = naminstall("kovra_secure_saved");
  DagOp(x, 1) = ImmediateInt(5);
  for (Setting setting : {kOff, kNothingListed, kDirectoryAllowed, kSubdirectoryDenied}) {
    ResetSecuritySettings();
    std::string all = tree("allowed/...");
    std::string sub = tree("allowed/sub/...");
    DAG lists = setting == kDirectoryAllowed || setting == kSubdirectoryDenied
                    ? Seq({Eq("SECURE_READ_LIST", ListOf({all})), Eq("SECURE_WRITE_LIST", ListOf({all})),
                           Eq("SECURE_EXTCALL_LIST", ListOf({all}))})
                    : Seq({});
    if (setting == kSubdirectoryDenied)
      lists = Seq({lists, Eq("SECURE_NOREAD_LIST", ListOf({sub})), Eq("SECURE_NOWRITE_LIST", ListOf({sub})),
                   Eq("SECURE_NOEXTCALL_LIST", ListOf({sub}))});
    Settings(Simplify(lists, 1, CurrentThreadState()), setting >= kDirectoryAllowed, setting != kOff);
    for (const AccessCase &c : cases) {
      bool allowed = setting == kOff                 ? true
                     : setting == kNothingListed     ? false
                     : setting == kDirectoryAllowed ? c.allowedWhenListed
                                                     : c.allowedUnderDeny;
      std::string path = tree(c.path);
      std::string marker = tree("ran");
      std::string refusal;
      std::string message;
      bool wrote = false;
      switch (c.access) {
        case kRead: {
          SourceReader reader;
          message = Attempt([&] {
            if (OpenSourceFile(path.c_str(), &reader)) CloseSourceFile(&reader);
          });
          refusal = Sub(kMsgNoReadAccess, path);
          break;
        }
        case kWrite:
          message = Attempt([&] { SaveToFile(path.c_str(), Seq({x})); });
          refusal = Sub(kNoWrite, path);
          wrote = Exists(tree("secret/new.k")) || (Exists(path) && strstr(c.path, "dangling") == nullptr);
          break;
        case kSystem:
          message = Attempt([&] { callsys(("touch " + marker).c_str()); });
          refusal = kMsgSystemCallsDisabled;
          wrote = Exists(marker);
          unlink(marker.c_str());
          break;
        case kExtcall: {
          // The library does not exist: a load that is let through fails
          // in the system loader instead.
          message = Attempt([&] { LoadExternalLibrary(path.c_str(), 0, nullptr); });
          char resolved[kAccessPathRoom];
          refusal = Sub(kNoExtcall, ResolveAccessPath(path.c_str(), resolved) != nullptr ? resolved : path.c_str());
          if (allowed) {
            EXPECT_EQ(message.rfind("external linking: error loading external library ", 0), 0u) << message;
          }
          break;
        }
        case kRedirect:
        case kRedirectName:
          message = Attempt([&] {
            DAG target = c.access == kRedirect ? Str(path) : naminstall(path.c_str());
            StreamDAG(GetDefaultStreamTable(),
                      newFUNCTION(naminstall("INTERFACE_REDIRECT"), Seq({target, ImmediateInt(0)})), nullptr);
          });
          refusal = Sub(kNoWrite, path);
          wrote = Exists(path);
          break;
        case kHistoryFile:
        case kHistoryFileName:
          message = Attempt([&] {
            DAG target = c.access == kHistoryFile ? Str(path) : naminstall(path.c_str());
            StreamDAG(GetDefaultStreamTable(),
                      newFUNCTION(naminstall("INTERFACE_SET"), Seq({naminstall("historyfile"), target})), nullptr);
          });
          refusal = Sub(kNoWrite, path);
          wrote = Exists(path);
          break;
      }
      SCOPED_TRACE("setting " + std::to_string(setting) + ", access " + std::to_string(c.access) + ", " + c.path);
      if (allowed) {
        // Let through: whatever happens next is no refusal of secure mode.
        EXPECT_EQ(message.rfind("permission denied", 0), std::string::npos) << message;
        if (c.access == kWrite && strstr(c.path, "missing") == nullptr) {
          EXPECT_TRUE(wrote);
        }
      } else {
        EXPECT_EQ(message, refusal);
        EXPECT_FALSE(wrote);
      }
      if (c.access == kWrite && Exists(path) && strstr(c.path, "dangling") == nullptr) unlink(path.c_str());
      unlink(tree("secret/new.k").c_str());
    }
  }
}

TEST_F(SecureMode, LibraryPathKeepsOnlyReadableEntriesOnceSecureModeIsOn) {
  DAG libname = naminstall("libname");
  DagOp(libname, 1) = Seq({Str(tree("allowed")), Str(tree("allowed/escape")), Str(tree("secret"))});
  Settings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/*")}))}), false, true);
  DAG value = DagOp(libname, 1);
  ASSERT_TRUE(IsType(value, EXPSEQ));
  ASSERT_EQ(DagLength(value), 2);
  EXPECT_EQ(std::string(DagText(DagOp(value, 1))), tree("allowed"));
  DagOp(libname, 1) = Str(tree("secret"));
  ResetSecuritySettings();
  Settings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/*")}))}), false, true);
  EXPECT_EQ(DagOp(libname, 1), EmptyExpseq);
  DagOp(libname, 1) = nullptr;
}

// ---------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------

TEST_F(SecureMode, MostSpecificEntryWinsAndATieRefuses) {
  struct Case {
    std::vector<std::string> allow, deny;
    const char *name;
    int expected;
  };
  const std::string a = tree("allowed"), s = tree("allowed/sub");
  const Case cases[] = {
      // "/*" (5.7 over 5.5 at one length) against "/...".
      {{a + "/*"}, {a + "/..."}, "allowed/a.k", 1},
      {{a + "/*"}, {a + "/..."}, "allowed/sub/b.k", 0},
      {{a + "/*"}, {a + "/..."}, "allowed", 1},
      {{a + "/..."}, {a + "/..."}, "allowed/a.k", 0},
      {{s + "/b.k"}, {a + "/..."}, "allowed/sub/b.k", 1},
      {{s + "/b.k"}, {a + "/..."}, "allowed/sub/other.k", 0},
      {{"/..."}, {a + "/..."}, "secret/s.k", 1},
      {{"/..."}, {a + "/..."}, "allowed/a.k", 0},
      // Children, not grandchildren; a name that only begins alike.
      {{a + "/*"}, {}, "allowed/sub/b.k", 0},
      {{a + "/*"}, {}, "allowed/sub", 1},
      {{s.substr(0, s.size() - 1) + "/..."}, {}, "allowed/sub/b.k", 0},
      // Letter case counts: an entry for one name allows no other.
      {{a + "/A.k"}, {}, "allowed/a.k", 0},
      {{a + "/a.k"}, {}, "allowed/a.k", 1},
      // A missing file resolves below its existing directory.
      {{a + "/*"}, {}, "allowed/not-yet.k", 1},
      {{a + "/..."}, {}, "allowed/missing/deeper/x.k", 1},
      // A link inside the allowed tree is judged where it leads.
      {{a + "/..."}, {}, "allowed/escape", 0},
      {{a + "/..."}, {}, "allowed/leak.k", 0},
      // A deny entry reached through a link still denies.
      {{tree("secret/...")}, {a + "/escape/..."}, "secret/s.k", 0},
  };
  for (const Case &c : cases) {
    DAG allow = newl2(1, DagTypeBits(EXPSEQ)), deny = newl2(1, DagTypeBits(EXPSEQ));
    for (const std::string &e : c.allow) allow = Append2(allow, Str(e));
    for (const std::string &e : c.deny) deny = Append2(deny, Str(e));
    ResetSecuritySettings();
    ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", new2(DagTypeBits(LIST), allow)),
                               Eq("SECURE_NOREAD_LIST", new2(DagTypeBits(LIST), deny))}),
                          1);
    EXPECT_EQ(CheckReadAccess(tree(c.name).c_str()), c.expected) << c.name << " allow " << c.allow[0];
  }
}

TEST_F(SecureMode, EqualScoresGoToTheEntryNearestTheStart) {
  DAG list = Seq({Str(tree("allowed/a.k")), Str(tree("allowed/*")), Str(tree("secret/s.k"))});
  std::string canonical = tree("allowed/a.k");
  DAG best = FindBestListMatch(canonical.c_str(), list);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(std::string(DagText(best)), canonical);
  EXPECT_DOUBLE_EQ(SecurityEntryScore("/ab/*"), 5 - 0.3);
  EXPECT_DOUBLE_EQ(SecurityEntryScore("/ab/..."), 7 - 2.5);
  EXPECT_DOUBLE_EQ(SecurityEntryScore("/ab"), 3);
  EXPECT_EQ(FindBestListMatch(canonical.c_str(), nullptr), nullptr);
  EXPECT_EQ(FindBestListMatch(canonical.c_str(), EmptyExpseq), nullptr);
}

TEST_F(SecureMode, AnUnresolvableDenyEntryStillDenies) {
  // An entry below a file cannot be resolved: as an allow entry it is passed
  // over, as a deny entry it is matched as written.
  std::string below = tree("allowed/a.k/x");
  DAG list = Seq({Str(below)});
  EXPECT_EQ(FindBestListMatch(below.c_str(), list, 0), nullptr);
  ASSERT_NE(FindBestListMatch(below.c_str(), list, 1), nullptr);
  EXPECT_EQ(std::string(DagText(FindBestListMatch(below.c_str(), list, 1))), below);
}

TEST_F(SecureMode, EntriesLongerThanAnyNameAreNeverCutShort) {
  // A directory whose path takes 258 bytes: its children's names still fit,
  // an entry below it with a tail does not.
  std::string dir = tree(std::string(258 - tree.root().size() - 1, 'd'));
  ASSERT_EQ(dir.size(), 258u);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string child = dir + "/y";
  struct Case {
    std::vector<std::string> allow, deny;
    int expected;
  };
  const Case cases[] = {
      // Cut at 260 bytes "/*x" would become "/*", every child.
      {{dir + "/*x"}, {}, 0},
      // Cut at 260 bytes "/..." would become "/.", denying nothing.
      {{"/..."}, {dir + "/..."}, 0},
      {{"/..."}, {dir + "/" + std::string(10, 'z')}, 1},
      {{"/..."}, {}, 1},
  };
  for (const Case &c : cases) {
    DAG allow = newl2(1, DagTypeBits(EXPSEQ)), deny = newl2(1, DagTypeBits(EXPSEQ));
    for (const std::string &e : c.allow) allow = Append2(allow, Str(e));
    for (const std::string &e : c.deny) deny = Append2(deny, Str(e));
    ResetSecuritySettings();
    ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", new2(DagTypeBits(LIST), allow)),
                               Eq("SECURE_NOREAD_LIST", new2(DagTypeBits(LIST), deny))}),
                          1);
    EXPECT_EQ(CheckReadAccess(child.c_str()), c.expected) << c.allow[0] << (c.deny.empty() ? "" : " " + c.deny[0]);
  }
  rmdir(dir.c_str());
}

TEST_F(SecureMode, ResolutionOfNames) {
  char out[kAccessPathRoom];
  struct Case {
    std::string path;
    const char *expected;  // relative to the tree; null: fails
  };
  const Case cases[] = {
      {tree("allowed/a.k"), "allowed/a.k"},
      {tree("allowed//sub/./b.k"), "allowed/sub/b.k"},
      {tree("allowed/escape/s.k"), "secret/s.k"},
      {tree("allowed/escape/*"), "secret/*"},
      {tree("allowed/sub/..."), "allowed/sub/..."},
      {tree("allowed/not-yet/deeper.k"), "allowed/not-yet/deeper.k"},
      {tree("allowed/") , "allowed"},
      {tree("allowed/dangling"), nullptr},
      {tree("allowed/missing/../a.k"), nullptr},
      {tree("allowed/a.k/below"), nullptr},
      {"/" + std::string(300, 'x'), nullptr},
      {std::string("/tmp/\xff\xfe"), nullptr},
  };
  for (const Case &c : cases) {
    char *r = ResolveAccessPath(c.path.c_str(), out);
    if (c.expected == nullptr) {
      EXPECT_EQ(r, nullptr) << c.path;
    } else {
      ASSERT_NE(r, nullptr) << c.path;
      EXPECT_EQ(std::string(r), tree(c.expected)) << c.path;
    }
  }
  // Relative names are taken from the current directory.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tree("allowed").c_str()), 0);
  EXPECT_STREQ(ResolveAccessPath("sub/b.k", out), tree("allowed/sub/b.k").c_str());
  EXPECT_STREQ(ResolveAccessPath("*", out), tree("allowed/*").c_str());
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(SecureMode, ABareLibraryNameIsLookedUpNewestEntryFirst) {
  std::string one = tree("allowed"), two = tree("allowed/sub");
  FILE *f = fopen((one + "/libx.so").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  f = fopen((two + "/libx.so").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ApplySecuritySettings(Seq({Eq("SECURE_EXTCALL_LIST", ListOf({one + "/*", two + "/*", tree("secret/...")}))}), 1);
  char buffer[kAccessPathRoom];
  EXPECT_EQ(FindOnExtcallSearchPath("libx.so", buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), two + "/libx.so");
  // A "/..." entry is no search directory.
  EXPECT_EQ(FindOnExtcallSearchPath("s.k", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // The first existing candidate decides, even when it is refused.
  ApplySecuritySettings(Seq({Eq("SECURE_NOEXTCALL_LIST", ListOf({two + "/libx.so"}))}), 1);
  EXPECT_EQ(FindOnExtcallSearchPath("libx.so", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), two + "/libx.so");
  // A room too small for a candidate gives nothing.
  EXPECT_EQ(FindOnExtcallSearchPath("libx.so", buffer, 8), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CheckExtcallAccess((one + "/libx.so").c_str()), 1);
  EXPECT_EQ(CheckExtcallAccess((two + "/libx.so").c_str()), 0);
}

TEST_F(SecureMode, ALibraryNameThatIsNoUtf8NeverReachesTheLoader) {
  std::string message = Attempt([] { LoadExternalLibrary("/tmp/kovra_\xc3\x28.so", 0, nullptr); });
  std::string why = strerror(EILSEQ);
  ASSERT_GE(message.size(), why.size());
  EXPECT_EQ(message.substr(message.size() - why.size()), why) << message;
}

// ---------------------------------------------------------------------------
// The settings
// ---------------------------------------------------------------------------

std::string Text(DAG x) {
  std::string text;
  PrintKovra(
      x, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); }, [](void *, const char *) {}, 0, 0,
      nullptr, &text);
  return text;
}

TEST_F(SecureMode, SettingsAreCheckedWholeBeforeAnythingChanges) {
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/*")}))}), 1);
  DAG before = GetSecuritySettings();
  struct Case {
    DAG settings;
    const char *message;
  };
  const Case cases[] = {
      {Seq({Eq("SECURE_WRITE_LIST", ListOf({"/x"})), naminstall("junk")}),
       "invalid security structure : junk\nequation expected, some settings may not have been applied."},
      {Seq({Eq("SECURE_WRITE_LIST", ListOf({"/x"})), Eq("SECURE_MODE", ImmediateInt(1))}),
       "invalid security structure : 1\nlist expected, some settings may not have been applied."},
      {Seq({Eq("SECURE_WRITE_LIST", ListOf({"/x"})), Eq("SECURE_OTHER", ListOf({"/x"}))}),
       "invalid security structure : SECURE_OTHER\nunexpected option, some settings may not have been applied"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Attempt([&] { ApplySecuritySettings(c.settings, 1); }), c.message);
    EXPECT_EQ(Text(GetSecuritySettings()), Text(before));
  }
  // Unguarded, the start-up record's own texts.
  EXPECT_EQ(Attempt([&] { ApplySecuritySettings(Seq({naminstall("junk")}), 0); }),
            "invalid security structure, equation expected, not junk");
  EXPECT_EQ(Attempt([&] { ApplySecuritySettings(Seq({Eq("SECURE_MODE", ImmediateInt(1))}), 0); }),
            "invalid security structure, list expected, not 1");
  EXPECT_EQ(Attempt([&] { ApplySecuritySettings(Seq({Eq("SECURE_OTHER", ListOf({}))}), 0); }),
            "invalid security structure, unrecognized option SECURE_OTHER");
  EXPECT_EQ(Text(GetSecuritySettings()), Text(before));
}

TEST_F(SecureMode, GuardedChangesStopOnceSecureModeIsOn) {
  ApplySecuritySettings(Seq({Eq("SECURE_MODE", Truth(true))}), 1);
  EXPECT_EQ(Attempt([] { ApplySecuritySettings(Seq({Eq("SECURE_MODE", Truth(false))}), 1); }),
            "modification of the security settings is not permitted");
  EXPECT_TRUE(SecureModeOn());
  // The front end's changes always apply.
  ApplySecuritySettings(Seq({Eq("SECURE_MODE", Truth(false))}), 0);
  EXPECT_FALSE(SecureModeOn());
}

// A guarded change that passed the first test of secure mode while another
// thread turned it on is refused once it holds the settings lock.
TEST_F(SecureMode, GuardedChangeRacingSecureModeIsRefused) {
  __atomic_store_n(&Security.SECURE_MODE, Word(0), __ATOMIC_RELEASE);
  __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(0), __ATOMIC_RELEASE);
  SetMultithreadedMode(1);
  pthread_mutex_lock(&SecuritySettingsMutex.m);
  std::atomic<pid_t> tid{0};
  std::string error = "<not run>";
  std::thread changer([&] {
    Word stackBase = 0;
    _ThreadLocalData *state = NewThreadLocalData();
    InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
    tid = (pid_t)syscall(SYS_gettid);
    error = Attempt([] { ApplySecuritySettings(Seq({Eq("SECURE_SYSCALL_ENABLED", Truth(true))}), 1); });
    ReleaseThreadLocalTables(state, 0);
    FreeThreadLocalData(state);
  });
  // Until the changer sleeps on the lock, past its first test.
  auto sleeping = [&] {
    if (tid == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
  };
  while (!sleeping()) usleep(1000);
  __atomic_store_n(&Security.SECURE_MODE, Word(1), __ATOMIC_RELEASE);
  pthread_mutex_unlock(&SecuritySettingsMutex.m);
  changer.join();
  SetMultithreadedMode(0);
  EXPECT_EQ(error, "modification of the security settings is not permitted");
  EXPECT_FALSE(SecureSyscallEnabled());
}

// The settings file read is the file opened, whatever a link pointed to when
// its name was checked: a link flipped between an allowed file and a secret
// one never yields the secret value.
TEST_F(SecureMode, SettingsReadChecksTheFileItOpened) {
  for (const char *rel : {"allowed/s.ini", "secret/s.ini"}) {
    FILE *f = fopen(tree(rel).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[s]\nk=%s\n", rel[0] == 'a' ? "open" : "secret");
    fclose(f);
  }
  ASSERT_EQ(symlink(tree("allowed/s.ini").c_str(), tree("allowed/link.ini").c_str()), 0);
  Settings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/*")}))}), false, true);
  DAG args = Seq({ImmediateInt(59), Str("s"), Str("k"), Str(tree("allowed/link.ini"))});
  EXPECT_EQ(Text(IolibBuiltin(args)), "\"open\"");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    std::string link = tree("allowed/link.ini"), spare = tree("allowed/link.tmp");
    for (int i = 0; !stop; i++) {
      unlink(spare.c_str());
      if (symlink(tree(i % 2 == 0 ? "secret/s.ini" : "allowed/s.ini").c_str(), spare.c_str()) == 0)
        rename(spare.c_str(), link.c_str());
    }
  });
  int leaked = 0, read = 0;
  for (int i = 0; i < 4000; i++) {
    std::string answer;
    std::string error = Attempt([&] { answer = Text(IolibBuiltin(args)); });
    leaked += answer == "\"secret\"";
    read += answer == "\"open\"";
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(read, 0);
}

TEST_F(SecureMode, ListEntriesAreConverted) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tree("allowed").c_str()), 0);
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({"sub/*", "escape/...", "dangling", "/nowhere/x/../y"})),
                             Eq("SECURE_WRITE_LIST", new2(DagTypeBits(LIST), Seq({naminstall("SECURE_READ_LIST"), Str("a.k")})))}),
                        1);
  ASSERT_EQ(chdir(cwd), 0);
  std::string expected = "[\"" + tree("allowed/sub/*") + "\", \"" + tree("secret/...") + "\", \"\", \"/nowhere/x/../y\"]";
  EXPECT_EQ(Text(DagOp(DagOp(GetSecuritySettings(), 1), 2)), expected);
  EXPECT_EQ(Text(DagOp(DagOp(GetSecuritySettings(), 3), 2)),
            expected.substr(0, expected.size() - 1) + ", \"" + tree("allowed/a.k") + "\"]");
}

TEST_F(SecureMode, SystemCommandsSwitchOnlyAfterInitialisation) {
  EXPECT_EQ(Attempt([] { SetSyscallEnabled(1); }), "Security settings not yet initialized");
  InitializeSecuritySettings();
  EXPECT_EQ(Attempt([] { InitializeSecuritySettings(); }), "Security settings already initialized");
  SetSyscallEnabled(1);
  EXPECT_TRUE(SecureSyscallEnabled());
}

TEST_F(SecureMode, SuggestedSettingsComeFromTheInstallation) {
  std::string root = GetInstallRoot(0), bin = GetBinaryDir(0);
  std::string text = Text(DefaultSecureSettings());
  EXPECT_NE(text.find("SECURE_READ_LIST = [\"" + root + "/...\""), std::string::npos) << text;
  EXPECT_NE(text.find("SECURE_EXTCALL_LIST = [\"" + bin + "/*\", \"" + root + "/java/*\""), std::string::npos) << text;
  EXPECT_NE(text.find("SECURE_NOEXTCALL_LIST = [\"" + bin + "/libksock.so\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("SECURE_SYSCALL_ENABLED = false, SECURE_MODE = true"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

TEST_F(SecureMode, StartupOptionsAndSpecFiles) {
  std::string spec = tree("read.spec"), missing = tree("missing.spec");
  FILE *f = fopen(spec.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "+%s\r\n-%s\n bad line\n\n+%s\n", tree("allowed/...").c_str(), tree("allowed/sub/...").c_str(),
          ("/" + std::string(300, 'y')).c_str());
  fclose(f);
  AddSecureNoWrite(tree("allowed").c_str());
  SetSecureModeDefaults("");
  // Everything given before -z is gone; the socket library is refused.
  AddSecureReadSpec(spec.c_str());
  AddSecureWrite(tree("allowed/*").c_str());
  AddSecureWriteSpec(missing.c_str());
  AddSecureExtcall(tree("secret/*").c_str());
  SetStartupSyscallEnabled(1);
  SetStartupSecureMode(1);
  EndSecurityOptionPhase();
  EXPECT_EQ(Attempt([&] { AddSecureRead(tree("secret").c_str()); }),
            "This operation is permitted only during command-line argument processing");
  EXPECT_EQ(Attempt([] { SetStartupSecureMode(0); }),
            "This operation is permitted only during command-line argument processing");
  // The write spec file cannot be opened: what the command line opens is
  // refused as every later write will be.
  EXPECT_EQ(CheckStartupWriteAccess(tree("allowed/x").c_str()), 0);
  ClearRecordedWarnings();
  InitializeSecuritySettings();
  std::vector<std::string> warnings;
  for (int64_t i = 0; i < RecordedWarningCount(); i++) warnings.push_back(RecordedWarningAt(i).text);
  // A blank-led line and an empty one; the line too long is passed over.
  const std::string invalid = "invalid spec file entry, ignoring";
  EXPECT_EQ(warnings, (std::vector<std::string>{invalid, invalid, "unable to open spec file: " + missing}));
  EXPECT_TRUE(SecureModeOn());
  EXPECT_TRUE(SystemCallsAllowed());
  EXPECT_EQ(CheckReadAccess(tree("allowed/a.k").c_str()), 1);
  EXPECT_EQ(CheckReadAccess(tree("allowed/sub/b.k").c_str()), 0);
  // The write spec file could not be read: writing is refused altogether.
  EXPECT_EQ(CheckWriteAccess(tree("allowed/x").c_str()), 0);
  char buffer[kAccessPathRoom];
  std::string socket = std::string(GetBinaryDir(0)) + "/libksock.so";
  EXPECT_EQ(FindOnExtcallSearchPath(socket.c_str(), buffer, sizeof buffer), 0);
  EXPECT_EQ(FindOnExtcallSearchPath(tree("secret/libz.so").c_str(), buffer, sizeof buffer), 1);
  // A restart reads the spec files again.
  f = fopen(missing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "+%s\n", tree("secret/*").c_str());
  fclose(f);
  ResetSecuritySettings();
  InitializeSecuritySettings();
  EXPECT_EQ(CheckWriteAccess(tree("allowed/x").c_str()), 1);
  EXPECT_EQ(CheckWriteAccess(tree("secret/x").c_str()), 1);
  EXPECT_EQ(CheckWriteAccess(tree("allowed/sub/x").c_str()), 0);
  unlink(spec.c_str());
  unlink(missing.c_str());
}

TEST_F(SecureMode, SpecLinesAreReadWhole) {
  // Below a directory whose path takes 257 bytes, the first 260 bytes of a
  // longer "+" line would read "+dir/*", every child of dir.
  std::string dir = tree(std::string(257 - tree.root().size() - 1, 'd'));
  ASSERT_EQ(dir.size(), 257u);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string spec = tree("long.spec");
  FILE *f = fopen(spec.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The longest path that fits is taken; a longer one is passed over whole.
  std::string fits = dir + "/" + std::string(260 - dir.size() - 1, 'f');
  fprintf(f, "+%s/*%s\n+%s\n", dir.c_str(), std::string(40, 'x').c_str(), fits.c_str());
  fclose(f);
  AddSecureReadSpec(spec.c_str());
  SetStartupSecureMode(1);
  EndSecurityOptionPhase();
  ClearRecordedWarnings();
  InitializeSecuritySettings();
  EXPECT_EQ(RecordedWarningCount(), 0);
  EXPECT_EQ(CheckReadAccess((dir + "/y").c_str()), 0);
  EXPECT_EQ(CheckReadAccess(fits.c_str()), 1);
  rmdir(dir.c_str());
}

TEST_F(SecureMode, WhatTheCommandLineOpensHeedsTheWriteSpecFiles) {
  std::string spec = tree("write.spec"), missing = tree("missing.spec");
  FILE *f = fopen(spec.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "-%s\n+%s\n", tree("allowed/sub/...").c_str(), tree("secret/*").c_str());
  fclose(f);
  AddSecureWrite(tree("allowed/...").c_str());
  AddSecureWriteSpec(spec.c_str());
  EndSecurityOptionPhase();
  EXPECT_EQ(CheckStartupWriteAccess(tree("allowed/log").c_str()), 1);
  EXPECT_EQ(CheckStartupWriteAccess(tree("allowed/sub/log").c_str()), 0);
  EXPECT_EQ(CheckStartupWriteAccess(tree("secret/log").c_str()), 1);
  // A spec file that cannot be opened refuses every write.
  unlink(spec.c_str());
  EXPECT_EQ(CheckStartupWriteAccess(tree("allowed/log").c_str()), 0);
}

TEST_F(SecureMode, NamingTheSocketLibraryLiftsItsRefusal) {
  SetSecureModeDefaults("");
  AddSecureExtcall((std::string(GetBinaryDir(0)) + "/libksock.so").c_str());
  SetStartupSecureMode(1);
  EndSecurityOptionPhase();
  InitializeSecuritySettings();
  char buffer[kAccessPathRoom];
  std::string socket = std::string(GetBinaryDir(0)) + "/libksock.so";
  EXPECT_EQ(FindOnExtcallSearchPath(socket.c_str(), buffer, sizeof buffer), 1);
  DAG deny = SecureList(kSecureNoextcallList);
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(DagLength(deny), 1);
}

TEST_F(SecureMode, FrontEndSettingsSurviveARestartAndTheLanguagesDoNot) {
  EndSecurityOptionPhase();
  InitializeSecuritySettings();
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/*")})), Eq("SECURE_MODE", Truth(true))}), 0);
  ApplySecuritySettings(Seq({Eq("SECURE_WRITE_LIST", ListOf({tree("allowed/*")}))}), 0);
  ResetSecuritySettings();
  InitializeSecuritySettings();
  EXPECT_TRUE(SecureModeOn());
  EXPECT_EQ(CheckReadAccess(tree("allowed/a.k").c_str()), 1);
  EXPECT_EQ(CheckWriteAccess(tree("allowed/a.k").c_str()), 1);
  ApplySecuritySettings(Seq({Eq("SECURE_MODE", Truth(false))}), 0);
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({}))}), 1);
  ResetSecuritySettings();
  InitializeSecuritySettings();
  EXPECT_EQ(CheckReadAccess(tree("allowed/a.k").c_str()), 1);
}

TEST_F(SecureMode, UnresolvableNamesWarnAndAreRefused) {
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({"/..."})), Eq("SECURE_EXTCALL_LIST", ListOf({"/..."}))}), 1);
  std::string tooLong = "/" + std::string(300, 'a');
  ClearRecordedWarnings();
  EXPECT_EQ(CheckReadAccess(tooLong.c_str()), 0);
  EXPECT_EQ(CheckReadAccess(tree("allowed/a.k/below").c_str()), 0);
  EXPECT_EQ(CheckExtcallAccess(tree("allowed/dangling").c_str()), 0);
  EXPECT_EQ(CheckReadAccess(tree("allowed/a.k").c_str()), 1);
  ASSERT_EQ(RecordedWarningCount(), 3);
  EXPECT_EQ(std::string(RecordedWarningAt(0).text), "failed to resolve filename " + tooLong);
  EXPECT_EQ(std::string(RecordedWarningAt(1).text), "failed to resolve filename " + tree("allowed/a.k/below"));
  EXPECT_EQ(std::string(RecordedWarningAt(2).text), "failed to resolve the file name " + tree("allowed/dangling"));
  EXPECT_EQ(RecordedWarningAt(2).level, 2);
}

TEST_F(SecureMode, FilesReadByJavaMethodsMustBeReadable) {
  ApplySecuritySettings(Seq({Eq("SECURE_READ_LIST", ListOf({tree("allowed/...")}))}), 1);
  auto call = [](const char *cls, const char *method, std::initializer_list<DAG> files) {
    DAG list = newl2(Word(files.size()) + 1, DagTypeBits(EXPSEQ));
    Word i = 1;
    for (DAG f : files) DagOp(list, i++) = f;
    return newFUNCTION(naminstall("INTERFACE_JAVA"),
                       Seq({Str(cls), Str(method), Str("x"), new2(DagTypeBits(LIST), list)}));
  };
  const char *const comparator = "com.oxbane.mathlib.worksheet.WorksheetComparator";
  const char *const xml = "com.oxbane.mathlib.xmltools.XMLTools";
  struct Case {
    const char *cls, *method;
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {comparator, "compareFiles", {tree("allowed/a.k"), tree("allowed/sub/b.k")}, ""},
      {comparator, "compareFiles", {tree("allowed/a.k"), tree("secret/s.k")}, Sub(kMsgNoReadAccess, tree("secret/s.k"))},
      {comparator, "processFile", {tree("allowed/leak.k")}, Sub(kMsgNoReadAccess, tree("allowed/leak.k"))},
      {xml, "parseFileImpl", {"../secret/s.k", tree("allowed")}, Sub(kMsgNoReadAccess, tree("secret/s.k"))},
      {xml, "parseFileImpl", {"a.k", tree("allowed")}, ""},
      {xml, "parseFileImpl", {"a.k", tree("nowhere")},
       "Failed to resolve filename " + tree("nowhere") + "/a.k"},
      {xml, "otherMethod", {tree("secret/s.k")}, ""},
  };
  for (const Case &c : cases) {
    DAG j = c.files.size() == 1 ? call(c.cls, c.method, {Str(c.files[0])})
                                : call(c.cls, c.method, {Str(c.files[0]), Str(c.files[1])});
    EXPECT_EQ(Attempt([&] { EXPECT_EQ(CheckJavaFileAccess(Str(c.cls), Str(c.method), j, 1), 0); }), c.message)
        << c.method << " " << c.files[0];
    EXPECT_EQ(Attempt([&] { CheckJavaFileAccess(Str(c.cls), Str(c.method), j, 0); }), "");
  }
}

TEST(PathArrays, FromSequences) {
  PathArray a = StringArrayFromSequence(Seq({Str("/a"), naminstall("b")}));
  ASSERT_EQ(a.count, 2);
  EXPECT_STREQ(a.items[0], "/a");
  EXPECT_STREQ(a.items[1], "b");
  EXPECT_EQ(a.capacity, 2);
  FreePathArray(&a);
  for (DAG d : {static_cast<DAG>(nullptr), ImmediateInt(3), EmptyExpseq, Str("/a")}) {
    PathArray e = StringArrayFromSequence(d);
    EXPECT_EQ(e.items, nullptr);
    EXPECT_EQ(e.count, 0);
  }
}

}  // namespace

namespace {

// Secure mode decides on each request, not only on the first: a library
// loaded while the settings allowed it is refused once they deny it, and
// the files a ".dll" name maps to are checked as the name itself is.
TEST_F(SecureMode, ALibraryIsCheckedOnEveryLoadAndItsMappedFilesAsWell) {
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void *>(static_cast<double (*)(double)>(&cos)), &info), 0);
  auto copy = [&](const std::string &to) {
    std::ifstream in(info.dli_fname, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
  };
  const std::string lib = tree("allowed/libcopy.so"), mapped = tree("allowed/libmapped.so");
  const std::string denied = tree("secret/libdenied.so");
  for (const std::string &file : {lib, mapped, denied}) copy(file);
  const std::string notFound = "external linking: error loading external library nothere.dll: "
                               "not found on security restricted search path";
  struct Case {
    std::string name;
    std::string refusal;  // "" when it loads
  };
  const Case allowing[] = {
      {lib, ""},
      {tree("allowed/mapped.dll"), ""},
      {"mapped.dll", ""},
      {tree("secret/denied.dll"), Sub(kNoExtcall, denied)},
      {"nothere.dll", notFound},
      {"daverazizar-10.dll", ""},
      // A kernel module's name from outside is resolved as any other name.
      {"kvrfloat.dll", Sub(kNoExtcall, SiblingModulePath("kvrfloat"))},
  };
  const Case denying[] = {
      {lib, Sub(kNoExtcall, lib)},
      {tree("allowed/mapped.dll"), Sub(kNoExtcall, mapped)},
      {"mapped.dll", Sub(kNoExtcall, mapped)},
      {"daverazizar-10.dll", ""},
  };
  auto run = [](const Case &c, bool quiet) {
    return Attempt([&] {
      void *handle = quiet ? FindOrLoadLibraryQuietly(c.name.c_str(), 0) : LoadExternalLibrary(c.name.c_str(), 0, nullptr);
      if (c.refusal.empty()) EXPECT_NE(handle, nullptr) << c.name;
    });
  };
  Settings(Seq({Eq("SECURE_EXTCALL_LIST", ListOf({tree("allowed/*")}))}), false, true);
  for (const Case &c : allowing) EXPECT_EQ(run(c, false), c.refusal) << c.name;
  // The quiet form answers a bare name on no listed path with null.
  EXPECT_EQ(Attempt([] { EXPECT_EQ(FindOrLoadLibraryQuietly("nothere.dll", 0), nullptr); }), "");
  ResetSecuritySettings();
  Settings(Seq({Eq("SECURE_EXTCALL_LIST", ListOf({tree("allowed/sub/*")}))}), false, true);
  for (const Case &c : denying) {
    EXPECT_EQ(run(c, false), c.refusal) << c.name;
    EXPECT_EQ(run(c, true), c.refusal) << c.name;
  }
  ResetSecuritySettings();
  EXPECT_NE(LoadExternalLibrary(lib.c_str(), 0, nullptr), nullptr);
}

}  // namespace
