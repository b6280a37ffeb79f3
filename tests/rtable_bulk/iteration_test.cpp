// Value iteration and rtable equality: the values each shape offers and in
// what order, stops, the predicates' shortcuts, and EqualRtables on random
// pairs of datatype, storage, order, shape and bounds against a plain
// comparison of every index's fetched values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/iteration.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

using rtable_test::Print;
using rtable_test::Value;

class Iteration : public builtin_test::BuiltinTest {};

// The values offered, printed; the test rejects the value at `stopAt`.
struct Offered {
  std::vector<std::string> values;
  int stopAt = -1;
  std::vector<DAG> held;  // keeps the offered nodes on the stack's reach
};

int64_t Record(void *data, DAG v) {
  auto *o = static_cast<Offered *>(data);
  o->values.push_back(Print(v));
  return (int)o->values.size() - 1 == o->stopAt ? 0 : 1;
}

std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

std::string OfferedBy(const std::string &text, int stopAt = -1, int64_t *answer = nullptr) {
  DAG r = Value(text);
  EXPECT_TRUE(IsType(r, RTABLE)) << text;
  Offered o;
  o.stopAt = stopAt;
  int64_t a = IterateRtable(r, Record, &o);
  if (answer != nullptr) *answer = a;
  return Join(o.values);
}

TEST_F(Iteration, ShapesOfferTheirConstantsWhereSomePositionHoldsThem) {
  struct Case {
    const char *rtable;
    const char *offered;
  } cases[] = {
      {"rtable(zero, 1..40, 1..40, subtype = Matrix)", "0"},
      {"rtable(zero, 1..0, 1..3, subtype = Matrix)", ""},
      {"rtable(zero, 1..1, 1..1, subtype = Matrix)", "0"},
      {"rtable(constant[7], 1..1)", "7"},
      {"rtable(triangular[upper], 1..2, 1..0, subtype = Matrix)", ""},
      {"rtable(band[0, 0], 1..0, 1..0, subtype = Matrix)", ""},
      {"rtable(constant[7], 1..3, 1..2)", "7"},
      {"rtable(identity, 1..3, 1..3, subtype = Matrix)", "0 1"},
      {"rtable(identity, 1..1, 1..1, subtype = Matrix)", "1"},
      {"rtable(identity, 1..3, 1..3, subtype = Matrix, datatype = float[8])", "0 1"},
      {"rtable(scalar[5], 1..2, 1..2, subtype = Matrix)", "0 5"},
      {"rtable(scalar[5], 1..1, 1..1, subtype = Matrix)", "5"},
      {"rtable(scalar[2, 9], 1..3, subtype = Vector[column])", "0 9"},
      {"rtable(unit[2], 1..3, subtype = Vector[column])", "0 1"},
      {"rtable(unit[1], 1..1, subtype = Vector[column])", "1"},
      // An n x 1 lower triangle has nothing above its diagonal.
      {"rtable(triangular[lower], 1..3, 1..1, (i, j) -> 10*i + j, subtype = Matrix)", "11 21 31"},
      {"rtable(triangular[upper], 1..2, 1..2, (i, j) -> 10*i + j, subtype = Matrix)", "0 11 12 22"},
      {"rtable(triangular[upper, unit], 1..2, 1..2, (i, j) -> 10*i + j, subtype = Matrix)", "0 1 12"},
      {"rtable(diagonal, 1..1, 1..1, [[4]], subtype = Matrix)", "4"},
      {"rtable(diagonal, 1..2, 1..2, [[4, 0], [0, 5]], subtype = Matrix)", "0 4 5"},
      {"rtable(Hessenberg[upper], 1..2, 1..2, (i, j) -> i + j, subtype = Matrix)", "2 3 3 4"},
      {"rtable(band[0, 1], 1..2, 1..2, (i, j) -> i + j, subtype = Matrix)", "0 2 3 4"},
      // The mirrored shapes are walked over every index, row by row.
      {"rtable(symmetric, 1..2, 1..2, [[1, 2], [2, 3]], subtype = Matrix)", "1 2 2 3"},
      {"rtable(antisymmetric, 1..2, 1..2, [[0, 2], [-2, 0]], subtype = Matrix)", "0 2 -2 0"},
      // No indexing function: the stored elements (a typed block converted
      // to DAGs from the first), and one zero for unstored sparse places.
      {"rtable(1..3, [1, 2, 3])", "1 2 3"},
      {"rtable(1..3, [1, 2, 3], datatype = integer[4])", "1 2 3"},
      {"rtable(1..2, 1..2, {(1, 2) = 5}, storage = sparse)", "5 0"},
      {"rtable(1..2, 1..2, {(1, 2) = 5}, storage = sparse, datatype = float[8])", "5. 0."},
      {"rtable(1..2, {1 = 5, 2 = 6}, storage = sparse)", "5 6"},
  };
  for (const Case &c : cases) EXPECT_EQ(OfferedBy(c.rtable), c.offered) << c.rtable;
}

TEST_F(Iteration, ARejectedValueEndsTheWalk) {
  int64_t answer = -1;
  // A rejected 0 is never followed by the identity's 1.
  EXPECT_EQ(OfferedBy("rtable(identity, 1..3, 1..3, subtype = Matrix)", 0, &answer), "0");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(identity, 1..3, 1..3, subtype = Matrix)", 1, &answer), "0 1");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(scalar[5], 1..2, 1..2, subtype = Matrix)", 0, &answer), "0");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(triangular[upper], 1..2, 1..2, (i, j) -> i + j)", 0, &answer), "0");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(1..4, [1, 2, 3, 4])", 1, &answer), "1 2");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(zero, 1..2, 1..2)", 0, &answer), "0");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OfferedBy("rtable(1..4, [1, 2, 3, 4])", -1, &answer), "1 2 3 4");
  EXPECT_EQ(answer, 1);
}

TEST_F(Iteration, PredicatesAndTheirShortcuts) {
  struct Case {
    const char *rtable;
    int numeric, namesOrStrings, names, strings, real;  // real -1: not asked (names need the library)
  } cases[] = {
      {"rtable(1..2, [1, 2.5])", 1, 0, 0, 0, 1},
      {"rtable(1..2, [1, 1/2])", 1, 0, 0, 0, 1},
      {"rtable(1..2, [1, I])", 0, 0, 0, 0, -1},
      {"rtable(1..2, [x, \"s\"])", 0, 1, 0, 0, -1},
      {"rtable(1..2, [x, y])", 0, 1, 1, 0, -1},
      {"rtable(1..2, [\"a\", \"b\"])", 0, 1, 0, 1, -1},
      {"rtable(1..2, 1..2, datatype = float[8])", 1, 0, 0, 0, 1},
      {"rtable(1..2, 1..2, datatype = integer[4])", 1, 0, 0, 0, 1},
      // A complex datatype is walked: its elements are complex numbers.
      {"rtable(1..2, [1, 2], datatype = complex[8])", 0, 0, 0, 0, 0},
      {"rtable(1..2, [1, 2], datatype = complex(sfloat))", 0, 0, 0, 0, 0},
      // The zero a shape offers counts: an identity Matrix is numeric.
      {"rtable(identity, 1..2, 1..2)", 1, 0, 0, 0, 1},
      {"rtable(1..2, 1..2, {(1, 1) = x}, storage = sparse)", 0, 0, 0, 0, -1},
  };
  for (const Case &c : cases) {
    DAG r = Value(c.rtable);
    EXPECT_EQ(AreRtableEntriesNumeric(r), c.numeric) << c.rtable;
    EXPECT_EQ(AreRtableEntriesNamesOrStrings(r, 0), c.namesOrStrings) << c.rtable;
    EXPECT_EQ(AreRtableEntriesNamesOrStrings(r, 1), c.names) << c.rtable;
    EXPECT_EQ(AreRtableEntriesNamesOrStrings(r, 2), c.strings) << c.rtable;
    if (c.real >= 0) EXPECT_EQ(AreRtableEntriesReal(r), c.real) << c.rtable;
  }
}

TEST_F(Iteration, AnObjectWithALessThanMemberIsFound) {
  DAG with = Value("module() option object; export `<` := proc(a, b) true end proc; end module");
  DAG without = Value("module() option object; export f := 1; end module");
  // A `<` member makes no object of a plain module.
  DAG plain = Value("module() export `<` := proc(a, b) true end proc; end module");
  ASSERT_TRUE(IsType(with, MODULE));
  DAG a = Value("rtable(1..3)");
  StoreRtableI(a, 1, ImmediateInt(3));
  StoreRtableI(a, 2, without);
  StoreRtableI(a, 3, plain);
  EXPECT_EQ(RtableHasObjectWithLessThan(a), 0);
  StoreRtableI(a, 3, with);
  EXPECT_EQ(RtableHasObjectWithLessThan(a), 1);
  EXPECT_EQ(RtableHasObjectWithLessThan(Value("rtable(1..2, datatype = float[8])")), 0);
}

TEST_F(Iteration, TheMembershipSteps) {
  DAG r = Value("rtable(1..2, 1..3, [[a, b, c], [d, e, f]])");
  DAG e = Value("e");
  EXPECT_EQ(IterateRtable(r, StopAtTargetValue, e), 0);
  EXPECT_EQ(IterateRtable(r, StopAtTargetValue, Value("g")), 1);
  StopAtTargetRecord record{nullptr, 0, e};
  SelectRtableFetchSeq(r, &record.fetch);
  EXPECT_EQ(ForEachRtableIndex(r, StopAtTargetIndex, kRtableRowMajor, &record), 0);
  EXPECT_EQ(Print(record.target), "2, 2");
}

// ---- Equality ----

TEST_F(Iteration, EqualityOverSubtypesOrdersAndStorages) {
  struct Case {
    const char *a, *b;
    int entries, structure;
  } cases[] = {
      {"rtable(1..2, [1, 2], subtype = Vector[row])", "rtable(1..2, [1, 2], subtype = Vector[column])", 0, 0},
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix)", "rtable(1..2, 1..2, [[1, 2], [3, 4]])", 1, 0},
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]])", "rtable(1..2, 0..1, [[1, 2], [3, 4]])", 0, 0},
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]])", "rtable(1..2, 1..2, [[1, 2], [3, 5]])", 0, 1},
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]])", "rtable(1..2, 1..2, [[1, 2], [3, 4]], order = C_order)", 1, 0},
      {"rtable(1..2, [1, 2], subtype = Vector[row])", "rtable(1..2, [1, 2], subtype = Vector[row], order = C_order)", 1, 1},
      {"rtable(1..2, 1..2, {(1, 1) = 1.5}, storage = sparse)",
       "rtable(1..2, 1..2, {(1, 1) = 1.5}, storage = sparse, datatype = float[8])", 1, 0},
      {"rtable(1..2, 1..2, {(1, 1) = 1.5}, storage = sparse, datatype = float[8])",
       "rtable(1..2, 1..2, [[1.5, 0], [0, 0]], datatype = float[8])", 1, 0},
      {"rtable(1..2, 1..2, {(2, 1) = 3, (1, 1) = 1.5}, storage = sparse, datatype = float[8])",
       "rtable(1..2, 1..2, {(1, 1) = 1.5, (2, 1) = 3}, storage = sparse, datatype = float[8])", 1, 1},
      {"rtable(identity, 1..3, 1..3)", "rtable(1..3, 1..3, [[1, 0, 0], [0, 1, 0], [0, 0, 1]])", 1, 0},
      {"rtable(1..2, [1, 2], datatype = integer[4])", "rtable(1..2, [1, 2], datatype = integer[8])", 1, 0},
      {"rtable(1..2, [1, 2], datatype = float[8])", "rtable(1..2, [1., 2.])", 1, 0},
      {"rtable(1..2, [1, 2], readonly = true)", "rtable(1..2, [1, 2])", 1, 0},
      {"rtable(1..2, [x, y])", "rtable(1..2, [x, y])", 1, 1},
  };
  for (const Case &c : cases) {
    DAG a = Value(c.a), b = Value(c.b);
    EXPECT_EQ(EqualRtables(a, b), c.entries) << c.a << " / " << c.b;
    EXPECT_EQ(EqualRtables(b, a), c.entries) << c.b << " / " << c.a;
    EXPECT_EQ(EqualRtableStructure(a, b), c.structure) << c.a << " / " << c.b;
  }
  // Same storage code, different band widths: the two blocks lay out
  // different places, so the blocks are not compared slot by slot.
  DAG narrow = Value("rtable(1..3, 1..3, (i, j) -> i + j, storage = band[1, 0])");
  DAG wide = Value("rtable(1..3, 1..3, (i, j) -> i + j, storage = band[1, 1])");
  EXPECT_EQ(EqualRtableStructure(narrow, wide), 1);
  // (Slot by slot the wide one's walk would read past the narrow block.)
  EXPECT_EQ(rtable_test::Raised([&] { EqualRtables(narrow, wide); }), "unable to lookup index (1, 2) -- not in storage");
  EXPECT_EQ(rtable_test::Raised([&] { EqualRtables(wide, narrow); }), "unable to lookup index (1, 2) -- not in storage");
  // Equal widths compare the blocks.
  EXPECT_EQ(EqualRtables(wide, Value("rtable(1..3, 1..3, (i, j) -> i + j, storage = band[1, 1])")), 1);
  EXPECT_EQ(EqualRtables(wide, Value("rtable(1..3, 1..3, (i, j) -> i + j + 1, storage = band[1, 1])")), 0);
}

// The plain model: the same bounds, not a row against a column Vector, and
// at every index equal fetched values.
int ModelEqual(DAG a, DAG b) {
  if (!EqualRtableBounds(a, b)) return 0;
  int sa = RtableSubtypeCodeOf(a), sb = RtableSubtypeCodeOf(b);
  if (sa >= RTABLE_COLUMN && sb >= RTABLE_COLUMN && sa != sb) return 0;
  struct Walk {
    DAG b;
  } walk{b};
  return ForEachRtableIndex(
             a,
             [](void *w, DAG rt, DAG indices) -> int64_t {
               DAG other = static_cast<Walk *>(w)->b;
               DAG x = FetchRtableSeq(rt, indices), y = FetchRtableSeq(other, indices);
               return CompareValuesForEquality(x, y, CurrentThreadState()) != 0;
             },
             kRtableRowMajor, &walk) != 0;
}

struct Layout {
  const char *options;
  bool symmetricOnly;  // values must mirror
  bool upperOnly;      // values below the diagonal must be 0
};
const Layout kLayouts[] = {
    {"", false, false},
    {", order = C_order", false, false},
    {", subtype = Matrix", false, false},
    {", storage = sparse", false, false},
    {"symmetric", true, false},
    {"triangular[upper]", false, true},
};
const char *const kDatatypeOptions[] = {"",
                                        ", datatype = sfloat",
                                        ", datatype = integer[1]",
                                        ", datatype = integer[8]",
                                        ", datatype = float[8]",
                                        ", datatype = float[4]",
                                        ", datatype = complex[8]",
                                        ", datatype = complex(sfloat)"};

std::string MakeText(const Layout &l, const char *datatype, int rows, int columns, const std::vector<int> &v) {
  std::string list = "[";
  for (int i = 0; i < rows; i++) {
    list += i ? ", [" : "[";
    for (int j = 0; j < columns; j++) {
      int x = v[i * columns + j];
      if (l.symmetricOnly && j < i) x = v[j * columns + i];
      if (l.upperOnly && j < i) x = 0;
      list += (j ? ", " : "") + std::to_string(x);
    }
    list += "]";
  }
  list += "]";
  bool shape = l.options[0] != ',' && l.options[0] != 0;
  std::string text = "rtable(";
  if (shape) text += std::string(l.options) + ", ";
  text += "1.." + std::to_string(rows) + ", 1.." + std::to_string(columns) + ", " + list;
  if (!shape) text += l.options;
  return text + datatype + ")";
}

TEST_F(Iteration, RandomPairsAgreeWithAnIndexByIndexComparison) {
  std::mt19937_64 random(20261229);
  int equal = 0, unequal = 0;
  for (int trial = 0; trial < 600; trial++) {
    int rows = 1 + (int)(random() % 3), columns = rows;  // square: every layout applies
    std::vector<int> va(rows * columns), vb;
    for (int &x : va) x = (int)(random() % 3);
    vb = va;
    // About half of the pairs differ in one place.
    if (random() % 2) vb[random() % vb.size()] = (int)(random() % 3);
    const Layout &la = kLayouts[random() % std::size(kLayouts)];
    const Layout &lb = random() % 3 == 0 ? la : kLayouts[random() % std::size(kLayouts)];
    const char *da = kDatatypeOptions[random() % std::size(kDatatypeOptions)];
    const char *db = random() % 3 == 0 ? da : kDatatypeOptions[random() % std::size(kDatatypeOptions)];
    // The same values where a layout forces some of them: the model decides
    // whether the pair is equal after all.
    std::string ta = MakeText(la, da, rows, columns, va), tb = MakeText(lb, db, rows, columns, vb);
    SCOPED_TRACE(ta + " / " + tb);
    DAG a = Value(ta), b = Value(tb);
    ASSERT_TRUE(IsType(a, RTABLE) && IsType(b, RTABLE));
    int expected = ModelEqual(a, b);
    EXPECT_EQ(EqualRtables(a, b), expected);
    EXPECT_EQ(EqualRtables(b, a), expected);
    (expected ? equal : unequal)++;
  }
  EXPECT_GT(equal, 100);
  EXPECT_GT(unequal, 100);
}

}  // namespace
