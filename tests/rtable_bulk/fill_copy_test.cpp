// The fill of an rtable with one datum over every datatype and storage,
// checked position by position and slot by slot; the zeros of the machine
// datatypes; and the transposed block copy against a plain double loop.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../rtable/stack_rtable.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

using namespace builtin_test;

namespace {

DAG Make(int datatype, int storage, std::vector<int64_t> bounds, int64_t p1 = -1, int64_t p2 = -1,
         const char *expression = nullptr, int mode = 0) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = datatype;
  if (expression != nullptr) s.datatypeExpr = naminstall(expression);
  s.storage = storage;
  s.storageParam1 = p1;
  s.storageParam2 = p2;
  s.numDims = (int)bounds.size() / 2;
  return CreateRtable(&s, nullptr, bounds.data(), mode);
}

DAG Evaluate(const std::string &text) { return eval(Parse(text), nullptr, CurrentThreadState()); }

struct Datum {
  alignas(16) unsigned char bytes[16] = {0};
};

Datum DatumOf(DAG r, DAG value) {
  Datum d;
  StoreRtableDatum(d.bytes, r, value);
  return d;
}

// check(indices) at every index of the index space (sparse) or every stored
// position (dense), inside the walk: a sequence kept past its call is no
// collector root.
template <class Check>
void ForEachPlace(DAG r, bool everyIndex, Check check) {
  auto call = [](void *c, DAG, DAG indices) -> int64_t {
    (*static_cast<Check *>(c))(indices);
    return 1;
  };
  if (everyIndex) ForEachRtableIndex(r, call, kRtableRowMajor, &check);
  else ForEachStoredIndex(r, call, kRtableRowMajor, &check);
}

class FillAndCopy : public BuiltinTest {};

// A nonzero fill: every slot of dense data (the room beyond the element count
// too) holds the datum, and every position a sparse rtable may hold the value.
TEST_F(FillAndCopy, ANonzeroFillReachesEveryPlaceOfEveryDatatypeAndStorage) {
  struct Value {
    int code;
    const char *expression, *value;
  } values[] = {{RTABLE_DAG, nullptr, "x + 1"}, {RTABLE_DAG, "sfloat", "2.5"}, {RTABLE_CXDAG, nullptr, "2.5 + 1.5 I"},
                {RTABLE_INTEGER8, nullptr, "-3"},  {RTABLE_INTEGER16, nullptr, "300"}, {RTABLE_INTEGER32, nullptr, "70000"},
                {RTABLE_INTEGER64, nullptr, "2^40"}, {RTABLE_FLOAT64, nullptr, "2.5"}, {RTABLE_COMPLEX, nullptr, "1.5 + 2. I"},
                {RTABLE_FLOAT32, nullptr, ".25"}};
  struct Storage {
    int code;
    int64_t p1, p2;
  } storages[] = {{RTABLE_RECT, -1, -1},  {RTABLE_UPPTRI, -1, -1},     {RTABLE_LOWTRIPLUS, -1, -1}, {RTABLE_BAND, 1, 1},
                  {RTABLE_DIAG, -1, -1},  {RTABLE_SPARSE, 4, 0},       {RTABLE_SPARSE_SECOND, 4, 0}};
  for (const Value &v : values)
    for (const Storage &st : storages) {
      DAG r = Make(v.code, st.code, {1, 3, 1, 4}, st.p1, st.p2, v.expression);
      _ThreadLocalData *state = CurrentThreadState();
      std::string text = v.value;
      // "a + b I": the COMPLEX node itself, without the library's arithmetic.
      size_t plus = text.find(" + "), unit = text.find(" I");
      DAG value = unit == std::string::npos
                      ? Simplify(eval(Parse(text), nullptr, state), 1, state)
                      : Simplify(new3(DagTypeBits(COMPLEX), Parse(text.substr(0, plus)),
                                      Parse(text.substr(plus + 3, unit - plus - 3))),
                                 1, state);
      Datum d;
      ASSERT_EQ(Raised([&] { d = DatumOf(r, value); }), "") << v.value << " storage " << st.code;
      std::string want = Print(MakeDagFromDatum(d.bytes, v.code, r));
      std::string where = std::string(v.value) + " storage " + std::to_string(st.code);
      ASSERT_EQ(Raised([&] { FillRtable(r, d.bytes); }), "") << where;
      if (IsSparseStorageCode(st.code)) {
        ForEachPlace(r, true, [&](DAG indices) { EXPECT_EQ(Print(FetchRtableSeq(r, indices)), want) << where; });
        if (RtableIsNagSparse(r)) EXPECT_EQ(RtableSparseInUse(r), 12) << where;
        else EXPECT_EQ(TableCount(reinterpret_cast<DAG>(RtableData(r))), 12) << where;
        continue;
      }
      int64_t size = GetRtableElementSize(v.code), n = std::max(RtableStorageSize(r), RtableGrowthCapacity(r));
      ASSERT_GT(n, 0) << where;
      for (int64_t p = 0; p < n; p++)
        EXPECT_EQ(memcmp(static_cast<unsigned char *>(RtableData(r)) + p * size, d.bytes, (size_t)size), 0)
            << where << " slot " << p;
      ForEachPlace(r, false, [&](DAG indices) { EXPECT_EQ(Print(FetchRtableSeq(r, indices)), want) << where; });
    }
}

// A zero datum: dense data becomes zero bytes (integer 0 words for datatype
// anything), NAG-sparse data loses its entries and both counts, a hashed
// table is emptied.
TEST_F(FillAndCopy, AZeroFillClearsDenseDataAndEmptiesSparseData) {
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++)
    for (int storage : {RTABLE_RECT, RTABLE_BAND, RTABLE_SPARSE, RTABLE_SPARSE_SECOND}) {
      DAG r = Make(code, storage, {1, 3, 1, 3}, storage == RTABLE_BAND ? 1 : 4, storage == RTABLE_BAND ? 0 : 0);
      std::string where = "code " + std::to_string(code) + " storage " + std::to_string(storage);
      Datum one = DatumOf(r, ImmediateInt(1)), zero = DatumOf(r, ImmediateInt(0));
      FillRtable(r, one.bytes);
      if (RtableIsNagSparse(r)) {
        rtable_sort_indices(r, nullptr);
        ASSERT_EQ(RtableSparseSorted(r), 9) << where;
      }
      FillRtable(r, zero.bytes);
      if (RtableIsNagSparse(r)) {
        EXPECT_EQ(RtableSparseInUse(r), 0) << where;
        EXPECT_EQ(RtableSparseSorted(r), 0) << where;
      } else if (RtableIsHashedSparse(r)) {
        EXPECT_EQ(TableCount(reinterpret_cast<DAG>(RtableData(r))), 0) << where;
      } else if (code >= RTABLE_INTEGER8) {
        std::vector<unsigned char> none((size_t)GetRtableDataBytes(r), 0);
        EXPECT_EQ(memcmp(RtableData(r), none.data(), none.size()), 0) << where;
      }
      bool sparse = IsSparseStorageCode(storage);
      std::string want = Print(sparse ? GetRtableZero(r) : MakeDagFromDatum(zero.bytes, code, r));
      ForEachPlace(r, sparse, [&](DAG indices) { EXPECT_EQ(Print(FetchRtableSeq(r, indices)), want) << where; });
    }
  // Null words read as zero: they empty NAG-sparse data of sfloat entries.
  DAG sfloats = Make(RTABLE_DAG, RTABLE_SPARSE, {1, 3}, 4, 0, "sfloat");
  ASSERT_TRUE(RtableIsNagSparse(sfloats));
  Datum half = DatumOf(sfloats, Parse("0.5"));
  FillRtable(sfloats, half.bytes);
  ASSERT_EQ(RtableSparseInUse(sfloats), 3);
  Datum none;
  FillRtable(sfloats, none.bytes);
  EXPECT_EQ(RtableSparseInUse(sfloats), 0);
  // A hashed sparse rtable without a table is left alone.
  DAG bare = Make(RTABLE_DAG, RTABLE_SPARSE, {1, 3});
  bare[kRtableDataWord] = 0;
  Datum zero = DatumOf(bare, ImmediateInt(0));
  FillRtable(bare, zero.bytes);
  EXPECT_EQ(RtableData(bare), nullptr);
}

// The machine zeros by value: -0.0 fills +0.0, NaN fills NaN, a complex[8]
// datum is zero only when both parts are.
TEST_F(FillAndCopy, MachineZerosAreTestedByValue) {
  struct Case {
    int code;
    double re, im;
    bool cleared;
  } cases[] = {{RTABLE_FLOAT64, -0.0, 0, true},      {RTABLE_FLOAT64, NAN, 0, false},  {RTABLE_FLOAT32, -0.0, 0, true},
               {RTABLE_FLOAT32, NAN, 0, false},      {RTABLE_COMPLEX, -0.0, -0.0, true}, {RTABLE_COMPLEX, 0.0, NAN, false},
               {RTABLE_COMPLEX, 0.0, 1.0, false}};
  for (const Case &c : cases) {
    DAG r = Make(c.code, RTABLE_RECT, {1, 5});
    Datum d;
    if (c.code == RTABLE_FLOAT32) {
      float f = (float)c.re;
      memcpy(d.bytes, &f, sizeof f);
    } else {
      memcpy(d.bytes, &c.re, sizeof c.re);
      if (c.code == RTABLE_COMPLEX) memcpy(d.bytes + 8, &c.im, sizeof c.im);
    }
    // Something in the block first, so that a cleared fill shows.
    Datum seven = DatumOf(r, ImmediateInt(7));
    FillRtable(r, seven.bytes);
    FillRtable(r, d.bytes);
    int64_t size = GetRtableElementSize(c.code);
    for (int64_t p = 0; p < 5; p++) {
      const unsigned char *slot = static_cast<unsigned char *>(RtableData(r)) + p * size;
      if (c.cleared) {
        std::vector<unsigned char> none((size_t)size, 0);
        EXPECT_EQ(memcmp(slot, none.data(), (size_t)size), 0) << c.code << " " << c.re;
      } else {
        EXPECT_EQ(memcmp(slot, d.bytes, (size_t)size), 0) << c.code << " " << c.re;
      }
    }
  }
}

// A Vector with room for more elements than its length gets the room
// filled as well.
TEST_F(FillAndCopy, TheRoomBeyondTheElementCountIsFilled) {
  DAG r = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 5}, -1, -1, nullptr, 3);
  int64_t room = RtableGrowthCapacity(r);
  ASSERT_GT(room, RtableStorageSize(r));
  double v = 4.5;
  FillRtable(r, &v);
  for (int64_t p = 0; p < room; p++) EXPECT_EQ(static_cast<double *>(RtableData(r))[p], 4.5) << p;
}

// A block of several pieces and a part, the rtable's data in the test's own
// buffer: a zero and a nonzero fill each stop at the block's last byte.
TEST_F(FillAndCopy, ALongFillStopsAtTheEndOfTheBlock) {
  const int64_t n = 3 * (int64_t(1) << 20) / 16;  // 1.5 MB of doubles
  const int64_t guard = 1024;
  for (double fill : {0.0, 2.5}) {
    std::vector<double> buffer((size_t)(n + guard), 7.0);
    rtable_test::StackRtable t;
    rtable_test::Build(t, {{{1, n}}});
    DAG r = t.get();
    r[kRtableDataWord] = (Word)buffer.data();
    r[kRtableSizeWord] = (Word)n;
    FillRtable(r, &fill);
    EXPECT_EQ(buffer[0], fill);
    EXPECT_EQ(buffer[(size_t)n - 1], fill);
    for (int64_t p = n; p < n + guard; p++) ASSERT_EQ(buffer[(size_t)p], 7.0) << fill << " at " << p;
  }
}

// A fill with an expression that is not a number or string clears the mark
// that every entry is one; a sparse fill takes range assignment's refusals.
TEST_F(FillAndCopy, TheLiteralMarkAndTheRefusalsOfRangeAssignment) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 3});
  SetRtableRingLiteralOnly(r, true);
  Datum number = DatumOf(r, ImmediateInt(4));
  FillRtable(r, number.bytes);
  EXPECT_TRUE(RtableIsLiteralOnly(r));
  Datum name = DatumOf(r, Parse("y"));
  FillRtable(r, name.bytes);
  EXPECT_FALSE(RtableIsLiteralOnly(r));
  DAG locked = Evaluate("rtable(1..3, storage = sparse, readonly)");
  Datum five = DatumOf(locked, ImmediateInt(5));
  EXPECT_EQ(Raised([&] { FillRtable(locked, five.bytes); }), "cannot assign to a read-only Array");
}

// The two layouts of the edge case: source (i, j) of a 3 x 5 block lands at
// j * 3 + i (C order) or i * 5 + j (Fortran order).
TEST_F(FillAndCopy, TheTransposedCopyPutsEachElementAtItsMirror) {
  int64_t source[15], destination[15];
  for (int p = 0; p < 15; p++) source[p] = p;
  CopyTransposedBlock(source, destination, 3, 5, RTABLE_INTEGER64, 1);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 5; j++) EXPECT_EQ(destination[j * 3 + i], source[i * 5 + j]);
  CopyTransposedBlock(source, destination, 3, 5, RTABLE_INTEGER64, 0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 5; j++) EXPECT_EQ(destination[i * 5 + j], source[i + j * 3]);
  // An empty extent copies nothing.
  for (int64_t m : {0, -1, 3})
    for (int64_t n : {0, -2, 5}) {
      if (m > 0 && n > 0) continue;
      int64_t untouched[15];
      for (int p = 0; p < 15; p++) untouched[p] = -7;
      CopyTransposedBlock(source, untouched, m, n, RTABLE_INTEGER64, 1);
      CopyTransposedBlock(source, untouched, m, n, RTABLE_INTEGER64, 0);
      for (int p = 0; p < 15; p++) EXPECT_EQ(untouched[p], -7);
    }
}

// Random sizes (tile multiples and not) of every element size in both orders
// against the plain double loop.
TEST_F(FillAndCopy, TheTransposedCopyAgreesWithThePlainLoop) {
  std::mt19937_64 random(114);
  std::vector<int64_t> sides{1, 2, 31, 32, 33, 63, 64, 65, 100};
  for (int round = 0; round < 120; round++) {
    int code = round % (kRtableMaxDatatypeCode + 1);
    int64_t m = round < 81 ? sides[(size_t)(round / 9)] : 1 + (int64_t)(random() % 150);
    int64_t n = round < 81 ? sides[(size_t)(round % 9)] : 1 + (int64_t)(random() % 150);
    size_t size = (size_t)GetRtableElementSize(code);
    std::vector<unsigned char> source(size * (size_t)(m * n)), got(source.size()), want(source.size());
    for (unsigned char &b : source) b = (unsigned char)random();
    for (int cOrder : {0, 1}) {
      std::fill(got.begin(), got.end(), 0);
      CopyTransposedBlock(source.data(), got.data(), m, n, code, cOrder);
      for (int64_t i = 0; i < m; i++)
        for (int64_t j = 0; j < n; j++) {
          int64_t from = cOrder ? i * n + j : i + j * m, to = cOrder ? j * m + i : i * n + j;
          memcpy(&want[(size_t)to * size], &source[(size_t)from * size], size);
        }
      EXPECT_EQ(got, want) << m << " x " << n << " code " << code << " C order " << cOrder;
    }
  }
}

}  // namespace
