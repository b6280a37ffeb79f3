// The links define_external registers: a descriptor is known by its words (a copy calls only what the
// original could, a changed word nothing), address pairs and Java identifiers by value, and entries leave
// with their library, with the Java machine and all at once; and the descriptor of a defined function.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "external/external_call.h"
#include "io/io.h"
#include "platform/platform.h"
#include "rtable/rtable.h"

namespace {

using builtin_test::Args;
using builtin_test::Raised;

DAG Descriptor(std::initializer_list<int64_t> words) {
  int64_t bounds[2] = {1, (int64_t)words.size()};
  DAG d = NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, false, 1, bounds);
  int64_t *w = static_cast<int64_t *>(RtableData(d));
  for (int64_t x : words) *w++ = x;
  return d;
}

class ExternalLinks : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override { ForgetAllExternalLinks(); }
  void TearDown() override { ForgetAllExternalLinks(); }
  int library_ = 0, other_ = 0;
};

TEST_F(ExternalLinks, DescriptorsAreKnownByTheirWords) {
  DAG d = Descriptor({11, 0, 0, 0});
  EXPECT_FALSE(FindDirectLink(d, nullptr));
  RegisterDirectLink(d, &library_, "libx.so");
  ExternalLinkInfo info{};
  ASSERT_TRUE(FindDirectLink(d, &info));
  EXPECT_EQ(info.library, &library_);
  EXPECT_STREQ(info.path, "libx.so");
  EXPECT_EQ(info.checkedSettings, 0u);
  EXPECT_TRUE(FindDirectLink(Descriptor({11, 0, 0, 0}), nullptr));
  EXPECT_FALSE(FindDirectLink(Descriptor({12, 0, 0, 0}), nullptr));
  EXPECT_FALSE(FindDirectLink(Descriptor({11, 0, 0, 0, 0}), nullptr));
  EXPECT_FALSE(FindDirectLink(Descriptor({11, 0, 0}), nullptr));
  // Not an integer[8] vector at all.
  EXPECT_FALSE(FindDirectLink(ImmediateInt(11), nullptr));
  EXPECT_FALSE(FindDirectLink(builtin_test::Parse("[11, 0, 0, 0]"), nullptr));
  int64_t b2[4] = {1, 2, 1, 2};
  EXPECT_FALSE(FindDirectLink(NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, false, 2, b2), nullptr));
  int64_t b1[2] = {1, 4};
  EXPECT_FALSE(FindDirectLink(NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, false, 1, b1), nullptr));
}

// The same bytes in anything but a one-dimensional integer[8] vector are no descriptor.
TEST_F(ExternalLinks, OnlyAnIntegerVectorIsADescriptor) {
  RegisterDirectLink(Descriptor({0, 0, 0, 0}), &library_, "");
  ASSERT_TRUE(FindDirectLink(Descriptor({0, 0, 0, 0}), nullptr));
  int64_t column[4] = {1, 4, 1, 1};
  EXPECT_FALSE(FindDirectLink(NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, false, 2, column), nullptr));
  int64_t row[4] = {1, 1, 1, 4};
  EXPECT_FALSE(FindDirectLink(NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, true, 2, row), nullptr));
  int64_t vector[2] = {1, 4};
  EXPECT_FALSE(FindDirectLink(NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, false, 1, vector), nullptr));
  int64_t empty[2] = {1, 0};
  DAG none = NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, false, 1, empty);
  RegisterDirectLink(none, &library_, "");
  EXPECT_EQ(ExternalLinkCount(), 1);
  EXPECT_FALSE(FindDirectLink(none, nullptr));
}

// A description whose string buffers make a descriptor larger than a key can copy: the kernel's memory
// error, never the end of the process. The forged extent is never read, only its length asked for.
TEST_F(ExternalLinks, ADescriptorTooLargeForAKeyIsTheKernelsMemoryError) {
  DAG d = Descriptor({11, 0, 0, 0});
  d[kRtableBoundsWord + 1] = (Word)(int64_t(1) << 60);
  EXPECT_EQ(Raised([&] { RegisterDirectLink(d, &library_, "libx.so"); }), "out of memory");
  EXPECT_EQ(Raised([&] { FindDirectLink(d, nullptr); }), "out of memory");
  EXPECT_EQ(ExternalLinkCount(), 0);
}

TEST_F(ExternalLinks, PairsAndJavaIdentifiersAreKnownByValue) {
  RegisterWrapperLink(0, 77, &library_, nullptr, "liby.so");
  RegisterWrapperLink(5, 78, &library_, &other_, "liby.so");
  RegisterJavaLink(3, 4, "(I)I", "");
  EXPECT_TRUE(FindWrapperLink(0, 77, nullptr));
  EXPECT_FALSE(FindWrapperLink(77, 0, nullptr));
  EXPECT_FALSE(FindWrapperLink(1, 77, nullptr));
  ExternalLinkInfo info{};
  ASSERT_TRUE(FindWrapperLink(5, 78, &info));
  EXPECT_EQ(info.wrapperLibrary, &other_);
  EXPECT_TRUE(FindJavaLink(3, 4, "(I)I", ""));
  EXPECT_FALSE(FindJavaLink(4, 3, "(I)I", ""));
  // The identifiers with another signature or class path than they were resolved with are no link.
  EXPECT_FALSE(FindJavaLink(3, 4, "()Ljava/lang/String;", ""));
  EXPECT_FALSE(FindJavaLink(3, 4, "(I)I", "/tmp"));
  EXPECT_FALSE(FindJavaLink(3, 4, "(I)", "I"));
  // A wrapper pair is no Java link and no direct link.
  EXPECT_FALSE(FindJavaLink(0, 77, "", ""));
  EXPECT_FALSE(FindWrapperLink(3, 4, nullptr));
  EXPECT_EQ(ExternalLinkCount(), 3);
}

TEST_F(ExternalLinks, EntriesLeaveWithTheirLibraryTheJavaMachineAndARestart) {
  RegisterDirectLink(Descriptor({1, 0, 0, 0}), &library_, "a.so");
  RegisterWrapperLink(2, 3, &other_, &library_, "b.so");
  RegisterWrapperLink(0, 4, &other_, nullptr, "b.so");
  RegisterJavaLink(5, 6, "()V", "a.jar");
  ForgetLibraryLinks(nullptr);
  EXPECT_EQ(ExternalLinkCount(), 4);
  ForgetLibraryLinks(&library_);
  EXPECT_FALSE(FindDirectLink(Descriptor({1, 0, 0, 0}), nullptr));
  EXPECT_FALSE(FindWrapperLink(2, 3, nullptr));
  EXPECT_TRUE(FindWrapperLink(0, 4, nullptr));
  ForgetJavaLinks();
  EXPECT_FALSE(FindJavaLink(5, 6, "()V", "a.jar"));
  EXPECT_TRUE(FindWrapperLink(0, 4, nullptr));
  ForgetAllExternalLinks();
  EXPECT_EQ(ExternalLinkCount(), 0);
}

TEST_F(ExternalLinks, TheCheckStampIsKeptPerLink) {
  RegisterWrapperLink(0, 9, &library_, nullptr, "c.so");
  int64_t key[2] = {0, 9};
  NoteExternalLinkChecked(kLinkKindWrapper, key, 2, 42);
  ExternalLinkInfo info{};
  ASSERT_TRUE(FindWrapperLink(0, 9, &info));
  EXPECT_EQ(info.checkedSettings, 42u);
  NoteExternalLinkChecked(kLinkKindJava, key, 2, 43);
  ASSERT_TRUE(FindWrapperLink(0, 9, &info));
  EXPECT_EQ(info.checkedSettings, 42u);
}

// define_external's answer: the descriptor holds the chosen converters and the scratch areas, and it is
// registered.
TEST_F(ExternalLinks, DefineExternalRegistersItsDescriptor) {
  DAG proc = nullptr;
  std::string error = Raised([&] {
    proc = DefineExternal(Args("cos, a::float[8], b::REF(integer[2], RETURN_ONLY), c::string[9], "
                               "RETURN::integer[1], LIB = \"libm.so.6\""),
                          CurrentThreadState());
  });
  ASSERT_EQ(error, "");
  ASSERT_TRUE(IsType(proc, PROC));
  DAG call = DagOp(proc, 5);
  ASSERT_TRUE(IsType(call, FUNCTION));
  DAG descriptor = DagOp(DagOp(call, 2), 1);
  EXPECT_TRUE(FindDirectLink(descriptor, nullptr));
  int64_t n = 0;
  int64_t *w = ExternalDescriptorWords(descriptor, &n);
  ASSERT_NE(w, nullptr);
  auto address = [](auto f) { return (int64_t)(intptr_t)f; };
  // 4 + 2*3 argument words; areas: a none, b 4 words, c 5 words, RETURN none; one spare word each.
  EXPECT_EQ(n, 4 + 6 + (0 + 1) + (4 + 1) + (5 + 1) + (0 + 1));
  EXPECT_NE(w[kDescriptorEntry], 0);
  EXPECT_EQ(w[kDescriptorReturnConverter], address(ReturnInt8));
  EXPECT_EQ(w[kDescriptorReturnMarker], 4);
  EXPECT_EQ(w[kDescriptorArgCount], 3);
  EXPECT_EQ(w[4], address(ConvertArgFloat64));
  EXPECT_EQ(w[5], 0);
  EXPECT_EQ(w[6], address(ConvertArgRefInt16));
  EXPECT_EQ(w[7], 10);
  EXPECT_EQ(w[10 + kAreaCopyBackReader], address(ReturnInt16));
  EXPECT_EQ(w[10 + kAreaDeclaredSize], 2);
  EXPECT_EQ(w[8], address(ConvertArgSizedString));
  EXPECT_EQ(w[9], 14);
  EXPECT_EQ(w[14 + kAreaCopyBackReader], address(ReturnStringBuffer));
  EXPECT_EQ(w[14 + kAreaDeclaredSize], 9);
  // Copy-back targets and buffers are written at each call, never here.
  for (int64_t i : {11, 13, 15}) EXPECT_EQ(w[i], 0) << i;
  for (int64_t i = 17; i < n; i++) EXPECT_EQ(w[i], 0) << i;
}

TEST_F(ExternalLinks, ConverterChoiceTable) {
  struct Case {
    const char *description;
    bool fortran;
    ArgumentConverter argument;
    ReturnConverter second;
    int64_t marker;
  } cases[] = {
      {"a::integer[1]", false, ConvertArgInt8, ReturnInt8, 4},
      {"a::integer[2]", false, ConvertArgInt16, ReturnInt16, 4},
      {"a::integer[4]", false, ConvertArgInt32, ReturnInt32, 4},
      {"a::integer[8]", false, ConvertArgInt64, ReturnInt64, 8},
      {"a::REF(integer[1])", false, ConvertArgRefInt8, ReturnInt8, 8},
      {"a::REF(integer[8])", false, ConvertArgRefInt64, ReturnInt64, 8},
      {"a::integer[1]", true, ConvertArgRefInt8, ReturnInt8, 4},
      {"a::integer[2]", true, ConvertArgRefInt16, ReturnInt16, 4},
      {"a::integer[8]", true, ConvertArgRefInt64, ReturnInt64, 8},
      {"a::boolean[1]", false, ConvertArgInt8, ReturnBool8, 4},
      {"a::boolean[2]", false, ConvertArgInt16, ReturnBool16Wide, 4},
      {"a::REF(boolean[2])", false, ConvertArgRefInt16, ReturnBool16, 8},
      {"a::boolean[4]", true, ConvertArgRefInt32, ReturnBool32, 4},
      {"a::boolean[8]", false, ConvertArgInt64, ReturnBool64, 8},
      {"a::char", false, ConvertArgInt8, ReturnChar, 1},
      {"a::REF(char)", false, ConvertArgRefInt8, ReturnChar, 8},
      {"a::char", true, ConvertArgRefInt8, ReturnChar, 1},
      {"a::float[4]", false, ConvertArgFloat32, ReturnFloat32, 3},
      {"a::REF(float[4])", false, ConvertArgRefFloat32, ReturnFloat32, 8},
      {"a::float[8]", false, ConvertArgFloat64, ReturnFloat64, 7},
      {"a::float[8]", true, ConvertArgRefFloat64, ReturnFloat64, 7},
      {"a::complex[4]", false, ConvertArgComplex32, ReturnComplex32, 8},
      {"a::REF(complex[4])", false, ConvertArgRefComplex32, ReturnComplex32, 8},
      {"a::complex[8]", false, ConvertArgComplex64, ReturnComplex64, 16},
      {"a::REF(complex[8])", false, ConvertArgRefComplex64, ReturnComplex64, 8},
      {"a::string[3]", false, ConvertArgSizedString, ReturnStringBuffer, 8},
      {"a::string[1]", false, ConvertArgSizedString, ReturnStringBuffer, 8},
      {"a::string", false, ConvertArgString, ReturnStringPointer, 8},
      {"a::kovra", false, ConvertArgDag, FirstWord, 8},
      {"a::ARRAY(integer[1])", false, ConvertArgArrayInt8, nullptr, 8},
      {"a::ARRAY(integer[2])", false, ConvertArgArrayInt16, nullptr, 8},
      {"a::ARRAY(integer[4])", true, ConvertArgArrayInt32, nullptr, 8},
      {"a::ARRAY(integer[8])", false, ConvertArgArrayInt64, nullptr, 8},
      {"a::ARRAY(float[4])", false, ConvertArgArrayFloat32, nullptr, 8},
      {"a::ARRAY(float[8])", false, ConvertArgArrayFloat64, nullptr, 8},
      {"a::ARRAY(complex[8])", false, ConvertArgArrayComplex64, nullptr, 8},
  };
  for (const Case &c : cases) {
    TypeWalkContext context{};
    InitTypeWalk(&context, c.fortran ? kConventionFortran : kConventionC, kCOrder, 0);
    TypeWalkGuard guard(&context);
    DAG args = Args(std::string("f, ") + c.description);
    std::string error = Raised([&] {
      ExternalTypeNode *root = MakeRootTypeNode(&context, args, "f", 0);
      ParseExternalParameters(&context, args, root);
      GenerateForTypeNode(&context, root, kModeDirectConverters, nullptr);
    });
    ASSERT_EQ(error, "") << c.description;
    ExternalTypeNode *a = context.root->firstChild;
    EXPECT_EQ(a->argumentConverter, c.argument) << c.description << (c.fortran ? " FORTRAN" : "");
    EXPECT_EQ(a->secondConverter, c.second) << c.description << (c.fortran ? " FORTRAN" : "");
    EXPECT_EQ(a->returnMarker, c.marker) << c.description << (c.fortran ? " FORTRAN" : "");
    EXPECT_EQ(context.depth, 1) << c.description;
  }
}

}  // namespace

namespace {

constexpr const char *kKeptLibrary = "/lib/x86_64-linux-gnu/libm.so.6";

// A library registered with keep answers its result whatever the description says.
TEST_F(ExternalLinks, AKeptLibraryGivesResultModeZero) {
  auto modeOf = [](const std::string &args) {
    std::string text;
    std::string error = Raised([&] {
      DAG proc = DefineExternal(Args(args), CurrentThreadState());
      text = builtin_test::Print(DagOp(DagOp(DagOp(proc, 5), 2), 3));
    });
    return error.empty() ? text : error;
  };
  EXPECT_EQ(modeOf("labs, KOVRA, LIB = \"libc.so.6\""), "true");
  // Registered under its path, a name no other test loads it by.
  ASSERT_NE(FindOrLoadLibraryQuietly(kKeptLibrary, 1), nullptr);
  std::string lib = std::string("LIB = \"") + kKeptLibrary + "\"";
  EXPECT_EQ(modeOf(("cos, KOVRA, " + lib)), "0");
  EXPECT_EQ(modeOf(("cos, KOVRA, FORTRAN, " + lib)), "\"FORTRAN\"");
  EXPECT_EQ(modeOf(("cos, a::float[8], WRAPLIB = \"libm.so.6\", FUNCTION = \"sin\", " + lib)), "0");
}

TEST_F(ExternalLinks, LibraryNamesAreCompleted) {
  struct Case {
    const char *text;
    const char *precision;  // null: not given
    const char *library;    // or the error
  } cases[] = {
      {"libm.so.6", nullptr, "libm.so.6"},
      {"libfoo.so", nullptr, "libfoo.so"},
      {"libfoo.SO", nullptr, "libfoo.SO"},
      {"mylib", nullptr, "mylib.so"},
      {"mylib", "SWFloat", "mylibmp.so"},
      {"mylib", "HWFloat", "mylib.so"},
      {"x.dll", "SWFloat", "x.dll"},
      {"x.DlL", nullptr, "x.DlL"},
      {"x.dllx", nullptr, "x.dllx.so"},
      {"a.b", nullptr, "a.b.so"},
      {"lib.sox", nullptr, "lib.sox.so"},
      {"/", nullptr, "/"},
      {"", nullptr, ".so"},
      {"mylib", "foo", "invalid input: HWFloat or SWFloat are valid for PRECISION, not foo"},
      {"libm.so.6", "foo", "invalid input: HWFloat or SWFloat are valid for PRECISION, not foo"},
  };
  for (const Case &c : cases) {
    std::string answer;
    std::string error = Raised([&] {
      DAG p = c.precision != nullptr ? naminstall(c.precision) : nullptr;
      DAG library = CompleteExternalLibraryName(strinstall(c.text), p);
      answer = IsType(library, STRING) ? DagText(library) : "<no string>";
    });
    EXPECT_EQ(error.empty() ? answer : error, c.library) << c.text;
  }
}

// Unloading a library through the registry takes the links made over it: the listener is in place from
// the first link on.
TEST_F(ExternalLinks, AnUnloadedLibraryTakesItsLinks) {
  DAG proc = nullptr;
  ASSERT_EQ(Raised([&] { proc = DefineExternal(Args("cos, a::float[8], LIB = \"libm.so.6\""), CurrentThreadState()); }), "");
  DAG descriptor = DagOp(DagOp(DagOp(proc, 5), 2), 1);
  ASSERT_TRUE(FindDirectLink(descriptor, nullptr));
  EXPECT_EQ(UnloadExternalLibrary("libm.so.6"), kLibraryUnloaded);
  EXPECT_FALSE(FindDirectLink(descriptor, nullptr));
}

// A link made before the library generation advanced (a restart) is not found, and does not come back.
TEST_F(ExternalLinks, ALinkOfAnEarlierGenerationIsGone) {
  DAG d = Descriptor({21, 0, 0, 0});
  RegisterDirectLink(d, &library_, "libx.so");
  ASSERT_TRUE(FindDirectLink(d, nullptr));
  AdvanceExternalLibraryGeneration();
  EXPECT_FALSE(FindDirectLink(d, nullptr));
  EXPECT_FALSE(FindDirectLink(d, nullptr));
  EXPECT_EQ(ExternalLinkCount(), 0);
}

// define_external's own ways to outside code under each secure-mode setting: the library, the wrapper
// library, an entry address given outright, a Java class path (checked where it is given, on any
// convention) and a wrapper file written by name.
TEST_F(ExternalLinks, SecureModeTable) {
  const std::string dir = "/lib/x86_64-linux-gnu";
  const std::string libm = dir + "/libm.so.6", libc = dir + "/libc.so.6";
  if (!IsExistingPath(libm.c_str()) || !IsExistingPath(libc.c_str())) GTEST_SKIP() << "no " << dir;
  const std::string lib = "LIB = \"" + libm + "\"";
  const std::string file = ::testing::TempDir() + "secure_w";
  struct Way {
    const char *name;
    std::string arguments;
    std::string own;  // the file a noextcall entry names in the tie setting
  } ways[] = {
      {"LIB", "cos, a::float[8], " + lib, libm},
      {"WRAPLIB", "cos, a::float[8], WRAPLIB = \"" + libc + "\", FUNCTION = \"abs\", " + lib, libc},
      {"IN_MEM", "cos, a::float[8], IN_MEM = 12345", libm},
      {"CLASSPATH", "cos, a::float[8], CLASSPATH = \"" + libc + "\", b::bogus, " + lib, libc},
      {"FILE", "f, a::integer[4], WRAPPER, NO_COMPILE, FILE = \"" + file + "\", FILE_EXT = \".c\"", libm},
  };
  enum Setting { kOff, kListed, kOutside, kTie };
  const std::string noAccess = "permission denied: no external call access (";
  // A library is refused by its resolved path.
  auto refused = [&](const std::string &path) {
    char resolved[PATH_MAX];
    return noAccess + (realpath(path.c_str(), resolved) != nullptr ? resolved : path.c_str()) + ")";
  };
  // Expected, by way and setting; "" for a definition that succeeds.
  std::string expected[5][4] = {
      {"", "", refused(libm), refused(libm)},
      {"", "", refused(libm), refused(libc)},
      {"", noAccess + "12345)", noAccess + "12345)", noAccess + "12345)"},
      {"invalid argument type, bogus", "invalid argument type, bogus",
       "permission denied: no java external call access (" + libc + ")",
       "permission denied: no java external call access (" + libc + ")"},
      {"", "permission denied: no write access (" + file + ".c)", "permission denied: no write access (" + file + ".c)",
       "permission denied: no write access (" + file + ".c)"},
  };
  for (int w = 0; w < 5; w++) {
    for (int setting : {kOff, kListed, kOutside, kTie}) {
      ResetSecuritySettings();
      if (setting == kOutside) AddSecureExtcallPath("/nowhere/*", 1);
      if (setting == kListed || setting == kTie) AddSecureExtcallPath((dir + "/*").c_str(), 1);
      if (setting == kTie) AddSecureExtcallPath(ways[w].own.c_str(), 0);
      if (setting != kOff) SetSecureMode(1);
      std::string error = Raised([&] { DefineExternal(Args(ways[w].arguments), CurrentThreadState()); });
      SetSecureMode(0);
      ResetSecuritySettings();
      EXPECT_EQ(error, expected[w][setting]) << ways[w].name << " in setting " << setting;
    }
  }
  remove((file + ".c").c_str());
}

}  // namespace
