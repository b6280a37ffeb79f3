// The plain storage accessors where the storage keeps nothing for an index:
// the message of each form (the (%1, %2), (%1) and %0 ones) with its
// arguments, raised before anything is read or written. The layouts are
// records in the test's frame without element data: an accessor that reached
// the data instead of raising would fail the test.
#include "rtable/storage_accessors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "stack_rtable.h"

namespace {

using namespace rtable_test;

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back((char)c); }
void PrintError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

std::string Print(DAG x) {
  std::string out;
  PrintKovra(x, PutChar, PrintError, 0, 0, nullptr, &out);
  return out;
}

const Layout kUpper3 = {{{1, 3}, {1, 3}}, RTABLE_UPPTRI, false, 0, 0, RTABLE_MATRIX};
const Layout kUpper3C = {{{1, 3}, {1, 3}}, RTABLE_UPPTRI, true, 0, 0, RTABLE_MATRIX};
const Layout kLowerStrict3 = {{{1, 3}, {1, 3}}, RTABLE_LOWTRIMINUS, false, 0, 0, RTABLE_MATRIX};
const Layout kHessUpper3 = {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS, true, 0, 0, RTABLE_MATRIX};
const Layout kBand11 = {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1, RTABLE_MATRIX};
const Layout kDiag3 = {{{1, 3}, {1, 3}}, RTABLE_DIAG, false, 0, 0, RTABLE_MATRIX};
const Layout kDiag333 = {{{1, 3}, {1, 3}, {1, 3}}, RTABLE_DIAG};
const Layout kEmpty3 = {{{1, 3}, {1, 3}}, RTABLE_EMPTY};
const Layout kEmpty1 = {{{1, 5}}, RTABLE_EMPTY};

struct RefusalCase {
  const char *what;
  Layout layout;
  std::function<void(DAG)> access;
  const char *expected;
};

const char kLookupIJ21[] = "unable to lookup index (2, 1) -- not in storage";
const char kStoreIJ21[] = "unable to store value at index (2, 1) -- no storage";

const RefusalCase kRefusals[] = {
    {"upper (2,1)", kUpper3, [](DAG r) { FetchIJOnUppTriF(r, 2, 1); }, kLookupIJ21},
    {"upper store (2,1)", kUpper3, [](DAG r) { StoreIJOnUppTriF(r, 2, 1, ImmediateInt(5)); }, kStoreIJ21},
    {"upper store 0 at (2,1)", kUpper3, [](DAG r) { StoreIJOnUppTriF(r, 2, 1, ImmediateInt(0)); }, kStoreIJ21},
    {"upper Seq (2,1)", kUpper3, [](DAG r) { FetchSeqOnUppTriF(r, IntSeq({2, 1})); }, kLookupIJ21},
    {"upper Seq store (2,1)", kUpper3, [](DAG r) { StoreSeqOnUppTriF(r, IntSeq({2, 1}), ImmediateInt(0)); },
     kStoreIJ21},
    {"upper C_order (2,1)", kUpper3C, [](DAG r) { FetchIJOnUppTriC(r, 2, 1); }, kLookupIJ21},
    {"strict lower (2,2)", kLowerStrict3, [](DAG r) { FetchIJOnLowTriMinusF(r, 2, 2); },
     "unable to lookup index (2, 2) -- not in storage"},
    {"Hessenberg upper (3,1)", kHessUpper3, [](DAG r) { StoreSeqOnUppTriPlusC(r, IntSeq({3, 1}), ImmediateInt(1)); },
     "unable to store value at index (3, 1) -- no storage"},
    {"band[1,1] (3,1)", kBand11, [](DAG r) { FetchIJOnBandF(r, 3, 1); },
     "unable to lookup index (3, 1) -- not in storage"},
    {"diagonal (1,2)", kDiag3, [](DAG r) { FetchIJOnDiag(r, 1, 2); },
     "unable to lookup index (1, 2) -- not in storage"},
    {"diagonal Seq (1,2)", kDiag3, [](DAG r) { StoreSeqOnDiag2D(r, IntSeq({1, 2}), ImmediateInt(1)); },
     "unable to store value at index (1, 2) -- no storage"},
    {"diagonal 3-D (2,2,3)", kDiag333, [](DAG r) { FetchSeqOnDiagND(r, IntSeq({2, 2, 3})); },
     "unable to lookup index (2,2,3) -- not in storage"},
    {"diagonal 3-D (3,2,2)", kDiag333, [](DAG r) { StoreSeqOnDiagND(r, IntSeq({3, 2, 2}), ImmediateInt(1)); },
     "unable to store value at index (3,2,2) -- no storage"},
    {"diagonal no operands", kDiag333, [](DAG r) { FetchSeqOnDiagND(r, IntSeq({})); },
     "unable to lookup index NULL -- not in storage"},
    {"empty FetchI 4", kEmpty1, [](DAG r) { FetchIOnEmpty(r, 4); }, "unable to lookup index (4) -- not in storage"},
    {"empty StoreI 4", kEmpty1, [](DAG r) { StoreIOnEmpty(r, 4, ImmediateInt(1)); },
     "unable to store value at index (4) -- no storage"},
    {"empty FetchIJ", kEmpty3, [](DAG r) { FetchIJOnEmpty(r, 1, 3); },
     "unable to lookup index (1, 3) -- not in storage"},
    {"empty StoreIJ", kEmpty3, [](DAG r) { StoreIJOnEmpty(r, 3, 1, ImmediateInt(1)); },
     "unable to store value at index (3, 1) -- no storage"},
    {"empty FetchSeq", kEmpty3, [](DAG r) { FetchSeqOnEmpty(r, IntSeq({2, 3})); },
     "unable to lookup index (2,3) -- not in storage"},
    {"empty StoreSeq", kEmpty3, [](DAG r) { StoreSeqOnEmpty(r, IntSeq({3, 2}), ImmediateInt(1)); },
     "unable to store value at index (3,2) -- no storage"},
};

TEST(PlainStorageAccessors, UnstoredEntriesRaise) {
  for (const RefusalCase &c : kRefusals) {
    StackRtable t;
    Build(t, c.layout);
    EXPECT_EQ(ErrorOf([&] { c.access(t.get()); }), c.expected) << c.what;
  }
}

// Indices beyond an immediate integer are read through the integer layer and
// shown as the integers they are.
TEST(PlainStorageAccessors, LargeIndexShownAsItself) {
  StackRtable t;
  Build(t, kEmpty3);
  DAG big = Newint(INT64_MAX);
  EXPECT_EQ(ErrorOf([&] { FetchIJOnEmpty(t.get(), INT64_MAX, -1); }),
            "unable to lookup index (" + Print(big) + ", -1) -- not in storage");
}

// An index sequence in a caller's frame: the error carries a heap copy, so
// the message outlives the frame.
TEST(PlainStorageAccessors, StackSequenceCopiedIntoTheError) {
  StackRtable t;
  Build(t, kDiag333);
  Word frame[4] = {DagTypeBits(EXPSEQ) | kStackNodeBit | 4, (Word)ImmediateInt(1), (Word)ImmediateInt(1),
                   (Word)ImmediateInt(2)};
  EXPECT_EQ(ErrorOf([&] { FetchSeqOnDiagND(t.get(), frame); }),
            "unable to lookup index (1,1,2) -- not in storage");
  DAG object = LastException(CurrentThreadState());
  for (Word k = 3; k < DagLength(object); k++) EXPECT_NE(DagOp(object, k), (DAG)frame);
}

}  // namespace
