// The command-line scanner: clusters, arguments, long options and their
// table order, the end of the options, the usage text byte for byte, and the
// preprocessor options -D, -I and -U applied to a source reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "parse/parse.h"

namespace {

struct Found {
  int c;
  int row;
  std::string argument;  // "(none)" when koptarg is null
  bool operator==(const Found &o) const { return c == o.c && row == o.row && argument == o.argument; }
};

std::ostream &operator<<(std::ostream &out, const Found &f) {
  return out << "{" << f.c << ", " << f.row << ", " << f.argument << "}";
}

// Scans a command line (element 0 the program name) until -1.
std::vector<Found> Scan(std::vector<std::string> words, int *stoppedAt = nullptr,
                        const LongOption *table = KernelLongOptions) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<Found> found;
  ResetOptionScan();
  for (int i = 0; i < 50; i++) {
    int row = -1;
    int c = kgetopt_long(int(words.size()), argv.data(), KernelOptionString, table, &row, "kovra", "[file]");
    if (c == -1) break;
    found.push_back({c, c == 0 ? row : -1, koptarg != nullptr ? koptarg : "(none)"});
  }
  if (stoppedAt != nullptr) *stoppedAt = koptind;
  return found;
}

// Runs a function in a child process; answers what it wrote to standard
// error and its exit status.
template <class F>
std::string ChildStderr(F &&body, int *status) {
  int ends[2];
  if (pipe(ends) != 0) return "";
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    dup2(ends[1], 2);
    body();
    _exit(99);
  }
  close(ends[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  close(ends[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST(OptionScanner, ClustersAndArguments) {
  int stopped = 0;
  EXPECT_EQ(Scan({"kovra", "-qse2", "file.k"}, &stopped),
            (std::vector<Found>{{'q', -1, "(none)"}, {'s', -1, "(none)"}, {'e', -1, "2"}}));
  EXPECT_EQ(stopped, 2);  // the first element that is no option ends the scan
  EXPECT_EQ(Scan({"kovra", "-e", "3", "-z", "-Ddir=x"}),
            (std::vector<Found>{{'e', -1, "3"}, {'z', -1, "(none)"}, {'D', -1, "dir=x"}}));
  EXPECT_EQ(Scan({"kovra", "-", "-q"}, &stopped), std::vector<Found>{});
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(Scan({"kovra", "--", "-q"}, &stopped), std::vector<Found>{});
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(Scan({"kovra", "-q", "--", "-s"}), (std::vector<Found>{{'q', -1, "(none)"}}));
}

TEST(OptionScanner, LongOptionsMatchTheFirstRowThatPrefixesThem) {
  EXPECT_EQ(kKernelLongOptionCount, 28);
  EXPECT_STREQ(KernelLongOptions[6].name, "kflag");
  EXPECT_EQ(KernelLongOptions[28].name, nullptr);
  const struct {
    std::vector<std::string> words;
    Found found;
  } cases[] = {
      {{"kovra", "--historyfile=x"}, {0, 0, "x"}},
      {{"kovra", "--historyfile", "x"}, {0, 0, "x"}},
      {{"kovra", "--historyfileX=x"}, {0, 0, "x"}},
      {{"kovra", "--secure-readspec=f"}, {0, 7, "f"}},
      {{"kovra", "--secure-read=f"}, {0, 8, "f"}},
      {{"kovra", "--secure-syscall"}, {0, 16, "(none)"}},
      {{"kovra", "--secure-mode=disable"}, {0, 17, "disable"}},
      {{"kovra", "--kflag=1"}, {0, 6, "1"}},
      {{"kovra", "--keep-debug-info"}, {0, 24, "(none)"}},
      {{"kovra", "--java-mem-limit=9"}, {0, 26, "9"}},
      {{"kovra", "--link-address", "127.0.0.2"}, {0, 27, "127.0.0.2"}},
      // The Grid starts its node kernels with --gridnode: the grid row's prefix.
      {{"kovra", "--gridnode", "4/8"}, {0, 20, "4/8"}},
      {{"kovra", "--gridnode=2/3"}, {0, 20, "2/3"}},
      {{"kovra", "--grid=1/2"}, {0, 20, "1/2"}},
  };
  for (const auto &c : cases) {
    std::vector<Found> found = Scan(c.words);
    ASSERT_EQ(found.size(), 1u) << c.words[1];
    EXPECT_EQ(found[0], c.found) << c.words[1];
  }
}

TEST(OptionScanner, FlagPointerReceivesTheValue) {
  int32_t flag = 0;
  const LongOption table[] = {{"opt", 0, &flag, 42}, {nullptr, 0, nullptr, 0}};
  EXPECT_EQ(Scan({"kovra", "--opt"}, nullptr, table), (std::vector<Found>{{0, 0, "(none)"}}));
  EXPECT_EQ(flag, 42);
}

TEST(OptionScanner, InvalidArgumentKindIsReported) {
  const LongOption table[] = {{"odd", 7, nullptr, 0}, {nullptr, 0, nullptr, 0}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Scan({"kovra", "--odd=1"}, nullptr, table), std::vector<Found>{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in kgetopt_long: invalid long option parameter for odd=1\n");
}

const char kUsageLine[] =
    "Usage: kovra [-aBFMmNnPqrstuz] [-A...] [-b...] [-c...] [-D...] [-e...] [-g...] [-h...] [-I...] "
    "[-i...] [-L...] [-l...] [-O...] [-p...] [-T...] [-U...] [-V...] [-w...] [file]\n";

TEST(OptionScanner, UsageErrorsPrintTheUsageAndExit) {
  const std::vector<std::vector<std::string>> bad = {
      {"kovra", "-e"},           {"kovra", "-Q"},          {"kovra", "-:"},
      {"kovra", "--history=x"},  {"kovra", "--historyfile"}, {"kovra", "--keep-debug-info=1"},
  };
  for (const auto &words : bad) {
    int status = 0;
    std::string text = ChildStderr([&] { Scan(words); }, &status);
    EXPECT_EQ(status, 1) << words[1];
    EXPECT_EQ(text, kUsageLine) << words[1];
  }
}

TEST(OptionScanner, HelpTextForTheTerminalPrograms) {
  int status = 0;
  std::string text = ChildStderr([] { PrintUsage("/usr/bin/kovraTTY", "ab:", "[file]"); }, &status);
  EXPECT_EQ(status, 1);
  const std::string expected =
      "Usage: /usr/bin/kovraTTY [-a] [-b...] [file]\n"
      "\n"
      "-a\t\t\t   turn on Assertions (equivalent to -A 1)\n"
      "-A n\t\t\t   Assertion level (0, 1, or 2)\n"
      "-b dir[,dir...]\t\t   liBrary directories\n"
      "-B \t\t           default liBrary directories\n"
      "-c command\t           execute command on startup\n"
      "-D name[=value] \t   Define preprocessor macro\n"
      "-e n\t\t\t   Errorbreak level (0, 1, 2, or 3)\n"
      "-F\t\t\t   non-Filter mode (don't exit on EOF)\n"
      "-h\t\t\t   displays usage help text\n"
      "-i file\t\t\t   read Initialization file during startup\n"
      "-I dir[,dir...] \t   specify preprocessor Include directories\n"
      "-L file\t\t\t   Log library reads to file\n"
      "-l option\t\t   LaTeX filter option (see -l h for help)\n"
      "-n                         Number echoed input lines\n"
      "-P\t\t\t   Parse only; do not execute commands\n"
      "-q\t\t\t   Quiet mode; do not display prompts or echo input\n"
      "-s\t\t\t   Skip initialization files\n"
      "-t\t\t\t   Test mode (special prompts, no bytes-used messages)\n"
      "-T cpu,data,stack,core\t   resource limiTs (in seconds and kBytes)\n"
      "-U name\t\t\t   Undefine preprocessor macro\n"
      "-u\t\t\t   output with Unix line-endings\n"
      "-w n\t\t\t   Warning level (0 to 4)\n"
      "-z\t\t\t   secure mode; disables some commands\n"
      "--setsort=option           set sort order (0 to 8)\n"
      "--kernel-binary=executable select an alternate kernel\n"
      "--echofile=file            session log file\n"
      "--historyfile=file         command history file\n"
      "--historysize=size         command history size\n"
      "--secure-read=list         readable files\n"
      "--secure-noread=list       non-readable files\n"
      "--secure-write=list        writeable files\n"
      "--secure-nowrite=list      non-writeable files\n"
      "--secure-extcall=list      allowed external libraries\n"
      "--secure-noextcall=list    denied external libraries\n"
      "--secure-readspec=file     file spec for readable files\n"
      "--secure-writespec=file    file spec for writeable files\n"
      "--secure-extcallspec=file  file spec for external libraries\n"
      "--secure-syscall=flag      allow calls to system (enable or disable)\n"
      "--secure-mode=flag         activate security (enable or disable)\n"
      "--strip-debug-info         strip debugging information from procedures\n"
      "Some options may be disabled, modified, or otherwise preprocessed\n"
      "by the script your system administrator has set up to run Kovra.\n"
      "Please see the help page ?kovra for more details on options.\n";
  EXPECT_EQ(text, expected);
  text = ChildStderr([] { PrintUsage("zuduzo", "", "x"); }, &status);
  EXPECT_EQ(text.substr(0, 20), "Usage: zuduzo [-] x\n");
  EXPECT_NE(text.find("Please see the help page"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Preprocessor options
// ---------------------------------------------------------------------------

class TerminalOptions : public ::testing::Test {
 protected:
  void TearDown() override { FreeMacroTable(reader.get()); }
  void Apply(std::vector<std::string> words, int reset = 1) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ParseTerminalOptions(reader.get(), int(words.size()), argv.data(), reset);
  }
  std::string Body(const char *name) {
    const MacroEntry *m = LookupMacro(reader.get(), name, strlen(name));
    return m == nullptr ? "(undefined)" : m->body;
  }
  std::unique_ptr<SourceReader> reader = std::make_unique<SourceReader>();
};

TEST_F(TerminalOptions, DefinesAndUndefinesMacros) {
  Apply({"kovra", "-D", "X", "-DY=1+2", "-q", "-DZ=", "-D", "W=a=b"});
  EXPECT_EQ(Body("X"), "1");
  EXPECT_EQ(Body("Y"), "1+2");
  EXPECT_EQ(Body("Z"), "");
  EXPECT_EQ(Body("W"), "a=b");
  EXPECT_EQ(LookupMacro(reader.get(), "X", 1)->formals, nullptr);
  Apply({"kovra", "-D", "X=2", "-U", "Y", "-U", "nothing"}, 0);
  EXPECT_EQ(Body("X"), "2");  // overwritten without an error
  EXPECT_EQ(Body("Y"), "(undefined)");
  Apply({"kovra"});
  EXPECT_EQ(Body("X"), "(undefined)");
}

TEST_F(TerminalOptions, IncludeDirectoriesSplitAtBlanksAndSemicolons) {
  Apply({"kovra", "-I", "a;bc d", "-I/usr/x,/usr/y", "-Ie;;fg\thi"});
  EXPECT_EQ(reader->includeDirectories, (std::vector<std::string>{"bc", "/usr/x,/usr/y", "fg", "hi"}));
  Apply({"kovra", "-q"}, 0);
  EXPECT_EQ(reader->includeDirectories.size(), 4u);
  Apply({"kovra"}, 1);
  EXPECT_TRUE(reader->includeDirectories.empty());
}

TEST_F(TerminalOptions, ResetEmptiesTheReader) {
  reader->conditionalDepth = 3;
  reader->currentLevel = 2;
  Apply({"kovra", "-DA"});
  ParseTerminalOptions(reader.get(), 0, nullptr, 1);
  EXPECT_EQ(reader->conditionalDepth, 0);
  EXPECT_EQ(reader->currentLevel, 0);
  EXPECT_EQ(Body("A"), "(undefined)");
}

}  // namespace
