// Structural equality of a candidate with a stored node: word equality of
// operands, integers by magnitude, sums and products as pair multisets on both
// sides of the 1,152-word switch, the float's cached value, statements never
// equal, LIST bit 41, reordered sums and products through the side table.
#include <gtest/gtest.h>

#include <string>

#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/foreign.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }

// A SUM or PROD of the given pairs, in order.
DAG Pairs(DagTypeId type, int pairs, int rotate, int changeCoefficientAt = -1) {
  DAG x = newl2(1 + 2 * Word(pairs), DagTypeBits(type));
  for (int k = 0; k < pairs; k++) {
    int i = (k + rotate) % pairs;
    DagOp(x, 1 + 2 * k) = Name("t" + std::to_string(i));
    DagOp(x, 2 + 2 * k) = ImmediateInt(i == changeCoefficientAt ? 1000 : i + 1);
  }
  return x;
}

TEST(DagsEqual, ImmediatesAndIntegers) {
  EXPECT_EQ(DagsEqual(ImmediateInt(3), ImmediateInt(3), S()), 1);
  EXPECT_EQ(DagsEqual(ImmediateInt(3), ImmediateInt(4), S()), 0);
  DAG big = NewUnsignedInteger(~Word(0) - 5);
  ASSERT_TRUE(IsType(big, INTPOS));
  EXPECT_EQ(DagsEqual(big, ImmediateInt(3), S()), 0);
  EXPECT_EQ(DagsEqual(ImmediateInt(3), big, S()), 0);
  // The same limbs in a node allocated larger.
  DAG roomy = newGMPInteger(4, INTPOS);
  roomy[3] = big[3];
  roomy[4] = roomy[5] = roomy[6] = 0;
  roomy[1] = (Word(1) << 32) | 4;  // word 1: size 1 (high half), alloc 4 (low half)
  ASSERT_NE(IntegerNodeAlloc(roomy), IntegerNodeAlloc(big));
  EXPECT_EQ(DagsEqual(big, roomy, S()), 1);
  EXPECT_EQ(DagsEqual(roomy, big, S()), 1);
  DAG negative = NegateInteger(big);
  EXPECT_EQ(DagsEqual(big, negative, S()), 0);
}

TEST(DagsEqual, SumsAndProductsArePairMultisets) {
  struct Case {
    DagTypeId type;
    int pairs;
  } cases[] = {{SUM, 3}, {SUM, 100}, {SUM, 600}, {PROD, 4}, {PROD, 700}};
  for (const Case &c : cases) {
    DAG stored = Pairs(c.type, c.pairs, 0);
    EXPECT_EQ(DagsEqual(stored, Pairs(c.type, c.pairs, 1), S()), 1) << c.pairs;
    EXPECT_EQ(DagsEqual(stored, Pairs(c.type, c.pairs, c.pairs / 2), S()), 1) << c.pairs;
    EXPECT_EQ(DagsEqual(stored, Pairs(c.type, c.pairs, 1, c.pairs - 1), S()), 0) << c.pairs;
    EXPECT_EQ(DagsEqual(stored, Pairs(c.type == SUM ? PROD : SUM, c.pairs, 0), S()), 0) << c.pairs;
  }
  ASSERT_GE(DagLength(Pairs(SUM, 600, 0)), Word(1152));
}

TEST(DagsEqual, FloatsIgnoreTheirCachedValueAndShareIt) {
  DAG cached = NewHFloat(2.5);
  DAG a = new5(DagTypeBits(FLOAT), ImmediateInt(25), ImmediateInt(-1), cached, nullptr);
  SetDagLength(a, 4);
  DAG b = new5(DagTypeBits(FLOAT), ImmediateInt(25), ImmediateInt(-1), EmptyExpseq, nullptr);
  SetDagLength(b, 4);
  EXPECT_EQ(DagsEqual(a, b, S()), 1);
  EXPECT_EQ(DagOp(b, 3), cached);
  DAG c = new5(DagTypeBits(FLOAT), ImmediateInt(26), ImmediateInt(-1), EmptyExpseq, nullptr);
  SetDagLength(c, 4);
  EXPECT_EQ(DagsEqual(a, c, S()), 0);
  // Different attributes make different floats.
  DAG d = new5(DagTypeBits(FLOAT), ImmediateInt(25), ImmediateInt(-1), EmptyExpseq, Name("attr"));
  DAG e = new5(DagTypeBits(FLOAT), ImmediateInt(25), ImmediateInt(-1), cached, Name("other"));
  EXPECT_EQ(DagsEqual(d, e, S()), 0);
}

TEST(DagsEqual, StatementsAndProceduresAreNeverEqual) {
  for (DagTypeId t : {ASSIGN, FOR, IF, READ, SAVE, STATSEQ, STOP, PROC}) {
    DAG a = new3(DagTypeBits(t), Name("x"), ImmediateInt(1));
    DAG b = new3(DagTypeBits(t), Name("x"), ImmediateInt(1));
    EXPECT_EQ(DagsEqual(a, b, S()), 0) << t;
    EXPECT_EQ(DagsEqual(a, a, S()), 1) << t;
  }
}

TEST(DagsEqual, ListBit41AndOtherFlags) {
  DAG seq = new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2));
  DAG a = new2(DagTypeBits(LIST), seq), b = new2(DagTypeBits(LIST), seq);
  EXPECT_EQ(DagsEqual(a, b, S()), 1);
  b[0] |= HeaderBit(41);
  EXPECT_EQ(DagsEqual(a, b, S()), 0);
  a[0] |= HeaderBit(41);
  EXPECT_EQ(DagsEqual(a, b, S()), 1);
  // Flags other than LIST bit 41 do not count.
  DAG f = new3(DagTypeBits(FUNCTION), Name("f"), seq), g = new3(DagTypeBits(FUNCTION), Name("f"), seq);
  g[0] |= HeaderBit(41) | HeaderBit(44) | kSimplifiedBit;
  EXPECT_EQ(DagsEqual(f, g, S()), 1);
  // Length and type count.
  EXPECT_EQ(DagsEqual(new2(DagTypeBits(FUNCTION), Name("f")), f, S()), 0);
  EXPECT_EQ(DagsEqual(new3(DagTypeBits(EXPSEQ), Name("f"), seq), f, S()), 0);
}

// A SUM or PROD reordered in place by sorting stands for its saved original.
TEST(DagsEqual, ReorderedSumsAndProductsCompareAsTheirOriginal) {
  for (DagTypeId t : {SUM, PROD}) {
    DAG canonical = Pairs(t, 3, 0);
    DAG reordered = Pairs(t, 3, 1);
    DagOp(reordered, 2) = ImmediateInt(77);  // its own pairs no longer match
    reordered[0] |= kSideTableBit;
    TableInsert(SumSideTable, (Word)reordered, (Word)canonical);
    EXPECT_EQ(DagsEqual(reordered, Pairs(t, 3, 2), S()), 1) << t;
    EXPECT_EQ(DagsEqual(reordered, canonical, S()), 1) << t;
    EXPECT_EQ(HashDag(reordered), HashDag(canonical)) << t;
    TableDelete(SumSideTable, (Word)reordered);
    reordered[0] &= ~kSideTableBit;
  }
}

int equalCalls = 0;
int ForeignEqualIfSameWord2(DAG a, DAG b) {
  equalCalls++;
  return a[2] == b[2] ? 1 : 0;
}
ForeignDescriptor EqualityDescriptor() {
  ForeignDescriptor d{};
  d.equal = ForeignEqualIfSameWord2;
  return d;
}

TEST(DagsEqual, ForeignObjectsUseTheirDescriptorsCallback) {
  static ForeignDescriptor descriptor = EqualityDescriptor();
  static ForeignDescriptor other = EqualityDescriptor();
  auto make = [](void *d, int64_t v, int64_t w) {
    DAG x = newForeign(4, 0);
    x[1] = (Word)d;
    x[2] = Word(v);
    x[3] = Word(w);
    return x;
  };
  EXPECT_EQ(DagsEqual(make(&descriptor, 1, 2), make(&descriptor, 1, 3), S()), 1);
  EXPECT_EQ(DagsEqual(make(&descriptor, 1, 2), make(&descriptor, 4, 2), S()), 0);
  // Different descriptors with the same callback are asked too; no
  // descriptor, or the marker, is never equal.
  EXPECT_EQ(DagsEqual(make(&descriptor, 1, 2), make(&other, 1, 3), S()), 1);
  EXPECT_EQ(DagsEqual(make((void *)0x89ABCDEF, 1, 2), make((void *)0x89ABCDEF, 1, 3), S()), 0);
  EXPECT_EQ(DagsEqual(make(nullptr, 1, 2), make(nullptr, 1, 3), S()), 0);
}

TEST(DagsEqual, ModuleDefinitionsCompareWords10And11ByLength) {
  auto make = [](DAG w10, DAG w11, DAG w12) {
    DAG x = newl2(13, DagTypeBits(MODDEF));
    for (Word i = 1; i < 10; i++) DagOp(x, i) = ImmediateInt(int64_t(i));
    DagOp(x, 10) = w10;
    DagOp(x, 11) = w11;
    DagOp(x, 12) = w12;
    return x;
  };
  DAG one = new2(DagTypeBits(EXPSEQ), ImmediateInt(1)), two = new2(DagTypeBits(EXPSEQ), ImmediateInt(2));
  DAG longer = new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2));
  EXPECT_EQ(DagsEqual(make(one, one, Name("m")), make(two, two, Name("m")), S()), 1);
  EXPECT_EQ(DagsEqual(make(one, one, Name("m")), make(longer, one, Name("m")), S()), 0);
  EXPECT_EQ(DagsEqual(make(one, one, Name("m")), make(one, one, Name("n")), S()), 0);
  DAG shortA = newl2(10, DagTypeBits(MODDEF)), shortB = newl2(10, DagTypeBits(MODDEF));
  DagOp(shortA, 9) = one;
  DagOp(shortB, 9) = two;
  EXPECT_EQ(DagsEqual(shortA, shortB, S()), 0);
}

}  // namespace
