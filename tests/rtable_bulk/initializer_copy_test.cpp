// The initializer copy against a plain model over random layouts: the model
// creates the destination without an initializer and stores every place its
// storage keeps, one by one through the accessor, with the initializer's entry
// there (transposed when asked; the fill outside the initializer or where it
// keeps nothing), dropping what the destination refuses. Every entry read
// back must agree. Then the roads the copy takes, the raw block of the shape
// copy, and entries that await evaluation.
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"

using namespace builtin_test;

namespace {

DAG Evaluate(const std::string &text) { return eval(Parse(text), nullptr, CurrentThreadState()); }

// The value at an index, or null when the fetch raises.
DAG TrappedFetch(DAG r, DAG indices) {
  DAG v = nullptr;
  if (RunTrapped([&] { v = FetchRtableSeq(r, indices); }) != 0) return nullptr;
  return v;
}

DAG Pair(int64_t i, int64_t j) { return new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)); }

std::string Entries(DAG r) {
  std::string out;
  for (int64_t i = RtableLowerBound(r, 1); i <= RtableUpperBound(r, 1); i++)
    for (int64_t j = RtableLowerBound(r, 2); j <= RtableUpperBound(r, 2); j++) {
      DAG v = TrappedFetch(r, Pair(i, j));
      out += Print(v) + (j == RtableUpperBound(r, 2) ? ";" : ",");
    }
  return out;
}

struct Layout {
  std::string shape, options;
};

class InitializerCopy : public BuiltinTest {};

TEST_F(InitializerCopy, AgreesWithAnEntryByEntryModel) {
  std::mt19937 random(47);
  const char *const shapes[] = {"",           "symmetric, ",    "triangular[upper], ", "triangular[lower], ",
                                "band[1, 0], ", "diagonal, ",     "identity, ",          "Hessenberg[upper], ",
                                "Hessenberg[lower], ", "antisymmetric, ", "triangular[upper, unit], ", "zero, ",
                                "scalar[2], ",  "triangular[lower, unit], "};
  const char *const datatypes[] = {"anything", "integer[4]", "float[8]", "complex[8]", "sfloat"};
  // Always given: a destination without one takes the initializer's storage.
  const char *const destinationStorages[] = {", storage = band[1, 1]", ", storage = rectangular", ", storage = sparse",
                                             ", storage = triangular[upper]", ", storage = triangular[lower]"};
  const char *const sourceStorages[] = {"", ", storage = triangular[upper]", ", storage = sparse", ", storage = band[1, 1]"};
  int checked = 0;
  for (int round = 0; round < 400; round++) {
    int n = 1 + (int)(random() % 4);
    std::string datatype = datatypes[random() % 5];
    std::string shape = shapes[random() % 14];
    std::string storage = destinationStorages[random() % 5];
    std::string sourceStorage = sourceStorages[random() % 4];
    bool transpose = random() % 3 == 0;
    bool cOrder = random() % 2 == 0, sourceC = random() % 2 == 0;
    // A plain destination may reach beyond the initializer.
    int extra = shape.empty() && storage.find("triangular") == std::string::npos ? (int)(random() % 2) : 0;
    // The initializer: small integers where its storage keeps a place, zeros elsewhere.
    std::string rows = "[";
    for (int i = 1; i <= n; i++) {
      rows += i > 1 ? ", [" : "[";
      for (int j = 1; j <= n; j++) {
        bool kept = sourceStorage.find("triangular") != std::string::npos ? i <= j
                    : sourceStorage.find("band") != std::string::npos   ? (i - j <= 1 && j - i <= 1)
                                                                        : true;
        int v = kept ? (int)(random() % 5) - 1 : 0;
        rows += (j > 1 ? ", " : "") + std::to_string(v);
      }
      rows += "]";
    }
    rows += "]";
    std::string bounds = "1.." + std::to_string(n) + ", 1.." + std::to_string(n);
    std::string sourceText = "rtable(" + bounds + ", " + rows + ", subtype = Matrix, datatype = " + datatype +
                             sourceStorage + (sourceC ? ", order = C_order" : "") + ")";
    std::string destinationBounds = "1.." + std::to_string(n + extra) + ", 1.." + std::to_string(n + extra);
    std::string options = ", subtype = Matrix, datatype = " + datatype + storage + (cOrder ? ", order = C_order" : "") +
                          (extra ? ", fill = 3" : "");
    std::string label = sourceText + " -> " + shape + destinationBounds + options + (transpose ? ", transpose" : "");
    SCOPED_TRACE(label);

    DAG source = nullptr;
    if (RunTrapped([&] { source = Evaluate("S := " + sourceText); }) != 0) continue;
    DAG copy = nullptr, model = nullptr;
    std::string copyError = Raised([&] {
      copy = Evaluate("rtable(" + shape + destinationBounds + ", S" + options + (transpose ? ", transpose" : "") + ")");
    });
    std::string modelError = Raised([&] { model = Evaluate("rtable(" + shape + destinationBounds + options + ")"); });
    // A layout creation refuses: both refuse alike.
    if (!modelError.empty()) continue;
    // Creation's own pre-fill of places beyond a sparse initializer may
    // refuse a band; nothing of the copy's.
    if (copy == nullptr) {
      EXPECT_NE(copyError.find("no storage"), std::string::npos) << copyError;
      continue;
    }
    DAG fill = extra ? ImmediateInt(3) : ImmediateInt(0);
    struct Model {
      DAG source, fill;
      int64_t n;
      bool transpose;
      RtableStoreSeqAccessor store;
    } m{source, extra ? ImmediateInt(3) : ImmediateInt(0), n, transpose, nullptr};
    SelectRtableStoreSeq(model, &m.store);
    auto place = [](void *record, DAG r, DAG indices) -> int64_t {
      auto *m = static_cast<Model *>(record);
      int64_t i = IntegerValue(DagOp(indices, 1)), j = IntegerValue(DagOp(indices, 2));
      int64_t si = m->transpose ? j : i, sj = m->transpose ? i : j;
      DAG v = si >= 1 && sj >= 1 && si <= m->n && sj <= m->n ? TrappedFetch(m->source, Pair(si, sj)) : nullptr;
      if (v == nullptr) v = m->fill;
      DAG at = Pair(i, j);
      RunTrapped([&] { m->store(r, at, v); });
      return 1;
    };
    if (IsSparseStorageCode(RtableStorageCodeOf(model))) ForEachSparseIndex(model, place, kRtableRowMajor, &m);
    else ForEachStoredIndex(model, place, kRtableRowMajor, &m);
    EXPECT_EQ(Entries(copy), Entries(model));
    checked++;
  }
  EXPECT_GT(checked, 150);
}

// Evaluated once, so that the copy's own text holds the rtable itself.
DAG Named(const char *name, const std::string &text) {
  DAG r = Evaluate(std::string(name) + " := " + text);
  return r;
}

TEST_F(InitializerCopy, TakesTheCheapestRoadItsLayoutsAllow) {
  Named("F", "rtable(1..3, 1..3, [[1, 2, 3], [4, 5, 6], [7, 8, 9]], datatype = float[8], subtype = Matrix)");
  Named("C", "rtable(1..3, 1..3, [[1, 2, 3], [4, 5, 6], [7, 8, 9]], datatype = float[8], subtype = Matrix, order = C_order)");
  Named("T", "rtable(1..3, 1..3, [[1, 2, 3], [0, 5, 6], [0, 0, 9]], datatype = float[8], subtype = Matrix, storage = triangular[upper])");
  struct Case {
    const char *text;
    InitializerCopyRoad road;
  };
  const Case cases[] = {
      {"rtable(1..3, 1..3, F, subtype = Matrix)", InitializerCopyRoad::HandOver},
      {"rtable(1..3, 1..3, F, subtype = Matrix, order = C_order)", InitializerCopyRoad::HandOver},
      {"rtable(1..3, 1..3, F, subtype = Matrix, storage = sparse)", InitializerCopyRoad::HandOver},
      {"rtable(1..3, 1..3, T, subtype = Matrix)", InitializerCopyRoad::Guarded},
      {"rtable(1..3, 1..3, F, subtype = Matrix, storage = triangular[upper])", InitializerCopyRoad::Guarded},
      {"rtable(identity, 1..3, 1..3, F, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Shape},
      {"rtable(band[1, 0], 1..3, 1..3, F, subtype = Matrix, storage = rectangular, datatype = float[8])",
       InitializerCopyRoad::Shape},
      {"rtable(symmetric, 1..3, 1..3, F, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Shape},
      {"rtable(symmetric, 1..3, 1..3, C, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Plain},
      {"rtable(symmetric, 1..3, 1..3, F, subtype = Matrix, storage = triangular[lower])", InitializerCopyRoad::Shape},
      {"rtable(symmetric, 1..3, 1..3, F, subtype = Matrix, storage = triangular[upper])", InitializerCopyRoad::Shape},
      {"rtable(constant[4], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Shape},
      {"rtable(band[1, 1], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Shape},
      {"rtable(triangular[lower], 1..3, 1..3, F, subtype = Matrix, storage = triangular[upper])",
       InitializerCopyRoad::Plain},
      {"rtable(hermitian, 1..3, 1..3, F, subtype = Matrix, storage = rectangular)", InitializerCopyRoad::Plain},
      {"rtable(triangular[upper], band[1, 1], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)",
       InitializerCopyRoad::Plain},
      {"rtable(triangular[upper], 1..3, 1..3, F, subtype = Matrix, storage = rectangular, transpose)",
       InitializerCopyRoad::Plain},
      {"rtable(triangular[upper], 1..3, 1..3, F, subtype = Matrix, storage = rectangular, datatype = anything)",
       InitializerCopyRoad::Plain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Evaluate(c.text);
    EXPECT_EQ((int)LastInitializerCopyRoad(), (int)c.road);
  }
}

// Without a fill the layout copy is used only when the initializer reaches
// every place; other places keep what creation put there.
TEST_F(InitializerCopy, WithoutAFillOnlyAReachingInitializerIsHandedOver) {
  DAG from = Named("V3", "rtable(1..3, [1, 2, 3], datatype = float[8])");
  DAG shorter = Evaluate("rtable(1..2, fill = 7, datatype = float[8])");
  CopyRtableInitializer(shorter, from, 0, nullptr);
  EXPECT_EQ((int)LastInitializerCopyRoad(), (int)InitializerCopyRoad::HandOver);
  EXPECT_EQ(static_cast<const double *>(RtableData(shorter))[1], 2.0);
  DAG longer = Evaluate("rtable(1..4, fill = 7, datatype = float[8])");
  CopyRtableInitializer(longer, from, 0, nullptr);
  EXPECT_EQ((int)LastInitializerCopyRoad(), (int)InitializerCopyRoad::Plain);
  const double *l = static_cast<const double *>(RtableData(longer));
  EXPECT_EQ(l[2], 3.0);
  EXPECT_EQ(l[3], 7.0);
}

// The shape copy writes the destination's block directly: the strict lower
// part of a rectangular triangular[upper] Matrix stays as creation left it,
// and the symmetric mirror fills the whole rectangle from the lower triangle.
TEST_F(InitializerCopy, TheShapeCopyWritesTheBlockByPosition) {
  Named("F", "rtable(1..3, 1..3, [[1, 2, 3], [4, 5, 6], [7, 8, 9]], datatype = float[8], subtype = Matrix)");
  DAG upper = Evaluate("rtable(triangular[upper], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)");
  const double *u = static_cast<const double *>(RtableData(upper));
  const double upperBlock[9] = {1, 0, 0, 2, 5, 0, 3, 6, 9};
  for (int p = 0; p < 9; p++) EXPECT_EQ(u[p], upperBlock[p]) << p;
  DAG symmetric = Evaluate("rtable(symmetric, 1..3, 1..3, F, subtype = Matrix, storage = rectangular)");
  const double *s = static_cast<const double *>(RtableData(symmetric));
  const double symmetricBlock[9] = {1, 4, 7, 4, 5, 8, 7, 8, 9};
  for (int p = 0; p < 9; p++) EXPECT_EQ(s[p], symmetricBlock[p]) << p;
  DAG identity = Evaluate("rtable(identity, 1..3, 1..3, F, subtype = Matrix, storage = rectangular)");
  const double *d = static_cast<const double *>(RtableData(identity));
  const double identityBlock[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int p = 0; p < 9; p++) EXPECT_EQ(d[p], identityBlock[p]) << p;
  // Bands of unequal widths: b1 below the diagonal, b2 above it.
  DAG below = Evaluate("rtable(band[1, 0], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)");
  const double *b = static_cast<const double *>(RtableData(below));
  const double belowBlock[9] = {1, 4, 0, 0, 5, 8, 0, 0, 9};
  for (int p = 0; p < 9; p++) EXPECT_EQ(b[p], belowBlock[p]) << p;
  DAG above = Evaluate("rtable(band[0, 2], 1..3, 1..3, F, subtype = Matrix, storage = rectangular)");
  const double *a = static_cast<const double *>(RtableData(above));
  const double aboveBlock[9] = {1, 0, 0, 2, 5, 0, 3, 6, 9};
  for (int p = 0; p < 9; p++) EXPECT_EQ(a[p], aboveBlock[p]) << p;
  Named("I1", "rtable(1..2, 1..2, [[1, 2], [3, 4]], datatype = integer[1], subtype = Matrix)");
  DAG constant = Evaluate("rtable(constant[7], 1..2, 1..2, I1, subtype = Matrix, storage = rectangular)");
  const int8_t *c = static_cast<const int8_t *>(RtableData(constant));
  for (int p = 0; p < 4; p++) EXPECT_EQ(c[p], 7) << p;
}

// Entries of an initializer marked as awaiting evaluation are evaluated in
// the copy, whichever road it takes, and the mark is clear afterwards.
TEST_F(InitializerCopy, EvaluatesEntriesThatAwaitIt) {
  Evaluate("unassign('w')");
  for (const char *copy : {"rtable(1..2, 1..2, P, subtype = Matrix)",
                           "rtable(symmetric, 1..2, 1..2, P, subtype = Matrix, storage = rectangular)",
                           "rtable(1..2, 1..2, P, subtype = Matrix, storage = sparse)"}) {
    SCOPED_TRACE(copy);
    DAG p = Named("P", "rtable(1..2, 1..2, [[w, 1], [w + 1, 2]], subtype = Matrix)");
    SetRtableRingPendingEval(p, true);
    Evaluate("w := 5");
    DAG r = Evaluate(copy);
    Evaluate("unassign('w')");
    EXPECT_FALSE(RtableIsPendingEval(r));
    EXPECT_EQ(Print(FetchRtableSeq(r, Pair(1, 1))), "5");
    EXPECT_EQ(Print(FetchRtableSeq(r, Pair(2, 1))), "6");
  }
}

}  // namespace
