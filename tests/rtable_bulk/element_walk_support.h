// Shared by the scan and visitor tests: rtables of every datatype and storage
// filled with random nonzero values through the accessors, the order in which
// the storage keeps them (read back through the model's own fetches), and the
// NAG-sparse validator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "product_test_support.h"

namespace walk_test {

using builtin_test::Parse;
using builtin_test::Print;

struct Datatype {
  int code;
  const char *expression;  // null: the code's own
  const char *name;
};
inline const std::vector<Datatype> &AllDatatypes() {
  static const std::vector<Datatype> all = {
      {RTABLE_DAG, nullptr, "anything"},      {RTABLE_DAG, "sfloat", "sfloat"},
      {RTABLE_CXDAG, nullptr, "complex(sfloat)"}, {RTABLE_INTEGER8, nullptr, "integer[1]"},
      {RTABLE_INTEGER16, nullptr, "integer[2]"}, {RTABLE_INTEGER32, nullptr, "integer[4]"},
      {RTABLE_INTEGER64, nullptr, "integer[8]"}, {RTABLE_FLOAT64, nullptr, "float[8]"},
      {RTABLE_COMPLEX, nullptr, "complex[8]"},   {RTABLE_FLOAT32, nullptr, "float[4]"}};
  return all;
}

struct Layout {
  const char *name;
  int storage;
  int64_t p1, p2;
  bool cOrder;
  std::vector<int64_t> bounds;
};
inline const std::vector<Layout> &AllLayouts() {
  static const std::vector<Layout> all = {
      {"rectangular vector", RTABLE_RECT, -1, -1, false, {1, 7}},
      {"rectangular", RTABLE_RECT, -1, -1, false, {1, 4, 1, 3}},
      {"rectangular C_order", RTABLE_RECT, -1, -1, true, {1, 4, 1, 3}},
      {"rectangular 3-D", RTABLE_RECT, -1, -1, false, {1, 2, 0, 2, -1, 0}},
      {"triangular[upper]", RTABLE_UPPTRI, -1, -1, false, {1, 4, 1, 4}},
      {"triangular[upper] C_order", RTABLE_UPPTRI, -1, -1, true, {1, 4, 1, 4}},
      {"triangular[upper,strict]", RTABLE_UPPTRIMINUS, -1, -1, false, {1, 4, 1, 4}},
      {"Hessenberg[upper]", RTABLE_UPPTRIPLUS, -1, -1, false, {1, 4, 1, 4}},
      {"triangular[lower]", RTABLE_LOWTRI, -1, -1, true, {1, 4, 1, 4}},
      {"triangular[lower,strict]", RTABLE_LOWTRIMINUS, -1, -1, false, {1, 4, 1, 4}},
      {"Hessenberg[lower]", RTABLE_LOWTRIPLUS, -1, -1, true, {1, 4, 1, 4}},
      {"band[1,2]", RTABLE_BAND, 1, 2, false, {1, 5, 1, 4}},
      {"band[2,0] C_order", RTABLE_BAND, 2, 0, true, {1, 4, 1, 5}},
      {"diagonal", RTABLE_DIAG, -1, -1, false, {1, 4, 1, 4}},
      {"scalar", RTABLE_SCALAR, -1, -1, false, {1, 3, 1, 3}},
      {"empty", RTABLE_EMPTY, -1, -1, false, {1, 3, 1, 3}},
      {"sparse", RTABLE_SPARSE, 6, 0, false, {1, 4, 1, 3}},
      {"sparse vector", RTABLE_SPARSE, 6, 0, false, {1, 9}},
      {"storage 12", RTABLE_SPARSE_SECOND, 6, 0, false, {1, 4, 1, 3}},
  };
  return all;
}

inline DAG Make(int code, const char *expression, int storage, std::vector<int64_t> bounds, int64_t p1 = -1,
                int64_t p2 = -1, bool cOrder = false) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  if (expression != nullptr) s.datatypeExpr = naminstall(expression);
  s.storage = storage;
  s.storageParam1 = p1;
  s.storageParam2 = p2;
  s.order = cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.subtype = bounds.size() == 4 ? RTABLE_MATRIX : RTABLE_ARRAY;
  s.numDims = (int)bounds.size() / 2;
  return CreateRtable(&s, nullptr, bounds.data(), 0);
}
inline DAG Make(const Datatype &t, const Layout &l) {
  return Make(t.code, t.expression, l.storage, l.bounds, l.p1, l.p2, l.cOrder);
}

inline DAG Evaluated(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(Parse(text), nullptr, state), 1, state);
}

// A random value the datatype holds, never zero: small integers, quarter
// floats, complex numbers of them, names for datatype anything.
inline std::string RandomValueText(const Datatype &t, std::mt19937_64 &random) {
  int a = int(random() % 60) + 1, b = int(random() % 60) + 1;  // doubled, still an integer[1]
  if (random() % 2) a = -a;
  switch (t.code) {
    case RTABLE_DAG:
      if (t.expression != nullptr) return std::to_string(a) + ".25";
      switch (random() % 3) {
        case 0: return std::to_string(a);
        case 1: return "w" + std::to_string(b);
        default: return std::to_string(a) + ".5";
      }
    case RTABLE_CXDAG: case RTABLE_COMPLEX:
      return std::to_string(a) + ".5 + " + std::to_string(b) + ".25 I";
    case RTABLE_FLOAT64: case RTABLE_FLOAT32: return std::to_string(a) + ".75";
    default: return std::to_string(a);
  }
}

// The value of such a text; "a + b I" is the COMPLEX node itself, without
// the library's arithmetic.
inline DAG ValueOf(const std::string &text) {
  size_t plus = text.find(" + "), unit = text.find(" I");
  if (unit == std::string::npos) return Evaluated(text);
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(new3(DagTypeBits(COMPLEX), Evaluated(text.substr(0, plus)),
                       Evaluated(text.substr(plus + 3, unit - plus - 3))),
                  1, state);
}

// Twice a value: numbers by the numeric product, anything else as 2 x.
inline DAG Doubled(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  bool number = IsImmediate(x) || (IsNode(x) && (DagType(x) <= HFLOAT || IsType(x, COMPLEX)));
  if (number) return Simplify(MultiplyNumbers(x, ImmediateInt(2), state), 1, state);
  return Simplify(new3(DagTypeBits(SUM), x, ImmediateInt(2)), 1, state);
}

inline DAG IndexSeq(const std::vector<int64_t> &index) {
  DAG s = newl2(index.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t k = 0; k < index.size(); k++) DagOp(s, k + 1) = ImmediateInt(index[k]);
  return s;
}
inline std::vector<int64_t> IndexOf(DAG indices) {
  std::vector<int64_t> out;
  for (Word k = 1; k < DagLength(indices); k++) out.push_back(RtableIndexValue(DagOp(indices, k)));
  return out;
}

// The index tuples a walker offers, in its order.
template <class Walker>
std::vector<std::vector<int64_t>> Tuples(DAG r, Walker walker) {
  std::vector<std::vector<int64_t>> out;
  walker(
      r,
      [](void *o, DAG, DAG indices) -> int64_t {
        static_cast<std::vector<std::vector<int64_t>> *>(o)->push_back(IndexOf(indices));
        return 1;
      },
      kRtableRowMajor, &out);
  return out;
}

// Random nonzero values at every stored position of dense storage, or at a
// random part of the positions of sparse storage; answers the tuples filled.
inline std::vector<std::vector<int64_t>> FillRandomly(DAG r, const Datatype &t, std::mt19937_64 &random) {
  bool sparse = IsSparseStorageCode(RtableStorageCodeOf(r));
  auto tuples = sparse ? Tuples(r, ForEachSparseIndex) : Tuples(r, ForEachStoredIndex);
  std::shuffle(tuples.begin(), tuples.end(), random);
  if (sparse) tuples.resize(tuples.size() / 2 + 1);
  for (const auto &tuple : tuples) StoreRtableSeq(r, IndexSeq(tuple), ValueOf(RandomValueText(t, random)));
  return tuples;
}

inline std::string Text(DAG x) { return Print(x); }
inline std::string DatumText(const void *element, int code, DAG r) { return Print(MakeDagFromDatum(element, code, r)); }

// The values as the storage keeps them, in the order the walks visit them
// when they run from the first: the element block read by position, band
// storage row by row over its in-band positions, NAG-sparse entries by entry
// number (first entry first), hashed values in table order.
inline std::vector<std::string> StorageOrderTexts(DAG r) {
  std::vector<std::string> out;
  if (RtableData(r) == nullptr) return out;
  if (RtableIsHashedSparse(r)) {
    TableIterator it;
    if (StartTableIteration(static_cast<DAG>(RtableData(r)), &it))
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
        out.push_back(Text((DAG)pair[1]));
    return out;
  }
  if (RtableIsNagSparse(r)) {
    for (int64_t e = 0; e < RtableSparseInUse(r); e++) out.push_back(Text(FetchRtablePos(r, e)));
    return out;
  }
  if (RtableStorageCodeOf(r) == RTABLE_BAND) {
    for (int64_t i = 1; i <= RtableUpperBound(r, 1); i++)
      for (int64_t j = 1; j <= RtableUpperBound(r, 2); j++)
        if (i - j <= RtableBandLower(r) && j - i <= RtableBandUpper(r)) out.push_back(Text(FetchRtableIJ(r, i, j)));
    return out;
  }
  for (int64_t p = 0; p < RtableStorageSize(r); p++) out.push_back(Text(FetchRtablePos(r, p)));
  return out;
}

// The values at the given tuples through the fetch accessor, sorted.
inline std::multiset<std::string> FetchedTexts(DAG r, const std::vector<std::vector<int64_t>> &tuples) {
  std::multiset<std::string> out;
  for (const auto &tuple : tuples) out.insert(Text(FetchRtableSeq(r, IndexSeq(tuple))));
  return out;
}

// The NAG-sparse validator of the product tests.
using product_test::ValidNagSparse;

// An n-element rtable of the datatype code and storage for the interrupt
// tests: a Vector, or an n x n band Matrix; sparse storage holds 1 everywhere
// (an integer[4] element or a DAG word).
inline DAG LongRtable(int code, int storage, int64_t n) {
  if (storage == RTABLE_BAND) return Make(code, nullptr, storage, {1, n, 1, n}, 0, 0);
  DAG r = Make(code, nullptr, storage, {1, n}, n, 0);
  if (IsSparseStorageCode(storage)) {
    Word one = code == RTABLE_DAG ? (Word)ImmediateInt(1) : 1;
    FillRtable(r, &one);
  }
  return r;
}

// A pending interrupt answered by body: "interrupted", or "" when it ran through.
template <class F>
std::string InterruptOf(F &&body) {
  SetEventBits(kEventInterrupt);
  int code = RunTrapped(body);
  ClearEventBits(kEventInterrupt);
  std::string error = code == 0 ? "" : LastErrorMessage(CurrentThreadState());
  CurrentThreadState()->ErrorKind = kErrorOrdinary;
  return error;
}

}  // namespace walk_test
