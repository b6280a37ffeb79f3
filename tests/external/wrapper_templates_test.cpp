// The text each wrapper template writes, byte for byte, over small descriptions: scalars, strings,
// POINTER, the kernel object, REF(ANYTHING), structures and unions with their converters, enumerations and
// arrays with their bounds; and the refusals of generation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "external/external_call.h"
#include "external/wrapper_writer.h"

namespace {

using builtin_test::Args;
using builtin_test::Raised;

class WrapperTemplates : public builtin_test::BuiltinTest {
 protected:
  void TearDown() override {
    FreeTypeWalk(&context_);
    if (args_ != nullptr) AllowGC(args_);
  }
  ExternalTypeNode *Parse(const std::string &description) {
    FreeTypeWalk(&context_);
    InitTypeWalk(&context_, kConventionC, kCOrder, 1);
    if (args_ != nullptr) AllowGC(args_);
    args_ = Args("f, " + description);
    ProtectFromGC(args_);
    ExternalTypeNode *root = MakeRootTypeNode(&context_, args_, "KWRAP_f", 0);
    ParseExternalParameters(&context_, args_, root);
    return root;
  }
  static ExternalTypeNode *Child(ExternalTypeNode *root, int k) {
    ExternalTypeNode *c = root->firstChild;
    for (int i = 1; i < k && c != nullptr; i++) c = c->nextSibling;
    return c;
  }
  // The text the body writes at the level, or "Error, " and the message it raised.
  template <class F>
  static std::string Write(F &&body, int32_t level = 0) {
    char *buffer = nullptr;
    size_t length = 0;
    WrapperFile writer{};
    writer.file = open_memstream(&buffer, &length);
    writer.level = level;
    std::string error = Raised([&] { body(&writer); });
    fclose(writer.file);
    std::string text(buffer, length);
    free(buffer);
    return error.empty() ? text : "Error, " + error;
  }
  // The text of child k of the description in the mode, as parameter k of the entry function.
  std::string Text(const std::string &description, int k, int32_t mode, int64_t withName = 1, int32_t level = 0) {
    std::string error = Raised([&] { Parse(description); });
    if (!error.empty()) return "Error, " + error;
    ExternalTypeNode *c = Child(context_.root, k);
    return Write(
        [&](WrapperFile *w) {
          SetCText(c, "a%d", k);
          SetKernelText(c, "args[%d]", k);
          c->withName = withName;
          GenerateForTypeNode(&context_, c, mode, w);
        },
        level);
  }
  TypeWalkContext context_{};
  DAG args_ = nullptr;
};

struct Case {
  const char *description;
  int32_t mode;
  int64_t withName;
  const char *text;
};

}  // namespace

TEST_F(WrapperTemplates, ScalarsInEachMode) {
  const Case cases[] = {
      {"a::integer[2]", kModeDeclare, 1, "INTEGER16 a1"},
      {"a::integer[2]", kModeToC, 1, "\na1 = KovraToInteger16(kovraKernelVec,args[1]);"},
      {"a::integer[4]", kModeDeclare, 0, "INTEGER32 "},
      {"a::REF(integer[4])", kModeDeclare, 1, "INTEGER32 *a1"},
      {"a::REF(integer[4])", kModeToC, 1, "\na1[0] = KovraToInteger32(kovraKernelVec,args[1]);"},
      {"a::integer[8]", kModeToKernel, 1, "ToKovraInteger64(kovraKernelVec,a1)"},
      {"a::integer[4]", kModeToKernel, 1, "ToKovraInteger(kovraKernelVec,(K_INT) a1)"},
      {"a::REF(integer[4])", kModeToKernel, 1,
       "KovraAssign(kovraKernelVec,args[1],ToKovraInteger(kovraKernelVec,(K_INT) a1[0]))"},
      {"a::REF(integer[4])", kModeToKernel, 0, "ToKovraInteger(kovraKernelVec,(K_INT) a1[0])"},
      {"a::integer[1]", kModeAllocate, 1, "a1 = (INTEGER8*)KovraAlloc(kovraKernelVec,sizeof(INTEGER8));"},
      {"a::integer[8]", kModeDefine, 1, ""},
      {"a::boolean[4]", kModeDeclare, 1, "INTEGER32 a1"},
      {"a::boolean[4]", kModeToC, 1, "\na1 = KovraToInteger32(kovraKernelVec,args[1]);"},
      {"a::boolean[2]", kModeToKernel, 1, "ToKovraBoolean(kovraKernelVec,(K_INT) a1)"},
      {"a::REF(boolean[8])", kModeToKernel, 1,
       "KovraAssign(kovraKernelVec,args[1],ToKovraBoolean(kovraKernelVec,(K_INT) a1[0]))"},
      {"a::boolean[8]", kModeAllocate, 1, "a1 = (INTEGER64*)KovraAlloc(kovraKernelVec,sizeof(INTEGER64));"},
      {"a::char", kModeDeclare, 1, "INTEGER8 a1"},
      {"a::char", kModeToC, 1, "\na1 = KovraToInteger8(kovraKernelVec,args[1]);"},
      {"a::char", kModeToKernel, 1, "ToKovraChar(kovraKernelVec,(K_INT) a1)"},
      {"a::REF(char)", kModeToKernel, 1, "KovraAssign(kovraKernelVec,args[1],ToKovraChar(kovraKernelVec,(K_INT) a1[0]))"},
      {"a::float[8]", kModeDeclare, 1, "FLOAT64 a1"},
      {"a::REF(float[4])", kModeDeclare, 1, "FLOAT32 *a1"},
      {"a::float[8]", kModeToC, 1, "\na1 = KovraToFloat64(kovraKernelVec,args[1]);"},
      {"a::REF(float[4])", kModeToC, 1, "\na1[0] = KovraToFloat32(kovraKernelVec,args[1]);"},
      {"a::float[8]", kModeToKernel, 1, "ToKovraFloat(kovraKernelVec,(double) a1)"},
      {"a::REF(float[8])", kModeToKernel, 1, "KovraAssign(kovraKernelVec,args[1],ToKovraFloat(kovraKernelVec,(double) a1[0]))"},
      {"a::float[8]", kModeAllocate, 1, "a1 = KovraAlloc(kovraKernelVec,sizeof(FLOAT64));"},
      {"a::float[4]", kModeAllocate, 1, "a1 = KovraAlloc(kovraKernelVec,sizeof(FLOAT32));"},
      {"a::float[2]", kModeDeclare, 1, "Error, unsupported size of FLOAT type"},
      {"a::float[1]", kModeToKernel, 1, "Error, unsupported size of FLOAT type"},
      {"a::float[2]", kModeDefine, 1, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
}

TEST_F(WrapperTemplates, ComplexWritesTheImaginaryPartFirst) {
  const Case cases[] = {
      {"a::complex[8]", kModeDeclare, 1, "ComplexFloat64 a1"},
      {"a::REF(complex[4])", kModeDeclare, 1, "ComplexFloat32 *a1"},
      {"a::complex[8]", kModeDeclare, 0, "ComplexFloat64 "},
      {"a::complex[8]", kModeToC, 1,
       "\na1.im = KovraToFloat64(kovraKernelVec,KovraSelectImaginaryPart(kovraKernelVec,(ALGEB)(args[1])));"
       "\na1.re = KovraToFloat64(kovraKernelVec,KovraSelectRealPart(kovraKernelVec,(ALGEB)(args[1])));"},
      {"a::REF(complex[4])", kModeToC, 1,
       "\na1->im = KovraToFloat32(kovraKernelVec,KovraSelectImaginaryPart(kovraKernelVec,(ALGEB)(args[1])));"
       "\na1->re = KovraToFloat32(kovraKernelVec,KovraSelectRealPart(kovraKernelVec,(ALGEB)(args[1])));"},
      {"a::complex[8]", kModeToKernel, 1, "\nToKovraComplex(kovraKernelVec,(double)a1.re,(double)a1.im)"},
      {"a::REF(complex[8])", kModeToKernel, 1,
       "\nKovraAssign(kovraKernelVec,args[1],ToKovraComplex(kovraKernelVec,(double)a1->re,(double)a1->im))"},
      {"a::REF(complex[4])", kModeAllocate, 1,
       "a1 = (ComplexFloat32*)KovraAlloc(kovraKernelVec,sizeof(ComplexFloat32));"},
      {"a::complex[2]", kModeDeclare, 1, "Error, unsupported size, of complex type"},
      {"a::complex[2]", kModeToC, 1, "Error, unsupported size of FLOAT type"},
      {"a::complex[1]", kModeAllocate, 1, "Error, unsupported size, of complex type"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
}

TEST_F(WrapperTemplates, StringsSizedAndUnsized) {
  const Case cases[] = {
      {"a::string", kModeDeclare, 1, "char *a1"},
      {"a::string", kModeDeclare, 0, "char *"},
      {"a::string[20]", kModeDeclare, 1, "char a1[20]"},
      // A result has no name to declare an array by: its text is reached through a pointer.
      {"a::string[20]", kModeDeclare, 0, "char *"},
      {"a::string", kModeToC, 1, "\na1 = KovraToString(kovraKernelVec,KovraEval(kovraKernelVec,args[1]));"},
      {"a::string", kModeToKernel, 1, "ToKovraString(kovraKernelVec,a1)"},
      {"a::string[20]", kModeToKernel, 1, "KovraAssign(kovraKernelVec,args[1],ToKovraString(kovraKernelVec,a1))"},
      {"a::string", kModeAllocate, 1, "a1 = KovraAlloc(kovraKernelVec,sizeof(char*));"},
      {"a::string[20]", kModeAllocate, 1, ";"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
  // Inside the block of the reference tests (one level in), with the check against the terminator's room.
  EXPECT_EQ(Text("a::string[20]", 1, kModeToC, 1, 1),
            "\n    char *tmp;"
            "\n    tmp = KovraToString(kovraKernelVec,KovraEval(kovraKernelVec,args[1]));"
            "\n    if( strlen(tmp) > 19 ) {"
            "\n\tKovraRaiseError2(kovraKernelVec,"
            "\n\t    \"invalid input: %1 exceeds maximum length of %2 characters\","
            "\n\t    args[1],"
            "\n\t    ToKovraInteger(kovraKernelVec,20));"
            "\n    }"
            "\n    strcpy(a1,tmp);");
}

TEST_F(WrapperTemplates, PointersAndKernelObjects) {
  const Case cases[] = {
      {"a::POINTER", kModeDeclare, 1, "KovraPointer a1"},
      {"a::POINTER", kModeToC, 1, "\na1 = KovraToPointer(kovraKernelVec,args[1]);"},
      {"a::POINTER", kModeToKernel, 1, "ToKovraPointer(kovraKernelVec,a1)"},
      {"a::POINTER", kModeAllocate, 1, "a1 = (KovraPointer*)KovraAlloc(kovraKernelVec,sizeof(KovraPointer));"},
      {"a::kovra", kModeDeclare, 1, "ALGEB a1"},
      {"a::REF(kovra)", kModeDeclare, 1, "ALGEB *a1"},
      {"a::kovra", kModeToC, 1, "\na1 = args[1];"},
      {"a::REF(kovra)", kModeToC, 1, "\na1[0] = args[1];"},
      {"a::kovra", kModeToKernel, 1, "a1"},
      {"a::REF(kovra)", kModeToKernel, 1, "KovraAssign(kovraKernelVec,args[1],a1[0])"},
      {"a::kovra", kModeAllocate, 1, "a1 = (ALGEB*)kovraKernelVec->alloc(sizeof(ALGEB));"},
      {"a::REF(ANYTHING)", kModeDeclare, 1, "void *a1"},
      {"a::REF(ANYTHING)", kModeDeclare, 0, "void *"},
      {"a::REF(ANYTHING)", kModeAllocate, 1, "a1 = NULL;"},
      // Copied back inside an argument list: an expression that raises.
      {"a::REF(ANYTHING)", kModeToKernel, 1,
       "(KovraRaiseError(kovraKernelVec,\"don't know how to convert void* back to Kovra\"),"
       "ToKovraNULL(kovraKernelVec))"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
}

TEST_F(WrapperTemplates, AnythingChoosesItsTypeAtRunTime) {
  EXPECT_EQ(Text("a::REF(ANYTHING)", 1, kModeToC),
            "\nif( IsKovraInteger(kovraKernelVec,args[1]) ) {"
            "\n    INTEGER32 *v;"
            "\n    v = (INTEGER32*)KovraAlloc(kovraKernelVec,sizeof(INTEGER32));"
            "\n    v[0] = KovraToInteger32(kovraKernelVec,args[1]);"
            "\n    a1 = (void*)(v);"
            "\n}"
            "\nelse if( IsKovraNumeric(kovraKernelVec,args[1]) ) {"
            "\n    FLOAT64 *v;"
            "\n    v = KovraAlloc(kovraKernelVec,sizeof(FLOAT64));"
            "\n    v[0] = KovraToFloat64(kovraKernelVec,args[1]);"
            "\n    a1 = (void*)(v);"
            "\n}"
            "\nelse if( IsKovraComplexNumeric(kovraKernelVec,args[1]) ) {"
            "\n    ComplexFloat64 *v;"
            "\n    v = (ComplexFloat64*)KovraAlloc(kovraKernelVec,sizeof(ComplexFloat64));"
            "\n    v->im = KovraToFloat64(kovraKernelVec,KovraSelectImaginaryPart(kovraKernelVec,(ALGEB)(args[1])));"
            "\n    v->re = KovraToFloat64(kovraKernelVec,KovraSelectRealPart(kovraKernelVec,(ALGEB)(args[1])));"
            "\n    a1 = (void*)(v);"
            "\n}"
            "\nelse if( IsKovraString(kovraKernelVec,args[1]) ) {"
            "\n    char *v;"
            "\n    v = KovraAlloc(kovraKernelVec,sizeof(char*));"
            "\n    v = KovraToString(kovraKernelVec,KovraEval(kovraKernelVec,args[1]));"
            "\n    a1 = (void*)(v);"
            "\n}");
  // The record is itself again afterwards.
  ExternalTypeNode *c = Child(context_.root, 1);
  EXPECT_EQ(c->kind, kTypeAnything);
  EXPECT_EQ(c->size, 0);
  EXPECT_STREQ(CText(c), "a1");
  EXPECT_EQ(c->withName, 1);
}
