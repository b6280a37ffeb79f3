// The whole-rtable zero test and the two nonzero counts against a plain
// model (what was stored where, zero or not) over random rtables of every
// datatype and storage; the cases where the two counts part; the kernel's
// zero test of an rtable value.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "builtins/builtins.h"
#include "element_walk_support.h"
#include "rtable/bulk/zero_tests.h"

using namespace walk_test;

namespace {

class ZeroTests : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override { ASSERT_EQ(eval_test::RunStatements("zeroName := 0:").code, 0); }
  void TearDown() override { eval_test::RunStatements("zeroName := 'zeroName':"); }
};

// A zero the datatype holds, in one of its spellings; for datatype anything
// also a name whose value is 0 (zero only when names are looked up).
struct Zero {
  std::string text;
  bool numeric;  // zero without looking names up
};
Zero RandomZero(const Datatype &t, std::mt19937_64 &random) {
  switch (t.code) {
    case RTABLE_DAG:
      if (t.expression != nullptr) return {random() % 2 ? "0." : "-0.", true};
      switch (random() % 4) {
        case 0: return {"0", true};
        case 1: return {"-0.", true};
        case 2: return {"0. + 0. I", true};
        default: return {"zeroName", false};
      }
    case RTABLE_FLOAT64: case RTABLE_FLOAT32: return {random() % 2 ? "0." : "-0.", true};
    case RTABLE_CXDAG: case RTABLE_COMPLEX: return {random() % 2 ? "0" : "-0. + 0. I", true};
    default: return {"0", true};
  }
}

// A NaN is never zero.
bool HoldsNaN(const Datatype &t) {
  return t.code == RTABLE_FLOAT64 || t.code == RTABLE_FLOAT32 || (t.code == RTABLE_DAG && t.expression != nullptr);
}

struct Model {
  int64_t nonZero = 0;         // names looked up
  int64_t numericNonZero = 0;  // names as they are
};

// Stores random values, zeros among them, at the places the storage keeps
// (a random part of them for sparse storage) and counts what was stored.
Model FillWithZeros(DAG r, const Datatype &t, std::mt19937_64 &random, int zeroPercent) {
  bool sparse = IsSparseStorageCode(RtableStorageCodeOf(r));
  auto tuples = sparse ? Tuples(r, ForEachSparseIndex) : Tuples(r, ForEachStoredIndex);
  std::shuffle(tuples.begin(), tuples.end(), random);
  if (sparse) tuples.resize(tuples.size() / 2 + 1);
  std::map<std::vector<int64_t>, std::pair<bool, bool>> last;  // (zero, numeric zero)
  for (const auto &tuple : tuples) {
    std::string text;
    bool zero = (int)(random() % 100) < zeroPercent, numeric = zero;
    if (zero) {
      Zero z = RandomZero(t, random);
      text = z.text;
      numeric = z.numeric;
    } else if (HoldsNaN(t) && random() % 8 == 0) {
      text = "Float(undefined)";
    } else {
      text = RandomValueText(t, random);
    }
    // The name itself, not its value.
    DAG value = zero && !numeric ? naminstall(text.c_str()) : ValueOf(text);
    StoreRtableSeq(r, IndexSeq(tuple), value);
    last[tuple] = {zero, numeric};
  }
  // Dense storage that was never written holds zeros.
  Model m;
  for (const auto &entry : last) {
    if (!entry.second.first) m.nonZero++;
    if (!entry.second.second) m.numericNonZero++;
  }
  return m;
}

TEST_F(ZeroTests, CountsAndTheZeroTestMatchThePlainModel) {
  std::mt19937_64 random(20261229);
  for (const Datatype &t : AllDatatypes())
    for (const Layout &l : AllLayouts())
      for (int zeroPercent : {0, 50, 90, 100}) {
        SCOPED_TRACE(std::string(t.name) + " " + l.name + " zeros " + std::to_string(zeroPercent));
        DAG r = Make(t, l);
        Model m = FillWithZeros(r, t, random, zeroPercent);
        EXPECT_EQ(CountRtableNonZeroStored(r), m.nonZero);
        EXPECT_EQ(CountRtableNumericNonZero(r), m.numericNonZero);
        EXPECT_EQ(rtable_is_zero(r), m.nonZero == 0 ? 1 : 0);
        if (RtableIsNagSparse(r)) EXPECT_TRUE(ValidNagSparse(r));
      }
}

TEST_F(ZeroTests, UnstoredPlacesNeverCount) {
  DAG v = Make(RTABLE_FLOAT64, nullptr, RTABLE_SPARSE, {1, 1000000000}, 10, 0);
  for (int64_t i : {7, 500000, 999999999}) StoreRtableSeq(v, IndexSeq({i}), ValueOf("1.5"));
  EXPECT_EQ(CountRtableNonZeroStored(v), 3);
  EXPECT_EQ(CountRtableNumericNonZero(v), 3);
  EXPECT_EQ(rtable_is_zero(v), 0);
  DAG empty = Make(RTABLE_DAG, nullptr, RTABLE_SPARSE, {1, 1000000000}, 10, 0);
  EXPECT_EQ(CountRtableNonZeroStored(empty), 0);
  EXPECT_EQ(rtable_is_zero(empty), 1);
}

TEST_F(ZeroTests, FloatZerosAndNaNs) {
  DAG v = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 5});
  const char *values[] = {"Float(undefined)", "0.", "-0.", "1.0", "2.0"};
  for (int i = 0; i < 5; i++) StoreRtableSeq(v, IndexSeq({i + 1}), ValueOf(values[i]));
  EXPECT_EQ(CountRtableNonZeroStored(v), 3);
  EXPECT_EQ(CountRtableNumericNonZero(v), 3);
  DAG z = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 3});
  StoreRtableSeq(z, IndexSeq({2}), ValueOf("-0."));
  EXPECT_EQ(rtable_is_zero(z), 1);
  StoreRtableSeq(z, IndexSeq({3}), ValueOf("Float(undefined)"));
  EXPECT_EQ(rtable_is_zero(z), 0);
}

TEST_F(ZeroTests, OnlyTheFirstCountLooksNamesUp) {
  DAG a = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 1});
  StoreRtableSeq(a, IndexSeq({1}), naminstall("zeroName"));
  EXPECT_EQ(CountRtableNonZeroStored(a), 0);
  EXPECT_EQ(CountRtableNumericNonZero(a), 1);
  EXPECT_EQ(rtable_is_zero(a), 1);
  StoreRtableSeq(a, IndexSeq({1}), naminstall("unassignedHere"));
  EXPECT_EQ(CountRtableNonZeroStored(a), 1);
  EXPECT_EQ(rtable_is_zero(a), 0);
}

// Indexing functions play no part in the counts: an identity Matrix over
// empty storage stores nothing.
TEST_F(ZeroTests, CountsReadTheStorageAlone) {
  DAG m = Evaluated("rtable(identity, 1..3, 1..3, subtype = Matrix)");
  EXPECT_EQ(CountRtableNonZeroStored(m), 0);
  EXPECT_EQ(rtable_is_zero(m), 0);
  DAG s = Evaluated("rtable(symmetric, 1..2, 1..2, [[0, 4], [4, 0]], subtype = Matrix)");
  EXPECT_EQ(rtable_is_zero(s), 0);
}

TEST_F(ZeroTests, TheKernelZeroTestAsksTheRtable) {
  EXPECT_TRUE(TestZero(Evaluated("rtable(1..3, [0, 0., -0.])")));
  EXPECT_FALSE(TestZero(Evaluated("rtable(1..3, [0, 0., x])")));
  EXPECT_TRUE(TestZero(Evaluated("rtable(zero, 1..2, 1..2, subtype = Matrix)")));
  EXPECT_FALSE(TestZero(Evaluated("rtable(identity, 1..2, 1..2, subtype = Matrix)")));
  EXPECT_TRUE(TestZero(Evaluated("rtable(scalar[0], 1..2, 1..2, subtype = Matrix)")));
}

}  // namespace
