// Input streams and line buffers: the text check on the first byte, UTF-16,
// line ends, canonical paths and display names, workbook locations, the
// secure-mode read check, line growth, continuation lines and "!" lines.
#include <gtest/gtest.h>

#include <csignal>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "io/io.h"
#include "parse/parse.h"
#include "source_files.h"
#include "platform/platform.h"

namespace {

// Every character of a source until its end, with the final status.
std::string ReadAll(InputSource *source, int *finalStatus) {
  std::string text;
  int32_t c;
  int status;
  while ((status = ReadInputChar(source, &c)) == kInputOk) text += char(c);
  *finalStatus = status;
  return text;
}

// Restores an environment variable at the end of a test.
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

struct OpenCase {
  const char *label;
  std::string bytes;
  int status;
  const char *text;  // what reads back (when the open succeeds)
};

TEST(InputSources, FirstByteDecidesWhetherAFileIsText) {
  const OpenCase cases[] = {
      {"tab", "\tx;\n", kInputOk, "\tx;\n"},
      {"letter", "abc", kInputOk, "abc"},
      {"backspace", "\bq", kInputOk, "\bq"},
      {"tilde", "~", kInputOk, "~"},
      {"escape byte", "\x1b" "abc", kInputNotText, nullptr},
      {"UTF-8 lead byte", "\xc3\xa9t\xc3\xa9", kInputNotText, nullptr},
      {"UTF-8 byte-order mark", "\xef\xbb\xbfx", kInputNotText, nullptr},
      {"NUL", std::string("\0x", 2), kInputNotText, nullptr},
      {"DEL", "\x7f", kInputNotText, nullptr},
      {"FF not followed by FE", "\xff" "a", kInputNotText, nullptr},
      {"FE not followed by FF", "\xfe\xfe", kInputNotText, nullptr},
      {"empty", "", kInputEmpty, nullptr},
      // Later bytes may be anything.
      {"late high bytes", "x\xc3\xa9\x01", kInputOk, "x\xc3\xa9\x01"},
  };
  for (const OpenCase &c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file(c.bytes);
    InputSource source;
    int status = OpenInputSource(&source, file.path().c_str());
    EXPECT_EQ(status, c.status);
    if (status != kInputOk) {
      EXPECT_EQ(source.stream, nullptr);
      EXPECT_EQ(source.displayName, nullptr);
      EXPECT_EQ(source.lineCount, 0);
      EXPECT_EQ(source.charOffset, -1);
      continue;
    }
    int final;
    EXPECT_EQ(ReadAll(&source, &final), c.text);
    EXPECT_EQ(final, kInputEnd);
    EXPECT_EQ(source.endOfFile, 1);
    CloseInputSource(&source);
  }
}

TEST(InputSources, MissingFilesAndDirectoriesCannotBeOpened) {
  TempDir dir;
  InputSource source;
  EXPECT_EQ(OpenInputSource(&source, (dir.path() + "/absent.k").c_str()), kInputCannotOpen);
  EXPECT_EQ(OpenInputSource(&source, dir.path().c_str()), kInputCannotOpen);
  EXPECT_EQ(source.stream, nullptr);
}

TEST(InputSources, Utf16WithAByteOrderMark) {
  struct Utf16Case {
    const char *label;
    std::string bytes;
    const char *text;
    int final;
  };
  const Utf16Case cases[] = {
      {"little-endian ASCII", std::string("\xff\xfe" "a\0b\0\n\0", 8), "ab\n", kInputEnd},
      {"big-endian ASCII", std::string("\xfe\xff\0x\0;", 6), "x;", kInputEnd},
      {"Latin-1 letter", std::string("\xff\xfe\xe9\0", 4), "\xe9", kInputEnd},
      {"above 255", std::string("\xff\xfe" "a\0\x00\x01", 6), "a", kInputWideChar},
      {"odd byte count", std::string("\xff\xfe" "a\0b", 5), "a", kInputOddBytes},
      {"CR LF units", std::string("\xff\xfe" "a\0\r\0\n\0b\0", 10), "a\nb", kInputEnd},
  };
  for (const Utf16Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file(c.bytes);
    InputSource source;
    ASSERT_EQ(OpenInputSource(&source, file.path().c_str()), kInputOk);
    EXPECT_NE(source.utf16Mode, 0);
    int final;
    EXPECT_EQ(ReadAll(&source, &final), c.text);
    EXPECT_EQ(final, c.final);
    CloseInputSource(&source);
  }
}

TEST(InputSources, LineEndsAreUnifiedAndCounted) {
  TempFile file("ab\r\ncd\ref\r");
  InputSource source;
  ASSERT_EQ(OpenInputSource(&source, file.path().c_str()), kInputOk);
  EXPECT_EQ(source.lineCount, 0);
  EXPECT_EQ(source.lineStart, -1);
  EXPECT_EQ(source.charOffset, -1);
  struct Step {
    char c;
    int64_t line, lineStart, offset;
  };
  // A CR LF pair counts as one character.
  const Step steps[] = {{'a', 1, 0, 0}, {'b', 1, 0, 1}, {'\n', 1, 0, 2}, {'c', 2, 3, 3}, {'d', 2, 3, 4},
                        {'\n', 2, 3, 5}, {'e', 3, 6, 6}, {'f', 3, 6, 7}, {'\n', 3, 6, 8}};
  for (const Step &s : steps) {
    int32_t c = 0;
    ASSERT_EQ(ReadInputChar(&source, &c), kInputOk);
    EXPECT_EQ(c, s.c);
    EXPECT_EQ(source.lineCount, s.line);
    EXPECT_EQ(source.lineStart, s.lineStart);
    EXPECT_EQ(source.charOffset, s.offset);
  }
  int32_t c;
  EXPECT_EQ(ReadInputChar(&source, &c), kInputEnd);
  CloseInputSource(&source);
  EXPECT_EQ(ReadInputChar(&source, &c), kInputEnd);
}

TEST(InputSources, SetPositionNumbersTheNextLine) {
  TempFile file("x\ny\n");
  InputSource source;
  ASSERT_EQ(OpenInputSource(&source, file.path().c_str()), kInputOk);
  SetInputPosition(&source, 40, 3);
  int32_t c;
  ASSERT_EQ(ReadInputChar(&source, &c), kInputOk);
  EXPECT_EQ(source.lineCount, 40);
  EXPECT_EQ(source.charOffset, 3);
  EXPECT_EQ(source.lineStart, 3);
  SetInputDisplayName(&source, "/a/./b/../c.k");
  EXPECT_STREQ(source.displayName, "/a/c.k");
  SetInputDisplayName(&source, nullptr);
  EXPECT_EQ(source.displayName, nullptr);
  CloseInputSource(&source);
}

TEST(InputSources, StandardInputIsNotLookedAt) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "xy", 2), 2);
  close(pipeEnds[1]);
  int saved = dup(0);
  dup2(pipeEnds[0], 0);
  close(pipeEnds[0]);
  clearerr(stdin);
  InputSource source;
  EXPECT_EQ(OpenInputSource(&source, nullptr), kInputOk);
  EXPECT_EQ(source.stream, stdin);
  EXPECT_EQ(source.displayName, nullptr);
  int32_t c = 0;
  EXPECT_EQ(ReadInputChar(&source, &c), kInputOk);
  EXPECT_EQ(c, 'x');
  CloseInputSource(&source);  // never closes standard input
  EXPECT_EQ(getc(stdin), 'y');
  dup2(saved, 0);
  close(saved);
  clearerr(stdin);
}

TEST(CanonicalPaths, NormalizePathTable) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"C:\\dir\\.\\sub\\..\\file\\", "C:/dir/file"},
      {"\\\\server\\share\\x", "//server/share/x"},
      {"///a//b", "//a/b"},
      {"/a/b/./c/", "/a/b/c"},
      {"./././x", "x"},
      {"a/b/../../c", "c"},
      {"../a/../../b", "../../b"},
      {"/x/.", "/x"},
      {"c:x\\y", "c:x/y"},
      {"d:\\\\\\y", "d:/y"},
  };
  for (const auto &c : cases) EXPECT_STREQ(NormalizePath(c.in), c.out) << c.in;
  EXPECT_EQ(NormalizePath("/p/q/../r"), NormalizePath("/p//r/"));
}

TEST(CanonicalPaths, InstallationRootIsAbbreviated) {
  ScopedEnv kovra("KOVRA", "C:\\Kovra\\Root");
  EXPECT_STREQ(AbbreviateInstallationRoot(NormalizePath("c:\\KOVRA\\root\\lib\\x.k")), ">lib/x.k");
  EXPECT_STREQ(AbbreviateInstallationRoot(NormalizePath("C:/Kovra/Rooted/x.k")), "C:/Kovra/Rooted/x.k");
  EXPECT_STREQ(AbbreviateInstallationRoot(NormalizePath("C:/Kovra/Root")), "C:/Kovra/Root");
}

TEST(InstallationRoot, EnvironmentThenLibraryLocation) {
  {
    ScopedEnv kovra("KOVRA", "/opt/kovra/");
    ScopedEnv root("KOVRA_ROOT", "/elsewhere");
    EXPECT_EQ(GetInstallationRoot(), "/opt/kovra");
  }
  {
    ScopedEnv kovra("KOVRA", nullptr);
    ScopedEnv root("KOVRA_ROOT", "/elsewhere");
    EXPECT_EQ(GetInstallationRoot(), "/elsewhere");
  }
  ScopedEnv kovra("KOVRA", nullptr);
  ScopedEnv root("KOVRA_ROOT", nullptr);
  // Linked statically, the kernel's code lives in the test program itself.
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string expected = self;
  expected.erase(expected.find_last_of('/'));
  expected.erase(expected.find_last_of('/'));
  EXPECT_EQ(GetInstallationRoot(), expected);
}

// Workbook locations are members of workbooks, never files below the
// installation root; this:// needs a workbook open in the front end.
TEST(WorkbookLocations, ReachOnlyMembersOfWorkbooks) {
  TempDir dir;
  dir.Write("w.k", "x;\n");
  InputSource source;
  EXPECT_EQ(OpenInputSource(&source, "this://w.k"), kInputCannotOpen);
  ScopedEnv kovra("KOVRA", dir.path().c_str());
  EXPECT_EQ(OpenInputSource(&source, "kovra://w.k"), kInputCannotOpen);
  EXPECT_EQ(OpenInputSource(&source, ("kovra://" + dir.path() + "/none.kovra/w.k").c_str()), kInputCannotOpen);
}

TEST(SecureMode, ReadCheckRefusesFilesOutsideTheReadableList) {
  TempDir dir;
  dir.Write("open/");
  dir.Write("closed/");
  std::string allowed = dir.Write("open/a.k", "a;\n");
  std::string refused = dir.Write("closed/b.k", "b;\n");
  AddSecureReadPath((dir.path() + "/open").c_str(), 1);
  AddSecureReadPath(dir.path().c_str(), 1);
  AddSecureReadPath((dir.path() + "/closed").c_str(), 0);
  InputSource source;
  // Off, nothing is checked.
  ASSERT_EQ(OpenInputSource(&source, refused.c_str()), kInputOk);
  CloseInputSource(&source);
  SetSecureMode(1);
  EXPECT_EQ(OpenInputSource(&source, refused.c_str()), kInputAccessDenied);
  EXPECT_EQ(OpenInputSource(&source, (dir.path() + "/open/../closed/b.k").c_str()), kInputAccessDenied);
  ASSERT_EQ(OpenInputSource(&source, allowed.c_str()), kInputOk);
  CloseInputSource(&source);
  EXPECT_EQ(CheckReadAccess("/etc/passwd"), 0);
  EXPECT_EQ(CheckReadAccess((dir.path() + "/open/not-yet").c_str()), 1);
  ResetSecuritySettings();
  EXPECT_FALSE(SecureModeOn());
}

// ---------------------------------------------------------------------------
// Line buffers
// ---------------------------------------------------------------------------

TEST(LineBuffers, GrowFromInlineStorageByDoubling) {
  LineBuffer buffer;
  InitLineBuffer(&buffer);
  for (int i = 0; i < 127; i++) PushLineBufferChar(&buffer, 'a');
  EXPECT_EQ(buffer.capacity, 128);
  EXPECT_EQ(buffer.area, buffer.inlineArea);
  PushLineBufferChar(&buffer, 'b');
  EXPECT_EQ(buffer.capacity, 256);
  EXPECT_NE(buffer.area, buffer.inlineArea);
  EXPECT_EQ(buffer.length, 128);
  EXPECT_EQ(buffer.area[127], 'b');
  EXPECT_EQ(buffer.area[128], '\0');
  std::string text(300, 'z');
  AppendToLineBuffer(&buffer, text.c_str());
  EXPECT_EQ(buffer.capacity, 512);
  EXPECT_EQ(std::string(buffer.area), text);
  SetLineBufferBytes(&buffer, "a\0b", 3);
  EXPECT_EQ(buffer.length, 3);
  EXPECT_EQ(buffer.area[2], 'b');
  FreeLineBuffer(&buffer);
  EXPECT_EQ(buffer.area, nullptr);
}

TEST(LineBuffers, ReadLinesAndTheLastLineWithoutEnd) {
  TempFile file("one\n\ntwo");
  InputSource source;
  ASSERT_EQ(OpenInputSource(&source, file.path().c_str()), kInputOk);
  LineBuffer buffer;
  InitLineBuffer(&buffer);
  const struct {
    int status;
    const char *text;
    int64_t line;
  } expected[] = {{kInputOk, "one\n", 1}, {kInputOk, "\n", 2}, {kInputOk, "two\n", 3}, {kInputEnd, "", 4}};
  for (const auto &e : expected) {
    EXPECT_EQ(ReadLineIntoBuffer(&buffer, &source), e.status);
    EXPECT_STREQ(buffer.area, e.text);
    EXPECT_EQ(buffer.lineNumber, e.line);
    EXPECT_EQ(buffer.position, 0);
  }
  FreeLineBuffer(&buffer);
  CloseInputSource(&source);
}

TEST(LineBuffers, ReadCharactersAndStepBack) {
  LineBuffer buffer;
  InitLineBuffer(&buffer);
  AppendToLineBuffer(&buffer, "ab");
  int32_t c = 0;
  EXPECT_EQ(StepBackLineBuffer(&buffer), 0);
  EXPECT_EQ(PeekLineBufferChar(&buffer, &c), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(NextLineBufferChar(&buffer, &c), 1);
  EXPECT_EQ(NextLineBufferChar(&buffer, &c), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(NextLineBufferChar(&buffer, &c), 0);
  EXPECT_EQ(StepBackLineBuffer(&buffer), 1);
  EXPECT_EQ(NextLineBufferChar(&buffer, &c), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(GetLineBufferChar(&buffer, 0, &c), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(GetLineBufferChar(&buffer, 2, &c), 0);
  RewindLineBuffer(&buffer);
  EXPECT_EQ(buffer.position, 0);
  SkipLineBufferRest(&buffer);
  EXPECT_EQ(buffer.position, 2);
  FreeLineBuffer(&buffer);
}

TEST(LineBuffers, ContinuationLinesJoin) {
  const struct {
    const char *file, *joined;
  } cases[] = {
      {"a\\\nb\n", "ab\n"},
      {"\\\nb\n", "b\n"},
      {"a\\\nb\\\nc\nd\n", "abc\n"},
      {"a\\\n", "a\n"},
      {"a\\b\n", "a\\b\n"},
  };
  for (const auto &c : cases) {
    TempFile file(c.file);
    InputSource source;
    ASSERT_EQ(OpenInputSource(&source, file.path().c_str()), kInputOk);
    LineBuffer buffer;
    InitLineBuffer(&buffer);
    ASSERT_EQ(ReadLineIntoBuffer(&buffer, &source), kInputOk);
    EXPECT_EQ(JoinContinuationLines(&buffer, &source), 1);
    EXPECT_STREQ(buffer.area, c.joined) << c.file;
    EXPECT_EQ(buffer.lineNumber, 1);
    FreeLineBuffer(&buffer);
    CloseInputSource(&source);
  }
}

TEST(LineBuffers, ShellEscapeRunsThroughTheSystemCallGate) {
  TempDir dir;
  std::string marker = dir.path() + "/ran";
  LineBuffer buffer;
  InitLineBuffer(&buffer);
  AppendToLineBuffer(&buffer, "x := 1; ! not a command\n");
  EXPECT_EQ(RunShellEscape(&buffer), 0);
  std::string line = "  \t!touch '" + marker + "'\n";
  AppendToLineBuffer(&buffer, line.c_str());
  EXPECT_EQ(RunShellEscape(&buffer), 1);
  struct stat info;
  EXPECT_EQ(stat(marker.c_str(), &info), 0);
  unlink(marker.c_str());

  SetSecureMode(1);
  EXPECT_FALSE(SystemCallsAllowed());
  EXPECT_EQ(RunTrapped([&] { RunShellEscape(&buffer); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), kMsgSystemCallsDisabled);
  EXPECT_NE(stat(marker.c_str(), &info), 0);
  SetSecureSyscallEnabled(1);
  EXPECT_TRUE(SystemCallsAllowed());
  ResetSecuritySettings();
  EXPECT_EQ(callsys("exit 3"), 3);
  // The command does not inherit the kernel's ignored SIGPIPE (mask bit 12 of
  // SigIgn, as the shell's child sed reports it).
  struct sigaction ignore {}, before;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  EXPECT_EQ(callsys("test $(( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status) & 0x1000 )) -eq 0"), 0);
  sigaction(SIGPIPE, &before, nullptr);
  FreeLineBuffer(&buffer);
}

}  // namespace
