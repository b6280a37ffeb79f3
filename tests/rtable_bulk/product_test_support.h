// Shared by the product tests: exact model values (integers, or Gaussian
// integers for the complex datatypes) read back from and written into
// rtables of every datatype and layout, dense model Matrices and their
// product, and the NAG-sparse validator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace product_test {

using rtable_test::Print;
using rtable_test::Value;

// ---- Exact model values: integers, or Gaussian integers for the complex
// datatypes; every value the tests store is integral, so every product of
// the kernel is exact too ----

struct Exact {
  __int128 re = 0, im = 0;
  bool operator==(const Exact &o) const { return re == o.re && im == o.im; }
  bool IsZero() const { return re == 0 && im == 0; }
};
inline Exact Times(Exact a, Exact b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Exact Plus(Exact a, Exact b) { return {a.re + b.re, a.im + b.im}; }

inline std::string Text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 u = negative ? -(unsigned __int128)v : (unsigned __int128)v;
  std::string s;
  while (u) s.insert(s.begin(), char('0' + int(u % 10))), u /= 10;
  return negative ? "-" + s : s;
}
inline std::string Text(Exact e) { return e.im == 0 ? Text(e.re) : "(" + Text(e.re) + "," + Text(e.im) + ")"; }

// A real part read back from the kernel: integers and integral floats.
inline bool RealToExact(DAG x, __int128 *out) {
  if (IsImmediate(x)) {
    *out = ImmediateValue(x);
    return true;
  }
  if (IsType(x, INTPOS) || IsType(x, INTNEG)) {
    *out = IntegerValue(x);
    return true;
  }
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) {
    double d = ConvertNumberToDouble(x);
    if (!(d == (double)(int64_t)d)) return false;
    *out = (int64_t)d;
    return true;
  }
  return false;
}

inline bool ToExact(DAG x, Exact *out) {
  if (x == nullptr) return false;
  if (IsType(x, COMPLEX)) {
    *out = {};
    if (DagLength(x) == 3 && !RealToExact(DagOp(x, 1), &out->re)) return false;
    return RealToExact(DagOp(x, DagLength(x) - 1), &out->im);
  }
  *out = {};
  return RealToExact(x, &out->re);
}

// A model value as the DAG the tests store (the rtable converts it).
inline DAG ToDag(Exact e) {
  DAG re = NewInteger((int64_t)e.re);
  if (e.im == 0) return re;
  return Simplify(MakeComplex(re, NewInteger((int64_t)e.im)), 1, CurrentThreadState());
}

// ---- Operands ----

// The rtable constructor called on the arguments' text (the name `rtable` is
// bound only once the library is loaded).
constexpr int kRtableBuiltin = 413;
inline DAG Rt(const std::string &arguments) {
  std::string inner = arguments.substr(0, arguments.size() - 1);  // without the closing parenthesis
  return builtin_test::Call(kRtableBuiltin, builtin_test::Args(inner));
}
// A value from text: "rtable(...)" through the constructor, "I" the
// imaginary unit, anything else evaluated.
inline DAG Term(const std::string &text) {
  if (text.rfind("rtable(", 0) == 0) return Rt(text.substr(7));
  if (text == "I") return Simplify(MakeComplex(ImmediateInt(0), ImmediateInt(1)), 1, CurrentThreadState());
  return Value(text);
}

struct Datatype {
  const char *name;
  int code;
  const char *expression;  // for code 0
  bool complex;
  int64_t small, wide;    // value ranges: small never overflows a product, wide may
  int sparseStorage;      // the sparse storage code the tests use
};

const Datatype kDatatypes[] = {
    {"anything", RTABLE_DAG, "anything", false, int64_t(1) << 30, int64_t(1) << 30, RTABLE_SPARSE},
    {"sfloat", RTABLE_DAG, "sfloat", false, 1000, 1000, RTABLE_SPARSE},
    {"anything-nag", RTABLE_DAG, "anything", false, 1000, 1000, RTABLE_SPARSE_SECOND},
    {"complex(sfloat)", RTABLE_CXDAG, nullptr, true, 100, 100, RTABLE_SPARSE},
    {"integer[1]", RTABLE_INTEGER8, nullptr, false, 11, 127, RTABLE_SPARSE},
    {"integer[2]", RTABLE_INTEGER16, nullptr, false, 181, 32767, RTABLE_SPARSE},
    {"integer[4]", RTABLE_INTEGER32, nullptr, false, 46340, INT32_MAX, RTABLE_SPARSE},
    {"integer[8]", RTABLE_INTEGER64, nullptr, false, 3000000000, INT64_MAX, RTABLE_SPARSE},
    {"float[8]", RTABLE_FLOAT64, nullptr, false, 1000, 1000, RTABLE_SPARSE},
    {"complex[8]", RTABLE_COMPLEX, nullptr, true, 100, 100, RTABLE_SPARSE},
    {"float[4]", RTABLE_FLOAT32, nullptr, false, 1000, 1000, RTABLE_SPARSE},
};

inline DAG DatatypeExpression(const Datatype &t) {
  if (t.code == RTABLE_DAG) return naminstall(t.expression);
  return MakeRtableDatatypeExpr(t.code, naminstall("anything"), false);
}

// The signed range of an integer datatype; none for the others.
inline bool IntegerRange(int code, __int128 *low, __int128 *high) {
  int bits = code == RTABLE_INTEGER8 ? 8 : code == RTABLE_INTEGER16 ? 16 : code == RTABLE_INTEGER32 ? 32
                                                                     : code == RTABLE_INTEGER64 ? 64 : 0;
  if (bits == 0) return false;
  *high = ((__int128)1 << (bits - 1)) - 1;
  *low = -((__int128)1 << (bits - 1));
  return true;
}

inline DAG Index2(int64_t i, int64_t j) { return Simplify(new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)), 1, CurrentThreadState()); }

inline void Store(DAG r, int64_t i, int64_t j, DAG value) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  store(r, Index2(i, j), value);
}

inline DAG Fetch(DAG r, int64_t i, int64_t j) {
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(r, &fetch);
  return fetch(r, Index2(i, j));
}

struct Shape {
  int code;
  DAG expression;
  int storage = RTABLE_RECT;
  bool cOrder = false;
  int subtype = RTABLE_MATRIX;
  const char *function = nullptr;  // the one indexing function, if any
};

inline DAG NewRtable(const Shape &shape, int64_t rows, int64_t columns) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = shape.code;
  s.datatypeExpr = shape.expression;
  s.storage = shape.storage;
  s.order = shape.cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.subtype = shape.subtype;
  s.numDims = 2;
  if (IsSparseStorageCode(shape.storage)) s.storageParam2 = 0;
  if (shape.function != nullptr) s.indexFunctions = new2(DagTypeBits(EXPSEQ), Value(shape.function));
  int64_t bounds[2 * kRtableMaxDims] = {1, rows, 1, columns};
  return CreateRtable(&s, nullptr, bounds, 0);
}

// A dense model of a Matrix, row-major.
struct Model {
  int64_t rows = 0, columns = 0;
  std::vector<Exact> cells;
  Model(int64_t r, int64_t c) : rows(r), columns(c), cells((size_t)(r * c)) {}
  Exact &At(int64_t i, int64_t j) { return cells[(size_t)((i - 1) * columns + (j - 1))]; }
  const Exact &At(int64_t i, int64_t j) const { return cells[(size_t)((i - 1) * columns + (j - 1))]; }
};

inline Model Product(const Model &a, const Model &b) {
  Model c(a.rows, b.columns);
  for (int64_t i = 1; i <= a.rows; i++)
    for (int64_t j = 1; j <= b.columns; j++)
      for (int64_t k = 1; k <= a.columns; k++) c.At(i, j) = Plus(c.At(i, j), Times(a.At(i, k), b.At(k, j)));
  return c;
}

// The cells of any Matrix read back through its accessor; false when one is
// not an exact number.
inline bool ReadModel(DAG r, Model *m) {
  *m = Model(RtableUpperBound(r, 1), RtableUpperBound(r, 2));
  for (int64_t i = 1; i <= m->rows; i++)
    for (int64_t j = 1; j <= m->columns; j++)
      if (!ToExact(Fetch(r, i, j), &m->At(i, j))) return false;
  return true;
}

// Stores the nonzero cells of the model in a random order (so that a
// NAG-sparse block has an unsorted tail); a diagonal Matrix its diagonal.
inline DAG BuildOperand(const Shape &shape, const Model &m, std::mt19937_64 &random) {
  DAG r = NewRtable(shape, m.rows, m.columns);
  std::vector<std::pair<int64_t, int64_t>> places;
  for (int64_t i = 1; i <= m.rows; i++)
    for (int64_t j = 1; j <= m.columns; j++)
      if (!m.At(i, j).IsZero()) places.push_back({i, j});
  std::shuffle(places.begin(), places.end(), random);
  for (auto [i, j] : places) Store(r, i, j, ToDag(m.At(i, j)));
  return r;
}

// A model from its rows (columns given for a model without rows).
inline Model FromRows(const std::vector<std::vector<int64_t>> &rows, int64_t columns = -1) {
  Model m((int64_t)rows.size(), columns >= 0 ? columns : rows.empty() ? 0 : (int64_t)rows[0].size());
  for (int64_t i = 1; i <= m.rows; i++)
    for (int64_t j = 1; j <= m.columns; j++) m.At(i, j).re = rows[(size_t)i - 1][(size_t)j - 1];
  return m;
}

// The cells of a Matrix as text, row by row; "<declined>" for none.
inline std::string Cells(DAG r) {
  if (r == nullptr) return "<declined>";
  std::string out;
  for (int64_t i = 1; i <= RtableUpperBound(r, 1); i++) {
    if (i > 1) out += "; ";
    for (int64_t j = 1; j <= RtableUpperBound(r, 2); j++) out += (j > 1 ? " " : "") + Print(Fetch(r, i, j));
  }
  return out;
}

// ---- The NAG-sparse validator ----

inline ::testing::AssertionResult ValidNagSparse(DAG r) {
  if (!RtableIsNagSparse(r)) return ::testing::AssertionFailure() << "not NAG-sparse";
  int64_t c = RtableStorageSize(r), u = RtableSparseInUse(r), s = RtableSparseSorted(r);
  if (!(0 <= s && s <= u && u <= c)) return ::testing::AssertionFailure() << "counts s=" << s << " u=" << u << " c=" << c;
  if (u == 0) return ::testing::AssertionSuccess();
  NagSparseBlock b = ReadNagSparseBlock(r);
  if (b.index == nullptr) return ::testing::AssertionFailure() << "entries without a block";
  std::set<std::vector<int64_t>> seen;
  std::vector<int64_t> previous;
  for (int64_t e = 0; e < u; e++) {
    std::vector<int64_t> t;
    for (int k = 0; k < b.dims; k++) {
      int64_t v = b.Index(k, e);
      if (v < RtableLowerBound(r, k + 1) || v > RtableUpperBound(r, k + 1))
        return ::testing::AssertionFailure() << "entry " << e << " outside the bounds";
      t.push_back(v);
    }
    if (!seen.insert(t).second) return ::testing::AssertionFailure() << "entry " << e << " repeats a tuple";
    if (e > 0 && e < s && !(previous < t)) return ::testing::AssertionFailure() << "sorted run broken at " << e;
    previous = t;
  }
  return ::testing::AssertionSuccess();
}

// No stored entry of a NAG-sparse product holds a zero.
inline ::testing::AssertionResult NoStoredZeros(DAG r) {
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(r, &fetch);
  for (int64_t e = 0; e < RtableSparseInUse(r); e++) {
    DAG v = FetchRtablePos(r, e);
    Exact x;
    if (ToExact(v, &x) && x.IsZero()) return ::testing::AssertionFailure() << "entry " << e << " is " << Print(v);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace product_test
