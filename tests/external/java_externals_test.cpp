// Java externals without a machine: the JNI signature of descriptions, the refusals of kinds Java has no
// code for, the machine's start options and the class path computed from a Java directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "external/external_call.h"
#include "external/java_externals.h"
#include "interface/hostapi.h"
#include "io/io.h"

namespace {

using builtin_test::Args;
using builtin_test::Raised;

class JavaSignature : public builtin_test::BuiltinTest {
 protected:
  void TearDown() override {
    FreeTypeWalk(&context_);
    if (args_ != nullptr) AllowGC(args_);
  }
  // The signature of "f, <description>", or the error's text.
  std::string Signature(const std::string &description) {
    std::string signature;
    std::string error = Raised([&] {
      FreeTypeWalk(&context_);
      InitTypeWalk(&context_, kConventionJava, kCOrder, 0);
      if (args_ != nullptr) AllowGC(args_);
      args_ = Args(description.empty() ? "f" : "f, " + description);
      ProtectFromGC(args_);
      ExternalTypeNode *root = MakeRootTypeNode(&context_, args_, "f", 0);
      ParseExternalParameters(&context_, args_, root);
      signature = BuildJniSignature(root);
    });
    return error.empty() ? signature : "Error, " + error;
  }
  TypeWalkContext context_{};
  DAG args_ = nullptr;
};

TEST_F(JavaSignature, EachKindHasItsCode) {
  struct Case {
    const char *description;
    const char *signature;
  } cases[] = {
      {"n::integer[4], s::string, m::ARRAY(1..2, 1..3, float[8]), RETURN::boolean[4]", "(ILjava/lang/String;[[D)Z"},
      {"n::integer[4], s::string, m::ARRAY(1..2, 1..3, float[8])", "(ILjava/lang/String;[[D)V"},
      {"RETURN::integer[4]", "()I"},
      {"", "()V"},
      {"a::integer[1], b::integer[2], c::integer[4], d::integer[8], RETURN::integer[8]", "(BSIJ)J"},
      {"a::float[4], b::float[8], RETURN::float[4]", "(FD)F"},
      {"c::char, b::boolean[1], RETURN::char", "(CZ)C"},
      {"RETURN::string", "()Ljava/lang/String;"},
      // The result may come first: its code still ends the signature.
      {"RETURN::float[8], a::integer[4]", "(I)D"},
      {"a::ARRAY(1..2, integer[1]), b::ARRAY(1..2, integer[2]), c::ARRAY(1..2, integer[4])", "([B[S[I)V"},
      {"a::ARRAY(1..2, integer[8]), b::ARRAY(1..2, float[4]), RETURN::ARRAY(1..2, 1..2, 1..2, float[8])",
       "([J[F)[[[D"},
      // Passing by reference changes nothing in Java.
      {"a::REF(integer[4]), RETURN::integer[4]", "(I)I"},
  };
  for (const Case &c : cases) EXPECT_EQ(Signature(c.description), c.signature) << c.description;
}

TEST_F(JavaSignature, KindsWithoutCodeAreRefused) {
  struct Case {
    const char *description;
    const char *error;
  } cases[] = {
      {"a::complex[8]", "Error, invalid argument type, complex[8]"},
      {"a::STRUCT(x::integer[4])", "Error, invalid argument type, STRUCT(x::integer[4])"},
      {"a::UNION(x::integer[4], y::float[8])", "Error, invalid argument type, UNION(x::integer[4],y::float[8])"},
      {"a::ENUM(x = 1)", "Error, invalid argument type, ENUM(x = 1)"},
      {"a::PROC(b::integer[4])", "Error, invalid argument type, PROC(b::integer[4])"},
      {"a::REF(ANYTHING)", "Error, invalid argument type, REF(ANYTHING)"},
      {"RETURN::complex[4]", "Error, invalid argument type, complex[4]"},
      {"a::ARRAY(1..2, complex[8])", "Error, invalid external ARRAY type"},
      {"a::ARRAY(1..2, datatype = integer[4]), b::kovra", "Error, invalid argument type, kovra"},
  };
  for (const Case &c : cases) EXPECT_EQ(Signature(c.description), c.error) << c.description;
}

// A Java directory of a test's own, with the jars it names.
class JavaDirectory : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    builtin_test::BuiltinTest::SetUp();
    char pattern[] = "/tmp/kovra_java_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_ = KernelOptions;
  }
  void TearDown() override {
    KernelOptions = saved_;
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    builtin_test::BuiltinTest::TearDown();
  }
  void Touch(const char *name) {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  std::string dir_;
  KernelOptionRecord saved_;
};

TEST_F(JavaDirectory, BootJarsComeInTheirOrderAndTheOthersApart) {
  for (const char *name : {"zeta.jar", "externalcall.jar", "notes.txt", "xalan.jar", "alpha.jar", "xml-apis.jar"}) Touch(name);
  std::string boot, others, reason;
  ASSERT_TRUE(ComputeJavaClassPath(dir_.c_str(), &boot, &others, &reason)) << reason;
  EXPECT_EQ(boot, dir_ + "/xalan.jar;" + dir_ + "/xml-apis.jar;" + dir_ + "/externalcall.jar");
  // The others in the directory's order, whatever that is.
  EXPECT_EQ(others.size(), 2 * dir_.size() + std::string("/zeta.jar;/alpha.jar").size());
  EXPECT_NE(others.find(dir_ + "/zeta.jar"), std::string::npos);
  EXPECT_NE(others.find(dir_ + "/alpha.jar"), std::string::npos);
  EXPECT_EQ(others.find(".txt"), std::string::npos);
}

TEST_F(JavaDirectory, ADirectoryWithoutJarsOrNoDirectoryIsRefused) {
  Touch("readme.txt");
  std::string boot, others, reason;
  EXPECT_FALSE(ComputeJavaClassPath(dir_.c_str(), &boot, &others, &reason));
  EXPECT_EQ(reason, "no jars found");
  EXPECT_EQ(Raised([&] { BuildJavaVmOptions(dir_.c_str()); }),
            "could not construct class path args for java external call: no jars found");
  std::string missing = dir_ + "/none";
  EXPECT_FALSE(ComputeJavaClassPath(missing.c_str(), &boot, &others, &reason));
  EXPECT_EQ(reason.rfind(missing, 0), 0u) << reason;
}

TEST_F(JavaDirectory, SevenOptionsWithTheHeapLimit) {
  Touch("externalcall.jar");
  Touch("mine.jar");
  struct Case {
    uint8_t limit, headless;
    int64_t heap;
    size_t count;
    const char *heapOption;  // null: none
    const char *awt;
  } cases[] = {
      {1, 1, 1048576, 7, "-Xmx1048576k", "-Djava.awt.headless=true"},
      {0, 1, 1048576, 6, nullptr, "-Djava.awt.headless=true"},
      {1, 0, 2048, 7, "-Xmx2048k", "-Djava.awt.headless=false"},
  };
  for (const Case &c : cases) {
    KernelOptions.limitjvmheap = c.limit;
    KernelOptions.headlessawt = c.headless;
    KernelOptions.jvmheaplimit = c.heap;
    std::vector<std::string> o = BuildJavaVmOptions(dir_.c_str());
    ASSERT_EQ(o.size(), c.count);
    EXPECT_EQ(o[0], "-Djava.class.path=" + dir_ + "/externalcall.jar");
    EXPECT_EQ(o[1], "-Dcom.oxbane.externalcall.customclasspath=" + dir_ + "/mine.jar");
    EXPECT_EQ(o[2], c.awt);
    size_t k = 3;
    if (c.heapOption != nullptr) EXPECT_EQ(o[k++], c.heapOption);
    EXPECT_EQ(o[k++], std::string("-Djava.library.path=") + GetBinaryDir(0));
    EXPECT_EQ(o[k++], "-jar");
    EXPECT_EQ(o[k++], std::string(GetInstallRoot(0)) + "/java/externalcall.jar");
  }
}

TEST_F(JavaDirectory, SecureModeKeepsOnlyAllowedEntriesAndChecksEveryClassPathEntry) {
  for (const char *name : {"externalcall.jar", "xalan.jar", "mine.jar", "theirs.jar"}) Touch(name);
  auto text = [](const std::string &s) { return strinstall(s.c_str()); };
  DAG allowed = newl2(3, DagTypeBits(EXPSEQ));
  DagOp(allowed, 1) = text(dir_ + "/externalcall.jar");
  DagOp(allowed, 2) = text(dir_ + "/mine.jar");
  DAG settings = newl2(3, DagTypeBits(EXPSEQ));
  DagOp(settings, 1) = new3(DagTypeBits(EQUATION), naminstall("SECURE_EXTCALL_LIST"), new2(DagTypeBits(LIST), allowed));
  DagOp(settings, 2) = new3(DagTypeBits(EQUATION), naminstall("SECURE_MODE"), naminstall("true"));
  ApplySecuritySettings(settings, 1);
  struct Reset {
    ~Reset() { ResetSecuritySettings(); }
  } reset;
  std::string boot, others, reason;
  ASSERT_TRUE(ComputeJavaClassPath(dir_.c_str(), &boot, &others, &reason)) << reason;
  EXPECT_EQ(boot, dir_ + "/externalcall.jar");
  EXPECT_EQ(others, dir_ + "/mine.jar");
  // Empty entries are passed over; the first refused one is named.
  std::string path = dir_ + "/mine.jar;;" + dir_ + "/theirs.jar;" + dir_ + "/xalan.jar";
  EXPECT_EQ(Raised([&] { CheckJavaClassPathAccess(path.c_str()); }),
            "permission denied: no java external call access (" + dir_ + "/theirs.jar)");
  EXPECT_EQ(Raised([&] { CheckJavaClassPathAccess((dir_ + "/mine.jar;").c_str()); }), "");
}

TEST_F(JavaDirectory, ThreadSafeIsRefusedBeforeAnythingElse) {
  // No bridge is loaded for it: the refusal comes first.
  EXPECT_EQ(Raised([&] { DefineJavaExternal(nullptr, nullptr, nullptr, nullptr, nullptr, false, true, nullptr); }),
            "THREAD_SAFE is not supported for java external call at this time");
}

}  // namespace
