// String and structural hashes: the XXH64 vectors, texts against counted
// texts, and each per-type rule of HashDag checked against a straight
// computation of its own.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <string>

#include "store/dag.h"
#include "store/foreign.h"
#include "store/word_hash.h"
#include "../support/rtable_test_node.h"

namespace {

DAG Imm(int64_t v) { return ImmediateInt(v); }

uint64_t Xxh(const void *p, size_t n, uint64_t seed) { return XXH64(p, n, seed); }

DAG MakeText(DagTypeId type, const char *text) {
  size_t len = strlen(text);
  DAG x = newl2(len / 8 + 4, DagTypeBits(type));
  x[2] = (Word)EmptyExpseq;
  memcpy(DagText(x), text, len + 1);
  return x;
}

TEST(StringHash, TestVectors) {
  EXPECT_EQ(hashstring("abc"), 0x63cdbcc1d1cbde7aull);
  EXPECT_EQ(hashstring(""), 0xdc4cdbf1359f4a6full);
  EXPECT_EQ(hashnstring("abc", 3), 0x63cdbcc1d1cbde7aull);
}

TEST(StringHash, TextAndCountedTextAgree) {
  std::string s;
  for (int n = 0; n < 200; n++) {
    EXPECT_EQ(hashstring(s.c_str()), hashnstring(s.data(), s.size())) << n;
    EXPECT_EQ(hashstring(s.c_str()), Xxh(s.data(), s.size(), kStringHashSeed)) << n;
    s.push_back((char)('a' + (n * 7) % 26));
  }
  // Text at every alignment.
  char buffer[80];
  for (int offset = 0; offset < 16; offset++) {
    strcpy(buffer + offset, "alignment does not matter to the scan");
    EXPECT_EQ(hashstring(buffer + offset), hashstring("alignment does not matter to the scan"));
  }
}

TEST(StringHash, AppendBytesChainsWithoutAdjustment) {
  uint64_t running = 60;
  uint64_t first = HashAppendBytes("ab", 2, &running);
  EXPECT_EQ(first, Xxh("ab", 2, 60));
  EXPECT_EQ(running, first);
  EXPECT_EQ(HashAppendBytes("cd", 2, &running), Xxh("cd", 2, first));
}

TEST(NodeHash, StringNodeHashesLikeItsText) {
  for (const char *text : {"", "x", "seven77", "eightchr", "a longer text of a string node"}) {
    DAG s = MakeText(STRING, text);
    EXPECT_EQ(HashDag(s), hashstring(text)) << text;
  }
}

TEST(NodeHash, IdentityTypesHashByAddress) {
  DAG name = newLocalName("x", nullptr, EmptyExpseq);
  DAG twin = newLocalName("x", nullptr, EmptyExpseq);
  EXPECT_EQ(HashDag(name), (uint64_t)(Word)name);
  EXPECT_NE(HashDag(name), HashDag(twin));
  DAG rtable = NewTestArray();
  DAG rcopy = ShallowCopyDag(rtable);
  EXPECT_EQ(HashDag(rtable), (uint64_t)(Word)rtable);
  EXPECT_NE(HashDag(rtable), HashDag(rcopy));
  DAG table = newhashtab(4);
  EXPECT_EQ(HashDag(table), (uint64_t)(Word)table);
  EXPECT_NE(HashDag(table), HashDag(CopyHashTable(table)));
}

TEST(NodeHash, WordHashesAgreeWithXxhAtEveryLength) {
  // Up to nine operands: the short form, one and two 32-byte stripes with
  // and without a tail; words with high bits set and immediates alike.
  for (Word n = 1; n <= 10; n++) {
    DAG x = newl2(n, DagTypeBits(LIST));
    for (Word i = 1; i < n; i++) x[i] = i % 2 ? 0x9E3779B97F4A7C15ull * i : (Word)Imm(int64_t(i) - 5);
    EXPECT_EQ(HashDag(x), Xxh(x + 1, (n - 1) * 8, LIST)) << n;
    // The inline forms the simplifier hashes a new list and its items with.
    if (n <= 4) {
      EXPECT_EQ(HashShortWordRuleNode(x), HashDag(x)) << n;
    }
  }
  DAG list = new2(DagTypeBits(LIST), (DAG)0x9E3779B97F4A7C10ull);
  EXPECT_EQ(HashWordRuleNodeOf<1>(list), HashDag(list));
}

TEST(NodeHash, DefaultRuleIsXxhOfTheOperandsSeededWithTheType) {
  DAG list = new4(DagTypeBits(LIST), Imm(1), Imm(2), Imm(3));
  EXPECT_EQ(HashDag(list), Xxh(list + 1, 24, LIST));
  DAG empty = new1(DagTypeBits(EXPSEQ));
  EXPECT_EQ(HashDag(empty), Xxh(nullptr, 0, EXPSEQ));
  DAG other = new4(DagTypeBits(SET), Imm(1), Imm(2), Imm(3));
  EXPECT_NE(HashDag(list), HashDag(other));
  // Equal contents built separately hash alike.
  EXPECT_EQ(HashDag(list), HashDag(new4(DagTypeBits(LIST), Imm(1), Imm(2), Imm(3))));
}

TEST(NodeHash, SumAndProductIgnoreTheOrderOfTheirPairs) {
  DAG a = newLocalName("a", nullptr, EmptyExpseq), b = newLocalName("b", nullptr, EmptyExpseq);
  DAG c = newLocalName("c", nullptr, EmptyExpseq);
  for (DagTypeId type : {SUM, PROD}) {
    DAG x = new7(DagTypeBits(type), a, Imm(2), b, Imm(3), c, Imm(5));
    DAG y = new7(DagTypeBits(type), c, Imm(5), a, Imm(2), b, Imm(3));
    DAG z = new7(DagTypeBits(type), a, Imm(3), b, Imm(2), c, Imm(5));
    EXPECT_EQ(HashDag(x), HashDag(y)) << type;
    EXPECT_NE(HashDag(x), HashDag(z)) << type;
    Word length = 7;
    uint64_t expected = Xxh(&length, 8, type);
    for (Word i = 1; i < 7; i += 2) expected ^= Xxh(x + i, 16, kStringHashSeed);
    EXPECT_EQ(HashDag(x), expected);
  }
  DAG sum = new7(DagTypeBits(SUM), a, Imm(2), b, Imm(3), c, Imm(5));
  DAG prod = new7(DagTypeBits(PROD), a, Imm(2), b, Imm(3), c, Imm(5));
  EXPECT_NE(HashDag(sum), HashDag(prod));
}

TEST(NodeHash, ThreeWordProductUsesTheDefaultRule) {
  DAG a = newLocalName("a", nullptr, EmptyExpseq);
  DAG p = new3(DagTypeBits(PROD), a, Imm(4));
  EXPECT_EQ(HashDag(p), Xxh(p + 1, 16, PROD));
  DAG s = new3(DagTypeBits(SUM), a, Imm(4));
  EXPECT_EQ(HashDag(s), Xxh(s + 1, 16, SUM));
}

TEST(NodeHash, SumWithSideTableBitHashesAsItsOriginal) {
  DAG a = newLocalName("a", nullptr, EmptyExpseq), b = newLocalName("b", nullptr, EmptyExpseq);
  DAG original = new5(DagTypeBits(SUM), a, Imm(1), b, Imm(1));
  DAG reordered = new5(DagTypeBits(SUM), b, Imm(7), a, Imm(7));
  reordered[0] |= kSideTableBit;
  DAG saved = SumSideTable;
  SumSideTable = nullptr;
  uint64_t ordinary = HashDag(reordered);
  EXPECT_NE(ordinary, HashDag(original));
  SumSideTable = newhashtab(256);
  EXPECT_EQ(HashDag(reordered), ordinary);  // no pair: the ordinary rule
  TableInsert(SumSideTable, (Word)reordered, (Word)original);
  EXPECT_EQ(HashDag(reordered), HashDag(original));
  reordered[0] &= ~kSideTableBit;
  EXPECT_EQ(HashDag(reordered), ordinary);
  SumSideTable = saved;
}

TEST(NodeHash, IntegersHashTheirLimbs) {
  DAG big = newl2(5, DagTypeBits(INTPOS));
  big[1] = (Word(2) << 32) | 2;
  big[2] = (Word)(big + 3);
  big[3] = 0x1234;
  big[4] = 0x5678;
  EXPECT_EQ(HashDag(big), Xxh(big + 3, 16, INTPOS));
  DAG neg = newl2(5, DagTypeBits(INTNEG));
  neg[1] = ((Word)(uint32_t)-2 << 32) | 2;
  neg[2] = (Word)(neg + 3);
  neg[3] = 0x1234;
  neg[4] = 0x5678;
  EXPECT_EQ(HashDag(neg), Xxh(neg + 3, 16, INTNEG));
  EXPECT_NE(HashDag(big), HashDag(neg));
  // Room for more limbs than are in use does not enter the hash.
  DAG roomy = newl2(6, DagTypeBits(INTPOS));
  roomy[1] = (Word(2) << 32) | 3;
  roomy[2] = (Word)(roomy + 3);
  roomy[3] = 0x1234;
  roomy[4] = 0x5678;
  roomy[5] = 0x9999;
  EXPECT_EQ(HashDag(roomy), HashDag(big));
}

TEST(NodeHash, FloatAttributeWordChangesTheHash) {
  DAG f = newFLOAT(Imm(31415), Imm(-4));
  EXPECT_EQ(HashDag(f), Xxh(f + 1, 16, FLOAT));
  DAG g = new5(DagTypeBits(FLOAT), Imm(31415), Imm(-4), EmptyExpseq, Imm(1));
  EXPECT_EQ(HashDag(g), Xxh(g + 4, 8, Xxh(g + 1, 16, FLOAT)));
  EXPECT_NE(HashDag(f), HashDag(g));
  // Word 3 does not enter the hash.
  DAG h = new4(DagTypeBits(FLOAT), Imm(31415), Imm(-4), Imm(9));
  EXPECT_EQ(HashDag(h), HashDag(f));
}

TEST(NodeHash, ProcedureAndModuleDefinitionRules) {
  DAG proc = newl2(10, DagTypeBits(PROC));
  for (Word i = 1; i < 10; i++) proc[i] = (Word)Imm((int64_t)i * 11);
  EXPECT_EQ(HashDag(proc), Xxh(proc + 3, 24, PROC));
  DAG moddef = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) moddef[i] = (Word)Imm((int64_t)i * 13);
  uint64_t short_form = Xxh(moddef + 2, 64, MODDEF);
  EXPECT_EQ(HashDag(moddef), short_form);
  DAG long_form = newl2(13, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) long_form[i] = moddef[i];
  DAG held = new2(DagTypeBits(LIST), Imm(1));
  long_form[12] = (Word)held;
  EXPECT_EQ(HashDag(long_form), Xxh(held, 8, short_form));
}

// A straight re-implementation of the POLY sample for the test.
uint64_t PolyReference(DAG x) {
  const uint64_t m = 0x8020101020844bull;
  uint64_t h = DagLength(x);
  auto mix = [&](Word i) {
    uint64_t t = ((~(x[i] ^ h)) ^ m) * m;
    t ^= t >> 32;
    h ^= t;
  };
  Word n = DagLength(x);
  mix(2);
  mix(3);
  mix(n - 1);
  Word s = n < 256 ? 1 : n < 1792 ? 3 : n < 11008 ? 5 : n < 40192 ? 7 : 0;
  if (s == 0) {
    Word q = n / 256, r = 0;
    while ((r + 1) * (r + 1) <= q) r++;
    Word r2 = 0;
    while ((r2 + 1) * (r2 + 1) <= r) r2++;
    s = 2 * r2 + 1;
  }
  for (int64_t i = (int64_t)n - 2; i >= 2; i -= (int64_t)s) mix((Word)i);
  mix(1);
  return h == 0 ? 1 : h;
}

DAG MakePoly(Word n, uint64_t seed) {
  DAG p = newl2(n, DagTypeBits(POLY));
  for (Word i = 1; i < n; i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    p[i] = seed | 1;
  }
  return p;
}

TEST(NodeHash, PolyOfThreeHundredWordsSamplesEveryThirdWord) {
  DAG p = MakePoly(300, 1);
  // By hand: 2, 3, 299, then 298, 295, ..., 4, then 1.
  const uint64_t m = 0x8020101020844bull;
  uint64_t h = 300;
  auto mix = [&](Word w) {
    uint64_t t = ((~(w ^ h)) ^ m) * m;
    t ^= t >> 32;
    h ^= t;
  };
  mix(p[2]);
  mix(p[3]);
  mix(p[299]);
  int mixed = 0;
  for (Word i = 298; i >= 4; i -= 3) {
    mix(p[i]);
    mixed++;
  }
  EXPECT_EQ(mixed, 99);
  mix(p[1]);
  EXPECT_EQ(HashDag(p), h);
  // Word 5 is not in the sample; word 295 is.
  p[5] ^= 0x10;
  EXPECT_EQ(HashDag(p), h);
  p[295] ^= 0x10;
  EXPECT_NE(HashDag(p), h);
}

TEST(NodeHash, PolyStridesAcrossLengths) {
  for (Word n : {4u, 5u, 100u, 255u, 256u, 1791u, 1792u, 11007u, 11008u, 40191u, 40192u, 70000u, 300000u}) {
    DAG p = MakePoly(n, n);
    EXPECT_EQ(HashDag(p), PolyReference(p)) << n;
  }
  // A 3-word POLY depends on its length and words 1 and 2 only.
  DAG three = MakePoly(3, 9), again = MakePoly(3, 9);
  EXPECT_EQ(HashDag(three), HashDag(again));
  again[2] ^= 2;
  EXPECT_NE(HashDag(three), HashDag(again));
}

// A FOREIGN descriptor whose only callback is the hash callback.
typedef uint64_t (*HashStep)(const void *, size_t, uint64_t *);
typedef void (*HashCallback)(DAG node, HashStep step, uint64_t *running, void *descriptor);
ForeignDescriptor HashingDescriptor(HashCallback hash) {
  ForeignDescriptor d{};
  d.hash = hash;
  return d;
}

TEST(NodeHash, ForeignObjectsUseTheirHashCallback) {
  DAG plain = newForeign(4, 0);
  EXPECT_EQ(HashDag(plain), (uint64_t)(Word)plain);
  plain[1] = 0x89abcdef;
  EXPECT_EQ(HashDag(plain), (uint64_t)(Word)plain);
  static ForeignDescriptor none = HashingDescriptor(nullptr);
  plain[1] = (Word)&none;
  EXPECT_EQ(HashDag(plain), (uint64_t)(Word)plain);

  static ForeignDescriptor feeding = HashingDescriptor([](DAG node, HashStep step, uint64_t *running, void *descriptor) {
    EXPECT_EQ(*running, 60u);
    EXPECT_EQ(descriptor, &feeding);
    step(node + 2, 16, running);
  });
  DAG object = newForeign(4, 0);
  object[1] = (Word)&feeding;
  object[2] = 77;
  object[3] = 88;
  EXPECT_EQ(HashDag(object), Xxh(object + 2, 16, 60));

  // A callback that leaves 0 gets 1: no hash is 0.
  static ForeignDescriptor zero = HashingDescriptor([](DAG, HashStep, uint64_t *running, void *) { *running = 0; });
  object[1] = (Word)&zero;
  EXPECT_EQ(HashDag(object), 1u);
}

TEST(NodeHash, NoResultIsZero) {
  for (int64_t i = 0; i < 2000; i++) {
    DAG x = new3(DagTypeBits(LIST), Imm(i), Imm(-i));
    ASSERT_NE(HashDag(x), 0u);
    ASSERT_NE(HashDag(MakePoly(4 + (Word)i % 50, (uint64_t)i)), 0u);
    std::string s = std::to_string(i);
    ASSERT_NE(hashstring(s.c_str()), 0u);
  }
}

}  // namespace
