// The mark on evaluated rtables and rtable_eval's roads (unmarked, nothing
// to evaluate, user indexing functions, in place, copy, errors part way),
// the parts of rtables and the joining of two real rtables.
#include <gtest/gtest.h>

#include <string>

#include "../eval/statement_test_support.h"
#include "element_walk_support.h"
#include "eval/errors.h"
#include "rtable/bulk/rtable_eval.h"

using namespace walk_test;

namespace {

class RtableEval : public builtin_test::BuiltinTest {
 protected:
  void TearDown() override { eval_test::RunStatements("ea := 'ea': eb := 'eb': calls := 'calls':"); }
};

DAG Vector2(const char *first, const char *second) {
  DAG v = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 2});
  StoreRtableSeq(v, IndexSeq({1}), builtin_test::Parse(first));
  StoreRtableSeq(v, IndexSeq({2}), builtin_test::Parse(second));
  return v;
}

TEST_F(RtableEval, OnlyGeneralRtablesWithEntriesToEvaluateAreMarked) {
  DAG v = Vector2("ea", "1");
  EXPECT_FALSE(RtableIsPendingEval(v));
  MarkRtableEntriesPending(v);
  EXPECT_TRUE(RtableIsPendingEval(v));
  DAG f = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 2});
  MarkRtableEntriesPending(f);
  EXPECT_FALSE(RtableIsPendingEval(f));
  DAG literal = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 2});
  ASSERT_TRUE(RtableIsLiteralOnly(literal));
  MarkRtableEntriesPending(literal);
  EXPECT_FALSE(RtableIsPendingEval(literal));
}

TEST_F(RtableEval, UnmarkedOrUnchangedRtablesComeBackThemselves) {
  DAG v = Vector2("ea", "1");
  EXPECT_EQ(rtable_eval(v, 0), v);
  MarkRtableEntriesPending(v);
  EXPECT_EQ(rtable_eval(v, 0), v);  // ea has no value: nothing changes
  EXPECT_FALSE(RtableIsPendingEval(v));
}

TEST_F(RtableEval, InPlaceAndCopy) {
  DAG v = Vector2("ea", "eb");
  ASSERT_EQ(eval_test::RunStatements("ea := 3:").code, 0);
  MarkRtableEntriesPending(v);
  DAG copy = rtable_eval(v, 0);
  ASSERT_NE(copy, v);
  EXPECT_EQ(Text(FetchRtableSeq(copy, IndexSeq({1}))), "3");
  EXPECT_EQ(Text(FetchRtableSeq(v, IndexSeq({1}))), "ea");
  EXPECT_TRUE(RtableIsPendingEval(v));
  EXPECT_FALSE(RtableIsPendingEval(copy));
  EXPECT_EQ(rtable_eval(v, 1), v);
  EXPECT_EQ(Text(FetchRtableSeq(v, IndexSeq({1}))), "3");
  EXPECT_EQ(Text(FetchRtableSeq(v, IndexSeq({2}))), "eb");
  EXPECT_FALSE(RtableIsPendingEval(v));
}

// The value found changing by the test walk is not evaluated again.
TEST_F(RtableEval, TheFirstChangingValueIsEvaluatedOnce) {
  ASSERT_EQ(eval_test::RunStatements("calls := 0: counted := proc() global calls; calls := calls + 1; 7 end proc:").code, 0);
  DAG v = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 4});
  DAG call = Simplify(builtin_test::Parse("'counted()'"), 1, CurrentThreadState());
  call = eval(call, nullptr, CurrentThreadState());  // the unevaluated call counted()
  for (int64_t i = 1; i <= 4; i++) StoreRtableSeq(v, IndexSeq({i}), call);
  MarkRtableEntriesPending(v);
  DAG copy = rtable_eval(v, 0);
  EXPECT_EQ(eval_test::Eval("calls;"), "1");
  EXPECT_EQ(Text(FetchRtableSeq(copy, IndexSeq({4}))), "7");
  EXPECT_TRUE(RtableIsPendingEval(v));
  rtable_eval(v, 1);
  EXPECT_EQ(eval_test::Eval("calls;"), "2");
  EXPECT_EQ(Text(FetchRtableSeq(v, IndexSeq({4}))), "7");
}

// A shape whose value changes cannot carry the evaluated value: the copy is
// a rectangular rtable of every entry, and the source keeps its shape.
TEST_F(RtableEval, AChangingShapeValueGivesARectangularCopy) {
  DAG r = Evaluated("rtable(constant[ec], 1..2, 1..2, subtype = Matrix)");
  ASSERT_EQ(eval_test::RunStatements("ec := 5:").code, 0);
  SetRtableRingLiteralOnly(r, false);
  MarkRtableEntriesPending(r);
  DAG copy = rtable_eval(r, 0);
  ASSERT_NE(copy, r);
  EXPECT_EQ(RtableIndexingCount(copy), 0);
  EXPECT_EQ(RtableStorageCodeOf(copy), RTABLE_RECT);
  EXPECT_EQ(Text(copy), "Matrix(2, 2, [[5,5],[5,5]])");
  EXPECT_FALSE(RtableIsPendingEval(copy));
  EXPECT_TRUE(RtableIsPendingEval(r));
  EXPECT_EQ(RtableIndexingCount(r), 1);
  DAG s = Evaluated("rtable(scalar[es], 1..2, 1..2, subtype = Matrix)");
  ASSERT_EQ(eval_test::RunStatements("es := 4:").code, 0);
  SetRtableRingLiteralOnly(s, false);
  MarkRtableEntriesPending(s);
  EXPECT_EQ(Text(rtable_eval(s, 0)), "Matrix(2, 2, [[4,0],[0,4]])");
}

TEST_F(RtableEval, AUserIndexingFunctionLeavesTheRtableMarked) {
  ASSERT_EQ(eval_test::RunStatements("`index/evalkeep` := proc(idx, M) if nargs = 2 then ea else 0 end if end proc: ea := 5:").code, 0);
  DAG r = Evaluated("rtable(evalkeep, 1..2)");
  SetRtableRingLiteralOnly(r, false);
  MarkRtableEntriesPending(r);
  EXPECT_EQ(rtable_eval(r, 0), r);
  EXPECT_TRUE(RtableIsPendingEval(r));
}

// An error in the middle: entries before keep their new values, the mark
// stays, the trap's depth comes back.
TEST_F(RtableEval, AnErrorPartWayKeepsTheMark) {
  ASSERT_EQ(eval_test::RunStatements("ea := 1: failing := proc() error \"stop\" end proc:").code, 0);
  DAG v = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 3});
  StoreRtableSeq(v, IndexSeq({1}), naminstall("ea"));
  StoreRtableSeq(v, IndexSeq({2}), naminstall("ea"));
  StoreRtableSeq(v, IndexSeq({3}), eval(Simplify(builtin_test::Parse("'failing()'"), 1, CurrentThreadState()),
                                        nullptr, CurrentThreadState()));
  MarkRtableEntriesPending(v);
  _ThreadLocalData *state = CurrentThreadState();
  int32_t depth = state->currentCatchFrame->depth;
  // Dense data of one dimension is walked from the first element.
  EXPECT_EQ(builtin_test::Raised([&] { rtable_eval(v, 1); }), "stop");
  EXPECT_EQ(state->currentCatchFrame->depth, depth);
  EXPECT_TRUE(RtableIsPendingEval(v));
  EXPECT_EQ(Text(FetchRtableSeq(v, IndexSeq({1}))), "1");
}

TEST_F(RtableEval, PartsOfRtables) {
  DAG f = Evaluated("rtable(1..2, 1..2, [[1.5, 2], [3, 4]], datatype = float[8], subtype = Matrix)");
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 2;
  s.subtype = RTABLE_MATRIX;
  int64_t bounds[4] = {1, 2, 1, 2};
  DAG re = TakeRtableRealPart(&s, f, bounds);
  EXPECT_EQ(Text(re), "Matrix(2, 2, [[1.5,2.],[3.,4.]])");
  DAG im = TakeRtableImagPart(&s, f, bounds);
  EXPECT_EQ(Text(im), "Matrix(2, 2, [[0,0],[0,0]])");
  DAG v = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 2});
  StoreRtableSeq(v, IndexSeq({1}), ValueOf("1 + 2 I"));
  StoreRtableSeq(v, IndexSeq({2}), ValueOf("3"));
  EXPECT_EQ(Text(RtableRealPart(v)), "Array(1..2, [1,3])");
  EXPECT_EQ(Text(RtableImagPart(v)), "Array(1..2, [2,0])");
  EXPECT_EQ(RtableRealPart(f), f);
}

RtableSettings ComplexSettings(int code, int storage = RTABLE_RECT) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.subtype = RTABLE_MATRIX;
  s.storage = storage;
  return s;
}

TEST_F(RtableEval, JoiningTwoRealRtables) {
  DAG a = Evaluated("rtable(1..2, 1..2, [[1, 2], [3, 4]], datatype = float[8], subtype = Matrix)");
  DAG b = Evaluated("rtable(1..2, 1..2, [[5, 6], [7, 8]], datatype = float[8], subtype = Matrix)");
  RtableSettings s = ComplexSettings(RTABLE_COMPLEX);
  DAG c = JoinComplexRtables(&s, a, b);
  EXPECT_EQ(Text(c), "Matrix(2, 2, [[1.+5.*I,2.+6.*I],[3.+7.*I,4.+8.*I]], datatype = complex[8])");
  // Through the accessors: another target datatype, another order.
  RtableSettings g = ComplexSettings(RTABLE_DAG);
  g.order = RTABLE_C;
  EXPECT_EQ(Text(FetchRtableSeq(JoinComplexRtables(&g, a, b), IndexSeq({2, 1}))), "3.+7.*I");
  for (int code : {RTABLE_INTEGER8, RTABLE_INTEGER64, RTABLE_FLOAT64, RTABLE_FLOAT32}) {
    RtableSettings real = ComplexSettings(code);
    EXPECT_EQ(builtin_test::Raised([&] { JoinComplexRtables(&real, a, b); }), "target Matrix cannot hold complex numbers");
  }
  // A sparse target of two rectangular sources holds every pair.
  for (int code : {RTABLE_DAG, RTABLE_COMPLEX}) {
    RtableSettings sparse = ComplexSettings(code, RTABLE_SPARSE);
    EXPECT_EQ(Text(FetchRtableSeq(JoinComplexRtables(&sparse, a, b), IndexSeq({2, 2}))), "4.+8.*I");
  }
  DAG wide = Evaluated("rtable(1..2, 1..3, datatype = float[8], subtype = Matrix)");
  EXPECT_EQ(builtin_test::Raised([&] { JoinComplexRtables(&s, a, wide); }), "mismatched dimensions");
}

// Only two float[8] blocks pair raw: other datatypes convert element by
// element.
TEST_F(RtableEval, OtherDatatypesJoinThroughTheirValues) {
  DAG f = Evaluated("rtable(1..2, 1..2, [[1, 2], [3, 4]], datatype = float[8], subtype = Matrix)");
  DAG i8 = Evaluated("rtable(1..2, 1..2, [[5, 6], [7, 8]], datatype = integer[8], subtype = Matrix)");
  DAG i4 = Evaluated("rtable(1..2, 1..2, [[-1, -2], [-3, -4]], datatype = integer[4], subtype = Matrix)");
  RtableSettings s = ComplexSettings(RTABLE_COMPLEX);
  EXPECT_EQ(Text(JoinComplexRtables(&s, i8, f)), "Matrix(2, 2, [[5.+1.*I,6.+2.*I],[7.+3.*I,8.+4.*I]], datatype = complex[8])");
  EXPECT_EQ(Text(JoinComplexRtables(&s, f, i4)), "Matrix(2, 2, [[1.-1.*I,2.-2.*I],[3.-3.*I,4.-4.*I]], datatype = complex[8])");
}

// Two band blocks of different widths share a storage code, not positions:
// never joined block by block (that would read past the narrower blocks);
// position by position the narrower ones refuse what they do not store.
TEST_F(RtableEval, BandsOfDifferentWidthsJoinByPosition) {
  DAG a = Evaluated("rtable(1..3, 1..3, [[1, 2, 0], [0, 3, 4], [0, 0, 5]], storage = band[0, 1], datatype = float[8], subtype = Matrix)");
  DAG b = Evaluated("rtable(1..3, 1..3, [[1, 0, 0], [6, 1, 0], [0, 7, 1]], storage = band[1, 0], datatype = float[8], subtype = Matrix)");
  RtableSettings s = ComplexSettings(RTABLE_COMPLEX, RTABLE_BAND);
  s.storageParam1 = 1;
  s.storageParam2 = 1;
  EXPECT_EQ(builtin_test::Raised([&] { JoinComplexRtables(&s, a, b); }), "unable to lookup index (1, 2) -- not in storage");
  // Equal widths pair the blocks.
  DAG b2 = Evaluated("rtable(1..3, 1..3, [[1, 6, 0], [0, 1, 7], [0, 0, 1]], storage = band[0, 1], datatype = float[8], subtype = Matrix)");
  s.storageParam1 = 0;
  DAG c = JoinComplexRtables(&s, a, b2);
  EXPECT_EQ(Text(FetchRtableSeq(c, IndexSeq({1, 2}))), "2.+6.*I");
  EXPECT_EQ(Text(FetchRtableSeq(c, IndexSeq({3, 3}))), "5.+1.*I");
}

}  // namespace
