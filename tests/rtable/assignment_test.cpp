// Indexed assignment into rtables made with CreateRtable: the bracket form
// within the bounds, the call form by places with growth, the multi-position
// and flat forms, growth in place and element removal, with their messages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_assign.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::DefaultSettings;
using rtable_test::Value;

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

struct Shape {
  const char *datatype = "anything";
  int subtype = RTABLE_ARRAY;
  Bounds bounds;
  bool cOrder = false;
  int mode = 0;
  const char *attributes = nullptr;
};

// The rtable with elements given by storage position.
DAG Make(const Shape &shape, const std::vector<std::string> &elements = {}) {
  RtableSettings s = DefaultSettings();
  EXPECT_EQ(ParseRtableOptions(Value(std::string("datatype = ") + shape.datatype), &s), 1);
  s.subtype = shape.subtype;
  s.order = shape.cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.numDims = (int)shape.bounds.size();
  if (shape.attributes) s.attributes = Value(shape.attributes);
  int64_t b[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < shape.bounds.size(); k++) b[2 * k] = shape.bounds[k].first, b[2 * k + 1] = shape.bounds[k].second;
  DAG A = CreateRtable(&s, nullptr, b, shape.mode);
  for (size_t p = 0; p < elements.size(); p++) StoreRtablePos(A, (int64_t)p, Value(elements[p]));
  return A;
}

DAG Vec(std::vector<std::string> e, int subtype = RTABLE_COLUMN) {
  return Make({"anything", subtype, {{1, (int64_t)e.size()}}}, e);
}

DAG Seq(const std::vector<std::string> &texts) { return rtable_test::FreshSequence(texts); }

// "lo..hi,...: elements" with the last index fastest.
std::string Show(DAG A) {
  int d = RtableNumDims(A);
  std::string out;
  for (int k = 1; k <= d; k++)
    out += (k > 1 ? "," : "") + std::to_string(RtableLowerBound(A, k)) + ".." + std::to_string(RtableUpperBound(A, k));
  out += ":";
  std::vector<int64_t> idx((size_t)d);
  for (int k = 0; k < d; k++) idx[k] = RtableLowerBound(A, k + 1);
  if (ComputeRtableExtent(A) == 0) return out;
  for (;;) {
    DAG s = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
    for (int k = 0; k < d; k++) DagOp(s, k + 1) = NewInteger(idx[k]);
    out += " " + Print(FetchRtableSeq(A, s));
    int k = d - 1;
    while (k >= 0 && ++idx[k] > RtableUpperBound(A, k + 1)) idx[k] = RtableLowerBound(A, k + 1), k--;
    if (k < 0) break;
  }
  return out;
}

class RtableAssignment : public builtin_test::BuiltinTest {};

// ---- The call form with integers ----

TEST_F(RtableAssignment, CallFormPlacesCountFromOneAndBackFromTheEnd) {
  DAG V = Vec({"1", "2", "3", "4", "5"});
  AssignRtableIndexed(V, Seq({"-1"}), Value("x"));
  EXPECT_EQ(Show(V), "1..5: 1 2 3 4 x");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"0"}), Value("y")); }), "index out of bounds");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"-6"}), Value("y")); }), "index out of bounds");
  DAG A = Make({"anything", RTABLE_ARRAY, {{0, 4}}});
  AssignRtableIndexed(A, Seq({"1"}), Value("x"));
  EXPECT_EQ(Show(A), "0..4: x 0 0 0 0");
  DAG B = Make({"anything", RTABLE_ARRAY, {{-2, 0}, {3, 4}}});
  AssignRtableIndexed(B, Seq({"-1", "1"}), Value("y"));
  EXPECT_EQ(Show(B), "-2..0,3..4: 0 0 0 0 y 0");
}

TEST_F(RtableAssignment, CallFormGrowsWithTheFillValue) {
  DAG V = Vec({"1", "2", "3", "4", "5"});
  AssignRtableIndexed(V, Seq({"6"}), Value("a"));
  EXPECT_EQ(Show(V), "1..6: 1 2 3 4 5 a");
  AssignRtableIndexed(V, Seq({"8"}), Value("b"));
  EXPECT_EQ(Show(V), "1..8: 1 2 3 4 5 a 0 b");
  DAG F = Make({"integer[4]", RTABLE_COLUMN, {{1, 2}}, false, 0, "_fill = 7"}, {"1", "2"});
  AssignRtableIndexed(F, Seq({"4"}), Value("3"));
  EXPECT_EQ(Show(F), "1..4: 1 2 7 3");
  DAG G = Make({"anything", RTABLE_COLUMN, {{1, 1}}, false, 0, "(a = 1, _fill = w)"}, {"1"});
  ASSERT_TRUE(IsType(RtableAttributes(G), EXPSEQ));
  AssignRtableIndexed(G, Seq({"3"}), Value("3"));
  EXPECT_EQ(Show(G), "1..3: 1 w 3");
}

TEST_F(RtableAssignment, CallFormAddsDimensions) {
  DAG R = Vec({"1", "2", "3"}, RTABLE_ROW);
  AssignRtableIndexed(R, Seq({"2", "3"}), Value("x"));
  EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_MATRIX);
  EXPECT_EQ(Show(R), "1..2,1..3: 1 2 3 0 0 x");
  DAG R3 = Vec({"1", "2", "3"}, RTABLE_ROW);
  AssignRtableIndexed(R3, Seq({"2", "3", "2"}), Value("x"));
  EXPECT_EQ(RtableSubtypeCodeOf(R3), RTABLE_ARRAY);
  EXPECT_EQ(Show(R3), "1..2,1..3,1..2: 1 0 2 0 3 0 0 0 0 0 0 x");
  DAG C = Vec({"1", "2", "3"});
  AssignRtableIndexed(C, Seq({"5", "1"}), Value("x"));
  EXPECT_EQ(RtableSubtypeCodeOf(C), RTABLE_COLUMN);
  EXPECT_EQ(Show(C), "1..5: 1 2 3 0 x");
  AssignRtableIndexed(C, Seq({"1", "2"}), Value("y"));
  EXPECT_EQ(Show(C), "1..5,1..2: 1 y 2 0 3 0 0 0 x 0");
  // A row-like 1-D rtable addressed as (1, p) stays one-dimensional.
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 2}}}, {"a", "b"});
  AssignRtableIndexed(A, Seq({"1", "4"}), Value("z"));
  EXPECT_EQ(Show(A), "1..4: a b 0 z");
  DAG Zero = Make({"anything", RTABLE_ARRAY, {{0, 2}}}, {"a", "b", "c"});
  AssignRtableIndexed(Zero, Seq({"2", "1"}), Value("x"));
  EXPECT_EQ(Show(Zero), "1..2,0..2: a b c x 0 0");
  DAG Z = Make({"anything", RTABLE_ARRAY, {}}, {"q"});
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(Z, Seq({"0"}), Value("y")); }), "invalid index");
  AssignRtableIndexed(Z, Seq({"2", "3"}), Value("y"));
  EXPECT_EQ(Show(Z), "1..2,1..3: q 0 0 0 0 y");
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 2}}}, {"1", "2", "3", "4"});
  AssignRtableIndexed(M, Seq({"1", "1", "2"}), Value("w"));
  EXPECT_EQ(RtableSubtypeCodeOf(M), RTABLE_ARRAY);
  EXPECT_EQ(Show(M), "1..2,1..2,1..2: 1 w 3 0 2 0 4 0");
  DAG Four = Make({"anything", RTABLE_ARRAY, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, {"e"});
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(Four, Seq({"1", "1", "1", "1", "2"}), Value("y")); }),
            "cannot add dimensions in-place to rtables withmore than 4 dimensions");
  EXPECT_EQ(Show(Four), "1..1,1..1,1..1,1..1: e");
}

TEST_F(RtableAssignment, AFlatPlaceFollowsTheStorageOrderAndNeverGrows) {
  for (bool c : {false, true}) {
    DAG M = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 3}}, c});
    AssignRtableIndexed(M, Seq({"5"}), Value("x"));
    EXPECT_EQ(Show(M), c ? "1..2,1..3: 0 0 0 0 x 0" : "1..2,1..3: 0 0 x 0 0 0");
    EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"7"}), Value("y")); }), "index out of bounds");
    AssignRtableIndexed(M, Seq({"-1"}), Value("z"));
    EXPECT_EQ(Show(M), c ? "1..2,1..3: 0 0 0 0 x z" : "1..2,1..3: 0 0 x 0 0 z");
  }
  // A leading place beyond its dimension grows that dimension only.
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 2}, {1, 2}, {1, 2}}});
  AssignRtableIndexed(A, Seq({"3", "4"}), Value("q"));
  EXPECT_EQ(Show(A), "1..3,1..2,1..2: 0 0 0 0 0 0 0 0 0 0 0 q");
  DAG B = Make({"anything", RTABLE_ARRAY, {{1, 2}, {1, 2}, {1, 2}, {1, 1}}});
  AssignRtableIndexed(B, Seq({"3", "1", "2"}), Value("r"));
  EXPECT_EQ(Show(B), "1..3,1..2,1..2,1..1: 0 0 0 0 0 0 0 0 0 r 0 0");
}

TEST_F(RtableAssignment, CallFormRefusals) {
  DAG V = Vec({"1", "2"});
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"x"}), Value("1")); }), "unsupported type of index, x");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"1..n"}), Value("0")); }), "non-integer in index range");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, EmptyExpseq, Value("0")); }), "empty index in Vector assignment");
  SetRtableRingReadOnly(V);
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"1"}), Value("0")); }), "cannot assign to a read-only Vector");
  EXPECT_EQ(Raised([&] { AssignRtableRange(V, Seq({"1"}), Value("0")); }), "cannot assign to a read-only Vector");
  EXPECT_EQ(Show(V), "1..2: 1 2");
}

TEST_F(RtableAssignment, ASymbolEndsTheLiteralOnlyState) {
  DAG V = Vec({"1", "2"});
  ASSERT_TRUE(RtableIsLiteralOnly(V));
  AssignRtableIndexed(V, Seq({"1"}), Value("\"s\""));
  EXPECT_TRUE(RtableIsLiteralOnly(V));
  AssignRtableIndexed(V, Seq({"2"}), Value("x"));
  EXPECT_FALSE(RtableIsLiteralOnly(V));
}

// ---- Growth in place ----

TEST_F(RtableAssignment, GrowthReusesTheSpareCapacity) {
  DAG V = Make({"float[8]", RTABLE_COLUMN, {{1, 3}}}, {"1", "2", "3"});
  ASSERT_EQ(RtableGrowthCapacity(V), 0);
  void *before = RtableData(V);
  AssignRtableIndexed(V, Seq({"4"}), Value("4"));
  void *rebuilt = RtableData(V);
  EXPECT_NE(rebuilt, before);
  EXPECT_GT(RtableGrowthCapacity(V), 4);
  AssignRtableIndexed(V, Seq({"5"}), Value("5"));
  EXPECT_EQ(RtableData(V), rebuilt);
  EXPECT_EQ(Show(V), "1..5: 1. 2. 3. 4. 5.");
  // A removal's freed tail is filled again when the rtable grows back.
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 3}}, false, 3}, {"a", "b", "c"});
  RemoveArrayElements(A, Value("2..3"));
  AssignRtableIndexed(A, Seq({"3"}), Value("z"));
  EXPECT_EQ(Show(A), "1..3: a 0 z");
}

TEST_F(RtableAssignment, GrowthAlongOtherDimensionsRebuilds) {
  for (bool c : {false, true}) {
    DAG M = Make({"integer[2]", RTABLE_MATRIX, {{1, 2}, {1, 3}}, c, 3}, {"1", "2", "3", "4", "5", "6"});
    std::string old = Show(M);
    void *data = RtableData(M);
    int64_t bounds[] = {1, c ? 3 : 2, 1, c ? 3 : 4};
    GrowRtableInPlace(M, bounds, 2);
    EXPECT_EQ(RtableData(M), data) << c;
    int64_t other[] = {1, 4, 1, 4};
    GrowRtableInPlace(M, other, 2);
    EXPECT_NE(RtableData(M), data) << c;
    EXPECT_EQ(Show(M), c ? "1..4,1..4: 1 2 3 0 4 5 6 0 0 0 0 0 0 0 0 0" : "1..4,1..4: 1 3 5 0 2 4 6 0 0 0 0 0 0 0 0 0")
        << old;
  }
}

TEST_F(RtableAssignment, ThreeDimensionsStillExtendIntoTheSpareCapacity) {
  DAG A = Make({"integer[1]", RTABLE_ARRAY, {{1, 2}, {1, 2}, {1, 1}}, false, 3}, {"1", "2", "3", "4"});
  ASSERT_GT(RtableGrowthCapacity(A), 4);
  void *data = RtableData(A);
  int64_t bounds[] = {1, 2, 1, 2, 1, 2};
  GrowRtableInPlace(A, bounds, 3);
  EXPECT_EQ(RtableData(A), data);
  EXPECT_EQ(Show(A), "1..2,1..2,1..2: 1 0 3 0 2 0 4 0");
}

TEST_F(RtableAssignment, ARebuildEndsTheLiteralOnlyStateOnlyForASymbolicFill) {
  struct Case {
    const char *attributes;
    bool literal;
  } cases[] = {{nullptr, true}, {"_fill = 2.5", true}, {"_fill = \"s\"", true}, {"_fill = w", false}};
  for (const Case &c : cases) {
    DAG V = Make({"anything", RTABLE_COLUMN, {{1, 2}}, false, 0, c.attributes}, {"1", "2"});
    ASSERT_TRUE(RtableIsLiteralOnly(V));
    AssignRtableIndexed(V, Seq({"4"}), Value("3"));
    EXPECT_EQ(RtableIsLiteralOnly(V), c.literal) << (c.attributes ? c.attributes : "no fill");
  }
}

TEST_F(RtableAssignment, GrowingDataFromOutsideGivesTheRingItsOwnBlock) {
  DAG V = Make({"float[8]", RTABLE_COLUMN, {{1, 2}}}, {"1", "2"});
  SetRtableFlagsWord(V, RtableFlags(V) | kRtableExternalDataBit);
  AssignRtableIndexed(V, Seq({"3"}), Value("3"));
  EXPECT_FALSE(RtableHasExternalData(V));
  EXPECT_EQ(Show(V), "1..3: 1. 2. 3.");
}

// ---- Removal ----

TEST_F(RtableAssignment, RemoveArrayElements) {
  struct Case {
    const char *index;
    int64_t lower;
    const char *want;
  } cases[] = {
      {"2..3", 1, "1..3: a d e"}, {"-1", 1, "1..4: a b c d"}, {"4..2", 1, "1..2: a e"},
      {"-1", 0, "0..3: a b c d"}, {"5", 1, "1..4: a b c d"},  {"1..-1", 1, "1..0:"},
  };
  for (const Case &c : cases) {
    DAG A = Make({"anything", RTABLE_ARRAY, {{c.lower, c.lower + 4}}}, {"a", "b", "c", "d", "e"});
    EXPECT_EQ(RemoveArrayElements(A, Value(c.index)), A);
    EXPECT_EQ(Show(A), c.want) << c.index;
    EXPECT_EQ(RtableStorageSize(A), ComputeRtableExtent(A)) << c.index;
  }
  DAG N = Make({"anything", RTABLE_ARRAY, {{-2, 2}}}, {"a", "b", "c", "d", "e"});
  RemoveArrayElements(N, Value("-1"));
  EXPECT_EQ(Show(N), "-2..1: a c d e");
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 3}}}, {"a", "b", "c"});
  struct Refusal {
    const char *index, *message;
  } refusals[] = {
      {"4", "invalid input: index out of bounds"},
      {"0", "invalid input: index out of bounds"},
      {"-4", "invalid input: index out of bounds"},
      {"1..n", "invalid input: range end points must be integers for 'index', but got 1 .. n"},
      {"x", "invalid input: expected integer or range for 'index', but got x"},
  };
  for (const Refusal &r : refusals) EXPECT_EQ(Raised([&] { RemoveArrayElements(A, Value(r.index)); }), r.message);
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 2}}});
  EXPECT_EQ(Raised([&] { RemoveArrayElements(M, Value("1")); }),
            "invalid input: elements can only be removed from a 1D Array");
  DAG D = Make({"anything", RTABLE_ARRAY, {{1, 3}}});
  SetRtableFlagsWord(D, (RtableFlags(D) & ~(kRtableStorageMask << kRtableStorageShift)) |
                            ((Word)RTABLE_EMPTY << kRtableStorageShift));
  EXPECT_EQ(Raised([&] { RemoveArrayElements(D, Value("1")); }),
            "invalid input: element removal is only implemented for Arrays with storage=rectangular dense storage");
  EXPECT_EQ(Raised([&] { ArrayToolsInterface(Seq({"1", "x", "2"}), naminstall("ArrayToolsInterface")); }),
            "invalid input: ArrayToolsInterface expects its 2nd argument, A, to be of type Array, but received x");
  EXPECT_EQ(Show(A), "1..3: a b c");
}

// ---- The bracket form ----

TEST_F(RtableAssignment, BracketFormFillsAndCopiesSelections) {
  DAG V = Vec({"1", "2", "3", "4", "5"});
  EXPECT_EQ(AssignRtableRange(V, Seq({"2..4"}), Value("0")), V);
  EXPECT_EQ(Show(V), "1..5: 1 0 0 0 5");
  AssignRtableRange(V, Seq({"2..4"}), Vec({"a", "b", "c"}));
  EXPECT_EQ(Show(V), "1..5: 1 a b c 5");
  AssignRtableRange(V, Seq({"1..5"}), Vec({"p", "q", "r"}));
  EXPECT_EQ(Show(V), "1..5: p q r 0 0");
  EXPECT_EQ(Raised([&] { AssignRtableRange(V, Seq({"1..2"}), Vec({"1", "2", "3"})); }),
            "1st Vector dimension size (1..2) is too small to fit source size (1..3)");
  AssignRtableRange(V, Seq({"-1"}), Value("z"));
  EXPECT_EQ(Show(V), "1..5: p q r 0 z");
  DAG A = Make({"anything", RTABLE_ARRAY, {{0, 4}}});
  EXPECT_EQ(Raised([&] { AssignRtableRange(A, Seq({"-1"}), Value("z")); }), "Array index out of range");
  EXPECT_EQ(Raised([&] { AssignRtableRange(A, Seq({"1", "1"}), Value("z")); }), "number of indices exceeds rank");
  AssignRtableRange(A, Seq({"[0, 2..3]"}), Value("w"));
  EXPECT_EQ(Show(A), "0..4: w 0 w w 0");
}

TEST_F(RtableAssignment, BracketFormMatchesRanks) {
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 3}, {1, 3}}});
  AssignRtableRange(M, Seq({"2", "1..3"}), Vec({"a", "b", "c"}, RTABLE_ROW));
  EXPECT_EQ(Show(M), "1..3,1..3: 0 0 0 a b c 0 0 0");
  DAG row = Make({"anything", RTABLE_MATRIX, {{1, 1}, {1, 3}}}, {"d", "e", "f"});
  AssignRtableRange(M, Seq({"3", "1..3"}), row);
  EXPECT_EQ(Show(M), "1..3,1..3: 0 0 0 a b c d e f");
  EXPECT_EQ(Raised([&] { AssignRtableRange(M, Seq({"1..3", "1..3"}), Vec({"1", "2", "3"})); }),
            "rank of left hand side does not match rank of right hand side");
  // A single-element list and a one-place range count as integers.
  AssignRtableRange(M, Seq({"[1]", "2..3"}), Vec({"g", "h"}, RTABLE_ROW));
  EXPECT_EQ(Show(M), "1..3,1..3: 0 g h a b c d e f");
  AssignRtableRange(M, Seq({"1..3", "1..1"}), Vec({"i", "j", "k"}));
  EXPECT_EQ(Show(M), "1..3,1..3: i g h j b c k e f");
  // An integer index and a leading unit dimension of the value together
  // make up the rank.
  DAG Q = Make({"anything", RTABLE_ARRAY, {{1, 2}, {1, 3}}});
  AssignRtableRange(Q, Seq({"2", "1..3"}),
                    Make({"anything", RTABLE_ARRAY, {{1, 1}, {1, 1}, {1, 3}}}, {"x", "y", "z"}));
  EXPECT_EQ(Show(Q), "1..2,1..3: 0 0 0 x y z");
  // Leading dimensions of extent 1 of the value are dropped.
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 4}}});
  AssignRtableRange(A, Seq({"2..4"}), Make({"anything", RTABLE_ARRAY, {{1, 1}, {1, 3}}}, {"x", "y", "z"}));
  EXPECT_EQ(Show(A), "1..4: 0 x y z");
}

TEST_F(RtableAssignment, ALargerListSelectionIsClearedAndShortenedAtItsEnd) {
  struct Case {
    const char *list;
    std::vector<std::string> value;
    const char *want;
  } cases[] = {
      {"[1, 3, 5]", {"a", "b"}, "1..5: a 2 b 4 0"},
      {"[1, 3..5]", {"a", "b", "c"}, "1..5: a 2 b c 0"},
      {"[1..2, 4..5]", {"a", "b", "c"}, "1..5: a b 3 c 0"},
  };
  for (const Case &c : cases) {
    DAG V = Vec({"1", "2", "3", "4", "5"});
    AssignRtableRange(V, Seq({c.list}), Vec(c.value));
    EXPECT_EQ(Show(V), c.want) << c.list;
  }
}

// ---- Several positions ----

TEST_F(RtableAssignment, SeveralPositions) {
  DAG A = Make({"anything", RTABLE_MATRIX, {{1, 3}, {1, 3}}});
  DAG five = Vec({"a", "b", "c", "d", "e"});
  EXPECT_EQ(AssignRtableIndexed(A, Seq({"1..3", "2"}), five), five);
  EXPECT_EQ(Show(A), "1..3,1..3: 0 a 0 0 b 0 0 c 0");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(A, Seq({"1..3", "3"}), Vec({"p", "q"})); }), "index out of bounds");
  EXPECT_EQ(Show(A), "1..3,1..3: 0 a p 0 b q 0 c 0");
  AssignRtableIndexed(A, Seq({"2", "1..3"}), Vec({"u", "v", "w"}));
  EXPECT_EQ(Show(A), "1..3,1..3: 0 a p u v w 0 c 0");
  AssignRtableIndexed(A, Seq({"1..2", "[1, 3]"}), Value("0"));
  EXPECT_EQ(Show(A), "1..3,1..3: 0 a 0 0 v 0 0 c 0");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(A, Seq({"1", "1..0"}), Value("x")); }), "inverted range");
  AssignRtableIndexed(A, Seq({"1", "2..2"}), Value("x"));
  EXPECT_EQ(Show(A), "1..3,1..3: 0 x 0 0 v 0 0 c 0");
  DAG B = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 3}}});
  AssignRtableIndexed(B, Seq({"1..2", "4"}), Value("7"));
  EXPECT_EQ(Show(B), "1..2,1..4: 0 0 0 7 0 0 0 7");
  // A row-like 1-D target grows into rows; a column Vector keeps its column.
  DAG R = Vec({"1", "2", "3"}, RTABLE_ROW);
  AssignRtableIndexed(R, Seq({"1..2", "2..4"}), Value("7"));
  EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_MATRIX);
  EXPECT_EQ(Show(R), "1..2,1..4: 1 7 7 7 0 7 7 7");
  DAG Back = Vec({"1", "2", "3"}, RTABLE_ROW);
  AssignRtableIndexed(Back, Seq({"1", "-2..-1"}), Value("7"));
  EXPECT_EQ(Show(Back), "1..3: 1 7 7");
  DAG C = Vec({"1", "2", "3"});
  AssignRtableIndexed(C, Seq({"2..4", "1..2"}), Value("7"));
  EXPECT_EQ(Show(C), "1..4,1..2: 1 0 7 7 7 7 7 7");
  DAG S = Make({"anything", RTABLE_MATRIX, {{1, 3}, {1, 3}}});
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 3}, {1, 3}}}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  AssignRtableIndexed(S, Seq({"1..3", "1..3", "2"}), M);
  EXPECT_EQ(RtableSubtypeCodeOf(S), RTABLE_ARRAY);
  EXPECT_EQ(Show(S), "1..3,1..3,1..2: 0 1 0 4 0 7 0 2 0 5 0 8 0 3 0 6 0 9");
  DAG T = Make({"anything", RTABLE_ARRAY, {{1, 3}, {1, 3}, {1, 2}}});
  DAG N = Make({"anything", RTABLE_MATRIX, {{1, 3}, {1, 2}}}, {"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(T, Seq({"1..3", "2", "1..2"}), N); }), "index exceeds matrix dimensions");
  EXPECT_EQ(Show(T), "1..3,1..3,1..2: 0 0 a 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(T, Seq({"1", "1", "[x, 2]"}), Value("0")); }), "integer index expected");
}

// ---- Flat ranges and selections ----

TEST_F(RtableAssignment, FlatRanges) {
  DAG A = Make({"anything", RTABLE_ARRAY, {{1, 2}}});
  AssignRtableIndexed(A, Seq({"3..4"}), Value("7"));
  EXPECT_EQ(Show(A), "1..4: 0 0 7 7");
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 2}}});
  AssignRtableIndexed(M, Seq({"3..4"}), Value("7"));
  EXPECT_EQ(Show(M), "1..2,1..2: 0 7 0 7");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"4..6"}), Value("8")); }),
            "cannot resize Matrix with more than one dimension when assigning to 1-D range of data");
  EXPECT_EQ(Show(M), "1..2,1..2: 0 7 0 7");
  AssignRtableIndexed(M, Seq({"1..0"}), Value("x"));
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"2..0"}), Value("x")); }), "inverted range");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"0..1"}), Value("x")); }), "index out of bounds");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"1..2"}), Vec({"1", "2", "3"})); }),
            "number of elements on right side must match subselection on left side");
  AssignRtableIndexed(M, Seq({"-2.."}), Vec({"p", "q"}));
  EXPECT_EQ(Show(M), "1..2,1..2: 0 p 0 q");
  // Another datatype and another layout of the value go element by element.
  DAG F = Make({"float[8]", RTABLE_COLUMN, {{1, 3}}});
  AssignRtableIndexed(F, Seq({"2..3"}), Make({"integer[1]", RTABLE_MATRIX, {{1, 1}, {1, 2}}, true}, {"4", "5"}));
  EXPECT_EQ(Show(F), "1..3: 0. 4. 5.");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(F, Seq({"1..2"}), Value("x")); }), "unable to store 'x' when datatype=float[8]");
  EXPECT_EQ(Show(F), "1..3: 0. 4. 5.");
  // A typed anything target checks each element it takes over.
  RtableSettings typed = DefaultSettings();
  typed.datatypeExpr = naminstall("integer");
  typed.numDims = 1;
  int64_t three[] = {1, 3};
  DAG T = CreateRtable(&typed, nullptr, three, 0);
  AssignRtableIndexed(T, Seq({"2..3"}), Vec({"4", "5"}));
  EXPECT_EQ(Show(T), "1..3: 0 4 5");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(T, Seq({"1..2"}), Vec({"6", "x"})); }),
            "unable to store 'x' when datatype=integer");
  EXPECT_EQ(Show(T), "1..3: 6 4 5");
  // Data of the same datatype is moved as a block, overlapping or not.
  DAG G = Make({"anything", RTABLE_ARRAY, {{1, 4}}}, {"a", "b", "c", "d"});
  RtableSettings s = DefaultSettings();
  s.numDims = 1;
  int64_t b[] = {1, 3};
  DAG view = CreateRtable(&s, nullptr, b, 1);
  SetRtableRingData(view, RtableData(G));
  AssignRtableIndexed(G, Seq({"2..4"}), view);
  EXPECT_EQ(Show(G), "1..4: a a b c");
}

TEST_F(RtableAssignment, FlatSelections) {
  DAG V = Vec({"1", "2", "3", "4", "5"});
  AssignRtableIndexed(V, Seq({"[3, 1]"}), Vec({"10", "20"}));
  EXPECT_EQ(Show(V), "1..5: 20 2 10 4 5");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"[1, 2]"}), Vec({"1", "2", "3"})); }),
            "number of elements on right side must match left side");
  AssignRtableIndexed(V, Seq({"[-1]"}), Value("x"));
  EXPECT_EQ(Show(V), "1..5: 20 2 10 4 x");
  AssignRtableIndexed(V, Seq({"[2, 2]"}), Vec({"5", "6"}));
  EXPECT_EQ(Show(V), "1..5: 20 6 10 4 x");
  AssignRtableIndexed(V, Seq({"[7]"}), Value("y"));
  EXPECT_EQ(Show(V), "1..7: 20 6 10 4 x 0 y");
  DAG I = Make({"float[8]", RTABLE_COLUMN, {{1, 1}}}, {"2.7"});
  AssignRtableIndexed(V, new2(DagTypeBits(EXPSEQ), I), Value("z"));
  EXPECT_EQ(Show(V), "1..7: 20 z 10 4 x 0 y");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"[2.7]"}), Value("z")); }), "integer index expected");
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(V, Seq({"[0]"}), Value("z")); }), "index out of bounds");
  // Growth is decided for the largest place still to come.
  AssignRtableIndexed(V, Seq({"[9, 8]"}), Vec({"p", "q"}));
  EXPECT_EQ(Show(V), "1..9: 20 z 10 4 x 0 y q p");
  // A target of several dimensions is refused before anything is written.
  DAG M = Make({"anything", RTABLE_MATRIX, {{1, 2}, {1, 2}}});
  EXPECT_EQ(Raised([&] { AssignRtableIndexed(M, Seq({"[1, 5]"}), Value("9")); }),
            "cannot resize Matrix with more than one dimension when assigning to 1-D range of data");
  EXPECT_EQ(Show(M), "1..2,1..2: 0 0 0 0");
  AssignRtableIndexed(M, Seq({"[4, 2]"}), Make({"integer[8]", RTABLE_ROW, {{1, 2}}}, {"1", "2"}));
  EXPECT_EQ(Show(M), "1..2,1..2: 0 0 2 1");
}

}  // namespace
