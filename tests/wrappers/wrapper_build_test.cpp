// Generated wrappers: the writer's layout and safe texts, where the files go and when an old one is
// reused, golden wrappers compiled with gcc and called, and the commands of the compile options.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/compile_options.h"
#include "external/kernel_vector.h"
#include "external/wrapper_file.h"
#include "external/wrapper_writer.h"
#include "io/io.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
void PutError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

std::string Text(DAG x) {
  if (x == nullptr) return "<null>";
  if (x == EmptyExpseq) return "NULL";
  std::string out;
  PrintKovra(x, PutChar, PutError, 0, 0, nullptr, &out);
  return out;
}

DAG Parse(const std::string &text) { return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState()); }

// The value of a statement run at top level; "Error, ..." when it raised.
std::string Value(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG value = nullptr;
  int code = RunTrapped([&] { value = Simplify(eval(Parse(text), nullptr, state), 1, state); });
  if (code != 0) {
    std::string message = std::string("Error, ") + LastErrorMessage(state);
    state->ErrorKind = 0;
    return message;
  }
  return Text(value);
}

// Runs a statement (an assignment) at top level: "" or the message it raised.
std::string Exec(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  StatementResult r{};
  int code = RunTrapped([&] { ExecuteStatement(&r, Parse(text), 0, state); });
  std::string message = code == 0 ? "" : LastErrorMessage(state);
  state->ErrorKind = 0;
  return message;
}

template <class F>
std::string Raised(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped(body);
  std::string message = code == 0 ? "" : LastErrorMessage(state);
  state->ErrorKind = 0;
  return message;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A scratch directory of its own per test, the wrappers' temporary directory while the test runs.
class WrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override {
    InitExternalApi(0);
    char pattern[] = "/tmp/kovra-wrapper-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
    setenv("KOVRA_INCLUDE", KOVRA_SOURCE_ROOT, 1);
    ForgetWrapperDirectory();
  }
  void TearDown() override {
    ForgetWrapperDirectory();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // The text a writer's operations leave in a file, the header dropped.
  template <class F>
  std::string Written(F &&operations) {
    std::string path = dir_ + "/layout";
    WrapperFile *w = nullptr;
    EXPECT_EQ(Raised([&] { w = OpenWrapperFile("KWRAP_layout", path.c_str(), nullptr); }), "");
    std::string header = ReadAll(path);
    fflush(w->file);
    size_t start = ReadAll(path).size();
    operations(w);
    fclose(w->file);
    free(w);
    std::string text = ReadAll(path);
    unlink(path.c_str());
    return text.substr(start);
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------

TEST_F(WrapperTest, LineBreaksIndentTwoLevelsToATabAndStopAtTwentyTabs) {
  const std::string twenty(20, '\t');
  const struct {
    int32_t level;
    std::string text;
  } cases[] = {{0, "\n"},           {1, "\n    "},           {2, "\n\t"},           {3, "\n\t    "},
               {-1, "\n"},          {40, "\n" + twenty},      {41, "\n" + twenty + "    "},
               {42, "\n" + twenty}, {45, "\n" + twenty + "    "}};
  for (const auto &c : cases) {
    EXPECT_EQ(Written([&](WrapperFile *w) {
                w->level = c.level;
                WriteLineBreak(w);
              }),
              c.text)
        << c.level;
  }
}

TEST_F(WrapperTest, BlocksEntryHeadNumbersAndSlots) {
  EXPECT_EQ(Written([](WrapperFile *w) {
              OpenBlock(w);
              WriteLineBreak(w);
              WriteNumber(-9223372036854775807LL - 1, w);
              OpenBlock(w);
              CloseBlock(w);
              CloseBlock(w);
            }),
            "{\n    -9223372036854775808{\n    }\n}");
  EXPECT_EQ(Written([](WrapperFile *w) {
              w->level = 5;
              WriteEntryHead("KWRAP_f", w);
              WriteLineBreak(w);
            }),
            "\nALGEB K_DECL KWRAP_f( KKernelVector kv,\n\t\n");
  ExternalTypeNode record{};
  const struct {
    int32_t kind;
    const char *slot;
  } slots[] = {{kTypeProc, "Proc[3]"}, {kTypeArray, "Array[3]"}, {kTypeStruct, "Struct[3]"}, {kTypeUnion, "Union[3]"}};
  for (const auto &s : slots) {
    record.kind = s.kind;
    record.serial = 3;
    EXPECT_EQ(Written([&](WrapperFile *w) { WriteGlobalRef(&record, w); }), s.slot);
  }
  record.kind = kTypeInteger;
  std::string message;
  Written([&](WrapperFile *w) { message = Raised([&] { WriteGlobalRef(&record, w); }); });
  EXPECT_EQ(message, "fatal error generating wrapper code");
}

TEST_F(WrapperTest, TextsInStringsAreEscapedAndCommentsCannotBeClosed) {
  EXPECT_EQ(Written([](WrapperFile *w) { WriteCStringText("a\\b\"c\nd\re", w); }), "a\\\\b\\\"c\\nd\\re");
  EXPECT_EQ(Written([](WrapperFile *w) { WriteCommentText("x*/y */*/z\nw", w); }), "xy z w");
  const struct {
    const char *name;
    bool valid;
  } names[] = {{"KWRAP_f", true}, {"_x1", true},   {"a", true},      {"", false},   {"1a", false},
               {"f-g", false},    {"a b", false}, {"f\"x", false}, {"\xc3\xa9", false}};
  for (const auto &n : names) {
    EXPECT_EQ(IsCIdentifier(n.name), n.valid) << n.name;
    EXPECT_EQ(Raised([&] { CheckCIdentifier(n.name); }),
              n.valid ? "" : std::string("invalid name for a C wrapper, ") + n.name);
  }
}

// ---------------------------------------------------------------------------
// Where the files go
// ---------------------------------------------------------------------------

TEST_F(WrapperTest, FilesGoToAPrivateDirectoryInsideTheTemporaryOne) {
  std::string directory = WrapperDirectory();
  EXPECT_EQ(directory.rfind(dir_ + "/kovra-wrappers-", 0), 0u) << directory;
  struct stat st;
  ASSERT_EQ(lstat(directory.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(WrapperDirectory(), directory);
  // A directory that went away is made again, never reused by name.
  ASSERT_EQ(rmdir(directory.c_str()), 0);
  std::string again = WrapperDirectory();
  EXPECT_NE(again, directory);
  // One that others may enter is not ours any more.
  ASSERT_EQ(chmod(again.c_str(), 0755), 0);
  EXPECT_NE(WrapperDirectory(), again);

  WrapperFile *w = nullptr;
  ASSERT_EQ(Raised([&] { w = OpenWrapperFile("KWRAP_MyFunc", nullptr, ".c"); }), "");
  std::string path = w->path;
  CloseWrapperFile(w);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(BaseName(path), "kwrap_myfunc.c");
}

TEST_F(WrapperTest, TakenNamesLoseVowelsThenCarryACounter) {
  const char *expected[] = {"kwrap_myfunc", "kwrp_myfnc", "kwrp_my1", "kwrp_my2", "kwrp_my3", "kwrp_my4",
                            "kwrp_my5",     "kwrp_my6",   "kwrp_my7", "kwrp_my8", "kwrp_my9", "kwrp_m10"};
  for (int t = 0; t < 12; t++) EXPECT_EQ(WrapperCandidateName("kwrap_myfunc", t), expected[t]) << t;
  EXPECT_EQ(WrapperCandidateName("ab", 0), "ab");
  EXPECT_EQ(WrapperCandidateName("ab", 1), "ab");
  EXPECT_EQ(WrapperCandidateName("ab", 2), "ab_____1");
  EXPECT_EQ(WrapperCandidateName("a_eio", 1), "a_e");
  EXPECT_EQ(WrapperBaseName("KWRAP_MyFunc2"), "kwrap_myfunc2");
  EXPECT_EQ(WrapperBaseName(std::string(300, 'A').c_str()), std::string(253, 'a'));

  // Each file some other program left in the way sends the next wrapper one name further.
  for (const char *name : expected) {
    WrapperFile *w = nullptr;
    ASSERT_EQ(Raised([&] { w = OpenWrapperFile("KWRAP_MyFunc", nullptr, ".c"); }), "");
    std::string path = w->path;
    CloseWrapperFile(w);
    EXPECT_EQ(BaseName(path), std::string(name) + ".c");
    WriteAll(path, "int taken;\n");
    chmod(path.c_str(), 0600);
  }
}

TEST_F(WrapperTest, OnlyOurOwnWrapperOfTheSameFunctionIsReused) {
  auto open = [](const char *function, const char *file = nullptr) {
    WrapperFile *w = nullptr;
    std::string message = Raised([&] { w = OpenWrapperFile(function, file, ".c"); });
    if (!message.empty()) return message;
    std::string path = w->path;
    CloseWrapperFile(w);
    return path;
  };
  std::string first = open("KWRAP_f");
  EXPECT_EQ(BaseName(first), "kwrap_f.c");
  EXPECT_EQ(open("KWRAP_f"), first);
  // Same base name, another function: the old file is not its wrapper.
  EXPECT_EQ(BaseName(open("kwrap_f")), "kwrp_f.c");
  EXPECT_EQ(open("KWRAP_f"), first);
  // A wrapper that others may write is left alone.
  ASSERT_EQ(chmod(first.c_str(), 0620), 0);
  EXPECT_EQ(BaseName(open("KWRAP_f")), "kwrp_f_1.c");
  // A link is never followed, even to a wrapper of the function.
  std::string directory = WrapperDirectory();
  std::string target = dir_ + "/elsewhere.c";
  WriteAll(target, "/* KWRAP_h Wrapper\n");
  ASSERT_EQ(symlink(target.c_str(), (directory + "/kwrap_h.c").c_str()), 0);
  EXPECT_EQ(BaseName(open("KWRAP_h")), "kwrp_h.c");
  EXPECT_EQ(ReadAll(target), "/* KWRAP_h Wrapper\n");

  // A named file is used whether or not it exists, but not through a link.
  std::string named = dir_ + "/w";
  EXPECT_EQ(open("KWRAP_f", named.c_str()), named + ".c");
  WriteAll(named + ".c", "anything");
  EXPECT_EQ(open("KWRAP_g", named.c_str()), named + ".c");
  EXPECT_EQ(ReadAll(named + ".c").rfind("/* KWRAP_g Wrapper\n", 0), 0u);
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), (link + ".c").c_str()), 0);
  EXPECT_EQ(open("KWRAP_f", link.c_str()), "could not create wrapper source file, " + link + ".c");
  EXPECT_EQ(ReadAll(target), "/* KWRAP_h Wrapper\n");
  std::string missing = dir_ + "/no/such/dir/w";
  EXPECT_EQ(open("KWRAP_f", missing.c_str()), "could not create wrapper source file, " + missing + ".c");
  std::string longName(PATH_MAX, 'x');
  EXPECT_EQ(open("KWRAP_f", longName.c_str()), "file name, " + longName + ".c is too long");
  EXPECT_EQ(open("f-g"), "invalid name for a C wrapper, f-g");
}

TEST_F(WrapperTest, AFailedBodyLeavesNoFileAndDiscardRemovesIt) {
  std::string path = dir_ + "/np";
  EXPECT_EQ(Value("define_external(g, cb::PROC(x::NO_PASS(integer[4])), WRAPPER, NO_COMPILE, FILE = \"" + path +
                "\", FILE_EXT = \".c\")"),
            "Error, NO_PASS is not alowed inside a procedure");
  EXPECT_NE(access((path + ".c").c_str(), F_OK), 0);
  WrapperFile *w = OpenWrapperFile("KWRAP_d", path.c_str(), ".c");
  EXPECT_EQ(access((path + ".c").c_str(), F_OK), 0);
  DiscardWrapperFile(w);
  EXPECT_NE(access((path + ".c").c_str(), F_OK), 0);
}

// ---------------------------------------------------------------------------
// Golden wrappers, compiled and called
// ---------------------------------------------------------------------------

constexpr char kTestLibrarySource[] =
    "int f(int a, double *b) { if (b) *b = *b * 2; return a + 1; }\n"
    "int g(int (*cb)(int), int x) { return cb(x) + cb(x + 1); }\n"
    "static int counter;\n"
    "void e(void) { counter++; }\n"
    "int h(int a, int c) { return 10 * a + c; }\n"
    "int o(double *b) { if (!b) return 0; *b = 4; return 1; }\n"
    "double sumfirst(double *a, int n) { double s = 0; for (int i = 0; i < n; i++) s += a[i]; return s; }\n";

struct GoldenCase {
  const char *golden;       // file name in the golden directory, and the wrapper's FILE
  const char *description;  // the arguments of define_external after the symbol
  const char *call;         // a call of the answered procedure p
  const char *answer;
};

constexpr GoldenCase kGoldenCases[] = {
    {"kwrap_f", "f, a::integer[4], b::REF(float[8]), RETURN::integer[4]", "p(4, 'y'), y", "5, 5."},
    {"kwrap_g", "g, cb::PROC(x::integer[4], RETURN::integer[4]), x::integer[4], RETURN::integer[4]",
     "p(t -> t^2, 3)", "25"},
    {"kwrap_e", "e", "p()", "NULL"},
    {"kwrap_h", "h, a::integer[4], b::NO_PASS(integer[4]), c::integer[4], RETURN::integer[4]", "p(1, 2, 3)", "13"},
    // A value that only comes back gets storage, not a conversion in.
    {"kwrap_o", "o, b::REF(float[8], RETURN_ONLY), RETURN::integer[4]", "p('z'), z", "1, 4."},
    // The array comes before the bound it names: it is converted after every other parameter.
    {"kwrap_sumfirst", "sumfirst, a::ARRAY(1..n, datatype = float[8]), n::integer[4], RETURN::float[8]",
     "p(Array([1., 2., 3.5], datatype = float[8]), 3)", "6.50000000000000000"},
};

TEST_F(WrapperTest, GoldenWrappersCompileLoadAndAnswer) {
  std::string library = dir_ + "/libwrapped.so";
  std::string source = dir_ + "/wrapped.c";
  WriteAll(source, kTestLibrarySource);
  ASSERT_EQ(system(("gcc -shared -fPIC -o '" + library + "' '" + source + "'").c_str()), 0);
  for (const GoldenCase &c : kGoldenCases) {
    std::string file = dir_ + "/" + c.golden;
    std::string symbol = std::string(c.description).substr(0, std::string(c.description).find(','));
    std::string answer = Value(std::string("define_external(") + c.description + ", WRAPPER, NO_COMPILE, FILE = \"" +
                             file + "\", FILE_EXT = \".c\")");
    EXPECT_EQ(answer, "\"" + file + ".c\"");
    EXPECT_EQ(ReadAll(file + ".c"), ReadAll(std::string(KOVRA_WRAPPER_GOLDEN_DIR) + "/" + c.golden + ".c"))
        << c.golden;
    std::string compile = "gcc -Wall -fsyntax-only -I'" KOVRA_SOURCE_ROOT "/extern/include' '" + file + ".c' 2>&1";
    FILE *out = popen(compile.c_str(), "r");
    std::string report;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out) != nullptr) report += buffer;
    EXPECT_EQ(pclose(out), 0) << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << report;

    // The whole path: written again, built with the default options, loaded and called.
    std::string built = dir_ + "/built_" + c.golden;
    EXPECT_EQ(Exec("p := define_external(" + std::string(c.description) + ", WRAPPER, LIB = \"" + library +
                   "\", FILE = \"" + built + "\"):"),
              "") << c.golden;
    ASSERT_EQ(Exec("y := 2.5"), "");
    EXPECT_EQ(Value(c.call), c.answer) << c.golden << " " << symbol;
    EXPECT_EQ(access((built + ".so").c_str(), F_OK), 0);
  }
}

TEST_F(WrapperTest, AWrapperWhoseLibraryIsLoadedIsNotWrittenOver) {
  std::string library = dir_ + "/libwrapped.so";
  std::string source = dir_ + "/wrapped.c";
  WriteAll(source, kTestLibrarySource);
  ASSERT_EQ(system(("gcc -shared -fPIC -o '" + library + "' '" + source + "'").c_str()), 0);
  ASSERT_EQ(Exec("p1 := define_external(h, a::integer[4], c::integer[4], RETURN::integer[4], WRAPPER, LIB = \"" +
                 library + "\"):"),
            "");
  ASSERT_EQ(Exec("p2 := define_external(h, a::integer[4], b::NO_PASS(integer[4]), c::integer[4], RETURN::integer[4], "
                 "WRAPPER, LIB = \"" + library + "\"):"),
            "");
  EXPECT_EQ(Value("p1(1, 2), p2(1, 99, 2)"), "12, 12");
  std::string directory = WrapperDirectory();
  EXPECT_EQ(access((directory + "/kwrap_h.so").c_str(), F_OK), 0);
  EXPECT_EQ(access((directory + "/kwrp_h.so").c_str(), F_OK), 0);
  // A FILE whose library is loaded is refused rather than rebuilt under the loaded one.
  EXPECT_EQ(Exec("define_external(h, a::integer[4], RETURN::integer[4], WRAPPER, LIB = \"" + library +
                 "\", FILE = \"" + directory + "/kwrap_h\")"),
            "could not create wrapper source file, " + directory + "/kwrap_h.c");
}

// ---------------------------------------------------------------------------
// Compile options
// ---------------------------------------------------------------------------

std::string Assigned(const char *name, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  return Raised([&] { AssignFromKernel(naminstall(name), value, state); });
}

TEST_F(WrapperTest, CommandTextsOfTheThreeFamilies) {
  unsetenv("WATCOM");
  setenv("KOVRA_INCLUDE", "/inc/", 1);
  std::string b = GetBinaryDir();
  const struct {
    int32_t family;
    const char *command;
    std::string text;
  } cases[] = {
      {kCompileFamilyGcc, "COMPILE_COMMAND", "\"gcc -shared -fPIC -O2 -I\\\"/inc/extern/include\\\" -o \\\"P.so\\\" \\\"P.c\\\"\""},
      {kCompileFamilyMsvc, "COMPILE_COMMAND",
       "\"cl -LD -Gz -Gy -I\\\"\\\"/inc\\\\extern\\\\include\\\"\\\" -FeP.dll P.c /link /export:KWRAP_f \\\"" + b +
           "/kovrac.lib\\\"\""},
      {kCompileFamilyWatcom, "COMPILE_COMMAND",
       "\"wcl386 -c -bd -DK_DECL=__stdcall -DK_CDECL=__cdecl -i=\\\"\\\\h;\\\\h\\\\nt;\\\\kovra2022.00\\\\include\\\" "
       "P.c -fo=P.obj\""},
      {kCompileFamilyWatcom, "LINK_COMMAND",
       "\"wlink system nt_dll  libpath '" + b +
           "' name P.dll file P.obj library 'kovrac.lib' export KWRAP_f='_KWRAP_f@12' alias "
           "EvalKovraProc_=_EvalKovraProc  alias ArrayToKovra=_ArrayToKovra  alias KovraToArray=_KovraToArray  "
           "alias KovraAllocArray=_KovraAllocArray \""},
  };
  for (const auto &c : cases) {
    DAG record = nullptr;
    ASSERT_EQ(Raised([&] {
                record = CreateCompileOptions(c.family);
                SetCompileOption(record, "FILE", strinstall("P"));
                SetCompileOption(record, "FUNCTION", strinstall("KWRAP_f"));
              }),
              "");
    ASSERT_EQ(Assigned("opts", record), "");
    EXPECT_EQ(Value(std::string("opts:-") + c.command + "()"), c.text) << c.family;
  }
  EXPECT_EQ(Value("opts:-COMPILER, opts:-LINKER, opts:-INC_PATH[1..3]"), "\"wcl386\", \"wlink\", \"\\\"\\\\h\"");
  // KOVRA_INCLUDE names the root above the include directory, its one trailing separator dropped.
  setenv("KOVRA_INCLUDE", "/", 1);
  ASSERT_EQ(Assigned("opts", CreateCompileOptions(kCompileFamilyGcc)), "");
  EXPECT_EQ(Value("opts:-INC_PATH"), "\"/extern/include\"");
  ASSERT_EQ(Assigned("opts", CreateCompileOptions(kCompileFamilyMsvc)), "");
  EXPECT_EQ(Value("[opts:-LINK_COMMAND], [opts:-LIB_PATH], opts:-EXPORT_FLAG"), "[], [], \"/export:\"");
}

TEST_F(WrapperTest, SettingsAreCheckedWhenSet) {
  DAG record = CreateCompileOptions(kCompileFamilyGcc);
  ASSERT_EQ(Assigned("opts", record), "");
  const struct {
    const char *name;
    const char *value;
    const char *message;
  } cases[] = {
      {"COMPILER", "5", "string expected for COMPILER option value"},
      {"INC_PATH", "[\"a\", 3]", "found non-string, 3, in INC_PATH expression sequence"},
      {"FOO", "1", "unknown option or invalid option value, FOO = 1"},
      {"LINK_COMMAND", "proc() \"true\" end proc", ""},
      {"CFLAGS", "proc() \"true\" end proc", "string expected for CFLAGS option value"},
      {"LIBS", "(\"a\", \"b\")", ""},
      {"LIB_PATH", "[\"x\", \"y\"]", ""},
      {"SYS_LIBS", "NULL", ""},
  };
  for (const auto &c : cases) {
    DAG value = Simplify(eval(Parse(c.value), nullptr, CurrentThreadState()), 1, CurrentThreadState());
    EXPECT_EQ(Raised([&] { SetCompileOption(record, c.name, value); }), c.message) << c.name;
  }
  EXPECT_EQ(Value("[opts:-LIBS], [opts:-LIB_PATH], [opts:-SYS_LIBS]"), "[\"a\", \"b\"], [\"x\", \"y\"], []");
  EXPECT_EQ(Raised([&] { GetCompileOption(record, "LINK_COMMAND"); }), "compile option, LINK_COMMAND must be a string");
  EXPECT_EQ(GetCompileOption(record, "FILE"), nullptr);
  EXPECT_EQ(GetCompileOption(record, "SYS_LIBS"), nullptr);
}

TEST_F(WrapperTest, CommandsRunAndTheirFailuresAreReported) {
  DAG record = CreateCompileOptions(kCompileFamilyGcc);
  ASSERT_EQ(Assigned("opts", record), "");
  SetCompileOption(record, "FILE", strinstall((dir_ + "/P").c_str()));
  auto build = [&] {
    std::string path;
    std::string message = Raised([&] { path = CompileAndLinkWrapper(record); });
    return message.empty() ? path : message;
  };
  ASSERT_EQ(Exec("opts:-COMPILE_COMMAND := proc() 5 end proc"), "");
  EXPECT_EQ(build(), "compile option, COMPILE_COMMAND must return a string");
  ASSERT_EQ(Exec("opts:-COMPILE_COMMAND := \"gcc\""), "");
  EXPECT_EQ(build(), "compile option, COMPILE_COMMAND must be a procedure");
  // Only NULL means no command: an unassigned one is no procedure either.
  ASSERT_EQ(Exec("opts:-COMPILE_COMMAND := 'opts:-COMPILE_COMMAND'"), "");
  EXPECT_EQ(build(), "compile option, COMPILE_COMMAND must be a procedure");
  ASSERT_EQ(Exec("opts:-COMPILE_COMMAND := proc() \"echo oops; exit 2\" end proc"), "");
  EXPECT_EQ(build(), "compiler command echo oops; exit 2 returned error code 2 and reported: oops\n");
  ASSERT_EQ(Exec("opts:-COMPILE_COMMAND := proc() \"true\" end proc"), "");
  ASSERT_EQ(Exec("opts:-LINK_COMMAND := proc() \"exit 3\" end proc"), "");
  EXPECT_EQ(build(), "linker command exit 3 returned error code 3 and reported: ");
  ASSERT_EQ(Exec("opts:-LINK_COMMAND := NULL"), "");
  EXPECT_EQ(build(), dir_ + "/P.so");
  ASSERT_EQ(Exec("opts:-DLL_EXT := NULL"), "");
  EXPECT_EQ(build(), dir_ + "/P");
  ASSERT_EQ(Exec("opts:-FILE := 'opts:-FILE'"), "");
  EXPECT_EQ(build(), "compile option, FILE must be a string");

  // The families that do not build here fail as their compiler does.
  DAG msvc = CreateCompileOptions(kCompileFamilyMsvc);
  SetCompileOption(msvc, "FILE", strinstall("P"));
  SetCompileOption(msvc, "FUNCTION", strinstall("KWRAP_f"));
  std::string message = Raised([&] { CompileAndLinkWrapper(msvc); });
  EXPECT_EQ(message.rfind("compiler command cl -LD -Gz -Gy ", 0), 0u) << message;
  EXPECT_NE(message.find(" returned error code 127 and reported: "), std::string::npos) << message;
  DAG watcom = CreateCompileOptions(kCompileFamilyWatcom);
  SetCompileOption(watcom, "FILE", strinstall("P"));
  message = Raised([&] { CompileAndLinkWrapper(watcom); });
  EXPECT_EQ(message.rfind("compiler command wcl386 -c ", 0), 0u) << message;
}

TEST_F(WrapperTest, CopiesAreIndependentAndTheDefaultIsShared) {
  DAG original = CreateCompileOptions(kCompileFamilyGcc);
  ASSERT_EQ(Assigned("orig", original), "");
  ASSERT_EQ(Exec("orig:-CFLAGS := \"-O0\""), "");
  ASSERT_EQ(Assigned("dup", CopyCompileOptionsOfFamily(original, kCompileFamilyGcc)), "");
  ASSERT_EQ(Exec("dup:-FILE := \"D\""), "");
  ASSERT_EQ(Exec("orig:-FILE := \"O\""), "");
  ASSERT_EQ(Exec("dup:-CFLAGS := \"-O3\""), "");
  EXPECT_EQ(Value("orig:-CFLAGS, dup:-CFLAGS"), "\"-O0\", \"-O3\"");
  // A command of the user's own, with values of its own, is copied as it is.
  ASSERT_EQ(Exec("orig:-COMPILE_COMMAND := (proc() local s; s := \"echo own\"; proc() s end proc end proc)()"), "");
  ASSERT_EQ(Assigned("dup3", CopyCompileOptionsOfFamily(original, kCompileFamilyGcc)), "");
  EXPECT_EQ(Value("dup3:-COMPILE_COMMAND()"), "\"echo own\"");
  // A setting unassigned in the record is unassigned in its copy, not the family's default.
  ASSERT_EQ(Exec("orig:-LINKER := 'orig:-LINKER'"), "");
  ASSERT_EQ(Assigned("dup2", CopyCompileOptionsOfFamily(original, kCompileFamilyGcc)), "");
  EXPECT_EQ(Value("type(dup2:-LINKER, string), type(dup2:-COMPILER, string)"), "false, true");
  EXPECT_EQ(Value("evalb(searchtext(\"\\\"D.so\\\"\", dup:-COMPILE_COMMAND()) > 0), "
                "evalb(searchtext(\"-O3\", dup:-COMPILE_COMMAND()) > 0), evalb(searchtext(\"\\\"D.so\\\"\", orig:-COMPILE_COMMAND()) > 0)"),
            "true, true, false");

  // A change to the default record is seen by every later wrapper.
  EXPECT_EQ(Value("evalb(define_external(COMPILE_OPTIONS) = define_external(COMPILE_OPTIONS))"), "true");
  ASSERT_EQ(Exec("define_external(COMPILE_OPTIONS):-FILE_EXT := \".cc\""), "");
  std::string path = Value("define_external(f, a::integer[4], WRAPPER, NO_COMPILE)");
  EXPECT_EQ(path.substr(path.size() - 11), "kwrap_f.cc\"") << path;
  InitExternalApi(1);
  path = Value("define_external(f, a::integer[4], WRAPPER, NO_COMPILE)");
  EXPECT_EQ(path.substr(path.size() - 10), "kwrap_f.c\"") << path;
}

}  // namespace
