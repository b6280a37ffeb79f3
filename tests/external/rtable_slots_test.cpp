// The rtable entries of the direct kernel vector: settings records and the
// rtables made from them, shape queries, element data and NAG-sparse vectors,
// and element selection, each with the edge cases and exact messages of its
// entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "external/kernel_vector.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::Value;

class RtableSlots : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    InitExternalApi(0);
    kv = DirectKernelVectorInstance();
  }
  KKernelVector kv = nullptr;

  static RtableSettings Defaults(KKernelVector kv) {
    RtableSettings s;
    std::memset(&s, 0x5A, sizeof s);
    (void)kv;
    InitRtableSettings(&s);
    return s;
  }
  // An rtable from the text of a constructor call.
  static DAG Rt(const std::string &text) { return Value(text); }
};

DAG Code(int64_t c) { return reinterpret_cast<DAG>((Word)c); }

// re + im*I as the simplifier makes it (the unit tests run without the library,
// so I is no constant here).
DAG Cx(int64_t re, int64_t im) {
  return Simplify(new3(DagTypeBits(COMPLEX), ImmediateInt(re), ImmediateInt(im)), 1, CurrentThreadState());
}

// A fresh sequence of word indices, as the accessors take them.
DAG Indices(std::initializer_list<int64_t> ix) {
  DAG seq = newl2(ix.size() + 1, DagTypeBits(EXPSEQ));
  Word k = 1;
  for (int64_t i : ix) DagOp(seq, k++) = ImmediateInt(i);
  return seq;
}

// ---- Settings and creation ----

TEST_F(RtableSlots, EveryEntryTakingSettingsRefusesANullRecord) {
  DAG rt = Rt("rtable(1..2, [1, 2])");
  K_INT b[2] = {1, 2};
  double data[2] = {1, 2};
  const std::vector<std::pair<const char *, std::function<void()>>> cases = {
      {"RTableAppendIndFn", [&] { kv->RTableAppendIndFn(nullptr, naminstall("symmetric")); }},
      {"RTableSetIndFn", [&] { kv->RTableSetIndFn(nullptr, naminstall("symmetric")); }},
      {"RTableSetType", [&] { kv->RTableSetType(nullptr, 6, nullptr); }},
      {"RTableGetSettings", [&] { kv->RTableGetSettings(nullptr, rt); }},
      {"RTableCopyRealPart", [&] { kv->RTableCopyRealPart(nullptr, rt); }},
      {"RTableCopyImPart", [&] { kv->RTableCopyImPart(nullptr, rt); }},
      {"RTableZipReIm", [&] { kv->RTableZipReIm(nullptr, rt, rt); }},
      {"RTableCreate", [&] { kv->RTableCreate(nullptr, nullptr, b); }},
      {"RTableCreateFromInit", [&] { kv->RTableCreateFromInit(nullptr, rt, b); }},
      {"RTableCreateFromData", [&] { kv->RTableCreateFromData(nullptr, b, data, RTABLE_FLOAT64); }},
  };
  for (const auto &[slot, call] : cases) EXPECT_EQ(Raised(call), "Bad settings pointer") << slot;
}

TEST_F(RtableSlots, CreationRefusesADimensionCountOutsideZeroToSixtyThree) {
  K_INT b[2 * 64] = {};
  double data[1] = {0};
  for (int dims : {-1, 64, 1000}) {
    RtableSettings s = Defaults(kv);
    s.numDims = dims;
    for (auto call : std::vector<std::function<void()>>{[&] { kv->RTableCreate(&s, nullptr, b); },
                                                        [&] { kv->RTableCreateFromInit(&s, nullptr, b); },
                                                        [&] { kv->RTableCreateFromData(&s, b, data, 6); }})
      EXPECT_EQ(Raised(call), "too many or too few dimensions for rtable") << dims;
  }
  // The record of RTableGetDefaults leaves the count to the caller.
  RtableSettings s = Defaults(kv);
  EXPECT_EQ(Raised([&] { kv->RTableCreate(&s, nullptr, b); }), "too many or too few dimensions for rtable");
  s.numDims = 0;
  DAG r = nullptr;
  EXPECT_EQ(Raised([&] { r = kv->RTableCreate(&s, nullptr, b); }), "");
  EXPECT_EQ(RtableNumDims(r), 0);
}

TEST_F(RtableSlots, SetIndFnAndAppendIndFnOnCodesNamesAndSequences) {
  // Code 17 leaves no function when set and is no name when appended.
  RtableSettings s = Defaults(kv);
  kv->RTableSetIndFn(&s, Code(17));
  EXPECT_EQ(s.indexFunctions, EmptyExpseq);
  EXPECT_EQ(Raised([&] { kv->RTableAppendIndFn(&s, Code(17)); }), "NULL is not a valid indexing function name");
  EXPECT_EQ(Raised([&] { kv->RTableSetIndFn(&s, Value("100")); }), "100 is not a valid indexing function name");
  EXPECT_EQ(Raised([&] { kv->RTableAppendIndFn(&s, Value("[a]")); }), "[a] is not a valid indexing function name");
  // A name is stored bare; appending replaces it by a sequence of the new one.
  kv->RTableSetIndFn(&s, naminstall("symmetric"));
  EXPECT_EQ(s.indexFunctions, naminstall("symmetric"));
  kv->RTableAppendIndFn(&s, naminstall("diagonal"));
  ASSERT_TRUE(IsType(s.indexFunctions, EXPSEQ));
  EXPECT_EQ(Print(s.indexFunctions), "diagonal");
  // A fresh record's EmptyExpseq is never grown.
  RtableSettings t = Defaults(kv);
  kv->RTableAppendIndFn(&t, naminstall("symmetric"));
  EXPECT_EQ(DagLength(EmptyExpseq), 1u);
  EXPECT_NE(t.indexFunctions, EmptyExpseq);
  EXPECT_EQ(Print(t.indexFunctions), "symmetric");
  kv->RTableAppendIndFn(&t, Value("band[1,2]"));
  EXPECT_EQ(Print(t.indexFunctions), "symmetric, band[1,2]");
  // A shared (simplified) sequence is copied, not grown.
  RtableSettings u = Defaults(kv);
  DAG shared = Value("(a, b)");
  ASSERT_TRUE(IsSimplified(shared));
  u.indexFunctions = shared;
  kv->RTableAppendIndFn(&u, naminstall("c"));
  EXPECT_EQ(Print(shared), "a, b");
  EXPECT_EQ(Print(u.indexFunctions), "a, b, c");
  // A null function is the code of zero; -1 is refused.
  kv->RTableSetIndFn(&u, nullptr);
  EXPECT_EQ(Print(u.indexFunctions), "zero");
  EXPECT_EQ(Raised([&] { kv->RTableSetIndFn(&u, Code(-1)); }), "invalid indexing function");
  EXPECT_EQ(Raised([&] { kv->RTableAppendIndFn(&u, Code(-1)); }), "invalid indexing function");
}

TEST_F(RtableSlots, EachCodeGivesItsIndexingFunction) {
  struct Case {
    int code;
    int subtype;
    const char *set;     // RTableSetIndFn: from the record's own fields
    const char *append;  // RTableAppendIndFn on a fresh record
  };
  const Case cases[] = {
      {0, 0, "zero", "zero"},
      {1, 0, "band[5,7]", "band[5,7]"},
      {2, 0, "constant[f]", "constant[f]"},
      {3, 0, "diagonal", "diagonal"},
      {4, 1, "scalar[f]", "scalar[f]"},
      {4, 2, "scalar[5,f]", "scalar[f]"},
      {4, 3, "scalar[5,f]", "scalar[f]"},
      {5, 0, "antihermitian", "antihermitian"},
      {6, 0, "hermitian", "hermitian"},
      {7, 0, "Hessenberg[upper]", "Hessenberg[upper]"},
      {8, 0, "Hessenberg[lower]", "Hessenberg[lower]"},
      {9, 0, "identity", "identity"},
      {10, 0, "antisymmetric", "antisymmetric"},
      {11, 0, "symmetric", "symmetric"},
      {12, 0, "triangular[lower]", "triangular[lower]"},
      {13, 0, "triangular[upper]", "triangular[upper]"},
      {14, 0, "triangular[upper,unit]", "triangular[upper,unit]"},
      {15, 0, "triangular[lower,unit]", "triangular[lower,unit]"},
      {16, 0, "unit[5]", "unit[5]"},
  };
  for (const Case &c : cases) {
    RtableSettings s = Defaults(kv);
    s.subtype = c.subtype;
    s.storageParam1 = 5;
    s.storageParam2 = 7;
    s.fill = naminstall("f");
    kv->RTableSetIndFn(&s, Code(c.code));
    ASSERT_TRUE(IsType(s.indexFunctions, EXPSEQ)) << c.code;
    EXPECT_EQ(DagLength(s.indexFunctions), 2u) << c.code;
    EXPECT_EQ(Print(s.indexFunctions), c.set) << c.code << " subtype " << c.subtype;
    RtableSettings t = Defaults(kv);
    t.subtype = c.subtype;
    t.storageParam1 = 5;
    t.storageParam2 = 7;
    t.fill = naminstall("f");
    kv->RTableAppendIndFn(&t, Code(c.code));
    EXPECT_EQ(Print(t.indexFunctions), c.append) << c.code << " subtype " << c.subtype;
  }
  // p1 and p2 are integers of any size.
  RtableSettings s = Defaults(kv);
  s.storageParam1 = INT64_MIN;
  s.storageParam2 = INT64_MAX;
  kv->RTableSetIndFn(&s, Code(1));
  EXPECT_EQ(Print(s.indexFunctions), "band[-9223372036854775808,9223372036854775807]");
}

TEST_F(RtableSlots, SetTypePreparesTheRecordWithoutWrapping) {
  RtableSettings s = Defaults(kv);
  s.indexFunctions = Code(11);
  s.attributes = nullptr;
  s.datatypeExpr = nullptr;
  char name[] = "integer";
  kv->RTableSetType(&s, RTABLE_DAG, name);
  EXPECT_EQ(s.datatypeCode, RTABLE_DAG);
  EXPECT_EQ(s.datatypeExpr, naminstall("integer"));
  EXPECT_EQ(s.indexFunctions, naminstall("symmetric"));
  EXPECT_EQ(s.attributes, EmptyExpseq);
  // A hardware code keeps the expression; the code is not range-checked.
  RtableSettings t = Defaults(kv);
  t.datatypeExpr = nullptr;
  kv->RTableSetType(&t, 42, name);
  EXPECT_EQ(t.datatypeCode, 42);
  EXPECT_EQ(t.datatypeExpr, naminstall("anything"));
  t.indexFunctions = Code(-1);
  EXPECT_EQ(Raised([&] { kv->RTableSetType(&t, 6, name); }), "invalid indexing function");
}

TEST_F(RtableSlots, GetSettingsReadsTheRtable) {
  DAG rt = Rt("rtable(symmetric, 1..3, 1..3, storage = band[1, 0], datatype = float[8], order = C_order, readonly, "
              "attributes = [foo])");
  RtableSettings s = Defaults(kv);
  kv->RTableGetSettings(&s, rt);
  EXPECT_EQ(rtable_test::ChangedFields(s),
            "code=6 storage=3 p1=1 p2=0 order=1 readonly=1 dims=2 functions=symmetric attributes=foo");
  EXPECT_EQ(Raised([&] { kv->RTableGetSettings(&s, Value("[1]")); }), "RTABLE expected");
  EXPECT_EQ(Raised([&] { kv->RTableGetSettings(&s, nullptr); }), "RTABLE expected");
}

TEST_F(RtableSlots, RtableArgumentsResolveThroughNamesAndRefuseOthers) {
  DAG rt = Rt("rtable(1..2, [3, 4])");
  DAG name = naminstall("rtslot_held");
  AssignFromKernel(name, rt, CurrentThreadState());
  RtableSettings s = Defaults(kv);
  kv->RTableGetSettings(&s, name);
  EXPECT_EQ(s.numDims, 1);
  for (auto call : std::vector<std::function<void()>>{
           [&] { kv->RTableCopy(nullptr, Value("[1]")); }, [&] { kv->RTableCopyRealPart(&s, Value("x")); },
           [&] { kv->RTableCopyImPart(&s, nullptr); }, [&] { kv->RTableZipReIm(&s, rt, Value("1")); },
           [&] { kv->RTableZipReIm(&s, Value("1"), rt); }})
    EXPECT_EQ(Raised(call), "rtable argument required");
}

TEST_F(RtableSlots, CopyWithoutARecordKeepsTheSettingsButNotReadOnlyOrExternal) {
  DAG rt = Rt("rtable(symmetric, 1..2, 1..2, [[1, 2], [2, 5]], datatype = integer[4], order = C_order, readonly, "
              "attributes = [foo])");
  DAG copy = kv->RTableCopy(nullptr, rt);
  ASSERT_TRUE(IsType(copy, RTABLE));
  EXPECT_NE(copy, rt);
  RtableSettings a = Defaults(kv), b = Defaults(kv);
  kv->RTableGetSettings(&a, rt);
  kv->RTableGetSettings(&b, copy);
  EXPECT_EQ(b.readOnly, 0);
  EXPECT_EQ(b.externalData, 0);
  a.readOnly = 0;
  EXPECT_EQ(rtable_test::ChangedFields(a), rtable_test::ChangedFields(b));
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(copy, std::vector<K_INT>{2, 1}.data())), "2");
  // A record given: its own settings, the dimension count of the source.
  RtableSettings s = Defaults(kv);
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = Value("float[8]");
  DAG f = kv->RTableCopy(&s, rt);
  EXPECT_EQ(s.numDims, 2);
  EXPECT_EQ(RtableDatatypeCodeOf(f), RTABLE_FLOAT64);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(f, std::vector<K_INT>{2, 2}.data())), "5.");
}

TEST_F(RtableSlots, RealAndImaginaryPartsAndTheirJoin) {
  K_INT i1[1] = {1}, i2[1] = {2};
  DAG z = Rt("rtable(1..2)");
  StoreRtablePos(z, 0, Cx(1, 2));
  StoreRtablePos(z, 1, Cx(3, -1));
  RtableSettings s = Defaults(kv);
  DAG re = kv->RTableCopyRealPart(&s, z);
  EXPECT_EQ(s.numDims, 1);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(re, i2)), "3");
  RtableSettings t = Defaults(kv);
  DAG im = kv->RTableCopyImPart(&t, z);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(im, i1)), "2");
  // A float[8] source has no imaginary parts: only the fill.
  DAG f = Rt("rtable(1..2, [1.5, 2.5], datatype = float[8])");
  RtableSettings u = Defaults(kv);
  u.fill = ImmediateInt(7);
  DAG fim = kv->RTableCopyImPart(&u, f);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(fim, i1)), "7");
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(fim, i2)), "7");
  // The join, and a record that cannot hold complex numbers.
  RtableSettings w = Defaults(kv);
  DAG joined = kv->RTableZipReIm(&w, re, im);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(joined, i2)), "3-I");
  RtableSettings h = Defaults(kv);
  h.datatypeCode = RTABLE_FLOAT64;
  EXPECT_EQ(Raised([&] { kv->RTableZipReIm(&h, re, im); }), "target Array cannot hold complex numbers");
  RtableSettings m = Defaults(kv);
  EXPECT_EQ(Raised([&] { kv->RTableZipReIm(&m, re, Rt("rtable(1..3, [1, 2, 3])")); }), "mismatched dimensions");
}

TEST_F(RtableSlots, CreateWithACallersBlockNeverReleasesIt) {
  double block[4] = {1.5, 2.5, 3.5, 4.5};
  K_INT b[4] = {1, 2, 1, 2};
  RtableSettings s = Defaults(kv);
  s.numDims = 2;
  s.subtype = RTABLE_MATRIX;
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = Value("float[8]");
  s.externalData = 0;
  DAG r = kv->RTableCreate(&s, block, b);
  EXPECT_EQ(RtableData(r), static_cast<void *>(block));
  EXPECT_TRUE(RtableHasExternalData(r));
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{2, 1}.data())), "2.5");
  // Without a block: allocated and filled; anything loses its number flag.
  RtableSettings t = Defaults(kv);
  t.numDims = 1;
  t.fill = ImmediateInt(3);
  DAG a = kv->RTableCreate(&t, nullptr, b);
  EXPECT_FALSE(RtableHasExternalData(a));
  EXPECT_FALSE(RtableIsLiteralOnly(a));
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(a, std::vector<K_INT>{2}.data())), "3");
  // Hashed sparse elements live in a kernel table, never in a caller's block.
  RtableSettings h = Defaults(kv);
  h.numDims = 1;
  h.storage = RTABLE_SPARSE;
  h.storageParam1 = 2;
  EXPECT_EQ(Raised([&] { kv->RTableCreate(&h, block, b); }), "hash table format is not externally available");
  // The model's own errors pass through.
  RtableSettings v = Defaults(kv);
  v.numDims = 2;
  v.subtype = RTABLE_COLUMN;
  EXPECT_EQ(Raised([&] { kv->RTableCreate(&v, nullptr, b); }), "Vectors must have exactly one dimension");
  // Codes beyond their fields, as a record from outside may hold them.
  struct Bad {
    int datatype, storage, subtype;
    const char *message;
  };
  const Bad bad[] = {{9, 4, 0, "invalid data-type code for an rtable"},
                     {-1, 4, 0, "invalid data-type code for an rtable"},
                     {0, 13, 0, "invalid storage code for an rtable"},
                     {0, -1, 0, "invalid storage code for an rtable"},
                     {0, 4, 4, "invalid subtype code for an rtable"},
                     {0, 4, -2, "invalid subtype code for an rtable"}};
  for (const Bad &c : bad) {
    RtableSettings w = Defaults(kv);
    w.numDims = 1;
    w.datatypeCode = c.datatype;
    w.storage = c.storage;
    w.subtype = c.subtype;
    EXPECT_EQ(Raised([&] { kv->RTableCreate(&w, nullptr, b); }), c.message) << c.datatype << " " << c.storage;
    EXPECT_EQ(Raised([&] { kv->RTableCreateFromInit(&w, nullptr, b); }), c.message);
  }
  RtableSettings ok = Defaults(kv);
  ok.numDims = 1;
  ok.datatypeCode = RTABLE_FLOAT32;
  ok.storage = RTABLE_SPARSE_SECOND;
  ok.subtype = RTABLE_ROW;
  EXPECT_EQ(Raised([&] { kv->RTableCreate(&ok, nullptr, b); }), "");
}

TEST_F(RtableSlots, CreateFromInitDerivesBoundsWithoutWritingTheCallersArray) {
  RtableSettings s = Defaults(kv);
  s.numDims = 0;
  DAG r = kv->RTableCreateFromInit(&s, Value("[[1, 2, 3], [4, 5, 6]]"), nullptr);
  ASSERT_EQ(RtableNumDims(r), 2);
  EXPECT_EQ(::RtableUpperBound(r, 2), 3);
  K_INT b[2] = {0, 2};
  RtableSettings t = Defaults(kv);
  t.numDims = 1;
  DAG v = kv->RTableCreateFromInit(&t, Value("[7, 8, 9]"), b);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(v, std::vector<K_INT>{0}.data())), "7");
}

TEST_F(RtableSlots, CreateFromDataConvertsTheBlockAndClearsTheNumberFlag) {
  K_INT b[2] = {1, 3};
  int32_t ints[3] = {4, -5, 6};
  RtableSettings s = Defaults(kv);
  s.numDims = 1;
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = Value("float[8]");
  DAG r = kv->RTableCreateFromData(&s, b, ints, RTABLE_INTEGER32);
  EXPECT_EQ(RtableDoubles(r)[1], -5.0);
  // Objects in the block: the flag goes although every one is a number.
  DAG objects[3] = {ImmediateInt(1), ImmediateInt(2), ImmediateInt(3)};
  RtableSettings t = Defaults(kv);
  t.numDims = 1;
  DAG d = kv->RTableCreateFromData(&t, b, objects, RTABLE_DAG);
  EXPECT_FALSE(RtableIsLiteralOnly(d));
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(d, std::vector<K_INT>{3}.data())), "3");
  for (int code : {-1, 9, 12}) {
    RtableSettings u = Defaults(kv);
    u.numDims = 1;
    EXPECT_EQ(Raised([&] { kv->RTableCreateFromData(&u, b, ints, code); }),
              "invalid datatype code " + std::to_string(code));
  }
}

// ---- Shape queries ----

TEST_F(RtableSlots, BoundsAndDimensionCounts) {
  DAG zero = Rt("rtable()");
  ASSERT_EQ(kv->RTableNumDimensions(zero), 0);
  DAG m = Rt("rtable(2..3, -1..4)");
  EXPECT_EQ(kv->RTableNumDimensions(m), 2);
  EXPECT_EQ(kv->RTableLowerBound(m, 1), 2);
  EXPECT_EQ(kv->RTableUpperBound(m, 2), 4);
  EXPECT_EQ(kv->RTableLowerBound(m, 2), -1);
  K_INT *bounds = kv->RTableBounds(m);
  EXPECT_EQ(std::vector<K_INT>(bounds, bounds + 4), (std::vector<K_INT>{2, 3, -1, 4}));
  struct Case {
    DAG rt;
    int d;
  };
  for (Case c : {Case{zero, 1}, Case{zero, 0}, Case{m, 0}, Case{m, 3}, Case{m, -1}}) {
    EXPECT_EQ(Raised([&] { kv->RTableLowerBound(c.rt, c.d); }), "rtable doesn't have that many dimensions") << c.d;
    EXPECT_EQ(Raised([&] { kv->RTableUpperBound(c.rt, c.d); }), "rtable doesn't have that many dimensions") << c.d;
  }
  EXPECT_EQ(Raised([&] { kv->RTableUpperBound(Value("[1]"), 1); }), "rtable argument required for DataRTable");
  for (auto call : std::vector<std::function<void()>>{
           [&] { kv->RTableLowerBound(Value("[1]"), 1); }, [&] { kv->RTableNumDimensions(nullptr); },
           [&] { kv->RTableBounds(Value("x")); }, [&] { kv->RTableIndFn(Value("1"), 1); },
           [&] { kv->RTableIndFnArgs(Value("1"), 1); }})
    EXPECT_EQ(Raised(call), "rtable argument required");
  // A name holding an rtable stands for it.
  DAG name = naminstall("rtslot_shape");
  AssignFromKernel(name, m, CurrentThreadState());
  EXPECT_EQ(kv->RTableNumDimensions(name), 2);
  EXPECT_EQ(kv->RTableUpperBound(name, 1), 3);
  EXPECT_EQ(kv->RTableBounds(name), bounds);
}

TEST_F(RtableSlots, IndexingFunctionsByNumber) {
  DAG none = Rt("rtable(1..2, 1..2)");
  DAG two = Rt("rtable(symmetric, band[1, 2], 1..3, 1..3)");
  EXPECT_EQ(kv->RTableIndFn(two, 1), RTABLE_INDEX_SYMMETRIC);
  EXPECT_EQ(kv->RTableIndFn(two, 2), RTABLE_INDEX_BAND);
  rtable_test::RtableWords user;
  user.functions = {"myshape"};
  EXPECT_EQ(kv->RTableIndFn(rtable_test::HandBuiltRtable(user), 1), -1);
  EXPECT_EQ(Raised([&] { kv->RTableIndFn(none, 1); }), "this rtable doesn't have any indexing functions");
  EXPECT_EQ(Raised([&] { kv->RTableIndFn(two, 3); }), "this rtable only has 2 indexing functions");
  EXPECT_EQ(Raised([&] { kv->RTableIndFn(two, 0); }), "this rtable only has 2 indexing functions");
  EXPECT_EQ(kv->RTableIndFnArgs(two, 1), EmptyExpseq);
  EXPECT_EQ(Print(kv->RTableIndFnArgs(two, 2)), "1, 2");
  for (auto call : std::vector<std::function<void()>>{[&] { kv->RTableIndFnArgs(two, 3); },
                                                      [&] { kv->RTableIndFnArgs(two, 0); },
                                                      [&] { kv->RTableIndFnArgs(none, 1); }})
    EXPECT_EQ(Raised(call), "this rtable doesn't have that many indexing functions");
}

TEST_F(RtableSlots, IsRealAnswersFalseForComplexDatatypesAndNonRtables) {
  DAG name = naminstall("rtslot_list");
  AssignFromKernel(name, Value("[1, 2]"), CurrentThreadState());
  EXPECT_FALSE(kv->RTableIsReal(name));
  EXPECT_FALSE(kv->RTableIsReal(nullptr));
  EXPECT_FALSE(kv->RTableIsReal(Rt("rtable(1..2, [1, 2], datatype = complex[8])")));
  EXPECT_TRUE(kv->RTableIsReal(Rt("rtable(1..2, [1, 2], datatype = float[8])")));
  EXPECT_TRUE(kv->RTableIsReal(Rt("rtable(1..2, [1, 2/3])")));
  DAG c = Rt("rtable(1..2)");
  StoreRtablePos(c, 1, Cx(0, 1));
  EXPECT_FALSE(kv->RTableIsReal(c));
}

TEST_F(RtableSlots, RedimGrowsInPlace) {
  DAG r = Rt("rtable(1..2, [1, 2])");
  K_INT b[2] = {1, 4};
  EXPECT_EQ(kv->RTableRedim(r, b, 1), r);
  EXPECT_EQ(::RtableUpperBound(r, 1), 4);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{2}.data())), "2");
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{4}.data())), "0");
  DAG s = Rt("rtable(symmetric, 1..2, 1..2)");
  K_INT c[6] = {1, 2, 1, 2, 1, 2};
  EXPECT_EQ(Raised([&] { kv->RTableRedim(s, c, 3); }), "cannot add dimensions to rtable with indexing function");
  // A count whose low 32 bits say 1 is no count of 1.
  EXPECT_EQ(Raised([&] { kv->RTableRedim(r, b, (K_INT(1) << 32) + 1); }),
            "cannot add dimensions in-place to rtables withmore than 4 dimensions");
  EXPECT_EQ(::RtableUpperBound(r, 1), 4);
}

// ---- Element data and NAG-sparse vectors ----

TEST_F(RtableSlots, DataBlockAndElementCountByStorage) {
  DAG dense = Rt("rtable(1..2, 1..3, datatype = float[8])");
  EXPECT_EQ(kv->RTableDataBlock(dense), RtableData(dense));
  EXPECT_EQ(kv->RTableNumElements(dense), 6);
  EXPECT_EQ(Raised([&] { kv->RTableSparseSize(dense); }), "rtable must be NAG sparse format");
  DAG hashed = Rt("rtable(1..3, 1..3, storage = sparse)");
  EXPECT_EQ(Raised([&] { kv->RTableDataBlock(hashed); }), "hash table format is not externally available");
  EXPECT_EQ(Raised([&] { kv->RTableNumElements(hashed); }), "hash table format is not externally available");
  for (auto call : std::vector<std::function<void()>>{
           [&] { kv->RTableSparseSize(hashed); }, [&] { kv->RTableSparseIndexRow(hashed, 1); },
           [&] { kv->RTableSparseSetNumElems(hashed, 0); }, [&] { kv->RTableSparseSetNumSorted(hashed, 0); },
           [&] { kv->RTableSparseResize(hashed, 4); }, [&] { kv->RTableSparseCompact(hashed); }})
    EXPECT_EQ(Raised(call), "rtable must be NAG sparse format");
  EXPECT_EQ(Raised([&] { kv->RTableSparseIndexSort(hashed, 0); }),
            "only a NAG-sparse Array can have its index vectors sorted");
  EXPECT_EQ(Raised([&] { kv->RTableDataBlock(Value("[1]")); }), "rtable argument required");
  EXPECT_EQ(Raised([&] { kv->RTableSparseSize(Value("[1]")); }), "rtable argument required");
}

// A NAG-sparse rtable of datatype expression sfloat, capacity 5, filled
// through the index vectors as outside code fills it.
DAG FilledSfloatSparse(KKernelVector kv) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 2;
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 5;
  s.datatypeExpr = naminstall("sfloat");
  K_INT b[4] = {1, 3, 1, 3};
  DAG r = kv->RTableCreate(&s, nullptr, b);
  K_INT *rows = kv->RTableSparseIndexRow(r, 1), *cols = kv->RTableSparseIndexRow(r, 2);
  DAG *values = static_cast<DAG *>(kv->RTableDataBlock(r));
  const int entries[3][3] = {{3, 1, 4}, {1, 2, 5}, {2, 1, 0}};
  for (int k = 0; k < 3; k++) {
    rows[k] = entries[k][0];
    cols[k] = entries[k][1];
    values[k] = Simplify(HardwareToSoftwareFloat(entries[k][2]), 1, CurrentThreadState());
  }
  kv->RTableSparseSetNumElems(r, 3);
  return r;
}

TEST_F(RtableSlots, NagSparseVectorsCountsAndSorting) {
  DAG r = FilledSfloatSparse(kv);
  EXPECT_EQ(kv->RTableSparseSize(r), 5);
  EXPECT_EQ(kv->RTableNumElements(r), 3);
  EXPECT_EQ(static_cast<char *>(kv->RTableDataBlock(r)), static_cast<char *>(RtableData(r)) + 5 * 8 * 2);
  EXPECT_EQ(kv->RTableSparseIndexRow(r, 2), static_cast<K_INT *>(RtableData(r)) + 5);
  for (int d : {0, 3, -1})
    EXPECT_EQ(Raised([&] { kv->RTableSparseIndexRow(r, d); }), "too many or too few dimensions for rtable") << d;
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{1, 2}.data())), "5.");
  // Counts from 0 to the capacity, in use and sorted alike.
  for (K_INT bad : {K_INT(-1), K_INT(6)}) {
    EXPECT_EQ(Raised([&] { kv->RTableSparseSetNumElems(r, bad); }), "num must be in the range 0..size") << bad;
    EXPECT_EQ(Raised([&] { kv->RTableSparseSetNumSorted(r, bad); }), "num must be in the range 0..size") << bad;
  }
  kv->RTableSparseSetNumSorted(r, 5);
  EXPECT_EQ(RtableSparseSorted(r), 5);
  kv->RTableSparseSetNumSorted(r, 0);
  EXPECT_EQ(RtableSparseInUse(r), 3);
  // Column order (by 0) puts the second index first, row order (by 1) the first.
  EXPECT_EQ(kv->RTableSparseIndexSort(r, 0), r);
  K_INT *rows = kv->RTableSparseIndexRow(r, 1), *cols = kv->RTableSparseIndexRow(r, 2);
  EXPECT_EQ(std::vector<K_INT>(cols, cols + 3), (std::vector<K_INT>{1, 1, 2}));
  kv->RTableSparseIndexSort(r, 1);
  rows = kv->RTableSparseIndexRow(r, 1);
  EXPECT_EQ(std::vector<K_INT>(rows, rows + 3), (std::vector<K_INT>{1, 2, 3}));
  kv->RTableSparseSetNumSorted(r, 0);
  kv->RTableSparseIndexSort(r, -1);
  EXPECT_EQ(RtableSparseSorted(r), 3);
  // The zero entry goes; resizing to 0 leaves nothing in use.
  kv->RTableSparseCompact(r);
  EXPECT_EQ(kv->RTableNumElements(r), 2);
  kv->RTableSparseSetNumElems(r, 5);
  EXPECT_EQ(RtableSparseInUse(r), 5);
  kv->RTableSparseSetNumElems(r, 2);
  kv->RTableSparseResize(r, 8);
  EXPECT_EQ(kv->RTableSparseSize(r), 8);
  EXPECT_EQ(kv->RTableNumElements(r), 2);
  kv->RTableSparseResize(r, 0);
  EXPECT_EQ(kv->RTableSparseSize(r), 0);
  EXPECT_EQ(kv->RTableNumElements(r), 0);
}

TEST_F(RtableSlots, ShrinkingKeepsTheSortedCountWithinTheEntries) {
  DAG r = FilledSfloatSparse(kv);
  kv->RTableSparseIndexSort(r, -1);
  ASSERT_EQ(RtableSparseSorted(r), 3);
  // Entries (1, 2) = 5 and (2, 1) = 0 stay; (3, 1) = 4 goes.
  kv->RTableSparseResize(r, 2);
  EXPECT_EQ(kv->RTableNumElements(r), 2);
  EXPECT_EQ(RtableSparseSorted(r), 2);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{1, 2}.data())), "5.");
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, std::vector<K_INT>{3, 1}.data())), "0.");
  kv->RTableSparseResize(r, 0);
  EXPECT_EQ(RtableSparseSorted(r), 0);
  kv->RTableSparseResize(r, 4);
  EXPECT_EQ(RtableSparseSorted(r), 0);
  EXPECT_EQ(kv->RTableNumElements(r), 0);
}

TEST_F(RtableSlots, SecondSparseCodeKeepsIndexVectorsForEveryDatatype) {
  // Storage 12 of datatype anything is laid out with index vectors, as the
  // model makes it, so its vectors are handed out.
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 1;
  s.storage = RTABLE_SPARSE_SECOND;
  s.storageParam1 = 4;
  K_INT b[2] = {1, 10};
  DAG r = kv->RTableCreate(&s, nullptr, b);
  EXPECT_EQ(kv->RTableSparseSize(r), 4);
  EXPECT_EQ(kv->RTableNumElements(r), 0);
  EXPECT_EQ(kv->RTableSparseIndexRow(r, 1), static_cast<K_INT *>(RtableData(r)));
  EXPECT_EQ(kv->RTableDataBlock(r), static_cast<void *>(static_cast<K_INT *>(RtableData(r)) + 4));
}

TEST_F(RtableSlots, SparseCountsReachEveryMemberOfTheRing) {
  DAG r = FilledSfloatSparse(kv);
  // A second member sharing the block, as a view made of r has.
  DAG view = CopyRtableRecord(r, false);
  DAG link = RtableIndexingSeq(r);
  DagOp(link, DagLength(link) - 1) = view;
  DAG viewLink = RtableIndexingSeq(view);
  DagOp(viewLink, DagLength(viewLink) - 1) = r;
  kv->RTableSparseSetNumElems(r, 1);
  kv->RTableSparseSetNumSorted(r, 1);
  EXPECT_EQ(RtableSparseInUse(view), 1);
  EXPECT_EQ(RtableSparseSorted(view), 1);
}

// ---- Element selection ----

TEST_F(RtableSlots, SelectWalksListsSetsAndSequences) {
  DAG list = Value("[a, b, c]");
  EXPECT_EQ(Print(kv->KovraSelect(list, 2, nullptr)), "b");
  K_INT none[1] = {0};
  EXPECT_EQ(kv->KovraSelect(list, 0, none), list);
  DAG seq = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(seq, 1) = naminstall("p");
  DagOp(seq, 2) = naminstall("q");
  DagOp(seq, 3) = naminstall("r");
  EXPECT_EQ(Print(kv->KovraSelect(seq, 3, nullptr)), "r");
  K_INT two[2] = {2, 1};
  EXPECT_EQ(Print(kv->KovraSelect(Value("[[1, 2], [3, 4]]"), 2, two)), "3");
  EXPECT_EQ(Print(kv->KovraSelect(Value("{7}"), 1, nullptr)), "7");
  // A table met as an element ends the walk.
  DAG t = Value("table([1 = 5])");
  DAG holder = Simplify(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), t)), 1, CurrentThreadState());
  K_INT deep[2] = {1, 1};
  const std::vector<std::function<void()>> refused = {
      [&] { kv->KovraSelect(list, 4, nullptr); }, [&] { kv->KovraSelect(list, 0, nullptr); },
      [&] { kv->KovraSelect(list, -1, nullptr); }, [&] { kv->KovraSelect(Value("x + y"), 1, nullptr); },
      [&] { kv->KovraSelect(holder, 2, deep); }};
  for (const auto &call : refused) EXPECT_EQ(Raised(call), "non-indexable variable, or index out of range");
}

TEST_F(RtableSlots, SelectFromTablesAndRtablesTakesOneSubscript) {
  DAG t = Value("table([1 = 5, (2, 3) = 6])");
  EXPECT_EQ(Print(kv->KovraSelect(t, 1, nullptr)), "5");
  K_INT pair[2] = {2, 3};
  EXPECT_EQ(Print(kv->KovraSelect(t, 2, pair)), "6");
  EXPECT_EQ(kv->KovraSelect(t, 4, nullptr), nullptr);
  DAG name = naminstall("rtslot_table");
  AssignFromKernel(name, Rt("rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]])"), CurrentThreadState());
  EXPECT_EQ(Print(kv->KovraSelect(name, 2, pair)), "6");
  // A negative count is no subscript of any object.
  for (DAG x : {t, name, Value("[1, 2]")})
    EXPECT_EQ(Raised([&] { kv->KovraSelect(x, -1, pair); }), "non-indexable variable, or index out of range");
}

TEST_F(RtableSlots, ElementsAsObjectsAndMachineValues) {
  DAG r = Rt("rtable(1..3, [1, -2, 3], datatype = integer[1])");
  K_INT i2[1] = {2};
  RtableDatum d = kv->RTableSelect(r, i2);
  EXPECT_EQ(d.int8, -2);
  EXPECT_EQ(Print(kv->RTableSelectAlgeb(r, i2)), "-2");
  EXPECT_EQ(Raised([&] { kv->StoreRtableDatum(r, ImmediateInt(300)); }), "unable to store '300' when datatype=integer[1]");
  RtableDatum v{};
  v.int8 = 42;
  RtableDatum stored = kv->RTableAssign(r, i2, v);
  EXPECT_EQ(stored.int8, 42);
  EXPECT_EQ(static_cast<int8_t *>(RtableData(r))[1], 42);
  DAG zero = Rt("rtable()");
  for (auto call : std::vector<std::function<void()>>{[&] { kv->RTableSelectAlgeb(zero, nullptr); },
                                                      [&] { kv->RTableSelect(r, nullptr); },
                                                      [&] { kv->RTableAssign(r, nullptr, v); },
                                                      [&] { kv->RTableSelectAlgeb(Value("[1]"), i2); }})
    EXPECT_EQ(Raised(call), "rtable argument required");
  K_INT far[1] = {4};
  EXPECT_EQ(Raised([&] { kv->RTableSelectAlgeb(r, far); }), "Array index out of range");
  DAG ro = Rt("rtable(1..2, [1, 2], readonly)");
  EXPECT_EQ(Raised([&] { kv->RTableAssign(ro, i2, RtableDatum{ImmediateInt(5)}); }),
            "cannot assign to a read-only Array");
  // Each datatype code made an object.
  DAG any = Rt("rtable(1..2)");
  struct Case {
    int code;
    RtableDatum v;
    const char *text;
  };
  RtableDatum cx{};
  cx.complexf64 = {1.5, -2};
  RtableDatum pair{};
  pair.dagpair[0] = ImmediateInt(1);
  pair.dagpair[1] = ImmediateInt(2);
  RtableDatum f32{};
  f32.float32 = 0.5f;
  RtableDatum i64{};
  i64.int64 = INT64_MIN;
  const Case cases[] = {{0, RtableDatum{naminstall("x")}, "x"}, {1, pair, "1+2*I"}, {5, i64, "-9223372036854775808"},
                        {7, cx, "1.5-2.*I"},       {8, f32, ".5"}};
  for (const Case &c : cases) EXPECT_EQ(Print(kv->MakeDagFromDatum(c.v, c.code, any)), c.text) << c.code;
  EXPECT_EQ(kv->MakeDagFromDatum(cx, 9, any), nullptr);
  // Doubles for an rtable of software floats stay software floats.
  RtableDatum half{};
  half.float64 = 0.5;
  ASSERT_TRUE(UseHardwareFloatsInEffect(CurrentThreadState()));
  const struct {
    const char *rtable;
    DagTypeId made;
  } floats[] = {{"rtable(1..2)", HFLOAT},
                {"rtable(1..2, datatype = float[8])", HFLOAT},
                {"rtable(1..2, datatype = sfloat)", FLOAT},
                {"rtable(1..2, datatype = complex(sfloat))", FLOAT}};
  for (const auto &c : floats) {
    DAG target = Rt(c.rtable);
    EXPECT_TRUE(IsType(kv->MakeDagFromDatum(half, RTABLE_FLOAT64, target), c.made)) << c.rtable;
    DAG z = kv->MakeDagFromDatum(cx, RTABLE_COMPLEX, target);
    ASSERT_TRUE(IsType(z, COMPLEX)) << c.rtable;
    EXPECT_TRUE(IsType(DagOp(z, 1), c.made) && IsType(DagOp(z, 2), c.made)) << c.rtable;
  }
  EXPECT_EQ(kv->MakeDagFromDatum(cx, -1, any), nullptr);
}

TEST_F(RtableSlots, RealAndImaginaryPartsOfFloatsAndNames) {
  DAG f = naminstall("rtslot_float");
  AssignFromKernel(f, Value("2.5"), CurrentThreadState());
  EXPECT_EQ(Print(kv->KovraSelectRealPart(f)), "2.5");
  EXPECT_EQ(Print(kv->KovraSelectImaginaryPart(f)), "0.");
  DAG z = naminstall("rtslot_complex");
  AssignFromKernel(z, Cx(3, 4), CurrentThreadState());
  EXPECT_EQ(Print(kv->KovraSelectRealPart(z)), "3");
  EXPECT_EQ(Print(kv->KovraSelectImaginaryPart(z)), "4");
  DAG cf = Simplify(new3(DagTypeBits(COMPLEX), Value("1.5"), Value("-2.5")), 1, CurrentThreadState());
  EXPECT_EQ(Print(kv->KovraSelectImaginaryPart(cf)), "-2.5");
}

TEST_F(RtableSlots, UniqueAnswersTheSharedCopy) {
  DAG a = InstallByType("rtslot text", DagTypeBits(STRING));
  DAG fresh = NewTypedDagFromWords(a, DagTypeBits(STRING), DagLength(a));
  ASSERT_NE(fresh, a);
  EXPECT_EQ(kv->KovraUnique(fresh), a);
  DAG sum = Value("x + 2");
  DAG fresh_sum = newl2(5, DagTypeBits(SUM));
  DagOp(fresh_sum, 1) = naminstall("x");
  DagOp(fresh_sum, 2) = ImmediateInt(1);
  DagOp(fresh_sum, 3) = ImmediateInt(1);
  DagOp(fresh_sum, 4) = ImmediateInt(2);
  EXPECT_EQ(kv->KovraUnique(fresh_sum), sum);
  EXPECT_EQ(kv->KovraUnique(ImmediateInt(5)), ImmediateInt(5));
  EXPECT_EQ(kv->KovraUnique(nullptr), nullptr);
}

TEST_F(RtableSlots, AccessorsAndLocatorsAreTheModels) {
  DAG m = Rt("rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]])");
  RtableAccessor fetchIJ = nullptr, storeIJ = nullptr, fetchSeq = nullptr;
  kv->SelectRtableFetchIJ(m, &fetchIJ);
  kv->SelectRtableStoreIJ(m, &storeIJ);
  kv->SelectRtableFetchSeq(m, &fetchSeq);
  EXPECT_EQ(Print(reinterpret_cast<RtableFetchIJAccessor>(fetchIJ)(m, 2, 3)), "6");
  reinterpret_cast<RtableStoreIJAccessor>(storeIJ)(m, 1, 1, ImmediateInt(9));
  EXPECT_EQ(Print(reinterpret_cast<RtableFetchSeqAccessor>(fetchSeq)(m, Indices({1, 1}))), "9");
  RtableAccessor fetchI = nullptr, storeI = nullptr, storeSeq = nullptr;
  DAG v = Rt("rtable(1..3, [7, 8, 9])");
  kv->SelectRtableFetchI(v, &fetchI);
  kv->SelectRtableStoreI(v, &storeI);
  kv->SelectRtableStoreSeq(v, &storeSeq);
  reinterpret_cast<RtableStoreSeqAccessor>(storeSeq)(v, Indices({2}), ImmediateInt(0));
  reinterpret_cast<RtableStoreIAccessor>(storeI)(v, 3, ImmediateInt(1));
  EXPECT_EQ(Print(reinterpret_cast<RtableFetchIAccessor>(fetchI)(v, 2)), "0");
  EXPECT_EQ(Print(reinterpret_cast<RtableFetchIAccessor>(fetchI)(v, 3)), "1");
  // Locators: the position in the element data, none with indexing functions.
  RtableLocator locate = nullptr;
  ASSERT_TRUE(kv->SelectRtableLocate(m, &locate));
  EXPECT_EQ(locate(m, Indices({2, 3})), 5);
  RtableLocator untouched = reinterpret_cast<RtableLocator>(&PopDAGArea);
  EXPECT_FALSE(kv->SelectRtableLocate(Rt("rtable(symmetric, 1..2, 1..2)"), &untouched));
  EXPECT_EQ(reinterpret_cast<void *>(untouched), reinterpret_cast<void *>(&PopDAGArea));
  EXPECT_FALSE(kv->SelectRtableLocate(Rt("rtable(1..2, storage = sparse)"), &untouched));
  EXPECT_EQ(reinterpret_cast<void *>(untouched), reinterpret_cast<void *>(&PopDAGArea));
}

}  // namespace
