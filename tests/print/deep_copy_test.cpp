// Deep copy: sharing kept in the copy, names and strings taken from the
// tables or copied into the caller's blocks, big integers with their own
// limbs, uncopyable nodes answered with 2, and ZPPOLY coefficient words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

constexpr Word kFailed = 2;

DAG Pair(DagTypeId t, DAG a, DAG b, DAG c, DAG d) { return new5(DagTypeBits(t), a, b, c, d); }

struct Arena {
  std::vector<Word *> blocks;
  bool refuse = false;
  ~Arena() {
    for (Word *b : blocks) delete[] b;
  }
};
Word *ArenaAllocate(void *data, Word words) {
  Arena *a = static_cast<Arena *>(data);
  if (a->refuse) return nullptr;
  Word *b = new Word[words]();
  a->blocks.push_back(b);
  return b;
}

TEST(DeepCopy, SharedOperandStaysShared) {
  DAG x = naminstall("x"), y = naminstall("y");
  DAG prod = new5(DagTypeBits(PROD), x, ImmediateInt(1), y, ImmediateInt(1));
  DAG sum = Pair(SUM, prod, ImmediateInt(1), prod, ImmediateInt(2));
  DAG copy = CopyDAG(sum, nullptr, nullptr);
  ASSERT_NE((Word)copy, kFailed);
  EXPECT_NE(copy, sum);
  EXPECT_EQ(DagOp(copy, 1), DagOp(copy, 3));
  EXPECT_NE(DagOp(copy, 1), prod);
  EXPECT_EQ(DagOp(DagOp(copy, 1), 1), x);  // names come from the table
  EXPECT_EQ(DagOp(copy, 4), ImmediateInt(2));
}

// A Cache copied into the heap is a Cache again: its rows and permanent
// bucket are read as such, and keys that are not copied (immediates, names)
// are found in the copy.
TEST(DeepCopy, CacheTablesKeepTheirKind) {
  DAG cache = CacheNew(2, 0);
  CacheInsert(cache, (Word)ImmediateInt(1), (Word)naminstall("one"));
  CacheInsertPermanent(cache, (Word)naminstall("deep_copy_key"), (Word)ImmediateInt(2));
  DAG table = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), cache);
  DAG copy = CopyDAG(table, nullptr, nullptr);
  ASSERT_NE((Word)copy, kFailed);
  DAG c = DagOp(copy, 3);
  ASSERT_NE(c, cache);
  ASSERT_EQ(TableKindOf(c), kCacheTable);
  EXPECT_EQ(CacheRowCount(c), 2);
  Word *pair = CacheSearch(c, (Word)ImmediateInt(1));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], naminstall("one"));
  pair = CacheSearch(c, (Word)naminstall("deep_copy_key"));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], ImmediateInt(2));
  EXPECT_EQ(CacheCount(c), 2);
}

// A remember table that outgrew its classic buckets is a DynHash: its copy is
// one again, directories and buckets read as such, every key found.
TEST(DeepCopy, DynHashTablesKeepTheirKind) {
  DAG dyn = DynHashNew(0, 0);
  constexpr int64_t kKeys = 500;  // past several bucket splits
  for (int64_t i = 0; i < kKeys; i++) DynHashInsert(dyn, (Word)ImmediateInt(i), (Word)ImmediateInt(i + 1));
  DynHashInsert(dyn, (Word)naminstall("deep_copy_dyn_key"), (Word)naminstall("v"));
  DAG table = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), dyn);
  DAG copy = CopyDAG(table, nullptr, nullptr);
  ASSERT_NE((Word)copy, kFailed);
  DAG c = DagOp(copy, 3);
  ASSERT_NE(c, dyn);
  ASSERT_EQ(TableKindOf(c), kDynHashTable);
  EXPECT_EQ(DynHashCount(c), kKeys + 1);
  for (int64_t i = 0; i < kKeys; i++) {
    Word *pair = DynHashSearch(c, (Word)ImmediateInt(i));
    ASSERT_TRUE(Found(pair)) << i;
    EXPECT_EQ((DAG)pair[1], ImmediateInt(i + 1));
  }
  Word *pair = DynHashSearch(c, (Word)naminstall("deep_copy_dyn_key"));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], naminstall("v"));
}

TEST(DeepCopy, ForeignAnywhereMakesTheCopyFail) {
  DAG f = newForeign(2, 0);
  DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), naminstall("a"), f));
  EXPECT_EQ((Word)CopyDAG(list, nullptr, nullptr), kFailed);
}

// An SDPOLY in two variables: its coefficients are copied, its exponent words
// (machine integers, an even one looks like an address) kept as they are.
TEST(DeepCopy, SdpolyExponentWordsAreData) {
  DAG vars = new3(DagTypeBits(EXPSEQ), naminstall("x"), naminstall("y"));
  DAG coefficient = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), naminstall("c")));
  DAG p = newl2(4 + 2 * 3, DagTypeBits(SDPOLY));
  DagOp(p, 1) = vars;
  DagOp(p, 2) = EmptyExpseq;
  DagOp(p, 3) = EmptyExpseq;
  DagOp(p, 4) = coefficient;
  p[5] = 2;
  p[6] = 4096;
  DagOp(p, 7) = ImmediateInt(3);
  p[8] = 0;
  p[9] = 8;
  DAG c = CopyDAG(p, nullptr, nullptr);
  ASSERT_NE((Word)c, kFailed);
  ASSERT_NE(c, p);
  EXPECT_EQ(DagType(c), SDPOLY);
  EXPECT_NE(DagOp(c, 4), coefficient);
  EXPECT_EQ(DagType(DagOp(c, 4)), LIST);
  EXPECT_EQ(c[5], 2u);
  EXPECT_EQ(c[6], 4096u);
  EXPECT_EQ(DagOp(c, 7), ImmediateInt(3));
  EXPECT_EQ(c[8], 0u);
  EXPECT_EQ(c[9], 8u);
}

TEST(DeepCopy, NamesWithAndWithoutAllocator) {
  DAG g = naminstall("deep_copy_global");
  EXPECT_EQ(CopyDAG(g, nullptr, nullptr), g);
  Arena arena;
  DAG c = CopyDAG(g, ArenaAllocate, &arena);
  ASSERT_NE((Word)c, kFailed);
  EXPECT_NE(c, g);
  EXPECT_EQ(DagType(c), NAME);
  EXPECT_EQ(c[1], 0u);
  EXPECT_STREQ(DagText(c), "deep_copy_global");
  arena.refuse = true;
  EXPECT_EQ((Word)CopyDAG(g, ArenaAllocate, &arena), kFailed);
}

TEST(DeepCopy, BigIntegerGetsItsOwnLimbs) {
  DAG big = MultiplyInt(Newint(int64_t(1) << 61), 1 << 20);
  ASSERT_TRUE(IsIntegerNode(big));
  DAG copy = CopyDAG(big, nullptr, nullptr);
  ASSERT_NE(copy, big);
  EXPECT_EQ(copy[2], (Word)(copy + 3));
  EXPECT_EQ(CompareIntegerValues(copy, big), 0);
}

TEST(DeepCopy, ZppolyCoefficientWords) {
  DAG x = naminstall("x");
  // Raw coefficient words: small modulus, copied as they are (2 would be a
  // failure answer if it were copied as a DAG).
  DAG small = Pair(ZPPOLY, x, ImmediateInt(7), (DAG)Word(2), (DAG)Word(4));
  DAG c1 = CopyDAG(small, nullptr, nullptr);
  ASSERT_NE((Word)c1, kFailed);
  EXPECT_EQ(c1[3], 2u);
  EXPECT_EQ(c1[4], 4u);
  DAG big = MultiplyInt(Newint(int64_t(1) << 61), 1 << 20);
  DAG large = Pair(ZPPOLY, x, Newint(3037000499LL), big, ImmediateInt(5));
  DAG c2 = CopyDAG(large, nullptr, nullptr);
  ASSERT_NE((Word)c2, kFailed);
  EXPECT_NE(DagOp(c2, 3), big);  // deep: a copy of the integer node
  EXPECT_EQ(CompareIntegerValues(DagOp(c2, 3), big), 0);
}

TEST(DeepCopy, NullAndEmptySequence) {
  DAG a = CopyDAG(nullptr, nullptr, nullptr);
  EXPECT_NE(a, EmptyExpseq);
  EXPECT_TRUE(IsType(a, EXPSEQ));
  EXPECT_EQ(DagLength(a), 1u);
  EXPECT_EQ(CopyDAG(ImmediateInt(5), nullptr, nullptr), ImmediateInt(5));
}

TEST(DeepCopy, CycleThroughTableIsCopiedOnce) {
  DAG list = new2(DagTypeBits(LIST), nullptr);
  DAG seq = new3(DagTypeBits(EXPSEQ), naminstall("a"), list);
  DagOp(list, 1) = seq;  // a cycle
  DAG copy = CopyDAG(list, nullptr, nullptr);
  ASSERT_NE((Word)copy, kFailed);
  EXPECT_EQ(DagOp(DagOp(copy, 1), 2), copy);
}

// A value nested deeper than the machine stack allows stops with the
// recursion error, and the session can copy again afterwards.
TEST(DeepCopy, DeepNestingRaisesInsteadOfOverflowing) {
  DAG x = naminstall("leaf");
  for (int i = 0; i < 3000000; i++) x = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), x));
  std::string message = "no error";
  if (RunTrapped([&] { CopyDAG(x, nullptr, nullptr); }) == kJumpError)
    message = ErrorTemplate(LastException(CurrentThreadState()));
  EXPECT_EQ(message, "too many levels of recursion");
  DAG list = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), naminstall("a")));
  EXPECT_NE((Word)CopyDAG(list, nullptr, nullptr), kFailed);
}

}  // namespace

namespace {

// The elements of an rtable of expressions are copied with the rest of the
// expression: a node the rtable shares with another operand is one node in
// the copy too, and nothing in the copy refers back into the source.
TEST(DeepCopy, RtableElementsAreCopiedWithTheExpression) {
  DAG x = naminstall("x");
  DAG square = Simplify(new3(DagTypeBits(PROD), x, ImmediateInt(2)), 1, CurrentThreadState());
  for (int code : {RTABLE_DAG, RTABLE_CXDAG}) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.datatypeCode = code;
    if (code != RTABLE_DAG) s.datatypeExpr = nullptr;
    s.numDims = 1;
    int64_t bounds[2 * kRtableMaxDims] = {1, 2};
    DAG r = CreateRtable(&s, nullptr, bounds, 2);
    DAG *words = static_cast<DAG *>(RtableData(r));
    Word slots = code == RTABLE_CXDAG ? 4 : 2;
    for (Word i = 0; i < slots; i++) words[i] = i == 1 ? square : ImmediateInt(int64_t(i));
    DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), r, square));
    DAG copy = CopyDAG(list, nullptr, nullptr);
    ASSERT_NE((Word)copy, kFailed) << code;
    DAG c = DagOp(DagOp(copy, 1), 1), squareCopy = DagOp(DagOp(copy, 1), 2);
    ASSERT_TRUE(IsType(c, RTABLE));
    ASSERT_NE(squareCopy, square);
    DAG *copied = static_cast<DAG *>(RtableData(c));
    EXPECT_NE((void *)copied, (void *)words);
    EXPECT_EQ(copied[1], squareCopy) << code;
    EXPECT_EQ(copied[0], ImmediateInt(0));
    // Read through the simplifier, the copied elements are the simplified ones.
    DAG s2 = Simplify(c, 1, CurrentThreadState());
    EXPECT_EQ(static_cast<DAG *>(RtableData(s2))[1], square) << code;
    // Into the caller's blocks, the elements go there too.
    Arena arena;
    DAG outside = CopyDAG(list, ArenaAllocate, &arena);
    ASSERT_NE((Word)outside, kFailed) << code;
    DAG o = DagOp(DagOp(outside, 1), 1);
    DAG *outsideWords = static_cast<DAG *>(RtableData(o));
    EXPECT_EQ(outsideWords[1], DagOp(DagOp(outside, 1), 2)) << code;
    EXPECT_NE(outsideWords[1], square) << code;
  }
}

}  // namespace
