// Sums: one shared node in any order and from several threads, merging and
// folding, cancellations by mode, float zeros, infinities, nesting, lists,
// invalid terms, complex multiples, rebound `+`, long sums, the core of `+`.
#include <gtest/gtest.h>

#include "library/library.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "../support/rtable_test_node.h"

namespace {

// The names of Names() are kept in lists under a static root: a vector is no
// root, and a name nothing else holds may be collected.
constexpr int kNameLists = 4;
DAG gNameLists[kNameLists];
KOVRA_STATIC_ROOT(gNameLists);
int gNextNameList = 0;

class Sums : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = N("x"), y = N("y"), z = N("z"), a = N("a"), b = N("b"), c = N("c");

  DAG N(const char *text) { return Simplify(naminstall(text), 1, state); }
  DAG S(DAG e) { return Simplify(e, 1, state); }
  DAG S0(DAG e) { return Simplify(e, 0, state); }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  static DAG Rat(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); }
  // mantissa * 10^exponent as an unshared FLOAT.
  static DAG F(int64_t mantissa, int64_t exponent) { return newFLOAT(I(mantissa), I(exponent)); }
  static DAG Seq(const std::vector<DAG> &elements) {
    DAG s = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
    return s;
  }
  static DAG List(const std::vector<DAG> &elements) { return new2(DagTypeBits(LIST), Seq(elements)); }
  // SUM of (term, coefficient) pairs, unsimplified.
  static DAG Sum(const std::vector<std::pair<DAG, DAG>> &pairs) {
    DAG s = newl2(2 * pairs.size() + 1, DagTypeBits(SUM));
    for (size_t k = 0; k < pairs.size(); k++) {
      DagOp(s, 2 * k + 1) = pairs[k].first;
      DagOp(s, 2 * k + 2) = pairs[k].second;
    }
    return s;
  }
  static DAG Prod(const std::vector<std::pair<DAG, DAG>> &pairs) {
    DAG p = Sum(pairs);
    p[0] = (p[0] & ~kTypeMask) | DagTypeBits(PROD);
    return p;
  }
  static std::vector<std::pair<DAG, DAG>> Pairs(DAG s) {
    std::vector<std::pair<DAG, DAG>> v;
    for (Word i = 1; i + 1 < DagLength(s); i += 2) v.push_back({DagOp(s, i), DagOp(s, i + 1)});
    return v;
  }
  std::vector<DAG> Names(const char *prefix, int n) {
    DAG &list = gNameLists[gNextNameList++ % kNameLists];
    list = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
    std::vector<DAG> v;
    for (int i = 0; i < n; i++) {
      v.push_back(N((std::string(prefix) + std::to_string(i)).c_str()));
      DagOp(list, Word(i) + 1) = v.back();
    }
    return v;
  }
  const char *Template() { return ErrorTemplate(LastException(state)); }
};

// ---------------------------------------------------------------------------
// Canonical and shared
// ---------------------------------------------------------------------------

TEST_F(Sums, EqualSumsBuiltInDifferentOrdersAreOneNode) {
  DAG s1 = S(Sum({{x, I(1)}, {y, I(2)}, {z, I(1)}}));
  DAG s2 = S(Sum({{z, I(1)}, {x, I(1)}, {y, I(2)}}));
  DAG s3 = S(Sum({{y, I(1)}, {z, I(1)}, {x, I(1)}, {y, I(1)}}));
  EXPECT_TRUE(IsType(s1, SUM));
  EXPECT_TRUE(IsSimplified(s1));
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1, s3);

  // Long sums (sorted by term address) likewise.
  std::vector<DAG> v = Names("o", 40);
  std::vector<std::pair<DAG, DAG>> forward, backward;
  for (int i = 0; i < 40; i++) forward.push_back({v[i], I(i + 1)});
  for (int i = 39; i >= 0; i--) backward.push_back({v[i], I(i + 1)});
  EXPECT_EQ(S(Sum(forward)), S(Sum(backward)));
}

// Several threads simplify the same sums, each building them in its own order.
TEST_F(Sums, ThreadsBuildingEqualSumsInDifferentOrdersShareOneNode) {
  constexpr int kThreads = 4;
  constexpr int kSums = 400;
  std::vector<DAG> v = Names("m", 60);
  // Per-thread answers, held in heap sequences reachable from this stack.
  DAG answers[kThreads];
  for (DAG &seq : answers) seq = newl2(kSums + 1, DagTypeBits(EXPSEQ));
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *mine = NewThreadLocalData();
      InitKernelThreadLocalData(mine, &stackBase, 1, 0, 0);
      for (int i = 0; i < kSums; i++) {
        // Sums of 2 to 31 pairs: both sides of the 51-word switch.
        int n = 2 + i % 30;
        DAG sum = newl2(2 * n + 1, DagTypeBits(SUM));
        for (int k = 0; k < n; k++) {
          int which = (t % 2 == 0) ? k : n - 1 - k;
          DagOp(sum, 2 * k + 1) = v[(i + which) % 60];
          DagOp(sum, 2 * k + 2) = ImmediateInt(1 + which % 3);
        }
        DagOp(answers[t], i + 1) = Simplify(sum, 1, mine);
      }
      ReleaseThreadLocalTables(mine, 0);
      FreeThreadLocalData(mine);
    });
  }
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);
  for (int i = 0; i < kSums; i++) {
    EXPECT_TRUE(IsSimplified(DagOp(answers[0], i + 1)));
    for (int t = 1; t < kThreads; t++) ASSERT_EQ(DagOp(answers[t], i + 1), DagOp(answers[0], i + 1)) << i;
  }
}

TEST_F(Sums, LongSumsAreInAddressOrderShortOnesKeepTheInputOrder) {
  std::vector<DAG> v = Names("p", 25);
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int i = 24; i >= 0; i--) pairs.push_back({v[i], I(1)});
  DAG long25 = S(Sum(pairs));
  ASSERT_EQ(DagLength(long25), Word(51));
  for (Word i = 3; i < DagLength(long25); i += 2) EXPECT_LT(long25[i - 2], long25[i]);

  std::vector<DAG> w = Names("q", 24);
  pairs.clear();
  for (int i = 0; i < 24; i++) pairs.push_back({w[i], I(1)});
  DAG short24 = Sum(pairs);
  std::vector<std::pair<DAG, DAG>> input = Pairs(short24);
  EXPECT_EQ(Pairs(S(short24)), input);
}

// ---------------------------------------------------------------------------
// Merging, folding, cancellation
// ---------------------------------------------------------------------------

TEST_F(Sums, EqualTermsMerge) {
  DAG s = S(Sum({{x, I(1)}, {x, I(2)}}));
  ASSERT_TRUE(IsType(s, SUM));
  EXPECT_EQ(Pairs(s), (std::vector<std::pair<DAG, DAG>>{{x, I(3)}}));
  // The first occurrence keeps its place and absorbs the later ones.
  EXPECT_EQ(Pairs(S(Sum({{y, I(1)}, {x, I(1)}, {y, I(4)}}))),
            (std::vector<std::pair<DAG, DAG>>{{y, I(5)}, {x, I(1)}}));
}

TEST_F(Sums, CancellationInModeOneAndKeptInModeZero) {
  EXPECT_EQ(S(Sum({{x, I(1)}, {x, I(-1)}})), I(0));
  EXPECT_EQ(S(Sum({{x, I(1)}, {y, I(1)}, {x, I(-1)}})), y);

  DAG kept = S0(Sum({{x, I(1)}, {x, I(-1)}}));
  ASSERT_TRUE(IsType(kept, SUM));
  EXPECT_TRUE(kept[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(IsSimplified(kept));
  EXPECT_EQ(Pairs(kept), (std::vector<std::pair<DAG, DAG>>{{x, I(1)}, {x, I(-1)}}));

  // The same in a long sum, whose equal terms are found by sorting.
  std::vector<DAG> v = Names("r", 30);
  std::vector<std::pair<DAG, DAG>> pairs;
  for (DAG t : v) pairs.push_back({t, I(1)});
  pairs.push_back({x, I(1)});
  pairs.push_back({x, I(-1)});
  DAG longKept = S0(Sum(pairs));
  ASSERT_TRUE(IsType(longKept, SUM));
  EXPECT_TRUE(longKept[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(IsSimplified(longKept));
  EXPECT_EQ(DagLength(longKept), Word(65));
  DAG longMerged = S(Sum(pairs));
  EXPECT_TRUE(IsSimplified(longMerged));
  EXPECT_EQ(DagLength(longMerged), Word(61));
}

TEST_F(Sums, NumbersFoldIntoOneTermAtTheFirstNumbersPlace) {
  DAG r = S(Sum({{I(1), I(1)}, {I(2), I(1)}, {Rat(3, 2), I(1)}}));
  ASSERT_TRUE(IsType(r, RATIONAL));
  EXPECT_EQ(DagOp(r, 1), I(9));
  EXPECT_EQ(DagOp(r, 2), I(2));
  EXPECT_EQ(Pairs(S(Sum({{a, I(1)}, {I(1), I(1)}, {b, I(1)}, {I(2), I(1)}}))),
            (std::vector<std::pair<DAG, DAG>>{{a, I(1)}, {I(3), I(1)}, {b, I(1)}}));
  // A numeric term times its coefficient.
  EXPECT_EQ(S(Sum({{I(3), I(4)}, {I(-12), I(1)}})), I(0));
  EXPECT_EQ(S(Sum({{x, I(1)}, {I(0), I(1)}})), x);
}

TEST_F(Sums, SignedFloatZeros) {
  // 1.5 - 1.5 is 0.; (-0.) + (-0.) is -0.; 0. + (-0.) is 0., or -0. when rounding down.
  EXPECT_EQ(S(Sum({{F(15, -1), I(1)}, {F(15, -1), I(-1)}})), SoftFloatZero);
  EXPECT_EQ(S(Sum({{SoftFloatNegZero, I(1)}, {SoftFloatNegZero, I(1)}})), SoftFloatNegZero);
  EXPECT_EQ(S(Sum({{SoftFloatZero, I(1)}, {SoftFloatNegZero, I(1)}})), SoftFloatZero);
  EXPECT_EQ(S(Sum({{HardFloatNegZero, I(1)}, {HardFloatNegZero, I(1)}})), HardFloatNegZero);
  EXPECT_EQ(S(Sum({{HardFloatZero, I(1)}, {HardFloatNegZero, I(1)}})), HardFloatZero);

  DAG &rounding = DagOp(state->baseActivation.environment, 3);
  DAG saved = rounding;
  rounding = NegativeInfinity;
  EXPECT_EQ(S(Sum({{SoftFloatZero, I(1)}, {SoftFloatNegZero, I(1)}})), SoftFloatNegZero);
  EXPECT_EQ(S(Sum({{HardFloatZero, I(1)}, {HardFloatNegZero, I(1)}})), HardFloatNegZero);
  rounding = saved;

  // A float zero beside a symbol is dropped; cancelling symbols leave the float zero.
  EXPECT_EQ(S(Sum({{x, I(1)}, {SoftFloatZero, I(1)}})), x);
  EXPECT_EQ(S(Sum({{x, I(1)}, {x, I(-1)}, {F(5, -1), I(1)}, {F(5, -1), I(-1)}})), SoftFloatZero);
}

TEST_F(Sums, InfinitiesUndefinedAndFail) {
  DAG inf = InfinityName(), undef = UndefinedName();
  EXPECT_EQ(S(Sum({{inf, I(3)}})), inf);
  EXPECT_EQ(S(Sum({{inf, I(-2)}})), NegativeInfinity);
  EXPECT_EQ(S(Sum({{inf, I(-1)}})), NegativeInfinity);
  EXPECT_EQ(S(Sum({{undef, I(1)}, {I(1), I(1)}})), undef);
  EXPECT_EQ(S(Sum({{naminstall("FAIL"), I(1)}, {x, I(1)}})), naminstall("FAIL"));
  // 0. * infinity signals invalid_operation; the default is the FLOAT undefined.
  SetNumericEventStatus(kNumericInvalidOperation, 0);
  EXPECT_EQ(S(Sum({{inf, SoftFloatZero}})), SoftFloatUndefined);
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  EXPECT_EQ(S(Sum({{inf, HardFloatZero}})), HardFloatNaN);
  // Float coefficients give the float infinities.
  EXPECT_EQ(S(Sum({{inf, F(-25, -1)}})), SoftFloatNegInfinity);
  EXPECT_EQ(S(Sum({{undef, F(2, 0)}})), SoftFloatUndefined);
}

TEST_F(Sums, PiStaysExactWithoutFloatsAndInsideProceduresAndEvalf) {
  DAG pi = N("Pi");
  DAG exact = S(Sum({{pi, I(1)}, {I(1), I(1)}}));
  EXPECT_EQ(Pairs(exact), (std::vector<std::pair<DAG, DAG>>{{pi, I(1)}, {I(1), I(1)}}));
  EXPECT_TRUE(IsSimplified(exact));

  state->InsideEvalfArguments = 1;
  DAG inEvalf = S(Sum({{pi, I(1)}, {F(15, -1), I(1)}}));
  state->InsideEvalfArguments = 0;
  ASSERT_TRUE(IsType(inEvalf, SUM));
  EXPECT_EQ(DagOp(inEvalf, 1), pi);

  DefinitionRecord record{nullptr, nullptr, nullptr, 0};
  state->ProcedureContext = &record;
  DAG inBody = S(Sum({{pi, I(1)}, {F(15, -1), I(1)}}));
  state->ProcedureContext = nullptr;
  ASSERT_TRUE(IsType(inBody, SUM));
  EXPECT_TRUE(inBody[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(IsSimplified(inBody));
  EXPECT_EQ(Pairs(inBody).size(), 2u);
  // Pi alone in a body waits too: the sum is left out of the table.
  state->ProcedureContext = &record;
  DAG exactInBody = S(Sum({{pi, I(1)}, {I(2), I(1)}}));
  state->ProcedureContext = nullptr;
  ASSERT_TRUE(IsType(exactInBody, SUM));
  EXPECT_TRUE(exactInBody[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(IsSimplified(exactInBody));
}

// ---------------------------------------------------------------------------
// Nested sums, sequences and lists
// ---------------------------------------------------------------------------

TEST_F(Sums, NestedSumsAreSpliced) {
  DAG inner = S(Sum({{x, I(1)}, {y, I(1)}}));
  EXPECT_EQ(Pairs(S(Sum({{inner, I(2)}, {z, I(1)}}))),
            (std::vector<std::pair<DAG, DAG>>{{x, I(2)}, {y, I(2)}, {z, I(1)}}));
  EXPECT_EQ(S(Sum({{inner, I(1)}})), inner);
  // -infinity is a sum too.
  EXPECT_EQ(S(Sum({{NegativeInfinity, I(-1)}})), InfinityName());
}

// A sum that the sort builtin reordered in place (header bit 42) is spliced
// in the canonical order kept in the side table.
TEST_F(Sums, AReorderedSumIsSplicedInItsCanonicalOrder) {
  DAG r1 = N("reo1"), r2 = N("reo2");
  DAG s = S(Sum({{r1, I(1)}, {r2, I(2)}}));
  ASSERT_TRUE(IsType(s, SUM));
  DAG canonical = ShallowCopyDag(s);
  canonical[0] |= kSimplifiedBit;
  std::swap(s[1], s[3]);
  std::swap(s[2], s[4]);
  s[0] |= kSideTableBit;
  TableInsert(SumSideTable, (Word)s, (Word)canonical);
  EXPECT_EQ(Pairs(S(Sum({{s, I(1)}, {z, I(1)}}))),
            (std::vector<std::pair<DAG, DAG>>{{r1, I(1)}, {r2, I(2)}, {z, I(1)}}));
}

TEST_F(Sums, SequencesAndLists) {
  EXPECT_EQ(S(Sum({{Seq({x}), I(1)}, {Seq({y}), I(1)}})), S(Sum({{x, I(1)}, {y, I(1)}})));
  DAG l = S(Sum({{List({I(1), I(2)}), I(1)}, {List({I(3), I(4)}), I(1)}}));
  ASSERT_TRUE(IsType(l, LIST));
  EXPECT_EQ(DagOp(DagOp(l, 1), 1), I(4));
  EXPECT_EQ(DagOp(DagOp(l, 1), 2), I(6));
  DAG scaled = S(Sum({{List({a, b}), I(2)}}));
  ASSERT_TRUE(IsType(scaled, LIST));
  EXPECT_EQ(DagOp(DagOp(scaled, 1), 1), S(Sum({{a, I(2)}})));
  EXPECT_EQ(DagOp(DagOp(scaled, 1), 2), S(Sum({{b, I(2)}})));
  EXPECT_EQ(RunTrapped([&] { S(Sum({{List({I(1), I(2)}), I(1)}, {List({I(1), I(2), I(3)}), I(1)}})); }),
            kJumpError);
  EXPECT_STREQ(Template(), "adding lists of different length");
  // A list that cancels is the list of zeros.
  DAG zeros = S(Sum({{List({I(1), x}), I(1)}, {List({I(1), x}), I(-1)}}));
  ASSERT_TRUE(IsType(zeros, LIST));
  EXPECT_EQ(DagOp(DagOp(zeros, 1), 1), I(0));
  EXPECT_EQ(DagOp(DagOp(zeros, 1), 2), I(0));
}

TEST_F(Sums, FlattenNestedSplicesProductsUnderIntegerExponentsOnly) {
  DAG inner = S(Prod({{x, I(1)}, {y, I(2)}}));
  ASSERT_TRUE(IsType(inner, PROD));
  // (x*y^2)^3 * z * (x*y^2)^(1/2): only the integer power is spliced.
  DAG outer = Prod({{inner, I(3)}, {z, I(1)}, {inner, Rat(1, 2)}});
  DAG flat = FlattenNested(outer, PROD, 1, 1, state);
  ASSERT_EQ(DagLength(flat), Word(9));
  EXPECT_EQ(DagOp(flat, 1), x);
  EXPECT_EQ(DagOp(flat, 2), I(3));
  EXPECT_EQ(DagOp(flat, 3), y);
  EXPECT_EQ(DagOp(flat, 4), I(6));
  EXPECT_EQ(DagOp(flat, 5), z);
  EXPECT_EQ(DagOp(flat, 7), inner);
}

// ---------------------------------------------------------------------------
// Invalid terms
// ---------------------------------------------------------------------------

TEST_F(Sums, InvalidTermsRaiseAndTryIsKept) {
  DAG conjunction = new3(DagTypeBits(AND), a, b);
  EXPECT_EQ(RunTrapped([&] { S(Sum({{conjunction, I(1)}, {x, I(1)}})); }), kJumpError);
  EXPECT_STREQ(Template(), "invalid terms in sum: %1");
  EXPECT_EQ(RunTrapped([&] { S(Sum({{new3(DagTypeBits(AND), a, b), I(2)}})); }), kJumpError);
  EXPECT_STREQ(Template(), "invalid terms in product: %1");

  DAG attempt = new4(DagTypeBits(TRY), EmptyExpseq, EmptyExpseq, EmptyExpseq);
  attempt[0] |= kSimplifiedBit;
  DAG s = S(Sum({{attempt, I(1)}, {x, I(1)}}));
  EXPECT_EQ(Pairs(s), (std::vector<std::pair<DAG, DAG>>{{attempt, I(1)}, {x, I(1)}}));
}

TEST_F(Sums, IntervalCallsMergeOnlyInLongSums) {
  DAG range = new3(DagTypeBits(RANGE), I(1), I(2));
  DAG interval = S(newFUNCTION(naminstall("INTERVAL"), new2(DagTypeBits(EXPSEQ), range)));
  DAG shortSum = S(Sum({{interval, I(1)}, {interval, I(-1)}}));
  EXPECT_EQ(Pairs(shortSum), (std::vector<std::pair<DAG, DAG>>{{interval, I(1)}, {interval, I(-1)}}));

  std::vector<std::pair<DAG, DAG>> pairs;
  for (DAG t : Names("s", 25)) pairs.push_back({t, I(1)});
  pairs.push_back({interval, I(1)});
  pairs.push_back({interval, I(-1)});
  DAG longSum = S(Sum(pairs));
  EXPECT_EQ(DagLength(longSum), Word(51));
}

// ---------------------------------------------------------------------------
// Complex multiples
// ---------------------------------------------------------------------------

TEST_F(Sums, ComplexMultiplesCombineBelowAndAbove32Words) {
  DAG first = Prod({{new3(DagTypeBits(COMPLEX), I(2), I(3)), I(1)}, {x, I(1)}});
  DAG second = Prod({{new3(DagTypeBits(COMPLEX), I(1), I(-1)), I(1)}, {x, I(1)}});
  DAG expected = S(Prod({{new3(DagTypeBits(COMPLEX), I(3), I(2)), I(1)}, {x, I(1)}}));
  EXPECT_EQ(S(Sum({{first, I(1)}, {second, I(1)}})), expected);

  std::vector<std::pair<DAG, DAG>> pairs;
  pairs.push_back({Prod({{new3(DagTypeBits(COMPLEX), I(2), I(3)), I(1)}, {x, I(1)}}), I(1)});
  for (DAG t : Names("u", 18)) pairs.push_back({t, I(1)});
  pairs.push_back({Prod({{new3(DagTypeBits(COMPLEX), I(1), I(-1)), I(1)}, {x, I(1)}}), I(1)});
  DAG combined = S(Sum(pairs));
  ASSERT_TRUE(IsType(combined, SUM));
  EXPECT_EQ(DagLength(combined), Word(39));
  bool found = false;
  for (auto &p : Pairs(combined)) found = found || (p.first == expected && p.second == I(1));
  EXPECT_TRUE(found);
}

TEST_F(Sums, ComplexMultiplesWhoseRestsShareOneBucketCombine) {
  // 72 terms get a table of 128 buckets. Seventy rests in one bucket outgrow
  // the classic kind, so the table changes kind while the terms go in; the
  // two multiples that follow must still meet their partners.
  // The candidates live only in C++ containers, which the collector does
  // not scan: no collection may run while they are in use.
  struct NoCollections {
    _ThreadLocalData *s = CurrentThreadState();
    NoCollections() { s->suspendDepth++; }
    ~NoCollections() { s->suspendDepth--; }
  } noCollections;
  constexpr size_t kCrowd = 70;
  std::map<Word, std::vector<DAG>> byBucket;
  std::vector<DAG> crowd;
  for (int i = 0; crowd.empty(); i++) {
    DAG name = N(("cxcrowd" + std::to_string(i)).c_str());
    DAG rest = S(Prod({{name, I(1)}}));  // what the term is keyed by
    std::vector<DAG> &bucket = byBucket[Word(ScrambleKey((Word)rest)) & 127];
    bucket.push_back(name);
    if (bucket.size() == kCrowd) crowd = bucket;
    ASSERT_LT(i, 1000000);
  }
  auto multiple = [&](DAG name, int64_t re, int64_t im) {
    return Prod({{new3(DagTypeBits(COMPLEX), I(re), I(im)), I(1)}, {name, I(1)}});
  };
  std::vector<std::pair<DAG, DAG>> pairs;
  for (DAG name : crowd) pairs.push_back({multiple(name, 2, 3), I(1)});
  pairs.push_back({multiple(crowd[0], 1, -1), I(1)});
  pairs.push_back({multiple(crowd[kCrowd - 1], 1, -1), I(1)});
  DAG combined = S(Sum(pairs));
  ASSERT_TRUE(IsType(combined, SUM));
  ASSERT_EQ(DagLength(combined), Word(2 * kCrowd + 1));
  std::vector<std::pair<DAG, DAG>> left = Pairs(combined);
  for (DAG name : crowd) {
    bool twice = name == crowd[0] || name == crowd[kCrowd - 1];
    DAG expected = twice ? S(multiple(name, 3, 2)) : S(multiple(name, 2, 3));
    bool found = false;
    for (auto &p : left) found = found || (p.first == expected && p.second == I(1));
    EXPECT_TRUE(found) << DagText(name);
  }
}

// ---------------------------------------------------------------------------
// Rebound operators
// ---------------------------------------------------------------------------

TEST_F(Sums, ReboundPlusFoldsFromTheLeft) {
  DAG f = naminstall("f");
  DAG table = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(table, 1) = new4(DagTypeBits(EXPSEQ), naminstall("+"), I(0), f);
  BindingFrame frame{table, nullptr, 0};
  BindingFrame *savedList = state->BindingList;
  state->BindingList = &frame;
  DAG r = SimplifyInScope(Sum({{a, I(1)}, {b, I(1)}, {c, I(1)}}), 1, 1, state);
  state->BindingList = savedList;
  ASSERT_TRUE(IsType(r, FUNCTION));
  EXPECT_EQ(DagOp(r, 1), f);
  DAG args = DagOp(r, 2);
  ASSERT_EQ(DagLength(args), Word(3));
  EXPECT_EQ(DagOp(args, 2), c);
  DAG inner = DagOp(args, 1);
  ASSERT_TRUE(IsType(inner, FUNCTION));
  EXPECT_EQ(DagOp(inner, 1), f);
  EXPECT_EQ(DagOp(DagOp(inner, 2), 1), a);
  EXPECT_EQ(DagOp(DagOp(inner, 2), 2), b);
}

// ---------------------------------------------------------------------------
// Long sums, at once and term by term
// ---------------------------------------------------------------------------

class LongSums : public Sums, public testing::WithParamInterface<int> {};

TEST_P(LongSums, AtOnceAndTermByTermAgree) {
  int n = GetParam();
  std::vector<DAG> v = Names("t", n);
  // At once: every name twice and a number per pair.
  std::vector<std::pair<DAG, DAG>> pairs;
  for (int i = 0; i < n; i++) pairs.push_back({v[i], I(1)});
  for (int i = n - 1; i >= 0; i--) pairs.push_back({v[i], I(i % 3 == 0 ? -1 : 2)});
  pairs.push_back({I(7), I(1)});
  DAG atOnce = S(Sum(pairs));
  ASSERT_TRUE(IsType(atOnce, SUM));
  int zeros = 0;
  for (int i = 0; i < n; i++) zeros += i % 3 == 0;
  EXPECT_EQ(DagLength(atOnce), Word(2 * (n - zeros + 1) + 1));
  bool seven = false;
  for (auto &p : Pairs(atOnce)) {
    if (p.first == I(7)) seven = true;
    else EXPECT_EQ(p.second, I(3));
  }
  EXPECT_TRUE(seven);

  // Term by term: s := s + t_i, then the cancelling parts at once.
  DAG s = I(0);
  for (int i = 0; i < n; i++) s = S(Sum({{s, I(1)}, {v[i], I(1)}}));
  ASSERT_EQ(DagLength(s), Word(2 * n + 1));
  std::vector<std::pair<DAG, DAG>> rest{{s, I(1)}};
  for (int i = 0; i < n; i++) rest.push_back({v[i], I(i % 3 == 0 ? -1 : 2)});
  rest.push_back({I(7), I(1)});
  EXPECT_EQ(S(Sum(rest)), atOnce);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongSums, testing::Values(100, 1000, 10000));

// ---------------------------------------------------------------------------
// The numeric core of `+`
// ---------------------------------------------------------------------------

TEST_F(Sums, CombineSumTermsAddsTheLeadingNumbers) {
  EXPECT_EQ(CombineSumTerms(Sum({}), state), I(0));
  EXPECT_EQ(CombineSumTerms(Sum({{I(5), I(1)}}), state), I(5));
  DAG sum = CombineSumTerms(Sum({{I(1), I(1)}, {F(25, -1), I(1)}}), state);
  EXPECT_EQ(CompareNumbers(sum, F(35, -1), 1), 0);

  // Hardware floats in effect (Digits 10, deduced): one HFLOAT, no software float.
  DAG hf = CombineSumTerms(Sum({{NewHFloat(1.5), I(1)}, {I(2), I(1)}, {NewHFloat(0.25), I(1)}}), state);
  ASSERT_TRUE(IsType(hf, HFLOAT));
  double d;
  memcpy(&d, hf + 1, sizeof d);
  EXPECT_EQ(d, 3.75);

  // A non-numeric first term: nothing is combined, the SUM goes on as it is.
  DAG unsimplified = Sum({{x, I(1)}, {I(1), I(1)}, {I(2), I(1)}});
  EXPECT_EQ(CombineSumTerms(unsimplified, state), unsimplified);
}

TEST_F(Sums, CombineSumTermsSendsRelationsToTheLibraryAndRtablesOn) {
  DAG relation = Sum({{new3(DagTypeBits(EQUATION), a, I(1)), I(1)}, {I(2), I(1)}});
  EXPECT_EQ(RunTrapped([&] { CombineSumTerms(relation, state); }), kJumpError);
  EXPECT_STREQ(Template(), "%1: attempt to call %2%3 failed; function does not exist");
  // No relation: the sum is marked as scanned (header bit 41) and goes on.
  DAG plain = Sum({{x, I(1)}, {y, I(1)}});
  EXPECT_EQ(CombineSumTerms(plain, state), plain);
  EXPECT_TRUE(plain[0] & HeaderBit(41));
  // An rtable term ends in the rtable addition, without the relation scan:
  // beside a symbol it goes to rtable/Sum.
  DAG rtable = NewTestArray();
  DAG withRtable = Sum({{rtable, I(1)}, {x, I(1)}});
  DAG answer = naminstall("summed");
  ASSERT_TRUE(RegisterLibraryRoutine("rtable/", "Sum", [](DAG, void *data) { return static_cast<DAG>(data); }, answer));
  EXPECT_EQ(CombineSumTerms(withRtable, state), answer);
  UnregisterLibraryRoutine("rtable/", "Sum");
  EXPECT_FALSE(withRtable[0] & HeaderBit(41));
}

TEST_F(Sums, CombineSumTermsKeepsALongSimplifiedSumWithNoRepeats) {
  std::vector<std::pair<DAG, DAG>> pairs;
  for (DAG t : Names("w", 30)) pairs.push_back({t, I(2)});
  DAG s = S(Sum(pairs));
  ASSERT_TRUE(IsSimplified(s));
  EXPECT_EQ(CombineSumTerms(s, state), s);
  DAG shortSum = S(Sum({{x, I(1)}, {y, I(2)}}));
  EXPECT_EQ(CombineSumTerms(shortSum, state), shortSum);
}

}  // namespace
