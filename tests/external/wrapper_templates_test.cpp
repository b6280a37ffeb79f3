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
      {"a::string[1]", kModeDeclare, 1, "char a1[1]"},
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

TEST_F(WrapperTemplates, StructureTemplatesAndConverters) {
  const char *s = "a::STRUCT(x::integer[4], y::float[8])";
  const Case cases[] = {
      {s, kModeDeclare, 1, "KWRAP_f_STRUCT_S0 a1"},
      {s, kModeToC, 1, "\nStruct[0] = args[1];\nKWRAP_f_STRUCT_S0_0_TO_C(&a1);"},
      {s, kModeToKernel, 1, "KWRAP_f_STRUCT_S0_0_TO_KOVRA(&a1)"},
      {s, kModeAllocate, 1, "a1 = KovraAlloc(kovraKernelVec,sizeof(*(a1)));"},
      {"a::REF(STRUCT(x::integer[4]))", kModeDeclare, 1, "KWRAP_f_STRUCT_S0 *a1"},
      {"a::REF(STRUCT(x::integer[4]))", kModeToC, 1, "\nStruct[0] = args[1];\nKWRAP_f_STRUCT_S0_0_TO_C(a1);"},
      {"a::REF(STRUCT(x::integer[4]))", kModeToKernel, 1, "KWRAP_f_STRUCT_S0_0_TO_KOVRA(a1)"},
      {"a::UNION(x::integer[4], y::float[8])", kModeToC, 1, "\nUnion[0] = args[1];\nKWRAP_f_UNION_U0_0_TO_C(&a1);"},
      {s, kModeDefine, 1,
       "\n\ntypedef struct {"
       "\n    INTEGER32 s1;"
       "\n    FLOAT64 s2;"
       "\n} KWRAP_f_STRUCT_S0;"
       "\n\nALGEB KWRAP_f_STRUCT_S0_0_TO_KOVRA( KWRAP_f_STRUCT_S0 *c ) {"
       "\n    if( !Struct[0] ) Struct[0] = KovraTableAlloc(kovraKernelVec);"
       "\n    "
       "\n    KovraTableAssign(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"x\",TRUE),"
       "\n    \t\tToKovraInteger(kovraKernelVec,(K_INT) c->s1));"
       "\n    KovraTableAssign(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"y\",TRUE),"
       "\n    \t\tToKovraFloat(kovraKernelVec,(double) c->s2));"
       "\n    return(Struct[0]);"
       "\n}"
       "\n\nvoid KWRAP_f_STRUCT_S0_0_TO_C( KWRAP_f_STRUCT_S0 *c ) {"
       "\n    ALGEB s[3];"
       "\n    "
       "\n    s[1] = KovraTableSelect(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"x\",TRUE));"
       "\n    if( s[1] == NULL || IsKovraPointerNULL(kovraKernelVec,s[1]) ) "
       "\n        KovraRaiseError1(kovraKernelVec,\"undefined table entry %1\",ToKovraName(kovraKernelVec,\"x\",TRUE));"
       "\n    else {"
       "\n\tc->s1 = KovraToInteger32(kovraKernelVec,s[1]);"
       "\n    }"
       "\n    s[2] = KovraTableSelect(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"y\",TRUE));"
       "\n    if( s[2] == NULL || IsKovraPointerNULL(kovraKernelVec,s[2]) ) "
       "\n        KovraRaiseError1(kovraKernelVec,\"undefined table entry %1\",ToKovraName(kovraKernelVec,\"y\",TRUE));"
       "\n    else {"
       "\n\tc->s2 = KovraToFloat64(kovraKernelVec,s[2]);"
       "\n    }"
       "\n}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
}

TEST_F(WrapperTemplates, ASecondParameterOfTheSameStructureGetsConvertersOnly) {
  std::string text = Text("a::STRUCT(x::integer[4]), b::STRUCT(x::integer[4])", 2, kModeDefine);
  EXPECT_EQ(text.find("typedef"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nALGEB KWRAP_f_STRUCT_S0_1_TO_KOVRA( KWRAP_f_STRUCT_S0 *c ) {"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nvoid KWRAP_f_STRUCT_S0_1_TO_C( KWRAP_f_STRUCT_S0 *c ) {"), std::string::npos) << text;
  EXPECT_NE(text.find("return(Struct[1]);"), std::string::npos) << text;
}

TEST_F(WrapperTemplates, MembersByReferenceInTableAndListConverters) {
  // A table member by reference: deleted when null, else assigned; in C fresh storage before its value.
  EXPECT_EQ(Text("a::STRUCT(x::REF(integer[4]))", 1, kModeDefine),
            "\n\ntypedef struct {"
            "\n    INTEGER32 *s1;"
            "\n} KWRAP_f_STRUCT_S0;"
            "\n\nALGEB KWRAP_f_STRUCT_S0_0_TO_KOVRA( KWRAP_f_STRUCT_S0 *c ) {"
            "\n    if( !Struct[0] ) Struct[0] = KovraTableAlloc(kovraKernelVec);"
            "\n    "
            "\n    "
            "\n    if( c->s1 == NULL ) "
            "\n        KovraTableDelete(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"x\",TRUE));"
            "\n    else "
            "\n        KovraTableAssign(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"x\",TRUE),"
            "\n    \t\tToKovraInteger(kovraKernelVec,(K_INT) c->s1[0]));"
            "\n    return(Struct[0]);"
            "\n}"
            "\n\nvoid KWRAP_f_STRUCT_S0_0_TO_C( KWRAP_f_STRUCT_S0 *c ) {"
            "\n    ALGEB s[2];"
            "\n    "
            "\n    s[1] = KovraTableSelect(kovraKernelVec,Struct[0],ToKovraName(kovraKernelVec,\"x\",TRUE));"
            "\n    if( s[1] == NULL || IsKovraPointerNULL(kovraKernelVec,s[1]) ) "
            "\n        c->s1 = (INTEGER32*)KovraAlloc(kovraKernelVec,sizeof(INTEGER32));"
            "\n    else {c->s1 = (INTEGER32*)KovraAlloc(kovraKernelVec,sizeof(INTEGER32));"
            "\n\tc->s1[0] = KovraToInteger32(kovraKernelVec,s[1]);"
            "\n    }"
            "\n}");
  // A list member by reference: the element becomes a fresh name of its own list, then the value; in a
  // union the element is reached in the union's own slot and assigned through that name.
  std::string list = Text("a::UNION(x::REF(integer[4]), LIST)", 1, kModeDefine);
  EXPECT_NE(list.find("\n    Union[0] = KovraListAlloc(kovraKernelVec,1);"), std::string::npos) << list;
  EXPECT_NE(list.find("\n    if( c->s1 == NULL ) "
                      "\n        KovraListAssign(kovraKernelVec,Union[0],1,ToKovraNULLPointer(kovraKernelVec));"
                      "\n    else {"
                      "\n\tKovraListAssign(kovraKernelVec,Union[0],1,ToKovraName(kovraKernelVec,\"x\",FALSE));"
                      "\n\tKovraListAssign(kovraKernelVec,Union[0],1,"
                      "\n\t\t\tKovraAssign(kovraKernelVec,KovraListSelect(kovraKernelVec,Union[0],1),"
                      "ToKovraInteger(kovraKernelVec,(K_INT) c->s1[0])));"
                      "\n    }"),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("Struct["), std::string::npos) << list;
}

TEST_F(WrapperTemplates, EnumerationTemplates) {
  const char *e = "a::ENUM(RED, GREEN = 5, BLUE)";
  const Case cases[] = {
      {e, kModeDefine, 1,
       "\ntypedef enum {"
       "\n    RED, "
       "\n    GREEN = 5, "
       "\n    BLUE"
       "\n} KWRAP_f_ENUM_E0;"},
      {e, kModeDeclare, 1, "KWRAP_f_ENUM_E0 a1"},
      {"a::REF(ENUM(RED))", kModeDeclare, 1, "KWRAP_f_ENUM_E0 *a1"},
      {e, kModeToKernel, 1, "ToKovraInteger(kovraKernelVec,(K_INT) a1)"},
      {"a::REF(ENUM(RED))", kModeToKernel, 1,
       "KovraAssign(kovraKernelVec,args[1],ToKovraInteger(kovraKernelVec,(K_INT) a1[0]))"},
      {e, kModeAllocate, 1, "a1 = KovraAlloc(kovraKernelVec,sizeof(*(a1)));"},
      {e, kModeToC, 1,
       "\nif( IsKovraInteger(kovraKernelVec,args[1]) ) {"
       "\n    a1 = (int)KovraToInteger32(kovraKernelVec,args[1]);"
       "\n}"
       "\nelse if( IsKovraString(kovraKernelVec,args[1]) ) {"
       "\n    char *vstr;"
       "\n    if( IsKovraName(kovraKernelVec,args[1]) && IsKovraAssignedName(kovraKernelVec,args[1]) ) "
       "\n        vstr = KovraToString(kovraKernelVec,((ALGEB*)(args[1]))[1]);"
       "\n    else"
       "\n        vstr = KovraToString(kovraKernelVec,args[1]);"
       "\n    if( strcmp(vstr,\"RED\") == 0 ) "
       "\n        a1 = 1;"
       "\n    else if( strcmp(vstr,\"GREEN\") == 0 ) "
       "\n        a1 = 5;"
       "\n    else if( strcmp(vstr,\"BLUE\") == 0 ) "
       "\n        a1 = 6;"
       "\n    else "
       "\n        KovraRaiseError2(kovraKernelVec,"
       "\n            \"invalid input: %1 is not member of ENUM %2\", "
       "\n            args[1],ToKovraString(kovraKernelVec,\"a\"));"
       "\n}"
       "\nelse "
       "\n    KovraRaiseError2(kovraKernelVec,"
       "\n        \"invalid input: %1 is not valid input for ENUM %2\", "
       "\n        args[1],ToKovraString(kovraKernelVec,\"a\"));"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.description, 1, c.mode, c.withName), c.text) << c.description << " in mode " << c.mode;
  // A second parameter of the same ENUM defines no second type.
  EXPECT_EQ(Text("a::ENUM(RED, BLUE), b::ENUM(RED, BLUE)", 2, kModeDefine), "");
  EXPECT_EQ(Text("a::ENUM(RED, BLUE), b::ENUM(RED, BLUE)", 2, kModeDeclare), "KWRAP_f_ENUM_E0 a2");
}

TEST_F(WrapperTemplates, NamesWrittenIntoCMustBeIdentifiers) {
  EXPECT_EQ(Text("a::STRUCT(`x y`::integer[4])", 1, kModeDefine), "Error, invalid name for a C wrapper, x y");
  EXPECT_EQ(Text("a::ENUM(`RED\"`)", 1, kModeDefine), "Error, invalid name for a C wrapper, RED\"");
  EXPECT_EQ(Text("a::ENUM(`a*/b`)", 1, kModeToC).substr(0, 40), "Error, invalid name for a C wrapper, a*/");
  // A parameter's name only reaches a C string, escaped.
  std::string text = Text("`a\"b`::ENUM(RED)", 1, kModeToC);
  EXPECT_NE(text.find("ToKovraString(kovraKernelVec,\"a\\\"b\")"), std::string::npos) << text;
}

TEST_F(WrapperTemplates, ArrayTemplates) {
  const char *a = "n::integer[4], a::ARRAY(1..n, datatype = float[8])";
  const char *tail =
      ", RTABLE_FLOAT64, "
      "\n        -1, -1, -1, -1, ToKovraNULL(kovraKernelVec), -1, "
      "\n        &Array[0], 1, 0, 1, a1)";
  const struct {
    int32_t mode;
    std::string text;
  } cases[] = {
      {kModeDeclare, "FLOAT64 *a2"},
      {kModeToC, std::string("\na2 = (FLOAT64 *)KovraToArray(kovraKernelVec, args[2]") + tail + ";"},
      {kModeToKernel, std::string("ArrayToKovra(kovraKernelVec, a2") + tail},
      {kModeAllocate, std::string("a2 = (FLOAT64 *)KovraAllocArray(kovraKernelVec, args[2]") + tail + ";"},
      {kModeDefine, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Text(a, 2, c.mode), c.text) << "mode " << c.mode;
  EXPECT_EQ(Text(a, 2, kModeDeclare, 0), "FLOAT64 *");
}

TEST_F(WrapperTemplates, ArrayPointerTypesAndCodes) {
  const struct {
    const char *options;
    const char *declaration;
    const char *codes;  // the datatype and the line of storage, order, indexing function and subtype
  } cases[] = {
      {"datatype = integer[1]", "INTEGER8 *a1", "RTABLE_INTEGER8, \n        -1, -1, -1, -1, ToKovraNULL(kovraKernelVec), -1, "},
      {"datatype = integer[2]", "INTEGER16 *a1", "RTABLE_INTEGER16, "},
      {"datatype = integer[4]", "INTEGER32 *a1", "RTABLE_INTEGER32, "},
      {"datatype = integer[8]", "INTEGER64 *a1", "RTABLE_INTEGER64, "},
      {"datatype = float[4]", "FLOAT32 *a1", "RTABLE_FLOAT32, "},
      {"datatype = complex[8]", "COMPLEXF64 *a1", "RTABLE_COMPLEX, "},
      {"float[8], order = C_order", "FLOAT64 *a1", "RTABLE_FLOAT64, \n        -1, -1, -1, RTABLE_C, "},
      {"float[8], order = Fortran_order", "FLOAT64 *a1", "-1, RTABLE_FORTRAN, "},
      {"float[8], storage = rectangular", "FLOAT64 *a1", "\n        RTABLE_RECT, "},
      {"float[8], storage = triangular[upper]", "FLOAT64 *a1", "\n        RTABLE_UPPTRI, "},
      {"float[8], indfn = symmetric", "FLOAT64 *a1", "-1, -1, RTABLE_INDEX_SYMMETRIC, -1, "},
      {"float[8], indfn = band[1, 2]", "FLOAT64 *a1", "EvalKovraStatement(kovraKernelVec,\"band[1,2]\"), "},
      {"float[8], indfn = zero", "FLOAT64 *a1", "-1, -1, RTABLE_INDEX_ZERO, -1, "},
      {"float[8], subtype = Matrix", "FLOAT64 *a1", "RTABLE_MATRIX, \n        &Array[0]"},
  };
  for (const auto &c : cases) {
    std::string description = std::string("a::ARRAY(1..3, 1..3, ") + c.options + ")";
    EXPECT_EQ(Text(description, 1, kModeDeclare), c.declaration) << description;
    std::string text = Text(description, 1, kModeToKernel);
    EXPECT_NE(text.find(c.codes), std::string::npos) << description << "\n" << text;
  }
}

TEST_F(WrapperTemplates, ArrayBoundsAsCExpressions) {
  const struct {
    const char *description;
    const char *bounds;  // the offset and the bounds at the end of the arguments
  } cases[] = {
      {"n::integer[4], m::integer[4], a::ARRAY(1..2*n+1, datatype = float[8])", "0, 1, (a1*2)+1)"},
      {"n::integer[4], m::integer[4], a::ARRAY(1..n*m, datatype = float[8])", "0, 1, (a1)*(a2))"},
      {"n::integer[4], m::integer[4], a::ARRAY(1..n^2, datatype = float[8])", "0, 1, (a1*a1))"},
      {"n::integer[4], m::integer[4], a::ARRAY(1..n-1, datatype = float[8])", "0, 1, (a1)+-1)"},
      {"n::integer[4], m::integer[4], a::ARRAY(1..'max(n, m)', datatype = float[8])", "0, 1, ((a1>a2) ? (a1) : (a2)))"},
      {"n::integer[4], m::integer[4], a::ARRAY('min(n, 2)'..m, datatype = float[8])", "0, ((a1<2) ? (a1) : (2)), a2)"},
      {"n::REF(integer[4]), m::integer[4], a::ARRAY(0..n, datatype = float[8])", "0, 0, *a1)"},
      {"n::integer[4], m::integer[4], a::ARRAY(1..n, 1..m, datatype = float[8], offset = m)", "a2, 1, a1, 1, a2)"},
  };
  for (const auto &c : cases) {
    std::string text = Text(c.description, 3, kModeToKernel);
    size_t at = text.rfind("&Array[0], ");
    ASSERT_NE(at, std::string::npos) << c.description << "\n" << text;
    EXPECT_EQ(text.substr(at + 11 + 3), c.bounds) << c.description << "\n" << text;
  }
  EXPECT_EQ(Text("n::integer[4], a::ARRAY(1..k, datatype = float[8])", 2, kModeToC),
            "Error, Undefined variable, k, in ARRAY range");
  EXPECT_EQ(Text("n::integer[4], a::ARRAY(1..3, datatype = float[8], offset = k)", 2, kModeToC),
            "Error, Undefined variable, k, in ARRAY range");
  // Every level of max and min doubles the text: a few levels are written, the deepest nesting the
  // description accepts is refused instead of written for ever.
  auto nested = [](int levels) {
    std::string deep = "m";
    for (int i = 0; i < levels; i++) deep = (i % 2 == 0 ? "max(n, " : "min(n, ") + deep + ")";
    return "n::integer[4], m::integer[4], a::ARRAY(1..'" + deep + "', datatype = float[8])";
  };
  std::string text = Text(nested(8), 3, kModeToC);
  EXPECT_NE(text.find("((a1>a2) ? (a1) : (a2))"), std::string::npos) << text;
  EXPECT_EQ(Text(nested(64), 3, kModeToC).rfind("Error, invalid right hand side of ARRAY range, ", 0), 0u);
  // A quotient would be an integer division in C, not the kernel's rational bound.
  EXPECT_EQ(Text("n::integer[4], m::integer[4], a::ARRAY(1..n/m, datatype = float[8])", 3, kModeToC),
            "Error, invalid right hand side of ARRAY range, n/m");
  EXPECT_EQ(Text("n::integer[4], m::integer[4], a::ARRAY(1..n*m^(-2), datatype = float[8])", 3, kModeToC),
            "Error, invalid right hand side of ARRAY range, n/m^2");
}

TEST_F(WrapperTemplates, ArrayMembersOfAStructureHaveFixedBounds) {
  std::string text = Text("s::STRUCT(v::ARRAY(1..3, datatype = float[8]), k::integer[4])", 1, kModeDefine);
  EXPECT_NE(text.find("\n    FLOAT64 *s1;"), std::string::npos) << text;
  // Arrays come after the other members on the way back.
  EXPECT_LT(text.find("\"k\",TRUE),\n    \t\tToKovraInteger"), text.find("ArrayToKovra(kovraKernelVec, c->s1")) << text;
  EXPECT_NE(text.find("&Array[0], 1, 0, 1, 3)"), std::string::npos) << text;
  EXPECT_EQ(Text("n::integer[4], s::STRUCT(v::ARRAY(1..n, datatype = float[8]))", 2, kModeDefine),
            "Error, ARRAY range of a STRUCT or UNION member must be an integer in a C wrapper, n");
}

TEST_F(WrapperTemplates, MembersThatAreStringsOrUnionTableMembers) {
  // A sized string member takes no storage of its own before its text; an unsized one by reference does.
  std::string sized = Text("a::STRUCT(x::string[1])", 1, kModeDefine);
  EXPECT_NE(sized.find("\n    else {\n\tchar *tmp;"), std::string::npos) << sized;
  std::string unsized = Text("a::STRUCT(x::REF(string))", 1, kModeDefine);
  EXPECT_NE(unsized.find("\n    else {c->s1 = KovraAlloc(kovraKernelVec,sizeof(char*));"
                         "\n\tc->s1 = KovraToString(kovraKernelVec,KovraEval(kovraKernelVec,s[1]));"),
            std::string::npos)
      << unsized;
  // A table member is stored by its converter, never assigned through a name, in a union too.
  std::string table = Text("a::UNION(x::REF(integer[4]))", 1, kModeDefine);
  EXPECT_NE(table.find("ToKovraName(kovraKernelVec,\"x\",TRUE),\n    \t\tToKovraInteger(kovraKernelVec,(K_INT) c->s1[0]));"),
            std::string::npos)
      << table;
}
