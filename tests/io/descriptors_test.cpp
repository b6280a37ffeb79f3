// The descriptor table: growth to the file limit, reuse of numbers, names
// given as NAMEs and STRINGs, half-made entries, the file error messages,
// workbook addresses, the terminal's pending line, interface streams,
// counting to the end and the reset at restart.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/iolib.h"
#include "library/archive.h"
#include "library/repository.h"
#include "parse/parse.h"
#include "platform/workbook_library.h"
#include "platform/workbook_store.h"

namespace {

namespace folio = ZivarIorkbook::Kovra;

struct Call {
  std::string head;
  std::vector<std::string> texts;
  std::vector<int64_t> integers;
  bool nameFirst = false;  // the first argument is a NAME, not a STRING
};
std::vector<Call> calls;
// What INTERFACE_GET answers (an immediate integer, or null for nothing).
DAG getReply = nullptr;
// What the front end answers INTERFACE_WORKBOOK with (null: nothing).
const char *workbookDatabase = nullptr;

DAG Capture(void *, DAG request) {
  Call c;
  c.head = DagText(DagOp(request, 1));
  if (c.head == "INTERFACE_WORKBOOK" && workbookDatabase != nullptr) return naminstall(workbookDatabase);
  DAG arguments = DagOp(request, 2);
  for (Word i = 1; i < DagLength(arguments); i++) {
    DAG a = DagOp(arguments, i);
    if (IsType(a, STRING) || IsType(a, NAME)) c.texts.push_back(DagText(a));
    if (IsImmediate(a)) c.integers.push_back(ImmediateValue(a));
    if (i == 1) c.nameFirst = IsType(a, NAME);
  }
  calls.push_back(c);
  if (c.head == "INTERFACE_GET" && getReply != nullptr) return getReply;
  return EmptyExpseq;
}

std::string Attempt(const std::function<void()> &body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

// Each test runs in a directory of its own, with a fresh table and the
// front end replaced by the capture.
class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_descriptors_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    _ThreadLocalData *state = CurrentThreadState();
    if (state->interfaceStackDepth == 0) PushInterfaceCallback(Capture, nullptr, state);
    ResetIoState(0);
    calls.clear();
    getReply = nullptr;
    savedLimit_ = KernelOptions.filelimit;
  }
  void TearDown() override {
    KernelOptions.filelimit = savedLimit_;
    CloseAllFiles();
    ResetIoState(0);
    ASSERT_EQ(chdir(old_), 0);
    std::string remove = "rm -rf " + dir_;
    ASSERT_EQ(system(remove.c_str()), 0);
  }
  int32_t Open(const char *name, int read = 0, int op = 1) {
    int32_t index = -1;
    std::string error = Attempt([&] { index = OpenFileByName(op, strinstall(name), read, op == 1); });
    EXPECT_EQ(error, "") << name;
    return index;
  }
  std::string dir_;
  char old_[4096];
  int64_t savedLimit_ = 0;
};

std::string Numbered(int i) { return "f" + std::to_string(i) + ".txt"; }

TEST_F(Descriptors, GrowsStraightToTheLimitAndRefusesBeyondIt) {
  KernelOptions.filelimit = 70;
  EXPECT_EQ(DescriptorCapacity(), 0);
  for (int i = 0; i < 50; i++) ASSERT_EQ(Open(Numbered(i).c_str()), i);
  EXPECT_EQ(DescriptorCapacity(), 50);
  ASSERT_EQ(Open("f50.txt"), 50);
  EXPECT_EQ(DescriptorCapacity(), 70);
  for (int i = 51; i < 70; i++) ASSERT_EQ(Open(Numbered(i).c_str()), i);
  EXPECT_EQ(OpenDescriptorCount(), 70);
  EXPECT_EQ(Attempt([] { OpenFileByName(1, strinstall("extra.txt"), 0, 1); }), "too many files already open");
  EXPECT_EQ(OpenDescriptorCount(), 70);
  // A closed entry is the first candidate for the next open.
  EXPECT_EQ(CloseFile(33), 0);
  EXPECT_EQ(Open("extra.txt"), 33);
}

TEST_F(Descriptors, NamesAndStringsNameOneFileButTerminalIsANameOnly) {
  int32_t f = Open("same.txt");
  EXPECT_EQ(FindOpenDescriptorByName(naminstall("same.txt"), 1), f);
  EXPECT_EQ(FindOpenDescriptorByName(strinstall("same.txt"), 1), f);
  EXPECT_EQ(Attempt([] { OpenFileByName(1, naminstall("same.txt"), 1, 1); }), "file \"same.txt\" already open");
  int32_t t = -1;
  ASSERT_EQ(Attempt([&] { t = OpenFileByName(1, naminstall("terminal"), 1, 1); }), "");
  EXPECT_EQ(DescriptorEntry(t)->kind, kFileDirect);
  EXPECT_EQ(DescriptorEntry(t)->rawFd, kDirectTerminalFd);
  EXPECT_EQ(FindOpenDescriptorByName(naminstall("terminal"), 1), t);
  EXPECT_EQ(FindOpenDescriptorByName(strinstall("terminal"), 1), -1);
  EXPECT_EQ(Attempt([] { OpenFileByName(20, naminstall("default"), 1, 0); }),
            "`terminal` or `default` can only be used with fopen");
}

TEST_F(Descriptors, AFailedOpenLeavesNoHalfOpenedEntry) {
  int32_t a = Open("a.txt");
  EXPECT_EQ(Attempt([] { OpenFileByName(1, strinstall("missing.txt"), 1, 1); }),
            "file or directory, missing.txt, does not exist");
  EXPECT_EQ(Attempt([] { OpenFileByName(20, strinstall("a.bin"), 0, 1); }), "TEXT mode not supported for raw I/O");
  EXPECT_EQ(OpenDescriptorCount(), 1);
  EXPECT_EQ(Open("b.txt"), a + 1);
}

TEST_F(Descriptors, FileErrorsByCode) {
  struct Case {
    int code;
    bool named;
    const char *message;
  };
  const Case cases[] = {
      {ENOENT, true, "file or directory, x.txt, does not exist"},
      {ENOENT, false, "file or directory does not exist"},
      {0, true, "too many files already open"},
      {EMFILE, false, "too many files already open"},
      {EACCES, true, "permission denied"},
      {EISDIR, true, "file name, x.txt, refers to a directory"},
      {ENOTEMPTY, false, "directory exists and is not empty"},
      {ELOOP, true, "too many symbolic links - possible circular reference"},
      {EXDEV, true, "file I/O error"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Attempt([&] { RaiseFileError(-1, c.named ? strinstall("x.txt") : nullptr, 0, c.code); }), c.message)
        << c.code;
  // With an index the entry is closed on the way and the message says so.
  int32_t f = Open("y.txt");
  EXPECT_EQ(Attempt([&] { RaiseFileError(f, strinstall("y.txt"), 1, ENOSPC); }),
            "no space left on device - file closed");
  EXPECT_EQ(DescriptorEntry(f)->kind, kFileUnused);
  EXPECT_EQ(OpenDescriptorCount(), 0);
}

TEST_F(Descriptors, WorkbookAddressesSplitAtTheWorkbookFile) {
  struct Case {
    const char *address, *archive, *workbook, *member;
  };
  const Case cases[] = {
      {"kovra://C:/w.kovra/pics/a.png", "kovra://C:/w.kovra", "C:/w.kovra", "/pics/a.png"},
      {"kovra://d/W.KOVRA\\m.txt", "kovra://d/W.KOVRA", "d/W.KOVRA", "\\m.txt"},
      {"kovra://x.Kovra/y.kovra/z", "kovra://x.Kovra/y.kovra", "x.Kovra/y.kovra", "/z"},
  };
  for (const Case &c : cases) {
    char archive[261], workbook[261], member[261], full[261];
    SplitWorkbookUri(c.address, archive, workbook, member, full);
    EXPECT_STREQ(archive, c.archive);
    EXPECT_STREQ(workbook, c.workbook);
    EXPECT_STREQ(member, c.member);
    EXPECT_STREQ(full, c.address);
  }
  char untouched[261] = "keep";
  SplitWorkbookUri("kovra://no/workbook/here", untouched, nullptr, nullptr, nullptr);
  SplitWorkbookUri("plain.txt", untouched, nullptr, nullptr, nullptr);
  EXPECT_STREQ(untouched, "keep");
  // The terminal front end has no workbook open.
  EXPECT_EQ(Attempt([] { ResolveWorkbookName("this://a.txt"); }),
            "this:// can only be referenced from within an open workbook");
}

// A front end with workbooks names the open one's database (a NAME answer
// counts as its text); a this:// name becomes an address inside it.
TEST_F(Descriptors, ThisNamesResolveInsideTheOpenWorkbook) {
  int64_t savedKind = InterfaceKind;
  InterfaceKind = 3;
  workbookDatabase = "C:\\w.kw";
  struct Case {
    const char *name, *resolved;
  };
  const Case cases[] = {
      {"this://a.txt", "kovra://C:\\w.kw/a.txt"},
      {"this:///a.txt", "kovra://C:\\w.kw/a.txt"},
      {"this://\\pics\\a.png", "kovra://C:\\w.kw\\pics\\a.png"},
  };
  for (const Case &c : cases) {
    DAG resolved = nullptr;
    EXPECT_EQ(Attempt([&] { resolved = ResolveWorkbookName(c.name); }), "") << c.name;
    EXPECT_STREQ(resolved != nullptr ? DagText(resolved) : "", c.resolved) << c.name;
  }
  // Too long for a path: the empty text.
  std::string longName = "this://" + std::string(260 - 8 - 7, 'm');
  DAG resolved = nullptr;
  EXPECT_EQ(Attempt([&] { resolved = ResolveWorkbookName(longName.c_str()); }), "");
  EXPECT_STREQ(resolved != nullptr ? DagText(resolved) : "?", "");
  longName.pop_back();
  EXPECT_EQ(Attempt([&] { resolved = ResolveWorkbookName(longName.c_str()); }), "");
  EXPECT_EQ(strlen(DagText(resolved)), 8 + 7 + 1 + (longName.size() - 7));
  char archive[261], workbook[261], member[261], full[261];
  EXPECT_EQ(Attempt([&] { SplitWorkbookUri("this://m/x.txt", archive, workbook, member, full); }), "");
  EXPECT_STREQ(archive, "kovra://C:\\w.kw");
  EXPECT_STREQ(workbook, "C:\\w.kw");
  EXPECT_STREQ(member, "m/x.txt");
  EXPECT_STREQ(full, "kovra://C:\\w.kw/m/x.txt");
  // An empty answer names no workbook.
  workbookDatabase = "";
  EXPECT_EQ(Attempt([] { ResolveWorkbookName("this://a.txt"); }),
            "this:// can only be referenced from within an open workbook");
  workbookDatabase = nullptr;
  InterfaceKind = savedKind;
}

TEST_F(Descriptors, TerminalOutputGoesInLinesOfAtMost256Characters) {
  int32_t t = -1;
  ASSERT_EQ(Attempt([&] { t = OpenFileByName(1, naminstall("terminal"), 0, 1); }), "");
  calls.clear();
  FileWriter w{nullptr, 0, t};
  for (int i = 0; i < 300; i++) WriteCharToFile(&w, 'a' + i % 26);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].head, "INTERFACE_CHAR");
  EXPECT_EQ(calls[0].texts[0].size(), 256u);
  EXPECT_EQ(TerminalLineLength(), 44);
  WriteCharToFile(&w, '\n');
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].texts[0].size(), 45u);
  EXPECT_EQ(w.count, 301);
  EXPECT_EQ(TerminalLineLength(), 0);
}

TEST_F(Descriptors, InterfaceStreamsSendEachLineAsACall) {
  int32_t s = -1;
  ASSERT_EQ(Attempt([&] { s = OpenFileByName(1, naminstall("INTERFACE_FOO"), 0, 1); }), "");
  EXPECT_EQ(DescriptorEntry(s)->kind, kFileInterface);
  calls.clear();
  FileWriter w{nullptr, 0, s};
  WriteTextToFile(&w, "x");
  EXPECT_TRUE(calls.empty());
  WriteTextToFile(&w, "\ny");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].head, "INTERFACE_FOO");
  EXPECT_EQ(calls[0].texts, std::vector<std::string>{"x\n"});
  // Operations that need a stdio stream refuse every other kind.
  EXPECT_EQ(Attempt([&] { StreamOfEntry(DescriptorEntry(s), 0); }),
            "file INTERFACE_FOO not cannot be used for this operation");
  EXPECT_EQ(CloseFile(s), 0);
}

TEST_F(Descriptors, CountingToTheEndSeesTextLinesAsTheReaderDoes) {
  for (const char *name : {"cr.txt", "cr.bin"}) {
    FILE *f = fopen(name, "wb");
    fputs("a\rb\r\nc\n", f);
    fclose(f);
  }
  int32_t text = Open("cr.txt", 1);
  EXPECT_EQ(CountCharsToEnd(text, '\n'), 3);
  ASSERT_EQ(SeekStream(static_cast<FILE *>(DescriptorEntry(text)->stream), 0, SEEK_SET), 0);
  DescriptorEntry(text)->pendingChar = 'z';
  EXPECT_EQ(CountCharsToEnd(text, 0), 6);
  // A pushed-back character is neither counted nor cleared.
  EXPECT_EQ(DescriptorEntry(text)->pendingChar, 'z');
  int32_t raw = Open("cr.bin", 1, 20);
  EXPECT_EQ(CountCharsToEnd(raw, '\r'), 2);
  EXPECT_EQ(CountCharsToEnd(raw, 0), 0);
}

// Long texts whose CR and LF bytes fall on every side of the block edges: the
// counts are those of the characters the reader delivers from the same place.
TEST_F(Descriptors, CountingAgreesWithTheReaderAcrossBlocks) {
  std::string bytes;
  uint32_t seed = 12345;
  const char kAlphabet[] = {'\r', '\n', 'a', 'b', '\r', char(255), '\n', 'a'};
  for (int i = 0; i < 5000; i++) {
    seed = seed * 1103515245u + 12345u;
    bytes += kAlphabet[(seed >> 16) % sizeof kAlphabet];
  }
  // A CR as the last byte of the first block with an LF as the first of the next.
  bytes[1023] = '\r';
  bytes[1024] = '\n';
  FILE *f = fopen("mix.txt", "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  for (int text = 1; text >= 0; text--)
    for (long start : {0L, 7L, 1023L, 1024L}) {
      for (int character : {0, int('\n'), int('\r'), int('a'), 255}) {
        int32_t index = -1;
        ASSERT_EQ(Attempt([&] { index = OpenFileByName(1, strinstall("mix.txt"), 1, text); }), "");
        FILE *stream = static_cast<FILE *>(DescriptorEntry(index)->stream);
        ASSERT_EQ(SeekStream(stream, start, SEEK_SET), 0);
        int64_t expected = 0;
        for (int c; (c = ReadCharFromFile(index)) != -1;) expected += character == 0 || c == character;
        ASSERT_EQ(SeekStream(stream, start, SEEK_SET), 0);
        EXPECT_EQ(CountCharsToEnd(index, character), expected) << "text " << text << " from " << start << " of "
                                                               << character;
        EXPECT_EQ(CloseFile(index), 0);
      }
    }
}

TEST_F(Descriptors, AReadEntryIsReopenedForWritingWhereItStood) {
  FILE *f = fopen("r.bin", "wb");
  fputs("abcdef", f);
  fclose(f);
  int32_t raw = Open("r.bin", 1, 20);
  EXPECT_EQ(ReadCharFromFile(raw), 'a');
  EXPECT_EQ(ReadCharFromFile(raw), 'b');
  DAG args = new3(DagTypeBits(EXPSEQ), ImmediateInt(9), ImmediateInt(raw));
  ASSERT_EQ(Attempt([&] { EXPECT_EQ(ResolveFileArgument(args, 0, 0, 0), raw); }), "");
  EXPECT_EQ(DescriptorEntry(raw)->readMode, 0);
  FileWriter w{nullptr, 0, raw};
  WriteTextToFile(&w, "XY");
  EXPECT_EQ(CloseFile(raw), 0);
  char back[16] = {};
  f = fopen("r.bin", "rb");
  ASSERT_EQ(fread(back, 1, sizeof back, f), 6u);
  fclose(f);
  EXPECT_STREQ(back, "abXYef");
}

TEST_F(Descriptors, PendingTerminalTextComesBeforeTheNewlineAndTheError) {
  calls.clear();
  std::string error = Attempt([] { PrintToOutputStream("abc%d", new2(DagTypeBits(EXPSEQ), naminstall("x"))); });
  EXPECT_EQ(error, "integer expected for integer format");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"abc", "flush"}));
  EXPECT_EQ(calls[1].texts, std::vector<std::string>{"\n"});
}

TEST_F(Descriptors, ARestartClosesEverythingAndEmptiesTheTable) {
  int32_t f = Open("kept.txt");
  FileWriter w{nullptr, 0, f};
  WriteTextToFile(&w, "kept\n");
  calls.clear();
  ResetIoState(1);
  EXPECT_EQ(DescriptorCapacity(), 0);
  EXPECT_EQ(OpenDescriptorCount(), 0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].head, "INTERFACE_REDIRECT");
  EXPECT_TRUE(IsType(CurrentOutputTarget(), NAME));
  EXPECT_STREQ(DagText(CurrentOutputTarget()), "terminal");
  char back[16] = {};
  FILE *in = fopen("kept.txt", "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fread(back, 1, sizeof back, in), 5u);
  fclose(in);
}

TEST_F(Descriptors, RedirectionTellsTheFrontEndTheTargetAsItWillBeUsed) {
  char cwd[4096];
  ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
  struct Case {
    DAG target;
    int append;
    std::vector<std::string> texts;  // of the INTERFACE_REDIRECT call
    bool nameTarget;                 // the stored target is a NAME
  };
  const Case cases[] = {
      {naminstall("terminal"), 0, {}, true},
      {strinstall("o.txt"), 1, {std::string(cwd) + "/o.txt"}, false},
      {naminstall("o.txt"), 0, {std::string(cwd) + "/o.txt"}, false},
      // Streams of the front end are no files of this directory.
      {naminstall("INTERFACE_FOO"), 0, {"INTERFACE_FOO"}, true},
      {naminstall("default"), 1, {"default"}, true},
  };
  for (const Case &c : cases) {
    calls.clear();
    ASSERT_EQ(Attempt([&] { RedirectOutput(c.target, c.append); }), "") << DagText(c.target);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].head, "INTERFACE_REDIRECT");
    EXPECT_EQ(calls[0].texts, c.texts) << DagText(c.target);
    if (!c.texts.empty()) {
      EXPECT_EQ(calls[0].integers, std::vector<int64_t>{c.append});
    }
    EXPECT_EQ(IsType(CurrentOutputTarget(), NAME), c.nameTarget) << DagText(c.target);
  }
  // A file open through iolib cannot become the target; the old one stays.
  Open("busy.txt");
  calls.clear();
  EXPECT_EQ(Attempt([] { RedirectOutput(strinstall("busy.txt"), 0); }), "file is in use");
  EXPECT_TRUE(calls.empty());
  EXPECT_STREQ(DagText(CurrentOutputTarget()), "default");
}

TEST_F(Descriptors, APrintedResultUsesTheFrontEndsWidthWhateverItsSize) {
  DAG sum = naminstall("abcdef");
  for (int i = 0; i < 4; i++) sum = new5(DagTypeBits(SUM), sum, ImmediateInt(1), naminstall("abcdef"), ImmediateInt(1));
  struct Case {
    DAG reply;
    size_t lines;  // INTERFACE_CHAR calls that carry a line break or the text
  };
  const Case cases[] = {
      {ImmediateInt(12), 5},
      // Wider than an int: no line is broken.
      {ImmediateInt((int64_t(1) << 32) + 12), 1},
  };
  for (const Case &c : cases) {
    getReply = c.reply;
    calls.clear();
    ASSERT_EQ(Attempt([&] { PrintExprToOutputStream(sum, 1, CurrentThreadState()); }), "");
    size_t chars = 0;
    std::string text;
    for (const Call &call : calls)
      if (call.head == "INTERFACE_CHAR") {
        chars++;
        text += call.texts[0];
      }
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), c.lines) << text;
    EXPECT_GE(chars, 1u);
  }
}

// Deleting a file first lets go of the descriptors the archive layer keeps
// between lookups, so that no lookup goes on reading a deleted archive.
TEST_F(Descriptors, RemovingAFileClosesTheIdleArchiveDescriptors) {
  std::string path = dir_ + "/t.kla";
  ASSERT_TRUE(CreateArchiveFiles(path.c_str(), 2, kArchiveWritable, 0, 0, 3 * 64 * 128));
  RepositoryRecord *r = NewRepositoryRecord(path);
  uint8_t area[kArchiveNameListBytes];
  ASSERT_TRUE(ClassifyArchiveFile(path.c_str(), r, area));
  r->kind = kRepositoryWritable;
  ASSERT_TRUE(ReadArchiveHeader(r));
  ASSERT_EQ(Attempt([&] { WriteArchiveMember(r, "m.k", "bytes"); }), "");
  ASSERT_TRUE(CloseArchive(r));
  std::string bytes;
  EXPECT_TRUE(FindArchiveMember("m.k", r, &bytes));
  ASSERT_GT(CachedArchiveFileCount(), 0u);
  EXPECT_EQ(Attempt([] { CloseFileArgument(strinstall("t.kla"), 1); }), "");
  EXPECT_EQ(CachedArchiveFileCount(), 0u);
  EXPECT_NE(access("t.kla", F_OK), 0);
  FreeRepositoryRecord(r);
}

// Members of workbooks reached by address: each test has a workbook w.kovra
// holding the attachment m/a.txt, local copies in a directory of its own
// (none may be left behind), and a front end whose open workbook it is.
class WorkbookMembers : public Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    const char *tmp = getenv("TMPDIR");
    hadTmp_ = tmp != nullptr;
    if (hadTmp_) oldTmp_ = tmp;
    copies_ = dir_ + "/copies";
    ASSERT_EQ(mkdir(copies_.c_str(), 0700), 0);
    setenv("TMPDIR", copies_.c_str(), 1);
    book_ = dir_ + "/w.kovra";
    MakeWorkbook(book_, {{"m/a.txt", "stored"}});
    savedKind_ = InterfaceKind;
    InterfaceKind = 3;
    workbookDatabase = book_.c_str();
  }
  void TearDown() override {
    workbookDatabase = nullptr;
    InterfaceKind = savedKind_;
    ResetSecuritySettings();
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    Descriptors::TearDown();
  }
  static void MakeWorkbook(const std::string &path, const std::vector<std::pair<std::string, std::string>> &members) {
    std::string error;
    ASSERT_EQ(CreateWorkbookFile(path, false, 0, 0, &error), kWorkbookOk) << error;
    WorkbookStatus status;
    WorkbookFile *file = OpenWorkbookFile(path, &status, &error);
    ASSERT_NE(file, nullptr) << error;
    for (const auto &m : members)
      ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, m.first, m.second, true, &error), kWorkbookOk);
    CloseWorkbookFile(file);
  }
  // The attachment as the workbook holds it now.
  static std::string Stored(const std::string &path, const std::string &member) {
    std::string bytes, error;
    WorkbookStatus status;
    WorkbookFile *file = OpenWorkbookFile(path, &status, &error);
    if (file == nullptr) return "<" + error + ">";
    status = ReadWorkbookBytes(file, kWorkbookAttachment, member, &bytes, &error);
    CloseWorkbookFile(file);
    return status == kWorkbookAbsent ? "<absent>" : status != kWorkbookOk ? "<" + error + ">" : bytes;
  }
  size_t CopiesLeft() const {
    size_t n = 0;
    if (DIR *d = opendir(copies_.c_str())) {
      while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
  static DAG Iolib(int64_t op, const std::vector<DAG> &arguments) {
    DAG args = Append2(NewExpseqOf(0), ImmediateInt(op));
    for (DAG a : arguments) args = Append2(args, a);
    return IolibBuiltin(args);
  }
  static std::string ReadText(const char *path) {
    std::string text;
    if (FILE *f = fopen(path, "rb")) {
      int c;
      while ((c = getc(f)) != EOF) text += char(c);
      fclose(f);
    }
    return text;
  }
  static void Put(int32_t index, const char *text) {
    FILE *f = static_cast<FILE *>(DescriptorEntry(index)->stream);
    ASSERT_NE(f, nullptr);
    fputs(text, f);
  }
  std::string copies_, book_, oldTmp_;
  bool hadTmp_ = false;
  int64_t savedKind_ = 0;
};

// The I/O layer and the workbook library split an address one way: at the
// first of the workbook file's three spellings followed by a separator, this://
// in the front end's workbook, '\' inside a member read as '/'.
TEST_F(WorkbookMembers, AddressesSplitOneWayForTheLibraryAndTheFileLayer) {
  ASSERT_EQ(mkdir((dir_ + "/x.KOVRA").c_str(), 0700), 0);
  MakeWorkbook(dir_ + "/x.KOVRA/w.kovra", {{"b.txt", "b"}});
  MakeWorkbook(dir_ + "/v.Kovra", {{"c/d.txt", "d"}});
  struct Case {
    std::string address, workbook;
    bool exists, directory;
  };
  const std::string k = "kovra://" + dir_;
  const Case cases[] = {
      {k + "/w.kovra/m/a.txt", dir_ + "/w.kovra", true, false},
      {k + "/w.kovra\\m\\a.txt", dir_ + "/w.kovra", true, false},
      {k + "/w.kovra//m/a.txt", dir_ + "/w.kovra", true, false},
      {k + "/x.KOVRA/w.kovra/b.txt", dir_ + "/x.KOVRA/w.kovra", true, false},
      {k + "/v.Kovra/c", dir_ + "/v.Kovra", false, true},
      {k + "/v.Kovra\\c\\d.txt", dir_ + "/v.Kovra", true, false},
      {k + "/w.kOvRa/m/a.txt", "", false, false},
      {k + "/w.kovra", "", false, true},
      {k + "/w.kovra/m", dir_ + "/w.kovra", false, true},
      {"this://m/a.txt", dir_ + "/w.kovra", true, false},
      {"this://\\m\\a.txt", dir_ + "/w.kovra", true, false},
      {"this://m", dir_ + "/w.kovra", false, true},
      {"this://", dir_ + "/w.kovra", false, true},
  };
  for (const Case &c : cases) {
    char workbook[261] = "";
    SplitWorkbookUri(c.address.c_str(), nullptr, workbook, nullptr, nullptr);
    if (c.address.compare(0, 8, "kovra://") == 0 || !c.workbook.empty()) EXPECT_EQ(workbook, c.workbook) << c.address;
    EXPECT_EQ(folio::uriExists(&WorkbookServiceTable, c.address.c_str()), c.exists) << c.address;
    EXPECT_EQ(folio::isDirectory(&WorkbookServiceTable, c.address.c_str()), c.directory) << c.address;
  }
}

// A member written under a name with inner backslashes is found again by
// every spelling of it, and kept with '/' between its folders.
TEST_F(WorkbookMembers, NamesWithBackslashesAreStoredAsTheyAreLookedUp) {
  struct Case {
    std::string given, stored, other;
  };
  const std::string k = "kovra://" + dir_ + "/w.kovra";
  const Case cases[] = {
      {k + "\\d\\x.txt", "d/x.txt", k + "/d/x.txt"},
      {k + "/e\\f\\y.txt", "e/f/y.txt", k + "\\e/f\\y.txt"},
      {"this://g\\z.txt", "g/z.txt", k + "/g/z.txt"},
  };
  for (const Case &c : cases) {
    int32_t index = Open(c.given.c_str());
    ASSERT_GE(index, 0) << c.given;
    Put(index, "written");
    EXPECT_EQ(CloseFile(index), 0);
    EXPECT_EQ(Stored(book_, c.stored), "written") << c.given;
    EXPECT_TRUE(folio::uriExists(&WorkbookServiceTable, c.other.c_str())) << c.other;
  }
  // Attachments added by name are kept the same way.
  std::string from = dir_ + "/src.txt";
  FILE *f = fopen(from.c_str(), "w");
  fputs("added", f);
  fclose(f);
  DAG request = Append2(Append2(Append2(Append2(NewExpseqOf(0), ImmediateInt(0)), strinstall(book_.c_str())),
                                strinstall(from.c_str())),
                        strinstall("\\h\\w.txt"));
  folio::addAttachment(&WorkbookServiceTable, request, 1);
  EXPECT_EQ(Stored(book_, "h/w.txt"), "added");
  // A name a workbook keeps with its backslashes can still be renamed and deleted.
  std::string error;
  WorkbookStatus status;
  WorkbookFile *file = OpenWorkbookFile(book_, &status, &error);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "k\\old.txt", "old", true, &error), kWorkbookOk);
  ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "k\\gone.txt", "gone", true, &error), kWorkbookOk);
  CloseWorkbookFile(file);
  auto seq = [&](std::vector<const char *> texts) {
    DAG r = Append2(NewExpseqOf(0), ImmediateInt(1));
    for (const char *t : texts) r = Append2(r, strinstall(t));
    return r;
  };
  DAG rename = seq({book_.c_str(), "k\\old.txt", "k\\new.txt"});
  EXPECT_EQ(Attempt([&] { folio::renameAttachment(&WorkbookServiceTable, rename); }), "");
  EXPECT_EQ(Stored(book_, "k/new.txt"), "old");
  EXPECT_EQ(Attempt([&] { folio::deleteAttachment(&WorkbookServiceTable, seq({book_.c_str(), "k\\gone.txt"})); }), "");
  EXPECT_EQ(Stored(book_, "k\\gone.txt"), "<absent>");
  EXPECT_EQ(CopiesLeft(), 0u);
}

// Copying onto a member that is open, or from one, keeps every byte: the
// copied bytes reach the workbook, and the open entry's copy stays its own.
TEST_F(WorkbookMembers, CopiesOntoAndFromOpenMembersReachTheWorkbook) {
  std::string address = "kovra://" + book_ + "/m/a.txt";
  std::string from = dir_ + "/src.txt";
  FILE *f = fopen(from.c_str(), "w");
  fputs("copied bytes", f);
  fclose(f);
  int32_t open = Open(address.c_str(), 1);
  ASSERT_GE(open, 0);
  DAG copied = nullptr;
  EXPECT_EQ(Attempt([&] {
              copied = Iolib(47, {strinstall(from.c_str()), strinstall(address.c_str()), naminstall("force")});
            }),
            "");
  EXPECT_TRUE(copied != nullptr && IsImmediate(copied) && ImmediateValue(copied) == 12);
  EXPECT_EQ(Stored(book_, "m/a.txt"), "copied bytes");
  EXPECT_EQ(OpenDescriptorCount(), 0);

  int32_t writer = Open(address.c_str());
  ASSERT_GE(writer, 0);
  Put(writer, "fresh");
  std::string out = dir_ + "/out.txt";
  EXPECT_EQ(Attempt([&] { Iolib(47, {strinstall(address.c_str()), strinstall(out.c_str())}); }), "");
  EXPECT_EQ(ReadText(out.c_str()), "fresh");
  Put(writer, " and more");
  EXPECT_EQ(CloseFile(writer), 0);
  EXPECT_EQ(Stored(book_, "m/a.txt"), "fresh and more");
  EXPECT_EQ(CopiesLeft(), 0u);
}

// A copy that makes its destination gives it the mode a new file gets under
// the process's umask, whatever that umask is.
TEST_F(WorkbookMembers, ACopyToANewFileTakesTheModeOfTheUmask) {
  std::string from = dir_ + "/src.txt";
  FILE *f = fopen(from.c_str(), "w");
  fputs("bytes", f);
  fclose(f);
  struct Case {
    mode_t umask, mode;
  } cases[] = {{077, 0600}, {027, 0640}, {002, 0664}};
  int i = 0;
  for (const Case &c : cases) {
    std::string to = dir_ + "/new" + std::to_string(i++) + ".txt";
    mode_t old = umask(c.umask);
    std::string error = Attempt([&] { Iolib(47, {strinstall(from.c_str()), strinstall(to.c_str())}); });
    umask(old);
    EXPECT_EQ(error, "");
    struct stat status;
    ASSERT_EQ(stat(to.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.mode) << std::oct << c.umask;
  }
}

// fremove of a member deletes it from its workbook, however it is named and
// whether or not it is open.
TEST_F(WorkbookMembers, RemovingAMemberDeletesItFromTheWorkbook) {
  const std::string address = "kovra://" + book_ + "/m/a.txt";
  struct Case {
    const char *how;
    std::string name;
    bool open, byNumber;
  };
  const Case cases[] = {
      {"by address", address, false, false},
      {"by address while open", address, true, false},
      {"by number", address, true, true},
      {"by this://", "this://m\\a.txt", false, false},
      {"by this:// while open", "this://m/a.txt", true, false},
  };
  for (const Case &c : cases) {
    std::string error;
    WorkbookStatus status;
    WorkbookFile *file = OpenWorkbookFile(book_, &status, &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(WriteWorkbookBytes(file, kWorkbookAttachment, "m/a.txt", "stored", true, &error), kWorkbookOk);
    CloseWorkbookFile(file);
    int32_t index = c.open ? Open(c.name.c_str(), 1) : -1;
    DAG argument = c.byNumber ? ImmediateInt(index) : strinstall(c.name.c_str());
    EXPECT_EQ(Attempt([&] { Iolib(8, {argument}); }), "") << c.how;
    EXPECT_EQ(Stored(book_, "m/a.txt"), "<absent>") << c.how;
    EXPECT_EQ(OpenDescriptorCount(), 0) << c.how;
    EXPECT_EQ(CopiesLeft(), 0u) << c.how;
  }
  EXPECT_EQ(Attempt([&] { Iolib(8, {strinstall(address.c_str())}); }),
            "file or directory, " + address + ", does not exist");
}

// iolib 51 answers the local file that stands for a member.
TEST_F(WorkbookMembers, OpeningAnAddressAnswersALocalFileOfTheMember) {
  const std::string address = "kovra://" + book_ + "/m/a.txt";
  for (const std::string &name : {address, std::string("this://m/a.txt")}) {
    DAG local = nullptr;
    EXPECT_EQ(Attempt([&] { local = Iolib(51, {strinstall(name.c_str())}); }), "") << name;
    ASSERT_TRUE(local != nullptr && IsType(local, STRING)) << name;
    EXPECT_EQ(ReadText(DagText(local)), "stored") << name;
    EXPECT_TRUE(folio::releaseURI(DagText(local)));
  }
  EXPECT_EQ(Attempt([&] { Iolib(51, {strinstall((address + "x").c_str())}); }),
            "file or directory, " + address + "x, does not exist");
  EXPECT_EQ(Attempt([&] { Iolib(51, {}); }), "string or name expected for workbook address");
  EXPECT_EQ(CopiesLeft(), 0u);
}

// The source reader reads a member through a copy of its own, gone as soon
// as the stream holds it.
TEST_F(WorkbookMembers, TheSourceReaderReadsMembersOfWorkbooks) {
  MakeWorkbook(dir_ + "/s.kovra", {{"code/f.k", "x := 1;\n"}});
  for (const std::string &name : {"kovra://" + dir_ + "/s.kovra/code/f.k", "kovra://" + dir_ + "/s.kovra\\code\\f.k"}) {
    InputSource source;
    ASSERT_EQ(OpenInputSource(&source, name.c_str()), kInputOk) << name;
    EXPECT_EQ(CopiesLeft(), 0u);
    std::string text;
    int32_t c;
    while (ReadInputChar(&source, &c) == kInputOk) text += char(c);
    CloseInputSource(&source);
    EXPECT_EQ(text, "x := 1;\n") << name;
  }
  InputSource source;
  ASSERT_EQ(OpenInputSource(&source, "this://m/a.txt"), kInputOk);
  CloseInputSource(&source);
  EXPECT_EQ(OpenInputSource(&source, ("kovra://" + dir_ + "/s.kovra/none.k").c_str()), kInputCannotOpen);
}

// In secure mode a member is checked by its workbook, the file really read
// and written, wherever its local copy lies.
TEST_F(WorkbookMembers, SecureModeChecksTheWorkbookNotTheLocalCopy) {
  ASSERT_EQ(mkdir((dir_ + "/closed").c_str(), 0700), 0);
  MakeWorkbook(dir_ + "/closed/v.kovra", {{"a.txt", "secret"}});
  AddSecureReadPath(dir_.c_str(), 1);
  AddSecureReadPath((dir_ + "/closed").c_str(), 0);
  AddSecureReadPath(copies_.c_str(), 0);
  SetSecureMode(1);
  const std::string allowed = "kovra://" + book_ + "/m/a.txt", refused = "kovra://" + dir_ + "/closed/v.kovra/a.txt";
  const std::string denied = "permission denied: no read access (" + dir_ + "/closed/v.kovra)";
  int32_t index = -1;
  EXPECT_EQ(Attempt([&] { index = OpenFileByName(1, strinstall(allowed.c_str()), 1, 1); }), "");
  if (index >= 0) EXPECT_EQ(CloseFile(index), 0);
  EXPECT_EQ(Attempt([&] { OpenFileByName(1, strinstall(refused.c_str()), 1, 1); }), denied);
  EXPECT_EQ(Attempt([&] { Iolib(51, {strinstall(refused.c_str())}); }), denied);
  InputSource source;
  ASSERT_EQ(OpenInputSource(&source, allowed.c_str()), kInputOk);
  CloseInputSource(&source);
  EXPECT_EQ(OpenInputSource(&source, refused.c_str()), kInputAccessDenied);
  EXPECT_EQ(CopiesLeft(), 0u);
}

}  // namespace
