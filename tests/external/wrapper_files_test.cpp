// Whole wrapper files of structures, enumerations and arrays: the text define_external writes (kept byte
// for byte under tests/external/wrappers/), compiled by gcc against the external C API headers, loaded and
// called with the kernel vector; and random valid descriptions whose wrappers gcc compiles without errors.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "external/kernel_vector.h"

namespace {

using builtin_test::Args;
using builtin_test::Print;
using builtin_test::Raised;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

typedef ALGEB (*WrapperEntry)(KKernelVector, void *, ALGEB);

class WrapperFiles : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    builtin_test::BuiltinTest::SetUp();
    InitExternalApi(0);
    // The wrappers define_external builds include the headers of this checkout (<root>/extern/include).
    std::string root = KOVRA_EXTERNAL_INCLUDE;
    root.resize(root.size() - std::string("/extern/include").size());
    setenv("KOVRA_INCLUDE", root.c_str(), 1);
    char pattern[] = "/tmp/kovra_wrapper_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (void *h : handles_) dlclose(h);
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << command;
    builtin_test::BuiltinTest::TearDown();
  }
  // The source define_external writes for f with the description, or "Error, " and the message.
  std::string Source(const std::string &name, const std::string &description) {
    std::string path;
    std::string error = Raised([&] {
      path = Print(Args("define_external(`f`, " + description + ", WRAPPER, NO_COMPILE, FILE=\"" + dir_ + "/" +
                        name + "\", LIB=\"libm.so.6\")"));
    });
    if (!error.empty()) return "Error, " + error;
    return ReadFile(dir_ + "/" + name + ".c");
  }
  // gcc's exit status and its report for the source, built as a shared library.
  int Compile(const std::string &name, const std::string &flags, std::string *report) {
    std::string command = "gcc " + flags + " -shared -fPIC -O2 -I'" KOVRA_EXTERNAL_INCLUDE "' -o '" + dir_ + "/" +
                          name + ".so' '" + dir_ + "/" + name + ".c' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    report->clear();
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) report->append(buffer, n);
    return pclose(p);
  }
  WrapperEntry Load(const std::string &name) {
    void *h = dlopen((dir_ + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    handles_.push_back(h);
    return reinterpret_cast<WrapperEntry>(dlsym(h, "KWRAP_f"));
  }
  // The golden file's text, and the file written again with the new text when KOVRA_UPDATE_GOLDEN is set.
  static std::string Golden(const std::string &name, const std::string &text) {
    std::string path = std::string(KOVRA_WRAPPER_GOLDEN_DIR) + "/" + name + ".c";
    if (getenv("KOVRA_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
    return ReadFile(path);
  }
  // The wrapper's answer for the arguments, or the message it raised.
  static std::string Call(WrapperEntry entry, void *function, const std::string &arguments) {
    std::string answer;
    std::string error = Raised([&] {
      DAG args = Args(arguments);
      ProtectFromGC(args);
      answer = Print(reinterpret_cast<DAG>(entry(DirectKernelVectorInstance(), function, reinterpret_cast<ALGEB>(args))));
      AllowGC(args);
    });
    return error.empty() ? answer : "Error, " + error;
  }
  // Builds the example, checks its text and compile, and answers its entry function.
  WrapperEntry Build(const std::string &name, const std::string &description, const std::string &flags) {
    std::string text = Source(name, description);
    EXPECT_EQ(text, Golden(name, text)) << name;
    std::string report;
    EXPECT_EQ(Compile(name, flags, &report), 0) << report;
    return Load(name);
  }
  std::string dir_;
  std::vector<void *> handles_;
};

// The kernel vector entries the wrappers call are built by other parts of the kernel; until every one is
// there a call answers which is missing.
#define SKIP_UNLESS_AVAILABLE(answer)                                                      \
  if ((answer).find("is not available yet") != std::string::npos) GTEST_SKIP() << (answer)

struct Pair {
  int32_t x;
  double y;
};

Pair *Twice(Pair p) {
  static Pair r;
  r.x = 2 * p.x;
  r.y = p.y + 1.0;
  return &r;
}

int32_t Colour(int32_t c) { return 10 * c; }

double Sum(int32_t n, double *a) {
  double s = 0;
  for (int32_t i = 0; i < n; i++) s += a[i];
  a[0] = -1;  // seen by the caller when the data was passed in place
  return s;
}

TEST_F(WrapperFiles, StructureRoundTrip) {
  WrapperEntry entry = Build("struct_round_trip",
                             "a::STRUCT(x::integer[4], y::float[8]), RETURN::REF(STRUCT(x::integer[4], y::float[8]))",
                             "-Wall -Werror");
  ASSERT_NE(entry, nullptr);
  std::string answer = Call(entry, reinterpret_cast<void *>(&Twice), "table([x = 3, y = 2.5])");
  SKIP_UNLESS_AVAILABLE(answer);
  // A float[8] member comes back as the software float of its double.
  // The table's entries print in its own order.
  EXPECT_TRUE(answer == "table([(x)=6,(y)=3.50000000000000000])" || answer == "table([(y)=3.50000000000000000,(x)=6])")
      << answer;
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Twice), "table([x = 3])"),
            "Error, undefined table entry y");
}

TEST_F(WrapperFiles, Enumeration) {
  // gcc -Wall reports the entry's loop variable, unused without slot arrays, and the value that the raising
  // else branch leaves unset; neither is an error.
  WrapperEntry entry = Build("enumeration", "c::ENUM(RED, GREEN = 5, BLUE), RETURN::integer[4]", "-Wall");
  ASSERT_NE(entry, nullptr);
  std::string answer = Call(entry, reinterpret_cast<void *>(&Colour), "\"GREEN\"");
  SKIP_UNLESS_AVAILABLE(answer);
  EXPECT_EQ(answer, "50");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Colour), "\"BLUE\""), "60");
  // A member is named by a string: the template's test is IsKovraString, which a name does not pass.
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Colour), "BLUE"),
            "Error, invalid input: BLUE is not valid input for ENUM c");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Colour), "2"), "20");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Colour), "\"PINK\""),
            "Error, invalid input: PINK is not member of ENUM c");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Colour), "1.5"),
            "Error, invalid input: 1.5 is not valid input for ENUM c");
}

TEST_F(WrapperFiles, ArraySizedByAParameter) {
  WrapperEntry entry = Build("array_sized", "n::integer[4], a::ARRAY(1..n, datatype = float[8]), RETURN::float[8]",
                             "-Wall -Werror");
  ASSERT_NE(entry, nullptr);
  std::string answer = Call(entry, reinterpret_cast<void *>(&Sum), "3, Array(1..3, [1., 2., 3.], datatype = float[8])");
  SKIP_UNLESS_AVAILABLE(answer);
  EXPECT_EQ(answer, "6.");
  // A writable rectangular rtable of the datatype is passed in place: the function's write is seen.
  Raised([] { eval(builtin_test::Parse("wrapperTestArray := Array(1..3, [1., 2., 3.], datatype = float[8])"), nullptr,
                   CurrentThreadState()); });
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Sum), "3, wrapperTestArray"), "6.");
  EXPECT_EQ(Print(Args("wrapperTestArray[1]")), "-1.");
  // Another datatype is converted into a copy, which the original never sees.
  Raised([] { eval(builtin_test::Parse("wrapperTestArray := Array(1..3, [1, 2, 3])"), nullptr, CurrentThreadState()); });
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Sum), "3, wrapperTestArray"), "6.");
  EXPECT_EQ(Print(Args("wrapperTestArray[1]")), "1");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Sum), "2, wrapperTestArray"),
            "Error, bounds of Array(1..3, [1,2,3]) differ from those of the ARRAY description");
}

const char *Greeting(char *name) {
  static char text[32];
  snprintf(text, sizeof text, "hi %s", name);
  name[0] = 'J';
  return text;
}

int32_t *Seven() {
  static int32_t seven;
  seven = 7;
  return &seven;
}

// The length of the text the callback answers for 7.
int32_t LengthOfAnswer(const char *(*callback)(int32_t)) { return (int32_t)strlen(callback(7)); }

// A result string with a size (a result by reference) is the function's own text: it is converted, never
// assigned to a name, and a callback's result has room of its size to be copied into.
TEST_F(WrapperFiles, ResultsByReferenceAndSizedStrings) {
  std::string report;
  ASSERT_EQ(Source("sized_result", "s::string[8], RETURN::string[8]").rfind("Error", 0), std::string::npos);
  ASSERT_EQ(Compile("sized_result", "-Wall", &report), 0) << report;
  WrapperEntry entry = Load("sized_result");
  ASSERT_NE(entry, nullptr);
  Raised([] { eval(builtin_test::Parse("wrapperTestName := \"Ann\""), nullptr, CurrentThreadState()); });
  std::string answer = Call(entry, reinterpret_cast<void *>(&Greeting), "'wrapperTestName'");
  SKIP_UNLESS_AVAILABLE(answer);
  EXPECT_EQ(answer, "\"hi Ann\"");
  EXPECT_EQ(Print(Args("wrapperTestName")), "\"Jnn\"");

  ASSERT_EQ(Source("sized_callback_result", "f::PROC(x::integer[4], RETURN::string[10]), RETURN::integer[4]")
                .rfind("Error", 0),
            std::string::npos);
  ASSERT_EQ(Compile("sized_callback_result", "-Wall", &report), 0) << report;
  entry = Load("sized_callback_result");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&LengthOfAnswer), "proc(x) cat(\"n\", x) end proc"), "2");
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&LengthOfAnswer), "proc(x) \"0123456789\" end proc"),
            "Error, invalid input: 0123456789 exceeds maximum length of 10 characters");
  // Room for the terminator alone.
  EXPECT_NE(Source("one_character_result", "f::PROC(RETURN::string[1]), RETURN::integer[4]")
                .find("\n    r = (char*)KovraAlloc(kovraKernelVec,1);"),
            std::string::npos);

  // Any other result by reference is the value it points at.
  ASSERT_EQ(Source("integer_result", "RETURN::REF(integer[4])").rfind("Error", 0), std::string::npos);
  ASSERT_EQ(Compile("integer_result", "-Wall", &report), 0) << report;
  entry = Load("integer_result");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Call(entry, reinterpret_cast<void *>(&Seven), ""), "7");
}

// Random valid descriptions over every kind, passing mode and option the generators read.
class RandomDescription {
 public:
  explicit RandomDescription(uint32_t seed) : random_(seed) {}
  std::string Next() {
    enums_ = 0;
    std::string d = "p1::integer[4]";
    int n = Pick(1, 6);
    for (int i = 2; i <= n + 1; i++) d += ", p" + std::to_string(i) + "::" + Parameter(true);
    if (Pick(0, 3) > 0) d += ", RETURN::" + (Pick(0, 5) == 0 ? "string[8]" : Scalar());
    return d;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <size_t N>
  const char *OneOf(const char *const (&choices)[N]) {
    return choices[Pick(0, (int)N - 1)];
  }
  std::string Scalar() {
    static const char *const kScalars[] = {"integer[1]", "integer[2]", "integer[4]", "integer[8]", "float[4]",
                                           "float[8]",   "complex[4]", "complex[8]", "char",       "boolean[1]",
                                           "boolean[4]", "string",     "POINTER",    "kovra"};
    return OneOf(kScalars);
  }
  std::string Reference() {
    static const char *const kModes[] = {"", ", CALL_ONLY", ", RETURN_ONLY"};
    std::string t = Scalar();
    // An unsized string is never copied back.
    std::string mode = t == "string" ? "" : OneOf(kModes);
    return "REF(" + t + mode + ")";
  }
  std::string Enum() {
    std::string prefix = "E" + std::to_string(++enums_) + "_";
    return "ENUM(" + prefix + "A, " + prefix + "B = " + std::to_string(Pick(2, 9)) + ", " + prefix + "C)";
  }
  std::string Array(bool sizedByParameter) {
    static const char *const kTypes[] = {"float[8]", "float[4]", "integer[4]", "integer[1]", "complex[8]"};
    std::string bounds = sizedByParameter && Pick(0, 1) ? "1..p1" : "1..3";
    if (Pick(0, 2) == 0) bounds += ", 0..2";
    std::string options = std::string(", datatype = ") + OneOf(kTypes);
    if (Pick(0, 3) == 0) options += Pick(0, 1) ? ", order = C_order" : ", order = Fortran_order";
    if (Pick(0, 4) == 0) options += ", NO_COPY";
    return "ARRAY(" + bounds + options + ")";
  }
  std::string Structure() {
    std::string head = Pick(0, 3) == 0 ? "UNION(" : "STRUCT(";
    int n = Pick(1, 4);
    std::string d;
    for (int i = 1; i <= n; i++) {
      if (i > 1) d += ", ";
      int k = Pick(0, 9);
      d += "m" + std::to_string(i) + "::" + (k < 6 ? Scalar() : k < 8 ? Reference() : k < 9 ? Enum() : Array(false));
    }
    if (Pick(0, 2) == 0) d += ", LIST";
    return head + d + ")";
  }
  std::string Parameter(bool top) {
    switch (Pick(0, 9)) {
      case 0:
      case 1: return Scalar();
      case 2:
      case 3: return Reference();
      case 4: return Enum();
      case 5: return Array(top);
      case 6: return Pick(0, 1) ? Structure() : "REF(" + Structure() + ")";
      case 7: return "string[" + std::to_string(Pick(1, 30)) + "]";
      case 8: return "REF(ANYTHING)";
      default: return "PROC(x::integer[4], y::REF(float[8]), RETURN::float[8])";
    }
  }
  std::mt19937 random_;
  int enums_ = 0;
};

TEST_F(WrapperFiles, RandomDescriptionsCompile) {
  RandomDescription random(20221229);
  for (int i = 0; i < 40; i++) {
    std::string description = random.Next();
    std::string name = "random" + std::to_string(i);
    std::string text = Source(name, description);
    ASSERT_EQ(text.rfind("Error, ", 0), std::string::npos) << description << "\n" << text;
    std::string report;
    EXPECT_EQ(Compile(name, "-Wall", &report), 0) << description << "\n" << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << description << "\n" << report;
  }
}

// The same functions of the C and math libraries defined on the direct path and through a wrapper.
TEST_F(WrapperFiles, DirectAndWrapperPathsAnswerAlike) {
  const struct {
    const char *symbol;
    const char *library;
    const char *description;
    const char *arguments;  // the kinds of the random arguments: f a float, i an integer
  } functions[] = {
      {"cos", "libm.so.6", "a::float[8], RETURN::float[8]", "f"},
      {"pow", "libm.so.6", "a::float[8], b::float[8], RETURN::float[8]", "ff"},
      {"ldexp", "libm.so.6", "a::float[8], n::integer[4], RETURN::float[8]", "fi"},
      {"fmaf", "libm.so.6", "a::float[4], b::float[4], c::float[4], RETURN::float[4]", "fff"},
      {"abs", "libc.so.6", "a::integer[4], RETURN::integer[4]", "i"},
      {"labs", "libc.so.6", "a::integer[8], RETURN::integer[8]", "i"},
  };
  auto run = [](const std::string &statement) {
    std::string answer;
    std::string error = Raised([&] { answer = Print(Args(statement)); });
    return error.empty() ? answer : "Error, " + error;
  };
  std::mt19937 random(30165);
  for (const auto &f : functions) {
    std::string head = std::string("define_external(`") + f.symbol + "`, " + f.description + ", LIB=\"" + f.library + "\"";
    std::string defined = run(std::string("assign('wrapperDirect', ") + head + "))") +
                          run(std::string("assign('wrapperWrapped', ") + head + ", WRAPPER))");
    ASSERT_EQ(defined.find("Error"), std::string::npos) << f.symbol << ": " << defined;
    for (int trial = 0; trial < 8; trial++) {
      std::string arguments;
      for (const char *k = f.arguments; *k != '\0'; k++) {
        if (k != f.arguments) arguments += ", ";
        char text[64];
        if (*k == 'f') snprintf(text, sizeof text, "%.6f", std::uniform_real_distribution<double>(-4, 4)(random));
        else snprintf(text, sizeof text, "%d", std::uniform_int_distribution<int>(-1000, 1000)(random));
        arguments += text;
      }
      std::string direct = run("wrapperDirect(" + arguments + ")");
      std::string wrapped = run("wrapperWrapped(" + arguments + ")");
      SKIP_UNLESS_AVAILABLE(wrapped);
      EXPECT_EQ(wrapped, direct) << f.symbol << "(" << arguments << ")";
    }
  }
}

}  // namespace
