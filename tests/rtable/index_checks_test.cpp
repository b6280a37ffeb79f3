// The index checks of rtable index sequences (their errors and their quiet
// answers) and the translation of flat positions for each storage code.
#include "rtable/index_checks.h"

#include <gtest/gtest.h>

#include <vector>

#include "numbers/numbers.h"
#include "stack_rtable.h"

namespace {

using namespace rtable_test;

const Layout kMatrix3x3 = {{{1, 3}, {1, 3}}, RTABLE_RECT, false, 0, 0, RTABLE_MATRIX};
const Layout kArray2x3 = {{{-1, 0}, {2, 4}}, RTABLE_RECT};

enum Check { kCheck, kCheckInteger, kValid, kInBounds };

struct CheckCase {
  const char *what;
  Layout layout;
  Check check;
  std::vector<DAG> (*indices)();
  const char *error;  // "" when none
  bool answer;        // for the checks that answer
};

std::vector<DAG> I(std::initializer_list<int64_t> v) {
  std::vector<DAG> out;
  for (int64_t x : v) out.push_back(ImmediateInt(x));
  return out;
}
DAG Huge() { return NewIntegerOfMagnitude((unsigned __int128)1 << 70, false); }
DAG HugeWrapping() { return NewIntegerOfMagnitude(((unsigned __int128)1 << 64) + 2, false); }

const CheckCase kCases[] = {
    {"rank mismatch", kMatrix3x3, kCheck, [] { return I({1, 2, 3}); }, "number of indices does not match rank", false},
    {"too few", kMatrix3x3, kCheck, [] { return I({1}); }, "number of indices does not match rank", false},
    {"a name", kMatrix3x3, kCheck, [] { return std::vector<DAG>{ImmediateInt(1), naminstall("x")}; },
     "integer indices required for Matrix", false},
    {"a name in front is found after the bound of the last", kMatrix3x3, kCheck,
     [] { return std::vector<DAG>{naminstall("x"), ImmediateInt(4)}; }, "Matrix index out of range", false},
    {"above", kMatrix3x3, kCheck, [] { return I({4, 1}); }, "Matrix index out of range", false},
    {"below", kMatrix3x3, kCheck, [] { return I({1, 0}); }, "Matrix index out of range", false},
    {"at the bounds", kMatrix3x3, kCheck, [] { return I({3, 1}); }, "", false},
    {"Array bounds", kArray2x3, kCheck, [] { return I({-1, 4}); }, "", false},
    {"Array below its lower bound", kArray2x3, kCheck, [] { return I({-2, 4}); }, "Array index out of range", false},
    {"beyond 64 bits", kMatrix3x3, kCheck, [] { return std::vector<DAG>{Huge(), ImmediateInt(1)}; },
     "Matrix index out of range", false},
    {"a big integer above the bounds", kMatrix3x3, kCheck,
     [] { return std::vector<DAG>{ImmediateInt(1), NewInteger(kMaxImmediate + 1)}; }, "Matrix index out of range", false},

    {"integer check inside", kMatrix3x3, kCheckInteger, [] { return I({3, 3}); }, "", true},
    {"integer check outside", kMatrix3x3, kCheckInteger, [] { return I({3, 4}); }, "", false},
    {"integer check outside first", kMatrix3x3, kCheckInteger, [] { return I({0, 3}); }, "", false},
    {"integer check outside before a name", kMatrix3x3, kCheckInteger,
     [] { return std::vector<DAG>{naminstall("x"), ImmediateInt(9)}; }, "", false},
    {"integer check a float", kMatrix3x3, kCheckInteger,
     [] { return std::vector<DAG>{ImmediateInt(1), NewHFloat(2.0)}; }, "integer indices required for Matrix", false},
    {"integer check does not count", kMatrix3x3, kCheckInteger, [] { return I({2}); }, "", true},
    {"integer check beyond 64 bits wrapping into range", kMatrix3x3, kCheckInteger,
     [] { return std::vector<DAG>{HugeWrapping(), ImmediateInt(1)}; }, "", false},

    {"valid", kMatrix3x3, kValid, [] { return I({1, 2}); }, "", true},
    {"valid rank", kMatrix3x3, kValid, [] { return I({1, 2, 1}); }, "", false},
    {"valid a float", kMatrix3x3, kValid, [] { return std::vector<DAG>{ImmediateInt(1), NewHFloat(2.0)}; }, "",
     false},
    {"valid a name", kMatrix3x3, kValid, [] { return std::vector<DAG>{naminstall("x"), ImmediateInt(2)}; }, "", false},
    {"valid below", kArray2x3, kValid, [] { return I({-1, 1}); }, "", false},
    {"valid Array", kArray2x3, kValid, [] { return I({0, 2}); }, "", true},
    {"valid beyond 64 bits", kMatrix3x3, kValid, [] { return std::vector<DAG>{ImmediateInt(1), Huge()}; }, "", false},

    {"in bounds", kArray2x3, kInBounds, [] { return I({0, 4}); }, "", true},
    {"in bounds above", kArray2x3, kInBounds, [] { return I({1, 4}); }, "", false},
    {"in bounds second above", kArray2x3, kInBounds, [] { return I({0, 5}); }, "", false},
    {"in bounds beyond 64 bits", kArray2x3, kInBounds, [] { return std::vector<DAG>{HugeWrapping(), ImmediateInt(2)}; },
     "", false},
};

TEST(IndexChecks, CasesOfEachCheck) {
  for (const CheckCase &c : kCases) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    DAG s = Seq(c.indices());
    bool answer = false;
    std::string error = ErrorOf([&] {
      switch (c.check) {
        case kCheck: CheckRtableIndices(t.get(), s); break;
        case kCheckInteger: answer = CheckRtableIndicesInteger(t.get(), s); break;
        case kValid: answer = IsValidRtableIndex(t.get(), s); break;
        case kInBounds: answer = IsIndexInRtableBounds(t.get(), s); break;
      }
    });
    EXPECT_EQ(error, c.error);
    if (c.check != kCheck && error.empty()) {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

TEST(IndexChecks, ValidIndexIsQuietAboutWhatIsNotASequence) {
  StackRtable t;
  Build(t, kMatrix3x3);
  DAG list = new2(DagTypeBits(LIST), IntSeq({1, 2}));
  EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(IsValidRtableIndex(t.get(), list)); }), "");
  EXPECT_FALSE(IsValidRtableIndex(t.get(), ImmediateInt(1)));
  StackRtable zero;
  Build(zero, {{}, RTABLE_RECT});
  EXPECT_TRUE(IsValidRtableIndex(zero.get(), EmptyExpseq));
  EXPECT_FALSE(IsValidRtableIndex(zero.get(), IntSeq({1})));
}

struct TranslateCase {
  const char *what;
  Layout layout;
  int64_t position;
  int order, storage;
  std::vector<int64_t> index;
};

const TranslateCase kTranslations[] = {
    {"3x3 position 4 F", kMatrix3x3, 4, 0, RTABLE_RECT, {2, 2}},
    {"3x3 position 4 C", kMatrix3x3, 4, 1, RTABLE_RECT, {2, 2}},
    {"3x3 position 5 F", kMatrix3x3, 5, 0, RTABLE_RECT, {3, 2}},
    {"3x3 position 5 C", kMatrix3x3, 5, 1, RTABLE_RECT, {2, 3}},
    {"any nonzero flag is C_order", kMatrix3x3, 5, 7, RTABLE_RECT, {2, 3}},
    {"Array from 0 and -1", {{{0, 2}, {-1, 3}}, RTABLE_RECT}, 0, 0, RTABLE_RECT, {1, 1}},
    {"Array from 0 and -1 last", {{{0, 2}, {-1, 3}}, RTABLE_RECT}, 14, 0, RTABLE_RECT, {3, 5}},
    {"2x3x4 F", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT}, 1, 0, RTABLE_RECT, {2, 1, 1}},
    {"2x3x4 C", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT}, 12, 1, RTABLE_RECT, {2, 1, 1}},
    {"0-D rect", {{}, RTABLE_RECT}, 0, 0, RTABLE_RECT, {}},
    {"4x4 upper F 8", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 8, 0, RTABLE_UPPTRI, {3, 4}},
    {"4x4 upper C 8", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 8, 1, RTABLE_UPPTRI, {3, 4}},
    {"4x4 upper C 4", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 4, 1, RTABLE_UPPTRI, {2, 2}},
    {"2x4 upper F 6", {{{1, 2}, {1, 4}}, RTABLE_UPPTRI}, 6, 0, RTABLE_UPPTRI, {2, 4}},
    {"4x2 lower C 6", {{{1, 4}, {1, 2}}, RTABLE_LOWTRI}, 6, 1, RTABLE_LOWTRI, {4, 2}},
    {"3x3 strict upper F 0", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIMINUS}, 0, 0, RTABLE_UPPTRIMINUS, {1, 2}},
    {"3x3 strict lower C 0", {{{1, 3}, {1, 3}}, RTABLE_LOWTRIMINUS}, 0, 1, RTABLE_LOWTRIMINUS, {2, 1}},
    {"diagonal 2", {{{1, 4}, {1, 4}}, RTABLE_DIAG}, 2, 0, RTABLE_DIAG, {3, 3}},
    {"diagonal 2 of 3-D", {{{1, 4}, {1, 4}, {1, 4}}, RTABLE_DIAG}, 2, 1, RTABLE_DIAG, {3, 3, 3}},
    {"scalar", {{{2, 4}, {-1, 3}}, RTABLE_SCALAR}, 0, 0, RTABLE_SCALAR, {2, -1}},
    {"scalar any position", {{{2, 4}, {-1, 3}}, RTABLE_SCALAR}, 9, 1, RTABLE_SCALAR, {2, -1}},
    {"code of the call, not of the record", kMatrix3x3, 2, 0, RTABLE_DIAG, {3, 3}},
    // Only rectangular storage divides by the extents: an empty dimension
    // leaves the others their answer.
    {"scalar over an empty dimension", {{{1, 3}, {1, 0}}, RTABLE_SCALAR}, 0, 0, RTABLE_SCALAR, {1, 1}},
    {"diagonal over an empty dimension", {{{1, 3}, {1, 0}}, RTABLE_DIAG}, 1, 0, RTABLE_DIAG, {2, 2}},
};

TEST(VirtualIndex, DiagonalOfTheHighestRank) {
  StackRtable t;
  Bounds bounds(kRtableMaxDims, {1, 1});
  bounds[0] = {1, 3};
  Build(t, {bounds, RTABLE_DIAG});
  DAG s = nullptr;
  ASSERT_EQ(ErrorOf([&] { s = TranslateVirtualIndex(t.get(), 0, 0, RTABLE_DIAG); }), "");
  EXPECT_EQ(Values(s), std::vector<int64_t>(kRtableMaxDims, 1));
}

TEST(VirtualIndex, TranslationsOfEachStorage) {
  for (const TranslateCase &c : kTranslations) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    DAG s = nullptr;
    ASSERT_EQ(ErrorOf([&] { s = TranslateVirtualIndex(t.get(), c.position, c.order, c.storage); }), "");
    ASSERT_TRUE(IsType(s, EXPSEQ));
    EXPECT_EQ(Values(s), c.index);
  }
}

TEST(VirtualIndex, RefusesStoragesWithoutFlatPositionsAndUnaddressableSpaces) {
  struct Refusal {
    const char *what;
    Layout layout;
    int storage;
  } refusals[] = {
      {"sparse", kMatrix3x3, RTABLE_SPARSE},
      {"empty", kMatrix3x3, RTABLE_EMPTY},
      {"band", kMatrix3x3, RTABLE_BAND},
      {"second sparse", kMatrix3x3, RTABLE_SPARSE_SECOND},
      {"no such code", kMatrix3x3, 13},
      {"beyond 64 bits", {{{1, int64_t(1) << 40}, {1, int64_t(1) << 40}}, RTABLE_RECT}, RTABLE_RECT},
      {"beyond 64 bits, diagonal", {{{1, int64_t(1) << 40}, {1, int64_t(1) << 40}}, RTABLE_DIAG}, RTABLE_DIAG},
      {"empty index space", {{{1, 3}, {1, 0}}, RTABLE_RECT}, RTABLE_RECT},
      {"triangular of three dimensions", {{{1, 2}, {1, 2}, {1, 2}}, RTABLE_UPPTRI}, RTABLE_UPPTRI},
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    EXPECT_EQ(ErrorOf([&] { TranslateVirtualIndex(t.get(), 0, 0, c.storage); }), "unable to translate virtual index");
  }
}

}  // namespace
