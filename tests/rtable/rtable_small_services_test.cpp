// The datatype tables over every pair of codes, the settings an rtable
// initializer hands on, simplified floats in stored values, and the copy of
// an rtable into a table in index order.
#include <gtest/gtest.h>

#include "rtable/rtable_small_services.h"
#include "rtable_model_support.h"

namespace {

using namespace rtable_test;
using builtin_test::Args;
using builtin_test::Call;

class RtableSmallServices : public builtin_test::BuiltinTest {};

constexpr int kRtable = 413;

TEST_F(RtableSmallServices, CanHoldOverEveryPair) {
  // Row t: the codes 0..8 that t holds.
  const char *kHeld[] = {"111111111", "011111111", "001000000", "001100000", "001110000",
                         "001111000", "001110101", "001110111", "001100001"};
  for (int t = 0; t <= 8; t++)
    for (int s = 0; s <= 8; s++) EXPECT_EQ(CanHoldRtableDatatype(t, s), kHeld[t][s] == '1') << t << " " << s;
  EXPECT_FALSE(CanHoldRtableDatatype(9, 2));
  EXPECT_FALSE(CanHoldRtableDatatype(-1, 2));
}

TEST_F(RtableSmallServices, CombineOverEveryPairIsNotSymmetric) {
  // Row c: the result for other = 0..8.
  const int kCombined[9][9] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8},
      {0, 1, 3, 3, 4, 5, 6, 7, 8}, {0, 1, 4, 4, 4, 5, 6, 7, 6}, {0, 1, 5, 5, 5, 5, 0, 0, 0},
      {0, 1, 6, 6, 6, 0, 6, 7, 6}, {0, 1, 7, 7, 7, 0, 7, 7, 7}, {0, 1, 8, 8, 0, 0, 6, 7, 8}};
  for (int c = 0; c <= 8; c++)
    for (int o = 0; o <= 8; o++) EXPECT_EQ(CombineRtableDatatypes(c, o), kCombined[c][o]) << c << " " << o;
  EXPECT_EQ(CombineRtableDatatypes(4, 8), 6);
  EXPECT_EQ(CombineRtableDatatypes(8, 4), 0);
  EXPECT_EQ(CombineRtableDatatypes(9, 2), 0);
}

TEST_F(RtableSmallServices, InheritTakesTheKindAndSparseWithoutQualifier) {
  DAG rect = Call(kRtable, Args("1..2, 1..2, subtype = Matrix, datatype = float[8], order = C_order"));
  RtableSettings s = DefaultSettings();
  s.storage = RTABLE_BAND;
  s.storageParam1 = 3;
  s.readOnly = 1;
  InheritRtableSettings(&s, rect);
  EXPECT_EQ(s.datatypeCode, RTABLE_FLOAT64);
  EXPECT_EQ(s.subtype, RTABLE_MATRIX);
  EXPECT_EQ(s.order, RTABLE_C);
  EXPECT_EQ(s.storage, RTABLE_BAND);
  EXPECT_EQ(s.storageParam1, 3);
  EXPECT_EQ(s.readOnly, 1);
  DAG sparse = Call(kRtable, Args("1..2, 1..2, subtype = Matrix, storage = sparse[upper], datatype = float[8]"));
  InheritRtableSettings(&s, sparse);
  EXPECT_EQ(s.storage, RTABLE_SPARSE);
  EXPECT_EQ(s.storageParam1, -1);
  EXPECT_EQ(s.storageParam2, 0);
}

TEST_F(RtableSmallServices, CopyIntoTableInsertsInIndexOrder) {
  DAG m = Call(kRtable, Args("1..2, 1..2, [[a, b], [c, d]], subtype = Matrix"));
  DAG t = CopyRtableIntoTable(nullptr, m);
  ASSERT_TRUE(IsType(t, TABLE));
  std::string keys;
  TableIterator it;
  ASSERT_TRUE(StartTableIteration(DagOp(t, 3), &it));
  int count = 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) count++;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Print((DAG)TableSearch(DagOp(t, 3), (Word)Parse("(2, 1)"))[1]), "c");
  DAG v = Call(kRtable, Args("1..3, [x, y, z]"));
  DAG u = CopyRtableIntoTable(nullptr, v);
  EXPECT_EQ(Print((DAG)TableSearch(DagOp(u, 3), (Word)ImmediateInt(3))[1]), "z");
  // An empty dimension contributes no entries.
  DAG e = CopyRtableIntoTable(nullptr, Call(kRtable, Args("1..2, 3..2")));
  EXPECT_EQ(TableCount(DagOp(e, 3)), 0);
}

TEST_F(RtableSmallServices, SimplifyStoredFloatsLeavesOtherValuesAlone) {
  EXPECT_EQ(SimplifyStoredFloats(ImmediateInt(3)), ImmediateInt(3));
  DAG x = naminstall("x");
  EXPECT_EQ(SimplifyStoredFloats(x), x);
  DAG shared = Parse("2.5");
  EXPECT_EQ(SimplifyStoredFloats(shared), shared);
  // An unsimplified float inside a sequence becomes the shared copy, in place.
  DAG copy = ShallowCopyDag(shared);
  copy[0] &= ~kSimplifiedBit;
  DAG seq = new3(DagTypeBits(EXPSEQ), x, copy);
  EXPECT_EQ(SimplifyStoredFloats(seq), seq);
  EXPECT_EQ(DagOp(seq, 2), shared);
  EXPECT_EQ(DagOp(seq, 1), x);
}

TEST_F(RtableSmallServices, DescribeForPrintListsWhatDiffersFromTheDefaults) {
  EXPECT_EQ(Print(DescribeRtableForPrint(Call(kRtable, Args("1..2")))), "NULL");
  EXPECT_EQ(Print(DescribeRtableForPrint(Call(kRtable, Args("1..2, datatype = integer, readonly, attributes = [a]")))),
            "datatype = integer, readonly, attributes = [a]");
  EXPECT_EQ(Print(DescribeRtableForPrint(
                Call(kRtable, Args("symmetric, 1..2, 1..2, subtype = Matrix, datatype = float[8], order = C_order")))),
            "datatype = float[8], storage = triangular[upper], order = C_order, shape = [symmetric]");
  EXPECT_EQ(Print(DescribeRtableForPrint(Call(kRtable, Args("symmetric, 1..2, 1..2")))), "storage = triangular[upper]");
}

TEST_F(RtableSmallServices, SimplifyStoredFloatsReplacesANamesValue) {
  DAG x = naminstall("rtable_test_stored");
  DAG copy = ShallowCopyDag(Parse("1.25"));
  copy[0] &= ~kSimplifiedBit;
  PublishNameValue(x, copy);
  EXPECT_EQ(SimplifyStoredFloats(x), x);
  EXPECT_EQ(GetNameValue(x), Parse("1.25"));
  PublishNameValue(x, nullptr);
}

// The element words of an rtable whose floats are to be made the shared
// copies: where its data keeps the values, one word per sfloat value and two
// per complex(sfloat) value.
TEST_F(RtableSmallServices, SimplifyStoredFloatsReachesEveryStoredValue) {
  struct Case {
    const char *datatype;
    bool sparse;
    bool simplified;  // whether the value becomes the shared copy
  };
  const Case cases[] = {
      {"datatype = sfloat", false, true},          {"datatype = complex(sfloat)", false, true},
      {"datatype = sfloat", true, true},           {"datatype = complex(sfloat)", true, true},
      {"datatype = anything", false, false},
  };
  DAG shared = Parse("1.5");
  for (const Case &c : cases) {
    RtableSettings s = DefaultSettings();
    ASSERT_EQ(ParseRtableOptions(Value(c.datatype), &s), 1);
    if (c.sparse) {
      ASSERT_EQ(ParseRtableOptions(Value("storage = sparse"), &s), 1);
      s.storageParam1 = 4;
    }
    s.numDims = 1;
    int64_t bounds[2] = {1, 4};
    DAG r = CreateRtable(&s, nullptr, bounds, 0);
    ASSERT_EQ(RtableIsNagSparse(r), c.sparse);
    // NAG-sparse values follow the index vectors: one entry, at index 2.
    DAG *words = static_cast<DAG *>(RtableData(r));
    if (c.sparse) {
      reinterpret_cast<int64_t *>(words)[0] = 2;
      SetRtableRingWord(r, DagLength(r) - 2, 1);
      words += RtableStorageSize(r);
    }
    DAG copy = ShallowCopyDag(shared);
    copy[0] &= ~kSimplifiedBit;
    words[0] = copy;
    EXPECT_EQ(SimplifyStoredFloats(r), r) << c.datatype << " sparse " << c.sparse;
    EXPECT_EQ(words[0] == shared, c.simplified) << c.datatype << " sparse " << c.sparse;
  }
}

}  // namespace
