// The type parser of external descriptions over tables of descriptions: the record every form of the type
// language gives, each refusal, the counters and serials of nested types, the ENUM sharing, the parameter
// types the returned procedure declares, and the area and argument-byte sizes.
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "external/external_call.h"

namespace {

using builtin_test::Args;
using builtin_test::Print;
using builtin_test::Raised;

// A walk over "f, <description>" whose root stays until the fixture ends.
class TypeParse : public builtin_test::BuiltinTest {
 protected:
  void TearDown() override {
    FreeTypeWalk(&context_);
    if (args_ != nullptr) AllowGC(args_);
  }
  ExternalTypeNode *ParseText(const std::string &description, int32_t convention = kConventionC,
                              int64_t wrapper = 0) {
    FreeTypeWalk(&context_);
    InitTypeWalk(&context_, convention, convention == kConventionFortran ? kFortranOrder : kCOrder, wrapper);
    if (args_ != nullptr) AllowGC(args_);
    // The records point into the arguments, which the fixture (on the C++ heap) does not keep alive.
    args_ = Args("f, " + description);
    ProtectFromGC(args_);
    ExternalTypeNode *root = MakeRootTypeNode(&context_, args_, "f", 0);
    ParseExternalParameters(&context_, args_, root);
    return root;
  }
  std::string ErrorOf(const std::string &description, int32_t convention = kConventionC) {
    return Raised([&] { ParseText(description, convention); });
  }
  // The parameter types of mode 1, printed.
  std::string Types(const std::string &description, int32_t convention = kConventionC, int64_t wrapper = 0) {
    std::string text;
    std::string error = Raised([&] {
      ExternalTypeNode *root = ParseText(description, convention, wrapper);
      text = Print(GenerateForTypeNode(&context_, root, kModeParameterType, nullptr));
    });
    return error.empty() ? text : "Error, " + error;
  }
  TypeWalkContext context_{};
  DAG args_ = nullptr;
};

TEST_F(TypeParse, EachTypeFormGivesItsRecord) {
  struct Case {
    const char *description;
    int32_t kind;
    int64_t size;
    int32_t passing;
    int32_t copy;
    int64_t noPass;
  } cases[] = {
      {"a::integer[4]", kTypeInteger, 4, kPassByValue, 0, 0},
      {"a::integer[]", kTypeInteger, 4, kPassByValue, 0, 0},
      {"a::integer[8, 99]", kTypeInteger, 8, kPassByValue, 0, 0},
      {"a::float[]", kTypeFloat, 8, kPassByValue, 0, 0},
      {"a::float[4]", kTypeFloat, 4, kPassByValue, 0, 0},
      {"a::double", kTypeFloat, 8, kPassByValue, 0, 0},
      {"a::double[4]", kTypeFloat, 4, kPassByValue, 0, 0},
      {"a::complex[]", kTypeComplex, 8, kPassByValue, 0, 0},
      {"a::complex[4]", kTypeComplex, 4, kPassByValue, 0, 0},
      {"a::char", kTypeChar, 1, kPassByValue, 0, 0},
      {"a::char[]", kTypeChar, 1, kPassByValue, 0, 0},
      {"a::boolean[2]", kTypeBoolean, 2, kPassByValue, 0, 0},
      {"a::POINTER", kTypePointer, 0, kPassByValue, 0, 0},
      {"a::kovra", kTypeKovra, 0, kPassByValue, 0, 0},
      {"a::string", kTypeString, 0, kPassByValue, 0, 0},
      {"a::string[10]", kTypeString, 10, kPassBoth, 0, 0},
      {"a::string[3, 10, x = 1]", kTypeString, 10, kPassBoth, 0, 0},
      {"a::REF(string)", kTypeString, 0, kPassCallOnly, 0, 0},
      {"a::REF(string[5], RETURN_ONLY)", kTypeString, 5, kPassReturnOnly, 0, 0},
      {"a::REF(integer[4])", kTypeInteger, 4, kPassBoth, 0, 0},
      {"a::REF(integer[4], RETURN_ONLY)", kTypeInteger, 4, kPassReturnOnly, 0, 0},
      {"a::REF(integer[4], CALL_ONLY)", kTypeInteger, 4, kPassCallOnly, 0, 0},
      {"a::REF(integer[4], RETURN_ONLY, CALL_ONLY)", kTypeInteger, 4, kPassCallOnly, 0, 0},
      {"a::REF(integer[4], other, 7)", kTypeInteger, 4, kPassBoth, 0, 0},
      {"a::REF(ANYTHING)", kTypeAnything, 0, kPassBoth, 0, 0},
      {"a::NO_PASS(integer[2])", kTypeInteger, 2, kPassByValue, 0, 1},
      {"a::NO_PASS(REF(float[8]))", kTypeFloat, 8, kPassBoth, 0, 1},
      {"a::ARRAY(1..n, float[8])", kTypeArray, 0, kPassCallOnly, 0, 0},
      {"a::ARRAY(1..n, datatype = float[8], COPY)", kTypeArray, 0, kPassCallOnly, kCopyGiven, 0},
      {"a::ARRAY(datatype = integer[4], NO_COPY)", kTypeArray, 0, kPassCallOnly, kNoCopyGiven, 0},
      {"a::REF(ARRAY(float[8]), RETURN_ONLY)", kTypeArray, 0, kPassReturnOnly, 0, 0},
      {"a::ENUM(x, y)", kTypeEnum, 0, kPassByValue, 0, 0},
      {"a::STRUCT(x::integer[4])", kTypeStruct, 0, kPassByValue, 0, 0},
      {"a::UNION(x::integer[4], y::float[8])", kTypeUnion, 0, kPassByValue, 0, 0},
      {"a::PROC(x::integer[4])", kTypeProc, 0, kPassCallOnly, 0, 0},
      {"\"a\"::integer[1]", kTypeInteger, 1, kPassByValue, 0, 0},
  };
  for (const Case &c : cases) {
    ExternalTypeNode *a = ParseText(c.description)->firstChild;
    ASSERT_NE(a, nullptr) << c.description;
    EXPECT_STREQ(a->name, "a") << c.description;
    EXPECT_EQ(a->kind, c.kind) << c.description;
    EXPECT_EQ(a->size, c.size) << c.description;
    EXPECT_EQ(a->passingMode, c.passing) << c.description;
    EXPECT_EQ(a->copyMode, c.copy) << c.description;
    EXPECT_EQ(a->noPass, c.noPass) << c.description;
    EXPECT_EQ(a->index, 1) << c.description;
    EXPECT_EQ(a->allocatable, c.kind == kTypeProc ? 0 : 1) << c.description;
  }
}

TEST_F(TypeParse, EachRefusalHasItsMessage) {
  struct Case {
    const char *description;
    const char *message;
  } cases[] = {
      {"a::integer[3]", "unsupported size of type, 3"},
      {"a::integer[16]", "unsupported size of type, 16"},
      {"a::float[2^70]", "unsupported size of type, 1180591620717411303424"},
      {"a::integer[x]", "integer expected for size of type, not x"},
      {"a::integer", "invalid argument type, integer"},
      {"a::float", "invalid argument type, float"},
      {"a::complex", "invalid argument type, complex"},
      {"a::boolean", "invalid argument type, boolean"},
      {"a::boolean[]", "size of type expected for a parameter"},
      {"a::int[4]", "invalid argument type, int[4]"},
      {"a::foo", "invalid argument type, foo"},
      {"a::3", "invalid argument type, 3"},
      {"a::foo(x)", "invalid argument type, foo(x)"},
      {"a::REF()", "invalid argument type, REF()"},
      {"a::NO_PASS()", "invalid argument type, NO_PASS()"},
      {"a::NO_PASS(char, char)", "invalid argument type, NO_PASS(char,char)"},
      {"a::REF(REF(integer[4]))", "nesting REF is not allowed"},
      {"a::REF(PROC(x::integer[4]))", "nesting REF is not allowed"},
      {"a::string[0]", "invalid STRING size 0"},
      {"a::string[-2]", "invalid STRING size -2"},
      {"a::string[big]", "unknown STRING option big"},
      {"a::REF(string, RETURN_ONLY)", "a size must be specified for a string to be copied back"},
      {"a::STRUCT(x::integer[4], PACKED)", "unknown STRUCT option PACKED"},
      {"a::UNION(x::integer[4], PACKED)", "unknown UNION option PACKED"},
      {"a::PROC(b::PROC(c::integer[4]))", "nested PROCs are not allowed"},
      {"RETURN::PROC(c::integer[4])", "PROCs are not valid RETURN types"},
      {"a::PROC(ANYTHING)", "invalid ARRAY option, ANYTHING"},
      {"a::ARRAY(1.5..3, float[8])", "invalid left hand side of ARRAY range, 1.5"},
      {"a::ARRAY(1..x^y, float[8])", "invalid right hand side of ARRAY range, x^y"},
      {"a::ARRAY(1..f(n), float[8])", "invalid right hand side of ARRAY range, f(n)"},
      {"a::ARRAY(1..'max(n, 2, 3)', float[8])", "invalid right hand side of ARRAY range, max(n,2,3)"},
      {"a::ARRAY(1..n, float[8], offset = 1/2)", "invalid ARRAY offset, offset = 1/2"},
      {"a::ARRAY(1..n, float[8], colour = red)", "unrecognized ARRAY option, colour = red"},
      {"a::ARRAY(1..n, float[8], 3 = x)", "unrecognized ARRAY option, 3 = x"},
      {"a::ARRAY(1..n, float[8], bogus)", "unrecognized ARRAY option, bogus"},
      {"a::ARRAY(1..n)", "ARRAY datatype must be specified"},
      {"a::ARRAY(1..n, datatype = anything)", "ARRAY datatype=anything is not a hardware datatype"},
      {"a::ARRAY(1..n, datatype = complex(sfloat))", "ARRAY datatype=complex(sfloat) is not a hardware datatype"},
      {"a::ARRAY(1..n, anything)", "ARRAY datatype=anything is not a hardware datatype"},
      {"a::ARRAY(1..n, sfloat)", "ARRAY datatype=sfloat is not a hardware datatype"},
      {"a::ARRAY(1..n, complex(sfloat))", "ARRAY datatype=complex(sfloat) is not a hardware datatype"},
      {"a::ARRAY(1..n, float[8], fill = 0)", "fill is not a recognized ARRAY option"},
      {"a::ARRAY(1..n, float[8], transpose = true)", "transpose is not a recognized ARRAY option"},
      {"a::ENUM(x = 1, y = 1)", "duplicate value 1 in ENUM"},
      {"a::ENUM(x = 2, y = 1, z)", "duplicate value 2 in ENUM"},
      {"a::ENUM(x = 1.5)", "invalid value, x, for option ENUM"},
      {"a::ENUM(x = 2^40)", "invalid value, x, for option ENUM"},
      {"a::ENUM(x = -2^40)", "invalid value, x, for option ENUM"},
      {"a::ENUM(x = 2147483646, y)", ""},
      {"a::ENUM(x = 2147483647, y)", "invalid value, y, for option ENUM"},
      {"a::ENUM(3)", "name expected for ENUM member"},
      {"a::ENUM()", "ENUM must have at least one member"},
      {"a::integer[4], a::float[8]", "Duplicate identifier a in (f,a::integer[4],a::float[8])"},
      {"a::STRUCT(x::char, x::char)", "Duplicate identifier x in STRUCT(x::char,x::char)"},
      {"3::integer[4]", "left hand side of 3::integer[4] must be a name"},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorOf(c.description), c.message) << c.description;
}

TEST_F(TypeParse, TooManyDimensionsAndTooDeepAreRefused) {
  std::string ranges;
  for (int i = 0; i < 63; i++) ranges += "1..2, ";
  EXPECT_EQ(ErrorOf("a::ARRAY(" + ranges + "float[8])"), "");
  EXPECT_EQ(context_.root->firstChild->array->settings.numDims, 63);
  EXPECT_EQ(ErrorOf("a::ARRAY(" + ranges + "1..2, float[8])"), "too many or too few dimensions for rtable");
  // The root is level 1: 510 STRUCTs fit below it, 511 do not.
  auto nested = [](int depth) {
    std::string t = "x::integer[4]";
    for (int i = 0; i < depth; i++) t = "x::STRUCT(" + t + ")";
    return t;
  };
  EXPECT_EQ(ErrorOf(nested(510)), "");
  EXPECT_EQ(ErrorOf(nested(511)), "too many levels of recursion");
}

TEST_F(TypeParse, ReturnIsAResultOfProceduresOnly) {
  ExternalTypeNode *root = ParseText("a::integer[4], RETURN::float[8], b::char");
  EXPECT_EQ(root->memberCount, 2);
  EXPECT_EQ(root->serial, 0);
  EXPECT_EQ(root->kind, kTypeProc);
  EXPECT_EQ(root->passingMode, kPassBoth);
  EXPECT_EQ(root->allocatable, 0);
  EXPECT_STREQ(root->name, "f");
  ExternalTypeNode *result = FindReturnChild(root);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->index, -1);
  EXPECT_EQ(root->firstChild->nextSibling->nextSibling->index, 2);
  root = ParseText("s::STRUCT(RETURN::integer[4], y::char)");
  ExternalTypeNode *s = root->firstChild;
  EXPECT_EQ(s->memberCount, 2);
  EXPECT_EQ(s->firstChild->index, 1);
  root = ParseText("p::PROC(x::integer[4], RETURN::integer[8])");
  EXPECT_EQ(root->firstChild->memberCount, 1);
  EXPECT_EQ(FindReturnChild(root->firstChild)->index, -1);
  EXPECT_EQ(FindReturnChild(root->firstChild)->insideCallback, 1);
  EXPECT_EQ(root->firstChild->insideCallback, 0);
}

TEST_F(TypeParse, StringsInsideStructuresKeepTheirMode) {
  ExternalTypeNode *root = ParseText("s::STRUCT(t::string), u::REF(string), v::UNION(w::string)");
  ExternalTypeNode *s = root->firstChild, *u = s->nextSibling, *v = u->nextSibling;
  EXPECT_EQ(s->firstChild->passingMode, kPassByValue);
  EXPECT_EQ(u->passingMode, kPassCallOnly);
  EXPECT_EQ(v->firstChild->passingMode, kPassByValue);
  EXPECT_EQ(ErrorOf("s::STRUCT(t::REF(string, RETURN_ONLY))"), "");
  EXPECT_EQ(ErrorOf("s::UNION(t::REF(string, RETURN_ONLY))"), "a size must be specified for a string to be copied back");
}

TEST_F(TypeParse, StructureOptionsCountersAndSerials) {
  ExternalTypeNode *root = ParseText(
      "s::STRUCT(x::integer[4], LIST, y::ARRAY(float[8]), 7), t::STRUCT(z::char, LIST, TABLE),"
      "u::UNION(a::STRUCT(q::char), b::ARRAY(integer[4])), p::PROC(c::STRUCT(d::PROC(e::char)), "
      "f::ARRAY(float[8]), g::UNION(h::char)), p2::PROC(k::char)");
  ExternalTypeNode *s = root->firstChild, *t = s->nextSibling, *u = t->nextSibling, *p = u->nextSibling,
                   *p2 = p->nextSibling;
  EXPECT_EQ(s->smallValue, 1);
  EXPECT_EQ(t->smallValue, 0);
  EXPECT_EQ(s->memberCount, 2);
  EXPECT_EQ(s->structCount, 1);
  EXPECT_EQ(s->arrayCount, 1);
  EXPECT_EQ(u->unionCount, 1);
  EXPECT_EQ(u->structCount, 1);
  EXPECT_EQ(u->arrayCount, 1);
  EXPECT_EQ(p->callbackCount, 2);
  EXPECT_EQ(p->arrayCount, 1);
  EXPECT_EQ(p->structCount, 2);
  EXPECT_EQ(p->passingMode, kPassCallOnly);
  EXPECT_EQ(p->firstChild->insideCallback, 1);
  EXPECT_EQ(p->firstChild->firstChild->insideCallback, 1);
  EXPECT_EQ(s->insideCallback, 0);
  // Serials count within each group from 0, in the order the records are met.
  EXPECT_EQ(s->serial, 0);
  EXPECT_EQ(t->serial, 1);
  EXPECT_EQ(u->firstChild->serial, 2);
  EXPECT_EQ(u->serial, 0);
  EXPECT_EQ(p->serial, 0);
  EXPECT_EQ(p->firstChild->firstChild->serial, 1);
  EXPECT_EQ(p2->serial, 2);
  EXPECT_EQ(s->firstChild->nextSibling->serial, 0);
  EXPECT_EQ(p->firstChild->nextSibling->serial, 2);
  EXPECT_EQ(context_.procSerial, 3);
  EXPECT_EQ(context_.arraySerial, 3);
  EXPECT_EQ(context_.depth, 1);
  EXPECT_EQ(context_.innermostProc, root);
  EXPECT_EQ(context_.innermostStruct, nullptr);
}

TEST_F(TypeParse, TheSameTypeExpressionIsMetOnce) {
  ExternalTypeNode *root = ParseText("a::ENUM(x, y = 5, z), b::ENUM(x, y = 5, z), c::STRUCT(q::char), d::STRUCT(q::char)");
  ExternalTypeNode *a = root->firstChild, *b = a->nextSibling, *c = b->nextSibling, *d = c->nextSibling;
  int32_t values[3];
  int i = 0;
  for (ExternalTypeNode *m = a->firstChild; m != nullptr; m = m->nextSibling) {
    EXPECT_EQ(m->kind, kTypeUnset);
    EXPECT_EQ(m->index, i + 1);
    values[i++] = m->smallValue;
  }
  ASSERT_EQ(i, 3);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 5);
  EXPECT_EQ(values[2], 6);
  EXPECT_EQ(a->firstOccurrence, 1);
  EXPECT_EQ(b->firstOccurrence, 0);
  EXPECT_EQ(b->firstChild, a->firstChild);
  EXPECT_EQ(b->ownsChildren, 0);
  EXPECT_EQ(b->memberCount, 3);
  EXPECT_STREQ(b->name, "b");
  EXPECT_EQ(b->index, 2);
  EXPECT_EQ(FindTypeTableEntry(&context_, a->typeExpression), a);
  EXPECT_EQ(c->firstOccurrence, 1);
  EXPECT_EQ(d->firstOccurrence, 0);
  EXPECT_NE(d->firstChild, c->firstChild);
  EXPECT_EQ(a->serial, 0);
  EXPECT_EQ(b->serial, 1);
}

TEST_F(TypeParse, ArrayRecordsHoldTheirRangesAndSettings) {
  ExternalTypeNode *root = ParseText(
      "a::ARRAY(1..n, 0..'max(m, 2)', datatype = float[8], order = C_order, storage = rectangular, "
      "indfn = symmetric, offset = n + 1, readonly = true), b::ARRAY(integer[2])");
  ExternalArrayRecord *a = root->firstChild->array;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->settings.numDims, 2);
  EXPECT_EQ(Print(a->dimensions[0]), "1 .. n");
  EXPECT_EQ(Print(a->dimensions[1]), "0 .. max(m,2)");
  EXPECT_EQ(a->settings.datatypeCode, RTABLE_FLOAT64);
  EXPECT_EQ(a->settings.order, RTABLE_C);
  EXPECT_EQ(a->settings.storage, RTABLE_RECT);
  EXPECT_EQ(a->settings.readOnly, 1);
  EXPECT_EQ(Print(a->settings.indexFunctions), "symmetric");
  EXPECT_EQ(Print(a->offset), "n+1");
  ExternalArrayRecord *b = root->firstChild->nextSibling->array;
  EXPECT_EQ(b->settings.numDims, 0);
  EXPECT_EQ(b->settings.datatypeCode, RTABLE_INTEGER16);
  EXPECT_EQ(b->settings.subtype, -1);
  EXPECT_EQ(b->settings.storage, -1);
  EXPECT_EQ(b->settings.order, -1);
  EXPECT_EQ(b->settings.readOnly, -1);
  EXPECT_EQ(b->settings.transpose, -1);
  EXPECT_EQ(Print(b->offset), "0");
  EXPECT_EQ(b->settings.fill, nullptr);
}

TEST_F(TypeParse, ValidBounds) {
  struct Case {
    const char *bound;
    bool valid;
  } cases[] = {{"3", true},         {"-2", true},          {"n", true},           {"n + 1", true},
               {"2*n - m", true},   {"n*m", true},         {"n^2", true},         {"max(n, 3)", true},
               {"min(max(n, 1), m + 2)", true}, {"1/2", false}, {"1.0", false}, {"n^(1/2)", false},
               {"f(n)", false},     {"max(n)", false},     {"max(n, f(x))", false}, {"(n + 1)*m", false},
               {"\"s\"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(IsValidArrayBound(builtin_test::Parse(c.bound)), c.valid) << c.bound;
}

TEST_F(TypeParse, NamesStandForTheirValues) {
  _ThreadLocalData *state = CurrentThreadState();
  eval(builtin_test::Parse("mytype := integer[2]"), nullptr, state);
  eval(builtin_test::Parse("badtype := 7"), nullptr, state);
  EXPECT_EQ(ParseText("a::mytype")->firstChild->size, 2);
  EXPECT_EQ(ErrorOf("a::badtype"), "invalid argument type, 7");
  eval(builtin_test::Parse("unassign('mytype', 'badtype')"), nullptr, state);
}

TEST_F(TypeParse, ParameterTypesOfTheReturnedProcedure) {
  struct Case {
    const char *description;
    int32_t convention;
    int64_t wrapper;
    const char *types;
  } cases[] = {
      {"a::integer[4], RETURN::integer[4]", kConventionC, 0, "a::integer[4]"},
      {"a::integer[1], b::integer[2], c::integer[8]", kConventionC, 0, "a::integer[1], b::integer[2], c::integer[8]"},
      {"a::float[8], b::complex[8], c::char, d::boolean[4]", kConventionC, 0,
       "a::numeric, b::complex, c::string, d::boolean"},
      {"a::REF(integer[4])", kConventionC, 0, "a::{\"NULL\", name, integer[4]}"},
      {"a::string, b::string[5]", kConventionC, 0, "a::{0, string, symbol}, b::{\"NULL\", name, {0, string, symbol}}"},
      {"a::REF(string)", kConventionC, 0, "a::{0, string, symbol}"},
      {"a::REF(string)", kConventionC, 1, "a::{\"NULL\", name, {0, string, symbol}}"},
      {"a::ENUM(x), b::POINTER, c::REF(ANYTHING), d::kovra", kConventionC, 0,
       "a::{integer, string}, b::anything, c::{\"NULL\", name, anything}, d::anything"},
      {"a::STRUCT(x::char), b::STRUCT(y::integer[4], z::float[8], LIST)", kConventionC, 0,
       "a::table, b::[integer[4], numeric]"},
      {"a::PROC(x::integer[4])", kConventionC, 0, "a::{\"NULL\", procedure}"},
      {"a::ARRAY(1..n, float[8])", kConventionC, 0, "a::rtable(datatype = float[8])"},
      {"a::ARRAY(1..n, 1..m, integer[4])", kConventionC, 0, "a::rtable(datatype = integer[4],order = C_order)"},
      {"a::ARRAY(1..n, 1..m, integer[4])", kConventionFortran, 0,
       "a::rtable(datatype = integer[4],order = Fortran_order)"},
      {"a::ARRAY(1..n, 1..m, integer[4], order = Fortran_order, storage = rectangular, subtype = Matrix, indfn = symmetric)",
       kConventionC, 0,
       "a::rtable(datatype = integer[4],storage = rectangular,order = Fortran_order,subtype = Matrix,symmetric)"},
      {"a::ARRAY(float[8])", kConventionC, 1, "a::{\"NULL\", name, rtable}"},
      {"a::ARRAY(float[8], NO_COPY)", kConventionC, 1, "a::{\"NULL\", name, rtable(datatype = float[8])}"},
      {"a::integer[4], b::float[8]", kConventionFortran, 0, "a::{name, integer[4]}, b::{name, numeric}"},
      {"a::REF(integer[4])", kConventionFortran, 0, "Error, cannot pass by reference in Fortran"},
      {"a::string", kConventionFortran, 0, "Error, String is not supported for Fortran"},
  };
  for (const Case &c : cases) EXPECT_EQ(Types(c.description, c.convention, c.wrapper), c.types) << c.description;
}

TEST_F(TypeParse, NoCheckDeclaresNoParameters) {
  InitTypeWalk(&context_, kConventionC, kCOrder, 0);
  if (args_ != nullptr) AllowGC(args_);
  args_ = Args("f, a::integer[4]");
  ProtectFromGC(args_);
  ExternalTypeNode *root = MakeRootTypeNode(&context_, args_, "f", 1);
  ParseExternalParameters(&context_, args_, root);
  EXPECT_EQ(GenerateForTypeNode(&context_, root, kModeParameterType, nullptr), EmptyExpseq);
}

TEST_F(TypeParse, ArgumentBytesAndAreaWords) {
  struct Case {
    const char *description;
    int64_t bytes;
  } cases[] = {
      {"a::integer[4], b::float[8], c::char", 24},
      {"a::complex[8], b::complex[4]", 24},
      {"a::REF(complex[8]), b::string[20], c::ARRAY(float[8])", 24},
      {"a::integer[4], RETURN::integer[8], b::NO_PASS(integer[4])", 8},
  };
  for (const Case &c : cases) EXPECT_EQ(ExternalArgumentBytes(ParseText(c.description)), c.bytes) << c.description;

  struct Area {
    const char *description;
    int32_t convention;
    int64_t words;
  } areas[] = {
      {"a::integer[4]", kConventionC, 0},        {"a::integer[4]", kConventionFortran, 4},
      {"a::REF(integer[8])", kConventionC, 4},   {"a::REF(integer[1])", kConventionC, 4},
      {"a::complex[8]", kConventionC, 19},       {"a::complex[4]", kConventionC, 12},
      {"a::string[8]", kConventionC, 5},         {"a::string[10]", kConventionC, 5},
      {"a::string[16]", kConventionC, 6},        {"a::string", kConventionC, 0},
      {"a::ARRAY(float[8])", kConventionC, 0},   {"a::REF(float[8])", kConventionC, 4},
  };
  for (const Area &c : areas)
    EXPECT_EQ(ExternalAreaWords(ParseText(c.description, c.convention)->firstChild, c.convention), c.words)
        << c.description;
}

}  // namespace
