// Secure mode against every way into outside code: a library by path, a prebuilt wrapper library, a wrapper
// compiled here and its source file, an entry address, Java class paths, the kernel vector's library entries,
// a forged link and a link made before the settings, each under each kind of setting.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "eval/errors.h"
#include "external/java_externals.h"
#include "external/kernel_vector.h"
#include "io/io.h"

namespace {

const std::string kLib = KOVRA_DIRECT_TESTLIB;
const std::string kLibDir = kLib.substr(0, kLib.rfind('/'));

std::string Exec(const std::string &statements) { return eval_test::RunStatements(statements).text; }

// The message raised by body, or its answer; a file in the kernel's private wrapper directory, whose name
// is drawn at random, reads "%W".
std::string Outcome(const std::function<std::string()> &body) {
  _ThreadLocalData *state = CurrentThreadState();
  std::string answer;
  if (RunTrapped([&] { answer = body(); }) != 0) {
    answer = "error: " + std::string(LastErrorMessage(state));
    state->ErrorKind = 0;
  }
  return std::regex_replace(answer, std::regex("/[^ ()]*/kovra-wrappers-[^/ ]*/[^ )]*"), "%W");
}

// The settings, as the Security builtin takes them; %L is the test library's directory, %S the scratch one.
enum Setting { kOff, kListed, kUnlisted, kTie, kNoSyscalls, kSettings };
const char *const kSettingNames[kSettings] = {"off", "listed", "unlisted", "listed and denied", "no system calls"};
const char *const kSettingTexts[kSettings] = {
    nullptr,
    "SECURE_EXTCALL_LIST = [\"%L/*\", \"%S/*\"], SECURE_WRITE_LIST = [\"%S/...\"], SECURE_SYSCALL_ENABLED = true",
    "SECURE_EXTCALL_LIST = [\"/nonexistent-kovra-dir/*\"], SECURE_SYSCALL_ENABLED = true",
    "SECURE_EXTCALL_LIST = [\"%L/*\", \"%S/*\"], SECURE_NOEXTCALL_LIST = [\"%L/*\", \"%S/*\"], "
    "SECURE_WRITE_LIST = [\"%S/...\"], SECURE_NOWRITE_LIST = [\"%S/...\"], SECURE_SYSCALL_ENABLED = true",
    "SECURE_EXTCALL_LIST = [\"%L/*\", \"%S/*\"], SECURE_WRITE_LIST = [\"%S/...\"], SECURE_SYSCALL_ENABLED = false",
};

// %L: the test library's directory, %S: the scratch directory, %A: the entry address given outright.
std::string Substituted(std::string text, const std::string &scratch, const std::string &address = "") {
  for (size_t at; (at = text.find("%L")) != std::string::npos;) text.replace(at, 2, kLibDir);
  for (size_t at; (at = text.find("%S")) != std::string::npos;) text.replace(at, 2, scratch);
  for (size_t at; (at = text.find("%A")) != std::string::npos;) text.replace(at, 2, address);
  return text;
}

class SecureModeTable : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    builtin_test::BuiltinTest::SetUp();
    InitExternalApi(0);
    // Wrappers compile against the source tree's headers; no Java machine can start, so a Java external the
    // settings allow fails only after its checks.
    setenv("KOVRA_INCLUDE", KOVRA_SOURCE_ROOT, 1);
    setenv("KOVRA_JRE_PATH", "/nonexistent-kovra-jdk", 1);
    char pattern[] = "/tmp/kovra-secure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    std::ofstream(scratch_ + "/externalcall.jar") << "jar";
    std::ofstream(scratch_ + "/mine.jar") << "jar";
    Exec("SI := proc() option builtin = SecurityInterface; end proc:");
  }
  void TearDown() override {
    SetSecureMode(0);
    ResetSecuritySettings();
    std::string command = "rm -rf '" + scratch_ + "'";
    (void)!system(command.c_str());
    builtin_test::BuiltinTest::TearDown();
  }
  void Apply(Setting setting) {
    SetSecureMode(0);
    ResetSecuritySettings();
    if (kSettingTexts[setting] == nullptr) return;
    std::string text = Substituted(kSettingTexts[setting], scratch_);
    std::string answer = Exec("SI(1, " + text + ", SECURE_MODE = true):");
    ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << text << ": " << answer;
  }
  std::string scratch_;
};

struct Way {
  const char *name;
  // What it answers or raises, %L and %S substituted, per setting.
  std::function<std::string(const std::string &scratch)> run;
  const char *expected[kSettings];
};

#define DENIED_LIB "error: permission denied: no external call access (%L/libkovra_direct_testlib.so)"
#define DENIED_ADDRESS "error: permission denied: no external call access (%A)"
#define DENIED_JAVA "error: permission denied: no java external call access (%L/x.jar)"
#define WRAPPER_LOOKUP \
  "error: external lookup of KWRAP_dc_seven: %L/libkovra_direct_testlib.so: undefined symbol: KWRAP_dc_seven"
// The checks passed: the Java bridge, which the test program does not have beside it, is loaded.
#define JAVA_CHECKED                                                                                          \
  "error: external linking: error loading external library dedadiviz.dll: %L/libdedadiviz.so: cannot open " \
  "shared object file: No such file or directory"
#define FORGED "error: invalid format of option call_external function"

TEST_F(SecureModeTable, EachWayUnderEachSetting) {
  void *library = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  std::string address = std::to_string((intptr_t)dlsym(library, "dc_seven"));
  // Made while secure mode is off: its library is checked again at each call.
  ASSERT_EQ(Exec("before := define_external(dc_seven, RETURN::integer[4], LIB = \"" + kLib + "\"): before();"), "7");
  KKernelVector kv = DirectKernelVectorInstance();

  const Way ways[] = {
      {"LIB",
       [](const std::string &) {
         return Exec("define_external(dc_seven, RETURN::integer[4], LIB = \"" + kLib + "\")();");
       },
       {"7", "7", DENIED_LIB, DENIED_LIB, "7"}},
      // Off, the system loader finds it on the test program's run path; on, the listed directory is searched.
      // Once loaded the name is registered, and each later use checks the file it was loaded from, as the call
      // of the link made checks it.
      {"LIB by bare name",
       [](const std::string &) {
         return Exec("define_external(dc_seven, RETURN::integer[4], LIB = \"libkovra_direct_testlib.so\")();");
       },
       {"7", "7", DENIED_LIB, DENIED_LIB, "7"}},
      {"WRAPLIB",
       [](const std::string &) {
         return Exec("define_external(dc_seven, RETURN::integer[4], WRAPLIB = \"" + kLib + "\", LIB = \"" + kLib +
                     "\");");
       },
       {WRAPPER_LOOKUP, WRAPPER_LOOKUP, DENIED_LIB, DENIED_LIB, WRAPPER_LOOKUP}},
      {"WRAPPER compiled",
       [](const std::string &) {
         return Exec("define_external(dc_seven, RETURN::integer[4], WRAPPER, LIB = \"" + kLib + "\")();");
       },
       // The library it builds is outside code too, in a directory no list names.
       {"7", "error: permission denied: no external call access (%W)", DENIED_LIB, DENIED_LIB,
        "error: permission denied: calls to system are disabled"}},
      {"WRAPPER FILE",
       [](const std::string &scratch) {
         return Exec("define_external(dc_seven, RETURN::integer[4], WRAPPER, NO_COMPILE, FILE = \"" + scratch +
                     "/w\", LIB = \"" + kLib + "\");");
       },
       {"\"%S/w.c\"", "\"%S/w.c\"", "error: permission denied: no write access (%S/w.c)",
        "error: permission denied: no write access (%S/w.c)", "\"%S/w.c\""}},
      {"IN_MEM",
       [&](const std::string &) {
         return Exec("define_external(dc_seven, RETURN::integer[4], IN_MEM = " + address + ")();");
       },
       {"7", DENIED_ADDRESS, DENIED_ADDRESS, DENIED_ADDRESS, DENIED_ADDRESS}},
      {"CLASSPATH",
       [](const std::string &) {
         return Exec("define_external('add', JAVA, CLASS = \"KovraJavaTest\", CLASSPATH = \"" + kLibDir +
                     "/x.jar\", a::integer[4], RETURN::integer[4]);");
       },
       {JAVA_CHECKED, JAVA_CHECKED, DENIED_JAVA, DENIED_JAVA, JAVA_CHECKED}},
      {"boot class path",
       [](const std::string &scratch) {
         std::string boot, others, reason;
         if (!ComputeJavaClassPath(scratch.c_str(), &boot, &others, &reason)) return "refused: " + reason;
         return boot + " | " + others;
       },
       {"%S/externalcall.jar | %S/mine.jar", "%S/externalcall.jar | %S/mine.jar", " | ", " | ",
        "%S/externalcall.jar | %S/mine.jar"}},
      {"KovraLibrarySymbol",
       [&](const std::string &) {
         return std::string(kv->KovraLibrarySymbol(const_cast<char *>(kLib.c_str()), const_cast<char *>("dc_seven")) !=
                                    nullptr
                                ? "found"
                                : "null");
       },
       {"found", "found", DENIED_LIB, DENIED_LIB, "found"}},
      {"KovraLoadLibrary",
       [&](const std::string &) {
         return std::string(kv->KovraLoadLibrary(const_cast<char *>(kLib.c_str())) != nullptr ? "handle" : "null");
       },
       {"handle", "handle", DENIED_LIB, DENIED_LIB, "handle"}},
      {"forged link",
       [&](const std::string &) { return Exec("call_external(0, " + address + ", 1, 2);"); },
       {FORGED, FORGED, FORGED, FORGED, FORGED}},
      {"link made before", [](const std::string &) { return Exec("before();"); }, {"7", "7", DENIED_LIB, DENIED_LIB, "7"}},
  };
  for (int s = 0; s < kSettings; s++) {
    Apply(Setting(s));
    for (const Way &way : ways) {
      EXPECT_EQ(Outcome([&] { return way.run(scratch_); }), Substituted(way.expected[s], scratch_, address))
          << way.name << " with secure mode " << kSettingNames[s];
    }
  }
  Apply(kOff);
  dlclose(library);
}

// A bare name never loaded is looked for only in the listed directories.
TEST_F(SecureModeTable, ABareNameIsLookedForOnlyOnTheSearchPath) {
  const std::string define = "define_external(dc_seven, RETURN::integer[4], LIB = \"libkovra_direct_testlib.so\")();";
  Apply(kUnlisted);
  EXPECT_EQ(Exec(define),
            "error: external linking: error loading external library libkovra_direct_testlib.so: not found on "
            "security restricted search path");
  Apply(kListed);
  EXPECT_EQ(Exec(define), "7");
}

}  // namespace
