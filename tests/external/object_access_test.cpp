// The direct object access and conversion entries through the kernel vector:
// every width of the integer conversions with its limits and messages, the
// float and complex conversions, the type tests, lists, tables, raw nodes and
// the settings helpers; then the serialised raise into a caller's trap, the
// count of threads outside the kernel, the host activity callback and what
// the set-up keeps and forgets at a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../store/collection_fixture.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/serialised_entries.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "threads/threads.h"

namespace {

using namespace collection_fixture;

DAG I(int64_t v) { return Newint(v); }
DAG N(const char *text) { return naminstall(text); }
DAG S(DAG x) { return Simplify(x, 1, CurrentThreadState()); }
DAG Big(const char *decimal) { return newGMPIntFromString(decimal, CurrentThreadState()); }
DAG Hf(double d) {
  DAG x = newl2(2, DagTypeBits(HFLOAT));
  memcpy(&x[1], &d, sizeof d);
  return x;
}
DAG Fl(int64_t mantissa, int64_t exponent) { return newFLOAT(ImmediateInt(mantissa), ImmediateInt(exponent)); }
DAG Cx(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }
DAG Str(const char *text) { return strinstall(text); }

// The message of the error the call raised, "" when it raised none.
template <class F>
std::string ErrorOf(F f) {
  int code = RunTrapped(f);
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "";
}

class Entries : public ::testing::Test {
 protected:
  void SetUp() override {
    InitExternalApi(0);
    kv = DirectKernelVectorInstance();
  }
  KKernelVector kv = nullptr;
};

enum Width { k1, k2, k4, k8, kBool, kInt };

int64_t Convert(KKernelVector kv, Width w, DAG x) {
  switch (w) {
    case k1: return kv->KovraToInteger8(x);
    case k2: return kv->KovraToInteger16(x);
    case k4: return kv->KovraToInteger32(x);
    case k8: return kv->KovraToInteger64(x);
    case kBool: return kv->KovraToK_BOOL(x);
    case kInt: return kv->KovraToK_INT(x);
  }
  return 0;
}

TEST_F(Entries, IntegerConversionsOfEachWidth) {
  DAG valued = N("object_access_twelve");
  DagOp(valued, 1) = ImmediateInt(12);
  struct {
    Width width;
    DAG value;
    int64_t expected;
    const char *message;
  } cases[] = {
      {k1, I(127), 127, ""},
      {k1, I(-128), -128, ""},
      {k1, I(128), 0, "value too large for integer[1]"},
      {k1, I(200), 0, "value too large for integer[1]"},
      {k1, Big("18446744073709551616"), 0, "value too large for integer[1]"},
      {k1, Str("A"), 65, ""},
      {k1, Str("\xe9"), -23, ""},
      {k1, Str(""), 0, ""},
      {k1, N("true"), 1, ""},
      {k1, N("false"), 0, ""},
      {k1, N("FAIL"), -1, ""},
      {k1, Fl(15, -1), 0, "integer expected for integer[1] parameter"},
      {k1, nullptr, 0, "integer expected for integer[1] parameter"},
      {k2, I(32767), 32767, ""},
      {k2, I(-32768), -32768, ""},
      {k2, I(32768), 0, "value does not fit in integer[2]"},
      {k2, I(-32769), 0, "value does not fit in integer[2]"},
      {k2, Big("18446744073709551616"), 0, "value does not fit in integer[2]"},
      {k2, Str("A"), 65, ""},
      {k2, N("x"), 0, "integer expected for integer[2] parameter"},
      {k4, I(2147483647), 2147483647, ""},
      {k4, I(-2147483648LL), -2147483648LL, ""},
      {k4, I(2147483648LL), 0, "value does not fit in integer[4]"},
      {k4, Big("18446744073709551616"), 0, "value too large for integer[4]"},
      {k4, N("true"), 1, ""},
      {k4, Hf(1.0), 0, "integer expected for integer[4] parameter"},
      {k4, valued, 12, ""},
      {k8, I(INT64_MAX), INT64_MAX, ""},
      {k8, I(INT64_MIN), INT64_MIN, ""},
      {k8, Big("9223372036854775808"), 0, "value too large for integer[8]"},
      {k8, Big("-9223372036854775809"), 0, "value too large for integer[8]"},
      {k8, Str("A"), 65, ""},
      {k8, N("x"), 0, "integer expected for integer[8] parameter"},
      {kBool, I(5), 5, ""},
      {kBool, I(-3), -3, ""},
      {kBool, N("FAIL"), -1, ""},
      {kBool, Big("18446744073709551616"), 0, "value too large for K_BOOL"},
      {kBool, N("x"), 0, "integer expected for K_BOOL parameter"},
      {kInt, I(INT64_MIN), INT64_MIN, ""},
      {kInt, Big("-18446744073709551616"), 0, "value too large for K_INT"},
      {kInt, Str("z"), 'z', ""},
      {kInt, N("x"), 0, "integer expected for K_INT parameter"},
  };
  for (auto &c : cases) {
    int64_t got = 0;
    std::string message = ErrorOf([&] { got = Convert(kv, c.width, c.value); });
    EXPECT_EQ(message, c.message) << "width " << c.width << ", expected " << c.expected;
    if (*c.message == '\0') EXPECT_EQ(got, c.expected) << "width " << c.width;
  }
}

TEST_F(Entries, FloatConversions) {
  EXPECT_EQ(kv->KovraToFloat64(I(2)), 2.0);
  EXPECT_EQ(kv->KovraToFloat64(Hf(0.25)), 0.25);
  EXPECT_EQ(kv->KovraToFloat64(Fl(15, -1)), 1.5);
  EXPECT_EQ(kv->KovraToFloat64(S(new3(DagTypeBits(RATIONAL), I(1), I(4)))), 0.25);
  EXPECT_EQ(kv->KovraToFloat64(Big("18446744073709551616")), 18446744073709551616.0);
  EXPECT_EQ(kv->KovraToFloat32(Hf(0.1)), 0.1f);
  EXPECT_EQ(ErrorOf([&] { kv->KovraToFloat64(Str("s")); }), "number expected for float[8] parameter, got s");
  EXPECT_EQ(ErrorOf([&] { kv->KovraToFloat32(N("y")); }), "number expected for float[4] parameter, got y");
  EXPECT_EQ(ErrorOf([&] { kv->KovraToFloat32(Cx(I(1), I(2))); }),
            "number expected for float[4] parameter, got 1+2*I");
}

TEST_F(Entries, ComplexConversions) {
  ComplexFloat64 z = kv->KovraToComplexFloat64(S(Cx(I(1), I(2))));
  EXPECT_EQ(z.re, 1.0);
  EXPECT_EQ(z.im, 2.0);
  z = kv->KovraToComplexFloat64(I(4));
  EXPECT_EQ(z.re, 4.0);
  EXPECT_EQ(z.im, 0.0);
  z = kv->KovraToComplexFloat64(S(new2(DagTypeBits(COMPLEX), I(3))));
  EXPECT_EQ(z.re, 0.0);
  EXPECT_EQ(z.im, 3.0);
  ComplexFloat32 f = kv->KovraToComplexFloat32(S(Cx(Hf(0.1), Hf(-0.2))));
  EXPECT_EQ(f.re, 0.1f);
  EXPECT_EQ(f.im, -0.2f);
  double out[2] = {0, 0};
  kv->KovraGetComplexFloat64(S(Cx(I(-1), I(5))), out);
  EXPECT_EQ(out[0], -1.0);
  EXPECT_EQ(out[1], 5.0);
  float out32[2] = {0, 0};
  kv->KovraGetComplexFloat32(S(Cx(I(7), I(-8))), out32);
  EXPECT_EQ(out32[0], 7.0f);
  EXPECT_EQ(out32[1], -8.0f);
  KovraComplexDAGPair pair = kv->KovraToComplexFloatDAG(S(Cx(I(1), I(2))));
  EXPECT_TRUE(IsType(pair.re, FLOAT));
  EXPECT_TRUE(IsType(pair.im, FLOAT));
  // Parts that are no numbers (the real part of a name needs the library: the
  // C host has those cases).
  EXPECT_EQ(ErrorOf([&] { kv->KovraToComplexFloat64(nullptr); }), "unable to convert to a complex float");
  EXPECT_EQ(ErrorOf([&] { kv->KovraGetComplexFloat32(nullptr, out32); }), "unable to convert to a complex float");
  EXPECT_EQ(ErrorOf([&] { ComplexPartsToFloat64(I(1), N("y")); }), "unable to convert to a complex float");
  EXPECT_EQ(ErrorOf([&] { ComplexPartsToFloat64(Str("s"), I(1)); }), "unable to convert to a complex float");
}

TEST_F(Entries, StringsAndGmpIntegers) {
  EXPECT_STREQ(kv->KovraToString(Str("text")), "text");
  EXPECT_STREQ(kv->KovraToString(new2(DagTypeBits(EXPSEQ), N("abc"))), "abc");
  EXPECT_EQ(kv->KovraToString(ImmediateInt(0)), nullptr);
  for (DAG bad : {ImmediateInt(1), static_cast<DAG>(nullptr), new3(DagTypeBits(EXPSEQ), N("a"), N("b"))})
    EXPECT_EQ(ErrorOf([&] { kv->KovraToString(bad); }), "string or symbol expected for STRING parameter");
  DAG big = Big("123456789012345678901234567890");
  void *header = kv->KovraToGMPInteger(big);
  EXPECT_EQ(header, static_cast<void *>(big + 1));
  EXPECT_TRUE(IntegerEqualsWord(S(kv->GMPIntegerToKovra(kv->KovraToGMPInteger(I(-77)))), -77));
  EXPECT_EQ(ErrorOf([&] { kv->KovraToGMPInteger(Str("s")); }), "integer expected but got s");
}

TEST_F(Entries, TypeTests) {
  DAG tableName = N("object_access_table");
  DagOp(tableName, 1) = kv->KovraTableAlloc();
  struct {
    K_BOOL (*test)(ALGEB);
    DAG value;
    K_BOOL expected;
  } cases[] = {
      {kv->IsKovraInteger8, I(-128), 1},       {kv->IsKovraInteger8, I(128), 0},
      {kv->IsKovraInteger16, I(-32768), 1},    {kv->IsKovraInteger16, I(32768), 0},
      {kv->IsKovraInteger32, I(-2147483648LL), 1}, {kv->IsKovraInteger32, I(2147483648LL), 0},
      {kv->IsKovraInteger64, Big("9223372036854775807"), 1}, {kv->IsKovraInteger64, Big("9223372036854775808"), 0},
      {kv->IsKovraInteger, Big("9223372036854775808"), 1}, {kv->IsKovraInteger, Fl(1, 0), 0},
      {kv->IsKovraInteger, nullptr, 0},        {kv->IsKovraNumeric, Fl(1, 0), 1},
      {kv->IsKovraNumeric, S(new3(DagTypeBits(RATIONAL), I(1), I(3))), 1},
      {kv->IsKovraNumeric, N("x"), 0},         {kv->IsKovraZero, Hf(-0.0), 1},
      {kv->IsKovraZero, nullptr, 1},           {kv->IsKovraZero, Fl(0, 5), 1},
      {kv->IsKovraZero, S(Cx(I(0), I(1))), 0}, {kv->IsKovraZero, Cx(I(0), Hf(0.0)), 1},
      {kv->IsKovraZero, I(1), 0},              {kv->IsKovraMachineFloat, I(3), 0},
      {kv->IsKovraMachineFloat, Fl(15, -1), 1}, {kv->IsKovraMachineFloat, Fl(1, 2048), 0},
      {kv->IsKovraMachineFloat, Fl(1, -2047), 1}, {kv->IsKovraMachineFloat, Hf(2.0), 1},
      {kv->IsKovraMachineFloat, newFLOAT(Big("123456789012345678901234567890"), ImmediateInt(0)), 0},
      {kv->IsKovraMachineFloat, newFLOAT(ImmediateInt(1), Big("123456789012345678901234567890")), 0},
      {kv->IsKovraComplexNumeric, S(Cx(I(1), I(2))), 1}, {kv->IsKovraComplexNumeric, Cx(N("a"), I(2)), 0},
      {kv->IsKovraTable, tableName, 1},        {kv->IsKovraTable, N("object_access_no_value"), 0},
      {kv->IsKovraArray, tableName, 0},        {kv->IsKovraPointerNULL, nullptr, 1},
      {kv->IsKovraPointerNULL, Str("NULL"), 1}, {kv->IsKovraPointerNULL, Str("NUL"), 0},
      {kv->IsKovraNULL, EmptyExpseq, 1},       {kv->IsKovraNULL, nullptr, 0},
      {kv->IsKovraExpseq, EmptyExpseq, 1},     {kv->IsKovraName, N("x"), 1},
      {kv->IsKovraName, Str("x"), 0},          {kv->IsKovraString, Str("x"), 1},
      {kv->IsKovraList, kv->KovraListAlloc(1), 1}, {kv->IsKovraSet, kv->KovraListAlloc(1), 0},
      {kv->IsKovraRelation, new3(DagTypeBits(LESSEQ), I(1), I(2)), 1},
      {kv->IsKovraRelation, new3(DagTypeBits(AND), I(1), I(2)), 0},
      {kv->IsKovraLogical, new3(DagTypeBits(IMPLIES), I(1), I(2)), 1},
      {kv->IsKovraLogical, new3(DagTypeBits(EQUATION), I(1), I(2)), 0},
      {kv->IsKovraEquation, new3(DagTypeBits(EQUATION), I(1), I(2)), 1},
      {kv->IsKovraRational, S(new3(DagTypeBits(RATIONAL), I(1), I(3))), 1},
      {kv->IsKovraStop, new1(DagTypeBits(STOP)), 1}, {kv->IsKovraFunction, newFUNCTION(N("f"), EmptyExpseq), 1},
      {kv->IsKovraRTable, N("x"), 0},          {kv->GCIsProtected, I(3), 1},
  };
  int row = 0;
  for (auto &c : cases) EXPECT_EQ(c.test(c.value) != 0, c.expected != 0) << "row " << row++;
}

TEST_F(Entries, AssignedAndUnassignedNames) {
  DAG t = N("object_access_assigned_table");
  DagOp(t, 1) = kv->KovraTableAlloc();
  kv->KovraTableAssign(DagOp(t, 1), I(1), I(10));
  DAG plain = N("object_access_plain");
  DagOp(plain, 1) = I(4);
  DAG number = N("object_access_number");
  DagOp(number, 1) = I(4);
  DAG ref = [&](DAG base, DAG index) { return new3(DagTypeBits(TABLEREF), base, new2(DagTypeBits(EXPSEQ), index)); }(t, I(1));
  DAG absent = new3(DagTypeBits(TABLEREF), t, new2(DagTypeBits(EXPSEQ), I(2)));
  DAG onNumber = new3(DagTypeBits(TABLEREF), number, new2(DagTypeBits(EXPSEQ), I(1)));
  DAG onUnassigned = new3(DagTypeBits(TABLEREF), N("object_access_none"), new2(DagTypeBits(EXPSEQ), I(1)));
  struct {
    DAG x;
    K_BOOL assigned, unassigned;
  } cases[] = {
      {plain, 1, 0}, {N("object_access_none"), 0, 1}, {ref, 1, 0}, {absent, 0, 1},
      {onNumber, 0, 0}, {onUnassigned, 0, 1}, {I(3), 0, 0}, {nullptr, 0, 0},
  };
  int row = 0;
  for (auto &c : cases) {
    EXPECT_EQ(kv->IsKovraAssignedName(c.x), c.assigned) << "row " << row;
    EXPECT_EQ(kv->IsKovraUnassignedName(c.x), c.unassigned) << "row " << row++;
  }
}

TEST_F(Entries, Lists) {
  DAG list = kv->KovraListAlloc(3);
  kv->KovraListAssign(list, 3, I(9));
  kv->KovraListAssign(list, 1, nullptr);
  EXPECT_EQ(kv->KovraListSelect(list, 3), I(9));
  EXPECT_EQ(kv->KovraListSelect(list, 1), EmptyExpseq);
  EXPECT_EQ(ErrorOf([&] { kv->KovraListAssign(list, 4, I(1)); }), "bad index, 4, into list");
  EXPECT_EQ(ErrorOf([&] { kv->KovraListSelect(list, 0); }), "bad index, 0, into list");
  EXPECT_EQ(ErrorOf([&] { kv->KovraListSelect(I(1), 1); }), "first argument must be a list");
  kv->KovraListAssign(list, 2, I(8));
  kv->KovraListAssign(list, 1, I(7));
  DAG simplified = S(list);
  EXPECT_EQ(ErrorOf([&] { kv->KovraListAssign(simplified, 1, I(1)); }), "lists from Kovra cannot be modified in-place");
  EXPECT_EQ(kv->KovraListSelect(simplified, 2), I(8));
  DAG held = N("object_access_list");
  DagOp(held, 1) = simplified;
  EXPECT_EQ(kv->KovraListSelect(held, 3), I(9)) << "a name stands for its list";
}

TEST_F(Entries, Tables) {
  DAG table = kv->KovraTableAlloc();
  EXPECT_TRUE(IsType(DagOp(table, 3), HASHTAB));
  EXPECT_EQ(kv->KovraTableSelect(table, N("k")), nullptr);
  EXPECT_FALSE(kv->KovraTableHasEntry(table, N("k")));
  kv->KovraTableAssign(table, N("k"), I(5));
  EXPECT_EQ(kv->KovraTableSelect(table, new2(DagTypeBits(EXPSEQ), N("k"))), I(5));
  EXPECT_TRUE(kv->KovraTableHasEntry(table, S(new2(DagTypeBits(EXPSEQ), N("k")))));
  kv->KovraTableAssign(table, new3(DagTypeBits(EXPSEQ), I(1), I(2)), I(6));
  EXPECT_EQ(kv->KovraTableSelect(table, new3(DagTypeBits(EXPSEQ), I(1), I(2))), I(6));
  kv->KovraTableAssign(table, N("k"), nullptr);
  EXPECT_EQ(kv->KovraTableSelect(table, N("k")), EmptyExpseq);
  kv->KovraTableDelete(table, N("k"));
  EXPECT_FALSE(kv->KovraTableHasEntry(table, N("k")));
  EXPECT_FALSE(kv->KovraTableHasEntry(table, nullptr));
  EXPECT_EQ(ErrorOf([&] { kv->KovraTableSelect(I(1), N("k")); }), "first argument must be a table");
  EXPECT_EQ(ErrorOf([&] { kv->KovraTableAssign(nullptr, N("k"), I(1)); }), "first argument must be a table");
}

TEST_F(Entries, TablesWithAnIndexingFunction) {
  DAG table = kv->KovraTableAlloc();
  DagOp(table, 1) = N("symmetric");
  DAG pair = new3(DagTypeBits(EXPSEQ), I(1), I(2));
  DAG mirrored = new3(DagTypeBits(EXPSEQ), I(2), I(1));
  EXPECT_FALSE(kv->KovraTableHasEntry(table, mirrored));
  EXPECT_EQ(ErrorOf([&] { kv->KovraTableAssign(table, pair, I(5)); }), "");
  EXPECT_TRUE(kv->KovraTableHasEntry(table, mirrored));
  EXPECT_EQ(kv->KovraTableSelect(table, mirrored), I(5));
  EXPECT_EQ(ErrorOf([&] { kv->KovraTableDelete(table, mirrored); }), "");
  EXPECT_FALSE(kv->KovraTableHasEntry(table, pair));
  EXPECT_EQ(kv->KovraTableSelect(table, pair), nullptr);
}

TEST_F(Entries, RawNodes) {
  void *block = kv->alloc(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeaderType(static_cast<Word *>(block)[-1]), BINARY);
  EXPECT_EQ(ErrorOf([&] { kv->KovraDispose(block); }), "");
  DAG name = N("object_access_node");
  for (void *bad : {static_cast<void *>(name + 1), static_cast<void *>(nullptr),
                    static_cast<void *>(reinterpret_cast<char *>(kv->alloc(16)) + 4)})
    EXPECT_EQ(ErrorOf([&] { kv->KovraDispose(bad); }), "attempt to dispose improperly allocated memory");
  struct {
    int id;
    K_INT length;
    const char *message;
  } allocations[] = {{63, 2, "invalid dag ID"}, {63, 0, "invalid dag ID"}, {0, 2, "invalid dag ID"},
                     {31, 0, "invalid dag LENGTH"}, {31, -1, "invalid dag LENGTH"}, {62, 1, ""}};
  for (auto &a : allocations)
    EXPECT_EQ(ErrorOf([&] { kv->KovraDagAlloc(a.length, a.id); }), a.message) << a.id << " " << a.length;
  DAG raw = kv->KovraDagAlloc(3, LIST);
  EXPECT_EQ(DagLength(raw), 3u);
  EXPECT_EQ(HeaderType(raw[0]), LIST);
  ALGEB words[2] = {I(1), I(2)};
  DAG made = kv->CreateALGEB(LIST, 2, words);
  EXPECT_TRUE(IsSimplified(made));
  EXPECT_EQ(ErrorOf([&] { kv->CreateALGEB(64, -1, words); }), "invalid dag ID");
  EXPECT_EQ(ErrorOf([&] { kv->CreateALGEB(LIST, -1, words); }), "invalid dag LENGTH");
  EXPECT_EQ(DagLength(kv->CreateALGEB(EXPSEQ, 0, nullptr)), 1u);
  // Null, immediates and shared nodes are never freed.
  for (DAG x : {static_cast<DAG>(nullptr), I(5), made, EmptyExpseq})
    EXPECT_EQ(ErrorOf([&] { kv->KovraDisposeDag(x); }), "");
  EXPECT_EQ(HeaderType(made[0]), LIST);
  // A header beyond the kernel's types is refused, and nothing is freed.
  DAG checkerNode = newl2(2, DagTypeBits(CHECKER_PRIVATE));
  DagOp(checkerNode, 1) = ImmediateInt(0);
  EXPECT_EQ(ErrorOf([&] { kv->KovraDisposeDag(checkerNode); }), "invalid dag ID");
  EXPECT_EQ(HeaderType(checkerNode[0]), CHECKER_PRIVATE);
  DAG grown = kv->KovraGrowDag(kv->KovraDagAlloc(2, LIST), 3);
  EXPECT_EQ(DagLength(grown), 5u);
  EXPECT_EQ(DagLength(kv->KovraDeleteDagWords(grown, 2, 2)), 3u);
  EXPECT_EQ(kv->ToKovraNULLPointer(), ImmediateInt(0));
  char buffer[KOVRA_ADDRESS_TEXT_SIZE];
  EXPECT_EQ(kv->AddressOf(name, buffer), buffer);
  EXPECT_GT(strlen(buffer), 0u);
  EXPECT_EQ(strspn(buffer, "0123456789"), strlen(buffer));
  // A handle is below 2^66: twenty digits at most.
  EXPECT_LT(strlen(buffer), static_cast<size_t>(KOVRA_ADDRESS_TEXT_SIZE));
  int32_t record[2] = {7, 0};
  EXPECT_EQ(kv->KovraKernelID(record), 7);
}

TEST_F(Entries, ProtectionAndAssignment) {
  DAG x = new2(DagTypeBits(LIST), I(1));
  EXPECT_FALSE(kv->GCIsProtected(x));
  kv->GCProtect(x);
  EXPECT_TRUE(kv->GCIsProtected(x));
  kv->GCAllow(x);
  EXPECT_FALSE(kv->GCIsProtected(x));
  kv->GCProtect(I(3));
  kv->GCAllow(nullptr);
  DAG target = N("object_access_target");
  EXPECT_EQ(kv->KovraAssign(target, I(17)), target);
  EXPECT_EQ(GetNameValue(target), I(17));
  DAG holder = N("object_access_holder");
  DagOp(holder, 1) = kv->KovraTableAlloc();
  K_INT indices[2] = {1, 2};
  EXPECT_EQ(kv->KovraAssignIndexed(holder, 2, indices, I(3)), I(3));
  EXPECT_EQ(kv->KovraTableSelect(holder, new3(DagTypeBits(EXPSEQ), I(1), I(2))), I(3));
  EXPECT_EQ(kv->KovraAssignIndexed(holder, 5, nullptr, I(4)), I(4));
  EXPECT_EQ(kv->KovraTableSelect(holder, I(5)), I(4));
}

TEST_F(Entries, SettingsAttributes) {
  RtableSettings s;
  kv->RTableGetDefaults(&s);
  kv->RTableGetDefaults(nullptr);
  EXPECT_EQ(s.attributes, EmptyExpseq);
  kv->RTableAppendAttribute(&s, "shape");
  EXPECT_EQ(DagLength(EmptyExpseq), 1u);
  ASSERT_TRUE(IsType(s.attributes, EXPSEQ));
  EXPECT_EQ(DagLength(s.attributes), 2u);
  EXPECT_EQ(DagOp(s.attributes, 1), N("shape"));
  kv->RTableAppendAttribute(&s, "more");
  EXPECT_EQ(DagLength(s.attributes), 3u);
  EXPECT_EQ(DagOp(s.attributes, 2), N("more"));
  kv->RTableSetAttribute(&s, "only");
  EXPECT_EQ(DagLength(s.attributes), 2u);
  EXPECT_EQ(DagOp(s.attributes, 1), N("only"));
  // A shared sequence with elements stays as it is; the record gets a longer copy.
  DAG shared = S(new3(DagTypeBits(EXPSEQ), N("a"), N("b")));
  s.attributes = shared;
  kv->RTableAppendAttribute(&s, "c");
  EXPECT_EQ(DagLength(shared), 3u);
  EXPECT_EQ(DagOp(shared, 2), N("b"));
  ASSERT_NE(s.attributes, shared);
  ASSERT_EQ(DagLength(s.attributes), 4u);
  EXPECT_EQ(DagOp(s.attributes, 1), N("a"));
  EXPECT_EQ(DagOp(s.attributes, 2), N("b"));
  EXPECT_EQ(DagOp(s.attributes, 3), N("c"));
  s.attributes = I(1);
  kv->RTableAppendAttribute(&s, "fresh");
  EXPECT_EQ(DagLength(s.attributes), 2u);
  kv->RTableAppendAttribute(nullptr, "none");
  kv->RTableSetAttribute(nullptr, "none");
}

// ---- The serialised side ----

TEST_F(Entries, SerialisedRaiseGoesToTheCallersTrap) {
  _ThreadLocalData *state = CurrentThreadState();
  InTrappedExternalCall(state) = 1;
  EXPECT_EQ(ErrorOf([] { SerialisedRaiseError(nullptr, nullptr, nullptr); }), "unknown error");
  EXPECT_EQ(ErrorOf([] { SerialisedRaiseError("one %1, two %2", ImmediateInt(1), ImmediateInt(2)); }),
            "one 1, two 2");
  KKernelVector serialised = SerialisedKernelVectorInstance();
  int64_t before = OutsideThreadCount.load();
  EXPECT_EQ(ErrorOf([&] { serialised->KovraToInteger8(ImmediateInt(200)); }), "value too large for integer[1]");
  EXPECT_EQ(OutsideThreadCount.load(), before) << "the unwinding error left the kernel again";
  EXPECT_EQ(ErrorOf([&] { serialised->KovraToString(ImmediateInt(1)); }),
            "string or symbol expected for STRING parameter");
  EXPECT_EQ(ErrorOf([&] { serialised->KovraToComplexFloat64(nullptr); }), "unable to convert to a complex float");
  InTrappedExternalCall(state) = 0;
  // Pending error procedures of the caller's trap the error as well.
  static int ran = 0;
  ran = 0;
  EXPECT_EQ(ErrorOf([] {
              PushErrorProc([](const char *, void *) { ran++; }, nullptr, CurrentThreadState());
              SerialisedRaiseError("from %1", N("outside"), nullptr);
            }),
            "from outside");
  EXPECT_EQ(ran, 1);
}

TEST_F(Entries, SerialisedSuccessesLeaveTheCountAsItWas) {
  KKernelVector serialised = SerialisedKernelVectorInstance();
  int64_t before = OutsideThreadCount.load();
  EXPECT_EQ(serialised->KovraToInteger16(I(-5)), -5);
  EXPECT_EQ(serialised->KovraListSelect(S(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), I(3)))), 1), I(3));
  ComplexFloat64 z = serialised->KovraToComplexFloat64(new2(DagTypeBits(COMPLEX), Hf(2.0)));
  EXPECT_EQ(z.re, 0.0);
  EXPECT_EQ(z.im, 2.0);
  z = serialised->KovraToComplexFloat64(S(Cx(I(1), I(2))));
  EXPECT_EQ(z.re, 1.0);
  EXPECT_EQ(z.im, 2.0);
  z = serialised->KovraToComplexFloat64(Fl(25, -1));
  EXPECT_EQ(z.re, 2.5);
  EXPECT_EQ(z.im, 0.0);
  EXPECT_EQ(OutsideThreadCount.load(), before);
}

// A thread that has left the kernel joins its participants for the call and
// leaves again on every way out, the error's too.
TEST_F(Entries, SerialisedCallsFromAThreadThatLeftTheKernel) {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state->threadRecord;
  if (record == nullptr) {
    AllocKernelThreadRecord(state);
    record = state->threadRecord;
  }
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->state, 1);
  LeaveKernel(record);
  int64_t participants = ParticipantCount, outside = OutsideThreadCount.load();
  KKernelVector serialised = SerialisedKernelVectorInstance();
  EXPECT_EQ(serialised->KovraToInteger32(I(-9)), -9);
  EXPECT_EQ(record->state, 2);
  EXPECT_EQ(ParticipantCount, participants);
  InTrappedExternalCall(state) = 1;
  EXPECT_EQ(ErrorOf([&] { serialised->KovraToInteger8(I(300)); }), "value too large for integer[1]");
  InTrappedExternalCall(state) = 0;
  EXPECT_EQ(record->state, 2);
  EXPECT_EQ(ParticipantCount, participants);
  EXPECT_EQ(OutsideThreadCount.load(), outside);
  EnterKernel(record);
  EXPECT_EQ(record->state, 1);
}

int LastActivity = -1;
int RecordActivity(int code) {
  LastActivity = code;
  return 40 + code;
}

TEST_F(Entries, HostActivityCallback) {
  EXPECT_EQ(HostActivityBegin(), 0);
  EXPECT_EQ(HostActivityEnd(), 0);
  EmbeddedHostSettings.activity = RecordActivity;
  EXPECT_EQ(HostActivityBegin(), 40);
  EXPECT_EQ(LastActivity, 0);
  EXPECT_EQ(HostActivityEnd(), 41);
  EXPECT_EQ(LastActivity, 1);
  // A restart keeps the callback; only the first set-up clears it.
  InitExternalApi(1);
  EXPECT_EQ(HostActivityEnd(), 41);
  InitExternalApi(0);
  EXPECT_EQ(HostActivityBegin(), 0);
}

__attribute__((noinline)) Word SetCompileOptionsLeaf(int64_t tag) {
  Word hidden = NewTaggedLeaf(tag);
  DefaultCompileOptions = Reveal(hidden);
  return hidden;
}

TEST(ExternalSetUp, CompileOptionsAreMarkedUntilARestartForgetsThem) {
  InitExternalApi(0);
  Word kept = SetCompileOptionsLeaf(31);
  Word control = NewTaggedLeaf(32);
  CollectAndSweep();
  EXPECT_TRUE(LeafAlive(kept, 31));
  EXPECT_FALSE(LeafAlive(control, 32));
  InitExternalApi(1);
  EXPECT_EQ(DefaultCompileOptions, nullptr);
  CollectAndSweep();
  EXPECT_FALSE(LeafAlive(kept, 31));
}

}  // namespace

namespace {

int ForeignDisposals = 0;
void CountForeignDisposal(ALGEB) { ForeignDisposals++; }

// Made, given its callback and freed here, so that no frame of the test holds it.
__attribute__((noinline)) void DisposeRegisteredForeign(KKernelVector kv) {
  ALGEB f = kv->ToKovraForeign(nullptr, nullptr);
  kv->KovraSetForeignDispose(f, CountForeignDisposal);
  kv->KovraDisposeDag(f);
  // The freed block's next tenant.
  DAG tenant = newl2(7, DagTypeBits(LIST));
  for (Word i = 1; i < 7; i++) DagOp(tenant, i) = ImmediateInt(0);
}

TEST_F(Entries, AForeignObjectFreedAtOnceLeavesNothingForTheFinaliser) {
  ForeignDisposals = 0;
  int64_t registered = CountFinalizables();
  DisposeRegisteredForeign(kv);
  EXPECT_EQ(ForeignDisposals, 1);
  EXPECT_EQ(CountFinalizables(), registered);
  // The freed block, zeroed and then reused, is no object the finaliser may touch.
  for (int round = 0; round < 2; round++) {
    CollectAndSweep();
    if (ClaimFinalizerRun()) RunFinalizersAfterCollection(CurrentThreadState());
  }
  EXPECT_EQ(ForeignDisposals, 1);
}

}  // namespace
