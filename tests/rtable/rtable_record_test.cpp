// The rtable record: creation sizes and lengths, the alias ring, element
// blocks and their collection, conversion and access by linear position.
#include <cmath>
#include <cstring>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "platform/platform.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_record.h"
#include "numbers/numbers.h"
#include "store/heap.h"

using namespace builtin_test;

namespace {

class RtableRecord : public BuiltinTest {
 protected:
  static DAG Make(int datatype, int storage, std::vector<int64_t> bounds, int mode = 0, DAG functions = nullptr,
                  int64_t p1 = -1, int64_t p2 = -1) {
    // Indexing functions are checked by creation; these tests want the bare ring.
    RtableSettings s;
    InitRtableSettings(&s);
    s.datatypeCode = datatype;
    s.storage = storage;
    s.storageParam1 = p1;
    s.storageParam2 = p2;
    s.numDims = (int)bounds.size() / 2;
    DAG r = CreateRtable(&s, nullptr, bounds.data(), mode);
    if (functions != nullptr) BuildRtableChain(r, functions);
    return r;
  }
};

TEST_F(RtableRecord, NodeLengthAndDataSizeFollowStorageAndDatatype) {
  struct Case {
    int datatype, storage;
    std::vector<int64_t> bounds;
    Word length;
    int64_t slots, bytes;
  } cases[] = {
      {RTABLE_FLOAT64, RTABLE_RECT, {1, 3, 1, 4}, 15, 12, 96},
      {RTABLE_DAG, RTABLE_RECT, {1, 5}, 15, 5, 40},
      {RTABLE_DAG, RTABLE_RECT, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, 17, 2, 16},
      {RTABLE_FLOAT64, RTABLE_SPARSE, {1, 5, 1, 5}, 18, 10, 240},
      {RTABLE_DAG, RTABLE_SPARSE, {1, 5, 1, 5}, 17, 0, 0},
      {RTABLE_INTEGER8, RTABLE_RECT, {1, 7}, 15, 7, 7},
      {RTABLE_COMPLEX, RTABLE_RECT, {1, 2}, 15, 2, 32},
      {RTABLE_DAG, RTABLE_RECT, {}, 15, 1, 8},
  };
  for (const Case &c : cases) {
    DAG r = Make(c.datatype, c.storage, c.bounds, 0, nullptr, 10, 0);
    EXPECT_EQ(DagLength(r), c.length);
    EXPECT_EQ(RtableStorageSize(r), c.slots);
    EXPECT_EQ(GetRtableDataBytes(r), c.bytes);
  }
}

TEST_F(RtableRecord, StorageSizesOfTheTwoDimensionalLayouts) {
  struct Case {
    int storage;
    int64_t rows, columns, p1, p2, places;
  } cases[] = {
      {RTABLE_UPPTRI, 4, 3, 0, 0, 6},   {RTABLE_UPPTRI, 3, 4, 0, 0, 9},  {RTABLE_UPPTRIPLUS, 3, 3, 0, 0, 8},
      {RTABLE_BAND, 3, 4, 2, 1, 16},    {RTABLE_LOWTRI, 3, 3, 0, 0, 6},  {RTABLE_LOWTRIMINUS, 3, 3, 0, 0, 3},
      {RTABLE_DIAG, 3, 5, 0, 0, 3},     {RTABLE_SCALAR, 3, 3, 0, 0, 1},  {RTABLE_EMPTY, 3, 3, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int64_t bounds[4] = {1, c.rows, 1, c.columns};
    EXPECT_EQ(ComputeRtableStorageSize(bounds, 2, c.storage, c.p1, c.p2), c.places) << c.storage;
  }
  int64_t huge[4] = {1, int64_t(1) << 40, 1, int64_t(1) << 40};
  EXPECT_EQ(Raised([&] { ComputeRtableStorageSize(huge, 2, RTABLE_RECT, 0, 0); }), "dimensions too large");
}

TEST_F(RtableRecord, BandWidthsAreClampedAtCreation) {
  DAG r = Make(RTABLE_FLOAT64, RTABLE_BAND, {1, 3, 1, 4}, 0, nullptr, 5, 1);
  EXPECT_EQ(RtableBandLower(r), 2);
  EXPECT_EQ(RtableBandUpper(r), 1);
  EXPECT_EQ(RtableStorageSize(r), 16);
  DAG s = Make(RTABLE_FLOAT64, RTABLE_BAND, {1, 3, 1, 3}, 0, nullptr, -1, -2);
  EXPECT_EQ(RtableBandLower(s), 0);
  EXPECT_EQ(RtableBandUpper(s), 0);
}

TEST_F(RtableRecord, ModeThreeReservesGrowthRoom) {
  struct Case {
    int64_t elements, capacity;
  } cases[] = {{100, 128}, {1000, 2000}, {600, 1200}, {300, 4096},
               // each size class starts at its bound: 1,024, 4,096 bytes, 8 and 32 MiB
               {127, 128}, {128, 4096}, {511, 4096}, {512, 1024},
               {(1 << 20) - 1, (1 << 21) - 2}, {1 << 20, 3 << 19}, {(1 << 22) - 1, 6291454}, {1 << 22, 4823449}};
  for (const Case &c : cases) {
    DAG r = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, c.elements}, 3);
    EXPECT_EQ(RtableGrowthCapacity(r), c.capacity) << c.elements;
    EXPECT_EQ(RtableStorageSize(r), c.elements);
  }
}

// The fill covers the growth room too, up to three dimensions.
TEST_F(RtableRecord, TheFillOfModeThreeCoversTheWholeCapacity) {
  for (std::vector<int64_t> bounds : {std::vector<int64_t>{1, 3}, {1, 2, 1, 2}, {1, 2, 1, 2, 1, 2}}) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.datatypeCode = RTABLE_INTEGER32;
    s.numDims = (int)bounds.size() / 2;
    s.fill = ImmediateInt(7);
    DAG r = CreateRtable(&s, nullptr, bounds.data(), 3);
    int64_t capacity = RtableGrowthCapacity(r);
    ASSERT_GT(capacity, RtableStorageSize(r));
    EXPECT_EQ(static_cast<int32_t *>(RtableData(r))[capacity - 1], 7) << s.numDims;
  }
}

TEST_F(RtableRecord, ARingHasOneMemberPerIndexingFunction) {
  DAG one = Make(RTABLE_DAG, RTABLE_RECT, {1, 2});
  EXPECT_EQ(RtableRingLink(one), one);
  DAG f = naminstall("f"), g = naminstall("g");
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 2}, 0, new3(DagTypeBits(EXPSEQ), f, g));
  DAG m1 = RtableRingLink(r), m2 = RtableRingLink(m1);
  ASSERT_NE(m1, r);
  ASSERT_NE(m2, r);
  EXPECT_EQ(RtableRingLink(m2), r);
  EXPECT_EQ(RtableIndexingCount(r), 2);
  EXPECT_EQ(DagOp(RtableIndexingSeq(m1), 1), g);
  EXPECT_EQ(RtableIndexingCount(m2), 0);
  SetRtableRingReadOnly(r);
  EXPECT_TRUE(RtableIsReadOnly(m1) && RtableIsReadOnly(m2));
  EXPECT_EQ(RtableData(m2), RtableData(r));
  // A copy keeping the functions has a ring of its own; one without, a ring of one.
  DAG kept = CopyRtableRecord(r, true), plain = CopyRtableRecord(r, false);
  EXPECT_NE(RtableRingLink(kept), m1);
  EXPECT_EQ(RtableIndexingCount(kept), 2);
  EXPECT_TRUE(CompareRtableIndexFunctions(kept, r));
  EXPECT_EQ(RtableRingLink(plain), plain);
  EXPECT_FALSE(CompareRtableIndexFunctions(plain, r));
  // As many functions, one of them another.
  DAG other = Make(RTABLE_DAG, RTABLE_RECT, {1, 2}, 0, new3(DagTypeBits(EXPSEQ), f, naminstall("h")));
  EXPECT_FALSE(CompareRtableIndexFunctions(other, r));
  EXPECT_FALSE(CompareRtableIndexFunctions(r, other));
}

TEST_F(RtableRecord, StoreRefusalsLeaveTheSlotAlone) {
  DAG i1 = Make(RTABLE_INTEGER8, RTABLE_RECT, {1, 2});
  StoreRtablePos(i1, 0, ImmediateInt(127));
  StoreRtablePos(i1, 1, ImmediateInt(-128));
  EXPECT_NE(Raised([&] { StoreRtablePos(i1, 0, ImmediateInt(200)); }), "");
  EXPECT_EQ(Print(FetchRtablePos(i1, 0)), "127");
  EXPECT_EQ(Print(FetchRtablePos(i1, 1)), "-128");
  DAG i4 = Make(RTABLE_INTEGER32, RTABLE_RECT, {1, 1});
  EXPECT_NE(Raised([&] { StoreRtablePos(i4, 0, Parse("2^31")); }), "");
  EXPECT_EQ(Raised([&] { StoreRtablePos(i4, 0, Parse("-2^31")); }), "");
  EXPECT_NE(Raised([&] { StoreRtablePos(i4, 0, Parse("3.0")); }), "");
  DAG i8 = Make(RTABLE_INTEGER64, RTABLE_RECT, {1, 1});
  EXPECT_NE(Raised([&] { StoreRtablePos(i8, 0, Parse("2^63")); }), "");
  DAG f4 = Make(RTABLE_FLOAT32, RTABLE_RECT, {1, 1});
  EXPECT_NE(Raised([&] { StoreRtablePos(f4, 0, Parse("sin(1)")); }), "");
  DAG f8 = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 2});
  EXPECT_EQ(Raised([&] { StoreRtablePos(f8, 0, Parse("sin(1)")); }), "");
  EXPECT_NEAR(static_cast<double *>(RtableData(f8))[0], std::sin(1.0), 1e-15);
  StoreRtablePos(f8, 1, Parse("1/3"));
  EXPECT_EQ(static_cast<double *>(RtableData(f8))[1], 1.0 / 3.0);
}

TEST_F(RtableRecord, StoringANameClearsTheLiteralBitInTheWholeRing) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 2}, 0, new2(DagTypeBits(EXPSEQ), naminstall("f")));
  ASSERT_TRUE(RtableIsLiteralOnly(r));
  StoreRtablePos(r, 0, ImmediateInt(3));
  StoreRtablePos(r, 1, InstallByType("s", DagTypeBits(STRING)));
  EXPECT_TRUE(RtableIsLiteralOnly(r));
  StoreRtablePos(r, 0, naminstall("x"));
  EXPECT_FALSE(RtableIsLiteralOnly(r));
  EXPECT_FALSE(RtableIsLiteralOnly(RtableRingLink(r)));
}

TEST_F(RtableRecord, SpecialValuesByDatatype) {
  EXPECT_EQ(GetRtableEmptyValue(Make(RTABLE_DAG, RTABLE_RECT, {1, 1})), EmptyExpseq);
  EXPECT_EQ(Print(GetRtableZero(Make(RTABLE_INTEGER32, RTABLE_RECT, {1, 1}))), "0");
  EXPECT_TRUE(IsType(GetRtableEmptyValue(Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 1})), HFLOAT));
  EXPECT_EQ(Print(FetchRtablePos(Make(RTABLE_DAG, RTABLE_RECT, {1, 1}), 0)), "0");
}

// The elements of a datatype-anything rtable are reachable only from its block.
TEST_F(RtableRecord, ElementsReachableOnlyFromTheBlockSurviveACollection) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 300});
  ProtectFromGC(r);
  for (int64_t i = 0; i < 300; i++) StoreRtablePos(r, i, Parse("x" + std::to_string(i) + " + y"));
  for (int k = 0; k < 3; k++) CollectAndSweep(CurrentThreadState());
  for (int64_t i = 0; i < 300; i += 37) EXPECT_EQ(Print(FetchRtablePos(r, i)), "x" + std::to_string(i) + "+y");
  ReleaseAllProtection(r);
}

TEST_F(RtableRecord, NagSparseResizeKeepsLeadingEntries) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeExpr = naminstall("sfloat");
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 4;
  s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2] = {1, 20};
  DAG v = CreateRtable(&s, nullptr, bounds, 0);
  ASSERT_TRUE(RtableIsNagSparse(v));
  EXPECT_EQ(RtableStorageSize(v), 4);
  SetRtableRingWord(v, DagLength(v) - 2, 2);
  ResizeRtableData(v, 8);
  EXPECT_EQ(RtableStorageSize(v), 8);
  for (int64_t k = 2; k < 8; k++) EXPECT_EQ(Print(FetchRtablePos(v, k)), "0.") << k;
  SetRtableRingWord(v, DagLength(v) - 2, 6);
  ResizeRtableData(v, 4);
  EXPECT_EQ(RtableSparseInUse(v), 4);
  // One entry of capacity one moves to the new block too.
  SetRtableRingWord(v, DagLength(v) - 2, 1);
  ResizeRtableData(v, 1);
  StoreRtablePos(v, 0, Parse("4.5"));
  static_cast<int64_t *>(RtableData(v))[0] = 7;
  ResizeRtableData(v, 3);
  EXPECT_EQ(static_cast<int64_t *>(RtableData(v))[0], 7);
  EXPECT_EQ(Print(FetchRtablePos(v, 0)), "4.5");
  EXPECT_EQ(Print(FetchRtablePos(v, 2)), "0.");
  ResizeRtableData(v, 0);
  EXPECT_EQ(RtableData(v), nullptr);
  EXPECT_EQ(RtableStorageSize(v), 0);
  EXPECT_EQ(RtableSparseInUse(v), 0);
}

TEST_F(RtableRecord, ExternalDataIsNeverReleased) {
  static double outside[4] = {1, 2, 3, 4};
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.externalData = 1;
  s.numDims = 1;
  int64_t bounds[2] = {1, 4};
  DAG r = CreateRtable(&s, nullptr, bounds, 1);
  EXPECT_TRUE(RtableHasExternalData(r));
  SetRtableRingData(r, outside);
  CollectAndSweep(CurrentThreadState());
  DisposeRtableData(r);
  EXPECT_EQ(RtableData(r), nullptr);
  EXPECT_EQ(outside[3], 4.0);
}

TEST_F(RtableRecord, DerivedDimensionsAndSubtypeRules) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 0;
  int64_t bounds[2 * kRtableMaxDims];
  DAG r = CreateRtable(&s, Parse("[[1,2,3],[4,5,6]]"), bounds, 0);
  EXPECT_EQ(RtableUpperBound(r, 1), 2);
  EXPECT_EQ(RtableUpperBound(r, 2), 3);
  EXPECT_EQ(Print(FetchRtablePos(r, 2)), "2");  // (1, 2) in Fortran order
  InitRtableSettings(&s);
  s.numDims = 0;
  s.transpose = 1;
  r = CreateRtable(&s, Parse("[[1,2,3],[4,5,6]]"), bounds, 0);
  EXPECT_EQ(RtableUpperBound(r, 1), 3);
  InitRtableSettings(&s);
  s.numDims = 0;
  s.subtype = RTABLE_MATRIX;
  EXPECT_EQ(Raised([&] { CreateRtable(&s, Parse("[1,2]"), bounds, 0); }), "Matrices must have exactly two dimensions");
  InitRtableSettings(&s);
  s.numDims = 0;
  DAG zero = CreateRtable(&s, nullptr, bounds, 0);
  EXPECT_EQ(RtableNumDims(zero), 0);
  EXPECT_EQ(RtableStorageSize(zero), 1);
}

}  // namespace

namespace {

// The headerless form, reached with the threshold lowered for the scope.
class HeaderlessBlocks : public RtableRecord {
 protected:
  void SetUp() override {
    saved_ = RtableHeaderlessThreshold;
    RtableHeaderlessThreshold = 4096;
  }
  void TearDown() override { RtableHeaderlessThreshold = saved_; }
  int64_t saved_ = 0;
};

TEST_F(HeaderlessBlocks, LargeBlocksKeepTheirElementsAcrossCollections) {
  DAG f = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 2000});
  DAG e = Make(RTABLE_DAG, RTABLE_RECT, {1, 1000});
  ProtectFromGC(f);
  ProtectFromGC(e);
  // Cleared when handed out; the block is a large block of its own.
  double *doubles = static_cast<double *>(RtableData(f));
  EXPECT_EQ(doubles[1999], 0.0);
  PageDescriptor *d = FindPageDescriptor(doubles);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->blockAddress, (Word)doubles);
  for (int64_t i = 0; i < 2000; i++) doubles[i] = (double)i;
  for (int64_t i = 0; i < 1000; i++) StoreRtablePos(e, i, Parse("z" + std::to_string(i) + "^2"));
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 2000; j++) Parse("w" + std::to_string(j) + " + 1");
    CollectAndSweep(CurrentThreadState());
  }
  EXPECT_EQ(static_cast<double *>(RtableData(f))[1999], 1999.0);
  for (int64_t i = 0; i < 1000; i += 99) EXPECT_EQ(Print(FetchRtablePos(e, i)), "z" + std::to_string(i) + "^2");
  ReleaseAllProtection(f);
  ReleaseAllProtection(e);
}

TEST_F(HeaderlessBlocks, ABlockJustAboveTheThresholdIsStillALargeBlock) {
  RtableHeaderlessThreshold = 4000;
  DAG f = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 511});
  PageDescriptor *d = FindPageDescriptor(RtableData(f));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->blockAddress, (Word)RtableData(f));
}

// An external-data rtable made over the headerless block of another rtable
// (a view) is all that keeps the block once that rtable has let go of it.
[[gnu::noinline]] DAG ViewOfAMovedBlock(int64_t n) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.numDims = 1;
  int64_t bounds[2] = {1, n};
  DAG source = CreateRtable(&s, nullptr, bounds, 0);
  double *block = static_cast<double *>(RtableData(source));
  for (int64_t i = 0; i < n; i++) block[i] = (double)i;
  s.externalData = 1;
  DAG view = CreateRtable(&s, nullptr, bounds, 1);
  SetRtableRingData(view, block);
  SetRtableRingData(source, nullptr);
  SetRtableRingCount(source, 0);
  return view;
}

TEST_F(HeaderlessBlocks, AViewKeepsTheBlockItReads) {
  constexpr int64_t n = 3000;
  DAG view = ViewOfAMovedBlock(n);
  ProtectFromGC(view);
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 20; j++) Make(RTABLE_FLOAT64, RTABLE_RECT, {1, n});
    CollectAndSweep(CurrentThreadState());
  }
  PageDescriptor *d = FindPageDescriptor(RtableData(view));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->blockAddress, (Word)RtableData(view));
  EXPECT_EQ(static_cast<double *>(RtableData(view))[n - 1], (double)(n - 1));
  EXPECT_EQ(static_cast<double *>(RtableData(view))[1234], 1234.0);
  ReleaseAllProtection(view);
}

// The pages of a headerless block cover every byte of its data, when the byte
// count is no whole number of words too.
TEST_F(HeaderlessBlocks, ABlockCoversEveryByteOfItsData) {
  for (int64_t n : {2 * kPageBytes + 1, 3 * kPageBytes + 5}) {
    DAG r = Make(RTABLE_INTEGER8, RTABLE_RECT, {1, n});
    PageDescriptor *d = FindPageDescriptor(RtableData(r));
    ASSERT_NE(d, nullptr) << n;
    EXPECT_EQ(d->blockAddress, (Word)RtableData(r)) << n;
    EXPECT_GE(d->size * kPageBytes, n) << n;
  }
}

// A fill writes every slot of a large block, in pieces with a safe point
// between them, so that a pending interrupt ends it.
TEST_F(HeaderlessBlocks, AFillWritesEverySlotAndAnswersAnInterrupt) {
  struct Case {
    int code;
    const char *datatype;  // word 2 for code 0
    const char *fill, *shown;
  } cases[] = {{RTABLE_INTEGER8, nullptr, "-3", "-3"},
               {RTABLE_INTEGER16, nullptr, "300", "300"},
               {RTABLE_FLOAT32, nullptr, "1/4", ".25"},
               {RTABLE_COMPLEX, nullptr, "2.5", "2.5+0.*I"},
               {RTABLE_DAG, "anything", "x", "x"},
               {RTABLE_DAG, "posint", "-1", "-1"}};  // a fill the datatype refuses is kept as it is
  for (const Case &c : cases) {
    // An odd count, more than three pieces of the fill.
    int64_t n = (int64_t(3) << 20) / GetRtableElementSize(c.code) + 7;
    DAG r = Make(c.code, RTABLE_RECT, {1, n});
    if (c.datatype != nullptr) SetRtableRingWord(r, kRtableDatatypeWord, (Word)naminstall(c.datatype));
    DAG fill = Parse(c.fill);
    ASSERT_EQ(Raised([&] { FillRtableData(r, fill); }), "") << c.fill;
    for (int64_t p : {int64_t(0), int64_t(1), n / 2 + 1, n - 2, n - 1})
      EXPECT_EQ(Print(FetchRtablePos(r, p)), c.shown) << c.fill << " at " << p;
    DAG again = Make(c.code, RTABLE_RECT, {1, n});
    if (c.datatype != nullptr) SetRtableRingWord(again, kRtableDatatypeWord, (Word)naminstall(c.datatype));
    SetEventBits(kEventInterrupt);
    std::string message = Raised([&] { FillRtableData(again, fill); });
    ClearEventBits(kEventInterrupt);
    CurrentThreadState()->ErrorKind = kErrorOrdinary;
    EXPECT_EQ(message, "interrupted") << c.fill;
    // The pieces after the interrupt are never written.
    const char *first = static_cast<const char *>(RtableData(again));
    int64_t size = GetRtableElementSize(c.code);
    EXPECT_NE(memcmp(first, first + (n - 1) * size, (size_t)size), 0) << c.fill;
  }
}

// NAG-sparse data: d index vectors of the capacity, then the values.
TEST_F(RtableRecord, NagSparseIndexVectorsAndValuesSurviveResizeAndCollection) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeExpr = naminstall("sfloat");
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 3;
  s.storageParam2 = 0;
  s.numDims = 2;
  int64_t bounds[4] = {1, 9, 1, 9};
  DAG v = CreateRtable(&s, nullptr, bounds, 0);
  ProtectFromGC(v);
  int64_t *index = static_cast<int64_t *>(RtableData(v));
  for (int k = 0; k < 3; k++) index[k] = k + 1, index[3 + k] = k + 4;
  SetRtableRingWord(v, DagLength(v) - 2, 3);
  for (int k = 0; k < 3; k++) StoreRtablePos(v, k, Parse(std::to_string(k + 1) + ".125"));
  ResizeRtableData(v, 6);
  index = static_cast<int64_t *>(RtableData(v));
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(index[k], k + 1);
    EXPECT_EQ(index[6 + k], k + 4);
  }
  for (int j = 0; j < 3; j++) {
    CollectAndSweep(CurrentThreadState());
    for (int i = 0; i < 3000; i++) Parse(std::to_string(i) + ".5");
  }
  for (int k = 0; k < 3; k++) EXPECT_EQ(Print(FetchRtablePos(v, k)), std::to_string(k + 1) + ".125");
  ReleaseAllProtection(v);
}

// Resized external data is the kernel's own block: bit 18 goes in the whole
// ring, else the collector would never mark the new block or its values.
TEST_F(RtableRecord, ResizingExternalNagSparseDataTakesItOver) {
  static uint64_t outside[2 * 2] = {0, 0, 0, 0};
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeExpr = naminstall("sfloat");
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 2;
  s.storageParam2 = 0;
  s.externalData = 1;
  s.numDims = 1;
  int64_t bounds[2] = {1, 9};
  DAG v = CreateRtable(&s, nullptr, bounds, 1);
  BuildRtableChain(v, new2(DagTypeBits(EXPSEQ), naminstall("f")));
  SetRtableRingData(v, outside);
  SetRtableRingCount(v, 2);
  ProtectFromGC(v);
  ResizeRtableData(v, 5);
  EXPECT_FALSE(RtableHasExternalData(v));
  EXPECT_FALSE(RtableHasExternalData(RtableRingLink(v)));
  EXPECT_EQ(RtableData(RtableRingLink(v)), RtableData(v));
  SetRtableRingWord(v, DagLength(v) - 2, 1);
  StoreRtablePos(v, 0, Parse("7.25"));
  for (int j = 0; j < 2; j++) {
    CollectAndSweep(CurrentThreadState());
    for (int i = 0; i < 3000; i++) Parse(std::to_string(i) + ".75");
  }
  EXPECT_EQ(Print(FetchRtablePos(v, 0)), "7.25");
  ReleaseAllProtection(v);
}

// A refusal names the value unevaluated and the rtable's datatype expression.
TEST_F(RtableRecord, RefusalsOfATypedRtableNameItsType) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 1});
  SetRtableRingWord(r, kRtableDatatypeWord, (Word)naminstall("integer"));
  EXPECT_EQ(Raised([&] { StoreRtablePos(r, 0, naminstall("x")); }), "unable to store 'x' when datatype=integer");
  EXPECT_EQ(Raised([&] { StoreRtablePos(r, 0, ImmediateInt(5)); }), "");
  SetRtableRingWord(r, kRtableDatatypeWord, (Word)naminstall("sfloat"));
  StoreRtablePos(r, 0, Parse("1/4"));
  EXPECT_EQ(Print(FetchRtablePos(r, 0)), ".2500000000");  // evalf at the current Digits
}

// What the walkers see: element words, the block, datatype, attributes, and
// the indexing functions of each layer once.
TEST_F(RtableRecord, WalkersSeeElementsThenTheRecordThenEachLayer) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 2}, 0, new3(DagTypeBits(EXPSEQ), naminstall("f"), naminstall("g")));
  StoreRtablePos(r, 0, naminstall("a"));
  StoreRtablePos(r, 1, naminstall("b"));
  struct Seen {
    std::vector<std::string> items;
  } seen;
  // A step that recurses into layers through WalkRtableData itself.
  static RtableWalkStep self = nullptr;
  self = [](DAG x, RtableWalkVisit visit, void *context, DAG origin) -> int {
    Seen *s = static_cast<Seen *>(context);
    if (origin != nullptr) {
      s->items.push_back("layer");
      return WalkRtableData(x, visit, self, context, origin);
    }
    s->items.push_back(IsType(x, BINARY) ? "block" : Print(x));
    return 0;
  };
  WalkRtableData(r, nullptr, self, &seen, nullptr);
  std::vector<std::string> expected = {"b", "a", "block", "anything", "NULL", "f, g", "layer", "NULL", "layer", "NULL"};
  EXPECT_EQ(seen.items, expected);
  // A step answering 1 ends the whole walk there.
  int steps = 0;
  EXPECT_EQ(WalkRtableData(
                r, nullptr,
                [](DAG x, RtableWalkVisit, void *c, DAG) -> int {
                  ++*static_cast<int *>(c);
                  return IsType(x, BINARY);
                },
                &steps, nullptr),
            1);
  EXPECT_EQ(steps, 3);
  // So does one answering 1 at the datatype expression, after the elements and the block.
  steps = 0;
  EXPECT_EQ(WalkRtableData(
                r, nullptr,
                [](DAG x, RtableWalkVisit, void *c, DAG) -> int {
                  ++*static_cast<int *>(c);
                  return x == naminstall("anything");
                },
                &steps, nullptr),
            1);
  EXPECT_EQ(steps, 4);
}

TEST_F(RtableRecord, DeepCopiesHaveARingOfOneAndTheirOwnBlock) {
  DAG r = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 3}, 0, new2(DagTypeBits(EXPSEQ), naminstall("f")));
  static_cast<double *>(RtableData(r))[2] = 7.5;
  DAG c = CopyDAG(r, nullptr, nullptr);
  ASSERT_TRUE(IsType(c, RTABLE));
  EXPECT_EQ(RtableRingLink(c), c);
  EXPECT_NE(RtableData(c), RtableData(r));
  EXPECT_EQ(static_cast<double *>(RtableData(c))[2], 7.5);
}

// A copy into a caller's blocks that runs out of room part way fails as a
// whole, whichever part found no room.
TEST_F(RtableRecord, ADeepCopyIntoTooSmallBlocksFails) {
  struct Arena {
    Word words[4096];
    Word used, budget;
  };
  static Arena arena;
  CopyAllocator allocate = [](void *data, Word n) -> Word * {
    Arena *a = static_cast<Arena *>(data);
    if (a->used + n > a->budget) return nullptr;
    Word *block = a->words + a->used;
    a->used += n;
    return block;
  };
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {1, 3});
  SetRtableRingWord(r, kRtableAttributesWord, (Word)Parse("color = red"));
  StoreRtablePos(r, 1, naminstall("q"));
  arena.used = 0;
  arena.budget = 4096;
  DAG full = CopyDAG(r, allocate, &arena);
  ASSERT_NE((Word)full, kNotFound);
  EXPECT_EQ(Print(MakeDagFromDatum(static_cast<DAG *>(RtableData(full)) + 1, RTABLE_DAG, full)), "q");
  Word needed = arena.used;
  for (Word budget = 0; budget < needed; budget++) {
    arena.used = 0;
    arena.budget = budget;
    EXPECT_EQ((Word)CopyDAG(r, allocate, &arena), kNotFound) << budget << " of " << needed;
  }
}

TEST_F(RtableRecord, ZeroTestsByDatatype) {
  struct Case {
    int code;
    double re, im;
    bool zero;
  };
  // The hardware evaluator's missing part: the all-ones NaN, of either sign.
  auto allOnes = [](bool negative) {
    uint64_t bits = negative ? ~uint64_t(0) : ~uint64_t(0) >> 1;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  };
  const double nan = allOnes(false), negativeNan = allOnes(true);
  const Case cases[] = {{RTABLE_FLOAT64, -0.0, 0, true},      {RTABLE_FLOAT64, 1e-300, 0, false},
                        {RTABLE_COMPLEX, 0.0, -0.0, true},    {RTABLE_COMPLEX, 0.0, 2.0, false},
                        {RTABLE_COMPLEX, 2.0, 0.0, false},    {RTABLE_COMPLEX, nan, 0.0, true},
                        {RTABLE_COMPLEX, negativeNan, 0.0, true}, {RTABLE_COMPLEX, 0.0, negativeNan, true},
                        {RTABLE_COMPLEX, nan, 2.0, false},    {RTABLE_COMPLEX, 2.0, nan, false}};
  for (const Case &c : cases) {
    double slot[2] = {c.re, c.im};
    EXPECT_EQ(IsRtableDatumZero(slot, c.code), c.zero) << c.code << " " << c.re << " " << c.im;
  }
  int64_t i = 0;
  EXPECT_TRUE(IsRtableDatumZero(&i, RTABLE_INTEGER64));
  i = 1 << 20;
  EXPECT_FALSE(IsRtableDatumZero(&i, RTABLE_INTEGER32));
  DAG words[2] = {SoftFloatNegZero, ImmediateInt(0)};
  EXPECT_TRUE(IsRtableDatumZero(words, RTABLE_CXDAG));
  words[1] = ImmediateInt(3);
  EXPECT_FALSE(IsRtableDatumZero(words, RTABLE_CXDAG));
}

TEST_F(RtableRecord, ConversionsThatEvaluateOrLookUpConstants) {
  DAG f8 = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 3});
  double *d = static_cast<double *>(RtableData(f8));
  // Both parts overflow a double: the quotient comes from evalf.
  std::string big = "1" + std::string(400, '0');
  StoreRtablePos(f8, 0, Parse("(2*" + big + "+1)/(3*" + big + ")"));
  EXPECT_NEAR(d[0], 2.0 / 3.0, 1e-15);
  StoreRtablePos(f8, 1, naminstall("Pi"));
  EXPECT_EQ(d[1], M_PI);
  EXPECT_NE(Raised([&] { StoreRtablePos(f8, 2, Parse("x+1")); }), "");
  EXPECT_EQ(d[2], 0.0);
  // complex(sfloat): a real value pairs with the software zero.
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_CXDAG;
  s.numDims = 1;
  int64_t bounds[2] = {1, 1};
  DAG c = CreateRtable(&s, nullptr, bounds, 0);
  StoreRtablePos(c, 0, ImmediateInt(3));
  DAG z = FetchRtablePos(c, 0);
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_EQ(Print(DagOp(z, 1)), "3.");
  EXPECT_TRUE(IsType(DagOp(z, 2), FLOAT));
  // Null words (a block never written) fetch as the software zero.
  memset(RtableData(c), 0, 16);
  z = FetchRtablePos(c, 0);
  EXPECT_TRUE(IsType(DagOp(z, 1), FLOAT) && IsType(DagOp(z, 2), FLOAT));
  // A real-valued complex number with a float real part goes into float[8].
  StoreRtablePos(f8, 2, new3(DagTypeBits(COMPLEX), Parse("2.5"), SoftFloatZero));
  EXPECT_EQ(d[2], 2.5);
  // A datatype-anything element read back as it was stored.
  DAG e = Make(RTABLE_DAG, RTABLE_RECT, {1, 1});
  StoreRtablePos(e, 0, naminstall("q"));
  EXPECT_EQ(MakeDagFromDatum(RtableData(e), RTABLE_DAG, e), naminstall("q"));
}

TEST_F(RtableRecord, DisposeReleasesTheDataOnceForTheRing) {
  DAG r = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, 4}, 0, new2(DagTypeBits(EXPSEQ), naminstall("f")));
  DisposeRtableData(r);
  EXPECT_EQ(RtableData(r), nullptr);
  EXPECT_EQ(RtableData(RtableRingLink(r)), nullptr);
  EXPECT_EQ(RtableStorageSize(RtableRingLink(r)), 0);
  DisposeRtableData(r);  // a second release finds nothing to free
  EXPECT_EQ(AllocRtableBlock(0), nullptr);
}

// Element blocks are not cleared by the model: it relies on the store handing
// out zeros, also where a block of the same size was written and released just
// before (a slot, a whole page, a run of pages, a mapping of its own), and on
// either way of release (at once, or by a collection).
TEST_F(RtableRecord, ABlockComesClearedWhereAWrittenOneWasReleased) {
  const int64_t lengths[] = {3, 60, 500, 5000, 300000};
  for (int64_t n : lengths) {
    for (int collect = 0; collect < 2; collect++) {
      for (int round = 0; round < 3; round++) {
        DAG r = Make(RTABLE_FLOAT64, RTABLE_RECT, {1, n});
        const unsigned char *bytes = static_cast<const unsigned char *>(RtableData(r));
        int64_t size = GetRtableDataBytes(r), written = 0;
        while (written < size && bytes[written] == 0) written++;
        ASSERT_EQ(written, size) << n << " elements, round " << round << (collect ? ", collected" : ", disposed");
        memset(RtableData(r), 0xA5, (size_t)size);
        if (collect)
          CollectAndSweep(CurrentThreadState());
        else
          DisposeRtableData(r);
      }
    }
  }
}

}  // namespace

namespace {

// A block that a fill would write in full is refused when the machine cannot
// hold it; the machine is pretended small (1 MiB) and blocks above 4 KiB are
// headerless, mapped without being touched, as the largest are.
class MachineMemoryLimit : public RtableRecord {
 protected:
  void SetUp() override {
    saved_ = RtableHeaderlessThreshold;
    RtableHeaderlessThreshold = 4096;
    SetPhysicalMemoryOverride(1 << 20);
  }
  void TearDown() override {
    SetPhysicalMemoryOverride(0);
    RtableHeaderlessThreshold = saved_;
    eval_test::Eval("unassign('A', 'V');");
  }
  int64_t saved_ = 0;
};

TEST_F(MachineMemoryLimit, AFillWrittenInFullMustFitTheMachine) {
  struct Case {
    const char *statement, *outcome;
  } cases[] = {
      // The immediate 0 of datatype anything is not zero bytes.
      {"rtable(1..200000):", "error: not enough memory to allocate rtable"},
      {"rtable(seq(1..2, i = 1..18)):", "error: not enough memory to allocate rtable"},
      {"Array(1..2000000, datatype = integer[1], fill = 1):", "error: not enough memory to allocate rtable"},
      {"Array(1..200000, datatype = float[8], fill = 0.5):", "error: not enough memory to allocate rtable"},
      // Mapped and never written: as large as the address space allows.
      {"A := Array(1..2*10^6, datatype = integer[1]): A[2*10^6];", "0"},
      {"A := Array(1..300000, datatype = float[8]): A[300000];", "0."},
      // Within the limit, the fill is written as always.
      {"A := rtable(1..1000, fill = 3): A[1000];", "3"},
      {"A := Array(1..20000, datatype = float[8], fill = 0.5): A[20000];", ".5"},
  };
  for (const Case &c : cases) EXPECT_EQ(eval_test::Eval(c.statement), c.outcome) << c.statement;
}

TEST_F(MachineMemoryLimit, GrowthBeyondTheMachineLeavesTheRtableAsItWas) {
  EXPECT_EQ(eval_test::Eval("V := rtable(1..2, [7, 8]): V(200000) := 1:"), "error: not enough memory to allocate rtable");
  EXPECT_EQ(eval_test::Eval("V;"), "Array(1..2, [7,8])");
  EXPECT_EQ(eval_test::Eval("V(3) := 9: V;"), "Array(1..3, [7,8,9])");
}

TEST_F(MachineMemoryLimit, ABlockClearedInFullMustFitTheMachine) {
  RtableHeaderlessThreshold = saved_;
  EXPECT_EQ(eval_test::Eval("Array(1..10^7, datatype = integer[1]):"), "error: not enough memory to allocate rtable");
  EXPECT_EQ(eval_test::Eval("A := Array(1..1000, datatype = integer[1]): A[1000];"), "0");
}

}  // namespace
