// Arrays of doubles inside evalhf, driven directly: array and hfarray with
// their dimension checks, element reads and writes with the bounds of every
// index, call-form positions, complex and read-only stores, old-style arrays
// converted (once per evaluation) and copied back into tables.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "builtins/builtins.h"
#include "rtable/rtable.h"
#include "rtable/rtable_small_services.h"

namespace {

using eval_test::RunStatements;
using eval_test::Text;

DAG I(int64_t v) { return Newint(v); }
DAG H(double d) { return NewHFloat(d); }
DAG Range(DAG lo, DAG hi) { return new3(DagTypeBits(RANGE), lo, hi); }
DAG Seq(std::initializer_list<DAG> xs) {
  DAG s = newl2((Word)xs.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : xs) DagOp(s, i++) = x;
  return s;
}

std::string Number(double d) {
  if (IsNilZeroPattern(d)) return "absent";
  if (std::isnan(d)) return "nan";
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

// The elements of an array of doubles, in storage order.
std::string Elements(DAG r) {
  std::string s;
  bool complex = RtableDatatypeCodeOf(r) == RTABLE_COMPLEX;
  const double *d = RtableDoubles(r);
  for (int64_t i = 0; i < RtableStorageSize(r); i++) {
    if (!s.empty()) s += " ";
    s += complex ? "(" + Number(d[2 * i]) + "," + Number(d[2 * i + 1]) + ")" : Number(d[i]);
  }
  return "[" + s + "]";
}

std::string Describe(const EvalhfResult &v) {
  if (v.flag != kEvalhfNumber) return "flag " + std::to_string(v.flag);
  return IsNilZeroPattern(v.im) ? Number(v.re) : "(" + Number(v.re) + "," + Number(v.im) + ")";
}

class EvalhfArrays : public ::testing::Test {
 public:
  void SetUp() override {
    state = CurrentThreadState();
    for (Word &k : EvalhfConversionMemo(state)->keys) k = 0;
  }
  // The message of the error the body raised, or "" when it ended.
  template <class F>
  std::string ErrorOf(F &&body) {
    if (RunTrapped(body) == 0) return "";
    std::string m = LastErrorMessage(state);
    state->ErrorKind = 0;
    return m;
  }
  DAG NewArray(DAG ranges, double fill = 0.0) {
    EvalhfResult r;
    CreateEvalhfArray(ranges, &r, fill, state);
    EXPECT_EQ(r.flag, kEvalhfArray);
    return GetEvalhfResultArray(&r);
  }
  // Reads A[indices] (or A(indices)); the value or the error.
  std::string Read(DAG a, DAG indices, bool callForm = false) {
    EvalhfResult r;
    std::string e = ErrorOf([&] { IndexEvalhfArray(a, indices, nullptr, false, callForm, &r, state); });
    return e.empty() ? Describe(r) : "error: " + e;
  }
  std::string Write(DAG a, DAG indices, EvalhfResult v, bool callForm = false) {
    EvalhfResult r;
    std::string e = ErrorOf([&] { IndexEvalhfArray(a, indices, &v, true, callForm, &r, state); });
    return e.empty() ? Describe(r) : "error: " + e;
  }
  _ThreadLocalData *state = nullptr;
};

// An old-style array made by array(text) and assigned to the name.
DAG OldArray(const char *name, const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG list = Simplify(eval(Simplify(ParseString(("[" + text + "]").c_str(), 1, nullptr, 0), 1, state), nullptr, state),
                      1, state);
  DAG t = NewTableOrArray(1, DagOp(list, 1));
  RunTrapped([&] { assign(naminstall(name), t, state); });
  return t;
}

EvalhfResult Complex(double re, double im) {
  EvalhfResult v;
  v.re = re;
  v.im = im;
  v.flag = kEvalhfNumber;
  return v;
}

TEST_F(EvalhfArrays, CreationAndDimensionChecks) {
  const double inf = HUGE_VAL;
  struct Case {
    const char *what;
    DAG ranges;
    double fill;
    const char *expected;  // the elements, or the error
  } cases[] = {
      {"array(1..3)", Seq({Range(I(1), I(3))}), 0.0, "[0 0 0]"},
      {"hfarray(1..3)", Seq({Range(I(1), I(3))}), kIEEEQuietNaN, "[nan nan nan]"},
      {"hfarray(1..0)", Seq({Range(I(1), I(0))}), kIEEEQuietNaN, "[]"},
      {"2 x 2", Seq({Range(I(0), I(1)), Range(I(-1), I(0))}), 0.0, "[0 0 0 0]"},
      {"float ends", Seq({Range(H(1.0), H(2.0))}), 0.0, "[0 0]"},
      {"hfarray(2..0)", Seq({Range(I(2), I(0))}), 0.0,
       "evalhf: hfarray must have a non-negative size in each dimension"},
      {"array(1..2.5)", Seq({Range(I(1), H(2.5))}), 0.0, "evalhf: hfarray dimensions too large or non-integer"},
      {"array(1..1e300)", Seq({Range(I(1), H(1e300))}), 0.0, "evalhf: hfarray dimensions too large or non-integer"},
      {"array(1..infinity)", Seq({Range(I(1), H(inf))}), 0.0, "evalhf: hfarray dimensions must be defined and finite"},
      {"array(-infinity..1)", Seq({Range(H(-inf), I(1))}), 0.0,
       "evalhf: hfarray dimensions must be defined and finite"},
      {"a NaN end", Seq({Range(I(1), H(kIEEEQuietNaN))}), 0.0,
       "evalhf: hfarray dimensions must be defined and finite"},
      {"a size beyond 64 bits", Seq({Range(H(-9e18), H(9e18))}), 0.0, "evalhf: hfarray dimensions too large"},
      {"a count beyond 64 bits",
       Seq({Range(I(1), I(int64_t(1) << 31)), Range(I(1), I(int64_t(1) << 31)), Range(I(1), I(int64_t(1) << 31))}),
       0.0, "evalhf: hfarray dimensions too large"},
      {"a range and a list", Seq({Range(I(1), I(3)), new2(DagTypeBits(LIST), Seq({I(1)}))}), 0.0,
       "evalhf: invalid array definition"},
      {"no argument", EmptyExpseq, 0.0, "evalhf: invalid array definition"},
  };
  for (const Case &c : cases) {
    std::string got;
    std::string e = ErrorOf([&] { got = Elements(NewArray(c.ranges, c.fill)); });
    EXPECT_EQ(e.empty() ? got : e, c.expected) << c.what;
  }
  DAG many = newl2(65, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 64; i++) DagOp(many, i) = Range(I(1), I(1));
  EXPECT_EQ(ErrorOf([&] { NewArray(many); }), "hfarrays are limited to 64 dimensions");
}

TEST_F(EvalhfArrays, ReadsCheckEveryIndexAgainstItsOwnBounds) {
  DAG v = NewArray(Seq({Range(I(1), I(3))}));
  for (int i = 0; i < 3; i++) RtableDoubles(v)[i] = 10.0 * (i + 1);
  DAG m = NewArray(Seq({Range(I(1), I(2)), Range(I(1), I(3))}));
  for (int i = 0; i < 6; i++) RtableDoubles(m)[i] = i + 1;
  const std::string bounds = "error: Array reference out of bounds in evalhf";
  struct Case {
    const char *what;
    DAG array, indices;
    bool callForm;
    std::string expected;
  } cases[] = {
      {"V[1]", v, Seq({I(1)}), false, "10"},
      {"V[-1] counts from the end", v, Seq({I(-1)}), false, "30"},
      {"V[-3]", v, Seq({I(-3)}), false, "10"},
      {"V[2.9] truncates", v, Seq({H(2.9)}), false, "20"},
      {"V[0]", v, Seq({I(0)}), false, bounds},
      {"V[4]", v, Seq({I(4)}), false, bounds},
      {"V[-4]", v, Seq({I(-4)}), false, bounds},
      {"V[-0.5] is V[0]", v, Seq({H(-0.5)}), false, bounds},
      {"a NaN index", v, Seq({H(kIEEEQuietNaN)}), false, bounds},
      {"an infinite index", v, Seq({H(HUGE_VAL)}), false, bounds},
      {"an index beyond 64 bits", v, Seq({H(1e300)}), false, bounds},
      {"a large integer index", v, Seq({Newint(INT64_MAX)}), false, bounds},
      {"M[2, 3]", m, Seq({I(2), I(3)}), false, "6"},
      {"M[1, -1]", m, Seq({I(1), I(-1)}), false, "3"},
      {"M[-1, 1]", m, Seq({I(-1), I(1)}), false, "4"},
      {"M[1, 4] is no longer M[2, 1]", m, Seq({I(1), I(4)}), false, bounds},
      {"M[3, 1]", m, Seq({I(3), I(1)}), false, bounds},
      {"M(3) by storage position", m, Seq({I(3)}), true, "3"},
      {"M(6)", m, Seq({I(6)}), true, "6"},
      {"M(7)", m, Seq({I(7)}), true, "error: Array index out of range"},
      {"M(0)", m, Seq({I(0)}), true, "error: Array index out of range"},
      {"V(2) in call form", v, Seq({I(2)}), true, "20"},
  };
  for (const Case &c : cases) EXPECT_EQ(Read(c.array, c.indices, c.callForm), c.expected) << c.what;
}

TEST_F(EvalhfArrays, StoresIntoFloatAndComplexArrays) {
  DAG v = NewArray(Seq({Range(I(1), I(3))}));
  struct Case {
    const char *what;
    EvalhfResult value;
    const char *expected;  // the value given back, or the error
    const char *elements;
  } cases[] = {
      {"a real value", EvalhfReal(2.5), "2.5", "[0 2.5 0]"},
      {"a zero imaginary part", Complex(4.0, -0.0), "4", "[0 4 0]"},
      {"a complex value", Complex(2.0, 3.0), "error: cannot assign a complex value to a hardware float Array",
       "[0 4 0]"},
      {"NaN + NaN*I", Complex(kIEEEQuietNaN, kIEEEQuietNaN), "nan", "[0 nan 0]"},
      {"an array", EvalhfResult{{0.0}, kIEEENilZero, kEvalhfArray}, "error: non-numeric expression in evalhf",
       "[0 nan 0]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Write(v, Seq({I(2)}), c.value), c.expected) << c.what;
    EXPECT_EQ(Elements(v), c.elements) << c.what;
  }

  DAG z = CreateComplexRtableLike(v);
  EXPECT_EQ(Write(z, Seq({I(1)}), EvalhfReal(5.0)), "(5,0)");
  EXPECT_EQ(Write(z, Seq({I(3)}), Complex(kIEEENilZero, 2.0)), "(0,2)");
  EXPECT_EQ(Elements(z), "[(5,0) (nan,0) (0,2)]");
  EXPECT_EQ(Read(z, Seq({I(-1)})), "(0,2)");

  SetRtableFlagsWord(v, RtableFlags(v) | kRtableReadOnlyBit);
  EXPECT_EQ(Write(v, Seq({I(1)}), EvalhfReal(1.0)), "error: cannot assign to a readonly Array");
  EXPECT_EQ(Elements(v), "[0 nan 0]");
}

TEST_F(EvalhfArrays, ArraysOfDoublesAreUsedInPlace) {
  DAG v = NewArray(Seq({Range(I(1), I(2))}));
  EvalhfResult r;
  RtableToEvalhfArray(v, &r, true, state);
  EXPECT_EQ(GetEvalhfResultArray(&r), v);
  DAG z = CreateComplexRtableLike(v);
  RtableToEvalhfArray(z, &r, false, state);
  EXPECT_EQ(GetEvalhfResultArray(&r), z);
  // array(A) copies A's elements into a new array.
  RtableDoubles(v)[1] = 7.0;
  DAG copy = NewArray(Seq({v}));
  EXPECT_NE(copy, v);
  EXPECT_EQ(Elements(copy), "[0 7]");
  EXPECT_EQ(ErrorOf([&] { NewArray(Seq({z})); }), "cannot evaluate Array in evalhf");
}

TEST_F(EvalhfArrays, FortranOrderArraysAreIndexedAndClonedByIndex) {
  DAG c = NewArray(Seq({Range(I(1), I(2)), Range(I(1), I(3))}));
  for (int i = 0; i < 6; i++) RtableDoubles(c)[i] = i + 1;  // C order: row by row
  RtableSettings settings;
  GetRtableSettings(&settings, c, 1);
  settings.order = (false) ? RTABLE_C : RTABLE_FORTRAN;
  DAG f = CreateRtableLike(&settings, c, c, 2);
  EXPECT_EQ(Elements(f), "[1 4 2 5 3 6]");  // column by column
  EXPECT_EQ(Read(f, Seq({I(1), I(3)})), "3");
  EXPECT_EQ(Read(f, Seq({I(2), I(-3)})), "4");
  EXPECT_EQ(Read(f, Seq({I(2)}), true), "4");  // storage position
  EXPECT_EQ(Read(f, Seq({I(3), I(1)})), "error: Array reference out of bounds in evalhf");
  DAG clone = NewArray(Seq({f}));
  EXPECT_TRUE(RtableIsCOrder(clone));
  EXPECT_EQ(Elements(clone), "[1 2 3 4 5 6]");
}

TEST_F(EvalhfArrays, OldStyleArraysConvertOncePerEvaluation) {
  DAG t = OldArray("T", "1..2, 1..3, [(1, 1) = 1, (1, 2) = 2, (1, 3) = 3, (2, 1) = 4, (2, 2) = 5, (2, 3) = 7]");
  ASSERT_TRUE(IsType(t, TABLE));
  EvalhfResult r, again;
  TableToEvalhfArray(naminstall("T"), &r, state);
  DAG a = GetEvalhfResultArray(&r);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Elements(a), "[1 2 3 4 5 7]");
  EXPECT_EQ(Read(a, Seq({I(2), I(1)})), "4");
  // A value written through the array is seen by the next reference.
  Write(a, Seq({I(1), I(1)}), EvalhfReal(9.0));
  TableToEvalhfArray(t, &again, state);
  EXPECT_EQ(GetEvalhfResultArray(&again), a);
  // Copied back, the table holds hardware floats by index.
  CopyRtableIntoTable(t, a);
  EXPECT_EQ(RunStatements("T[1, 1], T[2, 3];").text, "9., 7.");


  struct Case {
    const char *what;
    int arrayFlag;
    const char *arguments, *expected;
  } cases[] = {
      {"unset entries are zero", 1, "1..3, [2 = 2]", "[0 2 0]"},
      {"a key with too few indices", 1, "1..2, 1..2", "error: array reference out of bounds in evalhf"},
      {"a plain table", 0, "[1 = 1]", "error: evalhf: a variable not assigned an array is indexed"},
  };
  for (const Case &c : cases) {
    for (Word &k : EvalhfConversionMemo(state)->keys) k = 0;
    _ThreadLocalData *s = state;
    DAG list = Simplify(ParseString((std::string("[") + c.arguments + "]").c_str(), 1, nullptr, 0), 1, s);
    DAG u = NewTableOrArray(c.arrayFlag, DagOp(list, 1));
    if (c.arrayFlag && DagLength(DagOp(u, 2)) == 3) TableReplace(DagOp(u, 3), (Word)I(1), (Word)I(1));
    RunTrapped([&] { assign(naminstall("U"), u, s); });
    std::string got;
    std::string e = ErrorOf([&] {
      EvalhfResult u;
      TableToEvalhfArray(naminstall("U"), &u, state);
      got = Elements(GetEvalhfResultArray(&u));
    });
    EXPECT_EQ(e.empty() ? got : "error: " + e, c.expected) << c.what;
  }
}


// The subtype names every message of indexing gives: Array, Matrix, Vector.
TEST_F(EvalhfArrays, MessagesNameTheSubtype) {
  auto withSubtype = [](DAG r, Word subtype) {
    Word mask = Word(3) << kRtableSubtypeShift;
    SetRtableFlagsWord(r, (RtableFlags(r) & ~mask) | (subtype << kRtableSubtypeShift));
    return r;
  };
  DAG column = withSubtype(NewArray(Seq({Range(I(1), I(3))})), 2);
  DAG row = withSubtype(NewArray(Seq({Range(I(1), I(3))})), 3);
  DAG matrix = withSubtype(NewArray(Seq({Range(I(1), I(2)), Range(I(1), I(2))})), RTABLE_MATRIX);
  EXPECT_EQ(Read(column, Seq({I(0)})), "error: Vector reference out of bounds in evalhf");
  EXPECT_EQ(Read(row, Seq({I(4)})), "error: Vector reference out of bounds in evalhf");
  EXPECT_EQ(Read(matrix, Seq({I(3), I(1)})), "error: Matrix reference out of bounds in evalhf");
  EXPECT_EQ(Read(matrix, Seq({I(5)}), true), "error: Matrix index out of range");
  EXPECT_EQ(Write(column, Seq({I(2)}), Complex(2.0, 3.0)),
            "error: cannot assign a complex value to a hardware float Vector");
  SetRtableFlagsWord(matrix, RtableFlags(matrix) | kRtableReadOnlyBit);
  EXPECT_EQ(Write(matrix, Seq({I(1), I(1)}), EvalhfReal(1.0)), "error: cannot assign to a readonly Matrix");
  EXPECT_EQ(Text(GetRtableSubtypeName(matrix, 1)), "Matrices");
}

// An rtable kept as its source (its elements stay expressions, datatype
// anything) holds no doubles: zip, map, max and sums refuse it instead of
// reading its element data as doubles.
TEST_F(EvalhfArrays, KeptSourcesAreNotReadAsDoubles) {
  DAG kept = CopyRtableRecord(NewArray(Seq({Range(I(1), I(2))})), 0);
  SetRtableRingDatatype(kept, RTABLE_DAG);
  // The conversion memo gives the kept source back, as a conversion that
  // found an element no number would have left it.
  EvalhfResult remembered;
  MakeArrayResult(kept, &remembered);
  EvalhfMemo *memo = EvalhfConversionMemo(state);
  memo->keys[EvalhfMemoSlot(kept)] = (Word)kept;
  memo->records[EvalhfMemoSlot(kept)] = remembered;

  DAG add = RunStatements("proc(x, y) x + y end proc;").result.value;
  ASSERT_TRUE(IsType(add, PROC));
  DAG sum = newl2(5, DagTypeBits(SUM));
  DagOp(sum, 1) = kept;
  DagOp(sum, 2) = I(1);
  DagOp(sum, 3) = H(2.0);
  DagOp(sum, 4) = I(1);
  DAG scaled = newl2(3, DagTypeBits(SUM));
  DagOp(scaled, 1) = kept;
  DagOp(scaled, 2) = I(3);
  struct Case {
    const char *what;
    DAG expression;
  } cases[] = {
      {"zip", new3(DagTypeBits(FUNCTION), naminstall("zip"), Seq({add, kept, kept}))},
      {"zip with a scalar", new3(DagTypeBits(FUNCTION), naminstall("zip"), Seq({add, H(1.0), kept}))},
      {"map", new3(DagTypeBits(FUNCTION), naminstall("map"), Seq({add, kept, H(1.0)}))},
      {"max", new3(DagTypeBits(FUNCTION), naminstall("max"), Seq({kept}))},
      {"a sum", sum},
      {"a scaled array", scaled},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ErrorOf([&] {
                EvalhfResult r;
                EvaluateHardwareNode(c.expression, &r, state);
              }),
              "cannot evaluate Array in evalhf")
        << c.what;
  }
}

}  // namespace
