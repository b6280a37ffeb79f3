// Element access on rtables made by the creator: the plain storage accessors
// over their element data, the entry points (no accessor, errors passed on,
// the printer's trapped fetch), user indexing functions through index/<name>
// and the chain accessors reaching the next layer of the ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"
#include "stack_rtable.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::ErrorOf;
using rtable_test::IntSeq;
using rtable_test::Value;

std::string Text(DAG x) { return eval_test::Text(x); }

struct Shape {
  std::vector<std::string> options;  // constructor options, as text
  std::vector<std::pair<int64_t, int64_t>> bounds;
  std::vector<std::string> functions;  // indexing functions, as text
};

DAG Make(const Shape &shape) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : shape.options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)shape.bounds.size();
  if (!shape.functions.empty()) {
    DAG f = newl2(shape.functions.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t k = 0; k < shape.functions.size(); k++) DagOp(f, k + 1) = builtin_test::Parse(shape.functions[k]);
    s.indexFunctions = f;
  }
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < shape.bounds.size(); k++) {
    bounds[2 * k] = shape.bounds[k].first;
    bounds[2 * k + 1] = shape.bounds[k].second;
  }
  // Mode 2: creation stores nothing through the accessors, so a user
  // function is first called by the test itself.
  return CreateRtable(&s, nullptr, bounds, 2);
}

const std::pair<int64_t, int64_t> k3 = {1, 3};

class ElementAccess : public builtin_test::BuiltinTest {};

// ---- Plain storage accessors ----

TEST_F(ElementAccess, UpperTriangularStorage) {
  DAG m = Make({{"subtype = Matrix", "storage = triangular[upper]"}, {k3, k3}, {}});
  EXPECT_EQ(ErrorOf([&] { FetchIJOnUppTriF(m, 2, 1); }), "unable to lookup index (2, 1) -- not in storage");
  EXPECT_EQ(ErrorOf([&] { StoreIJOnUppTriF(m, 2, 1, ImmediateInt(0)); }),
            "unable to store value at index (2, 1) -- no storage");
  EXPECT_EQ(StoreIJOnUppTriF(m, 1, 3, ImmediateInt(7)), ImmediateInt(7));
  EXPECT_EQ(FetchRtablePos(m, 3), ImmediateInt(7));
  StoreRtablePos(m, 3, ImmediateInt(8));
  EXPECT_EQ(FetchSeqOnUppTriF(m, IntSeq({1, 3})), ImmediateInt(8));
  EXPECT_EQ(StoreSeqOnUppTriF(m, IntSeq({1, 3}), ImmediateInt(9)), ImmediateInt(9));
  EXPECT_EQ(FetchIJOnUppTriF(m, 1, 3), ImmediateInt(9));
  // Nothing was written by the refused stores: the kept entries are still zero.
  EXPECT_EQ(FetchIJOnUppTriF(m, 1, 1), ImmediateInt(0));
  EXPECT_EQ(FetchIJOnUppTriF(m, 2, 2), ImmediateInt(0));
}

TEST_F(ElementAccess, DiagonalStorage) {
  DAG m = Make({{"subtype = Matrix", "storage = diagonal"}, {k3, k3}, {}});
  StoreRtablePos(m, 1, ImmediateInt(5));
  EXPECT_EQ(FetchIJOnDiag(m, 2, 2), ImmediateInt(5));
  EXPECT_EQ(FetchSeqOnDiag2D(m, IntSeq({2, 2})), ImmediateInt(5));
  EXPECT_EQ(ErrorOf([&] { FetchIJOnDiag(m, 1, 2); }), "unable to lookup index (1, 2) -- not in storage");
  DAG a = Make({{"storage = diagonal"}, {k3, k3, k3}, {}});
  StoreRtablePos(a, 1, ImmediateInt(6));
  EXPECT_EQ(FetchSeqOnDiagND(a, IntSeq({2, 2, 2})), ImmediateInt(6));
  EXPECT_EQ(StoreSeqOnDiagND(a, IntSeq({3, 3, 3}), ImmediateInt(4)), ImmediateInt(4));
  EXPECT_EQ(FetchRtablePos(a, 2), ImmediateInt(4));
  // The first diagonal element is position 0, a kept entry like the others.
  EXPECT_EQ(StoreSeqOnDiagND(a, IntSeq({1, 1, 1}), ImmediateInt(8)), ImmediateInt(8));
  EXPECT_EQ(FetchRtablePos(a, 0), ImmediateInt(8));
  EXPECT_EQ(FetchSeqOnDiagND(a, IntSeq({1, 1, 1})), ImmediateInt(8));
  EXPECT_EQ(ErrorOf([&] { FetchSeqOnDiagND(a, IntSeq({2, 2, 3})); }),
            "unable to lookup index (2,2,3) -- not in storage");
  DAG v = Make({{"storage = diagonal"}, {k3}, {}});
  EXPECT_EQ(StoreIOnDiag(v, 3, ImmediateInt(2)), ImmediateInt(2));
  EXPECT_EQ(FetchSeqOnDiag1D(v, IntSeq({3})), ImmediateInt(2));
}

TEST_F(ElementAccess, ScalarStorageAnswersForEveryIndex) {
  DAG m = Make({{"subtype = Matrix", "storage = scalar"}, {k3, k3}, {}});
  StoreIJOnScalar(m, 3, 1, ImmediateInt(4));
  EXPECT_EQ(FetchOnScalar(m, (int64_t)1, (int64_t)2), ImmediateInt(4));
  EXPECT_EQ(FetchOnScalar(m, (int64_t)2), ImmediateInt(4));
  EXPECT_EQ(FetchOnScalar(m, IntSeq({2, 3})), ImmediateInt(4));
  StoreOnScalar(m, IntSeq({1, 1}), ImmediateInt(9));
  EXPECT_EQ(FetchRtableIJ(m, 3, 3), ImmediateInt(9));
  StoreOnScalar(m, (int64_t)2, ImmediateInt(1));
  EXPECT_EQ(FetchRtableSeq(m, IntSeq({2, 1})), ImmediateInt(1));
}

// Rectangular storage in both orders and every rank, lower bounds other
// than 1 included: the element each accessor reaches is the map's position.
TEST_F(ElementAccess, RectangularStorage) {
  for (const char *order : {"order = Fortran_order", "order = C_order"}) {
    DAG m = Make({{order}, {{0, 1}, {5, 7}}, {}});
    StoreRtablePos(m, std::string(order) == "order = C_order" ? 4 : 3, ImmediateInt(11));
    EXPECT_EQ(FetchRtableIJ(m, 1, 6), ImmediateInt(11)) << order;
    EXPECT_EQ(FetchRtableSeq(m, IntSeq({1, 6})), ImmediateInt(11)) << order;
    DAG a = Make({{order}, {{1, 2}, k3, {1, 4}}, {}});
    StoreRtableSeq(a, IntSeq({2, 3, 4}), ImmediateInt(23));
    EXPECT_EQ(FetchRtablePos(a, 23), ImmediateInt(23)) << order;
    StoreRtableSeq(a, IntSeq({2, 1, 1}), ImmediateInt(5));
    EXPECT_EQ(FetchRtablePos(a, std::string(order) == "order = C_order" ? 12 : 1), ImmediateInt(5)) << order;
  }
  DAG v = Make({{}, {{-2, 2}}, {}});
  StoreRtableI(v, -2, ImmediateInt(1));
  StoreRtableSeq(v, IntSeq({2}), ImmediateInt(5));
  EXPECT_EQ(FetchRtablePos(v, 0), ImmediateInt(1));
  EXPECT_EQ(FetchRtablePos(v, 4), ImmediateInt(5));
  EXPECT_EQ(FetchIOnRect(v, 2), ImmediateInt(5));
}

// A store answers its value argument, not the element it became.
TEST_F(ElementAccess, StoreAnswersTheValueGiven) {
  DAG m = Make({{"subtype = Matrix", "datatype = float[8]"}, {k3, k3}, {}});
  EXPECT_EQ(StoreRtableIJ(m, 1, 2, ImmediateInt(3)), ImmediateInt(3));
  EXPECT_EQ(Text(FetchRtableIJ(m, 1, 2)), "3.");
  EXPECT_EQ(StoreRtableSeq(m, IntSeq({2, 2}), ImmediateInt(4)), ImmediateInt(4));
  EXPECT_EQ(Text(FetchIJOnRectF(m, 2, 2)), "4.");
}

// A 0-D rtable: one element at position 0; with empty storage no element
// data, the datatype's zero fetched and a store dropped.
TEST_F(ElementAccess, ZeroDimensional) {
  DAG r = Make({{}, {}, {}});
  EXPECT_EQ(StoreRtableSeq(r, EmptyExpseq, ImmediateInt(6)), ImmediateInt(6));
  EXPECT_EQ(FetchRtableSeq(r, EmptyExpseq), ImmediateInt(6));
  EXPECT_EQ(FetchRtableForPrint(r, EmptyExpseq), ImmediateInt(6));
  DAG e = Make({{"storage = empty", "datatype = truefalse"}, {}, {}});
  EXPECT_EQ(RtableData(e), nullptr);
  EXPECT_EQ(Text(FetchSeq0D(e, EmptyExpseq)), "false");
  // Nothing keeps a store: only the zero is taken, the rest refused.
  EXPECT_EQ(ErrorOf([&] { StoreSeq0D(e, EmptyExpseq, naminstall("true")); }),
            "unable to store value at index NULL -- no storage");
  EXPECT_EQ(StoreSeq0D(e, EmptyExpseq, naminstall("false")), naminstall("false"));
  EXPECT_EQ(Text(FetchRtableSeq(e, EmptyExpseq)), "false");
}

// A 0-D sparse rtable of datatype sfloat holds NAG-sparse data without a
// block: a store must keep its value (or refuse), never vanish.
TEST_F(ElementAccess, ZeroDimensionalNagSparseKeepsAStore) {
  DAG r = Make({{"storage = sparse", "datatype = sfloat"}, {}, {}});
  ASSERT_EQ(SelectRtableAccessGroup(r), RTABLE_GROUP_NAGSPARSE);
  RtableStoreSeqAccessor ss = nullptr;
  SelectRtableStoreSeq(r, &ss);
  EXPECT_EQ(ss, &StoreSeqOnNagSparseND);
  std::string refused = ErrorOf([&] { StoreRtableSeq(r, EmptyExpseq, ImmediateInt(5)); });
  if (refused.empty()) EXPECT_EQ(Text(FetchRtableSeq(r, EmptyExpseq)), "5.");
}

// ---- Entry points ----

TEST_F(ElementAccess, BandMatrixThroughTheEntryPoints) {
  DAG m = Make({{"subtype = Matrix", "storage = band[1, 1]"}, {k3, k3}, {}});
  StoreRtableIJ(m, 2, 1, ImmediateInt(7));
  EXPECT_EQ(FetchRtableIJ(m, 2, 1), ImmediateInt(7));
  EXPECT_EQ(ErrorOf([&] { FetchRtableIJ(m, 3, 1); }), "unable to lookup index (3, 1) -- not in storage");
  EXPECT_EQ(FetchRtableI(m, 2), nullptr);
  EXPECT_EQ(StoreRtableI(m, 1, ImmediateInt(2)), nullptr);
}

// The printer's fetch: built-in functions over rectangular storage with a
// hardware datatype fetch without a trap (so the shape's own error reaches
// the caller); other storages, datatype anything and user functions fetch
// inside the trap and show ?[indices] for an ordinary error.
TEST_F(ElementAccess, FetchForPrint) {
  // A first index too large for a machine integer makes the shape's fetch
  // raise while it reads the index.
  DAG huge = builtin_test::Parse("2^70");
  auto HugeFirst = [&](int64_t j) {
    DAG s = IntSeq({1, j});
    DagOp(s, 1) = huge;
    return s;
  };
  DAG plain = Make({{"subtype = Matrix", "datatype = float[8]"}, {k3, k3}, {"symmetric"}});
  std::string tooLarge = ErrorOf([&] { FetchRtableSeq(plain, HugeFirst(2)); });
  EXPECT_FALSE(tooLarge.empty());
  EXPECT_EQ(ErrorOf([&] { FetchRtableForPrint(plain, HugeFirst(2)); }), tooLarge);
  // A mirrored shape over rectangular storage reads the entry its stores
  // wrote at both positions.
  StoreRtableIJ(plain, 1, 2, ImmediateInt(4));
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Text(FetchRtableForPrint(plain, IntSeq({2, 1}))), "4."); }), "");
  DAG upper = Make({{"subtype = Matrix", "datatype = float[8]", "storage = triangular[upper]"}, {k3, k3}, {"symmetric"}});
  DAG indices = HugeFirst(2);
  DAG shown = FetchRtableForPrint(upper, indices);
  EXPECT_EQ(Text(shown), "`?`[1180591620717411303424,2]");
  EXPECT_NE(DagOp(shown, 2), indices);
  DAG anything = Make({{"subtype = Matrix"}, {k3, k3}, {"symmetric"}});
  EXPECT_EQ(Text(FetchRtableForPrint(anything, HugeFirst(1))), "`?`[1180591620717411303424,1]");
  StoreRtableIJ(anything, 1, 2, naminstall("x"));
  EXPECT_EQ(Text(FetchRtableForPrint(anything, IntSeq({2, 1}))), "x");
  // Without trouble the element itself, on both paths.
  DAG rect = Make({{"subtype = Matrix", "datatype = float[8]"}, {k3, k3}, {}});
  StoreRtableIJ(rect, 1, 1, ImmediateInt(2));
  EXPECT_EQ(Text(FetchRtableForPrint(rect, IntSeq({1, 1}))), "2.");
  DAG any = Make({{"subtype = Matrix"}, {k3, k3}, {}});
  StoreRtableIJ(any, 3, 1, naminstall("x"));
  EXPECT_EQ(Text(FetchRtableForPrint(any, IntSeq({3, 1}))), "x");
  // A malformed built-in function raises outside the trap.
  DAG bad = Make({{"subtype = Matrix", "datatype = float[8]"}, {k3, k3}, {"symmetric"}});
  DagOp(RtableIndexingSeq(bad), 1) = builtin_test::Parse("symmetric[1]");
  EXPECT_EQ(ErrorOf([&] { FetchRtableForPrint(bad, IntSeq({1, 1})); }),
            "symmetric is a not an indexable structure type");
}

// ---- User indexing functions and chains ----

TEST_F(ElementAccess, UserIndexingFunction) {
  eval_test::Eval("`index/uf` := proc(L, B) if nargs = 2 then [L, B] else [L, B, args[3]] end if end proc:");
  DAG a = Make({{}, {{1, 5}}, {"uf"}});
  DAG next = GetRtableNextLayer(a);
  EXPECT_EQ(RtableIndexingCount(next), 0);
  EXPECT_EQ(RtableData(next), RtableData(a));
  DAG got = FetchRtableSeq(a, IntSeq({3}));
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 1)), "[3]");
  EXPECT_EQ(DagOp(DagOp(got, 1), 2), next);
  got = StoreRtableSeq(a, IntSeq({3}), ImmediateInt(7));
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 1)), "[3]");
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 3)), "[7]");
  got = FetchRtableI(a, 4);
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 1)), "[4]");
  got = StoreRtableIJ(a, 4, 2, ImmediateInt(1));
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 1)), "[4, 2]");
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 3)), "[1]");
}

// With (f, symmetric) index/f gets the layer that still carries symmetric;
// with (symmetric, f) the chain accessors reach index/f on the next layer.
TEST_F(ElementAccess, UserFunctionsInAChain) {
  eval_test::Eval("`index/uf2` := proc(L, B) [L, B] end proc:");
  DAG a = Make({{"subtype = Matrix"}, {k3, k3}, {"uf2", "symmetric"}});
  DAG got = FetchRtableIJ(a, 1, 2);
  DAG layer = DagOp(DagOp(got, 1), 2);
  EXPECT_EQ(layer, GetRtableNextLayer(a));
  EXPECT_EQ(RtableIndexingCount(layer), 1);
  EXPECT_EQ(Text(DagOp(RtableIndexingSeq(layer), 1)), "symmetric");
  DAG b = Make({{"subtype = Matrix"}, {k3, k3}, {"symmetric", "uf2"}});
  got = FetchIJOnChain(b, 2, 1);
  EXPECT_EQ(Text(DagOp(DagOp(got, 1), 1)), "[2, 1]");
  EXPECT_EQ(DagOp(DagOp(got, 1), 2), GetRtableNextLayer(GetRtableNextLayer(b)));
}

// The procedure's result is the store's answer; a failing procedure's error
// reaches the caller of the entry point, and the printer shows ?[i, j].
TEST_F(ElementAccess, UserProcedureAnswersAndErrors) {
  eval_test::Eval("`index/ustore` := proc(L, B) if nargs = 3 then 42 else 0 end if end proc:");
  DAG a = Make({{"subtype = Matrix"}, {k3, k3}, {"ustore"}});
  EXPECT_EQ(StoreRtableIJ(a, 2, 3, ImmediateInt(5)), ImmediateInt(42));
  EXPECT_EQ(StoreRtableSeq(a, IntSeq({2, 3}), ImmediateInt(5)), ImmediateInt(42));
  EXPECT_EQ(FetchRtableIJ(GetRtableNextLayer(a), 2, 3), ImmediateInt(0));
  eval_test::Eval("`index/ufail` := proc(L, B) error \"no element at %1\", L end proc:");
  DAG f = Make({{"subtype = Matrix", "datatype = float[8]"}, {k3, k3}, {"ufail"}});
  EXPECT_EQ(ErrorOf([&] { FetchRtableSeq(f, IntSeq({1, 2})); }), "no element at [1, 2]");
  EXPECT_EQ(Text(FetchRtableForPrint(f, IntSeq({1, 2}))), "`?`[1,2]");
}

// The index list is the caller's own sequence; one in the caller's frame
// that the procedure keeps is kept as a heap copy all the same.
TEST_F(ElementAccess, UserProcedureKeepsNoStackSequence) {
  eval_test::Eval("`index/ukeep` := proc(L, B) global ukept; ukept := L; 0 end proc:");
  DAG a = Make({{"subtype = Matrix"}, {k3, k3}, {"ukeep"}});
  Word frame[3] = {DagTypeBits(EXPSEQ) | kStackNodeBit | 3, (Word)ImmediateInt(2), (Word)ImmediateInt(3)};
  EXPECT_EQ(FetchRtableSeq(a, frame), ImmediateInt(0));
  DAG kept = DagOp(naminstall("ukept"), 1);  // the value word, read as it is
  ASSERT_TRUE(IsType(kept, LIST));
  EXPECT_NE(DagOp(kept, 1), (DAG)frame);
  EXPECT_FALSE(DagOp(kept, 1)[0] & kStackNodeBit);
  EXPECT_EQ(Text(kept), "[2, 3]");
}

// An indexed user function f[p] is called as index/f[p]; a procedure that
// does not exist is reported under its own name.
TEST_F(ElementAccess, IndexedAndMissingUserFunctions) {
  eval_test::Eval("`index/upar` := proc(L, B) [op(procname), op(L)] end proc:");
  DAG a = Make({{}, {k3}, {"upar[10, 20]"}});
  EXPECT_EQ(Text(FetchRtableI(a, 2)), "[10, 20, 2]");
  DAG m = Make({{}, {k3}, {"unotthere"}});
  EXPECT_EQ(ErrorOf([&] { FetchRtableI(m, 1); }), "index: attempt to call index/unotthere failed; function does not exist");
  DAG p = Make({{}, {k3}, {"unotthere[1]"}});
  EXPECT_EQ(ErrorOf([&] { FetchRtableI(p, 1); }), "index: attempt to call index/unotthere failed; function does not exist");
}

// The chain accessors reach the next layer through its own selection.
TEST_F(ElementAccess, ChainAccessorsReachTheNextLayer) {
  DAG a = Make({{"subtype = Matrix", "storage = triangular[upper]"}, {k3, k3}, {"symmetric", "triangular[upper]"}});
  DAG second = GetRtableNextLayer(a);
  DAG last = GetRtableNextLayer(second);
  EXPECT_EQ(RtableIndexingCount(last), 0);
  EXPECT_EQ(GetRtableNextLayer(last), a);
  // The next layer still carries triangular[upper]: its shape accessor answers,
  // the zero below the diagonal and the shape's refusal there.
  EXPECT_EQ(FetchIJOnChain(a, 2, 1), ImmediateInt(0));
  EXPECT_EQ(ErrorOf([&] { StoreIJOnChain(a, 2, 1, ImmediateInt(1)); }),
            "attempt to assign to lower triangle of upper triangular rtable");
  // From the last function's layer the plain storage accessors.
  EXPECT_EQ(StoreIJOnChain(second, 1, 2, ImmediateInt(4)), ImmediateInt(4));
  EXPECT_EQ(FetchSeqOnChain(second, IntSeq({1, 2})), ImmediateInt(4));
  EXPECT_EQ(FetchIJOnChain(second, 1, 2), ImmediateInt(4));
  EXPECT_EQ(ErrorOf([&] { StoreSeqOnChain(second, IntSeq({2, 1}), ImmediateInt(1)); }),
            "unable to store value at index (2, 1) -- no storage");
  DAG w = Make({{}, {k3}, {"zero"}});
  EXPECT_EQ(StoreIOnChain(w, 2, ImmediateInt(3)), ImmediateInt(3));
  EXPECT_EQ(FetchIOnChain(w, 2), ImmediateInt(3));
}

}  // namespace
